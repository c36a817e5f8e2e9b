// The Reports Database tab of the options model with scripted prompts: its states and the controls
// each enables, its hints, and the verification, Initialize and owner checks on real SQLite files
// (the server database's flows run against PostgreSQL in reports_pg_roundtrip_test.cpp).
#include "editor/options/reports_database.h"
#include "editor/tests/options_fixture.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
using qm::ui::kIdCancel;
using qm::ui::kIdNo;
using qm::ui::kIdOk;
using qm::ui::kIdYes;

struct Named {
  const char* name;
  Control OptionsControls::*member;
};
constexpr Named kTabControls[] = {
    {"fraReportsDatabase", &OptionsControls::fraReportsDatabase},
    {"optMSAccess", &OptionsControls::optMSAccess},
    {"txtMDBPath", &OptionsControls::txtMDBPath},
    {"btnPickMDB", &OptionsControls::btnPickMDB},
    {"optSQLServer", &OptionsControls::optSQLServer},
    {"SQLServerFrame", &OptionsControls::SQLServerFrame},
    {"lblSQLServer", &OptionsControls::lblSQLServer},
    {"cboServer", &OptionsControls::cboServer},
    {"chkNTAuthentication", &OptionsControls::chkNTAuthentication},
    {"lblUsername", &OptionsControls::lblUsername},
    {"txtUsername", &OptionsControls::txtUsername},
    {"lblPassword", &OptionsControls::lblPassword},
    {"txtPassword", &OptionsControls::txtPassword},
    {"lblDatabase", &OptionsControls::lblDatabase},
    {"cboDatabase", &OptionsControls::cboDatabase},
    {"btnDisplayDatabases", &OptionsControls::btnDisplayDatabases},
    {"lblOwner", &OptionsControls::lblOwner},
    {"txtOwner", &OptionsControls::txtOwner},
    {"btnTest", &OptionsControls::btnTest},
    {"btnCreate", &OptionsControls::btnCreate},
};

// A message text with its carriage returns shown, for failure output.
std::string Printable(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '|';
  return text;
}

class ReportsDbTabTest : public OptionsTest {
 public:
  std::set<std::string> Enabled() const {
    std::set<std::string> on;
    for (const Named& n : kTabControls) {
      if ((model->controls().*n.member).enabled) on.insert(n.name);
    }
    return on;
  }
  // The settings of a complete server database, as a user types them.
  void TypeServerSettings(const std::string& server, const std::string& owner) {
    model->ChooseAccess(false);
    OptionsControls& c = model->controls();
    c.cboServer.text = server;
    model->ServerEdited();
    for (auto [control, text] : {std::pair{&c.txtUsername, "u1"}, std::pair{&c.txtPassword, "pw-secret"},
                                 std::pair{&c.cboDatabase, "stats"}, std::pair{&c.txtOwner, owner.c_str()}}) {
      control->text = text;
      model->DatabaseEdited();
    }
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& call : Messages()) titles.push_back(call.message.title);
    return titles;
  }
  void UseAccessFile(const std::string& path) {
    model->ChooseAccess(true);
    model->controls().txtMDBPath.text = path;
    model->MdbPathEdited();
  }
};

TEST_F(ReportsDbTabTest, EachStateEnablesItsControlsAndShowsItsHint) {
  const std::set<std::string> frame = {"fraReportsDatabase", "optMSAccess", "optSQLServer"};
  auto with = [&](std::set<std::string> more) {
    more.insert(frame.begin(), frame.end());
    return more;
  };
  const std::set<std::string> server = {"SQLServerFrame", "lblSQLServer", "cboServer"};
  const std::set<std::string> fields = {"SQLServerFrame", "lblSQLServer", "cboServer",   "lblUsername",
                                        "txtUsername",    "lblPassword",  "txtPassword", "lblDatabase",
                                        "cboDatabase",    "lblOwner",     "txtOwner"};
  auto plus = [](std::set<std::string> a, std::set<std::string> b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::function<void(ReportsDbTabTest&)> setUp;
    int state;
    std::set<std::string> enabled;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"Access without a path", [](ReportsDbTabTest& t) { t.UseAccessFile(""); }, 0, with({"txtMDBPath", "btnPickMDB"}),
       "Enter the full path and filename for an MS Access database file."},
      {"Access with a path", [](ReportsDbTabTest& t) { t.UseAccessFile("/x/r.db"); }, 1,
       with({"txtMDBPath", "btnPickMDB", "btnTest", "btnCreate"}),
       "Click on 'Initialize Tables' to create new tables, or click on 'Test'."},
      {"no server", [](ReportsDbTabTest& t) { t.model->ChooseAccess(false); }, 2, with(server),
       "Type a server name or IP address in the 'SQL Server' field"},
      // Without a server list the list holds its one placeholder line at index 0, which names no server.
      {"the placeholder at index 0",
       [](ReportsDbTabTest& t) {
         t.model->SetVisible(true);
         t.model->ChooseAccess(false);
         EXPECT_EQ(t.model->controls().cboServer.items, std::vector<std::string>{"<<Type server name or address>>"});
         EXPECT_EQ(t.model->controls().cboServer.listIndex, 0);
         EXPECT_EQ(t.model->controls().cboServer.text, "<<Type server name or address>>");
         EXPECT_EQ(t.model->SQLServerName(), "");
       },
       2, with(server), "Type a server name or IP address in the 'SQL Server' field"},
      {"no user name",
       [](ReportsDbTabTest& t) {
         t.TypeServerSettings("DBHOST", "vn");
         t.model->controls().txtUsername.text.clear();
         t.model->DatabaseEdited();
       },
       3, with(fields), "Enter 'Username' or Select 'Use Windows NT Authorization...'."},
      {"no password",
       [](ReportsDbTabTest& t) {
         t.TypeServerSettings("DBHOST", "vn");
         t.model->controls().txtPassword.text.clear();
         t.model->DatabaseEdited();
       },
       4, with(fields), "Enter a password for u1"},
      {"no database",
       [](ReportsDbTabTest& t) {
         t.TypeServerSettings("DBHOST", "vn");
         t.model->controls().cboDatabase.text.clear();
         t.model->DatabaseEdited();
       },
       5, with(plus(fields, {"btnDisplayDatabases"})), "Enter a 'Database' name, or click on 'Lookup' to fill list."},
      {"no owner", [](ReportsDbTabTest& t) { t.TypeServerSettings("DBHOST", ""); }, 6,
       with(plus(fields, {"btnDisplayDatabases"})), "Enter an owner for the Vantora data tables."},
      {"complete", [](ReportsDbTabTest& t) { t.TypeServerSettings("DBHOST", "vn"); }, 7,
       with(plus(fields, {"btnTest", "btnCreate", "btnDisplayDatabases"})),
       "Click on 'Initialize Tables' to create new tables, or click on 'Test'."},
      // The service on another server: every control is off or inside the disabled frame (the
      // server frame and Lookup keep their state there).
      {"the service elsewhere",
       [](ReportsDbTabTest& t) {
         t.TypeServerSettings("DBHOST", "vn");
         t.model->ChooseRemoteServer(true);
       },
       8,
       {"SQLServerFrame", "btnDisplayDatabases"},
       "To enable this tab choose to run the VRWS on this server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewModel();
    model->Load();
    model->Activate();
    c.setUp(*this);
    EXPECT_EQ(model->dbSettingsState(), c.state);
    EXPECT_EQ(Enabled(), c.enabled);
    EXPECT_EQ(model->controls().Status.text, c.hint);
    EXPECT_FALSE(model->controls().chkNTAuthentication.checked) << "integrated security stays off";
  }
}

TEST_F(ReportsDbTabTest, TableHintsFollowTheFlags) {
  const std::string file = root() + "/hints/r.db";
  model->Load();
  model->Activate();
  UseAccessFile(file);
  ui->messageAnswers = {kIdYes};
  model->Initialize();
  EXPECT_TRUE(model->tablesInitialized());
  EXPECT_EQ(model->controls().Status.text, "To test the VRWS data tables, click on 'Test'.");
  model->TestSettings();
  EXPECT_TRUE(model->tablesTested());
  EXPECT_TRUE(model->tablesWorking());
  EXPECT_EQ(model->controls().Status.text, "The VRWS data tables are working.");
  EXPECT_FALSE(model->dbSettingsChanged()) << "a test that passed";
  // An edit clears the flags; a test of a new, empty file fails: "NOT working".
  { std::ofstream(root() + "/hints/empty.db"); }
  UseAccessFile(root() + "/hints/empty.db");
  EXPECT_EQ(model->controls().Status.text, "Click on 'Initialize Tables' to create new tables, or click on 'Test'.")
      << "another file has not been tested";
  ui->messageAnswers = {kIdNo};  // no tables made
  model->TestSettings();
  EXPECT_TRUE(model->tablesTested());
  EXPECT_FALSE(model->tablesWorking());
  EXPECT_EQ(model->controls().Status.text, "The VRWS data tables are NOT working.");
  EXPECT_TRUE(model->dbSettingsChanged()) << "a test that failed leaves the settings to be verified";
}

TEST_F(ReportsDbTabTest, MissingTablesAreOfferedAndCreated) {
  const std::string file = root() + "/empty.db";
  { std::ofstream touch(file); }
  model->Load();
  model->Activate();
  UseAccessFile(file);
  ui->messageAnswers = {kIdYes, kIdYes};
  model->TestSettings();
  ASSERT_EQ(Titles(),
            (std::vector<std::string>{"Data Table test failed", "Initialize Vantora data tables?", "Test Succeeded"}));
  const auto offer = Messages()[0].message;
  EXPECT_EQ(offer.buttons, qm::ui::Buttons::YesNo);
  EXPECT_EQ(offer.helpTopic, 1055);
  EXPECT_EQ(
      offer.text.rfind("Unable to access the Vantora Reports data tables.\r\rIt appears you received this "
                       "message because the tables required by Vantora Reports do not exist in this database.  "
                       "Press the 'Initialize Report Tables' on the next screen to create the tables and try the "
                       "test again.\r\r[SQLConnection] Unable to execute: INSERT INTO VNSTATS (Brow...\r[SQLite] ",
                       0),
      0u)
      << offer.text;
  EXPECT_NE(offer.text.find("no such table"), std::string::npos);
  EXPECT_TRUE(
      offer.text.ends_with("\r\rDo you want Vantora to initialize the Vantora Reports data tables for you now?"));
  EXPECT_EQ(Messages()[1].message.text,
            "Vantora is about to initialize the tables used for storing your statistics.\r\rNote that if these Vantora "
            "tables already exist, then will be dropped and recreated, and any existing statistics will be deleted. "
            "Any other tables not related to Vantora will be preserved.\r\rDo you wish to proceed with "
            "initialization?");
  EXPECT_EQ(Messages()[2].message.text, "The Vantora Reports data table test succeeded.");
  EXPECT_EQ(Messages()[2].message.icon, qm::ui::Icon::Information);
  EXPECT_TRUE(model->tablesWorking());
  EXPECT_TRUE(model->tablesInitialized());
}

TEST_F(ReportsDbTabTest, MissingFileIsReportedAndCancelWritesNothing) {
  const std::string file = root() + "/nowhere/VNReports.db";
  model->Load();
  model->Activate();
  UseAccessFile(file);
  // OK: Yes to the test, Cancel at the failed connection: nothing is written.
  ui->messageAnswers = {kIdYes, kIdCancel};
  EXPECT_FALSE(model->Ok());
  ASSERT_EQ(Titles(), (std::vector<std::string>{"Test new settings?", "Unable to connect to database"}));
  const auto failure = Messages()[1].message;
  EXPECT_EQ(failure.text,
            "Vantora was unable to connect to the Reports database.\r\r[SQLConnection] Unable to connect "
            "to database\r[SQLite] The database file does not exist: " +
                file +
                "\r\rClick on 'OK' to save the current settings anyway, or\rclick on 'Cancel' to adjust "
                "the settings and try again.");
  EXPECT_EQ(failure.buttons, qm::ui::Buttons::OkCancel);
  EXPECT_EQ(failure.defaultButton, kIdCancel);
  EXPECT_FALSE(fs::exists(file)) << "only Initialize makes the file";
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey));

  // "Test new settings?" answered No: the settings are written untested.
  ui->ClearCalls();
  ui->messageAnswers = {kIdNo};
  EXPECT_TRUE(model->Ok());
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Test new settings?", "New settings"}));
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 1u);
  EXPECT_EQ(StoredText("vrwsMDBPath"), file);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ReportsDbTabTest, IncompleteSettingsAndABadOwnerAreRefusedBeforeAnyStatement) {
  // Port 1 on loopback: a connection attempt would fail with the driver's text, not the owner's.
  struct Case {
    std::string owner;
    std::string details;
  };
  for (const Case& c : {Case{"", "[Setup] The SQL Server table owner name setting is empty"},
                        Case{"a]b", "[Setup] The SQL Server table owner name is not a valid name"},
                        Case{"x'y", "[Setup] The SQL Server table owner name is not a valid name"}}) {
    SCOPED_TRACE(c.owner);
    NewModel();
    ui->ClearCalls();
    model->Load();
    model->Activate();
    TypeServerSettings("127.0.0.1,1", c.owner);
    ui->messageAnswers = {kIdCancel};
    EXPECT_FALSE(model->VerifySQLSettings(true));
    ASSERT_EQ(Titles(), std::vector<std::string>{"Vantora Reports Data Table Test"});
    const std::string text = Messages()[0].message.text;
    EXPECT_EQ(text.rfind("There is an error with your settings on this form.\r\r" + c.details, 0), 0u)
        << Printable(text);
    EXPECT_EQ(Messages()[0].message.icon, qm::ui::Icon::Warning);
    if (c.owner.empty()) continue;
    // Initialize refuses the owner in the same way.
    ui->ClearCalls();
    ui->messageAnswers = {kIdYes};
    model->Initialize();
    ASSERT_EQ(Titles(), (std::vector<std::string>{"Create the data tables to store the statistics?",
                                                  "Unable to create data tables"}));
    EXPECT_EQ(Messages()[0].message.defaultButton, kIdNo);
    EXPECT_NE(Messages()[1].message.text.find(c.details), std::string::npos) << Messages()[1].message.text;
    EXPECT_FALSE(model->tablesInitialized());
  }
}

TEST_F(ReportsDbTabTest, SaIsNoTableOwner) {
  model->Load();
  model->Activate();
  for (const char* owner : {"SA", " sa ", "sa"}) {
    ui->ClearCalls();
    TypeServerSettings("DBHOST", owner);
    EXPECT_TRUE(model->OwnerLeft()) << owner;
    EXPECT_EQ(model->controls().txtOwner.text, "");
    ASSERT_EQ(Titles(), std::vector<std::string>{"SA is not a valid table owner"});
    EXPECT_EQ(Messages()[0].message.text,
              "Although the sa account is the master account, is not valid as a table owner name.  Typically you "
              "would use 'dbo' instead.  Please make this change now.");
  }
  ui->ClearCalls();
  TypeServerSettings("DBHOST", "dbo");
  EXPECT_FALSE(model->OwnerLeft());
  EXPECT_EQ(model->controls().txtOwner.text, "dbo");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ReportsDbTabTest, FilePromptOffersDatabaseFiles) {
  model->Load();
  model->Activate();
  UseAccessFile("/kept.db");
  ui->fileAnswers = {std::nullopt};
  model->PickMdb();
  EXPECT_EQ(model->controls().txtMDBPath.text, "/kept.db") << "Cancel changes nothing";
  EXPECT_TRUE(Messages().empty());
  ui->fileAnswers = {root() + "/new.db"};
  model->PickMdb();
  EXPECT_EQ(model->controls().txtMDBPath.text, root() + "/new.db");
  const auto prompts = ui->CallsOf(qm::ui::UiCallKind::PromptOpenFile);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].prompt.initialName, state.baseDir + "/reports/VNReports.db");
  ASSERT_EQ(prompts[0].prompt.filters.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.filters[0].pattern, "*.db");
}

}  // namespace
}  // namespace qm::editor::testing
