// The windows the engine's own edit operations open on a real document, reached as the engine
// reaches them (EditType and EditInstance through the installed Qt view services): the array member
// dialog and the in-place drop-downs of the member and static enumeration kinds, the enumeration
// dialogs, and the file type's "Create Link From File".
#include "objdb/engine/kinds_array.h"
#include "objdb/engine/kinds_enum.h"
#include "objdb/engine/kinds_member.h"
#include "objdb/views/engine_dialog_window.h"
#include "objdb/views/enum_dialogs.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SheetDocument;

std::vector<std::string> Column(QWidget* dialog, const char* name, int column) {
  std::vector<std::string> cells;
  auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, name));
  for (int i = 0; list && i < list->topLevelItemCount(); ++i)
    cells.push_back(list->topLevelItem(i)->text(column).toStdString());
  return cells;
}

std::vector<std::string> Headers(QWidget* dialog, const char* name) {
  std::vector<std::string> titles;
  auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, name));
  for (int i = 0; list && !list->isHeaderHidden() && i < list->columnCount(); ++i)
    titles.push_back(list->headerItem()->text(i).toStdString());
  return titles;
}

void SelectRow(QWidget* dialog, const char* name, int row) {
  auto* list = dynamic_cast<QTreeWidget*>(drive::Find(dialog, name));
  ASSERT_NE(list, nullptr);
  ASSERT_LT(row, list->topLevelItemCount());
  list->topLevelItem(row)->setSelected(true);
}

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
    ComPtr<engine::FTypeBase> names = ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(14, doc.Get()));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->Init(), S_OK);
    ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(doc->OwnPalette()->AddType(names.Get(), "Names", &record), S_OK);
    ASSERT_EQ(dynamic_cast<engine::FArrayType*>(names.Get())->SetElementType(Find("String").Get()), S_OK);
    modeType_ = AddKind(38, "OpenMode");
    ASSERT_TRUE(modeType_);
    auto* modes = dynamic_cast<engine::FStaticEnumType*>(modeType_->GetType());
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->AddElement(0, "Dynaset"), S_OK);
    ASSERT_EQ(modes->AddElement(1, "Snapshot"), S_OK);
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    for (const auto& [name, type] : {std::pair{"List", "Names"}, std::pair{"Pick", "ArrayMember"},
                                     std::pair{"Mode", "OpenMode"}, std::pair{"Link", "File"}})
      ASSERT_EQ(folder->AddProperty(nullptr, name, Find(type).Get(), 0, 0), S_OK) << name;
    ComPtr<IDispatch> root = RootObject();
    Variant list;
    ASSERT_EQ(ovobj::ovGetProperty(root.Get(), "List", list.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(list->vt, VT_DISPATCH);
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      LONG index = 0;
      Variant element;
      ASSERT_EQ(ovobj::ovAddElement(list->pdispVal, &index, element.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(PutItem(list->pdispVal, index, name), S_OK) << name;
    }
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  void TearDown() override {
    parent_.reset();
    modeType_.Reset();
    SheetDocument::TearDown();
  }

  ComPtr<IDispatch> RootObject() {
    OvStack* stack = doc->OwnStack();
    OvStackItem self{nullptr, stack->rootValue, -1, 0, 1};
    ComPtr<IDispatch> disp;
    EXPECT_EQ(doc->GetInstanceObject(stack, &self, IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf())), S_OK);
    return disp;
  }
  static HRESULT PutItem(IDispatch* list, LONG index, const char* text) {
    const std::u16string wide = Utf8ToUtf16("Item");
    LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
    DISPID id = 0;
    HRESULT hr = list->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    Variant args[] = {Variant(text), Variant(static_cast<int>(index))};
    VARIANT raw[] = {*args[0].Get(), *args[1].Get()};
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{raw, &named, 2, 1};
    return list->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  // The root property's text, through its type.
  std::string TextOf(const char* name) {
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    IFPropertyDesc* property = folder->GetAt(folder->FindByName(name));
    OvStack* stack = doc->OwnStack();
    OvValue value = 0;
    EXPECT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
    OvStackItem item{property, value, -1, 0, 0};
    std::string text;
    property->GetType()->ValueToString(stack, &item, &text, 0);
    property->ReleaseValue(stack, value);
    return text;
  }
  // Runs the type's EditInstance on the root property `name`, as a list does for a row.
  HRESULT EditInstance(const char* name, DWORD mode, OvWindow parent = 0, const OvRect* cell = nullptr,
                       DWORD_PTR controlId = 0) {
    auto* folder = engine::AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder();
    IFPropertyDesc* property = folder->GetAt(folder->FindByName(name));
    OvStack* stack = doc->OwnStack();
    OvValue value = 0;
    EXPECT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
    OvStackItem item{property, value, -1, 0, 0};
    ComPtr<engine::IFEdit> edit;
    EXPECT_EQ(property->GetType()->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf())), S_OK);
    DWORD_PTR out = 0;
    const HRESULT hr =
        edit->EditInstance(stack, &item, parent, reinterpret_cast<DWORD_PTR>(cell), mode, controlId, &out);
    property->ReleaseValue(stack, value);
    return hr;
  }
  // Plays the user of the in-place list `id` once it is shown over the parent's cell.
  void WhenListShows(DWORD_PTR id, std::function<void(QListWidget*)> play) {
    const QString name = QString("id%1").arg(static_cast<qulonglong>(id));
    QTimer::singleShot(0, parent_.get(), [this, name, play] {
      auto* list = parent_->findChild<QListWidget*>(name);
      EXPECT_NE(list, nullptr);
      if (list) play(list);
    });
  }
  void SetPath(const char* path) {
    Variant member;
    ASSERT_EQ(ovobj::ovGetProperty(RootObject().Get(), "Pick", member.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(member->vt, VT_DISPATCH);
    ASSERT_TRUE(SUCCEEDED(ovobj::ovSetProperty(member->pdispVal, "PathToArray", *Variant(path).Get())));
  }

  ComPtr<IFTypeDescRecord> modeType_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(EngineWindows, TheArrayMemberDialogListsTheElementsAndStoresOnlyASelectedOne) {
  SetPath("List");
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id156");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Array member property");
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "List");
    EXPECT_EQ(Headers(dialog, "id12051"), (std::vector<std::string>{"No.", "String Elements"}));
    EXPECT_EQ(Column(dialog, "id12051", 0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(dialog, "id12051", 1), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    drive::Click(dialog, "id1");  // no row selected
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  ASSERT_TRUE(driven);
  EXPECT_EQ(TextOf("Pick"), "") << "OK with no row selected changes nothing";

  drive::WhenModal([&](QWidget* dialog) {
    SelectRow(dialog, "id12051", 1);
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  EXPECT_EQ(TextOf("Pick"), "Bob");
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty());
}

TEST_F(EngineWindows, AnUnresolvablePathEmptiesTheListAndSetFillsItAgain) {
  SetPath("Nowhere");
  sink.messages.clear();
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_TRUE(Headers(dialog, "id12051").empty()) << "no columns";
    EXPECT_TRUE(Column(dialog, "id12051", 0).empty());
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back(), "Unable to resolve path(Nowhere) specified path maybe incorrect");
    drive::Type(dialog, "id12030", "List");
    drive::Click(dialog, "id12040");
    EXPECT_EQ(Column(dialog, "id12051", 1), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    SelectRow(dialog, "id12051", 2);
    drive::Click(dialog, "id2");
  });
  EXPECT_EQ(EditInstance("Pick", 0), S_OK);
  EXPECT_EQ(TextOf("Pick"), "") << "Cancel stores no element";
  Variant member, path;
  ASSERT_EQ(ovobj::ovGetProperty(RootObject().Get(), "Pick", member.ReleaseAndGetAddressOf(), nullptr), S_OK);
  ASSERT_EQ(ovobj::ovGetProperty(member->pdispVal, "PathToArray", path.ReleaseAndGetAddressOf(), nullptr), S_OK);
  std::string stored;
  path.ToUtf8(&stored);
  EXPECT_EQ(stored, "List") << "Set stored the path";
}

TEST_F(EngineWindows, TheMemberDropDownStoresOnEnterAndNothingOnEscape) {
  SetPath("List");
  const OvRect cell{10, 20, 110, 38};
  WhenListShows(77, [&](QListWidget* list) {
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->geometry(), QRect(10, 20, 100, 180)) << "ten cell heights";
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentRow(), -1) << "the member is empty";
    list->setCurrentRow(2);
    Press(list, Qt::Key_Escape);
  });
  EXPECT_EQ(EditInstance("Pick", engine::kEditInPlace, HandleOf(parent_.get()), &cell, 77), S_OK);
  EXPECT_EQ(TextOf("Pick"), "") << "Escape stores nothing";
  // The wait cursor showed while the list filled, and is gone.
  const auto cursors = ui->CallsOf(ui::UiCallKind::WaitCursor);
  ASSERT_EQ(cursors.size(), 2u);
  EXPECT_TRUE(cursors[0].on);
  EXPECT_FALSE(cursors[1].on);

  ASSERT_EQ(ovobj::ovSetProperty(RootObject().Get(), "Pick", *Variant("bob").Get()), S_OK);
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
    drive::Type(dialog, "id12030", "2");
    drive::Click(dialog, "id12034");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditType(modeType_->GetType()), S_OK);
  ASSERT_TRUE(driven);
  auto* modes = dynamic_cast<engine::FStaticEnumType*>(modeType_->GetType());
  ASSERT_EQ(modes->Elements().size(), 3u);
  EXPECT_EQ(modes->Elements()[2].name, "Forward");
  EXPECT_EQ(modes->Elements()[2].value, 2);
}

TEST_F(EngineWindows, EditInstanceChoosesAnElementInTheDialogOrInPlace) {
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id153");
    EXPECT_FALSE(drive::IsShown(dialog, "id12013")) << "None is for flags";
    SelectRow(dialog, "id12039", 1);
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditInstance("Mode", 0), S_OK);
  EXPECT_EQ(TextOf("Mode"), "Snapshot");

  const OvRect cell{0, 0, 80, 16};
  WhenListShows(1000, [&](QListWidget* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Dynaset", "Snapshot"}));
    EXPECT_EQ(list->currentRow(), 1) << "the current value";
    EXPECT_EQ(list->height(), 160);
    list->setCurrentRow(0);
    Press(list, Qt::Key_Enter);
  });
  EXPECT_EQ(EditInstance("Mode", engine::kEditInPlace, HandleOf(parent_.get()), &cell, 1000), S_OK);
  EXPECT_EQ(TextOf("Mode"), "Dynaset");
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::Beep).empty());
}

TEST_F(EngineWindows, CreateLinkFromFileStoresTheChosenFullPathName) {
  const std::string file = File("linked.txt");
  std::ofstream(file) << "linked\n";
  ui->fileAnswers.push_back(std::nullopt);  // cancelled
  ui->fileAnswers.push_back(file);
  EXPECT_EQ(EditInstance("Link", 0), S_FALSE);
  EXPECT_EQ(TextOf("Link"), "");
  EXPECT_EQ(EditInstance("Link", 0), S_OK);
  EXPECT_EQ(TextOf("Link"), file);
  const auto prompts = ui->CallsOf(ui::UiCallKind::PromptOpenFile);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].prompt.title, "Create Link From File");
  EXPECT_EQ(prompts[0].prompt.flags & (ui::kOfnHideReadOnly | ui::kOfnPathMustExist | ui::kOfnFileMustExist),
            ui::kOfnHideReadOnly | ui::kOfnPathMustExist | ui::kOfnFileMustExist);
  ASSERT_EQ(prompts[0].prompt.filters.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.filters[0].pattern, "*.*");
}

}  // namespace
}  // namespace qm::objdb::views
