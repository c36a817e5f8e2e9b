// The base layer's text helpers: UTF-8 <-> UTF-16 (every broken byte its own U+FFFD) and the ASCII
// case rules.
#include <gtest/gtest.h>

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace {

TEST(Utf8ToUtf16, ValidTextAndEachBrokenByteAsItsOwnReplacement) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "abc", u"abc"},
      {"two-byte", "caf\xC3\xA9", u"caf\u00e9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20ac"},
      {"four-byte (surrogate pair)", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation byte", "a\x80z", u"a\ufffdz"},
      {"truncated at the end", "a\xE2\x82", u"a\ufffd\ufffd"},
      {"overlong slash", "\xC0\xAF", u"\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      {"invalid lead byte",
       "\xFF"
       "a",
       u"\ufffd"
       "a"},
      {"broken sequence then valid", "\xE2(\xC3\xA9", u"\ufffd(\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(qm::text::utf8ToUtf16(c.utf8), c.utf16) << c.what;
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesBecomeReplacements) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"one to three bytes", u"a\u00e9\u20ac", "a\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate",
       std::u16string(u"a\xD800"
                      "b"),
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", std::u16string(u"\xDC00"), "\xEF\xBF\xBD"},
      {"high surrogate at the end", std::u16string(u"\xD83D"), "\xEF\xBF\xBD"},
      // ASCII is copied in blocks of eight units: text on both sides of a block's edge.
      {"long ASCII", u"Mozilla/5.0 (X11; Linux x86_64)", "Mozilla/5.0 (X11; Linux x86_64)"},
      {"non-ASCII as the eighth unit", u"abcdefg\u00e9hijklmnop", "abcdefg\xC3\xA9hijklmnop"},
      {"non-ASCII as the ninth unit", u"abcdefgh\u00e9ijklmnop", "abcdefgh\xC3\xA9ijklmnop"},
      {"U+0080 and U+0100 in a block", u"abc\u0080defgh\u0100ijklmnopq",
       "abc\xC2\x80"
       "defgh\xC4\x80ijklmnopq"},
      {"pair after a block", u"abcdefghij\U0001F600klmnopqrstu", "abcdefghij\xF0\x9F\x98\x80klmnopqrstu"},
      {"lone surrogate between blocks", std::u16string(u"abcdefghij\xDC00klmnopqrstuvw"),
       "abcdefghij\xEF\xBF\xBDklmnopqrstuvw"},
      {"non-ASCII as the sixteenth unit", u"abcdefghijklmno\u00e9pqrstuvwxyz0123456789",
       "abcdefghijklmno\xC3\xA9pqrstuvwxyz0123456789"},
      {"U+FF41 in a block of sixteen", u"abcdefghij\uFF41klmnopqrstuvwxyz", "abcdefghij\xEF\xBD\x81klmnopqrstuvwxyz"},
      {"zero units stay", std::u16string(u"abcdefgh\0ijklmnop", 17), std::string("abcdefgh\0ijklmnop", 17)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qm::text::utf16ToUtf8(c.utf16), c.utf8) << c.what;
    std::string appended = "kept:";
    qm::text::appendUtf16AsUtf8(appended, c.utf16);
    EXPECT_EQ(appended, "kept:" + c.utf8) << c.what;
  }
}

TEST(AsciiCase, OnlyLettersAToZFold) {
  static_assert(qm::text::equalsNoCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(qm::text::equalsNoCase("abc", "abcd"));
  EXPECT_FALSE(qm::text::equalsNoCase("\xC3\x89", "\xC3\xA9")) << "UTF-8 letters compare as bytes";
  EXPECT_FALSE(qm::text::equalsNoCase("@", "`")) << "neighbours of the letters do not fold";
  EXPECT_TRUE(qm::text::startsWithNoCase("WinNT", "win"));
  EXPECT_FALSE(qm::text::startsWithNoCase("Wi", "win"));
}

}  // namespace
