// The hand-over from request threads to the worker: a first-in-first-out queue bounded by the number
// of hits and by the bytes their queries take. A post never waits; a stop request needs no room and
// wakes the worker at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "reports-service/work_item.h"

namespace qm::reports {

struct QueueLimits {
  std::size_t maxItems = 100000;
  std::size_t maxBytes = std::size_t{64} << 20;
};

class HitQueue {
 public:
  enum class PushResult { Queued, Full, Stopped };

  explicit HitQueue(QueueLimits limits = {}) : limits_(limits) {}

  // On Queued the queue has taken the item (item is then null); otherwise the caller keeps it.
  PushResult Push(std::unique_ptr<WorkItem>& item);
  // As Push, but when the queue is full waits up to d for room (a stop ends the wait).
  PushResult PushWaiting(std::unique_ptr<WorkItem>& item, std::chrono::milliseconds d);
  // Waits for items or a stop request and moves up to max items (and, after the first, up to
  // maxBytes of them) into out, oldest first. After a stop request the items still queued are
  // handed out; false once stopped and empty.
  bool PopBatch(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max,
                std::size_t maxBytes = static_cast<std::size_t>(-1));
  // Waits up to d; true when a stop has been requested.
  bool WaitForStop(std::chrono::milliseconds d);
  void RequestStop();
  bool StopRequested() const;
  std::size_t Size() const;
  std::size_t Bytes() const;

 private:
  QueueLimits limits_;
  mutable std::mutex lock_;
  // Waiters for items (the splitter) and waiters for a stop (the worker's pauses) wait on
  // conditions of their own, so that a wake-up meant for one can never be taken by the other.
  std::condition_variable itemsChanged_;
  std::condition_variable stopChanged_;
  std::condition_variable roomChanged_;
  std::deque<std::unique_ptr<WorkItem>> items_;
  std::size_t bytes_ = 0;
  bool stop_ = false;
};

}  // namespace qm::reports
