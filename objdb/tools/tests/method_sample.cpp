// A user library of DLL-function methods, written against the published plug-in header only.
#include "objdb/method_plugin.h"

// Twice: the return value is twice the parameter `n`; `n` itself goes back to the caller as 0.
OV_METHOD_FUNCTION(Twice) {
  VARIANT n;
  VariantInit(&n);
  if (FAILED(OvMethodGet(method, u"n", &n)) || FAILED(VariantChangeType(&n, &n, 0, VT_I4))) return;
  VARIANT result;
  VariantInit(&result);
  result.vt = VT_I4;
  result.lVal = n.lVal * 2;
  (void)OvMethodPut(method, u"Twice", result);
  VARIANT zero;
  VariantInit(&zero);
  zero.vt = VT_I4;
  (void)OvMethodPut(method, u"n", zero);
}

// Twice again, reading the Name of `this` into the result instead.
OV_METHOD_FUNCTION(NameOfThis) {
  VARIANT self;
  VariantInit(&self);
  if (FAILED(OvMethodGet(method, u"this", &self)) || self.vt != VT_DISPATCH) return;
  VARIANT name;
  VariantInit(&name);
  (void)OvMethodGet(self.pdispVal, u"Name", &name);
  (void)OvMethodPut(method, u"Twice", name);
  VariantClear(&name);
  VariantClear(&self);
}
