// The name rule (see names.h).
#include "objdb/engine/internal/types/names.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qm::objdb::engine {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The answer is false in each case, so a check can refuse and return in one statement. The text is
// dropped when the caller passed no `reason`.
bool Refuse(std::string* reason, const char* text) {
  if (reason) *reason = text;
  return false;
}

}  // namespace

// The checks run in order and the first that fails gives the reason: "1" followed by forty letters
// is refused for its first character, not for its length.
bool IsValidName(const char* name, std::string* reason) {
  if (!name || !*name) return Refuse(reason, "Name is empty\n");
  if (!IsAsciiLetter(name[0])) return Refuse(reason, "First character should be an alphabet.\n");
  std::size_t length = 0;
  for (const char* p = name; *p; ++p, ++length)
    if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '_')
      return Refuse(reason, "Only alphanumeric and _ is allowed in names.\n");
  // 31 characters pass and 32 are refused; the message says 32 because it counts the terminator.
  if (length >= kMaxNameLength + 1) {
    if (reason)
      *reason = "Name cannot have more than " + std::to_string(kMaxNameLength + 1) +
                " characters, including NULL terminator.\n";
    return false;
  }
  // A .dtx text ends a block at "End" and opens one at "Begin" in any case, and its reader skips
  // lines that start with ASSERT: a member of such a name could not be read back.
  if (text::equalsNoCase(name, "begin")) return Refuse(reason, "Begin is a reserved name");
  if (text::equalsNoCase(name, "end")) return Refuse(reason, "End is a reserved name");
  // Unlike the two words above, this one is compared with its case: "assert" passes.
  if (std::strcmp(name, "ASSERT") == 0) return Refuse(reason, "ASSERT is a reserved name");
  return true;
}

bool IsReservedTypeName(std::string_view name) {
  return text::equalsNoCase(name, "Root") || text::equalsNoCase(name, "Types") ||
         text::equalsNoCase(name, "TypeDescriptors");
}

bool NamesEqual(std::string_view a, std::string_view b) {
  return text::equalsNoCase(a, b);
}

int CompareNames(std::string_view a, std::string_view b) {
  return text::compareNoCase(a, b);
}

// A name shorter than eight bytes is padded with zeros: "ab" gives 0x6162000000000000, which is
// less than 0x6162630000000000 for "abc". The cast to unsigned char keeps a byte of 0x80 or more
// from spreading its sign over the bytes already gathered.
std::uint64_t NameIndex::PrefixOf(const char* folded, std::size_t length) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i)
    prefix = (prefix << 8) | (i < length ? static_cast<unsigned char>(folded[i]) : 0u);
  return prefix;
}

// Negative when the entry comes before the folded name, 0 when they are equal. Equal prefixes
// prove nothing for names longer than eight bytes, so the whole names are then compared.
int NameIndex::Compare(const Entry& e, std::uint64_t prefix, const char* folded, std::size_t length) const {
  if (e.prefix != prefix) return e.prefix < prefix ? -1 : 1;
  const std::string_view mine(folded_.data() + e.offset, e.length);
  return mine.compare(std::string_view(folded, length));
}

// Appends without ordering, so Sort must run before Find or Remove can search the entries. The
// entry keeps an offset rather than a pointer, because folded_ may move as it grows.
void NameIndex::Add(std::string_view name, INT slot) {
  const auto offset = static_cast<std::uint32_t>(folded_.size());
  for (char c : name) folded_ += text::asciiLower(c);
  entries_.push_back(
      Entry{PrefixOf(folded_.data() + offset, name.size()), offset, static_cast<std::uint32_t>(name.size()), slot});
}

bool NameIndex::Before(const Entry& a, const Entry& b) const {
  // Folded names order as compareNoCase orders the names themselves.
  return Compare(a, b.prefix, folded_.data() + b.offset, b.length) < 0;
}

// Takes in the recent run too, so that one sorted run is left. std::sort is not stable: entries of
// equal names may end up in any order.
void NameIndex::Sort() {
  entries_.insert(entries_.end(), recent_.begin(), recent_.end());
  recent_.clear();
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return Before(a, b); });
}

void NameIndex::MergeRecent() {
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + recent_.size());
  // Equal names: the main run's first, as if each recent one had been inserted after them.
  std::merge(entries_.begin(), entries_.end(), recent_.begin(), recent_.end(), std::back_inserter(merged),
             [this](const Entry& a, const Entry& b) { return Before(a, b); });
  entries_ = std::move(merged);
  recent_.clear();
}

void NameIndex::Insert(std::string_view name, INT slot) {
  Add(name, slot);
  // Add put the entry at the unsorted end of the main run; it is taken out again at once, and only
  // its folded text stays behind.
  const Entry added = entries_.back();
  entries_.pop_back();
  const auto at = std::upper_bound(recent_.begin(), recent_.end(), added,
                                   [this](const Entry& a, const Entry& b) { return Before(a, b); });
  recent_.insert(at, added);
  // The limit doubles from 16 until its square reaches the main run's size: up to 256 entries it
  // is 16, for 1000 entries it is 32, so the 33rd recent entry starts a merge.
  std::size_t limit = 16;
  while (limit * limit < entries_.size()) limit *= 2;
  if (recent_.size() > limit) MergeRecent();
}

std::size_t NameIndex::LowerBound(const std::vector<Entry>& run, std::uint64_t prefix, const char* folded,
                                  std::size_t length) const {
  std::size_t low = 0, high = run.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Compare(run[middle], prefix, folded, length) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// Stops at whichever equal entry the halving meets, so among duplicates the slot need not be that
// of the first.
INT NameIndex::FindIn(const std::vector<Entry>& run, std::uint64_t prefix, const char* folded,
                      std::size_t length) const {
  std::size_t low = 0, high = run.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = Compare(run[middle], prefix, folded, length);
    if (order == 0) return run[middle].slot;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return -1;
}

INT NameIndex::Find(std::string_view name) const {
  // Names of up to 64 bytes are folded on the stack, without an allocation.
  char buffer[64];
  std::string longer;
  const char* folded = buffer;
  if (name.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = text::asciiLower(name[i]);
  } else {
    for (char c : name) longer += text::asciiLower(c);
    folded = longer.data();
  }
  const std::uint64_t prefix = PrefixOf(folded, name.size());
  const INT slot = FindIn(entries_, prefix, folded, name.size());
  return slot >= 0 ? slot : FindIn(recent_, prefix, folded, name.size());
}

// Several entries may share a name, so the walk starts at the first equal one and goes on until
// the slot matches too. The order of the rest is kept.
bool NameIndex::RemoveFrom(std::vector<Entry>& run, std::uint64_t prefix, const std::string& folded, INT slot) {
  for (std::size_t at = LowerBound(run, prefix, folded.data(), folded.size());
       at < run.size() && Compare(run[at], prefix, folded.data(), folded.size()) == 0; ++at)
    if (run[at].slot == slot) {
      run.erase(run.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    }
  return false;
}

// Takes out one entry at most, looking in the main run first. Its folded text stays in folded_,
// since other entries' offsets count from the start of that string.
bool NameIndex::Remove(std::string_view name, INT slot) {
  std::string folded;
  for (char c : name) folded += text::asciiLower(c);
  const std::uint64_t prefix = PrefixOf(folded.data(), folded.size());
  return RemoveFrom(entries_, prefix, folded, slot) || RemoveFrom(recent_, prefix, folded, slot);
}

// A null name gives an empty field. A name of 40 characters keeps its first 31, with the
// terminator in field[31]; bytes after the terminator are left as they were.
void CopyName(char (&field)[32], const char* name) {
  std::size_t n = name ? std::strlen(name) : 0;
  if (n > kMaxNameLength) n = kMaxNameLength;
  if (n) std::memcpy(field, name, n);
  field[n] = 0;
}

}  // namespace qm::objdb::engine
