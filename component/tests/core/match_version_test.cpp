// Version parsing: which number a template's position, offset and marker pick out of a user agent, and
// how it is split into major, minor, letter and full version.
#include "component/core/version_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::component::core {

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  int versionPos;
  int versionOffset;
  const char* marker;
  int major;
  double minor;
  double version;
  char letter;
  const char* fullVersion;
};

constexpr const char* kIe6 = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
constexpr const char* kFirefox2 = "Mozilla/5.0 (Windows; U; Windows NT 5.1) Gecko/20070725 Firefox/2.0.0.6";

const ParseCase kParseCases[] = {
    {"marker picks the number after it", kIe6, 0, 0, "msie", 6, 0.0, 6.0, 0, "6.0"},
    {"marker is found in any case", kIe6, 0, 0, "MSIE", 6, 0.0, 6.0, 0, "6.0"},
    {"without marker the first number", kIe6, 0, 0, "", 4, 0.0, 4.0, 0, "4.0"},
    {"position 1 is the first number", kIe6, 1, 0, "", 4, 0.0, 4.0, 0, "4.0"},
    {"position 2 is the second number", kIe6, 2, 0, "", 6, 0.0, 6.0, 0, "6.0"},
    {"position 3 is the third number", kIe6, 3, 0, "", 5, 0.1, 5.1, 0, "5.1"},
    {"position past the last number", kIe6, 9, 0, "", 0, 0.0, 0.0, 0, "0"},
    {"positive offset wins over the position", kIe6, 1, 3, "", 5, 0.1, 5.1, 0, "5.1"},
    {"offset -1 takes the last number", kFirefox2, 0, -1, "", 2, 0.0, 2.0, 0, "2.0.0.6"},
    {"offset -2 takes the one before the last", kFirefox2, 0, -2, "", 5, 0.1, 5.1, 0, "5.1"},
    {"offset beyond the count takes the first", kFirefox2, 0, -9, "", 5, 0.0, 5.0, 0, "5.0"},
    {"negative offset parses the text before the marker", "Foo/1.5 Bar/2.5 Baz/3.5", 0, -1, "baz", 2, 0.5, 2.5, 0,
     "2.5"},
    {"minor is the first dotted part", "Firefox/3.6.28", 0, 0, "", 3, 0.6, 3.6, 0, "3.6.28"},
    {"leading zero in the minor", "X/2.05 y", 0, 0, "", 2, 0.05, 2.05, 0, "2.05"},
    {"two-digit minor", "X/1.28 y", 0, 0, "", 1, 0.28, 1.28, 0, "1.28"},
    {"suffix after marker in lower case", "Mozilla/5.0 Netscape6/6.2b2", 0, 0, "netscape6", 6, 0.2, 6.2, 0, "6.2b2"},
    {"letter before a semicolon", "X 4.5b;", 0, 0, "", 4, 0.5, 4.5, 'b', "4.5b"},
    {"letter before a blank", "X 4.5b (", 0, 0, "", 4, 0.5, 4.5, 'b', "4.5b"},
    {"letter before a dash", "X 4.5b-1", 0, 0, "", 4, 0.5, 4.5, 'b', "4.5b"},
    {"letter at the end of the text", "X 4.5b", 0, 0, "", 4, 0.5, 4.5, 'b', "4.5b"},
    {"capital letter before a blank", "X 4.5B ", 0, 0, "", 4, 0.5, 4.5, 'B', "4.5B"},
    {"capital letter at the end is no letter", "X 4.5B", 0, 0, "", 4, 0.5, 4.5, 0, "4.5"},
    {"lone trailing dot", "Opera 9.", 0, 0, "", 9, 0.0, 9.0, 0, "9.0"},
    {"after a lone dot the next character is passed over", "Opera 9. x", 0, 0, "", 9, 0.0, 9.0, 'x', "9.0x"},
    {"lone dot before a digit-free tail", "Opera 9.;(", 0, 0, "", 9, 0.0, 9.0, 0, "9.0"},
    {"first character is never part of the major", "12.5 abc", 0, 0, "", 2, 0.5, 2.5, 0, "2.5"},
    {"major cut to seven digits", "v123456789.5", 0, 0, "", 1234567, 0.5, 1234567.5, 0, "1234567.5"},
    {"minor cut to seven digits", "v1.123456789", 0, 0, "", 1, 0.1234567, 1.1234567, 0, "1.123456789"},
    {"missing marker is ignored", kIe6, 0, 0, "opera", 4, 0.0, 4.0, 0, "4.0"},
    {"container browser marker with offset 1", "Mozilla/4.0 (compatible; MSIE 7.0; America Online Browser 1.1; rev1.5)",
     0, 1, "America Online Browser", 1, 0.1, 1.1, 0, "1.1"},
};

class ParseVersionCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionCases, ReadsTheVersionTheTemplateAsksFor) {
  const ParseCase& c = GetParam();
  std::int32_t major = -1;
  double minor = 0;
  double version = 0;
  char letter = 0;
  std::string full = "unset";
  ParseVersion(c.text, c.versionPos, c.versionOffset, c.marker, major, minor, version, letter, full);
  EXPECT_EQ(major, c.major) << c.text;
  EXPECT_NEAR(minor, c.minor, 1e-9) << c.text;
  EXPECT_NEAR(version, c.version, 1e-9) << c.text;
  EXPECT_EQ(letter, c.letter) << c.text;
  EXPECT_EQ(full, c.fullVersion) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseVersionCases, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(ParseVersion, TextWithoutVersionKeepsMinorAndLetter) {
  std::int32_t major = -1;
  double minor = 0.25;
  double version = 7;
  char letter = 'c';
  std::string full;
  ParseVersion("Googlebot", 0, 0, "", major, minor, version, letter, full);
  EXPECT_EQ(major, 0);
  EXPECT_DOUBLE_EQ(minor, 0.25);
  EXPECT_DOUBLE_EQ(version, 0.25);
  EXPECT_EQ(letter, 'c');
  EXPECT_EQ(full, "0");
}

TEST(ParseVersion, LetterHeldBeforeIsWrittenIntoTheFullVersion) {
  std::int32_t major = -1;
  double minor = 0;
  double version = 0;
  char letter = 'a';
  std::string full;
  ParseVersion("Foo/3.1 bar", 0, 0, "", major, minor, version, letter, full);
  EXPECT_EQ(full, "3.1a");
}

TEST(ParseVersion, LongTextsAreCutToTheirLimits) {
  std::string text(1200, 'x');
  text.replace(1100, 4, "/9.5");  // beyond the 999 characters read
  std::int32_t major = -1;
  double minor = 0;
  double version = 0;
  char letter = 0;
  std::string full;
  ParseVersion(text, 0, -1, "", major, minor, version, letter, full);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(full, "0");
}

struct FindCase {
  const char* text;
  std::size_t start;
  std::size_t anchor;
};

TEST(FindVersionNumber, FindsTheDigitBeforeTheFirstDot) {
  const FindCase cases[] = {
      {"abc 1.2", 0, 4}, {"a.b 1.2", 0, 4}, {"1.2 3.4", 0, 0},  // anchored at 0: never found
      {"x1.2", 2, 1},    {"x1.2", 3, 0},    {"no dots", 0, 0}, {"ends.", 0, 0}, {"", 0, 0}, {"x..5.6", 0, 3},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(FindVersionNumber(c.text, c.start), c.anchor) << "\"" << c.text << "\" from " << c.start;
  }
}

}  // namespace

}  // namespace qm::component::core
