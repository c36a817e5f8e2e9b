// The base layer's text helpers: UTF-8 <-> UTF-16 (every broken byte its own U+FFFD) and the ASCII
// case rules.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>

#include "platform/base/ascii.h"
#include "platform/base/html_text.h"
#include "platform/base/json_text.h"
#include "platform/base/utf8.h"

namespace {

// Stored text from either kind of program: UTF-8 where it is valid, else each byte as Windows-1252.
TEST(NarrowToUtf16, Utf8WhereValidElseEachByteAsWindows1252) {
  // Each row pairs an input with its full expected output. `what` is only printed on failure, to
  // say which row broke.
  struct Case {
    const char* what;
    std::string narrow;
    std::u16string utf16;
  };
  // Worked rows: 0x80 is the first entry of the code page's table and gives U+20AC. In "a\xC3" the
  // 0xC3 wants one more byte, finds none and is read by itself as U+00C3. EF BF BD also decodes to
  // U+FFFD, but with length 3 rather than 1, and that length is how narrowToUtf16 tells a real
  // replacement character from a broken byte.
  const Case cases[] = {
      {"ASCII", "abc", u"abc"},
      {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00e9 \u20ac"},
      {"Latin-1 half of the code page", "caf\xE9 \xFF", u"caf\u00e9 \u00ff"},
      {"the code page's own 0x80 to 0x9F", "\x80\x85\x8A\x91\x92\x96\x99\x9F",
       u"\u20ac\u2026\u0160\u2018\u2019\u2013\u2122\u0178"},
      {"bytes the code page leaves undefined", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008d\u008f\u0090\u009d"},
      {"a UTF-8 sequence cut short", "a\xC3", u"a\u00c3"},
      {"UTF-8 beside code-page bytes", "\xC3\xA9\xE9", u"\u00e9\u00e9"},
      {"a real replacement character stays", "\xEF\xBF\xBD", u"\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(qm::text::narrowToUtf16(c.narrow), c.utf16) << c.what;
}

// After a broken byte decoding resumes at the very next byte, so a bad sequence yields one U+FFFD
// for each of its bytes rather than one for the whole.
TEST(Utf8ToUtf16, ValidTextAndEachBrokenByteAsItsOwnReplacement) {
  struct Case {
    const char* what;
    // A string with its own length, so that a row can hold a zero byte. That row passes the length
    // 3, since building from the bare literal would stop at the zero.
    std::string utf8;
    std::u16string utf16;
  };
  // The rejected rows have well-formed lead and continuation bits and fail on the value: C0 AF
  // gives 0x2F, below the two-byte minimum of 0x80; ED A0 80 gives 0xD800, a surrogate; F4 90 80
  // 80 gives 0x110000, one past the last code point. The literal after "\xFF" is split because a
  // hex escape takes in every hex digit that follows, and 'a' is one.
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
  // The pair D83D DE00 joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The block rows aim at
  // the ASCII test: as the eighth unit, U+00E9 stops the first block of eight, while as the ninth
  // it lets that block through and stops the next. U+0100 and U+FF41 have low bytes that are ASCII
  // values (0x00 and 0x41), so a test of low bytes alone would let them pass.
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
    // Text already in the string must survive, and the spare room must be cut off again. For the
    // "pair" row the string grows from 5 bytes to 5 + 3 * 2 = 11, then shrinks to the 9 in use.
    std::string appended = "kept:";
    qm::text::appendUtf16AsUtf8(appended, c.utf16);
    EXPECT_EQ(appended, "kept:" + c.utf8) << c.what;
  }
}

TEST(AsciiCase, OnlyLettersAToZFold) {
  // Checked by the compiler, so equalsNoCase has to stay constexpr or this test no longer builds.
  static_assert(qm::text::equalsNoCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(qm::text::equalsNoCase("abc", "abcd"));
  // The two letters differ only by 0x20 in their last byte (0x89 and 0xA9), just as 'A' and 'a'
  // do, so folding that ignored the letter range would make them equal.
  EXPECT_FALSE(qm::text::equalsNoCase("\xC3\x89", "\xC3\xA9")) << "UTF-8 letters compare as bytes";
  // 0x40 and 0x60, again 0x20 apart, stand just before 'A' and 'a'.
  EXPECT_FALSE(qm::text::equalsNoCase("@", "`")) << "neighbours of the letters do not fold";
  EXPECT_TRUE(qm::text::startsWithNoCase("WinNT", "win"));
  // A text shorter than the prefix cannot match, even when all it has agrees.
  EXPECT_FALSE(qm::text::startsWithNoCase("Wi", "win"));
}

// The character classes and case mappings against the C locale's, which they must equal for every
// byte, and a table of the bytes at the edges of each range.
TEST(AsciiClasses, MatchTheCLocaleForEveryByte) {
  // The <cctype> answers depend on the process's locale, so it is fixed first. ASSERT rather than
  // EXPECT, because the comparisons below mean nothing if this fails.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // <cctype> takes only values of unsigned char (or EOF). Where char is signed, passing `c`
    // itself would hand it a negative number from 0x80 on.
    const unsigned char u = static_cast<unsigned char>(b);
    // The C functions answer with any nonzero value for yes, so `!= 0` turns that into a bool that
    // can be compared.
    EXPECT_EQ(qm::text::isAsciiAlpha(c), std::isalpha(u) != 0) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiDigit(c), std::isdigit(u) != 0) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiAlnum(c), std::isalnum(u) != 0) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiHexDigit(c), std::isxdigit(u) != 0) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiSpace(c), std::isspace(u) != 0) << "byte " << b;
    // tolower returns 0 to 255. Without the cast, byte 0xE9 would compare as -23 against 233 where
    // char is signed.
    EXPECT_EQ(static_cast<unsigned char>(qm::text::asciiLower(c)), std::tolower(u)) << "byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(qm::text::asciiUpper(c)), std::toupper(u)) << "byte " << b;
  }
}

// Every text of up to 20 bytes whose one byte at or above 0x80 stands at each place (inside the words
// read eight at a time and in the tail after them), with every such byte's value; and all-ASCII texts
// of every length, the 0x7F byte included.
TEST(AsciiClasses, AllAsciiSeesAByteFrom0x80AtAnyPlace) {
  // Up to 20 gives texts with no full word of eight, with one and with two, the longest leaving a
  // tail of four. Length 0 expects the empty text to count as ASCII.
  for (std::size_t length = 0; length <= 20; ++length) {
    // 0x7F has every bit set but the top one, so the text passes only if the top bit alone
    // decides.
    std::string text(length, '\x7f');
    EXPECT_TRUE(qm::text::isAllAscii(text)) << "length " << length;
    for (std::size_t at = 0; at < length; ++at) {
      // The first and last bytes of the upper half and one between; 0x80 has nothing but the top
      // bit set.
      for (int high : {0x80, 0xC3, 0xFF}) {
        text[at] = static_cast<char>(high);
        EXPECT_FALSE(qm::text::isAllAscii(text)) << "length " << length << ", byte " << high << " at " << at;
        // Puts ASCII back before the next place is tried. Otherwise the earlier high byte would
        // still be there, and the later places would pass without being seen.
        text[at] = 'a';
      }
    }
  }
}

// The expectations are written out by hand here, so they do not rest on the C library as the test
// above does.
TEST(AsciiClasses, EdgesOfEachRange) {
  struct Case {
    char c;
    bool alpha, digit, hex, space;
    char lower, upper;
  };
  // Each range is tested at its ends and just outside: '@' and '[' around the capitals, '`' and
  // '{' around the small letters, '/' and ':' around the digits, 'F' and 'G' for hex, 0x08 and
  // 0x0E around the controls that count as space. The bytes from 0x80 up are spaces or letters in
  // Latin-1 but must belong to no class here.
  const Case cases[] = {
      {'@', false, false, false, false, '@', '@'},
      {'A', true, false, true, false, 'a', 'A'},
      {'F', true, false, true, false, 'f', 'F'},
      {'G', true, false, false, false, 'g', 'G'},
      {'I', true, false, false, false, 'i', 'I'},
      {'Z', true, false, false, false, 'z', 'Z'},
      {'[', false, false, false, false, '[', '['},
      {'`', false, false, false, false, '`', '`'},
      {'a', true, false, true, false, 'a', 'A'},
      {'i', true, false, false, false, 'i', 'I'},
      {'z', true, false, false, false, 'z', 'Z'},
      {'{', false, false, false, false, '{', '{'},
      {'/', false, false, false, false, '/', '/'},
      {'0', false, true, true, false, '0', '0'},
      {'9', false, true, true, false, '9', '9'},
      {':', false, false, false, false, ':', ':'},
      {'_', false, false, false, false, '_', '_'},
      {' ', false, false, false, true, ' ', ' '},
      {'\t', false, false, false, true, '\t', '\t'},
      {'\n', false, false, false, true, '\n', '\n'},
      {'\v', false, false, false, true, '\v', '\v'},
      {'\f', false, false, false, true, '\f', '\f'},
      {'\r', false, false, false, true, '\r', '\r'},
      {'\b', false, false, false, false, '\b', '\b'},
      {'\x0e', false, false, false, false, '\x0e', '\x0e'},
      {'\x85', false, false, false, false, '\x85', '\x85'},
      {'\xA0', false, false, false, false, '\xA0', '\xA0'},
      {'\xC4', false, false, false, false, '\xC4', '\xC4'},
      {'\xE9', false, false, false, false, '\xE9', '\xE9'},
      {'\xFF', false, false, false, false, '\xFF', '\xFF'},
  };
  for (const Case& k : cases) {
    // Shown as a number from 0 to 255, since many of these bytes do not print.
    const int b = static_cast<unsigned char>(k.c);
    EXPECT_EQ(qm::text::isAsciiAlpha(k.c), k.alpha) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiDigit(k.c), k.digit) << "byte " << b;
    // The table has no column for this class: it must be exactly the letters and the digits.
    EXPECT_EQ(qm::text::isAsciiAlnum(k.c), k.alpha || k.digit) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiHexDigit(k.c), k.hex) << "byte " << b;
    EXPECT_EQ(qm::text::isAsciiSpace(k.c), k.space) << "byte " << b;
    EXPECT_EQ(qm::text::asciiLower(k.c), k.lower) << "byte " << b;
    EXPECT_EQ(qm::text::asciiUpper(k.c), k.upper) << "byte " << b;
  }
  EXPECT_EQ(qm::text::asciiLowered("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  // 0xA9 less 0x20 would be 0x89, which would turn one UTF-8 letter into another; bytes outside
  // 'a' to 'z' have to come through unchanged.
  EXPECT_EQ(qm::text::asciiUppered("x-client-id \xC3\xA9"), "X-CLIENT-ID \xC3\xA9");
}

// RFC 8259 section 7: the quotation mark, the backslash and U+0000 to U+001F must be escaped; the rest
// may stand as it is. With markup escaped, '<', '>' and '&' become \u escapes too.
TEST(JsonString, EscapesWhatTheGrammarRequiresAndMarkupOnRequest) {
  struct Case {
    const char* what;
    std::string text;
    std::string plain;
    std::string escaped;
  };
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"named controls", "\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"other controls", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"DEL and UTF-8 stand", "\x7f\xC3\xA9", "\"\x7f\xC3\xA9\"", "\"\x7f\xC3\xA9\""},
      {"markup", "</script>&", R"("</script>&")", R"("\u003c/script\u003e\u0026")"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(qm::text::jsonString(k.text), k.plain) << k.what;
    EXPECT_EQ(qm::text::jsonString(k.text, qm::text::JsonMarkup::Escaped), k.escaped) << k.what;
  }
  // Appending must leave what the string already holds and add the quotes itself.
  std::string out = "x:";
  qm::text::appendJsonString(out, "y");
  EXPECT_EQ(out, R"(x:"y")");
}

// HTML's character references (the HTML standard, "Character references"; &apos; from XML): the four
// characters with a meaning in text and attributes always; the apostrophe named, numeric or kept; with
// references for non-ASCII, one decimal reference per UTF-8 character (a broken byte as U+FFFD).
TEST(HtmlEscaped, TheFourAlwaysTheApostropheAndNonAsciiAsAsked) {
  using qm::text::HtmlEscaping;
  // The default form: the apostrophe and non-ASCII text stay as they are.
  const HtmlEscaping kept{};
  const HtmlEscaping named{HtmlEscaping::Apostrophe::Named, false};
  const HtmlEscaping numeric{HtmlEscaping::Apostrophe::Numeric, false};
  const HtmlEscaping references{HtmlEscaping::Apostrophe::Kept, true};
  struct Case {
    const char* what;
    std::string text;
    HtmlEscaping how;
    std::string escaped;
  };
  // An ampersand is escaped even where it already starts a reference, so "&amp;" becomes
  // "&amp;amp;" and escaping twice is not the same as once. References carry the whole code point,
  // not UTF-16 units: F0 9F 98 80 is 0x1F600, written as 128512. A cut sequence gives one 65533
  // for each of its bytes.
  const Case cases[] = {
      {"the four", "a&b<c>d\"e", kept, "a&amp;b&lt;c&gt;d&quot;e"},
      {"no double escaping", "&amp;", kept, "&amp;amp;"},
      {"apostrophe kept", "it's", kept, "it's"},
      {"apostrophe named", "it's", named, "it&apos;s"},
      {"apostrophe numeric", "it's", numeric, "it&#39;s"},
      {"UTF-8 kept", "caf\xC3\xA9", kept, "caf\xC3\xA9"},
      {"two-byte reference", "caf\xC3\xA9", references, "caf&#233;"},
      {"three-byte reference",
       "\xE2\x82\xAC"
       "5",
       references, "&#8364;5"},
      {"four-byte reference", "\xF0\x9F\x98\x80", references, "&#128512;"},
      {"broken byte",
       "a\xFF"
       "b",
       references, "a&#65533;b"},
      {"cut sequence", "a\xE2\x82", references, "a&#65533;&#65533;"},
      {"markup with references", "<\xC3\xA9>", references, "&lt;&#233;&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(qm::text::htmlEscaped(c.text, c.how), c.escaped) << c.what;
}

}  // namespace
