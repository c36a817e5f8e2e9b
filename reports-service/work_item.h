// One hit on its way from a request thread to the worker: its query text and its hit type. The item
// holds its own copy of the query, so its memory is the query's size, not a fixed block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reports-service/hit_counters.h"

namespace qm::reports {

inline constexpr std::uint32_t kWorkItemTag = 99999;
inline constexpr std::size_t kMaxQueryLength = 6143;

// The hit type of a query: "hittype=" anywhere → page-load time; "&es=" anywhere, or a query that
// begins with "es=" in any case → browser error; else statistics. Case-sensitive as written.
HitType ClassifyQuery(std::string_view query);

class WorkItem {
 public:
  // query may be null (no query string). A missing or too-long query leaves the text empty and is
  // reported (rate-limited, since outside requests cause it).
  explicit WorkItem(const char* query);
  WorkItem(std::string_view query, HitType type);

  bool Valid() const { return tag_ == kWorkItemTag; }
  HitType Type() const { return hitType_; }
  const std::string& Text() const { return text_; }
  // The hit's record number in the journal; 0 for a hit that is not in it.
  std::uint64_t Seq() const { return seq_; }
  void SetSeq(std::uint64_t seq) { seq_ = seq; }
  // Bytes this item holds in the queue.
  std::size_t MemoryCost() const { return sizeof(WorkItem) + text_.capacity(); }

 private:
  std::uint32_t tag_ = kWorkItemTag;
  HitType hitType_ = kStatisticsHit;
  std::string text_;
  std::uint64_t seq_ = 0;
};

}  // namespace qm::reports
