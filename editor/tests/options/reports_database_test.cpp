// The reports setup's connection class and modules on real SQLite files: the errors SQLConnection
// raises and their texts, the connection strings, the owner check, and the embedded database's
// layout made by CreateTables, tested by TestTables, and read by the reports service's own schema
// detection. And Initialize's SQL Server statements against the layout module's golden texts.
#include "editor/options/reports_database.h"
#include "editor/options/sql_connection.h"
#include "platform/db/db.h"
#include "platform/testing/temp_folder.h"
#include "reports-service/schema/server_dialects.h"
#include "reports-service/schema/upgrade.h"
#include "reports-service/tests/schema_levels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
namespace schema = qm::reports::schema;

class ReportsDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("qm_reports_db");
    dir_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }

  std::unique_ptr<qm::db::Connection> Open(const std::string& file) {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Mode=ReadWrite;Data Source=" + file, errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }
  std::int64_t Count(qm::db::Connection& c, const std::string& sql) {
    std::vector<qm::db::Row> rows;
    if (!c.query(sql, {}, rows) || rows.empty()) return -1;
    const auto* n = std::get_if<std::int64_t>(&rows[0][0]);
    return n ? *n : -1;
  }

  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
};

TEST_F(ReportsDatabaseTest, ErrorsOfSQLConnectionCarryTheirNumberSourceAndProviderLines) {
  // A failing statement of 40 characters: the first 25 and "...", then the provider's line.
  const std::string file = (dir_ / "r.db").string();
  SQLConnection connection;
  connection.Connect("Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + file);
  const std::string statement = "SELECT col FROM missing_table_abcdefghij";
  ASSERT_EQ(statement.size(), 40u);
  try {
    connection.Execute(statement);
    FAIL() << "the statement ran";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.number(), static_cast<long>(0x80040001));
    EXPECT_EQ(error.source(), "SQLConnection");
    EXPECT_EQ(error.description().rfind("Unable to execute: SELECT col FROM missing_t...\r[SQLite] ", 0), 0u)
        << error.description();
    EXPECT_NE(error.description().find("no such table"), std::string::npos) << error.description();
    EXPECT_EQ(error.Details().rfind("[SQLConnection] Unable to execute: ", 0), 0u);
  }
  connection.ExecuteSuppressErrors(statement);  // nothing raised
  connection.Disconnect();
  EXPECT_FALSE(connection.connected());

  // A provider the database layer does not have, and a connect that fails.
  try {
    SQLConnection none;
    none.Connect("Provider=Jet;Data Source=x");
    FAIL() << "connected";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.number(), static_cast<long>(0x80040000));
    EXPECT_EQ(error.description().rfind("Unable to find ActiveX Data Objects\r[", 0), 0u) << error.description();
  }
  try {
    SQLConnection missing;
    missing.Connect("Provider=SQLite;Mode=ReadWrite;Data Source=" + (dir_ / "absent.db").string());
    FAIL() << "connected";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.number(), static_cast<long>(0x80040001));
    EXPECT_EQ(error.description(), "Unable to connect to database\r[SQLite] The database file does not exist: " +
                                       (dir_ / "absent.db").string());
  }
  EXPECT_FALSE(fs::exists(dir_ / "absent.db"));
}

TEST_F(ReportsDatabaseTest, ErrorTextListsEveryProviderErrorAndHidesThePassword) {
  qm::db::ErrorList two;
  two.add({1, "first s3cret-pw problem", "Driver", "08001"});
  two.add({2, "second", "Driver Manager", "IM000"});
  EXPECT_EQ(ErrorText("Unable to connect to database", two, "s3cret-pw"),
            "Unable to connect to database\r[Driver] first **** problem\r[Driver Manager] second");
  // Short passwords too: wherever they stand alone, never inside the message's own words.
  struct Short {
    const char* secret;
    const char* description;
    const char* shown;
  };
  for (const Short& c :
       {Short{"a1", "login PWD=a1; rejected", "login PWD=****; rejected"},
        Short{"x", "password 'x' for x is wrong", "password '****' for **** is wrong"},
        Short{"e", "connection refused", "connection refused"}, Short{"%", "100% used: %", "100**** used: ****"}}) {
    qm::db::ErrorList one;
    one.add({1, c.description, "Driver", "28000"});
    EXPECT_EQ(ErrorText("Unable to connect to database", one, c.secret),
              std::string("Unable to connect to database\r[Driver] ") + c.shown)
        << c.secret;
  }
  EXPECT_EQ(ErrorText("Unable to close connection", qm::db::ErrorList{}, ""),
            "Unable to close connection\r[SQLConnection] The operation failed without an error from the provider");
}

TEST_F(ReportsDatabaseTest, ConnectionStringsQuoteEveryValue) {
  // The embedded database: the service's file for the configured path; only Initialize may create it.
  EXPECT_EQ(MSAccess::ConnectionString("/data/VNReports.mdb", "/opt/q"),
            "Provider=SQLite;Data Source=/data/VNReports.db;Mode=ReadWrite;");
  EXPECT_EQ(MSAccess::ConnectionString("reports/r.db", "/opt/q", true),
            "Provider=SQLite;Data Source=/opt/q/reports/r.db;Mode=ReadWriteCreate;Page Size=65536;");
  EXPECT_EQ(qm::db::ConnectionString(MSAccess::ConnectionString("/a;Mode=ReadWriteCreate.db", "/")).get("Mode"),
            "ReadWrite");

  // A server: the password is one quoted value, whatever it holds.
  struct Case {
    std::string password;
  };
  for (const Case& c : {Case{"plain"}, Case{"semi;colon"}, Case{"{brace}}"}, Case{" blank "}, Case{"x;PWD=y"}}) {
    ServerDatabase s{"db.example.com,5433", "stats", false, "u1", c.password, "vn", "PostgreSQL Unicode", false};
    const std::string text = SQLServer::ConnectionString(s);
    const qm::db::ConnectionString parsed(text);
    EXPECT_EQ(parsed.get("PWD"), c.password) << text;
    EXPECT_EQ(parsed.get("UID"), "u1");
    EXPECT_EQ(parsed.get("Server"), "db.example.com");
    EXPECT_EQ(parsed.get("Port"), "5433");
    EXPECT_EQ(parsed.get("Database"), "stats");
    EXPECT_EQ(parsed.get("Provider"), "ODBC");
    EXPECT_EQ(parsed.get("CommLog"), "0") << "no driver log holds the statements";
    EXPECT_EQ(parsed.pairs().size(), 9u) << text;
  }
  ServerDatabase byDefault{"DBHOST", "stats", false, "u1", "pw", "", "", false};
  EXPECT_EQ(SQLServer::ConnectionString(byDefault),
            "Provider=ODBC;Driver=FreeTDS;Server=DBHOST;Database=stats;UID=u1;PWD=pw;");
  // Integrated security is refused, as the service refuses it.
  byDefault.integrated = true;
  try {
    SQLServer::ConnectionString(byDefault);
    FAIL() << "integrated security accepted";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.number(), static_cast<long>(0x80040001));
    EXPECT_NE(error.description().find("Integrated security"), std::string::npos);
  }
}

TEST_F(ReportsDatabaseTest, TableOwnerMustBeAPlainIdentifier) {
  struct Case {
    std::string owner;
    bool accepted;
  };
  for (const Case& c : {Case{"vn", true}, Case{"dbo", true}, Case{"_x1", true}, Case{std::string(63, 'a'), true},
                        Case{"a]b", false}, Case{"x'y", false}, Case{"", false}, Case{"1a", false}, Case{"a b", false},
                        Case{"a\"b", false}, Case{std::string(64, 'a'), false}, Case{"\xC3\xA9t\xC3\xA9", false}}) {
    bool accepted = true;
    try {
      CheckTableOwner(c.owner);
    } catch (const RaisedError& error) {
      accepted = false;
      EXPECT_EQ(error.source(), "Setup");
      EXPECT_EQ(error.number(), static_cast<long>(0x80040000));
    }
    EXPECT_EQ(accepted, c.accepted) << "'" << c.owner << "'";
  }
}

TEST_F(ReportsDatabaseTest, EmbeddedLayoutIsCreatedOnlyByCreateTablesAndTestedWithoutTrace) {
  const std::string configured = (dir_ / "sub" / "VNReports.mdb").string();
  const std::string file = (dir_ / "sub" / "VNReports.db").string();
  // Testing a file that is not there says so and makes nothing.
  for (auto test : {&MSAccess::TestConnection, &MSAccess::TestTables}) {
    try {
      test(configured, dir_.string());
      FAIL() << "a missing file passed";
    } catch (const RaisedError& error) {
      EXPECT_NE(error.description().find("The database file does not exist"), std::string::npos) << error.description();
    }
    EXPECT_FALSE(fs::exists(file));
  }
  // An empty database: the table test names the missing table.
  { std::ofstream(dir_ / "empty.db"); }
  try {
    MSAccess::TestTables((dir_ / "empty.db").string(), dir_.string());
    FAIL() << "the test passed without tables";
  } catch (const RaisedError& error) {
    EXPECT_NE(error.description().find("no such table"), std::string::npos) << error.description();
  }

  MSAccess::CreateTables(configured, dir_.string());
  ASSERT_TRUE(fs::exists(file));
  auto c = Open(file);
  ASSERT_TRUE(c);
  // The service finds the current layout: no upgrade.
  EXPECT_EQ(schema::detectSchemaLevel(*c, *schema::makeSqliteDialect()), schema::kCurrentSchemaLevel);
  // A visitor's row that looks like the test row stays; the test leaves no row of its own.
  ASSERT_TRUE(c->execute("INSERT INTO VNSTATS (LastUpdate, Browser) VALUES ('2026-12-14', 'VRWS Test Record')"));
  ASSERT_TRUE(c->execute("INSERT INTO VNPLT (LastUpdate, Hittype) VALUES ('2026-12-14', 'sql-test')"));
  MSAccess::TestConnection(configured, dir_.string());
  MSAccess::TestTables(configured, dir_.string());
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM VNSTATS"), 1);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM VNPLT"), 1);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM VNS WHERE lu = '2026-12-14'"), 1) << "the visitor's row";
  // Creating again drops the rows and gives the same layout; a table of the site's own stays.
  ASSERT_TRUE(c->execute("CREATE TABLE SiteOwn (x INTEGER)"));
  ASSERT_TRUE(c->execute("INSERT INTO SiteOwn VALUES (7)"));
  c.reset();
  MSAccess::CreateTables(configured, dir_.string());
  c = Open(file);
  ASSERT_TRUE(c);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM VNSTATS"), 0);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM VNPLT"), 0);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM SiteOwn"), 1);
  EXPECT_EQ(schema::detectSchemaLevel(*c, *schema::makeSqliteDialect()), schema::kCurrentSchemaLevel);
}

// A database an older release made (IPAddr of 20 characters, Hittype without NULL) keeps its
// columns through the connection and table tests; Initialize makes the layout anew, in the new form.
TEST_F(ReportsDatabaseTest, OlderLayoutKeepsItsColumnsThroughTheTestsAndInitializeMakesTheNewForm) {
  const std::string file = (dir_ / "older.db").string();
  auto d = schema::makeSqliteDialect();
  {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + file, errors);
    ASSERT_TRUE(c) << errors.text();
    for (const std::string& sql : schema::testing::layoutAtLevel(*d, schema::kCurrentSchemaLevel))
      ASSERT_TRUE(c->execute(sql)) << sql << c->errors().text();
  }
  auto columns = [&] {
    auto c = Open(file);
    std::vector<qm::db::Row> rows;
    EXPECT_TRUE(c && c->query("SELECT type, \"notnull\" FROM pragma_table_info('VNSTATS') WHERE name = 'IPAddr' "
                              "UNION ALL SELECT type, \"notnull\" FROM pragma_table_info('VNPLT') "
                              "WHERE name = 'Hittype'",
                              {}, rows));
    return rows;
  };
  const std::vector<qm::db::Row> older{{std::string("VARCHAR(20)"), std::int64_t{0}},
                                       {std::string("VARCHAR(25)"), std::int64_t{1}}};
  ASSERT_EQ(columns(), older);
  MSAccess::TestConnection(file, dir_.string());
  MSAccess::TestTables(file, dir_.string());
  EXPECT_EQ(columns(), older);
  MSAccess::CreateTables(file, dir_.string());
  EXPECT_EQ(columns(), (std::vector<qm::db::Row>{{std::string("VARCHAR(255)"), std::int64_t{0}},
                                                 {std::string("VARCHAR(25)"), std::int64_t{0}}}));
}

std::string Golden(const std::string& name) {
  std::ifstream in(fs::path(QM_TEST_SOURCE_DIR) / "reports-service/tests/golden" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ReportsDatabaseTest, InitializeStatementsOfEachServer) {
  // SQL Server: exactly the layout module's golden texts, each through the error check.
  for (const auto& [owner, golden] : {std::pair<std::string, std::string>{"dbo", "sqlserver_create_tables_dbo.sql"},
                                      {"", "sqlserver_create_tables_no_owner.sql"}}) {
    std::string joined;
    for (const auto& statement : schema::makeSqlServerDialect(owner)->recreateStatements()) {
      EXPECT_FALSE(statement.mayFail) << statement.sql;
      joined += statement.sql + "\n";
    }
    const std::string expected = Golden(golden);
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(joined, expected) << golden;
  }
  // PostgreSQL: the schema first, then the views are dropped before the tables, then the layout.
  const auto pg = schema::makePostgresDialect("vn")->recreateStatements();
  ASSERT_GE(pg.size(), 7u);
  EXPECT_EQ(pg[0].sql, "CREATE SCHEMA IF NOT EXISTS \"vn\"");
  EXPECT_EQ(pg[1].sql, "DROP VIEW IF EXISTS \"vn\".VNS");
  EXPECT_EQ(pg[4].sql, "DROP TABLE IF EXISTS \"vn\".VNSTATS");
  EXPECT_EQ(pg[6].sql, "DROP TABLE IF EXISTS \"vn\".BrowserErrors");
  EXPECT_EQ(pg[7].sql.rfind("CREATE TABLE IF NOT EXISTS \"vn\".VNSTATS (", 0), 0u) << pg[7].sql;
}

}  // namespace
}  // namespace qm::editor::testing
