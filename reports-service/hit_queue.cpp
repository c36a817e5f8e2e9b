// The bounded hit queue.
#include "reports-service/hit_queue.h"

namespace Quelmar {

HitQueue::PushResult HitQueue::Push(std::unique_ptr<WorkItem>& item) {
    std::size_t cost = item->MemoryCost();
    bool wasEmpty;
    {
        std::lock_guard guard(lock_);
        if (stop_) return PushResult::Stopped;
        if (items_.size() >= limits_.maxItems || bytes_ + cost > limits_.maxBytes) return PushResult::Full;
        wasEmpty = items_.empty();
        bytes_ += cost;
        items_.push_back(std::move(item));
    }
    // The worker waits only on an empty queue, so only the first item after it needs a wake-up.
    if (wasEmpty) changed_.notify_one();
    return PushResult::Queued;
}

bool HitQueue::PopBatch(std::vector<std::unique_ptr<WorkItem>>& out, std::size_t max, std::size_t maxBytes) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return stop_ || !items_.empty(); });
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
    return true;
}

bool HitQueue::WaitForStop(std::chrono::milliseconds d) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, d, [&] { return stop_; });
}

void HitQueue::RequestStop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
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

}  // namespace Quelmar
