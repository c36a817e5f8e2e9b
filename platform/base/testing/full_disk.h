// For tests: a disk that takes no more bytes, made by a limit on the size of the files this process
// writes (writes past it fail with EFBIG, as writes to a full disk fail with ENOSPC), lifted again
// when the object ends or Release is called. Not for code that ships. The test process stands in for
// a program here, so it ignores SIGXFSZ as every program does from its start (IgnoreFileSizeSignal)
// while the limit holds; programs the tests start get the default action back (QmwebProcess, the save
// tests' shell), so that a program that failed to ignore it would be ended and the test would say so.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace qm::testing {

class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() { Release(); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  void Release() {
    if (released_) return;
    released_ = true;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool released_ = false;
};

}  // namespace qm::testing
