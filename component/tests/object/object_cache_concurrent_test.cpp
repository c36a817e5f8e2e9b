// The result cache under threads: whatever the interleaving, CacheEntries, CacheSize and the memory held
// describe exactly the entries the index holds, and the records handed out stay whole while they are
// held and are never older than what the index held when the look-up started.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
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

// Readers on several threads (so on several stripes) hit the same agents and keep the last records they
// were handed, as objects do, while a writer empties the cache, by clearing and by clean-up in turn, and
// files each agent's next generation. Each record says which agent and generation it is, and its deleter
// marks it freed. A record must not be freed while a reader holds it, must be the agent's, and must be of
// the generation published before the look-up or a later one; once nobody holds them, all are freed.
TEST(ResultCacheConcurrent, RecordsHandedOutStayAliveAndCurrentWhileEntriesAreDroppedAndFiledAgain) {
  constexpr int kReaders = 4;
  constexpr int kAgents = 8;
  constexpr int kGenerations = 200;
  constexpr std::size_t kHeld = 12;  // records each reader keeps
  ResultCache cache({true, std::int64_t{1} << 40, 100, 1800});
  std::vector<std::atomic<bool>> freed(static_cast<std::size_t>(kAgents) * (kGenerations + 1));
  auto idOf = [](int agent, int generation) { return static_cast<std::size_t>(generation) * kAgents + agent; };
  auto keyOf = [](int agent) { return "agent " + std::to_string(agent); };
  // The name is longer than a string keeps in place, so that a freed record's text is freed too.
  auto nameOf = [](int agent, int generation) {
    return "agent " + std::to_string(agent) + " generation " + std::to_string(generation) + " " + std::string(40, '.');
  };
  auto file = [&](int generation, std::int64_t now) {
    for (int agent = 0; agent < kAgents; ++agent) {
      auto* record = new CPropvalues;
      record->InternalName = nameOf(agent, generation);
      record->Majorver = agent;
      record->Minorver = generation;
      std::shared_ptr<const CPropvalues> shared(record, [&freed, id = idOf(agent, generation)](const CPropvalues* r) {
        freed[id].store(true, std::memory_order_release);
        delete r;
      });
      ASSERT_TRUE(cache.insert(keyOf(agent), std::move(shared), now));
    }
  };
  file(0, 0);
  std::atomic<int> published{0};
  std::atomic<bool> done{false};
  std::atomic<int> wrongAgent{0}, stale{0}, freedWhileHeld{0};
  std::atomic<std::int64_t> hits{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      struct Held {
        std::size_t id = 0;
        std::shared_ptr<const CPropvalues> record;
      };
      std::array<Held, kHeld> held;
      std::size_t next = 0;
      for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
        const int agent = (t + i) % kAgents;
        const int oldest = published.load(std::memory_order_acquire);
        std::shared_ptr<const CPropvalues> record = cache.FindCacheEntry(keyOf(agent), 0, true);
        if (record) {
          hits.fetch_add(1, std::memory_order_relaxed);
          const int generation = static_cast<int>(record->Minorver);
          if (record->Majorver != agent || record->InternalName != nameOf(agent, generation)) {
            wrongAgent.fetch_add(1);
          } else {
            if (generation < oldest) stale.fetch_add(1);
            held[next++ % kHeld] = Held{idOf(agent, generation), std::move(record)};
          }
        }
        // What an object still reads: its record, whole and not freed.
        for (const Held& h : held) {
          if (!h.record) continue;
          if (freed[h.id].load(std::memory_order_acquire)) freedWhileHeld.fetch_add(1);
          if (h.record->InternalName.size() != nameOf(h.record->Majorver, static_cast<int>(h.record->Minorver)).size())
            wrongAgent.fetch_add(1);
        }
      }
    });
  }
  // Clean-ups see every entry idle past the timeout of 100 seconds.
  for (int generation = 1; generation <= kGenerations; ++generation) {
    if (generation % 2 == 0)
      cache.ClearCache();
    else
      cache.CleanCache(1000);
    file(generation, 0);
    published.store(generation, std::memory_order_release);
    std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();

  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(wrongAgent.load(), 0);
  EXPECT_EQ(stale.load(), 0) << "a record older than the generation filed before the look-up";
  EXPECT_EQ(freedWhileHeld.load(), 0);
  cache.ClearCache();
  EXPECT_EQ(cache.counters().MemoryBytes, 0) << "what the hits added goes with the entries";
  int leaked = 0;
  for (const std::atomic<bool>& f : freed) leaked += f.load() ? 0 : 1;
  EXPECT_EQ(leaked, 0) << "records nobody holds any more";
}

// A hit hands out a reference that counts where only the asking thread's stripe writes: the first
// thread to hit an entry counts in the record's own block, every other thread in a holder of its own
// made at its first hit, so that the record's count no longer moves with each request.
TEST(ResultCacheConcurrent, HitsOnOtherThreadsLeaveTheRecordsOwnCountAlone) {
  ResultCache cache({true, std::int64_t{1} << 40, 3600, 1800});
  const auto record = std::make_shared<const CPropvalues>();
  ASSERT_TRUE(cache.insert("ua", record, 0));
  const long filed = record.use_count();  // this test's and the entry's
  std::shared_ptr<const CPropvalues> home = cache.FindCacheEntry("ua", 0);
  EXPECT_EQ(record.use_count(), filed + 1) << "the first thread holds the record itself";
  home.reset();

  std::vector<std::shared_ptr<const CPropvalues>> held;
  long afterFirstHit = 0;
  long afterManyHits = 0;
  auto hits = [&] {
    held.push_back(cache.FindCacheEntry("ua", 0, true));
    afterFirstHit = record.use_count();
    for (int i = 0; i < 100; ++i) held.push_back(cache.FindCacheEntry("ua", 0, true));
    afterManyHits = record.use_count();
  };
  // Stripes are handed out in turn: a thread that got this thread's starts one that gets the next.
  const std::size_t mine = ThreadStripe();
  std::thread other([&] {
    if (ThreadStripe() != mine)
      hits();
    else
      std::thread(hits).join();
  });
  other.join();
  EXPECT_EQ(afterFirstHit, filed + 1) << "the other thread's holder";
  EXPECT_EQ(afterManyHits, afterFirstHit) << "a hit on another thread leaves the record's count alone";
  for (const auto& copy : held) EXPECT_EQ(copy.get(), record.get());

  cache.ClearCache();
  EXPECT_EQ(record.use_count(), filed) << "the holder lives while objects hold its copies";
  held.clear();
  EXPECT_EQ(record.use_count(), 1) << "then the record is this test's alone";
}

}  // namespace

}  // namespace qm::component::object
