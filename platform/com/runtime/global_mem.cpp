// Memory blocks behind HGLOBAL. Each handle points at a header that owns the bytes, so a block
// can grow without its handle changing; a magic word tells our blocks from foreign pointers.
// The platform's own names only: global, as the platform's headers have them.
#include "platform/com/runtime/global_mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr std::uint32_t kBlockMagic = 0x47424C4Bu;

struct GlobalBlock {
  std::uint32_t magic;
  std::uint32_t locks;
  std::size_t size;
  std::size_t capacity;  // bytes allocated, at least size + 1
  unsigned char* bytes;
};

GlobalBlock* BlockOf(HGLOBAL h) {
  auto* block = static_cast<GlobalBlock*>(h);
  return block && block->magic == kBlockMagic ? block : nullptr;
}
}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  auto* block = new (std::nothrow) GlobalBlock{kBlockMagic, 0, dwBytes, dwBytes + 1, nullptr};
  if (!block) return nullptr;
  // One spare byte keeps a zero-size block's pointer valid and distinct.
  block->bytes =
      static_cast<unsigned char*>((uFlags & GMEM_ZEROINIT) ? std::calloc(dwBytes + 1, 1) : std::malloc(dwBytes + 1));
  if (!block->bytes) {
    delete block;
    return nullptr;
  }
  return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  GlobalBlock* block = BlockOf(hMem);
  if (!block) return nullptr;
  auto* bytes = static_cast<unsigned char*>(std::realloc(block->bytes, dwBytes + 1));
  if (!bytes) return nullptr;
  if ((uFlags & GMEM_ZEROINIT) && dwBytes > block->size) std::memset(bytes + block->size, 0, dwBytes - block->size);
  block->bytes = bytes;
  block->size = dwBytes;
  return block;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  GlobalBlock* block = BlockOf(hMem);
  if (!block) return hMem;
  block->magic = 0;
  std::free(block->bytes);
  delete block;
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  GlobalBlock* block = BlockOf(hMem);
  if (!block) return nullptr;
  ++block->locks;
  return block->bytes;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  GlobalBlock* block = BlockOf(hMem);
  if (!block || block->locks == 0) return FALSE;
  return --block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  GlobalBlock* block = BlockOf(hMem);
  return block ? block->size : 0;
}
