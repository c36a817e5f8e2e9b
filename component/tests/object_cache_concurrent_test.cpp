// The result cache's counters under threads that file entries while it is cleared: whatever the
// interleaving, CacheEntries, CacheSize and the memory held describe exactly the entries the index holds.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "component/object/result_cache.h"

namespace qm::component::object {

using namespace core;

namespace {

TEST(ResultCacheConcurrent, CountersMatchTheEntriesAfterClearingUnderInserts) {
  constexpr int kThreads = 4;
  constexpr int kAgentsPerThread = 4000;
  ResultCache cache({true, std::int64_t{1} << 40, 3600, 1800});  // a budget nothing reaches
  const auto record = std::make_shared<const CPropvalues>();
  auto keyOf = [](int thread, int i) { return "agent " + std::to_string(thread) + "/" + std::to_string(i); };

  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAgentsPerThread; ++i) cache.insert(keyOf(t, i), record, 0);
      running.fetch_sub(1);
    });
  }
  int clears = 0;
  while (running.load() > 0) {
    cache.ClearCache();
    ++clears;
  }
  for (std::thread& thread : threads) thread.join();

  std::int64_t present = 0;
  std::int64_t memory = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kAgentsPerThread; ++i) {
      const std::string key = keyOf(t, i);
      if (cache.FindCacheEntry(key, 0)) {
        ++present;
        memory += entryBytes(key, *record);
      }
    }
  }
  const CacheCounters counters = cache.counters();
  EXPECT_GT(clears, 0);
  EXPECT_EQ(counters.CacheEntries, present) << "after " << clears << " clearings";
  EXPECT_EQ(counters.CacheSize, kCacheEntryBytes * present);
  EXPECT_EQ(counters.MemoryBytes, memory);
  EXPECT_GE(counters.CachePeakSize, counters.CacheSize);

  cache.ClearCache();
  const CacheCounters cleared = cache.counters();
  EXPECT_EQ(cleared.CacheEntries, 0);
  EXPECT_EQ(cleared.CacheSize, 0);
  EXPECT_EQ(cleared.MemoryBytes, 0);
  EXPECT_EQ(cleared.CachePeakSize, 0);
}

// Hits and misses counted on many threads, some of the same agents at once, all reach the counters, and a
// clearing zeroes what every thread counted.
TEST(ResultCacheConcurrent, LookUpsOnManyThreadsAreAllCountedAndAllCleared) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  ResultCache cache({true, std::int64_t{1} << 40, 3600, 1800});
  const auto record = std::make_shared<const CPropvalues>();
  const std::string filed[] = {"filed 0", "filed 1", "filed 2", "filed 3"};
  for (const std::string& key : filed) ASSERT_TRUE(cache.insert(key, record, 0));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Per round: a counted hit, an uncounted hit and a counted miss.
        if (cache.FindCacheEntry(filed[(t + i) % 4], 0, true) != record) wrong.fetch_add(1);
        if (cache.FindCacheEntry(filed[i % 4], 0, false) != record) wrong.fetch_add(1);
        if (cache.FindCacheEntry("never filed", 0, true)) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  const CacheCounters counters = cache.counters();
  EXPECT_EQ(counters.CacheHits, 2 * kThreads * kRounds) << "a counted and an uncounted hit per round";
  EXPECT_EQ(counters.TotalHits, 2 * kThreads * kRounds) << "a counted hit and a counted miss per round";

  cache.ClearCache();
  const CacheCounters cleared = cache.counters();
  EXPECT_EQ(cleared.CacheHits, 0);
  EXPECT_EQ(cleared.TotalHits, 0);
  EXPECT_EQ(cleared.CacheEntries, 0);
}

}  // namespace

}  // namespace qm::component::object
