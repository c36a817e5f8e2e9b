// The result cache: the outcome of Initialize per user agent, for every object of the process. A hit
// hands out a shared reference to the stored record, never a copy. The cache counts a fixed 1500 bytes
// per entry against its budget, removes idle entries at clean-up, and belongs to one published set of
// definitions, so a reload starts a new, empty cache. Which entries to insert is Initialize's business.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "component/core/property_records.h"

inline constexpr std::int64_t kCacheEntryBytes = 1500;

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
};

class ResultCache {
 public:
  explicit ResultCache(CacheOptions options = {}) : options_(options) {}
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  const CacheOptions& options() const { return options_; }

  // The entry's record, or null. A hit resets the entry's idle time to `now` and counts a cache hit.
  // `countRequest` also counts the Initialize that looks (TotalHits), under the same lock.
  std::shared_ptr<const CPropvalues> FindCacheEntry(std::string_view key, std::int64_t now, bool countRequest = false);
  // True while one more entry fits the budget.
  bool HasRoom() const;
  // Files the record under the key (at most 999 bytes, case kept). A key already present keeps its
  // first entry; a full budget stores nothing. True when stored.
  bool insert(std::string_view key, std::shared_ptr<const CPropvalues> record, std::int64_t now);
  // Removes the entries idle for longer than the timeout and counts one clean-up.
  void CleanCache(std::int64_t now);
  // Removes every entry and zeroes every counter.
  void ClearCache();

  void countInitialize() { totalHits_.fetch_add(1, std::memory_order_relaxed); }
  CacheCounters counters();

 private:
  struct Entry {
    std::shared_ptr<const CPropvalues> values;
    std::int64_t lastAccess = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;
  // The index is split by hash so that requests on many threads rarely meet on one lock.
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    std::mutex mutex;  // the cache's critical section for this part of the index
    Index index;
    std::int64_t hits = 0;      // counted here rather than in one shared counter, so that
    std::int64_t requests = 0;  // threads answering different agents never share a cache line
  };

  bool reserveRoom();

  const CacheOptions options_;
  std::array<Shard, kShards> shards_;
  std::atomic<std::int64_t> size_{0};
  std::atomic<std::int64_t> peakSize_{0};
  std::atomic<std::int64_t> entries_{0};
  std::atomic<std::int64_t> hits_{0};
  std::atomic<std::int64_t> totalHits_{0};
  std::atomic<std::int64_t> cleanups_{0};
};
