// The cross-process write protocol: a hive's lock file, appends to its journal, rewrites of the hive
// file through a temporary file, fsync and rename, the owner and mode of the files, and where the
// hives live. Reading hives is hive_cache.cpp's; the protocol's rules are described in hive_cache.h.
#include "platform/registry/internal/hive_cache.h"

#include "platform/base/file_write.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::registry::detail {
namespace {

// ---- where the hives live ----

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    return home;
  }
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) {
    return entry->pw_dir;
  }
  return "/tmp";
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// mkdir -p; folders are made 0755.
int makeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  if (errno != ENOENT) {
    return errno;
  }
  std::string parent = parentOf(path);
  if (parent != path) {
    if (int error = makeDirectories(parent); error != 0) {
      return error;
    }
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return errno;
  }
  ::chmod(path.c_str(), 0755);
  return 0;
}

// Temporary files of a hive ("HKLM.hive.tmp-XXXXXX") exist only while their writer holds the lock, so any
// found by a lock holder were left by a writer that died before its rename.
constexpr const char kTempInfix[] = ".tmp-";

void removeLeftoverTemps(const std::string& folder, const std::string& path) {
  std::string prefix = path.substr(path.find_last_of('/') + 1) + kTempInfix;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

namespace {

// The mode new hive files get: $QM_REGISTRY_FILE_MODE (octal) or 0600.
mode_t newHiveMode() {
  if (const char* text = std::getenv("QM_REGISTRY_FILE_MODE"); text && *text) {
    char* end = nullptr;
    unsigned long mode = std::strtoul(text, &end, 8);
    if (*end == '\0' && mode <= 0777) return static_cast<mode_t>(mode);
  }
  return 0600;
}

std::chrono::milliseconds lockTimeout() {
  if (const char* text = std::getenv("QM_REGISTRY_LOCK_TIMEOUT_MS"); text && *text) {
    char* end = nullptr;
    unsigned long ms = std::strtoul(text, &end, 10);
    if (*end == '\0') return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

// The journal size at which a writer rewrites the hive file: $QM_REGISTRY_JOURNAL_BYTES, else the hive
// file's size but at least 1 MiB, so rewriting costs at most about one write of the file per file's
// worth of journal.
off_t journalLimit(off_t hiveSize) {
  if (const char* text = std::getenv("QM_REGISTRY_JOURNAL_BYTES"); text && *text) {
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(text, &end, 10);
    if (*end == '\0') return static_cast<off_t>(std::min<unsigned long long>(bytes, 1ULL << 40));
  }
  return std::max<off_t>(hiveSize, off_t{1} << 20);
}

struct FileOwner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Who a hive file belongs to and its mode: those of the file when it exists, else what a new file gets.
// Root makes the shared hives for the owner of the HKLM hive (or of the folder), never for itself.
FileOwner ownerFor(Hive hive, const std::string& path, const std::string& folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
  FileOwner owner{::geteuid(), ::getegid(), newHiveMode()};
  if (owner.uid == 0 && hive != Hive::CurrentUser) {
    if (::stat(hiveFile(Hive::LocalMachine).c_str(), &st) == 0 || ::stat(folder.c_str(), &st) == 0) {
      owner.uid = st.st_uid;
      owner.gid = st.st_gid;
    }
  }
  return owner;
}

// Gives a file the hive's owner, group and mode.
bool takeOwner(int fd, const struct stat& st, const FileOwner& owner) {
  bool ok = true;
  if ((st.st_mode & 07777) != owner.mode) ok = ::fchmod(fd, owner.mode) == 0;
  if (st.st_uid != owner.uid || st.st_gid != owner.gid) {
    ok = (::fchown(fd, owner.uid, owner.gid) == 0 || (::geteuid() != 0 && owner.uid == ::geteuid())) && ok;
  }
  return ok;
}

// Takes the lock within the time-out. Polls, as flock has no time-out of its own.
LSTATUS takeLock(int fd) {
  auto deadline = std::chrono::steady_clock::now() + lockTimeout();
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return ERROR_CANTWRITE;
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_TIMEOUT;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  return ERROR_SUCCESS;
}

// A hive file is written only by its owner (or root), and only while its owner may write it.
bool mayWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  uid_t me = ::geteuid();
  return (me == 0 || st.st_uid == me) && (st.st_mode & S_IWUSR) != 0;
}

// Writes `text` to a new temporary file beside `target` with the hive's owner and mode, synced (file
// and folder) when asked, and renames it over `name`. The open file comes back in `file`.
LSTATUS replaceFile(const std::string& target, const std::string& name, std::string_view text, const FileOwner& owner,
                    bool sync, UniqueFd& file) {
  files::ReplaceOptions options;
  options.tempPattern = target + kTempInfix + "XXXXXX";
  options.prepare = [&owner](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && takeOwner(fd, st, owner) ? 0 : (errno != 0 ? errno : EPERM);
  };
  options.syncFile = sync;
  options.syncFolder = sync;
  int fd = -1;
  options.keepOpen = &fd;
  if (const files::ReplaceResult result = files::ReplaceFileAtomically(name, text, options); !result) {
    return errnoToStatus(result.error, ERROR_CANTWRITE);
  }
  // The hive file kept open is no lock of the store's (its lock file is): the temporary's lock goes, so
  // that a reader's lock on the hive is never held up by it.
  (void)::flock(fd, LOCK_UN);  // unlocking a lock this descriptor holds cannot fail
  file = UniqueFd(fd);
  return ERROR_SUCCESS;
}

// Rewrites the hive file from the cached tree with a new journal id, then starts an empty journal
// for it. Under the hive's lock and the cache's mutex; entry.snapshot is the writer's.
LSTATUS rewriteHive(CachedHive& entry, const std::string& target, const FileOwner& owner) {
  HiveData& data = entry.snapshot->data;
  assignSerials(data.root);
  const std::uint64_t id = newSerial();
  UniqueFd hiveFd;
  // Synced with its folder: the hive file's name is on disk before the journal it names.
  if (LSTATUS status = replaceFile(target, target, serialize(data.root, id), owner, true, hiveFd);
      status != ERROR_SUCCESS) {
    return status;
  }
  struct stat hiveStat {};
  ::fstat(hiveFd.get(), &hiveStat);
  data.lastWrite = fileTimeOf(hiveStat);
  entry.target = target;
  entry.hiveFd = std::move(hiveFd);
  entry.hive.set(hiveStat);
  entry.journalId = id;
  entry.journalIgnored = false;
  entry.journalFd.reset();
  entry.journal = FileStamp{};
  entry.journalEnd = 0;
  // Without its journal the new hive file is whole: a failure here costs the next writer a rewrite.
  const std::string header = journalHeader(id);
  UniqueFd journalFd;
  if (replaceFile(target, journalPath(target), header, owner, false, journalFd) == ERROR_SUCCESS) {
    struct stat journalStat {};
    ::fstat(journalFd.get(), &journalStat);
    entry.journalFd = std::move(journalFd);
    entry.journalWritable = true;
    entry.journal.set(journalStat);
    entry.journalEnd = static_cast<off_t>(header.size());
  }
  return ERROR_SUCCESS;
}

// Appends one record to the journal the entry has read. Under the hive's lock and the cache's mutex.
LSTATUS appendRecord(CachedHive& entry, const std::string& target, std::string_view record, const FileOwner& owner) {
  if (!entry.journalWritable) {
    UniqueFd fd(::open(journalPath(target).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return errnoToStatus(errno, ERROR_CANTWRITE);
    if (!entry.journal.sameFile(st)) return ERROR_CANTWRITE;
    entry.journalFd = std::move(fd);
    entry.journalWritable = true;
  }
  const int fd = entry.journalFd.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoToStatus(errno, ERROR_CANTWRITE);
  takeOwner(fd, st, owner);  // follows the hive file's mode and owner
  // Bytes past the last whole record are what a writer that died mid-append left.
  if (st.st_size != entry.journalEnd && ::ftruncate(fd, entry.journalEnd) != 0) {
    return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  if (const int error = files::WriteAllAt(fd, record, entry.journalEnd); error != 0) {
    (void)::ftruncate(fd, entry.journalEnd);
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  // Readers look only at the hive file's status: give it a time later than any it had.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec next = entry.hive.mtime;
  if (++next.tv_nsec == 1000000000) {
    next.tv_nsec = 0;
    ++next.tv_sec;
  }
  if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
  struct stat hiveStat {};
  bool touched = false;
  for (int tries = 0; tries < 2 && !touched; ++tries) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, next};
    touched = ::futimens(entry.hiveFd.get(), times) == 0 && ::fstat(entry.hiveFd.get(), &hiveStat) == 0 &&
              !entry.hive.same(hiveStat);
    ++next.tv_sec;  // a file system that keeps whole seconds only
  }
  if (!touched) {
    int error = errno;
    (void)::ftruncate(fd, entry.journalEnd);
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  entry.journalEnd += static_cast<off_t>(record.size());
  entry.hive.set(hiveStat);
  entry.snapshot->data.lastWrite = fileTimeOf(hiveStat);
  if (::fstat(fd, &st) == 0) entry.journal.set(st);
  return ERROR_SUCCESS;
}

}  // namespace

std::atomic<std::uint64_t>& localWrites() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

LSTATUS editHive(Hive hive, const HiveEdit& edit) {
  // Counted when the edit ends, whatever it did, so that a reader who saw the old count looks again.
  struct CountOnExit {
    ~CountOnExit() { localWrites().fetch_add(1, std::memory_order_acq_rel); }
  } counted;
  const std::string path = hiveFile(hive);
  // A hive that is a symbolic link is written where it points, so the link stays.
  std::string target;
  if (LSTATUS status = resolveTarget(path, target); status != ERROR_SUCCESS) return status;
  const std::string folder = parentOf(target);
  if (int error = makeDirectories(folder); error != 0) {
    return errnoToStatus(error, ERROR_CANTWRITE);
  }
  // Users other than the owner are turned away before they touch the lock file.
  if (!mayWrite(target)) return ERROR_ACCESS_DENIED;
  const FileOwner owner = ownerFor(hive, target, folder);
  const bool root = ::geteuid() == 0;

  // Writers of one hive take turns on its lock file; readers never lock, as hive files are replaced
  // whole and journal records carry checksums. Only the hive's owner can open the lock file, so
  // nobody else can hold writers up.
  const std::string lockPath = target + ".lock";
  UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lockFd.get() < 0) {
    return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  struct stat lockStat {};
  if (::fstat(lockFd.get(), &lockStat) == 0) {
    if (root && (lockStat.st_uid != owner.uid || lockStat.st_gid != owner.gid)) {
      (void)::fchown(lockFd.get(), owner.uid, owner.gid);
    }
    if ((lockStat.st_mode & 07777) != 0600) (void)::fchmod(lockFd.get(), 0600);
  }
  if (LSTATUS status = takeLock(lockFd.get()); status != ERROR_SUCCESS) {
    return status;
  }
  if (!mayWrite(target)) return ERROR_ACCESS_DENIED;

  HiveCache& c = cache();
  qm::MutexLock guard(c.mutex);
  CachedHive& entry = c.hives[path];
  if (LSTATUS status = refresh(entry, path, true); status != ERROR_SUCCESS) return status;
  removeLeftoverTemps(folder, target);  // what writers that died while rewriting left behind
  const bool haveFile = entry.snapshot != nullptr;
  if (!haveFile) entry.snapshot = std::make_shared<Snapshot>();
  JournalRecord changes;
  LSTATUS status = edit(entry.snapshot->data.root, changes);
  if (status != ERROR_SUCCESS || changes.empty()) {
    if (!haveFile) entry = CachedHive{};
    return status;
  }

  HiveData& data = writableData(entry);
  for (const JournalOp& op : changes) {
    if (!applyOp(data.root, op)) {  // an edit lists changes that fit the tree it saw
      entry = CachedHive{};
      return ERROR_BADDB;
    }
  }
  const bool journalReady =
      haveFile && entry.journalId != 0 && entry.journalFd.get() >= 0 && !entry.journalIgnored && entry.target == target;
  RewriteBackoff& backoff = c.rewrites[path];
  if (journalReady) {
    const std::string record = encodeRecord(changes);
    const off_t limit = journalLimit(entry.hive.size);
    // While the hive file cannot be rewritten the journal grows past its limit, but to twice it at
    // most: then writes are refused with the rewrite's failure (a full disk) until one succeeds.
    if (entry.journalEnd + static_cast<off_t>(record.size()) > 2 * limit) {
      status = backoff.due() ? rewriteHive(entry, target, owner) : backoff.lastFailure;
      if (status != ERROR_SUCCESS) {
        if (backoff.due()) backoff.failed(status);
        entry = CachedHive{};
        return status;
      }
      backoff = RewriteBackoff{};
      return ERROR_SUCCESS;  // the rewritten hive file holds this change
    }
    status = appendRecord(entry, target, record, owner);
    if (status != ERROR_SUCCESS) {
      entry = CachedHive{};
      return status;
    }
    if (entry.journalEnd < limit || !backoff.due()) return ERROR_SUCCESS;
  }
  // A new hive, one without a journal, or a full journal: the hive file is written whole. After an
  // append that failure loses nothing, as the record is in the journal.
  status = rewriteHive(entry, target, owner);
  if (status != ERROR_SUCCESS) {
    backoff.failed(status);
    entry = CachedHive{};
    return journalReady ? ERROR_SUCCESS : status;
  }
  backoff = RewriteBackoff{};
  return ERROR_SUCCESS;
}

LSTATUS flushHiveFiles(Hive hive) {
  std::string target;
  if (LSTATUS status = resolveTarget(hiveFile(hive), target); status != ERROR_SUCCESS) return status;
  // A hive file is synced before its rename; the journal's records and both names need it now.
  for (const std::string& name : {journalPath(target), target}) {
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;
      return errnoToStatus(errno, ERROR_CANTWRITE);
    }
    if (::fsync(fd.get()) != 0) return errnoToStatus(errno, ERROR_CANTWRITE);
  }
  files::SyncFolderOf(target);
  return ERROR_SUCCESS;
}

}  // namespace qm::registry::detail

namespace qm::registry {

std::string rootDirectory() {
  if (const char* root = std::getenv("QM_REGISTRY_ROOT"); root && *root) {
    return root;
  }
  if (::geteuid() == 0) {
    return "/var/lib/quelmar/registry";
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::string(data) + "/quelmar/registry";
  }
  return detail::homeDirectory() + "/.local/share/quelmar/registry";
}

std::uint64_t localChangeStamp() {
  // The place's variables are told apart by where their texts are: setenv stores every new value at a
  // new address and never frees the old one, so the address changes whenever the value may have. Both
  // are found in one pass over the environment (every object a page creates by name asks, twice); as
  // getenv does, the first entry of a name counts.
  static constexpr std::string_view kRoot = "QM_REGISTRY_ROOT=";
  static constexpr std::string_view kData = "XDG_DATA_HOME=";
  std::uintptr_t root = 0;
  std::uintptr_t data = 0;
  for (char** entry = environ; entry && *entry && !(root && data); ++entry) {
    const char* text = *entry;
    if (text[0] == 'Q' && !root && std::strncmp(text, kRoot.data(), kRoot.size()) == 0)
      root = reinterpret_cast<std::uintptr_t>(text + kRoot.size());
    else if (text[0] == 'X' && !data && std::strncmp(text, kData.data(), kData.size()) == 0)
      data = reinterpret_cast<std::uintptr_t>(text + kData.size());
  }
  const std::uint64_t writes = detail::localWrites().load(std::memory_order_acquire);
  return (writes * 0x9e3779b97f4a7c15ull) ^ (root * 0xff51afd7ed558ccdull) ^ (data * 0xc4ceb9fe1a85ec53ull) ^
         (root >> 29) ^ (data >> 31);
}

std::string hiveFile(Hive hive) {
  std::string root = rootDirectory();
  switch (hive) {
    case Hive::LocalMachine:
      return root + "/HKLM.hive";
    case Hive::ClassesRoot:
      return root + "/HKCR.hive";
    case Hive::CurrentUser:
      break;
  }
  return root + "/HKCU-" + std::to_string(::geteuid()) + ".hive";
}

std::string hiveTarget(Hive hive) {
  std::string target;
  if (detail::resolveTarget(hiveFile(hive), target) != ERROR_SUCCESS) return hiveFile(hive);
  return target;
}

bool hiveWritable(Hive hive) {
  std::string target;
  if (detail::resolveTarget(hiveFile(hive), target) != ERROR_SUCCESS) return false;
  return detail::mayWrite(target);
}

}  // namespace qm::registry
