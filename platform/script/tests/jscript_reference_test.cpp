// JScript as its reference documents it, where the engine underneath answers otherwise: dates read
// from and written in the classic text forms, the language's own errors with their numbers and
// descriptions, Error(number, description), the engine's version functions and conditional
// compilation, getYear, parseInt's octal, the String HTML methods and eval's syntax errors.
// Expected values are the reference's answers (local time is UTC here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

// Runs code that leaves its answer in `r` and gives the answer as text.
std::string answer(const std::string& code) {
  // Each call creates an engine of its own with default options and drops it on return, so the
  // rows of the table below do not hand an engine on to one another and a row has to set up
  // whatever it uses itself.
  auto engine = qm::script::createJScriptEngine();
  ScriptError error;
  // The newline matters: most snippets end without a semicolon, and the line break lets the
  // language insert one, where `r = 'x'.big() r = String(r);` on one line would be a syntax error.
  // Converting inside the script gives the text by the language's own rules, so the number
  // 946684800000, `true` and `NaN` come out as a script would print them and not as a COM
  // conversion of a number or boolean would.
  const RunResult result = engine->run(code + "\nr = String(r);", "test", &error);
  // A script that does not complete still yields a text. It matches no expected value in the
  // table, so the comparison fails and prints the script's own error message in place of the
  // answer.
  if (result != RunResult::Completed) return "failed: " + error.message;
  qm::com::Variant r;
  engine->getGlobal("r", r.Get());
  std::string text;
  // `r` was made a string by the appended line, so this is reached only when the value cannot be
  // read back as text; the type name in angle brackets then shows in the failed comparison what
  // came back instead.
  if (FAILED(r.ToUtf8(&text))) return "<" + qm::com::VarTypeName(r.Type()) + ">";
  return text;
}

// The number and description of the error `statement` throws, as "number|description".
std::string caught(const std::string& statement) {
  // `statement` is pasted in front of a semicolon, so it comes without one. It must also parse: a
  // syntax error would stop the whole script before `try` is entered, which is why the syntax
  // error rows wrap their text in `eval`. The mask keeps the low 16 bits, the error code, and
  // drops the facility in the upper half: 0x800A1391 & 0xFFFF is 0x1391, or 5009. The parentheses
  // are needed because `+` binds tighter than `&`. A statement that throws nothing gives 'no
  // error', which no row expects.
  return "try { " + statement + "; r = 'no error'; } catch (e) { r = (e.number & 0xFFFF) + '|' + e.description; }";
}

// The zone is set before the first engine is created because many rows depend on local time.
// '1/2/2000' is read as local midnight, and 946771200000 is that moment in UTC; one hour east it
// would be 3600000 less. The setting applies to the whole process and is not restored afterwards.
TEST(JScriptReference, AnswersAsTheReferenceGivesThem) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A row is either code that assigns `r` or a statement wrapped by `caught`. For the zone row,
  // 10:00 at UTC+0100 is 09:00 UTC, so 946684800000 + 9 * 3600000 = 946717200000. In the negation
  // row the comment's `!` becomes code, so `!false` gives true; an engine that skipped the comment
  // would answer false.
  const struct {
    // Used only in the failure message, to tell which row went wrong.
    const char* what;
    // An owning string, because `caught` returns a temporary that a plain pointer would outlive.
    std::string code;
    // Numbers and booleans are written as text too, since `answer` returns only text; the
    // comparison with its `std::string` is by content.
    const char* expected;
  } cases[] = {
      {"Date.parse of a long date in UTC", "r = Date.parse('Jan 1, 2000 00:00:00 UTC')", "946684800000"},
      {"a short date, month first", "r = new Date('1/2/2000').getTime()", "946771200000"},
      {"a short date with dashes", "r = new Date('1-2-2000').getTime()", "946771200000"},
      {"a long date without commas", "r = new Date('July 10 1995').getTime()", "805334400000"},
      {"a date as mail and the web write it", "r = new Date('Sun, 02 Jan 2000 00:00:00 GMT').getTime()",
       "946771200000"},
      {"a wrong day of the week is left aside", "r = new Date('Tuesday November 9 1996').getDate()", "9"},
      {"two letters of a month name are the last month they begin", "r = new Date('Ju 4 1999').getMonth()", "6"},
      {"a time with PM", "r = new Date('1/2/2000 10:11 PM').getHours()", "22"},
      {"a zone offset", "r = Date.parse('Jan 1 2000 10:00 UTC+0100')", "946717200000"},
      {"PM after 12 is an error", "r = isNaN(Date.parse('1/1/2000 23:15 PM'))", "true"},
      {"two years are an error", "r = isNaN(Date.parse('1/1/2000 1/2/2000'))", "true"},
      {"ISO dates still read", "r = Date.parse('2000-01-02T00:00:00Z')", "946771200000"},
      {"toString", "r = String(new Date(2000, 0, 2))", "Sun Jan 2 00:00:00 UTC 2000"},
      {"toString reads back", "var d = new Date(2000, 5, 7, 8, 9, 10); r = Date.parse(String(d)) == d.getTime()",
       "true"},
      {"toUTCString", "r = new Date(0).toUTCString()", "Thu, 1 Jan 1970 00:00:00 UTC"},
      {"toGMTString", "r = new Date(0).toGMTString()", "Thu, 1 Jan 1970 00:00:00 UTC"},
      {"toDateString", "r = new Date(2000, 0, 2).toDateString()", "Sun Jan 2 2000"},
      {"toTimeString", "r = new Date(2000, 0, 2, 13, 5, 9).toTimeString()", "13:05:09 UTC"},
      {"toLocaleDateString", "r = new Date(2000, 0, 2).toLocaleDateString()", "Sunday, January 02, 2000"},
      {"toLocaleTimeString", "r = new Date(2000, 0, 2, 13, 5, 9).toLocaleTimeString()", "1:05:09 PM"},
      {"toLocaleString", "r = new Date(2000, 0, 2).toLocaleString()", "Sunday, January 02, 2000 12:00:00 AM"},
      {"toISOString keeps the ISO form", "r = new Date(0).toISOString()", "1970-01-01T00:00:00.000Z"},
      {"an undefined name", caught("undefinedVar123"), "5009|'undefinedVar123' is undefined"},
      {"a member of null", caught("null.x"), "5007|'null' is null or not an object"},
      {"a number called", caught("5()"), "5002|Function expected"},
      {"toFixed past 20 digits", caught("(5).toFixed(101)"), "5026|The number of fractional digits is out of range"},
      {"toPrecision of 0", caught("(5).toPrecision(0)"), "5027|The precision is out of range"},
      {"decoding a broken escape", caught("decodeURIComponent('%')"),
       "5025|The URI to be decoded is not a valid encoding"},
      {"encoding a lone surrogate", caught("encodeURIComponent('\\uD800')"),
       "5024|The URI to be encoded contains an invalid character"},
      {"Error(number, description)",
       "var e = new Error(42, 'msg'); r = e.number + '|' + e.description + '|' + e.message + '|' + (e instanceof "
       "Error)",
       "42|msg|msg|true"},
      {"Error(number, description) thrown and caught",
       "try { throw new Error(7, 'mine'); } catch (e) { r = e.number + '|' + e.description }", "7|mine"},
      {"an error of the language is an Error",
       "try { null.x } catch (e) { r = e instanceof Error && e instanceof TypeError }", "true"},
      {"the engine's version",
       "r = ScriptEngine() + ' ' + ScriptEngineMajorVersion() + '.' + ScriptEngineMinorVersion()", "JScript 5.8"},
      {"the engine's build", "r = ScriptEngineBuildVersion() > 0", "true"},
      {"conditional compilation takes the JScript text", "r = 'plain'; /*@cc_on r = 'jscript'; @*/", "jscript"},
      {"@if on @_jscript", "/*@cc_on @if (@_jscript) r = 'yes'; @else @*/ r = 'no'; /*@end @*/", "yes"},
      {"the negation idiom", "r = /*@cc_on!@*/false", "true"},
      {"@_jscript_version and @elif",
       "/*@cc_on @if (@_jscript_version >= 5.5) r = 'new'; @elif (@_jscript) r = 'old'; @else @*/ r = 'none'; /*@end "
       "@*/",
       "new"},
      {"@set", "/*@cc_on @set @n = 3 @*/ /*@if (@n == 3) r = 'set'; @else @*/ r = 'unset'; /*@end @*/", "set"},
      {"without @cc_on such comments are comments", "r = 'plain'; /*@ r = 'jscript'; @*/", "plain"},
      {"getYear in 2000 gives four digits", "r = new Date(2000, 0, 2).getYear()", "2000"},
      {"getYear in 1996 gives the year less 1900", "r = new Date(1996, 5, 1).getYear()", "96"},
      {"getYear in 1900", "r = new Date(1900, 0, 1).getYear()", "0"},
      {"getYear before 1900 gives four digits", "r = new Date(1825, 0, 1).getYear()", "1825"},
      {"getYear in 2025", "r = new Date(2025, 0, 1).getYear()", "2025"},
      {"getYear of an invalid date", "r = new Date(NaN).getYear()", "NaN"},
      {"parseInt with a leading 0 reads octal", "r = parseInt('010')", "8"},
      {"parseInt of a leading 0 stops at 8", "r = parseInt('08')", "0"},
      {"parseInt with 0x reads hexadecimal", "r = parseInt('0x1F')", "31"},
      {"parseInt with radix 10 reads decimal", "r = parseInt('010', 10)", "10"},
      {"parseInt without a leading 0", "r = parseInt('19abc')", "19"},
      {"anchor", "r = 'This is an anchor'.anchor('Anchor1')", "<A NAME=\"Anchor1\">This is an anchor</A>"},
      {"big", "r = 'x'.big()", "<BIG>x</BIG>"},
      {"blink", "r = 'x'.blink()", "<BLINK>x</BLINK>"},
      {"bold", "r = 'x'.bold()", "<B>x</B>"},
      {"fixed", "r = 'x'.fixed()", "<TT>x</TT>"},
      {"fontcolor", "r = 'This is a string'.fontcolor('red')", "<FONT COLOR=\"red\">This is a string</FONT>"},
      {"fontsize", "r = 'This is a string'.fontsize(-1)", "<FONT SIZE=\"-1\">This is a string</FONT>"},
      {"italics", "r = 'x'.italics()", "<I>x</I>"},
      {"link", "r = 'This is a hyperlink'.link('http://www.microsoft.com')",
       "<A HREF=\"http://www.microsoft.com\">This is a hyperlink</A>"},
      {"small", "r = 'x'.small()", "<SMALL>x</SMALL>"},
      {"strike", "r = 'x'.strike()", "<STRIKE>x</STRIKE>"},
      {"sub", "r = 'x'.sub()", "<SUB>x</SUB>"},
      {"sup", "r = 'x'.sup()", "<SUP>x</SUP>"},
      {"an HTML method of a number's text", "r = String(5).bold()", "<B>5</B>"},
      {"a syntax error in eval carries its number", caught("eval('var a = 1 2')"), "1004|Expected ';'"},
      {"a declaration without a name in eval", caught("eval('var = 1')"), "1010|Expected identifier"},
      {"an unclosed string in eval", caught("eval(\"var s = 'abc\")"), "1015|Unterminated string constant"},
      {"a syntax error in eval is a SyntaxError",
       "try { eval('var a = 1 2') } catch (e) { r = e instanceof SyntaxError }", "true"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run reports
  // every row that differs, each with its description and script.
  for (const auto& c : cases) EXPECT_EQ(answer(c.code), c.expected) << c.what << "\n" << c.code;
}

}  // namespace
