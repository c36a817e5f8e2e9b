// The options dialog's OK read back by the reports service inside qmweb for a server database (the
// private PostgreSQL server of the database tests): a stored provider type 2 with its connection
// string survives an OK that did not touch the database tab, and the plain password an earlier
// writer left in the key is moved into the password file, from which the service logs in.
#include "editor/tests/options_fixture.h"
#include "editor/tests/qmweb_process.h"
#include "editor/password_file.h"
#include "platform/db/db.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "reports-service/schema/server_dialects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;

class ReportsPgRoundTrip : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    env_ = qm::db::testing::readPgEnv();
    ASSERT_TRUE(env_.ok) << "no server env in " << QM_TEST_BINARY_DIR << "/pg/env";
    ASSERT_TRUE(host_.Built()) << "qmweb and the service are built beside this test";
    fs::create_directories(root() + "/site");
    ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
              ERROR_SUCCESS);
    admin_ = Open();
    ASSERT_TRUE(admin_);
    ASSERT_TRUE(admin_->execute("DROP SCHEMA IF EXISTS " + std::string(kOwner) + " CASCADE"));
    ASSERT_TRUE(admin_->execute("CREATE SCHEMA " + std::string(kOwner))) << admin_->errors().text();
    for (const std::string& sql : qm::reports::schema::makePostgresDialect(kOwner)->createStatements())
      ASSERT_TRUE(admin_->execute(sql)) << sql << admin_->errors().text();
  }
  void TearDown() override {
    host_.Stop();
    if (admin_) admin_->execute("DROP SCHEMA IF EXISTS " + std::string(kOwner) + " CASCADE");
    OptionsTest::TearDown();
  }

  std::unique_ptr<qm::db::Connection> Open() {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=ODBC;" + env_.odbc(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }
  std::int64_t Count(const std::string& sql) {
    std::vector<qm::db::Row> rows;
    if (!admin_->query(sql, {}, rows) || rows.empty() || rows[0].empty()) return -1;
    const auto* number = std::get_if<std::int64_t>(&rows[0][0]);
    return number ? *number : -1;
  }

  static constexpr const char* kOwner = "editor_roundtrip";
  qm::db::testing::PgEnv env_;
  std::unique_ptr<qm::db::Connection> admin_;
  QmwebProcess host_;
};

TEST_F(ReportsPgRoundTrip, ProviderTypeTwoAndThePasswordFileReachTheService) {
  Store("vrwsProviderType", 2);
  Store("vrwsConnectString", "Driver={PostgreSQL Unicode};Server=" + env_.host + ";Port=" + env_.port +
                                 ";Database=" + env_.database + ";Uid=" + env_.user);
  Store("vrwsTableOwner", std::string(kOwner));
  Store("vrwsPassword", env_.password);  // plain, as an earlier writer left it
  model->Load();
  model->Activate();
  model->SetPerfMode(true);  // an OK that does not touch the database tab
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 2u);
  EXPECT_FALSE(qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey)->value("vrwsPassword"))
      << "the password left the key";
  const std::optional<std::string> file = StoredText("vrwsPasswordFile");
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid()) << "the web host runs as this test's account";

  host_.Start(root() + "/site");
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?brow=EditorPg&u=1"), 200);
  const std::string vns = std::string(kOwner) + ".VNS";
  bool stored = false;
  for (int i = 0; i < 3000 && !stored; ++i) {
    stored = Count("SELECT count(*) FROM " + vns + " WHERE brow = 'EditorPg'") == 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  host_.Stop();
  EXPECT_TRUE(stored) << "the service logged in with the password from the file and stored the hit";
}

}  // namespace
}  // namespace qm::editor::testing
