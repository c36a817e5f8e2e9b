// The name rule (see names.h).
#include "objdb/engine/internal/types/names.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cstring>

namespace qm::objdb::engine {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool Refuse(std::string* reason, const char* text) {
  if (reason) *reason = text;
  return false;
}

}  // namespace

bool IsValidName(const char* name, std::string* reason) {
  if (!name || !*name) return Refuse(reason, "Name is empty\n");
  if (!IsAsciiLetter(name[0])) return Refuse(reason, "First character should be an alphabet.\n");
  std::size_t length = 0;
  for (const char* p = name; *p; ++p, ++length)
    if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '_')
      return Refuse(reason, "Only alphanumeric and _ is allowed in names.\n");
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

std::uint64_t NameIndex::PrefixOf(const char* folded, std::size_t length) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i)
    prefix = (prefix << 8) | (i < length ? static_cast<unsigned char>(folded[i]) : 0u);
  return prefix;
}

int NameIndex::Compare(const Entry& e, std::uint64_t prefix, const char* folded, std::size_t length) const {
  if (e.prefix != prefix) return e.prefix < prefix ? -1 : 1;
  const std::string_view mine(folded_.data() + e.offset, e.length);
  return mine.compare(std::string_view(folded, length));
}

void NameIndex::Add(std::string_view name, INT slot) {
  const auto offset = static_cast<std::uint32_t>(folded_.size());
  for (char c : name) folded_ += text::asciiLower(c);
  entries_.push_back(
      Entry{PrefixOf(folded_.data() + offset, name.size()), offset, static_cast<std::uint32_t>(name.size()), slot});
}

void NameIndex::Sort() {
  // Folded names order as compareNoCase orders the names themselves.
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    return Compare(a, b.prefix, folded_.data() + b.offset, b.length) < 0;
  });
}

void NameIndex::Insert(std::string_view name, INT slot) {
  Add(name, slot);
  const Entry added = entries_.back();
  const char* folded = folded_.data() + added.offset;
  const auto at = std::upper_bound(entries_.begin(), entries_.end() - 1, added, [&](const Entry& a, const Entry& b) {
    return Compare(b, a.prefix, folded, a.length) > 0;
  });
  std::rotate(at, entries_.end() - 1, entries_.end());
}

std::size_t NameIndex::LowerBound(std::string_view name, std::string* buffer) const {
  buffer->clear();
  for (char c : name) *buffer += text::asciiLower(c);
  const std::uint64_t prefix = PrefixOf(buffer->data(), name.size());
  std::size_t low = 0, high = entries_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Compare(entries_[middle], prefix, buffer->data(), name.size()) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

INT NameIndex::Find(std::string_view name) const {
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
  std::size_t low = 0, high = entries_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = Compare(entries_[middle], prefix, folded, name.size());
    if (order == 0) return entries_[middle].slot;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return -1;
}

bool NameIndex::Remove(std::string_view name, INT slot) {
  std::string folded;
  std::size_t at = LowerBound(name, &folded);
  const std::uint64_t wanted = PrefixOf(folded.data(), name.size());
  for (; at < entries_.size() && Compare(entries_[at], wanted, folded.data(), name.size()) == 0; ++at)
    if (entries_[at].slot == slot) {
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    }
  return false;
}

void CopyName(char (&field)[32], const char* name) {
  std::size_t n = name ? std::strlen(name) : 0;
  if (n > kMaxNameLength) n = kMaxNameLength;
  if (n) std::memcpy(field, name, n);
  field[n] = 0;
}

}  // namespace qm::objdb::engine
