// The result cache: the outcome of Initialize per user agent, for every object of the process. A hit
// hands out a shared reference to the stored record, never a copy. The budget (perfCacheMaximum) is held
// against the memory each entry really takes (its key, index node, record and the record's own heap
// parts, entryBytes), so the budget an administrator sets is the memory the cache uses; CacheSize and
// CachePeakSize keep their documented accounting of 1500 bytes per entry. Idle entries are removed at
// clean-up; a cache belongs to one published set of definitions, so a reload starts a new, empty
// cache. Which entries to insert is Initialize's business.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "component/core/property_records.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/thread_stripe.h"

namespace qm::component::object {

inline constexpr std::int64_t kCacheEntryBytes = 1500;  // what CacheSize counts per entry

// The heap an entry for this key and record takes: index node and key, the record with its control block,
// the record's texts that do not fit in place, and the DynamicProps table and members only it holds.
std::int64_t entryBytes(std::string_view key, const core::CPropvalues& record);

struct CacheOptions {
  bool perfMode = true;                        // new entries and clean-ups only while on
  std::int64_t perfCacheMaximum = 450000;      // byte budget
  std::int64_t perfCacheTimeout = 3600;        // seconds an entry may stay unused
  std::int64_t perfCacheCleanInterval = 1800;  // seconds between clean-ups
};

struct CacheCounters {
  std::int64_t CacheSize = 0;
  std::int64_t CachePeakSize = 0;
  std::int64_t CacheEntries = 0;
  std::int64_t CacheHits = 0;
  std::int64_t TotalHits = 0;
  std::int64_t CacheCleanups = 0;
  std::int64_t MemoryBytes = 0;  // what the entries really take, held against the budget
};

class ResultCache {
 public:
  explicit ResultCache(CacheOptions options = {}) : options_(options) {}
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  const CacheOptions& options() const { return options_; }

  // The entry's record, or null. A hit resets the entry's idle time to `now` and counts a cache hit.
  // `countRequest` also counts the Initialize that looks (TotalHits), under the same lock. The reference
  // handed out counts in a block of the calling thread's stripe (see Entry), so that threads asking for
  // one agent, as every thread of a busy server does for the common ones, do not pass its count around.
  std::shared_ptr<const core::CPropvalues> FindCacheEntry(std::string_view key, std::int64_t now,
                                                          bool countRequest = false);
  // True while the entries take less memory than the budget.
  bool HasRoom() const;
  // Files the record under the key (at most 999 bytes, case kept). A key already present keeps its
  // first entry; an entry whose memory does not fit the budget left is not stored. True when stored.
  bool insert(std::string_view key, std::shared_ptr<const core::CPropvalues> record, std::int64_t now);
  // Removes the entries idle for longer than the timeout and counts one clean-up.
  void CleanCache(std::int64_t now);
  // Removes every entry and zeroes every counter; an entry another thread files meanwhile stays counted.
  void ClearCache();

  void countInitialize() { totalHits_.fetch_add(1, std::memory_order_relaxed); }
  CacheCounters counters();

 private:
  // A reference to an entry's record counted in a block of its own, which only the threads of one stripe
  // write: `self` points to the record and counts in this holder's block, `record` keeps the record alive
  // as long as any copy of `self` lives. The entry keeps `self` and lets it go when it is destroyed.
  struct StripeHolder {
    std::shared_ptr<const core::CPropvalues> record;
    std::shared_ptr<const core::CPropvalues> self;
  };
  struct StripeHolders {
    std::array<std::atomic<StripeHolder*>, kThreadStripes> byStripe{};
  };
  static constexpr std::uint8_t kNoStripe = 0xff;
  static_assert(kThreadStripes < kNoStripe);

  struct Entry {
    Entry(std::shared_ptr<const core::CPropvalues> record, std::int64_t now, std::int64_t size)
        : values(std::move(record)), lastAccess(now), bytes(size) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    std::shared_ptr<const core::CPropvalues> values;
    // Written by hits under the shard's shared lock; a hit within the same second leaves it alone, so
    // that threads answering one agent do not pass its cache line around.
    std::atomic<std::int64_t> lastAccess;
    // entryBytes when filed, and the holders made since (added under the shard's shared lock, read by
    // the shard's writer).
    std::atomic<std::int64_t> bytes;
    // The first stripe that hits the entry is handed `values` itself; every other stripe gets a holder of
    // its own, made at its first hit. Both are set once and stay until the entry is destroyed, which only
    // happens once it is out of the index and no look-up can reach it.
    std::atomic<std::uint8_t> home{kNoStripe};
    std::atomic<StripeHolders*> holders{nullptr};
  };
  // A key with its hash worked out once: the shard and the index's bucket both come from it.
  struct HashedKey {
    std::string_view text;
    std::size_t hash;
    friend bool operator==(const std::string& stored, const HashedKey& key) { return stored == key.text; }
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const HashedKey& key) const { return key.hash; }
  };
  using Index = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;
  // The index is split by hash so that requests on many threads rarely meet on one lock. Look-ups share
  // a shard's lock; filing, clean-up and clearing hold it alone.
  static constexpr std::size_t kShards = 64;
  // A shard's lock is split by thread (platform/base/thread_stripe.h): a look-up takes its own thread's
  // stripe shared and counts itself there, so that threads answering agents of one shard, or one agent
  // in turn, write no line another thread writes; filing, clean-up and clearing hold every stripe.
  // The index has a cache line of its own and is only read by look-ups.
  struct alignas(64) ReaderStripe {
    qm::SharedMutex mutex;  // the cache's critical section for this part of the index, this thread's share
    // One counter per look-up: CacheHits is the hits, TotalHits the counted look-ups.
    std::atomic<std::int64_t> countedHits{0};
    std::atomic<std::int64_t> otherHits{0};
    std::atomic<std::int64_t> countedMisses{0};
  };
  struct alignas(64) Shard {
    std::array<ReaderStripe, kThreadStripes> stripes;
    alignas(64) Index index;
  };
  // Holds every stripe of a shard's lock.
  class ShardWriter {
   public:
    explicit ShardWriter(Shard& shard);
    ~ShardWriter();
    ShardWriter(const ShardWriter&) = delete;
    ShardWriter& operator=(const ShardWriter&) = delete;

   private:
    Shard& shard_;
  };

  // The entry's record for a hit on `stripe`'s thread (under the shard's shared lock).
  std::shared_ptr<const core::CPropvalues> handOut(Entry& entry, std::size_t stripe);
  bool reserveRoom(std::int64_t bytes);
  bool reserveBytes(std::int64_t bytes);  // memory only, within the budget
  void release(std::int64_t bytes);

  const CacheOptions options_;
  std::array<Shard, kShards> shards_;
  std::atomic<std::int64_t> memory_{0};
  std::atomic<std::int64_t> size_{0};
  std::atomic<std::int64_t> peakSize_{0};
  std::atomic<std::int64_t> entries_{0};
  std::atomic<std::int64_t> hits_{0};
  std::atomic<std::int64_t> totalHits_{0};
  std::atomic<std::int64_t> cleanups_{0};
};

}  // namespace qm::component::object
