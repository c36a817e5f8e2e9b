// The matching walk: the test copy of a user agent, and TemplateMatcher's fast walk against the plain
// walk that calls WildcardMatch on every template in order. Both must give the same template for every
// agent, on realistic templates and on random patterns that exercise the matcher's quirks.
#include "component/core/template_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "component/core/wildcard_match.h"

namespace qm::component::core {

namespace {

UserAgentTestCopy testCopyOf(std::string_view agent) {
  UserAgentTestCopy copy;
  makeTestCopy(agent, copy);
  return copy;
}

TEST(TestCopy, LowerCasesAndConvertsBrackets) {
  const struct {
    std::string agent;
    std::string expected;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0)", "mozilla/5.0 (windows nt 10.0)"},
      {"Opera/9.80 [en]", "opera/9.80 ~en`"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // only A-Z fold
      {std::string("ab\0cd", 5), "ab"},            // the agent ends at a zero byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(testCopyOf(c.agent).view(), c.expected) << c.agent;
}

TEST(TestCopy, KeepsTheFirst999Characters) {
  const std::string agent = "X" + std::string(1499, 'y');
  const UserAgentTestCopy copy = testCopyOf(agent);
  EXPECT_EQ(copy.length, kUserAgentLimit);
  EXPECT_EQ(copy.view(), "x" + std::string(998, 'y'));
  EXPECT_EQ(copy.text[kUserAgentLimit], 0);
}

// Templates in BrowserList order: longest match string first.
const std::vector<std::string> kTemplates = {
    "mozilla/5.0 (windows nt 10.0*) applewebkit/* chrome/1* safari/* edg/1*",
    "mozilla/5.0 (windows nt 10.0*) applewebkit/* chrome/1* safari/*",
    "mozilla/5.0 (macintosh; intel mac os x*) applewebkit/* version/1*",
    "mozilla/5.0 (windows nt 10.0*) gecko/* firefox/1*",
    "mozilla/4.0 (compatible; msie #.#*",
    "opera/9.80 ~*`*",
    "*googlebot/2.1*",
    "*bingbot*",
    "curl/*",
    "*",
};

TEST(TemplateMatcher, FindsTheFirstMatchingTemplate) {
  const TemplateMatcher matcher(kTemplates);
  const struct {
    const char* agent;
    std::size_t expected;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36 Edg/131.0.0.0",
       0},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36",
       1},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 "
       "Safari/605.1.15",
       2},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0", 3},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", 4},
      {"Mozilla/4.0 (compatible; MSIE x.0; Windows NT 5.1)", 9},
      {"Opera/9.80 [en] (Windows NT 6.1) Presto/2.12.388 Version/12.18", 5},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", 6},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", 7},
      {"curl/8.5.0", 8},
      {"", 9},
  };
  for (const auto& c : cases) {
    const UserAgentTestCopy agent = testCopyOf(c.agent);
    EXPECT_EQ(matcher.firstMatch(agent), c.expected) << c.agent;
    EXPECT_EQ(matcher.firstMatchNaive(agent), c.expected) << c.agent;
  }
}

TEST(TemplateMatcher, AnswersNoMatchWithoutACatchAll) {
  const std::vector<std::string_view> templates = {"curl/*", "wget/*"};
  const TemplateMatcher matcher(templates);
  EXPECT_EQ(matcher.firstMatch(testCopyOf("python-requests/2.32")), kNoTemplateMatch);
  EXPECT_EQ(matcher.firstMatch(testCopyOf("")), kNoTemplateMatch);
  EXPECT_EQ(TemplateMatcher().firstMatch(testCopyOf("curl/8")), kNoTemplateMatch);
  EXPECT_EQ(matcher.matchString(1), "wget/*");
}

// The quirks that a naive pre-check could get wrong: backtracking by one character, double stars,
// malformed classes, ranges that take a dash, bytes above 127.
TEST(TemplateMatcher, AgreesWithThePlainWalkOnQuirkyPatterns) {
  const std::vector<std::string> patterns = {
      "*aab",  "*ab",   "abc**", "abc*", "abc?",  "a*b*c",         "[a-c]x", "[!a-c]x", "[a-z]",
      "[(*)]", "[(*]x", "[abc",  "x[a-", "(x)",   "#.#*",          "*~en`*", "**",      "",
      "*?",    "a*?*b", "*a*",   "?*?",  "\xe9*", "*[\x80-\xff]*", "*aab*",  "*abab*",  "*windows*",
  };
  const std::vector<std::string> agents = {
      "aab",       "aaab",  "ab",    "abc",    "abcd",      "abcc",         "axbyc",
      "bx",        "dx",    "-",     "*",      "(x)",       "6.0",          "~en`",
      "",          "a",     "ab",    "a-b",    "\xe9t\xe9", "x\xe9",        "a~b",
      "xa-",       "aaabx", "xaabx", "aababx", "ababab",    "windowindows", "windowwindows",
      "xwindowsx",
  };
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::vector<std::string_view> one = {patterns[i]};
    const TemplateMatcher matcher(one);
    for (const std::string& agent : agents) {
      const UserAgentTestCopy copy = testCopyOf(agent);
      const std::size_t expected = WildcardMatch(copy.text, patterns[i].c_str(), 1, 0) ? 0 : kNoTemplateMatch;
      EXPECT_EQ(matcher.firstMatch(copy), expected) << "pattern \"" << patterns[i] << "\", agent \"" << agent << "\"";
    }
  }
}

// A run between two stars is searched as the matcher searches it: after a partial run fails, the
// failing character starts the run again, so an occurrence that began inside the failed part is missed.
TEST(TemplateMatcher, ALoneRunBetweenStarsIsSearchedAsTheMatcherSearches) {
  const std::vector<std::string_view> templates = {"*windows*"};
  const TemplateMatcher matcher(templates);
  EXPECT_EQ(matcher.firstMatch(testCopyOf("Mozilla/4.0 (Windows 98)")), 0u);
  EXPECT_EQ(matcher.firstMatch(testCopyOf("windowwindows")), 0u);
  // "window" then "i" fails at the run's "s"; the run starts again at that "i" and finds no "w" later
  // that begins a whole "windows".
  EXPECT_EQ(matcher.firstMatch(testCopyOf("windowindow")), kNoTemplateMatch);
  EXPECT_EQ(matcher.firstMatch(testCopyOf("windowindows")), kNoTemplateMatch);
}

std::string randomText(std::mt19937& random, std::string_view alphabet, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

// Random patterns over a small alphabet hit every element and every quirk often; agents over the same
// letters match some of them. Each pattern is checked alone (so every template's pre-check is compared
// with the matcher on every agent), then all together (so the walk order is compared too).
TEST(TemplateMatcher, AgreesWithThePlainWalkOnRandomPatterns) {
  std::mt19937 random(20261214);
  constexpr std::string_view kPatternAlphabet = "ab/1.**??#[]!-()~`\xe9";
  constexpr std::string_view kAgentAlphabet = "aab/1.-()*~`\xe9";
  std::vector<std::string> patterns;
  for (int i = 0; i < 1500; ++i) patterns.push_back(randomText(random, kPatternAlphabet, 10));
  std::vector<UserAgentTestCopy> agents;
  for (int i = 0; i < 400; ++i) agents.push_back(testCopyOf(randomText(random, kAgentAlphabet, 14)));
  // Agents made from the patterns themselves match far more often than random ones.
  for (int i = 0; i < 200; ++i) {
    std::string agent = patterns[static_cast<std::size_t>(i)];
    for (char& c : agent) {
      if (c == '*' || c == '?' || c == '#' || c == '[' || c == ']' || c == '!') c = "ab1"[random() % 3];
    }
    agents.push_back(testCopyOf(agent));
  }

  std::size_t matches = 0;
  for (const std::string& pattern : patterns) {
    const std::vector<std::string_view> one = {pattern};
    const TemplateMatcher matcher(one);
    for (const UserAgentTestCopy& agent : agents) {
      const std::size_t expected = matcher.firstMatchNaive(agent);
      matches += expected == 0;
      ASSERT_EQ(matcher.firstMatch(agent), expected)
          << "pattern \"" << pattern << "\", agent \"" << agent.view() << "\"";
    }
  }
  EXPECT_GT(matches, 1000u) << "the random agents should match some patterns";

  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const TemplateMatcher all(patterns);
  for (const UserAgentTestCopy& agent : agents) {
    ASSERT_EQ(all.firstMatch(agent), all.firstMatchNaive(agent)) << "agent \"" << agent.view() << "\"";
  }
}

// Realistic templates made of real agents' pieces, against agents from the same pieces.
TEST(TemplateMatcher, AgreesWithThePlainWalkOnRealisticTemplates) {
  const std::vector<std::string> pieces = {
      "mozilla/5.0 (",
      "windows nt 10.0",
      "; win64; x64",
      "macintosh; intel mac os x 10_15_7",
      ") ",
      "applewebkit/537.36",
      " (khtml, like gecko) ",
      "chrome/131.0.0.0",
      " safari/537.36",
      " edg/131.0.0.0",
      "linux; android 14; pixel 8",
      "gecko/20100101",
      " firefox/133.0",
      "compatible; googlebot/2.1",
      "mobile",
      "version/18.1",
      "opr/115.0.0.0",
  };
  std::mt19937 random(77);
  auto agentFromPieces = [&] {
    std::string agent;
    const std::size_t count = 1 + random() % 8;
    for (std::size_t i = 0; i < count; ++i) agent += pieces[random() % pieces.size()];
    return agent;
  };
  std::vector<std::string> patterns;
  for (int i = 0; i < 800; ++i) {
    std::string agent = agentFromPieces();
    std::string pattern;
    for (char c : agent) {
      const unsigned roll = random() % 100;
      if (roll < 4) {
        pattern += '*';
      } else if (roll < 6) {
        pattern += '?';
      } else if (roll < 7 && c >= '0' && c <= '9') {
        pattern += '#';
      } else if (roll < 8) {
        pattern += "[a-z]";
      } else if (roll < 75 || pattern.empty() || pattern.back() != '*') {
        pattern += c;
      }
    }
    if (random() % 2) pattern += '*';
    patterns.push_back(pattern.substr(0, 75));
  }
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const TemplateMatcher matcher(patterns);
  std::size_t matched = 0;
  for (int i = 0; i < 3000; ++i) {
    const UserAgentTestCopy agent = testCopyOf(agentFromPieces());
    const std::size_t expected = matcher.firstMatchNaive(agent);
    matched += expected != kNoTemplateMatch;
    ASSERT_EQ(matcher.firstMatch(agent), expected) << "agent \"" << agent.view() << "\"";
  }
  EXPECT_GT(matched, 100u);
}

}  // namespace

}  // namespace qm::component::core
