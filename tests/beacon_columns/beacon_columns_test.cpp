// Every key the component's two hits can carry has a column of its view in the reports database: the
// beacon and the reports service agree on the keys without either library reaching the other.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "component/beacon/plt_script.h"
#include "component/beacon/stats_hit.h"
#include "reports-service/schema/dialect.h"

using namespace qm::component::beacon;

namespace {

// Every key the two hits carry has a column of its view in the reports database.
TEST(HitKeys, EveryKeyHasAViewColumn) {
  using namespace qm::reports::schema;
  std::set<std::string_view> statistics;
  for (std::string_view key : StatisticsHitKeys()) {
    statistics.insert(key);
    EXPECT_NE(findViewColumn(tableFor(0), key), nullptr) << "statistics key without a VNS column: " << key;
  }
  EXPECT_TRUE(statistics.contains("vncf") && statistics.contains("vnud") && statistics.contains("s"));
  for (std::string_view key : kPageLoadHitKeys) {
    EXPECT_NE(findViewColumn(tableFor(1), key), nullptr) << "page-load-time key without a PLT column: " << key;
  }
}

}  // namespace
