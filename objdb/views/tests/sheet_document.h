// A real document for the edit sheets' tests: a new root with the system types, saved to and
// reopened from a .dtx file in a private folder, a private registry store holding the type and
// method templates, and the Qt view services installed, so that the engine's EditType and
// EditInstance open the sheets.
#pragma once

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/server.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/models/template_list.h"
#include "platform/com/runtime/activation.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/scripted_ui_services.h"

#include <QTabBar>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace qm::objdb::views::testing {

inline constexpr const char* kNestingClass = "{0A2E6C76-BDBD-11CE-B473-CAB837A117FF}";
inline constexpr const char* kArrayClass = "{0A2E6C6D-BDBD-11CE-B473-CAB837A117FF}";
inline constexpr const char* kJScriptClass = "{8EE981A1-61D6-11D0-AE2E-000000000000}";
inline constexpr const char* kVBScriptClass = "{8EE981A0-61D6-11D0-AE2E-000000000000}";

class SheetDocument : public ::testing::Test {
 protected:
  // The engine's class objects, registered in this process as an installed engine's would be (the
  // document's text names its types by class id).
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      for (const OvKind& entry : kOvKinds) {
        com::ComPtr<IClassFactory> factory;
        if (FAILED(engine::GetEngineClassObject(entry.clsid, IID_IClassFactory,
                                                reinterpret_cast<void**>(factory.GetAddressOf()))))
          continue;
        DWORD cookie = 0;
        (void)CoRegisterClassObject(entry.clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    });
  }
  void SetUp() override {
    AddTemplate(kTypeTemplatesKey, "Object Type with Nesting", kNestingClass);
    AddTemplate(kTypeTemplatesKey, "Array Type", kArrayClass);
    AddTemplate(kMethodTemplatesKey, "VBScript Method", kVBScriptClass);
    AddTemplate(kMethodTemplatesKey, "JScript Method", kJScriptClass);
    doc = NewDocument();
    previous_ = engine::SetViewServices(&services_);
  }
  void TearDown() override {
    engine::SetViewServices(previous_);
    if (doc) doc->Close();
    doc.Reset();
  }

  static void AddTemplate(const char* key, const std::string& name, const std::string& classId) {
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, std::string(key) + "\\" + name, "CLASSID", classId),
              ERROR_SUCCESS);
  }
  static com::ComPtr<engine::FRootObjectType> NewDocument() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(engine::CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    engine::FRootObjectType* root = engine::AsRoot(type.Get());
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(root->InitDefaultValue(root->Null()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    return com::ComPtr<engine::FRootObjectType>(root);
  }
  std::string File(const char* name) const { return store_.folder().file(name); }

  // An object type of the document, or a built-in kind made by its kind number.
  com::ComPtr<IFTypeDescRecord> AddObjectType(const char* name, IFTypePalette* palette = nullptr) {
    com::ComPtr<IFType> type(new engine::FObjectType(nullptr, 0));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ((palette ? palette : doc->OwnPalette())->AddType(type.Get(), name, &record), S_OK) << name;
    return record;
  }
  com::ComPtr<IFTypeDescRecord> AddKind(int kind, const char* name) {
    com::ComPtr<engine::FTypeBase> type =
        com::ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(kind, doc.Get()));
    EXPECT_NE(type, nullptr);
    if (!type) return {};
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(doc->OwnPalette()->AddType(type.Get(), name, &record), S_OK) << name;
    return record;
  }
  com::ComPtr<IFTypeDescRecord> Find(const char* name, engine::FRootObjectType* in = nullptr) {
    com::ComPtr<IFTypeDescRecord> record;
    (in ? in : doc.Get())->OwnPalette()->FindType(name, &record);
    return record;
  }
  HRESULT AddProperty(IFTypeDescRecord* owner, const char* name, const char* typeName, DWORD flags = 0) {
    com::ComPtr<IFTypeDescRecord> type = Find(typeName);
    if (!type) return E_FAIL;
    return engine::AsTypeBase(owner->GetType())->Folder()->AddProperty(nullptr, name, type.Get(), flags, 0);
  }

  // The own palette of a type (its nested types and methods), or none.
  static com::ComPtr<IFTypePalette> PaletteOf(IFType* type) {
    com::ComPtr<IUnknown> collection;
    com::ComPtr<IFTypePalette> palette;
    if (SUCCEEDED(type->GetCollection(1, collection.GetAddressOf(), 0, 0)) && collection)
      collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
    return palette;
  }
  // A method of the kind (30 VBScript, 31 JScript) in the owner's palette, with its script and
  // return type.
  void AddMethod(IFTypeDescRecord* owner, int kind, const char* name, const char* script, const char* returnType) {
    com::ComPtr<engine::FTypeBase> type =
        com::ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(kind, doc.Get()));
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypePalette> palette = PaletteOf(owner->GetType());
    ASSERT_NE(palette, nullptr);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(palette->AddType(type.Get(), name, &record), S_OK) << name;
    engine::PropertyFolder* folder = type->Folder();
    IFPropertyDesc* text = folder->GetAt(folder->FindByName("Script"));
    IFPropertyDesc* returns = folder->GetAt(folder->FindByName("ReturnType"));
    ASSERT_TRUE(text && returns);
    OvStack* own = type->OwnStack();
    OvValue value = 0;
    ASSERT_EQ(text->GetValue(own, &value, -1, 0), S_OK);
    OvStackItem item{text, value, -1, 0, 0};
    EXPECT_EQ(text->GetType()->StringToValue(own, &item, script, FALSE, 0), S_OK);
    text->ReleaseValue(own, value);
    com::ComPtr<IFTypeDescRecord> returnRecord = Find(returnType);
    IFTypeDescRecord* raw = returnRecord.Get();
    ASSERT_EQ(returns->SetValue(own, reinterpret_cast<OvValue>(&raw), -1, 0, TRUE), S_OK);
  }

  // Saves the document as .dtx text and answers the file's text.
  std::string SaveText(const char* name = "doc.dtx") {
    EXPECT_EQ(doc->SaveFile(File(name).c_str(), FALSE), S_OK);
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The saved document read again into a new root.
  com::ComPtr<engine::FRootObjectType> Reopen(const char* name = "doc.dtx") {
    com::ComPtr<IFType> type;
    EXPECT_EQ(engine::CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    engine::FRootObjectType* root = engine::AsRoot(type.Get());
    const HRESULT loaded = root->LoadFile(File(name).c_str());
    EXPECT_EQ(loaded, S_OK);
    if (loaded != S_OK)
      for (const std::string& message : sink.messages) ADD_FAILURE() << message;
    return com::ComPtr<engine::FRootObjectType>(root);
  }

  // Selects the sheet's tab of that text, as a click would.
  static void SelectTab(QWidget* sheet, const char* text) {
    auto* bar = sheet->findChild<QTabBar*>("tabs");
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < bar->count(); ++i)
      if (bar->tabText(i) == text) bar->setCurrentIndex(i);
  }

  // What the engine's EditType does for an edit request on the type (edit mode 2).
  static HRESULT EditType(IFType* type, DWORD mode = 2) {
    com::ComPtr<IFEdit> edit;
    if (FAILED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf())))) return E_FAIL;
    DWORD_PTR out = 0;
    return edit->EditType(0, 0, mode, 0, &out);
  }

  // The private folder and its registry store (its "registry" subfolder); it outlives the document.
  ::qm::testing::RegistryStore store_{"ovview_sheets", "registry"};
  engine::testing::RecordingSink sink;
  com::ComPtr<engine::FRootObjectType> doc;
  ui::ScopedScriptedUi ui;

 private:
  QtViewServices services_;
  engine::ViewServices* previous_ = nullptr;
};

}  // namespace qm::objdb::views::testing
