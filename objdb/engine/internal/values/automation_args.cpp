// Automation argument helpers of the built-in kinds (see automation_args.h).
#include "objdb/engine/internal/values/automation_args.h"

#include "platform/com/core/bstr.h"

namespace qm::objdb::engine {

namespace {

// The argument converted to `vt` into `converted` (cleared by the caller).
HRESULT Converted(const VARIANT& argument, VARTYPE vt, VARIANT* converted) {
  VariantInit(converted);
  const VARIANT* from = &argument;
  if (argument.vt == (VT_VARIANT | VT_BYREF) && argument.pvarVal) from = argument.pvarVal;
  return VariantChangeType(converted, from, 0, vt);
}

// A decimal text: leading blanks and a sign, digits up to the first other character; no digits
// read as 0.
LONG NumberOfText(BSTR text) {
  const std::u16string_view view = com::BstrView(text);
  std::size_t i = 0;
  while (i < view.size() && (view[i] == u' ' || view[i] == u'\t')) ++i;
  bool negative = false;
  if (i < view.size() && (view[i] == u'+' || view[i] == u'-')) negative = view[i++] == u'-';
  long long value = 0;
  while (i < view.size() && view[i] >= u'0' && view[i] <= u'9') {
    value = value * 10 + (view[i++] - u'0');
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  return static_cast<LONG>(negative ? -value : value);
}

// The number of a VARIANT that is no reference to another VARIANT, by the type bits of `forms`;
// false for a type they do not take.
bool NumberOf(const VARIANT& v, NumberForms forms, LONG* out) {
  using namespace number_form;
  if ((forms & kFirst16Bits) && (v.vt & 0xB)) {
    // Through the reference when it is one.
    if (v.vt & VT_BYREF)
      *out = v.piVal ? *v.piVal : 0;
    else
      *out = v.iVal;
    return true;
  }
  const bool byRef = (v.vt & VT_BYREF) != 0;
  const VARTYPE type = v.vt & ~VT_BYREF;
  // A null reference reads nothing, except to a text, which then reads as no digits.
  if (byRef && (!(forms & kByRef) || (!v.byref && type != VT_BSTR))) return false;
  switch (type) {
    case VT_I2:
      if (!(forms & kI2)) return false;
      *out = byRef ? *v.piVal : v.iVal;
      return true;
    case VT_I4:
      if (!(forms & kI4)) return false;
      *out = byRef ? *v.plVal : v.lVal;
      return true;
    case VT_INT:
      if (!(forms & kInt)) return false;
      *out = byRef ? *v.pintVal : v.intVal;
      return true;
    case VT_BOOL:
      if (!(forms & kBool)) return false;
      *out = byRef ? *v.pboolVal : v.boolVal;
      return true;
    case VT_R4:
      if (!(forms & kReal)) return false;
      *out = static_cast<LONG>(byRef ? *v.pfltVal : v.fltVal);
      return true;
    case VT_R8:
      if (!(forms & kReal)) return false;
      *out = static_cast<LONG>(byRef ? *v.pdblVal : v.dblVal);
      return true;
    case VT_BSTR:
      if (!(forms & kDecimalText)) return false;
      *out = NumberOfText(byRef ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal);
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT ArgumentNumber(const VARIANT& argument, NumberForms forms, LONG* out) {
  using namespace number_form;
  const VARIANT* v = &argument;
  if (forms & kVariantRef)
    for (int guard = 0; v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal && guard < 8; ++guard) v = v->pvarVal;
  if (forms & (kConvertI4 | kConvertI2)) {
    const VARTYPE target = (forms & kConvertI4) ? VT_I4 : VT_I2;
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = VariantChangeType(&converted, v, 0, target);
    if (SUCCEEDED(hr)) *out = target == VT_I4 ? converted.lVal : converted.iVal;
    VariantClear(&converted);
    return hr;
  }
  LONG number = 0;
  if (!NumberOf(*v, forms, &number)) return DISP_E_TYPEMISMATCH;
  *out = (forms & kLow16) ? (number & 0xFFFF) : number;
  return S_OK;
}

HRESULT ArgumentText(const VARIANT& argument, std::string* out) {
  // A VARIANT by reference is read through (one level, as Automation allows).
  const VARIANT* from = &argument;
  if (argument.vt == (VT_VARIANT | VT_BYREF) && argument.pvarVal) from = argument.pvarVal;
  if (from->vt == VT_BSTR) {
    *out = com::BstrToUtf8(from->bstrVal);
    return S_OK;
  }
  if (from->vt == (VT_BSTR | VT_BYREF)) {
    *out = from->pbstrVal ? com::BstrToUtf8(*from->pbstrVal) : std::string();
    return S_OK;
  }
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = VariantChangeType(&converted, from, 0, VT_BSTR);
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
  *out = com::BstrToUtf8(converted.bstrVal);
  VariantClear(&converted);
  return S_OK;
}

bool IsTextArgument(const VARIANT& argument) {
  const VARIANT* from = &argument;
  if (argument.vt == (VT_VARIANT | VT_BYREF) && argument.pvarVal) from = argument.pvarVal;
  return from->vt == VT_BSTR || (from->vt == (VT_BSTR | VT_BYREF) && from->pbstrVal);
}

HRESULT ArgumentBool(const VARIANT& argument, bool* out) {
  VARIANT converted;
  const HRESULT hr = Converted(argument, VT_BOOL, &converted);
  if (SUCCEEDED(hr)) *out = converted.boolVal != VARIANT_FALSE;
  VariantClear(&converted);
  return hr;
}

HRESULT BoolResult(bool value, VARIANT* result) {
  if (!result) return value ? S_OK : S_FALSE;
  VariantClear(result);
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace qm::objdb::engine
