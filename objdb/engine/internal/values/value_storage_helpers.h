// What the value storage (value_storage.cpp) and the value operations of FPropertyDesc
// (value_operations.cpp) both use: the word size, the type and the item of a stack's step, and the
// scratch stack rooted at a type. Private to those two files.
#pragma once

#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <memory>

namespace qm::objdb::engine::storage_helpers {

constexpr DWORD kWordSize = 4;

// The type of an item's step: a method property's type record, any other property's type.
inline IFType* TypeOfItem(const OvStackItem* item) {
  IFPropertyDesc* property = item ? item->object : nullptr;
  if (!property) return nullptr;
  if (property->GetFlags() & OvPropFlags::MethodMember) {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(property->GetTypeRef(nullptr, &record)) || !record) return nullptr;
    return record->GetType();
  }
  return property->GetType();
}

inline OvStackItem* TopOf(OvStack* stack) {
  return stack && stack->count ? stack->top : nullptr;
}

// A stack rooted at a type for one operation, with the resolve flag set; cleared on scope exit.
class ScratchStack {
 public:
  ScratchStack(IFType* root, OvValue rootValue, DWORD docId) {
    if (root && SUCCEEDED(ovobj::ovInitStack(&stack_, root, 1, rootValue ? rootValue : 1))) {
      ready_ = true;
      stack_.rootDocId = docId;
      stack_.reserved2 = 1;
    }
  }
  ~ScratchStack() {
    if (ready_) ovobj::ovClearStack(&stack_);
  }
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;
  explicit operator bool() const { return ready_; }
  OvStack* get() { return ready_ ? &stack_ : nullptr; }

 private:
  OvStack stack_{};
  bool ready_ = false;
};

// A scratch stack rooted at a type with the type's own default value.
inline std::unique_ptr<ScratchStack> AtDefault(FTypeBase* type) {
  return std::make_unique<ScratchStack>(type, type ? type->DefaultValueWord() : 0, DocIdOf(type));
}

}  // namespace qm::objdb::engine::storage_helpers
