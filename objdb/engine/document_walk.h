// Walks up a type's roots (`GetRoot`) within one document. A document's root answers the root of its
// first attached library, so a walk that means "this document" stops where the document changes.
#pragma once

#include "objdb/interfaces.h"

namespace qm::objdb::engine {

// Whether `up`, the root that `type` answers, lies in another document (`type` is a document's root
// and `up` the root of one of its libraries).
bool LeavesDocument(IFType* type, IFType* up);

}  // namespace qm::objdb::engine
