// The call stack's top item and the stack's allocator, as the array kinds' files use them
// (kinds_array.cpp, kinds_element_desc.cpp); private to those files, not a general helper.
#pragma once

#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <cstddef>

namespace qm::objdb::engine::array_stack {

// The stack's top item, or null.
inline OvStackItem* Top(OvStack* stack) {
  return stack && stack->count ? stack->top : nullptr;
}

inline void* AllocFor(OvStack* stack, std::size_t size) {
  if (stack && stack->allocator) return stack->allocator->Alloc(size ? size : 1);
  return CoTaskMemAlloc(size ? size : 1);
}

inline void FreeFor(OvStack* stack, void* block) {
  if (!block) return;
  if (stack && stack->allocator)
    stack->allocator->Free(block);
  else
    CoTaskMemFree(block);
}

}  // namespace qm::objdb::engine::array_stack
