// The COM task allocator: memory handed across interfaces (ProgIDFromCLSID's text, StringFromCLSID
// ...) that the receiver frees with CoTaskMemFree. Every block knows its size, so IMalloc::GetSize
// answers it.
// The platform's own names only: global, as the platform's headers have them.
#pragma once

#include "platform/com/core/oletypes.h"
#include "platform/com/core/unknown.h"

#include <cstddef>

inline constexpr IID IID_IMalloc = qm::com::MakeGuid("{00000002-0000-0000-C000-000000000046}");

struct IMalloc : IUnknown {
  virtual void* Alloc(SIZE_T cb) = 0;
  virtual void* Realloc(void* pv, SIZE_T cb) = 0;
  virtual void Free(void* pv) = 0;
  virtual SIZE_T GetSize(void* pv) = 0;  // (SIZE_T)-1 for null
  virtual INT DidAlloc(void* pv) = 0;    // 1 for a block of this allocator, 0 for null
  virtual void HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;
QM_INTERFACE_IID(IMalloc, IID_IMalloc);

void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);  // null pv allocates; cb 0 frees and returns null
void CoTaskMemFree(void* pv);
// The process's task allocator (one reference). dwMemContext must be 1 (MEMCTX_TASK).
[[nodiscard]] HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc);
constexpr DWORD MEMCTX_TASK = 1;

namespace qm::com {
// CoTaskMemRealloc for a block that keeps growing by small steps: it keeps room to spare behind the
// block so that most steps neither move nor copy it. The block stays a task allocator block (free it
// with CoTaskMemFree; CoTaskMemRealloc may still shrink or move it) and its recorded size (IMalloc's
// GetSize) is cb, not the room behind it. Null pv allocates; cb 0 frees and returns null.
void* GrowTaskMem(void* pv, SIZE_T cb);
}  // namespace qm::com
