// The fast detection path against the plain walk, on the shipped definitions and every real agent the
// project keeps (the definitions table, the benchmark corpus and crawler-user-agents' instances under
// data/tests/corpora when installed): every property of every agent must be equal.
#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/core/definitions_reader.h"
#include "component/core/wildcard_match.h"
#include "component/state/loaded_definitions.h"
#include "component/object/result_cache.h"
#include "component/tests/corpus_reader.h"
#include "component/object/ua_detection.h"

namespace qm::component::object {

using namespace core;

namespace {

std::filesystem::path sourceDir() {
  return QM_TEST_SOURCE_DIR;
}

// The first tab-separated column of each non-comment line (the agent), or the whole line.
void readAgents(const std::filesystem::path& path, std::vector<std::string>& agents) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    agents.push_back(line.substr(0, line.find('\t')));
  }
}

std::vector<std::string> corpus() {
  std::vector<std::string> agents;
  readAgents(sourceDir() / "data" / "tests" / "user_agents.tsv", agents);
  readAgents(sourceDir() / "bench" / "data" / "user_agents.txt", agents);
  // crawler-user-agents' instances, when scripts/setup.sh has installed the package.
  for (const corpus::CrawlerEntry& entry : corpus::readCrawlerEntries(sourceDir()))
    agents.insert(agents.end(), entry.instances.begin(), entry.instances.end());
  // Made-up agents that reach the corners: empty, a zero byte, brackets, upper case, over-long.
  agents.push_back("");
  agents.push_back(std::string("Mozilla/5.0 (Windows NT 10.0)\0Chrome/120.0", 42));
  agents.push_back("Mozilla/5.0 [en] (X11; U; Linux i686) Opera 9.64");
  agents.push_back("MOZILLA/5.0 (WINDOWS NT 6.1; WOW64; TRIDENT/7.0; RV:11.0) LIKE GECKO");
  agents.push_back("Mozilla/5.0 " + std::string(1200, 'x') + " Chrome/120.0.0.0 Safari/537.36");
  return agents;
}

// Every difference between two records, one line each (empty when equal).
std::string differences(const CPropvalues& fast, const CPropvalues& plain) {
  std::ostringstream out;
  if (fast.InternalName != plain.InternalName)
    out << "InternalName " << fast.InternalName << " / " << plain.InternalName << "\n";
  if (fast.NoCookiesURL != plain.NoCookiesURL) out << "NoCookiesURL\n";
  if (fast.CookieCheckType != plain.CookieCheckType) out << "CookieCheckType\n";
  for (const BuiltinProperty& property : kBuiltinProperties) {
    bool same = true;
    visitPropertyField(fast, property.id, [&](const auto& fastField) {
      visitPropertyField(plain, property.id, [&](const auto& plainField) {
        if constexpr (std::is_same_v<decltype(fastField), decltype(plainField)>) same = fastField == plainField;
      });
    });
    if (!same) out << property.name << "\n";
  }
  const auto& fastMembers = fast.DynamicProps.members();
  const auto& plainMembers = plain.DynamicProps.members();
  if (fastMembers.size() != plainMembers.size()) out << "DynamicProps count\n";
  for (const auto& [id, member] : plainMembers) {
    const CDynamicProp* other = fast.DynamicProps.find(id);
    if (!other || other->PropertyValue != member->PropertyValue || other->PropertyName != member->PropertyName ||
        other->PropertyType != member->PropertyType || other->LowerName != member->LowerName)
      out << "dynamic " << member->PropertyName << " " << (other ? other->PropertyValue : "(none)") << " / "
          << member->PropertyValue << "\n";
  }
  return out.str();
}

TEST(FastPath, EveryPropertyOfEveryRealAgentEqualsThePlainWalk) {
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions) << "the shipped definitions do not load: " << QM_SHIPPED_DEFINITIONS;
  const std::vector<std::string> agents = corpus();
  ASSERT_GT(agents.size(), 600u) << "the corpus files were not found under " << sourceDir();
  std::set<std::string> templatesSeen;
  std::size_t filtered = 0;
  for (const std::string& agent : agents) {
    const std::string key = userAgentKeyCopy(agent);
    const auto fast = detectUserAgent(*definitions, key);
    const auto plain = detectUserAgentPlain(*definitions, key);
    const std::string diff = differences(*fast, *plain);
    EXPECT_TRUE(diff.empty()) << agent << "\n" << diff;
    templatesSeen.insert(plain->InternalName);
    if (!plain->Platform.empty()) ++filtered;
  }
  // The corpus reaches many templates and the filters, so the comparison covers both walks.
  EXPECT_GT(templatesSeen.size(), 60u);
  EXPECT_GT(filtered, 500u);
}

// The filter walk visits exactly the filters whose condition matches the agent, in their order.
TEST(FastPath, FilterWalkMatchesEveryFilterLikeThePlainWalk) {
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions);
  const auto& filters = definitions->core->UaFilters;
  ASSERT_FALSE(filters.empty());
  for (const std::string& agent : corpus()) {
    UserAgentTestCopy copy;
    makeTestCopy(userAgentKeyCopy(agent), copy);
    std::vector<std::size_t> fast;
    if (copy.length > 0) definitions->uaFilterMatcher.forEachMatch(copy, [&](std::size_t i) { fast.push_back(i); });
    std::vector<std::size_t> plain;
    for (std::size_t i = 0; i < filters.size(); ++i) {
      const std::string text(copy.view());
      if (WildcardMatch(text.c_str(), filters[i].Condition.c_str(), 1, 1) == 1) plain.push_back(i);
    }
    EXPECT_EQ(fast, plain) << agent;
  }
}

// Macs by their version: every current one gives its version text, the named releases their names.
TEST(FastPath, MacVersionsNamedByMajorAndMinor) {
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions);
  struct Case {
    const char* agent;
    const char* details;
  };
  const Case cases[] = {
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
       "Safari/605.1.15",
       "OS X 10.15.7"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10.10; rv:78.0) Gecko/20100101 Firefox/78.0", "OS X 10.10"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_6_8) AppleWebKit/534.59.10 (KHTML, like Gecko) Version/5.1.9 "
       "Safari/534.59.10",
       "OS X Snow Leopard"},
      {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X 10_1_5) AppleWebKit/85 (KHTML, like Gecko) Safari/85", "OS X Puma"},
  };
  for (const Case& c : cases) EXPECT_EQ(detectUserAgent(*definitions, c.agent)->OSDetails, c.details) << c.agent;
}

// A flood of distinct agents against a 10 MB budget: the heap grows by at most the budget (the heap's
// own figures; a build whose allocator keeps none, as under the address sanitizer, shows no growth).
TEST(FastPath, FloodOfDistinctAgentsStaysWithinTheCacheBudget) {
  const auto definitions = corpus::shippedDefinitions();
  ASSERT_TRUE(definitions);
  constexpr std::int64_t kBudget = 10'000'000;
  ResultCache cache({true, kBudget, 3600, 1800});
  std::mt19937_64 random(16);
  auto agentNumber = [&random] { return std::to_string(random() % 1'000'000'000); };
  std::vector<std::string> agents;
  for (int i = 0; i < 20000; ++i) {
    agents.push_back("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
                     agentNumber() + ".0." + agentNumber() + " Safari/537.36 " + agentNumber());
  }
  const std::size_t before = mallinfo2().uordblks;
  int stored = 0;
  for (const std::string& agent : agents) {
    const std::string key = userAgentKeyCopy(agent);
    if (cache.FindCacheEntry(key, 0)) continue;
    auto record = detectUserAgent(*definitions, key);
    if (cache.HasRoom() && cache.insert(key, std::move(record), 0)) ++stored;
  }
  const std::size_t after = mallinfo2().uordblks;
  const CacheCounters counters = cache.counters();
  EXPECT_GT(stored, 500) << "the budget holds a useful number of entries";
  EXPECT_LT(stored, 20000) << "the budget was reached";
  EXPECT_LE(counters.MemoryBytes, kBudget);
  EXPECT_EQ(counters.CacheEntries, stored);
  EXPECT_LE(static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before), kBudget)
      << stored << " entries took " << (after - before) << " bytes of heap";
}

}  // namespace

}  // namespace qm::component::object
