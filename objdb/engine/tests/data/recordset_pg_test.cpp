// The record set engine against the private PostgreSQL server through psqlODBC: parameters of two
// kinds on their own markers, a 300-character text through Edit and Update, and the moves.
#include "objdb/engine/internal/data/recordset_engine.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_pg_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qm::objdb::engine {
namespace {

class RecordSetPg : public ::testing::Test {
 protected:
  void SetUp() override {
    env = qm::db::testing::readPgEnv();
    ASSERT_TRUE(env.ok) << env.missing();
    qm::db::ErrorList errors;
    db = qm::db::openOdbcDatabase("ODBC;" + env.odbc(), false, errors);
    ASSERT_TRUE(db) << errors.text();
    db->execute("DROP TABLE IF EXISTS rs_people");
    ASSERT_TRUE(db->execute("CREATE TABLE rs_people (id integer PRIMARY KEY, name varchar(1000), age integer)"))
        << db->errors().text();
    ASSERT_TRUE(db->execute("INSERT INTO rs_people VALUES (1, 'Ann', 20), (2, 'Bob', 21), (3, 'Cy', 22)"));
    rs.Bind(db.get());
  }
  void TearDown() override {
    rs.Close();
    if (db) db->execute("DROP TABLE IF EXISTS rs_people");
  }
  std::string Name() { return EntryText(*rs.Field("name")); }

  qm::db::testing::PgEnv env;
  std::unique_ptr<qm::db::Connection> db;
  CCDBRecordSet rs;
};

TEST_F(RecordSetPg, TwoParametersMeetTheirOwnMarkers) {
  FieldEntry age;
  age.kind = EntryKind::Long;
  age.isNull = false;
  age.integer = 20;
  FieldEntry name;
  name.kind = EntryKind::String;
  name.isNull = false;
  name.text = "Cy";
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT name FROM rs_people WHERE age > ? AND name = ?", 0,
                      {{"age", age}, {"name", name}}))
      << rs.LastError();
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(Name(), "Cy");
  // The database plans the statement with its markers bound: it reads the table once, and the set
  // takes changes; the record is named by the database's own name of it, read with the markers too.
  EXPECT_TRUE(rs.CanUpdate()) << rs.ReadOnlyReason();
  ASSERT_TRUE(rs.Edit());
  rs.Field("name")->text = "Cyd";
  ASSERT_TRUE(rs.Update()) << rs.LastError();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(db->query("SELECT count(*) FROM rs_people WHERE name = 'Cyd'", {}, rows)) << db->errors().text();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(rows[0][0]), 1);
  ASSERT_TRUE(rs.MoveNext());
  EXPECT_TRUE(rs.IsEOF());
}

TEST_F(RecordSetPg, ALongTextSurvivesEditAndUpdate) {
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM rs_people ORDER BY id", 0, {})) << rs.LastError();
  rs.SetKeyField("ID");
  ASSERT_TRUE(rs.MoveLast());
  EXPECT_EQ(rs.RecordCount(), 3);
  ASSERT_TRUE(rs.Move(-2));
  EXPECT_EQ(Name(), "Ann");
  ASSERT_TRUE(rs.Edit());
  std::string text;
  for (int i = 0; i < 30; ++i) text += "0123456789";
  rs.Field("name")->text = text;
  ASSERT_TRUE(rs.Update()) << rs.LastError();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(db->query("SELECT name FROM rs_people WHERE id = 1", {}, rows)) << db->errors().text();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), text);
  ASSERT_TRUE(rs.Requery({}));
  EXPECT_EQ(Name(), text);
  bool already = false;
  ASSERT_TRUE(rs.Delete(&already)) << rs.LastError();
  EXPECT_FALSE(rs.Delete(&already));
  EXPECT_TRUE(already);
}

}  // namespace
}  // namespace qm::objdb::engine
