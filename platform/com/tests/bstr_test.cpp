// BSTR allocation and the UTF-8 <-> UTF-16 conversions.
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qm::com {
namespace {

// Checks that length-prefixed strings keep their byte count, text and zero terminator through
// allocation, reallocation, copying and conversion. Raw BSTRs are released by hand in each test,
// while Bstr and Variant hold the ones they own. The conversion tests run table rows through
// Utf8ToUtf16, SysAllocStringUtf8 and Variant::FromUtf8, so the separate routes to UTF-16 must
// agree on good and malformed input alike.
TEST(ComBstr, LengthPrefixAndTerminator) {
  BSTR b = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 10u) << "the byte length lives just before the text";
  EXPECT_EQ(b[5], u'\0');
  SysFreeString(b);
}

// A null BSTR reads as an empty string, but allocating from null text gives null back, not an
// empty string.
TEST(ComBstr, NullReadsAsEmpty) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  EXPECT_EQ(BstrToUtf8(nullptr), "");
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
}

TEST(ComBstr, EmbeddedZerosAndByteLengths) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  // The length is passed because a scan for the terminator would stop at the zero after one
  // character.
  Bstr b = Bstr::Adopt(SysAllocStringLen(text, 3));
  EXPECT_EQ(b.Length(), 3u);
  EXPECT_EQ(b.View(), std::u16string_view(text, 3));

  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // Three bytes hold one whole 16-bit unit (3 / 2 rounded down), so only the byte length still
  // accounts for the last byte.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "abc\0", 4), 0) << "odd byte lengths are still zero-terminated";
  SysFreeString(bytes);

  BSTR zeroed = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  EXPECT_EQ(zeroed[0], 0);
  SysFreeString(zeroed);
}

TEST(ComBstr, ReAllocFromItsOwnText) {
  BSTR b = SysAllocString(u"hello world");
  // The source lies inside the string being replaced ("world" starts at index 6), so its text must
  // be copied before the old block goes away.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
  EXPECT_EQ(BstrView(b), u"world");
  ASSERT_TRUE(SysReAllocString(&b, u"x"));
  EXPECT_EQ(BstrView(b), u"x");
  SysFreeString(b);
}

TEST(ComBstr, OwnerClass) {
  Bstr a = Bstr::FromUtf8("Grüße");
  Bstr copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_EQ(copy.Utf8(), "Grüße");
  BSTR out = nullptr;
  ASSERT_EQ(a.CopyTo(&out), S_OK);
  EXPECT_EQ(BstrView(out), u"Grüße");
  SysFreeString(out);
  // Detach empties the owner and hands the string to the caller, who must now free it.
  BSTR detached = a.Detach();
  EXPECT_FALSE(a);
  SysFreeString(detached);
}

// The texts are std::string and std::u16string, not plain pointers, so a row can carry an embedded
// zero.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(ComUtf, RoundTripsNonAscii) {
  const Utf8Case cases[] = {
      {"ascii", "Mozilla/5.0", u"Mozilla/5.0"},
      {"two-byte", "caf\xC3\xA9", u"caf\u00e9"},
      {"three-byte", "\xE2\x82\xAC 5", u"\u20ac 5"},
      {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c"},
      {"astral (surrogate pair)", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"empty", "", u""},
      {"ascii's last character and a zero", std::string("a\x7F\0b", 4), std::u16string(u"a\u007f\0b", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    BSTR direct = SysAllocStringUtf8(c.utf8);
    // The empty row matters here: empty text must give an allocated string of length 0, not null.
    ASSERT_NE(direct, nullptr) << c.name;
    EXPECT_EQ(std::u16string_view(direct, SysStringLen(direct)), c.utf16) << c.name;
    EXPECT_EQ(direct[SysStringLen(direct)], u'\0') << c.name;
    SysFreeString(direct);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    Bstr b = Bstr::FromUtf8(c.utf8);
    EXPECT_EQ(b.Utf8(), c.utf8) << c.name;
    Variant v = Variant::FromUtf8(c.utf8);
    ASSERT_EQ(v.Type(), VT_BSTR) << c.name;
    EXPECT_EQ(std::u16string_view(v->bstrVal, SysStringLen(v->bstrVal)), c.utf16) << c.name;
  }
}

// The expected counts matter too: a truncated sequence, an encoded surrogate or a value beyond the
// range gives one replacement for all its bytes, while 0xC0 0xAF gives two. There is no way back
// to the input, so only one direction is checked.
TEST(ComUtf, MalformedInputBecomesReplacementCharacter) {
  const Utf8Case cases[] = {
      {"lone continuation byte", "a\x80z", u"a\ufffdz"},
      {"truncated sequence at end", "a\xE2\x82", u"a\ufffd"},
      {"truncated sequence before ascii", "\xE2\x82x", u"\ufffdx"},
      {"overlong encoding", "\xC0\xAF", u"\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", u"\ufffd"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd"},
      {"invalid lead byte", "\xFF", u"\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    BSTR direct = SysAllocStringUtf8(c.utf8);
    ASSERT_NE(direct, nullptr) << c.name;
    EXPECT_EQ(std::u16string_view(direct, SysStringLen(direct)), c.utf16) << c.name;
    SysFreeString(direct);
    Variant v = Variant::FromUtf8(c.utf8);
    ASSERT_EQ(v.Type(), VT_BSTR) << c.name;
    EXPECT_EQ(std::u16string_view(v->bstrVal, SysStringLen(v->bstrVal)), c.utf16) << c.name;
  }
}

TEST(ComUtf, UnpairedSurrogatesBecomeReplacementCharacter) {
  // 0xD83D and 0xDE00 are the two halves of U+1F600, each used here without its partner.
  const std::u16string loneHigh = {u'a', static_cast<char16_t>(0xD83D), u'b'};
  const std::u16string loneLow = {static_cast<char16_t>(0xDE00)};
  const std::u16string highAtEnd = {static_cast<char16_t>(0xD83D)};
  // The literal is split because "\xBDb" would read the b as another hex digit.
  EXPECT_EQ(Utf16ToUtf8(loneHigh),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf16ToUtf8(loneLow), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(highAtEnd), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qm::com
