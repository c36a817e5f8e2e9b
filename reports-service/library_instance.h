// One object of a kind for the whole library, made on first use and freed when the library ends
// (TerminateExtension), so that a host that unloads and loads the library again leaks nothing.
// A use after the release makes a new one.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/base/thread_annotations.h"

namespace qm::reports {

template <typename T>
class LibraryInstance {
 public:
  constexpr LibraryInstance() = default;
  LibraryInstance(const LibraryInstance&) = delete;
  LibraryInstance& operator=(const LibraryInstance&) = delete;

  T& Get() {
    T* object = object_.load(std::memory_order_acquire);
    if (object) return *object;
    qm::MutexLock guard(lock_);
    object = object_.load(std::memory_order_relaxed);
    if (!object) {
      object = new T;
      object_.store(object, std::memory_order_release);
    }
    return *object;
  }

  // The object if one was made, without making one.
  T* Peek() const { return object_.load(std::memory_order_acquire); }

  // Only once nothing else in the library runs.
  void Release() {
    qm::MutexLock guard(lock_);
    delete object_.exchange(nullptr, std::memory_order_acq_rel);
  }

 private:
  std::atomic<T*> object_{nullptr};
  qm::Mutex lock_;
};

}  // namespace qm::reports
