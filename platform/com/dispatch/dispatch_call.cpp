// Late-bound calls from C++: name look-up and Invoke with arguments in natural order.
#include "platform/com/dispatch/dispatch_call.h"

#include "platform/base/ascii.h"
#include "platform/com/dispatch/dispatch_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qm::com {

namespace {
// Names and argument lists of the usual length are laid out on the stack: a call from a page
// makes no allocation of its own.
constexpr std::size_t kNameUnitsOnStack = 64;
constexpr std::size_t kArgsOnStack = 8;

HRESULT LookUp(IDispatch* disp, OLECHAR* text, DISPID* id) {
  LPOLESTR names[1] = {text};
  return disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, id);
}
}  // namespace

HRESULT GetDispId(IDispatch* disp, std::u16string_view name, DISPID* id) {
  if (!disp || !id) return E_INVALIDARG;
  if (name.size() < kNameUnitsOnStack) {
    OLECHAR text[kNameUnitsOnStack];
    std::copy(name.begin(), name.end(), text);
    text[name.size()] = 0;
    return LookUp(disp, text, id);
  }
  std::u16string text(name);
  return LookUp(disp, text.data(), id);
}

namespace {
// look(text) with `name` as a NUL-terminated UTF-16 text.
template <class F>
HRESULT WithWideName(std::string_view name, F&& look) {
  // An ASCII name is its own UTF-16 text, unit by unit.
  if (name.size() < kNameUnitsOnStack && qm::text::isAllAscii(name)) {
    OLECHAR text[kNameUnitsOnStack];
    std::copy(name.begin(), name.end(), text);
    text[name.size()] = 0;
    return look(text);
  }
  std::u16string text = Utf8ToUtf16(name);
  return look(text.data());
}
}  // namespace

HRESULT GetDispId(IDispatch* disp, std::string_view name, DISPID* id) {
  if (!disp || !id) return E_INVALIDARG;
  return WithWideName(name, [&](OLECHAR* text) { return LookUp(disp, text, id); });
}

const DispatchIndex* DispatchTableOf(IDispatch* disp) {
  void* data = nullptr;
  if (!disp || FAILED(disp->QueryInterface(IID_IDispatchTable, &data)) || !data) return nullptr;
  disp->Release();  // the caller's reference keeps the object; the table is its class's
  return static_cast<const DispatchIndex*>(data);
}

HRESULT DispIdMemo::Find(IDispatch* disp, const DispatchIndex* table, std::string_view name, DISPID* id) const {
  if (!disp || !id) return E_INVALIDARG;
  if (!table) return GetDispId(disp, name, id);
  const std::uint64_t serial = table->Serial();
  const std::uint64_t entry = entry_.load(std::memory_order_relaxed);
  if (entry >> 32 == serial) {
    *id = static_cast<DISPID>(static_cast<std::uint32_t>(entry));
    return S_OK;
  }
  return WithWideName(name, [&](OLECHAR* text) {
    LPOLESTR names[1] = {text};
    // What the object answers for a name its table holds (DispatchImpl's GetIDsOfNames is final).
    if (table->GetIDsOfNames(names, 1, id) == S_OK) {
      entry_.store(serial << 32 | static_cast<std::uint32_t>(*id), std::memory_order_relaxed);
      return S_OK;
    }
    return LookUp(disp, text, id);  // a member of this object's own
  });
}

HRESULT InvokeDispatch(IDispatch* disp, DISPID id, WORD flags, std::span<const VARIANT> args, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argErr) {
  if (!disp) return E_INVALIDARG;
  // Shallow copies in the callee's order (last argument first): the callee only reads its arguments.
  VARIANT onStack[kArgsOnStack];
  std::vector<VARIANT> onHeap;
  VARIANT* reversed = onStack;
  if (args.size() > kArgsOnStack) {
    onHeap.resize(args.size());
    reversed = onHeap.data();
  }
  std::copy(args.rbegin(), args.rend(), reversed);
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.empty() ? nullptr : reversed, nullptr, static_cast<UINT>(args.size()), 0};
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !args.empty()) {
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
