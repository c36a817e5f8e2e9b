// The root instance and the root members (see root_instance.h).
#include "objdb/engine/internal/documents/root_instance.h"

#include "objdb/engine/internal/values/automation_guard.h"
#include "objdb/engine/internal/values/automation_args.h"

#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/names.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"

#include <iterator>

namespace qm::objdb::engine {

namespace {

// A string argument, also by reference or in a variant by reference (a script's variable).
bool StringArg(const VARIANT& arg, std::string* out) {
  return IsTextArgument(arg) && SUCCEEDED(ArgumentText(arg, out));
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
// serves it (every call answers the member's HRESULT) and the forms its number argument takes.
struct RootMember {
  const char* name;
  DISPID id;
  HRESULT (*handler)(FRootObjectType* root, DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms);
  ArgumentForms forms;
};

UINT ArgCount(const DISPPARAMS* params) {
  return params ? params->cArgs : 0;
}

// The one argument as a number in `forms`; false without exactly one argument or for another type.
bool OneNumber(const DISPPARAMS* params, NumberForms forms, LONG* out) {
  return ArgCount(params) == 1 && SUCCEEDED(ArgumentNumber(params->rgvarg[0], forms, out));
}

HRESULT Close(FRootObjectType* root, DISPPARAMS*, VARIANT*, const ArgumentForms&) {
  root->Close();
  return S_OK;
}

HRESULT Save(FRootObjectType* root, DISPPARAMS* params, VARIANT* result, const ArgumentForms&) {
  com::ComPtr<IPersistFile> file;
  HRESULT hr = root->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()));
  if (FAILED(hr)) return Answer(hr, result);
  if (ArgCount(params) != 1) return Answer(root->SaveFile(nullptr, TRUE), result);
  std::string text;
  if (!StringArg(params->rgvarg[0], &text)) return S_OK;
  return Answer(root->SaveFile(text.c_str(), TRUE), result);
}

HRESULT Initialize(FRootObjectType* root, DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms) {
  com::ComPtr<IPersistStorage> storage;
  HRESULT hr = root->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(storage.GetAddressOf()));
  if (SUCCEEDED(hr)) {
    LONG number = 0;
    const bool withSystemTypes = OneNumber(params, forms.number, &number) && number != 0;
    if (SUCCEEDED(storage->InitNew(root->Null())) && withSystemTypes) root->CreateSystemTypes();
  }
  return Answer(hr, result);
}

HRESULT InitializeFrom(FRootObjectType* root, DISPPARAMS* params, VARIANT* result, const ArgumentForms&) {
  std::string text;
  if (ArgCount(params) != 1 || !StringArg(params->rgvarg[0], &text)) return E_FAIL;
  return Answer(root->InitializeFromText(text.c_str()), result);
}

HRESULT AttachLibrary(FRootObjectType* root, DISPPARAMS* params, VARIANT* result, const ArgumentForms&) {
  std::string text;
  if (ArgCount(params) != 1 || !StringArg(params->rgvarg[0], &text)) return E_FAIL;
  return Answer(root->SetBaseRoot(text.c_str()), result);
}

HRESULT RevokeFromROT(FRootObjectType* root, DISPPARAMS* params, VARIANT*, const ArgumentForms& forms) {
  LONG number = 0;
  return root->RevokeFromROT(OneNumber(params, forms.number, &number) ? static_cast<DWORD>(number) : 1);
}

// An integer argument: VT_I2, VT_I4 or VT_BOOL, by value, by reference or in a script's variable;
// its low 16 bits count.
constexpr ArgumentForms kLow16{number_form::kLow16Integer, 0};

constexpr RootMember kRootMembers[] = {
    {"close", kDispRootClose, &Close, kNoNumbers},
    {"save", kDispRootSave, &Save, kNoNumbers},
    {"Initialize", kDispRootInitialize, &Initialize, kLow16},
    {"InitializeFrom", kDispRootInitializeFrom, &InitializeFrom, kNoNumbers},
    {"AttachLibrary", kDispRootAttachLibrary, &AttachLibrary, kNoNumbers},
    {"RevokeFromROT", kDispRootRevokeFromROT, &RevokeFromROT, kLow16},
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
  const RootMember& member = kRootMembers[kDispRootClose - id];
  return member.handler(root, params, result, member.forms);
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
  return AnswerOutOfMemory(GetType(), excepInfo, [&]() -> HRESULT {
    if (IsRootMember(id)) {
      // The root may let go of this instance inside the call.
      com::ComPtr<RootInstance> keep(this);
      return InvokeRootMember(root_, id, params, result);
    }
    return FInstance::Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
  });
}

}  // namespace qm::objdb::engine
