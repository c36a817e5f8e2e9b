// The options dialog's OK read back by the reports service inside the real web host (qmweb) over
// loopback HTTP: the service stores hits in the embedded database at the path OK wrote and logs into
// the folder OK wrote.
#include "editor/tests/options_fixture.h"
#include "editor/tests/qmweb_process.h"
#include "platform/db/db.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;

class ReportsRoundTrip : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    if (!host_.Built()) GTEST_SKIP() << "qmweb is not built beside this test";
    fs::create_directories(root() + "/site");
    ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    host_.Stop();
    OptionsTest::TearDown();
  }

  QmwebProcess host_;
};

TEST_F(ReportsRoundTrip, ServiceUsesTheDatabasePathAndLogFolderOkWrote) {
  const std::string databaseDir = root() + "/data";
  const std::string logDir = root() + "/service-logs";
  fs::create_directories(databaseDir);
  fs::create_directories(logDir);
  model->Load();
  model->Activate();
  model->ChooseAccess(true);
  model->controls().txtMDBPath.text = databaseDir + "/VNReports.mdb";
  model->controls().txtLogFileDir.text = logDir;
  ASSERT_TRUE(model->Ok());

  host_.Start(root() + "/site");
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?brow=EditorRoundTrip&u=1"), 200);
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?bad-name=1"), 200) << "a hit the service refuses, and logs";
  host_.Stop();

  qm::db::ErrorList errors;
  auto connection = qm::db::openConnection("Provider=SQLite;Data Source=" + databaseDir + "/VNReports.db", errors);
  ASSERT_TRUE(connection) << errors.text();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(connection->query("SELECT u FROM VNS WHERE brow='EditorRoundTrip'", {}, rows))
      << connection->errors().text();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], qm::db::Value("1"));

  // The refused hit is reported in the service's daily log, in the folder OK wrote.
  std::string logText;
  for (const auto& entry : fs::directory_iterator(logDir)) {
    if (entry.path().filename().string().rfind("vnr", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    logText.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logText.find("bad-name"), std::string::npos) << "daily log in " << logDir << ":\n" << logText;
  EXPECT_FALSE(fs::exists(state.baseDir + "/reports/logs")) << "and not in the default folder";
}

}  // namespace
}  // namespace qm::editor::testing
