// The in-memory key tree of one hive: keys with their values and subkeys, names compared without
// regard to case, key serials and lookup by path. Not for files: the formats are in hive_format.h.
// Not for product code: it includes registry.h and offers the key API and the Win32 functions instead.
#pragma once

#include "platform/registry/registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::registry::detail {

// Deepest key a hive holds (as on Windows): deeper paths are refused, and a file holding deeper keys
// is damaged.
constexpr std::size_t kMaxKeyDepth = 512;

// Keys and value names compare without regard to ASCII case and keep the case they were created with.
// Ordering is that of the lower-cased bytes.
int compareNoCase(std::string_view a, std::string_view b);
bool equalNoCase(std::string_view a, std::string_view b);

// Longest key name and value name Windows accepts.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

struct StoredValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const StoredValue&) const = default;
};

struct KeyNode {
  std::string name;
  // Tells a key from one made again under the same name after a delete, so that handles to the old
  // one stay dead. Random, kept in the file; 0 for keys of files written before serials existed.
  std::uint64_t serial = 0;
  std::vector<StoredValue> values;  // order of first setting
  std::vector<KeyNode> children;    // sorted by compareNoCase of their names

  const StoredValue* findValue(std::string_view valueName) const;
  StoredValue* findValue(std::string_view valueName);
  const KeyNode* findChild(std::string_view childName) const;
  KeyNode* findChild(std::string_view childName);
  KeyNode& addChild(std::string_view childName);  // the existing child when there is one
  bool removeChild(std::string_view childName);
};

// A fresh random serial, never 0.
std::uint64_t newSerial();
// Gives every key of the tree that has none a serial.
void assignSerials(KeyNode& root);

// A key path split into its names. Only "\" separates; empty names (doubled, leading or trailing
// separators) are skipped. False when a name is longer than Windows allows.
bool splitPath(std::string_view path, std::vector<std::string>& names);

const KeyNode* findKey(const KeyNode& root, const std::vector<std::string>& names);
KeyNode* findKey(KeyNode& root, const std::vector<std::string>& names);

// `text` cut at every `separator`; empty parts are kept.
std::vector<std::string_view> splitOn(std::string_view text, char separator);

}  // namespace qm::registry::detail
