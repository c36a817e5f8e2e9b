// Locked opens and atomic replacement of compound files. The lock is flock(2) on the file, so it
// holds between processes and between two opens in one process. A replacement takes the lock on
// the new file before the rename, and an opener checks after locking that the path still names the
// file it locked, so nobody reads a file that a commit has just swapped out.
#include "platform/storage/file_io.h"

#include "platform/storage/storage.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::storage {

namespace {
std::atomic<HRESULT> g_commitFault{S_OK};

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

HRESULT MissingError(const std::string& path) {
  struct stat st {};
  return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND;
}

HRESULT WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return StorageErrorFromErrno(errno, true);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return S_OK;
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
  std::string folder = FolderOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string temp = folder + "/." + base + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno == ENOENT ? STG_E_PATHNOTFOUND : StorageErrorFromErrno(errno, true);
  LockedFile next(fd);
  auto fail = [&](HRESULT hr) {
    ::unlink(temp.c_str());
    return hr;
  };
  struct stat st {};
  if (file.fd() >= 0 && ::fstat(file.fd(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);

  HRESULT hr = WriteCompoundFile(root, [&](const std::uint8_t* p, std::size_t n) { return WriteAll(fd, p, n); });
  if (FAILED(hr)) return fail(hr);
  if (::fsync(fd) != 0) return fail(StorageErrorFromErrno(errno, true));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(StorageErrorFromErrno(errno, true));
  if (HRESULT fault = g_commitFault.load(); FAILED(fault)) return fail(fault);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(StorageErrorFromErrno(errno, true));
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    // The rename is done; a folder that cannot be synced still holds the new file.
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  file = std::move(next);
  return S_OK;
}

}  // namespace qm::storage
