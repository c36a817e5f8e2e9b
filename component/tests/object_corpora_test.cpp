// The shipped definitions against crawler-user-agents' instances (installed from npm by
// scripts/setup.sh into data/tests/corpora): how many are flagged Crawler, per tag of the corpus, and
// every agent that is not, with the template it got instead. The floor asserted is what the
// definitions reach today, so that a change of the definitions can only raise it.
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

namespace {

// Crawler instances flagged Crawler, in per cent of all instances, that the definitions must keep. The
// few left unflagged are pages a person looks at inside an app: the Instagram and Facebook in-app
// browsers, editors built on Electron (VS Code, Trae) and Fluid's site-specific browser.
constexpr double kCrawlerFloorPercent = 99.7;

TEST(Corpora, CrawlerInstancesAreFlaggedCrawler) {
  const std::vector<corpus::CrawlerEntry> entries = corpus::readCrawlerEntries(QM_TEST_SOURCE_DIR);
  if (entries.empty()) GTEST_SKIP() << "crawler-user-agents is not installed (scripts/setup.sh installs it)";
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions);
  struct Tally {
    int agents = 0;
    int crawler = 0;
  };
  std::map<std::string, Tally> byTag;
  Tally all;
  std::ostringstream misses;
  for (const corpus::CrawlerEntry& entry : entries) {
    for (const std::string& agent : entry.instances) {
      const auto record = detectUserAgent(*definitions, userAgentKeyCopy(agent));
      const bool crawler = record->Crawler != 0;
      ++all.agents;
      ++byTag[entry.tag].agents;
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
  table << "Crawler flagged, per tag of crawler-user-agents:\n";
  for (const auto& [tag, tally] : byTag)
    table << "  " << tag << ": " << tally.crawler << " of " << tally.agents << "\n";
  const double percent = 100.0 * all.crawler / all.agents;
  table << "  all: " << all.crawler << " of " << all.agents << " (" << percent << "%)\n";
  std::cout << table.str() << "Instances not flagged Crawler:\n" << misses.str();
  EXPECT_GE(percent, kCrawlerFloorPercent) << table.str();
}

}  // namespace

}  // namespace qm::component::object
