// Locked opens and atomic replacement of compound files. The lock is flock(2) on the file, so it
// holds between processes and between two opens in one process. A replacement takes the lock on
// the new file before the rename, and an opener checks after locking that the path still names the
// file it locked, so nobody reads a file that a commit has just swapped out.
#include "platform/storage/file_io.h"

#include "platform/base/file_write.h"
#include "platform/storage/storage.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::storage {

namespace {
std::atomic<HRESULT> g_commitFault{S_OK};

HRESULT MissingError(const std::string& path) {
  struct stat st {};
  return ::stat(files::FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? STG_E_FILENOTFOUND
                                                                                : STG_E_PATHNOTFOUND;
}

// The mode open(2) gives a new file: 0666 less the umask, read from /proc so that no other thread
// ever sees a changed mask (setting it and putting it back is the way where /proc does not say).
mode_t NewFileMode() {
  mode_t mask = 0;
  bool known = false;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (!known && std::fgets(line, sizeof line, status)) known = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    mask = static_cast<mode_t>(value);
  }
  if (!known) {
    mask = ::umask(0);
    ::umask(mask);
  }
  return static_cast<mode_t>(0666 & ~mask & 07777);
}

}  // namespace

namespace testing {
void FailCommitAfterTempWrite(HRESULT hr) {
  g_commitFault = hr;
}
}  // namespace testing

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT StorageErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return STG_E_ACCESSDENIED;
    case EROFS:
      return STG_E_DISKISWRITEPROTECTED;
    case EEXIST:
      return STG_E_FILEALREADYEXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STG_E_MEDIUMFULL;
    case EWOULDBLOCK:
      return STG_E_SHAREVIOLATION;
    case EMFILE:
    case ENFILE:
      return STG_E_TOOMANYOPENFILES;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    default:
      return writing ? STG_E_WRITEFAULT : STG_E_READFAULT;
  }
}

HRESULT OpenLocked(const std::string& path, bool write, LockKind lock, bool create, bool failIfExists, LockedFile& out,
                   bool& created) {
  created = false;
  // A commit elsewhere may swap the file between our open and our lock; then the lock is on a
  // file that no longer has the name, and the open starts again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
      made = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;
    } else if (fd >= 0 && create && failIfExists) {
      ::close(fd);
      return STG_E_FILEALREADYEXISTS;
    }
    if (fd < 0) {
      int err = errno;
      return err == ENOENT ? MissingError(path) : StorageErrorFromErrno(err, write);
    }
    LockedFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return StorageErrorFromErrno(errno, false);
    if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
    while (::flock(fd, (lock == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? STG_E_SHAREVIOLATION : StorageErrorFromErrno(errno, write);
    }
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) continue;
    created = made;
    out = std::move(file);
    return S_OK;
  }
  return STG_E_SHAREVIOLATION;
}

HRESULT ReadWhole(int fd, std::shared_ptr<Image>& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return StorageErrorFromErrno(errno, false);
  auto image = Image::Allocate(static_cast<std::size_t>(st.st_size));
  if (!image) return STG_E_INSUFFICIENTMEMORY;
  std::size_t done = 0;
  while (done < image->size()) {
    ssize_t r = ::pread(fd, image->data() + done, image->size() - done, static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return StorageErrorFromErrno(errno, false);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  image->truncate(done);  // a file that shrank under us is read as it now is
  out = std::move(image);
  return S_OK;
}

HRESULT ReplaceFile(const std::string& path, const Node& root, LockedFile& file) {
  files::ReplaceOptions options;
  if (struct stat st{}; file.fd() >= 0 && ::fstat(file.fd(), &st) == 0) options.mode = st.st_mode & 07777;
  // A file made by this commit gets the mode a new file gets.
  if (file.fd() < 0) options.mode = NewFileMode();
  options.removeStale = true;
  // The new file is locked before anyone can open it by its name.
  options.prepare = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; };
  HRESULT fault = S_OK;
  options.beforeRename = [&fault](int, const std::string&) {
    fault = g_commitFault.load();
    return FAILED(fault) ? EIO : 0;
  };
  int next = -1;
  options.keepOpen = &next;
  HRESULT content = S_OK;
  const files::ReplaceResult result = files::ReplaceFileAtomically(
      path,
      [&](files::ReplaceSink& sink) {
        content = WriteCompoundFile(root, [&](const std::uint8_t* p, std::size_t n) {
          const int error = sink.Write(p, n);
          return error == 0 ? S_OK : StorageErrorFromErrno(error, true);
        });
        return FAILED(content) ? EIO : 0;
      },
      options);
  if (!result.tempCreated)
    return result.error == ENOENT ? STG_E_PATHNOTFOUND : StorageErrorFromErrno(result.error, true);
  if (FAILED(content)) return content;
  if (FAILED(fault)) return fault;
  if (!result) return StorageErrorFromErrno(result.error, true);
  file = LockedFile(next);
  return S_OK;
}

}  // namespace qm::storage
