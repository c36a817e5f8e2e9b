// Worker threads for asynchronous-write completions.
#include "platform/web/completion_queue.h"

namespace qm::http {

CompletionQueue::CompletionQueue(unsigned threads) {
  // A queue without a thread would leave its jobs waiting, and drain() with them.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

CompletionQueue::~CompletionQueue() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  for (std::thread& t : threads_) t.join();
}

bool CompletionQueue::wakeOne() {
  if (jobs_.empty() || waking_ > 0 || sleeping_ == 0) return false;
  ++waking_;
  return true;
}

void CompletionQueue::post(std::function<void()> job) {
  bool wake;
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = wakeOne();
  }
  if (wake) wake_.NotifyOne();
}

void CompletionQueue::drain() {
  MutexLock lock(mutex_);
  // An empty queue is not enough: a job still running may post another.
  idle_.Wait(mutex_, [this]() REQUIRES(mutex_) { return jobs_.empty() && running_ == 0; });
}

void CompletionQueue::run() {
  MutexLock lock(mutex_);
  for (;;) {
    // Checked again after each wake, since a thread finishing its job may have taken the new one
    // without sleeping.
    while (jobs_.empty()) {
      if (stopping_) return;
      ++sleeping_;
      wake_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || waking_ > 0; });
      --sleeping_;
      if (waking_ > 0) --waking_;  // this thread is the one woken
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    const bool wake = wakeOne();
    lock.Unlock();
    if (wake) wake_.NotifyOne();
    job();
    // Releases what the job captured while the mutex is free, and before running_ falls, so that
    // drain() returns after those objects are let go.
    job = nullptr;
    lock.Lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.NotifyAll();
  }
}

}  // namespace qm::http
