// The threads that run pages. A thread is started for a page when none is free, up to a most, so
// that pages running long (at their time budget, or with a high Server.ScriptTimeout) hold their
// own threads only and a short page finds a thread at once. Past the most, pages wait in a queue of
// bounded length; a page that finds the queue full is refused at once, never made to wait for room.
// Threads idle for a while end, but for a few, and the memory the ended ones and the pages freed goes
// back to the system. Not the completions of extension libraries (completion_queue.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"

namespace qm::http {

class PageThreads {
 public:
  // When threads end: past `kept` threads, a thread that found no job for `after` ends (with what it
  // keeps for its pages, as a script engine's heap); then one of those kept gives the memory freed
  // back to the system.
  struct IdleEnd {
    std::chrono::milliseconds after{5000};
    unsigned kept = 4;
  };
  // `maxThreads` of at least one; `maxQueued` pages may wait for a thread when all are busy.
  PageThreads(unsigned maxThreads, std::size_t maxQueued, IdleEnd idleEnd);
  PageThreads(unsigned maxThreads, std::size_t maxQueued) : PageThreads(maxThreads, maxQueued, IdleEnd{}) {}
  ~PageThreads();  // runs what is queued, then joins
  PageThreads(const PageThreads&) = delete;
  PageThreads& operator=(const PageThreads&) = delete;

  // Runs `job` on a free thread, on a new one, or after the jobs queued before it. False, with
  // `job` dropped, when every thread is busy and the queue is full.
  bool tryPost(std::function<void()> job);
  // Returns once every job posted before the call has run.
  void drain();
  std::size_t threadCount() const;  // threads running now

  // A page whose thread waits for something other than its own work (a client slow to take what
  // the page sent) steps aside for the wait: while it waits it counts against the most threads no
  // more, and a page queued meanwhile gets a thread of its own. Called from the page's own thread.
  // At most as many pages as the most threads stand aside at once (clients that never read cannot
  // make threads without end): past that, false, and the page waits in its place.
  [[nodiscard]] bool stepAside();
  void stepBack();  // only after a stepAside that answered true

  // The most threads by default: 25 for each processor, and at least 100.
  static unsigned defaultMaxThreads();

 private:
  // `started`: the thread was started for a page already queued (counted in starting_).
  void run(bool started) EXCLUDES(mutex_);
  // Starts threads for queued pages that no waiting thread will take, within the most.
  void startForQueued() REQUIRES(mutex_);
  // Idle past the time: whether the calling thread is one more than the kept ones, and then it
  // is listed with the ended ones (the caller returns).
  bool endIfSpare() REQUIRES(mutex_);

  const unsigned maxThreads_;
  const std::size_t maxQueued_;
  const IdleEnd idleEnd_;
  mutable Mutex mutex_;
  CondVar wake_;
  CondVar idle_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;   // threads with no job, waiting for one
  std::size_t running_ GUARDED_BY(mutex_) = 0;   // jobs taken and not yet done
  std::size_t aside_ GUARDED_BY(mutex_) = 0;     // of those, jobs whose thread stepped aside
  std::size_t starting_ GUARDED_BY(mutex_) = 0;  // threads started for queued pages, not yet running
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<std::thread> ended_ GUARDED_BY(mutex_);  // ended for idleness, not yet joined
  bool trimDue_ GUARDED_BY(mutex_) = false;            // memory was freed since the last trim
};

}  // namespace qm::http
