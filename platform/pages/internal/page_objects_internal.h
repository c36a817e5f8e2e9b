// Internals shared by the page objects' source files: the state one page's objects share and the
// small helpers their members use. Not for use outside platform/pages.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/pages/page_context.h"
#include "platform/pages/session_store.h"
#include "platform/script/runtime_objects.h"
#include "platform/base/ascii.h"

namespace qm::pages {

// --- shared state -----------------------------------------------------------------------------

struct PageContext::State {
  RequestData request;
  PageSetup setup;
  AnswerState answer;
  IScriptingContext* context = nullptr;  // weak: the context outlives the page
  std::vector<com::ComPtr<IDispatch>> created;
  std::shared_ptr<SessionRecord> session;
  bool pageEnded = false;

  // Parsed on first use.
  std::optional<std::vector<NameValue>> query, form, cookies;

  // A long query or form is read asking the script run's limits: one the run must end inside is
  // not kept (the run ends with its limit; what it read meanwhile is empty).
  const std::vector<NameValue>& queryPairs() {
    if (!query) {
      std::vector<NameValue> pairs = parseUrlEncoded(request.rawQuery, &script::runLimitReached);
      if (script::runLimitReached()) return none();
      query = std::move(pairs);
    }
    return *query;
  }
  const std::vector<NameValue>& formPairs() {
    if (!form) {
      std::string type = request.contentType;
      std::transform(type.begin(), type.end(), type.begin(), [](char c) { return qm::text::asciiLower(c); });
      std::vector<NameValue> pairs = type.rfind("application/x-www-form-urlencoded", 0) == 0
                                         ? parseUrlEncoded(request.body, &script::runLimitReached)
                                         : std::vector<NameValue>{};
      if (script::runLimitReached()) return none();
      form = std::move(pairs);
    }
    return *form;
  }
  static const std::vector<NameValue>& none() {
    static const std::vector<NameValue> empty;
    return empty;
  }
  const std::vector<NameValue>& cookiePairs() {
    if (!cookies) cookies = parseCookieHeader(request.cookieHeader);
    return *cookies;
  }
  [[nodiscard]] HRESULT fault(const char* member) { return setup.faults ? setup.faults->check(member) : S_OK; }
  // Marks everything written so far as sent, and sends it where the host streams.
  void sendWritten() {
    answer.headersSent = true;
    answer.sentBytes = answer.body.size();
    if (setup.send) setup.send(answer);
  }
};

using State = PageContext::State;
using StatePtr = std::shared_ptr<State>;

namespace detail {

[[nodiscard]] inline HRESULT fail(const char* object, std::string_view message, HRESULT hr) {
  return com::SetComError(object, message, hr);
}

inline bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A key argument: a 1-based index (numbers) or a name (anything else as text); neither when missing.
struct Key {
  bool missing = true;
  bool isIndex = false;
  LONG index = 0;
  std::string name;
};

[[nodiscard]] inline HRESULT readKey(const VARIANT& in, Key* key) {
  if (in.vt == VT_BSTR) {
    // A name, as most keys are: read where it lies.
    *key = {};
    key->missing = false;
    key->name = com::BstrToUtf8(in.bstrVal);
    return S_OK;
  }
  com::Variant v;
  HRESULT hr = VariantCopyInd(v.Get(), &in);
  if (FAILED(hr)) return hr;
  *key = {};
  if (v.IsMissing() || v.Type() == VT_EMPTY) return S_OK;
  key->missing = false;
  switch (v.Type()) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
      key->isIndex = true;
      return v.ToInt32(&key->index);
    default:
      return v.ToUtf8(&key->name);
  }
}

[[nodiscard]] inline HRESULT putText(VARIANT* out, std::string_view utf8) {
  if (!out) return E_POINTER;
  com::Variant::FromUtf8(utf8).Detach(out);
  return S_OK;
}

[[nodiscard]] inline HRESULT putBstr(BSTR* out, std::string_view utf8) {
  if (!out) return E_POINTER;
  *out = com::SysAllocStringUtf8(utf8);
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
[[nodiscard]] HRESULT putDispatch(VARIANT* out, const com::ComPtr<T>& object) {
  if (!out) return E_POINTER;
  com::Variant::Dispatch(object.Get()).Detach(out);
  return S_OK;
}

[[nodiscard]] inline HRESULT enumOfTexts(const std::vector<std::string>& texts, IUnknown* owner, IUnknown** out) {
  if (!out) return E_POINTER;
  std::vector<com::Variant> values;
  values.reserve(texts.size());
  for (const auto& t : texts) values.push_back(com::Variant::FromUtf8(t));
  IEnumVARIANT* e = nullptr;
  HRESULT hr = com::CreateEnumVariantFrom(std::move(values), owner, &e);
  *out = e;
  return hr;
}

// Moves a value a C++ member handed out (the caller owns it now) into the call's result; after a
// failure only a VARIANT can hold anything to free.
template <class R>
[[nodiscard]] HRESULT adoptResult(com::DispCall& call, HRESULT hr, R& value) {
  if (FAILED(hr)) {
    if constexpr (std::is_same_v<R, VARIANT>) VariantClear(&value);
    return hr;
  }
  if constexpr (std::is_same_v<R, BSTR>) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value;
    return call.SetResult(com::Variant::Adopt(&v));
  } else if constexpr (std::is_same_v<R, VARIANT_BOOL>) {
    return call.SetResult(com::Variant(value != VARIANT_FALSE));
  } else if constexpr (std::is_same_v<R, LONG>) {
    return call.SetResult(com::Variant(static_cast<int>(value)));
  } else if constexpr (std::is_same_v<R, VARIANT>) {
    return call.SetResult(com::Variant::Adopt(&value));
  } else if constexpr (std::is_same_v<R, IUnknown*>) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return call.SetResult(com::Variant::Adopt(&v));
  } else {
    static_assert(std::is_pointer_v<R>);
    com::Variant v = com::Variant::Dispatch(value);
    if (value) value->Release();
    return call.SetResult(std::move(v));
  }
}

// Handlers that forward a dispatch call to the C++ interface: a getter, or a member that takes the
// call's first argument (a VARIANT or a BSTR) and hands out one result.
template <class T, class R>
[[nodiscard]] HRESULT resultOf(com::DispCall& call, HRESULT (T::*getter)(R*), T& self) {
  R value{};
  return adoptResult(call, (self.*getter)(&value), value);
}

template <class T, class A, class R>
[[nodiscard]] HRESULT resultOf(com::DispCall& call, HRESULT (T::*member)(A, R*), T& self) {
  static_assert(std::is_same_v<A, VARIANT> || std::is_same_v<A, BSTR>);
  R value{};
  if constexpr (std::is_same_v<A, VARIANT>)
    return adoptResult(call, (self.*member)(call.Arg(0), &value), value);
  else
    return adoptResult(call, (self.*member)(call.Bstr(0), &value), value);
}

// --- collection members -------------------------------------------------------------------------

[[nodiscard]] inline HRESULT putCount(LONG* count, std::size_t size) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(size);
  return S_OK;
}

inline bool indexInRange(const Key& key, std::size_t size) {
  return key.isIndex && key.index >= 1 && static_cast<std::size_t>(key.index) <= size;
}

// Key(index) of a collection whose items have a name: the name at the 1-based index.
template <class Items>
[[nodiscard]] HRESULT putKeyAt(const VARIANT& index, VARIANT* key, const Items& items, const char* object) {
  if (!key) return E_POINTER;
  VariantInit(key);
  Key k;
  HRESULT hr = readKey(index, &k);
  if (FAILED(hr)) return hr;
  if (!indexInRange(k, items.size())) return fail(object, "Index out of range.", DISP_E_BADINDEX);
  return putText(key, items[static_cast<std::size_t>(k.index) - 1].name);
}

// _NewEnum of a collection whose items have a name: their names in order.
template <class Items>
[[nodiscard]] HRESULT enumOfNames(const Items& items, IUnknown* owner, IUnknown** out) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(item.name);
  return enumOfTexts(names, owner, out);
}

// --- collections --------------------------------------------------------------------------------

// Shared dispatch shape of every IRequestDictionary: Item (default), _NewEnum, Count, Key, and
// for the response's cookies a put of a cookie's whole value.
template <class T>
const com::DispatchTable<T>& dictionaryTable() {
  static const com::DispMember<T> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"key", VT_VARIANT, com::DispDefault::Missing()}},
       [](T& d, com::DispCall& c) { return resultOf(c, &T::get_Item, d); }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"key", VT_VARIANT}, {"value", VT_BSTR}},
       [](T& d, com::DispCall& c) { return d.putItem(c.Arg(0), c.Bstr(1)); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](T& d, com::DispCall& c) { return resultOf(c, &T::get__NewEnum, d); }},
      {"Count", 1, DISPATCH_PROPERTYGET, {}, [](T& d, com::DispCall& c) { return resultOf(c, &T::get_Count, d); }},
      {"Key",
       2,
       DISPATCH_PROPERTYGET,
       {{"index", VT_VARIANT}},
       [](T& d, com::DispCall& c) { return resultOf(c, &T::get_Key, d); }},
  };
  static const com::DispatchTable<T> table(members);
  return table;
}

// The objects of one page, made over its state (each file makes its own).
com::ComPtr<IRequest> makeRequest(const StatePtr& state);
com::ComPtr<IResponse> makeResponse(const StatePtr& state);

}  // namespace detail
}  // namespace qm::pages
