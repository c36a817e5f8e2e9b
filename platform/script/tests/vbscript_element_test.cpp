// Reading and writing array elements by their subscripts: literal, variable and converted
// subscripts, arrays of more dimensions than most scripts use, subscripts out of range (error 9
// in the language) and elements passed to a procedure by reference.
#include <gtest/gtest.h>

#include <string>

#include "platform/script/script_engine.h"
#include "platform/script/tests/vbscript_outcome.h"

namespace {

TEST(VBScriptElements, SubscriptsOfEveryKind) {
  const char* arrays = "Dim a(2), m(1, 1, 1, 1, 1)\na(0) = \"zero\"\na(1) = \"one\"\na(2) = \"two\"\n";
  const Case cases[] = {
      {"a literal subscript", "r = a(1)", "VT_BSTR one"},
      {"a variable subscript", "i = 2\nr = a(i)", "VT_BSTR two"},
      {"a computed subscript", "i = 1\nr = a(i + 1) & a(i - 1)", "VT_BSTR twozero"},
      {"a Byte and a Long subscript", "r = a(CByte(1)) & a(CLng(2))", "VT_BSTR onetwo"},
      {"a Double subscript is rounded", "r = a(1.6) & a(0.4)", "VT_BSTR twozero"},
      {"a text subscript is converted", "r = a(\"1\")", "VT_BSTR one"},
      {"five dimensions", "m(1, 0, 1, 0, 1) = 7\nm(0, 1, 0, 1, 0) = 8\nr = m(1, 0, 1, 0, 1) & m(0, 1, 0, 1, 0)",
       "VT_BSTR 78"},
      {"five dimensions, one out of range", "r = m(1, 0, 2, 0, 1)", "error 9 line 5"},
      {"past the upper bound", "r = a(3)", "error 9 line 5"},
      {"below the lower bound", "r = a(-1)", "error 9 line 5"},
      {"too many subscripts", "r = a(1, 1)", "error 9 line 5"},
      {"an element passed by reference", "Sub S(x)\nx = \"changed\"\nEnd Sub\nS a(1)\nr = a(1)", "VT_BSTR changed"},
      {"an element of five dimensions passed by reference",
       "Sub S(x)\nx = 5\nEnd Sub\nS m(1, 1, 0, 0, 1)\nr = m(1, 1, 0, 0, 1)", "VT_I2 5"},
  };
  for (const Case& c : cases) {
    auto engine = qm::script::createVBScriptEngine();
    EXPECT_EQ(outcome(*engine, std::string(arrays) + c.code), c.expected) << c.what << "\n" << c.code;
  }
}

}  // namespace
