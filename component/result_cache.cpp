// The result cache: sharded index, budget and counters.
#include "component/result_cache.h"

#include <vector>

std::shared_ptr<const CPropvalues> ResultCache::FindCacheEntry(std::string_view key, std::int64_t now,
                                                               bool countRequest) {
  const std::size_t hash = KeyHash{}(key);
  Shard& shard = shards_[hash % kShards];
  std::lock_guard lock(shard.mutex);
  if (countRequest) ++shard.requests;
  auto it = shard.index.find(key);
  if (it == shard.index.end()) return nullptr;
  it->second.lastAccess = now;
  ++shard.hits;
  return it->second.values;
}

bool ResultCache::HasRoom() const {
  return size_.load(std::memory_order_relaxed) + kCacheEntryBytes <= options_.perfCacheMaximum;
}

bool ResultCache::reserveRoom() {
  std::int64_t size = size_.load(std::memory_order_relaxed);
  do {
    if (size + kCacheEntryBytes > options_.perfCacheMaximum) return false;
  } while (!size_.compare_exchange_weak(size, size + kCacheEntryBytes, std::memory_order_relaxed));
  const std::int64_t grown = size + kCacheEntryBytes;
  std::int64_t peak = peakSize_.load(std::memory_order_relaxed);
  while (grown > peak && !peakSize_.compare_exchange_weak(peak, grown, std::memory_order_relaxed)) {
  }
  entries_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool ResultCache::insert(std::string_view key, std::shared_ptr<const CPropvalues> record, std::int64_t now) {
  if (!options_.perfMode || !record) return false;
  const std::size_t hash = KeyHash{}(key);
  Shard& shard = shards_[hash % kShards];
  std::lock_guard lock(shard.mutex);
  // Two requests that missed on the same new user agent: the first entry stays, the counters count one.
  if (shard.index.find(key) != shard.index.end()) return false;
  if (!reserveRoom()) return false;
  shard.index.emplace(std::string(key), Entry{std::move(record), now});
  return true;
}

void ResultCache::CleanCache(std::int64_t now) {
  for (Shard& shard : shards_) {
    std::vector<std::shared_ptr<const CPropvalues>> released;  // freed after the lock is left
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.index.begin(); it != shard.index.end();) {
      if (now - it->second.lastAccess > options_.perfCacheTimeout) {
        released.push_back(std::move(it->second.values));
        it = shard.index.erase(it);
        size_.fetch_sub(kCacheEntryBytes, std::memory_order_relaxed);
        entries_.fetch_sub(1, std::memory_order_relaxed);
      } else {
        ++it;
      }
    }
  }
  cleanups_.fetch_add(1, std::memory_order_relaxed);
}

void ResultCache::ClearCache() {
  for (Shard& shard : shards_) {
    Index dropped;
    std::lock_guard lock(shard.mutex);
    dropped.swap(shard.index);
    shard.hits = 0;
    shard.requests = 0;
  }
  size_ = 0;
  peakSize_ = 0;
  entries_ = 0;
  hits_ = 0;
  totalHits_ = 0;
  cleanups_ = 0;
}

CacheCounters ResultCache::counters() {
  CacheCounters c;
  c.CacheSize = size_.load(std::memory_order_relaxed);
  c.CachePeakSize = peakSize_.load(std::memory_order_relaxed);
  c.CacheEntries = entries_.load(std::memory_order_relaxed);
  c.CacheHits = hits_.load(std::memory_order_relaxed);
  c.TotalHits = totalHits_.load(std::memory_order_relaxed);
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    c.CacheHits += shard.hits;
    c.TotalHits += shard.requests;
  }
  c.CacheCleanups = cleanups_.load(std::memory_order_relaxed);
  return c;
}
