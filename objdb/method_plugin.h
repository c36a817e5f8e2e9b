// For writers of DLL-function methods: the interfaces a method function works with (IUnknown,
// IDispatch, VARIANT and BSTR as this system lays them out) and the form of the function.
//
// A method's function text names a shared library and a function: "tools.dll, Area" loads
// "tools.dll", or else "tools.so" or "libtools.so", from the folders of the setting HKLM
// "SOFTWARE\Tessomar\Tessomar Quillory" "PluginPath" (absolute folders separated by ";"; without
// it, the installation folder). An absolute path is taken only when it lies in one of those folders.
// It calls the function `Area` with one argument: the IDispatch of the method call.
// Through it the function reads `this` (the object the method was called on), `base` and the
// declared parameters by name, writes a parameter back to the caller by putting it, and sets the
// return value by putting the method's own name. Functions are found by name only: shared
// libraries have no ordinals. The library stays loaded until the method's text changes or the
// document closes. Only functions the library declares with one of the macros below are called.
//
// A function may instead take plain C values, declared with OV_METHOD_FORM(name, form): the
// return code, then the parameter codes in parentheses, one per declared parameter of the method:
//   v nothing   i int      d double   s const char* (UTF-8)   w const char16_t* (UTF-16)
//   I int* and D double*: out parameters, whose values go back to the caller's arguments.
// The method's declaration must match: i and I for Integer, Long, Short, Byte or Boolean, d and D
// for Double, s and w for String or LongString; the return code likewise for the return type
// (v for any). A text the function returns stays the function's (copied, never freed).
//
//   OV_METHOD_FORM(Add, "i(ii)")  // for "Integer C Integer a, Integer b" / "tools.dll, Add"
//   extern "C" int Add(int a, int b) { return a + b; }
//
//   OV_METHOD_FUNCTION(Area) {
//     VARIANT width, height;
//     OvMethodGet(method, u"Width", &width);
//     ...
//     OvMethodPut(method, u"Area", result);
//   }
#pragma once

#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/variant.h"

// The form of a method function; its return value is not used.
using OvMethodFunction = void (*)(IDispatch* method);

#define OV_METHOD_FORM(name, form) extern "C" __attribute__((visibility("default"))) const char ovform_##name[] = form;
#define OV_METHOD_FUNCTION(name)   \
  OV_METHOD_FORM(name, "dispatch") \
  extern "C" __attribute__((visibility("default"))) void name(IDispatch* method)

// Reads the name's value (a parameter, `this`, `base`, or a member of `this`).
[[nodiscard]] inline HRESULT OvMethodGet(IDispatch* method, const char16_t* name, VARIANT* value) {
  if (!method || !name || !value) return E_INVALIDARG;
  LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
  DISPID id = 0;
  HRESULT hr = method->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return method->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

// Puts a value to the name: the method's own name sets the return value, a parameter goes back
// to the caller's argument.
[[nodiscard]] inline HRESULT OvMethodPut(IDispatch* method, const char16_t* name, const VARIANT& value) {
  if (!method || !name) return E_INVALIDARG;
  LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
  DISPID id = 0;
  HRESULT hr = method->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  VARIANT argument = value;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &named, 1, 1};
  return method->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}
