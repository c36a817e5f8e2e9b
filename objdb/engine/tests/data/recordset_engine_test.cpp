// The record set engine against SQLite's ODBC driver (by path, no DSN): moves over the row cache,
// the beginning and end flags, counts and bookmarks; columns and their entries; parameters in
// declaration order; edits, additions and deletions keyed by the key field or by every value; the
// scans with their cancel hook; and the conversions of entries to text and VARIANTs.
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/data/recordset_engine.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/safearray.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qm::objdb::engine {
namespace {

using qm::db::Cell;

FieldEntry Entry(EntryKind kind, LONG integer = 0, double real = 0, std::string text = {}) {
  FieldEntry e;
  e.kind = kind;
  e.isNull = false;
  e.integer = integer;
  e.real = real;
  e.text = std::move(text);
  return e;
}

class RecordSetEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qm::db::testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
    file = temp_.file("test.db");
    qm::db::ErrorList errors;
    db = qm::db::openOdbcDatabase(qm::db::testing::sqliteOdbc(file), false, errors);
    ASSERT_TRUE(db) << errors.text();
    ASSERT_TRUE(
        db->execute("CREATE TABLE People (ID integer PRIMARY KEY, Name varchar(400), Age integer,"
                    " Born timestamp, Photo blob)"))
        << db->errors().text();
    const char* names[] = {"Ann", "Bob", "Cy", "Dee", "Eve"};
    for (int i = 0; i < 5; ++i) {
      qm::db::Value row[] = {std::int64_t{i + 1}, std::string(names[i]), std::int64_t{20 + i}};
      ASSERT_TRUE(db->execute("INSERT INTO People (ID, Name, Age) VALUES (?, ?, ?)", row)) << db->errors().text();
    }
    rs.Bind(db.get());
  }
  void TearDown() override {
    rs.Close();
    rs.Bind(nullptr);
    db.reset();
  }
  std::string Name() { return EntryText(*rs.Field("name")); }

  qm::testing::TempFolder temp_{"qm_rsengine"};
  std::string file;
  std::unique_ptr<qm::db::Connection> db;
  CCDBRecordSet rs;
};

TEST_F(RecordSetEngine, MovesFollowTheCacheAndSetTheFlags) {
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM People ORDER BY ID", 0, {})) << rs.LastError();
  EXPECT_FALSE(rs.IsBOF());
  EXPECT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.CurrentIndex(), 0);
  EXPECT_EQ(rs.RecordCount(), 1) << "only the first record seen so far";
  EXPECT_EQ(Name(), "Ann");
  ASSERT_TRUE(rs.Move(3));
  EXPECT_EQ(Name(), "Dee");
  EXPECT_EQ(rs.RecordCount(), 4);
  ASSERT_TRUE(rs.Move(-2));
  EXPECT_EQ(Name(), "Bob");
  EXPECT_EQ(rs.CurrentIndex(), 1);
  // Move(-2) from the second record goes before the first: beginning of set.
  ASSERT_TRUE(rs.Move(-2));
  EXPECT_TRUE(rs.IsBOF());
  EXPECT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.CurrentIndex(), -1);
  EXPECT_FALSE(rs.MovePrev()) << "no move before the beginning";
  ASSERT_TRUE(rs.MoveLast());
  EXPECT_EQ(Name(), "Eve");
  EXPECT_EQ(rs.RecordCount(), 5);
  ASSERT_TRUE(rs.MoveNext());
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_EQ(Name(), "") << "no record at the end";
  EXPECT_FALSE(rs.MoveNext());
  ASSERT_TRUE(rs.MoveFirst());
  EXPECT_EQ(Name(), "Ann");
  // Bookmarks name a record wherever the cursor is.
  ASSERT_TRUE(rs.CanBookmark());
  ASSERT_TRUE(rs.Move(2));
  const LONG mark = rs.Bookmark();
  ASSERT_TRUE(rs.MoveLast());
  ASSERT_TRUE(rs.SetBookmark(mark));
  EXPECT_EQ(Name(), "Cy");
  EXPECT_FALSE(rs.SetBookmark(99));
  EXPECT_EQ(Name(), "Cy");
  ASSERT_TRUE(rs.SetAbsolutePosition(5));
  EXPECT_EQ(Name(), "Eve");
}

TEST_F(RecordSetEngine, AnEmptyResultIsAtBothEnds) {
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kSnapshot, "SELECT * FROM People WHERE ID > 100", 0, {})) << rs.LastError();
  EXPECT_TRUE(rs.IsBOF());
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_EQ(rs.CurrentIndex(), -1);
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(rs.FieldNames().size(), 5u);
  for (const std::string& name : rs.FieldNames()) EXPECT_EQ(EntryText(*rs.Field(name)), "") << name;
  std::string keys = "x";
  EXPECT_TRUE(rs.KeyFieldValues("ID", "\r\n", &keys));
  EXPECT_EQ(keys, "");
  EXPECT_FALSE(rs.MoveNext());
  EXPECT_FALSE(rs.FindRecord("ID", "1"));
}

TEST_F(RecordSetEngine, ColumnsAreLowerCaseNamesWithEntriesByTheirSqlType) {
  qm::db::Value photo[] = {std::string("\x01\x02", 2)};
  ASSERT_TRUE(db->execute("UPDATE People SET Photo = ?, Born = '2024-02-29 10:11:12' WHERE ID = 1", photo));
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "People", 0, {})) << rs.LastError();
  EXPECT_EQ(rs.FieldNames(), (std::vector<std::string>{"id", "name", "age", "born", "photo"}));
  EXPECT_EQ(rs.Field("ID")->kind, EntryKind::Long);
  EXPECT_EQ(rs.Field("name")->kind, EntryKind::String);
  EXPECT_EQ(rs.Field("born")->kind, EntryKind::Date);
  EXPECT_EQ(rs.Field("photo")->kind, EntryKind::Binary);
  EXPECT_EQ(rs.GetFieldIndex("AGE"), 2);
  EXPECT_EQ(rs.GetFieldIndex("nothing"), -1);
  EXPECT_EQ(EntryText(*rs.Field("photo")), "") << "binary gives no text";
  EXPECT_EQ(EntryText(*rs.Field("born")), "2/29/2024 10:11:12 AM");
  com::Variant bytes;
  EntryToVariant(*rs.Field("photo"), bytes.Get());
  ASSERT_EQ(bytes.Type(), VT_ARRAY | VT_UI1);
  LONG upper = -1;
  EXPECT_EQ(SafeArrayGetUBound(bytes->parray, 1, &upper), S_OK);
  EXPECT_EQ(upper, 1);
  // SQL NULL reads as Null.
  ASSERT_TRUE(rs.MoveNext());
  com::Variant born;
  EntryToVariant(*rs.Field("born"), born.Get());
  EXPECT_EQ(born.Type(), VT_NULL);
  EXPECT_EQ(EntryText(*rs.Field("born")), "");
}

TEST_F(RecordSetEngine, ParametersMeetTheMarkersInTheirOrder) {
  // An Integer and a String parameter: each reaches its own marker.
  CCDBRecordSet::Parameters params = {{"minage", Entry(EntryKind::Long, 21)},
                                      {"name", Entry(EntryKind::String, 0, 0, "Dee")}};
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT Name FROM People WHERE Age > ? AND Name = ?", 0, params))
      << rs.LastError();
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(Name(), "Dee");
  ASSERT_TRUE(rs.MoveNext());
  EXPECT_TRUE(rs.IsEOF());
  // Requery with new values.
  params[1].second.text = "Bob";
  ASSERT_TRUE(rs.Requery(params)) << rs.LastError();
  EXPECT_TRUE(rs.IsEOF()) << "Bob is 21, not older than 21";
  params[0].second.integer = 20;
  ASSERT_TRUE(rs.Requery(params)) << rs.LastError();
  EXPECT_EQ(Name(), "Bob");
}

TEST_F(RecordSetEngine, ADateParameterHasNoFractionOfASecond) {
  // Stored through the driver as a whole second, the way it stores a bound date.
  auto store = db->prepare("UPDATE People SET Born = ? WHERE ID = 2");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->bind(1, Cell{qm::db::DateTime{2001, 2, 3, 4, 5, 6, 0}}));
  ASSERT_TRUE(store->execute()) << db->errors().text();
  FieldEntry when = Entry(EntryKind::Date);
  com::Variant date = com::Variant::Date(*com::ParseOleDate("2/3/2001 4:05:06 AM") + 0.4 / 86400);  // 0.4 s more
  ASSERT_EQ(VariantToEntry(*date.Get(), &when), S_OK);
  // The entry holds the milliseconds put (a column's value keeps them); as a parameter it is given
  // in whole seconds.
  EXPECT_EQ(when.date, (qm::db::DateTime{2001, 2, 3, 4, 5, 6, 400000000}));
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT Name FROM People WHERE Born = ?", 0, {{"when", when}}))
      << rs.LastError();
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(Name(), "Bob");
}

TEST_F(RecordSetEngine, EditAndUpdateWriteALongTextWhole) {
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM People ORDER BY ID", 0, {})) << rs.LastError();
  rs.SetKeyField("ID");
  ASSERT_TRUE(rs.CanUpdate());
  ASSERT_TRUE(rs.Move(1));
  ASSERT_TRUE(rs.Edit());
  EXPECT_EQ(rs.EditMode(), CCDBRecordSet::kEditing);
  const std::string text(300, 'q');
  ASSERT_EQ(VariantToEntry(*com::Variant(text).Get(), rs.Field("name")), S_OK);
  ASSERT_TRUE(rs.Update()) << rs.LastError();
  EXPECT_EQ(rs.EditMode(), CCDBRecordSet::kNoEdit);
  EXPECT_EQ(Name(), text);
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(db->query("SELECT Name FROM People WHERE ID = 2", {}, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), text);
  // Read again from the database, the text is still whole.
  ASSERT_TRUE(rs.Requery({}));
  ASSERT_TRUE(rs.Move(1));
  EXPECT_EQ(Name(), text);
}

TEST_F(RecordSetEngine, WithoutAKeyFieldEveryValueReadKeysTheRecord) {
  ASSERT_TRUE(db->execute("INSERT INTO People (ID, Name, Age) VALUES (6, 'Ann', 99)"));
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT Name, Age FROM People ORDER BY ID", 0, {})) << rs.LastError();
  ASSERT_TRUE(rs.Edit());
  ASSERT_EQ(VariantToEntry(*com::Variant(30).Get(), rs.Field("age")), S_OK);
  ASSERT_TRUE(rs.Update()) << rs.LastError();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(db->query("SELECT Age FROM People WHERE Name = 'Ann' ORDER BY ID", {}, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], qm::db::Value{std::int64_t{30}});
  EXPECT_EQ(rows[1][0], qm::db::Value{std::int64_t{99}}) << "the other Ann is not touched";
}

TEST_F(RecordSetEngine, DeleteTwiceAndAddNew) {
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM People ORDER BY ID", 0, {})) << rs.LastError();
  rs.SetKeyField("id");
  bool already = true;
  ASSERT_TRUE(rs.Delete(&already)) << rs.LastError();
  EXPECT_FALSE(already);
  EXPECT_TRUE(rs.IsDeleted());
  EXPECT_FALSE(rs.Delete(&already));
  EXPECT_TRUE(already);
  ASSERT_TRUE(rs.MoveNext());
  EXPECT_EQ(Name(), "Bob");
  ASSERT_TRUE(rs.MoveFirst());
  EXPECT_EQ(Name(), "Bob") << "the deleted record is skipped";
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(db->query("SELECT COUNT(*) FROM People", {}, rows));
  EXPECT_EQ(rows[0][0], qm::db::Value{std::int64_t{4}});

  ASSERT_TRUE(rs.AddNew());
  EXPECT_EQ(rs.EditMode(), CCDBRecordSet::kAdding);
  ASSERT_EQ(VariantToEntry(*com::Variant(10).Get(), rs.Field("id")), S_OK);
  ASSERT_EQ(VariantToEntry(*com::Variant("Zed").Get(), rs.Field("name")), S_OK);
  ASSERT_TRUE(rs.Update()) << rs.LastError();
  rows.clear();
  ASSERT_TRUE(db->query("SELECT Name, Age FROM People WHERE ID = 10", {}, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], qm::db::Value{std::string("Zed")});
  EXPECT_EQ(rows[0][1], qm::db::Value{}) << "columns not given stay NULL";
  ASSERT_TRUE(rs.MoveLast());
  EXPECT_EQ(Name(), "Zed");
  EXPECT_FALSE(rs.Update()) << "nothing being edited";
}

TEST_F(RecordSetEngine, OptionsDecideWhatMayChange) {
  struct Case {
    const char* name;
    DWORD options;
    bool update, append, bookmark;
  } cases[] = {
      {"none", 0, true, true, true},
      {"read-only", CCDBRecordSet::kReadOnly, false, false, true},
      {"append-only", CCDBRecordSet::kAppendOnly, false, true, true},
      {"bookmarks", CCDBRecordSet::kUseBookmarks, true, true, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "People", c.options, {})) << c.name << rs.LastError();
    EXPECT_EQ(rs.CanUpdate(), c.update) << c.name;
    EXPECT_EQ(rs.CanAppend(), c.append) << c.name;
    EXPECT_EQ(rs.CanBookmark(), c.bookmark) << c.name;
    EXPECT_EQ(rs.Edit(), c.update) << c.name;
    rs.Close();
  }
  // Columns of two tables have no one table to write to.
  ASSERT_TRUE(db->execute("CREATE TABLE Pets (ID integer, Owner integer)"));
  ASSERT_TRUE(
      rs.Open(CCDBRecordSet::kDynaset, "SELECT a.ID, b.Owner FROM People a JOIN Pets b ON a.ID = b.Owner", 0, {}));
  EXPECT_FALSE(rs.CanUpdate());
  EXPECT_FALSE(rs.CanAppend());
  EXPECT_FALSE(rs.Edit());
  EXPECT_NE(rs.LastError().find("more than one table (People, Pets)"), std::string::npos) << rs.LastError();
  rs.Close();
  // Two instances of one table: the driver names the table, not which instance a column reads.
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT a.ID FROM People a JOIN People b ON a.ID = b.ID", 0, {}));
  EXPECT_FALSE(rs.CanUpdate());
  EXPECT_FALSE(rs.CanAppend());
  EXPECT_NE(rs.ReadOnlyReason().find("reads people twice"), std::string::npos) << rs.ReadOnlyReason();
  rs.Close();
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kSnapshot, "People", CCDBRecordSet::kExecuteDirect, {}));
  EXPECT_FALSE(rs.CanRestart());
}

TEST_F(RecordSetEngine, FilterAndSortAreAddedToTheStatement) {
  rs.SetFilter("Age >= 22");
  rs.SetSort("Name DESC");
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "People", 0, {})) << rs.LastError();
  std::string keys;
  ASSERT_TRUE(rs.KeyFieldValues("Name", ",", &keys));
  EXPECT_EQ(keys, "Eve,Dee,Cy,");
  rs.SetFilter("Age < 21");
  ASSERT_TRUE(rs.Requery({}));
  ASSERT_TRUE(rs.KeyFieldValues("name", ",", &keys));
  EXPECT_EQ(keys, "Ann,");
  rs.Close();
  rs.SetFilter("Age > 22");
  rs.SetSort("");
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM People WHERE ID < 5", 0, {})) << rs.LastError();
  ASSERT_TRUE(rs.KeyFieldValues("name", ",", &keys));
  EXPECT_EQ(keys, "Dee,") << "the filter joins the statement's own condition";
}

TEST_F(RecordSetEngine, ScansKeepTheCurrentRecordAndStopOnCancel) {
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM People ORDER BY ID", 0, {})) << rs.LastError();
  ASSERT_TRUE(rs.Move(2));
  std::string keys;
  ASSERT_TRUE(rs.KeyFieldValues("ID", "\r\n", &keys));
  EXPECT_EQ(keys, "1\r\n2\r\n3\r\n4\r\n5\r\n");
  EXPECT_EQ(Name(), "Cy") << "the current record is kept";
  ASSERT_TRUE(rs.FindRecord("name", "EVE"));
  EXPECT_EQ(rs.CurrentIndex(), 4);
  EXPECT_FALSE(rs.FindRecord("name", "nobody"));
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.FindRecord("name", ""));
  int asked = 0;
  rs.SetCancelHook([&] { return ++asked > 2; });
  EXPECT_FALSE(rs.KeyFieldValues("ID", ",", &keys));
  EXPECT_EQ(keys, "1,2,") << "a cancelled scan gives what it read";
  asked = 0;
  bool cancelled = false;
  EXPECT_FALSE(rs.FindRecord("name", "Eve", &cancelled));
  EXPECT_TRUE(cancelled);
}

TEST_F(RecordSetEngine, FailuresAreKeptAndLeaveTheSetClosed) {
  EXPECT_FALSE(rs.Open(CCDBRecordSet::kDynaset, "SELECT * FROM Nowhere", 0, {}));
  EXPECT_FALSE(rs.IsOpen());
  EXPECT_NE(rs.LastError().find("Nowhere"), std::string::npos) << rs.LastError();
  CCDBRecordSet unbound;
  EXPECT_FALSE(unbound.Open(CCDBRecordSet::kDynaset, "People", 0, {}));
  EXPECT_EQ(unbound.GetFieldIndex("ID"), -1);
  EXPECT_FALSE(unbound.MoveNext());
}

// ---- The record browser ------------------------------------------------------------------------------

TEST_F(RecordSetEngine, TheRecordBrowserEnablesTheMovesTheCursorCanMake) {
  using Dlg = CRecordsDlg;
  auto moves = [](Dlg& dialog) {
    return std::vector<bool>{dialog.Enabled(Dlg::kFirst), dialog.Enabled(Dlg::kPrevious), dialog.Enabled(Dlg::kNext),
                             dialog.Enabled(Dlg::kLast)};
  };
  {
    // An empty result: the four moves are disabled and the values are empty.
    ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT ID, Name FROM People WHERE ID > 10", 0, {}));
    Dlg dialog(&rs);
    dialog.Open();
    EXPECT_EQ(moves(dialog), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(dialog.Text(Dlg::kValues), "");
    EXPECT_EQ(dialog.Text(Dlg::kNames), "id\r\nname");
    rs.Close();
  }
  ASSERT_TRUE(rs.Open(CCDBRecordSet::kDynaset, "SELECT ID, Name FROM People ORDER BY ID", 0, {}));
  Dlg dialog(&rs);
  dialog.Open();
  EXPECT_EQ(dialog.Text(Dlg::kValues), "1\r\nAnn");
  EXPECT_EQ(moves(dialog), (std::vector<bool>{false, false, true, true})) << "on the first record";
  dialog.Command(Dlg::kNext);
  EXPECT_EQ(dialog.Text(Dlg::kValues), "2\r\nBob");
  EXPECT_EQ(moves(dialog), (std::vector<bool>{true, true, true, true}));
  dialog.Command(Dlg::kLast);
  EXPECT_EQ(dialog.Text(Dlg::kValues), "5\r\nEve");
  EXPECT_EQ(moves(dialog), (std::vector<bool>{true, true, false, false}));
  // Next on the last record moves back from the end: the last record stays, Next stays disabled.
  dialog.Command(Dlg::kNext);
  EXPECT_EQ(dialog.Text(Dlg::kValues), "5\r\nEve");
  EXPECT_EQ(rs.CurrentIndex(), 4);
  EXPECT_FALSE(dialog.Enabled(Dlg::kNext));
  dialog.Command(Dlg::kFirst);
  dialog.Command(Dlg::kPrevious);
  EXPECT_EQ(dialog.Text(Dlg::kValues), "1\r\nAnn") << "Previous on the first record stays there";
  EXPECT_EQ(rs.CurrentIndex(), 0);
  EXPECT_FALSE(dialog.Ended());
  dialog.Command(kIdCancel);
  EXPECT_TRUE(dialog.Ended());
  EXPECT_EQ(dialog.Result(), kIdCancel);
  // A record set that is not open: the message and no moves.
  rs.Close();
  Dlg closed(&rs);
  closed.Open();
  EXPECT_EQ(moves(closed), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(closed.MessageBoxes(),
            std::vector<std::string>{" RecordSet is not open. You should set its OpenState to TRUE"});
}

// ---- Entry conversions --------------------------------------------------------------------------------

TEST(RecordSetEntries, TextsFollowTheKind) {
  struct Case {
    FieldEntry entry;
    const char* text;
  } cases[] = {
      {Entry(EntryKind::Byte, 10), "0x0A"},
      {Entry(EntryKind::Bool, 2), "True"},
      {Entry(EntryKind::Bool, 0), "False"},
      {Entry(EntryKind::Short, -5), "-5"},
      {Entry(EntryKind::Long, 123456), "123456"},
      {Entry(EntryKind::Double, 0, 1.5), "1.500000e+00"},
      {Entry(EntryKind::Single, 0, 0.25), "2.500000e-01"},
      {Entry(EntryKind::String, 0, 0, "it's"), "it's"},
      {Entry(EntryKind::Binary), ""},
      {Entry(EntryKind::Null), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryText(c.entry), c.text) << c.text;
}

TEST(RecordSetEntries, VariantsGoInByTheEntrysKind) {
  FieldEntry text = Entry(EntryKind::String, 0, 0, "old");
  ASSERT_EQ(VariantToEntry(*com::Variant(5).Get(), &text), S_OK);
  EXPECT_EQ(EntryText(text), "5");
  FieldEntry number = Entry(EntryKind::Long, 7);
  EXPECT_TRUE(FAILED(VariantToEntry(*com::Variant("abc").Get(), &number)));
  EXPECT_EQ(number.integer, 7);
  ASSERT_EQ(VariantToEntry(*com::Variant::Null().Get(), &number), S_OK);
  EXPECT_EQ(number.integer, 7) << "Null changes nothing";
  FieldEntry flag = Entry(EntryKind::Bool);
  ASSERT_EQ(VariantToEntry(*com::Variant(true).Get(), &flag), S_OK);
  EXPECT_EQ(flag.integer, -1);
  com::Variant out;
  EntryToVariant(flag, out.Get());
  EXPECT_EQ(out.Type(), VT_BOOL);
  EXPECT_EQ(out->boolVal, VARIANT_TRUE);
  // By reference, through the pointer.
  LONG held = 42;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &held;
  ASSERT_EQ(VariantToEntry(byRef, &number), S_OK);
  EXPECT_EQ(number.integer, 42);
  EXPECT_EQ(EntryCell(number), Cell{std::int64_t{42}});
}

}  // namespace
}  // namespace qm::objdb::engine
