// Late-bound wrappers: the engine's automation members (collections, properties, advise) called by
// name through IDispatch, every look-up with the null interface id and the system default locale.
// Not here: the members themselves (the engine's automation, objdb/engine).
#include "objdb/helpers/ovobj.h"
#include "platform/com/dispatch/dispatch_call.h"

#include <initializer_list>

namespace qm::ovobj {

namespace {

// Both bits are passed so that a member such as "Count" or "Item" is reached whether the object
// exposes it as a method or as a readable property.
constexpr WORD kMethod = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The member looked up by name and called with the arguments in the member's own order.
HRESULT Call(IDispatch* disp, const char* name, WORD flags, std::initializer_list<com::Variant> args, VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  // A name the object does not know ends the call here, before anything is invoked and with the
  // result untouched.
  HRESULT hr = com::GetDispId(disp, name, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> plain;
  plain.reserve(args.size());
  // These are plain structure copies that share strings and object pointers with args. The
  // Variants in args stay the owners, so the copies must not be cleared.
  for (const com::Variant& v : args) plain.push_back(*v.Get());
  return com::InvokeDispatch(disp, id, flags, plain, result);
}

// Objects are assigned by reference and everything else by value: VT_DISPATCH gives
// PROPERTYPUTREF, VT_I4 gives PROPERTYPUT. The type must match exactly, so a VT_BYREF combination
// counts as a value.
WORD PutFlags(const VARIANT& value) {
  return (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
}

// Assigns to a member, with any indexes in leading. Setting item 3 to x builds the list {3, x}:
// the new value must come last, after the indexes.
HRESULT Put(IDispatch* disp, const char* name, std::initializer_list<com::Variant> leading, const VARIANT& value) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = com::GetDispId(disp, name, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> plain;
  for (const com::Variant& v : leading) plain.push_back(*v.Get());
  plain.push_back(value);
  return com::InvokeDispatch(disp, id, PutFlags(value), plain, nullptr);
}

// The result as a long; false when it has none.
bool AsLong(const com::Variant& result, LONG* out) {
  com::Variant converted;
  // Converting into a second variant leaves the source as it was, and lets a numeric string such
  // as "12" pass as 12. On failure *out is not written, so each caller supplies its own fallback.
  if (FAILED(VariantChangeType(converted.ReleaseAndGetAddressOf(), result.Get(), 0, VT_I4))) return false;
  *out = converted.Get()->lVal;
  return true;
}

// Any nonzero BOOL is reduced to true before it is wrapped.
com::Variant Bool(BOOL flag) {
  return com::Variant(flag != 0);
}
com::Variant Long(LONG value) {
  return com::Variant(value, VT_I4);
}

// "Parent" of the object, as an object; DISP_E_TYPEMISMATCH when it answers something else.
HRESULT GetParent(IDispatch* disp, com::ComPtr<IDispatch>* parent) {
  com::Variant result;
  HRESULT hr = Call(disp, "Parent", kMethod, {}, result.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Only a VT_DISPATCH answer is accepted; a VT_UNKNOWN one is refused without asking it for
  // IDispatch. A null pointer is refused too, so callers can use the parent unchecked after
  // success.
  if (result.Type() != VT_DISPATCH || !result.Get()->pdispVal) return DISP_E_TYPEMISMATCH;
  *parent = result.Get()->pdispVal;
  return S_OK;
}

}  // namespace

// Invokes directly instead of through Call because the caller brings a finished DISPPARAMS, whose
// arguments must already be in the reversed order that Invoke expects.
HRESULT ovGetProperty(IDispatch* disp, const char* name, VARIANT* out, DISPPARAMS* params) {
  if (!disp || !name || !out) return E_INVALIDARG;
  // VariantInit only marks the variant empty and frees nothing, so whatever the caller still holds
  // in out must be cleared beforehand.
  VariantInit(out);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = com::GetDispId(disp, name, &id);
  if (FAILED(hr)) return hr;
  // Invoke needs a parameter block even when there are no arguments, so a null params is replaced
  // by this empty one.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  UINT argErr = 0;
  return disp->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, kMethod, params ? params : &none, out, nullptr, &argErr);
}

HRESULT ovSetProperty(IDispatch* disp, const char* name, VARIANT value) {
  if (!disp || !name) return E_INVALIDARG;
  return Put(disp, name, {}, value);
}

// Works in two calls: "Add" answers the new index, then "Item" fetches the element at it. If the
// second call fails, the element has still been added and *index tells where.
HRESULT ovAddElement(IDispatch* disp, LONG* index, VARIANT* element) {
  if (!disp || !index || !element) return E_INVALIDARG;
  *index = -1;
  VariantInit(element);
  com::Variant added;
  HRESULT hr = Call(disp, "Add", kMethod, {}, added.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // "Add" has already succeeded here, so an answer that is no number returns an error and index -1
  // without undoing the addition.
  if (!AsLong(added, index)) {
    *index = -1;
    return DISP_E_TYPEMISMATCH;
  }
  return Call(disp, "Item", kMethod, {Long(*index)}, element);
}

// *index is both input and output: the wanted position goes in and the position answered by
// "Insert" comes out. With *index 2 and count 3 the call is Insert(3, 2), count first. Only the
// element at the answered index is fetched, however many were inserted.
HRESULT ovInsertElements(IDispatch* disp, LONG* index, VARIANT* element, LONG count) {
  if (!disp || !index || !element) return E_INVALIDARG;
  VariantInit(element);
  com::Variant inserted;
  HRESULT hr = Call(disp, "Insert", kMethod, {Long(count), Long(*index)}, inserted.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !AsLong(inserted, index)) {
    *index = -1;
    // A failure of the call itself keeps its own code; the mismatch code means that "Insert"
    // succeeded but its answer was not a number.
    return FAILED(hr) ? hr : DISP_E_TYPEMISMATCH;
  }
  return Call(disp, "Item", kMethod, {Long(*index)}, element);
}

// The member takes the flag before the index, the reverse of the parameter order here.
HRESULT ovRemoveElement(IDispatch* disp, LONG index, BOOL flag) {
  if (!disp) return E_INVALIDARG;
  return Call(disp, "Remove", kMethod, {Bool(flag), Long(index)}, nullptr);
}

HRESULT ovRemoveAllElements(IDispatch* disp, BOOL flag) {
  if (!disp) return E_INVALIDARG;
  return Call(disp, "RemoveAll", kMethod, {Bool(flag)}, nullptr);
}

HRESULT ovGetElement(IDispatch* disp, LONG index, VARIANT* out) {
  if (!disp || !out) return E_INVALIDARG;
  VariantInit(out);
  return Call(disp, "Item", kMethod, {Long(index)}, out);
}

// The index leads and the value follows, so this is the indexed assignment Item(index) = value.
HRESULT ovSetElement(IDispatch* disp, LONG index, VARIANT value) {
  if (!disp) return E_INVALIDARG;
  return Put(disp, "Item", {Long(index)}, value);
}

HRESULT ovGetElementCount(IDispatch* disp, LONG* count) {
  if (!disp || !count) return E_INVALIDARG;
  *count = 0;
  com::Variant result;
  HRESULT hr = Call(disp, "Count", kMethod, {}, result.ReleaseAndGetAddressOf());
  // An answer that is no number leaves the count at 0 while hr still reports success, unlike
  // ovAddElement, which turns it into an error.
  if (SUCCEEDED(hr) && !AsLong(result, count)) *count = 0;
  return hr;
}

// The index stays -1 when the call fails or its answer is no number. The second case still returns
// a success code, so callers need to test the index as well as the result.
HRESULT ovGetElementIndex(IDispatch* disp, const char* name, LONG* index) {
  if (!disp || !name || !index) return E_INVALIDARG;
  *index = -1;
  com::Variant result;
  HRESULT hr = Call(disp, "GetIndex", kMethod, {com::Variant(name)}, result.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && !AsLong(result, index)) *index = -1;
  return hr;
}

HRESULT ovAddProperty(IDispatch* disp, const char* propertyName, const char* typeName) {
  if (!disp || !propertyName || !typeName) return E_INVALIDARG;
  // Invoked strictly as a method, without the property-get bit that kMethod adds.
  return Call(disp, "AddProperty", DISPATCH_METHOD, {com::Variant(propertyName), com::Variant(typeName)}, nullptr);
}

HRESULT ovDeleteProperty(IDispatch* disp, const char* name) {
  if (!disp || !name) return E_INVALIDARG;
  return Call(disp, "DeleteProperty", DISPATCH_METHOD, {com::Variant(name)}, nullptr);
}

// The DWORD parameter is ignored, and the third argument sent to "Advise" is always 0.
HRESULT ovPlaceAdvise(IDispatch* disp, IDispatch* sink, const char* methodName, DWORD, LONG* cookie) {
  if (!disp || !sink || !methodName || !cookie) return E_INVALIDARG;
  com::Variant result;
  HRESULT hr = Call(disp, "Advise", kMethod, {com::Variant::Dispatch(sink), com::Variant(methodName), Long(0)},
                    result.ReleaseAndGetAddressOf());
  // The cookie is written only when hr is exactly S_OK. After a failure or another success code it
  // keeps the caller's value, so it should be initialised before the call.
  if (hr == S_OK && !AsLong(result, cookie)) *cookie = 0;
  return hr;
}

// The cookie is the number ovPlaceAdvise stored for this same object.
HRESULT ovRemoveAdvise(IDispatch* disp, LONG cookie) {
  if (!disp) return E_INVALIDARG;
  return Call(disp, "Unadvise", kMethod, {Long(cookie)}, nullptr);
}

HRESULT ovDisableAdvise(IDispatch* disp, LONG cookie) {
  if (!disp) return E_INVALIDARG;
  return Call(disp, "DisableAdvise", kMethod, {Long(cookie)}, nullptr);
}

HRESULT ovEnableAdvise(IDispatch* disp, LONG cookie) {
  if (!disp) return E_INVALIDARG;
  return Call(disp, "EnableAdvise", kMethod, {Long(cookie)}, nullptr);
}

// Goes one level up and then reads as ovGetProperty does. The params belong to the parent's
// member; "Parent" itself is called without arguments.
HRESULT ovGetParentsProperty(IDispatch* disp, const char* name, VARIANT* out, DISPPARAMS* params) {
  if (!disp || !name || !out) return E_INVALIDARG;
  // Done here as well as in ovGetProperty, so that out is a valid empty variant when the parent
  // cannot be had.
  VariantInit(out);
  com::ComPtr<IDispatch> parent;
  HRESULT hr = GetParent(disp, &parent);
  if (FAILED(hr)) return hr;
  return ovGetProperty(parent.Get(), name, out, params);
}

HRESULT ovSetParentsProperty(IDispatch* disp, const char* name, VARIANT value) {
  if (!disp || !name) return E_INVALIDARG;
  com::ComPtr<IDispatch> parent;
  HRESULT hr = GetParent(disp, &parent);
  if (FAILED(hr)) return hr;
  return ovSetProperty(parent.Get(), name, value);
}

// The member is called on disp, with source as its argument; swapping the two would reverse the
// roles.
HRESULT ovCopyObject(IDispatch* disp, IDispatch* source) {
  if (!disp || !source) return E_INVALIDARG;
  return Call(disp, "CopyObject", kMethod, {com::Variant::Dispatch(source)}, nullptr);
}

}  // namespace qm::ovobj
