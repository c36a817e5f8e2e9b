// Members of host objects read through the same name in a program: objects of two classes that
// hold a member of that name at different ids, objects that answer a name with a different id
// each time they are asked, and a compiled program run by engines given objects of either class;
// and the arguments of a member call, few or many.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"
#include "platform/script/tests/vbscript_outcome.h"

namespace {

using qm::com::DispatchTable;
using qm::com::DispCall;
using qm::com::DispMember;
using qm::com::Variant;

// `Value` at id kValueId answers `kText`; a name outside the table gets the next id from 600
// and reads back as that id.
template <DISPID kValueId>
class Holder final : public qm::com::ComObject<Holder<kValueId>, qm::com::DispatchImpl<Holder<kValueId>>> {
 public:
  // Each instantiation builds its own static table, so Holder<3> and Holder<5> list the same names
  // but put Value at 3 and at 5. An id learned from one class is therefore wrong for the other.
  static const DispatchTable<Holder>& DispatchMembers() {
    static const DispMember<Holder> members[] = {
        {"Spare", 1, DISPATCH_PROPERTYGET, {}, [](Holder&, DispCall& c) { return c.SetResult(Variant(0)); }},
        {"Digits",
         2,
         DISPATCH_METHOD,
         {{"a", VT_BSTR},
          {"b", VT_BSTR},
          {"c", VT_BSTR, qm::com::DispDefault::Text(u"")},
          {"d", VT_BSTR, qm::com::DispDefault::Text(u"")},
          {"e", VT_BSTR, qm::com::DispDefault::Text(u"")},
          {"f", VT_BSTR, qm::com::DispDefault::Text(u"")},
          {"g", VT_BSTR, qm::com::DispDefault::Text(u"")}},
         [](Holder&, DispCall& c) {
           // Joining the arguments by index makes a swapped or lost one visible in the text:
           // Digits(1, 2, 3, 4) must give 1234. The numbers arrive as strings because the
           // parameters are declared VT_BSTR.
           std::u16string out;
           for (std::size_t k = 0; k < c.ArgCount(); ++k) out += qm::com::BstrView(c.Bstr(k));
           return c.SetResult(Variant(std::u16string_view(out)));
         }},
        {"Value", kValueId, DISPATCH_PROPERTYGET, {}, [](Holder&, DispCall& c) {
           return c.SetResult(Variant(static_cast<int>(kValueId)));
         }}};
    static const DispatchTable<Holder> table(members);
    return table;
  }

 protected:
  // Accepts whatever name gets here and fills only the first id. The counter moves on with each
  // question, so an id remembered from an earlier lookup shows up as a repeated number.
  HRESULT GetIDsOfNamesFallback(LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = nextOwnId_++;
    return S_OK;
  }
  HRESULT InvokeFallback(DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // An id carried over from the other class ends here: 3 asked of Holder<5> matches no row of
    // its table, so the read fails instead of giving a plausible value.
    if (id < 600) return DISP_E_MEMBERNOTFOUND;
    // A caller that discards the value passes no result to fill.
    if (result) Variant(static_cast<int>(id)).Detach(result);
    return S_OK;
  }

 private:
  // Counted per object and started above the table's ids, so two objects can both answer 600
  // without affecting each other.
  DISPID nextOwnId_ = 600;
};

// Covers lookups that must not be shared by name or by call site alone. In the function row the
// single o.Value sees a, b, a and c in turn and must give 3, 5, 3, 3; c is a separate object of
// a's class.
TEST(VBScriptMemberIds, EachObjectIsAnsweredWithItsOwnClassesId) {
  const Case cases[] = {
      {"one expression, two classes", "r = a.Value & b.Value & a.Value & b.VALUE", "VT_BSTR 3535"},
      {"one call site, two classes", "Function V(o)\nV = o.Value\nEnd Function\nr = V(a) & V(b) & V(a) & V(c)",
       "VT_BSTR 3533"},
      {"one call site, a loop over both", "For Each o In Array(a, b, b, a)\ns = s & o.Value\nNext\nr = s",
       "VT_BSTR 3553"},
      {"a name the object answers itself", "r = a.Extra & \",\" & a.Extra & \",\" & b.Extra & \",\" & a.Extra",
       "VT_BSTR 600,601,600,602"},
  };
  for (const Case& c : cases) {
    // A fresh engine and fresh objects for each row, so no ids are left from the row before and
    // the counters start at 600 again.
    auto engine = qm::script::createVBScriptEngine();
    auto a = qm::com::MakeComObject<Holder<3>>();
    auto b = qm::com::MakeComObject<Holder<5>>();
    auto another = qm::com::MakeComObject<Holder<3>>();
    engine->addNamedObject("a", a.Get());
    engine->addNamedObject("b", b.Get());
    engine->addNamedObject("c", another.Get());
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what << "\n" << c.code;
  }
}

// Digits takes at most seven arguments, so the rows go from two up to that limit, and an eighth
// must fail with error 450. The statement row discards the result and sets r itself, to show that
// the script went on.
TEST(VBScriptMemberIds, ArgumentsReachTheObjectInOrderHoweverMany) {
  const Case cases[] = {
      {"two", "r = a.Digits(1, 2)", "VT_BSTR 12"},
      {"four", "r = a.Digits(1, 2, 3, 4)", "VT_BSTR 1234"},
      {"five", "r = a.Digits(1, 2, 3, 4, 5)", "VT_BSTR 12345"},
      {"seven, variables among them", "x = 3\ny = \"six\"\nr = a.Digits(1, 2, x, 4, 5, y, 7)", "VT_BSTR 12345six7"},
      {"as a statement", "a.Digits 1, 2, 3, 4, 5, 6\nr = 1", "VT_I2 1"},
      {"one too many", "r = a.Digits(1, 2, 3, 4, 5, 6, 7, 8)", "error 450 line 1"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    auto a = qm::com::MakeComObject<Holder<3>>();
    engine->addNamedObject("a", a.Get());
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what << "\n" << c.code;
  }
}

// Compiles once and runs the result in other engines. The order three, five, three makes both
// changes of class happen, so an id kept in the compiled program by an earlier run would give a
// wrong answer or a failure.
TEST(VBScriptMemberIds, ACompiledProgramReadsEachRunsObject) {
  auto compiler = qm::script::createVBScriptEngine();
  auto compiled = compiler->compile("r = o.Value", "page", nullptr);
  ASSERT_TRUE(compiled);
  auto three = qm::com::MakeComObject<Holder<3>>();
  auto five = qm::com::MakeComObject<Holder<5>>();
  for (IDispatch* object : {static_cast<IDispatch*>(three.Get()), static_cast<IDispatch*>(five.Get()),
                            static_cast<IDispatch*>(three.Get())}) {
    // A new engine for each run leaves the compiled program and the objects as the only things
    // carried from one run to the next.
    auto engine = qm::script::createVBScriptEngine();
    engine->addNamedObject("o", object);
    ASSERT_EQ(engine->runCompiled(*compiled, nullptr), qm::script::RunResult::Completed);
    Variant r;
    ASSERT_EQ(engine->getGlobal("r", r.Get()), S_OK);
    EXPECT_EQ(r->lVal, object == three.Get() ? 3 : 5);
  }
}

}  // namespace
