// The result cache: budget, first entry kept, idle clean-up, counters.
#include <gtest/gtest.h>

#include <string>

#include "component/object/result_cache.h"

namespace qm::component::object {

using namespace core;

namespace {

std::shared_ptr<const CPropvalues> recordNamed(std::string browser) {
  auto record = std::make_shared<CPropvalues>();
  record->Browser = std::move(browser);
  return record;
}

// The budget holds the entries' real memory; CacheSize still counts 1500 bytes an entry.
TEST(ResultCache, BudgetHoldsWhatTheEntriesReallyTake) {
  ResultCache cache;  // 450,000 bytes
  const auto record = recordNamed("a browser name long enough to live on the heap");
  std::int64_t expectedMemory = 0;
  int stored = 0;
  for (int i = 0; i < 400; ++i) {
    if (!cache.HasRoom()) break;
    const std::string key = "agent " + std::to_string(i) + std::string(40, 'x');
    if (!cache.insert(key, std::make_shared<CPropvalues>(*record), 0)) break;
    expectedMemory += entryBytes(key, *record);
    ++stored;
  }
  const std::int64_t oneEntry = entryBytes("agent 0" + std::string(40, 'x'), *record);
  EXPECT_GT(oneEntry, static_cast<std::int64_t>(sizeof(CPropvalues))) << "an entry takes at least its record";
  EXPECT_EQ(stored, 450000 / oneEntry) << "as many entries as their real size allows";
  EXPECT_FALSE(cache.insert("agent 999" + std::string(40, 'x'), std::make_shared<CPropvalues>(*record), 0))
      << "a full budget stores nothing";
  const CacheCounters counters = cache.counters();
  EXPECT_EQ(counters.MemoryBytes, expectedMemory);
  EXPECT_LE(counters.MemoryBytes, 450000);
  EXPECT_EQ(counters.CacheSize, 1500 * stored);
  EXPECT_EQ(counters.CachePeakSize, 1500 * stored);
  EXPECT_EQ(counters.CacheEntries, stored);
}

TEST(ResultCache, EntryBytesCountTheRecordsHeapParts) {
  CPropvalues small;
  CPropvalues large;
  large.Browser = std::string(200, 'b');
  CDynamicProp prop;
  prop.PropertyId = 600;
  prop.PropertyName = "RenderingEngine";
  prop.LowerName = "renderingengine";
  prop.PropertyValue = std::string(100, 'v');
  large.DynamicProps.set(prop);
  EXPECT_GE(entryBytes("ua", large) - entryBytes("ua", small),
            200 + 100 + static_cast<std::int64_t>(sizeof(CDynamicProp)));
  EXPECT_GE(entryBytes(std::string(500, 'k'), small) - entryBytes("ua", small), 500);
  const std::int64_t ownTable = entryBytes("ua", large);
  const CPropvalues sharing = large;  // shares the DynamicProps table, as a template and its result do
  EXPECT_LT(entryBytes("ua", sharing), ownTable) << "a shared table is counted by nobody's entry";
}

TEST(ResultCache, LimitsAndOptions) {
  const auto record = recordNamed("x");
  const std::int64_t oneEntry = entryBytes("ua", *record);
  struct Case {
    const char* what;
    CacheOptions options;
    bool stored;
  };
  const Case cases[] = {
      {"budget 0 stores nothing", {true, 0, 3600, 1800}, false},
      {"budget of exactly one entry", {true, oneEntry, 3600, 1800}, true},
      {"budget one byte short", {true, oneEntry - 1, 3600, 1800}, false},
      {"cache off stores nothing", {false, 450000, 3600, 1800}, false},
  };
  for (const Case& c : cases) {
    ResultCache cache(c.options);
    EXPECT_EQ(cache.insert("ua", record, 0), c.stored) << c.what;
    EXPECT_EQ(cache.FindCacheEntry("ua", 0) != nullptr, c.stored) << c.what;
  }
}

TEST(ResultCache, SecondInsertOfAKeyKeepsTheFirstEntryAndCountsOne) {
  ResultCache cache;
  EXPECT_TRUE(cache.insert("Mozilla/5.0", recordNamed("first"), 0));
  EXPECT_FALSE(cache.insert("Mozilla/5.0", recordNamed("second"), 0));
  EXPECT_TRUE(cache.insert("mozilla/5.0", recordNamed("other case"), 0)) << "keys compare with case";
  EXPECT_EQ(cache.FindCacheEntry("Mozilla/5.0", 0)->Browser, "first");
  EXPECT_EQ(cache.FindCacheEntry("mozilla/5.0", 0)->Browser, "other case");
  EXPECT_EQ(cache.counters().CacheEntries, 2);
  EXPECT_EQ(cache.counters().CacheSize, 3000);
  EXPECT_EQ(cache.counters().CacheHits, 2);
}

// Initialize's look-ups count themselves (TotalHits) whether they hit or not; every hit counts a hit.
TEST(ResultCache, LookUpsCountTheirRequestsAndHits) {
  ResultCache cache;
  cache.insert("known", recordNamed("x"), 0);
  struct Case {
    const char* key;
    bool countRequest;
    std::int64_t hits;
    std::int64_t requests;
  };
  const Case cases[] = {
      {"known", true, 1, 1},
      {"unknown", true, 1, 2},
      {"known", false, 2, 2},
      {"unknown", false, 2, 2},
  };
  for (const Case& c : cases) {
    cache.FindCacheEntry(c.key, 0, c.countRequest);
    const CacheCounters counters = cache.counters();
    EXPECT_EQ(counters.CacheHits, c.hits) << c.key << " " << c.countRequest;
    EXPECT_EQ(counters.TotalHits, c.requests) << c.key << " " << c.countRequest;
  }
  cache.countInitialize();
  EXPECT_EQ(cache.counters().TotalHits, 3);
}

TEST(ResultCache, HitHandsOutTheStoredRecordWithoutCopying) {
  ResultCache cache;
  auto record = recordNamed("shared");
  cache.insert("ua", record, 0);
  EXPECT_EQ(cache.FindCacheEntry("ua", 0).get(), record.get());
}

TEST(ResultCache, CleanUpRemovesOnlyEntriesIdleLongerThanTheTimeout) {
  ResultCache cache({true, 450000, 100, 1800});
  cache.insert("old", recordNamed("x"), 1000);
  cache.insert("exactly", recordNamed("x"), 1100);
  cache.insert("hit", recordNamed("x"), 1000);
  cache.FindCacheEntry("hit", 1150);  // a hit resets the idle time
  cache.CleanCache(1200);
  EXPECT_EQ(cache.FindCacheEntry("old", 1200), nullptr);
  EXPECT_NE(cache.FindCacheEntry("exactly", 1200), nullptr) << "idle exactly the timeout stays";
  EXPECT_NE(cache.FindCacheEntry("hit", 1200), nullptr);
  CacheCounters counters = cache.counters();
  EXPECT_EQ(counters.CacheEntries, 2);
  EXPECT_EQ(counters.CacheSize, 3000);
  EXPECT_EQ(counters.CachePeakSize, 4500);
  EXPECT_EQ(counters.MemoryBytes, entryBytes("exactly", *recordNamed("x")) + entryBytes("hit", *recordNamed("x")))
      << "a removed entry gives its memory back";
  EXPECT_EQ(counters.CacheCleanups, 1);

  cache.CleanCache(1200);
  EXPECT_EQ(cache.counters().CacheCleanups, 2) << "a clean-up with nothing idle still counts";
}

TEST(ResultCache, ClearEmptiesAndZeroesEveryCounter) {
  ResultCache cache;
  cache.insert("a", recordNamed("x"), 0);
  cache.FindCacheEntry("a", 0);
  cache.countInitialize();
  cache.CleanCache(0);
  cache.ClearCache();
  const CacheCounters counters = cache.counters();
  EXPECT_EQ(counters.CacheSize, 0);
  EXPECT_EQ(counters.MemoryBytes, 0);
  EXPECT_EQ(counters.CachePeakSize, 0);
  EXPECT_EQ(counters.CacheEntries, 0);
  EXPECT_EQ(counters.CacheHits, 0);
  EXPECT_EQ(counters.TotalHits, 0);
  EXPECT_EQ(counters.CacheCleanups, 0);
  EXPECT_EQ(cache.FindCacheEntry("a", 0), nullptr);
}

}  // namespace

}  // namespace qm::component::object
