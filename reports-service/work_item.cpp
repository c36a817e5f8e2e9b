// Work item construction and hit classification.
#include "reports-service/work_item.h"

#include <cstring>

#include "reports-service/messages.h"
#include "reports-service/reporting.h"

namespace qm::reports {

HitType ClassifyQuery(std::string_view q) {
  if (q.find("hittype=") != std::string_view::npos) return kPageLoadHit;
  if (q.find("&es=") != std::string_view::npos) return kBrowserErrorHit;
  if (q.size() >= 3 && (q[0] == 'e' || q[0] == 'E') && (q[1] == 's' || q[1] == 'S') && q[2] == '=') {
    return kBrowserErrorHit;
  }
  return kStatisticsHit;
}

WorkItem::WorkItem(const char* query) {
  if (!query) {
    LogOutsideError(OutsideLine::QueryEmpty, text::kQueryEmpty);
    return;
  }
  std::size_t length = std::strlen(query);
  std::string_view q(query, length);
  if (length <= kMaxQueryLength)
    text_.assign(q);
  else
    LogOutsideError(OutsideLine::QueryTooLong, text::kQueryTooLong);
  hitType_ = ClassifyQuery(q);
}

WorkItem::WorkItem(std::string_view query, HitType type) : hitType_(type), text_(query) {}

}  // namespace qm::reports
