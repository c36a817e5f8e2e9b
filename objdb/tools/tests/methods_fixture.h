// The fixture of the method tests: a document in a temporary folder with a person and a boss, method
// types added and called by name, and the messages the engine reports.
#pragma once

#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/methods/method_inst.h"
#include "objdb/tools/tests/message_sink.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/variant/variant.h"
#include "platform/registry/registry.h"
#include "platform/script/script_engine.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <strings.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::objdb::engine {

namespace fs = std::filesystem;

using testing::Sink;

constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Calls a member by name; `args` in call order.
inline HRESULT CallOn(IDispatch* on, const char* name, WORD flags, const std::vector<VARIANT>& args, VARIANT* result) {
  return com::InvokeByName(on, name, flags, args, result);
}

inline VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline std::string TextOfVariant(const VARIANT& v) {
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&v), 0, VT_BSTR))) return "<not text>";
  std::string out = com::Utf16ToUtf8(com::BstrView(text.bstrVal));
  VariantClear(&text);
  return out;
}

class MethodTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("methods_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override {
    folder_.emplace("methods_test");
    dir_ = folder_->path();
    ovobj::ovSetTraceLevel(0);
    doc_ = NewDocument();
    ASSERT_TRUE(doc_);
    Build(doc_.Get());
  }
  void TearDown() override {
    ovobj::ovSetTraceLevel(0);
    GetHeadlessViewServices().ClearScripts();
    GetHeadlessViewServices().ClearCalls();
    docDispatch_ = nullptr;
    boss_ = nullptr;
    person_ = nullptr;
    if (doc_) {
      doc_->RevokeFromROT(1);
      doc_->Close();
    }
    doc_ = nullptr;
    folder_.reset();
  }

  static com::ComPtr<FRootObjectType> NewDocument() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    FRootObjectType* root = AsRoot(type.Get());
    EXPECT_NE(root, nullptr);
    if (!root) return {};
    EXPECT_EQ(root->InitDefaultValue(root->Null()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    return com::ComPtr<FRootObjectType>(root);
  }

  // Base (Nick String) <- Person (Nick again, Age Integer), with nested types; the document holds
  // a Person as "Boss".
  void Build(FRootObjectType* doc) {
    ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(docDispatch_.GetAddressOf())), S_OK);
    VARIANT made;
    VariantInit(&made);
    ASSERT_EQ(Call(docDispatch_.Get(), "addtype", {Text("Base"), Text("CLSID_ParamObjType")}, &made), S_OK);
    com::ComPtr<IDispatch> base(made.pdispVal);
    VariantClear(&made);
    ASSERT_EQ(Call(base.Get(), "addproperty", {Text("Nick"), Text("String")}), S_OK);
    ASSERT_EQ(Call(docDispatch_.Get(), "addinheritedtype", {Text("Person"), Text("Base")}, &made), S_OK);
    person_ = com::ComPtr<IDispatch>(made.pdispVal);
    VariantClear(&made);
    ASSERT_EQ(Call(person_.Get(), "addproperty", {Text("Age"), Text("Integer")}), S_OK);
    ASSERT_EQ(Call(docDispatch_.Get(), "addproperty", {Text("Boss"), Text("Person")}), S_OK);
    VARIANT boss;
    VariantInit(&boss);
    ASSERT_EQ(CallOn(docDispatch_.Get(), "Boss", DISPATCH_PROPERTYGET, {}, &boss), S_OK);
    ASSERT_EQ(boss.vt, VT_DISPATCH);
    boss_ = com::ComPtr<IDispatch>(boss.pdispVal);
    VariantClear(&boss);
    VARIANT nick = Text("Ann");
    ASSERT_EQ(CallOn(boss_.Get(), "Nick", DISPATCH_PROPERTYPUT, {nick}, nullptr), S_OK);
    VariantClear(&nick);
    VARIANT age = Long(41);
    ASSERT_EQ(CallOn(boss_.Get(), "Age", DISPATCH_PROPERTYPUT, {age}, nullptr), S_OK);
  }

  static VARIANT Text(const char* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = com::SysAllocStringUtf8(text);
    return v;
  }
  static HRESULT Call(IDispatch* on, const char* name, std::vector<VARIANT> args, VARIANT* result = nullptr) {
    HRESULT hr = CallOn(on, name, DISPATCH_METHOD, args, result);
    for (VARIANT& a : args) VariantClear(&a);
    return hr;
  }

  FTypeBase* TypeNamed(const char* owner, const char* name) {
    com::ComPtr<IFTypeDescRecord> ownerRecord;
    if (FAILED(doc_->OwnPalette()->FindType(owner, &ownerRecord)) || !ownerRecord) return nullptr;
    auto* object = dynamic_cast<FObjectType*>(ownerRecord->GetType());
    com::ComPtr<IFTypeDescRecord> record;
    if (!object || !object->OwnPalette() || FAILED(object->OwnPalette()->FindType(name, &record)) || !record)
      return nullptr;
    return AsTypeBase(record->GetType());
  }
  IFTypeDescRecord* Record(const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    doc_->OwnPalette()->FindType(name, &record);
    return record.Get();  // the palette keeps it
  }
  static IFPropertyDesc* PropertyOf(FTypeBase* type, const char* name) {
    PropertyFolder* folder = type ? type->Folder() : nullptr;
    const INT index = folder ? folder->FindByName(name) : -1;
    return index >= 0 ? folder->GetAt(index) : nullptr;
  }
  // A method type of the ProgID in Person's palette, with the text and return type set.
  FMethodType* AddMethod(const char* name, const char* progId, const char* text, const char* returnType) {
    EXPECT_EQ(Call(person_.Get(), "addtype", {Text(name), Text(progId)}), S_OK) << name;
    auto* type = dynamic_cast<FMethodType*>(TypeNamed("Person", name));
    EXPECT_NE(type, nullptr) << name;
    if (!type) return nullptr;
    if (text) {
      EXPECT_EQ(SetText(type, type->Language() == MethodLanguage::CFunction ? "FunctionName" : "Script", text), S_OK);
    }
    if (returnType) {
      EXPECT_EQ(SetReturnType(type, returnType), S_OK);
    }
    return type;
  }
  // JScript methods that build a text by doubling, of 10 * 2^16 and 10 * 2^19 characters, and
  // VBScript callers that hold a text of 10 MB while they call them (and pass it to nothing, which
  // would copy it).
  void AddJScriptTakersAndTheirVBScriptHolders() {
    for (const auto& [callee, doublings] : {std::pair{"JTakeSmall", 16}, std::pair{"JTakeLarge", 19}}) {
      const std::string text = "var t = 'xxxxxxxxxx';\nfor (var i = 0; i < " + std::to_string(doublings) +
                               "; i++) t = t + t;\n" + callee + " = t.length;";
      ASSERT_TRUE(AddMethod(callee, "CLSID_JavaScriptType", text.c_str(), "Integer"));
      const std::string holder = std::string("Hold") + callee;
      const std::string held = "s = Space(5000000)\n" + holder + " = this." + callee;
      ASSERT_TRUE(AddMethod(holder.c_str(), "CLSID_VBScriptType", held.c_str(), "Integer"));
    }
  }
  HRESULT SetText(FTypeBase* type, const char* property, const char* text) {
    IFPropertyDesc* desc = PropertyOf(type, property);
    if (!desc) return E_FAIL;
    OvStack* own = type->OwnStack();
    OvValue value = 0;
    HRESULT hr = desc->GetValue(own, &value, -1, 0);
    if (FAILED(hr)) return hr;
    OvStackItem item{desc, value, -1, 0, 0};
    hr = desc->GetType()->StringToValue(own, &item, text, FALSE, 0);
    desc->ReleaseValue(own, value);
    return hr;
  }
  std::string GetText(FTypeBase* type, const char* property) {
    IFPropertyDesc* desc = PropertyOf(type, property);
    if (!desc) return "<none>";
    OvStack* own = type->OwnStack();
    OvValue value = 0;
    if (FAILED(desc->GetValue(own, &value, -1, 0))) return "<none>";
    OvStackItem item{desc, value, -1, 0, 0};
    std::string text;
    desc->GetType()->ValueToString(own, &item, &text, 0);
    desc->ReleaseValue(own, value);
    return text;
  }
  HRESULT SetReturnType(FTypeBase* type, const char* name) {
    IFPropertyDesc* desc = PropertyOf(type, "ReturnType");
    IFTypeDescRecord* record = Record(name);
    if (!desc || !record) return E_FAIL;
    return desc->SetValue(type->OwnStack(), reinterpret_cast<OvValue>(&record), -1, 0, TRUE);
  }
  HRESULT AddParameter(FTypeBase* type, const char* name, const char* typeName) {
    return type->Folder()->AddProperty(nullptr, name, Record(typeName), OvPropFlags::Parameter, 0);
  }
  // A property of type Method on Person whose text is set through the script editor.
  FScriptType* AddMethodProperty(const char* name, const std::string& text) {
    EXPECT_EQ(Call(person_.Get(), "addproperty", {Text(name), Text("Method")}), S_OK) << name;
    auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
    if (!method) return nullptr;
    EXPECT_EQ(WriteMethodText(name, text), S_OK);
    return method;
  }
  HRESULT WriteMethodText(const char* name, const std::string& text) {
    auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
    FTypeBase* person = AsTypeBase(Record("Person")->GetType());
    IFPropertyDesc* property = PropertyOf(person, name);
    if (!method || !property) return E_FAIL;
    // The text as the editor writes it: first line and body.
    const std::size_t lineEnd = text.find('\n');
    const std::string first = text.substr(0, lineEnd);
    const std::size_t blank = first.find(' ');
    const std::string returnType = first.substr(0, blank);
    DWORD kind = 0;
    std::size_t declarationAt = blank + 2;
    if (blank != std::string::npos && blank + 1 < first.size()) {
      const char letter = first[blank + 1];
      kind = letter == 'V' ? 1 : letter == 'J' ? 2 : letter == 'C' ? 3 : 0;
      if (letter == 'V') ++declarationAt;
    }
    const std::string declaration = declarationAt < first.size() ? first.substr(declarationAt) : "";
    OvStackItem item{property, 0, -1, 0, 0};
    return method->UpdateMethodValue(person->OwnStack(), &item,
                                     lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1),
                                     Record(returnType.c_str()), kind, declaration.c_str());
  }
  std::vector<std::string> Messages() { return std::exchange(sink_.messages, {}); }
  // Person's method "M" in JScript with `text`, called on the boss: the call fails, and the messages
  // it wrote.
  std::vector<std::string> FailingJScriptMessages(const char* text) {
    EXPECT_TRUE(AddMethod("M", "CLSID_JavaScriptType", text, "Integer"));
    VARIANT result;
    VariantInit(&result);
    Messages();
    EXPECT_TRUE(FAILED(CallOn(boss_.Get(), "M", kCall, {}, &result)));
    VariantClear(&result);
    return Messages();
  }

  Sink sink_;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  com::ComPtr<FRootObjectType> doc_;
  com::ComPtr<IDispatch> docDispatch_, person_, boss_;
};

}  // namespace qm::objdb::engine
