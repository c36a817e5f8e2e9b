// Walks up a type's roots (`GetRoot`) within one document. A document's root answers the root of its
// first attached library, so a walk that means "this document" stops where the document changes.
#pragma once

#include "objdb/interfaces.h"

namespace qm::objdb::engine {

// Whether `up`, the root that `type` answers, lies in another document (`type` is a document's root
// and `up` the root of one of its libraries).
bool LeavesDocument(IFType* type, IFType* up);

// The root above `type` in its own document, or null at the top of the document.
IFType* RootWithinDocument(IFType* type);

// Whether `test` holds for `type` or for a root above it in its own document.
template <class Test>
bool AnyWithinDocument(IFType* type, Test test) {
  for (int guard = 0; type && guard < 4096; ++guard, type = RootWithinDocument(type))
    if (test(type)) return true;
  return false;
}

}  // namespace qm::objdb::engine
