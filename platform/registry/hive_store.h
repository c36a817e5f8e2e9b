// Inside the registry store: the in-memory key tree of one hive, its text file format, and the
// process-wide cache and cross-process write protocol (lock file, temp file, fsync, rename).
// Not for product code: it includes registry.h and offers the key API and the Win32 functions instead.
#pragma once

#include "platform/registry/registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::registry::detail {

// Windows error numbers the store gives that the base header does not name.
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;
constexpr LONG ERROR_TIMEOUT = 1460;  // a hive's lock was not free within the lock time-out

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

// One hive as read from its file.
struct HiveData {
  KeyNode root;
  ULONGLONG lastWrite = 0;  // FILETIME ticks of the file's modification time; 0 when no file
};

// The file format, version 1. Lines: "QMREG 1", then for each key in depth-first order "K " + path
// (names escaped, joined by "\") and, but for the root, " " + its serial in hex, followed by its values as "V " + type
// + " " + hex data ("-" when empty)
// + " " + escaped name ("@" for the default value), and last "E". Escaping writes "%", "\\", "@" and the
// bytes up to 0x20 and 0x7F as %HH, so every field is free of spaces.
std::string serialize(const KeyNode& root);
bool parse(std::string_view text, KeyNode& root);

// The current contents of a hive, read from its file only when the file changed since the last read
// in this process. A missing file reads as an empty hive. Null with *error set on a read failure.
std::shared_ptr<const HiveData> loadHive(Hive hive, LSTATUS* error);

// Read-modify-write of a hive under its lock file. The edit works on a private copy of the tree and
// returns ERROR_SUCCESS to have it written, or an error to leave the hive untouched; it sets *changed
// false when there is nothing to write. ERROR_ACCESS_DENIED when the caller may not write the hive,
// ERROR_TIMEOUT when its lock stayed taken for the lock time-out ($QM_REGISTRY_LOCK_TIMEOUT_MS,
// default 30 seconds). A write keeps the file's mode, owner and group; a new hive file is made with
// $QM_REGISTRY_FILE_MODE (octal, default 0600) and, for root, belongs to the owner of the HKLM hive
// (else of the registry folder). A hive file that is a symbolic link is written where it points.
using HiveEdit = std::function<LSTATUS(KeyNode& root, bool& changed)>;
LSTATUS editHive(Hive hive, const HiveEdit& edit);

}  // namespace qm::registry::detail
