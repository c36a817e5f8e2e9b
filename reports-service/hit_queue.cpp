// The bounded hit queue.
#include "reports-service/hit_queue.h"

namespace qm::reports {

HitQueue::PushResult HitQueue::Push(std::unique_ptr<WorkItem>& item) {
  return PushWaiting(item, std::chrono::milliseconds(0));
}

HitQueue::PushResult HitQueue::PushWaiting(std::unique_ptr<WorkItem>& item, std::chrono::milliseconds d) {
  std::size_t cost = item->MemoryCost();
  bool wasEmpty;
  {
    std::unique_lock guard(lock_);
    auto hasRoom = [&] { return items_.size() < limits_.maxItems && bytes_ + cost <= limits_.maxBytes; };
    if (!stop_ && !hasRoom() && d.count() > 0) {
      roomChanged_.wait_for(guard, d, [&] { return stop_ || hasRoom(); });
    }
    if (stop_) return PushResult::Stopped;
    if (!hasRoom()) return PushResult::Full;
    wasEmpty = items_.empty();
    bytes_ += cost;
    items_.push_back(std::move(item));
  }
  // Only the splitter waits for items, and only on an empty queue.
  if (wasEmpty) itemsChanged_.notify_all();
  return PushResult::Queued;
}

bool HitQueue::PopBatch(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max, std::size_t maxBytes) {
  std::unique_lock guard(lock_);
  itemsChanged_.wait(guard, [&] { return stop_ || !items_.empty(); });
  if (items_.empty()) return false;
  std::size_t taken = 0;
  while (!items_.empty() && out.size() < max) {
    std::size_t cost = items_.front()->MemoryCost();
    if (taken > 0 && taken + cost > maxBytes) break;
    taken += cost;
    bytes_ -= cost;
    out.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  if (taken > 0) roomChanged_.notify_all();
  return true;
}

bool HitQueue::WaitForStop(std::chrono::milliseconds d) {
  std::unique_lock guard(lock_);
  return stopChanged_.wait_for(guard, d, [&] { return stop_; });
}

void HitQueue::RequestStop() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  itemsChanged_.notify_all();
  stopChanged_.notify_all();
  roomChanged_.notify_all();
}

bool HitQueue::StopRequested() const {
  std::lock_guard guard(lock_);
  return stop_;
}

std::size_t HitQueue::Size() const {
  std::lock_guard guard(lock_);
  return items_.size();
}

std::size_t HitQueue::Bytes() const {
  std::lock_guard guard(lock_);
  return bytes_;
}

}  // namespace qm::reports
