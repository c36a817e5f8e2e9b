// Text codecs of the page objects and the script page compiler, as tables of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/pages/asp_compiler.h"
#include "platform/pages/url_codec.h"
#include "platform/testing/temp_folder.h"

namespace qm::pages {
namespace {

TEST(UrlCodec, Decoding) {
  struct Case {
    const char* what;
    const char* in;
    bool plus;
    std::string out;
  } cases[] = {
      {"plain", "abc", true, "abc"},
      {"percent escape", "a%20b%2fc", true, "a b/c"},
      {"plus is space in forms", "a+b", true, "a b"},
      {"plus kept when asked", "a+b", false, "a+b"},
      {"escape's %u form", "%u00e9t%u00E9", true, "\xC3\xA9t\xC3\xA9"},
      {"%u surrogate pair joins", "%uD83D%uDE00", true, "\xF0\x9F\x98\x80"},
      {"lone %u surrogate is U+FFFD", "%uD83Dx", true, "\xEF\xBF\xBDx"},
      {"bad escape stays", "100%", true, "100%"},
      {"bad hex stays", "%zz%u12", true, "%zz%u12"},
      {"raw bytes of escapes kept for the BSTR step", "%FF", true, "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlDecode(c.in, c.plus), c.out) << c.what;
}

TEST(UrlCodec, PairsCookiesAndSubkeys) {
  auto pairs = parseUrlEncoded("a=1&&b&A=2&c=x%3Dy=z");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1].name, "b");
  EXPECT_EQ(pairs[1].value, "");
  EXPECT_EQ(pairs[2].name, "A");
  EXPECT_EQ(pairs[3].value, "x=y=z");

  auto cookies = parseCookieHeader(" s = a%20b ; t=k1=v1&k2=v%202;flag; =x ");
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0].name, "s");
  EXPECT_EQ(cookies[0].value, " a%20b") << "values stay exactly as sent";
  EXPECT_EQ(cookies[1].value, "k1=v1&k2=v%202");
  EXPECT_EQ(cookies[2].name, "flag");

  auto subkeys = parseCookieSubkeys("k1=v1&k2=v%202&k3=%25");
  ASSERT_EQ(subkeys.size(), 3u);
  EXPECT_EQ(subkeys[1].value, "v 2");
  EXPECT_EQ(subkeys[2].value, "%") << "decoded once, not twice";
  EXPECT_TRUE(parseCookieSubkeys("plain").empty());
}

TEST(UrlCodec, Encoding) {
  struct Case {
    const char* what;
    std::string (*encode)(std::string_view);
    std::string in, out;
  } cases[] = {
      {"URLEncode keeps letters and digits", urlEncode, "aZ09", "aZ09"},
      {"URLEncode space and punctuation", urlEncode, "a b-c.d/é", "a+b%2Dc%2Ed%2F%C3%A9"},
      {"HTMLEncode", htmlEncode, "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"cookie value keeps safe text", cookieEncode, "abc-1.2_x", "abc-1.2_x"},
      {"cookie value escapes separators", cookieEncode, "a;b c,d=e&f%", "a%3Bb%20c%2Cd%3De%26f%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(c.in), c.out) << c.what;
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

class PageCompiler : public ::testing::Test {
 protected:
  void SetUp() override {
    temp.emplace("qm_pages_compiler");
    root = temp->path();
    std::filesystem::create_directories(root / "inc");
    write("inc/lib.inc", "<% function twice(x) {\n  return x + x;\n} %>");
    write("inc/nested.inc", "N<!-- #include file=\"lib.inc\" -->");
    write("inc/self.inc", "<!-- #include file=\"self.inc\" -->");
  }
  void TearDown() override { temp.reset(); }
  void write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
  // Compiles a page whose code is JScript (the language named unless the page names its own).
  CompiledPage compile(const std::string& text) {
    std::string page = text.find("<%@") == std::string::npos ? "<%@ LANGUAGE=\"JScript\" %>" + text : text;
    return compilePageText(page, root / "page.asp", root);
  }
  std::optional<qm::testing::TempFolder> temp;
  std::filesystem::path root;
};

TEST_F(PageCompiler, TextCodeAndExpressions) {
  CompiledPage page = compile("<p>Hi</p>\n<% var a = 1; %><%= a + 1 %>!");
  ASSERT_EQ(page.texts.size(), 2u);
  EXPECT_EQ(page.texts[0], "<p>Hi</p>\n");
  EXPECT_EQ(page.texts[1], "!");
  EXPECT_NE(page.code.find("Response.Write( a + 1 \n);"), std::string::npos) << page.code;
}

// Without a directive a page is VBScript: its text and expressions are written as VBScript.
TEST_F(PageCompiler, PagesWithoutADirectiveAreVBScript) {
  CompiledPage page = compilePageText("<p>\n<% x = 1 %><%= x %>", root / "page.asp", root);
  EXPECT_EQ(page.language, PageLanguage::VBScript);
  EXPECT_NE(page.code.find("Response.Write QmPageText_(0)"), std::string::npos) << page.code;
  EXPECT_NE(page.code.find("Response.Write  x "), std::string::npos) << page.code;
  EXPECT_EQ(compile("<% var a; %>").language, PageLanguage::JScript);
}

TEST_F(PageCompiler, LinesMapBackToThePage) {
  CompiledPage page = compile("line1\nline2\n<% var a;\nvar b;\nbad(); %>\ntext\n<%= c // note\n%>");
  // Find the generated line holding "bad();" and the one holding "c // note".
  auto lineOf = [&](const std::string& needle) {
    std::size_t at = page.code.find(needle);
    return 1 + static_cast<int>(std::count(page.code.begin(), page.code.begin() + static_cast<long>(at), '\n'));
  };
  EXPECT_EQ(page.where(lineOf("bad();")).line, 5);
  EXPECT_EQ(page.where(lineOf("c // note")).line, 7);
  EXPECT_EQ(page.where(lineOf("bad();")).file, "/page.asp");
}

TEST_F(PageCompiler, Includes) {
  CompiledPage page = compile("A<!-- #include virtual=\"/inc/nested.inc\" -->B\n<% x(); %>");
  EXPECT_NE(page.code.find("function twice"), std::string::npos);
  ASSERT_GE(page.texts.size(), 3u);
  EXPECT_EQ(page.texts[1], "N");
  std::size_t at = page.code.find("return x + x;");
  int line = 1 + static_cast<int>(std::count(page.code.begin(), page.code.begin() + static_cast<long>(at), '\n'));
  EXPECT_EQ(page.where(line).file, "/inc/lib.inc");
  EXPECT_EQ(page.where(line).line, 2);
  at = page.code.find("x();");
  line = 1 + static_cast<int>(std::count(page.code.begin(), page.code.begin() + static_cast<long>(at), '\n'));
  EXPECT_EQ(page.where(line).file, "/page.asp");
  EXPECT_EQ(page.where(line).line, 2);
  EXPECT_EQ(compile("<!-- an ordinary comment -->").texts.at(0), "<!-- an ordinary comment -->");
}

TEST_F(PageCompiler, Refusals) {
  struct Case {
    const char* what;
    const char* text;
    const char* messagePart;
    int line;
  } cases[] = {
      {"page in a third language", "\n<%@ LANGUAGE=\"PerlScript\" %>", "JScript and VBScript pages only", 2},
      {"server script in another language than the page's",
       "<%@ LANGUAGE=\"JScript\" %>\n<script runat=\"server\" language=\"VBScript\">x</script>",
       "mixes script languages", 2},
      {"directive after code", "<% a = 1 %>\n<%@ LANGUAGE=\"JScript\" %>", "must come first", 2},
      {"unterminated block", "a\nb <% x", "without its", 2},
      {"include outside the site", "<!-- #include file=\"../../etc/passwd\" -->", "outside the site", 1},
      {"virtual include outside the site", "<!-- #include virtual=\"/../x\" -->", "outside the site", 1},
      {"missing include", "\n\n<!-- #include file=\"none.inc\" -->", "was not found", 3},
      {"include of itself", "<!-- #include virtual=\"/inc/self.inc\" -->", "nested too deep", 1},
  };
  for (const auto& c : cases) {
    try {
      compile(c.text);
      ADD_FAILURE() << c.what << ": compiled";
    } catch (const PageCompileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.what << ": " << e.what();
      EXPECT_EQ(e.where().line, c.line) << c.what;
    }
  }
  for (const char* language : {"JScript", "javascript", "ECMAScript"})
    EXPECT_NO_THROW(compile(std::string("<%@ Language=") + language + " %>x")) << language;
}

}  // namespace
}  // namespace qm::pages
