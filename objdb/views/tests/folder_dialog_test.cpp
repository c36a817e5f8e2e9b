// The Edit Folder dialog over a type's properties, as the type sheet opens it: the root folder holds
// every property and refuses members; subfolders are made, filled, edited in their own dialog and
// deleted (offscreen).
#include "objdb/views/windows/folder_dialog.h"
#include "objdb/views/tests/editor_model.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QListWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::EditorModel;

// Checks folder editing both on the bare FolderEditModel and through the CFolderDlg window. The
// "Template" type's property folder serves as the palette, and the IFFolder interface of that same
// object as the root folder. The model tests call Fill before they read the lists and name members
// by row number, while the window test selects rows by text and clicks buttons. The dialog's
// question for a new name is answered from nextName, which a test sets before the click that asks.
std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// The items in display order; a name that finds no QListWidget gives an empty vector, not a
// failure.
std::vector<std::string> ListOf(QWidget* dialog, const char* name) {
  std::vector<std::string> items;
  if (auto* list = qobject_cast<QListWidget*>(drive::Find(dialog, name)))
    for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
  return items;
}

// Replaces the selection with the rows of exactly these texts; each text must match one row.
void SelectRows(QWidget* dialog, const char* name, const std::vector<std::string>& texts) {
  auto* list = qobject_cast<QListWidget*>(drive::Find(dialog, name));
  ASSERT_NE(list, nullptr);
  list->clearSelection();
  for (const std::string& text : texts) {
    const auto found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    found[0]->setSelected(true);
    // The Select flag adds to the selection. Without it, making a row current could drop the rows
    // selected before it.
    list->setCurrentItem(found[0], QItemSelectionModel::Select);
  }
}

class EditFolder : public EditorModel {
 protected:
  void SetUp() override {
    EditorModel::SetUp();
    palette = FolderOf(templ.Get());
    // QueryInterface hands out a counted reference, which goes straight into the ComPtr and is
    // released with it.
    ASSERT_EQ(palette->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(rootFolder.GetAddressOf())), S_OK);
    // The exchange hands a name out once and leaves nullopt, so a click with no new name set
    // counts as a cancelled prompt.
    CFolderDlg::SetNamePrompt([this](QWidget*) { return std::exchange(nextName, std::nullopt); });
  }
  void TearDown() override {
    // The prompt is shared by all dialogs and captures this fixture, so it must be removed before
    // the fixture is destroyed.
    CFolderDlg::SetNamePrompt(nullptr);
    EditorModel::TearDown();
  }
  IUnknown* palette = nullptr;
  com::ComPtr<IFFolder> rootFolder;
  std::optional<std::string> nextName;
};

// Sorted by name, not in the order EditorModel adds them. Row numbers in the model tests count
// along this list: 0 is Count, 6 is When.
const std::vector<std::string> kAll = {"Count", "Flag", "Link", "Notes", "Price", "Title", "When"};

TEST_F(EditFolder, TheRootHoldsEveryPropertyAndRefusesMembers) {
  FolderEditModel model(palette, rootFolder.Get());
  model.Fill();
  EXPECT_TRUE(model.PaletteItems().empty());
  EXPECT_EQ(Names(model.FolderItems()), kAll);
  // Rows 0 and 1 are Count and Flag; both must still be there afterwards.
  model.RemoveMembers({0, 1});
  EXPECT_EQ(Names(model.FolderItems()), kAll) << "the root folder refuses to lose members";
  model.AddMembers({});
  EXPECT_EQ(Names(model.FolderItems()), kAll);
}

TEST_F(EditFolder, SubfoldersAreMadeFilledEditedAndDeleted) {
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id141");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Folder");
    EXPECT_TRUE(ListOf(dialog, "id1031").empty());
    EXPECT_EQ(ListOf(dialog, "id1032"), kAll);
    // Cancelled name: nothing made. Then "Money", then a name already used: refused quietly.
    drive::Click(dialog, "id1137");
    EXPECT_TRUE(ListOf(dialog, "id1049").empty());
    nextName = "Money";
    drive::Click(dialog, "id1137");
    // Differs from "Money" only in case, so the refusal shows that folder names are compared
    // without regard to case.
    nextName = "money";
    drive::Click(dialog, "id1137");
    EXPECT_EQ(ListOf(dialog, "id1049"), (std::vector<std::string>{"Money"}));
    // Edit and Delete without a selection do nothing.
    drive::Click(dialog, "id1030");
    drive::Click(dialog, "id4");
    EXPECT_EQ(ListOf(dialog, "id1049"), (std::vector<std::string>{"Money"}));

    // The subfolder's own dialog: every property is offered; two go in at once, one comes back out.
    SelectRows(dialog, "id1049", {"Money"});
    // Set up before the click on Edit, because that click does not return until the nested dialog
    // has closed.
    drive::WhenModal([&](QWidget* nested) {
      EXPECT_EQ(ListOf(nested, "id1031"), kAll);
      EXPECT_TRUE(ListOf(nested, "id1032").empty());
      SelectRows(nested, "id1031", {"Price", "Count", "When"});
      drive::Click(nested, "id3");
      // The rows were picked as Price, Count, When but are listed by name, and the palette side
      // keeps the other four of the seven.
      EXPECT_EQ(ListOf(nested, "id1032"), (std::vector<std::string>{"Count", "Price", "When"}));
      EXPECT_EQ(ListOf(nested, "id1031"), (std::vector<std::string>{"Flag", "Link", "Notes", "Title"}));
      SelectRows(nested, "id1032", {"When"});
      drive::Click(nested, "id5");
      EXPECT_EQ(ListOf(nested, "id1032"), (std::vector<std::string>{"Count", "Price"}));
      // Ends the nested dialog only; the outer callback then goes on after its click on Edit.
      drive::Click(nested, "id1");
    });
    drive::Click(dialog, "id1030");
    // Delete acts on the selected row, so Money is selected again once its dialog has closed.
    SelectRows(dialog, "id1049", {"Money"});
    drive::Click(dialog, "id4");
    EXPECT_TRUE(ListOf(dialog, "id1049").empty());
    drive::Click(dialog, "id1");
  });
  CFolderDlg dialog(palette, rootFolder.Get(), nullptr);
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  EXPECT_TRUE(driven);
}

TEST_F(EditFolder, WhatTheSubfolderHoldsIsNotOfferedAgain) {
  IFFolder* made = nullptr;
  ASSERT_EQ(rootFolder->AddFolder("Dates", 0, &made), S_OK);
  // Adopt takes over the reference that AddFolder handed out, so no extra one is left to release.
  com::ComPtr<IFFolder> dates = com::ComPtr<IFFolder>::Adopt(made);
  FolderEditModel model(palette, dates.Get());
  model.Fill();
  ASSERT_EQ(model.PaletteItems().size(), kAll.size());
  // Row 6 is the last of the seven offered, When.
  model.AddMembers({6});
  EXPECT_EQ(Names(model.FolderItems()), (std::vector<std::string>{"When"}));
  // Seven were offered and one went in, so six remain.
  EXPECT_EQ(model.PaletteItems().size(), kAll.size() - 1);
  // A second model over the root, filled afresh, must find the subfolder in the document itself,
  // as the two models share nothing else.
  FolderEditModel top(palette, rootFolder.Get());
  top.Fill();
  EXPECT_EQ(Names(top.Subfolders()), (std::vector<std::string>{"Dates"}));
}

}  // namespace
}  // namespace qm::objdb::views
