// A small number for each thread, given in turn, for counters and locks split into per-thread stripes
// (each on a cache line of its own), so that threads doing the same work do not write one shared line.
// Threads share a stripe only beyond kThreadStripes threads.
#pragma once

#include <atomic>
#include <cstddef>

namespace qm {

inline constexpr std::size_t kThreadStripes = 16;

inline std::size_t ThreadStripe() noexcept {
  // Initialised by a constant, so that reading it needs no check of a thread's first use.
  thread_local std::size_t stripe = kThreadStripes;
  if (stripe == kThreadStripes) [[unlikely]] {
    static std::atomic<std::size_t> next{0};
    stripe = next.fetch_add(1, std::memory_order_relaxed) % kThreadStripes;
  }
  return stripe;
}

}  // namespace qm
