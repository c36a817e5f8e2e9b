// The VBScript language as page and method authors write it, beyond the engine's basics: call
// statements whose first argument opens with a parenthesis, recursion as deep as the thread's
// stack allows, and numbers written as the language writes doubles. Expected values are those
// of the language's reference.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"
#include "platform/script/tests/toy_object.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

struct Case {
  const char* what;
  const char* code;
  const char* expected;
};

// "VT_xxx text" of the global r after running `code`, or "error N line L" for a failed run.
std::string outcome(qm::script::ScriptEngine& engine, const std::string& code) {
  ScriptError error;
  RunResult result = engine.run(code, "test", &error);
  if (result == RunResult::Aborted) return "aborted";
  if (result == RunResult::Failed) {
    unsigned hr = static_cast<unsigned>(error.hr);
    char number[32];
    if ((hr & 0xFFFF0000u) == 0x800A0000u)
      std::snprintf(number, sizeof number, "%u", hr & 0xFFFF);
    else
      std::snprintf(number, sizeof number, "0x%08X", hr);
    return "error " + std::string(number) + " line " + std::to_string(error.line);
  }
  Variant r;
  engine.getGlobal("r", r.Get());
  std::string text;
  if (r.Type() == VT_EMPTY || r.Type() == VT_NULL) return VarTypeName(r.Type());
  if (FAILED(r.ToUtf8(&text))) return VarTypeName(r.Type());
  return VarTypeName(r.Type()) + " " + text;
}

void runTable(std::span<const Case> cases) {
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what << "\n" << c.code;
  }
}

// Runs `body` on a thread of `stackBytes` of stack, as hosts run pages and methods.
void onThreadWithStack(std::size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  auto* task = new std::function<void()>(body);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                  (*f)();
                  return nullptr;
                },
                task),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

// A call statement's arguments are expressions; a parenthesis at the start of the first one
// opens that expression, it does not close the argument list.
TEST(VBScriptLanguage, CallStatementWhoseFirstArgumentOpensWithAParenthesis) {
  const char* subs = "Sub S(v)\nr = v\nEnd Sub\nSub T(x, y)\nr = x & \" \" & y\nEnd Sub\n";
  const Case cases[] = {
      {"a sum after the parenthesis", "S (1) + 2", "VT_I2 3"},
      {"without a space before the parenthesis", "S(1) + 2", "VT_I2 3"},
      {"precedence after the parenthesis", "S (1) + 2 * 3", "VT_I2 7"},
      {"a power after the parenthesis", "S (3) ^ 2", "VT_R8 9"},
      {"concatenation", "S (1) & \"x\"", "VT_BSTR 1x"},
      {"a comparison inside the parenthesis", "a = 1\nb = 1\nS (a = b) & \"|\"", "VT_BSTR True|"},
      {"Mod after the parenthesis", "S (7) Mod 4", "VT_I2 3"},
      {"a second argument after the expression", "T (1) + 1, 5", "VT_BSTR 2 5"},
      {"parenthesised first and second arguments", "T (1), (2)", "VT_BSTR 1 2"},
      {"in a one-line If", "If True Then S (1) & \"x\" Else S 0", "VT_BSTR 1x"},
      {"the parenthesised variable still goes by value", "Sub B(v)\nv = 9\nEnd Sub\nx = 1\nB (x)\nr = x", "VT_I2 1"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    std::string code = "Dim r\n" + std::string(c.code) + "\n" + subs;
    EXPECT_EQ(outcome(*engine, code), c.expected) << c.what << "\n" << c.code;
  }
}

TEST(VBScriptLanguage, MethodCallStatementWhoseFirstArgumentOpensWithAParenthesis) {
  const struct {
    const char* what;
    const char* code;
    const char* echoed;
  } cases[] = {
      {"Write (1) & \"x\"", "toy.Echo (1) & \"x\"", "1x"},
      {"Write (a = b) & \"|\"", "a = 2\nb = 3\ntoy.Echo (a = b) & \"|\"", "False|"},
      {"Write (1) + 2", "toy.Echo (1) + 2", "3"},
      {"Write (\"a\") & (\"b\")", "toy.Echo (\"a\") & (\"b\")", "ab"},
  };
  for (const auto& c : cases) {
    auto toy = MakeComObject<Toy>();
    auto engine = qm::script::createVBScriptEngine();
    engine->addNamedObject("toy", toy.Get());
    ScriptError error;
    ASSERT_EQ(engine->run(c.code, "page", &error), RunResult::Completed) << c.what << ": " << error.message;
    std::string text;
    ASSERT_TRUE(SUCCEEDED(toy->lastEcho.ToUtf8(&text))) << c.what;
    EXPECT_EQ(text, c.echoed) << c.what;
  }
}

// Recursion goes as deep as the thread's stack allows, and past it ends with error 28 (out of
// stack space) that the script can handle, never a crash.
TEST(VBScriptLanguage, RecursionIsBoundedByTheStackNotByACount) {
  const char* depth = "Function D(n)\nIf n = 0 Then\nD = 0\nElse\nD = D(n - 1) + 1\nEnd If\nEnd Function\nr = D(5000)";
  onThreadWithStack(256u << 20, [&] {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, depth), "VT_I2 5000");
  });
  const char* endless = "Sub S()\nS\nEnd Sub\nS";
  const char* handled = "Function F(n)\nF = F(n + 1)\nEnd Function\nOn Error Resume Next\nx = F(1)\nr = Err.Number";
  for (std::size_t stack : {std::size_t(256) << 10, std::size_t(8) << 20}) {
    onThreadWithStack(stack, [&] {
      auto engine = qm::script::createVBScriptEngine();
      EXPECT_EQ(outcome(*engine, endless), "error 28 line 2") << stack << " bytes of stack";
      auto again = qm::script::createVBScriptEngine();
      EXPECT_EQ(outcome(*again, handled), "VT_I4 28") << stack << " bytes of stack";
    });
  }
  std::thread plain([&] {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, endless), "error 28 line 2") << "a thread of the default stack";
  });
  plain.join();
  auto engine = qm::script::createVBScriptEngine();
  EXPECT_EQ(outcome(*engine, endless), "error 28 line 2") << "the main thread";
}

// A Double becomes text with 15 significant digits, a Single with 7, wherever the language makes
// text of a number.
TEST(VBScriptLanguage, NumbersAsTextHaveFifteenSignificantDigits) {
  const Case cases[] = {
      {"CStr of a sum with a binary rounding error", "r = CStr(0.1 + 0.2)", "VT_BSTR 0.3"},
      {"CStr of a negative sum", "r = CStr(-0.1 - 0.2)", "VT_BSTR -0.3"},
      {"a product joined with &", "r = 100 * 1.1 & \"\"", "VT_BSTR 110"},
      {"sixteen digits become scientific", "r = CStr(1234567890123456)", "VT_BSTR 1.23456789012346E+15"},
      {"fifteen digits stay fixed", "r = CStr(123456789012345)", "VT_BSTR 123456789012345"},
      {"a third", "r = CStr(1 / 3)", "VT_BSTR 0.333333333333333"},
      {"two thirds round up", "r = CStr(2 / 3)", "VT_BSTR 0.666666666666667"},
      {"1E15", "r = CStr(1E15)", "VT_BSTR 1E+15"},
      {"a Single has 7 digits", "r = CStr(CSng(1) / 3)", "VT_BSTR 0.3333333"},
      {"an implicit conversion for a text function", "r = Len(0.1 + 0.2)", "VT_I4 3"},
      {"Join of numbers", "r = Join(Array(0.1 + 0.2, 1 / 3), \";\")", "VT_BSTR 0.3;0.333333333333333"},
      {"a number on the right of &", "r = \"x\" & 0.1 + 0.2", "VT_BSTR x0.3"},
      {"a whole Double", "r = CStr(2.5 * 2)", "VT_BSTR 5"},
  };
  runTable(cases);
}

// Rnd follows the language's generator: the same sequence in every fresh engine, the same number
// for the same negative argument, the last number for zero, and Randomize with a number after a
// negative Rnd repeats a sequence.
TEST(VBScriptLanguage, RndAndRandomize) {
  const Case cases[] = {
      {"the first three numbers of an unseeded engine", "r = Rnd & \" \" & Rnd & \" \" & Rnd()",
       "VT_BSTR 0.7055475 0.533424 0.5795186"},
      {"a Single", "r = TypeName(Rnd)", "VT_BSTR Single"},
      {"Rnd(-1)", "r = CStr(Rnd(-1))", "VT_BSTR 0.224007"},
      {"a negative argument repeats its number", "a = Rnd(-5)\nb = Rnd\nr = (Rnd(-5) = a) And (b <> a)",
       "VT_BOOL True"},
      {"zero gives the last number again", "a = Rnd\nr = (Rnd(0) = a) And (Rnd(0) = a)", "VT_BOOL True"},
      {"Randomize with a number after Rnd(-1) repeats the sequence",
       "Rnd -1\nRandomize 10\na = Rnd & Rnd\nRnd -1\nRandomize 10\nb = Rnd & Rnd\nr = (a = b)", "VT_BOOL True"},
      {"different seeds give different sequences",
       "Rnd -1\nRandomize 10\na = Rnd\nRnd -1\nRandomize 20\nb = Rnd\nr = (a <> b)", "VT_BOOL True"},
      {"Randomize from the clock leaves numbers in [0, 1)",
       "Randomize\nr = True\nFor i = 1 To 2000\nx = Rnd\nIf x < 0 Or x >= 1 Then r = False\nNext", "VT_BOOL True"},
  };
  runTable(cases);
  // One generator per engine: drawing in one engine leaves another's sequence where it was.
  auto first = qm::script::createVBScriptEngine();
  auto second = qm::script::createVBScriptEngine();
  EXPECT_EQ(outcome(*first, "r = CStr(Rnd)"), "VT_BSTR 0.7055475");
  EXPECT_EQ(outcome(*second, "r = CStr(Rnd)"), "VT_BSTR 0.7055475");
  EXPECT_EQ(outcome(*first, "r = CStr(Rnd)"), "VT_BSTR 0.533424");
}

}  // namespace
