// The wildcard matcher's answers, including the quirks of its limited backtracking that the shipped
// match strings depend on.
#include "component/core/wildcard_match.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace qm::component::core {

namespace {

struct WildcardCase {
  const char* name;
  const char* text;
  const char* pattern;
  int exactCase;
  int emptyFails;
  int expected;
};

constexpr WildcardCase kCases[] = {
    {"star matches any text", "mozilla/5.0", "*", 1, 0, 1},
    {"star matches the empty text", "", "*", 1, 0, 1},
    {"star refuses the empty text when empty fails", "", "*", 1, 1, 0},
    {"empty-fails only when exactly 1", "", "*", 1, 2, 1},
    {"empty pattern matches the empty text", "", "", 1, 0, 1},
    {"empty pattern refuses any other text", "a", "", 1, 0, 0},
    {"trailing star takes nothing", "abc", "abc*", 1, 0, 1},
    {"trailing star takes the rest", "abcdef", "abc*", 1, 0, 1},
    {"two trailing stars need one more character", "abc", "abc**", 1, 0, 0},
    {"two trailing stars after a character", "abcd", "abc**", 1, 0, 1},
    {"question mark needs a character", "abc", "abc?", 1, 0, 0},
    {"question mark takes one character", "abcd", "abc?", 1, 0, 1},
    {"leading star backtracks one character", "aab", "*ab", 1, 0, 1},
    {"backtracking steps back only one character", "aaab", "*aab", 1, 0, 0},
    {"inner star", "mozilla/5.0 (windows nt 10.0; win64)", "mozilla/5.0 (windows*win64)", 1, 0, 1},
    {"text longer than the pattern", "abcd", "abc", 1, 0, 0},
    {"text shorter than the pattern", "ab", "abc", 1, 0, 0},
    {"digit element", "msie 6.0; windows", "msie #.#*", 1, 0, 1},
    {"digit element refuses a letter", "msie x.0", "msie #.#*", 1, 0, 0},
    {"class range", "bx", "[a-c]x", 1, 0, 1},
    {"class range first character", "ax", "[a-c]x", 1, 0, 1},
    {"class range last character", "cx", "[a-c]x", 1, 0, 1},
    {"class range outside", "dx", "[a-c]x", 1, 0, 0},
    {"negated class outside the range", "dx", "[!a-c]x", 1, 0, 1},
    {"negated class inside the range", "ax", "[!a-c]x", 1, 0, 0},
    {"range class also takes the dash", "-", "[a-z]", 1, 0, 1},
    {"dash before the closing bracket is a literal", "-", "[a-]", 1, 0, 1},
    {"dash first in a class is a literal", "-", "[-a]", 1, 0, 1},
    {"class of single characters", "y", "[xyz]", 1, 0, 1},
    {"parenthesised star in a class is a literal", "*", "[(*)]", 1, 0, 1},
    {"parenthesised star in a class is no wildcard", "a", "[(*)]", 1, 0, 0},
    {"parenthesised bracket in a class", "[", "[([)]", 1, 0, 1},
    {"unclosed parenthesised star fails", "*", "[(*]", 1, 0, 0},
    {"unclosed parenthesised star fails for any text", "(", "[(*]", 1, 0, 0},
    {"parenthesis before an ordinary character stands for itself", "(", "[(a]", 1, 0, 1},
    {"parenthesis at the end of the pattern fails", "(", "[(", 1, 0, 0},
    {"class without closing bracket fails", "a", "[abc", 1, 0, 0},
    {"range right before the end of the pattern fails safely", "a", "[a-", 1, 0, 0},
    {"parentheses outside a class are literals", "(x)", "(x)", 1, 0, 1},
    {"parentheses outside a class need the characters", "x", "(x)", 1, 0, 0},
    {"case folding off: capital pattern", "a", "A", 1, 0, 0},
    {"case folding on: capital pattern", "a", "A", 0, 0, 1},
    {"case folding on: capital text", "A", "a", 0, 0, 1},
    {"case folding on: capital range", "b", "[A-C]", 0, 0, 1},
    {"case folding off: capital range", "b", "[A-C]", 1, 0, 0},
    {"case folding on: capital text in lower range", "B", "[a-c]", 0, 0, 1},
    {"escaped brackets as stored", "a~b`", "a~*`", 1, 0, 1},
    {"high bytes compare as signed: below every letter", "\xc3", "[a-z]", 1, 0, 0},
    {"high bytes compare as signed: inside a signed range", "\xc3", "[\x80-\xff]", 1, 0, 1},
    {"high bytes are not folded", "\xc3\x89", "\xc3\xa9", 0, 0, 0},
    {"star then class", "chrome/120.0", "chrome/[0-9]*", 1, 0, 1},
    {"star followed by digit element", "firefox/3", "*/#", 1, 0, 1},
};

class WildcardMatchCases : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardMatchCases, AnswersAsTheDataFileExpects) {
  const WildcardCase& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.text, c.pattern, c.exactCase, c.emptyFails), c.expected)
      << "text \"" << c.text << "\" against pattern \"" << c.pattern << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, WildcardMatchCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WildcardCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p) {
                             name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           }
                           return name;
                         });

TEST(WildcardMatch, MissingTextOrPatternAnswersZero) {
  EXPECT_EQ(WildcardMatch(nullptr, "*", 1, 0), 0);
  EXPECT_EQ(WildcardMatch("abc", nullptr, 1, 0), 0);
  EXPECT_EQ(WildcardMatch(nullptr, nullptr, 0, 0), 0);
}

TEST(WildcardMatch, LongTextWithManyStarsEnds) {
  const std::string text(999, 'a');
  EXPECT_EQ(WildcardMatch(text.c_str(), "*a*a*a*a*a*b", 1, 0), 0);
  EXPECT_EQ(WildcardMatch(text.c_str(), "*a*a*a*a*a*", 1, 0), 1);
}

}  // namespace

}  // namespace qm::component::core
