// The disk side of compound files: opening a file under an advisory lock that other processes
// see, reading it whole, and replacing it atomically (temporary file beside it, fsync, rename,
// fsync of the folder). Errors come back as STG_E codes.
#pragma once

#include "platform/storage/compound_file.h"

#include <string>

namespace qm::storage {

// An open file descriptor with the lock taken on it; closing releases the lock.
class LockedFile {
 public:
  LockedFile() = default;
  explicit LockedFile(int fd) : fd_(fd) {}
  LockedFile(LockedFile&& other) noexcept : fd_(other.release()) {}
  LockedFile& operator=(LockedFile&& other) noexcept;
  ~LockedFile();
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class LockKind { Shared, Exclusive };

// Opens `path` and takes the lock without waiting: STG_E_SHAREVIOLATION when another open holds
// it. With `create`, a missing file is made (and `created` set); with `failIfExists` as well, an
// existing one gives STG_E_FILEALREADYEXISTS.
[[nodiscard]] HRESULT OpenLocked(const std::string& path, bool write, LockKind lock, bool create, bool failIfExists,
                                 LockedFile& out, bool& created);

// The whole content of an open file.
[[nodiscard]] HRESULT ReadWhole(int fd, std::shared_ptr<Image>& out);

// Writes `root` to a temporary file beside `path` and renames it over `path`. On success `file`
// becomes the new file, locked as before; on failure the old file is untouched.
[[nodiscard]] HRESULT ReplaceFile(const std::string& path, const Node& root, LockedFile& file);

// The STG_E code for an errno value.
[[nodiscard]] HRESULT StorageErrorFromErrno(int err, bool writing);

}  // namespace qm::storage
