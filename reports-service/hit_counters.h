// Hit types and the process-wide hit counters shown on the debug page. Counters only grow, by
// atomic increments, from the load of the library on.
#pragma once

#include <atomic>
#include <cstdint>

namespace qm::reports {

// 0 statistics (view VNS), 1 page-load time (PLT), 2 browser error (BROWERR); -1 none known.
using HitType = std::int32_t;
inline constexpr HitType kStatisticsHit = 0;
inline constexpr HitType kPageLoadHit = 1;
inline constexpr HitType kBrowserErrorHit = 2;
inline constexpr HitType kNoHitType = -1;
inline constexpr int kHitTypeCount = 3;

// A type outside 0..2 counts as statistics.
constexpr int TypeIndex(HitType t) {
  return t >= 0 && t < kHitTypeCount ? t : 0;
}

// Each group of counters has a cache line of its own: request threads count requests and posts,
// the worker's threads the rest, and none of them should slow the others down.
struct HitCounters {
  using Counter = std::atomic<std::uint32_t>;
  alignas(64) Counter request[kHitTypeCount]{};
  alignas(64) Counter post[kHitTypeCount]{};
  alignas(64) Counter processed[kHitTypeCount]{};
  alignas(64) Counter inserts[kHitTypeCount]{};
  alignas(64) Counter discards[kHitTypeCount]{};
  alignas(64) Counter errors[kHitTypeCount]{};
  // Keys dropped from stored hits (not a view column, repeated, malformed) and values stored as
  // NULL because their column cannot hold them.
  alignas(64) Counter droppedKeys[kHitTypeCount]{};
  alignas(64) Counter nulledValues[kHitTypeCount]{};

  static void Add(Counter (&counter)[kHitTypeCount], HitType t) {
    counter[TypeIndex(t)].fetch_add(1, std::memory_order_relaxed);
  }
};

HitCounters& Counters();

}  // namespace qm::reports
