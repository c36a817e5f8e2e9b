// The main window's lists under real input on the Xvfb runner: clicks and double clicks go through the
// X server, so the toolkit's own timing (the double-click time, the delayed edit of a click on a
// selected row) is what a user meets. A double click on a filter row opens its Change dialog alone: what
// the dialog writes is what the list shows, and no in-place edit left behind it writes anything later.
#include "editor/documents/merge_log.h"
#include "editor/shell/main_window_controller.h"
#include "editor/tests/shell_fixture.h"
#include "editor/windows/edit_dialogs.h"
#include "editor/windows/main_window.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/qt/testing/x_input.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

void FillFilterSample(DefinitionsBuilder& builder) {
  builder.Declare("browser", "String", "Default");
  builder.Declare("version", "String", "0.0");
  builder.Declare("ratio", "Double", "1.5");
  builder.Declare("platform", "String", "");
  builder.Add("IE6", "DefaultBrowser", 0, "Internet Explorer 6", "*MSIE 6*");
  builder.AddFilter(FilterRow{"browser", "*tablet*", "Tablet", 5, 17, 0, ""});
}

class ListRealInputTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (!drive::OnXServer() || !input_.Available()) GTEST_SKIP() << "runs on the Xvfb runner";
    commands_ = std::make_unique<MainWindowController>(session_, window_, options_, controller_, forms_);
    main_ = std::make_unique<CMainWindow>(window_, *commands_, folder_.file("settings.ini"));
    path_ = WriteWithSiblings("filters.bdf", FillFilterSample);
    controller_.OpenFile(path_);
    ASSERT_EQ(session_.bdfPath, path_);
    main_->show();
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    main_->Sync();
  }
  void TearDown() override {
    main_.reset();
    commands_.reset();
    ShellTest::TearDown();
  }
  std::string MergeLog() const { return ReadAll(base_ + "/merge.tmp"); }
  // Saves the document, with no message on the way, and reads its filter rows back from the file.
  std::vector<FilterRow> SaveAndReadFilters() {
    controller_.SaveFile();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].message.title << ": " << Boxes()[0].message.text;
    DefinitionDocument saved = DefinitionDocument::Open(path_);
    std::vector<FilterRow> rows = saved.Filters().Rows();
    saved.Close();
    return rows;
  }
  // Whether an in-place editor is open on the list (its line edit lies in the list's viewport).
  static bool EditorOpen(QTreeWidget* list) {
    for (QLineEdit* editor : list->viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible()) return true;
    return false;
  }
  // The middle of a cell, in the list's viewport.
  static QPoint CentreOfCell(QTreeWidget* list, int row, int column) {
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    return {list->header()->sectionViewportPosition(column) + list->header()->sectionSize(column) / 2,
            rect.center().y()};
  }

  drive::XInput input_;
  QtFormHost forms_;
  std::unique_ptr<MainWindowController> commands_;
  std::unique_ptr<CMainWindow> main_;
  std::string path_;
};

// The walk: click the row, double-click the same cell, change the property in the dialog and take a
// user's time over it, OK, click elsewhere, save, and read the file back.
TEST_F(ListRealInputTest, XvfbADoubleClickOpensTheFilterDialogAloneAndTheListShowsWhatItWrote) {
  QTreeWidget* filters = main_->FilterList();
  ASSERT_EQ(filters->topLevelItemCount(), 1);
  ASSERT_EQ(filters->topLevelItem(0)->text(0).toStdString(), "browser");
  const QPoint cell = CentreOfCell(filters, 0, 0);  // the "Property" cell
  const int doubleClickMs = QApplication::doubleClickInterval();

  input_.Click(filters->viewport(), cell);
  ASSERT_TRUE(QTest::qWaitFor([&] { return filters->topLevelItem(0)->isSelected(); }, 10000)) << "the click arrived";
  QTest::qWait(doubleClickMs + 200);  // the next clicks are a double click of their own

  bool played = false;
  drive::WhenModal([&](QWidget* dialog) {
    played = true;
    EXPECT_EQ(dialog->windowTitle().toStdString().rfind("Change", 0), 0u) << dialog->windowTitle().toStdString();
    // A user reads the dialog for longer than the double-click time before choosing.
    QTest::qWait(doubleClickMs * 2 + 200);
    EXPECT_FALSE(EditorOpen(filters)) << "an in-place edit opened behind the dialog";
    EXPECT_TRUE(drive::Choose(dialog, "cbProperty", "version"));
    drive::Click(dialog, "btnOK");
  });
  input_.DoubleClick(filters->viewport(), cell);
  ASSERT_TRUE(QTest::qWaitFor([&] { return played; }, 20000)) << "the double click opened no dialog";

  // The list shows what the dialog wrote, and no edit opens once the double-click time has passed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return filters->topLevelItem(0)->text(0) == "version"; }, 5000))
      << "the list still shows " << filters->topLevelItem(0)->text(0).toStdString();
  QTest::qWait(doubleClickMs * 2 + 200);
  EXPECT_FALSE(EditorOpen(filters)) << "an in-place edit opened after the dialog";

  // A click elsewhere writes nothing more.
  QTreeWidget* tree = main_->Tree();
  input_.Click(tree->viewport(), tree->visualItemRect(tree->topLevelItem(0)).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == tree; }, 10000)) << "the click arrived";
  QApplication::processEvents();
  const std::vector<FilterRow> rows = session_.bdfDoc.Filters().Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].propToSet, "version");
  EXPECT_EQ(MergeLog(),
            formatMergeRecord(merge::filterChanged(FilterRow{"version", "*tablet*", "Tablet", 5, 17, 0, ""})))
      << "one change, by the dialog";

  const std::vector<FilterRow> savedRows = SaveAndReadFilters();
  ASSERT_EQ(savedRows.size(), 1u);
  EXPECT_EQ(savedRows[0].propToSet, "version");
  EXPECT_EQ(savedRows[0].valToSet, "Tablet");
}

// A click on the selected row starts its delayed in-place edit; the Change dialog opened at once after it,
// by Enter or through the menu bar's keys, stops that edit whichever way it opened: nothing opens behind
// the dialog nor after it, and the dialog's change is the one the list, the merge log and the file keep.
// The property list's Change dialog, opened by Enter after such a click, the same.
TEST_F(ListRealInputTest, XvfbAClickOnTheSelectedRowThenAnyOpenerOfTheDialogLeavesNoEditBehindIt) {
  QTreeWidget* filters = main_->FilterList();
  ASSERT_EQ(filters->topLevelItemCount(), 1);
  const QPoint cell = CentreOfCell(filters, 0, 0);  // the "Property" cell, the one the edit opens on
  const int doubleClickMs = QApplication::doubleClickInterval();
  input_.Click(filters->viewport(), cell);
  ASSERT_TRUE(QTest::qWaitFor([&] { return filters->topLevelItem(0)->isSelected(); }, 10000)) << "the click arrived";

  struct Opener {
    const char* how;
    std::function<void()> open;
    const char* property;  // what the dialog sets
  };
  const Opener openers[] = {
      {"Enter", [&] { input_.Key("Return"); }, "version"},
      {"the Filters menu's keys",
       [&] {
         input_.KeyWith("Alt_L", "l");
         ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 10000))
             << "Alt+L opened no menu";
         input_.Key("c");
       },
       "platform"},
  };
  std::vector<FilterRow> written;
  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.how);
    QTest::qWait(doubleClickMs + 200);  // the next click is a click of its own, not half of a double click
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Change Existing Filter");
      // A user reads the dialog for longer than the double-click time before choosing.
      QTest::qWait(doubleClickMs * 2 + 200);
      EXPECT_FALSE(EditorOpen(filters)) << "an in-place edit opened behind the dialog";
      EXPECT_TRUE(drive::Choose(dialog, "cbProperty", opener.property));
      drive::Click(dialog, "btnOK");
    });
    input_.Click(filters->viewport(), cell);  // on the selected row: its edit is due after the double-click time
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == filters; }, 10000)) << "the click arrived";
    opener.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return played && !QApplication::activeModalWidget(); }, 20000))
        << "no dialog opened";
    EXPECT_TRUE(QTest::qWaitFor([&] { return filters->topLevelItem(0)->text(0) == opener.property; }, 5000))
        << "the list still shows " << filters->topLevelItem(0)->text(0).toStdString();
    QTest::qWait(doubleClickMs * 2 + 200);
    EXPECT_FALSE(EditorOpen(filters)) << "an in-place edit opened after the dialog";
    // The keyboard goes back to the main window, as a window manager gives it once the dialog closes.
    input_.Focus(main_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    written.push_back(FilterRow{opener.property, "*tablet*", "Tablet", 5, 17, 0, ""});
  }

  // The property list the same way: a click on its selected row, then Enter at once; the dialog is left
  // by Cancel, and nothing opens behind it or after it.
  QTreeWidget* properties = main_->PropertyList();
  QTreeWidgetItem* ratio = properties->findItems("ratio", Qt::MatchExactly, 0).value(0);
  ASSERT_NE(ratio, nullptr);
  const QPoint name = CentreOfCell(properties, properties->indexOfTopLevelItem(ratio), 0);
  input_.Click(properties->viewport(), name);
  ASSERT_TRUE(QTest::qWaitFor([&] { return properties->currentItem() == ratio; }, 10000)) << "the click arrived";
  QTest::qWait(doubleClickMs + 200);
  bool changing = false;
  drive::WhenModal([&](QWidget* dialog) {
    changing = true;
    EXPECT_EQ(dialog->windowTitle().toStdString().rfind("Change property from", 0), 0u)
        << dialog->windowTitle().toStdString();
    QTest::qWait(doubleClickMs * 2 + 200);
    EXPECT_FALSE(EditorOpen(properties)) << "an in-place edit opened behind the property dialog";
    drive::Click(dialog, "CancelButton");
  });
  input_.Click(properties->viewport(), name);
  input_.Key("Return");
  ASSERT_TRUE(QTest::qWaitFor([&] { return changing && !QApplication::activeModalWidget(); }, 20000))
      << "Enter on the property row opened no dialog";
  QTest::qWait(doubleClickMs * 2 + 200);
  EXPECT_FALSE(EditorOpen(properties)) << "an in-place edit opened after the property dialog";
  EXPECT_EQ(ratio->text(0).toStdString(), "ratio");
  input_.Focus(main_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));

  // A click elsewhere writes nothing more; the file keeps the last dialog's change.
  QTreeWidget* tree = main_->Tree();
  input_.Click(tree->viewport(), tree->visualItemRect(tree->topLevelItem(0)).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == tree; }, 10000)) << "the click arrived";
  QApplication::processEvents();
  std::string log;
  for (const FilterRow& row : written) log += formatMergeRecord(merge::filterChanged(row));
  EXPECT_EQ(MergeLog(), log) << "one change by each dialog, nothing else";
  const std::vector<FilterRow> savedRows = SaveAndReadFilters();
  ASSERT_EQ(savedRows.size(), 1u);
  EXPECT_EQ(savedRows[0].propToSet, "platform");
  EXPECT_EQ(savedRows[0].valToSet, "Tablet");
}

// The keys of the lists: Enter on a filter row opens its Change dialog, as on a property row; F2 on a
// row renames it from whichever cell is current, the Value column's included.
TEST_F(ListRealInputTest, XvfbEnterChangesAFilterRowAndF2RenamesFromAnyColumn) {
  QTreeWidget* filters = main_->FilterList();
  input_.Click(filters->viewport(), CentreOfCell(filters, 0, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return filters->topLevelItem(0)->isSelected(); }, 10000)) << "the click arrived";
  bool played = false;
  drive::WhenModal([&](QWidget* dialog) {
    played = true;
    EXPECT_EQ(dialog->windowTitle().toStdString().rfind("Change", 0), 0u) << dialog->windowTitle().toStdString();
    drive::Click(dialog, "btnCancel");
  });
  input_.Key("Return");
  EXPECT_TRUE(QTest::qWaitFor([&] { return played && !QApplication::activeModalWidget(); }, 10000))
      << "Enter on the filter row opened no dialog";
  // The keyboard goes back to the main window, as a window manager gives it: without one the server leaves
  // it on no window once the dialog closes, and Qt takes the window's activation away late.
  input_.Focus(main_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));

  // F2 with the Value cell current: the row's name opens for editing, and Escape leaves it as it was.
  QTreeWidget* properties = main_->PropertyList();
  QTreeWidgetItem* row = properties->findItems("ratio", Qt::MatchExactly, 0).value(0);
  ASSERT_NE(row, nullptr);
  input_.Click(properties->viewport(), CentreOfCell(properties, properties->indexOfTopLevelItem(row), 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return properties->currentItem() == row; }, 10000)) << "the click arrived";
  ASSERT_EQ(properties->currentColumn(), 1);
  QTest::qWait(QApplication::doubleClickInterval() + 200);  // no double click with the next key
  input_.Key("F2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return EditorOpen(properties); }, 10000))
      << "F2 on the Value column opened no edit";
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), "ratio");
  input_.Key("Escape");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !EditorOpen(properties); }, 10000));
  EXPECT_EQ(row->text(0).toStdString(), "ratio");
  EXPECT_EQ(MergeLog(), "");
}

}  // namespace
}  // namespace qm::editor::testing
