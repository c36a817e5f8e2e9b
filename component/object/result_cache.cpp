// The result cache: sharded index, budget and counters.
#include "component/object/result_cache.h"

#include "platform/base/thread_annotations.h"

#include <vector>

namespace qm::component::object {

using namespace core;

namespace {

// A heap block as the allocator hands it out: the request rounded up to 16 bytes, with its 8-byte header.
constexpr std::int64_t heapBlock(std::size_t bytes) {
  return static_cast<std::int64_t>((bytes + 8 + 15) / 16 * 16);
}

std::int64_t textHeap(const std::string& text) {
  return text.capacity() > std::string().capacity() ? heapBlock(text.capacity() + 1) : 0;
}
template <class Field>
std::int64_t textHeap(const Field&) {
  return 0;
}  // numbers and flags: in place

}  // namespace

std::int64_t entryBytes(std::string_view key, const CPropvalues& record) {
  // The index node holds the key string, the entry and the cached hash; the record lives in one block
  // with its shared count (make_shared).
  // The entry: its record, idle time, size, home stripe and holder table (see ResultCache::Entry).
  std::int64_t bytes = heapBlock(sizeof(void*) + sizeof(std::string) + sizeof(std::shared_ptr<const CPropvalues>) +
                                 3 * sizeof(std::int64_t) + sizeof(void*) + sizeof(std::size_t));
  if (key.size() > std::string().capacity()) bytes += heapBlock(key.size() + 1);
  bytes += 2 * sizeof(void*);  // its share of the bucket array, which stays up to twice the entries
  bytes += heapBlock(sizeof(CPropvalues) + 16);
  bytes += textHeap(record.InternalName) + textHeap(record.NoCookiesURL);
#define QM_ENTRY_TEXT(id, name, ...) bytes += textHeap(record.name);
  QM_BUILTIN_PROPERTIES(QM_ENTRY_TEXT)
#undef QM_ENTRY_TEXT
  bytes += static_cast<std::int64_t>(record.DynamicProps.ownedBytes());
  return bytes;
}

ResultCache::Entry::~Entry() {
  StripeHolders* table = holders.load(std::memory_order_acquire);
  if (!table) return;
  for (std::atomic<StripeHolder*>& slot : table->byStripe) {
    // The holder goes with the last copy of its reference; copies that objects still hold keep it.
    if (StripeHolder* holder = slot.load(std::memory_order_acquire))
      std::shared_ptr<const CPropvalues> last = std::move(holder->self);
  }
  delete table;
}

std::shared_ptr<const CPropvalues> ResultCache::handOut(Entry& entry, std::size_t stripe) {
  // What a hit on a second stripe adds to the entry: the table of holders once, and a holder per stripe
  // (made with its block by make_shared: the block's table pointer and two counts before it).
  constexpr std::int64_t kTableBytes = heapBlock(sizeof(StripeHolders));
  constexpr std::int64_t kHolderBytes = heapBlock(sizeof(StripeHolder) + 16);
  std::uint8_t home = entry.home.load(std::memory_order_relaxed);
  if (home == stripe) return entry.values;
  if (home == kNoStripe &&
      entry.home.compare_exchange_strong(home, static_cast<std::uint8_t>(stripe), std::memory_order_relaxed))
    return entry.values;
  // Another stripe's entry: this stripe's holder, made at its first hit. Without room in the budget for
  // it the hit takes the record's own count, as the home stripe does.
  StripeHolders* table = entry.holders.load(std::memory_order_acquire);
  if (!table) {
    if (!reserveBytes(kTableBytes)) return entry.values;
    auto made = std::make_unique<StripeHolders>();
    if (entry.holders.compare_exchange_strong(table, made.get(), std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
      table = made.release();
      entry.bytes.fetch_add(kTableBytes, std::memory_order_relaxed);
    } else {
      memory_.fetch_sub(kTableBytes, std::memory_order_relaxed);  // another thread's table is `table`
    }
  }
  std::atomic<StripeHolder*>& slot = table->byStripe[stripe];
  if (StripeHolder* holder = slot.load(std::memory_order_acquire)) return holder->self;
  if (!reserveBytes(kHolderBytes)) return entry.values;
  auto made = std::make_shared<StripeHolder>();
  made->record = entry.values;
  made->self = std::shared_ptr<const CPropvalues>(made, made->record.get());
  StripeHolder* holder = nullptr;
  if (slot.compare_exchange_strong(holder, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    entry.bytes.fetch_add(kHolderBytes, std::memory_order_relaxed);
    return made->self;
  }
  // Another thread of this stripe filed its holder first: this one goes.
  memory_.fetch_sub(kHolderBytes, std::memory_order_relaxed);
  made->self.reset();
  return holder->self;
}

// The analysis cannot follow locks taken in a loop over an array.
ResultCache::ShardWriter::ShardWriter(Shard& shard) NO_THREAD_SAFETY_ANALYSIS : shard_(shard) {
  for (ReaderStripe& stripe : shard_.stripes) stripe.mutex.lock();
}

ResultCache::ShardWriter::~ShardWriter() NO_THREAD_SAFETY_ANALYSIS {
  for (ReaderStripe& stripe : shard_.stripes) stripe.mutex.unlock();
}

std::shared_ptr<const CPropvalues> ResultCache::FindCacheEntry(std::string_view key, std::int64_t now,
                                                               bool countRequest) {
  const HashedKey hashed{key, KeyHash{}(key)};
  Shard& shard = shards_[hashed.hash % kShards];
  const std::size_t stripe = ThreadStripe();
  ReaderStripe& mine = shard.stripes[stripe];
  qm::ReaderLock lock(mine.mutex);
  auto it = shard.index.find(hashed);
  if (it == shard.index.end()) {
    if (countRequest) mine.countedMisses.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (it->second.lastAccess.load(std::memory_order_relaxed) != now)
    it->second.lastAccess.store(now, std::memory_order_relaxed);
  (countRequest ? mine.countedHits : mine.otherHits).fetch_add(1, std::memory_order_relaxed);
  return handOut(it->second, stripe);
}

bool ResultCache::HasRoom() const {
  return memory_.load(std::memory_order_relaxed) < options_.perfCacheMaximum;
}

bool ResultCache::reserveRoom(std::int64_t bytes) {
  if (!reserveBytes(bytes)) return false;
  const std::int64_t grown = size_.fetch_add(kCacheEntryBytes, std::memory_order_relaxed) + kCacheEntryBytes;
  std::int64_t peak = peakSize_.load(std::memory_order_relaxed);
  while (grown > peak && !peakSize_.compare_exchange_weak(peak, grown, std::memory_order_relaxed)) {
  }
  entries_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool ResultCache::reserveBytes(std::int64_t bytes) {
  std::int64_t memory = memory_.load(std::memory_order_relaxed);
  do {
    if (memory + bytes > options_.perfCacheMaximum) return false;
  } while (!memory_.compare_exchange_weak(memory, memory + bytes, std::memory_order_relaxed));
  return true;
}

void ResultCache::release(std::int64_t bytes) {
  memory_.fetch_sub(bytes, std::memory_order_relaxed);
  size_.fetch_sub(kCacheEntryBytes, std::memory_order_relaxed);
  entries_.fetch_sub(1, std::memory_order_relaxed);
}

bool ResultCache::insert(std::string_view key, std::shared_ptr<const CPropvalues> record, std::int64_t now) {
  if (!options_.perfMode || !record) return false;
  const HashedKey hashed{key, KeyHash{}(key)};
  const std::int64_t bytes = entryBytes(key, *record);
  Shard& shard = shards_[hashed.hash % kShards];
  ShardWriter lock(shard);
  // Two requests that missed on the same new user agent: the first entry stays, the counters count one.
  if (shard.index.find(hashed) != shard.index.end()) return false;
  if (!reserveRoom(bytes)) return false;
  shard.index.try_emplace(std::string(key), std::move(record), now, bytes);
  return true;
}

void ResultCache::CleanCache(std::int64_t now) {
  for (Shard& shard : shards_) {
    std::vector<std::shared_ptr<const CPropvalues>> released;  // freed after the lock is left
    ShardWriter lock(shard);
    for (auto it = shard.index.begin(); it != shard.index.end();) {
      if (now - it->second.lastAccess.load(std::memory_order_relaxed) > options_.perfCacheTimeout) {
        released.push_back(std::move(it->second.values));
        release(it->second.bytes.load(std::memory_order_relaxed));
        it = shard.index.erase(it);
      } else {
        ++it;
      }
    }
  }
  cleanups_.fetch_add(1, std::memory_order_relaxed);
}

void ResultCache::ClearCache() {
  // Each shard gives back what it held under its own lock, so an entry filed meanwhile in a shard already
  // emptied keeps its share of the counters: CacheEntries, CacheSize and the memory always describe the
  // entries the index really holds.
  for (Shard& shard : shards_) {
    Index dropped;
    {
      ShardWriter lock(shard);
      dropped.swap(shard.index);
      for (const auto& [key, entry] : dropped) release(entry.bytes.load(std::memory_order_relaxed));
      for (ReaderStripe& stripe : shard.stripes) {
        stripe.countedHits.store(0, std::memory_order_relaxed);
        stripe.otherHits.store(0, std::memory_order_relaxed);
        stripe.countedMisses.store(0, std::memory_order_relaxed);
      }
    }
  }  // the dropped entries are freed outside the lock
  peakSize_ = size_.load(std::memory_order_relaxed);
  hits_ = 0;
  totalHits_ = 0;
  cleanups_ = 0;
}

CacheCounters ResultCache::counters() {
  CacheCounters c;
  c.CacheSize = size_.load(std::memory_order_relaxed);
  c.MemoryBytes = memory_.load(std::memory_order_relaxed);
  c.CachePeakSize = peakSize_.load(std::memory_order_relaxed);
  c.CacheEntries = entries_.load(std::memory_order_relaxed);
  c.CacheHits = hits_.load(std::memory_order_relaxed);
  c.TotalHits = totalHits_.load(std::memory_order_relaxed);
  for (Shard& shard : shards_) {
    for (ReaderStripe& stripe : shard.stripes) {
      qm::ReaderLock lock(stripe.mutex);
      const std::int64_t countedHits = stripe.countedHits.load(std::memory_order_relaxed);
      c.CacheHits += countedHits + stripe.otherHits.load(std::memory_order_relaxed);
      c.TotalHits += countedHits + stripe.countedMisses.load(std::memory_order_relaxed);
    }
  }
  c.CacheCleanups = cleanups_.load(std::memory_order_relaxed);
  return c;
}

}  // namespace qm::component::object
