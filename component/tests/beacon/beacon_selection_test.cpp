// Extended-property selection (tokens, aliases, implied tests, failures), the 64-bit user-agent
// questions and the browser classes of the client test.
#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>

#include "component/beacon/browser_classes.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::beacon {

using namespace core;

namespace {

std::uint64_t bitsA(std::initializer_list<int> bits) {
  std::uint64_t mask = 0;
  for (int b : bits) mask |= extBit(b);
  return mask;
}

constexpr std::string_view kPlainAgent = "Mozilla/5.0 (Windows NT 10.0) Gecko/20100101 Firefox/120.0";
constexpr std::string_view kWow64Agent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64; Trident/4.0)";

struct SelectionCase {
  const char* what;
  std::vector<std::pair<std::string, bool>> calls;  // names, removeFlag
  std::string_view agent;
  ExtTestMasks expected;
};

TEST(ExtPropertySelection, TokensAliasesAndImpliedTests) {
  const std::uint64_t allA = ExtPropertyTestBits("all")->A;
  const SelectionCase cases[] = {
      {"comma and blank", {{"Width, Height", false}}, kPlainAgent, {bitsA({19, 20}), 0}},
      {"blank alone", {{"width height", false}}, kPlainAgent, {bitsA({19, 20}), 0}},
      {"two commas", {{"WIDTH,,height", false}}, kPlainAgent, {bitsA({19, 20}), 0}},
      {"screensize after height", {{"height", false}, {"screensize", false}}, kPlainAgent, {bitsA({19, 20}), 0}},
      {"screensize removed clears height only",
       {{"height colordepth", false}, {"screensize", true}},
       kPlainAgent,
       {bitsA({17}), 0}},
      {"all after width", {{"width", false}, {"all", false}}, kPlainAgent, {allA, 0}},
      {"all then connectionspeed",
       {{"all", false}, {"connectionspeed", false}},
       kPlainAgent,
       {allA | extBit(ExtBitA::ConnectionSpeed), 0}},
      {"flash version implies flash", {{"plugin_flashverex", false}}, kPlainAgent, {bitsA({0, 6}), 0}},
      {"flash kept while its version is chosen",
       {{"plugin_flashverex", false}, {"plugin_flash", true}},
       kPlainAgent,
       {bitsA({0, 6}), 0}},
      {"osdetails implies name and version",
       {{"osdetails", false}},
       kPlainAgent,
       {0, extBit(ExtBitB::OSDetails) | extBit(ExtBitB::OSName) | extBit(ExtBitB::OSVersion)}},
      {"browserbitsize on WOW64", {{"browserbitsize", false}}, kWow64Agent, {0, extBit(ExtBitB::BrowserBitSize)}},
      {"browserbitsize without 64-bit token adds osarch",
       {{"browserbitsize", false}},
       kPlainAgent,
       {0, extBit(ExtBitB::BrowserBitSize) | extBit(ExtBitB::OSArch)}},
      {"referer alias and cookiesenabled alias",
       {{"Referer CookiesEnabled", false}},
       kPlainAgent,
       {bitsA({ExtBitA::Referrer, ExtBitA::CookieSess}), 0}},
      {"empty list", {{"", false}}, kPlainAgent, {0, 0}},
  };
  for (const SelectionCase& c : cases) {
    ExtTestMasks masks;
    for (const auto& [names, remove] : c.calls) {
      ExtSelectionResult result = SetExtProperties(masks, names, remove, c.agent, true, false);
      ASSERT_EQ(result.hr, S_OK) << c.what << ": " << result.message;
    }
    EXPECT_EQ(masks.A, c.expected.A) << c.what;
    EXPECT_EQ(masks.B, c.expected.B) << c.what;
  }
}

TEST(ExtPropertySelection, AllSetsFiftyThreeBitsOfGroupA) {
  const ExtTestMasks all = *ExtPropertyTestBits("all");
  EXPECT_EQ(std::popcount(all.A), 53);
  EXPECT_EQ(all.B, 0u);
  for (int bit : {42, 49, 52, 56, 57, 58}) EXPECT_FALSE(hasExtBit(all.A, bit)) << bit;
}

TEST(ExtPropertySelection, CompleteInAnyCase) {
  for (std::string_view word : {"complete", "COMPLETE", "Complete"}) {
    ExtTestMasks masks;
    ASSERT_EQ(SetExtProperties(masks, word, false, kPlainAgent, true, false).hr, S_OK);
    std::uint64_t expectedA = 0;
    for (int bit = 0; bit <= 58; ++bit) expectedA |= extBit(bit);
    expectedA &= ~(extBit(ExtBitA::CookiePerm) | extBit(ExtBitA::CookieBoth));
    std::uint64_t expectedB = (extBit(22) - 1) & ~extBit(ExtBitB::Plugin_Flip4Mac);
    EXPECT_EQ(masks.A, expectedA) << word;
    EXPECT_EQ(masks.B, expectedB) << word;
  }
}

TEST(ExtPropertySelection, Failures) {
  ExtTestMasks masks;
  ExtSelectionResult bad = SetExtProperties(masks, "width, Bogus, height", false, kPlainAgent, true, false);
  EXPECT_EQ(bad.hr, E_INVALIDARG);
  EXPECT_EQ(bad.message,
            "\"bogus\" is not a valid keyword for this method.  Please consult the Vantora documentation.");
  EXPECT_EQ(masks.A, bitsA({20})) << "width applied, height not";

  ExtTestMasks untouched;
  ExtSelectionResult notLoaded = SetExtProperties(untouched, "width", false, kPlainAgent, false, false);
  EXPECT_EQ(notLoaded.hr, E_FAIL);
  EXPECT_EQ(notLoaded.message, beacon::msg::kNotInitialized);
  ExtSelectionResult after = SetExtProperties(untouched, "width", false, kPlainAgent, true, true);
  EXPECT_EQ(after.hr, E_FAIL);
  EXPECT_EQ(after.message, beacon::msg::kSetAfterGetExt);
  EXPECT_EQ(untouched, ExtTestMasks{});

  // The list is read up to its first 2999 bytes without splitting a character: a name cut there is
  // quoted whole or left out.
  std::string longList;
  while (longList.size() < 2990) longList += "width,";
  longList.resize(2997, ' ');
  ExtTestMasks cut;
  ExtSelectionResult split = SetExtProperties(cut, longList + "x\xC3\xA9", false, kPlainAgent, true, false);
  EXPECT_EQ(split.hr, E_INVALIDARG);
  EXPECT_EQ(split.message, "\"x\" is not a valid keyword for this method.  Please consult the Vantora documentation.");
  EXPECT_EQ(SetExtProperties(cut, longList + " \xC3\xA9", false, kPlainAgent, true, false).hr, S_OK)
      << "a character that does not fit whole is left out";

  // A name in neither group stops before the implied tests are added.
  ExtTestMasks flash;
  EXPECT_EQ(SetExtProperties(flash, "plugin_flashverex nothing", false, kPlainAgent, true, false).hr, E_INVALIDARG);
  EXPECT_EQ(flash.A, bitsA({6}));
}

TEST(ExtPropertySelection, IsExtPropertyNames) {
  EXPECT_TRUE(IsExtPropertyName("referer"));
  EXPECT_TRUE(IsExtPropertyName("REFERER"));
  EXPECT_TRUE(IsExtPropertyName("all"));
  EXPECT_TRUE(IsExtPropertyName("cookie_both"));
  EXPECT_TRUE(IsExtPropertyName("OSDetails"));
  EXPECT_FALSE(IsExtPropertyName("Browser"));
  EXPECT_FALSE(IsExtPropertyName("complete"));
  EXPECT_FALSE(IsExtPropertyName(std::string(2999, 'x') + "width"));
}

TEST(ExtPropertySelection, SixtyFourBitAgents) {
  struct Row {
    std::string_view agent;
    int win64;
    int os32;
    int os;
  } rows[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 64, 64, 64},
      {"Mozilla/5.0 (X11; Linux x86_64)", 64, 64, 64},
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64)", 32, 64, 64},
      {"Mozilla/5.0 (Windows NT 10.0; x64; rv:1)", 64, 32, 0},
      {"Mozilla/5.0 (Windows NT 10.0)", 0, 32, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsWin64Agent(r.agent), r.win64) << r.agent;
    EXPECT_EQ(AgentOsBitSize(r.agent, true), r.os32) << r.agent;
    EXPECT_EQ(AgentOsBitSize(r.agent, false), r.os) << r.agent;
  }
  EXPECT_EQ(IsWin64Agent(std::string(999, 'a') + "win64"), 0) << "only the first 999 characters count";
}

CPropvalues visitor(std::string browser, std::int32_t major, std::string platform) {
  CPropvalues v;
  v.Browser = std::move(browser);
  v.Majorver = major;
  v.Platform = std::move(platform);
  return v;
}

TEST(BrowserClasses, ClassesAndTheGate) {
  const BrowserClasses ie5 = ComputeBrowserClasses(visitor("IE", 5, "WinNT"));
  EXPECT_TRUE(ie5.IE && ie5.IE4Plus && ie5.IE5Plus && ie5.IE5Exactly && ie5.Windows && ie5.IE4PlusWin &&
              ie5.IE5PlusWin && ie5.Modern);
  EXPECT_FALSE(ie5.MovieCapable || ie5.IE6PlusWin || ie5.Mac);

  const BrowserClasses opera6 = ComputeBrowserClasses(visitor("Opera", 6, "Linux"));
  EXPECT_TRUE(opera6.OldOpera);
  EXPECT_FALSE(opera6.Modern);
  EXPECT_TRUE(ComputeBrowserClasses(visitor("Opera", 7, "Linux")).Modern);

  const CPropvalues ce = visitor("IE", 6, "WinCE");
  const BrowserClasses ceClasses = ComputeBrowserClasses(ce);
  EXPECT_TRUE(ceClasses.Windows && ceClasses.WindowsCE);
  EXPECT_FALSE(GetsClientTest(ceClasses, ce));

  const CPropvalues crawler = visitor("Googlebot", 2, "Unknown");
  EXPECT_FALSE(GetsClientTest(ComputeBrowserClasses(crawler), crawler));

  CPropvalues wap = visitor("Opera", 9, "Linux");
  wap.WAP = kTrueFlag;
  EXPECT_FALSE(GetsClientTest(ComputeBrowserClasses(wap), wap));

  const CPropvalues macIe = visitor("ie", 4, "MacPPC");
  const BrowserClasses mac = ComputeBrowserClasses(macIe);
  EXPECT_TRUE(mac.MacIE && mac.OldMacIE && GetsClientTest(mac, macIe));

  const BrowserClasses chrome = ComputeBrowserClasses(visitor("Chrome", 120, "Win10"));
  EXPECT_TRUE(chrome.Chrome5Plus && chrome.Modern && chrome.MovieCapable);
  EXPECT_TRUE(ComputeBrowserClasses(visitor("Safari", 4, "MacOSX")).Safari4Plus);
  EXPECT_FALSE(ComputeBrowserClasses(visitor("Firefox", 0, "Linux")).Modern);
}

}  // namespace

}  // namespace qm::component::beacon
