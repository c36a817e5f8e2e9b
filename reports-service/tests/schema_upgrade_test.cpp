// Schema levels and upgrades on the embedded database (real SQLite files), and the SQL Server
// statements of the layout and of every upgrade, pinned by golden texts (no SQL Server runs here;
// set QM_UPDATE_GOLDEN=1 to rewrite them after a deliberate change, then review the diff).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "platform/db/db.h"
#include "platform/testing/temp_folder.h"
#include "reports-service/schema/server_dialects.h"
#include "reports-service/schema/upgrade.h"
#include "reports-service/tests/schema_levels.h"

namespace qm::reports::schema {
namespace {

namespace fs = std::filesystem;
using testing::lowerText;

// Every line, the last one too, gets a newline after it, so a golden text ends in a line break; an
// empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Rewriting happens whenever the variable is set, whatever its value, and then nothing is
// compared, so a test run in that mode passes. ASSERT_TRUE returns only from this function: when a
// golden text is missing, the calling test goes on to its next text with the failure recorded.
void expectGolden(const std::string& name, const std::string& actual) {
  fs::path path = fs::path(QM_TEST_SOURCE_DIR) / "reports-service/tests/golden" / name;
  if (std::getenv("QM_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // Binary mode on reading and on writing keeps the comparison byte for byte, line ends included.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden text " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "SQL Server statements differ from " << path;
}

TEST(SchemaGoldenTest, SqlServerCreateTablesOfTheEditor) {
  expectGolden("sqlserver_create_tables_dbo.sql", joinLines(sqlServerCreateTables("dbo")));
  expectGolden("sqlserver_create_tables_no_owner.sql", joinLines(sqlServerCreateTables("")));
}

TEST(SchemaGoldenTest, SqlServerLayoutCreatedWhereMissing) {
  expectGolden("sqlserver_create_missing_dbo.sql", joinLines(makeSqlServerDialect("dbo")->createStatements()));
}

// One golden text for each level from 1 to 9. The plan is only asked for its statements and needs
// no connection. Each statement comes after a comment line that carries its step number and the
// failure message that goes with it, so a changed message shows up in the diff as well.
TEST(SchemaGoldenTest, SqlServerUpgradeFromEveryLevel) {
  auto d = makeSqlServerDialect("dbo");
  for (int level = 1; level < kCurrentSchemaLevel; ++level) {
    std::vector<std::string> lines;
    for (const PlannedStatement& p : upgradePlan(*d, level)) {
      // A statement whose step number is 0 belongs to no numbered step and is labelled "views".
      lines.push_back("-- " + (p.step ? "step " + std::to_string(p.step) : std::string("views")) + ": " +
                      std::string(p.failure));
      lines.push_back(p.sql);
    }
    expectGolden("sqlserver_upgrade_from_" + std::to_string(level) + ".sql", joinLines(lines));
  }
}

// A step runs when the level lies within its range, ends included. Step 1 covers level 1 alone, so
// level 2 starts at step 2; step 7 ends at level 4, so level 5 starts at step 8; step 15 runs at
// level 8 only. The current level, 10, runs nothing.
TEST(SchemaGoldenTest, StepsRunAtTheLevelsTheirConditionsName) {
  struct Case {
    int level;
    std::vector<int> steps;
  } cases[] = {
      {1, {1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}},
      {2, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}},
      {5, {8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}},
      {8, {15, 16, 17, 18, 19}},
      {9, {19}},
      {10, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> ran;
    for (const UpgradeStep& s : upgradeSteps()) {
      if (s.runsAt(c.level)) ran.push_back(s.number);
    }
    // Comparing the vectors whole pins the order of the step table too: step 15 has to drop
    // ExtraInt1 to ExtraInt3 before step 16 adds them again.
    EXPECT_EQ(ran, c.steps) << "level " << c.level;
  }
}

// The character that closes a quoted name is doubled inside it: ] becomes ]] for SQL Server and "
// becomes "" for PostgreSQL, so the quoted owner ends only where qualify ends it. sqlLiteral does
// the same with the apostrophe.
TEST(SchemaGoldenTest, OwnerTextCannotLeaveItsQuotes) {
  auto sqlServer = makeSqlServerDialect("a]; DROP TABLE x; --");
  EXPECT_EQ(sqlServer->qualify("VNS"), "[a]]; DROP TABLE x; --].VNS");
  auto pg = makePostgresDialect("a\"; DROP TABLE x; --");
  EXPECT_EQ(pg->qualify("VNS"), "\"a\"\"; DROP TABLE x; --\".VNS");
  EXPECT_EQ(sqlLiteral("[o'x].VNS"), "'[o''x].VNS'");
}

TEST(SchemaGoldenTest, DialectFollowsTheServerProduct) {
  struct Case {
    const char* dbms;
    const char* dialect;
  } cases[] = {{"PostgreSQL", "PostgreSQL"}, {"Microsoft SQL Server", "SQL Server"}, {"SQLite", "SQLite"}};
  for (const Case& c : cases) {
    auto d = makeDialectForServer(c.dbms, "");
    ASSERT_TRUE(d) << c.dbms;
    EXPECT_EQ(d->name(), c.dialect);
  }
  // A product with no dialect gives an empty result, so callers have to test it before use.
  EXPECT_FALSE(makeDialectForServer("MySQL", ""));
}

// ---- SQLite ---------------------------------------------------------------------------------

class SqliteUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("qm_schema");
    dir_ = folder_->path();
  }
  // The connections are locals of the test bodies, so they are closed before the folder object is
  // destroyed here.
  void TearDown() override { folder_.reset(); }
  // Creates the file when it does not exist yet. A failure is recorded here but a null pointer
  // still comes back, which is why the tests assert on the result before using it.
  std::unique_ptr<db::Connection> open(const std::string& name) {
    db::ErrorList errors;
    auto c = db::openConnection("Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + (dir_ / name).string(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }
  // The condition 1 = 0 matches no row, yet the query still reports its column names, so this
  // works on empty and filled views alike. Names are put in lower case and in a set: neither their
  // case nor their order counts in the comparisons.
  static std::set<std::string> columnsOf(db::Connection& c, const std::string& from) {
    std::vector<db::Row> rows;
    std::vector<std::string> names;
    EXPECT_TRUE(c.query("SELECT * FROM " + from + " WHERE 1 = 0", {}, rows, &names)) << from << c.errors().text();
    std::set<std::string> out;
    for (const std::string& n : names) out.insert(lowerText(n));
    return out;
  }
  // The columns a view should have according to the current table definitions: those with a view
  // position above 0, under the dialect's view names. It is the expected side for columnsOf.
  static std::set<std::string> currentViewColumns(const Dialect& d, int t) {
    std::set<std::string> out;
    for (const ColumnDef& c : kTables[t].columns) {
      if (c.viewPosition > 0) out.insert(lowerText(d.viewColumn(c)));
    }
    return out;
  }
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
};

FailureText plainFailure = [](std::string_view message, const db::ErrorList& errors) {
  return std::string(message) + ": " + errors.text();
};

TEST_F(SqliteUpgradeTest, EveryOlderLevelIsDetectedAndUpgradedKeepingItsRows) {
  auto d = makeSqliteDialect();
  for (int level = 1; level < kCurrentSchemaLevel; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    auto c = open("level" + std::to_string(level) + ".db");
    ASSERT_TRUE(c);
    for (const std::string& sql : testing::layoutAtLevel(*d, level))
      ASSERT_TRUE(c->execute(sql)) << sql << c->errors().text();
    ASSERT_TRUE(c->execute("INSERT INTO VNSTATS (Browser, Majorver) VALUES ('Old visitor', 4)"));
    // This row carries the text that the level probe uses. The count of two rows after the upgrade
    // fails if probing or upgrading removes it.
    ASSERT_TRUE(c->execute("INSERT INTO VNSTATS (Browser) VALUES ('UPGRADE TEST')"));
    EXPECT_EQ(detectSchemaLevel(*c, *d), level);
    // An arbitrary value set by the caller, checked again after the upgrade to show that the
    // connection's time-out is left as it was.
    c->setCommandTimeout(45);

    UpgradeOutcome out = upgradeSchema(*c, *d, plainFailure);
    EXPECT_TRUE(out.ran);
    EXPECT_TRUE(out.succeeded) << joinLines(out.lines);
    ASSERT_EQ(out.lines.size(), 2u) << joinLines(out.lines);
    EXPECT_EQ(out.lines[0], "Vantora Reports db schema needs updating from schema " + std::to_string(level));
    EXPECT_EQ(out.lines[1], "Vantora Reports db schema updated successfully.");
    EXPECT_EQ(c->commandTimeout(), 45);
    EXPECT_EQ(detectSchemaLevel(*c, *d), kCurrentSchemaLevel);
    for (int t = 0; t < kTableCount; ++t) {
      EXPECT_EQ(columnsOf(*c, std::string(kTables[t].view)), currentViewColumns(*d, t)) << kTables[t].view;
    }
    std::vector<db::Row> rows;
    // Sorting by brow puts 'Old visitor' before 'UPGRADE TEST', so row 0 is the one with major
    // version 4.
    ASSERT_TRUE(c->query("SELECT brow, vm FROM VNS ORDER BY brow", {}, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], db::Value{std::string("Old visitor")});
    EXPECT_EQ(rows[0][1], db::Value{std::int64_t{4}});
    EXPECT_EQ(rows[1][0], db::Value{std::string("UPGRADE TEST")});
    // The new columns take values: a hit's newest keys land in the table and read back by key.
    ASSERT_TRUE(
        c->execute("INSERT INTO VNSTATS (Browser, Plugin_FlashBlocked, WebKitVersion) VALUES ('New', 1, '537')"));
    ASSERT_TRUE(c->execute("INSERT INTO VNPLT (Hittype, Event) VALUES ('plt', 'load')"));
    ASSERT_TRUE(c->execute("INSERT INTO BrowserErrors (ErrorType, ErrorVer) VALUES ('js', 2)"));
    rows.clear();
    ASSERT_TRUE(
        c->query("SELECT (SELECT vnwe FROM VNS WHERE brow = 'New'), (SELECT Event FROM PLT), "
                 "(SELECT ev FROM BROWERR)",
                 {}, rows));
    EXPECT_EQ(rows.at(0)[0], db::Value{std::string("537")});
    EXPECT_EQ(rows.at(0)[1], db::Value{std::string("load")});
    EXPECT_EQ(rows.at(0)[2], db::Value{std::int64_t{2}});
    // IPAddr and Hittype keep the form the older release gave them; a page-load-time table the
    // upgrade makes is new and takes the new form.
    rows.clear();
    // The column name notnull is quoted because NOTNULL is also an SQLite operator.
    ASSERT_TRUE(
        c->query("SELECT type, \"notnull\" FROM pragma_table_info('VNSTATS') WHERE name = 'IPAddr' "
                 "UNION ALL SELECT type, \"notnull\" FROM pragma_table_info('VNPLT') WHERE name = 'Hittype'",
                 {}, rows));
    // Step 9 creates the page-load table at levels 1 to 5. From level 6 on, the older layout
    // already has it with Hittype NOT NULL, and the flag read back stays 1.
    bool pageLoadTableIsNew = level <= 5;
    EXPECT_EQ(rows, (std::vector<db::Row>{
                        {std::string("VARCHAR(20)"), std::int64_t{0}},
                        {std::string("VARCHAR(25)"), std::int64_t{pageLoadTableIsNew ? 0 : 1}},
                    }));
  }
}

TEST_F(SqliteUpgradeTest, CurrentLevelMadeByAnOlderReleaseKeepsItsAddressAndHitTypeColumns) {
  auto d = makeSqliteDialect();
  auto c = open("older10.db");
  ASSERT_TRUE(c);
  // No step runs at level 10, so this layout has all the columns and differs from a new database
  // only in the older forms of IPAddr and Hittype.
  for (const std::string& sql : testing::layoutAtLevel(*d, kCurrentSchemaLevel)) ASSERT_TRUE(c->execute(sql)) << sql;
  std::vector<db::Row> before, after;
  ASSERT_TRUE(c->query("SELECT name, sql FROM sqlite_master ORDER BY name", {}, before));
  std::vector<db::Row> statistics;
  ASSERT_TRUE(c->query("SELECT sql FROM sqlite_master WHERE name = 'VNSTATS'", {}, statistics));
  // Makes sure the database really starts with the older form; otherwise the comparison of before
  // and after would prove nothing.
  ASSERT_NE(std::get<std::string>(statistics.at(0).at(0)).find("IPAddr VARCHAR(20)"), std::string::npos);
  UpgradeOutcome out = upgradeSchema(*c, *d, plainFailure);
  EXPECT_FALSE(out.ran);
  // The create statements have to pass over tables and views that exist. sqlite_master keeps the
  // text of each definition, so any table remade or altered would show in the comparison.
  for (const std::string& sql : d->createStatements()) ASSERT_TRUE(c->execute(sql)) << sql;
  ASSERT_TRUE(c->query("SELECT name, sql FROM sqlite_master ORDER BY name", {}, after));
  EXPECT_EQ(before, after);
}

TEST_F(SqliteUpgradeTest, CurrentLevelIsLeftAloneAndEmptyDatabaseHasNoLevel) {
  auto d = makeSqliteDialect();
  auto c = open("current.db");
  ASSERT_TRUE(c);
  // Level 0 stands for a database without the reports tables; the upgrade then does nothing and
  // reports no lines.
  EXPECT_EQ(detectSchemaLevel(*c, *d), 0);
  UpgradeOutcome empty = upgradeSchema(*c, *d, plainFailure);
  EXPECT_FALSE(empty.ran);
  EXPECT_TRUE(empty.lines.empty());
  for (const std::string& sql : d->createStatements()) ASSERT_TRUE(c->execute(sql));
  ASSERT_TRUE(c->execute("INSERT INTO VNSTATS (Browser) VALUES ('UPGRADE TEST')"));
  std::vector<db::Row> before, after;
  ASSERT_TRUE(c->query("SELECT sql FROM sqlite_master ORDER BY name", {}, before));
  UpgradeOutcome out = upgradeSchema(*c, *d, plainFailure);
  EXPECT_EQ(out.level, 10);
  EXPECT_FALSE(out.ran);
  EXPECT_TRUE(out.lines.empty());
  ASSERT_TRUE(c->query("SELECT sql FROM sqlite_master ORDER BY name", {}, after));
  EXPECT_EQ(before, after);
  std::vector<db::Row> rows;
  ASSERT_TRUE(c->query("SELECT count(*) FROM VNSTATS WHERE Browser = 'UPGRADE TEST'", {}, rows));
  EXPECT_EQ(rows.at(0)[0], db::Value{std::int64_t{1}}) << "a visitor's row named like the probe stays";
}

TEST_F(SqliteUpgradeTest, MissingViewIsDetectedFromTheTableAndRecreated) {
  auto d = makeSqliteDialect();
  auto c = open("noview.db");
  ASSERT_TRUE(c);
  for (const std::string& sql : testing::layoutAtLevel(*d, 8)) ASSERT_TRUE(c->execute(sql));
  // Without the view, only the statistics table is left to tell the statistics level from.
  ASSERT_TRUE(c->execute("DROP VIEW VNS"));
  EXPECT_EQ(detectSchemaLevel(*c, *d), 8);
  UpgradeOutcome out = upgradeSchema(*c, *d, plainFailure);
  EXPECT_TRUE(out.succeeded) << joinLines(out.lines);
  EXPECT_EQ(detectSchemaLevel(*c, *d), 10);
}

TEST_F(SqliteUpgradeTest, FailedStepRollsBackAndReportsTheStepsMessage) {
  auto d = makeSqliteDialect();
  auto c = open("conflict.db");
  ASSERT_TRUE(c);
  // At level 6 the page-load table exists but BrowserErrors does not, since step 12 creates it at
  // levels 1 to 6. Step 11 comes first and adds columns, so the failure at step 12 leaves work to
  // undo.
  for (const std::string& sql : testing::layoutAtLevel(*d, 6)) ASSERT_TRUE(c->execute(sql));
  // Something else already made a BrowserErrors table: step 12 cannot create it.
  ASSERT_TRUE(c->execute("CREATE TABLE BrowserErrors (x INTEGER)"));
  UpgradeOutcome out = upgradeSchema(*c, *d, plainFailure);
  EXPECT_TRUE(out.ran);
  EXPECT_FALSE(out.succeeded);
  ASSERT_EQ(out.lines.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix; the database's own error text after it is left open.
  EXPECT_EQ(out.lines[1].rfind("Unable to alter table while trying to upgrade db schema for the following reason(s): "
                               "Unable to create BrowserErrors table.",
                               0),
            0u)
      << out.lines[1];
  EXPECT_EQ(detectSchemaLevel(*c, *d), 6) << "the level the database had";
  EXPECT_EQ(columnsOf(*c, "VNS").count("vnsi"), 0u);
  EXPECT_EQ(columnsOf(*c, "PLT").count("lu"), 1u) << "views dropped before the steps came back with the rollback";
}

}  // namespace
}  // namespace qm::reports::schema
