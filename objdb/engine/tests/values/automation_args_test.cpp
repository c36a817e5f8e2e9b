// The engine's one reader of an automation argument as text, over the kinds of argument a caller
// may pass: strings by value and by reference, other types converted, and those no text can be made
// of; and its one reader of a number, over the forms the members' tables name.
#include "objdb/engine/internal/values/automation_args.h"

#include "platform/com/core/bstr.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

TEST(ArgumentTextTest, ReadsStringsThroughReferencesAndConvertsTheRest) {
  // The values the references point at.
  const com::Bstr byRefTextOwner(u"by reference");
  const com::Bstr byRefLoneOwner(std::u16string(u"r\xDC00"));
  BSTR byRefText = byRefTextOwner.Get();
  BSTR byRefLone = byRefLoneOwner.Get();
  com::Variant innerText(u"inner");
  com::Variant innerNumber(42);
  com::Variant innerNull = com::Variant::Null();
  LONG number = 5;

  auto byRef = [](VARTYPE vt, void* target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(vt | VT_BYREF);
    v.byref = target;
    return v;
  };
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(numbers, nullptr);
  com::Variant array = com::Variant::ArrayOf(numbers, VT_I4);
  com::Variant plain(u"plain");
  com::Variant lowAlone(std::u16string(u"x\xDC00"));
  com::Variant highAlone(std::u16string(u"a\xD800-"));
  com::Variant pair(std::u16string(u"\xD83D\xDE00"));
  com::Variant negative(-7);
  com::Variant null = com::Variant::Null();

  struct Case {
    const char* what;
    VARIANT argument;
    HRESULT hr;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"string", *plain.Get(), S_OK, "plain"},
      {"lone high surrogate", *highAlone.Get(), S_OK, "a\xEF\xBF\xBD-"},
      {"lone low surrogate at the end", *lowAlone.Get(), S_OK, "x\xEF\xBF\xBD"},
      {"surrogate pair", *pair.Get(), S_OK, "\xF0\x9F\x98\x80"},
      {"string by reference", byRef(VT_BSTR, &byRefText), S_OK, "by reference"},
      {"string by reference with a lone surrogate", byRef(VT_BSTR, &byRefLone), S_OK, "r\xEF\xBF\xBD"},
      {"variant by reference holding a string", byRef(VT_VARIANT, innerText.Get()), S_OK, "inner"},
      {"variant by reference holding a number", byRef(VT_VARIANT, innerNumber.Get()), S_OK, "42"},
      {"number", *negative.Get(), S_OK, "-7"},
      {"number by reference", byRef(VT_I4, &number), S_OK, "5"},
      {"null", *null.Get(), DISP_E_TYPEMISMATCH, ""},
      {"variant by reference holding null", byRef(VT_VARIANT, innerNull.Get()), DISP_E_TYPEMISMATCH, ""},
      {"array of numbers", *array.Get(), DISP_E_TYPEMISMATCH, ""},
  };
  for (const Case& c : cases) {
    std::string text = "untouched";
    EXPECT_EQ(ArgumentText(c.argument, &text), c.hr) << c.what;
    EXPECT_EQ(text, SUCCEEDED(c.hr) ? c.text : "untouched") << c.what;
  }
}

// Each set of forms a member table names, over the argument types a caller may pass: what the set
// takes reads as that number, what it does not take fails (a conversion with the conversion's error).
TEST(ArgumentNumberTest, EachSetOfFormsTakesItsTypesAndRefusesTheRest) {
  using namespace number_form;
  auto value = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  auto byRef = [](VARTYPE vt, void* target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(vt | VT_BYREF);
    v.byref = target;
    return v;
  };
  SHORT shortSeven = 7;
  VARIANT_BOOL isTrue = VARIANT_TRUE;
  double twoAndAHalf = 2.5;
  com::Variant innerBool(true);
  VARIANT innerEmpty;
  VariantInit(&innerEmpty);
  const com::Variant digits(u"  -42x");
  const com::Variant letters(u"abc");
  const com::Variant numeric(u"12");
  BSTR byRefDigits = digits->bstrVal;

  const VARIANT r8 = value(VT_R8, [](VARIANT& v) { v.dblVal = -3.7; });
  const VARIANT r8Half = value(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; });
  const VARIANT i2Minus = value(VT_I2, [](VARIANT& v) { v.iVal = -1; });
  const VARIANT big = value(VT_I4, [](VARIANT& v) { v.lVal = 70000; });
  const VARIANT intSix = value(VT_INT, [](VARIANT& v) { v.intVal = 6; });
  const VARIANT boolTrue = value(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
  const VARIANT ui1 = value(VT_UI1, [](VARIANT& v) { v.bVal = 9; });
  const VARIANT i1 = value(VT_I1, [](VARIANT& v) { v.cVal = 9; });
  const VARIANT empty = value(VT_EMPTY, [](VARIANT&) {});
  const VARIANT nullI4 = byRef(VT_I4, nullptr);

  struct Case {
    const char* what;
    VARIANT argument;
    NumberForms forms;
    HRESULT hr;
    LONG number;
  };
  const std::vector<Case> cases = {
      // Array positions and counts: VT_I2 and VT_I4, by value, by reference or in a variable.
      {"VT_I2 by reference as a position", byRef(VT_I2, &shortSeven), kInteger, S_OK, 7},
      {"VT_BOOL as a position", boolTrue, kInteger, DISP_E_TYPEMISMATCH, 0},
      {"VT_R8 as a position", r8, kInteger, DISP_E_TYPEMISMATCH, 0},
      {"text as a position", *digits.Get(), kInteger, DISP_E_TYPEMISMATCH, 0},
      {"VT_INT as a position", intSix, kInteger, DISP_E_TYPEMISMATCH, 0},
      {"a null reference as a position", nullI4, kInteger, DISP_E_TYPEMISMATCH, 0},
      // Free flags: a Boolean too, by reference or in a variable.
      {"VT_BOOL by reference as a free flag", byRef(VT_BOOL, &isTrue), kIntegerOrBool, S_OK, -1},
      {"a variable holding VT_BOOL as a free flag", byRef(VT_VARIANT, innerBool.Get()), kIntegerOrBool, S_OK, -1},
      // Root members: the low 16 bits.
      {"VT_I4 70000 at a root member", big, kLow16Integer, S_OK, 70000 & 0xFFFF},
      {"VT_I2 -1 at a root member", i2Minus, kLow16Integer, S_OK, 0xFFFF},
      {"VT_BOOL true at a root member", boolTrue, kLow16Integer, S_OK, 0xFFFF},
      // System members: every number type; reals truncated, decimal text read up to its first non-digit.
      {"VT_R8 -3.7 at a system member", r8, kAnyNumber, S_OK, -3},
      {"VT_R8 by reference at a system member", byRef(VT_R8, &twoAndAHalf), kAnyNumber, S_OK, 2},
      {"VT_INT at a system member", intSix, kAnyNumber, S_OK, 6},
      {"text with digits at a system member", *digits.Get(), kAnyNumber, S_OK, -42},
      {"text by reference at a system member", byRef(VT_BSTR, &byRefDigits), kAnyNumber, S_OK, -42},
      {"text of letters at a system member", *letters.Get(), kAnyNumber, S_OK, 0},
      {"VT_EMPTY at a system member", empty, kAnyNumber, DISP_E_TYPEMISMATCH, 0},
      {"VT_UI1 at a system member", ui1, kAnyNumber, DISP_E_TYPEMISMATCH, 0},
      // IsAdvisePending's reset: the first 16 bits of a type with one of the bits 0xB; a variable followed.
      {"VT_BOOL true as the reset flag", boolTrue, kFirst16BitsOfValue, S_OK, -1},
      {"VT_I2 by reference as the reset flag", byRef(VT_I2, &shortSeven), kFirst16BitsOfValue, S_OK, 7},
      {"a variable holding VT_BOOL true as the reset flag", byRef(VT_VARIANT, innerBool.Get()), kFirst16BitsOfValue,
       S_OK, -1},
      {"a variable holding nothing as the reset flag", byRef(VT_VARIANT, &innerEmpty), kFirst16BitsOfValue,
       DISP_E_TYPEMISMATCH, 0},
      {"VT_I1 as the reset flag (none of the bits 0xB)", i1, kFirst16BitsOfValue, DISP_E_TYPEMISMATCH, 0},
      // Record set members: converted as VariantChangeType converts.
      {"VT_R8 2.5 converted to a long (to even)", r8Half, kConvertedLong, S_OK, 2},
      {"numeric text converted to a long", *numeric.Get(), kConvertedLong, S_OK, 12},
      {"VT_EMPTY converted to a long", empty, kConvertedLong, S_OK, 0},
      {"VT_UI1 converted to a long", ui1, kConvertedLong, S_OK, 9},
      {"text of letters converted to a long", *letters.Get(), kConvertedLong, DISP_E_TYPEMISMATCH, 0},
      {"70000 converted to a short", big, kConvertedShort, DISP_E_OVERFLOW, 0},
      {"a variable holding VT_BOOL converted to a short", byRef(VT_VARIANT, innerBool.Get()), kConvertedShort, S_OK,
       -1},
  };
  for (const Case& c : cases) {
    LONG number = 12345;
    EXPECT_EQ(ArgumentNumber(c.argument, c.forms, &number), c.hr) << c.what;
    EXPECT_EQ(number, SUCCEEDED(c.hr) ? c.number : 12345) << c.what;
  }
}

}  // namespace
}  // namespace qm::objdb::engine
