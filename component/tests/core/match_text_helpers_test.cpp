// The shared text and version helpers: version ordering, the escapers, URL decoding and the small
// formatters that the test page, Translate and the page-load-time script use.
#include "component/core/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::component::core {

namespace {

struct VersionOrderCase {
  const char* first;
  const char* second;
  int expected;
};

TEST(CompareVersionStrings, OrdersVersionsAsTheComponentDoes) {
  const VersionOrderCase cases[] = {
      {"6.0", "6.0.0", 0},  // trailing zero components do not count
      {"6.0", "6.0.1", -1},
      {"6.0.1", "6.0", 1},
      {"10.0", "9.9", 1},         // numbers, not texts
      {"1,5", "1.5", 0},          // comma separates too
      {"9.0 r115", "9.0.45", 1},  // " r" reads as "."
      {"5.1", "5.1b", -1},        // bare number below number with suffix
      {"5.1a", "5.1b", -1},
      {"5.1B", "5.1b", 0},  // case does not count
      {"2.x", "2.10", -1},  // x has the number 0
      {"7", "7.00", 0},
      {"7", "7.01", -1},
      {"1..2", "1.2", 0},     // runs of separators give no empty component
      {" 3 . 4 ", "3.4", 0},  // components are trimmed
      {"", "", 0},
      {"", "1", -1},
      {"1.0", "", 1},
      {"0", "", 0},
      {"1.10", "1.9", 1},
      {"99999999999999999999.1", "99999999999999999998.9", 1},  // long numbers compare whole
      {"5.1\xe9", "5.1a", 1},                                   // suffix bytes compare unsigned
      {"5.1ab", "5.1a", 1},                                     // a proper prefix is lower
      {"1.0.0.1", "1.0", 1},
  };
  for (const VersionOrderCase& c : cases) {
    EXPECT_EQ(CompareVersionStrings(c.first, c.second), c.expected) << c.first << " against " << c.second;
    EXPECT_EQ(CompareVersionStrings(c.second, c.first), -c.expected) << c.second << " against " << c.first;
  }
}

struct EditCase {
  const char* name;
  std::string text;
  void (*edit)(std::string&);
  std::string expected;
};

TEST(InPlaceEdits, ChangeTheTextAsDocumented) {
  const EditCase cases[] = {
      {"replace each a by two", "aaa", [](std::string& s) { ReplaceAll(s, "a", "aa"); }, "aaaaaa"},
      {"replace with empty", "a-b-c", [](std::string& s) { ReplaceAll(s, "-", ""); }, "abc"},
      {"replace empty text to find", "abc", [](std::string& s) { ReplaceAll(s, "", "x"); }, "abc"},
      {"replace longer pattern", "%%PLACE%% and %%PLACE%%", [](std::string& s) { ReplaceAll(s, "%%PLACE%%", "v"); },
       "v and v"},
      {"replace first only", "x x x", [](std::string& s) { ReplaceFirst(s, "x", "yy"); }, "yy x x"},
      {"replace first missing", "abc", [](std::string& s) { ReplaceFirst(s, "z", "y"); }, "abc"},
      {"replace first empty", "abc", [](std::string& s) { ReplaceFirst(s, "", "y"); }, "abc"},
      {"trim two blanks", "  ", TrimSpaces, ""},
      {"trim keeps tabs", "\tx ", TrimSpaces, "\tx"},
      {"trim both ends", "  a b  ", TrimSpaces, "a b"},
      {"trim empty", "", TrimSpaces, ""},
      {"xml escape all five", "<a href='x'>\"&amp;\"</a>", XmlEscapeAttribute,
       "&lt;a href=&apos;x&apos;&gt;&quot;&amp;amp;&quot;&lt;/a&gt;"},
      {"markup in url", "/p?a=<b>&c='d'\"", EscapeMarkupInUrl, "/p?a=%3cb%3e&c=%27d%27%22"},
  };
  for (const EditCase& c : cases) {
    std::string text = c.text;
    c.edit(text);
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

TEST(UrlDecode, DecodesQueryText) {
  const std::pair<const char*, const char*> cases[] = {
      {"a+b", "a b"},    {"%41BC", "ABC"}, {"x%zzy", "xy"},  // no hexadecimal digit: value 0, nothing appended
      {"x%00y", "xy"},   {"ab%4", "ab4"},                    // "%" with one character after it is dropped
      {"ab%", "ab"},     {"%4g", "\x04"},                    // reading stops at the first non-hexadecimal digit
      {"%e9t", "\xe9t"}, {"%2B", "+"},     {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), out) << in;
}

TEST(VersionAfterMarker, TakesDigitsDotsPlusAndUnderscores) {
  struct Case {
    const char* text;
    const char* marker;
    bool found;
    const char* version;
  };
  const Case cases[] = {
      {"(macintosh; intel mac os x 10_6_8)", "mac os x ", true, "10.6.8"},
      {"android 4.0.3; en-us", "android ", true, "4.0.3"},
      {"applewebkit/537.36+ (khtml", "webkit/", true, "537.36+"},
      {"mac os x;", "mac os x ", false, ""},
      {"android; en-us", "android ", false, ""},
      {"windows phone 8.0 windows phone os 7.5", "windows phone os ", true, "7.5"},
      {"x/11111111112222222222333333333344", "x/", true, "11111111112222222222333333333"},
      {"Android 4.4", "android ", false, ""},  // exact bytes
  };
  for (const Case& c : cases) {
    std::string version = "stale";
    EXPECT_EQ(VersionAfterMarker(c.text, c.marker, version), c.found) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
  }
}

TEST(MacOsCodeName, NamesReleasesByTheirMajorAndMinorNumbers) {
  struct Case {
    const char* version;
    const char* name;
  };
  const Case cases[] = {
      {"10.6.8", "Snow Leopard"},
      {"10.7", "Lion"},
      {"10.0.4", "Cheetah"},
      {"10.1", "Puma"},
      {"10.1.5", "Puma"},
      // Releases after the table's last one keep their version text (the caller shows it).
      {"10.10", ""},
      {"10.11.6", ""},
      {"10.12", ""},
      {"10.13.6", ""},
      {"10.14", ""},
      {"10.15.7", ""},
      {"10.8", ""},
      {"11.0", ""},
      {"14.6.1", ""},
      {"1.6", ""},
      // Not a major and minor number.
      {"10_6", ""},
      {"10.", ""},
      {"10", ""},
      {"", ""},
      {".6", ""},
      {"10.6x", "Snow Leopard"},
  };
  for (const Case& c : cases) EXPECT_EQ(MacOsCodeName(c.version), c.name) << c.version;
}

TEST(FormatVersionDigits, WritesTheFirstThreeHexadecimalDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"1824", "7.2.0"}, {"300", "1.2.c"},         {"255", ""}, {"0", ""}, {"-5", ""}, {"abc", ""}, {"", ""},
      {" 256", "1.0.0"}, {"99999999999", "7.f.f"},
  };
  for (const auto& [in, out] : cases) {
    std::string digits = "stale";
    FormatVersionDigits(in, digits);
    EXPECT_EQ(digits, out) << in;
  }
}

TEST(FormatConnectionSpeed, FormatsSpeedAndLatency) {
  EXPECT_EQ(FormatConnectionSpeed(1500000, 80), "1.50 Mbps, latency 80 ms");
  EXPECT_EQ(FormatConnectionSpeed(999, 0), "999 bps)");
  EXPECT_EQ(FormatConnectionSpeed(1000, -1), "1.00 Kbps");
  EXPECT_EQ(FormatConnectionSpeed(1000000, 1), "1.00 Mbps, latency 1 ms");
  EXPECT_EQ(FormatConnectionSpeed(56700, 0), "56.70 Kbps");
}

TEST(GetNextJsFunc, TakesTheFirstQueuedCall) {
  JsFunctionQueue queue;
  queue[2] = "testFonts();";
  queue[5] = "testPlugins();";
  EXPECT_EQ(getNextJSFunc(queue), "testFonts();");
  EXPECT_TRUE(queue[2].empty());
  EXPECT_EQ(getNextJSFunc(queue), "testPlugins();");
  EXPECT_EQ(getNextJSFunc(queue), kEmptyJsQueueCall);
  EXPECT_EQ(getNextJSFunc(queue),
            "alert('Internal Vantora error in getNextJSFunc. Press OK to continue.'); vantoTest();");
}

// The one escaper for text inside a JavaScript string in a script element. The first row is the
// page-load-time script's example (backslash, both quotes, line breaks removed, "</" broken); the others
// are the ways out of a string or a script element: a closing tag, a comment opening, line ends (including
// U+2028 and U+2029, which end a line in older engines), control characters and a trailing backslash.
TEST(JsStringText, CannotLeaveTheStringOrTheElement) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"quotes, backslash, line break, closing tag", "a\\b'c\"d\r\ne</script>", "a\\\\b\\'c\\\"de<\\/script>"},
      {"closing tag alone", "</script>", "<\\/script>"},
      {"closing tag split by a line break", "<\n/SCRIPT >", "<\\/SCRIPT >"},
      {"comment opening", "<!--", "\\x3c!--"},
      {"comment opening split by line breaks", "<!\r\n--x", "\\x3c!--x"},
      {"comment closing", "-->", "-->"},
      {"opening tag", "<script>alert(1)</script>", "\\x3cscript>alert(1)<\\/script>"},
      {"line and paragraph separators", "x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {"separator split by a line break", "x\xE2\x80\n\xA8y", "x\\u2028y"},
      {"other three-byte characters stay", "\xE2\x80\xA7\xE2\x82\xAC", "\xE2\x80\xA7\xE2\x82\xAC"},
      {"two-byte characters stay", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"tab, other controls and DEL", std::string("a\tb\x01\x1f\x7f", 6), "a\\x09b\\x01\\x1f\\x7f"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"single then double quote", "'\"", "\\'\\\""},
      {"trailing backslash", "path\\", "path\\\\"},
      {"backslash before a quote", "\\'", "\\\\\\'"},
      {"plain address unchanged", "http://a.example/p?q=1&r=%20#x", "http://a.example/p?q=1&r=%20#x"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsStringText(c.text), c.escaped) << c.name;
}

}  // namespace

}  // namespace qm::component::core
