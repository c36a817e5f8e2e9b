// Allocators the tests put on a stack in place of the task allocator: one with no memory to give,
// and one that counts the blocks it has handed out and not had back. Neither answers a block's size,
// so that no pool of small blocks keeps one back; each lives as long as its test.
#pragma once

#include "platform/com/core/task_mem.h"

namespace qm::objdb::engine::testing {

class TestAllocator : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMalloc) ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void* Realloc(void*, SIZE_T) override { return nullptr; }
  SIZE_T GetSize(void*) override { return static_cast<SIZE_T>(-1); }
  void HeapMinimize() override {}

 protected:
  ~TestAllocator() = default;
};

// No memory to give.
class EmptyAllocator final : public TestAllocator {
 public:
  void* Alloc(SIZE_T) override { return nullptr; }
  void Free(void*) override {}
  INT DidAlloc(void*) override { return 0; }
};

// Blocks of the task allocator, counted while they are out.
class CountingAllocator final : public TestAllocator {
 public:
  void* Alloc(SIZE_T size) override {
    void* block = CoTaskMemAlloc(size);
    if (block) ++live;
    return block;
  }
  void Free(void* block) override {
    if (block) --live;
    CoTaskMemFree(block);
  }
  INT DidAlloc(void*) override { return -1; }
  int live = 0;
};

}  // namespace qm::objdb::engine::testing
