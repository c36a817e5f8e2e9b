// The engine's name rule for types, properties and folders, the names the engine keeps for its own
// storage elements, and the case rule by which names compare. Reporting a refusal is the caller's
// business: the rule only says why.
#pragma once

#include "platform/base/wintypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace qm::objdb::engine {

inline constexpr std::size_t kMaxNameLength = 31;  // characters; the stored field holds 32 with the terminator

// True when the name is 1 to 31 characters, a letter first, then letters, digits and "_", and not a
// word that ends or hides a text block ("begin" and "end" in any letter case, "ASSERT"). The reason
// for a refusal, one message line, goes to `reason` when given.
bool IsValidName(const char* name, std::string* reason = nullptr);

// The names of the engine's own storage elements ("Root", "Types", "TypeDescriptors", any case),
// which a type may not take.
bool IsReservedTypeName(std::string_view name);

// Names compare without regard to case by ASCII rules.
bool NamesEqual(std::string_view a, std::string_view b);
int CompareNames(std::string_view a, std::string_view b);

// A sorted index of names, compared without regard to case, answering the slot a name stands in.
// A cache: it holds folded copies, so it must be rebuilt whenever a name or a slot changes. Names
// inserted one by one wait in a short sorted run of their own, which is merged into the main one
// when it grows past about the square root of the main one's size: n insertions move about n times
// the root of n entries instead of n * n / 2.
class NameIndex {
 public:
  void Add(std::string_view name, INT slot);
  void Sort();
  // Adds a name to a sorted index, keeping it sorted.
  void Insert(std::string_view name, INT slot);
  // Takes the entry of the name for that slot out of a sorted index; false when there is none.
  bool Remove(std::string_view name, INT slot);
  // The slot of the name, or -1.
  INT Find(std::string_view name) const;
  std::size_t Size() const { return entries_.size() + recent_.size(); }

 private:
  // The first eight folded bytes, big-endian, so that comparing two prefixes as numbers orders them
  // as their bytes; the rest of a name is compared only when the prefixes are equal.
  struct Entry {
    std::uint64_t prefix;
    std::uint32_t offset;
    std::uint32_t length;
    INT slot;
  };
  static std::uint64_t PrefixOf(const char* folded, std::size_t length);
  // The first entry of `run` not ordered before the folded name.
  std::size_t LowerBound(const std::vector<Entry>& run, std::uint64_t prefix, const char* folded,
                         std::size_t length) const;
  INT FindIn(const std::vector<Entry>& run, std::uint64_t prefix, const char* folded, std::size_t length) const;
  bool RemoveFrom(std::vector<Entry>& run, std::uint64_t prefix, const std::string& folded, INT slot);
  int Compare(const Entry& e, std::uint64_t prefix, const char* folded, std::size_t length) const;
  bool Before(const Entry& a, const Entry& b) const;
  void MergeRecent();
  std::string folded_;
  std::vector<Entry> entries_;  // sorted (after Sort)
  std::vector<Entry> recent_;   // sorted; inserted since the last merge
};

// Copies at most 31 characters of the name into a 32-byte field.
void CopyName(char (&field)[32], const char* name);

}  // namespace qm::objdb::engine
