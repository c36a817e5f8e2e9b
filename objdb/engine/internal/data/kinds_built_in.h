// The maker of a new type of each built-in kind, by the kind number of the class table. It lies
// with the data kinds, the highest of the kinds it makes; the documents, the record sets and the
// tools make their built-in types through it.
#pragma once

#include "objdb/interfaces.h"

namespace qm::objdb::engine {

class FTypeBase;

// A new type of one of the built-in kinds this engine has (by the kind number of the class table),
// with one reference, not yet initialised; null for a kind it does not make here.
FTypeBase* NewBuiltInType(int kind, IFType* root);

}  // namespace qm::objdb::engine
