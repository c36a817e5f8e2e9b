// Edits, additions and deletions of the record set engine as the database itself sees them: every
// column type survives an edit of another column unchanged, and Update and Delete on missing,
// duplicate and keyless records touch exactly the records they should (or none, with False). The
// database's own client (sqlite3, psql) reads the table before and after. Built twice: against
// SQLite's ODBC driver, and (QM_TABLE_PG) against the private PostgreSQL server.
#include "objdb/engine/tests/data/recordset_table_fixture.h"
#include "platform/com/variant/ole_date.h"

#include <algorithm>

namespace qm::objdb::engine {
namespace {

using namespace testing;

#ifdef QM_TABLE_PG
const std::vector<TypeCase> kTypes = {
    {"numeric(38,10)",
     {"12345678901234567890.1234567891", "9999999999999999999999999999.9999999999",
      "-9999999999999999999999999999.9999999999", "0.0000000001", "0"}},
    {"decimal(10,2)", {"12345678.91", "-0.01"}},
    {"bigint", {"9223372036854775807", "-9223372036854775808"}},
    {"integer", {"2147483647", "-2147483648"}},
    {"smallint", {"32767", "-32768"}},
    {"real", {"1.1", "3.4028235e+38"}},
    {"double precision", {"0.1", "1.7976931348623157e+308", "-4.9e-324"}},
    {"boolean", {"true", "false"}},
    {"date", {"'2024-02-29'", "'0001-01-01'"}},
    {"time", {"'23:59:59.999999'"}},
    {"timestamp", {"'2024-02-29 23:59:59.123456'", "'1899-12-30 00:00:00'"}},
    {"varchar(200)", {"'Ann ''quoted''; x'", "''"}},
    {"char(5)", {"'ab'"}},
    {"text", {"'line one, line two'"}},
    {"bytea", {"'\\x00ff10'"}},
};
#else
const std::vector<TypeCase> kTypes = {
    {"numeric(38,10)", {"12345678901234567890.1234567891", "0.0000000001"}},
    {"decimal(10,2)", {"12345678.91"}},
    {"bigint", {"9223372036854775807", "-9223372036854775808"}},
    {"integer", {"2147483647", "-2147483648"}},
    {"smallint", {"32767"}},
    {"real", {"1.1"}},
    {"double", {"0.1", "1.7976931348623157e+308"}},
    {"bit", {"1"}},
    {"date", {"'2024-02-29'"}},
    {"time", {"'23:59:59'"}},
    {"timestamp", {"'2024-02-29 23:59:59.123'"}},
    {"varchar(200)", {"'Ann ''quoted''; x'", "''"}},
    {"text", {"'line one, line two'"}},
    {"blob", {"x'00ff10'"}},
};
#endif

TEST_F(RecordSetTable, EveryTypeSurvivesAnEditOfAnotherColumn) {
  // One column per type; record r holds each type's r-th value (NULL once a type has no more).
  std::string create = "CREATE TABLE rs_t (id integer, n integer";
  std::size_t records = 0;
  for (std::size_t t = 0; t < kTypes.size(); ++t) {
    create += ", v" + std::to_string(t) + " " + kTypes[t].type;
    records = std::max(records, kTypes[t].literals.size() + 1);
  }
  create += ");";
  for (std::size_t r = 0; r < records; ++r) {
    create += "INSERT INTO rs_t VALUES (" + std::to_string(r + 1) + ", 0";
    for (const TypeCase& type : kTypes)
      create += std::string(", ") + (r < type.literals.size() ? type.literals[r] : "NULL");
    create += ");";
  }
  // Without a key a record is found by every value read; SQLite's driver reads a NUMERIC column's
  // REAL as 15 digits, which finds nothing (Update answers False), so there the key is needed.
  const std::vector<const char*> keyFields = kPg ? std::vector<const char*>{"id", ""} : std::vector<const char*>{"id"};
  for (const char* keyField : keyFields) {
    SCOPED_TRACE(*keyField ? "keyed" : "keyless");
    Client("DROP TABLE IF EXISTS rs_t");
    ASSERT_EQ(Client(create), "");
    const std::string before = Rows();
    // Edits n on every record; no v column is ever set.
    Open(keyField);
    std::size_t record = 0;
    while (!rs_.IsEOF()) {
      ++record;
      ASSERT_TRUE(rs_.Edit());
      SetText("n", std::to_string(record));
      ASSERT_TRUE(rs_.Update()) << rs_.LastError();
      ASSERT_TRUE(rs_.MoveNext());
    }
    rs_.Close();
    EXPECT_EQ(record, records);
    // The same rows, with n numbered.
    std::string expected;
    std::size_t at = 0;
    for (std::size_t r = 1; r <= records && at < before.size(); ++r) {
      const std::size_t end = before.find('\n', at);
      const std::string line = before.substr(at, end - at);
      at = end + 1;
      const std::size_t first = line.find('|'), second = line.find('|', first + 1);
      expected += line.substr(0, first + 1) + std::to_string(r) + line.substr(second) + "\n";
    }
    EXPECT_EQ(Rows(), expected);
  }
}

TEST_F(RecordSetTable, DeleteWithoutAKeyRemovesOneOfTwoEqualRecords) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (n integer, s varchar(10));"
                   "INSERT INTO rs_t VALUES (1, 'x'), (1, 'x'), (2, 'y');"),
            "");
  Open();
  ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|x\n2|y\n");
  // Editing the other equal record changes it alone.
  ASSERT_TRUE(rs_.MoveNext());
  ASSERT_TRUE(rs_.Edit());
  SetText("s", "z");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|z\n2|y\n");
  ASSERT_TRUE(rs_.MoveNext());
  ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|z\n");
}

TEST_F(RecordSetTable, EqualRecordsAreChangedOneAtATime) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (n integer, s varchar(10));"
                   "INSERT INTO rs_t VALUES (1, 'x'), (1, 'x'), (1, 'x');"),
            "");
  Open();
  ASSERT_TRUE(rs_.Edit());
  SetText("s", "a");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|a\n1|x\n1|x\n");
}

TEST_F(RecordSetTable, ARecordGoneSinceTheReadIsNeitherUpdatedNorDeleted) {
  for (const char* keyField : {"n", ""}) {
    SCOPED_TRACE(*keyField ? "keyed" : "keyless");
    Client("DROP TABLE IF EXISTS rs_t");
    ASSERT_EQ(Client("CREATE TABLE rs_t (n integer, s varchar(10)); INSERT INTO rs_t VALUES (1, 'a'), (2, 'b');"), "");
    Open(keyField);
    // Someone else deletes the first record and changes the second.
    ASSERT_EQ(Client("DELETE FROM rs_t WHERE n = 1; UPDATE rs_t SET s = 'c' WHERE n = 2"), "");
    ASSERT_TRUE(rs_.Edit());
    SetText("s", "new");
    EXPECT_FALSE(rs_.Update());
    EXPECT_NE(rs_.LastError(), "");
    bool already = true;
    EXPECT_FALSE(rs_.Delete(&already));
    EXPECT_FALSE(already);
    EXPECT_NE(rs_.LastError(), "");
    ASSERT_TRUE(rs_.MoveNext());
    // The changed record is not deleted either: without a key it is gone as it was read; with one
    // it no longer holds what was read.
    EXPECT_FALSE(rs_.Delete());
    EXPECT_NE(rs_.LastError(), "");
    EXPECT_EQ(Rows(), "2|c\n");
    // Read again, it is deleted.
    ASSERT_TRUE(rs_.Requery({}));
    ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
    EXPECT_EQ(Rows(), "");
    rs_.Close();
  }
}

TEST_F(RecordSetTable, RecordsThatCannotBeToldApartAreRefused) {
  struct Case {
    const char* name;
    const char* keyField;
    std::string table;
  } cases[] = {
      // The key field's value is not unique.
      {"duplicate key", "n",
       "CREATE TABLE rs_t (n integer, s varchar(10)); INSERT INTO rs_t VALUES (1, 'a'), (1, 'b');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client("DROP TABLE IF EXISTS rs_t");
    ASSERT_EQ(Client(c.table), "");
    const std::string before = Rows();
    Open(c.keyField);
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "5");
    EXPECT_FALSE(rs_.Update());
    EXPECT_NE(rs_.LastError().find("Nothing was written"), std::string::npos) << rs_.LastError();
    EXPECT_FALSE(rs_.Delete());
    EXPECT_NE(rs_.LastError().find("Nothing was written"), std::string::npos) << rs_.LastError();
    EXPECT_EQ(Rows(), before);
    rs_.Close();
  }
}

// A Requery whose query fails (the server dropped the connection; the table is gone) says why and
// closes the record set rather than serving the rows of the last run.
TEST_F(RecordSetTable, ARequeryThatFailsClosesTheRecordSet) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (n integer, s varchar(10)); INSERT INTO rs_t VALUES (1, 'a');"), "");
  Open();
  ASSERT_FALSE(rs_.IsEOF());
  if (kPg)
    Client(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
        "datname = current_database()");
  else
    ASSERT_EQ(Client("DROP TABLE rs_t"), "");
  EXPECT_FALSE(rs_.Requery({}));
  EXPECT_NE(rs_.LastError(), "");
  EXPECT_FALSE(rs_.IsOpen());
  EXPECT_EQ(rs_.Field("s"), nullptr);
  EXPECT_EQ(rs_.CurrentIndex(), -1);
}

// The line of a client's dump whose first field is `id`, with field `column` (from 0) replaced, or
// removed when `text` is null.
std::string ChangedDump(const std::string& dump, const std::string& id, std::size_t column, const char* text) {
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    const std::size_t end = dump.find('\n', at);
    std::string line = dump.substr(at, end - at);
    at = end == std::string::npos ? dump.size() : end + 1;
    if (line.substr(0, line.find('|')) == id) {
      if (!text) continue;
      std::size_t start = 0;
      for (std::size_t f = 0; f < column; ++f) start = line.find('|', start) + 1;
      const std::size_t stop = line.find('|', start);
      line = line.substr(0, start) + text + (stop == std::string::npos ? "" : line.substr(stop));
    }
    out += line + "\n";
  }
  return out;
}

// Select texts a user writes, edited and deleted on their first record (id 1). A change either
// lands on exactly that record and column of the table the record came from, or is refused with
// a message and writes nothing; the client reads both tables before and after.
TEST_F(RecordSetTable, ChangesLandInTheTableReadOrAreRefused) {
  // rs_t columns: id, n, t, "Name", [name,] "Full Name". SQLite compares names without regard to case.
  const std::string create =
      kPg ? "CREATE TABLE rs_t (id integer, n integer, t varchar(20), \"Name\" varchar(20), name varchar(20),"
            " \"Full Name\" varchar(20));"
            "INSERT INTO rs_t VALUES (1, 10, 'a', 'N1', 'n1', 'F1'), (2, 20, 'b', 'N2', 'n2', 'F2');"
          : "CREATE TABLE rs_t (id integer, n integer, t varchar(20), \"Name\" varchar(20), \"Full Name\" varchar(20));"
            "INSERT INTO rs_t VALUES (1, 10, 'a', 'N1', 'F1'), (2, 20, 'b', 'N2', 'F2');";
  const std::size_t fullName = kPg ? 5 : 4;
  struct Case {
    const char* name;
    std::string sql;
    const char* column;       // the record set's column edited
    const char* table;        // where a correct edit lands ("rs_t", "rs_other"); null: it must be refused
    std::size_t field;        // the table's column it lands in, from 0
    bool mustWrite;           // the driver names the origin plainly: the edit must go through
    const char* deleteTable;  // where a correct delete lands; null: it must be refused
    bool mustDelete;
  };
  const Case cases[] = {
      {"plain", "SELECT id, n FROM rs_t ORDER BY id", "n", "rs_t", 1, true, "rs_t", true},
      {"subquery in the select list", "SELECT id, n, (SELECT count(*) FROM rs_other) AS c FROM rs_t ORDER BY id", "n",
       "rs_t", 1, true, "rs_t", true},
      {"the subquery's column", "SELECT id, n, (SELECT count(*) FROM rs_other) AS c FROM rs_t ORDER BY id", "c",
       nullptr, 0, false, "rs_t", true},
      {"literal holding from", "SELECT id, n, 'x from rs_other' AS lit FROM rs_t ORDER BY id", "n", "rs_t", 1, true,
       "rs_t", true},
      // The first record comes from rs_other.
      {"union", "SELECT id, n FROM rs_t WHERE id = 2 UNION SELECT id, n FROM rs_other WHERE id = 1 ORDER BY 1", "n",
       "rs_other", 1, false, "rs_other", false},
      {"join", "SELECT m.id, m.n, o.t FROM rs_t m JOIN rs_other o ON o.id = m.id ORDER BY m.id", "n", nullptr, 0, false,
       nullptr, false},
      // n is the alias of t: the edit belongs in t. SQLite's driver names the alias as the column, so
      // there the edit must be refused rather than land in the real n.
      {"alias", "SELECT id, t AS n FROM rs_t ORDER BY id", "n", "rs_t", 2, kPg, "rs_t", kPg},
      {"computed column", "SELECT id, n * 2 AS n2, n FROM rs_t ORDER BY id", "n2", nullptr, 0, false, "rs_t", true},
      {"quoted mixed-case name", "SELECT id, \"Name\", t FROM rs_t ORDER BY id", "Name", "rs_t", 3, true, "rs_t", true},
      {"name with a space", "SELECT id, \"Full Name\" FROM rs_t ORDER BY id", "Full Name", "rs_t", fullName, true,
       "rs_t", true},
      // PostgreSQL writes the view itself, by its key (a view's record has no name of the database's
      // own); SQLite's driver names the view's base table, so there the view is read-only.
      {"view", "SELECT id, n FROM rs_v ORDER BY id", "n", "rs_t", 1, false, "rs_t", false},
  };
  // One client run each: the client is slow to start.
  auto reset = [&] {
    ASSERT_EQ(Client("DROP VIEW IF EXISTS rs_v; DROP TABLE IF EXISTS rs_t; DROP TABLE IF EXISTS rs_other;" + create +
                     "CREATE TABLE rs_other (id integer, n integer, t varchar(20));"
                     "INSERT INTO rs_other VALUES (1, 99, 'o1'), (2, 98, 'o2');"
                     "CREATE VIEW rs_v AS SELECT id, n FROM rs_t;"),
              "");
  };
  auto dump = [&] {
    return Client({"SELECT * FROM rs_t ORDER BY id", "SELECT '--'", "SELECT * FROM rs_other ORDER BY id"});
  };
  // The dump with the first record of `table` changed (text) or removed (null).
  auto expected = [&](const std::string& before, const char* table, std::size_t field, const char* text) {
    const std::size_t split = before.find("--\n");
    std::string mine = before.substr(0, split), other = before.substr(split + 3);
    if (std::string(table) == "rs_t")
      mine = ChangedDump(mine, "1", field, text);
    else
      other = ChangedDump(other, "1", field, text);
    return mine + "--\n" + other;
  };
  reset();
  const std::string before = dump();
  ASSERT_NE(before.find("--\n1|99|o1\n"), std::string::npos) << before;
  for (const char* keyField : {"id", ""}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (*keyField ? ", keyed" : ", keyless"));
      reset();
      OpenSql(c.sql, keyField);
      ASSERT_FALSE(rs_.IsEOF());
      ASSERT_EQ(EntryText(*rs_.Field("id")), "1");
      const bool viewByKey = std::string(c.name) == "view" && kPg && *keyField;
      const bool edited = rs_.Edit();
      if (edited) SetText(c.column, "55");
      const bool updated = edited && rs_.Update();
      if (updated) {
        ASSERT_NE(c.table, nullptr) << "the edit must have been refused";
        EXPECT_EQ(dump(), expected(before, c.table, c.field, "55"));
      } else {
        EXPECT_FALSE(c.mustWrite) << rs_.LastError();
        EXPECT_FALSE(viewByKey) << rs_.LastError();
        EXPECT_NE(rs_.LastError(), "");
        EXPECT_EQ(dump(), before);
        // The alias of a column of another type is known not to be the table's column of its name.
        if (std::string(c.name) == "alias") {
          EXPECT_NE(rs_.LastError().find("cannot be written"), std::string::npos) << rs_.LastError();
        }
      }
      rs_.Close();

      reset();
      OpenSql(c.sql, keyField);
      ASSERT_FALSE(rs_.IsEOF());
      if (rs_.Delete()) {
        ASSERT_NE(c.deleteTable, nullptr) << "the delete must have been refused";
        EXPECT_EQ(dump(), expected(before, c.deleteTable, 0, nullptr));
      } else {
        EXPECT_FALSE(c.mustDelete) << rs_.LastError();
        EXPECT_FALSE(viewByKey) << rs_.LastError();
        EXPECT_NE(rs_.LastError(), "");
        EXPECT_EQ(dump(), before);
      }
      rs_.Close();
    }
  }
}

// A column whose name is that of another table column of its type (an alias, a view that renames
// its columns): SQLite's driver names the alias as the column, so there a change through such a
// column is refused, and nothing is written; PostgreSQL's names the column read, and the change
// lands there. Beside them, changes that must go through wherever the driver's names are checked:
// one that takes the record out of a filter or a limit, a trigger changing another column, an
// addition outside the filter. Each is run keyed and keyless; the client reads both tables before
// and after.
TEST_F(RecordSetTable, AnAliasOfAnotherColumnIsWrittenThereOrRefused) {
  enum class Act { Edit, Add, Delete };
  enum class Refused { Never, OnSqlite, OnSqliteKeyless, OnSqliteOrKeyless };
  struct Case {
    const char* name;
    std::string sql;
    Act act;
    std::vector<std::pair<const char*, const char*>> put;  // the record set's column and the text put
    const char* after;                                     // rs_t after the change, where it is made
    Refused refused;
  };
  const char* const table =
      "1|5|5|0|x\n"
      "2|6|7|0|y\n"
      "3|7|6|1|z\n";
  const Case cases[] = {
      {"alias of another column",
       "SELECT id, a AS b, b AS a FROM rs_t ORDER BY id",
       Act::Edit,
       {{"b", "55"}},
       "1|55|5|0|x\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::OnSqlite},
      // A view's record has no name of the database's own: without a key the change is refused.
      {"view renaming its columns",
       "SELECT * FROM rs_v ORDER BY id",
       Act::Edit,
       {{"b", "55"}},
       "1|55|5|0|x\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::OnSqliteOrKeyless},
      {"added through the aliases",
       "SELECT id, a AS b, b AS a FROM rs_t ORDER BY id",
       Act::Add,
       {{"id", "4"}, {"b", "1"}, {"a", "2"}},
       "1|5|5|0|x\n2|6|7|0|y\n3|7|6|1|z\n4|1|2||\n",
       Refused::OnSqlite},
      // Record 2 shows (6, 7); the table record that holds b = 6 and a = 7 is record 3.
      {"deleted through the aliases",
       "SELECT a AS b, b AS a FROM rs_t WHERE id > 1 ORDER BY 1",
       Act::Delete,
       {},
       "1|5|5|0|x\n3|7|6|1|z\n",
       Refused::OnSqlite},
      // The key is the table's own: the record deleted is the one read.
      {"deleted by key through the aliases",
       "SELECT id, a AS b, b AS a FROM rs_t ORDER BY id",
       Act::Delete,
       {},
       "2|6|7|0|y\n3|7|6|1|z\n",
       Refused::Never},
      {"taken out of the filter",
       "SELECT id, done, s FROM rs_t WHERE done = 0 ORDER BY id",
       Act::Edit,
       {{"done", "1"}},
       "1|5|5|1|x\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::Never},
      {"added outside the filter",
       "SELECT id, done, s FROM rs_t WHERE done = 0 ORDER BY id",
       Act::Add,
       {{"id", "4"}, {"done", "1"}, {"s", "w"}},
       "1|5|5|0|x\n2|6|7|0|y\n3|7|6|1|z\n4|||1|w\n",
       Refused::Never},
      {"statement closed by a semicolon",
       "SELECT id, s FROM rs_t ORDER BY id; ",
       Act::Edit,
       {{"s", "w"}},
       "1|5|5|0|w\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::Never},
      {"kept within the limit",
       "SELECT id, a, s FROM rs_t ORDER BY id LIMIT 2",
       Act::Edit,
       {{"s", "w"}},
       "1|5|5|0|w\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::Never},
      // Another record comes into the limit: without a key, the record edited cannot be told from a
      // record that shows something other than what was written.
      {"taken out of the limit",
       "SELECT id, a, s FROM rs_t ORDER BY a LIMIT 1",
       Act::Edit,
       {{"a", "55"}},
       "1|55|5|0|x\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::OnSqliteKeyless},
      // The trigger adds 10 to done: the record shows the value written in s, and what the table
      // holds in done.
      {"trigger changing another column",
       "SELECT id, s, done FROM rs_t ORDER BY id",
       Act::Edit,
       {{"s", "w"}},
       "1|5|5|10|w\n2|6|7|0|y\n3|7|6|1|z\n",
       Refused::Never},
  };
  const std::string trigger =
      kPg ? "CREATE OR REPLACE FUNCTION rs_f() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN NEW.done := NEW.done + 10; RETURN NEW; END$$;"
            "CREATE TRIGGER rs_tr BEFORE UPDATE OF s ON rs_t FOR EACH ROW EXECUTE FUNCTION rs_f();"
          : "CREATE TRIGGER rs_tr AFTER UPDATE OF s ON rs_t BEGIN "
            "UPDATE rs_t SET done = done + 10 WHERE id = NEW.id; END;";
  const std::string other = "--\n1|5|5\n";
  const std::vector<std::string> dump = {"SELECT * FROM rs_t ORDER BY id", "SELECT '--'", "SELECT * FROM rs_other"};
  for (const char* keyField : {"id", ""}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (*keyField ? ", keyed" : ", keyless"));
      // The deletion through the aliases reads no id to key it by.
      if (*keyField && c.sql.starts_with("SELECT a AS")) continue;
      // One client run makes the tables and shows them (the client is slow to start).
      std::vector<std::string> reset = {
          "DROP VIEW IF EXISTS rs_v; DROP TABLE IF EXISTS rs_t; DROP TABLE IF EXISTS rs_other;"
          "CREATE TABLE rs_t (id integer, a integer, b integer, done integer, s varchar(20));"
          "INSERT INTO rs_t VALUES (1, 5, 5, 0, 'x'), (2, 6, 7, 0, 'y'), (3, 7, 6, 1, 'z');"
          "CREATE TABLE rs_other (id integer, a integer, b integer); INSERT INTO rs_other VALUES (1, 5, 5);"
          "CREATE VIEW rs_v AS SELECT id, a AS b, b AS a, s FROM rs_t;" +
          (std::string(c.name).starts_with("trigger") ? trigger : std::string())};
      reset.insert(reset.end(), dump.begin(), dump.end());
      ASSERT_EQ(Client(reset), table + other);
      OpenSql(c.sql, keyField);
      ASSERT_FALSE(rs_.IsEOF());
      bool done = false;
      if (c.act == Act::Delete) {
        done = rs_.Delete();
      } else if (c.act == Act::Add ? rs_.AddNew() : rs_.Edit()) {
        // A read-only set refuses the edit itself.
        for (const auto& [column, text] : c.put) SetText(column, text);
        done = rs_.Update();
      }
      const bool refused = (!kPg && (c.refused == Refused::OnSqlite || c.refused == Refused::OnSqliteOrKeyless ||
                                     (c.refused == Refused::OnSqliteKeyless && !*keyField))) ||
                           (c.refused == Refused::OnSqliteOrKeyless && !*keyField);
      if (refused) {
        EXPECT_FALSE(done) << "the change must have been refused";
        const std::string error = rs_.LastError();
        EXPECT_TRUE(error.find("othing was written") != std::string::npos ||
                    error.find("read-only") != std::string::npos)
            << error;
        EXPECT_EQ(Client(dump), table + other);
      } else {
        EXPECT_TRUE(done) << rs_.LastError();
        EXPECT_EQ(Client(dump), c.after + other);
      }
      rs_.Close();
    }
  }
}

// Inside the caller's own transaction, a change the record set does not show as written is undone
// alone: what the caller wrote before it stays, to be committed.
TEST_F(RecordSetTable, AChangeRefusedInTheCallersTransactionLeavesTheRestOfIt) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (id integer, a integer, b integer, s varchar(20));"
                   "INSERT INTO rs_t VALUES (1, 5, 5, 'x'), (2, 6, 6, 'y');"),
            "");
  OpenSql("SELECT id, a AS b, b AS a, s FROM rs_t ORDER BY id", "id");
  ASSERT_TRUE(db_->begin()) << db_->errors().text();
  ASSERT_TRUE(rs_.Edit());
  SetText("s", "mine");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  ASSERT_TRUE(rs_.MoveNext());
  ASSERT_TRUE(rs_.Edit());
  SetText("b", "55");
  EXPECT_EQ(rs_.Update(), kPg) << rs_.LastError();
  ASSERT_TRUE(db_->inTransaction());
  ASSERT_TRUE(db_->commit()) << db_->errors().text();
  EXPECT_EQ(Rows(), kPg ? "1|5|5|mine\n2|55|6|y\n" : "1|5|5|mine\n2|6|6|y\n");
}

// With a key field, a record another connection changed since the record set read it is neither
// updated nor deleted: the other writer's change stays. A change to another record does not stand
// in the way, and after a Requery the record can be edited again.
TEST_F(RecordSetTable, ARecordChangedByAnotherWriterIsNotOverwritten) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (id integer, n integer, s varchar(20));"
                   "INSERT INTO rs_t VALUES (1, 10, 'a'), (2, 20, 'b');"),
            "");
  Open("id");
  ASSERT_EQ(Client("UPDATE rs_t SET s = 'theirs' WHERE id = 1; UPDATE rs_t SET s = 'theirs too' WHERE id = 2"), "");
  ASSERT_TRUE(rs_.Edit());
  SetText("n", "11");
  EXPECT_FALSE(rs_.Update());
  EXPECT_NE(rs_.LastError().find("changed"), std::string::npos) << rs_.LastError();
  EXPECT_FALSE(rs_.Delete());
  EXPECT_EQ(Rows(), "1|10|theirs\n2|20|theirs too\n");
  ASSERT_TRUE(rs_.Requery({}));
  ASSERT_TRUE(rs_.Edit());
  SetText("n", "11");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|11|theirs\n2|20|theirs too\n");
  // A second edit of the same record compares with what the table now holds.
  ASSERT_TRUE(rs_.Edit());
  SetText("n", "12");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  // Another record changed by the other writer leaves this one free.
  ASSERT_EQ(Client("UPDATE rs_t SET s = 'later' WHERE id = 2"), "");
  ASSERT_TRUE(rs_.Edit());
  SetText("s", "mine");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|12|mine\n2|20|later\n");
}

// An OLE date (days since 30 December 1899, the time as the day's fraction) of a date and time.
double OleDate(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  DOUBLE value = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&st, &value));
  return value;
}

// Dates, times and timestamps read as what they are (a time of day has no date; a date no OLE date
// holds reads as its text), a new value replaces the whole old one, and each is written in its
// column's own form; records with such columns are found without a key.
TEST_F(RecordSetTable, DatesAndTimesKeepTheirValueAndForm) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (id integer, n integer, d date, t time, ts timestamp, ts0 timestamp);"
                   "INSERT INTO rs_t VALUES (1, 0, '2010-10-10', '23:59:59.999999', '2010-10-10 06:06:06.789', "
                   "'2024-02-29 23:59:59'), (2, 0, '0050-06-15', '00:00:01', NULL, NULL);"),
            "");
  const std::string before = Rows();
  for (const char* keyField : {"", "id"}) {
    SCOPED_TRACE(*keyField ? "keyed" : "keyless");
    OpenSql("SELECT * FROM rs_t ORDER BY id", keyField);
    com::Variant value;
    EntryToVariant(*rs_.Field("d"), value.Get());
    ASSERT_EQ(value.Type(), VT_DATE);
    EXPECT_EQ(value->date, OleDate(2010, 10, 10, 0, 0, 0));
    EntryToVariant(*rs_.Field("t"), value.Get());
    ASSERT_EQ(value.Type(), VT_DATE);
    // Milliseconds are kept; what lies beyond is cut off, never rounded into the next day.
    EXPECT_EQ(value->date, OleDate(1899, 12, 30, 23, 59, 59) + 999 / 86400000.0) << "a time of day has no date";
    // Put back as read, the values stay whole (fractions of a second included).
    for (const char* column : {"d", "t", "ts", "ts0"}) {
      EntryToVariant(*rs_.Field(column), value.Get());
      ASSERT_EQ(VariantToEntry(*value.Get(), rs_.Field(column)), S_OK);
    }
    // Without a key every value finds the record.
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "7");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    ASSERT_TRUE(rs_.MoveNext());
    EntryToVariant(*rs_.Field("d"), value.Get());
    ASSERT_EQ(value.Type(), VT_BSTR) << "no OLE date holds the year 50";
    EXPECT_EQ(Utf8(value), "0050-06-15 00:00:00");
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "8");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    rs_.Close();
    EXPECT_EQ(Rows(), ChangedDump(ChangedDump(before, "1", 1, "7"), "2", 1, "8"));
    ASSERT_EQ(Client("UPDATE rs_t SET n = 0"), "");
  }
  // New values replace the whole old ones, in each column's form.
  OpenSql("SELECT * FROM rs_t ORDER BY id", "id");
  ASSERT_TRUE(rs_.Edit());
  com::Variant date = com::Variant::Date(OleDate(2011, 11, 11, 0, 0, 0));
  com::Variant time = com::Variant::Date(OleDate(1899, 12, 30, 10, 0, 0));
  com::Variant stamp = com::Variant::Date(OleDate(2005, 5, 5, 5, 5, 5));
  ASSERT_EQ(VariantToEntry(*date.Get(), rs_.Field("d")), S_OK);
  ASSERT_EQ(VariantToEntry(*time.Get(), rs_.Field("t")), S_OK);
  ASSERT_EQ(VariantToEntry(*stamp.Get(), rs_.Field("ts")), S_OK);
  ASSERT_EQ(VariantToEntry(*stamp.Get(), rs_.Field("ts0")), S_OK);
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Client("SELECT d, t, ts, ts0 FROM rs_t WHERE id = 1"),
            "2011-11-11|10:00:00|2005-05-05 05:05:05|2005-05-05 05:05:05\n");
}

// A record added through the record set reads back as the table holds it (the key the database
// gave it, the defaults) and is edited and deleted like any other, with or without a key field.
TEST_F(RecordSetTable, AnAddedRecordCanBeEditedAndDeleted) {
  for (const char* keyField : {"id", ""}) {
    SCOPED_TRACE(*keyField ? "keyed" : "keyless");
    ASSERT_EQ(Client(std::string("DROP TABLE IF EXISTS rs_t; CREATE TABLE rs_t (id ") +
                     (kPg ? "serial PRIMARY KEY" : "integer PRIMARY KEY") +
                     ", n integer DEFAULT 5, s varchar(20)); INSERT INTO rs_t (id, n, s) VALUES (1, 1, 'a');"),
              "");
    OpenSql("SELECT id, n, s, n * 2 AS twice FROM rs_t ORDER BY id", keyField);
    // The next key the database gives is 2.
    if (kPg) {
      ASSERT_EQ(Client("SELECT setval('rs_t_id_seq', 1)"), "1\n");
    }
    ASSERT_TRUE(rs_.AddNew());
    SetText("s", "new");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    EXPECT_EQ(Rows(), "1|1|a\n2|5|new\n");
    ASSERT_TRUE(rs_.MoveLast());
    EXPECT_EQ(EntryText(*rs_.Field("id")), "2");
    EXPECT_EQ(EntryText(*rs_.Field("n")), "5");
    ASSERT_TRUE(rs_.Edit()) << rs_.LastError();
    SetText("s", "changed");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    EXPECT_EQ(Rows(), "1|1|a\n2|5|changed\n");
    ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
    EXPECT_EQ(Rows(), "1|1|a\n");
    rs_.Close();
  }
}

// One value put into a record set's column: a text, or an OLE date when `date` is not 0.
struct Put {
  const char* column;
  const char* text;
  double date = 0;
};

constexpr const char* kRefused = "refused";

// An OLE date with milliseconds.
double OleDateMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  return OleDate(year, month, day, hour, minute, second) + ms / 86400000.0;
}

// More select texts, each edited, deleted and added to through its first record, keyed and
// keyless. A change lands on exactly the record and column the record set showed, in the table and
// schema it read, or is refused with a message and writes nothing; the client reads the tables
// before and after. Sets whose records are not records of one table instance (DISTINCT, GROUP BY,
// aggregates, windows, two instances of one table, UNION) take no changes.
TEST_F(RecordSetTable, EveryChangeTouchesTheRecordReadOrNothing) {
  struct Row {
    const char* name;
    std::string setup;  // run by the client on an empty database
    std::string sql;
    const char* key;
    std::string dump;  // the client's statements that show the tables, joined by "\n"
    Put edit;
    std::string edited;  // the dump after the edit, or kRefused
    std::string deleted;
    std::vector<Put> add;
    std::string added;
    bool orRefused = false;  // a change may be refused instead, with nothing written
  };
  const std::string s1 = temp_.file("s1.db");
  const std::string attach = "ATTACH DATABASE '" + s1 + "' AS s1";
  const std::string grouped =
      "CREATE TABLE rs_t (id integer, grp varchar(10), n integer);"
      "INSERT INTO rs_t VALUES (1, 'a', 10), (2, 'a', 20), (3, 'b', 30), (4, 'b', 40), (5, 'c', 50), (6, 'c', 60);";
  const std::string groupedDump = "SELECT * FROM rs_t ORDER BY id";
  const std::string groupedRows = "1|a|10\n2|a|20\n3|b|30\n4|b|40\n5|c|50\n6|c|60\n";
  std::vector<Row> rows;
  // A read-only set over the six grouped records.
  auto readOnly = [&](const char* name, const std::string& sql, const char* key, Put edit, std::vector<Put> add) {
    rows.push_back({name, grouped, sql, key, groupedDump, edit, kRefused, kRefused, std::move(add), kRefused});
  };
  readOnly("distinct", "SELECT DISTINCT grp FROM rs_t ORDER BY grp", "", {"grp", "z"}, {{"grp", "d"}});
  readOnly("distinct", "SELECT DISTINCT id, grp FROM rs_t ORDER BY id", "id", {"grp", "z"},
           {{"id", "7"}, {"grp", "d"}});
  readOnly("group by", "SELECT grp, count(*) AS c FROM rs_t GROUP BY grp ORDER BY grp", "", {"grp", "z"},
           {{"grp", "d"}});
  readOnly("group by", "SELECT id, grp FROM rs_t GROUP BY id, grp ORDER BY id", "id", {"grp", "z"},
           {{"id", "7"}, {"grp", "d"}});
  readOnly("window", "SELECT id, grp, rank() OVER (ORDER BY grp) AS r FROM rs_t ORDER BY id", "", {"grp", "z"},
           {{"id", "7"}, {"grp", "d"}});
  readOnly("window", "SELECT id, grp, rank() OVER (ORDER BY grp) AS r FROM rs_t ORDER BY id", "id", {"grp", "z"},
           {{"id", "7"}, {"grp", "d"}});
  // x.id 1 shows y.grp of record 6.
  for (const char* key : {"", "id"}) {
    readOnly("self-join", "SELECT x.id, y.grp FROM rs_t x JOIN rs_t y ON y.id = x.id + 5 ORDER BY x.id", key,
             {"grp", "z"}, {{"id", "7"}, {"grp", "d"}});
    readOnly("self-join in a subquery",
             "SELECT * FROM (SELECT x.id, y.grp FROM rs_t x JOIN rs_t y ON y.id = x.id + 5) s ORDER BY id", key,
             {"grp", "z"}, {{"id", "7"}, {"grp", "d"}});
    if (kPg)
      readOnly("lateral",
               "SELECT x.id, y.grp FROM rs_t x, LATERAL (SELECT grp FROM rs_t WHERE id = x.id + 5) y ORDER BY x.id",
               key, {"grp", "z"}, {{"id", "7"}, {"grp", "d"}});
  }
  // SQLite takes an aggregate beside a plain column: the column comes from the record of the maximum.
  if (!kPg) {
    readOnly("aggregate", "SELECT grp, max(n) AS m FROM rs_t", "", {"grp", "z"}, {{"grp", "d"}});
    readOnly("aggregate", "SELECT id, grp, max(n) AS m FROM rs_t", "id", {"grp", "z"}, {{"id", "7"}, {"grp", "d"}});
  }
  // The first branch shows nothing: the records come from rs_other.
  for (const char* key : {"", "id"}) {
    rows.push_back({"union with an empty first branch",
                    grouped + "CREATE TABLE rs_other (id integer, n integer); INSERT INTO rs_other VALUES (1, 99);",
                    "SELECT id, n FROM rs_t WHERE id > 100 UNION SELECT id, n FROM rs_other ORDER BY 1",
                    key,
                    groupedDump + "\nSELECT '--'\nSELECT * FROM rs_other",
                    {"n", "55"},
                    kRefused,
                    kRefused,
                    {{"id", "7"}, {"n", "7"}},
                    kRefused});
  }
  // Equal records: a keyless change finds them by every value and changes one of them.
  if (kPg) {
    const std::string partitions =
        "CREATE TABLE rs_pt (k integer, id integer, n varchar(10)) PARTITION BY LIST (k);"
        "CREATE TABLE rs_pt1 PARTITION OF rs_pt FOR VALUES IN (1);"
        "CREATE TABLE rs_pt2 PARTITION OF rs_pt FOR VALUES IN (2);"
        "INSERT INTO rs_pt VALUES (1, 1, 'a'), (1, 2, 'a'), (2, 3, 'b');";
    const std::string inheriting =
        "CREATE TABLE rs_par (k integer, id integer, n varchar(10));"
        "CREATE TABLE rs_chi () INHERITS (rs_par);"
        "INSERT INTO rs_par VALUES (1, 1, 'a'), (1, 2, 'a'); INSERT INTO rs_chi VALUES (2, 3, 'b');";
    const std::string ptDump = "SELECT tableoid::regclass, k, n FROM rs_pt ORDER BY 1, 2, 3";
    const std::string parDump = "SELECT tableoid::regclass, k, n FROM rs_par ORDER BY 1, 2, 3";
    rows.push_back({"partitions",
                    partitions,
                    "SELECT k, n FROM rs_pt ORDER BY k, n",
                    "",
                    ptDump,
                    {"n", "z"},
                    "rs_pt1|1|a\nrs_pt1|1|z\nrs_pt2|2|b\n",
                    "rs_pt1|1|a\nrs_pt2|2|b\n",
                    {{"k", "2"}, {"n", "c"}},
                    "rs_pt1|1|a\nrs_pt1|1|a\nrs_pt2|2|b\nrs_pt2|2|c\n"});
    rows.push_back({"partitions",
                    partitions,
                    "SELECT id, k, n FROM rs_pt ORDER BY id",
                    "id",
                    ptDump,
                    {"n", "z"},
                    "rs_pt1|1|a\nrs_pt1|1|z\nrs_pt2|2|b\n",
                    "rs_pt1|1|a\nrs_pt2|2|b\n",
                    {{"id", "4"}, {"k", "2"}, {"n", "c"}},
                    "rs_pt1|1|a\nrs_pt1|1|a\nrs_pt2|2|b\nrs_pt2|2|c\n"});
    rows.push_back({"inheriting child",
                    inheriting,
                    "SELECT k, n FROM rs_par ORDER BY k, n",
                    "",
                    parDump,
                    {"n", "z"},
                    "rs_par|1|a\nrs_par|1|z\nrs_chi|2|b\n",
                    "rs_par|1|a\nrs_chi|2|b\n",
                    {{"k", "2"}, {"n", "c"}},
                    "rs_par|1|a\nrs_par|1|a\nrs_par|2|c\nrs_chi|2|b\n"});
    rows.push_back({"inheriting child",
                    inheriting,
                    "SELECT id, k, n FROM rs_par ORDER BY id",
                    "id",
                    parDump,
                    {"n", "z"},
                    "rs_par|1|a\nrs_par|1|z\nrs_chi|2|b\n",
                    "rs_par|1|a\nrs_chi|2|b\n",
                    {{"id", "4"}, {"k", "2"}, {"n", "c"}},
                    "rs_par|1|a\nrs_par|1|a\nrs_par|2|c\nrs_chi|2|b\n"});
  }
  // A column of the user's named rowid, equal in every record.
  const std::string rowidTable =
      "CREATE TABLE rs_r (id integer, rowid integer, s varchar(10));"
      "INSERT INTO rs_r VALUES (1, 7, 'x'), (2, 7, 'x'), (3, 7, 'y');";
  const std::string rowidDump = "SELECT \"rowid\", s FROM rs_r ORDER BY 1, 2";
  rows.push_back({"user column rowid",
                  rowidTable,
                  "SELECT rowid, s FROM rs_r ORDER BY 1, 2",
                  "",
                  rowidDump,
                  {"s", "z"},
                  "7|x\n7|y\n7|z\n",
                  "7|x\n7|y\n",
                  {{"rowid", "8"}, {"s", "w"}},
                  "7|x\n7|x\n7|y\n8|w\n"});
  rows.push_back({"user column rowid",
                  rowidTable,
                  "SELECT id, rowid, s FROM rs_r ORDER BY id",
                  "id",
                  rowidDump,
                  {"s", "z"},
                  "7|x\n7|y\n7|z\n",
                  "7|x\n7|y\n",
                  {{"id", "4"}, {"rowid", "8"}, {"s", "w"}},
                  "7|x\n7|x\n7|y\n8|w\n"});
  // A table of another schema beside one of the same name in the main one.
  const std::string schema = kPg ? "rs_s1" : "s1";
  const std::string schemas = (kPg ? std::string("CREATE SCHEMA rs_s1;") : attach + ";") +
                              "CREATE TABLE rs_other (id integer, n integer); INSERT INTO rs_other VALUES (1, 99);"
                              "CREATE TABLE " +
                              schema + ".rs_other (id integer, n integer); INSERT INTO " + schema +
                              ".rs_other VALUES (1, 11), (2, 12);";
  const std::string schemaDump = (kPg ? std::string() : attach + "\n") + "SELECT * FROM rs_other ORDER BY id\n" +
                                 "SELECT '--'\nSELECT * FROM " + schema + ".rs_other ORDER BY id";
  for (const char* key : {"", "id"}) {
    rows.push_back({"attached schema",
                    schemas,
                    "SELECT id, n FROM " + schema + ".rs_other ORDER BY id",
                    key,
                    schemaDump,
                    {"n", "55"},
                    "1|99\n--\n1|55\n2|12\n",
                    "1|99\n--\n2|12\n",
                    {{"id", "3"}, {"n", "13"}},
                    "1|99\n--\n1|11\n2|12\n3|13\n",
                    !kPg});
  }
  // "Name" beside name: each name reaches its own column. SQLite's names are one column whatever
  // their case, so there name is an alias.
  const std::string names = kPg ? "CREATE TABLE rs_n (id integer, \"Name\" varchar(10), name varchar(10));"
                                  "INSERT INTO rs_n VALUES (1, 'N1', 'n1'), (2, 'N2', 'n2');"
                                : "CREATE TABLE rs_n (id integer, \"Name\" varchar(10), t varchar(10));"
                                  "INSERT INTO rs_n VALUES (1, 'N1', 'n1'), (2, 'N2', 'n2');";
  const std::string namesSql =
      kPg ? "SELECT id, \"Name\", name FROM rs_n ORDER BY id" : "SELECT id, \"Name\", t AS name FROM rs_n ORDER BY id";
  for (const char* key : {"", "id"}) {
    rows.push_back({"\"Name\" beside name",
                    names,
                    namesSql,
                    key,
                    "SELECT * FROM rs_n ORDER BY id",
                    {"name", "x"},
                    "1|N1|x\n2|N2|n2\n",
                    "2|N2|n2\n",
                    {{"id", "3"}, {"Name", "N3"}, {"name", "n3"}},
                    "1|N1|n1\n2|N2|n2\n3|N3|n3\n",
                    !kPg});
  }
  // Fractions of a second put are stored.
  const std::string dates = std::string("CREATE TABLE rs_d (id integer, ts ") + (kPg ? "timestamp(6)" : "timestamp") +
                            ", tm " + (kPg ? "time(6)" : "time") +
                            "); INSERT INTO rs_d VALUES (1, '2000-01-01 00:00:00.25', '10:00:00.25');";
  for (const char* key : {"", "id"}) {
    rows.push_back({"timestamp with milliseconds",
                    dates,
                    "SELECT * FROM rs_d ORDER BY id",
                    key,
                    "SELECT * FROM rs_d ORDER BY id",
                    Put{"ts", nullptr, OleDateMs(2001, 2, 3, 4, 5, 6, 789)},
                    "1|2001-02-03 04:05:06.789|10:00:00.25\n",
                    "",
                    {{"id", "2"}, {"ts", nullptr, OleDateMs(2001, 2, 3, 4, 5, 6, 789)}},
                    "1|2000-01-01 00:00:00.25|10:00:00.25\n2|2001-02-03 04:05:06.789|\n"});
    rows.push_back({"time with a fraction",
                    dates,
                    "SELECT * FROM rs_d ORDER BY id",
                    key,
                    "SELECT * FROM rs_d ORDER BY id",
                    Put{"tm", nullptr, OleDateMs(1899, 12, 30, 13, 14, 15, 500)},
                    "1|2000-01-01 00:00:00.25|13:14:15.5\n",
                    "",
                    {{"id", "2"}, {"tm", nullptr, OleDateMs(1899, 12, 30, 13, 14, 15, 500)}},
                    "1|2000-01-01 00:00:00.25|10:00:00.25\n2||13:14:15.5\n"});
    // A column of whole seconds cannot hold the milliseconds put (SQLite keeps the text put).
    if (kPg)
      rows.push_back({"timestamp(0) put with milliseconds",
                      "CREATE TABLE rs_d (id integer, ts timestamp(0)); INSERT INTO rs_d VALUES (1, '2000-01-01');",
                      "SELECT * FROM rs_d ORDER BY id",
                      key,
                      "SELECT * FROM rs_d ORDER BY id",
                      Put{"ts", nullptr, OleDateMs(2001, 2, 3, 4, 5, 6, 789)},
                      kRefused,
                      "",
                      {{"id", "2"}, {"ts", nullptr, OleDateMs(2001, 2, 3, 4, 5, 6, 789)}},
                      kRefused});
    // The old value's whole seconds are another value: the fraction goes.
    rows.push_back({"timestamp put as its whole seconds",
                    dates,
                    "SELECT * FROM rs_d ORDER BY id",
                    key,
                    "SELECT * FROM rs_d ORDER BY id",
                    Put{"ts", nullptr, OleDate(2000, 1, 1, 0, 0, 0)},
                    "1|2000-01-01 00:00:00|10:00:00.25\n",
                    "",
                    {},
                    ""});
  }

  auto put = [&](const Put& p) {
    FieldEntry* entry = rs_.Field(p.column);
    ASSERT_TRUE(entry) << p.column;
    com::Variant value = p.text ? com::Variant(::qm::com::Utf8ToUtf16(p.text)) : com::Variant::Date(p.date);
    ASSERT_EQ(VariantToEntry(*value.Get(), entry), S_OK);
  };
  const std::string drop =
      kPg ? std::string("DROP TABLE IF EXISTS rs_t; DROP TABLE IF EXISTS rs_other;") + kPgDropRows : "";
  onConnect_ = kPg ? "" : attach;
  for (const Row& row : rows) {
    for (const char* act : {"edit", "delete", "add"}) {
      const std::string& expected = *act == 'e' ? row.edited : *act == 'd' ? row.deleted : row.added;
      if (expected.empty()) continue;
      SCOPED_TRACE(std::string(row.name) + (*row.key ? ", keyed, " : ", keyless, ") + act);
      rs_.Close();
      if (kPg) {
        ASSERT_EQ(Client(drop + row.setup), "");
      } else {
        db_.reset();
        std::filesystem::remove(file_);
        std::filesystem::remove(s1);
        ASSERT_EQ(Client(row.setup), "");
      }
      const std::string before = Dump(row.dump);
      OpenSql(row.sql, row.key);
      ASSERT_FALSE(rs_.IsEOF());
      bool done = false;
      if (*act == 'd') {
        done = rs_.Delete();
      } else if (*act == 'e' ? rs_.Edit() : rs_.AddNew()) {
        if (*act == 'e') {
          put(row.edit);
        } else {
          for (const Put& p : row.add) put(p);
        }
        done = rs_.Update();
      }
      const std::string after = Dump(row.dump);
      if (done) {
        EXPECT_NE(expected, kRefused) << "the change must have been refused";
        EXPECT_EQ(after, expected == kRefused ? before : expected);
      } else {
        EXPECT_TRUE(expected == kRefused || row.orRefused) << rs_.LastError();
        EXPECT_NE(rs_.LastError(), "");
        EXPECT_EQ(after, before);
      }
    }
  }
  rs_.Close();
  onConnect_.clear();
}

// A record's name on each database is its own and unique in the table read: PostgreSQL's ctid only
// within one table (a partition, an inheriting child), so a keyless change names the table too;
// SQLite's rowid may be a user's column, so a keyless change names the record by another of its
// names. Equal records in two partitions at the same place, and three records whose user rowid is
// equal, are changed one at a time.
TEST_F(RecordSetTable, AKeylessChangeNamesTheRecordByTheDatabasesOwnIdentity) {
  const std::string setup =
      kPg ? "DROP TABLE IF EXISTS rs_pt; CREATE TABLE rs_pt (k integer, n integer) PARTITION BY LIST (k);"
            "CREATE TABLE rs_pt1 PARTITION OF rs_pt FOR VALUES IN (1);"
            "CREATE TABLE rs_pt2 PARTITION OF rs_pt FOR VALUES IN (2);"
            "INSERT INTO rs_pt VALUES (1, 5), (1, 5), (2, 5), (2, 5);"
          : "CREATE TABLE rs_pt (k integer, n integer, rowid integer, _rowid_ integer);"
            "INSERT INTO rs_pt VALUES (1, 5, 1, 1), (1, 5, 1, 1), (2, 5, 1, 1), (2, 5, 1, 1);";
  const std::string dump =
      kPg ? "SELECT tableoid::regclass, ctid, k, n FROM rs_pt ORDER BY 1, 2" : "SELECT oid, k, n FROM rs_pt ORDER BY 1";
  ASSERT_EQ(Client(setup), "");
  // Both partitions hold records at the same ctid; SQLite's records are 1 to 4.
  const std::string before = Client(dump);
  ASSERT_EQ(before, kPg ? "rs_pt1|(0,1)|1|5\nrs_pt1|(0,2)|1|5\nrs_pt2|(0,1)|2|5\nrs_pt2|(0,2)|2|5\n"
                        : "1|1|5\n2|1|5\n3|2|5\n4|2|5\n");
  OpenSql("SELECT k, n FROM rs_pt ORDER BY k", "");
  ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
  EXPECT_EQ(Client("SELECT k, n FROM rs_pt ORDER BY k"), "1|5\n2|5\n2|5\n");
  ASSERT_TRUE(rs_.MoveNext());
  ASSERT_TRUE(rs_.Edit());
  SetText("n", "6");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Client("SELECT k, n FROM rs_pt ORDER BY k, n"), "1|6\n2|5\n2|5\n");
  rs_.Close();
  if (kPg) Client("DROP TABLE rs_pt");
}

// With a user column for each of SQLite's names of a record, a keyless change of one of two equal
// records has nothing to name it by: it is refused.
TEST_F(RecordSetTable, WithEveryRecordNameTakenEqualRecordsAreRefused) {
  if (kPg) GTEST_SKIP() << "PostgreSQL's ctid and tableoid cannot be user columns";
  ASSERT_EQ(Client("CREATE TABLE rs_t (rowid integer, _rowid_ integer, oid integer, s varchar(10));"
                   "INSERT INTO rs_t VALUES (1, 1, 1, 'x'), (1, 1, 1, 'x');"),
            "");
  const std::string before = Rows();
  OpenSql("SELECT * FROM rs_t", "");
  EXPECT_FALSE(rs_.Delete());
  EXPECT_NE(rs_.LastError().find("Nothing was written"), std::string::npos) << rs_.LastError();
  EXPECT_EQ(Rows(), before);
}

// Columns whose names differ only in case: each exact name reaches its own column; a name that
// matches neither exactly and both without regard to case reaches neither.
TEST_F(RecordSetTable, NamesThatDifferOnlyInCaseAreToldApart) {
  ASSERT_EQ(Client("CREATE TABLE rs_t (id integer, \"Name\" varchar(10), t varchar(10));"
                   "INSERT INTO rs_t VALUES (1, 'N1', 'n1');"),
            "");
  OpenSql("SELECT id, \"Name\", t AS name FROM rs_t", "");
  ASSERT_NE(rs_.Field("Name"), nullptr);
  ASSERT_NE(rs_.Field("name"), nullptr);
  EXPECT_EQ(EntryText(*rs_.Field("Name")), "N1");
  EXPECT_EQ(EntryText(*rs_.Field("name")), "n1");
  EXPECT_EQ(rs_.GetFieldIndex("Name"), 1);
  EXPECT_EQ(rs_.GetFieldIndex("name"), 2);
  EXPECT_EQ(rs_.Field("NAME"), nullptr);
  EXPECT_EQ(rs_.GetFieldIndex("NAME"), -1);
  // A unique name is found without regard to case.
  ASSERT_NE(rs_.Field("ID"), nullptr);
  EXPECT_EQ(EntryText(*rs_.Field("ID")), "1");
}

// After the caller's RollbackTrans the record set shows what the table holds, and the next edit is
// not taken for another writer's change.
TEST_F(RecordSetTable, AfterTheCallersRollbackTheSetShowsTheTable) {
  for (const char* keyField : {"id", ""}) {
    SCOPED_TRACE(*keyField ? "keyed" : "keyless");
    ASSERT_EQ(Client("DROP TABLE IF EXISTS rs_t; CREATE TABLE rs_t (id integer, n integer);"
                     "INSERT INTO rs_t VALUES (1, 10), (2, 20);"),
              "");
    OpenSql("SELECT id, n FROM rs_t ORDER BY id", keyField);
    ASSERT_TRUE(db_->begin()) << db_->errors().text();
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "11");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    ASSERT_TRUE(rs_.MoveNext());
    ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
    ASSERT_TRUE(db_->rollback()) << db_->errors().text();
    EXPECT_EQ(Rows(), "1|10\n2|20\n");
    ASSERT_TRUE(rs_.MoveFirst());
    EXPECT_EQ(EntryText(*rs_.Field("n")), "10");
    ASSERT_TRUE(rs_.MoveNext());
    EXPECT_FALSE(rs_.IsEOF());
    EXPECT_EQ(EntryText(*rs_.Field("n")), "20");
    ASSERT_TRUE(rs_.MoveFirst());
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "12");
    EXPECT_TRUE(rs_.Update()) << rs_.LastError();
    EXPECT_EQ(Rows(), "1|12\n2|20\n");
    rs_.Close();
  }
}

}  // namespace
}  // namespace qm::objdb::engine

namespace qm::objdb::engine {
namespace {

using namespace testing;

TEST_F(RecordSetTable, ARecursiveWithUsedOnlyAsAFilterLeavesTheSetUpdatable) {
  // The records are the table's own, read once: the WITH only picks which. Read as the records, or
  // with the table read again inside it, the set stays read-only.
  struct Case {
    const char* sql;
    bool updatable;
  };
  const Case cases[] = {
      {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 2) "
       "SELECT id, n FROM rs_t WHERE id IN (SELECT x FROM r) ORDER BY id",
       true},
      {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 2) "
       "SELECT rs_t.id, rs_t.n FROM rs_t JOIN r ON r.x = rs_t.id ORDER BY rs_t.id",
       false},
      {"WITH RECURSIVE r(x) AS (SELECT id FROM rs_t WHERE id = 1 UNION ALL SELECT x + 1 FROM r WHERE x < 2) "
       "SELECT id, n FROM rs_t WHERE id IN (SELECT x FROM r) ORDER BY id",
       false},
  };
  for (const char* keyField : {"id", ""}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(*keyField ? "keyed: " : "keyless: ") + c.sql);
      ASSERT_EQ(Client("DROP TABLE IF EXISTS rs_t; CREATE TABLE rs_t (id integer PRIMARY KEY, n integer);"
                       "INSERT INTO rs_t VALUES (1, 10), (2, 20), (3, 30);"),
                "");
      OpenSql(c.sql, keyField);
      EXPECT_EQ(rs_.CanUpdate(), c.updatable) << rs_.ReadOnlyReason();
      if (c.updatable && *keyField) {
        ASSERT_TRUE(rs_.MoveNext());
        ASSERT_TRUE(rs_.Edit()) << rs_.LastError();
        SetText("n", "21");
        EXPECT_TRUE(rs_.Update()) << rs_.LastError();
        EXPECT_TRUE(rs_.Delete()) << rs_.LastError();
        EXPECT_EQ(Rows(), "1|10\n3|30\n");
      } else if (c.updatable) {
        // Without a key the record is named by the database's own row name, which a statement
        // that opens with WITH is not given: the change is refused, nothing written.
        ASSERT_TRUE(rs_.MoveNext());
        ASSERT_TRUE(rs_.Edit()) << rs_.LastError();
        SetText("n", "21");
        EXPECT_FALSE(rs_.Update());
        EXPECT_NE(rs_.LastError().find("set KeyField"), std::string::npos) << rs_.LastError();
        EXPECT_EQ(Rows(), "1|10\n2|20\n3|30\n");
      } else {
        EXPECT_FALSE(rs_.Edit());
        EXPECT_EQ(Rows(), "1|10\n2|20\n3|30\n");
      }
      rs_.Close();
    }
  }
}

TEST_F(RecordSetTable, AConnectionTheServerEndedIsClosedAndANewOneReadsTheTable) {
  if (!kPg) GTEST_SKIP() << "a server ends the session";
  ASSERT_EQ(Client("DROP TABLE IF EXISTS rs_t; CREATE TABLE rs_t (id integer PRIMARY KEY, n integer);"
                   "INSERT INTO rs_t VALUES (1, 10), (2, 20);"),
            "");
  OpenSql("SELECT id, n FROM rs_t ORDER BY id", "id");
  std::string pid;
  {
    std::unique_ptr<qm::db::Statement> st = db_->prepare("SELECT CAST(pg_backend_pid() AS text)");
    ASSERT_TRUE(st && st->next()) << db_->errors().text();
    pid = std::get<std::string>(st->column(0));
  }
  // A change in the caller's transaction, then the server ends the session (as a restart does):
  // the transaction is gone with it.
  ASSERT_TRUE(db_->begin()) << db_->errors().text();
  ASSERT_TRUE(rs_.Edit());
  SetText("n", "11");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  ASSERT_EQ(Client("SELECT pg_terminate_backend(" + pid + ")"), "t\n");
  EXPECT_FALSE(db_->execute("SELECT 1"));
  EXPECT_FALSE(db_->isOpen()) << "every call fails, and the connection says it is open";
  EXPECT_FALSE(rs_.CanUpdate());
  EXPECT_FALSE(rs_.Edit());
  EXPECT_EQ(Rows(), "1|10\n2|20\n");

  // Closed and opened again on a new connection, the set shows the table, not what it held.
  rs_.Close();
  qm::db::ErrorList errors;
  db_ = qm::db::openOdbcDatabase("ODBC;" + pg_.odbc(), false, errors);
  ASSERT_TRUE(db_) << errors.text();
  OpenSql("SELECT id, n FROM rs_t ORDER BY id", "id");
  EXPECT_EQ(EntryText(*rs_.Field("n")), "10");
  EXPECT_TRUE(rs_.CanUpdate()) << rs_.ReadOnlyReason();
  ASSERT_TRUE(rs_.Edit()) << rs_.LastError();
  SetText("n", "12");
  EXPECT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Rows(), "1|12\n2|20\n");
}

TEST_F(RecordSetTable, AConnectionTheDatabaseDoesNotLetWriteCannotUpdate) {
  // A session or role the database refuses every change to: the set says so before a change is tried.
  struct Case {
    const char* what;
    const char* onConnect;  // run on the set's connection before it opens
    bool reader;            // PostgreSQL: connect as a role granted only SELECT on the table
  };
  const std::vector<Case> cases =
      kPg ? std::vector<Case>{{"a read-only session", "SET default_transaction_read_only = on", false},
                              {"a role with SELECT only", "", true}}
          : std::vector<Case>{{"a read-only connection", "PRAGMA query_only = 1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Client("DROP TABLE IF EXISTS rs_t; CREATE TABLE rs_t (id integer PRIMARY KEY, n integer);"
                     "INSERT INTO rs_t VALUES (1, 10), (2, 20);"),
              "");
    if (c.reader) {
      // scripts/pg.sh makes the role; it holds no right but the one granted here.
      ASSERT_EQ(Client("GRANT SELECT ON rs_t TO qmreader"), "");
      qm::db::ErrorList errors;
      db_ = qm::db::openOdbcDatabase("ODBC;Driver={PostgreSQL Unicode};Server=" + pg_.host + ";Port=" + pg_.port +
                                         ";Database=" + pg_.database + ";Uid=qmreader;Pwd=qmreader;CommLog=0;Debug=0;",
                                     false, errors);
      ASSERT_TRUE(db_) << errors.text();
    }
    onConnect_ = c.onConnect;
    OpenSql("SELECT id, n FROM rs_t ORDER BY id", "id");
    EXPECT_FALSE(rs_.CanUpdate());
    EXPECT_FALSE(rs_.CanAppend());
    EXPECT_NE(rs_.ReadOnlyReason().find("does not let this connection change"), std::string::npos)
        << rs_.ReadOnlyReason();
    EXPECT_FALSE(rs_.Edit());
    EXPECT_FALSE(rs_.Delete());
    EXPECT_EQ(Rows(), "1|10\n2|20\n");
    rs_.Close();
    onConnect_.clear();
    if (kPg) {
      // Back to the owner's connection, on which the same set may change the table.
      qm::db::ErrorList errors;
      db_ = qm::db::openOdbcDatabase("ODBC;" + pg_.odbc(), false, errors);
      ASSERT_TRUE(db_) << errors.text();
    }
    OpenSql("SELECT id, n FROM rs_t ORDER BY id", "id");
    EXPECT_TRUE(rs_.CanUpdate()) << rs_.ReadOnlyReason();
    rs_.Close();
  }
}

}  // namespace
}  // namespace qm::objdb::engine
