// The windows the engine's own edit operations open on a real document, reached as the engine
// reaches them (EditType and EditInstance through the installed Qt view services): the array member
// dialog and the in-place drop-downs of the member and static enumeration kinds, the enumeration
// dialogs, and the file type's "Create Link From File".
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/data/recordset_type.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/views/windows/engine_dialog_window.h"
#include "objdb/views/windows/enum_dialogs.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/variant.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/testing/call_by_name.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SheetDocument;

// Reads one column of the named tree from top to bottom. A name that is not found, or is not a
// tree, gives no cells, just as an empty list does.
std::vector<std::string> Column(QWidget* dialog, const char* name, int column) {
  std::vector<std::string> cells;
  auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, name));
  for (int i = 0; list && i < list->topLevelItemCount(); ++i)
    cells.push_back(list->topLevelItem(i)->text(column).toStdString());
  return cells;
}

// A hidden header counts as no titles, which is how a test sees that the dialog shows no columns.
std::vector<std::string> Headers(QWidget* dialog, const char* name) {
  std::vector<std::string> titles;
  auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, name));
  for (int i = 0; list && !list->isHeaderHidden() && i < list->columnCount(); ++i)
    titles.push_back(list->headerItem()->text(i).toStdString());
  return titles;
}

// The assertions leave only this helper, not the calling test. Rows count from 0, so row 1 is the
// second one.
void SelectRow(QWidget* dialog, const char* name, int row) {
  auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, name));
  ASSERT_NE(list, nullptr);
  ASSERT_LT(row, list->topLevelItemCount());
  list->topLevelItem(row)->setSelected(true);
}

// Sends the key press alone, without a release. The press may end the list, and nothing is sent to
// it afterwards.
void Press(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// A document whose root holds the string array List (Ann, Bob, Cy), the array member Pick, the
// static enumeration Mode (Dynaset 0, Snapshot 1) and a File.
class EngineWindows : public SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    // Adopt takes over the reference that comes with the new type, so it is not counted twice.
    // Kind 14 is the array kind, as the cast below relies on.
    com::ComPtr<engine::FTypeBase> names = com::ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(14, doc.Get()));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(doc->OwnPalette()->AddType(names.Get(), "Names", &record), S_OK);
    // The element type is looked up by name in the document. It also supplies the word \"String\"
    // in the dialog's column title.
    ASSERT_EQ(dynamic_cast<engine::FArrayType*>(names.Get())->SetElementType(Find("String").Get()), S_OK);
    modeType_ = AddKind(38, "OpenMode");
    ASSERT_TRUE(modeType_);
    auto* modes = dynamic_cast<engine::FStaticEnumType*>(modeType_->GetType());
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->AddElement(0, "Dynaset"), S_OK);
    ASSERT_EQ(modes->AddElement(1, "Snapshot"), S_OK);
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    // Types are found by name, so Names and OpenMode must be in the palette by now. ArrayMember
    // and File are not added here and must come with the document.
    for (const auto& [name, type] : {std::pair{"List", "Names"}, std::pair{"Pick", "ArrayMember"},
                                     std::pair{"Mode", "OpenMode"}, std::pair{"Link", "File"}})
      ASSERT_EQ(folder->AddProperty(nullptr, name, Find(type).Get(), 0, 0), S_OK) << name;
    com::ComPtr<IDispatch> root = RootObject();
    com::Variant list;
    ASSERT_EQ(ovobj::ovGetProperty(root.Get(), "List", list.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(list->vt, VT_DISPATCH);
    // Each element is first added and then filled at the index the engine answers, so the loop
    // assumes nothing about where numbering starts.
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      LONG index = 0;
      com::Variant element;
      ASSERT_EQ(ovobj::ovAddElement(list->pdispVal, &index, element.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(PutItem(list->pdispVal, index, name), S_OK) << name;
    }
    // Plays the list window whose cell the in-place lists cover. It is shown so that they can be
    // visible too.
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  void TearDown() override {
    // The widget and the type reference go before the base class takes the document down, so
    // neither outlives it.
    parent_.reset();
    modeType_.Reset();
    SheetDocument::TearDown();
  }

  // The stack item names no property and carries only the stack's root value, which makes the
  // engine answer the automation object of the root itself. The caller owns the reference.
  com::ComPtr<IDispatch> RootObject() {
    OvStack* stack = doc->OwnStack();
    OvStackItem self{nullptr, stack->rootValue, -1, 0, 1};
    com::ComPtr<IDispatch> disp;
    EXPECT_EQ(doc->GetInstanceObject(stack, &self, IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf())), S_OK);
    return disp;
  }
  // Item is an indexed property: the index goes first and the new text last.
  static HRESULT PutItem(IDispatch* list, LONG index, const char* text) {
    return ::qm::testing::CallByName(list, "Item", DISPATCH_PROPERTYPUT,
                                     {com::Variant(static_cast<int>(index)), com::Variant(text)});
  }
  // The root property's text, through its type.
  std::string TextOf(const char* name) {
    // Reads the value afresh from the document on each call, so a test sees what was stored and
    // not what a dialog showed.
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    IFPropertyDesc* property = folder->GetAt(folder->FindByName(name));
    OvStack* stack = doc->OwnStack();
    OvValue value = 0;
    EXPECT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
    OvStackItem item{property, value, -1, 0, 0};
    std::string text;
    property->GetType()->ValueToString(stack, &item, &text, 0);
    // GetValue and ReleaseValue go in pairs. The text is made before the release because the item
    // still refers to the value.
    property->ReleaseValue(stack, value);
    return text;
  }
  // Runs the type's EditInstance on the root property `name`, as a list does for a row.
  HRESULT EditInstance(const char* name, DWORD mode, OvWindow parent = 0, const OvRect* cell = nullptr,
                       DWORD_PTR controlId = 0) {
    // With the defaults, mode 0 opens a dialog and needs no parent or cell. With kEditInPlace the
    // caller gives the parent, the cell to cover and the id from which the list gets its name. The
    // call returns only when the user has finished, so the user's part must be set up beforehand.
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    IFPropertyDesc* property = folder->GetAt(folder->FindByName(name));
    OvStack* stack = doc->OwnStack();
    OvValue value = 0;
    EXPECT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
    OvStackItem item{property, value, -1, 0, 0};
    com::ComPtr<IFEdit> edit;
    EXPECT_EQ(property->GetType()->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf())), S_OK);
    DWORD_PTR out = 0;
    const HRESULT hr =
        edit->EditInstance(stack, &item, parent, reinterpret_cast<DWORD_PTR>(cell), mode, controlId, &out);
    // The item holds this value during the whole edit, so it is released only after the edit
    // returns, whatever the result.
    property->ReleaseValue(stack, value);
    return hr;
  }
  // Plays the user of the in-place list `id` once it is shown over the parent's cell.
  void WhenListShows(DWORD_PTR id, std::function<void(QListWidget*)> play) {
    // The zero timer fires once an event loop runs, and that happens inside EditInstance while it
    // waits for the list. This must therefore be called before EditInstance. Tying the timer to
    // the parent drops it if the parent is destroyed first.
    const QString name = QString("id%1").arg(static_cast<qulonglong>(id));
    QTimer::singleShot(0, parent_.get(), [this, name, play] {
      auto* list = parent_->findChild<QListWidget*>(name);
      EXPECT_NE(list, nullptr);
      if (list) play(list);
    });
  }
  // PathToArray belongs to the member's own object, so Pick is fetched as an object first and the
  // path is set on that. It tells the member which array its elements come from.
  void SetPath(const char* path) {
    com::Variant member;
    ASSERT_EQ(ovobj::ovGetProperty(RootObject().Get(), "Pick", member.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(member->vt, VT_DISPATCH);
    ASSERT_TRUE(SUCCEEDED(ovobj::ovSetProperty(member->pdispVal, "PathToArray", *com::Variant(path).Get())));
  }

  // Kept from SetUp so that a test can edit the type itself and then look at its elements.
  com::ComPtr<IFTypeDescRecord> modeType_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(EngineWindows, TheArrayMemberDialogListsTheElementsAndStoresOnlyASelectedOne) {
  SetPath("List");
  // Shows that the dialog really opened; without it, the checks in the callback could be skipped
  // unnoticed.
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id156");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Array member property");
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "List");
    EXPECT_EQ(Headers(dialog, "id12051"), (std::vector<std::string>{"No.", "String Elements"}));
    // The first column numbers the elements from 1, while SelectRow counts from 0.
    EXPECT_EQ(Column(dialog, "id12051", 0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(dialog, "id12051", 1), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    drive::Click(dialog, "id1");  // no row selected
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  ASSERT_TRUE(driven);
  EXPECT_EQ(TextOf("Pick"), "") << "OK with no row selected changes nothing";

  drive::WhenModal([&](QWidget* dialog) {
    // Row 1 is the second element, Bob.
    SelectRow(dialog, "id12051", 1);
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  EXPECT_EQ(TextOf("Pick"), "Bob");
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty());
}

TEST_F(EngineWindows, AnUnresolvablePathEmptiesTheListAndSetFillsItAgain) {
  SetPath("Nowhere");
  // Drops the messages of the setup, so that the last one below comes from opening this dialog.
  sink.messages.clear();
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_TRUE(Headers(dialog, "id12051").empty()) << "no columns";
    EXPECT_TRUE(Column(dialog, "id12051", 0).empty());
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back(), "Unable to resolve path(Nowhere) specified path maybe incorrect");
    // The typed path takes effect only when id12040 is clicked, which resolves it again and fills
    // the list.
    drive::Type(dialog, "id12030", "List");
    drive::Click(dialog, "id12040");
    EXPECT_EQ(Column(dialog, "id12051", 1), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    // A row is selected on purpose: Cancel must drop the element even though one was chosen.
    SelectRow(dialog, "id12051", 2);
    drive::Click(dialog, "id2");
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  EXPECT_EQ(TextOf("Pick"), "") << "Cancel stores no element";
  com::Variant member, path;
  // Pick is fetched again from the root so that the path is read from the document. Set stores the
  // path at once, and the Cancel after it does not take it back.
  ASSERT_EQ(ovobj::ovGetProperty(RootObject().Get(), "Pick", member.ReleaseAndGetAddressOf(), nullptr), S_OK);
  ASSERT_EQ(ovobj::ovGetProperty(member->pdispVal, "PathToArray", path.ReleaseAndGetAddressOf(), nullptr), S_OK);
  std::string stored;
  (void)path.ToUtf8(&stored);
  EXPECT_EQ(stored, "List") << "Set stored the path";
}

TEST_F(EngineWindows, TheMemberDropDownStoresOnEnterAndNothingOnEscape) {
  SetPath("List");
  const OvRect cell{10, 20, 110, 38};
  WhenListShows(77, [&](QListWidget* list) {
    EXPECT_TRUE(list->isVisible());
    // The cell is 110 - 10 = 100 wide and 38 - 20 = 18 high, so the list is 180 high.
    EXPECT_EQ(list->geometry(), QRect(10, 20, 100, 180)) << "ten cell heights";
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentRow(), -1) << "the member is empty";
    // The choice is moved before Escape, so that there is something to discard.
    list->setCurrentRow(2);
    Press(list, Qt::Key_Escape);
  });
  EXPECT_EQ(EditInstance("Pick", engine::kEditInPlace, HandleOf(parent_.get()), &cell, 77), S_OK);
  EXPECT_EQ(TextOf("Pick"), "") << "Escape stores nothing";
  // The wait cursor showed while the list filled, and is gone.
  const auto cursors = ui->CallsOf(ui::UiCallKind::WaitCursor);
  // Two calls are expected for one opening, on and then off. They are counted here, before the
  // list is opened a second time.
  ASSERT_EQ(cursors.size(), 2u);
  EXPECT_TRUE(cursors[0].on);
  EXPECT_FALSE(cursors[1].on);

  // Stored in lower case so that the list must find its row by ignoring case; an exact comparison
  // with \"Bob\" would leave no row current.
  ASSERT_EQ(ovobj::ovSetProperty(RootObject().Get(), "Pick", *com::Variant("bob").Get()), S_OK);
  WhenListShows(77, [&](QListWidget* list) {
    EXPECT_EQ(list->currentRow(), 1) << "the current text, without regard to case";
    list->setCurrentRow(2);
    Press(list, Qt::Key_Return);
  });
  EXPECT_EQ(EditInstance("Pick", engine::kEditInPlace, HandleOf(parent_.get()), &cell, 77), S_OK);
  EXPECT_EQ(TextOf("Pick"), "Cy");
  EXPECT_EQ(parent_->findChild<QListWidget*>("id77"), nullptr) << "the list is gone";
}

TEST_F(EngineWindows, EditTypeOpensTheEnumeratorDialogOnTheTypesOwnList) {
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id152");
    EXPECT_EQ(Column(dialog, "id12033", 0), (std::vector<std::string>{"Dynaset", "Snapshot"}));
    drive::Type(dialog, "id12031", "Forward");
    // The value is typed as text and must arrive in the type as the number 2.
    drive::Type(dialog, "id12030", "2");
    // This button adds the typed name and value to the list, and OK then ends the dialog.
    drive::Click(dialog, "id12034");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditType(modeType_->GetType()), S_OK);
  ASSERT_TRUE(driven);
  auto* modes = dynamic_cast<engine::FStaticEnumType*>(modeType_->GetType());
  // Looks at the type's own elements, not the dialog's, so it proves the change reached the type.
  // The new element follows the two from SetUp.
  ASSERT_EQ(modes->Elements().size(), 3u);
  EXPECT_EQ(modes->Elements()[2].name, "Forward");
  EXPECT_EQ(modes->Elements()[2].value, 2);
}

TEST_F(EngineWindows, EditInstanceChoosesAnElementInTheDialogOrInPlace) {
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id153");
    EXPECT_FALSE(drive::IsShown(dialog, "id12013")) << "None is for flags";
    // Row 1 is Snapshot. Mode starts at another element, so the text checked below can only come
    // from this choice.
    SelectRow(dialog, "id12039", 1);
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditInstance("Mode", 0), S_OK);
  EXPECT_EQ(TextOf("Mode"), "Snapshot");

  // The cell is 16 high, so the list must be 160 high.
  const OvRect cell{0, 0, 80, 16};
  WhenListShows(1000, [&](QListWidget* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Dynaset", "Snapshot"}));
    // The list opens on the value the dialog stored just before, so both ways of editing work on
    // the same value.
    EXPECT_EQ(list->currentRow(), 1) << "the current value";
    EXPECT_EQ(list->height(), 160);
    list->setCurrentRow(0);
    Press(list, Qt::Key_Enter);
  });
  EXPECT_EQ(EditInstance("Mode", engine::kEditInPlace, HandleOf(parent_.get()), &cell, 1000), S_OK);
  EXPECT_EQ(TextOf("Mode"), "Dynaset");
  // Both choices were accepted, so nothing was refused with a beep.
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::Beep).empty());

  WhenListShows(1000, [&](QListWidget* list) {
    // Row 0 is the choice that Enter stored in the previous opening.
    EXPECT_EQ(list->currentRow(), 0);
    list->setCurrentRow(1);
    Press(list, Qt::Key_Escape);
  });
  EXPECT_EQ(EditInstance("Mode", engine::kEditInPlace, HandleOf(parent_.get()), &cell, 1000), S_OK);
  EXPECT_EQ(TextOf("Mode"), "Dynaset") << "Escape stores nothing";
}

TEST_F(EngineWindows, CreateLinkFromFileStoresTheChosenFullPathName) {
  const std::string file = File("linked.txt");
  // The file is really written, since the prompt asks for a file that exists.
  std::ofstream(file) << "linked\n";
  // The answers are used in order, one for each prompt: the first edit is cancelled and the second
  // gets the file.
  ui->fileAnswers.push_back(std::nullopt);  // cancelled
  ui->fileAnswers.push_back(file);
  // A cancelled prompt is reported as S_FALSE and leaves the link empty, unlike the dialogs here,
  // which answer S_OK on Cancel too.
  EXPECT_EQ(EditInstance("Link", 0), S_FALSE);
  EXPECT_EQ(TextOf("Link"), "");
  EXPECT_EQ(EditInstance("Link", 0), S_OK);
  EXPECT_EQ(TextOf("Link"), file);
  const auto prompts = ui->CallsOf(ui::UiCallKind::PromptOpenFile);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].prompt.title, "Create Link From File");
  // Only these three flags are compared; the prompt may carry others.
  EXPECT_EQ(prompts[0].prompt.flags & (ui::kOfnHideReadOnly | ui::kOfnPathMustExist | ui::kOfnFileMustExist),
            ui::kOfnHideReadOnly | ui::kOfnPathMustExist | ui::kOfnFileMustExist);
  ASSERT_EQ(prompts[0].prompt.filters.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.filters[0].pattern, "*.*");
}

// On a virtual X server: the array member dialog over the document, as a PNG in the build tree.
TEST_F(EngineWindows, XvfbScreenshotOfTheArrayMemberDialog) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  SetPath("List");
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    SelectRow(dialog, "id12051", 1);
    // Gives the dialog time to be laid out and painted before the picture is taken.
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "array-member");
    // Leaves through Cancel, so that taking the picture stores nothing.
    drive::Click(dialog, "id2");
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  ASSERT_FALSE(saved.empty());
  // A low bound that only tells a real picture from an empty or cut-off file.
  EXPECT_GT(std::filesystem::file_size(saved), 1000u);
}

// A record set over a SQLite file through SQLite's ODBC driver on the root: Db (Database), Rs
// (RecordSet: ID, Name and twenty more columns of People, key ID) and the member Who naming a
// record of Rs by its key.
class RecordSetMemberWindow : public SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    // A missing driver fails these tests instead of skipping them.
    ASSERT_FALSE(db::testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
    const std::string file = File("people.db");
    {
      // The block ends the setup connection before the engine opens the same file through its own.
      db::ErrorList errors;
      auto setup = db::openOdbcDatabase(db::testing::sqliteOdbc(file), false, errors);
      ASSERT_TRUE(setup) << errors.text();
      ASSERT_TRUE(setup->execute("CREATE TABLE People (ID integer PRIMARY KEY, Name varchar(40))"));
      ASSERT_TRUE(setup->execute("INSERT INTO People VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy')"));
    }
    // A kind is added only when the document has no type of that name yet.
    for (const auto& [kind, name] : {std::pair{44, "Database"}, std::pair{43, "RecordSet"}})
      if (!Find(name)) {
        ASSERT_TRUE(AddKind(kind, name)) << name;
      }
    ASSERT_TRUE(Find("RecordSetMember"));
    // Name is repeated as c1 to c20, which with ID and Name makes 22 fields, enough for the
    // dialog's text to need scrolling. The order by ID fixes which record follows which.
    std::string select = "SELECT ID, Name";
    for (int i = 1; i <= 20; ++i) select += ", Name AS c" + std::to_string(i);
    select += " FROM People ORDER BY ID";
    // The defaults are set before Rs is added below, because a property takes them when it is
    // made.
    SetDefault("PathToDatabase", "Db");
    SetDefault("SelectString", select.c_str());
    SetDefault("KeyField", "ID");
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    for (const auto& [name, type] :
         {std::pair{"Db", "Database"}, std::pair{"Rs", "RecordSet"}, std::pair{"Who", "RecordSetMember"}})
      ASSERT_EQ(folder->AddProperty(nullptr, name, Find(type).Get(), 0, 0), S_OK) << name;
    root_ = RootObject();
    com::Variant db, rs, who;
    ASSERT_EQ(ovobj::ovGetProperty(root_.Get(), "Db", db.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(db->vt, VT_DISPATCH);
    // The connect string must be in place before Open, and Db must be open before Rs, which
    // reaches its database through the path \"Db\".
    ASSERT_TRUE(SUCCEEDED(ovobj::ovSetProperty(
        db->pdispVal, "ConnectString", *com::Variant(("ODBC;" + db::testing::sqliteOdbc(file)).c_str()).Get())));
    ASSERT_EQ(Call(db->pdispVal, "Open"), S_OK);
    ASSERT_EQ(ovobj::ovGetProperty(root_.Get(), "Rs", rs.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(rs->vt, VT_DISPATCH);
    ASSERT_EQ(Call(rs->pdispVal, "Open"), S_OK);
    ASSERT_EQ(ovobj::ovGetProperty(root_.Get(), "Who", who.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(who->vt, VT_DISPATCH);
    // The path comes before the value: the key \"2\" means a record only once the member knows its
    // record set.
    ASSERT_TRUE(SUCCEEDED(ovobj::ovSetProperty(who->pdispVal, "PathToRecSet", *com::Variant("Rs").Get())));
    ASSERT_EQ(ovobj::ovSetProperty(root_.Get(), "Who", *com::Variant("2").Get()), S_OK);
  }
  void TearDown() override {
    // The root object is let go first, then the engine's databases are closed, and only then does
    // the base class take the document down.
    root_.Reset();
    engine::CloseDatabases();
    SheetDocument::TearDown();
  }
  com::ComPtr<IDispatch> RootObject() {
    OvStack* stack = doc->OwnStack();
    OvStackItem self{nullptr, stack->rootValue, -1, 0, 1};
    com::ComPtr<IDispatch> disp;
    EXPECT_EQ(doc->GetInstanceObject(stack, &self, IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf())), S_OK);
    return disp;
  }
  // Asks for a method or a property of that name, so the caller need not know which it is. The
  // answer is dropped and only the result code counts.
  static HRESULT Call(IDispatch* on, const char* name) {
    com::Variant result;
    return ::qm::testing::CallByName(on, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result.Get());
  }
  // A parameter's value as the record set type's default, which a property of the type starts with.
  void SetDefault(const char* name, const char* text) {
    auto* type = dynamic_cast<engine::FRecordSetType*>(Find("RecordSet")->GetType());
    ASSERT_NE(type, nullptr);
    // FindProperty hands out a reference, which is given back by the Release at the end.
    IFPropertyDesc* property = nullptr;
    ASSERT_EQ(type->FindProperty(&property, name), S_OK) << name;
    OvStack* own = type->OwnStack();
    OvStackItem value{property, 0, -1, 0, 0};
    // The property's own type turns the text into a value, so the same helper serves paths, the
    // select string and the key field.
    ASSERT_EQ(property->GetType()->StringToValue(own, &value, text, TRUE, 0), S_OK) << name;
    ASSERT_EQ(property->SetParameter(own, nullptr, TRUE, value.data, nullptr), S_OK) << name;
    property->Release();
  }
  std::string Who() {
    com::Variant who;
    EXPECT_EQ(ovobj::ovGetProperty(root_.Get(), "Who", who.ReleaseAndGetAddressOf(), nullptr), S_OK);
    if (who->vt != VT_DISPATCH) return "<none>";
    com::Variant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(who->pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                    value.Get(), nullptr, nullptr),
              S_OK);
    std::string text;
    (void)value.ToUtf8(&text);
    return text;
  }
  HRESULT EditWho() {
    // Opens the member's dialog: mode 0 with no parent, cell or control id. The value is held
    // until the dialog has ended and is released after it.
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    IFPropertyDesc* property = folder->GetAt(folder->FindByName("Who"));
    OvStack* stack = doc->OwnStack();
    OvValue value = 0;
    EXPECT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
    OvStackItem item{property, value, -1, 0, 0};
    com::ComPtr<IFEdit> edit;
    EXPECT_EQ(property->GetType()->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf())), S_OK);
    DWORD_PTR out = 0;
    const HRESULT hr = edit->EditInstance(stack, &item, 0, 0, 0, 0, &out);
    property->ReleaseValue(stack, value);
    return hr;
  }

  com::ComPtr<IDispatch> root_;
};

TEST_F(RecordSetMemberWindow, SelectStoresTheKeyOfTheRecordShown) {
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id132");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Select RecordSet Member");
    EXPECT_EQ(drive::TextOf(dialog, "id12053"), "Rs");
    const std::string values = drive::TextOf(dialog, "id1006");
    // Keeps the first two lines only: the line breaks are at 1 and 5, so the first 5 characters
    // are taken, the key and the name. The repeated names after them do not matter here.
    EXPECT_EQ(values.substr(0, values.find('\n', values.find('\n') + 1)), "2\nBob") << "the member's record";
    // Moves from record 2 to record 3, the last of the three.
    drive::Click(dialog, "id12055");
    EXPECT_EQ(drive::TextOf(dialog, "id1006").substr(0, 5), "3\nCy\n");
    EXPECT_FALSE(drive::IsEnabled(dialog, "id12055")) << "on the last record";
    // The names stand beside the values: scrolling the values scrolls the names along.
    auto* names = dynamic_cast<QPlainTextEdit*>(drive::Find(dialog, "id1005"));
    auto* shown = dynamic_cast<QPlainTextEdit*>(drive::Find(dialog, "id1006"));
    ASSERT_TRUE(names && shown);
    // The range must reach beyond 4, or setting the bar to 4 would be cut back and the comparison
    // below would prove little.
    ASSERT_GT(shown->verticalScrollBar()->maximum(), 4) << "22 lines do not fit";
    shown->verticalScrollBar()->setValue(4);
    EXPECT_EQ(names->verticalScrollBar()->value(), 4);
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditWho(), S_OK);
  ASSERT_TRUE(driven);
  // OK stores the key of the record on show, 3, and not the one the dialog opened on.
  EXPECT_EQ(Who(), "3");
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty());

  // Cancel stores nothing.
  drive::WhenModal([&](QWidget* dialog) {
    drive::Click(dialog, "id12054");
    drive::Click(dialog, "id2");
  });
  // Cancel answers S_OK as well, so only the stored key tells the two endings apart.
  EXPECT_EQ(EditWho(), S_OK);
  EXPECT_EQ(Who(), "3");
}

// On a virtual X server: the record-set member dialog on the member's record, as a PNG.
TEST_F(RecordSetMemberWindow, XvfbScreenshotOfTheRecordSetMemberDialog) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "recordset-member");
    drive::Click(dialog, "id2");
  });
  // The member is still on key 2 from SetUp, so the picture shows Bob's record.
  EXPECT_EQ(EditWho(), S_OK);
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(std::filesystem::file_size(saved), 1000u);
}

}  // namespace
}  // namespace qm::objdb::views
