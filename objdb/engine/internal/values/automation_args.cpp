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

}  // namespace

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

HRESULT ArgumentLong(const VARIANT& argument, LONG* out) {
  VARIANT converted;
  const HRESULT hr = Converted(argument, VT_I4, &converted);
  if (SUCCEEDED(hr)) *out = converted.lVal;
  VariantClear(&converted);
  return hr;
}

HRESULT ArgumentShort(const VARIANT& argument, SHORT* out) {
  VARIANT converted;
  const HRESULT hr = Converted(argument, VT_I2, &converted);
  if (SUCCEEDED(hr)) *out = converted.iVal;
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
