// The result cache: budget, first entry kept, idle clean-up, counters.
#include <gtest/gtest.h>

#include <string>

#include "component/result_cache.h"

namespace {

std::shared_ptr<const CPropvalues> recordNamed(std::string browser) {
  auto record = std::make_shared<CPropvalues>();
  record->Browser = std::move(browser);
  return record;
}

TEST(ResultCache, DefaultBudgetHoldsThreeHundredEntries) {
  ResultCache cache;
  int stored = 0;
  for (int i = 0; i < 400; ++i) {
    if (!cache.HasRoom()) break;
    if (cache.insert("agent " + std::to_string(i), recordNamed("x"), 0)) ++stored;
  }
  EXPECT_EQ(stored, 300);
  EXPECT_FALSE(cache.HasRoom());
  EXPECT_FALSE(cache.insert("one more", recordNamed("x"), 0)) << "a full budget stores nothing";
  const CacheCounters counters = cache.counters();
  EXPECT_EQ(counters.CacheSize, 450000);
  EXPECT_EQ(counters.CachePeakSize, 450000);
  EXPECT_EQ(counters.CacheEntries, 300);
}

TEST(ResultCache, LimitsAndOptions) {
  struct Case {
    const char* what;
    CacheOptions options;
    bool stored;
  };
  const Case cases[] = {
      {"budget 0 stores nothing", {true, 0, 3600, 1800}, false},
      {"budget of exactly one entry", {true, 1500, 3600, 1800}, true},
      {"budget one byte short", {true, 1499, 3600, 1800}, false},
      {"cache off stores nothing", {false, 450000, 3600, 1800}, false},
  };
  for (const Case& c : cases) {
    ResultCache cache(c.options);
    EXPECT_EQ(cache.insert("ua", recordNamed("x"), 0), c.stored) << c.what;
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
  EXPECT_EQ(counters.CachePeakSize, 0);
  EXPECT_EQ(counters.CacheEntries, 0);
  EXPECT_EQ(counters.CacheHits, 0);
  EXPECT_EQ(counters.TotalHits, 0);
  EXPECT_EQ(counters.CacheCleanups, 0);
  EXPECT_EQ(cache.FindCacheEntry("a", 0), nullptr);
}

}  // namespace
