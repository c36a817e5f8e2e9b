// The write loop and the atomic replacement of a file. A replacement is durable once it answers 0:
// the content was synced before the rename, and the folder after it, so that neither a crash nor a
// power cut brings back the old file or leaves an empty one under the name.
#include "platform/base/file_write.h"

#include "platform/base/thread_annotations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace qm::files {

namespace {

constexpr int kNoStop = -1;
std::atomic<int> g_stopAfter{kNoStop};
Mutex g_stopPathMutex;
std::string g_stopPath GUARDED_BY(g_stopPathMutex);  // empty: every replacement stops

bool StopsAfter(ReplaceStep step, const std::string& path) {
  if (g_stopAfter.load(std::memory_order_relaxed) != static_cast<int>(step)) return false;
  MutexLock lock(g_stopPathMutex);
  return g_stopPath.empty() || g_stopPath == path;
}

int CopyWith(int in, const std::function<int(std::string_view)>& put) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int error = put(std::string_view(buffer, static_cast<std::size_t>(got))); error != 0) return error;
  }
}

std::string DefaultPattern(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return FolderOf(path) + "/." + name + ".XXXXXX";
}

// A temporary name made from a target's name is longer than it: for a target near the file system's
// limit of 255 bytes a name, the part taken from the target is shortened (on a UTF-8 character's
// start) so the temporary name fits. Only the random part needs to make it unique.
constexpr std::size_t kNameMax = 255;

std::string FittedPattern(std::string pattern) {
  constexpr std::string_view kRandom = ".XXXXXX";
  if (!pattern.ends_with(kRandom)) return pattern;
  const std::size_t slash = pattern.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (pattern.size() - start <= kNameMax) return pattern;
  std::size_t cut = start + kNameMax - kRandom.size();  // where the part kept from the target ends
  while (cut > start && (static_cast<unsigned char>(pattern[cut]) & 0xC0) == 0x80) --cut;
  return pattern.substr(0, cut) + std::string(kRandom);
}

constexpr std::string_view kRandomPart = "XXXXXX";

// The part of a default temporary name that comes before its random part (".<name>.").
std::string TemporaryPrefix(const std::string& path) {
  const std::string pattern = FittedPattern(DefaultPattern(path));
  const std::size_t start = pattern.rfind('/') + 1;  // DefaultPattern always has a folder
  return pattern.substr(start, pattern.size() - start - kRandomPart.size());
}

bool IsRandomPart(std::string_view text) {
  if (text.size() != kRandomPart.size()) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Makes the temporary file of `pattern` and takes its lock. A cleaner that found the file before the
// lock was taken may have removed it: the name then no longer names the file, and another is made.
int CreateLockedTemporary(const std::string& pattern, std::string& temporary) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = pattern;
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int locked = 0;
    do {
      locked = ::flock(fd, LOCK_EX);  // a cleaner holds it only while it removes the file
    } while (locked != 0 && errno == EINTR);
    struct stat mine = {};
    struct stat named = {};
    if (locked == 0 && ::fstat(fd, &mine) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
      return fd;
    const int why = errno;
    ::close(fd);
    if (locked != 0) {
      ::unlink(temporary.c_str());
      errno = why;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool IsTemporaryNameOf(const std::string& path, std::string_view name) {
  const std::string prefix = TemporaryPrefix(path);
  return name.size() == prefix.size() + kRandomPart.size() && name.starts_with(prefix) &&
         IsRandomPart(name.substr(prefix.size()));
}

std::size_t RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  std::vector<std::string> found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (IsTemporaryNameOf(path, entry->d_name)) found.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  std::size_t removed = 0;
  for (const std::string& name : found) {
    const std::string full = folder + "/" + name;
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock is held while the file is removed, so its writer, if one comes to lock it after us,
    // finds its name gone and makes another.
    struct stat held = {};
    struct stat named = {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(full.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev && ::unlink(full.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

namespace testing {
void StopReplaceAfter(std::optional<ReplaceStep> step, const std::string& onlyPath) {
  {
    MutexLock lock(g_stopPathMutex);
    g_stopPath = step ? onlyPath : std::string();
  }
  g_stopAfter = step ? static_cast<int>(*step) : kNoStop;
}
}  // namespace testing

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int WriteAll(int fd, const void* data, std::size_t size) {
  return WriteAll(fd, std::string_view(static_cast<const char*>(data), size));
}

int WriteAllAt(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd, data.data(), data.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

int CopyAll(int in, int out) {
  return CopyWith(in, [out](std::string_view chunk) { return WriteAll(out, chunk); });
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncFolderOf(const std::string& path) {
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  // A folder that cannot be synced still holds the file; the next sync of the disk takes it along.
  (void)::fsync(folder);
  ::close(folder);
}

int ReplaceSink::Write(std::string_view data) {
  if (stopped_) return ECANCELED;
  if (stopHalfway_) {
    stopped_ = true;
    (void)WriteAll(fd_, data.substr(0, data.size() / 2));  // what a kill in the middle leaves
    return ECANCELED;
  }
  return WriteAll(fd_, data);
}

int ReplaceSink::CopyFrom(int in) {
  return CopyWith(in, [this](std::string_view chunk) { return Write(chunk); });
}

// Builds the sink and reads whether the test stop ended the writing.
struct ReplaceRun {
  static ReplaceSink Sink(int fd, bool stopHalfway) {
    ReplaceSink sink(fd);
    sink.stopHalfway_ = stopHalfway;
    return sink;
  }
  static bool Stopped(const ReplaceSink& sink) { return sink.stopped_ || sink.stopHalfway_; }
};

ReplaceResult ReplaceFileAtomically(const std::string& path, const std::function<int(ReplaceSink&)>& write,
                                    const ReplaceOptions& options) {
  ReplaceResult result;
  if (options.removeStale && options.tempPattern.empty()) (void)RemoveStaleTemporaries(path);  // a count only
  const std::string pattern = FittedPattern(options.tempPattern.empty() ? DefaultPattern(path) : options.tempPattern);
  std::string temporary = pattern;
  const int fd = pattern.ends_with(kRandomPart)
                     ? CreateLockedTemporary(pattern, temporary)
                     : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  result.tempCreated = true;
  bool fdOpen = true;
  auto fail = [&](int error) {
    if (fdOpen) ::close(fd);
    ::unlink(temporary.c_str());
    result.error = error;
    return result;
  };
  // The test stop leaves everything as a killed process would (the descriptor goes with the process).
  auto stop = [&] {
    if (fdOpen) ::close(fd);
    result.error = ECANCELED;
    return result;
  };
  if (StopsAfter(ReplaceStep::TempCreated, path)) return stop();

  std::optional<mode_t> mode = options.mode;
  if (struct stat old{}; options.keepMode && ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  if (mode && ::fchmod(fd, *mode) != 0 && options.modeRequired) return fail(errno);
  if (options.prepare) {
    if (const int error = options.prepare(fd); error != 0) return fail(error);
  }

  ReplaceSink sink = ReplaceRun::Sink(fd, StopsAfter(ReplaceStep::PartlyWritten, path));
  const int written = write(sink);
  if (ReplaceRun::Stopped(sink)) return stop();
  if (written != 0) return fail(written);
  if (StopsAfter(ReplaceStep::Written, path)) return stop();
  if (options.syncFile && ::fsync(fd) != 0) return fail(errno);
  if (StopsAfter(ReplaceStep::Synced, path)) return stop();
  if (options.beforeRename) {
    if (const int error = options.beforeRename(fd, temporary); error != 0) return fail(error);
  }
  // The descriptor, and with it the temporary file's lock, is kept until the rename: let go before
  // it, the finished file could be taken for one a killed writer left.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  if (!options.keepOpen) {
    fdOpen = false;
    if (::close(fd) != 0) {
      // The file has its new content already (synced above when asked); the failure is still told.
      result.error = errno;
      return result;
    }
  }
  if (StopsAfter(ReplaceStep::Renamed, path)) return stop();
  if (options.syncFolder) SyncFolderOf(path);
  if (StopsAfter(ReplaceStep::FolderSynced, path)) return stop();
  // The file kept open still holds the temporary's lock: a caller that keeps it as the file's own lock
  // takes it in `prepare`; one that does not lets it go.
  if (options.keepOpen) *options.keepOpen = fd;
  return result;
}

ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view data, const ReplaceOptions& options) {
  return ReplaceFileAtomically(
      path, [data](ReplaceSink& sink) { return sink.Write(data); }, options);
}

}  // namespace qm::files
