// Inside the registry store, shared by the cache of hives (hive_cache.cpp) and the write protocol
// (hive_write.cpp): the cache's entries and their files, and the file helpers both use.
// Not for the key API: it works through hive_store.h.
#pragma once

#include "platform/registry/internal/hive_store.h"

#include "platform/base/thread_annotations.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

namespace qm::registry::detail {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The Windows error for an errno, `fallback` for those without one.
LSTATUS errnoToStatus(int error, LSTATUS fallback);
// A file's modification time as FILETIME ticks.
ULONGLONG fileTimeOf(const struct stat& st);

// What a file was when it was read: device, inode, size and modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec mtime {};

  bool sameFile(const struct stat& st) const { return st.st_dev == device && st.st_ino == inode; }
  bool same(const struct stat& st) const {
    return sameFile(st) && st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
  void set(const struct stat& st) {
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    mtime = st.st_mtim;
  }
};

// A tree handed out to readers. Readers borrow it for as long as they hold it; a writer of this
// process changes it in place only when nobody borrows it, else it works on a copy.
struct Snapshot {
  HiveData data;
  std::atomic<long> borrowers{0};
};

// The write protocol. Files of a hive: the hive file, its journal ("<hive>.log"), the lock file
// ("<hive>.lock") and, while a rewrite runs, temporary files ("<hive>.tmp-XXXXXX").
// - Only a process holding the lock (flock on the lock file, which is never removed or replaced) writes:
//   it appends records to the journal, gives the hive file a new modification time after each append,
//   cuts away bytes after the last whole record, makes and removes temporary files, and renames them over
//   the hive file and the journal.
// - A hive file is never changed in place, only given new times: it is replaced whole by rename, with a
//   journal id never used before (drawn from the kernel, so forked processes never share one); its new
//   journal follows by a second rename. A journal only grows while its hive file stays; it is replaced
//   only after a new hive file. So a journal belongs to the hive file whose id its header names, and
//   between a writer's two renames the journal beside a hive file may be its predecessor's.
// - A cache entry follows a journal only after reading that journal's header and finding the hive
//   file's id in it; a journal of another id is kept only as "ignored", never read as this hive file's,
//   and the entry's tree is then the hive file alone. Readers (no lock) trust an unchanged hive file to
//   mean an unchanged hive; a writer, once it holds the lock, checks that the journal it follows is the
//   one at the journal's path and reads any records a writer that died before giving the hive file its
//   new time left, so it never appends to a replaced journal nor cuts away a whole record.
// - A cached hive keeps its files open, so while we hold the descriptors their inode numbers cannot be
//   reused, and an equal device and inode (with size and time as a guard against hand edits) proves a
//   file is the one we read.
struct CachedHive {
  std::string target;  // the hive file, symbolic links followed
  UniqueFd hiveFd;
  FileStamp hive;
  std::uint64_t journalId = 0;  // the id the hive file names; 0: it has no journal
  UniqueFd journalFd;
  bool journalWritable = false;
  bool journalIgnored = false;  // the journal beside the hive belongs to another hive file
  FileStamp journal;
  off_t journalEnd = 0;  // end of the last whole record read
  std::shared_ptr<Snapshot> snapshot;
};

// After a rewrite of a hive file failed (a full disk, say), the next is tried only after a pause that
// grows with each failure, rather than by every write; the journal grows meanwhile, up to a bound.
struct RewriteBackoff {
  std::chrono::steady_clock::time_point retryAt{};
  std::chrono::milliseconds pause{0};
  LSTATUS lastFailure = ERROR_SUCCESS;

  bool due() const { return std::chrono::steady_clock::now() >= retryAt; }
  void failed(LSTATUS status) {
    pause = pause.count() == 0 ? std::chrono::milliseconds(250) : std::min(pause * 2, std::chrono::milliseconds(4000));
    retryAt = std::chrono::steady_clock::now() + pause;
    lastFailure = status;
  }
};

struct HiveCache {
  qm::Mutex mutex;
  std::unordered_map<std::string, CachedHive> hives GUARDED_BY(mutex);         // by file path
  std::unordered_map<std::string, RewriteBackoff> rewrites GUARDED_BY(mutex);  // by file path
};

// Never destroyed, so that code running in static destructors can still read the registry.
HiveCache& cache();

// The journal beside a hive file.
std::string journalPath(const std::string& target);

// The hive file a path names, symbolic links followed; ERROR_PATH_NOT_FOUND for a link to nothing.
// *targetStat (when given) is the file's status when the path is no link and exists, else unset
// (st_nlink 0).
LSTATUS resolveTarget(const std::string& path, std::string& target, struct stat* targetStat = nullptr);

// The tree a writer may change: the cached one when nobody borrows it, else a copy put in its place.
HiveData& writableData(CachedHive& entry);

// Brings a cache entry up to date with the files (and empties it on a failure). Under the cache's
// mutex. Leaves entry.snapshot null when there is no hive file. `locked`: the caller holds the hive's
// lock, so no other writer is between its two renames or inside an append, and the journal at its
// path is checked, not trusted (see "The write protocol" above).
LSTATUS refresh(CachedHive& entry, const std::string& path, bool locked = false);

}  // namespace qm::registry::detail
