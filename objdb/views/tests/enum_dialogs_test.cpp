// The enumeration dialogs' windows over a real document: the element list edited in "Edit
// Enumerator Type" with the presenter's refusals in the status line, and a flags value chosen in
// "Select Element" and read back through the value type.
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/views/windows/enum_dialogs.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SheetDocument;

// Drives the enumeration dialogs over a flags type "Access" with the elements ReadOnly 1,
// AppendOnly 2 and Bookmark 4, which SetUp registers in the document's palette. One test adds an
// element through the modal type dialog and then looks at the type itself. Another picks flags for
// a property of that type and reads the stored value back as text, and the last sends mouse
// presses to a dialog shown without a modal loop. Names reads the first column of a list, top to
// bottom, and gives an empty vector if the widget is not a tree.
std::vector<std::string> Names(QWidget* dialog, const char* list) {
  std::vector<std::string> names;
  auto* tree = dynamic_cast<QTreeWidget*>(drive::Find(dialog, list));
  for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
    names.push_back(tree->topLevelItem(i)->text(0).toStdString());
  return names;
}

class EnumDialogs : public SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    access_ = com::ComPtr<engine::FFlagsEnumType>(new engine::FFlagsEnumType(doc.Get()));
    ASSERT_EQ(access_->Init(), S_OK);
    // Each value is a single bit, so any choice of elements adds up to a distinct number, such as
    // 1 + 4 = 5 for ReadOnly and Bookmark.
    ASSERT_EQ(access_->AddElement(1, "ReadOnly"), S_OK);
    ASSERT_EQ(access_->AddElement(2, "AppendOnly"), S_OK);
    ASSERT_EQ(access_->AddElement(4, "Bookmark"), S_OK);
    // The palette name is what AddProperty later uses to give a property this type.
    ASSERT_EQ(doc->OwnPalette()->AddType(access_.Get(), "Access", &record_), S_OK);
  }
  void TearDown() override {
    // The type was built on the document's pointer, so both references are dropped before the base
    // fixture's teardown.
    record_.Reset();
    access_.Reset();
    SheetDocument::TearDown();
  }
  com::ComPtr<engine::FFlagsEnumType> access_;
  com::ComPtr<IFTypeDescRecord> record_;
};

TEST_F(EnumDialogs, TheTypeDialogEditsTheListAndShowsRefusals) {
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id152");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Enumerator Type");
    EXPECT_EQ(Names(dialog, "id12033"), (std::vector<std::string>{"ReadOnly", "AppendOnly", "Bookmark"}));
    // Not a single bit in flags mode.
    drive::Type(dialog, "id12031", "Both");
    // 3 is binary 11, the bits of ReadOnly and AppendOnly together, so it is refused; 8 below is
    // the next free single bit.
    drive::Type(dialog, "id12030", "3");
    drive::Click(dialog, "id12034");
    EXPECT_EQ(drive::TextOf(dialog, "status"), "Unable to add the item. Element name/value may be incorrect");
    drive::Type(dialog, "id12031", "Dirty");
    drive::Type(dialog, "id12030", "8");
    drive::Click(dialog, "id12034");
    EXPECT_EQ(Names(dialog, "id12033"), (std::vector<std::string>{"ReadOnly", "AppendOnly", "Bookmark", "Dirty"}));
    EXPECT_EQ(drive::TextOf(dialog, "id12031"), "") << "the edits are cleared";
    drive::Click(dialog, "id1");
  });
  CEnumTypeDlg dialog(access_.Get(), true);
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  // Checked on the type rather than the list: after OK it holds the three elements from SetUp and
  // the new one, and nothing of the refused "Both".
  ASSERT_EQ(access_->Elements().size(), 4u);
  EXPECT_EQ(access_->Elements()[3].name, "Dirty");
  EXPECT_EQ(access_->Elements()[3].value, 8);
}

TEST_F(EnumDialogs, SelectElementStoresTheChosenFlags) {
  com::ComPtr<IFTypeDescRecord> templ = AddObjectType("Template");
  ASSERT_EQ(AddProperty(templ.Get(), "Mode", "Access"), S_OK);
  auto* folder = engine::AsTypeBase(templ->GetType())->Folder();
  IFPropertyDesc* mode = folder->GetAt(folder->FindByName("Mode"));
  OvStack* path = engine::AsTypeBase(templ->GetType())->OwnStack();
  // Reads the property afresh on each call and releases the value once the text is made, so the
  // result shows what is stored and not what the dialog held.
  auto text = [&] {
    OvValue value = 0;
    EXPECT_EQ(mode->GetValue(path, &value, -1, 0), S_OK);
    OvStackItem item{mode, value, -1, 0, 0};
    std::string shown;
    mode->GetType()->ValueToString(path, &item, &shown, 0);
    mode->ReleaseValue(path, value);
    return shown;
  };
  OvValue value = 0;
  ASSERT_EQ(mode->GetValue(path, &value, -1, 0), S_OK);
  // The holder refers to the value just read, so that value is released only after the dialog has
  // ended.
  OvStackItem holder{mode, value, -1, 0, 0};
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id153");
    EXPECT_TRUE(drive::IsShown(dialog, "id12013")) << "None shows in flags mode";
    EXPECT_TRUE(drive::IsChecked(dialog, "id12013")) << "the value is 0";
    // Takes the check off None before any element is selected.
    drive::Click(dialog, "id12013");
    auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, "id12039"));
    ASSERT_NE(list, nullptr);
    // Rows 0 and 2 are ReadOnly and Bookmark, so the flags become 1 + 4 = 5.
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    drive::Click(dialog, "id1");
  });
  CSelectElementDlg dialog(path, &holder, true);
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  mode->ReleaseValue(path, value);
  // The test never calls SetValue, so this text can only come from what the dialog stored on OK.
  EXPECT_EQ(text(), "ReadOnly, Bookmark");
}

// The list remembers the row under the last press; a press beside every row changes nothing, so
// Delete still removes the row clicked before.
TEST_F(EnumDialogs, ThePressBesideTheRowsKeepsTheRememberedRow) {
  CEnumTypeDlg dialog(access_.Get(), true);
  dialog.show();
  // The row rectangles and mouse positions below need a window that is laid out and on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* list = dynamic_cast<CClickListCtrl*>(drive::Find(&dialog, "id12033"));
  ASSERT_NE(list, nullptr);
  // -1 means that no row has been pressed yet.
  EXPECT_EQ(list->ClickedItem(), -1);
  const QRect second = list->visualItemRect(list->topLevelItem(1));
  // visualItemRect answers in viewport coordinates, so the click goes to the viewport and not to
  // the list widget.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  EXPECT_EQ(list->ClickedItem(), 1);
  EXPECT_EQ(drive::TextOf(&dialog, "id12031"), "AppendOnly");
  EXPECT_EQ(drive::TextOf(&dialog, "id12030"), "2");
  // Same column, but two pixels above the bottom edge, which lies below the last of the three
  // rows.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(second.center().x(), list->viewport()->height() - 2));
  EXPECT_EQ(list->ClickedItem(), 1);
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->indexOfTopLevelItem(list->selectedItems().front()), 1) << "the selection stays";
  drive::Click(&dialog, "id12035");
  // Row 1 was AppendOnly, so exactly that name is gone.
  EXPECT_EQ(Names(&dialog, "id12033"), (std::vector<std::string>{"ReadOnly", "Bookmark"}));
}

}  // namespace
}  // namespace qm::objdb::views
