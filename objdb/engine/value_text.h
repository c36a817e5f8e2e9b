// The value lines of a type's properties in .dtx text: the value storage writes and reads them; the
// property text blocks call them at their place. Until the value storage serves them, nothing is
// written and a property reads as having no value line.
#pragma once

#include "objdb/interfaces.h"

namespace qm::objdb::engine {

class FPropertyDesc;

// Writes the value lines of the property's value in its owner type's default value. S_OK when
// nothing is to be written.
HRESULT SaveTypePropertyValue(FPropertyDesc* property, IStream* stream);
// Reads them back (`derived`: inside the derived values block). S_OK when a value was read, 1 when
// the next line is not this property's value (the stream is where it was), or an error.
HRESULT LoadTypePropertyValue(FPropertyDesc* property, IStream* stream, bool derived);
// Whether the value lines are read at all: while they are not, a text reader refuses a property
// block that holds any, rather than lose the value.
bool TypePropertyValuesServed();

}  // namespace qm::objdb::engine
