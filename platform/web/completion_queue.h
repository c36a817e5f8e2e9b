// The host threads that run asynchronous-write completions of extension libraries, apart from
// the network threads so that a completion may end its request (and wake its connection)
// without re-entering the connection's own thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"

namespace qm::http {

class CompletionQueue {
 public:
  explicit CompletionQueue(unsigned threads);
  ~CompletionQueue();  // runs what is queued, then joins
  CompletionQueue(const CompletionQueue&) = delete;
  CompletionQueue& operator=(const CompletionQueue&) = delete;

  void post(std::function<void()> job);
  // Returns once every job posted before the call (and those they posted) has run.
  void drain();

 private:
  void run() EXCLUDES(mutex_);
  // Whether a sleeping thread is to be woken for the jobs waiting; counts it as woken.
  bool wakeOne() REQUIRES(mutex_);

  Mutex mutex_;
  CondVar wake_;
  CondVar idle_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::size_t running_ GUARDED_BY(mutex_) = 0;
  std::size_t sleeping_ GUARDED_BY(mutex_) = 0;  // threads waiting on wake_
  // Threads woken for jobs that have not taken one yet. While one is on its way no other is woken:
  // it takes the jobs posted meanwhile itself, or wakes the next when it takes one and more wait.
  // On a busy core the jobs posted in one go then run in one turn of one thread instead of each
  // waking a thread of its own; on idle cores a woken thread takes its job at once and the next
  // post wakes another.
  std::size_t waking_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace qm::http
