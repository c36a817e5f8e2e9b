// The reports layout: column counts, view order, hit-key look-up, and the SQLite dialect's
// statements run on a real database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/testing/temp_folder.h"
#include "reports-service/schema/dialect.h"
#include "reports-service/schema/server_dialects.h"

namespace qm::reports::schema {
namespace {

// Checks the reports schema at three levels: the table definitions, the SQL text the dialects
// build from them, and a real SQLite file made by running that text. Definitions come from
// tableFor, where type 0 is the statistics table, 1 the page-load table and 2 the error table, and
// the expected names, widths and orders are written out here or read from a test data file. A
// layout change therefore has to be made in both places. The tests share no state, so their order
// does not matter.
TEST(ReportsSchemaTest, TablesHaveTheirColumnsAndViewPositionsArePermutations) {
  struct Expect {
    int type;
    std::size_t columns;
    std::size_t viewColumns;
    const char* identity;
  } cases[] = {{0, 158, 157, "VNStatID"}, {1, 22, 21, "VNStatID"}, {2, 22, 21, "ErrorID"}};
  for (const Expect& e : cases) {
    const TableDef& t = tableFor(e.type);
    EXPECT_EQ(t.columns.size(), e.columns) << t.table;
    EXPECT_EQ(t.columns[0].name, e.identity);
    EXPECT_EQ(t.columns[0].kind, ColumnKind::Identity);
    EXPECT_EQ(t.columns[1].name, "LastUpdate");
    std::set<int> positions;
    std::set<std::string> keys;
    for (const ColumnDef& c : t.columns) {
      // Position 0 marks a column that the view leaves out. Each table has one such column, which
      // is why 158 columns give 157 view columns.
      if (c.viewPosition == 0) continue;
      positions.insert(c.viewPosition);
      std::string k(c.viewColumn);
      std::transform(k.begin(), k.end(), k.begin(), ::tolower);
      // Keys are compared in lower case because look-up ignores case: two keys differing only in
      // case would be ambiguous.
      EXPECT_TRUE(keys.insert(k).second) << "key twice: " << k;
      EXPECT_LE(k.size(), 10u) << k;
    }
    // The set drops duplicates, so these three checks together pin the positions: 21 distinct
    // integers with minimum 1 and maximum 21 can only be 1 to 21, without a gap.
    EXPECT_EQ(positions.size(), e.viewColumns) << t.view;
    EXPECT_EQ(*positions.begin(), 1);
    EXPECT_EQ(*positions.rbegin(), static_cast<int>(e.viewColumns));
  }
  // Types outside 0 to 2 fall back to the statistics table. Comparing addresses shows that the
  // very same definition is returned, not an equal copy.
  EXPECT_EQ(&tableFor(-1), &tableFor(0));
  EXPECT_EQ(&tableFor(7), &tableFor(0));
}

// The Access type the layout writes for a column, from its kind, width and NULL mark.
std::string AccessType(const ColumnDef& c) {
  std::string type;
  switch (c.kind) {
    case ColumnKind::Identity:
      type = "IDENTITY";
      break;
    case ColumnKind::DateTime:
      type = "DATETIME";
      break;
    case ColumnKind::Byte:
      type = "BYTE";
      break;
    case ColumnKind::Integer:
      type = "INTEGER";
      break;
    case ColumnKind::Double:
      type = "DOUBLE";
      break;
    case ColumnKind::Numeric:
      type = "NUMERIC(18,0)";
      break;
    case ColumnKind::Text:
      type = "TEXT(" + std::to_string(c.textWidth) + ")";
      break;
    case ColumnKind::Memo:
      type = "MEMO";
      break;
  }
  // The mark is added after the type is complete, so a Text column of width 50 with the mark gives
  // "TEXT(50) NULL".
  return c.nullMark ? type + " NULL" : type;
}

// Every column of the statistics table, row by row, against the layout reference's own table
// (testdata/statistics_layout.tsv, copied from the reference's rows, not from this code).
TEST(ReportsSchemaTest, StatisticsTableMatchesTheReferenceRowByRow) {
  std::ifstream in(std::string(QM_TEST_SOURCE_DIR) + "/reports-service/schema/tests/testdata/statistics_layout.tsv");
  ASSERT_TRUE(in) << "statistics_layout.tsv";
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream cellText(line);
    // getline yields no cell after a trailing tab, so an empty last cell would leave six cells and
    // fail the count below. The data file writes "-" for an empty value instead.
    for (std::string cell; std::getline(cellText, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 7u) << line;
    rows.push_back(cells);
  }
  const TableDef& table = tableFor(0);
  ASSERT_EQ(rows.size(), 158u);
  // This must stop the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(table.columns.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& r = rows[i];
    const ColumnDef& c = table.columns[i];
    SCOPED_TRACE("row " + r[0] + " " + r[1]);
    // The first cell is the row's number counted from 1, so a row lost or moved in the data file
    // shows up here as well as in the name check.
    EXPECT_EQ(r[0], std::to_string(i + 1));
    EXPECT_EQ(c.name, r[1]);
    EXPECT_EQ(AccessType(c), r[2]);
    EXPECT_EQ(c.sqlServerType, r[3]);
    EXPECT_EQ(c.viewColumn.empty() ? "-" : std::string(c.viewColumn), r[4]);
    EXPECT_EQ(c.sqlServerViewColumn.empty() ? "-" : std::string(c.sqlServerViewColumn), r[5]);
    EXPECT_EQ(c.viewPosition == 0 ? "-" : std::to_string(c.viewPosition), r[6]);
  }
}

TEST(ReportsSchemaTest, ViewSelectListsFollowTheViewOrder) {
  auto d = makeSqliteDialect();
  std::string vns = d->viewSelect(tableFor(0));
  // rfind with start 0 can match only at the beginning, so a result of 0 means the select list
  // starts with this text. Beta has no AS because its view name equals its column name.
  EXPECT_EQ(vns.rfind("SELECT LastUpdate AS lu, Browser AS brow, Beta, ActiveXControls AS ax, Crawler AS craw, "
                      "Majorver AS vm,",
                      0),
            0u)
      << vns;
  EXPECT_NE(vns.find("AOL, Win16 AS w16, CDF, Platform AS plat, Lang, SSL, AuthenticodeUpdate AS auth"),
            std::string::npos);
  EXPECT_NE(vns.find("BrowserBitSize AS vnbi, WebKit AS vnwk, WebKitVersion AS vnwe FROM VNSTATS"), std::string::npos);
  // The shorter views are compared whole, so an extra, missing or reordered column fails. PltVer
  // still gets an alias although "pltver" differs from it only in case: the alias is dropped only
  // for an exact match.
  EXPECT_EQ(d->viewSelect(tableFor(1)),
            "SELECT LastUpdate AS lu, Latency, Intra, Hittype, Page AS p, DebugStr, UserID AS u, SessionID AS s, "
            "ExtraString1 AS uds1, ExtraString2 AS uds2, ExtraString3 AS uds3, ExtraString4 AS uds4, ExtraString5 "
            "AS uds5, ExtraInt1 AS udi1, ExtraInt2 AS udi2, ExtraInt3 AS udi3, ExtraDouble1 AS udd1, ExtraDouble2 "
            "AS udd2, ExtraDouble3 AS udd3, PltVer AS pltver, Event FROM VNPLT");
  EXPECT_EQ(d->viewSelect(tableFor(2)),
            "SELECT LastUpdate AS lu, ErrorType AS et, ErrorStr AS es, ErrorFile AS ef, ErrorLine AS el, Page AS p, "
            "UserID AS u, SessionID AS s, UserAgent AS ua, ExtraString1 AS uds1, ExtraString2 AS uds2, "
            "ExtraString3 AS uds3, ExtraString4 AS uds4, ExtraString5 AS uds5, ExtraInt1 AS udi1, ExtraInt2 AS "
            "udi2, ExtraInt3 AS udi3, ExtraDouble1 AS udd1, ExtraDouble2 AS udd2, ExtraDouble3 AS udd3, ErrorVer "
            "AS ev FROM BrowserErrors");
}

TEST(ReportsSchemaTest, HitKeysFindTheirColumns) {
  struct Case {
    int type;
    const char* key;
    const char* column;  // nullptr: no column
  } cases[] = {
      {0, "vnjs", "JavaScriptEnabled"},
      {0, "VNFV", "Plugin_Flash"},
      {0, "beta", "Beta"},
      {0, "vnbta", "Beta"},
      {0, "VnLng", "Lang"},
      {0, "aol", "AOL"},
      {0, "MSN", "MSN"},
      {0, "lu", "LastUpdate"},
      {0, "u", "UserID"},
      {0, "retp", nullptr},
      {0, "VNStatID", nullptr},
      {0, "Browser", nullptr},
      {0, "", nullptr},
      {0, "averyveryverylongkey", nullptr},
      {1, "hittype", "Hittype"},
      {1, "PltVer", "PltVer"},
      {1, "event", "Event"},
      {1, "vnbta", nullptr},
      {1, "brow", nullptr},
      {2, "es", "ErrorStr"},
      {2, "ua", "UserAgent"},
      {2, "ev", "ErrorVer"},
      {2, "hittype", nullptr},
  };
  for (const Case& c : cases) {
    // The cases fix three rules: case is ignored ("VNFV"), some columns answer to a second key
    // ("beta" and "vnbta" both give Beta, but only for type 0), and a column's own name is no key
    // unless the view uses it too ("Browser" finds nothing, "MSN" does).
    const ColumnDef* col = findViewColumn(tableFor(c.type), c.key);
    if (!c.column) {
      EXPECT_EQ(col, nullptr) << c.type << "/" << c.key << " found " << (col ? col->name : "");
    } else {
      // Stops before the null pointer would be read on the next line.
      ASSERT_NE(col, nullptr) << c.type << "/" << c.key;
      EXPECT_EQ(col->name, c.column) << c.type << "/" << c.key;
    }
  }
}

TEST(ReportsSchemaTest, DialectIsChosenByDatabaseProduct) {
  auto sqlite = makeDialect("SQLite");
  ASSERT_TRUE(sqlite);
  EXPECT_EQ(sqlite->name(), "SQLite");
  EXPECT_EQ(sqlite->localTimeExpression(), "datetime('now','localtime')");
  // An unsupported product gives a null pointer rather than a default dialect, so callers have to
  // test the result.
  EXPECT_FALSE(makeDialect("Oracle"));
}

// New databases: IPAddr holds an IPv6 address in text (45 characters with an IPv4 tail; the embedded
// database's 255 already did), and a page-load-time row may come without a hit type, in every dialect's
// create statements.
TEST(ReportsSchemaTest, NewDatabasesHoldIpv6AddressesAndLetTheHitTypeBeNull) {
  const ColumnDef* ip = findViewColumn(tableFor(0), "ip");
  const ColumnDef* hitType = findViewColumn(tableFor(1), "hittype");
  ASSERT_TRUE(ip && hitType);
  struct Case {
    std::unique_ptr<Dialect> dialect;
    const char* ipType;
    int ipCapacity;
    const char* hitTypeType;
    const char* ipDeclared;  // as the create statements write the columns
    const char* hitTypeDeclared;
  };
  // The expected declarations include the comma after the type. That leaves no room for a NOT NULL
  // between them, so finding the text proves the column may be null as well as its width.
  Case cases[] = {
      {makeSqliteDialect(), "VARCHAR(255)", 255, "VARCHAR(25)", "IPAddr VARCHAR(255), ", "Hittype VARCHAR(25), "},
      {makePostgresDialect("vn"), "varchar(45)", 45, "varchar(25)", "IPAddr varchar(45), ", "Hittype varchar(25), "},
      {makeSqlServerDialect("dbo"), "[varchar] (45) NULL", 45, "[varchar] (25) NULL", "[IPAddr] [varchar] (45) NULL ,",
       "[Hittype] [varchar] (25) NULL ,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialect->name()));
    EXPECT_EQ(c.dialect->columnType(*ip), c.ipType);
    EXPECT_EQ(c.dialect->textCapacity(*ip), c.ipCapacity);
    EXPECT_EQ(c.dialect->columnType(*hitType), c.hitTypeType);
    EXPECT_EQ(c.dialect->textCapacity(*hitType), 25);
    std::vector<std::string> statements = c.dialect->createStatements();
    ASSERT_GE(statements.size(), 2u);
    // The order of the statements matters here: the first must create the statistics table and the
    // second the page-load table.
    EXPECT_NE(statements[0].find(c.ipDeclared), std::string::npos) << statements[0];
    EXPECT_NE(statements[1].find(c.hitTypeDeclared), std::string::npos) << statements[1];
  }
  // This list starts with other statements, so the same two tables are created at indexes 3 and 4.
  // A statement added ahead of them shifts both numbers.
  EXPECT_NE(sqlServerCreateTables("dbo")[4].find("[Hittype] [varchar] (25) NULL ,[Page]"), std::string::npos);
  EXPECT_NE(sqlServerCreateTables("dbo")[3].find("[IPAddr] [varchar] (45) NULL ,"), std::string::npos);
}

TEST(ReportsSchemaTest, SqliteLayoutIsCreatedOnceAndViewsNameTheHitKeys) {
  namespace fs = std::filesystem;
  const qm::testing::TempFolder folder("qm_schema");
  const fs::path file = folder.file("reports.db");
  db::ErrorList errors;
  auto c = db::openConnection("Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + file.string(), errors);
  ASSERT_TRUE(c) << errors.text();
  auto d = makeSqliteDialect();
  // The second round runs the same statements on a database that already has the layout, and they
  // must succeed again without an error.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& s : d->createStatements()) ASSERT_TRUE(c->execute(s)) << s << ": " << c->errors().text();
  }
  for (const TableDef& t : kTables) {
    std::vector<db::Row> rows;
    std::vector<std::string> names;
    ASSERT_TRUE(c->query("SELECT * FROM " + std::string(t.view), {}, rows, &names));
    // The view shows every column but the identity, hence one name fewer than the table has
    // columns.
    ASSERT_EQ(names.size(), t.columns.size() - 1);
    for (const ColumnDef& col : t.columns) {
      if (col.viewPosition) {
        // Positions count from 1 and the result's names from 0: position 1 is names[0].
        EXPECT_EQ(names[static_cast<std::size_t>(col.viewPosition - 1)], col.viewColumn);
      }
    }
  }
  // The identity counts from 1.
  ASSERT_TRUE(c->execute("INSERT INTO VNPLT (Hittype) VALUES ('x')"));
  std::vector<db::Row> rows;
  ASSERT_TRUE(c->query("SELECT VNStatID, Hittype FROM VNPLT", {}, rows));
  EXPECT_EQ(rows.at(0), (db::Row{std::int64_t{1}, std::string("x")}));
  // A row without a hit type, and the longest address text, go in whole.
  const std::string v6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  // Six groups of four digits with their colons make 30 characters and the IPv4 tail adds 15,
  // which gives 45.
  ASSERT_EQ(v6.size(), 45u);
  ASSERT_TRUE(c->execute("INSERT INTO VNPLT (Latency) VALUES (7)")) << c->errors().text();
  ASSERT_TRUE(c->execute("INSERT INTO VNSTATS (IPAddr) VALUES ('" + v6 + "')")) << c->errors().text();
  rows.clear();
  // Reads both rows back through the views. Latency = 7 singles out the row just added, as the
  // earlier one has no latency; IS NULL yields the integer 1.
  ASSERT_TRUE(c->query("SELECT (SELECT Hittype IS NULL FROM PLT WHERE Latency = 7), (SELECT ip FROM VNS)", {}, rows));
  EXPECT_EQ(rows.at(0), (db::Row{std::int64_t{1}, v6}));
  rows.clear();
  // notnull is quoted because SQLite also reads it as an operator. The expected 0 means that the
  // column accepts NULL.
  ASSERT_TRUE(
      c->query("SELECT type, \"notnull\" FROM pragma_table_info('VNSTATS') WHERE name = 'IPAddr' "
               "UNION ALL SELECT type, \"notnull\" FROM pragma_table_info('VNPLT') WHERE name = 'Hittype'",
               {}, rows));
  EXPECT_EQ(rows, (std::vector<db::Row>{{std::string("VARCHAR(255)"), std::int64_t{0}},
                                        {std::string("VARCHAR(25)"), std::int64_t{0}}}));
  // Releases the connection while the temporary folder still exists.
  c.reset();
}

}  // namespace
}  // namespace qm::reports::schema

namespace qm::reports::schema {
namespace {

// The PostgreSQL views are made in dollar-quoted blocks that quote the owner's name: no owner
// text may end the quote before its end.
TEST(ReportsSchemaTest, PostgresOwnerCannotEndTheDollarQuote) {
  // The second and third owners contain text shaped like dollar-quote tags, the third several in a
  // row, so one fixed tag would not do for all of them. The last tests both kinds of quote.
  for (const char* owner : {"plain", "x$qm$; DROP TABLE t; --", "$qm$$qm0$$qm1$", "a'b\"c"}) {
    std::unique_ptr<Dialect> d = makePostgresDialect(owner);
    for (const std::string& statement : d->createStatements()) {
      if (!statement.starts_with("DO ")) continue;
      // The opening "$" stands at index 3, after "DO ", so the search starts at 4 to find the
      // tag's second one. For "DO $qm$" close is 6 and the tag is the 4 characters "$qm$".
      std::size_t close = statement.find('$', 4);
      ASSERT_NE(close, std::string::npos) << statement;
      std::string tag = statement.substr(3, close - 3 + 1);
      EXPECT_TRUE(statement.ends_with(tag)) << owner << ": " << statement;
      // Cuts off "DO " and the tag at both ends; what is left must not contain the tag, or the
      // quote would close early.
      std::string body = statement.substr(3 + tag.size(), statement.size() - 3 - 2 * tag.size());
      EXPECT_EQ(body.find(tag), std::string::npos) << owner << ": the body holds the closing tag";
      EXPECT_TRUE(body.find(sqlLiteral(d->qualify("VNS"))) != std::string::npos ||
                  body.find(sqlLiteral(d->qualify("PLT"))) != std::string::npos ||
                  body.find(sqlLiteral(d->qualify("BROWERR"))) != std::string::npos)
          << "the body names its view with the owner as given";
    }
  }
}

}  // namespace
}  // namespace qm::reports::schema
