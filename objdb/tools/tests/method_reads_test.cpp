// Methods as users write them, in a document saved as .dtl and as .dtx and opened again: a method
// reading members of its own object with and without values, calls with arguments to engine
// members and to other methods in both languages, and a method that reads itself, met by a call
// and by a dump of the document.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/call_by_name.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/variant.h"
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::objdb::engine {
namespace {

using testing::Sink;

constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
constexpr const char* kSettingsKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";

std::string Utf8(const com::Variant& value) {
  com::Variant text;
  if (FAILED(VariantChangeType(text.Get(), const_cast<VARIANT*>(value.Get()), 0, VT_BSTR))) return "<not text>";
  return com::BstrToUtf8(text->bstrVal);
}

// A document with a type Person (Note String, Pick ArrayMember, methods added by the cases) held
// as the document's member Boss, and a string array List on the document.
class MethodReadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("method_reads_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override { folder_.emplace("method_reads_test"); }
  void MakeDocument() {
    Close();
    com::ComPtr<IFType> type;
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch_.GetAddressOf())), S_OK);
    ASSERT_EQ(Call(dispatch_.Get(), "Initialize", {com::Variant(1)}), S_OK);
    com::Variant made;
    ASSERT_EQ(Call(dispatch_.Get(), "AddType", {com::Variant("Person"), com::Variant("CLSID_ParamObjType")}, &made),
              S_OK);
    ASSERT_EQ(made.Type(), VT_DISPATCH);
    person_ = com::ComPtr<IDispatch>(made->pdispVal);
    ASSERT_EQ(Call(person_.Get(), "AddProperty", {com::Variant("Note"), com::Variant("String")}), S_OK);
    ASSERT_EQ(Call(person_.Get(), "AddProperty", {com::Variant("Pick"), com::Variant("ArrayMember")}), S_OK);
    ASSERT_EQ(Call(dispatch_.Get(), "AddArrayType", {com::Variant("Names"), com::Variant("String")}), S_OK);
    ASSERT_EQ(Call(dispatch_.Get(), "addproperty", {com::Variant("List"), com::Variant("Names")}), S_OK);
    ASSERT_EQ(Call(dispatch_.Get(), "addproperty", {com::Variant("Boss"), com::Variant("Person")}), S_OK);
  }
  void TearDown() override {
    if (auto settings = registry::Key::open(registry::Hive::LocalMachine, kSettingsKey))
      settings->deleteValue("MethodTimeout");
    GetHeadlessViewServices().ClearScripts();
    Close();
    folder_.reset();
  }
  void Close() {
    boss_ = nullptr;
    person_ = nullptr;
    dispatch_ = nullptr;
    if (doc_) {
      doc_->RevokeFromROT(1);
      doc_->Close();
    }
    doc_ = nullptr;
  }

  FMethodType* MethodType(const char* name) {
    com::ComPtr<IFTypeDescRecord> owner;
    if (FAILED(doc_->OwnPalette()->FindType("Person", &owner)) || !owner) return nullptr;
    auto* object = dynamic_cast<FObjectType*>(owner->GetType());
    com::ComPtr<IFTypeDescRecord> record;
    if (!object || FAILED(object->OwnPalette()->FindType(name, &record)) || !record) return nullptr;
    return dynamic_cast<FMethodType*>(record->GetType());
  }
  static IFPropertyDesc* PropertyOf(FTypeBase* type, const char* name) {
    PropertyFolder* folder = type->Folder();
    const INT index = folder ? folder->FindByName(name) : -1;
    return index >= 0 ? folder->GetAt(index) : nullptr;
  }
  // A method of Person in VBScript ("V") or JScript ("J") with its text, return type and parameters
  // (type and name pairs).
  void AddMethod(const char* name, char language, const std::string& text, const char* returnType,
                 const std::vector<std::pair<const char*, const char*>>& parameters = {}) {
    ASSERT_EQ(Call(person_.Get(), "addtype",
                   {com::Variant(name), com::Variant(language == 'V' ? "CLSID_VBScriptType" : "CLSID_JavaScriptType")}),
              S_OK);
    FMethodType* type = MethodType(name);
    ASSERT_NE(type, nullptr) << name;
    IFPropertyDesc* script = PropertyOf(type, "Script");
    ASSERT_NE(script, nullptr);
    OvStack* own = type->OwnStack();
    OvValue value = 0;
    ASSERT_EQ(script->GetValue(own, &value, -1, 0), S_OK);
    OvStackItem item{script, value, -1, 0, 0};
    ASSERT_EQ(script->GetType()->StringToValue(own, &item, text.c_str(), FALSE, 0), S_OK);
    script->ReleaseValue(own, value);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(doc_->OwnPalette()->FindType(returnType, &record), S_OK);
    IFTypeDescRecord* raw = record.Get();
    ASSERT_EQ(PropertyOf(type, "ReturnType")->SetValue(own, reinterpret_cast<OvValue>(&raw), -1, 0, TRUE), S_OK);
    for (const auto& [typeName, parameter] : parameters) {
      com::ComPtr<IFTypeDescRecord> parameterType;
      ASSERT_EQ(doc_->OwnPalette()->FindType(typeName, &parameterType), S_OK);
      ASSERT_EQ(type->Folder()->AddProperty(nullptr, parameter, parameterType.Get(), OvPropFlags::Parameter, 0), S_OK);
    }
  }
  // Saves the document as `name` in the test's folder, closes it and opens the file again.
  void SaveAndReopen(const std::string& name) {
    const std::string path = folder_->file(name);
    com::Variant saved;
    ASSERT_EQ(Call(dispatch_.Get(), "save", {com::Variant(path.c_str())}, &saved), S_OK);
    Close();
    com::ComPtr<IUnknown> opened;
    ASSERT_EQ(ovobj::ovOpenRoot(path.c_str(), IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())), S_OK);
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(opened.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch_.GetAddressOf())), S_OK);
  }
  IDispatch* Boss() {
    com::Variant boss;
    EXPECT_EQ(Call(dispatch_.Get(), "Boss", {}, &boss, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(boss.Type(), VT_DISPATCH);
    if (boss.Type() == VT_DISPATCH) boss_ = com::ComPtr<IDispatch>(boss->pdispVal);
    return boss_.Get();
  }
  std::vector<std::string> Messages() { return std::exchange(sink_.messages, {}); }

  Sink sink_;
  std::optional<qm::testing::TempFolder> folder_;
  com::ComPtr<FRootObjectType> doc_;
  com::ComPtr<IDispatch> dispatch_, person_, boss_;
};

// A method reading a member of its own object: with no value yet it reads what a read from outside
// reads (nothing, and an array member with no value is still its object), with a value that value;
// in both languages, from both file forms.
TEST_F(MethodReadsTest, AMethodReadsMembersOfItsOwnObjectWithAndWithoutValues) {
  for (const char* file : {"reads.dtx", "reads.dtl"}) {
    SCOPED_TRACE(file);
    MakeDocument();
    AddMethod("NoteV", 'V', "NoteV = \"[\" & this.Note & \"]\"", "String");
    AddMethod("NoteJ", 'J', "NoteJ = '[' + this.Note + ']';", "String");
    AddMethod("PickV", 'V', "Set m = this.Pick\nPickV = \"[\" & m.PathToArray & \"]\"", "String");
    AddMethod("PickJ", 'J', "var m = this.Pick;\nPickJ = '[' + m.PathToArray + ']';", "String");
    SaveAndReopen(file);
    IDispatch* boss = Boss();
    ASSERT_NE(boss, nullptr);
    com::Variant outside;
    ASSERT_EQ(Call(boss, "Note", {}, &outside, kCall), S_OK);
    EXPECT_EQ(Utf8(outside), "");
    for (const char* method : {"NoteV", "NoteJ", "PickV", "PickJ"}) {
      com::Variant result;
      Messages();
      EXPECT_EQ(Call(boss, method, {}, &result, kCall), S_OK) << method << ::testing::PrintToString(Messages());
      EXPECT_EQ(Utf8(result), "[]") << method;
    }
    // With values: the method reads them.
    ASSERT_EQ(Call(boss, "Note", {com::Variant("Ann")}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
    com::Variant pick;
    ASSERT_EQ(Call(boss, "Pick", {}, &pick, kCall), S_OK);
    ASSERT_EQ(pick.Type(), VT_DISPATCH);
    ASSERT_EQ(SUCCEEDED(Call(pick->pdispVal, "PathToArray", {com::Variant("List")}, nullptr, DISPATCH_PROPERTYPUT)),
              true);
    for (const auto& [method, expected] : {std::pair{"NoteV", "[Ann]"}, std::pair{"NoteJ", "[Ann]"},
                                           std::pair{"PickV", "[List]"}, std::pair{"PickJ", "[List]"}}) {
      com::Variant result;
      EXPECT_EQ(Call(boss, method, {}, &result, kCall), S_OK) << method << ::testing::PrintToString(Messages());
      EXPECT_EQ(Utf8(result), expected) << method;
    }
  }
}

// `obj.Member(args)` is one call with its arguments in JScript as in VBScript: a method with a
// parameter runs once with it (no error of a run without it), an engine member gets its arguments.
TEST_F(MethodReadsTest, CallsWithArgumentsAnswerAlikeInBothLanguages) {
  struct Case {
    const char* name;
    char language;
    const char* text;
    const char* expected;
  } cases[] = {
      {"CallV", 'V', "CallV = this.DeepM(41)", "42"},
      {"CallJ", 'J', "CallJ = this.DeepM(41);", "42"},
      {"AddV", 'V', "this.addproperty \"Zv\", \"String\"\nthis.Zv = \"v\"\nAddV = this.Zv", "v"},
      {"AddJ", 'J', "this.addproperty('Zj', 'String');\nthis.Zj = 'j';\nAddJ = this.Zj;", "j"},
      {"PathV", 'V', "Set m = this.Pick\nm.PathToArray(\"List\")\nPathV = m.PathToArray", "List"},
      {"PathJ", 'J', "var m = this.Pick;\nm.PathToArray('List');\nPathJ = m.PathToArray;", "List"},
  };
  for (const char* file : {"calls.dtx", "calls.dtl"}) {
    SCOPED_TRACE(file);
    MakeDocument();
    AddMethod("DeepM", 'V', "If IsEmpty(n) Then Err.Raise 5\nDeepM = n + 1", "Integer", {{"Integer", "n"}});
    for (const Case& c : cases) AddMethod(c.name, c.language, c.text, "String");
    SaveAndReopen(file);
    IDispatch* boss = Boss();
    ASSERT_NE(boss, nullptr);
    for (const Case& c : cases) {
      Messages();
      com::Variant result;
      EXPECT_EQ(Call(boss, c.name, {}, &result, kCall), S_OK) << c.name;
      EXPECT_EQ(Utf8(result), c.expected) << c.name;
      EXPECT_EQ(Messages(), std::vector<std::string>{}) << c.name;
    }
  }
}

// A method that reads itself stops at the depth limit whether it is called or reached by a read
// (as a dump reads every member), once, and the failure's messages are written once.
TEST_F(MethodReadsTest, AMethodReadingItselfStopsAtTheDepthLimitWhereverItIsReached) {
  // A budget that a run of every level twice over would pass long before it ended.
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kSettingsKey, "MethodTimeout", 5), ERROR_SUCCESS);
  MakeDocument();
  AddMethod("RecVB", 'V', "RecVB = this.RecVB", "String");
  AddMethod("RecJS", 'J', "RecJS = this.RecJS;", "String");
  SaveAndReopen("recursion.dtx");
  IDispatch* boss = Boss();
  ASSERT_NE(boss, nullptr);
  auto count = [](const std::vector<std::string>& messages, const char* text) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.find(text) != std::string::npos; });
  };
  for (const char* method : {"RecVB", "RecJS"}) {
    SCOPED_TRACE(method);
    Messages();
    com::Variant result;
    EXPECT_TRUE(FAILED(Call(boss, method, {}, &result, kCall)));
    const std::vector<std::string> called = Messages();
    EXPECT_EQ(count(called, "Out of stack space"), 1) << ::testing::PrintToString(called);
    EXPECT_EQ(count(called, "Error in script"), 2) << ::testing::PrintToString(called);
    EXPECT_EQ(count(called, "Unable to resolve"), 0) << ::testing::PrintToString(called);
  }
  Messages();
  const std::string dump = tools::DumpDocument(static_cast<IFType*>(doc_.Get()));
  EXPECT_NE(dump.find("RecVB (no value)"), std::string::npos);
  EXPECT_NE(dump.find("RecJS (no value)"), std::string::npos);
  EXPECT_NE(dump.find("RecVB (a method, run once above)"), std::string::npos);
  EXPECT_NE(dump.find("RecJS (a method, run once above)"), std::string::npos);
  const std::vector<std::string> dumped = Messages();
  // The dump runs each method once, on the type's own value (the document's member Person), not
  // again on Boss: the read stops once at the limit and says so once, as the call did.
  EXPECT_EQ(count(dumped, "Out of stack space"), 2) << dumped.size() << " messages";
  EXPECT_EQ(count(dumped, "Error in script"), 4) << dumped.size() << " messages";
  EXPECT_EQ(dumped.size(), 6u);
}

// An endless method costs a dump one time budget (the MethodTimeout setting), however many objects
// have it: the dump of the tool runs it at the first (the document's member Person), not again at
// Boss. The bound leaves a loaded machine a whole budget of room; running it at each object takes two.
TEST_F(MethodReadsTest, ADumpRunsAnEndlessMethodOnceWithinOneBudget) {
  constexpr int kBudgetSeconds = 5;
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kSettingsKey, "MethodTimeout", kBudgetSeconds),
            ERROR_SUCCESS);
  MakeDocument();
  AddMethod("Spin", 'V', "Do While True : Loop", "Integer");
  SaveAndReopen("spin.dtl");
  Close();  // lets go of the file for the tool
  const std::string command =
      "'" + std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc' dump '" + folder_->file("spin.dtl") + "' 2>&1";
  const auto begin = std::chrono::steady_clock::now();
  int status = 0;
  const std::string output = qm::pe::testing::RunCommand(command, &status);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Spin (no value)"), std::string::npos) << output;
  EXPECT_NE(output.find("Spin (a method, run once above)"), std::string::npos) << output;
  EXPECT_GE(took, std::chrono::seconds(kBudgetSeconds)) << "the method ran to the end of its budget";
  EXPECT_LT(took, std::chrono::seconds(2 * kBudgetSeconds)) << output;
}

}  // namespace
}  // namespace qm::objdb::engine
