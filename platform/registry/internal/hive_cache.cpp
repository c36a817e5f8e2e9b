// The per-process cache of hives: each hive's tree as last read, brought up to date from its hive file
// and journal when they changed, and handed to readers without copying. Writing hives (the lock and
// the journal appends) is hive_write.cpp's; the text formats are hive_format.cpp's.
#include "platform/registry/internal/hive_cache.h"

#include "platform/registry/internal/hive_format.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace qm::registry::detail {

LSTATUS errnoToStatus(int error, LSTATUS fallback) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    default:
      return fallback;
  }
}

ULONGLONG fileTimeOf(const struct stat& st) {
  constexpr ULONGLONG kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
  return (static_cast<ULONGLONG>(st.st_mtim.tv_sec) + kEpochDifference) * 10000000ULL +
         static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100;
}

namespace {

constexpr const char kJournalSuffix[] = ".log";

bool readAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

struct Borrow {
  explicit Borrow(std::shared_ptr<Snapshot> s) : snapshot(std::move(s)) {
    snapshot->borrowers.fetch_add(1, std::memory_order_relaxed);
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() { snapshot->borrowers.fetch_sub(1, std::memory_order_release); }
  std::shared_ptr<Snapshot> snapshot;
};

std::shared_ptr<const HiveData> emptyHive() {
  static const std::shared_ptr<const HiveData> empty = std::make_shared<const HiveData>();
  return empty;
}

bool readFrom(int fd, off_t offset, std::string& out) {
  out.clear();
  char buffer[65536];
  while (true) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

// Reads the hive file afresh; its journal is read next.
LSTATUS loadBase(CachedHive& entry, const std::string& target) {
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errnoToStatus(errno, ERROR_CANTREAD);
  struct stat opened {};
  std::string text;
  if (::fstat(fd.get(), &opened) != 0 || !readAll(fd.get(), text)) return ERROR_CANTREAD;
  auto snapshot = std::make_shared<Snapshot>();
  std::uint64_t id = 0;
  if (!parse(text, snapshot->data.root, &id)) return ERROR_BADDB;
  snapshot->data.lastWrite = fileTimeOf(opened);
  entry = CachedHive{};
  entry.target = target;
  entry.hiveFd = std::move(fd);
  entry.hive.set(opened);
  entry.journalId = id;
  entry.snapshot = std::move(snapshot);
  return ERROR_SUCCESS;
}

// Applies the whole records of `text` (journal bytes from entry.journalEnd on).
LSTATUS applyJournal(CachedHive& entry, std::string_view text, const struct stat& journalStat) {
  std::size_t offset = 0;
  std::vector<JournalRecord> records;
  if (!readJournalRecords(text, offset, records)) return ERROR_BADDB;
  if (!records.empty()) {
    HiveData& data = writableData(entry);
    for (const JournalRecord& record : records) {
      for (const JournalOp& op : record) {
        if (!applyOp(data.root, op)) return ERROR_BADDB;
      }
    }
    data.lastWrite = std::max(data.lastWrite, fileTimeOf(journalStat));
  }
  entry.journalEnd += static_cast<off_t>(offset);
  entry.journal.set(journalStat);
  return ERROR_SUCCESS;
}

// Brings a cache entry up to date with the files; refresh empties the entry when this fails.
LSTATUS refreshOnce(CachedHive& entry, const std::string& path, bool locked) {
  // The common case first: a hive file that is no link and has not changed.
  if (!locked && entry.snapshot && entry.target == path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && entry.hive.same(st)) return ERROR_SUCCESS;
  }
  std::string target;
  struct stat hiveStat {};
  if (LSTATUS status = resolveTarget(path, target, &hiveStat); status != ERROR_SUCCESS) {
    entry = CachedHive{};
    return status == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : status;  // a link to nothing: no hive yet
  }
  for (int attempt = 0;; ++attempt) {
    if ((attempt > 0 || hiveStat.st_nlink == 0) && ::stat(target.c_str(), &hiveStat) != 0) {
      entry = CachedHive{};
      if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;
      return errnoToStatus(errno, ERROR_CANTREAD);
    }
    // Writers give the hive file a new modification time after each record they append, so an
    // unchanged hive file means an unchanged hive and one status call is all a read costs.
    const bool sameBase = entry.snapshot && entry.target == target && entry.hive.sameFile(hiveStat) &&
                          entry.hive.size == hiveStat.st_size;
    if (sameBase && entry.hive.same(hiveStat) && (!locked || entry.journalId == 0)) return ERROR_SUCCESS;
    if (!sameBase || entry.journalId == 0) {
      if (LSTATUS status = loadBase(entry, target); status != ERROR_SUCCESS) {
        entry = CachedHive{};
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
      }
    } else {
      entry.hive.set(hiveStat);  // taken before the journal is read, so no later record is skipped
    }
    if (entry.journalId == 0) return ERROR_SUCCESS;

    const std::string journal = journalPath(target);
    struct stat journalStat {};
    if (entry.journalFd.get() >= 0 && (entry.journalIgnored || locked)) {
      const bool there = ::stat(journal.c_str(), &journalStat) == 0 && entry.journal.sameFile(journalStat);
      if (entry.journalIgnored) {
        if (there) return ERROR_SUCCESS;
        entry.journalFd.reset();  // its successor came: read it below
      } else if (!there) {
        // Under the lock, the journal followed is no longer beside its hive file, which is still
        // there: something other than a writer replaced it. Read both afresh.
        entry.hive = FileStamp{};
        continue;
      }
    }
    if (entry.journalFd.get() >= 0) {
      // The journal whose id the hive file names: it only grows while the hive file stays.
      if (::fstat(entry.journalFd.get(), &journalStat) != 0) return ERROR_CANTREAD;
      if (entry.journal.same(journalStat)) return ERROR_SUCCESS;
      if (journalStat.st_size < entry.journalEnd) {  // cut by hand below what we read
        entry.hive = FileStamp{};
        continue;
      }
      std::string tail;
      if (!readFrom(entry.journalFd.get(), entry.journalEnd, tail)) return ERROR_CANTREAD;
      return applyJournal(entry, tail, journalStat);
    }
    // The first journal read on top of this hive file (entry.snapshot holds the hive file alone).
    UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) {
        entry.journalIgnored = false;
        return ERROR_SUCCESS;
      }
      return errnoToStatus(errno, ERROR_CANTREAD);
    }
    struct stat opened {};
    std::string text;
    if (::fstat(fd.get(), &opened) != 0 || !readAll(fd.get(), text)) return ERROR_CANTREAD;
    std::uint64_t id = 0;
    std::size_t recordsStart = 0;
    if (readJournalHeader(text, id, recordsStart) && id == entry.journalId) {
      entry.journalFd = std::move(fd);
      entry.journalWritable = false;
      entry.journalIgnored = false;
      entry.journalEnd = static_cast<off_t>(recordsStart);
      return applyJournal(entry, std::string_view(text).substr(recordsStart), opened);
    }
    // The journal belongs to another hive file. When the hive file changed since we read it (replaced,
    // or only given a new time by an append to the journal that has taken this one's place), look
    // again; the journal opened here is never kept as this hive file's. When the hive file stayed,
    // the journal was left behind (a writer died between the two renames, or a hive file was put back
    // by hand) and the hive file alone is the hive.
    struct stat again {};
    if (attempt < 16 && ::stat(target.c_str(), &again) == 0 && !entry.hive.same(again)) continue;
    entry.journalFd = std::move(fd);
    entry.journalWritable = false;
    entry.journalIgnored = true;
    entry.journalEnd = 0;
    entry.journal.set(opened);
    return ERROR_SUCCESS;
  }
}

}  // namespace

HiveCache& cache() {
  static HiveCache* instance = new HiveCache;
  return *instance;
}

std::string journalPath(const std::string& target) {
  return target + kJournalSuffix;
}

LSTATUS resolveTarget(const std::string& path, std::string& target, struct stat* targetStat) {
  target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return ERROR_SUCCESS;
  if (!S_ISLNK(link.st_mode)) {
    if (targetStat) *targetStat = link;
    return ERROR_SUCCESS;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return errnoToStatus(errno, ERROR_CANTREAD);
  target = resolved;
  std::free(resolved);
  return ERROR_SUCCESS;
}

HiveData& writableData(CachedHive& entry) {
  if (entry.snapshot->borrowers.load(std::memory_order_acquire) != 0) {
    auto copy = std::make_shared<Snapshot>();
    copy->data = entry.snapshot->data;
    entry.snapshot = std::move(copy);
  }
  return entry.snapshot->data;
}

LSTATUS refresh(CachedHive& entry, const std::string& path, bool locked) {
  LSTATUS status = refreshOnce(entry, path, locked);
  if (status != ERROR_SUCCESS) entry = CachedHive{};
  return status;
}

namespace {

std::shared_ptr<const HiveData> loadFile(const std::string& path, LSTATUS* error) {
  HiveCache& c = cache();
  qm::MutexLock lock(c.mutex);
  CachedHive& entry = c.hives[path];
  if (LSTATUS status = refresh(entry, path); status != ERROR_SUCCESS) {
    *error = status;
    return nullptr;
  }
  if (!entry.snapshot) return emptyHive();
  auto borrow = std::make_shared<Borrow>(entry.snapshot);
  const HiveData* data = &borrow->snapshot->data;
  return std::shared_ptr<const HiveData>(std::move(borrow), data);
}

}  // namespace

// ---- hives on disk ----

std::shared_ptr<const HiveData> loadHive(Hive hive, LSTATUS* error) {
  LSTATUS ignored = ERROR_SUCCESS;
  return loadFile(hiveFile(hive), error ? error : &ignored);
}

LSTATUS readHiveFiles(const std::string& path, HiveData& data) {
  CachedHive entry;
  if (LSTATUS status = refresh(entry, path); status != ERROR_SUCCESS) return status;
  data = entry.snapshot ? entry.snapshot->data : HiveData{};
  return ERROR_SUCCESS;
}

}  // namespace qm::registry::detail
