// TypeSlotTable (see type_slot_table.h).
#include "objdb/engine/internal/types/type_slot_table.h"

#include "objdb/engine/internal/types/type_desc_record.h"

namespace qm::objdb::engine {

namespace {

const IFTypeDescRecord* Face(const FTypeDescRecord* record) {
  return record;
}

}  // namespace

// The bounds check covers a listed index that lies past the end of slots that have since shrunk.
bool TypeSlotTable::Holds(const Slots& slots, std::size_t index, const IFTypeDescRecord* record) const {
  return index < slots.size() && slots[index] && Face(slots[index]) == record;
}

void TypeSlotTable::Build(const Slots& slots) {
  index_.clear();
  index_.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i]) index_.emplace(Face(slots[i]), i);  // a record listed twice: its first slot
  built_ = true;
}

std::size_t TypeSlotTable::Find(const Slots& slots, const IFTypeDescRecord* record) {
  if (!record) return kNone;
  if (!built_) Build(slots);
  const auto it = index_.find(record);
  // An unlisted record is answered without a walk, so a placement must be told through Placed or
  // followed by Drop, or the record stays unfound.
  if (it == index_.end()) return kNone;
  if (Holds(slots, it->second, record)) return it->second;
  // The record left that slot; it stands in no other unless it was placed again untold.
  index_.erase(it);
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (Holds(slots, i, record)) {
      index_.emplace(record, i);
      return i;
    }
  return kNone;
}

void TypeSlotTable::Placed(const Slots& slots, const FTypeDescRecord* record, std::size_t index) {
  if (!built_ || !record) return;
  const auto [it, added] = index_.try_emplace(Face(record), index);
  // The lower slot wins while it still holds the record: listed at 2 and placed at 5, the entry
  // stays 2, but becomes 5 if slot 2 now holds something else.
  if (!added && !(it->second < index && Holds(slots, it->second, Face(record)))) it->second = index;
}

// Resetting built_ makes the next Find rebuild; an empty index still marked as built would answer
// kNone.
void TypeSlotTable::Drop() {
  index_.clear();
  built_ = false;
}

}  // namespace qm::objdb::engine
