// TypeSlotTable: the slot each record of a type palette stands in, so that a type's id is found
// without a walk of the palette's slots. It is a cache beside the slot array: the palette tells it
// of every record it places, records taken out may stay listed (a listed slot that no longer holds
// the record is checked and forgotten), and a change of the slots it is not told of drops the
// table, which the next look-up builds again from the slots.
#pragma once

#include "objdb/interfaces.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace qm::objdb::engine {

class FTypeDescRecord;

class TypeSlotTable {
 public:
  using Slots = std::vector<FTypeDescRecord*>;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The index of the first slot that holds the record, or kNone.
  std::size_t Find(const Slots& slots, const IFTypeDescRecord* record);
  // The record now stands in slot `index` of `slots`.
  void Placed(const Slots& slots, const FTypeDescRecord* record, std::size_t index);
  // The slots changed in a way the table was not told of.
  void Drop();

 private:
  void Build(const Slots& slots);
  bool Holds(const Slots& slots, std::size_t index, const IFTypeDescRecord* record) const;
  std::unordered_map<const IFTypeDescRecord*, std::size_t> index_;
  bool built_ = false;
};

}  // namespace qm::objdb::engine
