// The definitions lock: how request threads reach the one published set of definitions, and how a
// load or clean-up excludes other writers. A reader takes a shared reference to the set that is current
// when it starts and keeps it for its scope, so a reload never frees what a reader still uses and a
// writer never waits for readers. The writer's critical section orders writers among themselves.
// Lock order: a holder of the writer section may take the cache's or the log's section, never the
// other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "component/state/loaded_definitions.h"
#include "platform/base/thread_annotations.h"

namespace qm::component::object {

class DefinitionsLock {
 public:
  DefinitionsLock() : id_(nextId()) {}

  // The current set (null while none is loaded). Each thread keeps the set it saw last together with
  // the set's generation, so that a request reads one shared counter and no lock while nothing was
  // published since.
  std::shared_ptr<const state::LoadedDefinitions> current() const { return seenOnThisThread(); }
  // The same set as this thread's own reference to it, whose shared count is left alone; it stays valid
  // until this thread asks again. Copies of it count in a control block of this thread's own (one that
  // holds one reference to the set), so that objects made and released on one thread, a page's object
  // per request, do not pass the set's shared count from core to core; they compare equal to every other
  // reference to the set.
  const std::shared_ptr<const state::LoadedDefinitions>& seenOnThisThread() const {
    struct Seen {
      std::uint64_t lock = 0;
      std::uint64_t generation = 0;
      std::shared_ptr<const state::LoadedDefinitions> definitions;
    };
    thread_local Seen seen;
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (seen.lock == id_ && seen.generation == generation) return seen.definitions;
    std::shared_ptr<const state::LoadedDefinitions> shared;
    {
      qm::MutexLock lock(pointerMutex_);
      seen.lock = id_;
      seen.generation = generation_.load(std::memory_order_relaxed);
      shared = current_;
    }
    if (shared) {
      auto holder = std::make_shared<const std::shared_ptr<const state::LoadedDefinitions>>(std::move(shared));
      seen.definitions = std::shared_ptr<const state::LoadedDefinitions>(holder, holder->get());
    } else {
      seen.definitions.reset();
    }
    return seen.definitions;
  }
  // Replaces the current set; only a holder of the writer section calls it.
  void publish(std::shared_ptr<const state::LoadedDefinitions> definitions) {
    std::shared_ptr<const state::LoadedDefinitions> previous;  // released after the pointer's lock is left
    qm::MutexLock lock(pointerMutex_);
    previous = std::exchange(current_, std::move(definitions));
    generation_.fetch_add(1, std::memory_order_release);
  }

 private:
  friend class CReaderLock;
  friend class CWriterLock;
  static std::uint64_t nextId() {
    static std::atomic<std::uint64_t> ids{0};
    return ++ids;
  }
  const std::uint64_t id_;  // never reused, unlike an address
  std::atomic<std::uint64_t> generation_{1};
  alignas(64) mutable qm::Mutex pointerMutex_;
  std::shared_ptr<const state::LoadedDefinitions> current_ GUARDED_BY(pointerMutex_);
  qm::Mutex writerSection_;  // DefinitionsCriticalSection
};

// A reader's scope over the set current when it starts. The reference it holds is what keeps the set
// alive; no count of readers is kept, since nobody needs to wait for them.
class CReaderLock {
 public:
  explicit CReaderLock(const DefinitionsLock& lock) : owned_(lock.current()), definitions_(&owned_) {}
  // For a holder that keeps the set it last read from (an object): while that is still the current set,
  // the holder's own reference keeps it alive and no shared count is touched, which on many threads
  // would make every request pass one cache line around.
  CReaderLock(const DefinitionsLock& lock, const std::shared_ptr<const state::LoadedDefinitions>& held) {
    const std::shared_ptr<const state::LoadedDefinitions>& seen = lock.seenOnThisThread();
    if (seen == held) {
      definitions_ = &held;
    } else {
      owned_ = seen;
      definitions_ = &owned_;
    }
  }
  CReaderLock(const CReaderLock&) = delete;
  CReaderLock& operator=(const CReaderLock&) = delete;

  const std::shared_ptr<const state::LoadedDefinitions>& definitions() const { return *definitions_; }
  // Hands the reference on (to the object that keeps answering from this set).
  std::shared_ptr<const state::LoadedDefinitions> take() {
    return definitions_ == &owned_ ? std::move(owned_) : *definitions_;
  }
  // Leaves `holder` referring to this scope's set; nothing is copied when it does already.
  void handTo(std::shared_ptr<const state::LoadedDefinitions>& holder) {
    if (holder == *definitions_) return;
    holder = take();
    definitions_ = &holder;
  }

 private:
  std::shared_ptr<const state::LoadedDefinitions> owned_;
  const std::shared_ptr<const state::LoadedDefinitions>* definitions_ = nullptr;
};

// A writer's scope: holds the writer section until destroyed. The try form takes it only when no other
// writer holds it (owns() tells), for work that another writer is doing already.
class CWriterLock {
 public:
  explicit CWriterLock(DefinitionsLock& lock) : guard_(lock.writerSection_) {}
  CWriterLock(DefinitionsLock& lock, std::try_to_lock_t) : guard_(lock.writerSection_, std::try_to_lock) {}
  CWriterLock(const CWriterLock&) = delete;
  CWriterLock& operator=(const CWriterLock&) = delete;

  bool owns() const { return guard_.owns_lock(); }

 private:
  std::unique_lock<qm::Mutex> guard_;
};

}  // namespace qm::component::object
