// Method types in a real document: in VBScript and JScript, called by name on an instance and stepped
// through on a path, with `this`, `base`, parameters and the return value; their budgets of time and
// memory across the call tree; their error messages.
#include "objdb/tools/tests/methods_fixture.h"
#include "platform/pe/tests/fixture_libraries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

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
// a caller holding 5 MB (a text of 10 * 2^19 characters) leaves too little for 14 MB more, and
// enough for 2 MB, whether or not the caller's heap still holds the texts it made on the way. With
// the VBScript run's own 16 MB, the 14 MB fitted.
TEST_F(MethodTest, TheMemoryLimitHoldsAcrossAJScriptCallerAndTheVBScriptItCalls) {
  const char* key = "SOFTWARE\\Tessomar\\Tessomar Quillory";
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, key, "MethodMemoryLimit", 16), ERROR_SUCCESS);
  ASSERT_TRUE(AddMethod("TakeSmall", "CLSID_VBScriptType", "TakeSmall = Len(Space(1000000))", "Integer"));
  ASSERT_TRUE(AddMethod("TakeLarge", "CLSID_VBScriptType", "TakeLarge = Len(Space(7000000))", "Integer"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallOn(boss_.Get(), "TakeLarge", kCall, {}, &result), S_OK) << "alone it fits";
  EXPECT_EQ(TextOfVariant(result), "7000000");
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
  ASSERT_TRUE(AddMethod("TakeLarge", "CLSID_VBScriptType", "TakeLarge = Len(Space(7000000))", "Integer"));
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
      {"get B TakeLarge", 60, false, "7000000\n"},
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
    int status = 0;
    const std::string output = qm::pe::testing::RunCommand(command, &status);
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

}  // namespace
}  // namespace qm::objdb::engine
