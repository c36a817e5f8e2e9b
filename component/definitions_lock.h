// The definitions lock: how request threads reach the one published set of definitions, and how a
// load or clean-up excludes other writers. A reader takes a shared reference to the set that is current
// when it starts and keeps it for its scope, so a reload never frees what a reader still uses and a
// writer never waits for readers. The writer's critical section orders writers among themselves.
// Lock order: a holder of the writer section may take the cache's or the log's section, never the
// other way round.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "component/loaded_definitions.h"

class DefinitionsLock {
 public:
  // The current set (null while none is loaded).
  std::shared_ptr<const LoadedDefinitions> current() const {
    std::lock_guard lock(pointerMutex_);
    return current_;
  }
  // Replaces the current set; only a holder of the writer section calls it.
  void publish(std::shared_ptr<const LoadedDefinitions> definitions) {
    std::shared_ptr<const LoadedDefinitions> previous;  // released after the pointer's lock is left
    std::lock_guard lock(pointerMutex_);
    previous = std::exchange(current_, std::move(definitions));
  }
  // ReaderCount: readers inside right now (for tests and diagnostics; nobody waits on it).
  long readers() const { return readerCount_.load(std::memory_order_relaxed); }

 private:
  friend class CReaderLock;
  friend class CWriterLock;
  mutable std::mutex pointerMutex_;
  std::shared_ptr<const LoadedDefinitions> current_;
  std::mutex writerSection_;  // DefinitionsCriticalSection
  std::atomic<long> readerCount_{0};
};

// A reader's scope over the set current when it starts.
class CReaderLock {
 public:
  explicit CReaderLock(DefinitionsLock& lock) : lock_(lock), definitions_(lock.current()) {
    lock_.readerCount_.fetch_add(1, std::memory_order_relaxed);
  }
  ~CReaderLock() { lock_.readerCount_.fetch_sub(1, std::memory_order_relaxed); }
  CReaderLock(const CReaderLock&) = delete;
  CReaderLock& operator=(const CReaderLock&) = delete;

  const std::shared_ptr<const LoadedDefinitions>& definitions() const { return definitions_; }

 private:
  DefinitionsLock& lock_;
  std::shared_ptr<const LoadedDefinitions> definitions_;
};

// A writer's scope: holds the writer section until destroyed.
class CWriterLock {
 public:
  explicit CWriterLock(DefinitionsLock& lock) : guard_(lock.writerSection_) {}
  CWriterLock(const CWriterLock&) = delete;
  CWriterLock& operator=(const CWriterLock&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
};
