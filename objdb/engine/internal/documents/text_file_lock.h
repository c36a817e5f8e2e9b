// A text (.dtx) document's hold on its file: an exclusive flock(2) on the file kept while the file is
// the document's, so that a second document (in this program or another) that opens the same text or
// saves over it is refused, as the compound file's share lock refuses it. Not a lock on reading: a
// program that only reads the file is not stopped, and nothing here writes the file.
#pragma once

#include "objdb/interfaces.h"

#include <string>

namespace qm::objdb::engine {

class TextFileLock {
 public:
  TextFileLock() = default;
  TextFileLock(const TextFileLock&) = delete;
  TextFileLock& operator=(const TextFileLock&) = delete;
  TextFileLock(TextFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TextFileLock& operator=(TextFileLock&& other) noexcept;
  ~TextFileLock() { Release(); }

  // Takes the lock on the file `name`: S_OK; S_FALSE when there is no such file (nothing to hold);
  // STG_E_SHAREVIOLATION when another holder has it; another error when it cannot be opened.
  [[nodiscard]] HRESULT Take(const std::string& name);
  // Whether this holds the file that is now at `name`.
  bool Holds(const std::string& name) const;
  // Takes over a descriptor already locked (the file a save has just put in place).
  void Adopt(int fd);
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace qm::objdb::engine
