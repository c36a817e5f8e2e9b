// The windows of the engine's database and record dialogs over a SQLite file through SQLite's ODBC
// driver: the Qt window mirrors the presenter (enabled moves, field texts), forwards the buttons,
// and shows the presenter's message boxes through the UI services.
#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/data/recordset_engine.h"
#include "objdb/views/windows/engine_dialog_window.h"
#include "objdb/views/windows/ovview.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using engine::CDatabaseDlg;
using engine::CRecordsDlg;

// Runs the engine's record and database dialogs in their Qt windows and compares the widgets, the
// recorded message boxes and the presenter's state with what the buttons should cause. SetUp gives
// the tests a new SQLite file with a three-row People table and a record set bound to its
// connection. RunEngineDialog blocks until the window ends, so a test first hands drive::WhenModal
// a callback that works the window and closes it, and only then starts the dialog. What the dialog
// left behind is checked after it returns.
class EngineDialogWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing driver is
    // reported here by name instead of as a string of dialog failures.
    ASSERT_FALSE(db::testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
    file_ = temp_.file("test.db");
    db::ErrorList errors;
    connection_ = db::openOdbcDatabase(db::testing::sqliteOdbc(file_), false, errors);
    ASSERT_TRUE(connection_) << errors.text();
    ASSERT_TRUE(connection_->execute("CREATE TABLE People (ID integer PRIMARY KEY, Name varchar(40))"));
    const char* names[] = {"Ann", "Bob", "Cy"};
    for (int i = 0; i < 3; ++i) {
      // Ids count from 1 while the array counts from 0: row 2 is Bob, and no row has an ID above
      // 3.
      db::Value row[] = {std::int64_t{i + 1}, std::string(names[i])};
      ASSERT_TRUE(connection_->execute("INSERT INTO People (ID, Name) VALUES (?, ?)", row));
    }
    // The record set gets a plain pointer; connection_ keeps the ownership.
    records_.Bind(connection_.get());
  }
  void TearDown() override {
    // The order matters: the record set closes and lets go of the plain pointer before the
    // connection behind it is destroyed.
    records_.Close();
    records_.Bind(nullptr);
    connection_.reset();
  }
  // The four moves' states in the window: First, Previous, Next, Last.
  static std::vector<bool> Moves(QWidget* dialog) {
    // The ids do not follow the order of the moves: 12058 is Previous and 12055 is Next. So
    // {false, false, true, true} reads as First and Previous off, Next and Last on.
    return {drive::IsEnabled(dialog, "id12054"), drive::IsEnabled(dialog, "id12058"),
            drive::IsEnabled(dialog, "id12055"), drive::IsEnabled(dialog, "id12059")};
  }

  qm::testing::TempFolder temp_{"ovview_records"};
  std::string file_;
  std::unique_ptr<db::Connection> connection_;
  engine::CCDBRecordSet records_;
  ui::ScopedScriptedUi ui;
};

TEST_F(EngineDialogWindows, TheRecordBrowserDisablesEveryMoveOnAnEmptyResult) {
  // The highest ID is 3, so this opens a record set with columns but no rows, which is a different
  // case from one that is not open.
  ASSERT_TRUE(records_.Open(engine::CCDBRecordSet::kDynaset, "SELECT ID, Name FROM People WHERE ID > 10", 0, {}));
  CRecordsDlg dialog(&records_);
  bool driven = false;
  drive::WhenModal([&](QWidget* window) {
    // Without this flag the test would also pass if no window came up, because the checks in the
    // callback would never run.
    driven = true;
    EXPECT_EQ(window->objectName().toStdString(), "id157");
    EXPECT_EQ(window->windowTitle().toStdString(), "Records  ");
    EXPECT_EQ(Moves(window), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(drive::TextOf(window, "id1006"), "");
    // The field names come from the columns, not from a record, so they are listed even without
    // rows, in lower case and one to a line.
    EXPECT_EQ(drive::TextOf(window, "id1005"), "id\nname");
    drive::Click(window, "id2");
  });
  EXPECT_EQ(RunEngineDialog(dialog, nullptr), engine::kIdCancel);
  EXPECT_TRUE(driven);
}

TEST_F(EngineDialogWindows, NextOnTheLastRecordStaysThere) {
  ASSERT_TRUE(records_.Open(engine::CCDBRecordSet::kDynaset, "SELECT ID, Name FROM People ORDER BY ID", 0, {}));
  CRecordsDlg dialog(&records_);
  drive::WhenModal([&](QWidget* window) {
    // ORDER BY ID fixes the sequence, so the browser starts on Ann and the texts can be compared
    // literally.
    EXPECT_EQ(drive::TextOf(window, "id1006"), "1\nAnn");
    EXPECT_EQ(Moves(window), (std::vector<bool>{false, false, true, true}));
    drive::Click(window, "id12055");
    EXPECT_EQ(drive::TextOf(window, "id1006"), "2\nBob");
    // Bob has a neighbour on both sides, so all four moves are on; at either end the two moves
    // pointing outwards go off.
    EXPECT_EQ(Moves(window), (std::vector<bool>{true, true, true, true}));
    drive::Click(window, "id12059");
    EXPECT_EQ(drive::TextOf(window, "id1006"), "3\nCy");
    EXPECT_EQ(Moves(window), (std::vector<bool>{true, true, false, false}));
    // The button is disabled; the command itself still keeps the last record.
    static_cast<EngineDialogWindow*>(window)->Command(CRecordsDlg::kNext);
    EXPECT_EQ(drive::TextOf(window, "id1006"), "3\nCy");
    EXPECT_FALSE(drive::IsEnabled(window, "id12055"));
    EXPECT_TRUE(window->isVisible());
    drive::Click(window, "id2");
  });
  EXPECT_EQ(RunEngineDialog(dialog, nullptr), engine::kIdCancel);
  // The index counts from 0, so 2 is Cy. The dialog moves the caller's own record set, and the
  // position outlasts the window.
  EXPECT_EQ(records_.CurrentIndex(), 2);
}

// SetUp has bound the record set but nothing has opened it, so the presenter has no rows or
// columns to show.
TEST_F(EngineDialogWindows, ARecordSetThatIsNotOpenShowsTheMessageAndNoMoves) {
  CRecordsDlg dialog(&records_);
  drive::WhenModal([&](QWidget* window) {
    EXPECT_EQ(Moves(window), (std::vector<bool>{false, false, false, false}));
    drive::Click(window, "id2");
  });
  RunEngineDialog(dialog, nullptr);
  const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  // Fatal, because the next line indexes the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.text, " RecordSet is not open. You should set its OpenState to TRUE");
}

// The Qt services, with the instance sheets the record browser asks for counted: a sheet opens for
// mode 2 only (the real services show nothing for other modes).
class CountingSheets : public QtViewServices {
 public:
  // Notes the mode and title of each request before deciding. Edit mode is only counted and
  // answered with 0, so no sheet has to be driven; other modes go on to the real service.
  DWORD_PTR ovCreateInstancePropertySheet(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                          DWORD_PTR b, const char* title) override {
    modes.push_back(mode);
    // A std::string cannot be built from a null pointer, so a missing title is kept as an empty
    // one.
    titles.push_back(title ? title : "");
    if (mode != engine::kSheetModeEdit)
      return QtViewServices::ovCreateInstancePropertySheet(stack, item, parent, a, mode, b, title);
    ++shown;
    return 0;
  }
  std::vector<DWORD> modes;
  std::vector<std::string> titles;
  int shown = 0;
};

TEST_F(EngineDialogWindows, PropertiesOpensTheInstanceSheetOnlyInModeTwo) {
  CountingSheets services;
  engine::ViewServices* previous = engine::SetViewServices(&services);
  for (const DWORD mode : {engine::kSheetModeEdit, engine::kSheetModeEditType}) {
    SCOPED_TRACE(mode);
    // 99 is a marker the services do not return here: finding 0 afterwards proves that the dialog
    // stored the sheet's result.
    DWORD_PTR out = 99;
    CRecordsDlg dialog(nullptr, nullptr, nullptr, 0, 0, mode, 0, &out);
    drive::WhenModal([&](QWidget* window) {
      drive::Click(window, "id1003");
      drive::Click(window, "id2");
    });
    // The call goes through the installed services, so CountingSheets is the object that both runs
    // the dialog and receives its sheet request.
    engine::GetViewServices().RunModalDialog(dialog, 0);
    EXPECT_EQ(out, 0u) << "the sheet's result is stored";
  }
  // The services object is a local, so the engine must get its former pointer back before the test
  // returns.
  engine::SetViewServices(previous);
  // Both modes reach the service, but only the first counts as shown: two entries here, one in the
  // counter.
  EXPECT_EQ(services.modes, (std::vector<DWORD>{engine::kSheetModeEdit, engine::kSheetModeEditType}));
  EXPECT_EQ(services.shown, 1);
  EXPECT_EQ(services.titles.front(), "Edit Property");
}

TEST_F(EngineDialogWindows, ABadConnectStringShowsTheDriversTextAndTheDialogStaysOpen) {
  engine::CCDBDatabase database;
  // The folder does not exist, so SQLite cannot create the file there and the open is bound to
  // fail.
  const std::string bad =
      "ODBC;Driver=" + db::testing::sqliteOdbcDriver() + ";Database=/nonexistent-folder/none/x.db;NoCreat=1;";
  CDatabaseDlg dialog(&database, "DSN=old");
  drive::WhenModal([&](QWidget* window) {
    EXPECT_EQ(window->objectName().toStdString(), "id131");
    EXPECT_EQ(window->windowTitle().toStdString(), "Edit Database");
    EXPECT_EQ(drive::TextOf(window, "id1000"), "DSN=old");
    // Open is on and Close is off while the database is closed; the second dialog below finds them
    // the other way round.
    EXPECT_TRUE(drive::IsEnabled(window, "id1001"));
    EXPECT_FALSE(drive::IsEnabled(window, "id1002"));
    drive::Type(window, "id1000", bad);
    drive::Click(window, "id1001");
    EXPECT_TRUE(window->isVisible());
    const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(boxes[0].message.text.rfind("CDatabase::OpenEx failed - ", 0), 0u) << boxes[0].message.text;
    // Only the length is compared, which proves that some text follows without tying the test to
    // the driver's wording.
    EXPECT_GT(boxes[0].message.text.size(), std::string("CDatabase::OpenEx failed - \n").size())
        << "the driver's text follows";
    // A good one opens the connection and ends the dialog as OK.
    drive::Type(window, "id1000", "ODBC;" + db::testing::sqliteOdbc(file_));
    drive::Click(window, "id1001");
  });
  EXPECT_EQ(RunEngineDialog(dialog, nullptr), engine::kIdOk);
  EXPECT_TRUE(database.IsOpen());
  // The presenter still holds the last text typed after its window has gone.
  EXPECT_EQ(dialog.Text(CDatabaseDlg::kEdit), "ODBC;" + db::testing::sqliteOdbc(file_));
  // Opened again on the open connection: Close closes it and ends as Cancel.
  CDatabaseDlg again(&database, database.ConnectString());
  drive::WhenModal([&](QWidget* window) {
    EXPECT_FALSE(drive::IsEnabled(window, "id1001"));
    EXPECT_FALSE(drive::IsEnabled(window, "id1000"));
    drive::Click(window, "id1002");
  });
  EXPECT_EQ(RunEngineDialog(again, nullptr), engine::kIdCancel);
  EXPECT_FALSE(database.IsOpen());
}

}  // namespace
}  // namespace qm::objdb::views
