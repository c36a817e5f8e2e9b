// The host threads that run asynchronous-write completions of extension libraries, apart from
// the network threads so that a completion may end its request (and wake its connection)
// without re-entering the connection's own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qm::http
