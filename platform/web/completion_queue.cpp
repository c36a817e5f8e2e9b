// Worker threads for asynchronous-write completions.
#include "platform/web/completion_queue.h"

namespace qm::http {

CompletionQueue::CompletionQueue(unsigned threads) {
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

void CompletionQueue::post(std::function<void()> job) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.NotifyOne();
}

void CompletionQueue::drain() {
  MutexLock lock(mutex_);
  idle_.Wait(mutex_, [this]() REQUIRES(mutex_) { return jobs_.empty() && running_ == 0; });
}

void CompletionQueue::run() {
  MutexLock lock(mutex_);
  for (;;) {
    wake_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) {
      if (stopping_) return;
      continue;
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
