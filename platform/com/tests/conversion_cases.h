// A table of VariantChangeType(Ex) cases and its runner, shared by the conversion tests.
#pragma once

#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

namespace qm::com_tests {

// Runs tables of conversions and compares the outcomes by exact type and value. The runner
// converts each row, checks the result code, and then either compares the values with SameValue or
// checks that the destination is still empty. Describe only words the failure messages; it uses
// VariantChangeType itself and falls back to the bare type name when that fails.
inline std::string Describe(const VARIANT& v) {
  if (v.vt == VT_BSTR) return "\"" + com::BstrToUtf8(v.bstrVal) + "\"";
  com::Variant text;
  if (SUCCEEDED(VariantChangeType(text.Get(), &v, 0, VT_BSTR)))
    return com::VarTypeName(v.vt) + " " + com::BstrToUtf8(text->bstrVal);
  return com::VarTypeName(v.vt);
}

// Nothing is coerced: an I2 of 1 and an I4 of 1 differ. Signed and unsigned types of one width
// share a case because equal bits mean equal values once the types match.
inline bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      return com::BstrView(a.bstrVal) == com::BstrView(b.bstrVal);
    case VT_R4:
      return a.fltVal == b.fltVal;
    case VT_R8:
      return a.dblVal == b.dblVal;
    case VT_DATE:
      // The tolerance is in days, so 1e-9 is about 0.09 milliseconds.
      return std::fabs(a.date - b.date) < 1e-9;
    case VT_I1:
    case VT_UI1:
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return a.lVal == b.lVal;
    case VT_DECIMAL: {
      DECIMAL x = com::VariantGetDecimal(&a), y = com::VariantGetDecimal(&b);
      // Scale counts as well, so 1.5 stored as 15 with scale 1 differs from 150 with scale 2.
      return x.scale == y.scale && x.sign == y.sign && x.Hi32 == y.Hi32 && x.Lo64 == y.Lo64;
    }
    default:
      return a.llVal == b.llVal;
  }
}

struct ConversionCase {
  const char* name;
  com::Variant input;
  VARTYPE target;
  HRESULT expectedHr;
  com::Variant expected;  // ignored when the conversion fails
  LCID lcid = LOCALE_INVARIANT;
};

// Converts each input with VariantChangeTypeEx and checks the result, or that a failure leaves the
// destination as it was.
inline void RunConversionCases(std::span<const ConversionCase> cases) {
  for (const ConversionCase& c : cases) {
    // A new destination for each row starts as VT_EMPTY, which is what the failure check below
    // relies on.
    com::Variant out;
    HRESULT hr = VariantChangeTypeEx(out.Get(), c.input.Get(), c.lcid, 0, c.target);
    EXPECT_EQ(com::HresultName(hr), com::HresultName(c.expectedHr)) << c.name;
    if (SUCCEEDED(hr) && SUCCEEDED(c.expectedHr)) {
      EXPECT_TRUE(SameValue(*out.Get(), *c.expected.Get()))
          << c.name << ": expected " << Describe(*c.expected.Get()) << ", got " << Describe(*out.Get());
    }
    if (FAILED(hr)) {
      EXPECT_EQ(out.Type(), VT_EMPTY) << c.name << ": a failed conversion leaves dest as it was";
    }
  }
}

}  // namespace qm::com_tests
