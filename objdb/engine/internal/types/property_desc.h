// FPropertyDesc: one property of a type (name, type, flags, description, place of its value in the
// type's value blocks) and the link descriptor that stands, in a derived type, for a property of
// its base type and forwards name, flags and description to it. The value operations are defined
// on the value storage (value_operations.cpp).
#pragma once

#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/interfaces.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace qm::objdb::engine {

class FTypeBase;
class PropertyFolder;
struct ValueLocation;

// The info record of the property notifications: five words.
struct PropertyNotifyInfo {
  DWORD_PTR words[5];
};

class FPropertyDesc final : public IFPropertyDesc {
 public:
  // An own property of `owner`; `typeRef` is a type descriptor record, or for an Indirect property
  // another descriptor of the same folder. Flags are completed from the type's flags.
  FPropertyDesc(FTypeBase* owner, const char* name, IFPropertyDesc* typeRef, DWORD flags);
  // A link descriptor of `owner` standing for `base`.
  FPropertyDesc(FTypeBase* owner, IFPropertyDesc* base);
  FPropertyDesc(const FPropertyDesc&) = delete;
  FPropertyDesc& operator=(const FPropertyDesc&) = delete;
  // Descriptors come from the descriptor pool (descriptor_pool.h).
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, std::size_t size) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  const char* GetName() override;
  HRESULT SetName(const char* name) override;
  DWORD Reserved5() override { return 0; }
  DWORD GetKey() override { return key_; }
  DWORD GetFlags() override {
    if (!base_) return flags_;
    return origin_ ? origin_->flags_ : base_->GetFlags();
  }
  HRESULT SetFlags(DWORD flags) override;
  HRESULT Close() override;
  IFType* GetType() override;
  BOOL IsTypeUnloaded() override;
  IFType* GetOwner() override;
  HRESULT GetClassID(CLSID* out) override;
  IFTypeDescRecord* GetValueTypeDesc() override;
  IFPropertyDesc* GetBase() override { return base_; }
  HRESULT GetValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT SetValue(OvStack* stack, OvValue value, INT element, DWORD valueNo, BOOL copy) override;
  HRESULT ReleaseValue(OvStack* stack, OvValue value) override;
  HRESULT ResetValue(OvStack* stack, INT element, DWORD flag) override;
  HRESULT EvaluateValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT GetValueStatus(OvStack* stack, DWORD* flags, INT element, DWORD flag) override;
  HRESULT SetValueStatus(OvStack* stack, DWORD flags, INT element, DWORD flag) override;
  HRESULT GetLocalBlockNo(DWORD* out) override;
  HRESULT SetLocalBlockNo(DWORD blockNo) override;
  HRESULT GetTypeRef(OvStack* stack, IFTypeDescRecord** out) override;
  HRESULT GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD valueNo) override;
  HRESULT StoreValue(OvStack* stack, OvValue value, INT element, DWORD valueNo) override;
  HRESULT SetParameter(OvStack* stack, IFPropertyDesc* owner, BOOL constant, OvValue value,
                       IFPropertyDesc* target) override;
  HRESULT GetParameter(OvStack* stack, IFPropertyDesc* owner, BOOL* constant, OvValue* value,
                       IFPropertyDesc** target) override;
  LONG AdjustUseCount(BOOL raise) override;
  BOOL CanDelete() override;
  HRESULT AfterStore(OvStack* stack, OvValue value) override { return S_OK; }
  void Destroy() override { delete this; }
  const char* GetDescription() override;
  HRESULT SetDescription(const char* text) override;
  HRESULT SetFlagsRaw(DWORD flags) override;
  HRESULT GetExtent(DWORD* a, DWORD* b) override;
  HRESULT Reserved38() override { return E_FAIL; }
  HRESULT Reserved39() override { return E_FAIL; }
  HRESULT Reserved40() override { return E_FAIL; }
  HRESULT Reserved41() override { return E_FAIL; }
  HRESULT ResolvePathFrom(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT InvokeMember(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

  // Engine-internal.
  FTypeBase* OwnerType() const { return owner_; }
  IFPropertyDesc* TypeRef() const { return typeRef_; }
  bool IsLink() const { return base_ != nullptr; }
  // Whether a read that resolves inherited values takes this property's value, while it is
  // inherited, from elsewhere than the block that holds it on `stack`: from the base type's value
  // for a link read on its owner's default, from the type's default inside an instance. Objects,
  // arrays and Pointer values are always read from their block.
  bool InheritsFromElsewhere(OvStack* stack);
  bool HasOwnName() const { return hasName_; }
  LONG UseCount() const { return useCount_; }
  // The flags a descriptor is made with: the given ones and what its type's flags add (for an
  // Indirect property, the flags of the named property's value type).
  static DWORD WithTypeFlags(DWORD typeFlags, DWORD flags);
  void SetKey(DWORD key) { key_ = key; }
  // Where the value lies in the owner's blocks of its kind. The status bytes at the start of every
  // block grow in front of all the values as properties come: what is kept is the place past them,
  // so that their growth moves no descriptor. A closed descriptor keeps the place it last had.
  DWORD ValueOffset() { return StatusBytes(GetFlags()) + pastStatus_; }
  // The same, for a caller that holds the flags already (GetFlags()).
  DWORD ValueOffset(DWORD flags) { return StatusBytes(flags) + pastStatus_; }
  void SetValueOffset(DWORD offset) { pastStatus_ = offset - StatusBytes(GetFlags()); }
  DWORD statusOffset = 0;
  DWORD valueSize = 0;

 private:
  // Beside the value's place past the status bytes: a value's offset is told from the flags (its
  // kind) and that place, which then lie on one line.
  DWORD flags_ = 0;
  // The value's offset less the status bytes of its layout (modulo 2^32: a damaged document's
  // offset inside the status bytes comes back as it was read).
  DWORD pastStatus_ = 0;
  IFPropertyDesc* base_ = nullptr;  // one reference
  // A link's first descriptor down its chain of bases that is no link (one reference): what the
  // link answers for its name, flags and description, without a call through every level.
  FPropertyDesc* origin_ = nullptr;

  ~FPropertyDesc();
  // The status bytes of the owner's layout of the value's kind (none once closed).
  DWORD StatusBytes(DWORD flags) const { return owner_ ? LayoutOf(owner_, KindOfValue(flags)).statusSize : 0; }
  PropertyFolder* Folder() const;
  void Notify(DWORD code, const PropertyNotifyInfo& info, bool toOwnerToo);
  // The value storage's steps (value_operations.cpp).
  [[nodiscard]] HRESULT ReadBlock(OvStack* stack, const ValueLocation& at, OvValue* out, INT element, DWORD number);
  [[nodiscard]] HRESULT ReadInherited(OvStack* stack, const ValueLocation& at, OvValue* out, INT element, DWORD number);
  [[nodiscard]] HRESULT Replace(OvStack* stack, const ValueLocation& at, OvValue value, BOOL copy, BYTE statusMask,
                                BYTE statusSet, INT element, DWORD number, bool reset);
  void WriteBack(OvStack* stack, const ValueLocation& at);
  // The own name, cut to kMaxNameLength characters; or none, the name being then the type's.
  void KeepName(const char* name);
  void DropName() {
    hasName_ = false;
    name_[0] = '\0';
  }
  const char* OwnName() const { return hasName_ ? name_ : nullptr; }
  const char* OwnDescription() const { return description_ ? description_->c_str() : nullptr; }

  // A document holds a descriptor per property: the name is kept in place (no allocation), the
  // description, which most properties never get, out of line.
  LONG useCount_ = 0;
  char name_[kMaxNameLength + 1] = {};
  std::unique_ptr<std::string> description_;  // none until one is set
  FTypeBase* owner_;
  IFPropertyDesc* typeRef_ = nullptr;  // one reference, and one use counted on it (see countsUse_)
  // Whether the descriptor counts as a use of its type. A palette's own property for a type it holds
  // (TypeProperty) does not: the type's deletion takes that property away with it.
  bool countsUse_ = true;
  bool hasName_ = false;
  ULONG refCount_ = 0;
  DWORD key_ = 0;
  DWORD localBlockNo_ = 0;

  friend struct PropertyPersistence;
};

}  // namespace qm::objdb::engine
