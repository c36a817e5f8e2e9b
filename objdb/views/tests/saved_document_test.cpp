// The value editors on real documents: each flow runs on a document made here, which is then saved
// as a compound file (.dtl) and as text (.dtx), opened again from the file and read back. A long
// string through Edit String, the script editor on the engine's Method kind (an override, Cancel and
// OK), and the array editor on an engine array (Add, Remove, Edit and Reset of its elements, also
// when some elements cannot be shown).
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/views/windows/array_editor.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/script_editor.h"
#include "objdb/views/windows/value_editors.h"
#include "platform/com/core/task_mem.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
namespace fs = std::filesystem;
using engine::FRootObjectType;

class SavedDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("ovview_saved_registry");
    // When the edit sheets' tests ran first in this process (the Xvfb runner runs them all in one),
    // the engine's classes are registered already.
    const HRESULT registered = tools::RegisterProcessKinds();
    ASSERT_TRUE(registered == S_OK || registered == CO_E_OBJISREG) << std::hex << registered;
  }
  void SetUp() override {
    folder_.emplace("ovview_saved");
    dir_ = folder_->path();
    live_ = engine::LiveRootCount();
    previous_ = engine::SetViewServices(&services_);
  }
  void TearDown() override {
    engine::SetViewServices(previous_);
    folder_.reset();
    EXPECT_EQ(engine::LiveRootCount(), live_) << "a document was not freed";
  }

  // A new document with the system types.
  static com::ComPtr<FRootObjectType> NewDocument() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(engine::CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    FRootObjectType* root = engine::AsRoot(type.Get());
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(root->InitDefaultValue(root->Null()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    return com::ComPtr<FRootObjectType>(root);
  }
  // Saves the document under `name` in the test's folder, closes it and opens the file again.
  com::ComPtr<FRootObjectType> SaveAndReopen(com::ComPtr<FRootObjectType>& doc, const std::string& name) {
    const std::string file = (dir_ / name).string();
    EXPECT_EQ(doc->SaveFile(file.c_str(), FALSE), S_OK) << name;
    doc->Close();
    doc.Reset();
    com::ComPtr<IFType> type;
    EXPECT_EQ(ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK) << name;
    return com::ComPtr<FRootObjectType>(engine::AsRoot(type.Get()));
  }
  static com::ComPtr<IFTypeDescRecord> Find(FRootObjectType* doc, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(doc->OwnPalette()->FindType(name, &record), S_OK) << name;
    return record;
  }
  static com::ComPtr<IFTypeDescRecord> AddObjectType(FRootObjectType* doc, const char* name) {
    com::ComPtr<IFType> type(new engine::FObjectType(nullptr, 0));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(doc->OwnPalette()->AddType(type.Get(), name, &record), S_OK) << name;
    return record;
  }
  static void AddProperty(FRootObjectType* doc, IFTypeDescRecord* owner, const char* name, const char* kind) {
    com::ComPtr<IFTypeDescRecord> type = Find(doc, kind);
    ASSERT_TRUE(type) << kind;
    ASSERT_EQ(engine::AsTypeBase(owner->GetType())->Folder()->AddProperty(nullptr, name, type.Get(), 0, 0), S_OK)
        << name;
  }
  // The path the type sheets edit on: the type's own, on its default value.
  static OvStack* PathOf(IFTypeDescRecord* owner) { return engine::AsTypeBase(owner->GetType())->OwnStack(); }
  static IFPropertyDesc* Prop(IFTypeDescRecord* owner, const char* name) {
    auto* folder = engine::AsTypeBase(owner->GetType())->Folder();
    const INT index = folder->FindByName(name);
    return index < 0 ? nullptr : folder->GetAt(index);
  }
  static std::string TextOf(IFTypeDescRecord* owner, const char* name) {
    IFPropertyDesc* property = Prop(owner, name);
    if (!property) return "<no property>";
    OvValue value = 0;
    if (FAILED(property->GetValue(PathOf(owner), &value, -1, 0))) return "<unreadable>";
    OvStackItem item{property, value, -1, 0, 0};
    std::string text;
    property->GetType()->ValueToString(PathOf(owner), &item, &text, 0);
    property->ReleaseValue(PathOf(owner), value);
    return text;
  }
  static void Set(IFTypeDescRecord* owner, const char* name, const std::string& text) {
    IFPropertyDesc* property = Prop(owner, name);
    ASSERT_NE(property, nullptr) << name;
    OvStackItem made{property, 0, -1, 0, 0};
    ASSERT_EQ(property->GetType()->StringToValue(PathOf(owner), &made, text.c_str(), TRUE, 0), S_OK) << name;
    ASSERT_EQ(property->SetValue(PathOf(owner), made.data, -1, 0, FALSE), S_OK) << name;
  }
  static DWORD FlagsOf(IFTypeDescRecord* owner, const char* name) {
    DWORD flags = 0;
    EXPECT_EQ(Prop(owner, name)->GetValueStatus(PathOf(owner), &flags, -1, 0), S_OK) << name;
    return flags;
  }
  // Opens the property's editor as the engine's callers do (EditInstance, edit flags 2) with the
  // value read through the path; the value is given back afterwards.
  static HRESULT EditThroughEngine(IFTypeDescRecord* owner, const char* name) {
    IFPropertyDesc* property = Prop(owner, name);
    if (!property) return E_INVALIDARG;
    OvValue value = 0;
    HRESULT hr = property->GetValue(PathOf(owner), &value, -1, 0);
    if (FAILED(hr)) return hr;
    OvStackItem item{property, value, -1, 0, 0};
    DWORD_PTR word = 0;
    hr = property->GetType()->EditInstance(PathOf(owner), &item, 0, 0, 2, 0, &word);
    property->ReleaseValue(PathOf(owner), value);
    return hr;
  }

  void LongStringRoundTrip(const char* file);

  QtViewServices services_;
  engine::ViewServices* previous_ = nullptr;
  ui::ScopedScriptedUi ui;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  LONG live_ = 0;
};

constexpr const char* kFiles[] = {"doc.dtl", "doc.dtx"};

// ---- Edit String ------------------------------------------------------------------------------------

// A 100 kB text through Edit String (OK without a change), saved as `file`, reopened, confirmed again
// and saved once more: byte for byte the same each time.
void SavedDocument::LongStringRoundTrip(const char* file) {
  std::string stored;
  for (int line = 0; stored.size() < 100 * 1024; ++line)
    stored += "line " + std::to_string(line) + " of the notes, with a tab\tand \"quotes\"" +
              (line % 5 == 4 ? "\r\n\r\n" : "\r\n");
  stored += "last\r\n";
  {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::ComPtr<IFTypeDescRecord> templ = AddObjectType(doc.Get(), "Template");
    AddProperty(doc.Get(), templ.Get(), "Notes", "LongString");
    Set(templ.Get(), "Notes", stored);
    bool driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id173");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(EditThroughEngine(templ.Get(), "Notes"), S_OK);
    EXPECT_TRUE(driven);
    ASSERT_EQ(TextOf(templ.Get(), "Notes"), stored);
    templ.Reset();

    com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
    ASSERT_TRUE(reopened);
    templ = Find(reopened.Get(), "Template");
    ASSERT_TRUE(templ);
    EXPECT_EQ(TextOf(templ.Get(), "Notes"), stored);
    // Opened again and confirmed without a change: still byte for byte the same, and again after
    // another save.
    drive::WhenModal([&](QWidget* dialog) { drive::Click(dialog, "id1"); });
    EXPECT_EQ(EditThroughEngine(templ.Get(), "Notes"), S_OK);
    EXPECT_EQ(TextOf(templ.Get(), "Notes"), stored);
    templ.Reset();
    com::ComPtr<FRootObjectType> again = SaveAndReopen(reopened, std::string("again_") + file);
    ASSERT_TRUE(again);
    templ = Find(again.Get(), "Template");
    ASSERT_TRUE(templ);
    EXPECT_EQ(TextOf(templ.Get(), "Notes"), stored);
    templ.Reset();
    again->Close();
  }
}

TEST_F(SavedDocument, AHundredKilobyteStringThroughEditStringComesBackUnchangedFromACompoundFile) {
  LongStringRoundTrip("doc.dtl");
}

TEST_F(SavedDocument, AHundredKilobyteStringThroughEditStringComesBackUnchangedFromATextFile) {
  LongStringRoundTrip("doc.dtx");
}

// ---- The script editor -----------------------------------------------------------------------------

char* TaskText(const char* text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// "Base" declares the members "Size" and "Area"; "Derived" inherits both. String-valued members stand
// in for the methods (the editor reads only a member's name, owner and value flags), and the test
// stores the body the editor hands back as the method kind would; SavedMethod below runs the same
// flows on the engine's Method kind.
TEST_F(SavedDocument, OverrideOkAndYesStoreTheBaseCallAndAnInheritedMemberLeftAloneWritesNothing) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::ComPtr<IFTypeDescRecord> base = AddObjectType(doc.Get(), "Base");
    AddProperty(doc.Get(), base.Get(), "Size", "String");
    AddProperty(doc.Get(), base.Get(), "Area", "String");
    Set(base.Get(), "Size", "Size = 1");
    Set(base.Get(), "Area", "Area = 2");
    IFType* made = nullptr;
    ASSERT_EQ(base->GetType()->DeriveType("Derived", 0, doc->OwnPalette(), &made), S_OK);
    made->Release();
    com::ComPtr<IFTypeDescRecord> derived = Find(doc.Get(), "Derived");
    ASSERT_TRUE(derived);
    ASSERT_NE(FlagsOf(derived.Get(), "Size") & OvValueFlags::Default, 0u) << "inherited values start as defaults";
    com::ComPtr<IFTypeDescRecord> integer = Find(doc.Get(), "Integer");

    ui->ClearCalls();
    ui->messageAnswers = {ui::kIdYes};
    drive::WhenModal([&](QWidget* dialog) {
      drive::Click(dialog, "id1137");
      EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Size = Base.Size");
      drive::Click(dialog, "id1");
    });
    OvStackItem item{Prop(derived.Get(), "Size"), 0, -1, 0, 0};
    char* body = TaskText("Size = 1");
    char* arguments = nullptr;
    DWORD kind = kScriptKindVBScript;
    IFTypeDescRecord* chosen = nullptr;
    ASSERT_EQ(EditScript(PathOf(derived.Get()), &item, &body, integer.Get(), &chosen, &kind, &arguments), S_OK);
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "Size = Base.Size");
    Set(derived.Get(), "Size", body);
    CoTaskMemFree(body);
    CoTaskMemFree(arguments);
    if (chosen) chosen->Release();
    EXPECT_EQ(ui->CallsOf(ui::UiCallKind::MessageBox).size(), 1u);

    // The member left inherited: OK answers S_FALSE and nothing is written.
    drive::WhenModal([&](QWidget* dialog) { drive::Click(dialog, "id1"); });
    OvStackItem area{Prop(derived.Get(), "Area"), 0, -1, 0, 0};
    body = TaskText("Area = 2");
    chosen = nullptr;
    EXPECT_EQ(EditScript(PathOf(derived.Get()), &area, &body, integer.Get(), &chosen, &kind, &arguments), S_FALSE);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(chosen, nullptr);
    base.Reset();
    derived.Reset();
    integer.Reset();

    com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
    ASSERT_TRUE(reopened);
    base = Find(reopened.Get(), "Base");
    derived = Find(reopened.Get(), "Derived");
    ASSERT_TRUE(base && derived);
    EXPECT_EQ(TextOf(derived.Get(), "Size"), "Size = Base.Size");
    EXPECT_EQ(FlagsOf(derived.Get(), "Size") & OvValueFlags::Default, 0u) << "the override is the type's own";
    EXPECT_EQ(TextOf(base.Get(), "Size"), "Size = 1");
    EXPECT_EQ(TextOf(derived.Get(), "Area"), "Area = 2");
    EXPECT_NE(FlagsOf(derived.Get(), "Area") & OvValueFlags::Default, 0u) << "still inherited";
    base.Reset();
    derived.Reset();
    reopened->Close();
  }
}

// ---- The script editor on the engine's Method kind ---------------------------------------------------

// Properties of the system type "Method" hold a method text (return type, language, declaration and
// body); the engine's EditInstance opens the script editor on them and stores what it confirms.
class SavedMethod : public SavedDocument {
 protected:
  static engine::FScriptType* MethodKind(FRootObjectType* doc) {
    com::ComPtr<IFTypeDescRecord> record = Find(doc, "Method");
    return record ? dynamic_cast<engine::FScriptType*>(record->GetType()) : nullptr;
  }
  // Writes the method text of the owner's Method property as a confirmed edit does.
  static void Write(FRootObjectType* doc, IFTypeDescRecord* owner, const char* name, const char* body, DWORD kind) {
    engine::FScriptType* method = MethodKind(doc);
    ASSERT_NE(method, nullptr);
    OvStackItem item{Prop(owner, name), 0, -1, 0, 0};
    ASSERT_EQ(method->UpdateMethodValue(PathOf(owner), &item, body, Find(doc, "Integer").Get(), kind, ""), S_OK);
  }
  static std::string MethodText(FRootObjectType* doc, IFTypeDescRecord* owner, const char* name) {
    engine::FScriptType* method = MethodKind(doc);
    if (!method || !Prop(owner, name)) return "<no method>";
    OvStackItem item{Prop(owner, name), 0, -1, 0, 0};
    std::string text;
    if (FAILED(method->ReadMethodText(PathOf(owner), &item, &text))) return "<unreadable>";
    return text;
  }
  // The engine's EditInstance on the property (edit flags 2) with its stored value, as the type
  // sheet's Edit Property calls it (reading a method's value would run it); answers the editor's word.
  static DWORD_PTR EditWord(IFTypeDescRecord* owner, const char* name) {
    IFPropertyDesc* property = Prop(owner, name);
    if (!property) return 99;
    OvValue value = 0;
    if (FAILED(property->GetValueDirect(PathOf(owner), &value, -1, 0))) return 98;
    OvStackItem item{property, value, -1, 0, 0};
    DWORD_PTR word = 97;
    EXPECT_EQ(property->GetType()->EditInstance(PathOf(owner), &item, 0, 0, 2, 0, &word), S_OK);
    engine::ReleaseDirectValue(property, PathOf(owner), value);
    return word;
  }
  // "Base" with the methods "Size" and "Area", and "Derived", which inherits both.
  static void MakeBaseAndDerived(FRootObjectType* doc) {
    com::ComPtr<IFTypeDescRecord> base = AddObjectType(doc, "Base");
    AddProperty(doc, base.Get(), "Size", "Method");
    AddProperty(doc, base.Get(), "Area", "Method");
    Write(doc, base.Get(), "Size", "Size = 1", engine::kScriptVBScript);
    Write(doc, base.Get(), "Area", "Area = 2", engine::kScriptVBScript);
    IFType* made = nullptr;
    ASSERT_EQ(base->GetType()->DeriveType("Derived", 0, doc->OwnPalette(), &made), S_OK);
    made->Release();
  }
};

TEST_F(SavedMethod, CancelKeepsTheMethodAndOkStoresTheEditedOne) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::ComPtr<IFTypeDescRecord> shape = AddObjectType(doc.Get(), "Shape");
    AddProperty(doc.Get(), shape.Get(), "Area", "Method");
    Write(doc.Get(), shape.Get(), "Area", "Area = 6 * 7", engine::kScriptVBScript);
    const std::string before = MethodText(doc.Get(), shape.Get(), "Area");
    ASSERT_EQ(before, "Integer VB\nArea = 6 * 7");

    bool driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id156");
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Script: Area");
      EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Area = 6 * 7");
      EXPECT_TRUE(drive::IsChecked(dialog, "id12044")) << "VBScript";
      EXPECT_EQ(drive::TextOf(dialog, "id1149"), "Integer");
      EXPECT_FALSE(drive::IsShown(dialog, "id1137")) << "nothing to override";
      drive::Type(dialog, "id12030", "changed");
      drive::Click(dialog, "id2");
    });
    EXPECT_EQ(EditWord(shape.Get(), "Area"), engine::kScriptCancelled);
    EXPECT_TRUE(driven);
    EXPECT_EQ(MethodText(doc.Get(), shape.Get(), "Area"), before);

    // JScript, a return type of Double, a parameter and a new body. The editor hands the chosen type
    // over with a reference, which the engine gives back.
    com::ComPtr<IFTypeDescRecord> chosen = Find(doc.Get(), "Double");
    const auto references = [](IFTypeDescRecord* record) {
      record->AddRef();
      return record->Release();
    };
    const ULONG held = references(chosen.Get());
    drive::WhenModal([&](QWidget* dialog) {
      drive::Click(dialog, "id12045");
      drive::Type(dialog, "id12030", "Area = 6 * n;\nArea = Area + 0.5;\n");
      EXPECT_TRUE(drive::Choose(dialog, "id1149", "Double"));
      drive::Type(dialog, "id1152", " Integer n");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(EditWord(shape.Get(), "Area"), engine::kScriptConfirmed);
    const std::string edited = "Double J Integer n\nArea = 6 * n;\r\nArea = Area + 0.5;\r\n";
    EXPECT_EQ(MethodText(doc.Get(), shape.Get(), "Area"), edited);
    EXPECT_EQ(references(chosen.Get()), held) << "the chosen return type is released";
    chosen.Reset();
    shape.Reset();

    com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
    ASSERT_TRUE(reopened);
    shape = Find(reopened.Get(), "Shape");
    ASSERT_TRUE(shape);
    EXPECT_EQ(MethodText(reopened.Get(), shape.Get(), "Area"), edited);
    shape.Reset();
    reopened->Close();
  }
}

// Override, OK and Yes on an inherited method store "Size = Base.Size" as the derived type's own;
// OK on an inherited method left alone answers S_FALSE and writes nothing. Both survive saving.
TEST_F(SavedMethod, OverrideStoresTheBaseCallAndAMethodLeftInheritedWritesNothing) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    MakeBaseAndDerived(doc.Get());
    com::ComPtr<IFTypeDescRecord> derived = Find(doc.Get(), "Derived");
    ASSERT_TRUE(derived);
    ASSERT_NE(FlagsOf(derived.Get(), "Size") & OvValueFlags::Default, 0u) << "inherited methods start as defaults";

    ui->ClearCalls();
    ui->messageAnswers = {ui::kIdYes};
    drive::WhenModal([&](QWidget* dialog) {
      EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Size = 1");
      EXPECT_FALSE(drive::IsEnabled(dialog, "id12030")) << "inherited: read-only until overridden";
      drive::Click(dialog, "id1137");
      EXPECT_EQ(drive::TextOf(dialog, "id12030"), "Size = Base.Size");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(EditWord(derived.Get(), "Size"), engine::kScriptConfirmed);
    const auto asked = ui->CallsOf(ui::UiCallKind::MessageBox);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message.text, "This will cause an override of Size\n\nProceed?\n");
    EXPECT_EQ(MethodText(doc.Get(), derived.Get(), "Size"), "Integer VB\nSize = Base.Size");
    EXPECT_EQ(FlagsOf(derived.Get(), "Size") & OvValueFlags::Default, 0u);

    drive::WhenModal([&](QWidget* dialog) { drive::Click(dialog, "id1"); });
    EXPECT_EQ(EditWord(derived.Get(), "Area"), engine::kScriptCancelled) << "S_FALSE: nothing written";
    EXPECT_NE(FlagsOf(derived.Get(), "Area") & OvValueFlags::Default, 0u);
    EXPECT_EQ(ui->CallsOf(ui::UiCallKind::MessageBox).size(), 1u) << "no question for a method left alone";
    derived.Reset();

    com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
    ASSERT_TRUE(reopened);
    com::ComPtr<IFTypeDescRecord> base = Find(reopened.Get(), "Base");
    derived = Find(reopened.Get(), "Derived");
    ASSERT_TRUE(base && derived);
    // Both file forms keep a method's text as it was, without a final line feed too.
    EXPECT_EQ(MethodText(reopened.Get(), derived.Get(), "Size"), "Integer VB\nSize = Base.Size");
    EXPECT_EQ(FlagsOf(derived.Get(), "Size") & OvValueFlags::Default, 0u) << "the override is the type's own";
    EXPECT_EQ(MethodText(reopened.Get(), base.Get(), "Size"), "Integer VB\nSize = 1");
    EXPECT_EQ(MethodText(reopened.Get(), derived.Get(), "Area"), "Integer VB\nArea = 2");
    // Both file forms keep the method left alone inherited: a change of the base reaches it.
    EXPECT_NE(FlagsOf(derived.Get(), "Area") & OvValueFlags::Default, 0u) << "still inherited";
    Write(reopened.Get(), base.Get(), "Area", "Area = 3", engine::kScriptVBScript);
    EXPECT_EQ(MethodText(reopened.Get(), derived.Get(), "Area"), "Integer VB\nArea = 3");
    EXPECT_EQ(MethodText(reopened.Get(), derived.Get(), "Size"), "Integer VB\nSize = Base.Size")
        << "the override stays the derived type's own";
    base.Reset();
    derived.Reset();
    reopened->Close();
  }
}

// On a virtual X server: the script editor the engine opens on an inherited Method property, with
// Override pressed, as a PNG in the build tree.
TEST_F(SavedMethod, XvfbScreenshotOfTheScriptEditorOnAMethodProperty) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  com::ComPtr<FRootObjectType> doc = NewDocument();
  MakeBaseAndDerived(doc.Get());
  com::ComPtr<IFTypeDescRecord> base = Find(doc.Get(), "Base");
  Write(doc.Get(), base.Get(), "Size", "Size = Width * Height\nIf Size < 0 Then Size = 0", engine::kScriptVBScript);
  com::ComPtr<IFTypeDescRecord> derived = Find(doc.Get(), "Derived");
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    drive::Click(dialog, "id1137");
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "script-editor-method");
    drive::Click(dialog, "id2");
  });
  EXPECT_EQ(EditWord(derived.Get(), "Size"), engine::kScriptCancelled);
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(fs::file_size(saved), 1000u);
  base.Reset();
  derived.Reset();
  doc->Close();
}

// ---- The array editor ------------------------------------------------------------------------------

class SavedArray : public SavedDocument {
 protected:
  // "Template" with the property "List", an array of `element` elements (Integer by default).
  static com::ComPtr<IFTypeDescRecord> MakeTemplate(FRootObjectType* doc, const char* element = "Integer") {
    engine::FTypeBase* kind = engine::NewBuiltInType(14, nullptr);
    EXPECT_NE(kind, nullptr);
    if (!kind) return {};
    EXPECT_EQ(kind->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> numbers;
    EXPECT_EQ(doc->OwnPalette()->AddType(kind, "Numbers", &numbers), S_OK);
    kind->Release();
    auto* array = dynamic_cast<engine::FArrayType*>(numbers->GetType());
    EXPECT_NE(array, nullptr);
    if (!array) return {};
    EXPECT_EQ(array->SetElementType(Find(doc, element).Get()), S_OK);
    com::ComPtr<IFTypeDescRecord> templ = AddObjectType(doc, "Template");
    AddProperty(doc, templ.Get(), "List", "Numbers");
    return templ;
  }
  // The elements of the template's list, read through the engine's own array.
  static std::vector<LONG> Elements(IFTypeDescRecord* templ) {
    IFPropertyDesc* list = Prop(templ, "List");
    if (!list) return {-999};
    OvValue value = 0;
    if (FAILED(list->GetValue(PathOf(templ), &value, -1, 0))) return {-998};
    OvStackItem item{list, value, -1, 0, 0};
    com::ComPtr<IFArray> array;
    list->GetType()->GetInstanceObject(PathOf(templ), &item, IID_IFArray,
                                       reinterpret_cast<void**>(array.GetAddressOf()));
    std::vector<LONG> out;
    if (!array) out.push_back(-997);
    for (LONG i = 0; array && i < array->ElementCount(); ++i) {
      OvValue element = 0;
      if (FAILED(array->ElementAt(i, &element))) {
        out.push_back(-996);
        continue;
      }
      out.push_back(*reinterpret_cast<const LONG*>(element));
      array->ReleaseElementValue(element);
    }
    array.Reset();
    list->ReleaseValue(PathOf(templ), value);
    return out;
  }
  // Appends the 32-bit values to the template's list through the engine's own array.
  static void Append(IFTypeDescRecord* templ, const std::vector<LONG>& values) {
    IFPropertyDesc* list = Prop(templ, "List");
    ASSERT_NE(list, nullptr);
    OvValue value = 0;
    ASSERT_EQ(list->GetValue(PathOf(templ), &value, -1, 0), S_OK);
    OvStackItem item{list, value, -1, 0, 0};
    com::ComPtr<IFArray> array;
    list->GetType()->GetInstanceObject(PathOf(templ), &item, IID_IFArray,
                                       reinterpret_cast<void**>(array.GetAddressOf()));
    EXPECT_TRUE(array);
    for (LONG each : values) {
      // The array keeps a copy of the element's bytes.
      LONG copy = each;
      if (array) {
        EXPECT_EQ(array->AppendElement(reinterpret_cast<OvValue>(&copy), nullptr), S_OK) << each;
      }
    }
    array.Reset();
    list->ReleaseValue(PathOf(templ), value);
  }
  // Selects the row and edits its element in Edit Property, typing `text`.
  static void EditRow(QWidget* dialog, int row, const char* text) {
    auto* rows = dynamic_cast<CHitListCtrl*>(drive::Find(dialog, "id12006"));
    ASSERT_NE(rows, nullptr);
    rows->SelectRow(row);
    bool edited = false;
    drive::WhenModal([&](QWidget* editor) {
      edited = true;
      EXPECT_EQ(editor->objectName().toStdString(), "id167");
      EXPECT_FALSE(drive::IsShown(editor, "id1150")) << "an element has no flags";
      drive::Type(editor, "id1001", text);
      drive::Click(editor, "id1");
    });
    drive::Click(dialog, "id12027");
    EXPECT_TRUE(edited) << row;
  }
  static void SelectRow(QWidget* dialog, int row) {
    auto* rows = dynamic_cast<CHitListCtrl*>(drive::Find(dialog, "id12006"));
    ASSERT_NE(rows, nullptr);
    rows->SelectRow(row);
  }
  // Opens the property's editor as the engine's callers do (EditInstance, edit flags 2). A value
  // that cannot be read yet (a path leading nowhere, no type chosen) goes as none; `direct` reads the
  // stored value, as the type sheet does.
  static HRESULT OpenEditor(IFTypeDescRecord* owner, const char* name, bool direct = false) {
    IFPropertyDesc* property = Prop(owner, name);
    if (!property) return E_INVALIDARG;
    OvValue value = 0;
    const HRESULT read = direct ? property->GetValueDirect(PathOf(owner), &value, -1, 0)
                                : property->GetValue(PathOf(owner), &value, -1, 0);
    if (FAILED(read)) value = 0;
    OvStackItem item{property, value, -1, 0, 0};
    DWORD_PTR word = 0;
    const HRESULT hr = property->GetType()->EditInstance(PathOf(owner), &item, 0, 0, 2, 0, &word);
    if (value) {
      if (direct)
        engine::ReleaseDirectValue(property, PathOf(owner), value);
      else
        property->ReleaseValue(PathOf(owner), value);
    }
    return hr;
  }
  static std::string PathText(IFTypeDescRecord* owner, const char* name) {
    IFPropertyDesc* property = Prop(owner, name);
    auto* kind = property ? dynamic_cast<engine::FPathType*>(property->GetType()) : nullptr;
    OvValue stored = 0;
    if (!kind || FAILED(property->GetValueDirect(PathOf(owner), &stored, -1, 0))) return "<unreadable>";
    return kind->PathTextOf(PathOf(owner), property, stored);
  }
  void RemoveOnTheRowShowingIndexTwo(com::ComPtr<FRootObjectType>& doc, const char* file,
                                     const std::vector<LONG>& elements, const std::vector<const char*>& shown);
  static std::vector<std::string> Shown(QWidget* dialog, int column) {
    auto* rows = dynamic_cast<CHitListCtrl*>(drive::Find(dialog, "id12006"));
    std::vector<std::string> out;
    if (!rows) return out;
    for (int r = 0; r < rows->model()->rowCount(); ++r)
      out.push_back(rows->model()->index(r, column).data().toString().toStdString());
    return out;
  }
};

TEST_F(SavedArray, AddEditRemoveAndResetReachTheEngineArrayAndSurviveSaving) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::ComPtr<IFTypeDescRecord> templ = MakeTemplate(doc.Get());
    ASSERT_TRUE(templ);
    ASSERT_EQ(Elements(templ.Get()), std::vector<LONG>{});
    bool driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id165");
      EXPECT_EQ(drive::TextOf(dialog, "id1140"), "0");
      EXPECT_EQ(drive::TextOf(dialog, "id1139"), "Integer") << "named by the element descriptor";
      for (int i = 0; i < 4; ++i) drive::Click(dialog, "id12011");
      EXPECT_EQ(drive::TextOf(dialog, "id1140"), "4");
      EXPECT_EQ(Shown(dialog, 0), (std::vector<std::string>{"0", "1", "2", "3"}));
      EditRow(dialog, 1, "11");
      EditRow(dialog, 2, "22");
      EditRow(dialog, 3, "33");
      EXPECT_EQ(Shown(dialog, 1), (std::vector<std::string>{"0", "11", "22", "33"}));
      // Remove acts on the element the selected row shows.
      SelectRow(dialog, 2);
      drive::Click(dialog, "id12028");
      EXPECT_EQ(drive::TextOf(dialog, "id1140"), "3");
      EXPECT_EQ(Shown(dialog, 1), (std::vector<std::string>{"0", "11", "33"}));
      // Reset gives the element a new value of its type.
      SelectRow(dialog, 1);
      drive::Click(dialog, "id12029");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(EditThroughEngine(templ.Get(), "List"), S_OK);
    EXPECT_TRUE(driven);
    const std::vector<LONG> expected{0, 0, 33};
    EXPECT_EQ(Elements(templ.Get()), expected);
    templ.Reset();

    com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
    ASSERT_TRUE(reopened);
    templ = Find(reopened.Get(), "Template");
    ASSERT_TRUE(templ);
    EXPECT_EQ(Elements(templ.Get()), expected);
    // The reopened array opens in the editor with its elements, and takes changes again.
    drive::WhenModal([&](QWidget* dialog) {
      EXPECT_EQ(drive::TextOf(dialog, "id1140"), "3");
      EXPECT_EQ(Shown(dialog, 1), (std::vector<std::string>{"0", "0", "33"}));
      SelectRow(dialog, 0);
      drive::Click(dialog, "id12028");
      EditRow(dialog, 0, "-5");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(EditThroughEngine(templ.Get(), "List"), S_OK);
    EXPECT_EQ(Elements(templ.Get()), (std::vector<LONG>{-5, 33}));
    templ.Reset();
    com::ComPtr<FRootObjectType> again = SaveAndReopen(reopened, std::string("again_") + file);
    ASSERT_TRUE(again);
    templ = Find(again.Get(), "Template");
    ASSERT_TRUE(templ);
    EXPECT_EQ(Elements(templ.Get()), (std::vector<LONG>{-5, 33}));
    templ.Reset();
    again->Close();
  }
}

// Every value editor the engine's EditInstance opens, on one real document: each opens on its kind,
// Cancel stores nothing, OK stores what was typed or chosen, and the values come back from both file
// forms.
TEST_F(SavedArray, TheEngineOpensEveryEditorOnARealDocument) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::ComPtr<IFTypeDescRecord> templ = MakeTemplate(doc.Get());
    ASSERT_TRUE(templ);
    for (const auto& [name, kind] : {std::pair{"Count", "Integer"},
                                     {"Title", "String"},
                                     {"Notes", "LongString"},
                                     {"Price", "Currency"},
                                     {"When", "DateTime"},
                                     {"Since", "DateTime"},
                                     {"Link", "PathToProperty"},
                                     {"Kind", "AnyType"},
                                     {"Calc", "Method"}})
      AddProperty(doc.Get(), templ.Get(), name, kind);
    Set(templ.Get(), "Count", "8");
    Set(templ.Get(), "Title", "first");
    Set(templ.Get(), "Notes", "first");
    Set(templ.Get(), "Price", "1.5");
    Set(templ.Get(), "When", "12/14/2026");

    // The editors of a value text: Cancel keeps the value, OK stores the text typed.
    struct Case {
      const char* property;
      const char* dialog;
      const char* before;
      const char* typed;
      const char* stored;
    };
    const Case cases[] = {
        {"Count", "id167", "8", "42", "42"},
        {"Title", "id167", "first", "second", "second"},
        {"Notes", "id173", "first", "two\nlines", "two\nlines"},  // the line breaks it came with
        {"Price", "id167", "1.5", "-3.25", "-3.25"},
        {"When", "id167", "12/14/2026", "1/2/2027", "1/2/2027"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.property);
      for (const bool ok : {false, true}) {
        bool driven = false;
        drive::WhenModal([&](QWidget* dialog) {
          driven = true;
          EXPECT_EQ(dialog->objectName().toStdString(), c.dialog);
          EXPECT_EQ(drive::TextOf(dialog, "id1001"), c.before);
          drive::Type(dialog, "id1001", c.typed);
          drive::Click(dialog, ok ? "id1" : "id2");
        });
        EXPECT_EQ(OpenEditor(templ.Get(), c.property), S_OK);
        EXPECT_TRUE(driven);
        EXPECT_EQ(TextOf(templ.Get(), c.property), ok ? c.stored : c.before) << (ok ? "OK" : "Cancel");
      }
    }

    // Set, then Cancel: the boxes are stored at once, the text typed is not. Set again with the box
    // cleared gives the flag back.
    for (const bool box : {true, false}) {
      drive::WhenModal([&](QWidget* dialog) {
        EXPECT_EQ(drive::IsChecked(dialog, "id12015"), !box);
        drive::Click(dialog, "id12015");
        drive::Click(dialog, "id1135");
        drive::Type(dialog, "id1001", "third");
        drive::Click(dialog, "id2");
      });
      EXPECT_EQ(OpenEditor(templ.Get(), "Title"), S_OK);
      EXPECT_EQ((FlagsOf(templ.Get(), "Title") & OvValueFlags::Default) != 0, box);
      EXPECT_EQ(TextOf(templ.Get(), "Title"), "second");
    }
    // A text the type refuses: a beep, the dialog stays with the text typed, the value is kept.
    ui->ClearCalls();
    bool stayed = false;
    drive::WhenModal([&](QWidget* dialog) {
      drive::Type(dialog, "id1001", "4 2");
      drive::Click(dialog, "id1");
      stayed = dialog->isVisible();
      EXPECT_EQ(drive::TextOf(dialog, "id1001"), "4 2");
      drive::Click(dialog, "id2");
    });
    EXPECT_EQ(OpenEditor(templ.Get(), "Count"), S_OK);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(ui->CallsOf(ui::UiCallKind::Beep).size(), 1u);
    EXPECT_EQ(TextOf(templ.Get(), "Count"), "42");

    // A date never set (0): an empty field, and OK leaves it empty.
    bool driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id167");
      EXPECT_EQ(drive::TextOf(dialog, "id1001"), "");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(OpenEditor(templ.Get(), "Since"), S_OK);
    EXPECT_TRUE(driven);
    EXPECT_EQ(TextOf(templ.Get(), "Since"), "");

    // The path editor: a path set, then OK.
    driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id166");
      drive::Type(dialog, "id12023", "Count");
      drive::Click(dialog, "id12021");
      EXPECT_EQ(drive::TextOf(dialog, "id12005"), "42");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(OpenEditor(templ.Get(), "Link"), S_OK);
    EXPECT_TRUE(driven);
    EXPECT_EQ(PathText(templ.Get(), "Link"), "Integer Count");

    // Select Type: Cancel chooses nothing, OK stores the type chosen.
    for (const bool ok : {false, true}) {
      driven = false;
      drive::WhenModal([&](QWidget* dialog) {
        driven = true;
        EXPECT_EQ(dialog->objectName().toStdString(), "id168");
        EXPECT_TRUE(drive::Choose(dialog, "id1149", ok ? "Currency" : "Double"));
        drive::Click(dialog, ok ? "id1" : "id2");
      });
      EXPECT_EQ(OpenEditor(templ.Get(), "Kind"), S_OK);
      EXPECT_TRUE(driven);
    }
    EXPECT_EQ(TextOf(templ.Get(), "Kind"), "Currency");

    // The array editor: one element added, then Close.
    driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id165");
      drive::Click(dialog, "id12011");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(OpenEditor(templ.Get(), "List"), S_OK);
    EXPECT_TRUE(driven);
    EXPECT_EQ(Elements(templ.Get()), std::vector<LONG>{0});

    // The script editor on a Method property (its stored text; reading its value would run it).
    driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id156");
      drive::Click(dialog, "id2");
    });
    EXPECT_EQ(OpenEditor(templ.Get(), "Calc", true), S_OK);
    EXPECT_TRUE(driven);
    templ.Reset();

    com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
    ASSERT_TRUE(reopened);
    templ = Find(reopened.Get(), "Template");
    ASSERT_TRUE(templ);
    for (const Case& c : cases) {
      // Both file forms keep every text as it was, a long text without a final line feed too.
      EXPECT_EQ(TextOf(templ.Get(), c.property), c.stored) << c.property;
    }
    EXPECT_EQ(TextOf(templ.Get(), "Since"), "");
    EXPECT_EQ(PathText(templ.Get(), "Link"), "Integer Count");
    EXPECT_EQ(TextOf(templ.Get(), "Kind"), "Currency");
    EXPECT_EQ(Elements(templ.Get()), std::vector<LONG>{0});
    templ.Reset();
    reopened->Close();
  }
}

// On a virtual X server: the array editor the engine opens on an array of Integer elements, as a PNG
// in the build tree.
// Arrays whose elements the editor cannot all show. The document is saved and reopened; on the
// rows the editor shows, an element that cannot be shown keeps its row with the element's word, the
// others their values, every row its element index. Remove on the row showing index 2 removes element
// 2 and no other, and the change survives saving again. `shown` holds each element's text, nullptr
// for one the editor cannot show.
void SavedArray::RemoveOnTheRowShowingIndexTwo(com::ComPtr<FRootObjectType>& doc, const char* file,
                                               const std::vector<LONG>& elements,
                                               const std::vector<const char*>& shown) {
  ASSERT_EQ(elements.size(), 4u);
  ASSERT_EQ(shown.size(), 4u);
  com::ComPtr<FRootObjectType> reopened = SaveAndReopen(doc, file);
  ASSERT_TRUE(reopened);
  com::ComPtr<IFTypeDescRecord> templ = Find(reopened.Get(), "Template");
  ASSERT_TRUE(templ);
  ASSERT_EQ(Elements(templ.Get()), elements);
  bool driven = false;
  // Every check here lets the dialog close, so that a failure cannot leave it open.
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(drive::TextOf(dialog, "id1140"), "4");
    const std::vector<std::string> indexes = Shown(dialog, 0);
    const std::vector<std::string> values = Shown(dialog, 1);
    EXPECT_EQ(indexes, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(values.size(), 4u);
    for (std::size_t i = 0; i < values.size() && i < shown.size(); ++i) {
      if (shown[i]) {
        EXPECT_EQ(values[i], shown[i]) << i;
      } else {
        // The element's word, as "0x%08X".
        EXPECT_EQ(values[i].rfind("0x", 0), 0u) << i << ": " << values[i];
        EXPECT_EQ(values[i].size(), 10u) << i << ": " << values[i];
      }
    }
    int row = -1;
    for (std::size_t r = 0; r < indexes.size(); ++r)
      if (indexes[r] == "2") row = static_cast<int>(r);
    EXPECT_GE(row, 0) << "no row shows index 2";
    if (row >= 0) {
      SelectRow(dialog, row);
      drive::Click(dialog, "id12028");
    }
    EXPECT_EQ(drive::TextOf(dialog, "id1140"), "3");
    EXPECT_EQ(Shown(dialog, 0), (std::vector<std::string>{"0", "1", "2"}));
    const std::vector<std::string> after = Shown(dialog, 1);
    EXPECT_EQ(after.size(), 3u);
    for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
      const char* expected = shown[i == 1 ? 1 : 3];
      if (expected && i < after.size()) {
        EXPECT_EQ(after[i], expected) << i;
      }
    }
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditThroughEngine(templ.Get(), "List"), S_OK);
  EXPECT_TRUE(driven);
  const std::vector<LONG> expected{elements[0], elements[1], elements[3]};
  EXPECT_EQ(Elements(templ.Get()), expected);
  templ.Reset();
  com::ComPtr<FRootObjectType> again = SaveAndReopen(reopened, std::string("again_") + file);
  ASSERT_TRUE(again);
  templ = Find(again.Get(), "Template");
  ASSERT_TRUE(templ);
  EXPECT_EQ(Elements(templ.Get()), expected);
  templ.Reset();
  again->Close();
}

// The first element's value left its enumeration after it was stored: that element alone cannot be
// shown. A value its enumeration does not name cannot be written as text, so the text form refuses
// the save and this runs on the compound file.
TEST_F(SavedArray, RemoveOnTheRowShowingIndexTwoAfterAnElementThatLeftItsEnumeration) {
  constexpr LONG kRed = 1, kGreen = 2, kBlue = 3;
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    engine::FTypeBase* kind = engine::NewBuiltInType(38, nullptr);
    ASSERT_NE(kind, nullptr);
    ASSERT_EQ(kind->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> shade;
    ASSERT_EQ(doc->OwnPalette()->AddType(kind, "Shade", &shade), S_OK);
    kind->Release();
    auto* shades = dynamic_cast<engine::FStaticEnumType*>(shade->GetType());
    ASSERT_NE(shades, nullptr);
    ASSERT_EQ(shades->AddElement(kRed, "Red"), S_OK);
    ASSERT_EQ(shades->AddElement(kGreen, "Green"), S_OK);
    ASSERT_EQ(shades->AddElement(kBlue, "Blue"), S_OK);
    com::ComPtr<IFTypeDescRecord> templ = MakeTemplate(doc.Get(), "Shade");
    ASSERT_TRUE(templ);
    Append(templ.Get(), {kRed, kGreen, kBlue, kGreen});
    // Red leaves the enumeration; element 0 keeps its value, which now has no name.
    ASSERT_EQ(shades->RemoveElement(shades->FindElementByName("Red")), S_OK);
    templ.Reset();
    shade.Reset();
    if (std::string(file).ends_with(".dtx")) {
      EXPECT_EQ(doc->SaveFile((dir_ / file).string().c_str(), FALSE), E_INVALIDARG);
      doc->Close();
      continue;
    }
    RemoveOnTheRowShowingIndexTwo(doc, file, {kRed, kGreen, kBlue, kGreen}, {nullptr, "Green", "Blue", "Green"});
  }
}

// Resource ids: the document has no resource library, so no element can be shown. The text form
// writes an element through the same lookup and cannot hold them; this runs on the compound file.
TEST_F(SavedArray, RemoveOnTheRowShowingIndexTwoAmongResourceIdsThatCannotBeShown) {
  {
    const char* file = "doc.dtl";
    com::ComPtr<FRootObjectType> doc = NewDocument();
    engine::FTypeBase* kind = engine::NewBuiltInType(33, nullptr);
    ASSERT_NE(kind, nullptr);
    ASSERT_EQ(kind->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(doc->OwnPalette()->AddType(kind, "Caption", &record), S_OK);
    kind->Release();
    record.Reset();
    com::ComPtr<IFTypeDescRecord> templ = MakeTemplate(doc.Get(), "Caption");
    ASSERT_TRUE(templ);
    const std::vector<LONG> ids{0x00010065, 0x00010066, 0x00020067, 0x00020068};
    Append(templ.Get(), ids);
    templ.Reset();
    RemoveOnTheRowShowingIndexTwo(doc, file, ids, {nullptr, nullptr, nullptr, nullptr});
  }
}

TEST_F(SavedArray, XvfbScreenshotOfTheArrayEditorOnAnEngineArray) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  com::ComPtr<FRootObjectType> doc = NewDocument();
  com::ComPtr<IFTypeDescRecord> templ = MakeTemplate(doc.Get());
  ASSERT_TRUE(templ);
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    for (int i = 0; i < 5; ++i) drive::Click(dialog, "id12011");
    const char* values[] = {"1", "2", "3", "5", "8"};
    for (int i = 0; i < 5; ++i) EditRow(dialog, i, values[i]);
    EXPECT_EQ(Shown(dialog, 1), (std::vector<std::string>{"1", "2", "3", "5", "8"}));
    SelectRow(dialog, 2);
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "array-editor-engine");
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditThroughEngine(templ.Get(), "List"), S_OK);
  EXPECT_EQ(Elements(templ.Get()), (std::vector<LONG>{1, 2, 3, 5, 8}));
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(fs::file_size(saved), 1000u);
  templ.Reset();
  doc->Close();
}

}  // namespace
}  // namespace qm::objdb::views
