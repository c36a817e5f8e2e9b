// The JScript engine driven as hosts drive it: named COM objects (a toy with properties, methods,
// a default member, parameterised properties and a collection), script errors with their lines,
// value conversions both ways and the abort check.
#include "platform/base/testing/machine_load.h"
#include "platform/base/testing/sanitizers.h"
#include "platform/script/jscript_memory.h"
#include "platform/script/script_engine.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/script/tests/toy_object.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

// Every case runs in an engine with a heap of its own and in one on its thread's shared heap.
std::unique_ptr<qm::script::ScriptEngine> MakeEngine(bool shared) {
  qm::script::JScriptOptions options;
  options.sharedRealm = shared;
  return qm::script::createJScriptEngine(options);
}

class ScriptEngineTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    toy = qm::com::MakeComObject<Toy>();
    engine = MakeEngine(GetParam());
    engine->addNamedObject("toy", toy.Get());
    engine->setAbortCheck([this] { return toy->stopRequested; });
  }
  // Runs code that leaves its answer in `r`, and gives the answer as text.
  std::string eval(const std::string& code) {
    ScriptError error;
    RunResult result = engine->run(code, "test", &error);
    EXPECT_EQ(result, RunResult::Completed) << code << " failed: " << error.message << " at line " << error.line;
    qm::com::Variant r;
    engine->getGlobal("r", r.Get());
    std::string text;
    if (r.Type() == VT_EMPTY) return "<empty>";
    if (FAILED(r.ToUtf8(&text))) return "<" + qm::com::VarTypeName(r.Type()) + ">";
    return text;
  }
  qm::com::ComPtr<Toy> toy;
  std::unique_ptr<qm::script::ScriptEngine> engine;
};

TEST_P(ScriptEngineTest, MembersReachedByName) {
  struct Case {
    const char* what;
    const char* code;
    const char* expected;
  } cases[] = {
      {"property get", "r = toy.Name", "toy"},
      {"name in any case", "r = toy.nAmE", "toy"},
      {"property put then get", "toy.Name = 'Zoë'; r = toy.Name + '|' + toy.Name.length", "Zoë|3"},
      {"method with arguments", "r = toy.Add(2, 3)", "5"},
      {"optional argument takes its default", "r = toy.Add(41)", "42"},
      {"coercion of a text argument", "r = toy.Add('40', '2')", "42"},
      {"method as a value is callable", "var f = toy.Add; r = typeof f", "function"},
      {"an object is an object, though callable", "r = typeof toy + ',' + typeof toy.Self", "object,object"},
      {"default member by call", "toy('k', 'v'); r = toy('k')", "v"},
      {"parameterised put through Item", "toy.Item('a', 7); r = '' + toy.Item('a') + toy.Count", "71"},
      {"missing item is undefined", "r = typeof toy('nothing')", "undefined"},
      {"object-valued property", "r = toy.Self.Self.Name", "toy"},
      {"unknown member reads undefined", "r = typeof toy.NoSuchMember", "undefined"},
      {"in operator asks the object", "r = ('Count' in toy) + ',' + ('Nope' in toy)", "true,false"},
      {"default value read by call", "toy('x', 'abc'); r = '' + toy('x')", "abc"},
      {"number result stays a number", "r = toy.Add(1, 1) === 2", "True"},
      {"boolean round trip", "r = toy.Echo(true) === true && toy.Echo(false) === false", "True"},
      {"null and undefined", "r = (toy.Echo(null) === null) + ',' + (toy.Echo(undefined) === undefined)", "true,true"},
      {"large and fractional numbers", "r = toy.Echo(1.5) + toy.Echo(4294967296)", "4294967297.5"},
      {"astral characters survive both ways",
       "r = toy.Echo('a\\uD83D\\uDE00b').length + ',' + toy.Echo('\\uD83D\\uDE00').charCodeAt(1)", "4,56832"},
      {"short and long texts of every width survive both ways",
       "var s = ''; for (var i = 0; i < 50; ++i) s += 'a\\u00E9\\u20AC\\uD83D\\uDE00'; var t = toy.Echo(s);\n"
       "r = (toy.Echo('\\u00E9\\u20AC') === '\\u00E9\\u20AC') + ',' + (t === s) + ',' + t.length + ',' + "
       "t.charCodeAt(248)",
       "true,true,250,55357"},
      {"dates survive both ways",
       "var d = new Date(2020, 4, 17, 10, 30, 15); r = toy.Echo(d).getTime() === d.getTime()", "True"},
      {"arrays become arrays", "r = toy.Echo([1, 'two', [3]]).join('/')", "1/two/3"},
      {"byte buffers stay bytes", "var b = new Uint8Array([1, 2, 250]); r = toy.Echo(b)[2]", "250"},
      {"enumerator over a collection",
       "toy('b', 2); toy('a', 1); var s = ''; for (var e = new Enumerator(toy); !e.atEnd(); e.moveNext()) s += "
       "e.item() + ';'; r = s",
       "a;b;"},
      {"enumerator over an array",
       "var s = 0; for (var e = new Enumerator([1, 2, 3]); !e.atEnd(); e.moveNext()) s += e.item(); r = s", "6"},
      {"object passed back to a method", "r = toy.Echo(toy).Name", "toy"},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(eval(c.code), c.expected) << c.what;
  }
}

TEST_P(ScriptEngineTest, ErrorsCarryLineAndObjectMessage) {
  struct Case {
    const char* what;
    const char* code;
    int line;
    const char* messagePart;
    HRESULT hr;
  } cases[] = {
      {"object error with its description", "var a = 1;\nvar b = 2;\ntoy.Fail();\n", 3, "The toy failed.",
       E_INVALIDARG},
      // The language's own errors carry their number: 5007 here.
      {"script runtime error", "var a = 1;\n\nnull.x;\n", 3, "TypeError", static_cast<HRESULT>(0x800A138F)},
      // A compile error carries the language's number too: 1010, Expected identifier.
      {"syntax error", "var a = 1;\nvar = ;\n", 2, "SyntaxError", static_cast<HRESULT>(0x800A03F2)},
      {"too few arguments", "\ntoy.Add();\n", 2, "'Add'", DISP_E_BADPARAMCOUNT},
      {"put to a read-only property", "toy.Count = 3;", 1, "", DISP_E_MEMBERNOTFOUND},
      {"put to an unknown member", "toy.Nope = 3;", 1, "", DISP_E_UNKNOWNNAME},
      {"script throws its own", "throw new Error('mine');", 1, "mine", E_FAIL},
  };
  for (const auto& c : cases) {
    SetUp();
    ScriptError error;
    EXPECT_EQ(engine->run(c.code, "page", &error), RunResult::Failed) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
    EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << c.what << ": " << error.message;
    EXPECT_EQ(error.hr, c.hr) << c.what << ": " << error.message;
  }
}

// A compile error names the column of the token where the compiler stopped (1-based, counted in
// UTF-16 units, as the Windows engines count); the code's own first line keeps its column when a
// context object wraps the code. A runtime error has a line only.
TEST_P(ScriptEngineTest, CompileErrorsCarryTheirColumn) {
  struct Case {
    const char* what;
    const char* code;
    bool withContext;
    int line;
    int column;
    const char* sourceLine;
  } cases[] = {
      {"unexpected parenthesis", "a = 1;\nb = 2;\nc = 3;\nd = e);\n", false, 4, 6, "d = e);"},
      {"the same under a context object", "a = 1;\nb = 2;\nc = 3;\nd = e);\n", true, 4, 6, "d = e);"},
      {"first line under a context object", "var x = ;", true, 1, 9, "var x = ;"},
      {"CR LF line ends", "a = 1;\r\nvar = 2;\r\n", false, 2, 5, "var = 2;"},
      {"characters before it, one past U+FFFF", "s = '\xc3\xa9\xf0\x9f\x98\x80' +;", true, 1, 12,
       "s = '\xc3\xa9\xf0\x9f\x98\x80' +;"},
      {"runtime error", "var a = 1;\n\nnull.x;\n", true, 3, 0, "null.x;"},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.withContext) engine->setContextObject(toy.Get());
    ScriptError error;
    EXPECT_EQ(engine->run(c.code, "page", &error), RunResult::Failed) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
    EXPECT_EQ(error.column, c.column) << c.what << ": " << error.message;
    EXPECT_EQ(error.sourceLine, c.sourceLine) << c.what;
  }
}

// A text compiled once runs in other engines of its language, each with its own globals; its
// functions stay callable; a text that does not compile gives nothing and its error's place.
TEST(CompiledScripts, RunInOtherEnginesOfTheLanguage) {
  using Make = std::unique_ptr<qm::script::ScriptEngine> (*)();
  struct Case {
    const char* language;
    Make make;
    const char* code;
    const char* broken;  // fails to compile at line 2, column 7
  } cases[] = {
      {"JScript", [] { return qm::script::createJScriptEngine(); },
       "if (typeof n == 'undefined') n = 0;\nn = n + 1;\nr = toy.Add(n, 40);\nfunction twice(x) { return 2 * x; }",
       "a = 1;\nb = c d;\n"},
      {"VBScript", [] { return qm::script::createVBScriptEngine(); },
       "n = n + 1\nr = toy.Add(n, 40)\nFunction twice(x)\ntwice = 2 * x\nEnd Function", "a = 1\nb = c d\n"},
  };
  for (const auto& c : cases) {
    for (bool withContext : {false, true}) {
      qm::com::ComPtr<Toy> toy = qm::com::MakeComObject<Toy>();
      std::unique_ptr<qm::script::ScriptEngine> compiler = c.make();
      compiler->addNamedObject("toy", toy.Get());
      if (withContext) compiler->setContextObject(toy.Get());
      ScriptError error;
      std::shared_ptr<const qm::script::CompiledScript> compiled = compiler->compile(c.code, "m", &error);
      ASSERT_TRUE(compiled) << c.language << ": " << error.message;
      // Engines set up as the compiler was, and one set up the other way.
      for (int run = 0; run < 3; ++run) {
        std::unique_ptr<qm::script::ScriptEngine> engine = c.make();
        engine->addNamedObject("toy", toy.Get());
        if (withContext != (run == 2)) engine->setContextObject(toy.Get());
        ASSERT_EQ(engine->runCompiled(*compiled, &error), RunResult::Completed)
            << c.language << " run " << run << ": " << error.message;
        qm::com::Variant r;
        engine->getGlobal("r", r.Get());
        std::string text;
        EXPECT_TRUE(SUCCEEDED(r.ToUtf8(&text)));
        EXPECT_EQ(text, "41") << c.language << " run " << run;
        qm::com::Variant arg(21);
        qm::com::Variant twice;
        ASSERT_EQ(engine->call("twice", {arg.Get(), 1}, twice.Get(), &error), RunResult::Completed) << c.language;
        EXPECT_TRUE(SUCCEEDED(twice.ToUtf8(&text)));
        EXPECT_EQ(text, "42") << c.language;
      }
      error = {};
      EXPECT_FALSE(compiler->compile(c.broken, "m", &error)) << c.language;
      EXPECT_EQ(error.line, 2) << c.language << ": " << error.message;
      EXPECT_EQ(error.column, 7) << c.language << ": " << error.message;
    }
  }
}

// A compiled text tells about how much memory it holds, for caches to weigh it: more than its
// text, growing with it, and for VBScript's tree close to what the heap really gave for it.
TEST(CompiledScripts, TellTheMemoryTheyHold) {
  auto lines = [](int count, bool vb) {
    std::string code;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      code += vb ? "x" + n + " = x" + n + " + " + n + " * 2 & \"text " + n + "\"\n"
                 : "var x" + n + " = x" + n + " + " + n + " * 2 + 'text " + n + "';\n";
    }
    return code;
  };
  for (bool vb : {true, false}) {
    auto engine = vb ? qm::script::createVBScriptEngine() : qm::script::createJScriptEngine();
    ScriptError error;
    const std::string small = lines(500, vb), large = lines(2000, vb);
    auto one = engine->compile(small, "m", &error);
    ASSERT_TRUE(one) << error.message;
    auto four = engine->compile(large, "m", &error);
    ASSERT_TRUE(four) << error.message;
    EXPECT_GT(one->sizeEstimate(), small.size()) << vb;
    EXPECT_GT(four->sizeEstimate(), 3 * one->sizeEstimate()) << vb;
    EXPECT_LT(four->sizeEstimate(), 5 * one->sizeEstimate()) << vb;
  }
}

// VBScript's estimate against the heap's own count of what its compiled tree keeps (the
// sanitizers' allocators keep no such count).
TEST(CompiledScripts, VBScriptEstimateMatchesTheHeap) {
  if (qm::testing::kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps no heap count";
  std::string code;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    code += "If x" + n + " > 1 Then\n  x" + n + " = Mid(\"text " + n + "\", 2) & x" + n + "\nEnd If\n";
  }
  auto engine = qm::script::createVBScriptEngine();
  ScriptError error;
  // What the heap gave out: its in-use bytes and the blocks it mapped on their own.
  const auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const std::size_t before = inUse();
  auto compiled = engine->compile(code, "m", &error);
  const std::size_t after = inUse();
  ASSERT_TRUE(compiled) << error.message;
  const double taken = static_cast<double>(after) - static_cast<double>(before);
  EXPECT_GT(static_cast<double>(compiled->sizeEstimate()), 0.7 * taken);
  EXPECT_LT(static_cast<double>(compiled->sizeEstimate()), 1.3 * taken);
}

// `+` of texts gives the text of both in turn, short or long, in one piece or built up step by step,
// with characters of several bytes and surrogate halves, and equal to the same text written at once.
TEST_P(ScriptEngineTest, TextsJoinedByPlusAreBothInTurn) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"r = 'ab' + 'cd' + 1 + 'e' + true", "abcd1etrue"},
      {"r = 1 + 'x' + null + undefined + { toString: function () { return 'o'; } } + [2, 3]", "1xnullundefinedo2,3"},
      {"try { r = 'a' + Symbol('s'); } catch (e) { r = e.name; }", "TypeError"},
      {"try { r = Symbol('s') + 'a'; } catch (e) { r = e.name; }", "TypeError"},
      {"r = String(('x' + '') === 'x' && ('' + '') === '' && ('a' + 'b') === 'ab')", "true"},
      {"var s = ''; for (var i = 0; i < 300; ++i) s = s + String.fromCharCode(65 + i % 26);\n"
       "r = s.length + '|' + s.slice(0, 3) + '|' + s.slice(254, 258) + '|' + s.slice(-2)",
       "300|ABC|UVWX|MN"},
      {"var t = ''; for (var i = 0; i < 200; ++i) t = t + '\\u00e9';\n"
       "r = t.length + '|' + t.charCodeAt(127) + '|' + t.charCodeAt(199) + '|' + (t === new "
       "Array(201).join('\\u00e9'))",
       "200|233|233|true"},
      {"var p = '\\ud83d' + '\\ude00'; r = p.length + '|' + (p === '\\ud83d\\ude00') + '|' + p.charCodeAt(1)",
       "2|true|56832"},
      {"var h = new Array(129).join('h'); var j = h + h; r = j.length + '|' + (j + 'z').length + '|' + (j + "
       "'z').slice(-2)",
       "256|257|hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(eval(c.code), c.expected);
  }
}

// A name is read from the nearest scope that has it: a global variable, a global with a getter, a
// property of a `with` object of its own, inherited or behind a getter, an array's or a String
// object's length, a named object.
TEST_P(ScriptEngineTest, NamesAreReadFromTheScopeThatHasThem) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"var a = 1; a = 2; r = String(a)", "2"},
      {"Object.defineProperty(this, 'g', { get: function () { return 'got'; }, configurable: true }); r = g", "got"},
      {"var o = Object.create({ y: 'inherited' }); with (o) { r = y; }", "inherited"},
      {"var o = { get x() { return 'getter'; } }; with (o) { r = x; }", "getter"},
      {"var o = { z: 'own' }; var z = 'global'; with (o) { r = z; }", "own"},
      {"with ([1, 2, 3]) { r = String(length); }", "3"},
      {"with (new String('abcd')) { r = String(length); }", "4"},
      {"function f(a) { with (arguments) { return String(length); } } r = f(1, 2)", "2"},
      {"r = typeof toy + '|' + toy.Name", "object|toy"},
      {"var p = new Proxy({}, { has: function (t, k) { return k === 'q'; }, get: function (t, k) { return 'trap ' + "
       "String(k); } });\n"
       "with (p) { r = q; }",
       "trap q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(eval(c.code), c.expected);
  }
}

TEST_P(ScriptEngineTest, ObjectErrorCanBeCaughtByScript) {
  EXPECT_EQ(eval("try { toy.Fail(); r = 'no'; } catch (e) { r = e.description + '|' + (e.number == " +
                 std::to_string(E_INVALIDARG) + ") }"),
            "The toy failed.|true");
}

// An object's error without a description of its own names the member that failed, read or called.
TEST_P(ScriptEngineTest, ObjectErrorsNameTheirMember) {
  EXPECT_EQ(eval("try { toy.Add(1, 2, 3); r = 'no'; } catch (e) { r = e.description; }"),
            "Wrong number of arguments or invalid property assignment (0x8002000E): 'Add'");
  EXPECT_EQ(eval("var add = toy.Add; try { add(); r = 'no'; } catch (e) { r = e.description; }"),
            "Wrong number of arguments or invalid property assignment (0x8002000E): 'Add'");
  EXPECT_EQ(eval("try { toy.Count = 3; r = 'no'; } catch (e) { r = e.description; }"),
            "Object doesn't support this property or method (0x80020003): 'Count'");
}

TEST_P(ScriptEngineTest, AbortStopsTheScriptEvenInsideCatch) {
  ScriptError error;
  RunResult result = engine->run(
      "toy.Name = 'before';\ntry { toy.Stop(); toy.Name = 'caught'; } catch (e) { toy.Name = 'handler'; }\ntoy.Name = "
      "'after';",
      "page", &error);
  EXPECT_EQ(result, RunResult::Aborted);
  EXPECT_EQ(toy->name, u"before");
}

TEST_P(ScriptEngineTest, CallsScriptFunctions) {
  ASSERT_EQ(engine->run("function twice(x) { return x + x; }", "lib", nullptr), RunResult::Completed);
  qm::com::Variant arg(21);
  qm::com::Variant result;
  EXPECT_EQ(engine->call("twice", std::span<const VARIANT>(arg.Get(), 1), result.Get(), nullptr), RunResult::Completed);
  LONG value = 0;
  EXPECT_EQ(result.ToInt32(&value), S_OK);
  EXPECT_EQ(value, 42);

  ScriptError error;
  EXPECT_EQ(engine->call("missing", {}, nullptr, &error), RunResult::Failed);
  EXPECT_EQ(error.hr, DISP_E_UNKNOWNNAME);
}

// Past the heap's limit a run stops with JScript's out-of-memory error (7), also when the heap is
// so full that Duktape cannot even make its error, and also when the script catches it.
TEST(ScriptEngineLimits, ARunawayScriptMeetsTheMemoryLimit) {
  const char* hogs[] = {
      "var keep = ['x'];\nwhile (true) keep.push(keep[keep.length - 1] + keep[keep.length - 1]);",
      "var keep = [];\nwhile (true) keep.push({});",
      "var keep = [];\nwhile (true) { try { keep.push([keep.length]); } catch (e) { keep.push(e); } }",
  };
  for (bool shared : {false, true}) {
    for (const char* hog : hogs) {
      auto engine = qm::script::createJScriptEngine({.memoryLimit = 8u << 20, .sharedRealm = shared});
      ScriptError error;
      EXPECT_EQ(engine->run(hog, "hog", &error), RunResult::Failed) << shared << hog;
      EXPECT_EQ(error.message, "Out of memory") << hog;
      EXPECT_EQ(error.hr, static_cast<HRESULT>(0x800A0007)) << hog;
      EXPECT_EQ(error.line, 2) << hog;
    }
    auto engine = qm::script::createJScriptEngine({.memoryLimit = 8u << 20, .sharedRealm = shared});
    ScriptError error;
    EXPECT_EQ(engine->run(hogs[0], "hog", &error), RunResult::Failed);
    EXPECT_EQ(engine->run("keep = null; var r = 'still usable';", "after", &error), RunResult::Completed)
        << error.message;
    // Another engine on the same heap runs once the first has let go.
    engine.reset();
    auto next = qm::script::createJScriptEngine({.memoryLimit = 8u << 20, .sharedRealm = shared});
    EXPECT_EQ(next->run("var r = [1, 2, 3].join();", "next", &error), RunResult::Completed) << error.message;
  }
}

// A run has a time budget that the host reads while it runs; past it the run fails with
// kScriptTimedOut, and a script's catch blocks cannot keep it going.
TEST(ScriptEngineLimits, ARunawayScriptMeetsItsTimeBudget) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared heap" : "own heap");
    auto engine = qm::script::createJScriptEngine({.sharedRealm = shared});
    std::chrono::milliseconds budget{200};
    int asked = 0;
    engine->setTimeBudget([&] {
      ++asked;
      return budget;
    });
    for (const char* code : {"while (true) {}", "while (true) { try { while (true) {} } catch (e) {} }",
                             "for (;;) { try { for (;;) {} } finally { continue; } }"}) {
      ScriptError error;
      EXPECT_EQ(engine->run(code, "loop", &error), RunResult::Failed) << code;
      EXPECT_EQ(error.hr, qm::script::kScriptTimedOut) << code << ": " << error.message;
      EXPECT_NE(error.message.find("timed out"), std::string::npos) << error.message;
    }
    EXPECT_GT(asked, 0);
    ScriptError error;
    EXPECT_EQ(engine->run("var r = 'next run has its own budget';", "after", &error), RunResult::Completed)
        << error.message;
    budget = std::chrono::milliseconds(0);
    EXPECT_EQ(engine->run("var n = 0; for (var i = 0; i < 3000000; ++i) n += i;", "no limit", &error),
              RunResult::Completed);
  }
}

// How late past its budget a run may stop (built-ins check it every millisecond or so; the rest
// is room for a loaded machine, and sanitizers slow each step).
constexpr std::chrono::milliseconds kStopSlack{qm::testing::kSanitized ? 1000 : 250};

// The time budget also holds inside built-ins that run long without running any script code:
// each family stops with the timeout error shortly after the budget, catch blocks included. The
// heap is large so that only time can stop them.
TEST(ScriptEngineLimits, LongBuiltinsMeetTheTimeBudget) {
  struct Case {
    const char* family;
    const char* code;
  } cases[] = {
      {"array search", "new Array(2e8).indexOf(1);"},
      {"array join", "new Array(2e8).join('');"},
      {"array join growing a text", "new Array(500000001).join('a');"},
      {"array reverse", "var a = []; a.length = 2e8; a.reverse();"},
      {"sort without comparator",
       "var a = []; for (var i = 0; i < 2e5; ++i) a.push('k' + (i * 7919) % 200003);\n"
       "for (;;) a.sort();"},
      {"sort with comparator", "var a = []; a.length = 2e8; a[0] = 1; a.sort(function (x, y) { return x - y; });"},
      {"string search", "var s = new Array(1 << 20).join('a'); var q = s.slice(1 << 19) + 'b'; s.indexOf(q);"},
      {"string replace", "var s = new Array(1 << 20).join('a'); var q = s.slice(1 << 19) + 'b'; s.replace(q, '');"},
      {"string split", "var s = new Array(1 << 20).join('a'); var q = s.slice(1 << 19) + 'b'; s.split(q);"},
      {"regular expression", "/^(a+)+$/.test(new Array(40).join('a') + 'b');"},
      {"regular expression replace", "(new Array(40).join('a') + 'b').replace(/^(a|aa)+$/, 'x');"},
      {"JSON", "JSON.stringify(new Array(2e8));"},
      {"JSON parse", "JSON.parse('[' + new Array(1 << 24).join('1,') + '1]');"},
      {"number formatting", "var a = [Math.PI]; for (var i = 0; i < 23; ++i) a = a.concat(a); a.join();"},
      {"caught and retried", "for (;;) { try { new Array(2e8).indexOf(1); } catch (e) {} }"},
  };
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared heap" : "own heap");
    auto engine = qm::script::createJScriptEngine({.memoryLimit = std::size_t{2} << 30, .sharedRealm = shared});
    constexpr std::chrono::milliseconds kBudget{150};
    engine->setTimeBudget([&] { return kBudget; });
    for (const Case& c : cases) {
      ScriptError error;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(engine->run(c.code, "builtin", &error), RunResult::Failed) << c.family;
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(error.hr, qm::script::kScriptTimedOut) << c.family << ": " << error.message;
      EXPECT_LT(took, kBudget + qm::testing::roomForLoad(kStopSlack))
          << c.family << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    ScriptError error;
    EXPECT_EQ(engine->run("var r = [3, 1, 2].sort().join();", "after", &error), RunResult::Completed) << error.message;
  }
}

// A one-dimensional SAFEARRAY from COM arrives as a script array of its elements in order (typeof
// "unknown", as in the classic engine), short or long, of texts (an empty BSTR is an empty text), of
// numbers, or of VARIANTs that are arrays themselves; a VBArray over it has its bounds.
TEST_P(ScriptEngineTest, ArraysFromAutomationKeepTheirElements) {
  auto vector = [](VARTYPE vt, LONG lower, ULONG count) {
    SAFEARRAYBOUND bound{count, lower};
    return SafeArrayCreate(vt, 1, &bound);
  };
  auto put = [this](const char* name, SAFEARRAY* array, VARTYPE vt) {
    qm::com::Variant value = qm::com::Variant::ArrayOf(array, vt);
    engine->putGlobal(name, *value.Get());
  };
  SAFEARRAY* texts = vector(VT_BSTR, 0, 3);
  const char16_t* words[] = {u"caf\u00e9", nullptr, u"<p>"};
  for (LONG i = 0; i < 3; ++i) {
    BSTR word = words[i] ? SysAllocString(words[i]) : nullptr;
    ASSERT_EQ(SafeArrayPutElement(texts, &i, word), S_OK);
    SysFreeString(word);
  }
  put("texts", texts, VT_BSTR);
  SAFEARRAY* many = vector(VT_BSTR, 0, 300);
  SAFEARRAY* numbers = vector(VT_I4, 1, 300);
  for (LONG i = 0; i < 300; ++i) {
    BSTR text = SysAllocString(std::u16string(1, static_cast<char16_t>(u'a' + i % 26)).c_str());
    ASSERT_EQ(SafeArrayPutElement(many, &i, text), S_OK);
    SysFreeString(text);
    LONG at = i + 1, value = i * i;
    ASSERT_EQ(SafeArrayPutElement(numbers, &at, &value), S_OK);
  }
  put("many", many, VT_BSTR);
  put("numbers", numbers, VT_I4);
  SAFEARRAY* nested = vector(VT_VARIANT, 0, 2);
  {
    SAFEARRAY* inner = vector(VT_I4, 0, 2);
    for (LONG i = 0; i < 2; ++i) ASSERT_EQ(SafeArrayPutElement(inner, &i, &i), S_OK);
    qm::com::Variant first = qm::com::Variant::ArrayOf(inner, VT_I4);
    qm::com::Variant second(u"two");
    LONG at = 0;
    ASSERT_EQ(SafeArrayPutElement(nested, &at, first.Get()), S_OK);
    at = 1;
    ASSERT_EQ(SafeArrayPutElement(nested, &at, second.Get()), S_OK);
  }
  put("nested", nested, VT_VARIANT);
  const struct {
    const char* code;
    const char* expected;
  } cases[] = {
      {"r = typeof texts + '|' + texts.length + '|' + texts.join('/') + '|' + typeof texts[1]",
       "unknown|3|caf\u00e9//<p>|string"},
      {"r = texts[0].length + '|' + texts[0].charCodeAt(3) + '|' + (texts[0] === 'caf\\u00e9')", "4|233|true"},
      {"texts.push('more'); r = texts.length + texts[3]", "4more"},
      {"r = many.length + '|' + many[0] + many[25] + many[26] + many[299] + '|' + many.join('').slice(0, 3)",
       "300|azan|abc"},
      {"var v = new VBArray(numbers); r = numbers.length + '|' + numbers[0] + '|' + numbers[299] + '|' + "
       "v.lbound() + '|' + v.ubound() + '|' + v.getItem(300)",
       "300|0|89401|1|300|89401"},
      {"r = typeof nested[0] + '|' + nested[0].join() + '|' + nested[1] + '|' + nested.length", "unknown|0,1|two|2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(eval(c.code), c.expected);
  }
}

// Classic JScript's VBArray over a SAFEARRAY from COM: toArray (first dimension fastest),
// dimensions, lbound and ubound (dimension 1 when not given), getItem by the array's own
// subscripts; and getVarDate gives a date that reaches COM as VT_DATE.
TEST_P(ScriptEngineTest, VBArrayAndVarDate) {
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 0}};  // (1 To 2, 0 To 2)
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(array, nullptr);
  for (LONG j = 0; j <= 2; ++j)
    for (LONG i = 1; i <= 2; ++i) {
      LONG at[2] = {i, j};
      qm::com::Variant item(static_cast<int>(10 * i + j));
      ASSERT_EQ(SafeArrayPutElement(array, at, item.Get()), S_OK);
    }
  qm::com::Variant grid;
  grid->vt = VT_ARRAY | VT_VARIANT;
  grid->parray = array;
  engine->putGlobal("grid", *grid.Get());
  qm::com::Variant when = qm::com::Variant::Date(36526.5);  // 1 January 2000, noon
  engine->putGlobal("when", *when.Get());
  const struct {
    const char* code;
    const char* expected;
  } cases[] = {
      {"r = new VBArray(grid).toArray().join()", "10,20,11,21,12,22"},
      {"var v = new VBArray(grid); r = [v.dimensions(), v.lbound(), v.ubound(), v.lbound(2), v.ubound(2)].join()",
       "2,1,2,0,2"},
      {"r = new VBArray(grid).getItem(2, 1)", "21"},
      {"try { new VBArray(grid).getItem(0, 0); r = 'no error'; } catch (e) { r = e.name; }", "RangeError"},
      {"var v = new VBArray([5, 6, 7]); r = [v.dimensions(), v.lbound(), v.ubound(), v.getItem(1)].join()", "1,0,2,6"},
      {"r = new Date(when).getTime() === when.getTime()", "True"},
      // A date from Automation is of type "date"; a Date made from it, or made by the script, is
      // an object. Date's methods still answer for it.
      {"r = typeof when", "date"},
      {"r = typeof new Date(when.getTime()).getVarDate()", "date"},
      {"r = [typeof new Date(when), typeof new Date(), typeof Date.prototype].join()", "object,object,object"},
      {"r = when.getUTCFullYear() + '/' + (when.getTime() === new Date(when).getTime())", "2000/true"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
  ASSERT_EQ(engine->run("function varDate() { return new Date(when.getTime()).getVarDate(); }", "lib", nullptr),
            RunResult::Completed);
  qm::com::Variant result;
  ASSERT_EQ(engine->call("varDate", {}, result.Get(), nullptr), RunResult::Completed);
  EXPECT_EQ(result.Type(), VT_DATE);
  EXPECT_DOUBLE_EQ(result->date, 36526.5);
}

// ActiveXObject makes the objects VBScript's CreateObject makes: the script runtime's own first;
// a ProgID nothing can make is error 429.
TEST_P(ScriptEngineTest, ActiveXObjectMakesRuntimeObjects) {
  const struct {
    const char* code;
    const char* expected;
  } cases[] = {
      {"var d = new ActiveXObject('Scripting.Dictionary'); d.Add('a', 1); d.Add('b', 2);\n"
       "r = d.Count + '|' + d.Item('b') + '|' + d.Exists('a')",
       "2|2|true"},
      {"var re = new ActiveXObject('VBScript.RegExp'); re.Pattern = 'b+'; re.Global = true;\n"
       "r = re.Test('abbc') + '|' + re.Replace('abbcb', 'x')",
       "true|axcx"},
      {"try { new ActiveXObject('No.Such.Thing'); r = 'made'; }\n"
       "catch (e) { r = (e.number >>> 0).toString(16) + ' ' + e.description; }",
       "800a01ad Automation server can't create object"},
      // A dictionary's keys and items as the language's documentation reads them.
      {"var d = new ActiveXObject('Scripting.Dictionary'); d.Add('a', 1); d.Add('b', 2);\n"
       "r = new VBArray(d.Keys()).toArray().join(',') + '|' + new VBArray(d.Items()).toArray().join(',')",
       "a,b|1,2"},
      {"r = ScriptEngine()", "JScript"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// What classic JScript allows beside the language's later editions: an assignment to a call of an
// object or of one of its members writes through it (`Session("name") = value`), a SAFEARRAY
// answers typeof with "unknown", and the RegExp object keeps the last successful match ($1 to $9,
// input, lastMatch and the rest; the expected values of the documentation's example).
TEST_P(ScriptEngineTest, ClassicAssignmentsTypesAndLastMatch) {
  const struct {
    const char* code;
    const char* expected;
  } cases[] = {
      {"toy('k') = 'v'; r = toy('k')", "v"},
      {"toy.Item('a') = 7; r = toy.Item('a') + '|' + toy.Count", "7|1"},
      {"r = (toy('k') = 5) + 1", "6"},
      {"for (var i = 0; i < 3; ++i) toy('k' + i) = i * 2; r = toy('k2') + '|' + toy.Count", "4|3"},
      {"var d = new ActiveXObject('Scripting.Dictionary'); d('o') = toy; d.Item('p') = 1;\n"
       "r = d('o').Name + '|' + d.Count + '|' + d('p')",
       "toy|2|1"},
      {"function f() { return 1; }\ntry { f(1) = 2; r = 'assigned'; } catch (e) { r = e.name; }", "ReferenceError"},
      {"try { toy.Add(1) = 3; r = 'assigned'; } catch (e) { r = (e.number >>> 0).toString(16); }", "80020003"},
      {"var d = new ActiveXObject('Scripting.Dictionary'); d.Add('a', 1); var k = d.Keys();\n"
       "r = [typeof k, typeof new VBArray(k).toArray(), new VBArray(k).toArray()[0], typeof [1]].join()",
       "unknown,object,a,object"},
      {"var re = new RegExp('d(b+)(d)', 'ig'); re.exec('cdbBdbsbdbdz');\n"
       "r = [RegExp.$1, RegExp.$2, RegExp.$3, RegExp.input, RegExp.lastMatch, RegExp.leftContext,\n"
       "     RegExp.rightContext, RegExp.lastParen, RegExp.index, RegExp.lastIndex].join('|')",
       "bB|d||cdbBdbsbdbdz|dbBd|c|bsbdbdz|d|1|5"},
      {"/(\\d+)-(\\d+)/.test('a 12-34 b'); r = RegExp.$2 + RegExp.$1 + '|' + RegExp['$&']", "3412|12-34"},
      {"'ab'.match(/(b)/); r = RegExp.$1 + '|' + RegExp['$_']", "b|ab"},
      {"'x=1'.replace(/(\\w)=(\\d)/, '$2'); r = RegExp.$1 + RegExp.$2", "x1"},
      {"/(a)/.exec('a'); /(z)/.exec('b'); r = RegExp.$1", "a"},
      {"r = '[' + RegExp.$1 + RegExp.lastMatch + ']' + RegExp.index", "[]-1"},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(eval(c.code), c.expected) << c.code;
  }
}

// Values that cannot cross into COM are script errors: the run fails, nothing leaks (the ASan
// tree runs this with LeakSanitizer) and the engine stays usable.
TEST_P(ScriptEngineTest, ValuesThatCannotCrossAreScriptErrors) {
  struct Case {
    const char* what;
    const char* code;
    const char* messagePart;
    int echoes;  // calls that got through
  } cases[] = {
      // 4 million VARIANTs (61 MiB) fit the 64 MiB budget on their own; the echoed array does not.
      {"sparse array of four million", "var a = [];\na[4000000] = 1;\ntoy.Echo(a);", "Out of memory", 1},
      {"sparse array past the budget", "var a = [];\na[5000000] = 1;\ntoy.Echo(a);", "Out of memory", 0},
      {"array holding itself", "var c = [1];\nc.push(c);\ntoy.Echo(c);", "holds itself", 0},
      {"cycle through another array", "var a = [], b = [a];\na.push(b);\ntoy.Echo(a);", "holds itself", 0},
  };
  for (const auto& c : cases) {
    SetUp();
    ScriptError error;
    EXPECT_EQ(engine->run(c.code, "page", &error), RunResult::Failed) << c.what;
    EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << c.what << ": " << error.message;
    EXPECT_EQ(error.line, 3) << c.what;
    EXPECT_EQ(toy->echoes, c.echoes) << c.what;
    EXPECT_EQ(eval("r = toy.Echo([1, 2]).length"), "2") << c.what;
  }
  // The same from the host's side: a script value read out and a function's result.
  ASSERT_EQ(engine->run("var big = []; big[5000000] = 1; function self() { var c = []; c[0] = c; return c; }", "lib",
                        nullptr),
            RunResult::Completed);
  qm::com::Variant out;
  EXPECT_EQ(engine->getGlobal("big", out.Get()), E_OUTOFMEMORY);
  ScriptError error;
  EXPECT_EQ(engine->call("self", {}, out.Get(), &error), RunResult::Failed);
  EXPECT_NE(error.message.find("holds itself"), std::string::npos) << error.message;
}

// 64-bit integers beyond 2^53 have no exact script number: a RangeError, never a rounded value.
TEST_P(ScriptEngineTest, SixtyFourBitIntegersAreNotRounded) {
  ASSERT_EQ(engine->run("function show(v) { return '' + v; }", "lib", nullptr), RunResult::Completed);
  struct Case {
    qm::com::Variant value;
    const char* text;  // nullptr: the call fails
  } cases[] = {
      {qm::com::Variant::I8(9007199254740992LL), "9007199254740992"},
      {qm::com::Variant::I8(-9007199254740992LL), "-9007199254740992"},
      {qm::com::Variant::I8(9007199254740993LL), nullptr},
      {qm::com::Variant::I8(std::numeric_limits<LONGLONG>::min()), nullptr},
  };
  for (const auto& c : cases) {
    qm::com::Variant result;
    ScriptError error;
    RunResult outcome = engine->call("show", std::span<const VARIANT>(c.value.Get(), 1), result.Get(), &error);
    if (c.text) {
      ASSERT_EQ(outcome, RunResult::Completed) << error.message;
      std::string text;
      (void)result.ToUtf8(&text);
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_EQ(outcome, RunResult::Failed);
      EXPECT_NE(error.message.find("RangeError"), std::string::npos) << error.message;
    }
  }
  qm::com::Variant big = qm::com::Variant::I8(9007199254740993LL);
  big->vt = VT_UI8;
  engine->putGlobal("tooBig", *big.Get());
  ScriptError error;
  EXPECT_EQ(engine->run("var r = tooBig;", "page", &error), RunResult::Failed)
      << "a value the engine could not take fails the run";
}

// Script dates and VT_DATE keep their milliseconds both ways.
TEST_P(ScriptEngineTest, DatesKeepMilliseconds) {
  EXPECT_EQ(eval("var d = new Date(2020, 4, 17, 10, 30, 15, 123); var back = toy.Echo(d);"
                 "r = back.getMilliseconds() + '|' + (back.getTime() - d.getTime())"),
            "123|0");
  EXPECT_EQ(eval("var d = new Date(1850, 0, 2, 3, 4, 5, 678); r = toy.Echo(d).getTime() - d.getTime()"), "0")
      << "before 1899-12-30 too";
  // 2023-03-15 12:00:00.250 as a DATE, into the script and back.
  qm::com::Variant date = qm::com::Variant::Date(45000.5 + 0.25 / 86400);
  engine->putGlobal("when", *date.Get());
  EXPECT_EQ(eval("r = when.getMilliseconds() + '|' + when.getSeconds() + '|' + when.getHours()"), "250|0|12");
  qm::com::Variant back;
  engine->getGlobal("when", back.Get());
  ASSERT_EQ(back.Type(), VT_DATE);
  EXPECT_NEAR(back->date, date->date, 0.0005 / 86400);
}

TEST_P(ScriptEngineTest, TheEnginesOwnObjectIsHidden) {
  EXPECT_EQ(eval("r = typeof Duktape + '|' + ('Duktape' in this)"), "undefined|false");
}

TEST_P(ScriptEngineTest, ReferencesAreReleasedWithTheEngine) {
  eval("var keep = toy.Self; var m = toy.Add; r = 1");
  engine.reset();
  EXPECT_EQ(toy->RefCount(), 1u);
}

// A member read as a function and kept after the script let go of its object's wrapper still
// calls the object, and names its member in an error; the engine's end lets the object go all the same.
// A wrapper the script lets go of gives its object up at once, while the engine goes on; one it still
// holds keeps its object until the script lets go of it too.
TEST_P(ScriptEngineTest, AnObjectTheScriptLetsGoOfIsReleasedBeforeTheEngineEnds) {
  const ULONG before = toy->RefCount();
  eval("var kept = toy.Self; var dropped = toy.Self; dropped = null; r = 1");
  EXPECT_EQ(toy->RefCount(), before + 1);
  eval("kept = null; r = 2");
  EXPECT_EQ(toy->RefCount(), before);
  eval("for (var i = 0; i < 50; ++i) { var each = toy.Self; each.Name; } each = null; r = 3");
  EXPECT_EQ(toy->RefCount(), before);
}

// A named object is there for whatever the host does next: a global read, a call, a run, and one
// added after a run for the next run; one added to an engine that ends before using it is let go.
TEST_P(ScriptEngineTest, NamedObjectsAreThereForWhatTheHostDoesNext) {
  qm::com::ComPtr<Toy> other = qm::com::MakeComObject<Toy>();
  other->name = u"other";
  engine->addNamedObject("other", other.Get());
  qm::com::Variant read;
  ASSERT_EQ(engine->getGlobal("other", read.Get()), S_OK);
  ASSERT_EQ(read.Type(), VT_DISPATCH);
  EXPECT_EQ(static_cast<void*>(read->pdispVal), static_cast<void*>(static_cast<IToy*>(other.Get())));
  read.Clear();
  EXPECT_EQ(eval("r = toy.Name + '|' + other.Name"), "toy|other");
  qm::com::ComPtr<Toy> later = qm::com::MakeComObject<Toy>();
  later->name = u"later";
  engine->addNamedObject("later", later.Get());
  engine->addNamedObject("none", nullptr);
  EXPECT_EQ(eval("function f() { return later.Name + '|' + (none === null); } r = 'ran'"), "ran");
  qm::com::ComPtr<Toy> unused = qm::com::MakeComObject<Toy>();
  engine->addNamedObject("unused", unused.Get());
  qm::com::Variant called;
  ScriptError error;
  ASSERT_EQ(engine->call("f", {}, called.Get(), &error), RunResult::Completed) << error.message;
  std::string text;
  ASSERT_TRUE(SUCCEEDED(called.ToUtf8(&text)));
  EXPECT_EQ(text, "later|true");
  qm::com::ComPtr<Toy> never = qm::com::MakeComObject<Toy>();
  engine->addNamedObject("never", never.Get());
  EXPECT_GT(never->RefCount(), 1u);
  engine.reset();
  for (Toy* each : {other.Get(), later.Get(), unused.Get(), never.Get()}) EXPECT_EQ(each->RefCount(), 1u);
}

TEST_P(ScriptEngineTest, AMemberKeptWithoutItsObjectStillCallsIt) {
  EXPECT_EQ(eval("var o = toy.Self; var add = o.Add; o = null; var echo = toy.Self.Echo;\n"
                 "r = add(2, 3) + '|' + echo('x') + '|' + add.name + '|' + echo.name"),
            "5|x|Add|Echo");
  EXPECT_EQ(eval("try { add(1, 2, 3); r = 'no'; } catch (e) { r = e.description; }"),
            "Wrong number of arguments or invalid property assignment (0x8002000E): 'Add'");
  engine.reset();
  EXPECT_EQ(toy->RefCount(), 1u);
}

// More named objects than the engine keeps records for inline: each is reached by its own name, and
// each is given up when the engine ends.
TEST_P(ScriptEngineTest, EveryNamedObjectOfManyIsReachedAndReleasedWithTheEngine) {
  std::vector<qm::com::ComPtr<Toy>> toys;
  for (int i = 0; i < 12; ++i) {
    toys.push_back(qm::com::MakeComObject<Toy>());
    engine->addNamedObject("toy" + std::to_string(i), toys.back().Get());
  }
  eval("for (var i = 0; i < 12; ++i) this['toy' + i].Item('n', i); var held = [toy3.Self, toy11.Add]; r = 1");
  for (std::size_t i = 0; i < toys.size(); ++i) {
    std::string text;
    ASSERT_TRUE(SUCCEEDED(toys[i]->items[u"n"].ToUtf8(&text)));
    EXPECT_EQ(text, std::to_string(i));
  }
  engine.reset();
  for (const auto& each : toys) EXPECT_EQ(each->RefCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Heaps, ScriptEngineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Shared" : "Own"; });

// Engines on one thread's shared heap: what one script leaves is not there for the next, whether
// it set globals or tried to change the built-in objects; the objects a script makes of its own
// still take the names the built-in prototypes have.
// What one script may leave for the next on a shared heap, and how a later script looks for it.
struct Leftover {
  const char* what;
  const char* first;        // run in one engine (each statement may fail: the failure is not the point)
  const char* second;       // run in a later engine: leaves "" in r when nothing came through
  bool builtins;            // the first changes built-in objects (where they may be changed)
  bool changeable = false;  // the second changes built-ins or asks whether it could: a frozen heap refuses
};

std::vector<Leftover> leftovers() {
  return {
      {"globals and functions", "var v = 1; implicit = 2; function f() {} this.t = 3; globalThis.g = 4;",
       "r = [typeof v, typeof implicit, typeof f, typeof t, typeof g].join().replace(/undefined,?/g, '')", false},
      {"a prototype added to",
       "try { Object.prototype.evil = 1; } catch (e) {} try { Array.prototype.x = 1; } catch (e) {}",
       "r = ('evil' in {}) ? 'evil' : ('x' in []) ? 'x' : ''", true},
      {"a built-in method replaced",
       "try { Math.max = null; } catch (e) {} try { JSON.parse = null; } catch (e) {} "
       "try { Array.prototype.push = null; } catch (e) {} try { Object.prototype.toString = null; } catch (e) {}",
       "r = (typeof Math.max + typeof JSON.parse + typeof [].push + typeof ({}).toString).replace(/function/g, '')",
       true},
      {"a property defined on a prototype",
       "try { Object.defineProperty(Function.prototype, 'y', { value: 1 }); } catch (e) {} "
       "try { Object.setPrototypeOf(Array.prototype, null); } catch (e) {} try { delete String.prototype.trim; } catch "
       "(e) {}",
       "r = (typeof (function () {}).y + typeof ' a '.trim).replace('undefined', '').replace('function', '') + "
       "(Object.getPrototypeOf(Array.prototype) === Object.prototype ? '' : 'proto')",
       true},
      {"the global object's prototype and constructor",
       "try { Object.getPrototypeOf(this).q = 1; } catch (e) {} try { this.constructor.prototype.w = 1; } catch (e) {}",
       "r = ('q' in {} ? 'q' : '') + ('w' in {} ? 'w' : '')", true},
      {"the enumerator and error prototypes",
       "try { Enumerator.prototype.atEnd = null; } catch (e) {} try { Error.prototype.name = 'X'; } catch (e) {} "
       "try { Error.prototype.message = 'M'; } catch (e) {}",
       "r = (typeof Enumerator.prototype.atEnd).replace('function', '') + "
       "(new Error('m').toString() === 'Error: m' ? '' : new Error('m').toString())",
       true},
      {"a global object frozen", "var v = 1; Object.freeze(this);",
       "r = (Object.isFrozen(this) ? 'frozen' : '') + (typeof v === 'undefined' ? '' : 'v')", false},
      {"a global replaced", "Math = 1; Object = null; var undefined = 5;",
       "r = (typeof Math === 'object' && typeof Object === 'function' && undefined === void 0) ? '' : 'replaced'",
       false},
      {"a built-in object made unchangeable",
       "Object.preventExtensions(String.prototype); Object.freeze(Math); Object.seal(Array.prototype);",
       "String.prototype.y = 1; Math.z = 1; Array.prototype.w = 1; r = ''.y + Math.z + [].w === 3 ? '' : 'frozen'",
       true, true},
      {"a host's object kept in a built-in",
       "String.prototype.kept = toy; Array.prototype[0] = toy; Object.prototype.__defineGetter__('g', function () "
       "{ return toy; });",
       "r = (typeof ''.kept + typeof [][0] + typeof ({}).g).replace(/undefined/g, '')", true},
      // One way of changing a built-in each: every path by which the engine changes an object.
      {"a built-in method assigned", "Math.random = function () { return 7; };",
       "r = Math.random() === 7 ? 'random' : ''", true},
      {"a built-in method deleted", "delete String.prototype.trim;",
       "r = typeof ' a '.trim === 'function' ? '' : 'trim'", true},
      {"a property defined by defineProperty", "Object.defineProperty(Array.prototype, 'q', { value: 1 });",
       "r = [].q === 1 ? 'q' : ''", true},
      {"properties defined by defineProperties", "Object.defineProperties(Number.prototype, { z: { value: 2 } });",
       "r = (1).z === 2 ? 'z' : ''", true},
      {"a property defined by Reflect", "Reflect.defineProperty(Boolean.prototype, 'b', { value: 1 });",
       "r = true.b === 1 ? 'b' : ''", true},
      {"a built-in's accessor redefined",
       "Object.defineProperty(Object.prototype, '__proto__', { get: function () { return 'p'; } });",
       "r = ({}).__proto__ === 'p' ? 'accessor' : ''", true},
      {"a setter added by __defineSetter__", "Object.prototype.__defineSetter__('s', function (v) { throw 1; });",
       "var o = {}; o.s = 1; r = o.s === 1 ? '' : 'setter'", true},
      {"a prototype chain cut by setPrototypeOf", "Object.setPrototypeOf(Array.prototype, null);",
       "r = typeof [].hasOwnProperty === 'function' ? '' : 'chain'", true},
      {"a prototype chain changed by __proto__", "Math.__proto__ = null;",
       "r = typeof Math.hasOwnProperty === 'function' ? '' : 'chain'", true},
      {"a prototype chain changed by Reflect", "Reflect.setPrototypeOf(JSON, Array.prototype);",
       "r = typeof JSON.push === 'function' ? 'chain' : ''", true},
      {"a built-in made not extensible", "Object.preventExtensions(Math);",
       "Math.z = 1; r = Math.z === 1 && Object.isExtensible(Math) ? '' : 'extensible'", true, true},
      {"a built-in made not extensible by Reflect", "Reflect.preventExtensions(Number.prototype);",
       "r = Object.isExtensible(Number.prototype) ? '' : 'extensible'", true, true},
      {"a built-in sealed", "Object.seal(Date.prototype);", "r = Object.isSealed(Date.prototype) ? 'sealed' : ''", true,
       true},
      {"a built-in frozen", "Object.freeze(JSON);", "r = Object.isFrozen(JSON) ? 'frozen' : ''", true, true},
      {"an item pushed onto a built-in array", "Array.prototype.push.call(Array.prototype, 'p');",
       "r = [][0] === 'p' || Array.prototype.length !== 0 ? 'pushed' : ''", true},
      {"items put at the front of a built-in array", "Array.prototype.unshift.call(Array.prototype, 'u', 'v');",
       "r = [][1] === 'v' ? 'unshifted' : ''", true},
      {"a built-in array's length", "Array.prototype.length = 3;", "r = Array.prototype.length === 0 ? '' : 'length'",
       true},
      {"a property put through a Proxy", "new Proxy(Object.prototype, {}).viaProxy = 1;",
       "r = 'viaProxy' in {} ? 'proxy' : ''", true},
      {"a property deleted through a Proxy", "delete new Proxy(String.prototype, {}).trim;",
       "r = typeof ''.trim === 'function' ? '' : 'proxy'", true},
      {"a property defined through a Proxy",
       "Object.defineProperty(new Proxy(RegExp.prototype, {}), 'dp', { value: 1 });", "r = /a/.dp === 1 ? 'proxy' : ''",
       true},
      {"a property put inside with", "with (Math) { random = null; }",
       "r = typeof Math.random === 'function' ? '' : 'with'", true},
      {"properties put by Object.assign", "Object.assign(Math, { abs: null });",
       "r = typeof Math.abs === 'function' ? '' : 'assign'", true},
      {"a property of a built-in function", "Math.max.tag = 1; String.fromCharCode = null;",
       "r = (Math.max.tag === 1 ? 'tag' : '') + (typeof String.fromCharCode === 'function' ? '' : 'fromCharCode')",
       true},
      {"a property with a symbol for its name", "Object.prototype[Symbol.for('k')] = 1;",
       "r = ({})[Symbol.for('k')] === 1 ? 'symbol' : ''", true},
      {"the time the Date prototype holds", "try { Date.prototype.setTime.call(Date.prototype, 0); } catch (e) {}",
       "var t; try { t = Date.prototype.getTime(); } catch (e) { t = NaN; } r = t === t ? 'date' : ''", true},
      {"a global function's prototype", "Enumerator.prototype.moveFirst = null; VBArray.prototype.dimensions = null;",
       "r = (typeof Enumerator.prototype.moveFirst + typeof VBArray.prototype.dimensions).replace(/function/g, '')",
       true},
  };
}

// Reads the text a script left in the global `r`.
std::string textOfR(qm::script::ScriptEngine& engine) {
  qm::com::Variant r;
  engine.getGlobal("r", r.Get());
  std::string text;
  EXPECT_TRUE(SUCCEEDED(r.ToUtf8(&text)));
  return text;
}

TEST(SharedHeapEngines, NothingOneScriptLeavesReachesTheNext) {
  for (const Leftover& c : leftovers()) {
    if (c.changeable) continue;
    {
      auto first = MakeEngine(true);
      ScriptError error;
      first->run(c.first, "first", &error);
    }
    auto second = MakeEngine(true);
    ScriptError error;
    ASSERT_EQ(second->run(c.second, "second", &error), RunResult::Completed) << c.what << ": " << error.message;
    EXPECT_EQ(textOfR(*second), "") << c.what;
  }
}

std::unique_ptr<qm::script::ScriptEngine> MakeReusedEngine(std::size_t memoryLimit = 64u << 20) {
  return qm::script::createJScriptEngine({.memoryLimit = memoryLimit, .reusedHeap = true});
}

// On a kept heap a script changes built-in objects as on a heap of its own, and the next engine
// sees nothing of it: the heap is used again after a script that left the built-ins alone and
// replaced after one that changed them.
TEST(ReusedHeapEngines, NothingOneScriptLeavesReachesTheNext) {
  qm::com::ComPtr<Toy> toy = qm::com::MakeComObject<Toy>();
  for (const Leftover& c : leftovers()) {
    MakeReusedEngine();  // a heap fit for use (the case before may have changed its own)
    const std::size_t heaps = qm::script::jscriptHeapsMadeOnThisThread();
    {
      auto first = MakeReusedEngine();
      first->addNamedObject("toy", toy.Get());
      ScriptError error;
      first->run(c.first, "first", &error);
    }
    auto second = MakeReusedEngine();
    EXPECT_EQ(qm::script::jscriptHeapsMadeOnThisThread() - heaps, c.builtins ? 1u : 0u)
        << c.what << (c.builtins ? ": the changed heap is replaced" : ": the heap is used again");
    ScriptError error;
    ASSERT_EQ(second->run(c.second, "second", &error), RunResult::Completed) << c.what << ": " << error.message;
    EXPECT_EQ(textOfR(*second), "") << c.what;
  }
  EXPECT_EQ(toy->RefCount(), 1u) << "no script kept the host's object";
}

// An engine's named object is its own object, whatever a script of an engine before it on the heap
// did to the object of the same name (defined or deleted a property of its own, froze it, replaced
// its prototype) or still holds: the next engine sees it as a new one.
TEST(ReusedHeapEngines, NamedObjectsOfTheNextEngineAreItsOwnAndAsNew) {
  const struct {
    const char* what;
    const char* first;
  } cases[] = {
      {"nothing done", "r = toy.Name"},
      {"a property defined",
       "Object.defineProperty(toy, 'mark', { value: 'left', enumerable: true, writable: true, configurable: true });"},
      {"a property defined and deleted",
       "Object.defineProperty(toy, 'mark', { value: 1, configurable: true });\n"
       "delete toy.mark;"},
      {"frozen", "Object.freeze(toy);"},
      {"made not extensible", "Object.preventExtensions(toy);"},
      {"its prototype replaced", "Object.setPrototypeOf(toy, { inherited: 'left' });"},
      {"kept by a function", "var held = toy; function keep() { return held; } held.Name = 'renamed';"},
  };
  const char* check =
      "r = [toy.Name, typeof Object.getOwnPropertyDescriptor(toy, 'mark'), Object.keys(toy).length,\n"
      "     Object.isExtensible(toy), Object.isFrozen(toy), String(Object.getPrototypeOf(toy))].join()";
  // As an engine with a heap of its own sees its named object.
  std::string asNew;
  {
    qm::com::ComPtr<Toy> own = qm::com::MakeComObject<Toy>();
    own->name = u"second";
    auto engine = MakeEngine(false);
    engine->addNamedObject("toy", own.Get());
    ScriptError error;
    ASSERT_EQ(engine->run(check, "own", &error), RunResult::Completed) << error.message;
    asNew = textOfR(*engine);
    ASSERT_EQ(asNew.substr(0, 19), "second,undefined,0,");
  }
  for (bool shared : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shared ? "shared heap, " : "reused heap, ") + c.what);
      qm::com::ComPtr<Toy> first = qm::com::MakeComObject<Toy>();
      qm::com::ComPtr<Toy> second = qm::com::MakeComObject<Toy>();
      second->name = u"second";
      for (int round = 0; round < 2; ++round) {
        {
          auto engine = shared ? MakeEngine(true) : MakeReusedEngine();
          engine->addNamedObject("toy", first.Get());
          ScriptError error;
          ASSERT_EQ(engine->run(c.first, "first", &error), RunResult::Completed) << error.message;
        }
        auto engine = shared ? MakeEngine(true) : MakeReusedEngine();
        engine->addNamedObject("toy", second.Get());
        ScriptError error;
        ASSERT_EQ(engine->run(check, "second", &error), RunResult::Completed) << error.message;
        EXPECT_EQ(textOfR(*engine), asNew);
      }
      EXPECT_EQ(first->RefCount(), 1u);
      EXPECT_EQ(second->RefCount(), 1u);
    }
  }
}

TEST(ReusedHeapEngines, ScriptsChangeBuiltinsForThemselves) {
  auto engine = MakeReusedEngine();
  ScriptError error;
  ASSERT_EQ(engine->run("String.prototype.shout = function () { return this.toUpperCase() + '!'; };\n"
                        "Array.prototype.last = function () { return this[this.length - 1]; };\n"
                        "Math.max = function () { return 'mine'; };\n"
                        "r = 'a'.shout() + [1, 2].last() + Math.max(1, 2);",
                        "changes", &error),
            RunResult::Completed)
      << error.message;
  EXPECT_EQ(textOfR(*engine), "A!2mine");
  // While it lives, an engine made beside it has a heap of its own and sees none of it.
  const std::size_t heaps = qm::script::jscriptHeapsMadeOnThisThread();
  auto beside = MakeReusedEngine();
  EXPECT_EQ(qm::script::jscriptHeapsMadeOnThisThread(), heaps + 1);
  ASSERT_EQ(beside->run("r = typeof ''.shout + typeof [].last + Math.max(1, 2);", "beside", &error),
            RunResult::Completed)
      << error.message;
  EXPECT_EQ(textOfR(*beside), "undefinedundefined2");
}

// A text compiled once runs in one engine after another on a kept heap, each time in that engine's
// own global scope: its globals start afresh, its names find that engine's named objects, and its
// functions stay callable in it; many texts in turn each run as themselves.
TEST(ReusedHeapEngines, ACompiledScriptRunsInEachEnginesOwnGlobals) {
  auto program = [](int i) {
    return "var seen = typeof left + typeof n;\nleft = 1;\nif (typeof n == 'undefined') n = 0;\nn = n + 1;\n"
           "function named() { return toy.Name; }\nr = seen + ',' + n + ',' + named() + ',' + " +
           std::to_string(i) + " + ',' + (this.named === named);";
  };
  constexpr int kPrograms = 20;  // more than a heap keeps loaded
  std::vector<std::shared_ptr<const qm::script::CompiledScript>> compiled;
  {
    auto compiler = MakeReusedEngine();
    for (int i = 0; i < kPrograms; ++i) {
      ScriptError error;
      compiled.push_back(compiler->compile(program(i), "p" + std::to_string(i), &error));
      ASSERT_TRUE(compiled.back()) << error.message;
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (int i : {0, 1, 0, 7, 19, 0, 12, 3, 19}) {
      qm::com::ComPtr<Toy> toy = qm::com::MakeComObject<Toy>();
      toy->name = u"toy of " + qm::com::Utf8ToUtf16(std::to_string(round) + "/" + std::to_string(i));
      {
        auto engine = MakeReusedEngine();
        engine->addNamedObject("toy", toy.Get());
        ScriptError error;
        ASSERT_EQ(engine->runCompiled(*compiled[static_cast<std::size_t>(i)], &error), RunResult::Completed)
            << error.message;
        EXPECT_EQ(textOfR(*engine), "undefinedundefined,1,toy of " + std::to_string(round) + "/" + std::to_string(i) +
                                        "," + std::to_string(i) + ",true");
        qm::com::Variant name;
        ASSERT_EQ(engine->call("named", {}, name.Get(), &error), RunResult::Completed) << error.message;
        std::string text;
        EXPECT_TRUE(SUCCEEDED(name.ToUtf8(&text)));
        EXPECT_EQ(text, "toy of " + std::to_string(round) + "/" + std::to_string(i));
      }
      EXPECT_EQ(toy->RefCount(), 1u);
    }
    // A run that fails tells its line and text as the first run of the text did.
    {
      auto compiler = MakeReusedEngine();
      ScriptError error;
      auto failing = compiler->compile("var a = 1;\nvar b = 2;\nnoSuchFunction(a, b);\n", "failing", &error);
      ASSERT_TRUE(failing) << error.message;
      compiler.reset();
      for (int run = 0; run < 2; ++run) {
        auto engine = MakeReusedEngine();
        error = {};
        ASSERT_EQ(engine->runCompiled(*failing, &error), RunResult::Failed);
        EXPECT_EQ(error.line, 3) << error.message;
        EXPECT_EQ(error.sourceLine, "noSuchFunction(a, b);");
        EXPECT_NE(error.message.find("noSuchFunction"), std::string::npos) << error.message;
      }
    }
    // Every text of the many, in turn.
    for (int i = 0; i < kPrograms; ++i) {
      auto engine = MakeReusedEngine();
      qm::com::ComPtr<Toy> toy = qm::com::MakeComObject<Toy>();
      engine->addNamedObject("toy", toy.Get());
      ScriptError error;
      ASSERT_EQ(engine->runCompiled(*compiled[static_cast<std::size_t>(i)], &error), RunResult::Completed)
          << error.message;
      EXPECT_EQ(textOfR(*engine), "undefinedundefined,1,toy," + std::to_string(i) + ",true");
    }
  }
}

// The memory and time a script spent are not taken from the next: a heap that ran out of memory
// is replaced, what a script left behind is collected before the next needs the room, and each
// run has its whole time budget.
TEST(ReusedHeapEngines, TheNextScriptHasItsWholeBudget) {
  constexpr std::size_t kLimit = 8u << 20;
  // Nearly six of the eight megabytes, held in a global until the engine ends.
  const char* large = "var keep = []; for (var i = 0; i < 6; ++i) keep.push(new Array(120 * 1024).join('x'));";
  MakeReusedEngine(kLimit);
  for (const char* first :
       {"var keep = ['x'];\nwhile (true) keep.push(keep[keep.length - 1] + keep[keep.length - 1]);", large}) {
    const std::size_t heaps = qm::script::jscriptHeapsMadeOnThisThread();
    bool outOfMemory = first != large;
    {
      auto engine = MakeReusedEngine(kLimit);
      ScriptError error;
      EXPECT_EQ(engine->run(first, "first", &error), outOfMemory ? RunResult::Failed : RunResult::Completed)
          << error.message;
    }
    auto next = MakeReusedEngine(kLimit);
    EXPECT_EQ(qm::script::jscriptHeapsMadeOnThisThread() - heaps, outOfMemory ? 1u : 0u);
    ScriptError error;
    EXPECT_EQ(next->run(large, "next", &error), RunResult::Completed) << error.message;
  }

  {
    auto engine = MakeReusedEngine();
    engine->setTimeBudget([] { return std::chrono::milliseconds(100); });
    ScriptError error;
    EXPECT_EQ(engine->run("while (true) {}", "loop", &error), RunResult::Failed);
    EXPECT_EQ(error.hr, qm::script::kScriptTimedOut);
  }
  auto next = MakeReusedEngine();
  next->setTimeBudget([] { return std::chrono::milliseconds(2000); });
  ScriptError error;
  EXPECT_EQ(next->run("var end = new Date().getTime() + 300; while (new Date().getTime() < end) {}", "busy", &error),
            RunResult::Completed)
      << error.message;
}

// An ended engine's global object goes with it by its count, not at a later collection: pages
// that leave no cycles of their own leave a kept heap as they found it.
TEST(ReusedHeapEngines, AnEndedEnginesGlobalObjectGoesWithIt) {
  {
    // A heap of its own for the engines below: one that changed the built-ins is not used again.
    auto changer = MakeReusedEngine();
    ScriptError error;
    ASSERT_EQ(changer->run("Math.mine = 1;", "changer", &error), RunResult::Completed) << error.message;
  }
  std::vector<std::size_t> held;
  for (int i = 0; i < 12; ++i) {
    auto engine = MakeReusedEngine();
    held.push_back(qm::script::jscriptHeapBytes(*engine));
    ScriptError error;
    ASSERT_EQ(engine->run("var a = 'x' + 1; r = a + [1, 2].join(',');", "page", &error), RunResult::Completed)
        << error.message;
  }
  // Each global object has dozens of properties: ten left behind would take well over 4 KB.
  EXPECT_LE(held.back(), held[2] + 1024) << "from " << held[2] << " to " << held.back() << " bytes";
}

TEST(SharedHeapEngines, ScriptsStillGiveTheirOwnObjectsInheritedNames) {
  auto engine = MakeEngine(true);
  const char* code =
      "var o = {}; o.toString = function () { return 'mine'; }; o.valueOf = function () { return 7; };\n"
      "function Custom(m) { this.message = m; } Custom.prototype = new Error(); Custom.prototype.name = 'Custom';\n"
      "Custom.prototype.constructor = Custom;\n"
      "var e = new Error('x'); e.name = 'Named'; e.message = 'y';\n"
      "var a = [1, 2]; a.toString = function () { return 'arr'; };\n"
      "r = String(o) + '|' + (o + 1) + '|' + new Custom('c') + '|' + (new Custom('c').constructor === Custom) + '|' + "
      "e +\n"
      "    '|' + a + '|' + JSON.stringify({ toJSON: function () { return 'j'; } }) + '|' + ({}).toString();\n";
  ScriptError error;
  ASSERT_EQ(engine->run(code, "own", &error), RunResult::Completed) << error.message << " at line " << error.line;
  qm::com::Variant r;
  engine->getGlobal("r", r.Get());
  std::string text;
  ASSERT_TRUE(SUCCEEDED(r.ToUtf8(&text)));
  EXPECT_EQ(text, "mine|8|Custom: c|true|Named: y|arr|\"j\"|[object Object]");
  // The prototype itself refuses, with an error the script can catch.
  EXPECT_EQ(engine->run("Object.prototype.toString = null;", "proto", &error), RunResult::Failed);
  EXPECT_NE(error.message.find("cannot be changed"), std::string::npos) << error.message;
}

// Engines alive together on one shared heap keep apart, each with its own objects; a cycle a
// script leaves still lets its COM objects go when the engine ends.
TEST(SharedHeapEngines, EnginesAliveTogetherKeepApartAndReleaseTheirObjects) {
  qm::com::ComPtr<Toy> a = qm::com::MakeComObject<Toy>();
  qm::com::ComPtr<Toy> b = qm::com::MakeComObject<Toy>();
  auto one = MakeEngine(true);
  auto two = MakeEngine(true);
  one->addNamedObject("toy", a.Get());
  two->addNamedObject("toy", b.Get());
  ScriptError error;
  ASSERT_EQ(
      one->run("var n = 1; var keep = { self: null, toy: toy.Self }; keep.self = keep; function f() {} f.k = keep;",
               "one", &error),
      RunResult::Completed)
      << error.message;
  ASSERT_EQ(two->run("var n = 2;", "two", &error), RunResult::Completed) << error.message;
  qm::com::Variant n1, n2;
  one->getGlobal("n", n1.Get());
  two->getGlobal("n", n2.Get());
  std::string t1, t2;
  ASSERT_TRUE(SUCCEEDED(n1.ToUtf8(&t1)) && SUCCEEDED(n2.ToUtf8(&t2)));
  EXPECT_EQ(t1 + t2, "12");
  EXPECT_GT(a->RefCount(), 1u);
  one.reset();
  EXPECT_EQ(a->RefCount(), 1u);
  EXPECT_GT(b->RefCount(), 1u);
  two.reset();
  EXPECT_EQ(b->RefCount(), 1u);
}

}  // namespace
