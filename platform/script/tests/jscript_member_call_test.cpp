// `obj.Member(args)` from JScript is one call of the member with its arguments, as VBScript makes
// it: the member is never read as a property without them first, whatever such a read answers.
#include "platform/script/script_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

// An automation object whose members answer as a database's do: "Sum" fails a call without
// arguments (E_FAIL), "Pick" refuses one (E_INVALIDARG), "Path" answers a text without arguments
// and another with them, "Name" is a plain property, "Count" is a method only (a read without
// arguments is "member not found") that answers how many arguments it got, and "m0", "m1" ... are
// methods that answer their number plus their first argument. Its member ids start at `base`.
// Every Invoke is recorded.
struct Recorder final : qm::com::ComObject<Recorder, IDispatch> {
  struct Call {
    DISPID id;
    WORD flags;
    UINT args;
  };
  std::vector<Call> calls;
  DISPID base = 0;
  static constexpr DISPID kNumbered = 1000;

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || !names[0]) return E_INVALIDARG;
    const std::u16string name = names[0];
    static const std::pair<const char16_t*, DISPID> known[] = {
        {u"Sum", 1}, {u"Pick", 2}, {u"Path", 3}, {u"Name", 4}, {u"Count", 5}};
    for (const auto& [text, id] : known) {
      if (name == text) {
        ids[0] = base + id;
        return S_OK;
      }
    }
    if (name.size() > 1 && name[0] == u'm' && name.find_first_not_of(u"0123456789", 1) == std::u16string::npos) {
      ids[0] = base + kNumbered + std::stoi(std::string(name.begin() + 1, name.end()));
      return S_OK;
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID given, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    const UINT count = params ? params->cArgs : 0;
    calls.push_back({given, flags, count});
    const DISPID id = given - base;
    if (result) VariantInit(result);
    auto argument = [&](UINT i) -> LONG {  // in call order
      VARIANT converted;
      VariantInit(&converted);
      if (FAILED(VariantChangeType(&converted, &params->rgvarg[count - 1 - i], 0, VT_I4))) return -1000;
      return converted.lVal;
    };
    auto answer = [&](const char16_t* text) {
      if (result) {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(text);
      }
      return S_OK;
    };
    auto number = [&](LONG value) {
      if (result) {
        result->vt = VT_I4;
        result->lVal = value;
      }
      return S_OK;
    };
    if (id >= kNumbered) return count == 0 ? DISP_E_MEMBERNOTFOUND : number(id - kNumbered + argument(0));
    switch (id) {
      case 1: {
        if (count == 0) return E_FAIL;
        LONG sum = 0;
        for (UINT i = 0; i < count; ++i) sum += argument(i);
        if (result) {
          result->vt = VT_I4;
          result->lVal = sum;
        }
        return S_OK;
      }
      case 2:
        if (count != 1) return E_INVALIDARG;
        return answer(argument(0) == 2 ? u"two" : u"other");
      case 3:
        return answer(count == 0 ? u"whole path" : u"path with arguments");
      case 4:
        return answer(u"recorder");
      case 5:
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        return number(static_cast<LONG>(count));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
};

class JScriptMemberCallTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    recorder = qm::com::MakeComObject<Recorder>();
    qm::script::JScriptOptions options;
    options.sharedRealm = GetParam();
    engine = qm::script::createJScriptEngine(options);
    ASSERT_TRUE(engine);
    engine->addNamedObject("rec", recorder.Get());
  }
  std::string Run(const std::string& code) {
    ScriptError error;
    const RunResult outcome = engine->run(code, "test", &error);
    EXPECT_EQ(outcome, RunResult::Completed) << code << ": " << error.message;
    qm::com::Variant r;
    engine->getGlobal("r", r.Get());
    std::string text;
    if (FAILED(r.ToUtf8(&text))) return "<not text>";
    return text;
  }
  qm::com::ComPtr<Recorder> recorder;
  std::unique_ptr<qm::script::ScriptEngine> engine;
};

TEST_P(JScriptMemberCallTest, ACallWithArgumentsCallsTheMemberOnceWithThem) {
  struct Case {
    const char* code;
    const char* expected;
    DISPID id;
    UINT args;
  } cases[] = {
      {"r = rec.Sum(2, 3)", "5", 1, 2},
      {"r = rec.Pick(2)", "two", 2, 1},
      {"r = rec.Path('List')", "path with arguments", 3, 1},
      {"r = rec.Path()", "whole path", 3, 0},
      {"var o = {x: rec}; r = o.x.Sum(1, 1, 1)", "3", 1, 3},
      {"r = rec['Pick'](2)", "two", 2, 1},
      {"r = rec.Sum(1, 2, 3, 4, 5, 6, 7, 8, 9)", "45", 1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    recorder->calls.clear();
    EXPECT_EQ(Run(c.code), c.expected);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].id, c.id);
    EXPECT_TRUE(recorder->calls[0].flags & DISPATCH_METHOD);
    EXPECT_EQ(recorder->calls[0].args, c.args);
  }
}

// A read without a call stays a read, and names the object does not have keep the language's
// own answers.
TEST_P(JScriptMemberCallTest, ReadsAndUnknownNamesAreUnchanged) {
  recorder->calls.clear();
  EXPECT_EQ(Run("r = rec.Name"), "recorder");
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].flags, DISPATCH_PROPERTYGET);
  EXPECT_EQ(Run("r = typeof rec.Nothing"), "undefined");
  ScriptError error;
  EXPECT_EQ(engine->run("rec.Nothing(1)", "test", &error), RunResult::Failed);
}

// A read the object fails is the script's error at the line of the read, naming the member, and
// one the script catches.
TEST_P(JScriptMemberCallTest, AFailedReadIsAnErrorAtItsLineNamingTheMember) {
  ScriptError error;
  EXPECT_EQ(engine->run("var a = 1;\nvar b = rec.Sum;\nr = 'after';", "test", &error), RunResult::Failed);
  EXPECT_EQ(error.line, 2);
  EXPECT_NE(error.message.find("'Sum'"), std::string::npos) << error.message;
  EXPECT_EQ(
      Run("try { r = rec.Sum; } catch (e) { r = e.description.indexOf(\"'Sum'\") >= 0 ? 'caught' : e.description; }"),
      "caught");
}

// A call through a member finds the object it is made on, whichever object of the heap made the same
// call before, and with that object's own member id.
TEST_P(JScriptMemberCallTest, ACallReachesTheObjectItIsMadeOn) {
  auto other = qm::com::MakeComObject<Recorder>();
  other->base = 100;
  engine->addNamedObject("other", other.Get());
  EXPECT_EQ(Run("r = rec.Path(1) + '|' + other.Path(2) + '|' + rec.Count(1, 2) + other.Count(1)"),
            "path with arguments|path with arguments|21");
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0].id, 3);
  EXPECT_EQ(recorder->calls[1].id, 5);
  ASSERT_EQ(other->calls.size(), 2u);
  EXPECT_EQ(other->calls[0].id, 103);
  EXPECT_EQ(other->calls[1].id, 105);

  // The next engine (on the same heap when it is shared) calls its own object.
  auto next = qm::com::MakeComObject<Recorder>();
  qm::script::JScriptOptions options;
  options.sharedRealm = GetParam();
  auto nextEngine = qm::script::createJScriptEngine(options);
  nextEngine->addNamedObject("rec", next.Get());
  ScriptError error;
  ASSERT_EQ(nextEngine->run("rec.Path(1); rec.Count()", "test", &error), RunResult::Completed) << error.message;
  ASSERT_EQ(next->calls.size(), 2u);
  EXPECT_EQ(next->calls[0].id, 3);
  EXPECT_EQ(next->calls[1].id, 5);
  EXPECT_EQ(recorder->calls.size(), 2u);
}

// A member read as a value is a function of its own: called later, with any `this` or none, it
// calls the member of the object it was read from, which it keeps alive.
TEST_P(JScriptMemberCallTest, AMemberReadAsAValueCallsItsObjectLater) {
  EXPECT_EQ(Run("var f = rec.Count; r = '' + f(1, 2, 3) + f() + f.call(null, 1) + typeof f"), "301function");
  ASSERT_EQ(recorder->calls.size(), 4u);
  EXPECT_EQ(recorder->calls[0].flags, DISPATCH_PROPERTYGET);
  EXPECT_EQ(recorder->calls[1].args, 3u);
  EXPECT_EQ(recorder->calls[2].args, 0u);
  EXPECT_EQ(Run("var add = (function () { var d = new ActiveXObject('Scripting.Dictionary'); return d.Add; })();\n"
                "add('k', 1); r = 'added'"),
            "added");
}

// A call the object fails is the script's error at the line of the call, naming the member.
TEST_P(JScriptMemberCallTest, AFailedCallIsAnErrorAtItsLineNamingTheMember) {
  ScriptError error;
  EXPECT_EQ(engine->run("var a = 1;\nrec.Sum();\nr = 'after';", "test", &error), RunResult::Failed);
  EXPECT_EQ(error.line, 2);
  EXPECT_NE(error.message.find("'Sum'"), std::string::npos) << error.message;
  EXPECT_EQ(Run("try { rec.Pick(1, 2); r = 'no error'; } catch (e) { r = e.description.indexOf(\"'Pick'\") >= 0 ? "
                "'caught' : e.description; }"),
            "caught");
}

// A heap keeps a function for a few hundred members it calls; calls of further members are made as
// well as those.
TEST_P(JScriptMemberCallTest, CallsOfManyDifferentMembersAllReachTheirMembers) {
  EXPECT_EQ(Run("r = 0; for (var i = 0; i < 700; ++i) r += rec['m' + i](1);"), std::to_string(700 * 699 / 2 + 700));
  ASSERT_EQ(recorder->calls.size(), 700u);
  EXPECT_EQ(recorder->calls[699].id, Recorder::kNumbered + 699);
  EXPECT_EQ(Run("r = rec.m650(2) + rec.m3(2)"), "657");
}

INSTANTIATE_TEST_SUITE_P(OwnAndSharedHeap, JScriptMemberCallTest, ::testing::Bool());

}  // namespace
