// Properties of the system type Method: their text in either language, script-text members, paths
// that run a method, negative ids of `this`, and the script editor.
#include "objdb/tools/tests/methods_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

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

}  // namespace
}  // namespace qm::objdb::engine
