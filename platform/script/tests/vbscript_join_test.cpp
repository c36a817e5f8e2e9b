// The & operator over runs of operands of every kind: each operand becomes text as the
// language's reference writes it (Booleans as True and False, numbers without group separators,
// Null and Empty as nothing, an object by its default value), and a run of Null alone is Null. And
// the + operator over runs that start with texts: texts and Empty join, numbers add, Null is Null.
#include <gtest/gtest.h>

#include <string>

#include "platform/script/script_engine.h"
#include "platform/script/tests/vbscript_outcome.h"

namespace {

TEST(VBScriptJoin, RunsOfAmpersandOverEveryOperandKind) {
  const char* classes =
      "Class WithDefault\nPublic Default Property Get Value : Value = \"d\" : End Property\nEnd Class\n";
  const Case cases[] = {
      {"texts", "r = \"a\" & \"b\" & \"c\"", "VT_BSTR abc"},
      {"empty texts", "r = \"\" & \"\" & \"\"", "VT_BSTR "},
      {"Empty variables join as nothing", "Dim e1, e2\nr = e1 & \"a\" & e2 & \"b\"", "VT_BSTR ab"},
      {"Null alone is Null", "r = Null & Null & Null", "VT_NULL"},
      {"Null among texts joins as nothing", "r = Null & \"a\" & Null & \"b\"", "VT_BSTR ab"},
      {"Null with Empty is a text", "Dim e\nr = Null & e & Null", "VT_BSTR "},
      {"Booleans", "r = True & \"|\" & False & \"|\" & (1 = 1)", "VT_BSTR True|False|True"},
      {"Byte, Integer and Long", "r = CByte(255) & \"|\" & CInt(-32768) & \"|\" & CLng(-2147483647) & \"|\" & 0",
       "VT_BSTR 255|-32768|-2147483647|0"},
      {"a Long past an Integer", "r = 40000 & \"|\" & -40000 & \"|\" & 2147483647", "VT_BSTR 40000|-40000|2147483647"},
      {"Doubles", "r = 2.5 & \"|\" & -0.125 & \"|\" & 1E+20 & \"|\" & 1 / 3",
       "VT_BSTR 2.5|-0.125|1E+20|0.333333333333333"},
      {"whole Doubles", "r = 120# & \"|\" & -7# & \"|\" & 0#", "VT_BSTR 120|-7|0"},
      {"Singles", "r = CSng(1.5) & \"|\" & CSng(3) & \"|\" & CSng(1) / 3", "VT_BSTR 1.5|3|0.3333333"},
      {"a Currency", "r = CCur(1.5) & \"|\" & CCur(-2)", "VT_BSTR 1.5|-2"},
      {"numbers first", "r = 1 & 2 & 3", "VT_BSTR 123"},
      {"variables of every kind", "s = \"x\"\nn = 5\nd = 2.5\nb = False\nDim e\nr = s & n & d & b & e & Null & s",
       "VT_BSTR x52.5Falsex"},
      {"a variable holding an object", "Set o = New WithDefault\nr = \"a\" & o & \"b\" & o", "VT_BSTR adbd"},
      {"operands passed by reference", "r = Empty\nSub S(a, b)\nr = a & \"-\" & b & \"-\" & a\nEnd Sub\nS 5, True",
       "VT_BSTR 5-True-5"},
      {"an object's default value", "Set o = New WithDefault\nr = o & \"|\" & o & \"!\"", "VT_BSTR d|d!"},
      {"an array is a type mismatch", "Dim a(1)\nr = \"a\" & a & \"b\"", "error 13 line 5"},
      {"a long run", "r = Len(String(100, \"a\") & String(100, \"b\") & String(100, \"c\") & 1.5)", "VT_I4 303"},
      {"a long run keeps its order", "r = Mid(String(100, \"a\") & String(100, \"b\") & \"c\" & True, 199, 7)",
       "VT_BSTR bbcTrue"},
      {"a run after a sum", "r = 1 + 2 & 3 & 4 - 1 & \"x\"", "VT_BSTR 333x"},
      {"a run of twenty operators",
       "r = 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18 + 19 + 20 & \"|\" & 0",
       "VT_BSTR 210|0"},
      {"byte strings join by their bytes", "r = LenB(ChrB(65) & ChrB(66) & ChrB(67))", "VT_I4 3"},
      {"a byte string among texts", "r = LenB(\"ab\" & ChrB(65) & \"c\")", "VT_I4 7"},
      {"two bytes of a run make one character", "r = AscW(ChrB(65) & ChrB(0) & \"\")", "VT_I2 65"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, std::string(classes) + c.code), c.expected) << c.what << "\n" << c.code;
  }
}

// The reference's rules for +: two texts join; a text and a number add, the text read as a number;
// one Empty operand leaves the other as it is; Null makes Null. A run is taken operand by operand
// with these rules, whatever its length.
TEST(VBScriptJoin, RunsOfPlusFromTexts) {
  const char* classes =
      "Class WithDefault\nPublic Default Property Get Value : Value = \"d\" : End Property\nEnd Class\n";
  const Case cases[] = {
      {"texts join", "r = \"a\" + \"b\" + \"c\"", "VT_BSTR abc"},
      {"Empty leaves the text as it is", "Dim e\nr = \"a\" + e + \"b\" + e", "VT_BSTR ab"},
      {"Empty first", "Dim e\nr = e + \"a\" + \"b\"", "VT_BSTR ab"},
      {"texts that read as numbers join", "r = \"1\" + \"2\" + \"3\"", "VT_BSTR 123"},
      {"a number after texts adds", "r = \"1\" + \"2\" + 3", "VT_R8 15"},
      {"and a text after that adds too", "r = \"1\" + 2 + \"3\" + \"4\"", "VT_R8 10"},
      {"a text that is no number meets a number", "r = \"a\" + \"b\" + 1", "error 13 line 4"},
      {"Null among texts", "r = \"a\" + \"b\" + Null + \"c\"", "VT_NULL"},
      {"an object whose default value is a text", "Set o = New WithDefault\nr = \"a\" + o + \"b\" + o", "VT_BSTR adbd"},
      {"variables", "s = \"x\"\nt = \"yz\"\nr = s + t + s + t", "VT_BSTR xyzxyz"},
      {"byte strings join by their bytes", "r = LenB(ChrB(65) + ChrB(66) + ChrB(67))", "VT_I4 3"},
      {"a run inside a sum", "r = 1 + (\"2\" + \"3\" + \"4\")", "VT_R8 235"},
      {"a long run", "r = Len(String(300, \"a\") + String(300, \"b\") + \"c\")", "VT_I4 601"},
      {"a long run keeps its order", "r = Mid(String(300, \"a\") + String(300, \"b\") + \"cd\", 299, 5)",
       "VT_BSTR aabbb"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, std::string(classes) + c.code), c.expected) << c.what << "\n" << c.code;
  }
}

}  // namespace
