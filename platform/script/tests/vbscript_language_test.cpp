// The VBScript language as page and method authors write it, beyond the engine's basics: call
// statements whose first argument opens with a parenthesis, recursion as deep as the thread's
// stack allows, numbers and Rnd, classes and With, the Dictionary and RegExp objects, Eval and
// Execute, the formatting built-ins and declaration errors. Expected values are those of the
// language's reference.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"
#include "platform/script/tests/toy_object.h"
#include "platform/script/tests/vbscript_outcome.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

// Each case's code, between `before` and `after`, in a fresh engine.
void runTable(std::span<const Case> cases, const std::string& before = {}, const std::string& after = {}) {
  // A fresh engine for each case keeps globals, the Rnd sequence, the locale and Err from leaking
  // into the next one, so the order of a table does not matter.
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, before + c.code + after), c.expected) << c.what << "\n" << c.code;
  }
}

// Runs `body` on a thread of `stackBytes` of stack, as hosts run pages and methods.
void onThreadWithStack(std::size_t stackBytes, const std::function<void()>& body) {
  // The pthread interface is used because std::thread has no way to choose a stack size.
  pthread_attr_t attr;
  // The ASSERT macros return from this helper only, which is why it returns void. The test that
  // called it records the failure and carries on with its next statement.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  // pthread_create passes a single void pointer, so the function travels as a heap copy that the
  // new thread takes over and deletes.
  auto* task = new std::function<void()>(body);
  // The start routine captures nothing, so it converts to the plain function pointer that
  // pthread_create takes. Everything it needs arrives through `p`.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  // Ownership passes to the thread here, so the copy is freed when the routine
                  // returns, after the body has run.
                  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                  (*f)();
                  return nullptr;
                },
                task),
            0);
  // The attributes are read when the thread is created, so destroying them now does not touch the
  // running thread.
  pthread_attr_destroy(&attr);
  // The join must come before the return: callers pass lambdas that capture their locals by
  // reference, such as `stack` and `endless` in the recursion test, and those have to stay alive
  // while the body runs.
  pthread_join(thread, nullptr);
}

// A call statement's arguments are expressions; a parenthesis at the start of the first one
// opens that expression, it does not close the argument list.
TEST(VBScriptLanguage, CallStatementWhoseFirstArgumentOpensWithAParenthesis) {
  // S and T leave their result in the global `r`. The `Dim r` placed before each case is what
  // makes it global, since a name that is first assigned inside a procedure would otherwise be
  // local to it and the test would see nothing.
  const char* subs = "Sub S(v)\nr = v\nEnd Sub\nSub T(x, y)\nr = x & \" \" & y\nEnd Sub\n";
  // If the parenthesis closed the argument list, `S (1) + 2 * 3` would hand over 1. Read as an
  // expression it is 1 + 6, so 7. Small whole numbers stay Integers (VT_I2), while `^` gives a
  // Double. In the last case the parentheses enclose the whole argument, so B assigns 9 to a
  // temporary and `x` keeps its 1.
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
  // The newline in front of `subs` ends the case's last line. Without it `Sub S(v)` would run on
  // from the call statement.
  runTable(cases, "Dim r\n", std::string("\n") + subs);
}

// The same rule for a method of a host object, where a member name stands before the parenthesis.
// The result is read from the toy object and not from `r`, so this test runs its own loop instead
// of runTable.
TEST(VBScriptLanguage, MethodCallStatementWhoseFirstArgumentOpensWithAParenthesis) {
  // `echoed` is the text of the argument as the host received it. For `toy.Echo (a = b) & "|"`
  // with 2 and 3, the comparison gives False and the join makes "False|"; a parser that stopped at
  // the parenthesis would pass the bare Boolean.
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
    // The toy is declared before the engine, so it is destroyed after it, and the engine's named
    // object stays valid for the engine's whole life.
    auto toy = qm::com::MakeComObject<Toy>();
    auto engine = qm::script::createVBScriptEngine();
    engine->addNamedObject("toy", toy.Get());
    ScriptError error;
    ASSERT_EQ(engine->run(c.code, "page", &error), RunResult::Completed) << c.what << ": " << error.message;
    std::string text;
    // The argument may arrive as a number, as in `toy.Echo (1) + 2`, so it is turned into text
    // before the comparison: the sum 3 is compared as "3".
    ASSERT_TRUE(SUCCEEDED(toy->lastEcho.ToUtf8(&text))) << c.what;
    EXPECT_EQ(text, c.echoed) << c.what;
  }
}

// Recursion goes as deep as the thread's stack allows, and past it ends with error 28 (out of
// stack space) that the script can handle, never a crash.
TEST(VBScriptLanguage, RecursionIsBoundedByTheStackNotByACount) {
  // D calls itself until n is 0, and each return adds 1, so the result equals the number of nested
  // calls below the first. The value 5000 fits an Integer, hence VT_I2.
  const char* depth = "Function D(n)\nIf n = 0 Then\nD = 0\nElse\nD = D(n - 1) + 1\nEnd If\nEnd Function\nr = D(5000)";
  // 256u << 20 is 256 MiB, ample room for 5000 nested calls. A fixed limit on depth below that
  // would fail here even though the stack has space left.
  onThreadWithStack(256u << 20, [&] {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, depth), "VT_I2 5000");
  });
  const char* endless = "Sub S()\nS\nEnd Sub\nS";
  // The handler is set in the global code and not in F. The error therefore unwinds all the nested
  // calls, the assignment to `x` is given up, and the script goes on with the next statement,
  // which reads 28 from Err.Number.
  const char* handled = "Function F(n)\nF = F(n + 1)\nEnd Function\nOn Error Resume Next\nx = F(1)\nr = Err.Number";
  // The sizes are 256 KiB and 8 MiB, a factor of 32 apart. A depth count that suits the large
  // stack would overrun the small one, so the limit has to come from the stack actually in use.
  for (std::size_t stack : {std::size_t(256) << 10, std::size_t(8) << 20}) {
    onThreadWithStack(stack, [&] {
      auto engine = qm::script::createVBScriptEngine();
      EXPECT_EQ(outcome(*engine, endless), "error 28 line 2") << stack << " bytes of stack";
      // The handled case gets its own engine, so it does not depend on what the uncaught error
      // left in the first one.
      auto again = qm::script::createVBScriptEngine();
      EXPECT_EQ(outcome(*again, handled), "VT_I4 28") << stack << " bytes of stack";
    });
  }
  // This thread and the main thread below have stacks whose size the test does not set, so the
  // engine has to find their limits by itself.
  std::thread plain([&] {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, endless), "error 28 line 2") << "a thread of the default stack";
  });
  plain.join();
  // Running on the test's own thread also shows that the process survives the overflow: a crash
  // here would end the whole test program.
  auto engine = qm::script::createVBScriptEngine();
  EXPECT_EQ(outcome(*engine, endless), "error 28 line 2") << "the main thread";
}

// A Double becomes text with 15 significant digits, a Single with 7, wherever the language makes
// text of a number.
TEST(VBScriptLanguage, NumbersAsTextHaveFifteenSignificantDigits) {
  // The sum 0.1 + 0.2 is stored as 0.30000000000000004; cut to 15 significant digits it reads 0.3,
  // and its Len is 3. Whole numbers switch to scientific form at the 16th digit: 999999999999999
  // stays fixed, 1E15 becomes 1E+15. For a Single the switch is at the eighth: 12345678 becomes
  // 1.234568E+07. Negative zero, made by `0 * -1#`, loses its sign. `+` binds tighter than `&`, so
  // `"x" & 0.1 + 0.2` adds first.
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
      {"a negative whole Double joined", "r = -2.5 * 48 & \"\"", "VT_BSTR -120"},
      {"the largest whole Double of fifteen digits", "r = 999999999999999# & \"\"", "VT_BSTR 999999999999999"},
      {"a negative one of fifteen digits", "r = CStr(-123456789012345#)", "VT_BSTR -123456789012345"},
      {"a negative one of sixteen digits", "r = CStr(-1234567890123456#)", "VT_BSTR -1.23456789012346E+15"},
      {"zero", "r = CStr(0.5 - 0.5)", "VT_BSTR 0"},
      {"negative zero", "r = CStr(0 * -1#)", "VT_BSTR 0"},
      {"a whole Single", "r = CSng(3) * 2 & \"\"", "VT_BSTR 6"},
      {"a whole Single of seven digits", "r = CStr(CSng(1234567))", "VT_BSTR 1234567"},
      {"a whole Single of eight digits", "r = CStr(CSng(12345678))", "VT_BSTR 1.234568E+07"},
      {"a run of & over texts, numbers, a Boolean and Null",
       "r = 1.5 & \"|\" & 2.5 * 48 & \"|\" & True & \"|\" & Null & \"|\" & 7", "VT_BSTR 1.5|120|True||7"},
      {"a run of & over a text passed by reference",
       "r = Empty\nSub S(a)\nr = a & \"-\" & a & \"!\"\nEnd Sub\nx = \"t\"\nS x", "VT_BSTR t-t!"},
  };
  runTable(cases);
}

// Rnd follows the language's generator: the same sequence in every fresh engine, the same number
// for the same negative argument, the last number for zero, and Randomize with a number after a
// negative Rnd repeats a sequence.
TEST(VBScriptLanguage, RndAndRandomize) {
  // The repeat cases need both `Rnd -1` and `Randomize 10`: Randomize alone mixes its number into
  // the generator's present state, so the same seed would not give the same sequence. Joining two
  // draws with `&` compares two successive numbers at once. In the Rnd(-5) case the plain Rnd in
  // between moves the generator on, so the second Rnd(-5) has to reset it to match. Rnd(0) is
  // asked twice because it must not advance the sequence.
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
  // Both engines exist before either draws. With a shared generator the second engine's first draw
  // would be 0.533424; instead it starts at 0.7055475, and the first engine then goes on to its
  // own second number.
  auto second = qm::script::createVBScriptEngine();
  EXPECT_EQ(outcome(*first, "r = CStr(Rnd)"), "VT_BSTR 0.7055475");
  EXPECT_EQ(outcome(*second, "r = CStr(Rnd)"), "VT_BSTR 0.7055475");
  EXPECT_EQ(outcome(*first, "r = CStr(Rnd)"), "VT_BSTR 0.533424");
}

// Classes: variables, Property Get/Let/Set, methods, Me, a default member, Class_Initialize and
// Class_Terminate, New; and With blocks over script and host objects.
TEST(VBScriptLanguage, ClassesAndWith) {
  const char* classes =
      "Class Counter\n"
      "Private n\n"
      "Public Tag\n"
      "Private Sub Class_Initialize() : n = 10 : End Sub\n"
      "Public Property Get Value : Value = n : End Property\n"
      "Public Property Let Value(v)\nIf v < 0 Then Exit Property\nn = v\nEnd Property\n"
      "Public Sub Add(k) : n = n + k : End Sub\n"
      "Public Function Twice() : Twice = Doubled(n) : End Function\n"
      "Private Function Doubled(x) : Doubled = x * 2 : End Function\n"
      "Public Function Self() : Set Self = Me : End Function\n"
      "Public Sub Bump(x) : x = x + 1 : End Sub\n"
      "Public Sub Fail() : Err.Raise 5 : End Sub\n"
      "Public Property Get List : List = Array(\"a\", \"b\") : End Property\n"
      "End Class\n"
      "Class Limits\nPublic Const Most = 10, Least = 1\nPrivate Const Secret = \"s\"\n"
      "Public Function Reveal() : Reveal = Secret & Most : End Function\nEnd Class\n"
      "Class Holder\n"
      "Private o\n"
      "Private cells(2)\n"
      "Public Property Set Obj(v) : Set o = v : End Property\n"
      "Public Property Get Obj : Set Obj = o : End Property\n"
      "Public Default Property Get Cell(i) : Cell = cells(i) : End Property\n"
      "Public Property Let Cell(i, v) : cells(i) = v : End Property\n"
      "End Class\n"
      "Class Noisy\n"
      "Private Sub Class_Terminate() : trail = trail & \"T\" : End Sub\n"
      "End Class\n"
      "Dim trail\n";
  // Counter starts at 10, so Add 3 and Twice give 26. List takes no parameters, so the index in
  // `c.List(1)` applies to the array it returns. The first Noisy case copies `trail` before
  // releasing the object: a terminator that ran too early would leave "TT" and not "T". The chain
  // case links 100000 Holders through Obj; `n` is cleared first, so clearing `head` drops the last
  // reference, and freeing one link inside another would use up the stack. The loop variable ends
  // one past the limit, at 100001.
  const Case cases[] = {
      {"Class_Initialize runs at New", "Set c = New Counter\nr = c.Value", "VT_I2 10"},
      {"Property Let then Get", "Set c = New Counter\nc.Value = 5\nr = c.Value", "VT_I2 5"},
      {"Exit Property", "Set c = New Counter\nc.Value = -1\nr = c.Value", "VT_I2 10"},
      {"a method and a private helper", "Set c = New Counter\nc.Add 3\nr = c.Twice()", "VT_I2 26"},
      {"a public variable", "Set c = New Counter\nc.Tag = \"t\"\nr = c.Tag", "VT_BSTR t"},
      {"a private variable is not reachable", "Set c = New Counter\nr = c.n", "error 438 line 2"},
      {"a private method is not reachable", "Set c = New Counter\nr = c.Doubled(1)", "error 438 line 2"},
      {"Me is the object", "Set c = New Counter\nr = (c.Self() Is c)", "VT_BOOL True"},
      {"each New makes another object", "Set a = New Counter\nSet b = New Counter\na.Add 1\nr = a.Value & b.Value",
       "VT_BSTR 1110"},
      {"Property Set and an object-valued Get", "Set h = New Holder\nSet h.Obj = New Counter\nr = h.Obj.Value",
       "VT_I2 10"},
      {"the default member with an argument, and Let with two", "Set h = New Holder\nh.Cell(1) = 7\nr = h(1)",
       "VT_I2 7"},
      {"a ByRef argument of a method", "Set c = New Counter\nv = 1\nc.Bump v\nr = v", "VT_I2 2"},
      {"an error raised in a method", "Set c = New Counter\n\nc.Fail", "error 5 line 18"},
      {"wrong argument count", "Set c = New Counter\nc.Add", "error 450 line 2"},
      {"TypeName is the class's name", "r = TypeName(New Counter)", "VT_BSTR Counter"},
      {"IsObject", "r = IsObject(New Counter)", "VT_BOOL True"},
      {"an undefined class", "Set x = New Nowhere", "error 506 line 1"},
      {"Class_Terminate when the last reference goes", "Set x = New Noisy\nr = trail\nSet x = Nothing\nr = r & trail",
       "VT_BSTR T"},
      {"Class_Terminate when a procedure's local goes", "Sub S()\nDim k\nSet k = New Noisy\nEnd Sub\nS\nS\nr = trail",
       "VT_BSTR TT"},
      {"With over a script object", "Set c = New Counter\nWith c\n.Value = 7\n.Add 1\nr = .Value\nEnd With", "VT_I2 8"},
      {"nested With blocks",
       "Set h = New Holder\nSet h.Obj = New Counter\nWith h\nWith .Obj\n.Add 2\nEnd With\nr = .Obj.Value\nEnd With",
       "VT_I2 12"},
      {"With over New", "With New Counter\nr = .Twice\nEnd With", "VT_I2 20"},
      {"class constants", "Set l = New Limits\nr = l.Most & l.Least & l.Reveal()", "VT_BSTR 101s10"},
      {"a class constant cannot be assigned", "Set l = New Limits\nl.Most = 3", "error 501 line 2"},
      {"a property without parameters indexed as its array", "Set c = New Counter\nr = c.List(1)", "VT_BSTR b"},
      {"a class defined below its use, under Option Explicit",
       "Option Explicit\nDim c, r\nSet c = New Counter\nc.Add 1\nr = c.Value", "VT_I2 11"},
      {"a long chain of objects goes without a deep stack",
       "Set head = Nothing\nFor i = 1 To 100000\nSet n = New Holder\nSet n.Obj = head\nSet head = n\nNext\n"
       "Set n = Nothing\nSet head = Nothing\nr = i",
       "VT_I4 100001"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    // The added newline closes the case's last line, so `Class Counter` starts a line of its own.
    std::string code = std::string(c.code) + "\n" + classes;
    EXPECT_EQ(outcome(*engine, code), c.expected) << c.what << "\n" << c.code;
  }
  // A host reaches an object through IDispatch like any other: members by name, errors as
  // exceptions, private members unknown.
  auto engine = qm::script::createVBScriptEngine();
  // The script assigns `r` so that outcome has a value to report. What matters is the global `c`,
  // which stays in the engine for the host to fetch.
  ASSERT_EQ(outcome(*engine, std::string("Set c = New Counter\nr = 1\n") + classes), "VT_I2 1");
  qm::com::Variant c;
  // The Variant holds its own reference to the script object, and that is what keeps the object
  // alive after the engine is reset further down.
  ASSERT_EQ(engine->getGlobal("c", c.Get()), S_OK);
  ASSERT_EQ(c.Type(), VT_DISPATCH);
  // Class_Initialize set the private n to 10, so adding 5 makes the 15 read back below.
  EXPECT_EQ(qm::com::CallMethod(c->pdispVal, "Add", {qm::com::Variant(5)}), S_OK);
  qm::com::Variant value;
  EXPECT_EQ(qm::com::GetProperty(c->pdispVal, "Value", &value), S_OK);
  EXPECT_EQ(value->iVal, 15);
  EXPECT_EQ(qm::com::PutProperty(c->pdispVal, "Value", qm::com::Variant(2)), S_OK);
  // The name is in lower case on purpose: members are found without regard to case, for the host
  // as for the script. The value is now the 2 that the host has just put.
  EXPECT_EQ(qm::com::GetProperty(c->pdispVal, "value", &value), S_OK);
  EXPECT_EQ(value->lVal, 2);
  DISPID id = 0;
  // A private member is refused when its name is looked up, so a host gets no DISPID for it. A
  // script that tries the same name gets error 438.
  EXPECT_EQ(qm::com::GetDispId(c->pdispVal, std::string_view("n"), &id), DISP_E_UNKNOWNNAME);
  EXCEPINFO info{};
  EXPECT_EQ(qm::com::InvokeByName(c->pdispVal, "Fail", DISPATCH_METHOD, {}, nullptr, &info), DISP_E_EXCEPTION);
  // The script's error number sits in the low 16 bits of the code, under 0x800A: Err.Raise 5
  // arrives as 0x800A0005.
  EXPECT_EQ(info.scode, static_cast<HRESULT>(0x800A0005));
  // The strings in a filled EXCEPINFO belong to the caller, who has to free them.
  qm::com::ClearExcepInfo(&info);
  // The object outlives its engine and then refuses calls.
  engine.reset();
  // The object's code and globals went with the engine, so a call has to be answered with an error
  // and must not reach into freed memory. The Variant releases the object later still, at the end
  // of the test.
  EXPECT_EQ(qm::com::CallMethod(c->pdispVal, "Add", {qm::com::Variant(1)}), E_UNEXPECTED);

  // Objects in a cycle are freed when their engine goes (the sanitizer build's leak check sees
  // any that stay): the host object one of them holds is released.
  auto held = qm::com::MakeComObject<Toy>();
  // After `Set a = Nothing` and `Set b = Nothing` the two Rings are held just by each other's
  // `other`, so counting alone would keep them. One of them also holds the toy through `keep`,
  // which lets the test see from outside whether the Ring was freed.
  auto cycles = qm::script::createVBScriptEngine();
  cycles->addNamedObject("toy", held.Get());
  ASSERT_EQ(outcome(*cycles,
                    "Class Ring\nPublic other, keep\nEnd Class\n"
                    "Set a = New Ring\nSet b = New Ring\nSet a.other = b\nSet b.other = a\nSet a.keep = toy\n"
                    "Set a = Nothing\nSet b = Nothing\nr = 1"),
            "VT_I2 1");
  cycles.reset();
  // One reference means that `held` is the sole owner again: both the engine's named object and
  // the Ring's `keep` have let go.
  EXPECT_EQ(held->RefCount(), 1u);

  // At the script's end (the engine going), the objects it still holds run Class_Terminate.
  auto toy = qm::com::MakeComObject<Toy>();
  // Closer's terminator calls the toy, so the engine has to run the terminators while its named
  // objects can still be reached.
  auto ending = qm::script::createVBScriptEngine();
  ending->addNamedObject("toy", toy.Get());
  ASSERT_EQ(outcome(*ending,
                    "Class Closer\nSub Class_Terminate()\ntoy.Echo \"closed\"\nEnd Sub\nEnd Class\n"
                    "Set keep = New Closer\nr = 1"),
            "VT_I2 1");
  // Nothing may have been echoed yet. Without this check, a terminator that ran too early, while
  // `keep` still held the object, would pass unnoticed.
  EXPECT_EQ(toy->lastEcho.Type(), VT_EMPTY);
  ending.reset();
  std::string closed;
  ASSERT_TRUE(SUCCEEDED(toy->lastEcho.ToUtf8(&closed)));
  EXPECT_EQ(closed, "closed");
}

TEST(VBScriptLanguage, ScriptingDictionary) {
  const char* make =
      "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", \"Athens\"\nd.Add \"b\", \"Belgrade\"\n";
  // Reading a missing key has a side effect: `d("n")` adds it, so Count goes from 2 to 3, while
  // Exists adds nothing. Renaming keeps the key's place, hence "z b", joined with Join's default
  // space. The CompareMode 1 case makes a new dictionary because the mode cannot be changed once
  // there are entries. The number 1 and the text "1" are separate keys, so Exists answers True for
  // the first and False for the second.
  const Case cases[] = {
      {"Add, Count, Item and Exists", "r = d.Count & d(\"a\") & d.Item(\"b\") & d.Exists(\"b\") & d.Exists(\"c\")",
       "VT_BSTR 2AthensBelgradeTrueFalse"},
      {"Keys and Items in the order added", "r = Join(d.Keys, \",\") & \"|\" & Join(d.Items, \",\")",
       "VT_BSTR a,b|Athens,Belgrade"},
      {"For Each walks the keys", "For Each k In d\ns = s & k\nNext\nr = s", "VT_BSTR ab"},
      {"adding a key twice is error 457", "d.Add \"a\", 1", "error 457 line 4"},
      {"removing a missing key is error 32811", "d.Remove \"zz\"", "error 32811 line 4"},
      {"Remove and RemoveAll", "d.Remove \"a\"\nr = d.Count & Join(d.Keys)\nd.RemoveAll\nr = r & d.Count",
       "VT_BSTR 1b0"},
      {"assigning a new key adds it", "d(\"c\") = \"Cairo\"\nr = d.Count & d(\"c\")", "VT_BSTR 3Cairo"},
      {"reading a missing key adds it empty", "v = d(\"n\")\nr = d.Count & IsEmpty(v)", "VT_BSTR 3True"},
      {"Key renames a key", "d.Key(\"a\") = \"z\"\nr = d(\"z\") & d.Exists(\"a\") & Join(d.Keys)",
       "VT_BSTR AthensFalsez b"},
      {"texts compare exactly by default", "r = d.Exists(\"A\")", "VT_BOOL False"},
      {"CompareMode 1 ignores case",
       "Set e = CreateObject(\"Scripting.Dictionary\")\ne.CompareMode = 1\ne.Add \"Key\", 1\nr = e.Exists(\"KEY\")",
       "VT_BOOL True"},
      {"CompareMode of a filled dictionary is error 5", "d.CompareMode = 1", "error 5 line 4"},
      {"a number and its text are different keys", "d.Add 1, \"one\"\nr = d.Exists(\"1\") & d.Exists(1) & d(1)",
       "VT_BSTR FalseTrueone"},
      {"an object item with Set",
       "Set e = CreateObject(\"Scripting.Dictionary\")\nSet d(\"o\") = e\ne.Add 1, 2\n"
       "r = d(\"o\").Count",
       "VT_I4 1"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    // Concatenation needs a std::string on one side; `make` and the case's code are both plain
    // char pointers.
    std::string code = make + std::string(c.code);
    EXPECT_EQ(outcome(*engine, code), c.expected) << c.what << "\n" << c.code;
  }
}

TEST(VBScriptLanguage, RegularExpressions) {
  const Case cases[] = {
      {"Global Execute with IgnoreCase",
       "re.Pattern = \"is.\"\nre.IgnoreCase = True\nre.Global = True\nSet ms = re.Execute(\"IS1 is2 IS3 is4\")\n"
       "For Each m In ms\ns = s & m.FirstIndex & \"=\" & m.Value & \";\"\nNext\nr = ms.Count & \":\" & s",
       "VT_BSTR 4:0=IS1;4=is2;8=IS3;12=is4;"},
      {"without Global, one match", "re.Pattern = \"o\"\nr = re.Execute(\"foo boo\").Count", "VT_I4 1"},
      {"case matters by default", "re.Pattern = \"A\"\nr = re.Test(\"a\")", "VT_BOOL False"},
      {"Test", "re.Pattern = \"^\\d+$\"\nr = re.Test(\"123\") & re.Test(\"12a\")", "VT_BSTR TrueFalse"},
      {"Replace the first match", "re.Pattern = \"fox\"\nr = re.Replace(\"fox and fox\", \"cat\")",
       "VT_BSTR cat and fox"},
      {"Replace every match", "re.Pattern = \"fox\"\nre.Global = True\nr = re.Replace(\"fox and fox\", \"cat\")",
       "VT_BSTR cat and cat"},
      {"Replace with groups", "re.Pattern = \"(\\S+)(\\s+)(\\S+)\"\nr = re.Replace(\"abc def\", \"$3$2$1\")",
       "VT_BSTR def abc"},
      {"Replace with $& and $$", "re.Pattern = \"b\"\nr = re.Replace(\"abc\", \"[$&$$]\")", "VT_BSTR a[b$]c"},
      {"SubMatches, Length",
       "re.Pattern = \"(\\w+)@(\\w+)\\.com\"\nSet m = re.Execute(\"x dragon@xyzzy.com y\")(0)\n"
       "r = m.SubMatches.Count & m.SubMatches(0) & \"|\" & m.SubMatches(1) & \"|\" & m.Length & \"|\" & m.FirstIndex",
       "VT_BSTR 2dragon|xyzzy|16|2"},
      {"a group that took no part is Empty",
       "re.Pattern = \"a(b)?c\"\nr = IsEmpty(re.Execute(\"ac\")(0).SubMatches(0))", "VT_BOOL True"},
      {"Multiline lets ^ match after a line break",
       "re.Pattern = \"^b\"\nr = re.Test(\"a\" & vbLf & \"b\")\nre.Multiline = True\nr = r & re.Test(\"a\" & vbLf & "
       "\"b\")",
       "VT_BSTR FalseTrue"},
      {"a pattern that does not compile is error 5017", "re.Pattern = \"(\"\nr = re.Test(\"x\")", "error 5017 line 3"},
      {"a pattern that backtracks without end fails instead of hanging",
       "re.Pattern = \"^(a|a)+$\"\nr = re.Test(String(40, \"a\") & \"b\")", "error 28 line 3"},
      {"a Match's default member is its value", "re.Pattern = \"\\d+\"\nr = \"n\" & re.Execute(\"ab 42\")(0)",
       "VT_BSTR n42"},
      {"through CreateObject", "Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"x\"\nr = re.Test(\"axb\")",
       "VT_BOOL True"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    std::string code = "Set re = New RegExp\n" + std::string(c.code);
    EXPECT_EQ(outcome(*engine, code), c.expected) << c.what << "\n" << c.code;
  }
}

TEST(VBScriptLanguage, EvalExecuteAndGetRef) {
  const Case cases[] = {
      {"Eval of an expression", "r = Eval(\"1 + 2 * 3\")", "VT_I2 7"},
      {"Eval sees the variables in scope", "x = 5\nr = Eval(\"x * 2\")", "VT_I2 10"},
      {"in Eval, = compares", "a = 1\nb = 1\nr = Eval(\"a = b\")", "VT_BOOL True"},
      {"Execute assigns", "Execute \"y = 7\"\nr = y", "VT_I2 7"},
      {"Execute runs several statements", "Execute \"a = 1 : b = 2\"\nr = a + b", "VT_I2 3"},
      {"Execute in a procedure works in its scope, ExecuteGlobal in the global one",
       "Dim r\nSub S()\nDim v\nExecute \"v = 3 : w = 1\"\nExecuteGlobal \"g = 9\"\nr = v & g\nEnd Sub\nS\n"
       "r = r & IsEmpty(w)",
       "VT_BSTR 39True"},
      {"ExecuteGlobal defines a function", "ExecuteGlobal \"Function Sq(n) : Sq = n * n : End Function\"\nr = Sq(4)",
       "VT_I2 16"},
      {"Execute defines a class", "Execute \"Class P : Public V : End Class\"\nSet o = New P\no.V = 2\nr = o.V",
       "VT_I2 2"},
      {"code that does not compile is an error the script can handle",
       "On Error Resume Next\nExecute \"If\"\nr = (Err.Number <> 0)", "VT_BOOL True"},
      {"GetRef calls the procedure",
       "Function Add(a, b)\nAdd = a + b\nEnd Function\nSet f = GetRef(\"Add\")\nr = f(2, 3)", "VT_I2 5"},
      {"GetRef of an unknown name is error 5", "Set f = GetRef(\"Nowhere\")", "error 5 line 1"},
      {"code that evaluates itself ends out of stack", "s = \"Eval(s)\"\nr = Eval(s)", "error 28 line 2"},
      {"code that executes itself ends out of stack", "s = \"Execute s\"\nExecute s", "error 28 line 2"},
  };
  runTable(cases);
  // A host calls a GetRef object as an event handler: through its default member.
  auto engine = qm::script::createVBScriptEngine();
  // `Dim last` in the global code makes Handler's assignment reach a global that the host can
  // read. `f` is global too, so the host can fetch it after the script has ended.
  ASSERT_EQ(outcome(*engine, "Sub Handler(x)\nlast = x\nEnd Sub\nDim last\nSet f = GetRef(\"Handler\")\nr = 1"),
            "VT_I2 1");
  qm::com::Variant f;
  ASSERT_EQ(engine->getGlobal("f", f.Get()), S_OK);
  ASSERT_EQ(f.Type(), VT_DISPATCH);
  qm::com::Variant arg(std::string("clicked"));
  // DISPID_VALUE is the default member, so the host needs neither the procedure's name nor a
  // lookup. The span passes one argument, and the result pointer is null because a Sub returns
  // nothing.
  EXPECT_EQ(qm::com::InvokeDispatch(f->pdispVal, DISPID_VALUE, DISPATCH_METHOD, std::span<const VARIANT>(arg.Get(), 1),
                                    nullptr),
            S_OK);
  qm::com::Variant last;
  engine->getGlobal("last", last.Get());
  std::string text;
  ASSERT_TRUE(SUCCEEDED(last.ToUtf8(&text)));
  EXPECT_EQ(text, "clicked");
}

// English (United States) conventions: "," groups, "." marks decimals, "$" is the currency.
TEST(VBScriptLanguage, FormattingAndDateParts) {
  // 2.675 is stored slightly below its written value, so rounding the binary number would give
  // 2.67; rounding its decimal digits gives 2.68. The arguments after the number are the places,
  // leading zero, parentheses and groups, with -1 for yes, 0 for no and -2 for the locale's
  // default. RGB puts red in the lowest byte, so blue is 255 * 65536 = 16711680, and 300 is capped
  // at 255. Escape writes characters up to 255 as %XX and larger ones as %uXXXX.
  const Case cases[] = {
      {"FormatNumber: two places and groups by default", "r = FormatNumber(1234567.891)", "VT_BSTR 1,234,567.89"},
      {"FormatNumber rounds half away from zero", "r = FormatNumber(1234.5, 0)", "VT_BSTR 1,235"},
      {"FormatNumber rounds the written digits", "r = FormatNumber(2.675, 2)", "VT_BSTR 2.68"},
      {"FormatNumber without the leading zero", "r = FormatNumber(0.5, 2, 0)", "VT_BSTR .50"},
      {"FormatNumber with parentheses", "r = FormatNumber(-5, 2, -2, -1)", "VT_BSTR (5.00)"},
      {"FormatNumber without groups", "r = FormatNumber(-1234567.891, 1, -2, -2, 0)", "VT_BSTR -1234567.9"},
      {"FormatCurrency", "r = FormatCurrency(1234.567)", "VT_BSTR $1,234.57"},
      {"FormatCurrency of a negative amount", "r = FormatCurrency(-1234.567)", "VT_BSTR ($1,234.57)"},
      {"FormatPercent", "r = FormatPercent(0.1234) & \" \" & FormatPercent(1, 0)", "VT_BSTR 12.34% 100%"},
      {"DatePart of a date",
       "d = #2/3/2001 13:45:10#\nr = DatePart(\"yyyy\", d) & \" \" & DatePart(\"q\", d) & \" \" & "
       "DatePart(\"m\", d) & \" \" & DatePart(\"d\", d) & \" \" & DatePart(\"y\", d) & \" \" & DatePart(\"w\", d) & "
       "\" \" & DatePart(\"ww\", d) & \" \" & DatePart(\"h\", d) & \" \" & DatePart(\"n\", d) & \" \" & "
       "DatePart(\"s\", d)",
       "VT_BSTR 2001 1 2 3 34 7 5 13 45 10"},
      {"DatePart of a weekday counted from Monday", "r = DatePart(\"w\", #2/3/2001#, vbMonday)", "VT_I4 6"},
      {"DatePart of an unknown interval", "r = DatePart(\"x\", Now)", "error 5 line 1"},
      {"WeekdayName", "r = WeekdayName(1) & WeekdayName(2, True) & WeekdayName(1, False, vbMonday)",
       "VT_BSTR SundayMonMonday"},
      {"MonthName", "r = MonthName(1) & MonthName(12, True)", "VT_BSTR JanuaryDec"},
      {"Timer is a Single of the seconds since midnight", "t = Timer\nr = TypeName(t) & \" \" & (t >= 0 And t < 86400)",
       "VT_BSTR Single True"},
      {"LenB counts bytes", "r = LenB(\"abc\")", "VT_I4 6"},
      {"ScriptEngine and its version",
       "r = ScriptEngine & \" \" & ScriptEngineMajorVersion & \".\" & ScriptEngineMinorVersion & \" \" & "
       "(ScriptEngineBuildVersion > 0)",
       "VT_BSTR VBScript 5.8 True"},
      {"CDate of a month's name",
       "r = (CDate(\"January 2, 2000\") = #1/2/2000#) And (CDate(\"2 Mar 2004\") = #3/2/2004#)", "VT_BOOL True"},
      {"IsDate of month names", "r = IsDate(\"February 28, 2001\") & IsDate(\"February 30, 2001\")",
       "VT_BSTR TrueFalse"},
      {"Erase of a fixed array empties its elements", "Dim a(2)\na(0) = 1\nErase a\nr = UBound(a) & IsEmpty(a(0))",
       "VT_BSTR 2True"},
      {"ReDim of a fixed array is error 10", "Dim c(2)\nReDim c(5)", "error 10 line 2"},
      {"Chr past 255 is error 5", "r = Chr(65)\nr = Chr(256)", "error 5 line 2"},
      {"ChrW takes the rest", "r = AscW(ChrW(256))", "VT_I2 256"},
      {"Err.Raise 0 is error 5", "Err.Raise 0", "error 5 line 1"},
      {"DateValue",
       "r = (DateValue(\"September 11, 1963\") = #9/11/1963#) And (DateValue(#2/3/2001 13:45#) = #2/3/2001#)",
       "VT_BOOL True"},
      {"TimeValue keeps the time only",
       "t = TimeValue(#2/3/2001 13:45:10#)\nr = Hour(t) & \":\" & Minute(t) & \"|\" & Int(CDbl(t))", "VT_BSTR 13:45|0"},
      {"the week of the year under the three rules",
       "r = DatePart(\"ww\", #1/1/2005#) & \" \" & DatePart(\"ww\", #1/1/2005#, vbMonday, vbFirstFourDays) & \" \" & "
       "DatePart(\"ww\", #1/10/2005#, vbSunday, vbFirstFullWeek)",
       "VT_BSTR 1 53 2"},
      {"RGB",
       "r = RGB(255, 0, 0) & \" \" & RGB(0, 0, 255) & \" \" & RGB(300, 0, 0) & \" \" & (RGB(0, 0, 255) = vbBlue)",
       "VT_BSTR 255 16711680 255 True"},
      {"Escape and Unescape",
       "s = Escape(\"a b&\" & ChrW(252) & ChrW(8364) & \"@*_+-./\")\nr = s & \"|\" & (Unescape(s) = \"a b&\" & "
       "ChrW(252) & ChrW(8364) & \"@*_+-./\")",
       "VT_BSTR a%20b%26%FC%u20AC@*_+-./|True"},
      {"MsgBox answer constants", "r = vbYes & vbNo & vbOKCancel", "VT_BSTR 671"},
  };
  // The expected date parts follow from the calendar. #2/3/2001# is February 3, day 31 + 3 = 34, a
  // Saturday: weekday 7 from Sunday, 6 from Monday. January 1, 2005 is also a Saturday, so its
  // Monday week has just two days in 2005; under the four-day rule it is week 53 of the year
  // before. With full weeks from Sunday, week 1 starts on January 2 and January 10 falls in week
  // 2.
  runTable(cases);
}

// The byte functions read a string as the bytes of its UTF-16 text, low byte first; a string may
// hold an odd number of bytes, and positions and lengths count bytes.
TEST(VBScriptLanguage, ByteFunctions) {
  // "abc" is 6 bytes, and ChrB(65) is a single byte, half a character, so its Len is 0.
  // ChrW(&H1234) is stored low byte first, so AscB gives &H34, which is 52. Character k starts at
  // byte 2k - 1: "c" is found at byte 5, and in "abcb" the first "b" is at 3, so a search from
  // byte 4 finds the one at 7. An empty text is found at 1, but nothing is found in an empty text.
  const Case cases[] = {
      {"LenB of a text and of one byte", "r = LenB(\"abc\") & \" \" & LenB(ChrB(65)) & \" \" & Len(ChrB(65))",
       "VT_BSTR 6 1 0"},
      {"AscB gives the first byte", "r = AscB(\"A\") & \" \" & AscB(ChrW(&H1234)) & \" \" & AscB(ChrB(200))",
       "VT_BSTR 65 52 200"},
      {"AscB of an empty string is error 5", "r = AscB(\"\")", "error 5 line 1"},
      {"two bytes make one character", "r = ChrB(65) & ChrB(0)\nr = (r = \"A\") & \" \" & LenB(r) & \" \" & Len(r)",
       "VT_BSTR True 2 1"},
      {"ChrB past 255 is error 5", "r = ChrB(256)", "error 5 line 1"},
      {"LeftB, RightB and MidB count bytes",
       "r = (LeftB(\"abc\", 4) = \"ab\") & \" \" & LenB(LeftB(\"abc\", 3)) & \" \" & (RightB(\"abc\", 2) = \"c\") & "
       "\" \" & (MidB(\"abc\", 3, 2) = \"b\") & \" \" & (MidB(\"abc\", 3) = \"bc\") & \" \" & LenB(MidB(\"abc\", 9))",
       "VT_BSTR True 3 True True True 0"},
      {"MidB from byte 0 is error 5", "r = MidB(\"abc\", 0, 1)", "error 5 line 1"},
      {"LeftB with a negative length is error 5", "r = LeftB(\"abc\", -1)", "error 5 line 1"},
      {"InStrB gives byte positions",
       "r = InStrB(\"abc\", \"c\") & \" \" & InStrB(\"abc\", ChrB(98)) & \" \" & InStrB(4, \"abcb\", \"b\") & \" \" & "
       "InStrB(\"abc\", \"z\") & \" \" & InStrB(\"abc\", \"\") & \" \" & InStrB(\"\", \"a\")",
       "VT_BSTR 5 3 7 0 1 0"},
      {"InStrB with text compare", "r = InStrB(1, \"aBc\", \"b\", 1) & \" \" & InStrB(1, \"aBc\", \"b\", 0)",
       "VT_BSTR 3 0"},
      {"Null in, Null out", "r = IsNull(LenB(Null)) And IsNull(LeftB(Null, 1)) And IsNull(InStrB(\"a\", Null))",
       "VT_BOOL True"},
  };
  runTable(cases);
}

// GetLocale and SetLocale: SetLocale answers the locale it replaces; numbers become text and
// text becomes numbers with the locale's separators.
TEST(VBScriptLanguage, GetLocaleAndSetLocale) {
  // In the second SetLocale case each answer proves the step before it: `p` is 2057, so "en-gb"
  // took effect, and `q` is 1033, so 0 chose the default. The French case reads "0,25" and writes
  // it again, so both directions have to use the comma. An id or name that is not known raises an
  // error.
  const Case cases[] = {
      {"the locale at the start", "r = GetLocale()", "VT_I4 1033"},
      {"SetLocale answers the previous locale", "p = SetLocale(1031)\nr = p & \"|\" & GetLocale()",
       "VT_BSTR 1033|1031"},
      {"by name, and 0 for the default",
       "SetLocale \"en-gb\"\np = SetLocale(0)\nq = SetLocale(\"de-de\")\nr = p & \"|\" & q & \"|\" & GetLocale()",
       "VT_BSTR 2057|1033|1031"},
      {"German writes a decimal comma", "SetLocale 1031\nr = CStr(1.5) & \" \" & (2.25 & \"\")", "VT_BSTR 1,5 2,25"},
      {"German reads a decimal comma", "SetLocale \"de-de\"\nr = CDbl(\"1,5\") * 2", "VT_R8 3"},
      {"French too", "SetLocale \"fr-fr\"\nr = CStr(CDbl(\"0,25\"))", "VT_BSTR 0,25"},
      {"back to English", "SetLocale 1031\nSetLocale 1033\nr = CStr(1.5) & \" \" & CDbl(\"1.5\")", "VT_BSTR 1.5 1.5"},
      {"an unknown locale id is error 5", "SetLocale 12345", "error 5 line 1"},
      {"an unknown locale name is error 5", "SetLocale \"xx-yy\"", "error 5 line 1"},
  };
  runTable(cases);

  // The locale belongs to its engine: another engine on the thread keeps its own.
  auto german = qm::script::createVBScriptEngine();
  // Both engines are alive at once on one thread, so a locale kept per thread or per process would
  // show up as "1,5" from the English one.
  auto english = qm::script::createVBScriptEngine();
  EXPECT_EQ(outcome(*german, "SetLocale 1031\nr = CStr(1.5)"), "VT_BSTR 1,5");
  EXPECT_EQ(outcome(*english, "r = CStr(1.5)"), "VT_BSTR 1.5");
  // The German engine keeps its locale from one run to the next. "2,5" joined with 1031 gives
  // "2,51031".
  EXPECT_EQ(outcome(*german, "r = CStr(2.5) & GetLocale()"), "VT_BSTR 2,51031");
}

// The Err object: HelpFile and HelpContext, every property written by the script, Raise's
// optional arguments, and Err held as an object.
TEST(VBScriptLanguage, TheErrObject) {
  // Assigning Err.Number just stores the number and raises nothing. `Set e = Err` is made before
  // the division by zero, so seeing 11 through `e` shows that it is the live object and not a copy
  // of its values. Arguments left out of Raise are filled in: `e.Raise 13, , , "t.chm", 4` gets
  // the description "Type mismatch", which belongs to error 13, while the help file and context
  // are the ones given.
  const Case cases[] = {
      {"Raise with all its arguments",
       "On Error Resume Next\nErr.Raise 1000, \"src\", \"desc\", \"help.chm\", 42\n"
       "r = Err.Number & \"|\" & Err.Source & \"|\" & Err.Description & \"|\" & Err.HelpFile & \"|\" & Err.HelpContext",
       "VT_BSTR 1000|src|desc|help.chm|42"},
      {"the properties are read and write",
       "Err.Number = 6\nErr.Description = \"mine\"\nErr.Source = \"me\"\nErr.HelpFile = \"x.chm\"\n"
       "Err.HelpContext = 7\nr = Err.Number & Err.Description & Err.Source & Err.HelpFile & Err.HelpContext",
       "VT_BSTR 6minemex.chm7"},
      {"Clear empties HelpFile and HelpContext",
       "Err.HelpFile = \"x.chm\"\nErr.HelpContext = 7\nErr.Clear\nr = \"[\" & Err.HelpFile & \"]\" & Err.HelpContext",
       "VT_BSTR []0"},
      {"Set e = Err sees later errors",
       "Set e = Err\nOn Error Resume Next\nx = 1 / 0\nr = e.Number & \" \" & e.Description & \" \" & IsObject(e)",
       "VT_BSTR 11 Division by zero True"},
      {"the held Err is the same object",
       "Set e = Err\ne.Number = 5\ne.HelpContext = 3\nr = Err.Number & Err.HelpContext", "VT_BSTR 53"},
      {"Number is the default member", "Set e = Err\nErr.Number = 9\nr = e", "VT_I4 9"},
      {"Raise through the held object",
       "Set e = Err\nOn Error Resume Next\ne.Raise 13, , , \"t.chm\", 4\n"
       "r = Err.Number & \" \" & Err.Description & \" \" & Err.HelpFile & Err.HelpContext",
       "VT_BSTR 13 Type mismatch t.chm4"},
      {"an uncaught raise through the held object", "Set e = Err\ne.Raise 1001", "error 1001 line 2"},
  };
  runTable(cases);
}

// Statements and functions whose work has no place here: Stop without a debugger, GetObject
// without running objects or file monikers; and bounds of a dynamic array Erase gave back.
TEST(VBScriptLanguage, StopGetObjectAndErasedArrays) {
  // Erase takes the storage of a dynamic array, so its bounds and elements raise error 9 until the
  // next ReDim, yet IsArray still answers True. A fixed array keeps its bounds and has its
  // elements emptied, as the formatting table shows. For GetObject an empty path and a missing one
  // differ: "" makes a new object, and leaving it out asks for a running one, which ends in error
  // 429.
  const Case cases[] = {
      {"Stop does nothing without a debugger", "r = 1\nStop\nIf r = 1 Then Stop\nr = r + 1", "VT_I2 2"},
      {"GetObject with an empty path makes a new object",
       "Set d = GetObject(\"\", \"Scripting.Dictionary\")\nd.Add \"a\", 1\nr = d.Count", "VT_I4 1"},
      {"GetObject of a file", "Set o = GetObject(\"C:\\data\\sheet.xls\")", "error 432 line 1"},
      {"GetObject of a running object", "Set o = GetObject(, \"Scripting.Dictionary\")", "error 429 line 1"},
      {"UBound after Erase of a dynamic array", "Dim a()\nReDim a(3)\nErase a\nr = UBound(a)", "error 9 line 4"},
      {"LBound after Erase", "ReDim a(3)\nErase a\nr = LBound(a)", "error 9 line 3"},
      {"still an array after Erase, ReDim gives it bounds again",
       "ReDim a(3)\nErase a\nr = IsArray(a)\nReDim a(1)\nr = r & UBound(a)", "VT_BSTR True1"},
      {"an element after Erase", "ReDim a(3)\nErase a\nr = a(0)", "error 9 line 3"},
      {"UBound of a dynamic array before ReDim", "Dim a()\nr = UBound(a)", "error 9 line 2"},
  };
  runTable(cases);
}

// Several cases declare a procedure or class that nothing calls or creates, so their errors can
// come from the compiler alone, before any statement runs.
TEST(VBScriptLanguage, DeclarationErrorsAtCompileTime) {
  const Case cases[] = {
      {"Dim twice in the global code", "Dim a\nDim b, a", "error 1041 line 2"},
      {"Dim of a parameter", "Sub S(x)\nDim x\nEnd Sub", "error 1041 line 2"},
      {"Dim twice in a procedure", "Sub S()\nDim y\nDim y\nEnd Sub", "error 1041 line 3"},
      {"Const and Dim of one name", "Const k = 1\nDim k", "error 1041 line 2"},
      {"the same name in two procedures is fine", "Sub S()\nDim y\nEnd Sub\nSub T()\nDim y\nEnd Sub\nr = 1", "VT_I2 1"},
      {"a class defined twice", "Class A\nEnd Class\nClass A\nEnd Class", "error 1041 line 3"},
      {"two default members",
       "Class A\nPublic Default Function F()\nEnd Function\n"
       "Public Default Function G()\nEnd Function\nEnd Class",
       "error 1052 line 4"},
      {"a class variable and a method of one name", "Class A\nPublic x\nSub x()\nEnd Sub\nEnd Class",
       "error 1041 line 3"},
      {"Property without Get, Let or Set", "Class A\nProperty P\nEnd Property\nEnd Class", "error 1049 line 2"},
      {"End Property closes a property", "Class A\nProperty Get P\nEnd Function\nEnd Class", "error 1050 line 3"},
  };
  runTable(cases);
}

// An argument in parentheses goes by value, the same variable written plainly by reference, in
// whatever order a program writes the two (the compiled program reads a name once for all the
// places it stands, so each place must keep its own parentheses).
TEST(VBScriptLanguage, OneNameWithAndWithoutParenthesesInOneProgram) {
  // Both procedures change their parameters, so the caller's variable shows which arguments went
  // by reference.
  const char* subs = "\nSub Inc(x)\nx = x + 1\nEnd Sub\nSub Two(x, y)\nx = x + 1\ny = y + 1\nEnd Sub";
  // In the first case `Inc a` makes 2, `Inc (a)` raises a temporary to 3 and leaves 2, and the
  // last `Inc a` makes 3. The parentheses after Call merely enclose the argument list, so `Call
  // Inc(a)` passes by reference. In `Two (a), a` just the second argument counts, giving 2; `Two
  // a, a` then passes one variable twice, and both additions land on it: 4.
  const Case cases[] = {
      {"by reference, by value, by reference", "a = 1\nInc a\nInc (a)\nInc a\nr = a", "VT_I2 3"},
      {"by value first, then Call by reference", "a = 1\nInc (a)\nCall Inc(a)\nr = a", "VT_I2 2"},
      {"by value first, then plainly", "a = 1\nInc(a)\nInc a\nr = a", "VT_I2 2"},
      {"the first argument by value, the second by reference", "a = 1\nTwo (a), a\nTwo a, a\nr = a", "VT_I2 4"},
      {"in an expression first", "a = 1\nb = (a) + 1\nInc a\nr = a & b", "VT_BSTR 22"},
  };
  // `subs` opens with its own newline, and `before` is empty, so each program begins with the
  // case's own code.
  runTable(cases, {}, subs);
}

}  // namespace
