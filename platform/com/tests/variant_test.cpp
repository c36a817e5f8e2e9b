// VARIANT lifetime and VariantChangeType between Automation types, OLE dates.
#include "platform/com/com.h"
#include "platform/com/tests/conversion_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm::com {
namespace {

Variant Of(VARTYPE vt, LONGLONG value) {
  Variant v = Variant::I8(value);
  v->vt = vt;
  if (vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT) v->lVal = static_cast<LONG>(value);
  if (vt == VT_I2 || vt == VT_UI2) v->iVal = static_cast<SHORT>(value);
  if (vt == VT_UI1 || vt == VT_I1) v->bVal = static_cast<BYTE>(value);
  return v;
}

Variant Real4(float f) {
  Variant v;
  v->vt = VT_R4;
  v->fltVal = f;
  return v;
}

Variant Currency(LONGLONG scaled) {
  Variant v;
  v->vt = VT_CY;
  v->cyVal.int64 = scaled;
  return v;
}

Variant Text(std::u16string_view s) {
  return Variant(s);
}

using qm::com_tests::ConversionCase;

TEST(ComVariantChangeType, ConversionTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ConversionCase cases[] = {
      // Numbers to text, like VarBstrFromR8 and friends.
      {"I4 to text", Variant(42), VT_BSTR, S_OK, Text(u"42")},
      {"negative I4 to text", Variant(-7), VT_BSTR, S_OK, Text(u"-7")},
      {"R8 1.5 to text", Variant(1.5), VT_BSTR, S_OK, Text(u"1.5")},
      {"R8 0.1 to text (shortest round trip)", Variant(0.1), VT_BSTR, S_OK, Text(u"0.1")},
      {"R8 1e21 to text", Variant(1e21), VT_BSTR, S_OK, Text(u"1E+21")},
      {"R8 1e15 to text", Variant(1e15), VT_BSTR, S_OK, Text(u"1E+15")},
      {"R8 15 digits to text", Variant(123456789012345.0), VT_BSTR, S_OK, Text(u"123456789012345")},
      {"R8 small to text stays fixed", Variant(-2.5e-7), VT_BSTR, S_OK, Text(u"-0.00000025")},
      {"R8 1e-15 is the smallest power in fixed form", Variant(1e-15), VT_BSTR, S_OK, Text(u"0.000000000000001")},
      {"R8 1e-16 to text", Variant(1e-16), VT_BSTR, S_OK, Text(u"1E-16")},
      {"R8 small with many digits to text", Variant(1.234567e-10), VT_BSTR, S_OK, Text(u"1.234567E-10")},
      {"R8 0.1+0.2 keeps its round-trip digits", Variant(0.1 + 0.2), VT_BSTR, S_OK, Text(u"0.30000000000000004")},
      {"R8 0.00012 to text", Variant(0.00012), VT_BSTR, S_OK, Text(u"0.00012")},
      {"R8 zero to text", Variant(0.0), VT_BSTR, S_OK, Text(u"0")},
      {"R4 1.1 to text", Real4(1.1f), VT_BSTR, S_OK, Text(u"1.1")},
      {"CY 12.5 to text", Currency(125000), VT_BSTR, S_OK, Text(u"12.5")},
      {"CY -0.0001 to text", Currency(-1), VT_BSTR, S_OK, Text(u"-0.0001")},
      {"BOOL true to text", Variant(true), VT_BSTR, S_OK, Text(u"True")},
      {"BOOL false to text", Variant(false), VT_BSTR, S_OK, Text(u"False")},
      {"EMPTY to text", Variant(), VT_BSTR, S_OK, Text(u"")},
      {"NULL to text", Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"ERROR to text", Variant::Error(E_FAIL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"UI8 max to text", Of(VT_UI8, -1), VT_BSTR, S_OK, Text(u"18446744073709551615")},
      {"DATE to text", Variant::Date(45000.5), VT_BSTR, S_OK, Text(u"3/15/2023 12:00:00 PM")},
      {"DATE midnight to text", Variant::Date(45000), VT_BSTR, S_OK, Text(u"3/15/2023")},
      {"DATE time only to text", Variant::Date(0.25), VT_BSTR, S_OK, Text(u"6:00:00 AM")},
      // Text to numbers in the invariant locale.
      {"text with blanks to I4", Text(u" 12 "), VT_I4, S_OK, Variant(12)},
      {"text with thousands separator", Text(u"1,234"), VT_I4, S_OK, Variant(1234)},
      {"text 1.5 rounds to even 2", Text(u"1.5"), VT_I4, S_OK, Variant(2)},
      {"text 2.5 rounds to even 2", Text(u"2.5"), VT_I4, S_OK, Variant(2)},
      {"text -2.5 rounds to even -2", Text(u"-2.5"), VT_I4, S_OK, Variant(-2)},
      {"text exponent", Text(u"1e3"), VT_I4, S_OK, Variant(1000)},
      {"hex text", Text(u"&HFF"), VT_I4, S_OK, Variant(255)},
      {"hex text of 32 bits is signed", Text(u"&HFFFFFFFF"), VT_I4, S_OK, Variant(-1)},
      {"text with trailing letters", Text(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"empty text to I4", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"dangling thousands separator", Text(u"1,"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"text beyond I4", Text(u"3000000000"), VT_I4, DISP_E_OVERFLOW, {}},
      {"text to I8 keeps precision", Text(u"9007199254740993"), VT_I8, S_OK, Variant::I8(9007199254740993LL)},
      {"text to UI4", Text(u"3000000000"), VT_UI4, S_OK, Of(VT_UI4, 3000000000LL)},
      {"text beyond double", Text(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {"text to R8", Text(u"-0.25"), VT_R8, S_OK, Variant(-0.25)},
      {"text to CY", Text(u"1.23456"), VT_CY, S_OK, Currency(12346)},
      // Text to BOOL.
      {"True", Text(u"True"), VT_BOOL, S_OK, Variant(true)},
      {"false in lower case", Text(u"false"), VT_BOOL, S_OK, Variant(false)},
      {"#TRUE#", Text(u"#TRUE#"), VT_BOOL, S_OK, Variant(true)},
      {"#FALSE#", Text(u"#FALSE#"), VT_BOOL, S_OK, Variant(false)},
      {"numeric text nonzero", Text(u"-1"), VT_BOOL, S_OK, Variant(true)},
      {"numeric text zero", Text(u"0"), VT_BOOL, S_OK, Variant(false)},
      {"word that is no boolean", Text(u"maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {"yes is no Automation boolean", Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // Text to DATE.
      {"US date text", Text(u"3/15/2023"), VT_DATE, S_OK, Variant::Date(45000)},
      {"ISO date and time", Text(u"2023-03-15 12:00:00"), VT_DATE, S_OK, Variant::Date(45000.5)},
      {"date text with PM", Text(u"3/15/2023 6:00 PM"), VT_DATE, S_OK, Variant::Date(45000.75)},
      {"impossible date", Text(u"2/30/2023"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      // Between numbers.
      {"R8 rounds to even", Variant(3.5), VT_I4, S_OK, Variant(4)},
      {"R8 at I4 limit", Variant(2147483647.4), VT_I4, S_OK, Variant(2147483647)},
      {"R8 past I4 limit", Variant(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
      {"NaN to I4", Variant(nan), VT_I4, DISP_E_OVERFLOW, {}},
      {"I4 300 to UI1", Variant(300), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I4 -1 to UI1", Variant(-1), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I4 255 to UI1", Variant(255), VT_UI1, S_OK, Of(VT_UI1, 255)},
      {"I4 -1 to UI4", Variant(-1), VT_UI4, DISP_E_OVERFLOW, {}},
      {"I4 40000 to I2", Variant(40000), VT_I2, DISP_E_OVERFLOW, {}},
      {"I2 to I4", Of(VT_I2, -5), VT_I4, S_OK, Variant(-5)},
      {"UI1 to I2", Of(VT_UI1, 200), VT_I2, S_OK, Of(VT_I2, 200)},
      {"I4 to R8", Variant(7), VT_R8, S_OK, Variant(7.0)},
      {"R8 beyond float", Variant(1e300), VT_R4, DISP_E_OVERFLOW, {}},
      {"CY to I4 rounds half to even", Currency(25000), VT_I4, S_OK, Variant(2)},
      {"R8 to CY", Variant(1.23456), VT_CY, S_OK, Currency(12346)},
      {"R8 beyond CY", Variant(1e300), VT_CY, DISP_E_OVERFLOW, {}},
      {"text whose currency scaling overflows a double", Text(u"345e303"), VT_CY, DISP_E_OVERFLOW, {}},
      {"BOOL true to I4", Variant(true), VT_I4, S_OK, Variant(-1)},
      {"I4 to BOOL", Variant(5), VT_BOOL, S_OK, Variant(true)},
      {"I4 to ERROR", Variant(5), VT_ERROR, S_OK, Variant::Error(5)},
      {"ERROR to I4", Variant::Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"I4 to DATE", Variant(45000), VT_DATE, S_OK, Variant::Date(45000)},
      {"huge to DATE", Variant(1e10), VT_DATE, DISP_E_OVERFLOW, {}},
      // EMPTY and NULL.
      {"EMPTY to I4", Variant(), VT_I4, S_OK, Variant(0)},
      {"EMPTY to BOOL", Variant(), VT_BOOL, S_OK, Variant(false)},
      {"NULL to I4", Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"NULL to NULL", Variant::Null(), VT_NULL, S_OK, Variant::Null()},
      {"I4 to NULL", Variant(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {"anything to EMPTY", Variant(1), VT_EMPTY, S_OK, Variant()},
      // Objects and bad tags.
      {"I4 to DISPATCH", Variant(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
      {"to an unknown tag", Variant(1), 99, DISP_E_BADVARTYPE, {}},
      {"to a by-reference tag", Variant(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {}},
      {"from an unknown tag", Of(99, 0), VT_I4, DISP_E_BADVARTYPE, {}},
  };
  qm::com_tests::RunConversionCases(cases);
}

TEST(ComVariantChangeType, InPlaceFreesTheOldValue) {
  Variant v = Text(u"17");
  ASSERT_EQ(VariantChangeType(v.Get(), v.Get(), 0, VT_I4), S_OK);
  EXPECT_EQ(v->vt, VT_I4);
  EXPECT_EQ(v->lVal, 17);
  Variant t = Text(u"x");
  EXPECT_EQ(VariantChangeType(t.Get(), t.Get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(BstrView(t->bstrVal), u"x") << "a failed in-place conversion keeps the value";
}

TEST(ComVariantChangeType, ReadsThroughReferences) {
  LONG n = 7;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  Variant out;
  ASSERT_EQ(VariantChangeType(out.Get(), &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out->bstrVal), u"7");

  Variant inner = Text(u"2.5");
  VARIANT varRef;
  VariantInit(&varRef);
  varRef.vt = VT_BYREF | VT_VARIANT;
  varRef.pvarVal = inner.Get();
  ASSERT_EQ(VariantChangeType(out.Get(), &varRef, 0, VT_R8), S_OK);
  EXPECT_EQ(out->dblVal, 2.5);

  Variant copy;
  ASSERT_EQ(VariantCopyInd(copy.Get(), &varRef), S_OK);
  EXPECT_EQ(copy.Type(), VT_BSTR);
  EXPECT_NE(copy->bstrVal, inner->bstrVal) << "VariantCopyInd copies the text it points at";
}

// An object whose default member answers a fixed value.
class ValueObject final : public ComObject<ValueObject, DispatchImpl<ValueObject>> {
 public:
  static const DispatchTable<ValueObject>& DispatchMembers() {
    static const DispMember<ValueObject> members[] = {
        {"Value",
         DISPID_VALUE,
         DISPATCH_PROPERTYGET,
         {},
         [](ValueObject&, DispCall& call) { return call.SetResult(Variant(u"42")); }},
    };
    static const DispatchTable<ValueObject> table(members);
    return table;
  }
};

class NoValueObject final : public ComObject<NoValueObject, DispatchImpl<NoValueObject>> {
 public:
  static const DispatchTable<NoValueObject>& DispatchMembers() {
    static const DispatchTable<NoValueObject> table(std::span<const DispMember<NoValueObject>>{});
    return table;
  }
};

TEST(ComVariantChangeType, ObjectsConvertThroughTheirDefaultMember) {
  auto obj = MakeComObject<ValueObject>();
  Variant out;
  {
    Variant v = Variant::Dispatch(obj.Get());
    ASSERT_EQ(VariantChangeType(out.Get(), v.Get(), 0, VT_I4), S_OK);
    EXPECT_EQ(out->lVal, 42);
    EXPECT_EQ(VariantChangeType(out.Get(), v.Get(), VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

    Variant asUnknown;
    ASSERT_EQ(VariantChangeType(asUnknown.Get(), v.Get(), 0, VT_UNKNOWN), S_OK);
    Variant back;
    ASSERT_EQ(VariantChangeType(back.Get(), asUnknown.Get(), 0, VT_DISPATCH), S_OK);
    EXPECT_NE(back->pdispVal, nullptr);
  }
  EXPECT_EQ(obj->RefCount(), 1u) << "conversions hold no reference afterwards";

  auto none = MakeComObject<NoValueObject>();
  Variant noValue = Variant::Dispatch(none.Get());
  EXPECT_EQ(VariantChangeType(out.Get(), noValue.Get(), 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  Variant nullObject = Variant::Dispatch(nullptr);
  EXPECT_EQ(VariantChangeType(out.Get(), nullObject.Get(), 0, VT_BSTR), DISP_E_TYPEMISMATCH);
}

// "Arrays of one type cannot be converted to arrays of another type with this function."
// (https://learn.microsoft.com/windows/win32/api/oleauto/nf-oleauto-variantchangetype)
TEST(ComVariantChangeType, ArraysAreNotConvertedElementwiseButBytesAreText) {
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 1, 3);
  for (LONG i = 1; i <= 3; ++i) {
    LONG value = i * 10;
    ASSERT_EQ(SafeArrayPutElement(numbers, &i, &value), S_OK);
  }
  Variant v = Variant::ArrayOf(numbers, VT_I4);
  Variant texts;
  EXPECT_EQ(VariantChangeType(texts.Get(), v.Get(), 0, VT_ARRAY | VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(texts.Get(), v.Get(), 0, VT_ARRAY | VT_VARIANT), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(texts.Type(), VT_EMPTY);
  Variant same;
  ASSERT_EQ(VariantChangeType(same.Get(), v.Get(), 0, VT_ARRAY | VT_I4), S_OK) << "the same type is a copy";
  EXPECT_NE(same->parray, v->parray);
  LONG lb = 0;
  (void)SafeArrayGetLBound(same->parray, 1, &lb);
  EXPECT_EQ(lb, 1) << "bounds are kept";

  Variant bytes;
  Variant text = Variant::FromUtf8("ab");
  ASSERT_EQ(VariantChangeType(bytes.Get(), text.Get(), 0, VT_ARRAY | VT_UI1), S_OK);
  EXPECT_EQ(SafeArrayElementCount(bytes->parray), 4u) << "two UTF-16 characters are four bytes";
  Variant again;
  ASSERT_EQ(VariantChangeType(again.Get(), bytes.Get(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(again->bstrVal), u"ab");
  EXPECT_EQ(VariantChangeType(again.Get(), v.Get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(ComVariant, CopyAndClearOwnWhatTheyHold) {
  auto obj = MakeComObject<ValueObject>();
  {
    Variant a = Variant::Dispatch(obj.Get());
    EXPECT_EQ(obj->RefCount(), 2u);
    Variant b = a;
    EXPECT_EQ(obj->RefCount(), 3u);
    b.Clear();
    EXPECT_EQ(b.Type(), VT_EMPTY);
    EXPECT_EQ(obj->RefCount(), 2u);
  }
  EXPECT_EQ(obj->RefCount(), 1u);

  Variant text = Text(u"abc");
  Variant copy = text;
  EXPECT_NE(copy->bstrVal, text->bstrVal);
  EXPECT_EQ(BstrView(copy->bstrVal), u"abc");

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7F;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  Variant dest;
  EXPECT_EQ(VariantCopy(dest.Get(), &bad), DISP_E_BADVARTYPE);
}

TEST(ComVariant, TypedReads) {
  LONG n = 0;
  EXPECT_EQ(Variant(u"12").ToInt32(&n), S_OK);
  EXPECT_EQ(n, 12);
  std::string s;
  EXPECT_EQ(Variant(2.5).ToUtf8(&s), S_OK);
  EXPECT_EQ(s, "2.5");
  // Text reads whole, as UTF-8: a zero unit inside it and characters past ASCII too; no text is "".
  EXPECT_EQ(Variant(std::u16string_view(u"a\0\u00e9\U0001F600", 5)).ToUtf8(&s), S_OK);
  EXPECT_EQ(s, std::string("a\0\xC3\xA9\xF0\x9F\x98\x80", 8));
  VARIANT noText;
  VariantInit(&noText);
  noText.vt = VT_BSTR;
  noText.bstrVal = nullptr;
  s = "old";
  EXPECT_EQ(Variant(noText).ToUtf8(&s), S_OK);
  EXPECT_EQ(s, "");
  bool b = false;
  EXPECT_EQ(Variant(u"True").ToBool(&b), S_OK);
  EXPECT_TRUE(b);
  EXPECT_TRUE(Variant::Missing().IsMissing());
  Variant narrow("Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(narrow.Type(), VT_BSTR) << "narrow text is UTF-8, never a pointer turned boolean";
  EXPECT_EQ(BstrView(narrow->bstrVal), u"Gr\u00fc\u00df");
  EXPECT_EQ(VarTypeName(VT_ARRAY | VT_VARIANT), "VT_ARRAY|VT_VARIANT");
}

TEST(ComOleDate, CivilTimeRoundTrips) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 51;
  auto d = OleDateFromTm(t);
  ASSERT_TRUE(d);
  EXPECT_EQ(FormatOleDate(*d), "12/14/2026 2:07:51 PM");
  auto back = TmFromOleDate(*d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tm_year, t.tm_year);
  EXPECT_EQ(back->tm_mday, 14);
  EXPECT_EQ(back->tm_sec, 51);
  EXPECT_EQ(back->tm_wday, 1) << "2026-12-14 is a Monday";

  std::tm before{};
  before.tm_year = -1;  // 1899
  before.tm_mon = 11;
  before.tm_mday = 29;
  before.tm_hour = 6;
  auto neg = OleDateFromTm(before);
  ASSERT_TRUE(neg);
  EXPECT_DOUBLE_EQ(*neg, -1.25) << "before the epoch the fraction still counts forward";
  EXPECT_EQ(FormatOleDate(-1.25), "12/29/1899 6:00:00 AM");
  EXPECT_EQ(FormatOleDate(0), "12:00:00 AM");

  std::time_t now = 1765721271;  // a fixed instant
  auto fromTime = OleDateFromTimeT(now);
  ASSERT_TRUE(fromTime);
  auto toTime = TimeTFromOleDate(*fromTime);
  ASSERT_TRUE(toTime);
  EXPECT_EQ(*toTime, now);

  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(45000.5, &st));
  EXPECT_EQ(st.wYear, 2023);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 15);
  EXPECT_EQ(st.wHour, 12);
  double again = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &again));
  EXPECT_DOUBLE_EQ(again, 45000.5);
  std::tm impossible{};
  impossible.tm_year = 100;
  impossible.tm_mday = 32;
  EXPECT_FALSE(OleDateFromTm(impossible));
}

}  // namespace
}  // namespace qm::com
