// The hive file format and the records of the journal beside a hive file: a key tree as text and
// back, journal records encoded, read and applied to a tree. Text only: reading and writing the files
// is the cache's and the write protocol's (hive_store.h).
#pragma once

#include "platform/registry/internal/key_tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::registry::detail {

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

}  // namespace qm::registry::detail
