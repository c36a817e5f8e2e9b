// The shipped definitions against crawler-user-agents' instances (installed from npm by
// scripts/setup.sh into data/tests/corpora): how many are flagged Crawler, per tag of the corpus, and
// every agent that is not, with the template it got instead; and how many are named by a crawler
// template of their own (one that sets `BotCategory` and is not one of the generic crawler templates,
// whose Browser is "Crawler"), with the families they get. The floors asserted are what the definitions reach today, so
// that a change of the definitions can only raise them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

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

}  // namespace

}  // namespace qm::component::object
