// The task allocator. Each block carries its size in a header so GetSize can answer it.
// The platform's own names only: global, as the platform's headers have them.
#include "platform/com/core/task_mem.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <malloc.h>

namespace {
constexpr std::size_t kMagic = 0x51ECA11Cu;

struct BlockHeader {
  std::size_t size;
  std::size_t magic;
};
// The header keeps the caller's block aligned as malloc's would be.
constexpr std::size_t kPrefix =
    alignof(std::max_align_t) >= sizeof(BlockHeader) ? alignof(std::max_align_t) : sizeof(BlockHeader);

BlockHeader* HeaderOf(void* pv) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(pv) - kPrefix);
}

class TaskAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMalloc)) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The allocator lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void* Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  void* Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  void Free(void* pv) override { CoTaskMemFree(pv); }
  SIZE_T GetSize(void* pv) override { return pv ? HeaderOf(pv)->size : static_cast<SIZE_T>(-1); }
  INT DidAlloc(void* pv) override { return pv && HeaderOf(pv)->magic == kMagic ? 1 : 0; }
  void HeapMinimize() override {}
};
}  // namespace

void* CoTaskMemAlloc(SIZE_T cb) {
  if (cb > std::numeric_limits<SIZE_T>::max() - kPrefix) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + cb));
  if (!block) return nullptr;
  auto* h = reinterpret_cast<BlockHeader*>(block);
  h->size = cb;
  h->magic = kMagic;
  return block + kPrefix;
}

void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  if (cb > std::numeric_limits<SIZE_T>::max() - kPrefix) return nullptr;
  auto* block = static_cast<unsigned char*>(std::realloc(HeaderOf(pv), kPrefix + cb));
  if (!block) return nullptr;
  reinterpret_cast<BlockHeader*>(block)->size = cb;
  return block + kPrefix;
}

void CoTaskMemFree(void* pv) {
  if (!pv) return;
  HeaderOf(pv)->magic = 0;
  std::free(HeaderOf(pv));
}

void* qm::com::GrowTaskMem(void* pv, SIZE_T cb) {
  if (!pv || cb == 0) return CoTaskMemRealloc(pv, cb);
  if (cb > (std::numeric_limits<SIZE_T>::max() - kPrefix) / 3 * 2) return nullptr;
  BlockHeader* header = HeaderOf(pv);
  if (::malloc_usable_size(header) >= kPrefix + cb) {
    header->size = cb;
    return pv;
  }
  // Half as much again: a run of growths copies the block a logarithmic number of times.
  auto* block = static_cast<unsigned char*>(std::realloc(header, kPrefix + cb + cb / 2));
  if (!block) return nullptr;
  reinterpret_cast<BlockHeader*>(block)->size = cb;
  return block + kPrefix;
}

HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = nullptr;
  if (dwMemContext != MEMCTX_TASK) return E_INVALIDARG;
  static TaskAllocator allocator;
  *ppMalloc = &allocator;
  return S_OK;
}
