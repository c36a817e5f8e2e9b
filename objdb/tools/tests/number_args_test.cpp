// Number arguments of the engine's automation members as scripts pass them, called through
// IDispatch::Invoke: by value as VT_I4 and VT_I2, by reference as VT_I4|VT_BYREF, and as a script's
// variable (a VARIANT by reference holding VT_I4 or VT_I2); every form gives the same answer and
// effect; IsAdvisePending's reset flag likewise. Then a VBScript method that passes a variable to an
// array's Insert.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/tests/number_forms.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/call_by_name.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

// Calls automation members by name through com::InvokeByName and compares the HRESULT, the result
// and the state left in the document. An Arguments object holds the numbers in one Form, and the
// Call overload below hands them on. The fixture's MakeDocument must run before any helper that
// uses the list or Person, because it fills the shared pointers that Close later drops. The table
// test repeats this for each row and form on a new document, the pending test varies one flag
// only, and the last test lets VBScript itself produce the reference.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

using testing::Arguments;
using testing::Form;
using testing::FormName;
using testing::kForms;

using engine::Call;

// Calls a member with one form of its arguments.
HRESULT Call(IDispatch* on, const char* name, const Arguments& args, com::Variant* result) {
  // The result is dereferenced without a check, so a caller of this overload must pass a Variant
  // even when it ignores the answer.
  return com::InvokeByName(on, name, kCall, args.Raw(), result->Get());
}

// Converts into a temporary, so the given value keeps its type. A value that has no text form
// comes back as its vt number, which makes a failed comparison show what type arrived.
std::string TextOf(const VARIANT& v) {
  com::Variant text;
  if (FAILED(VariantChangeType(text.Get(), const_cast<VARIANT*>(&v), 0, VT_BSTR)))
    return "<vt " + std::to_string(v.vt) + ">";
  return com::BstrToUtf8(text->bstrVal);
}

// A document made as a program makes one (Initialize with the system types, then members by name):
// a type Person, a string array type Names, the document's array List holding a, b and c.
class NumberArgsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Static, so the store outlives this function and stays in place for the tests of the suite.
    // It is made before the kinds are registered.
    static const qm::testing::RegistryStore registry("number_args_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void TearDown() override {
    // The headless view services are reached through a global accessor, not through the fixture,
    // so their scripts are cleared here while the document is still open.
    GetHeadlessViewServices().ClearScripts();
    Close();
  }
  // A root document not yet initialised, with its IDispatch.
  void NewRoot() {
    // A test may already hold a document: the Initialize row calls this after MakeDocument.
    // Closing first also nulls list_ and person_, so after NewRoot alone only doc_ and dispatch_
    // may be used.
    Close();
    com::ComPtr<IFType> type;
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch_.GetAddressOf())), S_OK);
  }
  // Leaves list_ with three elements at positions 1 to 3. The order matters: Initialize brings in
  // the system types such as String, Names is an array of String, and List is a property of type
  // Names.
  void MakeDocument() {
    NewRoot();
    ASSERT_EQ(Call(dispatch_.Get(), "Initialize", {com::Variant(1)}), S_OK);
    com::Variant made;
    ASSERT_EQ(Call(dispatch_.Get(), "AddType", {com::Variant("Person"), com::Variant("CLSID_ParamObjType")}, &made),
              S_OK);
    ASSERT_EQ(made.Type(), VT_DISPATCH);
    person_ = com::ComPtr<IDispatch>(made->pdispVal);
    ASSERT_EQ(Call(dispatch_.Get(), "AddArrayType", {com::Variant("Names"), com::Variant("String")}), S_OK);
    ASSERT_EQ(Call(dispatch_.Get(), "addproperty", {com::Variant("List"), com::Variant("Names")}), S_OK);
    com::Variant list;
    ASSERT_EQ(Call(dispatch_.Get(), "List", {}, &list, kCall), S_OK);
    ASSERT_EQ(list.Type(), VT_DISPATCH);
    list_ = com::ComPtr<IDispatch>(list->pdispVal);
    // Add makes one element and answers its position, which then serves as the index for the
    // property put that writes the text. The third pass gets 3 and stores c there.
    for (const char* text : {"a", "b", "c"}) {
      com::Variant at;
      ASSERT_EQ(Call(list_.Get(), "Add", {}, &at, kCall), S_OK);
      ASSERT_EQ(at.Type(), VT_I4);
      ASSERT_EQ(Call(list_.Get(), "Item", {com::Variant(at->lVal), com::Variant(text)}, nullptr, DISPATCH_PROPERTYPUT),
                S_OK);
    }
  }
  // May be called repeatedly and before any document exists. The pointers to the list, the type
  // and the dispatch go first, then the document is revoked and closed, and the last pointer to it
  // is dropped after that.
  void Close() {
    list_ = nullptr;
    person_ = nullptr;
    dispatch_ = nullptr;
    if (doc_) {
      doc_->RevokeFromROT(1);
      doc_->Close();
    }
    doc_ = nullptr;
  }

  // The list's texts joined by commas.
  std::string Texts() {
    com::Variant count;
    if (FAILED(Call(list_.Get(), "Count", {}, &count, kCall)) || count.Type() != VT_I4) return "<no count>";
    std::string out;
    // Positions start at 1. A new element without a value reads as empty text, so two elements
    // inserted after a give "a,,,b,c", and an empty list gives an empty string.
    for (LONG i = 1; i <= count->lVal; ++i) {
      com::Variant item;
      if (i > 1) out += ",";
      out += FAILED(Call(list_.Get(), "Item", {com::Variant(i)}, &item, kCall)) ? "<fails>" : TextOf(*item.Get());
    }
    return out;
  }
  bool HasType(const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    // Both conditions are needed: a lookup that succeeds without handing back a record counts as
    // not found. Only the document's own palette is asked, so a type made inside Person is not
    // looked for here.
    return SUCCEEDED(doc_->OwnPalette()->FindType(name, &record)) && record;
  }
  // A VBScript method of Person with its text and return type.
  void AddVbMethod(const char* name, const std::string& text, const char* returnType) {
    // The method is itself a type made inside Person. Automation creates it, and the rest of this
    // helper reaches the engine object behind it to set its Script and ReturnType properties
    // directly.
    ASSERT_EQ(Call(person_.Get(), "addtype", {com::Variant(name), com::Variant("CLSID_VBScriptType")}), S_OK);
    com::ComPtr<IFTypeDescRecord> owner, record;
    ASSERT_EQ(doc_->OwnPalette()->FindType("Person", &owner), S_OK);
    auto* object = dynamic_cast<FObjectType*>(owner->GetType());
    ASSERT_NE(object, nullptr);
    // The new method is looked up in Person's palette, not the document's, because it was added
    // through person_.
    ASSERT_EQ(object->OwnPalette()->FindType(name, &record), S_OK);
    auto* method = dynamic_cast<FMethodType*>(record->GetType());
    ASSERT_NE(method, nullptr);
    PropertyFolder* folder = method->Folder();
    IFPropertyDesc* script = folder->GetAt(folder->FindByName("Script"));
    IFPropertyDesc* returns = folder->GetAt(folder->FindByName("ReturnType"));
    ASSERT_TRUE(script && returns);
    OvStack* own = method->OwnStack();
    OvValue value = 0;
    // The text is written in three steps: GetValue fetches the script property's value on the
    // method's own stack, StringToValue parses the text into it, and ReleaseValue ends the use
    // that GetValue began.
    ASSERT_EQ(script->GetValue(own, &value, -1, 0), S_OK);
    OvStackItem item{script, value, -1, 0, 0};
    ASSERT_EQ(script->GetType()->StringToValue(own, &item, text.c_str(), FALSE, 0), S_OK);
    script->ReleaseValue(own, value);
    com::ComPtr<IFTypeDescRecord> type;
    ASSERT_EQ(doc_->OwnPalette()->FindType(returnType, &type), S_OK);
    // ReturnType holds a type record, not a name, and SetValue takes the address of the value. The
    // pointer therefore needs a variable of its own that lives through the call.
    IFTypeDescRecord* raw = type.Get();
    ASSERT_EQ(returns->SetValue(own, reinterpret_cast<OvValue>(&raw), -1, 0, TRUE), S_OK);
  }
  DWORD PropertyFlags(const char* name) {
    PropertyFolder* folder = doc_->Folder();
    const INT index = folder ? folder->FindByName(name) : -1;
    return index >= 0 ? folder->GetAt(index)->GetFlags() : 0xFFFFFFFF;
  }

  // Gathers messages that the VBScript test prints when a method fails. Declared first, it is
  // constructed before the document pointers and destroyed after them.
  testing::Sink sink_;
  // doc_ gives access to the engine class for palettes and folders, while dispatch_ is the same
  // object as a script sees it.
  com::ComPtr<FRootObjectType> doc_;
  com::ComPtr<IDispatch> dispatch_, person_, list_;
};

// One member call per row, made in each form on a new document; the answer (HRESULT) and the effect
// (the result and what changed) are the same in every form.
TEST_F(NumberArgsTest, EveryMemberReadsItsNumbersAlikeByValueByReferenceAndAsAVariable) {
  using Fixture = NumberArgsTest;
  // The call runs first and yields the HRESULT compared with hr; effect then turns the result and
  // the changed document into one text, compared with expected.
  struct Row {
    const char* what;
    std::function<HRESULT(Fixture&, Form, com::Variant*)> call;
    HRESULT hr;
    std::function<std::string(Fixture&, const com::Variant&)> effect;
    const char* expected;
  };
  // Builds a new Arguments for each call, since the form is known only then. The member name and
  // the fill function are captured by value, so the returned function can be stored in the table.
  auto onList = [](const char* member, std::function<void(Arguments&)> fill) {
    return [member, fill](Fixture& t, Form form, com::Variant* result) {
      Arguments args(form);
      fill(args);
      return Call(t.list_.Get(), member, args, result);
    };
  };
  auto onDocument = [](const char* member, std::function<void(Arguments&)> fill) {
    return [member, fill](Fixture& t, Form form, com::Variant* result) {
      Arguments args(form);
      fill(args);
      return Call(t.dispatch_.Get(), member, args, result);
    };
  };
  auto resultAndTexts = [](Fixture& t, const com::Variant& result) { return TextOf(*result.Get()) + ":" + t.Texts(); };
  auto texts = [](Fixture& t, const com::Variant&) { return t.Texts(); };
  auto result = [](Fixture&, const com::Variant& r) { return TextOf(*r.Get()); };
  // For members whose HRESULT is all that is checked.
  auto nothing = [](Fixture&, const com::Variant&) { return std::string(); };

  // Insert takes the count first and the position second, and answers the position of the first
  // new element. Insert(2, 2) would look the same with the two swapped, but Insert(3, 1) would
  // not: swapped, it would put one element before c. Remove with two numbers has the position
  // second.
  const std::vector<Row> rows = {
      {"Item(2) reads the second element", onList("Item", [](Arguments& a) { a.Number(2); }), S_OK, result, "b"},
      {"Insert(2, 2): two new elements before the second",
       onList("Insert", [](Arguments& a) { a.Number(2).Number(2); }), S_OK, resultAndTexts, "2:a,,,b,c"},
      {"Insert(3, 1): three new elements before the first",
       onList("Insert", [](Arguments& a) { a.Number(3).Number(1); }), S_OK, resultAndTexts, "1:,,,a,b,c"},
      {"Remove(2) removes the second element", onList("Remove", [](Arguments& a) { a.Number(2); }), S_OK,
       resultAndTexts, "True:a,c"},
      {"Remove(0, 3): the third element, its value not freed",
       onList("Remove", [](Arguments& a) { a.Number(0).Number(3); }), S_OK, resultAndTexts, "True:a,b"},
      {"RemoveAll(0) empties the list", onList("RemoveAll", [](Arguments& a) { a.Number(0); }), S_OK, texts, ""},
      {"Types(2): the base palettes' entries, none in a document without libraries",
       onDocument("Types", [](Arguments& a) { a.Number(2); }), S_OK,
       [](Fixture&, const com::Variant& r) {
         if (r.Type() != (VT_ARRAY | VT_VARIANT)) return std::string("<not an array>");
         LONG low = 0, high = -1;
         (void)SafeArrayGetLBound(r->parray, 1, &low);
         (void)SafeArrayGetUBound(r->parray, 1, &high);
         // Both bounds are inclusive, so an empty array with bounds 0 and -1 gives -1 - 0 + 1 = 0
         // names.
         return std::to_string(high - low + 1) + " names";
       },
       "0 names"},
      {"addproperty(P, String, NotifyParent) adds a property with that flag",
       onDocument("addproperty", [](Arguments& a) { a.Text("P").Text("String").Number(OvPropFlags::NotifyParent); }),
       S_OK,
       [](Fixture& t, const com::Variant& r) {
         return TextOf(*r.Get()) + (t.PropertyFlags("P") & OvPropFlags::NotifyParent ? " flagged" : " not flagged");
       },
       "True flagged"},
      {"addtype(T, CLSID_ParamObjType, 5) makes the type",
       onDocument("addtype", [](Arguments& a) { a.Text("T").Text("CLSID_ParamObjType").Number(5); }), S_OK,
       [](Fixture& t, const com::Variant&) { return std::string(t.HasType("T") ? "made" : "not made"); }, "made"},
      {"addinheritedtype(D, Person, 0) derives the type",
       onDocument("addinheritedtype", [](Arguments& a) { a.Text("D").Text("Person").Number(0); }), S_OK,
       [](Fixture& t, const com::Variant&) { return std::string(t.HasType("D") ? "made" : "not made"); }, "made"},
      {"Unadvise(5) of a cookie nobody holds", onDocument("Unadvise", [](Arguments& a) { a.Number(5); }), S_OK, nothing,
       ""},
      {"DisableAdvise(5)", onDocument("DisableAdvise", [](Arguments& a) { a.Number(5); }), S_OK, nothing, ""},
      {"EnableAdvise(5)", onDocument("EnableAdvise", [](Arguments& a) { a.Number(5); }), S_OK, nothing, ""},
      {"IsAdvisePending(5, 0) of a cookie nobody holds: nothing pending",
       onDocument("IsAdvisePending", [](Arguments& a) { a.Number(5).Number(0); }), S_OK, result, "True"},
      {"RevokeFromROT(0) of a document never registered",
       onDocument("RevokeFromROT", [](Arguments& a) { a.Number(0); }), S_FALSE, nothing, ""},
      {"Initialize(1) on a new root makes the system types",
       [](Fixture& t, Form form, com::Variant* out) {
         // MakeDocument has already initialised its document, so this row needs another root. Its
         // effect must not read the list, which is null from here on.
         t.NewRoot();
         Arguments args(form);
         args.Number(1);
         return Call(t.dispatch_.Get(), "Initialize", args, out);
       },
       S_OK,
       [](Fixture& t, const com::Variant& r) {
         return TextOf(*r.Get()) + (t.HasType("String") ? " with" : " without");
       },
       "True with"},
  };
  for (const Row& row : rows) {
    for (Form form : kForms) {
      SCOPED_TRACE(std::string(row.what) + ", numbers as " + FormName(form));
      // Most calls change the document, so each form starts from a, b, c again; otherwise
      // Remove(2) in the second form would find only two elements.
      MakeDocument();
      com::Variant out;
      EXPECT_EQ(row.call(*this, form, &out), row.hr);
      EXPECT_EQ(row.effect(*this, out), row.expected);
    }
  }
}

// IsAdvisePending's reset flag in each form: 0 keeps a disabled sink's pending mark, 1 clears it
// (the answer is true when nothing is pending).
TEST_F(NumberArgsTest, IsAdvisePendingReadsItsResetFlagInEveryForm) {
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    MakeDocument();
    com::Variant cookie;
    // Person serves as the sink on the list, and the cookie that Advise answers names this
    // connection in the calls below.
    ASSERT_EQ(
        Call(list_.Get(), "Advise", {com::Variant::Dispatch(person_.Get()), com::Variant("Name")}, &cookie, kCall),
        S_OK);
    ASSERT_EQ(cookie.Type(), VT_I4);
    // The sink is disabled before the list changes, so the change made by Add stays marked as
    // pending instead of being delivered.
    ASSERT_EQ(Call(list_.Get(), "DisableAdvise", {com::Variant(cookie->lVal)}), S_OK);
    ASSERT_EQ(Call(list_.Get(), "Add", {}, nullptr, kCall), S_OK);
    // The cookie is passed as a plain VT_I4 throughout and only the reset flag takes the form
    // under test, so a wrong answer points to the flag.
    auto pending = [&](LONG reset) {
      Arguments args(Form::kI4);
      args.Number(cookie->lVal);
      Arguments flag(form);
      flag.Number(reset);
      // These are bare VARIANT structures, and one passed by reference only points at its number.
      // Both args and flag must therefore stay alive until the call returns, as they do here.
      std::vector<VARIANT> raw = args.Raw();
      raw.push_back(flag.Raw()[0]);
      com::Variant answer;
      EXPECT_EQ(com::InvokeByName(list_.Get(), "IsAdvisePending", kCall, raw, answer.Get()), S_OK);
      return TextOf(*answer.Get());
    };
    EXPECT_EQ(pending(0), "False");
    EXPECT_EQ(pending(0), "False") << "a reset flag of 0 keeps the mark";
    // The answer describes the state before the reset, so the call that clears the mark still says
    // False and only the next one says True.
    EXPECT_EQ(pending(1), "False");
    EXPECT_EQ(pending(1), "True") << "a reset flag of 1 clears the mark";
  }
}

// VBScript passes a variable by reference (a VARIANT by reference holding VT_I2): Insert reads
// it as it reads the literal, count 3 before the first element.
TEST_F(NumberArgsTest, AVbScriptVariableInsertsAsItsLiteralDoes) {
  MakeDocument();
  // Both methods read this.Items, so Person needs the property before they run.
  ASSERT_EQ(Call(person_.Get(), "addproperty", {com::Variant("Items"), com::Variant("Names")}), S_OK);
  // Two Adds and an insert of three make 5 elements. TypeName(n) afterwards shows that the
  // variable is still an Integer, so the call has not changed its type.
  AddVbMethod("ByVariable",
              "Set l = this.Items\nl.Add\nl.Add\nn = 3\nl.Insert n, 1\nByVariable = l.Count & \":\" & TypeName(n)",
              "String");
  // Runs on the same object after ByVariable, so it empties the list first. Without RemoveAll the
  // count would be 5 + 2 + 3 = 10 and not 5.
  AddVbMethod("ByLiteral", "Set l = this.Items\nl.RemoveAll\nl.Add\nl.Add\nl.Insert 3, 1\nByLiteral = l.Count",
              "String");
  // The methods belong to the type Person and need an object to run on: a property of that type in
  // the document supplies it, and serves as their "this".
  ASSERT_EQ(Call(dispatch_.Get(), "addproperty", {com::Variant("Boss"), com::Variant("Person")}), S_OK);
  com::Variant boss;
  ASSERT_EQ(Call(dispatch_.Get(), "Boss", {}, &boss, DISPATCH_PROPERTYGET), S_OK);
  ASSERT_EQ(boss.Type(), VT_DISPATCH);
  com::Variant byVariable, byLiteral;
  EXPECT_EQ(Call(boss->pdispVal, "ByVariable", {}, &byVariable, kCall), S_OK)
      << ::testing::PrintToString(sink_.messages);
  EXPECT_EQ(TextOf(*byVariable.Get()), "5:Integer");
  EXPECT_EQ(Call(boss->pdispVal, "ByLiteral", {}, &byLiteral, kCall), S_OK) << ::testing::PrintToString(sink_.messages);
  EXPECT_EQ(TextOf(*byLiteral.Get()), "5");
}

}  // namespace
}  // namespace qm::objdb::engine
