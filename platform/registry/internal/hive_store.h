// Inside the registry store: the hives as this process reads and writes them, through the per-process
// cache of hives (hive_cache.cpp) and the cross-process write protocol (lock file, journal records,
// rewrites through a temporary file, fsync and rename; hive_write.cpp). The key tree is in key_tree.h,
// the file formats in hive_format.h.
// Not for product code: it includes registry.h and offers the key API and the Win32 functions instead.
#pragma once

#include "platform/registry/internal/hive_format.h"
#include "platform/registry/internal/key_tree.h"
#include "platform/registry/registry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qm::registry::detail {

// Windows error numbers the store gives that the base header does not name.
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;
constexpr LONG ERROR_TIMEOUT = 1460;  // a hive's lock was not free within the lock time-out

// One hive as read from its files.
struct HiveData {
  KeyNode root;
  ULONGLONG lastWrite = 0;  // FILETIME ticks of the last change on disk; 0 when no file
};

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
