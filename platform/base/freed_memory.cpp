// Handing freed memory back to the system (see freed_memory.h), for the GNU C library's allocator.
#include "platform/base/freed_memory.h"

#include <malloc.h>

#include <cstdlib>

namespace qm::memory {
namespace {

// Larger than the size from which the allocator tidies an arena and trims its top when such a block
// is freed (64 KiB), smaller than the size it maps on its own (128 KiB, or the 256 KiB the page
// engine sets).
constexpr std::size_t kTidyingBlock = 96u << 10;

}  // namespace

void GiveBackFreedPages() {
  malloc_trim(0);
}

void GiveBackThreadArenaTop() {
  // Taken from and given back to the thread's arena; volatile so that the pair is not left out.
  void* volatile block = std::malloc(kTidyingBlock);
  std::free(block);
}

}  // namespace qm::memory
