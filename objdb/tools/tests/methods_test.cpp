// Methods in a real document: method types in VBScript, JScript and a user's shared library called
// by name on an instance and stepped through on a path, with `this`, `base`, parameters and the
// return value; their error messages; properties of the system type Method with their text,
// script-text members and editor; and both kinds surviving .dtl and .dtx files.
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
namespace {

namespace fs = std::filesystem;

using testing::Sink;

constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Calls a member by name; `args` in call order.
HRESULT CallOn(IDispatch* on, const char* name, WORD flags, const std::vector<VARIANT>& args, VARIANT* result) {
  return com::InvokeByName(on, name, flags, args, result);
}

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

std::string TextOfVariant(const VARIANT& v) {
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

TEST_F(MethodTest, NewMethodTypesCarryTheirSystemPropertiesAndTakeOnlyParameters) {
  FMethodType* vb = AddMethod("Greet", "CLSID_VBScriptType", nullptr, nullptr);
  FMethodType* js = AddMethod("GreetJ", "CLSID_JavaScriptType", nullptr, nullptr);
  FMethodType* c = AddMethod("GreetC", "CLSID_CDB_CFunctionType", nullptr, nullptr);
  ASSERT_TRUE(vb && js && c);
  EXPECT_EQ(GetText(vb, "Script"), "'Enter your VBScript");
  EXPECT_EQ(GetText(js, "Script"), "//Enter your JScript");
  EXPECT_NE(PropertyOf(c, "FunctionName"), nullptr);
  for (FMethodType* type : {vb, js, c}) {
    EXPECT_NE(PropertyOf(type, "ReturnType"), nullptr);
    EXPECT_TRUE(type->GetFlags() & OvTypeFlags::Unitialized);
    EXPECT_EQ(PropertyOf(type, "ReturnType")->GetFlags() & 0x24410000u, 0x24410000u);
  }
  // Uninitialised: nothing else is added, and a call runs nothing.
  EXPECT_EQ(AddParameter(vb, "n", "Integer"), E_FAIL);
  VARIANT result;
  VariantInit(&result);
  Messages();
  EXPECT_EQ(CallOn(boss_.Get(), "Greet", kCall, {}, &result), E_FAIL);
  ASSERT_EQ(SetReturnType(vb, "Integer"), S_OK);
  EXPECT_FALSE(vb->GetFlags() & OvTypeFlags::Unitialized);
  EXPECT_EQ(CallOn(boss_.Get(), "Greet", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  // Afterwards only parameters.
  Messages();
  EXPECT_EQ(vb->Folder()->AddProperty(nullptr, "Count", Record("Integer"), 0, 0), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Can only add parameters to methods\n"});
  EXPECT_EQ(AddParameter(vb, "n", "Integer"), S_OK);
}

// Setting `ReturnType` makes the parameter value the uninitialised type could not: the type's own
// parameter block, from which a parameter added afterwards reads its value on the type's path.
// Script callers always ask for a result: making a method type must not run the new method.
TEST_F(MethodTest, AddingAMethodTypeWithAResultRunsNothing) {
  for (const char* progId : {"CLSID_VBScriptType", "CLSID_JavaScriptType", "CLSID_CDB_CFunctionType"}) {
    SCOPED_TRACE(progId);
    const std::string name = std::string("New") + progId[6];
    VARIANT made;
    VariantInit(&made);
    Messages();
    EXPECT_EQ(Call(person_.Get(), "addtype", {Text(name.c_str()), Text(progId)}, &made), S_OK);
    EXPECT_EQ(made.vt, VT_EMPTY);
    EXPECT_NE(dynamic_cast<FMethodType*>(TypeNamed("Person", name.c_str())), nullptr);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    VariantClear(&made);
  }
}

TEST_F(MethodTest, SettingTheReturnTypeMakesTheParameterValue) {
  FMethodType* type = AddMethod("P", "CLSID_VBScriptType", "P = n", nullptr);
  ASSERT_TRUE(type);
  DWORD docId = 0;
  type->GetDocId(&docId);
  EXPECT_EQ(type->ParamBlockOf(docId, 1), nullptr);
  ASSERT_EQ(SetReturnType(type, "Integer"), S_OK);
  EXPECT_NE(type->ParamBlockOf(docId, 1), nullptr);
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  EXPECT_EQ(GetText(type, "n"), "0");
}

// A script's compiled text is kept by the text: calling again compiles nothing, a changed text is
// compiled anew (and the old one still answers its own text), a text that does not compile is
// never kept and reports its error on every call.
TEST_F(MethodTest, CompiledTextsAreKeptByTheirText) {
  FMethodType* type = AddMethod("K", "CLSID_VBScriptType", "K = Age", "Integer");
  ASSERT_TRUE(type);
  ClearCompiledMethodTexts();
  VARIANT result;
  VariantInit(&result);
  for (const char* script : {"K = Age", "K = Age", "K = Age + 1", "K = Age"}) {
    ASSERT_EQ(SetText(type, "Script", script), S_OK);
    ASSERT_EQ(CallOn(boss_.Get(), "K", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), std::string(script) == "K = Age" ? "41" : "42") << script;
    VariantClear(&result);
  }
  EXPECT_EQ(CompiledMethodTextCount(), 2u);
  ASSERT_EQ(SetText(type, "Script", "K = (Age"), S_OK);
  for (int call = 0; call < 2; ++call) {
    Messages();
    EXPECT_TRUE(FAILED(CallOn(boss_.Get(), "K", kCall, {}, &result)));
    EXPECT_EQ(Messages().size(), 2u) << "call " << call;
  }
  EXPECT_EQ(CompiledMethodTextCount(), 2u);
}

// The kept compiled texts are bounded in bytes as well as in number: past the bound the oldest
// go, and a text too large to keep still runs (compiled for its call).
TEST_F(MethodTest, CompiledTextsAreBoundedInBytes) {
  FMethodType* type = AddMethod("K", "CLSID_VBScriptType", "K = Age", "Integer");
  ASSERT_TRUE(type);
  ClearCompiledMethodTexts();
  const std::size_t limit = SetCompiledMethodByteLimit(kMaxCompiledMethodBytes);
  EXPECT_EQ(limit, kMaxCompiledMethodBytes);
  const std::string padding(300, 'x');
  auto text = [&padding](int n) { return "K = Age + " + std::to_string(n) + " ' " + padding; };
  VARIANT result;
  VariantInit(&result);
  auto call = [&](const std::string& script, int expected) {
    ASSERT_EQ(SetText(type, "Script", script.c_str()), S_OK);
    ASSERT_EQ(CallOn(boss_.Get(), "K", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), std::to_string(41 + expected));
    VariantClear(&result);
  };
  call(text(10), 10);
  const std::size_t one = CompiledMethodTextBytes();
  ASSERT_GT(one, padding.size());
  SetCompiledMethodByteLimit(3 * one + one / 2);  // room for three such texts
  for (int n = 11; n <= 16; ++n) {
    call(text(n), n);
    EXPECT_LE(CompiledMethodTextCount(), 3u) << n;
    EXPECT_LE(CompiledMethodTextBytes(), 3 * one + one / 2) << n;
  }
  EXPECT_EQ(CompiledMethodTextCount(), 3u);
  // Far more than the bound: runs, and nothing kept goes for it.
  const std::size_t before = CompiledMethodTextBytes();
  call("K = Age + 1 ' " + std::string(20 * one, 'y'), 1);
  EXPECT_EQ(CompiledMethodTextBytes(), before);
  EXPECT_EQ(CompiledMethodTextCount(), 3u);
  SetCompiledMethodByteLimit(limit);
  ClearCompiledMethodTexts();
}

// A JScript method that calls another while it runs: each has an engine of its own, the inner
// one's globals stay its own, and a change to a built-in object reaches neither the other call
// nor a later one.
TEST_F(MethodTest, AJScriptMethodCallingAnotherKeepsEachCallApart) {
  ASSERT_TRUE(AddMethod("Inner", "CLSID_JavaScriptType",
                        "var leaked = 5;\ntry { Array.prototype.extra = 1; } catch (e) {}\nInner = Age;", "Integer"));
  ASSERT_TRUE(AddMethod("Outer", "CLSID_JavaScriptType",
                        "var mine = 1;\nOuter = this.Inner + (typeof leaked == 'undefined' ? 1 : 100) +\n"
                        "    ('extra' in [] ? 1000 : 0) + (mine == 1 ? 0 : 10000);",
                        "Integer"));
  VARIANT result;
  VariantInit(&result);
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(CallOn(boss_.Get(), "Outer", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(TextOfVariant(result), "42") << "call " << call;
    VariantClear(&result);
  }
}

// A method makes the script runtime's objects in either language: CreateObject in VBScript,
// new ActiveXObject in JScript.
TEST_F(MethodTest, MethodsMakeTheRuntimesObjects) {
  ASSERT_TRUE(AddMethod("VD", "CLSID_VBScriptType",
                        "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 40\nd.Add \"b\", 2\n"
                        "VD = d(\"a\") + d(\"b\")",
                        "Integer"));
  ASSERT_TRUE(AddMethod("JD", "CLSID_JavaScriptType",
                        "var d = new ActiveXObject('Scripting.Dictionary');\nd.Add('a', 40);\nd.Add('b', 2);\n"
                        "var re = new ActiveXObject('VBScript.RegExp');\nre.Pattern = '^4';\n"
                        "JD = re.Test('' + d.Item('a')) ? d.Item('a') + d.Item('b') : -1;",
                        "Integer"));
  for (const char* name : {"VD", "JD"}) {
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallOn(boss_.Get(), name, kCall, {}, &result), S_OK) << name << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "42") << name;
    VariantClear(&result);
  }
}

// The names an object answers (its properties, and the palette's types such as String, Boolean
// and Integer) do not hide JScript's own globals from a method: String(x) and Boolean(x) are the
// language's conversions, while a property and a type that JScript has no global for still answer
// by their bare names.
TEST_F(MethodTest, JScriptMethodsKeepTheLanguagesGlobals) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"ToText", "ToText = String(40) + String(2);", "402"},
      {"TypeOfs", "TypeOfs = typeof String + ',' + typeof Boolean + ',' + typeof Math;", "function,function,object"},
      {"Truth", "Truth = String(Boolean(0)) + String(new Boolean(1).valueOf());", "falsetrue"},
      {"Mixed", "var n = Number('1'); Mixed = String(n + Age) + '/' + this.Age;", "42/41"},
      {"PutAge", "Age = 7; PutAge = String(Age + this.Age);", "14"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(AddMethod(c.name, "CLSID_JavaScriptType", c.text, "String")) << c.name;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(CallOn(boss_.Get(), c.name, kCall, {}, &result), S_OK) << c.name << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), c.expected) << c.name;
    VariantClear(&result);
  }
  // The type without a JScript global of its name is still the object's.
  ASSERT_TRUE(AddMethod("OfType", "CLSID_JavaScriptType", "OfType = typeof Integer;", "String"));
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "OfType", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_NE(TextOfVariant(result), "undefined");
  VariantClear(&result);
}

struct LanguageCase {
  const char* progId;
  const char* name;
  const char* returnFive;
  const char* thisName;   // the Name of `this` and a property read through `base`
  const char* twoParams;  // a + b, and b set to 7
  const char* third;      // reads the third parameter
  const char* counter;    // a global counted up from nothing
};

const LanguageCase kLanguages[] = {
    {"CLSID_VBScriptType", "VB", "M = 5", "M = this.Name & \"/\" & base.Nick", "M = a + b\nb = 7", "M = c",
     "counter = counter + 1\nM = counter"},
    {"CLSID_JavaScriptType", "JS", "M = 5;", "M = this.Name + '/' + base.Nick;", "M = a + b;\nb = 7;", "M = c;",
     "counter = (typeof counter == 'undefined' ? 0 : counter) + 1;\nM = counter;"},
};

class MethodLanguages : public MethodTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(MethodLanguages, CalledByNameWithThisBaseParametersAndReturnValue) {
  const LanguageCase& c = GetParam();
  FMethodType* type = AddMethod("M", c.progId, c.returnFive, "Integer");
  ASSERT_TRUE(type);
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "M", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);

  // `this` is the instance called on; `base` reads Base's property of the same value.
  ASSERT_EQ(SetText(type, "Script", c.thisName), S_OK);
  VariantClear(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "M", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "Boss/Ann");

  // Parameters in declaration order; a put goes back to the caller's argument.
  ASSERT_EQ(AddParameter(type, "a", "Integer"), S_OK);
  ASSERT_EQ(AddParameter(type, "b", "Integer"), S_OK);
  ASSERT_EQ(AddParameter(type, "c", "Integer"), S_OK);
  ASSERT_EQ(SetText(type, "Script", c.twoParams), S_OK);
  VARIANT argB = Long(30);
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &argB;
  VariantClear(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "M", kCall, {Long(12), byRef}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "42");
  EXPECT_EQ(TextOfVariant(argB), "7");

  // Two arguments for three parameters: the third is not there.
  ASSERT_EQ(SetText(type, "Script", c.third), S_OK);
  VariantClear(&result);
  Messages();
  EXPECT_EQ(CallOn(boss_.Get(), "M", kCall, {Long(1), Long(2)}, &result), E_INVALIDARG);
  EXPECT_FALSE(Messages().empty());

  // Nothing is kept between calls: each runs in a new engine.
  ASSERT_EQ(SetText(type, "Script", c.counter), S_OK);
  for (int call = 0; call < 2; ++call) {
    VariantClear(&result);
    ASSERT_EQ(CallOn(boss_.Get(), "M", kCall, {Long(1), Long(2), Long(3)}, &result), S_OK)
        << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "1") << "call " << call;
  }
  VariantClear(&result);
}

// A method that reads its own name on `this` calls itself without end: the nesting is refused
// with the engines' stack error, never a crash; a recursion that ends runs.
TEST_P(MethodLanguages, AMethodCallingItselfIsBoundedNotACrash) {
  const bool vb = std::string(GetParam().name) == "VB";
  FMethodType* type = AddMethod("M", GetParam().progId, vb ? "M = this.M + 1" : "M = this.M + 1;", "Integer");
  ASSERT_TRUE(type);
  VARIANT result;
  VariantInit(&result);
  Messages();
  EXPECT_TRUE(FAILED(CallOn(boss_.Get(), "M", kCall, {}, &result)));
  const std::vector<std::string> messages = Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("Out of stack space") != std::string::npos;
  })) << ::testing::PrintToString(messages);
  // One failure, one chain of messages: the refusal and where the method met it, not a pair of
  // messages from each of the calls the failure passed through.
  EXPECT_LE(messages.size(), 3u) << ::testing::PrintToString(messages);
  VariantClear(&result);

  // (JScript reads `this.M` as a property before it calls it, so only VBScript passes arguments.)
  if (!vb) return;
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  ASSERT_EQ(SetText(type, "Script", "If n <= 1 Then\nM = 1\nElse\nM = n * this.M(n - 1)\nEnd If"), S_OK);
  ASSERT_EQ(CallOn(boss_.Get(), "M", kCall, {Long(10)}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "3628800");
  VariantClear(&result);
}

// A method that loops for ever ends within its time budget (the MethodTimeout setting) with the
// engines' time-out error; a VBScript text past the memory limit fails with out of memory (7).
TEST_P(MethodLanguages, AMethodEndsWithinItsTimeAndMemoryBudget) {
  const bool vb = std::string(GetParam().name) == "VB";
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodTimeout", 1), ERROR_SUCCESS);
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodMemoryLimit", 1), ERROR_SUCCESS);
  ASSERT_TRUE(AddMethod("Loop", GetParam().progId, vb ? "Do\nLoop" : "while (true) {}", "Integer"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "Loop", kCall, {}, &result), script::kScriptTimedOut);
  if (vb) {
    ASSERT_TRUE(AddMethod("Big", GetParam().progId, "Big = Len(Space(3000000))", "Integer"));
    EXPECT_EQ(CallOn(boss_.Get(), "Big", kCall, {}, &result), com::HresultOf(0x800A0007));
  }
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodTimeout");
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodMemoryLimit");
  VariantClear(&result);
}

// The outermost call's time budget is the budget of every call it makes: a caller that catches
// the time-out of a method it calls (VBScript's On Error Resume Next, JScript's try) is past the
// same deadline and stops with the time-out before its next statement, in either language and
// across them. With a budget of its own per call, each caught time-out let the caller run on (and
// start its own clock again).
TEST_F(MethodTest, ACallersBudgetCoversTheMethodsItCallsAndItsTimeOutIsNotCaught) {
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodTimeout", 1), ERROR_SUCCESS);
  ASSERT_TRUE(AddMethod("LoopVB", "CLSID_VBScriptType", "Do\nLoop", "Integer"));
  ASSERT_TRUE(AddMethod("LoopJS", "CLSID_JavaScriptType", "while (true) {}", "Integer"));
  const struct {
    const char* caller;
    const char* progId;
    const char* text;
  } cases[] = {
      {"VB calling VB", "CLSID_VBScriptType", "On Error Resume Next\na = this.LoopVB\nthis.Nick = \"ran on\"\nM = 1"},
      {"VB calling JS", "CLSID_VBScriptType", "On Error Resume Next\na = this.LoopJS\nthis.Nick = \"ran on\"\nM = 1"},
      {"JS calling VB", "CLSID_JavaScriptType",
       "try { a = this.LoopVB; } catch (e) {}\nthis.Nick = \"ran on\";\nM = 1;"},
      {"JS calling JS", "CLSID_JavaScriptType",
       "try { a = this.LoopJS; } catch (e) {}\nthis.Nick = \"ran on\";\nM = 1;"},
  };
  int made = 0;
  for (const auto& c : cases) {
    const std::string name = "Catcher" + std::to_string(++made);
    ASSERT_TRUE(AddMethod(name.c_str(), c.progId, c.text, "Integer")) << c.caller;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(CallOn(boss_.Get(), name.c_str(), kCall, {}, &result), script::kScriptTimedOut)
        << c.caller << ": " << TextOfVariant(result);
    VariantClear(&result);
    ASSERT_EQ(CallOn(boss_.Get(), "Nick", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(TextOfVariant(result), "Ann") << c.caller << ": the caller ran on past the deadline";
    VariantClear(&result);
  }
  // A caller whose callee ends in time runs on as before (with a budget that a loaded machine's pauses
  // cannot use up: the budget is time on the clock).
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodTimeout", 60), ERROR_SUCCESS);
  ASSERT_TRUE(AddMethod("Quick", "CLSID_JavaScriptType", "Quick = 2;", "Integer"));
  ASSERT_TRUE(AddMethod("CallsQuick", "CLSID_VBScriptType",
                        "t = 0\nFor i = 1 To 3\nt = t + this.Quick\nNext\nCallsQuick = t", "Integer"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "CallsQuick", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "6");
  VariantClear(&result);
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodTimeout");
}

// The memory limit holds for the whole call tree: a method that calls itself, each level holding a
// text of 2 MB, fails with out of memory (7) once the levels together pass 16 MB; three levels fit.
TEST_F(MethodTest, TheMemoryLimitHoldsForTheWholeCallTree) {
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodMemoryLimit", 16), ERROR_SUCCESS);
  FMethodType* type =
      AddMethod("Deep", "CLSID_VBScriptType",
                "s = Space(1000000)\nIf n > 0 Then\nDeep = this.Deep(n - 1)\nElse\nDeep = Len(s)\nEnd If", "Integer");
  ASSERT_TRUE(type);
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "Deep", kCall, {Long(2)}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "1000000");
  VariantClear(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "Deep", kCall, {Long(12)}, &result), com::HresultOf(0x800A0007))
      << TextOfVariant(result);
  VariantClear(&result);
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodMemoryLimit");
}

// A JScript caller's values count against the VBScript method it calls: with 16 MB for the tree,
// a caller holding 5 MB (a text of 10 * 2^19 characters) leaves too little for 11 MB more, and
// enough for 2 MB. With the VBScript
// run's own 16 MB, the 11 MB fitted.
TEST_F(MethodTest, TheMemoryLimitHoldsAcrossAJScriptCallerAndTheVBScriptItCalls) {
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodMemoryLimit", 16), ERROR_SUCCESS);
  ASSERT_TRUE(AddMethod("TakeSmall", "CLSID_VBScriptType", "TakeSmall = Len(Space(1000000))", "Integer"));
  ASSERT_TRUE(AddMethod("TakeLarge", "CLSID_VBScriptType", "TakeLarge = Len(Space(5500000))", "Integer"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "TakeLarge", kCall, {}, &result), S_OK) << "alone it fits";
  EXPECT_EQ(TextOfVariant(result), "5500000");
  VariantClear(&result);
  for (const char* callee : {"TakeSmall", "TakeLarge"}) {
    const std::string name = std::string("Hold") + callee;
    const std::string text = "var s = 'xxxxxxxxxx';\nfor (var i = 0; i < 19; i++) s = s + s;\n" + name + " = this." +
                             callee + " + s.length;";
    ASSERT_TRUE(AddMethod(name.c_str(), "CLSID_JavaScriptType", text.c_str(), "Integer"));
  }
  EXPECT_EQ(CallOn(boss_.Get(), "HoldTakeSmall", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "6242880");
  VariantClear(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "HoldTakeLarge", kCall, {}, &result), com::HresultOf(0x800A0007))
      << TextOfVariant(result);
  VariantClear(&result);
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodMemoryLimit");
}

// And the other way round: a VBScript caller's values count against the JScript method it calls.
// With 16 MB for the tree, a caller holding 10 MB (Space of 5,000,000 characters) leaves too little
// for a JScript text of 10 * 2^19 characters built by doubling (7.5 MB at its peak), and enough for
// one of 10 * 2^16. With the JScript heap's own 16 MB, the large one fitted.
TEST_F(MethodTest, TheMemoryLimitHoldsAcrossAVBScriptCallerAndTheJScriptItCalls) {
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodMemoryLimit", 16), ERROR_SUCCESS);
  AddJScriptTakersAndTheirVBScriptHolders();
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "JTakeLarge", kCall, {}, &result), S_OK) << "alone it fits";
  EXPECT_EQ(TextOfVariant(result), "5242880");
  VariantClear(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "HoldJTakeSmall", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "655360");
  VariantClear(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "HoldJTakeLarge", kCall, {}, &result), com::HresultOf(0x800A0007))
      << TextOfVariant(result) << ::testing::PrintToString(Messages());
  VariantClear(&result);
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodMemoryLimit");
}

// The same budgets hold when the command-line tool calls the methods: the document with the
// methods saved, opened by ovdoc (which reads the same settings), each caller called there. A time-out
// a caller catches still ends it (with the time-out, not the caller's own result), in either
// language and across them; the memory limit holds down a VBScript chain and across a caller of
// the other language.
TEST_F(MethodTest, NestedBudgetsHoldThroughTheCommandLineTool) {
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodMemoryLimit", 16), ERROR_SUCCESS);
  ASSERT_TRUE(AddMethod("LoopVB", "CLSID_VBScriptType", "Do\nLoop", "Integer"));
  ASSERT_TRUE(AddMethod("LoopJS", "CLSID_JavaScriptType", "while (true) {}", "Integer"));
  ASSERT_TRUE(AddMethod("VBVB", "CLSID_VBScriptType", "On Error Resume Next\na = this.LoopVB\nVBVB = 1", "Integer"));
  ASSERT_TRUE(AddMethod("VBJS", "CLSID_VBScriptType", "On Error Resume Next\na = this.LoopJS\nVBJS = 1", "Integer"));
  ASSERT_TRUE(AddMethod("JSVB", "CLSID_JavaScriptType", "try { a = this.LoopVB; } catch (e) {}\nJSVB = 1;", "Integer"));
  ASSERT_TRUE(AddMethod("JSJS", "CLSID_JavaScriptType", "try { a = this.LoopJS; } catch (e) {}\nJSJS = 1;", "Integer"));
  FMethodType* deep =
      AddMethod("Deep", "CLSID_VBScriptType",
                "s = Space(1000000)\nIf n > 0 Then\nDeep = this.Deep(n - 1)\nElse\nDeep = Len(s)\nEnd If", "Integer");
  ASSERT_TRUE(deep);
  ASSERT_EQ(AddParameter(deep, "n", "Integer"), S_OK);
  ASSERT_TRUE(AddMethod("TakeSmall", "CLSID_VBScriptType", "TakeSmall = Len(Space(1000000))", "Integer"));
  ASSERT_TRUE(AddMethod("TakeLarge", "CLSID_VBScriptType", "TakeLarge = Len(Space(5500000))", "Integer"));
  for (const char* callee : {"TakeSmall", "TakeLarge"}) {
    const std::string name = std::string("Hold") + callee;
    const std::string text = "var s = 'xxxxxxxxxx';\nfor (var i = 0; i < 19; i++) s = s + s;\n" + name + " = this." +
                             callee + " + s.length;";
    ASSERT_TRUE(AddMethod(name.c_str(), "CLSID_JavaScriptType", text.c_str(), "Integer"));
  }
  AddJScriptTakersAndTheirVBScriptHolders();
  const std::string file = (dir_ / "budgets.dtl").string();
  ASSERT_EQ(doc_->SaveFile(file.c_str(), TRUE), S_OK);
  doc_->RevokeFromROT(1);
  doc_->Close();  // lets go of the file for the tool

  auto hex = [](HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return std::string(text);
  };
  const std::string timedOut = hex(script::kScriptTimedOut), outOfMemory = hex(com::HresultOf(0x800A0007));
  // The loops end at a budget of one second. The calls that only fill memory get a minute: the budget
  // is time on the clock, which a loaded machine may spend before the call has done its little work.
  const struct {
    const char* statement;
    DWORD seconds;
    bool fails;
    std::string output;  // what ovdoc writes (its failure message ends in the code)
  } cases[] = {
      {"call B VBVB", 1, true, "VBVB failed: " + timedOut},
      {"call B VBJS", 1, true, "VBJS failed: " + timedOut},
      {"call B JSVB", 1, true, "JSVB failed: " + timedOut},
      {"call B JSJS", 1, true, "JSJS failed: " + timedOut},
      {"get B Deep #2", 60, false, "1000000\n"},
      {"get B Deep #12", 60, true, "Deep failed: " + outOfMemory},
      {"get B TakeLarge", 60, false, "5500000\n"},
      {"get B HoldTakeSmall", 60, false, "6242880\n"},
      {"get B HoldTakeLarge", 60, true, "HoldTakeLarge failed: " + outOfMemory},
      {"get B JTakeLarge", 60, false, "5242880\n"},
      {"get B HoldJTakeSmall", 60, false, "655360\n"},
      {"get B HoldJTakeLarge", 60, true, "HoldJTakeLarge failed: " + outOfMemory},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodTimeout", c.seconds), ERROR_SUCCESS);
    const fs::path script = dir_ / ("budget" + std::to_string(++made) + ".txt");
    {
      std::ofstream out(script);
      out << "open \"" << file << "\"\nget doc Boss -> B\n" << c.statement << "\n";
    }
    const std::string command =
        "'" + std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc' run '" + script.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (c.fails) {
      EXPECT_NE(status, 0) << output;
      EXPECT_NE(output.find(c.output), std::string::npos) << output;
    } else {
      EXPECT_EQ(status, 0) << output;
      EXPECT_EQ(output, c.output);
    }
  }
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodTimeout");
  registry::Key::open(registry::Hive::LocalMachine, key)->deleteValue("MethodMemoryLimit");
}

INSTANTIATE_TEST_SUITE_P(Both, MethodLanguages, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<LanguageCase>& param) { return param.param.name; });

struct ErrorCase {
  const char* progId;
  const char* name;
  const char* script;  // fails at character 6 of line `lineNo`
  int lineNo;
  const char* line;  // the text of that line
};

const ErrorCase kErrors[] = {
    {"CLSID_VBScriptType", "VB", "a = 1\nb = 2\nc = 3\nd = e)\n", 4, "d = e)"},
    {"CLSID_JavaScriptType", "JS", "a = 1;\nb = 2;\nc = 3;\nd = e);\n", 4, "d = e);"},
    {"CLSID_JavaScriptType", "JSFirstLine", "d = e);\n", 1, "d = e);"},
};

class MethodErrors : public MethodTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MethodErrors, SyntaxErrorsGiveLineCharacterAndTextAndTheLastNamesAtTraceLevelTwo) {
  const ErrorCase& c = GetParam();
  ASSERT_TRUE(AddMethod("M", c.progId, c.script, "Integer"));
  VARIANT result;
  VariantInit(&result);
  Messages();
  EXPECT_TRUE(FAILED(CallOn(boss_.Get(), "M", kCall, {}, &result)));
  std::vector<std::string> reported = Messages();
  ASSERT_EQ(reported.size(), 2u) << ::testing::PrintToString(reported);
  EXPECT_EQ(reported[0], "Error in script M: line " + std::to_string(c.lineNo) + " character position 6\n");
  EXPECT_EQ(reported[1], std::string("Error in script M: \"") + c.line + "\"\n");

  // Trace level 2: the call is named, and the last five names looked up follow the error.
  ovobj::ovSetTraceLevel(2);
  FMethodType* type = dynamic_cast<FMethodType*>(TypeNamed("Person", "M"));
  const bool vb = std::string(c.name) == "VB";
  ASSERT_EQ(SetText(type, "Script",
                    vb ? "x = Age + Age\ny = Nick & Age\nz = Nick\nM = nosuchname.Bad"
                       : "x = Age + Age;\ny = Nick + Age;\nz = Nick;\nM = nosuchname.Bad;"),
            S_OK);
  EXPECT_TRUE(FAILED(CallOn(boss_.Get(), "M", kCall, {}, &result)));
  const std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "M()");
  const auto header = std::find(messages.begin(), messages.end(), "Last few variables accessed:");
  ASSERT_NE(header, messages.end()) << ::testing::PrintToString(messages);
  const std::vector<std::string> names(header + 1, messages.end());
  EXPECT_LE(names.size(), 5u);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(strcasecmp(names.back().c_str(), "nosuchname"), 0) << ::testing::PrintToString(names);
  VariantClear(&result);
}

// An error the engines place past the method's own text (in the host's code around the body) names
// no line: the method has none such.
TEST_F(MethodTest, AnErrorPastTheMethodsTextNamesNoLine) {
  const std::vector<std::string> messages = FailingJScriptMessages("x = 1;\nif (x) {");
  ASSERT_FALSE(messages.empty());
  for (const std::string& message : messages)
    EXPECT_EQ(message.find("line 3"), std::string::npos) << ::testing::PrintToString(messages);
}

// A JScript runtime error has a line but no column from the engine: the position is where the
// statement of that line starts, as classic engines place a runtime error.
TEST_F(MethodTest, AJScriptRuntimeErrorIsPlacedAtItsStatement) {
  const std::vector<std::string> messages = FailingJScriptMessages("x = 1;\n   M = nosuchname.Bad;");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Error in script M: line 2 character position 4\n") << ::testing::PrintToString(messages);
}

INSTANTIATE_TEST_SUITE_P(Both, MethodErrors, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& param) { return param.param.name; });

TEST_F(MethodTest, MethodTypeStepsThroughItsResultOnAPath) {
  ASSERT_TRUE(AddMethod("Title", "CLSID_VBScriptType", "Title = \"Dr. \" & Nick", "String"));
  VARIANT result;
  VariantInit(&result);
  VARIANT path = Text("Boss.Title");
  ASSERT_EQ(CallOn(docDispatch_.Get(), "path", kCall, {path}, &result), S_OK) << ::testing::PrintToString(Messages());
  VariantClear(&path);
  VARIANT value;
  VariantInit(&value);
  // The document's default member with a path text reads the value at the path's end.
  std::vector<VARIANT> args{Text("Boss.Title")};
  DISPPARAMS params{args.data(), nullptr, 1, 0};
  ASSERT_EQ(docDispatch_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &value, nullptr, nullptr),
            S_OK)
      << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(value), "Dr. Ann");
  VariantClear(&args[0]);
  VariantClear(&value);
  VariantClear(&result);
}

// ---- The Method type ---------------------------------------------------------------------------

TEST_F(MethodTest, MethodPropertiesRunTheirTextInEitherLanguage) {
  for (const char* kind : {" VB", " J"}) {
    SCOPED_TRACE(kind);
    const std::string name = std::string("Sum") + (kind[1] == 'V' ? "V" : "J");
    const std::string body = kind[1] == 'V' ? name + " = a * 10 + b" : name + " = a * 10 + b;";
    ASSERT_TRUE(AddMethodProperty(name.c_str(), std::string("Integer") + kind + " Integer a, Integer b\n" + body));
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallOn(boss_.Get(), name.c_str(), kCall, {Long(4), Long(2)}, &result), S_OK)
        << ::testing::PrintToString(Messages());
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
  }
  // The member carries the method bit, which no keyword names.
  IFPropertyDesc* property = PropertyOf(AsTypeBase(Record("Person")->GetType()), "SumV");
  ASSERT_TRUE(property);
  EXPECT_TRUE(property->GetFlags() & OvPropFlags::MethodMember);
}

TEST_F(MethodTest, BrokenMethodTextsRunNothing) {
  // A script that would leave a trace in the instance when it ran.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"NoLineFeed", "Integer VB"},
      {"UnknownKind", "Integer X\nAge = 99"},
      {"NoBlank", "Integer\nAge = 99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Call(person_.Get(), "addproperty", {Text(c.name), Text("Method")}), S_OK);
    auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
    FTypeBase* person = AsTypeBase(Record("Person")->GetType());
    IFPropertyDesc* property = PropertyOf(person, c.name);
    ASSERT_TRUE(method && property);
    // Written raw, as a file could hold it.
    OvValue word = 0;
    ASSERT_EQ(property->GetValueDirect(person->OwnStack(), &word, -1, 0), S_OK);
    OvStackItem item{property, word, -1, 0, 0};
    ASSERT_EQ(method->StringToValue(person->OwnStack(), &item, c.text, FALSE, 0), S_OK);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(CallOn(boss_.Get(), c.name, kCall, {}, &result), E_FAIL);
    VARIANT age;
    VariantInit(&age);
    ASSERT_EQ(CallOn(boss_.Get(), "Age", DISPATCH_PROPERTYGET, {}, &age), S_OK);
    EXPECT_EQ(TextOfVariant(age), "41");
  }
}

TEST_F(MethodTest, ScriptTextMembersReplaceOnlyTheBodyAndLongScriptsRunWhole) {
  ASSERT_TRUE(AddMethodProperty("Calc", "Integer VB Integer a\nCalc = a + 1"));
  VARIANT body;
  VariantInit(&body);
  ASSERT_EQ(Call(boss_.Get(), "GetScriptText", {Text("Calc")}, &body), S_OK);
  EXPECT_EQ(TextOfVariant(body), "Calc = a + 1");
  VariantClear(&body);
  // A body of more than 3000 characters: its last line sets the result.
  std::string longBody;
  while (longBody.size() < 3000) longBody += "x = x + 1 ' padding padding padding padding padding\n";
  longBody += "Calc = a * 3";
  ASSERT_EQ(Call(boss_.Get(), "SetScriptText", {Text("Calc"), Text(longBody.c_str())}, nullptr), S_OK);
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Calc", kCall, {Long(14)}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(result), "42");
  // The first line stayed: return type, kind and declaration.
  auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
  FTypeBase* person = AsTypeBase(Record("Person")->GetType());
  OvStackItem item{PropertyOf(person, "Calc"), 0, -1, 0, 0};
  std::string text;
  ASSERT_EQ(method->ReadMethodText(person->OwnStack(), &item, &text), S_OK);
  EXPECT_EQ(text, "Integer VB Integer a\n" + longBody);
}

TEST_F(MethodTest, MethodPropertyStepsThroughItsStringResultOnAPath) {
  ASSERT_TRUE(AddMethodProperty("Title", "String J\nTitle = 'Dr. ' + Nick;"));
  std::vector<VARIANT> args{Text("Boss.Title")};
  DISPPARAMS params{args.data(), nullptr, 1, 0};
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(docDispatch_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &value, nullptr, nullptr),
            S_OK)
      << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(value), "Dr. Ann");
  VariantClear(&args[0]);
  VariantClear(&value);
}

// A path through a folder of the type: at its end a method runs once, a plain property is only
// read; a name the folder does not hold is refused.
TEST_F(MethodTest, AFolderPathRunsAMethodAtItsEndAndOnlyReadsAPlainValue) {
  ASSERT_TRUE(AddMethodProperty("Bump", "Integer VB\nAge = Age + 1\nBump = Age"));
  ASSERT_EQ(Call(person_.Get(), "addproperty", {Text("Shoe"), Text("Integer")}), S_OK);
  FTypeBase* person = AsTypeBase(Record("Person")->GetType());
  com::ComPtr<IFFolder> group;
  ASSERT_EQ(person->Folder()->RootFolder()->AddFolder("Group", 0, &group), S_OK);
  for (const char* name : {"Age", "Bump"}) ASSERT_EQ(group->AddItem(PropertyOf(person, name)), S_OK) << name;
  auto age = [&] {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(CallOn(boss_.Get(), "Age", DISPATCH_PROPERTYGET, {}, &v), S_OK);
    std::string text = TextOfVariant(v);
    VariantClear(&v);
    return text;
  };
  auto read = [&](const char* path, VARIANT* value) {
    std::vector<VARIANT> args{Text(path)};
    DISPPARAMS params{args.data(), nullptr, 1, 0};
    const HRESULT hr =
        docDispatch_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, value, nullptr, nullptr);
    VariantClear(&args[0]);
    return hr;
  };
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(read("Boss.Group.Age", &value), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(value), "41");
  VariantClear(&value);
  EXPECT_EQ(age(), "41");

  ASSERT_EQ(read("Boss.Group.Bump", &value), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(value), "42");
  VariantClear(&value);
  EXPECT_EQ(age(), "42") << "the method ran once";

  Messages();
  for (const char* path : {"Boss.Group.Shoe", "Boss.Group.Nothing", "Boss.Group"}) {
    EXPECT_NE(read(path, &value), S_OK) << path;
    VariantClear(&value);
    EXPECT_FALSE(Messages().empty()) << path;
  }
  EXPECT_EQ(age(), "42");
}

// `this` with names that answer negative ids (DISPID_EVALUATE, DISPID_COLLECT), as an automation
// object may have. No object of the engine can be a method's `this` and answer one: array
// instances ("_NewEnum") take no properties and no virtual (method) elements. So the holder is a
// stand-in type whose instance object answers them; the method runs as the document runs it.
class NegativeIdsObject final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IDispatch) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const std::string name = com::Utf16ToUtf8(std::u16string_view(names[0], com::OleStrLen(names[0])));
    for (const auto& [known, id] : kNames)
      if (strcasecmp(name.c_str(), known) == 0) {
        *ids = id;
        return S_OK;
      }
    *ids = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    invoked.push_back(id);
    LONG value = 0;
    if (id == DISPID_EVALUATE) {
      if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      VARIANT number;
      VariantInit(&number);
      if (FAILED(VariantChangeType(&number, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
      value = number.lVal * 2;
    } else if (id == DISPID_COLLECT) {
      value = 7;
    } else if (id == 1) {
      value = 3;
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (result) *result = Long(value);
    return S_OK;
  }

  std::vector<DISPID> invoked;

 private:
  static constexpr std::pair<const char*, DISPID> kNames[] = {
      {"Evaluate", DISPID_EVALUATE}, {"Collect", DISPID_COLLECT}, {"Count", 1}};
  ULONG refs_ = 1;
};

class NegativeIdsHolder final : public FObjectType {
 public:
  NegativeIdsHolder(IFType* root, NegativeIdsObject* object) : FObjectType(root, 0), object_(object) {}
  HRESULT GetInstanceObject(OvStack*, OvStackItem*, REFIID iid, void** out) override {
    return object_->QueryInterface(iid, out);
  }

 private:
  NegativeIdsObject* object_;  // outlives the holder
};

TEST_F(MethodTest, NegativeIdsOfThisReachThisObjectThroughTheTable) {
  FMethodType* method = AddMethod("M", "CLSID_JavaScriptType", nullptr, "Integer");
  ASSERT_TRUE(method);
  com::ComPtr<NegativeIdsObject> self = com::ComPtr<NegativeIdsObject>::Adopt(new NegativeIdsObject);
  com::ComPtr<NegativeIdsHolder> holder(new NegativeIdsHolder(doc_.Get(), self.Get()));
  ASSERT_EQ(holder->Init(), S_OK);
  OvStack path{};
  ASSERT_EQ(ovobj::ovInitStack(&path, holder.Get(), 1, 0), S_OK);
  OvStackItem item{method->GetTypeDesc(), 0, -1, 0, 0};

  // Each negative id met gets its own place in the table, the same one when met again.
  FMethodInst* instance = nullptr;
  ASSERT_EQ(NewMethodInstance(MethodLanguage::JScript, &path, &item, method, "M = 1;", Record("Integer"), "", nullptr,
                              0, &instance),
            S_OK);
  com::ComPtr<FMethodInst> held = com::ComPtr<FMethodInst>::Adopt(instance);
  ASSERT_EQ(instance->ThisObject(), static_cast<IDispatch*>(self.Get()));
  auto idOf = [&](const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(instance->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  };
  const DISPID collect = idOf(u"Collect");
  const DISPID evaluate = idOf(u"evaluate");
  EXPECT_EQ(idOf(u"COLLECT"), collect);
  EXPECT_NE(collect, evaluate);
  for (DISPID id : {collect, evaluate}) {
    EXPECT_LE(id, kDispThisObjectNegative) << "never among the parameters and the object's own ids";
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(instance->Invoke(collect, IID_NULL, 0, kCall, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 7);
  EXPECT_EQ(instance->Invoke(std::min(collect, evaluate) - 1, IID_NULL, 0, kCall, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND)
      << "a place the table does not hold";
  EXPECT_EQ(self->invoked, std::vector<DISPID>{DISPID_COLLECT});
  instance->CloseEngine();
  held = nullptr;

  // Through a script in either language: each name reaches its own id on `this`.
  const struct {
    MethodLanguage language;
    const char* text;
  } scripts[] = {
      {MethodLanguage::JScript, "M = Evaluate(20) * 100 + Collect * 10 + Count;"},
      {MethodLanguage::VBScript, "M = Evaluate(20) * 100 + Collect * 10 + Count"},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.text);
    self->invoked.clear();
    VariantInit(&result);
    ASSERT_EQ(RunMethodOnce(script.language, &path, &item, method, script.text, Record("Integer"), "", nullptr, 0,
                            nullptr, &none, &result),
              S_OK)
        << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "4073");
    VariantClear(&result);
    // (JScript tries a call's name as a property first: ids met twice in a row count once.)
    self->invoked.erase(std::unique(self->invoked.begin(), self->invoked.end()), self->invoked.end());
    EXPECT_EQ(self->invoked, (std::vector<DISPID>{DISPID_EVALUATE, DISPID_COLLECT, 1}));
  }
  ovobj::ovClearStack(&path);
  holder->Close();  // no palette holds the stand-in, so nothing else closes it
}

TEST_F(MethodTest, OnlyParameterPropertiesJoinTheMethodType) {
  // The document's own Method type is a System type, which takes no properties at all; one that is
  // not shows the method rule.
  com::ComPtr<FScriptType> method(new FScriptType(doc_.Get()));
  ASSERT_EQ(method->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(doc_->OwnPalette()->AddType(method.Get(), "Method2", &record), S_OK);
  Messages();
  EXPECT_EQ(method->Folder()->AddProperty(nullptr, "Count", Record("Integer"), 0, 0), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Only parameter properties can be added to methods\n"});
  EXPECT_EQ(method->Folder()->AddProperty(nullptr, "n", Record("Integer"), OvPropFlags::Parameter, 0), S_OK);
}

TEST_F(MethodTest, TheScriptEditorRewritesOnConfirmOnly) {
  ASSERT_TRUE(AddMethodProperty("Calc", "Integer VB Integer a\nCalc = a + 1"));
  auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
  FTypeBase* person = AsTypeBase(Record("Person")->GetType());
  OvStackItem item{PropertyOf(person, "Calc"), 0, -1, 0, 0};
  HeadlessViewServices& views = GetHeadlessViewServices();
  bool confirm = false;
  views.SetScript(ViewService::EditScript, [&](ViewCall& call) {
    EXPECT_EQ(call.text, "Calc = a + 1");
    EXPECT_EQ(call.declaration, " Integer a");
    EXPECT_EQ(call.kind, 1u);
    EXPECT_EQ(call.currentType, Record("Integer"));
    call.confirmed = confirm;
    call.text = "Calc = a + 2;";
    call.declaration = " Integer a";
    call.kind = 2;
    call.chosenType = Record("Double");
  });
  std::string text;
  for (bool c : {false, true}) {
    confirm = c;
    DWORD_PTR answer = 9;
    EXPECT_EQ(method->EditInstance(person->OwnStack(), &item, 0, 0, 0, 0, &answer), S_OK);
    EXPECT_EQ(answer, c ? 0u : 1u);
    ASSERT_EQ(method->ReadMethodText(person->OwnStack(), &item, &text), S_OK);
    EXPECT_EQ(text, c ? "Double J Integer a\nCalc = a + 2;" : "Integer VB Integer a\nCalc = a + 1");
  }
  // A confirmed text that no value can take (the item names no property) is a failure, not a done edit.
  views.SetScript(ViewService::EditScript, [](ViewCall& call) {
    call.confirmed = true;
    call.text = "Calc = 3";
  });
  OvStackItem nowhere{nullptr, 0, -1, 0, 0};
  DWORD_PTR answer = 9;
  EXPECT_EQ(method->EditInstance(person->OwnStack(), &nowhere, 0, 0, 0, 0, &answer), E_FAIL);
  EXPECT_EQ(answer, 0u) << "the editor's own answer still goes back";
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to store the text of method Method\n"});
  ASSERT_EQ(method->ReadMethodText(person->OwnStack(), &item, &text), S_OK);
  EXPECT_EQ(text, "Double J Integer a\nCalc = a + 2;") << "the property's text is untouched";
  views.ClearScripts();
}

// ---- DLL functions -------------------------------------------------------------------------------

class MethodLibraries : public MethodTest {
 protected:
  void SetUp() override {
    MethodTest::SetUp();
    // The document lives in its own folder, where its libraries are looked for.
    docFolder_ = dir_ / "doc";
    fs::create_directories(docFolder_);
    ASSERT_EQ(doc_->SaveFile((docFolder_ / "doc.dtl").c_str(), TRUE), S_OK);
    // Libraries load only from the folders of the setting (else the installation folder).
    libFolder_ = dir_ / "lib";
    fs::create_directories(libFolder_);
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kKey, "PluginPath", libFolder_.string()),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    registry::Key::open(registry::Hive::LocalMachine, kKey)->deleteValue("PluginPath");
    MethodTest::TearDown();
  }
  static constexpr const char* kKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  fs::path docFolder_, libFolder_;
};

TEST_F(MethodLibraries, TheSampleFunctionSetsTheReturnValueAndWritesBack) {
  fs::copy_file(QM_METHOD_SAMPLE, libFolder_ / "libsample.so");
  // "sample.dll" is found as "libsample.so" in the allowed folder.
  FMethodType* type = AddMethod("Twice", "CLSID_CDB_CFunctionType", "sample.dll, Twice", "Integer");
  ASSERT_TRUE(type);
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  VARIANT n = Long(21);
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &n;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Twice", kCall, {byRef}, &result), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
  EXPECT_EQ(TextOfVariant(n), "0");

  // The Method type's form, through its cache; a changed specification frees the library.
  ASSERT_TRUE(AddMethodProperty("Twice2", "String C\nsample.dll, NameOfThis"));
  VariantClear(&result);
  // NameOfThis puts "Twice", which is not this method's name: nothing is returned.
  ASSERT_EQ(CallOn(boss_.Get(), "Twice2", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  auto* method = dynamic_cast<FScriptType*>(Record("Method")->GetType());
  FTypeBase* person = AsTypeBase(Record("Person")->GetType());
  OvStackItem item{PropertyOf(person, "Twice2"), 0, -1, 0, 0};
  EXPECT_TRUE(method->HoldsLibrary(person->OwnStack(), &item));
  ASSERT_EQ(WriteMethodText("Twice2", "String C\nsample.dll, Twice"), S_OK);
  EXPECT_FALSE(method->HoldsLibrary(person->OwnStack(), &item));
}

TEST_F(MethodLibraries, BadSpecificationsAndLibrariesOutsideTheAllowedFoldersFail) {
  fs::copy_file(QM_METHOD_SAMPLE, dir_ / "libelsewhere.so");
  // A library beside a received document is not loaded either.
  fs::copy_file(QM_METHOD_SAMPLE, docFolder_ / "libbeside.so");
  const std::string cwdLibrary = (fs::current_path() / "libincwd.so").string();
  fs::copy_file(QM_METHOD_SAMPLE, cwdLibrary, fs::copy_options::overwrite_existing);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir_.string() + ":" + oldPath).c_str(), 1);
  fs::copy_file(QM_METHOD_SAMPLE, libFolder_ / "libsample.so");
  fs::copy_file(QM_METHOD_PROBE, libFolder_ / "libprobe.so");
  const std::string outside = "Method library " + fs::canonical(dir_ / "libelsewhere.so").string() +
                              " is not in a folder that method libraries may be loaded from\n";
  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  const struct {
    std::string spec;
    std::vector<std::string> messages;
  } cases[] = {
      {"libsample.so,7", {"Unable to load function"}},
      {"libsample.so,", {"Invalid C Function specification"}},
      {",Twice", {"Invalid C Function specification"}},
      {"libsample.so, NoSuchFunction", {"Unable to load function"}},
      {"incwd.dll, Twice", {"Unable to load dll"}},
      {"libelsewhere.so, Twice", {"Unable to load dll"}},
      {"libbeside.so, Twice", {"Unable to load dll"}},
      {(dir_ / "libelsewhere.so").string() + ", Twice", {outside, "Unable to load dll"}},
      {(libFolder_ / ".." / "libelsewhere.so").string() + ", Twice", {outside, "Unable to load dll"}},
      // A function its library does not declare a method function is never called.
      {"libprobe.so, Exit", {"Unable to load function"}},
  };
  FMethodType* type = AddMethod("Twice", "CLSID_CDB_CFunctionType", "x", "Integer");
  ASSERT_TRUE(type);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    ASSERT_EQ(SetText(type, "FunctionName", c.spec.c_str()), S_OK);
    VARIANT result;
    VariantInit(&result);
    Messages();
    EXPECT_EQ(CallOn(boss_.Get(), "Twice", kCall, {Long(1)}, &result), E_FAIL);
    EXPECT_EQ(Messages(), c.messages);
  }
  if (fs::exists(libc)) {
    ASSERT_EQ(SetText(type, "FunctionName", (libc + ", abort").c_str()), S_OK);
    VARIANT result;
    VariantInit(&result);
    Messages();
    EXPECT_EQ(CallOn(boss_.Get(), "Twice", kCall, {Long(1)}, &result), E_FAIL);
    EXPECT_EQ(Messages().back(), "Unable to load dll");
  }
  setenv("PATH", oldPath.c_str(), 1);
  fs::remove(cwdLibrary);
}

// Method properties whose declaration gives the C form: every form of the probe library, with the
// arguments converted, texts both narrow and wide, out parameters written back; a declaration that
// does not match the library's form is refused and nothing is called.
TEST_F(MethodLibraries, TypedFunctionsAreCalledInTheirDeclaredForm) {
  fs::copy_file(QM_METHOD_PROBE, libFolder_ / "libprobe.so");
  const std::u16string wide = u"a\u00e9\U0001F600";  // 1 + 1 + 2 units, 1 + 2 + 4 bytes
  auto wideText = [&wide] {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
    return v;
  };
  struct {
    const char* name;
    const char* text;
    std::vector<VARIANT> args;
    const char* expected;
  } cases[] = {
      {"AddI", "Integer C Integer a, Integer b\nprobe.dll, AddInts", {Long(40), Text("2")}, "42"},
      {"ScaleD", "Double C Double x, Double f\nprobe.dll, Scale", {Text("2.5"), Long(4)}, "10"},
      {"Bytes", "Integer C String s\nprobe.dll, NarrowBytes", {wideText()}, "7"},
      {"Units", "Integer C String s\nprobe.dll, WideUnits", {wideText()}, "4"},
      {"Br", "String C String s\nprobe.dll, Bracket", {Text("x")}, "[x]"},
      {"Rev", "String C String s\nprobe.dll, Reverse", {Text("abc")}, "cba"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AddMethodProperty(c.name, c.text));
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(CallOn(boss_.Get(), c.name, kCall, c.args, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), c.expected);
    VariantClear(&result);
    for (VARIANT& arg : c.args) VariantClear(&arg);
  }

  // Out parameters reach the caller's arguments.
  ASSERT_TRUE(AddMethodProperty("Halve", "Integer C Integer n, Integer whole, Double exact\nprobe.dll, Halve"));
  VARIANT whole = Long(0), exact = Long(0);
  VARIANT wholeRef, exactRef;
  VariantInit(&wholeRef);
  VariantInit(&exactRef);
  wholeRef.vt = exactRef.vt = VT_VARIANT | VT_BYREF;
  wholeRef.pvarVal = &whole;
  exactRef.pvarVal = &exact;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Halve", kCall, {Long(7), wholeRef, exactRef}, &result), S_OK)
      << ::testing::PrintToString(Messages());
  EXPECT_EQ(TextOfVariant(whole), "3");
  EXPECT_EQ(exact.vt, VT_R8);
  EXPECT_EQ(exact.dblVal, 3.5);
  // Too few arguments for the form: refused before the call.
  EXPECT_EQ(CallOn(boss_.Get(), "Halve", kCall, {Long(7)}, &result), DISP_E_BADPARAMCOUNT);

  // Declarations that do not match the library's form.
  const struct {
    const char* name;
    const char* text;
  } mismatches[] = {
      {"M1", "Integer C Double a, Integer b\nprobe.dll, AddInts"},
      {"M2", "Integer C Integer a\nprobe.dll, AddInts"},
      {"M3", "String C Integer a, Integer b\nprobe.dll, AddInts"},
      {"M4", "Integer C Integer n, Integer whole, Integer exact\nprobe.dll, Halve"},
  };
  for (const auto& m : mismatches) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(AddMethodProperty(m.name, m.text));
    Messages();
    EXPECT_EQ(CallOn(boss_.Get(), m.name, kCall, {Long(1), Long(2), Long(3)}, &result), E_FAIL);
    const std::vector<std::string> messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Unable to load function");
  }
}

// ---- Files ---------------------------------------------------------------------------------------

// Script lines that read like the text form's own (End If, indented or not) are the script's, in
// either file form.
TEST_F(MethodTest, MethodsSurviveBinaryAndTextFiles) {
  FMethodType* type =
      AddMethod("Twice", "CLSID_VBScriptType",
                "Twice = 0\nIf n > 0 Then\n  If n < 1000 Then\n    Twice = n * 2\n  End If\nEnd If", "Integer");
  ASSERT_TRUE(type);
  ASSERT_EQ(AddParameter(type, "n", "Integer"), S_OK);
  ASSERT_TRUE(AddMethodProperty("Plus", "Integer J Integer a\nPlus = a + Age;"));
  const std::string dtl = (dir_ / "m.dtl").string(), dtx = (dir_ / "m.dtx").string();
  ASSERT_EQ(doc_->SaveFile(dtl.c_str(), FALSE), S_OK);
  ASSERT_EQ(doc_->SaveFile(dtx.c_str(), FALSE), S_OK);
  boss_ = nullptr;
  person_ = nullptr;
  docDispatch_ = nullptr;
  doc_->Close();
  doc_ = nullptr;
  for (const std::string& file : {dtl, dtx}) {
    SCOPED_TRACE(file);
    com::ComPtr<IFType> opened;
    ASSERT_TRUE(SUCCEEDED(ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(opened.GetAddressOf()))))
        << ::testing::PrintToString(Messages());
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(opened.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(docDispatch_.GetAddressOf())), S_OK);
    VARIANT boss;
    VariantInit(&boss);
    ASSERT_EQ(CallOn(docDispatch_.Get(), "Boss", DISPATCH_PROPERTYGET, {}, &boss), S_OK)
        << ::testing::PrintToString(Messages());
    boss_ = com::ComPtr<IDispatch>(boss.pdispVal);
    VariantClear(&boss);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallOn(boss_.Get(), "Twice", kCall, {Long(21)}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "42");
    VariantClear(&result);
    ASSERT_EQ(CallOn(boss_.Get(), "Plus", kCall, {Long(1)}, &result), S_OK) << ::testing::PrintToString(Messages());
    EXPECT_EQ(TextOfVariant(result), "42");
    FTypeBase* person = AsTypeBase(Record("Person")->GetType());
    IFPropertyDesc* plus = PropertyOf(person, "Plus");
    ASSERT_TRUE(plus);
    EXPECT_TRUE(plus->GetFlags() & OvPropFlags::MethodMember);
    boss_ = nullptr;
    person_ = nullptr;
    docDispatch_ = nullptr;
    doc_->RevokeFromROT(1);
    doc_->Close();
    doc_ = nullptr;
  }
}

TEST_F(MethodTest, AScriptThatKeepsItsMethodObjectLeavesNothingDangling) {
  ASSERT_EQ(Call(person_.Get(), "addproperty", {Text("Kept"), Text("Variant")}), S_OK);
  ASSERT_TRUE(
      AddMethod("Keep", "CLSID_VBScriptType", "Set this.Kept = Method\nSet this.Kept = this\nKeep = 1", "Integer"));
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(CallOn(boss_.Get(), "Keep", kCall, {}, &result), S_OK) << ::testing::PrintToString(Messages());
  VARIANT kept;
  VariantInit(&kept);
  ASSERT_EQ(CallOn(boss_.Get(), "Kept", DISPATCH_PROPERTYGET, {}, &kept), S_OK);
  VariantClear(&kept);
}

}  // namespace
}  // namespace qm::objdb::engine
