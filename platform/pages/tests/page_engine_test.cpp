// Script pages over real HTTP on loopback: a web host with the page engine serving a site folder
// written by the test, asked by a small HTTP client. One case checks the answer a remote client
// gets for a failing page through a hand-made exchange, since every socket here is loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/pages/page_engine.h"
#include "platform/script/script_engine.h"
#include "platform/registry/registry.h"
#include "platform/pages/tests/toy_page_object.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/http_server.h"
#include "platform/web/tests/http_test_client.h"

namespace qm::pages {
namespace {

// A page of the tests written in JScript: pages are VBScript unless they name their language.
std::string jscriptPage(const std::string& name, const std::string& text) {
  // The size test comes first because a name under four characters would make size() - 4 wrap
  // round. An include such as inc/lib.inc passes through unchanged, and a page with its own
  // directive keeps it. The directive goes in front without a line break, so the line numbers the
  // tests expect stay those of the page text.
  bool page = name.size() > 4 && name.compare(name.size() - 4, 4, ".asp") == 0;
  return page && text.find("<%@") == std::string::npos ? "<%@ LANGUAGE=\"JScript\" %>" + text : text;
}

// One parsed answer. The status stays 0 when the connection failed or the head never arrived
// whole, so a status check then fails plainly instead of reading rubbish.
struct Answer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // Collects the values of the header lines with this name, compared without regard to case, in
  // the order they arrived. The cookie tests rely on both that order and the count.
  std::vector<std::string> headers(const std::string& name) const {
    std::vector<std::string> out;
    std::string lowerName = name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    for (auto& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t pos = 0;
    // Searching for a line break first skips the status line. The last header has no line break
    // after it, since exchange() cuts the head before the blank line; its end is then npos and the
    // rest of the text is taken.
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      std::size_t end = head.find("\r\n", pos);
      std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      std::size_t colon = line.find(':');
      // A line without a colon has no name to compare, so it is passed over.
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == lowerName) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        out.push_back(value);
      }
    }
    return out;
  }
  // Gives the first value, or an empty string both for a missing header and for one with an empty
  // value. Tests that must count a header's lines call headers() instead.
  std::string header(const std::string& name) const {
    auto all = headers(name);
    return all.empty() ? std::string() : all.front();
  }
};

// One request on a fresh connection; reads the whole answer (Content-Length or close).
Answer exchange(std::uint16_t port, const std::string& request) {
  // The read loop below ends at Content-Length or when the server closes, so a request whose
  // answer may come in chunks must ask for "Connection: close", as get() and post() do.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer answer;
  // A refused connection returns the empty Answer with status 0, which the calling test reports as
  // a wrong status.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  // send() may take just a part of the request, so the loop goes on from what was accepted.
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it SIGPIPE
  // would end the whole test program.
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send leaves the loop but not the function, so an answer the server has already sent
    // is still read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[8192];
  // In both variables npos means "not known yet": headEnd until the blank line is seen, wanted
  // until a Content-Length has been read.
  std::size_t headEnd = std::string::npos, wanted = std::string::npos;
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
    // The search runs over everything received so far, because the blank line may be split between
    // two reads. Once it is found, the first half of the condition stops the head from being
    // parsed again.
    if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
      answer.head = raw.substr(0, headEnd);
      std::string length = answer.header("Content-Length");
      // The total is the head, the four bytes of the blank line and the body: a head of 100 bytes
      // with Content-Length 5 gives 109. Without a length wanted stays npos and reading goes on to
      // the close.
      if (!length.empty()) wanted = headEnd + 4 + std::stoul(length);
    }
    if (wanted != std::string::npos && raw.size() >= wanted) break;
  }
  ::close(fd);
  // The connection ended before the blank line, so there is no head to take a status or a body
  // from.
  if (headEnd == std::string::npos) return answer;
  answer.body = raw.substr(headEnd + 4);
  // Tests compare the decoded text, not the chunk framing. A body that does not decode gets the
  // mark "(cut short) " in front, so a comparison fails and shows what had arrived.
  if (answer.header("Transfer-Encoding") == "chunked")
    answer.body = qm::http::testing::decodeChunked(answer.body).value_or("(cut short) " + answer.body);
  // In "HTTP/1.1 200 OK" the version and its space take nine characters, so the three digits start
  // at offset 9. The size test makes sure they are there.
  if (answer.head.size() > 12) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// One server and one site folder serve the whole suite. The tests therefore share the log, the
// created objects and the files, and a page that one test writes stays for the later ones unless
// it is removed.
class PagesOverHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that TearDownTestSuite decides when the folder goes, after the server and
    // not at program exit.
    temp_ = new qm::testing::TempFolder("qm_pages_http");
    root_ = temp_->path();
    // The subfolder must exist before the loop, since std::ofstream creates files but not folders.
    std::filesystem::create_directories(root_ / "inc");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the server starts. Includes come from the same list and get no directive.
    for (const auto& [name, text] : pages()) std::ofstream(root_ / name, std::ios::binary) << jscriptPage(name, text);

    PageEngineOptions options;
    // Host threads call this while pages run, possibly several at once, hence the lock around the
    // shared list.
    options.log = [](std::string_view line) {
      std::lock_guard guard(lock_);
      log_.emplace_back(line);
    };
    // Knows a single ProgID and answers "class not registered" for others, which is what
    // bad_object.asp provokes. Scripting.Dictionary is refused here as well, so the dictionary
    // that js_dictionary.asp gets does not come from this callback.
    options.createObject = [](std::string_view progId, IDispatch** out) -> HRESULT {
      if (progId != "Quelmar.Toy") return REGDB_E_CLASSNOTREG;
      auto toy = com::MakeComObject<ToyPageObject>();
      std::lock_guard guard(lock_);
      // The list keeps a reference of its own, and Detach() then hands the local one to the page.
      // Once the page has let go, the count is back at 1, which CreatedObjectsSeeThePage checks.
      toys_.push_back(toy);
      *out = toy.Detach();
      return S_OK;
    };
    http::ServerOptions server;
    server.root = root_;
    // 1u << 20 is 1048576 bytes, the very number the body cap case looks for in the error text;
    // the two must be changed together.
    options.maxResponseBytes = 1u << 20;
    server_ = new http::HttpServer(server);
    // The handler is added before start(), so that no request can arrive while the server cannot
    // run pages.
    server_->addPageHandler(std::make_shared<PageEngine>(options));
    server_->start();
  }
  static void TearDownTestSuite() {
    // The server goes first because its pages use the log, the object list and the folder. The
    // list is then cleared without the lock, which relies on no page running any more.
    delete server_;
    server_ = nullptr;
    toys_.clear();
    delete temp_;
    temp_ = nullptr;
  }

  static std::vector<std::pair<std::string, std::string>> pages() {
    return {
        {"query.asp",
         "<%= Request.QueryString(\"a\") %>|<%= Request.QueryString(\"a\").Count %>|<%= Request(\"B\") %>|"
         "<%= Request.QueryString(\"none\").Count %>|<%= Request.QueryString %>"},
        {"form.asp",
         "<% var s = ''; for (var e = new Enumerator(Request.Form); !e.atEnd(); e.moveNext())"
         " s += e.item() + '=' + Request.Form(e.item()) + ';'; %><%= s %><%= Request.Form.Count %>"},
        {"cookies.asp",
         "<%= Request.Cookies(\"c\") %>|<%= Request.Cookies(\"c\")(\"k2\") %>|<%= Request.Cookies(\"c\").HasKeys %>"
         "<% Response.Cookies(\"out\")(\"x\", \"1 2\"); Response.Cookies(\"solo\", \"v\");"
         " Response.Cookies(\"solo\").Domain = \"example.com\"; %>"},
        {"headers.asp",
         "<% Response.AddHeader(\"X-Test\", \"yes\"); Response.ContentType = \"text/plain\";"
         " Response.Expires = 0; Response.Status = \"201 Made\"; %>ok"},
        {"end.asp", "before<% Response.End(); %>after"},
        {"end_in_try.asp", "a<% try { Response.End(); } catch (e) { Response.Write('caught'); } %>b"},
        {"redirect.asp", "text<% Response.Redirect(\"/query.asp?a=1\"); %>more"},
        {"error.asp", "line1\n<%\nvar x = 1;\nnull.f();\n%>"},
        {"flush_error.asp", "partial<% Response.Flush(); null.x; %>"},
        {"vb.asp", "<%@ LANGUAGE=\"PerlScript\" %>\n<% print \"hi\" %>"},
        {"vb_query.asp",
         "<%@ LANGUAGE=\"VBScript\" %>\n<%\nOption Explicit\nDim q\nq = Request.QueryString(\"q\")\n"
         "If q = \"\" Then q = \"none\"\n%>q=<%= q %>|<%= Request(\"B\") & Request.QueryString(\"q\").Count %>"},
        {"vb_form.asp", "<%@ Language=VBScript %><%= Request.Form(\"f\") & \"|\" & Request.Form.Count %>"},
        {"vb_cookies.asp",
         "<%@ Language=VBScript %><%= Request.Cookies(\"c\")(\"k2\") %><% Response.Cookies(\"out\")(\"x\") = \"1\" %>"},
        {"vb_session.asp", "<%@ Language=VBScript %><% Session(\"n\") = Session(\"n\") + 1 %><%= Session(\"n\") %>"},
        {"vb_end.asp",
         "<%@ Language=VBScript %>before<% For i = 1 To 3\nIf i = 2 Then Response.End\n"
         "Response.Write i\nNext %>after"},
        {"vb_error.asp", "<%@ Language=VBScript %>line1\n<%\nDim x\nx = \"a\" + 1\n%>"},
        {"vb_include.asp", "<%@ Language=VBScript %><!-- #include file=\"inc/vblib.inc\" --><%= Twice(21) %>"},
        {"inc/vblib.inc", "<% Function Twice(x)\nTwice = x * 2\nEnd Function %>"},
        {"vb_script_block.asp",
         "<%@ Language=VBScript %><% Greet \"w\" %><script runat=\"server\" language=\"VBScript\">\n"
         "Sub Greet(who)\nResponse.Write \"hi \" & who\nEnd Sub\n</script>"},
        {"vb_numbers.asp",
         "<%@ Language=VBScript %><% Response.Write 0.1 + 0.2 %>|<%= 1234567890123456 %>|"
         "<% Response.Write (1) & \"x\" %>|<%= CSng(1) / 3 %>"},
        {"js_dictionary.asp",
         "<% var d = Server.CreateObject(\"Scripting.Dictionary\"); d.Add(\"k\", 5); d.Add(\"j\", 7);"
         " Response.Write(d.Count + \":\" + d.Item(\"k\") + d.Exists(\"j\") + d.Exists(\"x\")); %>"},
        {"js_numbers.asp", "<% Response.Write(0.1 + 0.2); %>|<%= String(0.1 + 0.2) %>"},
        {"session.asp",
         "<% var n = Session(\"n\"); n = (n ? n : 0) + 1; Session(\"n\", n); Session('last') = 'p' + n; %>"
         "<%= n %>:<%= Session('last') %>"},
        {"vb_contents.asp",
         "<%@ Language=VBScript %><%\nSession(\"a\") = 1 : Session(\"B\") = \"two\" : Session(\"c\") = 3\n"
         "Session.Contents(\"d\") = 4\nSession.Contents.Remove \"c\"\n"
         "For Each k In Session.Contents : Response.Write k & \"=\" & Session.Contents(k) & \";\" : Next\n"
         "Response.Write Session.Contents.Count & \"|\" & Session.Contents(2) & \"|\" & Session.Contents.Key(3)\n"
         "Session.Contents.RemoveAll\n"
         "Response.Write \"|\" & Session.Contents.Count & \"|\" & IsEmpty(Session(\"a\")) %>"},
        {"js_contents.asp",
         "<% Session('x') = 1; Session('y', 'z'); var out = [];\n"
         "for (var e = new Enumerator(Session.Contents); !e.atEnd(); e.moveNext())\n"
         "  out.push(e.item() + '=' + Session.Contents(e.item()));\n"
         "Session.Contents.Remove('x');\n"
         "Response.Write(out.join(';') + '|' + Session.Contents.Count + '|' + Session.Contents.Key(1)); %>"},
        {"vb_members.asp",
         "<%@ Language=VBScript %><% On Error Resume Next\nSession.LCID = 1031\nResponse.Write Err.Number & \"|\"\n"
         "Err.Clear\nx = Session.LCID\n"
         "Response.Write Err.Number & \"|\" & Session.Contents.Count & \"|\" & Session.Timeout %>"},
        {"js_members.asp",
         "<% var r; try { Session.LCID = 1031; r = 'stored'; } catch (e) { r = e.description; }\n"
         "Response.Write(r + '|' + Session.Contents.Count + '|' + typeof Session.LCID); %>"},
        {"object.asp", "<% var t = Server.CreateObject(\"Quelmar.Toy\"); t.Say('toy sees ' + t.UserAgent); %>"},
        {"object_end.asp",
         "<% var t = Server.CreateObject(\"Quelmar.Toy\"); t.EndResponse(); Response.Write('not shown'); %>"},
        {"bad_object.asp", "<% Server.CreateObject(\"No.Such\"); %>"},
        {"include.asp", "<!-- #include file=\"inc/lib.inc\" --><%= twice(21) %>"},
        {"inc/lib.inc", "<% function twice(x) { return x * 2; } %>"},
        {"inc/bad.inc", "<%\nfunction broken() {\n  return undefinedName;\n}\n%>"},
        {"include_error.asp", "<!-- #include virtual=\"/inc/bad.inc\" -->\n<% broken(); %>"},
        {"syntax.asp", "a\nb\n<% var = ; %>"},
        {"vars.asp",
         "<%= Request.ServerVariables(\"REMOTE_ADDR\") %>|<%= Request.ServerVariables(\"HTTP_X_CUSTOM\") %>|"
         "<%= Request.ServerVariables(\"REQUEST_METHOD\") %>|<%= Request.ServerVariables(\"SCRIPT_NAME\") %>"},
        // A variable read by name first, then the whole collection: its count, names, keys and
        // items by position agree, and the name read first is among them with the same value.
        {"vars_list.asp",
         "<%@ Language=VBScript %><%\na = Request.ServerVariables(\"http_user_agent\")\n"
         "n = 0 : found = 0 : same = 0\n"
         "For Each k In Request.ServerVariables\n"
         "  n = n + 1\n"
         "  If Request.ServerVariables.Key(n) = k Then same = same + 1\n"
         "  If k = \"HTTP_X_CUSTOM\" Then found = n\n"
         "Next\n"
         "Response.Write a & \"|\" & (n = Request.ServerVariables.Count) & \"|\" & (same = n) & \"|\" & (n > 20)\n"
         "Response.Write \"|\" & Request.ServerVariables(found) & \"|\" & Request.ServerVariables(\"Http_User_Agent\") "
         "%>"},
        {"binary.asp",
         "<% Response.ContentType = 'image/gif'; Response.BinaryWrite(new Uint8Array([71, 73, 70, 0, 255])); %>"},
        {"text.asp", "Zoë ✓ <%= '\\u00e9' %>"},
        {"cookie_write.asp", "<% Response.Cookies(\"whole\", \"a b;c=d&e%f\"); %>"},
        {"vb_cookie_put.asp", "<%@ Language=VBScript %><% Response.Cookies(\"plain\") = \"v1\" %>"},
        {"js_cookie_put.asp", "<% Response.Cookies('plain') = 'v1'; %>"},
        {"cookie_read.asp", "<%= Request.Cookies(\"whole\") %>"},
        {"flush_wait.asp",
         "<% var t = Server.CreateObject(\"Quelmar.Toy\"); %>first<% Response.Flush(); t.WaitAtGate(); %>last"},
        {"unbuffered_wait.asp",
         "<% Response.Buffer = false; var t = Server.CreateObject(\"Quelmar.Toy\"); %>one<% t.WaitAtGate(); %>two"},
    };
  }

  // Whatever is passed as extra lands between two header lines, so it must consist of whole lines
  // that each end in "\r\n". The User-Agent value is expected back by vars_list.asp and
  // object.asp.
  static Answer get(const std::string& target, const std::string& extra = "") {
    return exchange(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: TestAgent/1\r\n" +
                                         extra + "Connection: close\r\n\r\n");
  }
  // The body must already be form-encoded; it is sent as given and its size is counted in bytes
  // for Content-Length.
  static Answer post(const std::string& target, const std::string& body) {
    return exchange(server_->port(),
                    "POST " + target +
                        " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  // The suite's state is static because googletest makes a new fixture object for each test, while
  // these must last from SetUpTestSuite to TearDownTestSuite.
  static inline qm::testing::TempFolder* temp_ = nullptr;
  static inline std::filesystem::path root_;
  static inline http::HttpServer* server_ = nullptr;
  // Guards log_ and toys_, which host threads append to while a test may be reading them. It must
  // not be held while waiting for a page that logs or creates an object.
  static inline std::mutex lock_;
  static inline std::vector<std::string> log_;
  static inline std::vector<com::ComPtr<ToyPageObject>> toys_;
};

TEST_F(PagesOverHttp, RequestCollections) {
  Answer a = get("/query.asp?a=1&b=x%20y&A=2");
  EXPECT_EQ(a.status, 200);
  // a and A are one name, so their values are joined as "1, 2" and counted as 2. Request("B")
  // finds b with %20 decoded, the absent name counts 0, and the collection without a name gives
  // the query string exactly as sent.
  EXPECT_EQ(a.body, "1, 2|2|x y|0|a=1&b=x%20y&A=2");
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");

  Answer f = post("/form.asp", "f=1&g=%u00e9&F=3");
  // f and F fold into one field under the first spelling, and %u00e9 becomes the two UTF-8 bytes
  // of é. The closing 2 counts names, not values.
  EXPECT_EQ(f.body, "f=1, 3;g=\xC3\xA9;2");

  Answer v = get("/vars.asp", "X-Custom: hello\r\n");
  // The header X-Custom is read as HTTP_X_CUSTOM: a prefix, capitals, and underscores for dashes.
  EXPECT_EQ(v.body, "127.0.0.1|hello|GET|/vars.asp");

  Answer l = get("/vars_list.asp", "X-Custom: hello\r\n");
  EXPECT_EQ(l.status, 200) << l.body;
  // The three True fields are the agreements on count and keys and the test for more than 20
  // variables. "hello" is read by the position found in the loop, and the last field by a name in
  // mixed case.
  EXPECT_EQ(l.body, "TestAgent/1|True|True|True|hello|TestAgent/1");
}

// Pages that name VBScript run in the VBScript engine: request collections, cookies both ways,
// includes, server script blocks, Response.End and errors at the page's own line.
TEST_F(PagesOverHttp, VBScriptPages) {
  // Some bodies need a trace. "q=x y|21" is the value 2 of B joined to the count 1 of q, after the
  // line break that follows the directive. "before1" comes from a loop that writes 1 and ends the
  // response at i = 2.
  struct Case {
    const char* what;
    bool isPost;
    const char* target;
    const char* extra;  // headers, or the form body of a post
    int status;
    const char* body;
  } cases[] = {
      {"query string and Request()", false, "/vb_query.asp?q=x%20y&B=2", "", 200, "\nq=x y|21"},
      {"no query value", false, "/vb_query.asp", "", 200, "\nq=none|0"},
      {"form fields", true, "/vb_form.asp", "f=1&g=2", 200, "1|2"},
      {"cookie sub-key", false, "/vb_cookies.asp", "Cookie: c=k1=v1&k2=v%202\r\n", 200, "v 2"},
      {"Response.End stops the page", false, "/vb_end.asp", "", 200, "before1"},
      {"a Function from an include", false, "/vb_include.asp", "", 200, "42"},
      {"a Sub from a server script block", false, "/vb_script_block.asp", "", 200, "hi w"},
      {"numbers written with 15 significant digits", false, "/vb_numbers.asp", "", 200,
       "0.3|1.23456789012346E+15|1x|0.3333333"},
      {"a JScript number handed to Response.Write, and JScript's own text of it", false, "/js_numbers.asp", "", 200,
       "0.3|0.30000000000000004"},
      {"Scripting.Dictionary in a JScript page", false, "/js_dictionary.asp", "", 200, "2:5truefalse"},
  };
  for (const Case& c : cases) {
    // The extra text has two meanings: for a post it is the body, for a get it is header lines.
    Answer a = c.isPost ? post(c.target, c.extra) : get(c.target, c.extra);
    EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.head << a.body;
    EXPECT_EQ(a.body, c.body) << c.what;
  }
  // Sent without a cookie, so the page reads a sub-key of a cookie that is not there and must
  // still get as far as writing its own.
  Answer cookie = get("/vb_cookies.asp");
  auto set = cookie.headers("Set-Cookie");
  // Exactly one also shows that a page which does not use Session sends no session cookie.
  ASSERT_EQ(set.size(), 1u) << cookie.head;
  EXPECT_EQ(set[0], "out=x=1; path=/");

  Answer error = get("/vb_error.asp");
  EXPECT_EQ(error.status, 500);
  EXPECT_NE(error.body.find("VBScript runtime error"), std::string::npos) << error.body;
  // The page adds 1 to the text "a", a type mismatch. That is VBScript error 13, and 13 is the
  // 000d at the end of the code.
  EXPECT_NE(error.body.find("800a000d"), std::string::npos) << error.body;
  EXPECT_NE(error.body.find("/vb_error.asp, line 4"), std::string::npos) << error.body;
}

TEST_F(PagesOverHttp, CookiesInAndOut) {
  Answer a = get("/cookies.asp", "Cookie: c=k1=v1&k2=v%202; other=1\r\n");
  // The cookie read whole comes back as sent, with %20 still in it, because it has sub-keys; the
  // sub-key k2 is decoded to "v 2".
  EXPECT_EQ(a.body, "k1=v1&k2=v%202|v 2|True");
  auto set = a.headers("Set-Cookie");
  ASSERT_EQ(set.size(), 2u) << a.head;
  // The cookies leave in the order the page wrote them. The space in the sub-key's value is
  // encoded as %20, while the "=" between sub-key and value stays.
  EXPECT_EQ(set[0], "out=x=1%202; path=/");
  EXPECT_EQ(set[1], "solo=v; domain=example.com; path=/");
}

// A cookie written whole by one page reads back as written on the next, as sub-keys already did.
TEST_F(PagesOverHttp, AWholeCookieRoundTrips) {
  Answer written = get("/cookie_write.asp");
  auto set = written.headers("Set-Cookie");
  ASSERT_EQ(set.size(), 1u) << written.head;
  // Cutting at the first semicolon works just because the one inside the value was sent encoded.
  // Were it sent as it is, the pair would be cut short and the comparison below would fail.
  std::string pair = set[0].substr(0, set[0].find(';'));
  EXPECT_EQ(get("/cookie_read.asp", "Cookie: " + pair + "\r\n").body, "a b;c=d&e%f") << pair;
}

// The classic way to write a whole cookie, an assignment to the collection's item, in both languages.
TEST_F(PagesOverHttp, ACookieAssignedWhole) {
  for (const char* page : {"/vb_cookie_put.asp", "/js_cookie_put.asp"}) {
    const Answer a = get(page);
    EXPECT_EQ(a.status, 200) << page << ": " << a.body;
    const auto set = a.headers("Set-Cookie");
    ASSERT_EQ(set.size(), 1u) << page << ": " << a.head;
    // The attributes after the semicolon are left out of the comparison; CookiesInAndOut covers
    // those.
    EXPECT_EQ(set[0].substr(0, set[0].find(';')), "plain=v1") << page;
  }
}

// Page text -> what the client gets: status and body, or a part of the error text.
TEST_F(PagesOverHttp, PageTextToBodyOrError) {
  // For a case that is not partial the body must match to the last byte, so stray output around a
  // block shows up as well.
  struct Case {
    const char* what;
    const char* page;
    int status;
    const char* body;  // the whole body, or (when `partial`) a part of it
    bool partial = false;
  };
  // Doubling from one character, the text first reaches 1100000 at 2097152, well over the cap of
  // 1048576 bytes. This string and manyIncludes are named variables because the table keeps just
  // their c_str() pointers.
  std::string big = "<% var s = 'x'; while (s.length < 1100000) s += s; Response.Write(s); %>";
  std::string manyIncludes;
  // 300 is above the limit of 256 that the error text names. Repeating one file shows that the
  // limit counts the directives, not the different files.
  for (int i = 0; i < 300; ++i) manyIncludes += "<!-- #include file=\"inc/lib.inc\" -->";
  // Some rows pin down less obvious rules. A "%>" closes the block even inside a // comment.
  // Server script runs after the page text, hence "PS". HTMLEncode joins a surrogate pair into one
  // reference, &#128512;, and leaves 0x7f alone. Clear without buffering fails with status 200,
  // because the head has already gone out with the "a".
  const Case cases[] = {
      {"// comment at a block's end", "a<% var x = 1; // note %>b<%= x %>", 200, "ab1"},
      {"// comment in an expression", "<%= 1 // one %>", 200, "1"},
      {"text after a commented expression", "<%= 1 // one %> and more", 200, "1 and more"},
      {"block of only a comment", "x<% // nothing %>y", 200, "xy"},
      {"comment over lines", "<% var a = 2;\n// first\n// second %><%= a %>", 200, "2"},
      {"server script defines functions", "<script runat=\"server\">function f() { return 'f'; }</script>A<%= f() %>",
       200, "Af"},
      {"server script runs after the page",
       "<SCRIPT LANGUAGE=\"JScript\" RUNAT=\"Server\">Response.Write('S');</SCRIPT>P", 200, "PS"},
      {"server script is not sent", "<script runat=server>var secret = 'hidden';</script>x", 200, "x"},
      {"client script is sent", "<script>client();</script>", 200, "<script>client();</script>"},
      {"server script in another language", "<script runat=\"server\" language=\"VBScript\">x</script>", 500,
       "mixes script languages", true},
      {"unclosed server script", "<script runat=\"server\">var a;", 500, "without its &lt;/script&gt;", true},
      {"HTMLEncode from 0x80 on", "<%= Server.HTMLEncode('\\u00e9<\\u20ac\\ud83d\\ude00\\u007f') %>", 200,
       "&#233;&lt;&#8364;&#128512;\x7f"},
      {"Session takes arrays of values", "<% Session('a', [1, 'two', [3]]); %>ok", 200, "ok"},
      {"Session refuses an object", "<% Session('a', Server); %>", 500, "Session values cannot hold objects", true},
      {"Session refuses an object in an array", "<% Session('a', [1, [Server]]); %>", 500,
       "Session values cannot hold objects", true},
      {"Clear with buffering on", "a<% Response.Clear(); %>b", 200, "b"},
      {"Clear with buffering off", "<% Response.Buffer = false; %>a<% Response.Clear(); %>", 200,
       "Response.Clear needs buffering on", true},
      {"the body cap", big.c_str(), 500, "larger than this server's limit of 1048576 bytes", true},
      {"a text past the body cap is not written in part",
       "a<% var t = 'x'; while (t.length < 1100000) t += t; try { Response.Write(t); } catch (e) {} %>b", 200, "ab"},
      {"an include twice",
       "<!-- #include file=\"inc/lib.inc\" --><!-- #include file=\"inc/lib.inc\" --><%= twice(2) %>", 200, "4"},
      {"too many includes", manyIncludes.c_str(), 500, "more than 256 includes", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a file of its own, table0.asp, table1.asp and so on, so a page the engine has
    // kept from an earlier case cannot answer for a later one.
    std::string name = "table" + std::to_string(n++) + ".asp";
    std::ofstream(root_ / name, std::ios::binary) << jscriptPage(name, c.page);
    Answer a = get("/" + name);
    EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.body;
    if (c.partial)
      EXPECT_NE(a.body.find(c.body), std::string::npos) << c.what << "\n" << a.body;
    else
      EXPECT_EQ(a.body, c.body) << c.what;
  }
}

// Reads from `fd` until `text` arrived (or the connection ended); everything read so far.
std::string readUntil(int fd, const std::string& text, std::string so) {
  char buffer[4096];
  // The whole text is searched again after each read, so a mark split between two reads is found.
  // What the caller passes in counts too: if it already holds the mark, nothing is read. The
  // result may run on past the mark.
  while (so.find(text) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    so.append(buffer, static_cast<std::size_t>(n));
  }
  return so;
}

// What a page flushes reaches the client while the page still runs: the page waits at the toy's gate
// until the client has the first part.
TEST_F(PagesOverHttp, FlushedTextReachesTheClientWhileThePageRuns) {
  for (const char* page : {"/flush_wait.asp", "/unbuffered_wait.asp"}) {
    // The gate is shared by both rounds, so it must be closed again before the request; otherwise
    // the second page would run straight through and prove nothing.
    toyGate.reset();
    // Each page has its own words: "first" and "last" for an explicit Flush, "one" and "two" for a
    // page with buffering off.
    bool flush = std::string(page) == "/flush_wait.asp";
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // If nothing is flushed, recv() gives up after 60 seconds and the checks fail, instead of
    // client and page waiting for each other for ever.
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Without "Connection: close" the connection may stay open after the answer, so its end has to
    // be told from the last chunk.
    std::string request = std::string("GET ") + page + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // exchange() cannot be used here: it reads to the end of the answer, and the page does not end
    // until this test opens the gate.
    std::string first = readUntil(fd, flush ? "first" : "one", "");
    // The first chunk, after the head.
    EXPECT_NE(first.find(flush ? "\r\nfirst\r\n" : "\r\none\r\n", first.find("\r\n\r\n")), std::string::npos)
        << page << "\n"
        << first;
    // The second part must still be missing. If it were here, the page would have run past the
    // gate and the early text would show nothing about flushing.
    EXPECT_EQ(first.find(flush ? "last" : "two"), std::string::npos) << page << ": the page had ended";
    EXPECT_NE(first.find("200 OK"), std::string::npos) << first;
    // The head leaves before the length of the body is known, so there can be no Content-Length
    // and the body has to come in chunks.
    EXPECT_EQ(first.find("Content-Length"), std::string::npos) << first;
    EXPECT_NE(first.find("Transfer-Encoding: chunked"), std::string::npos) << first;
    // Opened after the checks on the first part, since from here on the page is free to finish.
    toyGate.release();
    // A chunk of size 0 ends the body. The search starts with what was read before, so the result
    // is the whole answer, head included.
    std::string all = readUntil(fd, "\r\n0\r\n\r\n", first);  // to the last chunk
    ::close(fd);
    EXPECT_EQ(qm::http::testing::decodeChunked(all.substr(all.find("\r\n\r\n") + 4)).value_or("(cut short)"),
              flush ? "firstlast" : "onetwo")
        << page;
  }
  // A buffered page on the same server still answers with a length and keeps its connection.
  Answer plain = get("/text.asp");
  // The contrast to the pages above: with buffering on, the engine knows the whole body before the
  // head goes out.
  EXPECT_FALSE(plain.header("Content-Length").empty());
}

TEST_F(PagesOverHttp, HeadersStatusAndBinary) {
  Answer a = get("/headers.asp");
  // The code comes from the page's own "201 Made", so a status the page sets replaces the usual
  // 200.
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.header("X-Test"), "yes");
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  // The page sets Expires to 0 minutes, and the header carries it as a date, recognised here by
  // its GMT.
  EXPECT_NE(a.header("Expires").find("GMT"), std::string::npos);
  EXPECT_EQ(a.body, "ok");

  Answer b = get("/binary.asp");
  // No charset is added here, unlike for the text/plain page above.
  EXPECT_EQ(b.header("Content-Type"), "image/gif");
  // The explicit length 5 is needed because the data holds a zero byte, at which a plain C string
  // would stop.
  EXPECT_EQ(b.body, std::string("GIF\0\xFF", 5));

  Answer t = get("/text.asp");
  EXPECT_EQ(t.body, "Zo\xC3\xAB \xE2\x9C\x93 \xC3\xA9");
}

TEST_F(PagesOverHttp, EndAndRedirectStopThePage) {
  EXPECT_EQ(get("/end.asp").body, "before");
  // The page's own catch block must not see Response.End. Were it an ordinary script exception,
  // "caught" and "b" would follow the "a".
  EXPECT_EQ(get("/end_in_try.asp").body, "a");
  Answer r = get("/redirect.asp");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/query.asp?a=1");
  EXPECT_EQ(r.body.find("more"), std::string::npos);
  // The text before the redirect was still in the buffer, and it is dropped instead of being sent
  // with the 302.
  EXPECT_EQ(r.body.find("text"), std::string::npos);
}

TEST_F(PagesOverHttp, ErrorsNameThePageLineToLocalClients) {
  Answer e = get("/error.asp");
  EXPECT_EQ(e.status, 500);
  EXPECT_NE(e.body.find("/error.asp, line 4"), std::string::npos) << e.body;
  EXPECT_NE(e.body.find("TypeError"), std::string::npos) << e.body;

  Answer f = get("/flush_error.asp");
  // Response.Flush sent the head with status 200, which cannot be taken back, so the error can
  // only be added to the body after "partial".
  EXPECT_EQ(f.status, 200) << "the head had gone out before the error";
  EXPECT_EQ(f.body.rfind("partial", 0), 0u);
  EXPECT_NE(f.body.find("line 1"), std::string::npos);

  Answer v = get("/vb.asp");
  EXPECT_EQ(v.status, 500);
  // Despite its name, vb.asp asks for PerlScript, which is neither of the two languages the engine
  // runs.
  EXPECT_NE(v.body.find("JScript and VBScript pages only"), std::string::npos);

  Answer s = get("/syntax.asp");
  EXPECT_EQ(s.status, 500);
  EXPECT_NE(s.body.find("/syntax.asp, line 3"), std::string::npos) << s.body;
  // The word tells a page that did not compile from one that failed while running.
  EXPECT_NE(s.body.find("compilation"), std::string::npos) << s.body;

  Answer i = get("/include_error.asp");
  // The line is counted within the include and named with the include's path, although the call
  // that fails stands in the page.
  EXPECT_NE(i.body.find("/inc/bad.inc, line 3"), std::string::npos) << i.body;

  Answer o = get("/bad_object.asp");
  EXPECT_EQ(o.status, 500);
  EXPECT_NE(o.body.find("No.Such"), std::string::npos) << o.body;

  // Host threads may still be adding lines, so the list is read under the lock. The log writes the
  // place without the comma that the page shown to the client has.
  std::lock_guard guard(lock_);
  bool logged = std::any_of(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.find("/error.asp line 4") != std::string::npos; });
  EXPECT_TRUE(logged);
}

TEST_F(PagesOverHttp, SessionFollowsItsCookie) {
  Answer vbFirst = get("/vb_session.asp");
  // The value is Empty on the first visit, and Empty + 1 is 1 in VBScript.
  EXPECT_EQ(vbFirst.body, "1");
  std::string vbSet = vbFirst.header("Set-Cookie");
  ASSERT_FALSE(vbSet.empty());
  // Just the name=value part goes back, as a browser would send it; the attributes after the
  // semicolon are for the client.
  EXPECT_EQ(get("/vb_session.asp", "Cookie: " + vbSet.substr(0, vbSet.find(';')) + "\r\n").body, "2");

  Answer first = get("/session.asp");
  EXPECT_EQ(first.body, "1:p1");
  std::string set = first.header("Set-Cookie");
  ASSERT_FALSE(set.empty());
  std::string cookie = set.substr(0, set.find(';'));
  Answer second = get("/session.asp", "Cookie: " + cookie + "\r\n");
  EXPECT_EQ(second.body, "2:p2");
  // A request that brings a known session gets no new cookie, so the visitor keeps the one it has.
  EXPECT_TRUE(second.header("Set-Cookie").empty());
  EXPECT_EQ(get("/session.asp").body, "1:p1") << "no cookie, new session";
}

// Session.Contents holds the session's values as a collection in both languages (in the order they
// were first set); a name Session does not have is an error (438 in VBScript), not a value.
TEST_F(PagesOverHttp, SessionContentsAndUnknownMembers) {
  // After c is removed, a, B and d are left, with their spelling kept: three values, the second
  // "two", the third key d. Positions start at 1. RemoveAll then leaves a count of 0, and a reads
  // as Empty.
  EXPECT_EQ(get("/vb_contents.asp").body, "a=1;B=two;d=4;3|two|d|0|True");
  // Removing x moves y up, so the key at position 1 is y.
  EXPECT_EQ(get("/js_contents.asp").body, "x=1;y=z|1|y");
  // Both writing and reading the unknown name give 438. The 0 shows that the failed write stored
  // nothing under that name, and 20 is the session timeout in minutes.
  EXPECT_EQ(get("/vb_members.asp").body, "438|438|0|20");
  const Answer js = get("/js_members.asp");
  EXPECT_EQ(js.body.rfind("Object doesn't support this property or method", 0), 0u) << js.body;
  // JScript differs in the read: the unknown name gives undefined where VBScript raises an error.
  // The count of 0 shows again that nothing was stored.
  EXPECT_NE(js.body.find("|0|undefined"), std::string::npos) << js.body;
}

TEST_F(PagesOverHttp, CreatedObjectsSeeThePage) {
  // Earlier tests may have left objects in the shared list, so just the ones added from this
  // position on are examined.
  std::size_t before;
  {
    // The lock is held for this one read. Kept during get(), it would block createObject on the
    // host thread while this thread waits for the answer.
    std::lock_guard guard(lock_);
    before = toys_.size();
  }
  Answer a = get("/object.asp");
  EXPECT_EQ(a.body, "toy sees TestAgent/1");
  Answer b = get("/object_end.asp");
  // The object itself ends the response, so the page's next statement must not run.
  EXPECT_EQ(b.body, "");
  std::lock_guard guard(lock_);
  ASSERT_EQ(toys_.size(), before + 2);
  // A page's answer may reach the client before the page has ended its objects and let go of them.
  for (std::size_t i = before; i < toys_.size(); ++i) {
    // Both objects, the one whose page ended normally and the one that ended the response itself,
    // must see the start and then the end of their page.
    EXPECT_EQ(toys_[i]->EventsOnceThereAre(2), (std::vector<std::string>{"start", "end"}));
    // Waits up to 1000 times 10 milliseconds, about ten seconds, and stops as soon as the count is
    // right.
    for (int wait = 0; wait < 1000 && toys_[i]->RefCount() != 1u; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The one reference left is the one toys_ holds.
    EXPECT_EQ(toys_[i]->RefCount(), 1u) << "the page let go of its object";
  }
}

TEST_F(PagesOverHttp, IncludesAndMissingPages) {
  EXPECT_EQ(get("/include.asp").body, "42");
  EXPECT_EQ(get("/missing.asp").status, 404);
}

// Pages run on many host threads at once, each with its own script engine; one visitor's session
// is shared by all of them.
TEST_F(PagesOverHttp, ManyPagesAtOnce) {
  // A first visit opens the session whose cookie the odd-numbered threads then all send.
  std::string set = get("/session.asp").header("Set-Cookie");
  std::string cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      // Four threads ask for the session page and four for the query page, ten times each, which
      // makes the 80 good answers expected at the end.
      for (int i = 0; i < 10; ++i) {
        Answer a = (t % 2) ? get("/session.asp", cookie) : get("/query.asp?a=" + std::to_string(i));
        // The session counter depends on how the threads interleave, so just the colon is looked
        // for. The query page must answer with this request's own number, for example "3|1|",
        // which would show answers being mixed up.
        bool ok = a.status == 200 &&
                  ((t % 2) ? a.body.find(':') != std::string::npos : a.body.rfind(std::to_string(i) + "|1|", 0) == 0);
        if (ok) ++good;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(good.load(), 80);
}

// Server.ScriptTimeout bounds a run: a page that loops for ever answers the script-timeout error
// after about the second it allows, and the host serves other pages meanwhile.
TEST_F(PagesOverHttp, ScriptTimeoutEndsARunawayPage) {
  std::ofstream(root_ / "loop.asp", std::ios::binary)
      << jscriptPage("loop.asp", "before<%\nServer.ScriptTimeout = 1;\nwhile (true) {}\n%>after");
  // Set after loop and took are filled in. The main thread reads those two after join(), so the
  // flag is the one value both threads use at the same time.
  std::atomic<bool> loopDone{false};
  Answer loop;
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  std::thread runaway([&] {
    loop = get("/loop.asp");
    took = std::chrono::steady_clock::now() - started;
    loopDone = true;
  });
  int servedMeanwhile = 0;
  while (!loopDone) {
    Answer quick = get("/query.asp?a=1");
    // The flag is tested again after the answer, so a page that finished after the runaway one had
    // been answered is not counted as served meanwhile.
    if (quick.status == 200 && !loopDone) ++servedMeanwhile;
  }
  runaway.join();
  // The "before" was still in the buffer, so the status could still become 500, unlike in
  // flush_error.asp.
  EXPECT_EQ(loop.status, 500);
  EXPECT_NE(loop.body.find("timed out"), std::string::npos) << loop.body;
  // The code is the HRESULT form of ERROR_TIMEOUT: 1460 is 5b4 in hexadecimal.
  EXPECT_NE(loop.body.find("800705b4"), std::string::npos) << loop.body;
  EXPECT_NE(loop.body.find("/loop.asp, line"), std::string::npos) << loop.body;
  // The bound lies a little below the full second to leave room for clock and timer steps; a run
  // cut off at once still fails it.
  EXPECT_GE(took, std::chrono::milliseconds(900)) << "the page had its second";
  EXPECT_LT(took, std::chrono::seconds(30)) << "a loose bound: the budget is about one second";
  EXPECT_GT(servedMeanwhile, 0) << "other pages were served while the runaway page ran";
  std::printf("runaway page answered after %lld ms, %d pages served meanwhile\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              servedMeanwhile);
}

// Pages that need more than the script heap's budget fail with a script error each, and the host
// goes on serving (the ASan tree runs these under LeakSanitizer).
TEST_F(PagesOverHttp, PagesPastTheMemoryBudgetFailAlone) {
  {
    // The block closes the stream, and so writes out its last bytes, before the page is asked for.
    std::ofstream big(root_ / "big.asp", std::ios::binary);
    big << "<%@ LANGUAGE=\"JScript\" %>";
    // 1023 characters and the line break make lines of 1024 bytes, so 70 * 1024 of them come to 70
    // MiB.
    std::string line(1023, 'x');
    line += '\n';
    for (int i = 0; i < 70 * 1024; ++i) big << line;  // 70 MB of plain HTML
    big << "<% Response.Write('end'); %>";
  }
  // One element at index 4000000 takes little room itself, but the text of the array needs a comma
  // for each of the 4000000 gaps. cycle.asp asks for the text of an array that contains itself.
  std::ofstream(root_ / "sparse.asp", std::ios::binary)
      << jscriptPage("sparse.asp", "<% var a = [];\na[4000000] = 1;\nResponse.Write(a); %>");
  std::ofstream(root_ / "cycle.asp", std::ios::binary)
      << jscriptPage("cycle.asp", "<% var c = [];\nc[0] = c;\nResponse.Write(c); %>");
  for (const char* page : {"/big.asp", "/sparse.asp", "/cycle.asp"}) {
    auto started = std::chrono::steady_clock::now();
    Answer a = get(page);
    std::printf(
        "%s answered %d after %lld ms\n", page, a.status,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    EXPECT_EQ(a.status, 500) << page;
    EXPECT_NE(a.body.find("Script error"), std::string::npos) << page << ": " << a.body.substr(0, 300);
    // A small page after each failure shows that the failure stayed within its own page.
    EXPECT_EQ(get("/query.asp?a=2").body.rfind("2|1|", 0), 0u) << "the host still serves after " << page;
  }
  // The folder lives until the end of the suite, so the largest file is removed at once.
  std::filesystem::remove(root_ / "big.asp");
}

// A remote client's exchange, made by hand.
class RemoteExchange : public http::HttpExchange {
 public:
  // The page is given relative to the root, without a leading slash: one is added for the URL, and
  // joining a path that starts with a slash would drop the root from the file path. The default
  // address is from a range reserved for documentation, so it is not a loopback one.
  RemoteExchange(std::filesystem::path root, std::string page, std::string address = "203.0.113.9",
                 std::vector<http::Header> headers = {})
      : root_(std::move(root)) {
    request_.method = "GET";
    request_.path = "/" + page;
    request_.rawPath = request_.path;
    request_.httpVersion = "HTTP/1.1";
    request_.remoteAddress = std::move(address);
    request_.headers = std::move(headers);
    request_.filePath = root_ / page;
  }
  const http::HttpRequest& request() const override { return request_; }
  http::HttpResponse& response() override { return response_; }
  const std::filesystem::path& siteRoot() const override { return root_; }
  std::optional<std::string> serverVariable(std::string_view name) const override {
    // Computed from the made-up request by the web host's own function, so pages see the variables
    // they would see over HTTP.
    return http::serverVariable(request_, name);
  }
  // No path can be mapped, so pages run through this class must not rely on virtual paths.
  std::optional<std::filesystem::path> mapPath(std::string_view) const override { return std::nullopt; }
  // The page's file status as the host hands it over, read now.
  void withFileStatus() {
    // The word struct is required, because the function stat hides the type of the same name. If
    // the file cannot be read, the request keeps no status.
    struct stat info {};
    if (::stat(request_.filePath.c_str(), &info) == 0) request_.fileStatus = info;
  }

 private:
  std::filesystem::path root_;
  http::HttpRequest request_;
  http::HttpResponse response_;
};

// Pages in turn on one thread share its kept script heap, and still nothing of one page reaches
// the next: not its globals, not what it did to built-in objects, not another visitor's Session
// (nor the page's Session kept in a built-in), not a spent time budget or memory.
TEST_F(PagesOverHttp, NothingOnePageLeavesReachesTheNext) {
  // leave.asp plants a global, a Session value and three changes to built-in prototypes. look.asp
  // reports each of them in one line, so a single comparison shows which one came through.
  const std::map<std::string, std::string> site = {
      {"leave.asp",
       "<% var leftover = 'page'; Session('secret', 'A'); String.prototype.shout = function () { return 'x'; };\n"
       "Array.prototype.push = null; Object.prototype.visitor = Session; %>left"},
      {"look.asp",
       "<%= [typeof leftover, typeof ''.shout, typeof [].push, typeof ({}).visitor, Session('secret') || ''].join() "
       "%>"},
      {"spend_time.asp", "<% Server.ScriptTimeout = 1; while (true) {} %>"},
      {"busy.asp", "<% var end = new Date().getTime() + 300; while (new Date().getTime() < end) {} %>done"},
      {"spend_memory.asp",
       "<% var keep = ['x']; while (true) keep.push(keep[keep.length - 1] + keep[keep.length - 1]); %>"},
      {"large.asp",
       "<% var keep = []; for (var i = 0; i < 6; ++i) keep.push(new Array(120 * 1024).join('x')); %><%= keep.length "
       "%>"},
  };
  for (const auto& [name, text] : site) std::ofstream(root_ / name, std::ios::binary) << jscriptPage(name, text);
  PageEngineOptions options;
  options.log = [](std::string_view) {};
  // A limit of 8 MiB lets spend_memory.asp, which doubles its text without end, fail quickly,
  // while large.asp still fits.
  options.scriptMemoryLimit = 8u << 20;
  PageEngine engine(options);
  // Calls the engine directly, so the pages run on this thread and share its heap. The exchange is
  // returned by pointer so that its response can be read after the call.
  auto serve = [&](const char* page, std::vector<http::Header> headers = {}) {
    auto exchange = std::make_unique<RemoteExchange>(root_, page, "127.0.0.1", std::move(headers));
    engine.handle(*exchange);
    return exchange;
  };
  // A first run makes the thread's heap, so that the count taken next can be expected to stay the
  // same.
  serve("look.asp");
  const std::size_t heaps = script::jscriptHeapsMadeOnThisThread();
  // The five fields are the global, shout, push, visitor and the Session value. With nothing left
  // over, push alone is a function, and the empty last field leaves a comma at the end.
  EXPECT_EQ(serve("look.asp")->response().body(), "undefined,undefined,function,undefined,");
  EXPECT_EQ(script::jscriptHeapsMadeOnThisThread(), heaps) << "a page that changed nothing leaves the heap in use";

  auto left = serve("leave.asp");
  ASSERT_EQ(left->response().body(), "left");
  // Points into the response that left owns, so left has to stay alive while the cookie is in use.
  const std::string* set = left->response().header("Set-Cookie");
  ASSERT_NE(set, nullptr);
  // leave.asp had set push to null, so "function" in the third field means that the built-in is
  // back as it was.
  EXPECT_EQ(serve("look.asp")->response().body(), "undefined,undefined,function,undefined,")
      << "another visitor, after a page that changed built-ins";
  EXPECT_EQ(serve("look.asp", {{"Cookie", set->substr(0, set->find(';'))}})->response().body(),
            "undefined,undefined,function,undefined,A")
      << "the same visitor has its own Session only";

  // Each pair runs a page that uses up a budget, then one that needs it. busy.asp runs for 300
  // milliseconds and would fail if the second spent before it still counted; large.asp follows
  // itself to show that memory is given back after a normal run too.
  for (auto [spend, next, answer] :
       {std::tuple{"spend_time.asp", "busy.asp", "done"}, std::tuple{"spend_memory.asp", "large.asp", "6"},
        std::tuple{"large.asp", "large.asp", "6"}}) {
    auto spent = serve(spend);
    // large.asp is within its budget even as the first of a pair, so it answers 200 where the two
    // runaway pages answer 500. The string_view makes this a comparison of text, not of pointers.
    EXPECT_EQ(spent->response().status, std::string_view(spend) == "large.asp" ? 200 : 500) << spend;
    auto after = serve(next);
    EXPECT_EQ(after->response().status, 200) << next << " after " << spend << ": " << after->response().body();
    EXPECT_EQ(after->response().body(), answer) << next << " after " << spend;
  }
}

// Pages are compiled once and kept; a page or include changed on disk is served changed at its next
// request, whether its text changed in place (same size), it was replaced by another file with the
// old one's times, or an include went away; with the page's file status handed over by the host (which
// stands for the page's own file only) and without it.
TEST_F(PagesOverHttp, AChangedPageOrIncludeShowsAtTheNextRequest) {
  // The "vN" in each text is replaced by a version of one digit, so all versions of a file have
  // the same size and the size cannot give a change away.
  struct Language {
    const char* name;
    const char* page;     // includes inc/<name>_part.inc and writes part() and "|page vN"
    const char* include;  // defines part(), answering "inc vN"
  } languages[] = {
      {"js", "<!-- #include file=\"inc/js_part.inc\" --><%= part() %>|page vN",
       "<% function part() { return 'inc vN'; } %>"},
      {"vb", "<%@ LANGUAGE=\"VBScript\" %><!-- #include file=\"inc/vb_part.inc\" --><%= Part() %>|page vN",
       "<% Function Part()\nPart = \"inc vN\"\nEnd Function %>"},
  };
  PageEngineOptions options;
  options.log = [](std::string_view) {};
  // One engine serves all rounds, since what is tested is the pages it keeps from one request to
  // the next.
  PageEngine engine(options);
  for (const bool hostStatus : {false, true}) {
    for (const Language& l : languages) {
      SCOPED_TRACE(hostStatus ? "the host's file status" : "no file status");
      // The two rounds use different page names, so the second does not start with a page kept
      // from the first. The includes are shared, and writing version 1 resets them.
      const std::string name = std::string(l.name) + (hostStatus ? "_changing_host.asp" : "_changing.asp");
      const std::filesystem::path page = root_ / name;
      const std::filesystem::path include = root_ / "inc" / (std::string(l.name) + "_part.inc");
      // Pages are written as pages (JScript unless they say), includes as they are.
      auto write = [](const std::filesystem::path& file, std::string text, char version) {
        // The text must contain "vN": otherwise find() gives npos and replace() throws.
        text.replace(text.find("vN"), 2, std::string("v") + version);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << (file.extension() == ".inc" ? text : jscriptPage("p.asp", text));
        // A file changed within a step of the coarse clock is not kept yet: the change settles.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      };
      auto serve = [&] {
        RemoteExchange exchange(root_, name, "127.0.0.1");
        // The status is read at each request, after the last change, as a host would do it.
        if (hostStatus) exchange.withFileStatus();
        engine.handle(exchange);
        return exchange.response().body();
      };
      write(page, l.page, '1');
      write(include, l.include, '1');
      EXPECT_EQ(serve(), "inc v1|page v1") << l.name;
      // Nothing has changed since the first request, so this one can be answered from the kept
      // page.
      EXPECT_EQ(serve(), "inc v1|page v1") << l.name << ": kept";
      // The page's own file is untouched here, so the status the host hands over cannot reveal the
      // change; the engine has to look at the include itself.
      write(include, l.include, '2');
      EXPECT_EQ(serve(), "inc v2|page v1") << l.name << ": the include changed in place";
      write(page, l.page, '2');
      EXPECT_EQ(serve(), "inc v2|page v2") << l.name << ": the page changed in place";
      // Another file put in the page's place, with the times of the one it replaces.
      const auto times = std::filesystem::last_write_time(page);
      write(root_ / "replacement.tmp", l.page, '3');
      std::filesystem::last_write_time(root_ / "replacement.tmp", times);
      std::filesystem::rename(root_ / "replacement.tmp", page);
      EXPECT_EQ(serve(), "inc v2|page v3") << l.name << ": the page replaced";
      std::filesystem::remove(include);
      // The page itself has not changed, but it must not go on being served with the text of an
      // include that is gone.
      const std::string gone = serve();
      EXPECT_NE(gone.find("was not found"), std::string::npos) << l.name << ": the include removed: " << gone;
      write(include, l.include, '4');
      // The failure before must not be kept either: once the include is back, the page compiles
      // again.
      EXPECT_EQ(serve(), "inc v4|page v3") << l.name << ": the include back";
    }
  }
}

TEST_F(PagesOverHttp, RemoteClientsGetAGenericError) {
  PageEngineOptions quiet;
  quiet.log = [](std::string_view) {};
  PageEngine engine(quiet);
  for (const char* page : {"error.asp", "bad_object.asp"}) {
    // Uses the default address, which is not loopback, so the same pages that show details in
    // ErrorsNameThePageLineToLocalClients must hide them here.
    RemoteExchange remote(root_, page);
    engine.handle(remote);
    EXPECT_EQ(remote.response().status, 500) << page;
    const std::string& body = remote.response().body();
    EXPECT_NE(body.find("Internal Server Error"), std::string::npos) << page;
    // Looking for the bare word "line" covers the place of the error in whatever form it is
    // written.
    EXPECT_EQ(body.find("line"), std::string::npos) << page << ": " << body;
    EXPECT_EQ(body.find("No.Such"), std::string::npos) << page;
  }
  RemoteExchange vb(root_, "vb.asp");
  engine.handle(vb);
  // The message about an unsupported language reaches a remote client too; it names neither a line
  // nor a file of the site.
  EXPECT_NE(vb.response().body().find("JScript and VBScript pages only"), std::string::npos);
}

// Who reads a failed page's details follows the options' address list and trusted proxies, as the
// status pages do: a request that a reverse proxy on this machine forwards is not local by itself.
TEST_F(PagesOverHttp, ScriptErrorDetailsGoToTheListedClientsOnly) {
  // The settings go to a registry kept under the test's own folder, chosen through the environment
  // variable, so the machine's own settings neither affect the test nor are changed by it.
  std::filesystem::path registry = root_ / "registry-local-errors";
  ::setenv("QM_REGISTRY_ROOT", registry.c_str(), 1);
  const char* options = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
  // remote is the address the connection comes from, while the headers hold what that peer claims.
  // In the row with two forwarded addresses the last entry is the one the trusted proxy added; it
  // is on the list, the first is not, and details are shown.
  struct Case {
    const char* what;
    const char* list;     // "vrwsStatusPageAddresses"; nullptr: not set
    const char* trusted;  // "vrwsTrustedProxies"; nullptr: not set
    const char* remote;
    std::vector<http::Header> headers;
    bool details;
  } cases[] = {
      {"loopback by default", nullptr, nullptr, "127.0.0.1", {}, true},
      {"IPv6 loopback by default", nullptr, nullptr, "::1", {}, true},
      {"remote by default", nullptr, nullptr, "203.0.113.9", {}, false},
      {"forwarded by an untrusted local proxy",
       nullptr,
       nullptr,
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       false},
      {"local client named by an untrusted proxy",
       nullptr,
       nullptr,
       "127.0.0.1",
       {{"X-Forwarded-For", "127.0.0.1"}},
       false},
      {"Forwarded header", nullptr, nullptr, "127.0.0.1", {{"Forwarded", "for=127.0.0.1"}}, false},
      {"X-Real-IP from an untrusted proxy", nullptr, nullptr, "127.0.0.1", {{"X-Real-IP", "127.0.0.1"}}, false},
      {"listed network", "10.0.0.0/8", nullptr, "10.1.2.3", {}, true},
      {"the list replaces loopback", "10.0.0.0/8", nullptr, "127.0.0.1", {}, false},
      {"trusted proxy, remote client", nullptr, "127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}}, false},
      {"trusted proxy, listed client",
       "loopback, 192.168.5.0/24",
       "127.0.0.1",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1, 192.168.5.20"}},
       true},
  };
  PageEngineOptions quiet;
  quiet.log = [](std::string_view) {};
  // A single engine serves all the cases, so the test also needs settings changed between two
  // requests to take effect without a new engine.
  PageEngine engine(quiet);
  for (const Case& c : cases) {
    // Emptied before each case, so that a nullptr in the table really means "not set" and nothing
    // carries over from the row before.
    std::filesystem::remove_all(registry);
    if (c.list) registry::writeString(registry::Hive::LocalMachine, options, "vrwsStatusPageAddresses", c.list);
    if (c.trusted) registry::writeString(registry::Hive::LocalMachine, options, "vrwsTrustedProxies", c.trusted);
    RemoteExchange exchange(root_, "error.asp", c.remote, c.headers);
    engine.handle(exchange);
    EXPECT_EQ(exchange.response().status, 500) << c.what;
    const std::string& body = exchange.response().body();
    // Both outcomes are checked from both sides: a client without details must also get the
    // generic text, so an empty body does not pass.
    if (c.details) {
      EXPECT_NE(body.find("Script error"), std::string::npos) << c.what << ": " << body;
      EXPECT_NE(body.find("line"), std::string::npos) << c.what << ": " << body;
    } else {
      EXPECT_EQ(body.find("Script error"), std::string::npos) << c.what << ": " << body;
      EXPECT_EQ(body.find("line"), std::string::npos) << c.what << ": " << body;
      EXPECT_NE(body.find("Internal Server Error"), std::string::npos) << c.what << ": " << body;
    }
  }
  // The variable belongs to the whole process, so it is unset here along with the folder;
  // otherwise later tests would read their settings from this place.
  std::filesystem::remove_all(registry);
  ::unsetenv("QM_REGISTRY_ROOT");
}

}  // namespace
}  // namespace qm::pages
