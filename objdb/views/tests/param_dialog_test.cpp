// The Edit Parameter dialog and the list controls, driven as a user would (offscreen; the Xvfb test
// saves a screenshot). The type "User" is read from a .dtx text through the engine.
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/param_dialog.h"
#include "objdb/views/tests/param_model.h"
#include "platform/storage/storage.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <QApplication>
#include <QMouseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SetInt;
using testing::TypePath;

// An unopenable file gives an empty string here, not a failure, so the first sign of a missing
// fixture is in the test that reads the text. Binary mode hands the bytes over unchanged.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(QM_TEST_SOURCE_DIR) + "/objdb/views/tests/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A type's text form (what the document's text file holds for it), and reading one into a type.
std::string TextOfType(IFType* type) {
  // The text comes through the type's IDataObject as CF_TEXT on a stream. ReadType uses the same
  // format for the way back, so the two must change together.
  com::ComPtr<IDataObject> data;
  EXPECT_EQ(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  EXPECT_EQ(data->GetData(&format, &medium), S_OK);
  std::string text;
  if (medium.pstm) {
    // The stream may come back positioned at the end of what was written to it, so it is rewound
    // before reading.
    LARGE_INTEGER start{};
    medium.pstm->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    // Read also succeeds at the end of the stream, so a count of zero has to end the loop as well
    // as a failure. A text of 5000 bytes read in full blocks arrives as 4096, then 904, then 0.
    ULONG got = 0;
    while (SUCCEEDED(medium.pstm->Read(buffer, sizeof buffer, &got)) && got) text.append(buffer, got);
  }
  // This lets go of the stream in the medium, so it must follow the read loop; the text is already
  // a copy.
  ReleaseStgMedium(&medium);
  return text;
}

// The result of SetData goes back to the caller, which asserts on it; the steps before it are only
// expected to succeed and do not stop the function.
HRESULT ReadType(IFType* type, const std::string& text) {
  com::ComPtr<IDataObject> data;
  EXPECT_EQ(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  com::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
  // Writing leaves the stream at its end. Without the rewind, a reader starting at the current
  // position would find no text.
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  // The medium only borrows the stream: FALSE in SetData leaves ownership with the caller, and the
  // ComPtr releases it. Calling ReleaseStgMedium here as well would release it twice.
  medium.pstm = stream.Get();
  return data->SetData(&format, &medium, FALSE);
}

// The model with "User" read from its .dtx text instead of built property by property.
class EditParameter : public testing::ParamModel {
 protected:
  // Calls ModelTest's SetUp directly and not ParamModel's, then does the remaining steps itself.
  // The object "User" must exist before the text is read into it, and its properties exist only
  // after that.
  void SetUp() override {
    ModelTest::SetUp();
    BuildKinds();
    user = AddObject("User");
    ASSERT_EQ(ReadType(user->GetType(), Fixture("user_type.dtx")), S_OK);
    // Checks that the text produced all five properties, so that a partly read fixture stops here
    // and not in a later lookup by name.
    ASSERT_EQ(FolderOf(user.Get())->GetCount(), 5);
    Prop(user.Get(), "call")->SetLocalBlockNo(callBlock);
  }
};

// Three openings of the dialog on one parameter, each starting from what the previous one stored:
// 12 as a constant, then a reference to b, then a cancel. The path holds only the type itself,
// which is what makes Indirect available; compare the instance test below.
TEST_F(EditParameter, TypeContextConstantThenIndirect) {
  TypePath page(user->GetType());
  // The 7 is set before any editing so that the indirect step can show it in the value column,
  // distinct from the constant 12.
  SetInt(Prop(user.Get(), "b"), page.get(), 7);
  CParamListCtrl list;
  list.InitColumns();
  IFPropertyDesc* call = Prop(user.Get(), "call");
  IFPropertyDesc* arg = Prop(method.Get(), "arg");
  // The 1 means success and is not a row count: the method has two parameters, arg and label,
  // hence the two rows checked next.
  ASSERT_EQ(list.FillParameters(call, page.get()), 1);
  ASSERT_EQ(list.model()->rowCount(), 2);
  EXPECT_EQ(list.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), " Value");

  // A constant: the dialog opens on the stored one, lists a and b as possible targets.
  bool driven = false;
  // The driver is registered first because EditParameter does not return until the dialog closes,
  // so the callback must end by closing it. The driven flag proves that the callback ran;
  // otherwise its expectations could be skipped unnoticed.
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id172");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Parameter");
    EXPECT_EQ(drive::TextOf(dialog, "id1109"), "arg");
    EXPECT_EQ(drive::TextOf(dialog, "id1110"), "Integer");
    EXPECT_TRUE(drive::IsChecked(dialog, "id1111"));
    EXPECT_FALSE(drive::IsChecked(dialog, "id1112"));
    EXPECT_EQ(drive::TextOf(dialog, "id1113"), "0");
    EXPECT_FALSE(drive::IsEnabled(dialog, "id1118"));
    EXPECT_FALSE(drive::IsShown(dialog, "id1141"));
    // Of User's five properties only these two are offered, as they are the ones that come before
    // call.
    EXPECT_EQ(drive::EntriesOf(dialog, "id1118"), (std::vector<std::string>{"a", "b"}));
    drive::Type(dialog, "id1113", "12");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(list.EditParameter(arg), 1);
  EXPECT_TRUE(driven);
  // The list is filled again before its cells are read, so the check covers the stored value. The
  // cells are name, type, value and the name of the source property, which is empty for a
  // constant.
  ASSERT_EQ(list.FillParameters(call, page.get()), 1);
  EXPECT_EQ(list.Rows().Rows()[0].cells, (std::vector<std::string>{"arg", "Integer", "12", ""}));
  EXPECT_NE(TextOfType(user->GetType()).find("arg = 12"), std::string::npos) << TextOfType(user->GetType());

  // Indirect: the explanation names the property; Constant after Indirect keeps it shown.
  driven = false;
  // Going Indirect, Constant, Indirect checks that the constant's field and the list of targets
  // swap their enabled state each time. The last click leaves Indirect chosen before b is picked.
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    drive::Click(dialog, "id1112");
    EXPECT_TRUE(drive::IsShown(dialog, "id1141"));
    EXPECT_EQ(drive::TextOf(dialog, "id1141"),
              "Only those properties appearing before call can be passed in as parameters.");
    EXPECT_FALSE(drive::IsEnabled(dialog, "id1113"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "id1118"));
    drive::Click(dialog, "id1111");
    EXPECT_TRUE(drive::IsShown(dialog, "id1141"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "id1113"));
    drive::Click(dialog, "id1112");
    EXPECT_TRUE(drive::Choose(dialog, "id1118", "b"));
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(list.EditParameter(arg), 1);
  EXPECT_TRUE(driven);
  ASSERT_EQ(list.FillParameters(call, page.get()), 1);
  // The value column follows the reference to b and shows its 7, while the type's text below keeps
  // the reference and not the number.
  EXPECT_EQ(list.Rows().Rows()[0].cells, (std::vector<std::string>{"arg", "Integer", "7", "b"}));
  EXPECT_NE(TextOfType(user->GetType()).find("arg Indirect = b"), std::string::npos) << TextOfType(user->GetType());

  // Opened again: Indirect checked with b selected; Cancel stores nothing.
  driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_TRUE(drive::IsChecked(dialog, "id1112"));
    EXPECT_FALSE(drive::IsChecked(dialog, "id1111"));
    EXPECT_EQ(drive::TextOf(dialog, "id1118"), "b");
    drive::Click(dialog, "id2");
  });
  // EditParameter answers 2 when the dialog is left through id2, and 1 when it is accepted through
  // id1.
  EXPECT_EQ(list.EditParameter(arg), 2);
  EXPECT_TRUE(driven);
}

TEST_F(EditParameter, LongConstantIsShownWholeAndRefused) {
  TypePath page(user->GetType());
  CParamListCtrl list;
  IFPropertyDesc* call = Prop(user.Get(), "call");
  IFPropertyDesc* label = Prop(method.Get(), "label");
  ASSERT_EQ(list.FillParameters(call, page.get()), 1);
  // 95 + 4 = 99 characters, above the 79 named in the refusal. The different ending would expose a
  // text cut short on display.
  const std::string longText = std::string(95, 'L') + "tail";
  // The dialog itself refuses a text this long, so a replacement runner stores it: it fills in a
  // constant and returns 1 as an accepted dialog does. The real runner is put back before the next
  // edit.
  list.SetDialogRunner([&](OvStack*, IFPropertyDesc*, IFPropertyDesc*, ParamChoice* choice) {
    choice->mode = 1;
    choice->text = longText;
    return 1;
  });
  ASSERT_EQ(list.EditParameter(label), 1);
  list.SetDialogRunner(RunParamDialog);
  // Must be in place before the dialog opens, so that the beep of the refusal is recorded.
  ui::ScopedScriptedUi ui;
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(drive::TextOf(dialog, "id1113"), longText);
    drive::Click(dialog, "id1");
    // Still open, with the reason in its status line.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(drive::TextOf(dialog, "status").find("79"), std::string::npos);
    drive::Type(dialog, "id1113", "short");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(list.EditParameter(label), 1);
  EXPECT_TRUE(driven);
  // One beep for two accepting clicks: the long text was refused and "short" was taken.
  EXPECT_EQ(ui->CallsOf(ui::UiCallKind::Beep).size(), 1u);
  ASSERT_EQ(list.FillParameters(call, page.get()), 1);
  EXPECT_EQ(list.Rows().Rows()[1].cells[2], "short");
}

TEST_F(EditParameter, InstanceContextOffersOnlyAConstant) {
  // An object that holds a User: the path into it has two items once the property is pushed.
  auto doc = AddObject("Doc");
  ASSERT_EQ(AddProperty(doc.Get(), "u", user.Get()), S_OK);
  TypePath page(doc->GetType());
  IFPropertyDesc* u = Prop(doc.Get(), "u");
  OvValue held = 0;
  // The held User is fetched first because the stack item pairs the property with its value.
  ASSERT_EQ(u->GetValueDirect(page.get(), &held, -1, 0), S_OK);
  OvStackItem item{u, held, -1, 0, 0};
  ASSERT_EQ(ovobj::ovPushStack(page.get(), &item), S_OK);
  CParamListCtrl list;
  ASSERT_EQ(list.FillParameters(Prop(user.Get(), "call"), page.get()), 1);
  ASSERT_NE(list.Rows().CurrentPath(), nullptr);
  // Two items, Doc and the User under u, where the other tests have one. This depth is what the
  // disabled Indirect controls below go with.
  EXPECT_EQ(list.Rows().CurrentPath()->count, 2);
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_TRUE(drive::IsChecked(dialog, "id1111"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "id1112"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "id1116"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "id1118"));
    drive::Click(dialog, "id1112");  // disabled: nothing changes
    EXPECT_TRUE(drive::IsChecked(dialog, "id1111"));
    drive::Type(dialog, "id1113", "33");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(list.EditParameter(Prop(method.Get(), "arg")), 1);
  ASSERT_TRUE(driven);
  ASSERT_EQ(list.FillParameters(Prop(user.Get(), "call"), page.get()), 1);
  EXPECT_EQ(list.Rows().Rows()[0].cells[2], "33");
}

TEST_F(EditParameter, PressBesideTheRowsKeepsTheSelection) {
  CPropListCtrl list;
  list.InitColumns();
  list.AttachType(user->GetType(), nullptr);
  ASSERT_EQ(list.FillProperties(), 1);
  list.resize(500, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect second = list.visualRect(list.model()->index(1, 0));
  // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
  // list. It also needs the list shown and laid out, hence the wait above.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  EXPECT_EQ(list.CurrentRow(), 1);
  EXPECT_EQ(list.SelectedRow(), 1);
  // A point near the bottom of the 400 high list, where there is no row. The current row is lost,
  // but the selected row stays at 1.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 390));
  EXPECT_EQ(list.CurrentRow(), -1);
  EXPECT_EQ(list.SelectedRow(), 1);
}

// A refill (an edit refills the list after every change) keeps the row the user chose, so that the next
// edit lands on the same property.
TEST_F(EditParameter, ARefillKeepsTheChosenRow) {
  CPropListCtrl list;
  list.InitColumns();
  list.AttachType(user->GetType(), nullptr);
  ASSERT_EQ(list.FillProperties(), 1);
  ASSERT_GE(list.model()->rowCount(), 2);
  list.resize(500, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect second = list.visualRect(list.model()->index(1, 0));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  ASSERT_EQ(list.SelectedRow(), 1);
  // The name is kept as well as the index, since row 1 could hold another property after the
  // refill.
  const std::string chosen = list.Rows().Rows()[1].cells[0];
  ASSERT_EQ(list.FillProperties(), 1);
  EXPECT_EQ(list.SelectedRow(), 1);
  EXPECT_EQ(list.Rows().Rows()[static_cast<std::size_t>(list.SelectedRow())].cells[0], chosen);
}

// A double click on a row opens the value editor of its property through the engine, which reaches
// the view services (here the headless stand-in, which records the sheet it was asked for).
TEST_F(EditParameter, DoubleClickOpensTheRowsValueEditor) {
  auto& headless = engine::GetHeadlessViewServices();
  // The recorder is shared beyond this test, so calls are cleared both before and after; leftovers
  // would upset the count of one.
  headless.ClearCalls();
  CPropListCtrl list;
  list.InitColumns();
  list.AttachType(user->GetType(), nullptr);
  ASSERT_EQ(list.FillProperties(), 1);
  list.resize(500, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect first = list.visualRect(list.model()->index(0, 0));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  ASSERT_EQ(headless.Calls().size(), 1u);
  const engine::ViewCall& call = headless.Calls()[0];
  EXPECT_EQ(call.service, engine::ViewService::CreateInstancePropertySheet);
  EXPECT_EQ(call.title, "Edit Property a");
  EXPECT_EQ(call.mode, engine::kSheetModeEdit);
  EXPECT_EQ(call.parent, HandleOf(&list));
  headless.ClearCalls();
}

// On a virtual X server: the dialog over the document, as a PNG in the build tree.
TEST_F(EditParameter, XvfbScreenshotOfTheDialog) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  TypePath page(user->GetType());
  CParamListCtrl list;
  ASSERT_EQ(list.FillParameters(Prop(user.Get(), "call"), page.get()), 1);
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    drive::Click(dialog, "id1112");
    // Lets the event loop run so that the change made by the click is painted before the picture
    // is taken.
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "edit-parameter");
    drive::Click(dialog, "id2");
  });
  EXPECT_EQ(list.EditParameter(Prop(method.Get(), "arg")), 2);
  // A non-empty path also proves that the callback ran, so no separate flag is needed.
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(std::filesystem::file_size(saved), 1000u);
}

}  // namespace
}  // namespace qm::objdb::views
