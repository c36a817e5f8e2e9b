// Inside the registry store: the in-memory key tree of one hive, its text file format, the journal
// beside it, and the process-wide cache and cross-process write protocol (lock file, journal records,
// rewrites through a temporary file, fsync and rename).
// Not for product code: it includes registry.h and offers the key API and the Win32 functions instead.
#pragma once

#include "platform/registry/registry.h"

#include <atomic>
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

// One hive as read from its files.
struct HiveData {
  KeyNode root;
  ULONGLONG lastWrite = 0;  // FILETIME ticks of the last change on disk; 0 when no file
};

// The hive file format, version 1. Lines: "QMREG 1"; then, in hives that have a journal, "J " + the
// journal's id in hex; then for each key in depth-first order "K " + path (names escaped, joined by "\")
// and, but for the root, " " + its serial in hex, followed by its values as "V " + type + " " + hex data
// ("-" when empty) + " " + escaped name ("@" for the default value), and last "E". Escaping writes "%",
// "\\", "@" and the bytes up to 0x20 and 0x7F as %HH, so every field is free of spaces.
std::string serialize(const KeyNode& root, std::uint64_t journalId = 0);
bool parse(std::string_view text, KeyNode& root, std::uint64_t* journalId = nullptr);

// ---- the journal ----
// Writes do not rewrite the hive file: each one appends a record to the journal beside it
// ("HKLM.hive.log"), and readers apply the journal's records to the hive file's tree. The journal
// starts with "QMLOG 1 " + id in hex + "\n", the id the hive file names in its "J" line, so a journal
// left beside another hive file is never applied to it. A record is "R " + payload length + " " +
// CRC-32 of the payload (8 hex digits) + "\n" + payload; the payload is one line per change:
//   "C " + path + " " + serial    a key made (its parent exists)
//   "S " + path + " " + type + " " + hex data + " " + name    a value set, fields as in the hive file
//   "D " + path + " " + name      a value deleted
//   "X " + path                   a key emptied of values and subkeys
//   "R " + path                   a key removed with its subtree
// where path is as in the hive file and "@" names a hive's root. A record cut short or failing its
// checksum ends the journal (a writer died while appending it); a whole record that does not read or
// does not fit the tree makes the hive damaged. When the journal outgrows the hive file (at least
// 1 MiB; $QM_REGISTRY_JOURNAL_BYTES sets the size), the writer rewrites the hive file with a new id and
// starts an empty journal.
struct JournalOp {
  enum class Kind : char { CreateKey = 'C', SetValue = 'S', DeleteValue = 'D', EmptyKey = 'X', RemoveKey = 'R' };
  Kind kind = Kind::SetValue;
  std::vector<std::string> path;
  std::uint64_t serial = 0;  // CreateKey: the new key's
  StoredValue value;         // SetValue; DeleteValue uses its name only
  bool operator==(const JournalOp&) const = default;
};
using JournalRecord = std::vector<JournalOp>;

std::uint32_t crc32(std::string_view bytes);  // CRC-32 as zlib and PNG compute it
std::string journalHeader(std::uint64_t id);
std::string encodeRecord(const JournalRecord& record);
// The id a journal's header names and where its records start; false when the header is not whole.
bool readJournalHeader(std::string_view text, std::uint64_t& id, std::size_t& recordsStart);
// Reads whole records from `offset` on, leaving `offset` after the last one. False when a record whose
// checksum holds does not read (a damaged journal).
bool readJournalRecords(std::string_view text, std::size_t& offset, std::vector<JournalRecord>& records);
// Applies one change; false when it does not fit the tree (a damaged journal). Never recurses.
bool applyOp(KeyNode& root, const JournalOp& op);

// The current contents of a hive, read from its files only when they changed since the last read in
// this process. A missing file reads as an empty hive. Null with *error set on a read failure
// (ERROR_BADDB for a damaged hive file or journal).
std::shared_ptr<const HiveData> loadHive(Hive hive, LSTATUS* error);

// The hive file at `path` with its journal applied, read from disk past the cache.
LSTATUS readHiveFiles(const std::string& path, HiveData& data);

// Read-modify-write of a hive under its lock file. The edit looks at the current tree and lists the
// changes it makes (none: nothing to write); it returns ERROR_SUCCESS to have them written, or an error
// to leave the hive untouched. ERROR_ACCESS_DENIED when the caller may not write the hive,
// ERROR_TIMEOUT when its lock stayed taken for the lock time-out ($QM_REGISTRY_LOCK_TIMEOUT_MS,
// default 30 seconds). The changes go to the journal: visible to every process at once, on disk when
// the system writes its cache back or at flushHiveFiles. Rewriting the hive file (a new hive, an old file
// without a journal, a full journal) goes through a temporary file, fsync and rename, and so does
// the journal it starts. Both keep the hive file's mode, owner and group; a new hive file is made with
// $QM_REGISTRY_FILE_MODE (octal, default 0600) and, for root, belongs to the owner of the HKLM hive
// (else of the registry folder). A hive file that is a symbolic link is written where it points.
using HiveEdit = std::function<LSTATUS(const KeyNode& root, JournalRecord& changes)>;
LSTATUS editHive(Hive hive, const HiveEdit& edit);
// How many edits this process has made to any hive (each counted when it ends).
std::atomic<std::uint64_t>& localWrites();

// Puts a hive's writes so far on disk (fsync of its journal and folder).
LSTATUS flushHiveFiles(Hive hive);

}  // namespace qm::registry::detail
