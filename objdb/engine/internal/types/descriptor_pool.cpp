// The memory of property descriptors (see descriptor_pool.h).
#include "objdb/engine/internal/types/descriptor_pool.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_DESCRIPTOR_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QM_DESCRIPTOR_POOL 0
#endif
#endif
#ifndef QM_DESCRIPTOR_POOL
#define QM_DESCRIPTOR_POOL 1
#endif

namespace qm::objdb::engine::descriptor_pool {

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kPerSlab = 256;

// Blocks of one size (the first size asked for); other sizes go to the heap.
struct Pool {
  std::mutex lock;
  std::size_t blockSize = 0;
  void* free = nullptr;  // each free block starts with the next one's address
  std::vector<void*> slabs;
};

Pool& ThePool() {
  // Never destroyed: descriptors may be given back while static objects are torn down.
  static Pool* pool = new Pool;
  return *pool;
}

std::size_t Rounded(std::size_t size) {
  return (size + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

void* Take(std::size_t size) noexcept {
  if (!QM_DESCRIPTOR_POOL) return ::operator new(size, std::nothrow);
  Pool& pool = ThePool();
  const std::size_t block = Rounded(size);
  std::lock_guard<std::mutex> hold(pool.lock);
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
      *static_cast<void**>(at) = pool.free;
      pool.free = at;
    }
  }
  void* taken = pool.free;
  pool.free = *static_cast<void**>(taken);
  return taken;
}

void Give(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (!QM_DESCRIPTOR_POOL) {
    ::operator delete(block);
    return;
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (Rounded(size) != pool.blockSize) {
    ::operator delete(block);
    return;
  }
  *static_cast<void**>(block) = pool.free;
  pool.free = block;
}

}  // namespace qm::objdb::engine::descriptor_pool
