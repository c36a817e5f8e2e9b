// The VBScript engine driven as hosts drive it: a conformance table of snippets and their results
// or error numbers and lines, late binding on a toy object, the context object, the abort check
// and the time limit. Expected values are those of the language's published reference (operators,
// conversion functions, error numbers).
#include "platform/base/testing/machine_load.h"
#include "platform/base/testing/sanitizers.h"
#include "platform/script/script_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/script/tests/toy_object.h"
#include "platform/script/tests/vbscript_outcome.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

TEST(VBScriptEngine, ConformanceTable) {
  const Case cases[] = {
      // Operators (the + operator: a string and a number add; & always joins as text).
      {"text plus number adds", "r = \"1\" + 1", "VT_R8 2"},
      // Calls of a Sub: with Call the arguments go in parentheses, without it not.
      {"Call with arguments in parentheses", "Dim r\nSub S(a, b)\nr = a + b\nEnd Sub\nCall S(1, 2)", "VT_I2 3"},
      {"a Sub's arguments without parentheses", "Dim r\nSub S(a, b)\nr = a + b\nEnd Sub\nS 1, 2", "VT_I2 3"},
      {"a first argument in parentheses of its own", "Dim r\nSub S(a, b)\nr = a + b\nEnd Sub\nS (1), 2", "VT_I2 3"},
      {"one argument in parentheses", "Dim r\nSub S(a)\nr = a\nEnd Sub\nS(1)", "VT_I2 1"},
      {"ampersand joins as text", "r = \"1\" & 1", "VT_BSTR 11"},
      {"text that is no number is a type mismatch", "x = 1\nr = \"a\" + 1", "error 13 line 2"},
      {"two texts concatenate with +", "r = \"a\" + \"b\"", "VT_BSTR ab"},
      {"integer division truncates", "r = 7 \\ 2", "VT_I2 3"},
      {"Mod takes the dividend's sign", "r = -7 Mod 3", "VT_I2 -1"},
      {"integer division rounds its operands first", "r = 7.6 \\ 2", "VT_I4 4"},
      {"power is a Double", "r = 2 ^ 10", "VT_R8 1024"},
      {"power binds tighter than negation", "r = -2 ^ 2", "VT_R8 -4"},
      {"division is a Double", "r = 7 / 2", "VT_R8 3.5"},
      {"division by zero is error 11", "r = 1 / 0", "error 11 line 1"},
      {"zero by zero is an overflow", "r = 0 / 0", "error 6 line 1"},
      {"Mod by zero is error 11", "\nr = 5 Mod 0", "error 11 line 2"},
      {"Null propagates through +", "r = Null + 1", "VT_NULL"},
      {"Empty counts as zero", "r = Empty + 1", "VT_I2 1"},
      {"Empty joins as an empty text", "r = Empty & \"x\"", "VT_BSTR x"},
      {"Null joins as an empty text", "r = Null & \"x\"", "VT_BSTR x"},
      {"Integer overflow moves to Long", "r = TypeName(32767 + 1)", "VT_BSTR Long"},
      {"Long overflow moves to Double", "r = 2147483647 + 1", "VT_R8 2147483648"},
      {"Integer times Integer overflows to Long", "r = 300 * 300", "VT_I4 90000"},
      {"comparison of texts is case-sensitive", "r = (\"abc\" = \"ABC\")", "VT_BOOL False"},
      {"numbers compare by value", "r = (2 < 10)", "VT_BOOL True"},
      {"comparison with Null is Null", "r = (Null = 1)", "VT_NULL"},
      {"False And Null is False", "r = False And Null", "VT_BOOL False"},
      {"True Or Null is True", "r = True Or Null", "VT_BOOL True"},
      {"True And Null is Null", "r = True And Null", "VT_NULL"},
      {"Not on an Integer is bitwise", "r = Not 0", "VT_I2 -1"},
      {"And on Integers is bitwise", "r = 12 And 10", "VT_I2 8"},
      {"Xor", "r = 12 Xor 10", "VT_I2 6"},
      {"Eqv of Booleans", "r = True Eqv False", "VT_BOOL False"},
      {"Imp of Booleans", "r = True Imp False", "VT_BOOL False"},
      {"False Imp anything is True", "r = False Imp Null", "VT_BOOL True"},
      {"Not binds looser than =", "r = Not 1 = 2", "VT_BOOL True"},
      {"precedence of * over +", "r = 1 + 2 * 3", "VT_I2 7"},
      {"Is compares object identity", "Set a = Nothing\nr = a Is Nothing", "VT_BOOL True"},
      // Literals
      {"hex literal of four digits is an Integer", "r = &HFFFF", "VT_I2 -1"},
      {"hex literal", "r = &H10 + &O10", "VT_I2 24"},
      {"large literal is a Long", "r = 40000", "VT_I4 40000"},
      {"date literal", "r = #1/2/2003# + 1", "VT_DATE 1/3/2003"},
      {"doubled quotes in a text", "r = \"say \"\"hi\"\"\"", "VT_BSTR say \"hi\""},
      // Conversions (CInt rounds halves to the even neighbour)
      {"CInt(2.5) rounds to even", "r = CInt(2.5)", "VT_I2 2"},
      {"CInt(3.5) rounds to even", "r = CInt(3.5)", "VT_I2 4"},
      {"CInt past its range is an overflow", "r = CInt(40000)", "error 6 line 1"},
      {"CLng of a text", "r = CLng(\" 12 \")", "VT_I4 12"},
      {"CStr of a Boolean", "r = CStr(True)", "VT_BSTR True"},
      {"CBool of a number", "r = CBool(5)", "VT_BOOL True"},
      {"CDbl of a text with an exponent", "r = CDbl(\"1.5E2\")", "VT_R8 150"},
      {"CStr of Null is invalid use of Null", "r = CStr(Null)", "error 94 line 1"},
      {"Round halves to even", "r = Round(2.5) & \" \" & Round(3.5) & \" \" & Round(-2.5)", "VT_BSTR 2 4 -2"},
      {"Round to places", "r = Round(1.2345, 2)", "VT_R8 1.23"},
      {"Fix and Int of a negative", "r = Fix(-2.5) & \" \" & Int(-2.5)", "VT_BSTR -2 -3"},
      {"Hex of a Long and of -1", "r = Hex(255) & \" \" & Hex(-1)", "VT_BSTR FF FFFF"},
      {"Abs", "r = Abs(-3)", "VT_I2 3"},
      // Tests
      {"TypeName of each kind",
       "r = TypeName(Empty) & TypeName(Null) & TypeName(1) & TypeName(1.5) & TypeName(\"\") & TypeName(True) & "
       "TypeName(Nothing) & TypeName(Array())",
       "VT_BSTR EmptyNullIntegerDoubleStringBooleanNothingVariant()"},
      {"VarType of a text and an array", "r = VarType(\"a\") & \" \" & VarType(Array(1))", "VT_BSTR 8 8204"},
      {"IsNumeric", "r = IsNumeric(\"12.5\") & IsNumeric(\"a\") & IsNumeric(Empty)", "VT_BSTR TrueFalseTrue"},
      {"IsEmpty and IsNull", "Dim v\nr = IsEmpty(v) & IsNull(Null) & IsEmpty(0)", "VT_BSTR TrueTrueFalse"},
      {"IsArray and IsObject", "r = IsArray(Array()) & IsObject(Nothing)", "VT_BSTR TrueTrue"},
      // Text functions
      {"Len Left Right Mid", "s = \"Hello\"\nr = Len(s) & Left(s, 2) & Right(s, 2) & Mid(s, 2, 3) & Mid(s, 4)",
       "VT_BSTR 5Heloelllo"},
      {"InStr and InStrRev", "r = InStr(\"abcabc\", \"c\") & InStr(3, \"abcabc\", \"a\") & InStrRev(\"abcabc\", \"b\")",
       "VT_BSTR 345"},
      {"InStr with text compare", "r = InStr(1, \"ABC\", \"b\", 1)", "VT_I4 2"},
      {"Replace", "r = Replace(\"a-b-c\", \"-\", \"+\")", "VT_BSTR a+b+c"},
      {"UCase LCase Trim", "r = UCase(\"ab\") & LCase(\"CD\") & \"[\" & Trim(\"  x  \") & \"]\"", "VT_BSTR ABcd[x]"},
      {"Split and Join", "a = Split(\"x,y,z\", \",\")\nr = UBound(a) & Join(a, \"-\")", "VT_BSTR 2x-y-z"},
      {"InStr and InStrRev with start and compare",
       "s = \"XXpXXpXXPXXP\"\nr = InStr(4, s, \"P\", 1) & InStr(1, s, \"P\", 0) & InStr(s, \"W\") & \" \" & "
       "InStrRev(s, \"P\", 10, 0) & InStrRev(s, \"P\", -1, 1) & InStrRev(s, \"P\", 8)",
       "VT_BSTR 690 9120"},
      {"Replace with start, count and compare",
       "s = \"XXpXXPXXp\"\nr = Replace(s, \"p\", \"Y\") & \" \" & Replace(s, \"p\", \"Y\", 1, -1, 1) & \" \" & "
       "Replace(s, \"p\", \"Y\", 3, -1, 1) & \" \" & Replace(s, \"p\", \"Y\", 1, 2, 1)",
       "VT_BSTR XXYXXPXXY XXYXXYXXY YXXYXXY XXYXXYXXp"},
      {"Split with text compare", "r = Join(Split(\"aXbxc\", \"x\", -1, 1), \"-\")", "VT_BSTR a-b-c"},
      {"Filter",
       "a = Array(\"Monday\", \"Tuesday\", \"Wednesday\", \"MONTH\")\nr = Join(Filter(a, \"Mon\"), \",\") & \"|\" & "
       "Join(Filter(a, \"Mon\", False), \",\") & \"|\" & Join(Filter(a, \"mon\", True, 1), \",\") & \"|\" & "
       "UBound(Filter(a, \"x\"))",
       "VT_BSTR Monday|Tuesday,Wednesday,MONTH|Monday,MONTH|-1"},
      {"Chr and Asc", "r = Chr(65) & Asc(\"a\")", "VT_BSTR A97"},
      {"Space and String", "r = \"[\" & Space(2) & String(3, \"z\") & \"]\"", "VT_BSTR [  zzz]"},
      {"StrComp", "r = StrComp(\"a\", \"b\") & StrComp(\"a\", \"A\", 1)", "VT_BSTR -10"},
      // Dates
      {"DateSerial rolls months over", "r = DateSerial(2020, 13, 1)", "VT_DATE 1/1/2021"},
      {"DateAdd clips to the month's last day", "r = DateAdd(\"m\", 1, #1/31/2020#)", "VT_DATE 2/29/2020"},
      {"DateDiff in days", "r = DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", "VT_I4 60"},
      // The count is a Long: seconds across 126 years pass it, and overflow rather than wrap.
      {"DateDiff in seconds past a Long", "r = DateDiff(\"s\", #1/1/1900#, #1/1/2026#)", "error 6 line 1"},
      {"and backwards", "r = DateDiff(\"s\", #1/1/2026#, #1/1/1900#)", "error 6 line 1"},
      {"DateDiff in seconds across 68 years", "r = DateDiff(\"s\", #1/1/2000#, #1/1/2068#)", "VT_I4 2145916800"},
      {"DateDiff in minutes across 126 years", "r = DateDiff(\"n\", #1/1/1900#, #1/1/2026#)", "VT_I4 66270240"},
      {"Year Month Day Hour Minute Second",
       "d = #3/4/2021 5:06:07 PM#\nr = Year(d) & \"-\" & Month(d) & \"-\" & Day(d) & \" \" & Hour(d) & \":\" & "
       "Minute(d) & \":\" & Second(d)",
       "VT_BSTR 2021-3-4 17:6:7"},
      {"Weekday counts from Sunday", "r = Weekday(#12/14/2026#)", "VT_I2 2"},
      {"FormatDateTime short date and long date",
       "r = FormatDateTime(#1/2/2003#, 2) & \"|\" & FormatDateTime(#1/2/2003#, 1)",
       "VT_BSTR 1/2/2003|Thursday, January 2, 2003"},
      // Statements
      {"case-blind names", "Dim Foo\nfoo = 3\nr = FOO", "VT_I2 3"},
      {"line continuation", "r = 1 + _\n    2", "VT_I2 3"},
      {"colon separates statements", "a = 1 : b = 2 : r = a + b", "VT_I2 3"},
      {"comments", "r = 1 ' a comment\nRem another\n", "VT_I2 1"},
      {"block If ElseIf Else",
       "x = 5\nIf x < 3 Then\nr = \"a\"\nElseIf x < 10 Then\nr = \"b\"\nElse\nr = \"c\"\nEnd If", "VT_BSTR b"},
      {"one-line If with Else", "x = 1\nIf x = 2 Then r = \"yes\" Else r = \"no\"", "VT_BSTR no"},
      {"one-line If with two statements", "If True Then a = 1 : r = a + 1", "VT_I2 2"},
      {"Select Case with a list and Else",
       "x = 4\nSelect Case x\nCase 1, 2\nr = \"low\"\nCase 3, 4\nr = \"mid\"\nCase Else\nr = \"high\"\nEnd Select",
       "VT_BSTR mid"},
      {"Select Case Else", "Select Case \"z\"\nCase \"a\"\nr = 1\nCase Else\nr = 2\nEnd Select", "VT_I2 2"},
      {"For with a negative Step", "s = 0\nFor i = 10 To 1 Step -3\ns = s & i\nNext\nr = s", "VT_BSTR 010741"},
      {"For leaves the counter past the end", "For i = 1 To 3\nNext\nr = i", "VT_I2 4"},
      {"Exit For", "For i = 1 To 10\nIf i = 4 Then Exit For\nNext\nr = i", "VT_I2 4"},
      {"For Each over an array", "s = 0\nFor Each v In Array(1, 2, 3)\ns = s + v\nNext\nr = s", "VT_I2 6"},
      {"Do While", "i = 0\nDo While i < 5\ni = i + 1\nLoop\nr = i", "VT_I2 5"},
      {"Do Loop Until runs once", "i = 10\nDo\ni = i + 1\nLoop Until True\nr = i", "VT_I2 11"},
      {"Exit Do", "Do\ni = i + 1\nIf i = 3 Then Exit Do\nLoop\nr = i", "VT_I2 3"},
      {"While Wend", "i = 0\nWhile i < 3\ni = i + 1\nWend\nr = i", "VT_I2 3"},
      {"Function returns through its name", "Function Twice(x)\nTwice = x * 2\nEnd Function\nr = Twice(21)",
       "VT_I2 42"},
      {"recursion", "Function F(n)\nIf n <= 1 Then F = 1 Else F = n * F(n - 1)\nEnd Function\nr = F(10)",
       "VT_I4 3628800"},
      {"ByRef changes the caller's variable, ByVal not",
       "Sub S(ByRef a, ByVal b)\na = a + 1\nb = b + 1\nEnd Sub\nx = 1 : y = 1\nS x, y\nr = x & \",\" & y",
       "VT_BSTR 2,1"},
      {"parameters are ByRef by default", "Sub S(a)\na = 9\nEnd Sub\nx = 1\nCall S(x)\nr = x", "VT_I2 9"},
      {"parentheses pass by value", "Sub S(a)\na = 9\nEnd Sub\nx = 1\nS (x)\nr = x", "VT_I2 1"},
      {"ByRef array element", "Sub S(a)\na = 7\nEnd Sub\nDim arr(2)\nS arr(1)\nr = arr(1)", "VT_I2 7"},
      {"Exit Function keeps the value", "Function F()\nF = 1\nExit Function\nF = 2\nEnd Function\nr = F()", "VT_I2 1"},
      {"procedures are visible before their text", "r = G()\nFunction G()\nG = 5\nEnd Function", "VT_I2 5"},
      {"local variables do not leak", "Sub S()\nDim t\nt = 5\nEnd Sub\nS\nr = IsEmpty(t)", "VT_BOOL True"},
      {"Const", "Const Answer = 42\nr = Answer", "VT_I2 42"},
      {"assignment to a Const is illegal", "Const A = 1\nA = 2", "error 501 line 2"},
      {"arrays and UBound", "Dim a(3)\na(0) = \"x\"\na(3) = \"y\"\nr = UBound(a) & a(0) & a(3)", "VT_BSTR 3xy"},
      {"two-dimensional array", "Dim m(2, 3)\nm(2, 3) = 5\nr = m(2, 3) + UBound(m, 2)",
       "VT_I4 8"},  // UBound answers a Long
      {"ReDim Preserve keeps the values", "Dim a()\nReDim a(1)\na(1) = 5\nReDim Preserve a(4)\nr = a(1) & UBound(a)",
       "VT_BSTR 54"},
      {"ReDim without Preserve clears", "ReDim a(1)\na(1) = 5\nReDim a(2)\nr = IsEmpty(a(1))", "VT_BOOL True"},
      {"index past the bound is error 9", "Dim a(2)\na(3) = 1", "error 9 line 2"},
      {"wrong argument count is error 450", "Sub S(a)\nEnd Sub\nS 1, 2", "error 450 line 3"},
      {"calling an unknown function is a type mismatch", "\nr = NoSuch(1)", "error 13 line 2"},
      {"Option Explicit rejects an undeclared name", "Option Explicit\nDim a\na = 1\nb = 2", "error 500 line 4"},
      {"Option Explicit accepts declared names", "Option Explicit\nDim a, b, r\na = 1 : b = 2\nr = a + b", "VT_I2 3"},
      {"On Error Resume Next sets Err and goes on",
       "On Error Resume Next\nx = 1 / 0\nr = Err.Number & \" \" & Err.Description", "VT_BSTR 11 Division by zero"},
      {"On Error GoTo 0 clears and stops ignoring", "On Error Resume Next\nx = 1 / 0\nOn Error GoTo 0\nr = Err.Number",
       "VT_I4 0"},
      {"error after GoTo 0 stops the script", "On Error Resume Next\nOn Error GoTo 0\nx = 1 / 0", "error 11 line 3"},
      {"an error in a Sub resumes after the call",
       "Sub S()\nx = 1 / 0\nr = \"not here\"\nEnd Sub\nOn Error Resume Next\nS\nr = r & \"after \" & Err.Number",
       "VT_BSTR after 11"},
      {"Err.Raise with a description",
       "On Error Resume Next\nErr.Raise 1000, \"src\", \"custom\"\nr = Err.Number & Err.Description",
       "VT_BSTR 1000custom"},
      {"Err.Clear", "On Error Resume Next\nx = 1 / 0\nErr.Clear\nr = Err.Number", "VT_I4 0"},
      {"Err.Raise stops the script", "\nErr.Raise 5", "error 5 line 2"},
      {"recursion without end runs out of stack", "Sub S()\nS\nEnd Sub\nS", "error 28 line 2"},
  };
  // To add a behaviour, add a row; the loop needs no change. When a snippet builds its result from
  // a start value, that value shows in the answer: the negative Step row starts with s = 0 and
  // visits 10, 7, 4 and 1, hence "010741".
  for (const Case& c : cases) {
    // A new engine for each row keeps state apart. Globals outlive a run on the same engine, so a
    // shared one would let an x, a Const or a procedure from one row change the result of a later
    // one.
    auto engine = qm::script::createVBScriptEngine();
    // A mismatch is recorded without leaving the loop, so one run of the test lists the wrong rows
    // together, each with its title and its script.
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what << "\n" << c.code;
  }
}

// Proves that compilation covers the whole text before the first statement executes. The host sets
// the global ran to 0, the script's first line would set it to 1, and the error comes later in the
// text; after the failed run ran must still be 0.
TEST(VBScriptEngine, CompileErrorsComeBeforeAnythingRuns) {
  struct CompileCase {
    const char* what;
    // Null marks the row whose script is too long to write out and is built in the loop instead.
    const char* code;
    int number, line, column;
  } cases[] = {
      {"missing operand", "x = 1\ny = 2 +* 3", 1023, 2, 8},
      {"If without End If", "If x Then\nr = 1\n", 1014, 3, 1},
      {"For without Next", "For i = 1 To 2\nr = i\n", 1020, 3, 1},
      {"unterminated string", "r = 1\nr = \"abc\n", 1033, 2, 5},
      {"expected Then", "If x r = 1", 1017, 1, 6},
      {"statement past the end", "r = 1 2", 1025, 1, 7},
      {"Exit Sub outside a Sub", "Exit Sub", 1039, 1, 9},
      {"a procedure defined twice", "Sub A()\nEnd Sub\nSub A()\nEnd Sub", 1041, 3, 5},
      {"two arguments in parentheses without Call", "Sub S(a, b)\nEnd Sub\nS(1, 2)", 1044, 3, 1},
      {"and on a method", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add(1, 2)", 1044, 2, 1},
      {"deep nesting is refused, not a crash", nullptr, 1002, 1, 0},
  };
  // Rows get an engine of their own here as well, since a procedure or a value of ran left by one
  // script must not reach the next.
  for (const auto& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    // Has to be set before the run: it gives ran a known value that only the script's first line
    // would change.
    engine->putGlobal("ran", *qm::com::Variant(0).Get());
    // The generated script puts 5000 parentheses around a 1, deep enough that a parser recursing
    // without a limit could exhaust its stack. It already holds the "ran = 1" line, so the next
    // statement must not add a second one.
    std::string code = c.code ? c.code : "ran = 1\nr = " + std::string(5000, '(') + "1" + std::string(5000, ')');
    if (c.code) code = "ran = 1\n" + code;  // the first line would run if compiling went on
    ScriptError error;
    // ASSERT rather than EXPECT, because the checks below read the error that a failed run fills
    // in. A script that compiles by mistake therefore ends the whole test at its row.
    ASSERT_EQ(engine->run(code, "page", &error), RunResult::Failed) << c.what;
    // Script errors travel as HRESULTs with 0x800A in the high half and the error number in the
    // low half: 1023 is 0x3FF, so a missing operand arrives as 0x800A03FF. The arithmetic is
    // unsigned because the top bit is set.
    EXPECT_EQ(error.hr, static_cast<HRESULT>(0x800A0000u | static_cast<unsigned>(c.number)))
        << c.what << ": " << error.message;
    // The source text is what tells a compile error from one raised while running, which reports
    // "VBScript runtime error".
    EXPECT_EQ(error.source, "VBScript compilation error") << c.what;
    if (c.column) {
      EXPECT_EQ(error.line, c.line + 1) << c.what;
      EXPECT_EQ(error.column, c.column) << c.what;
      // The lookup uses the full text and the reported line together, as both count the added
      // first line. Passing the row's own code here would pick the wrong line.
      EXPECT_EQ(error.sourceLine, qm::script::sourceLineOf(code, error.line)) << c.what;
    }
    qm::com::Variant ran;
    engine->getGlobal("ran", ran.Get());
    // Reading lVal without checking the type is enough to detect a change. The script's 1 would be
    // stored as a VT_I2, whose bytes lie inside lVal in the VARIANT's union, so lVal would no
    // longer be 0.
    EXPECT_EQ(ran->lVal, 0) << c.what << ": code ran although it did not compile";
  }
}

// Follows one failing statement through the fields of ScriptError. The indented second line makes
// line, column and source text distinguishable from their defaults and from each other.
TEST(VBScriptEngine, RuntimeErrorsCarryLineColumnAndText) {
  auto engine = qm::script::createVBScriptEngine();
  ScriptError error;
  ASSERT_EQ(engine->run("a = 1\n  b = \"x\" * 2\n", "page", &error), RunResult::Failed);
  // The low half, 0x0D, is 13, the number the conformance table expects for a type mismatch.
  EXPECT_EQ(error.hr, static_cast<HRESULT>(0x800A000D));
  EXPECT_EQ(error.source, "VBScript runtime error");
  EXPECT_EQ(error.message, "Type mismatch");
  EXPECT_EQ(error.line, 2);
  // The column is that of the statement's first character, the b after two spaces, and not that of
  // the multiplication that failed.
  EXPECT_EQ(error.column, 3);
  // The line comes back with its indentation and without its newline, so that the column can be
  // counted directly in it.
  EXPECT_EQ(error.sourceLine, "  b = \"x\" * 2");
  // The name is the second argument given to run, which lets a host that runs several scripts tell
  // whose error it got.
  EXPECT_EQ(error.sourceName, "page");
}

// Gives a test one Toy and one engine that knows it as the global object "toy". The two are also
// tied the other way: the engine's abort check watches the Toy's stopRequested, so a script that
// calls toy.Stop ends its own run.
class VBScriptObjects : public ::testing::Test {
 protected:
  // gtest calls this before a test, and tests call it again when they need a clean pair midway. It
  // replaces both members, so it may run any number of times; the Toy has to be made first because
  // the new engine is handed a pointer to it.
  void SetUp() override {
    toy = qm::com::MakeComObject<Toy>();
    engine = qm::script::createVBScriptEngine();
    engine->addNamedObject("toy", toy.Get());
    // The lambda captures the fixture and not the Toy, so it reads whichever Toy the member holds
    // at the time of the check. It adds no reference to the Toy's count.
    engine->setAbortCheck([this] { return toy->stopRequested; });
  }
  // Declared before the engine, and so destroyed after it: the engine, which was given this object
  // and a check that reads it, goes while the Toy still exists.
  qm::com::ComPtr<Toy> toy;
  std::unique_ptr<qm::script::ScriptEngine> engine;
};

// Covers what the engine must work out at run time from a member's name: get or put, default
// member, omitted arguments, by-reference arguments and errors coming from the object. The Toy's
// dispatch table decides the results, so a change to it can change the rows here.
TEST_F(VBScriptObjects, LateBoundCalls) {
  // Some results depend on details of the Toy. Bump adds a VT_I4 1, so x starts as an Integer 1
  // and ends as VT_I4 3 after two calls, while the parenthesised call changes only a copy and x
  // stays VT_I2 1. The enumerator walks a sorted map, so "a" comes before "b" although "b" was put
  // first. Len of "Zoë" is 3 because it counts UTF-16 units, not UTF-8 bytes.
  const Case cases[] = {
      {"property get", "r = toy.Name", "VT_BSTR toy"},
      {"member names ignore case", "r = TOY.nAmE", "VT_BSTR toy"},
      {"property put", "toy.Name = \"Zoë\"\nr = toy.Name & Len(toy.Name)", "VT_BSTR Zoë3"},
      {"method with arguments", "r = toy.Add(2, 3)", "VT_I4 5"},
      {"optional argument", "r = toy.Add(41)", "VT_I4 42"},
      {"method called as a statement", "toy.Echo 5\nr = 1", "VT_I2 1"},
      {"default member read", "toy.Item(\"k\") = \"v\"\nr = toy(\"k\")", "VT_BSTR v"},
      {"parameterised put through the default member", "toy(\"a\") = 7\nr = toy.Item(\"a\") & toy.Count", "VT_BSTR 71"},
      {"put on the default member of a returned object", "toy.Self()(\"k\") = \"w\"\nr = toy(\"k\")", "VT_BSTR w"},
      {"Set keeps the object", "Set s = toy.Self\nr = s.Name", "VT_BSTR toy"},
      {"object identity", "Set s = toy.Self\nr = (s Is toy)", "VT_BOOL True"},
      {"ByRef argument read back", "x = 1\ntoy.Bump x\ntoy.Bump x\nr = x", "VT_I4 3"},
      {"parenthesised argument is not passed by reference", "x = 1\ntoy.Bump (x)\nr = x", "VT_I2 1"},
      {"For Each through the enumerator",
       "toy(\"b\") = 2\ntoy(\"a\") = 1\nFor Each k In toy\ns = s & k & \";\"\nNext\nr = s", "VT_BSTR a;b;"},
      {"an object whose default member needs an argument, assigned without Set", "x = toy", "error 450 line 1"},
      {"Set of a plain value needs an object", "Set x = 1", "error 424 line 1"},
      {"member of Nothing", "Set o = Nothing\nr = o.Name", "error 91 line 2"},
      {"unknown member is error 438", "\nr = toy.NoSuchMember", "error 438 line 2"},
      {"too few arguments is error 450", "r = toy.Add()", "error 450 line 1"},
      {"a member of a plain value needs an object", "x = 1\nr = x.Name", "error 424 line 2"},
      {"the object's own error and text", "\n\ntoy.Fail", "error 0x80070057 line 3"},
      {"the object's error under On Error Resume Next",
       "On Error Resume Next\ntoy.Fail\nr = Hex(Err.Number) & \" \" & Err.Description & \" \" & Err.Source",
       "VT_BSTR 80070057 The toy failed. Toy.Source"},
  };
  for (const Case& c : cases) {
    // Rows write to the Toy, so both it and the engine are renewed. One row renames the Toy to
    // "Zoë" while a later one expects "toy", and the row that ends in "71" needs Count to be 1,
    // which a key "k" left from the row before would make 2.
    SetUp();
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what << "\n" << c.code;
  }
}

// A completed run leaves its procedures in the engine, and call then finds one by name. The
// function is defined as Sum and called as "sum", since names ignore case from the host's side
// too.
TEST_F(VBScriptObjects, HostCallsAFunctionByName) {
  ASSERT_EQ(engine->run("Function Sum(a, b)\nSum = a + b\nEnd Function", "lib", nullptr), RunResult::Completed);
  qm::com::Variant args[] = {qm::com::Variant(40), qm::com::Variant(2)};
  // These are plain struct copies that own nothing: args keeps ownership and has to outlive the
  // call, and raw must not be cleared. With integers there is nothing to free, but with texts or
  // objects a clear of both would release them twice.
  VARIANT raw[] = {*args[0].Get(), *args[1].Get()};
  qm::com::Variant result;
  ScriptError error;
  ASSERT_EQ(engine->call("sum", raw, result.Get(), &error), RunResult::Completed) << error.message;
  // The type shows that the host's values arrive unchanged. Both arguments are VT_I4, and so is
  // their sum; the literals 40 and 2 written in a script would be Integers and give a VT_I2.
  EXPECT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, 42);
  // With no procedure of that name no script code runs, so the error is the plain COM code
  // DISP_E_UNKNOWNNAME and not a numbered script error under 0x800A.
  EXPECT_EQ(engine->call("Missing", {}, nullptr, &error), RunResult::Failed);
  EXPECT_EQ(error.hr, DISP_E_UNKNOWNNAME);
}

// A method host's names: the context's members are reached before any implicit variable, in both
// engines; a script's own variables still come first.
TEST_F(VBScriptObjects, ContextObjectMembersResolveBareNames) {
  // The outcome is read from the Toy, not from a script variable, because the question is where an
  // assignment to a bare name lands. "Name = 5" leaves the text "5", as the property takes a BSTR
  // and the number is converted. With "Dim name" the 1 goes to the variable, which matches Name in
  // spite of its case, and the Toy keeps "toy".
  struct ContextCase {
    const char* what;
    bool vb;
    const char* code;
    const char* toyName;  // the toy's Name afterwards
  } cases[] = {
      {"VBScript: assigning a bare name puts the member", true, "Name = 5", "5"},
      {"VBScript: reading a bare name gets the member", true, "Name = Name & \"!\"", "toy!"},
      {"VBScript: a declared variable shadows the member", true, "Dim name\nName = 1", "toy"},
      {"JScript: assigning a bare name puts the member", false, "Name = 5;", "5"},
      {"JScript: reading a bare name gets the member", false, "Name = Name + '!';", "toy!"},
  };
  for (const auto& c : cases) {
    // A new Toy restores the name to "toy", which the rows that read it rely on. Only the
    // fixture's Toy is reused here; its engine takes no part.
    toy = qm::com::MakeComObject<Toy>();
    auto e = c.vb ? qm::script::createVBScriptEngine() : qm::script::createJScriptEngine();
    // The object is given as context and not under a name, so the scripts can reach it only
    // through bare member names.
    e->setContextObject(toy.Get());
    ScriptError error;
    EXPECT_EQ(e->run(c.code, "method", &error), RunResult::Completed) << c.what << ": " << error.message;
    EXPECT_EQ(qm::com::Utf16ToUtf8(toy->name), c.toyName) << c.what;
  }
}

// An abort is an outcome of its own and not a script error. In the first script the read of
// toy.Name after Stop must not complete, or the outcome would be "VT_BSTR toy". In the second, On
// Error Resume Next must not swallow the abort, and the empty loop makes no calls, so the loop
// itself has to poll the check.
TEST_F(VBScriptObjects, AbortCheckStopsAtCallsAndLoops) {
  EXPECT_EQ(outcome(*engine, "toy.Stop\nr = toy.Name"), "aborted");
  // Needed between the two scripts: stopRequested stays true on the used Toy, and the second
  // script could then be stopped before it reached its loop.
  SetUp();
  EXPECT_EQ(outcome(*engine, "On Error Resume Next\ntoy.Stop\nDo\nLoop"), "aborted");
}

// On Error Resume Next is there on purpose: if running out of time were an ordinary error, the
// script would ignore it and loop on for ever. Unlike an abort, a timeout is reported as Failed,
// with its own HRESULT.
TEST_F(VBScriptObjects, RunawayLoopEndsAtTheTimeLimit) {
  engine->setTimeBudget([] { return std::chrono::milliseconds(50); });
  ScriptError error;
  EXPECT_EQ(engine->run("On Error Resume Next\nDo\nx = x + 1\nLoop", "loop", &error), RunResult::Failed);
  EXPECT_EQ(error.hr, qm::script::kScriptTimedOut);
}

// How late past its budget a run may stop (built-ins check it every millisecond or so; the rest
// is room for a busy machine, and sanitizers slow each step), grown with the machine's load where
// it is used: at a load of 60 on 8 cores a call ended 438 ms past its budget.
constexpr std::chrono::milliseconds kStopSlack{qm::testing::kSanitized ? 1000 : 250};

// Built-ins on huge inputs stop with the run's time budget, as a loop does (the memory limit is
// large, so that only time can stop them). The inputs are made by an earlier run without a limit.
TEST(VBScriptEngine, BuiltinsOnHugeInputsMeetTheTimeBudget) {
  struct BuiltinCase {
    const char* family;
    // The s, q, a and b in these calls are globals left in the engine by the inputs run further
    // down.
    const char* call;
  } cases[] = {
      {"InStr", "x = InStr(s, q)"},       {"InStr text compare", "x = InStr(1, s, q, 1)"},
      {"InStrRev", "x = InStrRev(s, q)"}, {"Replace", "x = Replace(s, q, \"\")"},
      {"Split", "x = Split(s, q)"},       {"Filter", "x = Filter(b, q)"},
      {"Join", "x = Join(a, \",\")"},
  };
  qm::script::VBScriptOptions options;
  // 2 GiB. The shift is done in std::size_t because 2 << 30 does not fit in a 32-bit int.
  options.memoryLimit = std::size_t{2} << 30;
  auto engine = qm::script::createVBScriptEngine(options);
  ScriptError error;
  // The inputs are built to be slow. s has no "b", so q is never found, yet a plain search from
  // the front compares 2,000,000 equal letters at each of 2,000,000 starting places, some 4 *
  // 10^12 steps. Join gets 8,000,001 empty elements instead. The test stops here if this run
  // fails, as the calls would then work on Empty and finish at once.
  ASSERT_EQ(
      engine->run("s = String(4000000, \"a\")\nq = String(2000000, \"a\") & \"b\"\nReDim a(8000000)\nb = Array(s, s)",
                  "inputs", &error),
      RunResult::Completed)
      << error.message;
  constexpr std::chrono::milliseconds kBudget{150};
  // Installed only after the inputs exist, as making them may take longer than 150 ms. The one
  // function then serves the runs of all the rows.
  engine->setTimeBudget([&] { return kBudget; });
  for (const BuiltinCase& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->run(std::string("On Error Resume Next\n") + c.call, "builtin", &error), RunResult::Failed)
        << c.family;
    // Taken straight after the run so that the checks and their messages are not counted. The
    // steady clock keeps a change of the system time out of the measurement.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.hr, qm::script::kScriptTimedOut) << c.family << ": " << error.message;
    EXPECT_EQ(error.line, 2) << c.family << ": the line of the call";
    // Only lateness is limited. Before any allowance for load the bound is 150 + 250 = 400 ms, or
    // 1150 ms under sanitizers. A built-in that looked at the clock only when finished would
    // overrun it by far.
    EXPECT_LT(took, kBudget + qm::testing::roomForLoad(kStopSlack))
        << c.family << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

// IsNumeric reads as CDbl does, in the script's locale (under German, "1,5" is one and a half);
// Timer has its fraction of a second; TypeName names the runtime's own objects as their type
// libraries do.
TEST(VBScriptEngine, LocaleTimerAndTypeNames) {
  // 1031 is the locale id for German and 1033 for US English; rows that depend on a locale set it
  // themselves. The Timer row spins until the value changes, then accepts a step under half a
  // second or a value with a fraction, so a clock of whole seconds that steps by 1 fails it. In
  // "a0a" the middle 0 is the upper bound of Items for a single entry.
  const Case cases[] = {
      {"IsNumeric follows SetLocale", "SetLocale 1031\nr = IsNumeric(\"1,5\")", "VT_BOOL True"},
      {"and so does CDbl beside it", "SetLocale 1031\nr = CDbl(\"1,5\") * 2", "VT_R8 3"},
      {"text that is no number under German", "SetLocale 1031\nr = IsNumeric(\"1,5x\")", "VT_BOOL False"},
      {"English reads the point", "SetLocale 1033\nr = IsNumeric(\"1.5\")", "VT_BOOL True"},
      {"Timer moves on in fractions of a second",
       "t = Timer\nDo\nu = Timer\nLoop While u = t\nr = (u - t) < 0.5 Or (u - Int(u)) <> 0", "VT_BOOL True"},
      {"a RegExp", "r = TypeName(New RegExp)", "VT_BSTR IRegExp2"},
      {"a Dictionary", "r = TypeName(CreateObject(\"Scripting.Dictionary\"))", "VT_BSTR Dictionary"},
      {"a Dictionary's Keys with and without parentheses",
       "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nk = d.Keys\nr = k(0) & UBound(d.Items()) & "
       "d.Keys()(0)",
       "VT_BSTR a0a"},
      {"a match collection and a match",
       "Set re = New RegExp\nre.Pattern = \"a\"\nSet m = re.Execute(\"a\")\nr = TypeName(m) & \" \" & "
       "TypeName(m(0))",
       "VT_BSTR IMatchCollection2 IMatch2"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what;
  }
}

// Error 7 is the language's out of memory. These scripts ask for far more than the limit, so the
// exact bookkeeping per value does not matter, but the line does: it must be that of the statement
// that asked for the memory.
TEST(VBScriptEngine, MemoryBudgetRefusesHugeValues) {
  qm::script::VBScriptOptions options;
  // 1 MiB, or 1,048,576 bytes. A text of 100,000 characters takes about 200,000 bytes in UTF-16,
  // so five of them fit and the sixth does not, well before the loop's 1001 are made.
  options.memoryLimit = 1u << 20;
  const Case cases[] = {
      {"a huge array", "ReDim a(10000000)", "error 7 line 1"},
      {"a text doubling without end", "s = \"x\"\nDo\ns = s & s\nLoop", "error 7 line 3"},
      {"Space past the budget", "s = Space(10000000)", "error 7 line 1"},
      // The limit holds for what the run keeps in all, not only for each value.
      {"many texts that each fit", "Dim a(1000)\nFor i = 0 To 1000\na(i) = String(100000, \"x\")\nNext",
       "error 7 line 3"},
      {"many arrays that each fit", "Dim a(100)\nFor i = 0 To 100\nReDim b(10000)\na(i) = b\nNext", "error 7 line 3"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine(options);
    EXPECT_EQ(outcome(*engine, c.code), c.expected) << c.what;
  }
}

// A value the host hands in past the budget makes the run fail instead of the process growing.
TEST(VBScriptEngine, HostValuePastTheBudgetFailsTheRun) {
  qm::script::VBScriptOptions options;
  options.memoryLimit = 1u << 20;
  auto engine = qm::script::createVBScriptEngine(options);
  // 1,048,576 characters, which as a BSTR of two bytes each take about twice the whole budget.
  qm::com::Variant big(std::string(1u << 20, 'x'));
  engine->putGlobal("big", *big.Get());
  EXPECT_EQ(outcome(*engine, "r = 1"), "error 7 line 0");
}

// A value the host hands in that cannot be copied makes the run fail with the copy's error
// (DISP_E_BADVARTYPE) instead of the script finding the global Empty.
TEST(VBScriptEngine, HostValueThatCannotBeCopiedFailsTheRun) {
  auto engine = qm::script::createVBScriptEngine();
  VARIANT record;
  VariantInit(&record);
  // Only the type tag is set, with no record behind it, so nothing here may read the value as a
  // record or clear it.
  record.vt = VT_RECORD;  // a type no VARIANT copy takes
  engine->putGlobal("odd", record);
  EXPECT_EQ(outcome(*engine, "r = IsEmpty(odd)"), "error 0x80020008 line 0");
}

}  // namespace
