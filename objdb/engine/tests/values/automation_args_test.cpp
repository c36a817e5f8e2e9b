// The engine's one reader of an automation argument as text, over the kinds of argument a caller
// may pass: strings by value and by reference, other types converted, and those no text can be made of.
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

}  // namespace
}  // namespace qm::objdb::engine
