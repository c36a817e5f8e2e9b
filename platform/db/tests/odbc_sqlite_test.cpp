// The ODBC backend through SQLite's ODBC driver, reached by the driver's path (no DSN, no odbcinst.ini
// entry): column descriptions with their SQL types, dates and binary values both ways, what the data
// source says of itself, and whole connect strings as documents keep them.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <filesystem>

#include "platform/db/db.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"
#include "platform/testing/temp_folder.h"

namespace qm::db {
namespace {

class OdbcSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
    file_ = temp_.file("test.db");
    ErrorList errors;
    c_ = openOdbcDatabase("ODBC;" + testing::sqliteOdbc(file_), false, errors);
    ASSERT_TRUE(c_) << errors.text();
  }
  void TearDown() override { c_.reset(); }
  qm::testing::TempFolder temp_{"qm_odbc_sqlite"};
  std::string file_;
  std::unique_ptr<Connection> c_;
};

TEST_F(OdbcSqliteTest, ExecuteCountsTheRowsItChangedAndLongTextArrivesWhole) {
  ASSERT_TRUE(c_->execute("CREATE TABLE t (i integer, m text)")) << c_->errors().text();
  std::string longText;
  while (longText.size() < 300000) longText += "x\xC3\xA9\xE2\x82\xAC";
  Value row[] = {std::int64_t{1}, longText};
  ASSERT_TRUE(c_->execute("INSERT INTO t VALUES (?, ?), (1, 'a'), (2, 'b')", row)) << c_->errors().text();
  struct Case {
    const char* sql;
    std::int64_t rows;
  } cases[] = {{"UPDATE t SET i = 3 WHERE i = 1 AND m <> 'a'", 1},
               {"UPDATE t SET i = 5 WHERE i = 9", 0},
               {"DELETE FROM t WHERE i <> 3", 2}};
  for (const Case& c : cases) {
    auto st = c_->prepare(c.sql);
    ASSERT_TRUE(st) << c_->errors().text();
    ASSERT_TRUE(st->execute()) << c_->errors().text();
    EXPECT_EQ(st->affectedRows(), c.rows) << c.sql;
  }
  auto st = c_->prepare("SELECT m FROM t");
  ASSERT_TRUE(st) << c_->errors().text();
  st->setTypedColumns(true);
  ASSERT_TRUE(st->next()) << c_->errors().text();
  EXPECT_EQ(st->cell(0), Cell{longText});
}

TEST_F(OdbcSqliteTest, ColumnsAreDescribedWithTheirSqlTypes) {
  ASSERT_TRUE(
      c_->execute("CREATE TABLE t (Id integer, Name varchar(20), Born date, Seen timestamp, Pic blob,"
                  " Ratio double, Flag bit, Small smallint)"))
      << c_->errors().text();
  auto st = c_->prepare("SELECT * FROM t");
  ASSERT_TRUE(st) << c_->errors().text();
  struct Expected {
    const char* name;
    int sqlType;
  } expected[] = {{"Id", SQL_INTEGER}, {"Name", SQL_VARCHAR}, {"Born", SQL_TYPE_DATE}, {"Seen", SQL_TYPE_TIMESTAMP},
                  {"Pic", SQL_BINARY}, {"Ratio", SQL_DOUBLE}, {"Flag", SQL_BIT},       {"Small", SQL_SMALLINT}};
  ASSERT_EQ(st->columnCount(), 8);
  for (int i = 0; i < 8; ++i) {
    ColumnInfo info;
    ASSERT_TRUE(st->columnInfo(i, info));
    EXPECT_EQ(info.name, expected[i].name);
    EXPECT_EQ(info.sqlType, expected[i].sqlType) << expected[i].name;
  }
  ColumnInfo none;
  EXPECT_FALSE(st->columnInfo(8, none));
  EXPECT_FALSE(st->columnInfo(-1, none));
  ColumnInfo name;
  ASSERT_TRUE(st->columnInfo(1, name));
  EXPECT_EQ(name.size, 20u);
}

TEST_F(OdbcSqliteTest, DatesAndBinaryValuesTravelBothWays) {
  ASSERT_TRUE(c_->execute("CREATE TABLE t (Id integer, Seen timestamp, Pic blob)")) << c_->errors().text();
  const DateTime seen{2024, 2, 29, 13, 14, 15, 0};
  const Bytes pic{0x00, 0x01, 0x7F, 0x80, 0xFF, 0x00};
  auto insert = c_->prepare("INSERT INTO t VALUES (?, ?, ?)");
  ASSERT_TRUE(insert) << c_->errors().text();
  ASSERT_TRUE(insert->bind(1, Cell{std::int64_t{1}}));
  ASSERT_TRUE(insert->bind(2, Cell{seen}));
  ASSERT_TRUE(insert->bind(3, Cell{pic}));
  ASSERT_TRUE(insert->execute()) << c_->errors().text();
  ASSERT_TRUE(insert->bind(1, Cell{std::int64_t{2}}));
  ASSERT_TRUE(insert->bind(2, Cell{}));
  ASSERT_TRUE(insert->bind(3, Cell{}));
  ASSERT_TRUE(insert->execute()) << c_->errors().text();

  auto typed = c_->prepare("SELECT Seen, Pic FROM t ORDER BY Id");
  ASSERT_TRUE(typed->setTypedColumns(true));
  ASSERT_TRUE(typed->next()) << c_->errors().text();
  EXPECT_EQ(typed->cell(0), Cell{seen});
  EXPECT_EQ(typed->cell(1), Cell{pic});
  ASSERT_TRUE(typed->next()) << c_->errors().text();
  EXPECT_EQ(typed->cell(0), Cell{});
  EXPECT_EQ(typed->cell(1), Cell{});
  EXPECT_FALSE(typed->next());
  EXPECT_TRUE(c_->errors().empty()) << c_->errors().text();

  // Untyped reading keeps giving the date as text (the driver adds the milliseconds it stored).
  std::vector<Row> rows;
  ASSERT_TRUE(c_->query("SELECT Seen FROM t WHERE Id = 1", {}, rows)) << c_->errors().text();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<std::string>(rows[0][0]));
  EXPECT_EQ(std::get<std::string>(rows[0][0]).substr(0, 19), "2024-02-29 13:14:15");
}

TEST_F(OdbcSqliteTest, DataSourceTellsReadOnlyAndTransactions) {
  EXPECT_FALSE(c_->isReadOnly());
  EXPECT_TRUE(c_->supportsTransactions());
  EXPECT_EQ(c_->dbmsName(), "SQLite");
  ErrorList errors;
  auto readOnly = openOdbcDatabase(testing::sqliteOdbc(file_), true, errors);
  ASSERT_TRUE(readOnly) << errors.text();
  EXPECT_TRUE(readOnly->isReadOnly());
}

TEST_F(OdbcSqliteTest, ConnectStringsOpenWholeWithoutPrompt) {
  struct Case {
    const char* text;
    std::string_view stripped;
  } cases[] = {{"ODBC;DSN=x", "DSN=x"}, {"odbc;DSN=x", "DSN=x"}, {"DSN=x", "DSN=x"}, {"ODBC", "ODBC"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(withoutOdbcPrefix(c.text), c.stripped) << c.text;

  // A driver that cannot be loaded fails at once with the password masked; nothing prompts.
  ErrorList errors;
  auto missing = openOdbcDatabase("ODBC;Driver=/nonexistent/libnothing.so;UID=u;PWD=hunter2", false, errors);
  EXPECT_FALSE(missing);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.text().find("hunter2"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("PWD=****"), std::string::npos) << errors.text();
}

TEST(OdbcConnectStringTest, PasswordsAreFound) {
  EXPECT_TRUE(hasPassword("ODBC;DSN=x;UID=u;PWD=s"));
  EXPECT_TRUE(hasPassword("DSN=x;password={a;b}"));
  EXPECT_FALSE(hasPassword("DSN=x;UID=u"));
  EXPECT_FALSE(hasPassword("DSN=x;PWD="));
}

}  // namespace
}  // namespace qm::db
