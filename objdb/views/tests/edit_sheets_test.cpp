// The type and instance edit sheets on real documents, opened through the engine's EditType and
// EditInstance and driven as a user would (offscreen); the document is saved to .dtx and read
// again to see what the sheets stored. The Xvfb tests save screenshots of the sheets.
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/views/windows/edit_sheets.h"
#include "objdb/views/models/file_prompt.h"
#include "objdb/views/windows/formats_page.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/method_pages.h"
#include "objdb/views/windows/prop_page.h"
#include "objdb/views/tests/sheet_document.h"
#include "objdb/views/windows/types_page.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/qt/testing/window_fit.h"

#include <QApplication>
#include <QTabBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SheetDocument;

// Gives an empty vector when the sheet has no tab bar, so a comparison with the expected captions
// fails instead of dereferencing null.
std::vector<std::string> TabsOf(QWidget* sheet) {
  std::vector<std::string> tabs;
  auto* bar = sheet->findChild<QTabBar*>("tabs");
  for (int i = 0; bar && i < bar->count(); ++i) tabs.push_back(bar->tabText(i).toStdString());
  return tabs;
}

// The page of the sheet that shows (exactly one may).
std::vector<std::string> ShownPages(QWidget* sheet) {
  // Collects every visible page rather than stopping at the first, so comparing with a one-element
  // vector fails both when no page shows and when two show at once.
  std::vector<std::string> shown;
  for (const char* page : {"id143", "id174", "id106", "id163", "id164", "id186"})
    if (QWidget* found = drive::Find(sheet, page); found && found->isVisible()) shown.push_back(page);
  return shown;
}

// Null when the control is absent and also when it is there but of another class, since
// dynamic_cast passes null through. Callers assert on the result before using it.
template <class Page>
Page* PageOf(QWidget* sheet, const char* name) {
  return dynamic_cast<Page*>(drive::Find(sheet, name));
}

// Ends the modal call from inside its handler. The cast is unchecked, so the widget given must be
// a QDialog.
void Close(QWidget* sheet) {
  static_cast<QDialog*>(sheet)->accept();
}

// Same precondition as Close, but ends the dialog with the rejected result, which is what QDialog
// does for the Escape key.
void Escape(QWidget* sheet) {
  static_cast<QDialog*>(sheet)->reject();
}

// The row of the list whose first cell is `name`; selects it as a click would.
bool SelectRow(CHitListCtrl* list, const std::string& name) {
  // Compares the whole text of column 0 and stops at the first match, so of two rows with the same
  // name the upper one is selected. A null list or an unknown name gives false and leaves the
  // selection alone.
  for (int row = 0; list && row < list->model()->rowCount(); ++row)
    if (list->model()->index(row, 0).data().toString().toStdString() == name) {
      list->SelectRow(row);
      return true;
    }
  return false;
}

// First-column texts from top to bottom, so comparing two results checks the order of the rows as
// well as their names. A null list gives an empty vector.
std::vector<std::string> RowsOf(CHitListCtrl* list) {
  std::vector<std::string> rows;
  for (int row = 0; list && row < list->model()->rowCount(); ++row)
    rows.push_back(list->model()->index(row, 0).data().toString().toStdString());
  return rows;
}

class TypeSheet : public SheetDocument {};

TEST_F(TypeSheet, EveryPagesTextsFitTheirControls) {
  // A type made from the nesting template has all four tabs, so the loop below can reach each
  // page.
  com::ComPtr<IFTypeDescRecord> nested;
  ASSERT_EQ(CreateTemplateType({"Object Type with Nesting", *com::ParseGuid(testing::kNestingClass)}, "Nested",
                               doc.Get(), &nested),
            S_OK);
  // The checks on the sheet sit in the handler; if no dialog opened they would not run and the
  // test would pass empty. This flag, checked at the end, rules that out.
  bool played = false;
  // The handler has to be in place before EditType is called, because that call returns only once
  // the sheet has been closed, and it is the handler that closes it.
  drive::WhenModal([&](QWidget* sheet) {
    played = true;
    for (const char* tab : {"Properties", "Methods", "Types", "Formats"}) {
      SelectTab(sheet, tab);
      // Lets pending layout and show events run, so the texts and controls are measured at their
      // final places on the newly selected tab.
      QApplication::processEvents();
      EXPECT_EQ(drive::CutTexts(sheet), std::vector<std::string>{}) << tab;
      EXPECT_EQ(drive::OverlappingControls(sheet), std::vector<std::string>{}) << tab;
    }
    Close(sheet);
  });
  EXPECT_EQ(EditType(nested->GetType()), S_OK);
  EXPECT_TRUE(played);
}

TEST_F(TypeSheet, TabsFollowWhatTheTypeCanDo) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  com::ComPtr<IFTypeDescRecord> nested;
  ASSERT_EQ(CreateTemplateType({"Object Type with Nesting", *com::ParseGuid(testing::kNestingClass)}, "Nested",
                               doc.Get(), &nested),
            S_OK);
  com::ComPtr<IFTypeDescRecord> function;
  ASSERT_EQ(CreateTemplateType({"Object Type with Nesting", *com::ParseGuid(testing::kNestingClass)}, "Func", doc.Get(),
                               &function),
            S_OK);
  // The Function flag hides the palette and the data object, whatever the type has.
  engine::AsTypeBase(function->GetType())->SetRawFlags(function->GetType()->GetFlags() | OvTypeFlags::Function);
  // Confirms that the raw flag shows up in GetFlags, on which the last row of the table depends.
  ASSERT_TRUE(function->GetType()->GetFlags() & OvTypeFlags::Function);
  // `shown` is the page visible when the sheet opens, the one of the first tab in `tabs`. `title`
  // is a piece of text the path must contain; an empty one skips that check.
  struct Case {
    const char* what;
    IFType* type;
    std::vector<std::string> tabs;
    const char* shown;
    std::string title;
  };
  // The rows run from the full set of tabs down to one. Integer has Formats alone, so its sheet
  // opens on id163 and not id143; Func comes from the same template as Nested, yet its flag leaves
  // only Properties.
  const Case cases[] = {
      {"a type with nesting: folder, palette and data object",
       nested->GetType(),
       {"Properties", "Methods", "Types", "Formats"},
       "id143",
       "Nested"},
      {"the document root", doc.Get(), {"Properties", "Methods", "Types", "Formats"}, "id143", ""},
      {"an object type: folder and data object", shape->GetType(), {"Properties", "Formats"}, "id143", "Shape"},
      {"a value kind: data object only", Find("Integer")->GetType(), {"Formats"}, "id163", "Integer"},
      {"a Function type: Properties only", function->GetType(), {"Properties"}, "id143", "Func"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected title is worked out from the type before the sheet opens, so the handler
    // compares it with an independent value.
    std::string path;
    ovobj::ovTypeToPath(&path, c.type);
    bool driven = false;
    drive::WhenModal([&](QWidget* sheet) {
      driven = true;
      EXPECT_EQ(sheet->objectName().toStdString(), "id183");
      EXPECT_EQ(TabsOf(sheet), c.tabs);
      EXPECT_EQ(ShownPages(sheet), std::vector<std::string>{c.shown});
      // The title is the type's path, not the caption "Edit <name>" the engine passes.
      EXPECT_EQ(sheet->windowTitle().toStdString(), path);
      EXPECT_EQ(sheet->windowTitle().toStdString().find("Edit "), std::string::npos);
      if (!c.title.empty()) {
        EXPECT_NE(path.find(c.title), std::string::npos) << path;
      }
      Close(sheet);
    });
    EXPECT_EQ(EditType(c.type), S_OK);
    EXPECT_TRUE(driven);
  }
}

TEST_F(TypeSheet, OtherModesShowNothingAndEveryTabSelectionRefreshesItsPage) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  // No handler is waiting for a dialog here: these modes must return 0 without opening one, as
  // nothing would close it.
  for (DWORD mode : {0u, 1u, 3u, 5u}) EXPECT_EQ(CreateTypePropertySheet(shape->GetType(), 0, mode), 0u) << mode;
  bool driven = false;
  drive::WhenModal([&](QWidget* sheet) {
    driven = true;
    auto* page = PageOf<CPropDlg>(sheet, "id143");
    ASSERT_NE(page, nullptr);
    // The later counts are taken relative to this one, because opening the sheet may refill the
    // page more than once.
    const int first = page->RefillCount();
    EXPECT_GE(first, 1);
    SelectTab(sheet, "Formats");
    EXPECT_EQ(ShownPages(sheet), std::vector<std::string>{"id163"});
    SelectTab(sheet, "Properties");
    // One more than at the start: going to Formats did not refill this page, coming back did so
    // once.
    EXPECT_EQ(page->RefillCount(), first + 1);
    EXPECT_EQ(ShownPages(sheet), std::vector<std::string>{"id143"});
    // The same tab clicked again refreshes again.
    auto* bar = sheet->findChild<QTabBar*>("tabs");
    // Emitted by hand because selecting the current tab again does not raise QTabBar's
    // currentChanged; only the click signal can tell the sheet about it. Index 0 is Properties.
    emit bar->tabBarClicked(0);
    EXPECT_EQ(page->RefillCount(), first + 2);
    EXPECT_FALSE(drive::IsEnabled(page, "id1064")) << "Reset stays disabled";
    Escape(sheet);
  });
  EXPECT_EQ(EditType(shape->GetType(), 4), S_OK);
  EXPECT_TRUE(driven);
}

// Escape pressed with the focus inside a page is the sheet's Cancel: the sheet closes, the page is not
// emptied and hidden on its own.
TEST_F(TypeSheet, EscapeInsideAPageClosesTheSheet) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  bool driven = false;
  drive::WhenModal([&](QWidget* sheet) {
    driven = true;
    SelectTab(sheet, "Properties");
    QWidget* page = drive::Find(sheet, "id143");
    ASSERT_NE(page, nullptr);
    QWidget* inside = nullptr;
    // Takes the first control that can really hold the focus, whatever its id, so the test does
    // not depend on the page's layout. findChildren also searches nested children.
    for (QWidget* child : page->findChildren<QWidget*>())
      if (!inside && child->isVisible() && child->isEnabled() && child->focusPolicy() != Qt::NoFocus) inside = child;
    ASSERT_NE(inside, nullptr);
    inside->setFocus();
    // The key is sent to the control itself. A key event it does not accept goes up through its
    // parents, so it passes the page before it can reach the sheet.
    QTest::keyClick(inside, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible()) << "Escape in a page left the sheet open";
    // isVisible would be false here for any page, since its closed sheet is hidden. isVisibleTo
    // asks whether the page would show if the sheet did, which is false only if something below
    // the sheet was hidden.
    EXPECT_TRUE(page->isVisibleTo(sheet)) << "the page hid itself";
    // Keeps a failing run from hanging: were the sheet still open, EditType would not return.
    if (sheet->isVisible()) Escape(sheet);
  });
  EXPECT_EQ(EditType(shape->GetType(), 4), S_OK);
  EXPECT_TRUE(driven);
}

class PropertiesPage : public SheetDocument {};

TEST_F(PropertiesPage, AddingAKeyPropertyIsSavedWithItsKeywordAndRefillsTheListOnce) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  drive::WhenModal([&](QWidget* sheet) {
    auto* page = PageOf<CPropDlg>(sheet, "id143");
    ASSERT_NE(page, nullptr);
    // Read before any input, so the difference after the Add click counts only the refills caused
    // by adding.
    const int before = page->RefillCount();
    drive::Type(page, "id1000", "Count");
    ASSERT_TRUE(drive::Choose(page, "id1149", "Integer"));
    drive::Click(page, "id1028");
    EXPECT_TRUE(drive::IsChecked(page, "id1028"));
    drive::Click(page, "id1061");
    // An empty status line means that the property was accepted; a refusal with a reason would
    // leave its text here.
    EXPECT_EQ(drive::TextOf(page, "id1065"), "");
    EXPECT_EQ(page->RefillCount(), before + 1) << "one notification, one refill";
    EXPECT_EQ(RowsOf(page->PropertyList()), std::vector<std::string>{"Count"});
    // The fields are cleared for the next property.
    EXPECT_EQ(drive::TextOf(page, "id1000"), "");
    EXPECT_FALSE(drive::IsChecked(page, "id1028"));
    // The input fields are cleared but the new property stays current, so a following action on
    // the current property applies to Count.
    ASSERT_NE(page->CurrentProperty(), nullptr);
    EXPECT_STREQ(page->CurrentProperty()->GetName(), "Count");
    Close(sheet);
  });
  EXPECT_EQ(EditType(shape->GetType()), S_OK);
  const std::string text = SaveText();
  // The position of the declaration in the saved text, used below to cut out its line.
  const std::size_t at = text.find("Begin Property Count of type Integer");
  ASSERT_NE(at, std::string::npos) << text;
  // Only this line is searched for the keyword, so a Unique belonging to another property cannot
  // satisfy the check. If no line feed follows, the length is very large and substr stops at the
  // end of the text.
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("Unique"), std::string::npos) << line;

  // A second document read back from the saved one; its Shape is looked up in `again`, not in the
  // `doc` that is still open.
  com::ComPtr<engine::FRootObjectType> again = Reopen();
  com::ComPtr<IFTypeDescRecord> read = Find("Shape", again.Get());
  ASSERT_NE(read, nullptr);
  auto* folder = engine::AsTypeBase(read->GetType())->Folder();
  // FindByName gives -1 for an unknown name, so the index is asserted before it goes to GetAt.
  const INT index = folder->FindByName("Count");
  ASSERT_GE(index, 0);
  EXPECT_TRUE(folder->GetAt(index)->GetFlags() & OvPropFlags::Unique);
  again->Close();
}

TEST_F(PropertiesPage, AddPropertyRefusalsSayWhy) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  com::ComPtr<IFTypeDescRecord> integer = Find("Integer");
  com::ComPtr<IFTypeDescRecord> other = AddObjectType("Other");
  struct Case {
    const char* what;
    IFTypeDescRecord* chosen;
    const char* name;
    // The second box is Pointer and the fifth is Parameter, as the pointer rows show: {false,
    // true, false, false, false} is refused, and the same with the last one true is accepted.
    NewPropertyBoxes boxes;
    bool add;
    // Compared only in rows that add; the 0 in a refused row is a filler and says nothing about
    // the plan's flags.
    DWORD flags;
    const char* status;
  };
  // Refusals come in two kinds: with a reason in `status`, or silent, as for an empty name or no
  // chosen type. A pointer to Integer yields 0x800000 alone, while a pointer to the object type
  // Other yields 0x8000000 as well, together 0x8800000. The last row combines to 0x22000020.
  const Case cases[] = {
      {"Pointer without Parameter",
       integer.Get(),
       "P",
       {false, true, false, false, false},
       false,
       0,
       "You should check \"Parameter\" to have pointer property"},
      {"the type itself", shape.Get(), "Self", {}, false, 0, "Error: Recursive properties not allowed"},
      {"an empty name", integer.Get(), "", {true, false, false, false, false}, false, 0, ""},
      {"no type chosen", nullptr, "X", {}, false, 0, ""},
      {"Pointer of an Inline type", integer.Get(), "P", {false, true, false, false, true}, true, 0x800000, ""},
      {"Pointer of an object type",
       other.Get(),
       "Q",
       {false, true, false, false, true},
       true,
       0x8000000 | 0x800000,
       ""},
      {"every other box",
       integer.Get(),
       "All",
       {true, false, true, true, false},
       true,
       0x2000000 | 0x20000000 | 0x20,
       ""},
  };
  for (const Case& c : cases) {
    // The plan is computed from its arguments without a page, so each combination can be tried
    // without opening a sheet.
    const AddPropertyPlan plan = PlanAddProperty(shape->GetType(), c.chosen, c.name, c.boxes);
    EXPECT_EQ(plan.add, c.add) << c.what;
    EXPECT_EQ(plan.status, c.status) << c.what;
    if (c.add) {
      EXPECT_EQ(plan.flags, c.flags) << c.what;
    }
  }

  // On the page: the refusal shows in the status line and nothing is added.
  drive::WhenModal([&](QWidget* sheet) {
    auto* page = PageOf<CPropDlg>(sheet, "id143");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(drive::IsEnabled(page, "id1027")) << "Pointer waits for Parameter";
    // Checking Parameter is what enables Pointer. The next two clicks check Pointer and then
    // uncheck Parameter, which must both clear Pointer and disable it again.
    drive::Click(page, "id1109");
    EXPECT_TRUE(drive::IsEnabled(page, "id1027"));
    drive::Click(page, "id1027");
    drive::Click(page, "id1109");
    EXPECT_FALSE(drive::IsChecked(page, "id1027")) << "Parameter always clears Pointer";
    EXPECT_FALSE(drive::IsEnabled(page, "id1027"));
    // Pointer checked without Parameter (the box forced on): refused.
    page->findChild<QWidget*>("id1027")->setEnabled(true);
    drive::Click(page, "id1027");
    // The name and the type are both valid, so the missing Parameter is the only thing left to
    // refuse.
    drive::Type(page, "id1000", "Ptr");
    ASSERT_TRUE(drive::Choose(page, "id1149", "String"));
    drive::Click(page, "id1061");
    EXPECT_EQ(drive::TextOf(page, "id1065"), "You should check \"Parameter\" to have pointer property");
    EXPECT_TRUE(RowsOf(page->PropertyList()).empty());
    // Delete with nothing selected. Its message replaces the earlier refusal in the same status
    // line.
    drive::Click(page, "id1063");
    EXPECT_EQ(drive::TextOf(page, "id1065"), "Error: No property is currently selected");
    Close(sheet);
  });
  EXPECT_EQ(EditType(shape->GetType()), S_OK);
  // Asked of the engine's folder after the sheet has closed, so a property missing from the list
  // but stored all the same would be found out.
  EXPECT_EQ(engine::AsTypeBase(shape->GetType())->Folder()->FindByName("Ptr"), -1);
}

TEST_F(PropertiesPage, ADerivedPropertyIsNotDeletedAndAnOwnOneIs) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  // Sides is declared on Shape and Size, further down, on Square itself, so Square's sheet lists
  // one inherited property and one of its own.
  ASSERT_EQ(AddProperty(shape.Get(), "Sides", "Integer"), S_OK);
  IFType* derived = nullptr;
  ASSERT_EQ(shape->GetType()->DeriveType("Square", 0, doc->OwnPalette(), &derived), S_OK);
  com::ComPtr<IFType> square = com::ComPtr<IFType>::Adopt(derived);
  // DeriveType hands back the type, while AddProperty takes its record, so the record is looked up
  // by name.
  com::ComPtr<IFTypeDescRecord> squareRecord = Find("Square");
  ASSERT_EQ(AddProperty(squareRecord.Get(), "Size", "Integer"), S_OK);
  drive::WhenModal([&](QWidget* sheet) {
    auto* page = PageOf<CPropDlg>(sheet, "id143");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(SelectRow(page->PropertyList(), "Sides"));
    drive::Click(page, "id1063");
    EXPECT_EQ(drive::TextOf(page, "id1065"), "Error: Unable to delete; may be a derived property");
    EXPECT_EQ(page->CurrentProperty(), nullptr) << "a failed delete still clears the current property";
    // The failed delete cleared the current property, so a row has to be selected again before the
    // next Delete.
    ASSERT_TRUE(SelectRow(page->PropertyList(), "Size"));
    drive::Click(page, "id1063");
    const auto rows = RowsOf(page->PropertyList());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Size"), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Sides"), 1);
    Close(sheet);
  });
  EXPECT_EQ(EditType(square.Get()), S_OK);
  // Repeats the check on the engine's own folder: Size must really be gone from the type and not
  // merely from the list.
  auto* folder = engine::AsTypeBase(square.Get())->Folder();
  EXPECT_EQ(folder->FindByName("Size"), -1);
  EXPECT_GE(folder->FindByName("Sides"), 0);
}

TEST_F(PropertiesPage, EnterNameTakesFifteenCharactersAndRefusesALongerGivenName) {
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id140");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Enter Name");
    EXPECT_EQ(drive::TextOf(dialog, "id1000"), "");
    // Exactly fifteen characters (7 + 1 + 7), the longest name that OK lets through.
    drive::Type(dialog, "id1000", "Fifteen_Letters");
    drive::Click(dialog, "id1");
  });
  CEnterNameDlg first;
  EXPECT_EQ(first.DoModal(), kIdOk);
  EXPECT_EQ(first.Name(), "Fifteen_Letters");

  // A longer existing name is shown whole, never cut, and OK refuses it.
  const std::string existing = "A_Name_Of_Twenty_Chars";
  // The given name is 22 characters long, seven over the limit. OK leaves the dialog open with the
  // reason in its status, so the same handler can enter a shorter name and press OK again.
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(drive::TextOf(dialog, "id1000"), existing);
    drive::Click(dialog, "id1");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(drive::TextOf(dialog, "status"), kNameTooLongText);
    drive::Type(dialog, "id1000", "Short");
    drive::Click(dialog, "id1");
  });
  CEnterNameDlg second;
  // Set before DoModal, as the handler expects to find the name in the field when the dialog
  // shows.
  second.SetName(existing);
  EXPECT_EQ(second.DoModal(), kIdOk);
  EXPECT_EQ(second.Name(), "Short");
}

class TypesPage : public SheetDocument {};

TEST_F(TypesPage, ATemplateTypeIsSavedWithItsClassAndDeleteAsksFirst) {
  drive::WhenModal([&](QWidget* sheet) {
    SelectTab(sheet, "Types");
    auto* page = PageOf<CTypeDlg>(sheet, "id106");
    ASSERT_NE(page, nullptr);
    // The store's order.
    EXPECT_EQ(drive::EntriesOf(page, "id1070"), (std::vector<std::string>{"Array Type", "Object Type with Nesting"}));
    // The name and the template are both filled in before the click on id1076, which creates the
    // type from them.
    drive::Type(page, "id1068", "Nested");
    ASSERT_TRUE(drive::Choose(page, "id1070", "Object Type with Nesting"));
    drive::Click(page, "id1076");
    const auto rows = RowsOf(page->TypeList());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Nested"), rows.end());

    // Selecting it shows its template and name.
    ASSERT_TRUE(drive::Choose(page, "id1070", "Array Type"));
    // The combo box was just moved to Array Type, so finding Object Type with Nesting in it
    // afterwards proves that the selection changed it.
    ASSERT_TRUE(SelectRow(page->TypeList(), "Nested"));
    EXPECT_EQ(drive::TextOf(page, "id1070"), "Object Type with Nesting");
    EXPECT_EQ(drive::TextOf(page, "id1068"), "Nested");
    // A type of no registered template.
    ASSERT_TRUE(SelectRow(page->TypeList(), "Integer"));
    // Integer was not made from either template in the combo box, so the page says so in its
    // status and empties the name instead of leaving Nested in it.
    EXPECT_EQ(drive::TextOf(page, "id1079"), "Cannot edit this item ");
    EXPECT_EQ(drive::TextOf(page, "id1068"), "");

    // Delete asks; No changes nothing.
    ASSERT_TRUE(SelectRow(page->TypeList(), "Nested"));
    // The answer is queued before the click, because the question is asked and answered while the
    // click is still being handled.
    ui->messageAnswers = {ui::kIdNo};
    drive::Click(page, "id1078");
    const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
    // Asserted and not just expected, since the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message.text, "Are you sure you want to delete this type ?");
    EXPECT_EQ(boxes[0].message.title, "Delete Type");
    EXPECT_EQ(boxes[0].message.buttons, ui::Buttons::YesNo);
    const auto kept = RowsOf(page->TypeList());
    EXPECT_NE(std::find(kept.begin(), kept.end(), "Nested"), kept.end());
    Close(sheet);
  });
  EXPECT_EQ(EditType(doc.Get()), S_OK);
  // Still in the document after the sheet has closed, which confirms that the answer No kept the
  // type and not only its row.
  ASSERT_NE(Find("Nested"), nullptr);
  // Saves the document so that Reopen has the new type to read; the returned text is not needed
  // here.
  SaveText();

  com::ComPtr<engine::FRootObjectType> again = Reopen();
  com::ComPtr<IFTypeDescRecord> read = Find("Nested", again.Get());
  ASSERT_NE(read, nullptr);
  CLSID id{};
  ASSERT_EQ(read->GetType()->GetClassID(&id), S_OK);
  // The class id is what ties a type to its template, so it must come back unchanged from the
  // saved document.
  EXPECT_EQ(com::GuidToString(id), testing::kNestingClass);
  again->Close();

  // Lets go of the reopened root before `read`. Left to the end of the scope, `read` would be
  // released first, as it was declared later.
  again.Reset();
}

TEST_F(TypesPage, YesDeletesATypeThePaletteLetsGoAndALockedOneStays) {
  // A type no property uses: the palette lets it go (its own entry in the document's folder goes
  // with it). A type another type's property uses is locked for the palette: Yes then only clears
  // the selection.
  AddObjectType("Loose");
  AddObjectType("Held");
  com::ComPtr<IFTypeDescRecord> user = AddObjectType("User");
  ASSERT_EQ(AddProperty(user.Get(), "Part", "Held"), S_OK);
  drive::WhenModal([&](QWidget* sheet) {
    SelectTab(sheet, "Types");
    auto* page = PageOf<CTypeDlg>(sheet, "id106");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(SelectRow(page->TypeList(), "Loose"));
    // One Yes for each of the two deletes that follow, Loose and then Held.
    ui->messageAnswers = {ui::kIdYes, ui::kIdYes};
    drive::Click(page, "id1078");
    auto rows = RowsOf(page->TypeList());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "Loose"), rows.end());
    EXPECT_EQ(page->Selection(), nullptr) << "the deletion's notification clears the selection";
    EXPECT_FALSE(drive::IsEnabled(page, "id1078"));
    ASSERT_TRUE(SelectRow(page->TypeList(), "Held"));
    // The question is answered Yes here too; the row must stay because the property Part of User
    // still uses the type.
    drive::Click(page, "id1078");
    rows = RowsOf(page->TypeList());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Held"), rows.end());
    EXPECT_EQ(page->Selection(), nullptr);
    EXPECT_EQ(ui->CallsOf(ui::UiCallKind::MessageBox).size(), 2u) << "the two questions, nothing more";
    // With nothing selected, the click reports in the status line and asks no question; both
    // queued answers have been used by now.
    drive::Click(page, "id1078");
    EXPECT_EQ(drive::TextOf(page, "id1079"), "Error: No Type is currently selected");
    Close(sheet);
  });
  EXPECT_EQ(EditType(doc.Get()), S_OK);
  // The same outcome in the document itself: the unused type is gone and the used one is kept.
  EXPECT_EQ(Find("Loose"), nullptr);
  EXPECT_NE(Find("Held"), nullptr);
}

TEST_F(TypesPage, ARefusedTemplateTypeIsNotAdded) {
  com::ComPtr<IFTypeDescRecord> first;
  ASSERT_EQ(CreateTemplateType({"Array Type", *com::ParseGuid(testing::kArrayClass)}, "Twice", doc.Get(), &first),
            S_OK);
  com::ComPtr<IFTypeDescRecord> second;
  // The name is already taken in this document, so the second creation must fail.
  EXPECT_NE(CreateTemplateType({"Array Type", *com::ParseGuid(testing::kArrayClass)}, "Twice", doc.Get(), &second),
            S_OK);
  // A refused creation leaves the caller's pointer null, and the name still leads to the first
  // record.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Find("Twice").Get(), first.Get());
}

// Builds two levels: Holder has a property Item of type Shape, and Shape has an Integer property
// Sides. Editing Item thus opens an instance sheet whose list shows Sides.
class InstanceSheet : public SheetDocument {
 protected:
  void SetUp() override {
    // The base goes first, since the types below are added to the document it provides.
    SheetDocument::SetUp();
    shape = AddObjectType("Shape");
    ASSERT_EQ(AddProperty(shape.Get(), "Sides", "Integer"), S_OK);
    holder = AddObjectType("Holder");
    ASSERT_EQ(AddProperty(holder.Get(), "Item", "Shape"), S_OK);
  }
  // Looks the property up anew on each call and returns a plain pointer that the caller does not
  // own. The index is not tested for -1, which holds because SetUp asserted that Item was added.
  IFPropertyDesc* Item() {
    auto* folder = engine::AsTypeBase(holder->GetType())->Folder();
    return folder->GetAt(folder->FindByName("Item"));
  }
  // What the engine's type runs for an edit request on Holder's Item (edit mode 2).
  void EditItem(DWORD mode = 2) {
    OvValue root = 0;
    // Holder's default value serves as the root object, from which the path below leads to the
    // value of Item.
    holder->GetType()->GetDefaultValue(&root);
    OvStack path{};
    ASSERT_EQ(ovobj::ovInitStack(&path, holder->GetType(), 1, root), S_OK);
    OvValue value = 0;
    ASSERT_EQ(Item()->GetValue(&path, &value, -1, 0), S_OK);
    // Passes the value on with the same index, -1, with which it was read from the property.
    OvStackItem item{Item(), value, -1, 0, 0};
    DWORD_PTR out = 0;
    EXPECT_EQ(Item()->GetType()->EditInstance(&path, &item, 0, 0, mode, 0, &out), S_OK);
    // The value is released through the path, so this has to come before the path is cleared.
    Item()->ReleaseValue(&path, value);
    ovobj::ovClearStack(&path);
  }
  // The text in the second column of the named row. The marker "(none)" keeps a missing row apart
  // from a row whose value is empty.
  static std::string ValueOf(CHitListCtrl* list, const std::string& name) {
    for (int row = 0; list && row < list->model()->rowCount(); ++row)
      if (list->model()->index(row, 0).data().toString().toStdString() == name)
        return list->model()->index(row, 1).data().toString().toStdString();
    return "(none)";
  }
  com::ComPtr<IFTypeDescRecord> shape;
  com::ComPtr<IFTypeDescRecord> holder;
};

TEST_F(InstanceSheet, AnEditIsWrittenAtOnceAndEscapeKeepsIt) {
  EditItem(4);  // only mode 2 opens the sheet: this shows nothing
  bool driven = false;
  drive::WhenModal([&](QWidget* sheet) {
    driven = true;
    EXPECT_EQ(sheet->objectName().toStdString(), "id187");
    EXPECT_EQ(sheet->windowTitle().toStdString(), "Edit Property Item");
    EXPECT_EQ(TabsOf(sheet), (std::vector<std::string>{"Properties", "Methods"}));
    auto* page = PageOf<CInstPropDlg>(sheet, "id164");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ShownPages(sheet), std::vector<std::string>{"id164"});
    EXPECT_FALSE(drive::IsShown(page, "id1")) << "the page's Close is hidden in the sheet";
    EXPECT_FALSE(drive::IsEnabled(page, "id1064"));
    EXPECT_EQ(RowsOf(page->PropertyList()), std::vector<std::string>{"Sides"});
    ASSERT_TRUE(SelectRow(page->PropertyList(), "Sides"));
    EXPECT_TRUE(drive::IsEnabled(page, "id1062"));
    bool edited = false;
    // A second handler, set up while the sheet's own is still running. The click on id1062 opens
    // the editor on top of the sheet and returns only after this handler has closed it.
    drive::WhenModal([&](QWidget* editor) {
      edited = true;
      EXPECT_EQ(editor->objectName().toStdString(), "id167");
      drive::Type(editor, "id1001", "7");
      drive::Click(editor, "id1");
    });
    drive::Click(page, "id1062");
    EXPECT_TRUE(edited);
    // Read while the sheet is still open: the list shows the new value without the sheet having
    // been accepted.
    EXPECT_EQ(ValueOf(page->PropertyList(), "Sides"), "7");
    // Selecting Properties again does not refill the list; Methods refreshes its page.
    const int refills = page->RefillCount();
    SelectTab(sheet, "Methods");
    SelectTab(sheet, "Properties");
    EXPECT_EQ(page->RefillCount(), refills);
    // Leaves by Cancel on purpose: the second opening below must still show 7, so Cancel does not
    // take the edit back.
    Escape(sheet);
  });
  EditItem();
  EXPECT_TRUE(driven);

  // Opened again, the sheet reads the value the engine kept.
  drive::WhenModal([&](QWidget* sheet) {
    auto* page = PageOf<CInstPropDlg>(sheet, "id164");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ValueOf(page->PropertyList(), "Sides"), "7");
    Close(sheet);
  });
  // Sets up a new path and reads Item again, so the 7 cannot be left over from the first sheet's
  // list.
  EditItem();
}

// Both sheets take any size from their designed one up: each page's list or text takes the room
// gained, the Close button keeps to the corner, and nothing overlaps or is cut.
TEST_F(InstanceSheet, BothSheetsGrowAndEachPagesListOrTextTakesTheRoom) {
  // A tab's caption, the id of its page, and the id of the one control on that page that should
  // take up the room gained.
  struct Page {
    const char* tab;
    const char* page;
    const char* box;
  };
  const QSize added(300, 200);
  // Runs inside a modal handler and closes the sheet itself at the end, so the handlers that use
  // it do not call Close.
  const auto grows = [&](QWidget* sheet, std::initializer_list<Page> pages) {
    QWidget* close = drive::Find(sheet, "id1");
    ASSERT_NE(close, nullptr);
    const QSize least = sheet->size();
    // The sheet opens at its smallest allowed size, which makes `least` a fixed base for the sizes
    // below.
    EXPECT_EQ(sheet->minimumSize(), least);
    EXPECT_GT(sheet->maximumWidth(), 4000) << "no largest size";
    // The Close button is in the sheet at its least size (where the screen is smaller than the sheet's
    // design, the pages scroll), and the room gained past the design goes to the page's list or text.
    EXPECT_TRUE(sheet->rect().contains(close->geometry()));
    for (const Page& page : pages) {
      SelectTab(sheet, page.tab);
      // Growth is measured between two enlarged sizes and not from the smallest, where part of the
      // room may go to ending the scrolling. If `least` were 600 by 400, the sheet would go from
      // 900 by 600 to 1200 by 800, and the box must gain exactly 300 by 200.
      sheet->resize(least + added);
      QApplication::processEvents();
      // Searched within the page and not the whole sheet, so a control with the same id elsewhere
      // cannot be picked.
      QWidget* box = drive::Find(drive::Find(sheet, page.page), page.box);
      ASSERT_NE(box, nullptr) << page.page;
      const QSize boxAt = box->size();
      const QRect closeAt = close->geometry();
      sheet->resize(least + added * 2);
      QApplication::processEvents();
      EXPECT_EQ(sheet->size(), least + added * 2) << page.tab;
      EXPECT_EQ(box->size(), boxAt + added) << page.tab;
      // The whole rectangle is compared: the button moves by the added width and height and keeps
      // its own size.
      EXPECT_EQ(close->geometry(), closeAt.translated(added.width(), added.height())) << page.tab;
      EXPECT_EQ(drive::OverlappingControls(sheet), std::vector<std::string>{}) << page.tab;
      EXPECT_EQ(drive::CutTexts(sheet), std::vector<std::string>{}) << page.tab;
    }
    // Far below the minimum. QWidget::resize holds the request to the minimum size, so the sheet
    // must come back to `least`.
    sheet->resize(40, 30);
    QApplication::processEvents();
    EXPECT_EQ(sheet->size(), least) << "the least size holds";
    Close(sheet);
  };
  com::ComPtr<IFTypeDescRecord> nested;
  ASSERT_EQ(CreateTemplateType({"Object Type with Nesting", *com::ParseGuid(testing::kNestingClass)}, "Nested",
                               doc.Get(), &nested),
            S_OK);
  bool typeSheet = false;
  drive::WhenModal([&](QWidget* sheet) {
    typeSheet = true;
    grows(sheet, {{"Properties", "id143", "id1050"},
                  {"Methods", "id174", "id1120"},
                  {"Types", "id106", "id1067"},
                  {"Formats", "id163", "id1096"}});
  });
  EXPECT_EQ(EditType(nested->GetType()), S_OK);
  EXPECT_TRUE(typeSheet);
  bool instanceSheet = false;
  drive::WhenModal([&](QWidget* sheet) {
    instanceSheet = true;
    // The value's type has no methods here: the instance sheet shows its Properties page only.
    grows(sheet, {{"Properties", "id164", "id1050"}});
  });
  EditItem();
  EXPECT_TRUE(instanceSheet);
}

class FormatsPage : public SheetDocument {};

TEST_F(FormatsPage, ListsTheFormatsShowsTheTextAndSavesIt) {
  com::ComPtr<IFTypeDescRecord> shape = AddObjectType("Shape");
  ASSERT_EQ(AddProperty(shape.Get(), "Sides", "Integer"), S_OK);
  HGLOBAL block = GetFormatText(shape->GetType(), nullptr, CF_TEXT);
  ASSERT_NE(block, nullptr);
  // Copied into a string while the block is locked, as the pointer may not be used after
  // GlobalUnlock. The copy ends at the text's terminating null.
  const std::string engineText(static_cast<const char*>(GlobalLock(block)));
  GlobalUnlock(block);
  GlobalFree(block);
  // Makes sure the text really has CR LF line ends; without them the shown and the saved form
  // would not differ and the checks below would prove little.
  ASSERT_NE(engineText.find("\r\n"), std::string::npos);

  const qm::testing::TempFolder folder("ovview_formats");
  const std::string saved = folder.file("formats.txt");
  drive::WhenModal([&](QWidget* sheet) {
    SelectTab(sheet, "Formats");
    QWidget* page = drive::Find(sheet, "id163");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(drive::EntriesOf(page, "id1095"), (std::vector<std::string>{"Text", "ODL", "Java", "UML"}));
    // The control shows the text with single line feeds, so the expected value is converted in the
    // same way.
    EXPECT_EQ(drive::TextOf(page, "id1096"), EditLineEnds(engineText));
    EXPECT_FALSE(drive::IsShown(page, "id1100")) << "Update is never shown";
    // A cancelled prompt writes nothing.
    ui->fileAnswers = {std::nullopt};
    // The queued answer without a path stands for a cancelled prompt.
    drive::Click(page, "id1099");
    EXPECT_FALSE(std::filesystem::exists(saved));
    // Saved while Text is still the chosen format, before the switch to Java, so the file must
    // hold the text fetched above.
    ui->fileAnswers = {saved};
    drive::Click(page, "id1099");
    ASSERT_TRUE(drive::Choose(page, "id1095", "Java"));
    EXPECT_EQ(drive::TextOf(page, "id1096"), "Not supported in this version");
    Close(sheet);
  });
  EXPECT_EQ(EditType(shape->GetType()), S_OK);
  // Opened in binary mode so that reading does not turn CR LF into a single line feed.
  std::ifstream in(saved, std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  // The file holds the engine's text byte for byte, with CR LF, and not the converted text from
  // the control.
  EXPECT_EQ(written.str(), engineText);
}

// Derives from InstanceSheet for its Shape and Holder and for EditItem, which opens the second
// sheet.
class Screenshots : public InstanceSheet {};

TEST_F(Screenshots, XvfbTypeSheetOnEachTabAndTheInstanceSheet) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  com::ComPtr<IFTypeDescRecord> nested;
  ASSERT_EQ(CreateTemplateType({"Object Type with Nesting", *com::ParseGuid(testing::kNestingClass)}, "Nested",
                               doc.Get(), &nested),
            S_OK);
  ASSERT_EQ(AddProperty(nested.Get(), "Count", "Integer", OvPropFlags::Unique), S_OK);
  ASSERT_EQ(AddProperty(nested.Get(), "Title", "String"), S_OK);
  // Methods of the engine's script kinds, so that the Methods tab lists real ones.
  AddMethod(nested.Get(), 31, "Area", "Area = this.Count * 2;", "Integer");
  AddMethod(nested.Get(), 30, "Describe", "Describe = \"Nested \" & Title", "String");
  std::vector<std::string> saved;
  drive::WhenModal([&](QWidget* sheet) {
    for (const char* tab : {"Properties", "Methods", "Types", "Formats"}) {
      SelectTab(sheet, tab);
      if (std::string(tab) == "Methods") {
        auto* methods = PageOf<CMethodDlg>(sheet, "id174");
        ASSERT_NE(methods, nullptr);
        EXPECT_EQ(RowsOf(methods->MethodList()), (std::vector<std::string>{"Area", "Describe"}));
      }
      // Keeps the event loop running for 200 ms, so the sheet is painted on the X server before it
      // is captured.
      QTest::qWait(200);
      saved.push_back(drive::SaveScreenshot(sheet, std::string("type-sheet-") + tab));
    }
    Close(sheet);
  });
  EXPECT_EQ(EditType(nested->GetType()), S_OK);
  drive::WhenModal([&](QWidget* sheet) {
    QTest::qWait(200);
    saved.push_back(drive::SaveScreenshot(sheet, "instance-sheet"));
    Close(sheet);
  });
  EditItem();
  // Four tabs of the type sheet and one instance sheet. The count also shows that both handlers
  // ran, which is why there is no flag for them.
  ASSERT_EQ(saved.size(), 5u);
  for (const std::string& file : saved) {
    // Asserted first, because file_size throws for a path that does not exist.
    ASSERT_FALSE(file.empty());
    EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
  }
}

TEST(FormatLineEnds, EveryLineEndBecomesOneLineFeed) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // CR LF counts as one line end, while a lone CR or LF counts as one each. In "a\r\r\nb\n\r" the
  // first CR stands alone and the next one pairs with its LF, giving two line feeds after a; LF
  // followed by CR is no pair, so b is followed by two as well.
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"}, {"a\nb", "a\nb"}, {"a\rb\r", "a\nb\n"}, {"a\r\r\nb\n\r", "a\n\nb\n\n"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EditLineEnds(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace qm::objdb::views
