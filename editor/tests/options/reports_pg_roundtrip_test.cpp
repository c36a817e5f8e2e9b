// The options dialog's OK read back by the reports service inside qmweb for a server database (the
// private PostgreSQL server of the database tests): a stored provider type 2 with its connection
// string survives an OK that did not touch the database tab, and the plain password an earlier
// writer left in the key is moved into the password file, from which the service logs in. And the
// Reports Database tab on that server through psqlODBC: Lookup, Initialize in the owner's schema,
// the test, OK, a hit of the service; a wrong password and missing tables.
#include "editor/tests/options_fixture.h"
#include "editor/tests/qmweb_process.h"
#include "editor/options/password_file.h"
#include "platform/db/db.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "reports-service/schema/server_dialects.h"
#include "reports-service/schema/upgrade.h"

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

class ReportsPgTab : public ReportsPgRoundTrip {
 protected:
  void SetUp() override {
    ReportsPgRoundTrip::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(admin_->execute("DROP SCHEMA IF EXISTS vn CASCADE"));
    Store("vrwsOdbcDriver", std::string("PostgreSQL Unicode"));
  }
  void TearDown() override {
    host_.Stop();
    if (admin_) admin_->execute("DROP SCHEMA IF EXISTS vn CASCADE");
    ReportsPgRoundTrip::TearDown();
  }
  // The server settings as a user types them, with the owner vn.
  void TypeSettings(const std::string& password) {
    model->ChooseAccess(false);
    OptionsControls& c = model->controls();
    c.cboServer.text = env_.host + "," + env_.port;
    model->ServerEdited();
    c.txtUsername.text = env_.user;
    model->DatabaseEdited();
    c.txtPassword.text = password;
    model->DatabaseEdited();
    c.txtOwner.text = "vn";
    model->DatabaseEdited();
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& call : Messages()) titles.push_back(call.message.title);
    return titles;
  }
  // No message text holds the password.
  void ExpectNoPasswordShown(const std::string& password) {
    for (const auto& call : ui->Calls()) {
      EXPECT_EQ(call.message.text.find(password), std::string::npos) << call.message.text;
      EXPECT_EQ(call.text.find(password), std::string::npos);
    }
  }
  std::int64_t Tables() { return Count("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'vn'"); }
};

TEST_F(ReportsPgTab, InitializeTestOkAndTheServiceWritesAHit) {
  model->Load();
  model->Activate();
  model->SetVisible(true);
  TypeSettings(env_.password);
  EXPECT_EQ(model->dbSettingsState(), kDbNoDatabase);
  EXPECT_EQ(model->controls().cboServer.items, std::vector<std::string>{"<<Type server name or address>>"})
      << "no server discovery here";
  // Lookup lists the server's databases from its catalogue, without the templates.
  model->Lookup();
  ASSERT_TRUE(Messages().empty()) << Messages()[0].message.text;
  const std::vector<std::string>& databases = model->controls().cboDatabase.items;
  EXPECT_NE(std::find(databases.begin(), databases.end(), env_.database), databases.end());
  EXPECT_EQ(std::find(databases.begin(), databases.end(), "template0"), databases.end());
  EXPECT_EQ(std::find(databases.begin(), databases.end(), "template1"), databases.end());
  EXPECT_EQ(model->controls().cboDatabase.listIndex, 0);
  model->controls().cboDatabase.text = env_.database;
  model->DatabaseEdited();
  EXPECT_EQ(model->dbSettingsState(), kDbComplete);

  // Initialize creates the layout in the schema vn, which it makes.
  ui->messageAnswers = {qm::ui::kIdYes};
  model->Initialize();
  ASSERT_EQ(Titles(), std::vector<std::string>{"Create the data tables to store the statistics?"});
  EXPECT_EQ(Tables(), 6) << "three tables and three views";
  // Test reports it working, and leaves no row.
  ui->ClearCalls();
  model->TestSettings();
  ASSERT_EQ(Titles(), std::vector<std::string>{"Test Succeeded"});
  EXPECT_EQ(Count("SELECT count(*) FROM vn.VNSTATS") + Count("SELECT count(*) FROM vn.VNPLT"), 0);
  // OK writes provider type 0, the server, database, user, owner and password file.
  ui->ClearCalls();
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 0u);
  EXPECT_EQ(StoredText("vrwsServer"), env_.host + "," + env_.port);
  EXPECT_EQ(StoredText("vrwsDatabase"), env_.database);
  EXPECT_EQ(StoredText("vrwsUsername"), env_.user);
  EXPECT_EQ(StoredText("vrwsTableOwner"), "vn");
  EXPECT_EQ(StoredNumber("vrwsIntegratedSecurity"), 0u);
  EXPECT_FALSE(qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey)->value("vrwsPassword"));
  const std::optional<std::string> file = StoredText("vrwsPasswordFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadPasswordFileText(*file), env_.password);

  // The service connects, finds the current layout and stores the hit.
  host_.Start(root() + "/site");
  EXPECT_EQ(host_.Get("/quelmarVRWS.dll?brow=EditorTab&u=9"), 200);
  bool stored = false;
  for (int i = 0; i < 3000 && !stored; ++i) {
    stored = Count("SELECT count(*) FROM vn.VNS WHERE brow = 'EditorTab'") == 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  host_.Stop();
  EXPECT_TRUE(stored);
  EXPECT_EQ(qm::reports::schema::detectSchemaLevel(*admin_, *qm::reports::schema::makePostgresDialect("vn")),
            qm::reports::schema::kCurrentSchemaLevel);
  ExpectNoPasswordShown(env_.password);
}

TEST_F(ReportsPgTab, WrongPasswordAndMissingTables) {
  model->Load();
  model->Activate();
  TypeSettings("wrong-" + env_.password);
  model->controls().cboDatabase.text = env_.database;
  model->DatabaseEdited();
  // A wrong password: handler B with the driver's text; Cancel writes nothing.
  ui->messageAnswers = {qm::ui::kIdYes, qm::ui::kIdCancel};
  EXPECT_FALSE(model->Ok());
  ASSERT_EQ(Titles(), (std::vector<std::string>{"Test new settings?", "Unable to connect to database"}));
  const std::string failure = Messages()[1].message.text;
  EXPECT_EQ(failure.rfind("Vantora was unable to connect to the Reports database.\r\r[SQLConnection] Unable to "
                          "connect to database\r[",
                          0),
            0u)
      << failure;
  EXPECT_NE(failure.find("password authentication failed"), std::string::npos) << failure;
  EXPECT_EQ(StoredValues(), (std::vector<std::pair<std::string, DWORD>>{{"vrwsOdbcDriver", REG_SZ}}))
      << "nothing written beside the driver the test stored";
  ExpectNoPasswordShown("wrong-" + env_.password);

  // The right password, no tables: handler C's hint; Yes and Yes create them, and the test passes.
  ui->ClearCalls();
  model->controls().txtPassword.text = env_.password;
  model->DatabaseEdited();
  ui->messageAnswers = {qm::ui::kIdYes, qm::ui::kIdYes};
  model->TestSettings();
  ASSERT_EQ(Titles(),
            (std::vector<std::string>{"Data Table test failed", "Initialize Vantora data tables?", "Test Succeeded"}));
  const std::string offer = Messages()[0].message.text;
  EXPECT_NE(offer.find("It appears you received this message because the tables required by Vantora Reports do not "
                       "exist in this database. If this is the first time"),
            std::string::npos)
      << offer;
  EXPECT_NE(offer.find("does not exist"), std::string::npos) << offer;
  EXPECT_EQ(Tables(), 6);
  EXPECT_TRUE(model->tablesWorking());
  EXPECT_FALSE(model->dbSettingsChanged());
  ExpectNoPasswordShown(env_.password);
}

}  // namespace
}  // namespace qm::editor::testing
