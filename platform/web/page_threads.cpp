// The threads that run pages (see page_threads.h).
#include "platform/web/page_threads.h"

#include "platform/web/http_server.h"

#include <algorithm>
#include <system_error>

namespace qm::http {

unsigned PageThreads::defaultMaxThreads() {
  return std::max(100u, 25u * std::max(1u, std::thread::hardware_concurrency()));
}

unsigned defaultPageThreads() {
  return PageThreads::defaultMaxThreads();
}

PageThreads::PageThreads(unsigned maxThreads, std::size_t maxQueued)
    : maxThreads_(std::max(1u, maxThreads)), maxQueued_(maxQueued) {}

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

void PageThreads::stepAside() {
  MutexLock lock(mutex_);
  ++aside_;
  startForQueued();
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

void PageThreads::drain() {
  MutexLock lock(mutex_);
  idle_.Wait(mutex_, [this]() REQUIRES(mutex_) { return jobs_.empty() && running_ == 0; });
}

std::size_t PageThreads::threadCount() const {
  MutexLock lock(mutex_);
  return threads_.size();
}

void PageThreads::run(bool started) {
  MutexLock lock(mutex_);
  if (started) --starting_;
  for (;;) {
    while (jobs_.empty()) {
      if (stopping_) return;
      ++waiting_;
      wake_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
      --waiting_;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.Unlock();
    job();
    job = nullptr;
    lock.Lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.NotifyAll();
  }
}

}  // namespace qm::http
