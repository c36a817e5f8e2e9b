// ValueHandles: one table for the process, every entry owned by one document (see value_handles.h).
// A handle is the entry's index plus one in the low 20 bits and the entry's generation in the high
// 12, scrambled with a key drawn when the process starts, so that words written by another run do
// not decode to live entries. Freed entries are reused oldest first, which keeps a generation from
// coming round again soon.
#include "objdb/engine/internal/values/value_handles.h"

#include "platform/base/thread_annotations.h"

#include <deque>
#include <mutex>
#include <random>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kIndexBits = 20;
constexpr DWORD kIndexMask = (1u << kIndexBits) - 1;
constexpr DWORD kMaxEntries = kIndexMask - 1;
constexpr DWORD kGenerationMask = 0xFFF;

struct Entry {
  void* pointer = nullptr;
  DWORD docId = 0;
  DWORD generation = 1;
  bool used = false;
};

struct Table {
  qm::Mutex mutex;
  std::vector<Entry> entries GUARDED_BY(mutex);
  std::deque<DWORD> free GUARDED_BY(mutex);
  DWORD key = 0;
  Table() {
    std::random_device device;
    // The low bits are all ones, which no index takes, so no live handle is 0.
    key = (static_cast<DWORD>(device()) & ~kIndexMask) | kIndexMask;
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

DWORD Encode(const Table& table, DWORD index, DWORD generation) {
  const DWORD raw = ((generation & kGenerationMask) << kIndexBits) | (index + 1);
  return raw ^ table.key;
}

bool Decode(const Table& table, DWORD handle, DWORD* index, DWORD* generation) REQUIRES(table.mutex) {
  if (!handle) return false;
  const DWORD raw = handle ^ table.key;
  const DWORD slot = raw & kIndexMask;
  if (slot == 0 || slot > table.entries.size()) return false;
  *index = slot - 1;
  *generation = raw >> kIndexBits;
  return true;
}

}  // namespace

DWORD ValueHandles::Register(DWORD docId, void* pointer) {
  if (!pointer) return 0;
  Table& table = TheTable();
  qm::MutexLock lock(table.mutex);
  DWORD index;
  if (!table.free.empty()) {
    index = table.free.front();
    table.free.pop_front();
  } else {
    if (table.entries.size() >= kMaxEntries) return 0;
    index = static_cast<DWORD>(table.entries.size());
    table.entries.emplace_back();
  }
  Entry& entry = table.entries[index];
  entry.pointer = pointer;
  entry.docId = docId;
  entry.used = true;
  return Encode(table, index, entry.generation);
}

void* ValueHandles::Resolve(DWORD docId, DWORD handle) {
  Table& table = TheTable();
  qm::MutexLock lock(table.mutex);
  DWORD index = 0, generation = 0;
  if (!Decode(table, handle, &index, &generation)) return nullptr;
  const Entry& entry = table.entries[index];
  if (!entry.used || entry.docId != docId || (entry.generation & kGenerationMask) != generation) return nullptr;
  return entry.pointer;
}

void ValueHandles::Release(DWORD docId, DWORD handle) {
  Table& table = TheTable();
  qm::MutexLock lock(table.mutex);
  DWORD index = 0, generation = 0;
  if (!Decode(table, handle, &index, &generation)) return;
  Entry& entry = table.entries[index];
  if (!entry.used || entry.docId != docId || (entry.generation & kGenerationMask) != generation) return;
  entry = Entry{nullptr, 0, (entry.generation + 1) & kGenerationMask, false};
  if (!entry.generation) entry.generation = 1;
  table.free.push_back(index);
}

void ValueHandles::ReleaseDocument(DWORD docId) {
  Table& table = TheTable();
  qm::MutexLock lock(table.mutex);
  for (DWORD index = 0; index < table.entries.size(); ++index) {
    Entry& entry = table.entries[index];
    if (!entry.used || entry.docId != docId) continue;
    entry = Entry{nullptr, 0, (entry.generation + 1) & kGenerationMask, false};
    if (!entry.generation) entry.generation = 1;
    table.free.push_back(index);
  }
}

std::size_t ValueHandles::LiveCount(DWORD docId) {
  Table& table = TheTable();
  qm::MutexLock lock(table.mutex);
  std::size_t live = 0;
  for (const Entry& entry : table.entries)
    if (entry.used && entry.docId == docId) ++live;
  return live;
}

}  // namespace qm::objdb::engine
