// Late-bound calls from C++: name look-up and Invoke with arguments in natural order.
#include "platform/com/dispatch/dispatch_call.h"

#include <cstring>
#include <string>
#include <vector>

namespace qm::com {

HRESULT GetDispId(IDispatch* disp, std::u16string_view name, DISPID* id) {
  if (!disp || !id) return E_INVALIDARG;
  std::u16string text(name);
  LPOLESTR names[1] = {text.data()};
  return disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, id);
}

HRESULT GetDispId(IDispatch* disp, std::string_view name, DISPID* id) {
  return GetDispId(disp, std::u16string_view(Utf8ToUtf16(name)), id);
}

HRESULT InvokeDispatch(IDispatch* disp, DISPID id, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argErr) {
  if (!disp) return E_INVALIDARG;
  // Shallow copies: the callee only reads its arguments.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !reversed.empty()) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  UINT localArgErr = 0;
  return disp->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, excepInfo,
                      argErr ? argErr : &localArgErr);
}

HRESULT InvokeByName(IDispatch* disp, std::string_view name, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                     EXCEPINFO* excepInfo) {
  if (!disp) return E_INVALIDARG;
  DISPID id;
  HRESULT hr = GetDispId(disp, name, &id);
  if (FAILED(hr)) return hr;
  return InvokeDispatch(disp, id, flags, args, result, excepInfo);
}

namespace {
std::vector<VARIANT> Shallow(std::initializer_list<Variant> args) {
  std::vector<VARIANT> out;
  out.reserve(args.size());
  for (const Variant& v : args) out.push_back(*v.Get());
  return out;
}
}  // namespace

HRESULT CallMethod(IDispatch* disp, std::string_view name, std::initializer_list<Variant> args, Variant* result) {
  std::vector<VARIANT> plain = Shallow(args);
  return InvokeByName(disp, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, plain,
                      result ? result->ReleaseAndGetAddressOf() : nullptr);
}

HRESULT GetProperty(IDispatch* disp, std::string_view name, Variant* result) {
  if (!result) return E_INVALIDARG;
  return InvokeByName(disp, name, DISPATCH_PROPERTYGET, {}, result->ReleaseAndGetAddressOf());
}

HRESULT PutProperty(IDispatch* disp, std::string_view name, const Variant& value) {
  WORD flags =
      (value.Type() == VT_DISPATCH || value.Type() == VT_UNKNOWN) ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
  VARIANT plain = *value.Get();
  return InvokeByName(disp, name, flags, std::span<const VARIANT>(&plain, 1), nullptr);
}

}  // namespace qm::com
