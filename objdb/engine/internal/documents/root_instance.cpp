// The root instance and the root members (see root_instance.h).
#include "objdb/engine/internal/documents/root_instance.h"
#include "objdb/engine/internal/values/automation_args.h"

#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/names.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"

#include <iterator>

namespace qm::objdb::engine {

namespace {

const VARIANT* Deref(const VARIANT& v) {
  return (v.vt & VT_BYREF) && v.pvarVal && (v.vt & ~VT_BYREF) == VT_VARIANT ? v.pvarVal : &v;
}

// A string argument, also by reference or in a variant by reference (a script's variable).
bool StringArg(const VARIANT& arg, std::string* out) {
  return IsTextArgument(arg) && SUCCEEDED(ArgumentText(arg, out));
}

// An integer argument: VT_I2, VT_I4 or VT_BOOL, also by reference; its low 16 bits count.
bool IntegerArg(const VARIANT& arg, WORD* out) {
  const VARIANT& v = *Deref(arg);
  switch (v.vt) {
    case VT_I2:
      *out = static_cast<WORD>(v.iVal);
      return true;
    case VT_I4:
      *out = static_cast<WORD>(v.lVal & 0xFFFF);
      return true;
    case VT_BOOL:
      *out = static_cast<WORD>(v.boolVal);
      return true;
    case VT_I2 | VT_BYREF:
      if (!v.piVal) return false;
      *out = static_cast<WORD>(*v.piVal);
      return true;
    case VT_I4 | VT_BYREF:
      if (!v.plVal) return false;
      *out = static_cast<WORD>(*v.plVal & 0xFFFF);
      return true;
    case VT_BOOL | VT_BYREF:
      if (!v.pboolVal) return false;
      *out = static_cast<WORD>(*v.pboolVal);
      return true;
    default:
      return false;
  }
}

HRESULT Answer(HRESULT hr, VARIANT* result) {
  if (result) {
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return hr;
}

// The root members: one row each, in DISPID order from kDispRootClose down, with the call that
// serves it (every call answers the member's HRESULT).
struct RootMember {
  const char* name;
  DISPID id;
  HRESULT (*handler)(FRootObjectType* root, DISPPARAMS* params, VARIANT* result);
};

UINT ArgCount(const DISPPARAMS* params) {
  return params ? params->cArgs : 0;
}

HRESULT Close(FRootObjectType* root, DISPPARAMS*, VARIANT*) {
  root->Close();
  return S_OK;
}

HRESULT Save(FRootObjectType* root, DISPPARAMS* params, VARIANT* result) {
  com::ComPtr<IPersistFile> file;
  HRESULT hr = root->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()));
  if (FAILED(hr)) return Answer(hr, result);
  if (ArgCount(params) != 1) return Answer(root->SaveFile(nullptr, TRUE), result);
  std::string text;
  if (!StringArg(params->rgvarg[0], &text)) return S_OK;
  return Answer(root->SaveFile(text.c_str(), TRUE), result);
}

HRESULT Initialize(FRootObjectType* root, DISPPARAMS* params, VARIANT* result) {
  com::ComPtr<IPersistStorage> storage;
  HRESULT hr = root->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(storage.GetAddressOf()));
  if (SUCCEEDED(hr)) {
    WORD number = 0;
    const bool withSystemTypes = ArgCount(params) == 1 && IntegerArg(params->rgvarg[0], &number) && number != 0;
    if (SUCCEEDED(storage->InitNew(root->Null())) && withSystemTypes) root->CreateSystemTypes();
  }
  return Answer(hr, result);
}

HRESULT InitializeFrom(FRootObjectType* root, DISPPARAMS* params, VARIANT* result) {
  std::string text;
  if (ArgCount(params) != 1 || !StringArg(params->rgvarg[0], &text)) return E_FAIL;
  return Answer(root->InitializeFromText(text.c_str()), result);
}

HRESULT AttachLibrary(FRootObjectType* root, DISPPARAMS* params, VARIANT* result) {
  std::string text;
  if (ArgCount(params) != 1 || !StringArg(params->rgvarg[0], &text)) return E_FAIL;
  return Answer(root->SetBaseRoot(text.c_str()), result);
}

HRESULT RevokeFromROT(FRootObjectType* root, DISPPARAMS* params, VARIANT*) {
  DWORD flag = 1;
  WORD number = 0;
  if (ArgCount(params) == 1 && IntegerArg(params->rgvarg[0], &number)) flag = number;
  return root->RevokeFromROT(flag);
}

constexpr RootMember kRootMembers[] = {
    {"close", kDispRootClose, &Close},
    {"save", kDispRootSave, &Save},
    {"Initialize", kDispRootInitialize, &Initialize},
    {"InitializeFrom", kDispRootInitializeFrom, &InitializeFrom},
    {"AttachLibrary", kDispRootAttachLibrary, &AttachLibrary},
    {"RevokeFromROT", kDispRootRevokeFromROT, &RevokeFromROT},
};

constexpr bool RootRowsFollowIds() {
  for (std::size_t i = 0; i < std::size(kRootMembers); ++i)
    if (kRootMembers[i].id != kDispRootClose - static_cast<DISPID>(i)) return false;
  return kRootMembers[std::size(kRootMembers) - 1].id == kDispRootRevokeFromROT;
}
static_assert(RootRowsFollowIds(), "one root member row per DISPID, from kDispRootClose down");

}  // namespace

DISPID RootDispIdOf(const char* name) {
  if (!name) return DISPID_UNKNOWN;
  for (const RootMember& member : kRootMembers)
    if (NamesEqual(member.name, name)) return member.id;
  return DISPID_UNKNOWN;
}

bool IsRootMember(DISPID id) {
  return id >= kDispRootRevokeFromROT && id <= kDispRootClose;
}

HRESULT InvokeRootMember(FRootObjectType* root, DISPID id, DISPPARAMS* params, VARIANT* result) {
  if (!IsRootMember(id)) return DISP_E_MEMBERNOTFOUND;
  return kRootMembers[kDispRootClose - id].handler(root, params, result);
}

RootInstance::RootInstance(FRootObjectType* root, OvValue value) : FInstance(root, value), root_(root) {}

HRESULT RootInstance::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (names && ids && count >= 1 && names[0]) {
    const std::string name = com::Utf16ToUtf8(std::u16string_view(names[0]));
    const DISPID id = RootDispIdOf(name.c_str());
    if (id != DISPID_UNKNOWN) {
      ids[0] = id;
      for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return FInstance::GetIDsOfNames(iid, names, count, lcid, ids);
}

HRESULT RootInstance::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excepInfo, UINT* argErr) {
  if (IsRootMember(id)) {
    // The root may let go of this instance inside the call.
    com::ComPtr<RootInstance> keep(this);
    return InvokeRootMember(root_, id, params, result);
  }
  return FInstance::Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
}

}  // namespace qm::objdb::engine
