// The property index and the value records (see property_records.h). The built-in list itself lives in
// builtin_properties.h; this file only walks it.
#include "component/core/property_records.h"

#include <algorithm>
#include <stdexcept>

namespace qm::component::core {

namespace proptext {

std::string lowerAsciiCopy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

std::size_t findLower(std::string_view text, std::string_view lowerNeedle, std::size_t from) {
  if (lowerNeedle.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (text.size() < lowerNeedle.size()) return std::string_view::npos;
  const std::size_t last = text.size() - lowerNeedle.size();
  for (std::size_t i = from; i <= last; ++i) {
    if (lowerAscii(text[i]) != lowerNeedle[0]) continue;
    std::size_t k = 1;
    while (k < lowerNeedle.size() && lowerAscii(text[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

bool containsLower(std::string_view text, std::string_view lowerNeedle) {
  return findLower(text, lowerNeedle) != std::string_view::npos;
}

}  // namespace proptext

PropertyRegistry PropertyRegistry::withBuiltins() {
  PropertyRegistry registry;
  registry.declarations_.reserve(kBuiltinPropertyCount + 16);
  for (const BuiltinProperty& p : kBuiltinProperties) registry.registerProperty(p.name, p.id);
  return registry;
}

bool PropertyRegistry::registerProperty(std::string_view name, std::int32_t id, std::int32_t type) {
  CProplist declaration{id, std::string(name), type, proptext::lowerAsciiCopy(name)};
  if (byName_.contains(declaration.LowerName) || byId_.contains(id)) return false;
  const std::size_t index = declarations_.size();
  byName_.emplace(declaration.LowerName, index);
  byId_.emplace(id, index);
  if (!isHiddenFromPropertyNames(id)) names_.push_back(declaration.PropertyName);
  if (id >= kFirstCustomId) ++customCount_;
  declarations_.push_back(std::move(declaration));
  return true;
}

const CProplist* PropertyRegistry::findByName(std::string_view lowerName) const {
  auto it = byName_.find(lowerName);
  return it == byName_.end() ? nullptr : &declarations_[it->second];
}

const CProplist* PropertyRegistry::findById(std::int32_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &declarations_[it->second];
}

std::int32_t PropertyRegistry::FindPropertyId(std::string_view lowerName) const {
  const CProplist* p = findByName(lowerName);
  return p ? p->PropertyId : 0;
}

std::int32_t PropertyRegistry::FindPropertyType(std::string_view lowerName) const {
  const CProplist* p = findByName(lowerName);
  return p ? p->PropertyType : 0;
}

void PropertyRegistry::ClearPropertyIndex() {
  declarations_.clear();
  byName_.clear();
  byId_.clear();
  names_.clear();
  customCount_ = 0;
}

const CDynamicPropMap::Members& CDynamicPropMap::members() const {
  static const Members kNone;
  return table_ ? *table_ : kNone;
}

CDynamicPropTable::const_iterator CDynamicPropTable::find(std::int32_t id) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const value_type& row, std::int32_t key) { return row.first < key; });
  return (it != rows_.end() && it->first == id) ? it : rows_.end();
}

const CDynamicPropTable::Member& CDynamicPropTable::at(std::int32_t id) const {
  auto it = find(id);
  if (it == end()) throw std::out_of_range("no dynamic property with that id");
  return it->second;
}

void CDynamicPropTable::set(Member member) {
  const std::int32_t id = member->PropertyId;
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const value_type& row, std::int32_t key) { return row.first < key; });
  if (it != rows_.end() && it->first == id) {
    it->second = std::move(member);
  } else {
    rows_.emplace(it, id, std::move(member));
  }
}

bool CDynamicPropTable::erase(std::int32_t id) {
  auto it = find(id);
  if (it == end()) return false;
  rows_.erase(rows_.begin() + (it - rows_.cbegin()));
  return true;
}

CDynamicPropMap::Members& CDynamicPropMap::writableMembers() {
  if (!table_) {
    table_ = std::make_shared<Members>();
  } else if (table_.use_count() > 1) {
    // Shared with other records: detach; the members themselves stay shared.
    table_ = std::make_shared<Members>(*table_);
  }
  return *table_;
}

const CDynamicProp* CDynamicPropMap::find(std::int32_t id) const {
  if (!table_) return nullptr;
  auto it = table_->find(id);
  return it == table_->end() ? nullptr : it->second.get();
}

void CDynamicPropMap::set(CDynamicProp prop) {
  set(std::make_shared<const CDynamicProp>(std::move(prop)));
}

void CDynamicPropMap::set(Member member) {
  if (!member) return;
  writableMembers().set(std::move(member));
}

bool CDynamicPropMap::erase(std::int32_t id) {
  if (!table_ || !table_->contains(id)) return false;
  writableMembers().erase(id);
  return true;
}

std::size_t CDynamicPropMap::ownedBytes() const {
  if (!table_ || table_.use_count() > 1) return 0;
  // The table's block with its control block, and each member held by this table alone with its
  // control block and the heap parts of its texts.
  std::size_t bytes = sizeof(Members) + 32 + table_->capacity() * sizeof(Members::value_type);
  auto textBytes = [](const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; };
  for (const auto& [id, member] : *table_) {
    if (member.use_count() > 1) continue;
    bytes += sizeof(CDynamicProp) + 32 + textBytes(member->LowerName) + textBytes(member->PropertyName) +
             textBytes(member->PropertyValue);
  }
  return bytes;
}

std::int32_t CDynamicPropMap::FindDynamicPropertyId(std::string_view lowerName) const {
  if (!table_) return 0;
  for (const auto& [id, member] : *table_)
    if (member->LowerName == lowerName) return member->PropertyId;
  return 0;
}

void CopyBrowserRecord(CPropvalues& destination, const CPropvalues& source) {
  if (&destination == &source) return;
  destination = source;
}

}  // namespace qm::component::core
