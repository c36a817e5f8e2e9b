// Automation through the folders of a type's properties: "count", subfolders as dispatch objects,
// members by id, by position or by name, and the enumerator of the members' values. The values
// themselves are read and written by the members' types.
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/enum_variant.h"

#include <algorithm>

namespace qm::objdb::engine {

namespace {

// A copy of a caller's stack, given back when the holder goes.
class StackCopy {
 public:
  // A null source or a failed copy leaves `ready_` false; `Get` then answers null, and the users
  // of the copy pass that null on as "no path".
  explicit StackCopy(OvStack* source) {
    if (source && SUCCEEDED(ovobj::ovCopyStack(source, &stack_))) ready_ = true;
  }
  ~StackCopy() {
    if (ready_) ovobj::ovClearStack(&stack_);
  }
  StackCopy(const StackCopy&) = delete;
  StackCopy& operator=(const StackCopy&) = delete;
  OvStack* Get() { return ready_ ? &stack_ : nullptr; }
  // Puts an item on the copy; a copy that cannot take it is dropped, as one that could not be made.
  void Push(OvStackItem item) {
    // Once cleared here the copy must also stop being ready, or the destructor would clear the
    // same stack a second time.
    if (ready_ && FAILED(ovobj::ovPushStack(&stack_, &item))) {
      ovobj::ovClearStack(&stack_);
      ready_ = false;
    }
  }

 private:
  OvStack stack_{};
  bool ready_ = false;
};

// The dispatch object of a subfolder: the folder's automation over a copy of the caller's path.
class FolderDispatch final : public com::ComObject<FolderDispatch, IDispatch> {
 public:
  // The caller's item is copied by value, since the dispatch object can be called after the call
  // that made it has returned. It is kept beside the stack and not pushed, because
  // `PropertySubfolder::Invoke` pushes the item itself.
  FolderDispatch(PropertySubfolder* folder, OvStack* stack, const OvStackItem* item)
      : folder_(static_cast<IFFolder*>(folder)), sub_(folder), stack_(stack), hasItem_(item != nullptr) {
    if (item) item_ = *item;
  }
  // Reports no type information, so a client has to bind late, through `GetIDsOfNames` and
  // `Invoke`.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // The count has to be at least 1 because the first name is the one resolved, by the
    // subfolder's own lookup.
    if (!names || !ids || count < 1) return E_INVALIDARG;
    return sub_->GetIdOfName(com::Utf16ToUtf8(names[0]).c_str(), ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    return sub_->Invoke(stack_.Get(), hasItem_ ? &item_ : nullptr, id, lcid, flags, params, result, excepInfo, argErr);
  }

 private:
  // This reference keeps the folder alive; `sub_` is the same object, borrowed, for the calls that
  // `IFFolder` does not offer.
  com::ComPtr<IFFolder> folder_;
  PropertySubfolder* sub_;
  StackCopy stack_;
  OvStackItem item_{};
  bool hasItem_;
};

// The values of a folder's members, each read by its member's type.
class MemberValueEnum final : public com::ComObject<MemberValueEnum, IEnumVARIANT> {
 public:
  MemberValueEnum(PropertySubfolder* folder, OvStack* stack, const OvStackItem* item, std::size_t position)
      : folder_(static_cast<IFFolder*>(folder)), sub_(folder), stack_(stack), position_(position) {
    // The item is part of the path to each member, so it goes on the copy once, here, rather than
    // at each step of `Next`.
    if (item) stack_.Push(*item);
  }
  HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    ULONG n = 0;
    // The member list is read anew at each step, so ids added or removed during the enumeration
    // count at once.
    while (n < count && position_ < sub_->MemberIds().size()) {
      com::ComPtr<IUnknown> member;
      com::ComPtr<IFPropertyDesc> property;
      // The position moves on after this check, so a member that cannot be resolved fails the next
      // call as well until the list changes or the caller skips it.
      if (FAILED(sub_->IdToItem(&member, sub_->MemberIds()[position_])) || !member ||
          FAILED(member->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))))
        return E_FAIL;
      ++position_;
      // The slot starts as VT_EMPTY and counts as fetched whatever `InvokeGet` answers; a member
      // without a type stays empty, so the values keep step with the member positions.
      VariantInit(&out[n]);
      if (IFType* type = property->GetType()) {
        OvStackItem item{property.Get(), 0, -1, 0, stack_.Get() ? stack_.Get()->rootDocId : 0};
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        type->InvokeGet(stack_.Get(), &item, DISPID_VALUE, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &out[n],
                        nullptr, nullptr);
      }
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override { return SkipWithin(position_, count, sub_->MemberIds().size()); }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    // The stack already holds the item pushed by the constructor, so the clone gets null for it;
    // passing it again would put the step on the path twice.
    auto copy = com::MakeComObject<MemberValueEnum>(sub_, stack_.Get(), nullptr, position_);
    if (!copy) return E_OUTOFMEMORY;
    *out = copy.Detach();
    return S_OK;
  }

 private:
  com::ComPtr<IFFolder> folder_;
  PropertySubfolder* sub_;
  StackCopy stack_;
  std::size_t position_;
};

// The position (from 1) or the name an argument gives, looking through references.
const VARIANT* Dereferenced(const VARIANT* v) {
  while (v && v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
  // What comes out may still be a reference to a plain value, such as VT_I4 | VT_BYREF; `Invoke`
  // handles those forms itself.
  return v;
}

}  // namespace

// The id chooses the action: DISPID_NEWENUM the enumerator, 1 the count, DISPID_VALUE a member by
// position or name, and from 10 on first the subfolders, then the members. With 2 subfolders and 3
// members, 10 and 11 are subfolders and 12 to 14 members, so adding a subfolder shifts the
// members' ids.
HRESULT PropertySubfolder::Invoke(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  const UINT argCount = params ? params->cArgs : 0;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  const std::size_t folders = subfolders_.size();
  if (id == DISPID_NEWENUM) {
    if (!result) return S_OK;
    auto e = com::MakeComObject<MemberValueEnum>(this, stack, item, 0);
    if (!e) return E_OUTOFMEMORY;
    VariantInit(result);
    result->vt = VT_UNKNOWN;
    // `Detach` hands the enumerator's one reference to the caller's variant.
    result->punkVal = static_cast<IEnumVARIANT*>(e.Detach());
    return S_OK;
  }
  if (id == 1) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(memberIds_.size());
    }
    return S_OK;
  }
  DWORD memberId = 0;
  // Testing for 10 first keeps negative ids out of the unsigned comparison.
  if (id >= 10 && static_cast<std::size_t>(id) < 10 + folders) {
    if (!(flags & DISPATCH_METHOD)) return E_FAIL;
    auto* sub = dynamic_cast<PropertySubfolder*>(subfolders_[static_cast<std::size_t>(id - 10)]);
    if (!sub) return E_FAIL;
    // An index after the subfolder's name goes straight to that subfolder's members, without a
    // dispatch object in between. A put carries one argument more, the new value.
    if (argCount == (put ? 2u : 1u))
      return sub->Invoke(stack, item, DISPID_VALUE, lcid, flags, params, result, excepInfo, argErr);
    if (result) {
      // The object takes its own copy of the path, because the caller's stack may change or vanish
      // while a script still holds the object.
      auto dispatch = com::MakeComObject<FolderDispatch>(sub, stack, item);
      if (!dispatch) return E_OUTOFMEMORY;
      VariantInit(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = dispatch.Detach();
    }
    return S_OK;
  }
  if (id >= 10) {
    // Cannot go below zero, as ids under 10 + folders have returned above. With 2 subfolders, id
    // 13 gives 13 - 10 - 2 = 1, the second member. A position past the end leaves `memberId` at 0.
    const std::size_t at = static_cast<std::size_t>(id) - 10 - folders;
    if (at < memberIds_.size()) memberId = memberIds_[at];
  } else if (id == DISPID_VALUE) {
    if (argCount != (put ? 2u : 1u)) return DISP_E_PARAMNOTOPTIONAL;
    // Automation passes arguments in reverse, so the index is the last element: `rgvarg[0]` for a
    // get, `rgvarg[1]` for a put, where the new value comes first.
    const VARIANT* arg = Dereferenced(&params->rgvarg[argCount - 1]);
    LONG position = 0;
    if (arg->vt == VT_I2 || arg->vt == (VT_I2 | VT_BYREF))
      position = arg->vt == VT_I2 ? arg->iVal : *arg->piVal;
    else if (arg->vt == VT_I4 || arg->vt == (VT_I4 | VT_BYREF))
      position = arg->vt == VT_I4 ? arg->lVal : *arg->plVal;
    else if (arg->vt == VT_BSTR || arg->vt == (VT_BSTR | VT_BYREF)) {
      com::ComPtr<IUnknown> member;
      const std::string name = com::Utf16ToUtf8(arg->vt == VT_BSTR ? arg->bstrVal : *arg->pbstrVal);
      DWORD found = 0;
      if (FindItem(name.c_str(), 0, &member) == S_OK && SUCCEEDED(ItemToId(member.Get(), &found))) memberId = found;
    }
    // Positions count from 1, so 1 picks `memberIds_[0]`. A name or an argument of another type
    // leaves the position at 0 and falls through here.
    if (position >= 1 && static_cast<std::size_t>(position) <= memberIds_.size())
      memberId = memberIds_[static_cast<std::size_t>(position) - 1];
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }
  com::ComPtr<IUnknown> member;
  com::ComPtr<IFPropertyDesc> property;
  // Id 0 stands for "nothing found" in all the branches above; `AddItem` refuses it as a member's
  // id.
  if (!memberId || FAILED(IdToItem(&member, memberId)) || !member ||
      FAILED(member->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))))
    return DISP_E_BADINDEX;
  IFType* type = property->GetType();
  if (!type || !stack) return DISP_E_BADINDEX;
  // Counts the pushes that succeeded, so that the loop at the end pops exactly those and the
  // caller gets the stack back at its former depth.
  WORD pushed = 0;
  if (item) {
    OvStackItem copy = *item;
    if (SUCCEEDED(ovobj::ovPushStackEx(stack, &copy, FALSE))) ++pushed;
  }
  // The property goes on after the item, so that it is the top of the path when the type reads or
  // writes the value.
  OvStackItem step{property.Get(), 0, -1, 0, stack->rootDocId};
  if (SUCCEEDED(ovobj::ovPushStackEx(stack, &step, FALSE))) ++pushed;
  HRESULT hr = S_OK;
  if (put)
    hr = type->InvokePut(stack, stack->top, DISPID_VALUE, lcid, flags, params, result, excepInfo, argErr);
  else if (result)
    hr = type->InvokeGet(stack, stack->top, DISPID_VALUE, lcid, flags, params, result, excepInfo, argErr);
  while (pushed--) ovobj::ovPopStack(stack, TRUE);
  return hr;
}

}  // namespace qm::objdb::engine
