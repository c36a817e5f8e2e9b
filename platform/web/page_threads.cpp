// The threads that run pages (see page_threads.h).
#include "platform/web/page_threads.h"

#include "platform/web/http_server.h"

#include "platform/base/freed_memory.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace qm::http {

unsigned PageThreads::defaultMaxThreads() {
  return std::max(100u, 25u * std::max(1u, std::thread::hardware_concurrency()));
}

unsigned defaultPageThreads() {
  return PageThreads::defaultMaxThreads();
}

PageThreads::PageThreads(unsigned maxThreads, std::size_t maxQueued, IdleEnd idleEnd)
    : maxThreads_(std::max(1u, maxThreads)), maxQueued_(maxQueued), idleEnd_(idleEnd) {}

PageThreads::~PageThreads() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  {
    // No thread starts once stopping_ is set, so the list is complete.
    MutexLock lock(mutex_);
    threads.swap(threads_);
    for (std::thread& t : ended_) threads.push_back(std::move(t));
    ended_.clear();
  }
  for (std::thread& t : threads) t.join();
}

bool PageThreads::tryPost(std::function<void()> job) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    // Jobs already queued are taken by the waiting threads first; what is over goes to new threads.
    const std::size_t unclaimed = jobs_.size() >= waiting_ ? jobs_.size() - waiting_ : 0;
    const bool free = jobs_.size() < waiting_;
    bool started = false;
    if (!free && !stopping_ && threads_.size() < maxThreads_ + aside_) {
      try {
        threads_.emplace_back([this] { run(false); });
        started = true;
      } catch (const std::system_error&) {
        // No thread to be had now: the job waits in the queue as it would at the most.
      }
    }
    if (!free && !started && (unclaimed >= maxQueued_ || threads_.empty())) return false;
    jobs_.push_back(std::move(job));
    wake = free;
  }
  if (wake) wake_.NotifyOne();
  return true;
}

void PageThreads::drain() {
  MutexLock lock(mutex_);
  idle_.Wait(mutex_, [this]() REQUIRES(mutex_) { return jobs_.empty() && running_ == 0; });
}

bool PageThreads::stepAside() {
  MutexLock lock(mutex_);
  if (aside_ >= maxThreads_) return false;
  ++aside_;
  startForQueued();
  return true;
}

void PageThreads::stepBack() {
  MutexLock lock(mutex_);
  if (aside_ > 0) --aside_;
}

void PageThreads::startForQueued() {
  while (!stopping_ && jobs_.size() > waiting_ + starting_ && threads_.size() < maxThreads_ + aside_) {
    try {
      threads_.emplace_back([this] { run(true); });
    } catch (const std::system_error&) {
      return;  // the pages wait for a thread to come free, as they would at the most
    }
    ++starting_;
  }
}

std::size_t PageThreads::threadCount() const {
  MutexLock lock(mutex_);
  return threads_.size();
}

namespace {

// Made first on a page thread, so that it goes last when the thread ends: after what the thread's
// pages kept for it (a script engine's heap), whose memory then leaves the thread's arena.
struct ArenaTopGivenBackAtEnd {
  ~ArenaTopGivenBackAtEnd() { memory::GiveBackThreadArenaTop(); }
};

}  // namespace

void PageThreads::run(bool started) {
  thread_local ArenaTopGivenBackAtEnd givenBack;
  (void)givenBack;
  bool ranSinceIdle = false;
  MutexLock lock(mutex_);
  if (started) --starting_;
  for (;;) {
    while (jobs_.empty()) {
      if (stopping_) return;
      ++waiting_;
      const bool woken =
          wake_.WaitFor(mutex_, idleEnd_.after, [this]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
      --waiting_;
      if (woken) continue;
      if (endIfSpare()) return;
      // Idle for a while: what the thread's pages freed leaves its arena, and one thread hands back
      // what all freed since the last time, with what the ended threads left.
      std::vector<std::thread> ended;
      const bool trim = std::exchange(trimDue_, false);
      if (trim) ended.swap(ended_);
      if (!ranSinceIdle && !trim) continue;
      lock.Unlock();
      for (std::thread& t : ended) t.join();
      if (std::exchange(ranSinceIdle, false)) memory::GiveBackThreadArenaTop();
      if (trim) memory::GiveBackFreedPages();
      lock.Lock();
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.Unlock();
    job();
    job = nullptr;
    ranSinceIdle = true;
    lock.Lock();
    --running_;
    trimDue_ = true;
    if (jobs_.empty() && running_ == 0) idle_.NotifyAll();
  }
}

bool PageThreads::endIfSpare() {
  if (threads_.size() <= idleEnd_.kept) return false;
  // The thread's own handle goes to the ended ones; what it keeps for its pages goes as it ends.
  const auto self = std::find_if(threads_.begin(), threads_.end(),
                                 [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  if (self == threads_.end()) return false;
  ended_.push_back(std::move(*self));
  threads_.erase(self);
  trimDue_ = true;
  return true;
}

}  // namespace qm::http
