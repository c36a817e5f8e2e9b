// The script editor on methods of engine types: a type "Base" declares "Size", "Derived" inherits
// it (the engine's method kind comes later: a string-valued member stands in for the
// method, since the editor reads only its name, owner and value flags). Driven as a user would
// (offscreen; the Xvfb test saves a screenshot).
#include "objdb/flags.h"
#include "objdb/views/windows/script_editor.h"
#include "objdb/views/tests/editor_model.h"
#include "platform/com/core/task_mem.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::EditorModel;

// Drives EditScript through its modal dialog and checks what comes back in the caller's variables.
// A dialog test first leaves a lambda with WhenModal, then calls Edit; the lambda clicks and types
// while EditScript is still running, and the results land in a Run. The fixture supplies Base,
// which declares Size, and Derived, which inherits it, so one member can be edited as own,
// inherited or overridden. Texts go in as CoTaskMemAlloc copies because the editor takes them over
// and Run frees what comes back.
char* TaskText(const char* text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

TEST(ScriptLines, NumbersOnlyTheVisibleLines) {
  struct Case {
    int first, visible, count;
    std::string text;
  };
  // The first line counts from zero while the printed numbers count from one: first 2 with 3
  // visible of 5 gives 3, 4, 5. The line count cuts the range short, so first 4 with 10 visible of
  // 5 prints just 5, and no lines or no visible rows print nothing.
  const Case cases[] = {
      {0, 3, 5, "1\n2\n3\n"}, {2, 3, 5, "3\n4\n5\n"}, {4, 10, 5, "5\n"}, {0, 10, 0, ""}, {0, 0, 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LineNumberText(c.first, c.visible, c.count), c.text) << c.first;
  EXPECT_EQ(OverrideBody("Size"), "Size = Base.Size");
}

class ScriptEditor : public EditorModel {
 protected:
  // Size is added to Base before Derived is made from it, so Derived has the member by inheritance
  // and no test adds it there.
  void SetUp() override {
    EditorModel::SetUp();
    base = AddObject("Base");
    com::ComPtr<IFTypeDescRecord> text;
    ASSERT_EQ(Palette()->FindType("String", &text), S_OK);
    ASSERT_EQ(AddProperty(base.Get(), "Size", text.Get()), S_OK);
    com::ComPtr<IUnknown> collection;
    ASSERT_EQ(root->GetCollection(1, &collection, 0, 0), S_OK);
    com::ComPtr<IFTypePalette> palette;
    collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
    IFType* made = nullptr;
    ASSERT_EQ(base->GetType()->DeriveType("Derived", 0, palette.Get(), &made), S_OK);
    derived = com::ComPtr<IFType>::Adopt(made);
    ASSERT_EQ(palette->FindType("Integer", &integer), S_OK);
    ASSERT_EQ(palette->FindType("String", &stringType), S_OK);
  }
  OvStack* PathOf(IFType* type) { return engine::AsTypeBase(type)->OwnStack(); }
  IFPropertyDesc* Member(IFType* type, const char* name) {
    auto* folder = engine::AsTypeBase(type)->Folder();
    const INT index = folder->FindByName(name);
    return index < 0 ? nullptr : folder->GetAt(index);
  }
  // Runs the editor on the member as the engine's method kind would: both texts task-allocated.
  struct Run {
    // Starts as a failure, so a Run that never got through EditScript cannot pass for S_OK or
    // S_FALSE.
    HRESULT hr = E_FAIL;
    char* body = nullptr;
    char* arguments = nullptr;
    DWORD kind = 0;
    IFTypeDescRecord* chosen = nullptr;
    // Releases whatever the editor left behind. CoTaskMemFree accepts null, but a null chosen, as
    // after an edit that changed nothing, has to be skipped.
    ~Run() {
      CoTaskMemFree(body);
      CoTaskMemFree(arguments);
      if (chosen) chosen->Release();
    }
  };
  // The body, kind and arguments go in and come out through the same variables, so after the call
  // they hold the editor's answer, not the input. Integer is the return type shown at the start,
  // and chosen receives the one picked.
  void Edit(IFType* type, const char* member, const char* body, DWORD kind, const char* arguments, Run* run) {
    OvStackItem item{Member(type, member), 0, -1, 0, 0};
    run->body = TaskText(body);
    run->arguments = arguments ? TaskText(arguments) : nullptr;
    run->kind = kind;
    run->hr = EditScript(PathOf(type), &item, &run->body, integer.Get(), &run->chosen, &run->kind, &run->arguments);
  }

  com::ComPtr<IFTypeDescRecord> base, integer, stringType;
  com::ComPtr<IFType> derived;
  ui::ScopedScriptedUi ui;
};

TEST_F(ScriptEditor, AnInheritedMethodNotOverriddenAnswersFalseAndWritesNothing) {
  ASSERT_NE(Member(derived.Get(), "Size"), nullptr);
  DWORD flags = 0;
  ASSERT_EQ(Member(derived.Get(), "Size")->GetValueStatus(PathOf(derived.Get()), &flags, -1, 0), S_OK);
  ASSERT_NE(flags & OvValueFlags::Default, 0u) << "an inherited value starts as the default";
  // Expectations inside the lambda count only if the dialog opens, so the flag proves that it did.
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id156");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Script: Size");
    EXPECT_FALSE(drive::IsEnabled(dialog, "id12030"));
    EXPECT_TRUE(drive::IsShown(dialog, "id1137"));
    EXPECT_EQ(drive::TextOf(dialog, "id1137"), kOverrideText);
    for (const char* control : {"id12044", "id12045", "id12046", "id1149", "id1136"})
      EXPECT_FALSE(drive::IsEnabled(dialog, control)) << control;
    EXPECT_FALSE(drive::IsShown(dialog, "id3"));
    drive::Click(dialog, "id1");
  });
  Run run;
  Edit(derived.Get(), "Size", "Size = 1", kScriptKindVBScript, " Long a", &run);
  EXPECT_TRUE(driven);
  EXPECT_EQ(run.hr, S_FALSE);
  // This holds on S_FALSE too: a caller that kept a second copy of the old pointer must neither
  // read nor free it.
  EXPECT_EQ(run.body, nullptr) << "the texts given were the editor's; nothing is left pointing at them";
  EXPECT_EQ(run.arguments, nullptr);
  EXPECT_EQ(run.kind, kScriptKindVBScript);
  EXPECT_EQ(run.chosen, nullptr);
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty());
}

TEST_F(ScriptEditor, OverrideAsksAndOnYesGivesTheBaseCall) {
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    // The button is a toggle. Its three clicks in this test go override, inherited, override, so
    // the dialog is overriding when id1 is pressed.
    drive::Click(dialog, "id1137");
    EXPECT_EQ(drive::TextOf(dialog, "id1137"), kRemoveOverrideText);
    EXPECT_TRUE(drive::IsEnabled(dialog, "id12030"));
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Size = Base.Size");
    // Remove Override gives the text back, read-only.
    drive::Click(dialog, "id1137");
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Size = 1\nSize = Size * 2");
    EXPECT_FALSE(drive::IsEnabled(dialog, "id12030"));
    drive::Click(dialog, "id1137");
    // No: the dialog stays open with nothing changed; Yes: accepted.
    drive::Click(dialog, "id1");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Size = Base.Size");
    drive::Click(dialog, "id1");
  });
  // Answers are used in order, one per box: No for the first id1 click, Yes for the second. They
  // must be queued before Edit, which does not return until the dialog closes.
  ui->messageAnswers = {ui::kIdNo, ui::kIdYes};
  Run run;
  Edit(derived.Get(), "Size", "Size = 1\nSize = Size * 2", kScriptKindJScript, nullptr, &run);
  EXPECT_TRUE(driven);
  const auto asked = ui->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].message.title, "Override");
  EXPECT_EQ(asked[0].message.text, "This will cause an override of Size\n\nProceed?\n");
  EXPECT_EQ(asked[0].message.buttons, ui::Buttons::YesNo);
  EXPECT_EQ(run.hr, S_OK);
  ASSERT_NE(run.body, nullptr);
  EXPECT_STREQ(run.body, "Size = Base.Size");
  EXPECT_EQ(run.arguments, nullptr) << "an empty argument edit gives no text";
  EXPECT_EQ(run.kind, kScriptKindJScript) << "the base's language stays";
  EXPECT_EQ(run.chosen, integer.Get());
}

TEST_F(ScriptEditor, AnOverriddenMethodOpensEditableAndOkReturnsAtOnce) {
  // Writing a status of 0 clears the Default flag, which turns the inherited value into Derived's
  // own before the editor opens.
  ASSERT_EQ(Member(derived.Get(), "Size")->SetValueStatus(PathOf(derived.Get()), 0, -1, 0), S_OK);
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_FALSE(drive::IsShown(dialog, "id1137"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "id12030"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "id12044"));
    drive::Type(dialog, "id12030", "Size = 3\nSize = Size + 1");
    drive::Click(dialog, "id1");
  });
  Run run;
  Edit(derived.Get(), "Size", "Size = 2", kScriptKindVBScript, " Long a", &run);
  EXPECT_EQ(run.hr, S_OK);
  // The text was typed with a bare \n, but the returned body has CR LF, so its one break becomes
  // \r\n.
  EXPECT_STREQ(run.body, "Size = 3\r\nSize = Size + 1");
  EXPECT_STREQ(run.arguments, " Long a");
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty());
}

TEST_F(ScriptEditor, AMethodOfItsOwnTypeChangesLanguageAndReturnType) {
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_FALSE(drive::IsShown(dialog, "id1137"));
    EXPECT_TRUE(drive::IsChecked(dialog, "id12044"));
    EXPECT_EQ(drive::TextOf(dialog, "id1149"), "Integer");
    // One line per line break, the empty line kept.
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "a = 1\n\nb = 2");
    auto* numbers = qobject_cast<QLabel*>(drive::Find(dialog, "id1151"));
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(numbers->text().toStdString(), "1\n2\n3\n");
    drive::Click(dialog, "id12046");
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), kDllBodyText);
    drive::Click(dialog, "id12046");
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), kDllBodyText) << "the kind already set changes nothing";
    // Going back to VBScript leaves the body empty; the text the editor opened with is not
    // restored once kDllBodyText has replaced it.
    drive::Click(dialog, "id12044");
    EXPECT_EQ(drive::TextOf(dialog, "id12030"), "");
    EXPECT_TRUE(drive::Choose(dialog, "id1149", "String"));
    drive::Type(dialog, "id1152", "");
    drive::Click(dialog, "id1");
  });
  Run run;
  Edit(base->GetType(), "Size", "a = 1\n\nb = 2", 7, " Long a", &run);
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_EQ(run.body, nullptr) << "an emptied body comes back as none";
  EXPECT_EQ(run.arguments, nullptr);
  EXPECT_EQ(run.kind, kScriptKindVBScript) << "an unknown kind opens as VBScript";
  EXPECT_EQ(run.chosen, stringType.Get());
}

TEST_F(ScriptEditor, CancelAnswersFalseAndTheDialogNeverShrinks) {
  drive::WhenModal([&](QWidget* dialog) {
    const QSize first = dialog->size();
    auto* body = drive::Find(dialog, "id12030");
    const QSize bodyFirst = body->size();
    // Asks for a size 50 by 40 below the opening one; the dialog must hold its opening size as the
    // minimum.
    dialog->resize(first.width() - 50, first.height() - 40);
    EXPECT_GE(dialog->width(), first.width());
    EXPECT_GE(dialog->height(), first.height());
    // Growth is measured from the opening size, so the extra 100 by 60 must go entirely to the
    // body edit.
    dialog->resize(first.width() + 100, first.height() + 60);
    EXPECT_EQ(body->width(), bodyFirst.width() + 100);
    EXPECT_EQ(body->height(), bodyFirst.height() + 60);
    drive::Click(dialog, "id2");
  });
  Run run;
  Edit(base->GetType(), "Size", "x = 1", kScriptKindJScript, " Long a", &run);
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(run.body, nullptr);
  EXPECT_EQ(run.kind, kScriptKindJScript);
}

// On a virtual X server: an inherited method being overridden, as a PNG in the build tree.
TEST_F(ScriptEditor, XvfbScreenshotOfTheEditor) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    drive::Click(dialog, "id1137");
    // Gives the event loop 200 ms to paint the toggled state before the picture is taken.
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "script-editor");
    drive::Click(dialog, "id2");
  });
  Run run;
  Edit(derived.Get(), "Size", "Size = Width * Height\nIf Size < 0 Then Size = 0", kScriptKindVBScript,
       " Long Width, Long Height", &run);
  EXPECT_EQ(run.hr, S_FALSE);
  // The file_size call below throws for a missing path, so an empty name has to stop the test
  // first.
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(std::filesystem::file_size(saved), 1000u);
}

}  // namespace
}  // namespace qm::objdb::views
