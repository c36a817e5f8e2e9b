// VariantChangeType(Ex) against the public Automation documentation. Every expected value comes
// from a documentation page named in the case or the comment above its group:
//   [VCT]  VariantChangeType, https://learn.microsoft.com/windows/win32/api/oleauto/nf-oleauto-variantchangetype
//   [VCTX] VariantChangeTypeEx, https://learn.microsoft.com/windows/win32/api/oleauto/nf-oleauto-variantchangetypeex
//   [PARSE] VarParseNumFromStr and NUMPARSE (NUMPRS_STD: leading/trailing white, plus and minus,
//          parentheses, currency, thousands, decimal, exponent, hex/octal),
//          https://learn.microsoft.com/windows/win32/api/oleauto/nf-oleauto-varparsenumfromstr and
//          https://learn.microsoft.com/windows/win32/api/oleauto/ns-oleauto-numparse
//   [DATE] DATE type: "January 1, 100 to December 31, 9999", day 0 is 30 December 1899, the
//          fraction is the time, https://learn.microsoft.com/cpp/atl-mfc-shared/date-type
//   [VAR]  VARIANT / VARENUM: VT_VARIANT is never a VARIANT's own type (only VT_BYREF|VT_VARIANT),
//          VT_DECIMAL is, https://learn.microsoft.com/windows/win32/api/wtypes/ne-wtypes-varenum
//   [CY]   CY: a 64-bit integer scaled by 10,000, https://learn.microsoft.com/windows/win32/api/wtypes/ns-wtypes-cy-r1
//   [DEC]  DECIMAL: 96-bit integer, scale 0 to 28, sign 0x80,
//          https://learn.microsoft.com/windows/win32/api/wtypes/ns-wtypes-decimal-r1
//   [SAV]  SafeArrayCreateVector: "is a fixed size, so the constant FADF_FIXEDSIZE is always set",
//          https://learn.microsoft.com/windows/win32/api/oleauto/nf-oleauto-safearraycreatevector
// Where the documentation is silent, the layer's written choice (variant.h) is named as such.
#include "platform/com/com.h"
#include "platform/com/tests/conversion_cases.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qm::com {
namespace {

constexpr LCID kGerman = 0x0407;
constexpr LCID kFrench = 0x040C;
constexpr LCID kEnglishUs = 0x0409;

Variant Text(std::u16string_view s) {
  return Variant(s);
}

template <class T>
Variant Typed(VARTYPE vt, T VARIANT::*field, T value) {
  Variant v;
  v->vt = vt;
  v.Get()->*field = value;
  return v;
}
Variant I1(CHAR x) {
  return Typed(VT_I1, &VARIANT::cVal, x);
}
Variant UI1(BYTE x) {
  return Typed(VT_UI1, &VARIANT::bVal, x);
}
Variant I2(SHORT x) {
  return Typed(VT_I2, &VARIANT::iVal, x);
}
Variant UI2(USHORT x) {
  return Typed(VT_UI2, &VARIANT::uiVal, x);
}
Variant I4(LONG x) {
  return Typed(VT_I4, &VARIANT::lVal, x);
}
Variant UI4(ULONG x) {
  return Typed(VT_UI4, &VARIANT::ulVal, x);
}
Variant I8(LONGLONG x) {
  return Typed(VT_I8, &VARIANT::llVal, x);
}
Variant UI8(ULONGLONG x) {
  return Typed(VT_UI8, &VARIANT::ullVal, x);
}
Variant R4(float x) {
  return Typed(VT_R4, &VARIANT::fltVal, x);
}
Variant R8(double x) {
  return Typed(VT_R8, &VARIANT::dblVal, x);
}
Variant Cy(LONGLONG scaled) {
  return Typed(VT_CY, &VARIANT::cyVal, CY{scaled});
}
Variant Date(DATE d) {
  return Typed(VT_DATE, &VARIANT::date, d);
}
Variant Bool(SHORT raw) {
  return Typed(VT_BOOL, &VARIANT::boolVal, raw);
}
Variant Dec(bool negative, ULONG hi, ULONGLONG lo, BYTE scale) {
  DECIMAL d{};
  d.sign = negative ? 0x80 : 0;
  d.Hi32 = hi;
  d.Lo64 = lo;
  d.scale = scale;
  Variant v;
  VariantSetDecimal(v.Get(), d);
  return v;
}

using qm::com_tests::ConversionCase;
using qm::com_tests::Describe;
using qm::com_tests::SameValue;

// The 48 probed conversions and the range ends.
TEST(ComConversionDocumented, ProbedConversions) {
  const ConversionCase cases[] = {
      // [PARSE] NUMPRS_PARENS, NUMPRS_TRAILING_MINUS/PLUS, NUMPRS_CURRENCY, NUMPRS_LEADING_PLUS.
      {"[PARSE] parentheses give a negative", Text(u"(12)"), VT_I4, S_OK, I4(-12)},
      {"[PARSE] parentheses around a fraction", Text(u"(1.5)"), VT_R8, S_OK, R8(-1.5)},
      {"[PARSE] trailing minus", Text(u"12-"), VT_I4, S_OK, I4(-12)},
      {"[PARSE] trailing plus", Text(u"12+"), VT_I4, S_OK, I4(12)},
      {"[PARSE] leading plus", Text(u"+7"), VT_I2, S_OK, I2(7)},
      {"[PARSE] currency symbol before", Text(u"$12.50"), VT_CY, S_OK, Cy(125000)},
      {"[PARSE] currency symbol and sign", Text(u"-$3"), VT_I4, S_OK, I4(-3)},
      {"[PARSE] currency symbol after", Text(u"12\u20ac"), VT_R8, S_OK, R8(12)},
      {"[PARSE] two signs are no number", Text(u"-12-"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"[PARSE] parentheses and a minus", Text(u"(-12)"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"[PARSE] unbalanced parenthesis", Text(u"(12"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      // [VCTX] the locale id chooses the separators.
      {"[VCTX] German 1,5 is one and a half", Text(u"1,5"), VT_R8, S_OK, R8(1.5), kGerman},
      {"[VCTX] German 1.234,5", Text(u"1.234,5"), VT_R8, S_OK, R8(1234.5), kGerman},
      {"[VCTX] French 1 234,5", Text(u"1\u00a0234,5"), VT_R8, S_OK, R8(1234.5), kFrench},
      // A group separator where the locale puts none is no number (not 15).
      {"[VCTX] English 1,5 is refused", Text(u"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}, kEnglishUs},
      {"[VCTX] German CY text", Text(u"12,3456"), VT_CY, S_OK, Cy(123456), kGerman},
      // [CY] text to currency exactly, no detour through double.
      {"[CY] maximum text", Text(u"922337203685477.5807"), VT_CY, S_OK, Cy(std::numeric_limits<LONGLONG>::max())},
      {"[CY] minimum text", Text(u"-922337203685477.5808"), VT_CY, S_OK, Cy(std::numeric_limits<LONGLONG>::min())},
      {"[CY] one past the maximum", Text(u"922337203685477.5808"), VT_CY, DISP_E_OVERFLOW, {}},
      {"[CY] 13 digits and 4 decimals keep every digit", Text(u"1234567890123.4567"), VT_CY, S_OK,
       Cy(12345678901234567LL)},
      {"[CY] a fifth decimal rounds half to even", Text(u"0.00005"), VT_CY, S_OK, Cy(0)},
      {"[CY] a fifth decimal rounds up past half", Text(u"0.00015"), VT_CY, S_OK, Cy(2)},
      // I8 and UI8 from text exactly.
      {"I8 maximum text", Text(u"9223372036854775807"), VT_I8, S_OK, I8(std::numeric_limits<LONGLONG>::max())},
      {"I8 minimum text", Text(u"-9223372036854775808"), VT_I8, S_OK, I8(std::numeric_limits<LONGLONG>::min())},
      {"I8 one past the maximum", Text(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
      {"UI8 maximum text", Text(u"18446744073709551615"), VT_UI8, S_OK, UI8(std::numeric_limits<ULONGLONG>::max())},
      {"UI8 one past the maximum", Text(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, {}},
      {"I8 from text with an exponent", Text(u"9.007199254740993E15"), VT_I8, S_OK, I8(9007199254740993LL)},
      // Hex and octal: one width rule (the layer's choice, variant.h).
      {"[PARSE] hex of 16 bits", Text(u"&HFFFF"), VT_I4, S_OK, I4(65535)},
      {"[PARSE] hex of 32 bits is signed", Text(u"&HFFFFFFFF"), VT_I4, S_OK, I4(-1)},
      {"[PARSE] octal of 32 bits is signed, as hex", Text(u"&O37777777777"), VT_I4, S_OK, I4(-1)},
      {"[PARSE] hex of 64 bits", Text(u"&HFFFFFFFFFFFFFFFF"), VT_I8, S_OK, I8(-1)},
      {"[PARSE] hex beyond 64 bits", Text(u"&H10000000000000000"), VT_I8, DISP_E_OVERFLOW, {}},
      {"[PARSE] octal digit 8", Text(u"&O8"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      // [DATE] the range ends, both inclusive.
      {"[DATE] 1 January 100 from text", Text(u"1/1/100"), VT_DATE, S_OK, Date(-657434)},
      {"[DATE] 31 December 9999 from text", Text(u"12/31/9999"), VT_DATE, S_OK, Date(2958465)},
      {"[DATE] year 10000 from text", Text(u"1/1/10000"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"[DATE] first day at noon to text", Date(-657434.5), VT_BSTR, S_OK, Text(u"1/1/100 12:00:00 PM")},
      {"[DATE] last day at noon to text", Date(2958465.5), VT_BSTR, S_OK, Text(u"12/31/9999 12:00:00 PM")},
      {"[DATE] a number of the year 10000", R8(2958466), VT_DATE, DISP_E_OVERFLOW, {}},
      {"[DATE] a number before the year 100", R8(-657435), VT_DATE, DISP_E_OVERFLOW, {}},
      {"[DATE] a date past the range to text fails", Date(2958466), VT_BSTR, DISP_E_OVERFLOW, {}},
      {"[DATE] a date before the range to text fails", Date(-700000), VT_BSTR, DISP_E_OVERFLOW, {}},
      // [VCT] "if the source variant is of type VT_BOOL ... converted to VT_I2 and then ..."
      {"[VCT] BOOL holding 1 through I2 to I4", Bool(1), VT_I4, S_OK, I4(1)},
      {"[VCT] BOOL holding 1 through I2 to UI4", Bool(1), VT_UI4, S_OK, UI4(1)},
      {"[VCT] VARIANT_TRUE to UI1 overflows as I2 -1 does", Bool(VARIANT_TRUE), VT_UI1, DISP_E_OVERFLOW, {}},
      {"[VCT] VARIANT_TRUE to R8", Bool(VARIANT_TRUE), VT_R8, S_OK, R8(-1)},
      // [VAR] VT_VARIANT is no VARIANT type; VT_DECIMAL is.
      {"[VAR] VT_VARIANT as target", I4(1), VT_VARIANT, DISP_E_BADVARTYPE, {}},
      {"[DEC] text to DECIMAL", Text(u"-12.05"), VT_DECIMAL, S_OK, Dec(true, 0, 1205, 2)},
      {"[DEC] DECIMAL to text", Dec(true, 0, 1205, 2), VT_BSTR, S_OK, Text(u"-12.05")},
      {"[DEC] DECIMAL to CY", Dec(false, 0, 123456, 3), VT_CY, S_OK, Cy(1234560)},
      {"[DEC] DECIMAL to I4 rounds half to even", Dec(false, 0, 25, 1), VT_I4, S_OK, I4(2)},
      {"[DEC] the 96-bit maximum from text", Text(u"79228162514264337593543950335"), VT_DECIMAL, S_OK,
       Dec(false, 0xFFFFFFFFu, ~0ull, 0)},
      {"[DEC] one past the 96-bit maximum", Text(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      {"[DEC] 28 decimals at most, rounded", Text(u"0.00000000000000000000000000015"), VT_DECIMAL, S_OK,
       Dec(false, 0, 2, 28)},
      {"[DEC] I8 to DECIMAL", I8(-5), VT_DECIMAL, S_OK, Dec(true, 0, 5, 0)},
      {"[DEC] R8 to DECIMAL", R8(0.1), VT_DECIMAL, S_OK, Dec(false, 0, 1, 1)},
      // R4 text reads back as the same R4 (the layer's choice: shortest digits, read as a single).
      {"R4 0.1 from its text", Text(u"0.1"), VT_R4, S_OK, R4(0.1f)},
      {"R4 maximum from its text", Text(u"3.4028235E+38"), VT_R4, S_OK, R4(FLT_MAX)},
      {"R4 beyond the maximum", Text(u"3.5E+38"), VT_R4, DISP_E_OVERFLOW, {}},
      {"R4 16777217 rounds to a single once", Text(u"16777217"), VT_R4, S_OK, R4(16777216.0f)},
      // BOOL text without VARIANT_ALPHABOOL (the layer's choice: the same words).
      {"BOOL text without the alpha flag", Bool(VARIANT_TRUE), VT_BSTR, S_OK, Text(u"True")},
  };
  qm::com_tests::RunConversionCases(cases);
}

// [VCT] "Arrays of one type cannot be converted to arrays of another type with this function."
// [SAV] vectors are fixed size; [DEC] DECIMAL elements; [VAR] DECIMAL clear and copy.
// [VCTX] "lcid: The locale identifier... useful when the type of the source or destination
// VARIANT is VT_BSTR": numbers become text with the locale's decimal separator and are read back
// with it and its group separator, for doubles, currency and decimals alike; text that does not
// follow the locale's separators is refused rather than read as another number. [VCT] NaN and
// the infinities have no value in a bounded type: they overflow, DECIMAL included.
TEST(ComConversionDocumented, LocaleSeparatorsBothWays) {
  const ConversionCase cases[] = {
      {"R8 to German text", R8(1.5), VT_BSTR, S_OK, Text(u"1,5"), kGerman},
      {"CY to German text", Cy(15000), VT_BSTR, S_OK, Text(u"1,5"), kGerman},
      {"DECIMAL to German text", Dec(false, 0, 15, 1), VT_BSTR, S_OK, Text(u"1,5"), kGerman},
      {"R4 to French text", R4(-2.25f), VT_BSTR, S_OK, Text(u"-2,25"), kFrench},
      {"R8 to English text", R8(1.5), VT_BSTR, S_OK, Text(u"1.5"), kEnglishUs},
      {"large R8 to German text has no groups", R8(1234567.5), VT_BSTR, S_OK, Text(u"1234567,5"), kGerman},
      {"German text to R8", Text(u"1,5"), VT_R8, S_OK, R8(1.5), kGerman},
      {"German text to CY", Text(u"1,5"), VT_CY, S_OK, Cy(15000), kGerman},
      {"German text to DECIMAL", Text(u"1,5"), VT_DECIMAL, S_OK, Dec(false, 0, 15, 1), kGerman},
      {"German groups of three", Text(u"1.234.567,5"), VT_R8, S_OK, R8(1234567.5), kGerman},
      {"a point under German is no decimal point (R8)", Text(u"1.5"), VT_R8, DISP_E_TYPEMISMATCH, {}, kGerman},
      {"a point under German is no decimal point (CY)", Text(u"1.5"), VT_CY, DISP_E_TYPEMISMATCH, {}, kGerman},
      {"a point under German is no decimal point (DECIMAL)",
       Text(u"1.5"),
       VT_DECIMAL,
       DISP_E_TYPEMISMATCH,
       {},
       kGerman},
      {"German group of two", Text(u"12.34,5"), VT_R8, DISP_E_TYPEMISMATCH, {}, kGerman},
      {"German first group of four", Text(u"1234.567"), VT_R8, DISP_E_TYPEMISMATCH, {}, kGerman},
      {"English groups of three", Text(u"1,234,567.5"), VT_R8, S_OK, R8(1234567.5), kEnglishUs},
      {"NaN to DECIMAL", R8(std::numeric_limits<double>::quiet_NaN()), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      {"infinity to DECIMAL", R8(std::numeric_limits<double>::infinity()), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      {"NaN to CY", R8(std::numeric_limits<double>::quiet_NaN()), VT_CY, DISP_E_OVERFLOW, {}},
      {"NaN to I4", R8(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_OVERFLOW, {}},
  };
  qm::com_tests::RunConversionCases(cases);

  // What a locale writes, it reads back as the same number.
  for (LCID lcid : {kGerman, kFrench, kEnglishUs}) {
    for (double value : {1.5, -0.125, 1234567.25, 1e-7}) {
      Variant text, back;
      Variant number = R8(value);
      ASSERT_EQ(VariantChangeTypeEx(text.Get(), number.Get(), lcid, 0, VT_BSTR), S_OK);
      ASSERT_EQ(VariantChangeTypeEx(back.Get(), text.Get(), lcid, 0, VT_R8), S_OK) << BstrToUtf8(text->bstrVal);
      EXPECT_EQ(back->dblVal, value) << lcid << " " << BstrToUtf8(text->bstrVal);
    }
  }
  BSTR text = nullptr;
  ASSERT_EQ(VarBstrFromR8(2.5, kGerman, 0, &text), S_OK);
  EXPECT_EQ(BstrView(text), u"2,5");
  SysFreeString(text);
}

TEST(ComConversionDocumented, ArraysVectorsAndDecimals) {
  SAFEARRAY* vector = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(vector, nullptr);
  EXPECT_TRUE(vector->fFeatures & FADF_FIXEDSIZE);
  SAFEARRAYBOUND more{4, 0};
  EXPECT_EQ(SafeArrayRedim(vector, &more), E_INVALIDARG) << "a fixed-size array keeps its size";
  Variant array = Variant::ArrayOf(vector, VT_I4);
  Variant out;
  EXPECT_EQ(VariantChangeType(out.Get(), array.Get(), 0, VT_ARRAY | VT_R8), DISP_E_TYPEMISMATCH);

  SAFEARRAY* decimals = SafeArrayCreateVector(VT_DECIMAL, 0, 2);
  ASSERT_NE(decimals, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(decimals), sizeof(DECIMAL));
  Variant value = Dec(false, 0, 31415, 4);
  DECIMAL d = VariantGetDecimal(value.Get());
  LONG at = 1;
  ASSERT_EQ(SafeArrayPutElement(decimals, &at, &d), S_OK);
  DECIMAL back{};
  ASSERT_EQ(SafeArrayGetElement(decimals, &at, &back), S_OK);
  EXPECT_EQ(back.Lo64, 31415u);
  EXPECT_EQ(back.scale, 4);
  Variant holder = Variant::ArrayOf(decimals, VT_DECIMAL);
  Variant copied = holder;
  ASSERT_EQ(copied.Type(), VT_ARRAY | VT_DECIMAL);

  Variant copy = value;
  EXPECT_EQ(copy.Type(), VT_DECIMAL);
  EXPECT_EQ(VariantGetDecimal(copy.Get()).Lo64, 31415u);
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_DECIMAL;
  ref.pdecVal = &d;
  Variant text;
  ASSERT_EQ(VariantChangeType(text.Get(), &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(text->bstrVal), u"3.1415");
  EXPECT_EQ(VariantClear(copy.Get()), S_OK);
  EXPECT_EQ(copy.Type(), VT_EMPTY);
}

// [VCT] the documented return codes: an object without IDispatch cannot be coerced.
TEST(ComConversionDocumented, ObjectWithoutDispatchIsATypeMismatch) {
  struct Plain final : IUnknown {
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (iid == IID_IUnknown) {
        *out = this;
        AddRef();
        return S_OK;
      }
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } plain;
  Variant v = Variant::Unknown(&plain);
  Variant out;
  EXPECT_EQ(VariantChangeType(out.Get(), v.Get(), 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(out.Get(), v.Get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  v.Clear();
  EXPECT_EQ(plain.refs, 1u);
}

// A value turned into text and read back is the same value, for every type's minimum and maximum.
TEST(ComConversionDocumented, MinimumAndMaximumRoundTripThroughText) {
  const Variant values[] = {
      I1(std::numeric_limits<CHAR>::min()),
      I1(std::numeric_limits<CHAR>::max()),
      UI1(0),
      UI1(255),
      I2(std::numeric_limits<SHORT>::min()),
      I2(std::numeric_limits<SHORT>::max()),
      UI2(0),
      UI2(65535),
      I4(std::numeric_limits<LONG>::min()),
      I4(std::numeric_limits<LONG>::max()),
      UI4(0),
      UI4(std::numeric_limits<ULONG>::max()),
      I8(std::numeric_limits<LONGLONG>::min()),
      I8(std::numeric_limits<LONGLONG>::max()),
      UI8(0),
      UI8(std::numeric_limits<ULONGLONG>::max()),
      R4(std::numeric_limits<float>::lowest()),
      R4(FLT_MAX),
      R4(FLT_MIN),
      R4(std::numeric_limits<float>::denorm_min()),
      R4(0.1f),
      R4(16777216.0f),
      R8(std::numeric_limits<double>::lowest()),
      R8(DBL_MAX),
      R8(DBL_MIN),
      R8(std::numeric_limits<double>::denorm_min()),
      R8(0.1 + 0.2),
      Cy(std::numeric_limits<LONGLONG>::min()),
      Cy(std::numeric_limits<LONGLONG>::max()),
      Date(-657434),
      Date(-657434 - 86399.0 / 86400),
      Date(2958465),
      Date(2958465 + 86399.0 / 86400),
      Dec(false, 0xFFFFFFFFu, ~0ull, 0),
      Dec(true, 0xFFFFFFFFu, ~0ull, 0),
      Dec(false, 0, 1, 28),
  };
  for (const Variant& value : values) {
    Variant text;
    ASSERT_EQ(VariantChangeType(text.Get(), value.Get(), 0, VT_BSTR), S_OK) << VarTypeName(value.Type());
    Variant back;
    ASSERT_EQ(VariantChangeType(back.Get(), text.Get(), 0, value.Type()), S_OK)
        << VarTypeName(value.Type()) << " \"" << BstrToUtf8(text->bstrVal) << "\"";
    if (value.Type() == VT_DATE) {
      // Date text has whole seconds: the values above are whole seconds.
      EXPECT_NEAR(back->date, value->date, 0.5 / 86400) << BstrToUtf8(text->bstrVal);
    } else {
      EXPECT_TRUE(SameValue(*back.Get(), *value.Get()))
          << "\"" << BstrToUtf8(text->bstrVal) << "\" read back as " << Describe(*back.Get());
    }
  }
}

}  // namespace
}  // namespace qm::com
