// For test programs that drive the service's parts without starting it: the service's log (and with it
// the hit journal's default folder) goes to a temporary folder of the program's own, never to the
// installation's logs folder beside the built library.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/temp_folder.h"
#include "reports-service/reporting.h"

namespace qm::reports::testing {

class LogsInATemporaryFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_.emplace("qm_reports_logs");
    LogFile::Instance().Configure(folder_->path(), folder_->path());
  }
  // Lines logged after the tests (at the program's end) find no folder and are dropped.
  void TearDown() override { folder_.reset(); }

 private:
  std::optional<qm::testing::TempFolder> folder_;
};

// Registers the environment; called once, at namespace scope, by a test program.
inline ::testing::Environment* LogInATemporaryFolder() {
  return ::testing::AddGlobalTestEnvironment(new LogsInATemporaryFolder);
}

}  // namespace qm::reports::testing
