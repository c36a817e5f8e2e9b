// Which table record a change reaches, as the database's own client sees it: keyless sets over
// records that agree in the columns shown, views whose own triggers or rules decide, dates and times
// put as text, self-joins the statement's text hides, and a pending addition. Each change lands on
// exactly the record read or is refused with nothing written. Built against SQLite's ODBC driver
// and (QM_TABLE_PG) against the private PostgreSQL server.
#include "objdb/engine/tests/data/recordset_table_fixture.h"

#include "platform/com/variant/safearray.h"

#include <algorithm>
#include <cstring>

namespace qm::objdb::engine {
namespace {

using namespace testing;

constexpr const char* kRefused = "refused";

// The tables and views of the rows below, dropped before each row on the server.
constexpr const char* kPgDrop =
    "DROP VIEW IF EXISTS rs_pv, rs_gv, rs_lv, rs_sj CASCADE; DROP TABLE IF EXISTS rs_prj, rs_log, rs_b, rs_d, rs_t, "
    "rs_other CASCADE; DROP FUNCTION IF EXISTS rs_refuse() CASCADE;";

class RecordSetRows : public RecordSetTable {
 protected:
  void TearDown() override {
    RecordSetTable::TearDown();
    if (kPg) Client(kPgDrop);
  }
  // A fresh database (SQLite) or the server without the rows' tables, then `setup` by the client.
  void Fresh(const std::string& setup) {
    rs_.Close();
    if (kPg) {
      ASSERT_EQ(Client(kPgDrop + setup), "");
    } else {
      rs_.Bind(nullptr);
      db_.reset();
      std::filesystem::remove(file_);
      ASSERT_EQ(Client(setup), "");
    }
  }
};

struct Put {
  const char* column;
  const char* text;
};

struct Row {
  const char* name;
  std::string setup;
  std::string sql;
  const char* key;
  std::string dump;     // the client's statements that show the tables, one a line
  Put edit;             // put into the first record
  std::string edited;   // the dump after the edit; kRefused; empty: not tried
  std::string deleted;  // after deleting the first record
  std::vector<Put> add;
  std::string added;
  const char* why = "";  // a refusal's message says this
};

const std::string kPrj =
    "CREATE TABLE rs_prj (id integer PRIMARY KEY, grp varchar(10), n varchar(10));"
    "INSERT INTO rs_prj VALUES (1, 'g', 'a'), (2, 'g', 'b'), (3, 'h', 'c'), (4, 'g', 'd');";
const std::string kPrjDump = "SELECT * FROM rs_prj ORDER BY id";

std::vector<Row> TableRows() {
  std::vector<Row> rows;
  // Keyless sets that show some columns of records that agree in them and differ elsewhere: the
  // change reaches the record read (4), never another that shows the same values.
  const std::string four = "1|g|a\n2|g|b\n3|h|c\n";
  for (const char* sql : {"SELECT grp FROM rs_prj WHERE id = 4", "SELECT grp FROM rs_prj ORDER BY id DESC",
                          "SELECT grp FROM rs_prj WHERE grp = 'g' ORDER BY n DESC"})
    rows.push_back({"keyless projection", kPrj, sql, "", kPrjDump, {"grp", "z"}, four + "4|z|d\n", four, {}, ""});
  // A view's record has no name of the database's own: without a key the change is refused.
  rows.push_back({"keyless projection of a view",
                  kPrj + "CREATE VIEW rs_pv AS SELECT * FROM rs_prj;",
                  "SELECT grp FROM rs_pv WHERE id = 4",
                  "",
                  kPrjDump,
                  {"grp", "z"},
                  kRefused,
                  kRefused,
                  {},
                  "",
                  kPg ? "KeyField" : "view"});
  if (!kPg)
    rows.push_back({"keyless projection of a table without rowid",
                    "CREATE TABLE rs_prj (id integer PRIMARY KEY, grp varchar(10), n varchar(10)) WITHOUT ROWID;"
                    "INSERT INTO rs_prj VALUES (1, 'g', 'a'), (2, 'g', 'b'), (3, 'h', 'c'), (4, 'g', 'd');",
                    "SELECT grp FROM rs_prj WHERE id = 4",
                    "",
                    kPrjDump,
                    {"grp", "z"},
                    kRefused,
                    kRefused,
                    {},
                    "",
                    "KeyField"});
  // Records that differ only in a binary column (which never keys a record) are told apart.
  rows.push_back(
      {"keyless, differing only in bytes",
       std::string("CREATE TABLE rs_b (n integer, b ") + (kPg ? "bytea" : "blob") + "); INSERT INTO rs_b VALUES " +
           (kPg ? "(1, '\\x01'), (1, '\\x02');" : "(1, x'01'), (1, x'02');"),
       "SELECT n, b FROM rs_b ORDER BY b DESC",
       "",
       kPg ? "SELECT n, encode(b, 'hex') FROM rs_b ORDER BY 2" : "SELECT n, lower(hex(b)) FROM rs_b ORDER BY 2",
       {"n", "5"},
       "1|01\n5|02\n",
       "1|01\n",
       {},
       ""});

  // Views whose own triggers refuse every change: SQLite's driver names the base table, so there the
  // view is read-only; PostgreSQL writes the view, and its trigger refuses.
  const std::string refusing =
      kPg ? kPrj +
                "CREATE VIEW rs_gv AS SELECT * FROM rs_prj WHERE grp = 'g';"
                "CREATE FUNCTION rs_refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'read-only'; "
                "END$$;"
                "CREATE TRIGGER rs_gv_t INSTEAD OF INSERT OR UPDATE OR DELETE ON rs_gv FOR EACH ROW EXECUTE FUNCTION "
                "rs_refuse();"
          : kPrj +
                "CREATE VIEW rs_gv AS SELECT * FROM rs_prj WHERE grp = 'g';"
                "CREATE TRIGGER rs_gv_u INSTEAD OF UPDATE ON rs_gv BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
                "CREATE TRIGGER rs_gv_d INSTEAD OF DELETE ON rs_gv BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
                "CREATE TRIGGER rs_gv_i INSTEAD OF INSERT ON rs_gv BEGIN SELECT RAISE(ABORT, 'read-only'); END;";
  // Views that write the base table and a log: PostgreSQL by rules (an INSERT through them cannot
  // hand the record back), SQLite by INSTEAD OF triggers (read-only there).
  const std::string logging =
      kPg ? kPrj +
                "CREATE TABLE rs_log (what varchar(20)); CREATE VIEW rs_lv AS SELECT * FROM rs_prj;"
                "CREATE RULE rs_lv_u AS ON UPDATE TO rs_lv DO INSTEAD (UPDATE rs_prj SET grp = NEW.grp, n = NEW.n "
                "WHERE id = OLD.id; INSERT INTO rs_log VALUES ('updated ' || OLD.id));"
                "CREATE RULE rs_lv_d AS ON DELETE TO rs_lv DO INSTEAD (INSERT INTO rs_log VALUES ('deleted ' || "
                "OLD.id); "
                "DELETE FROM rs_prj WHERE id = OLD.id);"
                "CREATE RULE rs_lv_i AS ON INSERT TO rs_lv DO INSTEAD (INSERT INTO rs_log VALUES ('added ' || NEW.id); "
                "INSERT INTO rs_prj VALUES (NEW.id, NEW.grp, NEW.n));"
          : kPrj +
                "CREATE TABLE rs_log (what varchar(20)); CREATE VIEW rs_lv AS SELECT * FROM rs_prj;"
                "CREATE TRIGGER rs_lv_u INSTEAD OF UPDATE ON rs_lv BEGIN UPDATE rs_prj SET grp = NEW.grp, n = NEW.n "
                "WHERE id = OLD.id; INSERT INTO rs_log VALUES ('updated ' || OLD.id); END;"
                "CREATE TRIGGER rs_lv_d INSTEAD OF DELETE ON rs_lv BEGIN DELETE FROM rs_prj WHERE id = OLD.id; "
                "INSERT INTO rs_log VALUES ('deleted ' || OLD.id); END;"
                "CREATE TRIGGER rs_lv_i INSTEAD OF INSERT ON rs_lv BEGIN INSERT INTO rs_log VALUES ('added ' || "
                "NEW.id); INSERT INTO rs_prj VALUES (NEW.id, NEW.grp, NEW.n); END;";
  const std::string prjRows = "1|g|a\n2|g|b\n3|h|c\n4|g|d\n";
  for (const char* key : {"id", ""}) {
    rows.push_back({"view with refusing triggers",
                    refusing,
                    "SELECT id, grp, n FROM rs_gv ORDER BY id",
                    key,
                    kPrjDump,
                    {"n", "z"},
                    kRefused,
                    kRefused,
                    {{"id", "9"}, {"grp", "g"}, {"n", "e"}},
                    kRefused,
                    kPg ? "" : "view"});
    const bool written = kPg && *key;
    rows.push_back({"view with logging rules",
                    logging,
                    "SELECT id, grp, n FROM rs_lv ORDER BY id",
                    key,
                    kPrjDump + "\nSELECT '--'\nSELECT * FROM rs_log ORDER BY 1",
                    {"n", "z"},
                    written ? "1|g|z\n2|g|b\n3|h|c\n4|g|d\n--\nupdated 1\n" : kRefused,
                    written ? "2|g|b\n3|h|c\n4|g|d\n--\ndeleted 1\n" : kRefused,
                    {{"id", "9"}, {"grp", "g"}, {"n", "e"}},
                    kPg ? prjRows + "9|g|e\n--\nadded 9\n" : std::string(kRefused)});
  }

  // Dates and times put as text keep their fraction of a second, or are refused when the column
  // cannot hold it.
  const std::string dates = std::string("CREATE TABLE rs_d (id integer, ts ") + (kPg ? "timestamp(6)" : "timestamp") +
                            ", tm " + (kPg ? "time(6)" : "time") + ", t0 " + (kPg ? "timestamp(0)" : "timestamp") +
                            "); INSERT INTO rs_d VALUES (1, '2000-01-01 00:00:00', '10:00:00', '2000-01-01 00:00:00');";
  const std::string datesDump = "SELECT * FROM rs_d ORDER BY id";
  for (const char* key : {"id", ""}) {
    rows.push_back({"timestamp put as text",
                    dates,
                    datesDump,
                    key,
                    datesDump,
                    {"ts", "2001-02-03 04:05:06.789"},
                    "1|2001-02-03 04:05:06.789|10:00:00|2000-01-01 00:00:00\n",
                    "",
                    {{"id", "2"}, {"ts", "2001-02-03 04:05:06.789"}},
                    "1|2000-01-01 00:00:00|10:00:00|2000-01-01 00:00:00\n2|2001-02-03 04:05:06.789||\n"});
    rows.push_back({"time put as text",
                    dates,
                    datesDump,
                    key,
                    datesDump,
                    {"tm", "13:14:15.5"},
                    "1|2000-01-01 00:00:00|13:14:15.5|2000-01-01 00:00:00\n",
                    "",
                    {{"id", "2"}, {"tm", "13:14:15.5"}},
                    "1|2000-01-01 00:00:00|10:00:00|2000-01-01 00:00:00\n2||13:14:15.5|\n"});
    // SQLite keeps the text put whatever the column's declared type.
    rows.push_back({"whole-second timestamp put a fraction as text",
                    dates,
                    datesDump,
                    key,
                    datesDump,
                    {"t0", "2001-02-03 04:05:06.789"},
                    kPg ? std::string(kRefused) : "1|2000-01-01 00:00:00|10:00:00|2001-02-03 04:05:06.789\n",
                    "",
                    {},
                    ""});
    rows.push_back({"timestamp put ten digits of a second",
                    dates,
                    datesDump,
                    key,
                    datesDump,
                    {"ts", "2001-02-03 04:05:06.1234567891"},
                    kRefused,
                    "",
                    {},
                    ""});
  }

  // Self-joins: x.id 1 shows y.grp of record 6. The database's plan reads the table twice.
  const std::string grouped =
      "CREATE TABLE rs_t (id integer, grp varchar(10), n integer);"
      "INSERT INTO rs_t VALUES (1, 'a', 10), (2, 'a', 20), (3, 'b', 30), (4, 'b', 40), (5, 'c', 50), (6, 'c', 60);";
  std::vector<std::string> selfJoins = {"SELECT id, grp FROM rs_sj ORDER BY id"};
  if (kPg) {
    selfJoins.push_back("SELECT x.id, y.grp FROM (TABLE rs_t) x JOIN rs_t y ON y.id = x.id + 5 ORDER BY x.id");
    selfJoins.push_back(
        "WITH c AS (TABLE rs_t) SELECT c.id, y.grp FROM c JOIN rs_t y ON y.id = c.id + 5 ORDER BY c.id");
    selfJoins.push_back(
        "SELECT x.id, y.grp FROM rs_t x JOIN (SELECT * FROM ONLY rs_t) y ON y.id = x.id + 5 ORDER BY x.id");
  }
  for (const std::string& sql : selfJoins) {
    for (const char* key : {"id", ""}) {
      rows.push_back({"self-join",
                      grouped + "CREATE VIEW rs_sj AS SELECT x.id, y.grp FROM rs_t x JOIN rs_t y ON "
                                "y.id = x.id + 5;",
                      sql,
                      key,
                      "SELECT * FROM rs_t ORDER BY id",
                      {"grp", "z"},
                      kRefused,
                      kRefused,
                      {{"id", "7"}, {"grp", "d"}},
                      kRefused,
                      sql.find("rs_sj") != std::string::npos ? "" : "self-join"});
    }
  }
  return rows;
}

TEST_F(RecordSetRows, EachChangeLandsOnTheRecordReadOrIsRefused) {
  for (const Row& row : TableRows()) {
    for (const char* act : {"edit", "delete", "add"}) {
      const std::string& expected = *act == 'e' ? row.edited : *act == 'd' ? row.deleted : row.added;
      if (expected.empty()) continue;
      SCOPED_TRACE(std::string(row.name) + ": " + row.sql + (*row.key ? ", keyed, " : ", keyless, ") + act);
      Fresh(row.setup);
      const std::string before = Dump(row.dump);
      OpenSql(row.sql, row.key);
      ASSERT_FALSE(rs_.IsEOF());
      bool done = false;
      if (*act == 'd') {
        done = rs_.Delete();
      } else if (*act == 'e' ? rs_.Edit() : rs_.AddNew()) {
        bool put = true;
        for (const Put& p : *act == 'e' ? std::vector<Put>{row.edit} : row.add) {
          FieldEntry* entry = rs_.Field(p.column);
          ASSERT_TRUE(entry) << p.column;
          com::Variant value(::qm::com::Utf8ToUtf16(p.text));
          put = put && SUCCEEDED(VariantToEntry(*value.Get(), entry));
        }
        // A value that cannot be stored as put is refused by the put itself.
        done = put && rs_.Update();
      }
      const std::string after = Dump(row.dump);
      if (expected == kRefused) {
        EXPECT_FALSE(done) << "the change must have been refused";
        EXPECT_EQ(after, before);
        EXPECT_NE(rs_.LastError().find(row.why), std::string::npos) << rs_.LastError();
      } else {
        EXPECT_TRUE(done) << rs_.LastError();
        EXPECT_EQ(after, expected);
      }
      rs_.Close();
    }
  }
}

// A record being added is not the current record: Delete and Edit are refused, nothing is written,
// and the record added is stored whole by the Update that follows.
TEST_F(RecordSetRows, DeleteAndEditDuringAnAdditionAreRefused) {
  for (const char* key : {"id", ""}) {
    SCOPED_TRACE(*key ? "keyed" : "keyless");
    Fresh(
        "CREATE TABLE rs_t (id integer, n integer, s varchar(10)); INSERT INTO rs_t VALUES (1, 10, 'a'), (2, 20, "
        "'b');");
    OpenSql("SELECT id, n, s FROM rs_t ORDER BY id", key);
    ASSERT_TRUE(rs_.AddNew());
    SetText("id", "3");
    SetText("n", "30");
    EXPECT_FALSE(rs_.Delete());
    EXPECT_NE(rs_.LastError().find("being added"), std::string::npos) << rs_.LastError();
    EXPECT_FALSE(rs_.Edit());
    EXPECT_NE(rs_.LastError().find("being added"), std::string::npos) << rs_.LastError();
    EXPECT_EQ(rs_.EditMode(), CCDBRecordSet::kAdding);
    EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "1|10|a\n2|20|b\n");
    SetText("s", "c");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "1|10|a\n2|20|b\n3|30|c\n");
    rs_.Close();
  }
}

// A binary column takes an array of bytes; a text put to it is refused rather than answering
// success with nothing stored.
TEST_F(RecordSetRows, ABinaryColumnTakesBytesAndRefusesText) {
  for (const char* key : {"id", ""}) {
    SCOPED_TRACE(*key ? "keyed" : "keyless");
    Fresh(std::string("CREATE TABLE rs_b (id integer, b ") + (kPg ? "bytea" : "blob") +
          "); INSERT INTO rs_b VALUES (1, NULL);");
    const std::string dump =
        kPg ? "SELECT id, encode(b, 'hex') FROM rs_b ORDER BY id" : "SELECT id, lower(hex(b)) FROM rs_b ORDER BY id";
    OpenSql("SELECT id, b FROM rs_b ORDER BY id", key);
    ASSERT_TRUE(rs_.Edit());
    com::Variant text(::qm::com::Utf8ToUtf16("abc"));
    EXPECT_EQ(VariantToEntry(*text.Get(), rs_.Field("b")), DISP_E_TYPEMISMATCH);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
    ASSERT_TRUE(array);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    std::memcpy(data, "abc", 3);
    SafeArrayUnaccessData(array);
    VARIANT bytes;
    VariantInit(&bytes);
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = array;
    EXPECT_EQ(VariantToEntry(bytes, rs_.Field("b")), S_OK);
    VariantClear(&bytes);
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    EXPECT_EQ(Client(dump), "1|616263\n");
    rs_.Close();
  }
}

// A keyless edit of the column that names the record in SQLite (an INTEGER PRIMARY KEY stands for the
// row's number; on PostgreSQL every change moves the record) takes the record's new name: the next
// edit and the deletion reach it rather than being refused as for a record changed since.
TEST_F(RecordSetRows, AKeylessEditOfTheRowNumberIsFollowedByAnEditAndADeletion) {
  Fresh("CREATE TABLE rs_t (id integer PRIMARY KEY, n integer); INSERT INTO rs_t VALUES (1, 10), (2, 20);");
  OpenSql("SELECT id, n FROM rs_t ORDER BY id", "");
  ASSERT_TRUE(rs_.Edit());
  SetText("id", "5");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  ASSERT_TRUE(rs_.Edit());
  SetText("n", "11");
  ASSERT_TRUE(rs_.Update()) << rs_.LastError();
  EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "2|20\n5|11\n");
  ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
  EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "2|20\n");
  rs_.Close();
}

// A column the database computes from the one edited is read again with the record, so that the
// next edit of it does not take the record for one changed since.
TEST_F(RecordSetRows, AnEditOfAColumnAComputedOneFollowsCanBeRepeated) {
  for (const char* key : {"id", ""}) {
    SCOPED_TRACE(*key ? "keyed" : "keyless");
    Fresh(
        "CREATE TABLE rs_t (id integer, n integer, twice integer GENERATED ALWAYS AS (n * 2) STORED);"
        "INSERT INTO rs_t (id, n) VALUES (1, 5), (2, 5);");
    OpenSql("SELECT id, n, twice FROM rs_t ORDER BY id", key);
    for (const char* n : {"6", "7"}) {
      ASSERT_TRUE(rs_.Edit());
      SetText("n", n);
      ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    }
    EXPECT_EQ(EntryText(*rs_.Field("twice")), "14");
    EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "1|7|14\n2|5|10\n");
    rs_.Close();
  }
}

// A transaction of BeginTrans that the caller ends by its own ROLLBACK statement is the caller's
// rollback: the set shows the table again, and the next edit is not taken for another writer's.
TEST_F(RecordSetRows, ARollbackStatementEndsTheCallersTransaction) {
  for (const char* key : {"id", ""}) {
    SCOPED_TRACE(*key ? "keyed" : "keyless");
    Fresh("CREATE TABLE rs_t (id integer, n integer); INSERT INTO rs_t VALUES (1, 10), (2, 20);");
    OpenSql("SELECT id, n FROM rs_t ORDER BY id", key);
    ASSERT_TRUE(db_->begin()) << db_->errors().text();
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "11");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    ASSERT_TRUE(db_->execute("ROLLBACK")) << db_->errors().text();
    // (Still open, the transaction would hold the next change from the client, which then waits.)
    ASSERT_FALSE(db_->inTransaction());
    EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "1|10\n2|20\n");
    ASSERT_TRUE(rs_.MoveFirst());
    EXPECT_EQ(EntryText(*rs_.Field("n")), "10");
    ASSERT_TRUE(rs_.Edit());
    SetText("n", "12");
    EXPECT_TRUE(rs_.Update()) << rs_.LastError();
    // Not inside a transaction any more: the change is there for every reader at once.
    EXPECT_EQ(Client("SELECT * FROM rs_t ORDER BY id"), "1|12\n2|20\n");
    rs_.Close();
  }
}

// Forwards to a connection and keeps the text of every statement, as the database was sent it.
class RecordingConnection : public qm::db::Connection {
 public:
  explicit RecordingConnection(qm::db::Connection& inner) : inner_(inner) {}
  using qm::db::Connection::execute;
  bool isOpen() const override { return inner_.isOpen(); }
  void close() override { inner_.close(); }
  void setCommandTimeout(int seconds) override { inner_.setCommandTimeout(seconds); }
  int commandTimeout() const override { return inner_.commandTimeout(); }
  bool execute(std::string_view sql) override {
    sent.emplace_back(sql);
    return inner_.execute(sql);
  }
  std::unique_ptr<qm::db::Statement> prepare(std::string_view sql) override {
    sent.emplace_back(sql);
    return inner_.prepare(sql);
  }
  bool begin() override {
    const bool ok = inner_.begin();
    if (ok) transactionBegun();
    return ok;
  }
  bool commit() override {
    const bool ok = inner_.commit();
    if (ok) transactionEnded(true);
    return ok;
  }
  bool rollback() override {
    const bool ok = inner_.rollback();
    transactionEnded(false);
    return ok;
  }
  bool inTransaction() const override { return inner_.inTransaction(); }
  const qm::db::ErrorList& errors() const override { return inner_.errors(); }
  std::string_view provider() const override { return inner_.provider(); }
  std::string dbmsName() const override { return inner_.dbmsName(); }
  bool isReadOnly() const override { return inner_.isReadOnly(); }
  bool supportsTransactions() const override { return inner_.supportsTransactions(); }
  std::string identifierQuote() const override { return inner_.identifierQuote(); }

  std::vector<std::string> sent;

 private:
  qm::db::Connection& inner_;
};

// Without a key field, every UPDATE and DELETE the record set sends names the record read by the
// database's own name of it (PostgreSQL's tableoid and ctid, SQLite's rowid).
TEST_F(RecordSetRows, AKeylessChangeAlwaysNamesTheRecordRead) {
  Fresh(kPrj);
  OpenSql("SELECT 1", "");  // a fresh connection for SQLite
  rs_.Close();
  RecordingConnection recording(*db_);
  rs_.Bind(&recording);
  rs_.SetKeyField("");
  const char* const statements[] = {"SELECT grp FROM rs_prj WHERE id = 4", "SELECT grp, n FROM rs_prj ORDER BY id DESC",
                                    "SELECT * FROM rs_prj ORDER BY id"};
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(rs_.Open(CCDBRecordSet::kDynaset, sql, 0, {})) << rs_.LastError();
    ASSERT_TRUE(rs_.Edit());
    SetText("grp", "e");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    ASSERT_TRUE(rs_.Edit());
    SetText("grp", "f");
    ASSERT_TRUE(rs_.Update()) << rs_.LastError();
    ASSERT_TRUE(rs_.Delete()) << rs_.LastError();
    rs_.Close();
  }
  // Record 4 went with the first set, 3 with the second, 1 with the third.
  EXPECT_EQ(Client(kPrjDump), "2|g|b\n");
  int changes = 0;
  for (const std::string& sql : recording.sent) {
    if (!sql.starts_with("UPDATE") && !sql.starts_with("DELETE")) continue;
    ++changes;
    const std::string where = sql.substr(sql.find(" WHERE "));
    if (kPg) {
      EXPECT_NE(where.find("tableoid = "), std::string::npos) << sql;
      EXPECT_NE(where.find("ctid = '("), std::string::npos) << sql;
    } else {
      EXPECT_NE(where.find("rowid = "), std::string::npos) << sql;
    }
  }
  EXPECT_EQ(changes, 9);
  rs_.Bind(nullptr);
}

}  // namespace
}  // namespace qm::objdb::engine
