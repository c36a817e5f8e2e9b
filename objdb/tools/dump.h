// A document's content as text lines, for comparing two documents: every type of the palette
// (id, name, class id, flags, base), each type's properties (key, name, value type, flags) and
// property folders, the palette's folders, and the values of the document's own properties and
// of the objects they hold, arrays as their rows of values; a method's value is read once a dump, at
// the first object that has it. What differs between two copies of one document (its GUID, file name
// and storage names) is left out.
#pragma once

#include "objdb/interfaces.h"

#include <string>

namespace qm::objdb::tools {

std::string DumpDocument(IUnknown* document);

// A value as one line of text: arrays as (a, b, ...), nested arrays likewise, objects as <object>.
std::string VariantText(const VARIANT& value);

}  // namespace qm::objdb::tools
