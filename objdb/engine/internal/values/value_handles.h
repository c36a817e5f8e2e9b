// Handles for the 32-bit words of value blocks that stand for something in memory (an owned value,
// a Pointer property's target, the cached instance in an object block's header). A block keeps the
// layout it has on disk, so such a word never holds a pointer: it holds a handle into this table,
// which checks the document and a generation count before it answers. A handle of another
// document, a released one, or one read back from a file resolves to nothing.
#pragma once

#include "platform/base/wintypes.h"

#include <cstddef>

namespace qm::objdb::engine {

class ValueHandles {
 public:
  // The handle of `pointer` for document `docId`; 0 for a null pointer or a full table.
  static DWORD Register(DWORD docId, void* pointer);
  // The pointer behind a live handle of `docId`, else null.
  static void* Resolve(DWORD docId, DWORD handle);
  // Forgets a handle; the pointer itself is the caller's. Unknown handles are ignored.
  static void Release(DWORD docId, DWORD handle);
  // Forgets every handle of a document (it closes).
  static void ReleaseDocument(DWORD docId);
  static std::size_t LiveCount(DWORD docId);
};

}  // namespace qm::objdb::engine
