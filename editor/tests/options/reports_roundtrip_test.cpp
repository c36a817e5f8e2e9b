// The options dialog's OK read back by the reports service inside the real web host (qmweb) over
// loopback HTTP: the service stores hits in the embedded database at the path OK wrote and logs into
// the folder OK wrote; a database that the Reports Database tab initialised is the service's current
// layout, and takes its three kinds of hit.
#include "editor/tests/options_fixture.h"
#include "editor/tests/qmweb_process.h"
#include "platform/db/db.h"
#include "reports-service/schema/upgrade.h"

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
    // The daily logs are files; the service's hit journals are folders beside them.
    if (!entry.is_regular_file() || entry.path().filename().string().rfind("vnr", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    logText.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logText.find("bad-name"), std::string::npos) << "daily log in " << logDir << ":\n" << logText;
  EXPECT_FALSE(fs::exists(state.baseDir + "/reports/logs")) << "and not in the default folder";
}

std::string DailyLogs(const std::string& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // The daily logs are files; the service's hit journals are folders beside them.
    if (!entry.is_regular_file() || entry.path().filename().string().rfind("vnr", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST_F(ReportsRoundTrip, InitializedDatabaseTakesTheServicesThreeKindsOfHit) {
  const std::string file = root() + "/fresh/VNReports.db";
  model->Load();
  model->Activate();
  model->ChooseAccess(true);
  model->controls().txtMDBPath.text = file;
  model->MdbPathEdited();
  // Initialize asks, then creates the file and its layout.
  ui->messageAnswers = {qm::ui::kIdYes};
  model->Initialize();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Create the data tables to store the statistics?");
  ASSERT_TRUE(fs::exists(file));
  // Test reports it working.
  ui->ClearCalls();
  model->TestSettings();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Test Succeeded");
  EXPECT_EQ(model->controls().Status.text, "The VRWS data tables are working.");
  // OK writes provider type 1 and the path, without asking to test again.
  ui->ClearCalls();
  ASSERT_TRUE(model->Ok());
  for (const auto& call : Messages()) EXPECT_NE(call.message.title, "Test new settings?");
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 1u);
  EXPECT_EQ(StoredText("vrwsMDBPath"), file);

  host_.Start(root() + "/site");
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?brow=EditorInit&vnjs=1&u=7"), 200);
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?hittype=load&latency=12&intra=5&u=7&pltver=2"), 200);
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?es=Object+expected&ef=app.js&el=12&u=7"), 200);
  host_.Stop();

  qm::db::ErrorList errors;
  auto connection = qm::db::openConnection("Provider=SQLite;Mode=ReadWrite;Data Source=" + file, errors);
  ASSERT_TRUE(connection) << errors.text();
  // The service found the current layout: no upgrade ran, and none is due.
  EXPECT_EQ(qm::reports::schema::detectSchemaLevel(*connection, *qm::reports::schema::makeSqliteDialect()),
            qm::reports::schema::kCurrentSchemaLevel);
  const std::string logs = DailyLogs(state.baseDir + "/reports/logs");
  EXPECT_EQ(logs.find("needs updating"), std::string::npos) << logs;
  struct Stored {
    const char* query;
    qm::db::Row row;
  };
  for (const Stored& s :
       {Stored{"SELECT brow, vnjs, u FROM VNS", {std::string("EditorInit"), std::int64_t{1}, std::string("7")}},
        Stored{"SELECT Hittype, Latency, Intra, pltver FROM PLT",
               {std::string("load"), std::int64_t{12}, std::int64_t{5}, std::int64_t{2}}},
        Stored{"SELECT es, ef, el, u FROM BROWERR",
               {std::string("Object expected"), std::string("app.js"), std::int64_t{12}, std::string("7")}}}) {
    std::vector<qm::db::Row> rows;
    ASSERT_TRUE(connection->query(s.query, {}, rows)) << s.query << connection->errors().text();
    ASSERT_EQ(rows.size(), 1u) << s.query;
    EXPECT_EQ(rows[0], s.row) << s.query;
  }
}

}  // namespace
}  // namespace qm::editor::testing
