// The memory of property descriptors (see descriptor_pool.h). Every build runs the same pool; under
// AddressSanitizer a block the pool holds is poisoned, so a descriptor read or written after its release
// (or before it is handed out) is reported at once, though the block is not the heap's.
#include "objdb/engine/internal/types/descriptor_pool.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/base/thread_annotations.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_POOL_POISONS 1
#endif
#endif

#if defined(QM_POOL_POISONS)
#include <sanitizer/asan_interface.h>
#define QM_POOL_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define QM_POOL_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define QM_POOL_POISON(at, size) ((void)(at), (void)(size))
#define QM_POOL_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace qm::objdb::engine::descriptor_pool {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kPerSlab = 256;

// Blocks of one size (the first size asked for); other sizes go to the heap.
struct Pool {
  qm::Mutex lock;
  std::size_t blockSize GUARDED_BY(lock) = 0;
  void* free GUARDED_BY(lock) = nullptr;  // each free block starts with the next one's address
  std::vector<void*> slabs GUARDED_BY(lock);
};

Pool& ThePool() {
  // Never destroyed: descriptors may be given back while static objects are torn down.
  static Pool* pool = new Pool;
  return *pool;
}

std::size_t Rounded(std::size_t size) {
  return (size + kAlign - 1) / kAlign * kAlign;
}

// A free block's link to the next, read and written with the block unpoisoned only for the moment.
void* NextOf(void* block) {
  QM_POOL_UNPOISON(block, sizeof(void*));
  void* next = *static_cast<void**>(block);
  return next;
}
void Chain(void* block, void* next, std::size_t size) {
  QM_POOL_UNPOISON(block, sizeof(void*));
  *static_cast<void**>(block) = next;
  QM_POOL_POISON(block, size);
}

}  // namespace

void* Take(std::size_t size) noexcept {
  Pool& pool = ThePool();
  const std::size_t block = Rounded(size);
  qm::MutexLock hold(pool.lock);
  if (pool.blockSize == 0) pool.blockSize = block;
  if (block != pool.blockSize) return ::operator new(size, std::nothrow);
  if (!pool.free) {
    auto* slab = static_cast<std::byte*>(std::aligned_alloc(kAlign, block * kPerSlab));
    if (!slab) return nullptr;
    try {
      pool.slabs.push_back(slab);
    } catch (...) {
      std::free(slab);
      return nullptr;
    }
    // Chained so that the slab hands out its blocks in address order.
    for (std::size_t i = kPerSlab; i-- > 0;) {
      void* at = slab + i * block;
      Chain(at, pool.free, block);
      pool.free = at;
    }
  }
  void* taken = pool.free;
  pool.free = NextOf(taken);
  QM_POOL_UNPOISON(taken, block);
  return taken;
}

void Give(void* block, std::size_t size) noexcept {
  if (!block) return;
  Pool& pool = ThePool();
  qm::MutexLock hold(pool.lock);
  if (Rounded(size) != pool.blockSize) {
    ::operator delete(block);
    return;
  }
  Chain(block, pool.free, pool.blockSize);
  pool.free = block;
}

}  // namespace qm::objdb::engine::descriptor_pool
