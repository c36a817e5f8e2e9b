// The shipped definitions against crawler-user-agents' instances (installed from npm by
// scripts/setup.sh into data/tests/corpora): how many are flagged Crawler, per tag of the corpus, and
// every agent that is not, with the template it got instead; and how many are named by a crawler
// template of their own (one that sets `BotCategory` and is not one of the generic crawler templates,
// whose Browser is "Crawler"), with the families they get. And uap-core's test agents (Debian's package
// uap-core): how many a template other than the root's names, and how many get the family the file
// expects, per family. The floors asserted are what the definitions reach today, so that a change of the
// definitions can only raise them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "component/core/definitions_reader.h"
#include "component/state/loaded_definitions.h"
#include "component/object/result_cache.h"
#include "component/tests/corpus_reader.h"
#include "component/object/ua_detection.h"

namespace qm::component::object {

using namespace core;

namespace {

// Crawler instances flagged Crawler, in per cent of all instances, that the definitions must keep. The
// few left unflagged are pages a person looks at inside an app: the Instagram and Facebook in-app
// browsers, editors built on Electron (VS Code, Trae) and Fluid's site-specific browser.
constexpr double kCrawlerFloorPercent = 99.7;
// Crawler instances named by a template that says which kind of crawler it is, in per cent.
constexpr double kNamedFloorPercent = 28.6;

TEST(Corpora, CrawlerInstancesAreFlaggedCrawler) {
  const std::vector<corpus::CrawlerEntry> entries = corpus::readCrawlerEntries(QM_TEST_SOURCE_DIR);
  if (entries.empty()) GTEST_SKIP() << "crawler-user-agents is not installed (scripts/setup.sh installs it)";
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions);
  const std::int32_t botCategory = definitions->core->Properties.FindPropertyId("botcategory");
  ASSERT_GE(botCategory, kFirstCustomId);
  struct Tally {
    int agents = 0;
    int crawler = 0;
    int named = 0;
  };
  std::map<std::string, int> families;  // the named ones, by Browser
  std::map<std::string, Tally> byTag;
  Tally all;
  std::ostringstream misses;
  std::ostringstream unnamed;
  for (const corpus::CrawlerEntry& entry : entries) {
    for (const std::string& agent : entry.instances) {
      const auto record = detectUserAgent(*definitions, userAgentKeyCopy(agent));
      const bool crawler = record->Crawler != 0;
      const CDynamicProp* category = record->DynamicProps.find(botCategory);
      // Named: a template of its own, not the generic crawler templates (Browser "Crawler").
      const bool named = crawler && record->Browser != "Crawler" && category && !category->PropertyValue.empty();
      ++all.agents;
      ++byTag[entry.tag].agents;
      if (named) {
        ++all.named;
        ++byTag[entry.tag].named;
        ++families[record->Browser + " (" + category->PropertyValue + ")"];
      } else if (crawler) {
        unnamed << "  [" << entry.tag << "] " << agent << " -> " << record->Browser << "\n";
      }
      if (crawler) {
        ++all.crawler;
        ++byTag[entry.tag].crawler;
      } else {
        misses << "  [" << entry.tag << "] " << agent << "\n      -> "
               << (record->InternalName.empty() ? std::string("no template (the root's default)")
                                                : "template " + record->InternalName + " (" + record->Browser + ")")
               << ", not a crawler template\n";
      }
    }
  }
  ASSERT_GT(all.agents, 1000) << "the corpus file did not read whole";
  std::ostringstream table;
  table << "Crawler flagged and named by a crawler template, per tag of crawler-user-agents:\n";
  for (const auto& [tag, tally] : byTag)
    table << "  " << tag << ": flagged " << tally.crawler << ", named " << tally.named << " of " << tally.agents
          << "\n";
  const double percent = 100.0 * all.crawler / all.agents;
  const double namedPercent = 100.0 * all.named / all.agents;
  table << "  all: flagged " << all.crawler << " (" << percent << "%), named " << all.named << " (" << namedPercent
        << "%) of " << all.agents << "\n";
  std::cout << table.str() << "Families of the named instances:\n";
  for (const auto& [family, count] : families) std::cout << "  " << family << ": " << count << "\n";
  std::cout << "Instances not flagged Crawler:\n"
            << misses.str() << "Instances flagged but not named:\n"
            << unnamed.str();
  EXPECT_GE(percent, kCrawlerFloorPercent) << table.str();
  EXPECT_GE(namedPercent, kNamedFloorPercent) << table.str();
}

// uap-core's test agents named by a template (not the root's default), in per cent, and those whose
// family agrees with the file's, in per cent of the agents whose family the file names (not "Other").
// What is left unnamed (66 agents) is a long tail of one-off programs: cloud tools and SDKs (SAP, IBM,
// CloudFoundry, go-cli), niche or dead browsers (Bunjalloo, ICE Browser, NCSA Mosaic, SerenityOS's), and
// app agents without a product token worth a template. Most of the family misses are crawlers that
// uap-core names by their token and the definitions answer with a generic crawler template ("Crawler",
// `Crawler` true), and apps over Apple's networking library, named CFNetwork.
constexpr double kUapNamedFloorPercent = 95.3;
constexpr double kUapFamilyFloorPercent = 30.6;
// Family and major version both agreeing. Most major misses are numbers without a dot, which the version
// parse does not read ("Luminary/70", "DuckDuckGo/7", "Edge/12"), and majors uap-core names its own way:
// Outlook by its year, Internet Explorer in compatibility view by its Trident version, the old Android
// browser by the Android version.
constexpr double kUapMajorFloorPercent = 27.2;
constexpr double kUapOwnFamilyFloorPercent = 64.6;

// uap-core's family names that differ from the Browser our definitions give the same program. uap-core
// tells the mobile build of a browser apart by its name ("Chrome Mobile") where the definitions keep the
// browser's name and tell the device by `MobileDevice` and `Platform`; it names a crawler's variants
// ("Googlebot-Mobile", "msnbot-media") where the definitions name the crawler; the rest are one program
// spelt two ways. A family not listed must equal our Browser without regard to case.
struct FamilyName {
  std::string_view uap;
  std::string_view ours;
};
constexpr FamilyName kFamilyNames[] = {
    // Mobile builds.
    {"Chrome Mobile", "Chrome"},
    {"Chrome Mobile iOS", "Chrome"},
    {"Chrome Mobile WebView", "Android WebView"},
    {"Mobile Safari", "Safari"},
    {"Mobile Safari UI/WKWebView", "iOS WebView"},
    {"Firefox Mobile", "Firefox"},
    {"Firefox iOS", "Firefox"},
    {"Edge Mobile", "Edge"},
    {"DuckDuckGo Mobile", "DuckDuckGo"},
    {"QQ Browser Mobile", "QQ Browser"},
    {"QQ Browser Mini", "QQ Browser"},
    {"BlackBerry WebKit", "BlackBerry"},
    // Crawler variants.
    {"Googlebot-Mobile", "Googlebot"},
    {"Googlebot-Image", "Googlebot"},
    {"msnbot-media", "msnbot"},
    {"Slurp", "Yahoo! Slurp"},
    // Spellings.
    {"Google", "Google App"},  // the search app ("GSA/")
    {"Amazon Silk", "Silk"},
    {"Yandex Browser", "Yandex"},
    {"Android", "Android Browser"},
    {"Slack Desktop Client", "Slack"},
    {"HipChat Desktop Client", "HipChat"},
    {"MacOutlook", "Outlook"},
    {"Outlook-iOS", "Outlook"},
    {"JNLP", "Java"},
    {"UP.Browser", "UP.Browser"},
    {"Openwave", "UP.Browser"},
};

std::string lowered(std::string_view text) {
  std::string value(text);
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return value;
}

bool sameFamily(std::string_view uapFamily, std::string_view ours) {
  for (const FamilyName& name : kFamilyNames)
    if (name.uap == uapFamily) return lowered(name.ours) == lowered(ours);
  return lowered(uapFamily) == lowered(ours);
}

TEST(Corpora, UapCoreTestAgentsAreNamedWithTheirFamily) {
  const std::vector<corpus::UapCase> cases = corpus::readUapCases(corpus::uapTestFile());
  if (cases.empty()) GTEST_SKIP() << corpus::uapTestFile() << " is not installed (scripts/setup.sh installs uap-core)";
  ASSERT_GT(cases.size(), 1000u) << "the test file did not read whole";
  for (const corpus::UapCase& c : cases) ASSERT_FALSE(c.family.empty()) << "no family for " << c.agent;
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions);
  // The root template is the one whose match string is a lone star; an agent it answers is not named.
  std::string rootName;
  for (const dbBrowsers& browser : definitions->core->BrowserList)
    if (browser.MatchString == "*") rootName = browser.Values.InternalName;
  ASSERT_FALSE(rootName.empty()) << "the definitions have no root template";
  struct Tally {
    int agents = 0;
    int named = 0;
    int family = 0;
    int major = 0;  // family and major version both agree
  };
  std::map<std::string, Tally> byFamily;
  Tally all;
  Tally own;         // agents named by a template of their own: not the generic crawler templates ("Crawler")
  int compared = 0;  // agents whose family the file names
  std::ostringstream unnamed;
  std::ostringstream other;
  for (const corpus::UapCase& c : cases) {
    const auto record = detectUserAgent(*definitions, userAgentKeyCopy(c.agent));
    const bool named = !record->InternalName.empty() && record->InternalName != rootName;
    Tally& tally = byFamily[c.family];
    ++tally.agents;
    ++all.agents;
    if (named) {
      ++tally.named;
      ++all.named;
    } else {
      unnamed << "  [" << c.family << "] " << c.agent << "\n";
    }
    if (c.family == "Other") continue;  // the file expects no family
    ++compared;
    const bool ownTemplate = named && record->Browser != "Crawler";
    if (ownTemplate) ++own.agents;
    if (sameFamily(c.family, record->Browser)) {
      ++tally.family;
      ++all.family;
      if (ownTemplate) ++own.family;
      if (c.major.empty() || c.major == std::to_string(record->Majorver)) {
        ++tally.major;
        ++all.major;
      }
    } else if (named) {
      other << "  [" << c.family << "] " << c.agent << "\n      -> " << record->Browser << " (template "
            << record->InternalName << ")\n";
    }
  }
  const double namedPercent = 100.0 * all.named / all.agents;
  const double familyPercent = 100.0 * all.family / compared;
  const double majorPercent = 100.0 * all.major / compared;
  const double ownPercent = 100.0 * own.family / own.agents;
  std::ostringstream table;
  table << "uap-core's test agents per family of the file: named by a template, family agreeing, family and "
           "major agreeing, of all:\n";
  for (const auto& [family, tally] : byFamily)
    table << "  " << family << ": " << tally.named << ", " << tally.family << ", " << tally.major << " of "
          << tally.agents << "\n";
  table << "  all: named " << all.named << " (" << namedPercent << "%) of " << all.agents << "; family " << all.family
        << " (" << familyPercent << "%), family and major " << all.major << " (" << majorPercent << "%) of " << compared
        << " with a family; family " << own.family << " (" << ownPercent << "%) of the " << own.agents
        << " named by a template of their own (not a generic crawler template)\n";
  std::cout << table.str() << "Agents left to the root's default:\n"
            << unnamed.str() << "Agents named with another family:\n"
            << other.str();
  EXPECT_GE(namedPercent, kUapNamedFloorPercent) << table.str();
  EXPECT_GE(familyPercent, kUapFamilyFloorPercent) << table.str();
  EXPECT_GE(majorPercent, kUapMajorFloorPercent) << table.str();
  EXPECT_GE(ownPercent, kUapOwnFamilyFloorPercent) << table.str();
}

}  // namespace

}  // namespace qm::component::object
