// Runs one hostile page while a second client asks for a trivial page every half second, as the page
// limits' tests do for each page of their tables: each trivial answer is checked as it comes, and the
// hostile page's answer is checked against what it should say, its budget and how long the trivial
// pages waited beside it, with room for the machine's load.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "platform/base/testing/machine_load.h"

namespace qm::pages::testing {

struct BesideTrivial {
  std::string name;  // the hostile page
  int status = 0;    // its answer
  std::string says;  // a text its answer holds
  std::chrono::milliseconds budget{0};
  std::chrono::milliseconds slack{0};        // how late past its budget it may end on a machine not overloaded
  std::chrono::milliseconds trivialWait{0};  // how long a trivial page may wait beside it (idem)
};

// `askHostile()` and `askTrivial()` answer an answer with status, body and took; the trivial page
// answers "ok".
template <class AskHostile, class AskTrivial>
void RunBesideTrivial(const BesideTrivial& page, AskHostile askHostile, AskTrivial askTrivial) {
  using std::chrono::milliseconds;
  auto hostile = std::async(std::launch::async, askHostile);
  milliseconds slowestTrivial{0};
  while (hostile.wait_for(milliseconds(500)) != std::future_status::ready) {
    const auto trivial = askTrivial();
    EXPECT_EQ(trivial.status, 200) << "beside " << page.name;
    EXPECT_EQ(trivial.body, "ok") << "beside " << page.name;
    slowestTrivial = std::max(slowestTrivial, trivial.took);
  }
  const auto answer = hostile.get();
  EXPECT_EQ(answer.status, page.status) << page.name << ": " << answer.body.substr(0, 300);
  EXPECT_NE(answer.body.find(page.says), std::string::npos) << page.name << ": " << answer.body.substr(0, 300);
  const auto slack = qm::testing::roomForLoad(page.slack);
  EXPECT_LT(answer.took, page.budget + slack) << page.name << " took " << answer.took.count() << " ms";
  EXPECT_LT(slowestTrivial, qm::testing::roomForLoad(page.trivialWait) + slack / 2)
      << "beside " << page.name << " the trivial page took " << slowestTrivial.count() << " ms";
}

}  // namespace qm::pages::testing
