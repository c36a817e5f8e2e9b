// The text document's file lock: flock on a read-only descriptor, taken again when a save replaced
// the file under its name before the lock was got.
#include "objdb/engine/internal/documents/text_file_lock.h"

#include "platform/com/runtime/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qm::objdb::engine {

TextFileLock& TextFileLock::operator=(TextFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HRESULT TextFileLock::Take(const std::string& name) {
  Release();
  // A save by the holder renames a new file over the name: a lock got on the file it replaced holds
  // nothing, so the open starts again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? S_FALSE : (errno == EACCES ? STG_E_ACCESSDENIED : E_FAIL);
    int locked = -1;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? STG_E_SHAREVIOLATION : E_FAIL;
    }
    fd_ = fd;
    if (Holds(name)) return S_OK;
    Release();
  }
  return STG_E_SHAREVIOLATION;
}

bool TextFileLock::Holds(const std::string& name) const {
  if (fd_ < 0) return false;
  struct stat mine {};
  struct stat now {};
  return ::fstat(fd_, &mine) == 0 && ::stat(name.c_str(), &now) == 0 && mine.st_ino == now.st_ino &&
         mine.st_dev == now.st_dev;
}

void TextFileLock::Adopt(int fd) {
  Release();
  fd_ = fd;
}

void TextFileLock::Release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace qm::objdb::engine
