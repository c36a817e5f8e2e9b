// The web host over real HTTP on loopback: static files, path confinement, body limits, error
// pages, a page engine, and extension libraries answering synchronously, asynchronously and late.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/web/http_server.h"
#include "platform/web/tests/http_test_client.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/text_util.h"

namespace qm::http {
namespace {

using testing::ClientResponse;
using testing::connectFrom;
using testing::endedByServer;
using testing::TestClient;

// The text of a file placed beside the site folder, not in it. Finding it in a response body means
// that a path got out of the site.
constexpr const char* kSecret = "TOP SECRET";
constexpr const char* kExtensionName = "quelmarVRWS.dll";

// The test extension library, loaded by the test too so that its counters can be read.
struct TestExtension {
  // Opened with the object and not closed again, so the library stays loaded while servers come
  // and go, and its counters carry over from one test to the next.
  void* handle = dlopen(QM_TEST_EXTENSION, RTLD_NOW | RTLD_LOCAL);
  int terminations() const {
    auto fn = reinterpret_cast<int (*)()>(dlsym(handle, "TestExtensionTerminations"));
    // A missing symbol gives -1, which no real count would be.
    return fn ? fn() : -1;
  }
  bool waitHeld(const char* id) const {
    auto fn = reinterpret_cast<bool (*)(const char*, int)>(dlsym(handle, "TestExtensionWaitHeld"));
    return fn && fn(id, 10000);
  }
};

// The local static loads the library at the first call, and all tests of the process then share
// that one handle.
const TestExtension& extension() {
  static TestExtension ext;
  return ext;
}

// Holds slow.asp pages until the test lets them go.
struct SlowPageGate {
  // Guards the two counters and the flag below; the condition variable is used with it as well.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int finished = 0;
  bool open = false;

  // Runs on the server's page thread. It counts itself in, wakes waitStarted(), then sleeps until
  // release() or for 60 seconds at most, so a test that fails early cannot block the server's
  // shutdown for good. The wait takes the lock again before it returns, so the finished count is
  // also changed under the mutex.
  void pass() {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
    ++finished;
  }
  // Returns false if fewer than n pages have come in within 20 seconds. The predicate is checked
  // before the first sleep, so pages that arrived earlier are counted too.
  bool waitStarted(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return started >= n; });
  }
  // The flag is not set back, so once this has run, later slow pages of the same process pass
  // without waiting.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// One gate for the whole process, because the handler that waits at it and the test that opens it
// have no other object in common.
SlowPageGate& slowPages() {
  static SlowPageGate gate;
  return gate;
}

// A page engine for .asp files that shows what it was given; boom.asp fails with internal details;
// slow.asp waits at the gate above first.
class EchoPages : public PageHandler {
 public:
  // The comparison ignores case, so /P.ASP is a page here as well.
  bool handles(std::string_view path) const override { return endsWithNoCase(path, ".asp"); }
  void handle(HttpExchange& exchange) override {
    const HttpRequest& r = exchange.request();
    // The message stands for internal details: the tests look for it in the log and check that the
    // error page does not show it.
    if (r.path.ends_with("/boom.asp")) throw std::runtime_error("secret detail /internal/state");
    if (r.path.ends_with("/slow.asp")) slowPages().pass();
    HttpResponse& out = exchange.response();
    // A value with a line break in it. Sent as it stands, it would give the client a second header
    // named Injected.
    if (r.rawQuery == "badheader") exchange.response().setHeader("X-Bad", "a\r\nInjected: 1");
    if (r.rawQuery == "status") {
      out.setStatus(302);
      out.setHeader("Location", "/elsewhere");
    }
    // Two headers of the same name must both reach the client, since cookies cannot be merged into
    // one line; the test counts them.
    out.addHeader("Set-Cookie", "a=1");
    out.addHeader("Set-Cookie", "b=2");
    std::optional<std::filesystem::path> mapped = exchange.mapPath("x.txt");
    // Two levels up from /sub/p.asp is one level above the site root, so the mapping must come
    // back empty.
    std::optional<std::filesystem::path> escape = exchange.mapPath("../../x.txt");
    // The tests compare this text exactly or by its beginning "page <path> ", so a change of
    // wording or spacing here has to be made in them too.
    out.write("page " + r.path + " query=" + r.rawQuery +
              " ua=" + exchange.serverVariable("HTTP_USER_AGENT").value_or("-") +
              " cookie=" + std::string(r.cookieHeader()) + " body=" + r.body +
              " map=" + (mapped ? mapped->lexically_relative(exchange.siteRoot()).string() : "none") +
              " escape=" + (escape ? "yes" : "no"));
    out.end();
    // Must not reach the client: the test that compares the whole body would fail on these extra
    // words.
    out.write(" after end");
  }
};

// Builds a small site in a temporary folder and runs a server on it for each test. Tests that need
// other options call startServer() again, which replaces the running server but keeps the files.
class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(extension().handle, nullptr) << dlerror();
    base_ = folder_.path();
    // The site is a subfolder, so there is a real place above it, with a real file, that a bad
    // path could reach.
    root_ = base_ / "site";
    std::filesystem::create_directories(root_ / "sub" / "deeper");
    std::filesystem::create_directories(root_ / "pages");
    std::filesystem::create_directories(root_ / "empty");
    write(base_ / "secret.txt", kSecret);
    // Each file's text names the file: a.txt holds "content of a.txt". Tests can thus tell which
    // file was served, and "content of" in an answer that should be a refusal or a page shows that
    // a file's raw text got out.
    for (const char* name : {"index.html",
                             "a.html",
                             "a.js",
                             "a.css",
                             "a.gif",
                             "a.png",
                             "a.jpg",
                             "a.svg",
                             "a.ico",
                             "a.txt",
                             "a.json",
                             "a.swf",
                             "a.class",
                             "vanto_sp.dat",
                             "noext",
                             "a.xyz",
                             "sub/deeper/f.txt",
                             "p.asp",
                             "sub/p.asp",
                             "boom.asp",
                             "inc.inc",
                             "pages/default.asp",
                             "global.asa"})
      write(root_ / name, std::string("content of ") + name);
    // The first two links lead out of the site and must not be followed; in.txt stays inside and
    // is served.
    std::filesystem::create_symlink(base_ / "secret.txt", root_ / "out.txt");
    std::filesystem::create_symlink(base_, root_ / "outdir");
    std::filesystem::create_symlink(root_ / "a.txt", root_ / "in.txt");
    // Here the link's name looks harmless but its target is a script, so a check of the requested
    // name alone would send the source. settings.dat below does the same with global.asa.
    std::filesystem::create_symlink(root_ / "p.asp", root_ / "page-source.txt");
    std::filesystem::create_symlink(root_ / "p.asp", root_ / "alias.asp");
    std::filesystem::create_symlink(root_ / "global.asa", root_ / "settings.dat");
    startServer(true);
  }

  // The server must end before the fixture's members do: its log callback uses logMutex_ and log_,
  // which are declared after server_ and would therefore be destroyed before it.
  void TearDown() override { server_.reset(); }

  // Stops the old server before making the new one. The tweak runs after the defaults are set, so
  // a test can override any of them.
  void startServer(bool withPages, const std::function<void(ServerOptions&)>& tweak = {}) {
    server_.reset();
    ServerOptions options;
    options.root = root_;
    options.maxBody = 100000;
    // The second prefix lies inside the first and has the smaller limit, which lets a test see
    // that the longer match decides and not the larger number.
    options.bodyLimits = {{"/uploads/", 300000}, {"/uploads/small/", 50000}};
    // The body test relies on this value: of a 100000-byte body the extension is expected to find
    // 1000 bytes available at first.
    options.extensionPreload = 1000;
    options.threads = 2;
    options.extensions.push_back({kExtensionName, QM_TEST_EXTENSION});
    options.log = [this](std::string_view line) {
      // Lines can come from the server's threads while the test reads the log, so both sides take
      // the lock. The line is copied into a string because the view may not outlive the call.
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    if (tweak) tweak(options);
    server_ = std::make_unique<HttpServer>(options);
    // The page engine is added before the start, so no request can arrive while it is still
    // missing.
    if (withPages) server_->addPageHandler(std::make_shared<EchoPages>());
    server_->start();
    // Read anew after each start, as get() and the clients connect to this port.
    port_ = server_->port();
  }

  static void write(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next step asks the server for it.
    std::ofstream(file, std::ios::binary) << text;
  }

  // Returns a copy made under the lock, so the caller can search it while the server goes on
  // logging.
  std::string logText() {
    std::lock_guard lock(logMutex_);
    std::string all;
    for (const std::string& line : log_) all += line + "\n";
    return all;
  }

  // A missing answer is recorded as a failure and an empty response is returned, so callers can
  // check the fields directly and a loop over cases goes on to the next one.
  ClientResponse get(std::string_view target, std::string_view headers = {}) {
    std::optional<ClientResponse> r = testing::fetch(port_, target, headers);
    EXPECT_TRUE(r.has_value()) << "no answer for " << target;
    return r.value_or(ClientResponse{});
  }

  ::qm::testing::TempFolder folder_{"qmweb-test"};
  std::filesystem::path base_, root_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(WebHostTest, StaticFilesCarryTheirContentType) {
  struct Case {
    const char* what;
    const char* target;
    const char* type;
    const char* body;
  } cases[] = {
      {"site index", "/", "text/html", "content of index.html"},
      {"html", "/a.html", "text/html", "content of a.html"},
      {"script", "/a.js", "application/javascript", "content of a.js"},
      {"style sheet", "/a.css", "text/css", "content of a.css"},
      {"gif", "/a.gif", "image/gif", "content of a.gif"},
      {"png", "/a.png", "image/png", "content of a.png"},
      {"jpeg", "/a.jpg", "image/jpeg", "content of a.jpg"},
      {"svg", "/a.svg", "image/svg+xml", "content of a.svg"},
      {"icon", "/a.ico", "image/x-icon", "content of a.ico"},
      {"text", "/a.txt", "text/plain", "content of a.txt"},
      {"json", "/a.json", "application/json", "content of a.json"},
      {"flash movie", "/a.swf", "application/x-shockwave-flash", "content of a.swf"},
      {"java class", "/a.class", "application/java-vm", "content of a.class"},
      {"speed-test data", "/vanto_sp.dat", "application/octet-stream", "content of vanto_sp.dat"},
      {"no extension", "/noext", "application/octet-stream", "content of noext"},
      {"unknown extension", "/a.xyz", "application/octet-stream", "content of a.xyz"},
      {"upper-case extension", "/A.TXT", nullptr, nullptr},
      {"nested folder", "/sub/deeper/f.txt", "text/plain", "content of sub/deeper/f.txt"},
      {"encoded name", "/sub/deeper/%66.txt", "text/plain", "content of sub/deeper/f.txt"},
      {"query ignored", "/a.txt?x=1", "text/plain", "content of a.txt"},
      {"symlink inside the site", "/in.txt", "text/plain", "content of a.txt"},
  };
  for (const Case& c : cases) {
    ClientResponse r = get(c.target);
    // A null type marks a target that must not be found: /A.TXT differs from a.txt on a file
    // system that minds case, and the host does not try other spellings.
    if (!c.type) {
      EXPECT_EQ(r.status, 404) << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.header("Content-Type").value_or(""), c.type) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // The header is compared with the bytes that really arrived, so a length that is wrong in
    // either direction is noticed.
    EXPECT_EQ(r.header("Content-Length").value_or(""), std::to_string(r.body.size())) << c.what;
  }
}

TEST_F(WebHostTest, HeadAnswersWithoutBodyAndOtherMethodsAreRefused) {
  TestClient client(port_);
  std::optional<ClientResponse> head = client.request("HEAD", "/a.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // "content of a.txt" has 16 characters: HEAD must give the length that GET would, without
  // sending the body.
  EXPECT_EQ(head->header("Content-Length").value_or(""), "16");
  // Sent on the same connection as the HEAD request, so stray body bytes after that answer would
  // come ahead of this one.
  std::optional<ClientResponse> put = client.request("PUT", "/a.txt", {}, "x");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(put->header("Allow").value_or(""), "GET, HEAD");
}

TEST_F(WebHostTest, PathsCannotLeaveTheSite) {
  // The spellings attack different steps. "%2e%2e" becomes ".." only after decoding, "%2f" and
  // "%5c" become separators, "%00" would cut "/a.txt%00.html" down to a.txt, and the links have
  // clean names but point outside.
  struct Case {
    const char* what;
    const char* target;
  } cases[] = {
      {"parent segment", "/../secret.txt"},
      {"parent after a folder", "/sub/../../secret.txt"},
      {"encoded dots", "/%2e%2e/secret.txt"},
      {"upper-case encoded dots", "/sub/%2E%2E/%2E%2E/secret.txt"},
      {"encoded slash", "/..%2fsecret.txt"},
      {"backslash", "/..\\secret.txt"},
      {"encoded backslash", "/..%5csecret.txt"},
      {"encoded NUL", "/a.txt%00.html"},
      {"bad escape", "/a%zz.txt"},
      {"cut escape", "/a.txt%2"},
      {"symlink to a file outside", "/out.txt"},
      {"symlink to a folder outside", "/outdir/secret.txt"},
      {"relative request target", "secret.txt"},
  };
  for (const Case& c : cases) {
    ClientResponse r = get(c.target);
    // Either refusal will do: 400 for a target that is malformed, 404 for one that names nothing
    // in the site.
    EXPECT_TRUE(r.status == 400 || r.status == 404) << c.what << ": status " << r.status;
    EXPECT_EQ(r.body.find(kSecret), std::string::npos) << c.what;
  }
}

TEST_F(WebHostTest, FoldersRedirectToTheirSlashAndServeTheirIndexPage) {
  // The query must survive the redirect, or the page would lose its arguments.
  ClientResponse redirect = get("/pages?x=1");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location").value_or(""), "/pages/?x=1");
  ClientResponse index = get("/pages/?x=1");
  EXPECT_EQ(index.status, 200);
  // The engine sees the path of the index file, /pages/default.asp, and not the folder that was
  // asked for.
  EXPECT_NE(index.body.find("page /pages/default.asp query=x=1"), std::string::npos) << index.body;
  // A folder without an index page is simply not found; its contents are not listed.
  EXPECT_EQ(get("/empty/").status, 404);
}

TEST_F(WebHostTest, AResponseHeaderTheHostRefusesIsLogged) {
  ClientResponse r = get("/p.asp?badheader");
  // Refusing one header does not spoil the answer: the page is still sent, just without that
  // header.
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.header("Injected").has_value());
  EXPECT_NE(logText().find("response header refused (not a valid header line): X-Bad"), std::string::npos) << logText();
}

TEST_F(WebHostTest, ErrorPagesShowNoInternals) {
  ClientResponse missing = get("/nothing-here.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Content-Type").value_or(""), "text/html");
  EXPECT_NE(missing.body.find("Not Found"), std::string::npos);
  // The error page must not give away where the site lies on the disk.
  EXPECT_EQ(missing.body.find(root_.string()), std::string::npos);

  ClientResponse failed = get("/boom.asp");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("Internal Server Error"), std::string::npos);
  EXPECT_EQ(failed.body.find("secret detail"), std::string::npos);
  // The details are not lost, though: the exception's message goes to the log for the operator.
  EXPECT_NE(logText().find("secret detail /internal/state"), std::string::npos) << logText();
}

TEST_F(WebHostTest, ScriptSourcesAreNeverSentAsFiles) {
  EXPECT_EQ(get("/inc.inc").status, 404);
  // From here on no page engine is present. The script files still exist, and the host must refuse
  // them by itself instead of falling back to sending them as static files.
  startServer(false);
  for (const char* target : {"/p.asp", "/P.ASP", "/pages/", "/pages/default.asp"}) {
    ClientResponse r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find("content of"), std::string::npos) << target;
  }
}

// Every spelling that resolves to a script file goes to the page engine (only as the page's own
// URL) or gets 404; none sends the file's text.
TEST_F(WebHostTest, NoSpellingOfAScriptFileSendsItsSource) {
  const std::string pageOnly = "page-engine-only";
  struct Case {
    const char* target;
    const char* withPages;  // the page path the engine sees, or nullptr for 404
  } cases[] = {
      {"/p.asp", "/p.asp"},
      {"/alias.asp", "/alias.asp"},
      {"/p.asp/", nullptr},
      {"/p.asp/.", nullptr},
      {"/p.asp//", nullptr},
      {"/p.asp/./", nullptr},
      {"/p.asp/%2e", nullptr},
      {"/p.asp%2f", nullptr},
      {"/p%2Easp/", nullptr},
      {"//p.asp/", nullptr},
      {"/./p.asp/", nullptr},
      {"/sub/p.asp/", nullptr},
      {"/pages/default.asp/", nullptr},
      {"/pages/default.asp/.", nullptr},
      {"/global.asa", nullptr},
      {"/global.asa/", nullptr},
      {"/global.asa/.", nullptr},
      {"/GLOBAL.ASA/", nullptr},
      {"/inc.inc/", nullptr},
      {"/page-source.txt", nullptr},
      {"/page-source.txt/", nullptr},
      {"/settings.dat", nullptr},
      {"/p.asp%00.txt", nullptr},
      {"/p.asp::$DATA", nullptr},
      {"/p.asp.", nullptr},
  };
  // Both modes matter: without an engine nothing claims these paths, so only the static file code
  // stands between the client and the source.
  for (bool withPages : {true, false}) {
    startServer(withPages);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (withPages ? " with pages" : " without pages"));
      ClientResponse r = get(c.target);
      // EchoPages does not put these words in its output for these targets, so the check holds for
      // engine answers and refusals alike.
      EXPECT_EQ(r.body.find("content of"), std::string::npos) << r.body;
      if (withPages && c.withPages) {
        EXPECT_EQ(r.status, 200);
        // Searching at position 0 only makes this a "starts with" test. The space after the path
        // makes the match complete: /alias.asp must be seen under that name and not as /p.asp, its
        // target.
        EXPECT_EQ(r.body.rfind(std::string("page ") + c.withPages + " ", 0), 0u) << r.body;
      } else {
        // 400 is allowed beside 404 because some spellings, such as the one with "%00", are
        // malformed and not just unknown.
        EXPECT_TRUE(r.status == 404 || r.status == 400) << r.status;
      }
    }
  }
}

// A folder library is run for its own URL and never sent as a file, however the URL spells it; a
// path that goes on past a regular file names no file. The library's neighbours are served.
TEST_F(WebHostTest, NoSpellingSendsAFolderLibraryOrAFileWithATrailingPath) {
  // Worded differently from the other files, so the checks below can tell the library's bytes from
  // an ordinary file's text.
  const std::string library = "library bytes";
  std::filesystem::create_directories(root_ / "vrws");
  // This is plain text that cannot be loaded as a library, so its own URL is expected to give 404
  // as well. The server must start all the same, unlike with a missing file in the extensions
  // list.
  write(root_ / "vrws" / "Service.dll", library);
  write(root_ / "vrws" / "readme.txt", "content of readme");
  // The same file under a name outside the folder and without the .dll ending, so neither the URL
  // nor the name gives it away.
  std::filesystem::create_symlink(root_ / "vrws" / "Service.dll", root_ / "alias.bin");
  startServer(false, [&](ServerOptions& options) {
    // Ties the URL prefix to the folder and names the files in it that are libraries; readme.txt
    // is not listed and so stays an ordinary file.
    options.folders.push_back({"/vrws", root_ / "vrws", {"Service.dll"}});
  });
  for (const char* target : {"/vrws/Service.dll", "/vrws/Service.dll/", "/vrws/Service.dll/.", "/vrws/Service.dll//",
                             "/vrws/Service.dll/?debug", "/vrws/Service.dll/%2e", "/vrws//Service.dll",
                             "/VRWS/service.DLL/", "/vrws/./Service.dll", "/alias.bin", "/a.txt/", "/a.txt/.",
                             "/a.txt//", "/a.txt/?x=1", "/sub/deeper/f.txt/", "/index.html/"}) {
    SCOPED_TRACE(target);
    ClientResponse r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find(library), std::string::npos);
    EXPECT_EQ(r.body.find("content of"), std::string::npos);
  }
  // The refusals must not spread: files beside the library are served, also through a path with a
  // "." segment in it.
  for (const char* target : {"/vrws/readme.txt", "/a.txt", "/sub/deeper/f.txt", "/vrws/./readme.txt"}) {
    SCOPED_TRACE(target);
    ClientResponse r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind("content of", 0), 0u) << r.body;
  }
  EXPECT_EQ(get("/").status, 200) << "a folder's path ends in a slash";
}

// A browser reads a Location of "//pages/" as a host named pages, not as a folder of this site, so
// the extra leading slashes must be reduced to one.
TEST_F(WebHostTest, FolderRedirectIsNeverProtocolRelative) {
  for (const char* target : {"//pages", "///pages", "//pages?x=1"}) {
    ClientResponse r = get(target);
    ASSERT_EQ(r.status, 301) << target;
    std::string location = r.header("Location").value_or("");
    EXPECT_TRUE(location.starts_with("/") && !location.starts_with("//")) << target << " -> " << location;
    // For "//pages?x=1" a location such as "/pages/?x=1" passes: the folder's slash comes before
    // the query.
    EXPECT_TRUE(location.starts_with("/pages/")) << location;
  }
}

TEST_F(WebHostTest, PageEngineSeesTheRequestAndBuildsTheAnswer) {
  TestClient client(port_);
  // "%20" and "+" must reach the page undecoded in the query, since decoding is left to the page.
  std::optional<ClientResponse> r =
      client.request("POST", "/sub/p.asp?a=%20b&c=d+e", "User-Agent: TestAgent/1.0\r\nCookie: s=1; t=2\r\n", "k=v");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type").value_or(""), "text/html");
  // The page lies in /sub/, so "x.txt" maps to sub/x.txt while "../../x.txt" gives no path. The
  // full comparison also proves that the text written after end() was dropped.
  EXPECT_EQ(r->body,
            "page /sub/p.asp query=a=%20b&c=d+e ua=TestAgent/1.0 cookie=s=1; t=2 body=k=v "
            "map=sub/x.txt escape=no");
  int cookies = 0;
  // The comparison yields true or false, which adds 1 or 0 to the count.
  for (const auto& [name, value] : r->headers) cookies += equalsNoCase(name, "Set-Cookie");
  EXPECT_EQ(cookies, 2);

  std::optional<ClientResponse> moved = client.request("GET", "/p.asp?status");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->header("Location").value_or(""), "/elsewhere");
}

// Slow clients that never finish their request heads hold no slot for long and cannot crowd out
// another client: each address has a cap, and a head must be complete within the header time.
TEST_F(WebHostTest, SlowClientsCannotStopAnotherClientsRequests) {
  startServer(false, [](ServerOptions& o) {
    // The header time is far below the connection time, so a connection that ends early here was
    // ended by the header time or the cap.
    o.headerTimeout = 2;
    o.connectionTimeout = 120;
    o.connectionsPerAddress = 100;
  });
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Both ends of each connection belong to this process and use up its file numbers, so the soft
  // limit is first raised as far as the hard one allows.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Leaves 300 numbers for the server's side and everything else: a limit of 1024 gives 724
  // connections, and from 5300 upwards the count stays at 5000.
  int wanted = static_cast<int>(std::min<rlim_t>(5000, limit.rlim_cur > 400 ? limit.rlim_cur - 300 : 100));
  std::vector<int> slow;
  for (int i = 0; i < wanted; ++i) {
    // A different loopback address from the one get() uses, so the cap per address is spent by the
    // slow client alone.
    int fd = connectFrom("127.0.0.2", port_);
    // Running out of connections is no failure in itself; the check after the loop decides whether
    // enough were opened.
    if (fd < 0) break;
    // The last header is left open and the blank line that ends a head is missing, so the server
    // has to keep waiting for more.
    constexpr std::string_view kUnfinished = "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ::send(fd, kUnfinished.data(), kUnfinished.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // More than 100, the cap per address, or the test would not show the cap at work.
  ASSERT_GT(slow.size(), 100u) << "the slow client could open its connections";
  // The other client is answered while the slow one holds (or tries to hold) its connections.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get("/a.txt").body, "content of a.txt");
  // A slow client that keeps sending a byte now and then is still cut off at the header time.
  int dribbling = slow.front();
  bool ended = false;
  // Each round adds one byte to the unfinished header. If the time started afresh with each byte,
  // this connection would not be cut off.
  for (int i = 0; i < 100 && !ended; ++i) {
    ::send(dribbling, "a", 1, MSG_NOSIGNAL);
    ended = endedByServer(dribbling, 200);
  }
  EXPECT_TRUE(ended) << "a head that never ends is cut off";
  std::size_t closed = 0;
  for (int fd : slow) {
    if (endedByServer(fd, 10000)) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, slow.size()) << "every slow connection was ended (over the cap at once, the rest in time)";
  EXPECT_EQ(get("/a.txt").body, "content of a.txt");
}

// Pages run apart from the network threads: with a single network thread, slow pages hold only
// their own connections, and other clients' beacons (the extension) and files are answered while
// they run.
TEST_F(WebHostTest, SlowPagesDoNotHoldTheNetworkThreads) {
  startServer(true, [](ServerOptions& o) {
    // With a single network thread, one page running on it would be enough to stop all the other
    // traffic. Four page threads leave room for the three slow pages.
    o.threads = 1;
    o.pageThreads = 4;
  });
  // EchoPages does not read the file, so it can be empty.
  write(root_ / "slow.asp", "");
  const int kSlow = 3;
  // Sized in advance, and each thread writes its own element, so no lock is needed; the test reads
  // the elements after the joins.
  std::vector<ClientResponse> slowAnswers(kSlow);
  std::vector<std::thread> slowClients;
  for (int i = 0; i < kSlow; ++i) slowClients.emplace_back([&, i] { slowAnswers[i] = get("/slow.asp"); });
  // Kept in a variable and checked without leaving the test: returning here would destroy threads
  // that are still joinable, which ends the whole process.
  bool allRunning = slowPages().waitStarted(kSlow);
  EXPECT_TRUE(allRunning) << "every slow page runs at once, none waits for another";
  EXPECT_EQ(get("/quelmarVRWS.dll?x=1").body, "method=GET query=x=1 path=/quelmarVRWS.dll");
  EXPECT_EQ(get("/a.txt").body, "content of a.txt");
  {
    // The inner block gives the mutex back before release() takes it; holding it across that call
    // would deadlock.
    std::lock_guard lock(slowPages().mutex);
    EXPECT_EQ(slowPages().finished, 0) << "the other requests were answered while the slow pages ran";
  }
  // Must come before the joins, because the clients get their answers only after the gate opens or
  // its 60 seconds run out.
  slowPages().release();
  for (std::thread& t : slowClients) t.join();
  for (const ClientResponse& a : slowAnswers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("page /slow.asp"), std::string::npos) << a.body;
  }
}

// Only what takes posts reads request bodies, and bodies held at once have a budget.
TEST_F(WebHostTest, BodiesGoOnlyWhereTheyAreTakenAndWithinTheBudget) {
  // The budget is far below the limit of 100000 for one body, so the refusals with 503 below come
  // from the budget and not from the size limit, which gives 413.
  startServer(true, [](ServerOptions& o) { o.bodyBudget = 5000; });
  {
    TestClient client(port_);
    std::optional<ClientResponse> r = client.request("POST", "/a.txt", {}, std::string(1000, 'x'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405) << "a static file takes no body";
    EXPECT_TRUE(client.closedByServer(5000)) << "the unread body ends the connection";
  }
  {
    TestClient client(port_);
    std::optional<ClientResponse> r = client.request("POST", "/p.asp", {}, "a=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "pages take posts";
    EXPECT_NE(r->body.find("body=a=1"), std::string::npos) << r->body;
  }
  {
    TestClient client(port_);
    std::optional<ClientResponse> r = client.request("POST", "/quelmarVRWS.dll?body", {}, std::string(4000, 'y'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "within the budget";
  }
  // Two bodies that each fit the budget but together pass it: whichever the host reads second
  // while the other is held is refused (the order depends on the network threads).
  TestClient holder(port_);
  // Declares 4500 bytes but sends 4000, so the request stays unfinished and its body stays in
  // memory. With another 2000 bytes that makes more than 5000, although each body alone would fit.
  holder.sendRaw("POST /quelmarVRWS.dll?body HTTP/1.1\r\nHost: x\r\nContent-Length: 4500\r\n\r\n" +
                 std::string(4000, 'h'));
  bool otherRefused = false;
  // Repeated because the server may not have read the holder's part yet; until then the other
  // request passes with 200 and the next round tries again.
  for (int i = 0; i < 100 && !otherRefused; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TestClient other(port_);
    std::optional<ClientResponse> r = other.request("POST", "/quelmarVRWS.dll?body", {}, std::string(2000, 'o'));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 200 || r->status == 503) << r->status;
    otherRefused = r->status == 503;
  }
  // The missing 500 bytes complete the declared 4500, so the holder can now get its answer.
  holder.sendRaw(std::string(500, 'h'));
  std::optional<ClientResponse> held = holder.read();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->status == 200 || held->status == 503) << held->status;
  // Comparing two truth values for "not equal" means that one is true and the other false: both
  // refused or both accepted is a failure.
  EXPECT_NE(otherRefused, held->status == 503) << "exactly one of the two bodies passed the budget";
  // Once they are gone (the host lets go of a body when its request ends, which may be a moment
  // after the client has its answer) the budget is free again.
  int last = 0;
  for (int i = 0; i < 100 && last != 200; ++i) {
    // No pause before the first try; after that up to 99 more, 50 milliseconds apart.
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TestClient after(port_);
    std::optional<ClientResponse> r = after.request("POST", "/quelmarVRWS.dll?body", {}, std::string(4000, 'z'));
    ASSERT_TRUE(r);
    last = r->status;
  }
  EXPECT_EQ(last, 200);
}

TEST_F(WebHostTest, RequestBodiesOverTheLimitAreRefused) {
  // One byte over the host's limit of 100000.
  std::string big(100001, 'x');
  {
    TestClient client(port_);
    std::optional<ClientResponse> r = client.request("POST", "/quelmarVRWS.dll?body", {}, big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << "declared length over the limit";
  }
  {
    TestClient client(port_);
    // A chunked body declares no total length, so the host can find out that it is too long only
    // by counting as it arrives.
    std::string chunked =
        "POST /quelmarVRWS.dll?body HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size is written in hexadecimal: 2710 is 10000. Eleven chunks make 110000 bytes,
    // over the limit of 100000 although no single chunk is.
    for (int i = 0; i < 11; ++i) chunked += "2710\r\n" + std::string(10000, 'y') + "\r\n";
    chunked += "0\r\n\r\n";
    client.sendRaw(chunked);
    std::optional<ClientResponse> r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << "chunked body over the limit";
  }
  TestClient client(port_);
  // Exactly the limit is still accepted.
  std::optional<ClientResponse> r = client.request("POST", "/quelmarVRWS.dll?body", {}, std::string(100000, 'z'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Cuts the answer off before " sum" and compares the rest. The extension had the first 1000
  // bytes at hand (extensionPreload) and had to read on to reach all 100000.
  EXPECT_EQ(r->body.substr(0, r->body.find(" sum")), "total=100000 available=1000 read=100000");
}

// A path with a limit of its own (an upload page) takes larger bodies than the host's limit, and the
// longest matching prefix decides, without regard to case; other paths keep the host's limit.
TEST_F(WebHostTest, PathsWithABodyLimitOfTheirOwnUseIt) {
  // Sizes are chosen so that one limit explains each result: 60000 bytes fit both the host's
  // 100000 and the 300000 of /uploads/, so only the 50000 of /uploads/small/ can refuse them.
  // /uploadsx/ shares the letters but not the slash and gets the host's limit.
  struct Case {
    const char* target;
    std::size_t size;
    int status;
  } cases[] = {
      {"/uploads/quelmarVRWS.dll?body", 250000, 200},
      {"/UPLOADS/quelmarVRWS.dll?body", 250000, 200},
      {"/uploads/quelmarVRWS.dll?body", 300001, 413},
      {"/uploads/small/quelmarVRWS.dll?body", 60000, 413},
      {"/uploads/small/quelmarVRWS.dll?body", 50000, 200},
      {"/uploadsx/quelmarVRWS.dll?body", 250000, 413},
      {"/quelmarVRWS.dll?body", 250000, 413},
  };
  for (const Case& c : cases) {
    TestClient client(port_);
    std::optional<ClientResponse> r = client.request("POST", c.target, {}, std::string(c.size, 'u'));
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target << " with " << c.size << " bytes";
    if (c.status == 200) {
      // Status 200 alone would not show a shortened body, so the extension's own count is checked
      // too.
      EXPECT_NE(r->body.find("read=" + std::to_string(c.size)), std::string::npos) << r->body;
    }
  }
}

TEST_F(WebHostTest, ExtensionIsChosenByItsLastSegmentWithoutRegardToCase) {
  // The folder before the name need not exist: the fixture makes no /sub/vrws. The path is
  // reported as the client spelled it, not in the configured case. One more character or slash
  // after the name and it is no longer the extension.
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/quelmarVRWS.dll", 200, "method=GET query= path=/quelmarVRWS.dll"},
      {"/QUELMARVRWS.DLL?x", 200, "method=GET query=x path=/QUELMARVRWS.DLL"},
      {"/sub/vrws/quelmarvrws.dll?y=1", 200, "method=GET query=y=1 path=/sub/vrws/quelmarvrws.dll"},
      {"/quelmarVRWS.dll.txt", 404, nullptr},
      {"/quelmarVRWS.dll/", 404, nullptr},
      {"/../quelmarVRWS.dll", 400, nullptr},
  };
  for (const auto& c : cases) {
    ClientResponse r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

TEST_F(WebHostTest, ExtensionGetsTheQueryStringAsSent) {
  // "x=%zz" is passed on as it is, while the same bad escape in a path is refused: the host checks
  // the path but leaves the query to the extension.
  const char* queries[] = {"a=%20b&c=d+e", "%7e%7E~&&=", "debug", "x=%zz", "u=%C3%A9&v=%u00e9"};
  for (const char* q : queries) {
    ClientResponse r = get(std::string("/quelmarVRWS.dll?") + q);
    EXPECT_EQ(r.body, std::string("method=GET query=") + q + " path=/quelmarVRWS.dll") << q;
  }
}

TEST_F(WebHostTest, ExtensionReadsServerVariables) {
  std::string headers = "User-Agent: Mozilla/5.0 (Test)\r\nX-Custom-Thing: v1\r\n";
  std::string port = std::to_string(port_);
  // URL and PATH_INFO leave out the query, HTTP_URL includes it. Request headers are found as
  // HTTP_ plus the name with "-" turned into "_", in either case. An unknown variable and an
  // absent header give the same answer.
  struct Case {
    const char* name;
    // A string and not a pointer, because the port is known only at run time.
    std::string expected;
  } cases[] = {
      {"REMOTE_ADDR", "127.0.0.1"},
      {"REMOTE_HOST", "127.0.0.1"},
      {"LOCAL_ADDR", "127.0.0.1"},
      {"SERVER_NAME", "localhost"},
      {"SERVER_PORT", port},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"HTTP_USER_AGENT", "Mozilla/5.0 (Test)"},
      {"http_user_agent", "Mozilla/5.0 (Test)"},
      {"HTTP_X_CUSTOM_THING", "v1"},
      {"QUERY_STRING", "var=QUERY_STRING"},
      {"REQUEST_METHOD", "GET"},
      {"URL", "/sub/quelmarVRWS.dll"},
      {"PATH_INFO", "/sub/quelmarVRWS.dll"},
      {"HTTPS", "off"},
      {"CONTENT_LENGTH", "0"},
      {"HTTP_URL", "/sub/quelmarVRWS.dll?var=HTTP_URL"},
      {"ALL_HTTP", "HTTP_HOST:localhost\nHTTP_USER_AGENT:Mozilla/5.0 (Test)\nHTTP_X_CUSTOM_THING:v1\n"},
      {"NO_SUCH_VARIABLE", "missing:1413"},
      {"HTTP_ABSENT_HEADER", "missing:1413"},
  };
  TestClient client(port_);
  for (const Case& c : cases) {
    std::optional<ClientResponse> r = client.request("GET", std::string("/sub/quelmarVRWS.dll?var=") + c.name, headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->body, c.expected) << c.name;
  }
}

TEST_F(WebHostTest, ExtensionAnswersKeepTheConnectionAlive) {
  struct Case {
    const char* query;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {"async", 200, "text/plain", "async answer"},
      {"hit", 200, "image/gif", ""},
      {"status", 201, "text/plain", "custom"},
      {"headtail", 200, "text/plain", "head-tail"},
      {"early", 200, "text/plain", "ended early"},
      {"plain", 200, "text/plain", "method=GET query=plain path=/quelmarVRWS.dll"},
  };
  // One client for all cases: an answer with a wrong length or leftover bytes would upset the next
  // request.
  TestClient client(port_);
  for (const Case& c : cases) {
    std::optional<ClientResponse> r = client.request("GET", std::string("/quelmarVRWS.dll?") + c.query);
    ASSERT_TRUE(r) << c.query << ": connection lost";
    EXPECT_EQ(r->status, c.status) << c.query;
    EXPECT_EQ(r->header("Content-Type").value_or(""), c.type) << c.query;
    EXPECT_EQ(r->header("Content-Length").value_or(""), std::to_string(r->body.size())) << c.query;
    // HTTP/1.1 connections stay open by default, so a Connection header here would most likely
    // announce a close.
    EXPECT_FALSE(r->header("Connection").has_value()) << c.query;
    // The image is checked by its size and its first six bytes, which is why the table gives no
    // text for it.
    if (std::string_view(c.query) == "hit") {
      EXPECT_EQ(r->body.size(), 43u);
      EXPECT_EQ(r->body.substr(0, 6), "GIF89a");
      EXPECT_EQ(r->header("Pragma").value_or(""), "no-cache");
    } else {
      EXPECT_EQ(r->body, c.body) << c.query;
    }
  }
  // Asked a second time to check the extension's own header, which the table has no column for.
  std::optional<ClientResponse> status = client.request("GET", "/quelmarVRWS.dll?status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->header("X-Test").value_or(""), "yes");
}

TEST_F(WebHostTest, ExtensionErrorGivesAPlainServerError) {
  ClientResponse r = get("/quelmarVRWS.dll?error");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Internal Server Error"), std::string::npos);
}

TEST_F(WebHostTest, PendingRequestIsAnsweredFromAnotherRequest) {
  TestClient waiting(port_);
  // Sent raw, without waiting for an answer, as none comes until another request releases this
  // one.
  waiting.sendRaw("GET /quelmarVRWS.dll?hold=p1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Without this wait the release could overtake the held request and find nothing under that id.
  ASSERT_TRUE(extension().waitHeld("p1"));
  ClientResponse release = get("/quelmarVRWS.dll?release=p1");
  // The 8 matches the length of "released", the body read on the waiting connection next.
  EXPECT_EQ(release.body, "write=ok completion=8,0");
  std::optional<ClientResponse> answer = waiting.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "released");
  std::optional<ClientResponse> next = waiting.request("GET", "/a.txt");
  ASSERT_TRUE(next) << "the connection stays usable after a pending request";
  EXPECT_EQ(next->body, "content of a.txt");
}

TEST_F(WebHostTest, APendingRequestEndedFromAnotherThreadGetsWhatWasWrittenOrAFailure) {
  struct Case {
    const char* command;
    int status;
    const char* body;  // nullptr: the host's error page
  } cases[] = {{"finish", 200, "finished"}, {"fail", 500, nullptr}};
  int n = 0;
  for (const Case& c : cases) {
    // Gives "e0" and "e1", so the two held requests cannot be mistaken for each other.
    std::string id = "e" + std::to_string(n++);
    TestClient waiting(port_);
    waiting.sendRaw("GET /quelmarVRWS.dll?hold=" + id + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(extension().waitHeld(id.c_str())) << c.command;
    EXPECT_EQ(get("/quelmarVRWS.dll?" + std::string(c.command) + "=" + id).body, "ok") << c.command;
    std::optional<ClientResponse> answer = waiting.read();
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->status, c.status) << c.command;
    // After "finish" the client gets the extension's text; after "fail" nothing usable was
    // written, so the host supplies its own 500 page.
    if (c.body) {
      EXPECT_EQ(answer->body, c.body);
    } else {
      EXPECT_NE(answer->body.find("Internal Server Error"), std::string::npos) << answer->body;
    }
  }
}

TEST_F(WebHostTest, WritingToAClientThatLeftFailsWithConnectionReset) {
  {
    TestClient leaving(port_);
    leaving.sendRaw("GET /quelmarVRWS.dll?hold=g1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Waiting inside the block matters: the client's connection ends with the block, and the
    // request must be held by then.
    ASSERT_TRUE(extension().waitHeld("g1"));
  }
  ClientResponse release = get("/quelmarVRWS.dll?release=g1");
  // 10054 is the Windows socket error for a connection reset by the other side, the form in which
  // the extension is told that the client has gone.
  EXPECT_NE(release.body.find("fail:10054"), std::string::npos) << release.body;
}

TEST_F(WebHostTest, StopEndsPendingRequestsAndTerminatesExtensions) {
  // The counter belongs to the process and may already include servers of earlier tests, so the
  // difference is checked and not the value.
  int before = extension().terminations();
  TestClient waiting(port_);
  waiting.sendRaw("GET /quelmarVRWS.dll?hold=s1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(extension().waitHeld("s1"));
  // Must return although a request is still pending, and must end that request itself, since no
  // release will come.
  server_->stop();
  EXPECT_EQ(extension().terminations(), before + 1);
  std::optional<ClientResponse> answer = waiting.read();
  // The connection may close before an answer gets out, so no answer is accepted; if there is one,
  // it has to be a 500.
  if (answer) {
    EXPECT_EQ(answer->status, 500);
  }
  server_->stop();
  EXPECT_EQ(extension().terminations(), before + 1) << "a second stop does nothing";
}

TEST_F(WebHostTest, MalformedRequestsAreRefusedAndTheHostKeepsServing) {
  // Each complete request gets an answer; a line that is no request at all ends the connection;
  // an unfinished request is given up when its client leaves.
  enum class Expect { Answer, AnswerOrClose, Nothing };
  struct Case {
    const char* text;
    Expect expect;
  } requests[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nBroken header line\r\n\r\n", Expect::Answer},
      {"NONSENSE\r\n\r\n", Expect::AnswerOrClose},
      {"GET /quelmarVRWS.dll?x HTTP/1.1\r\nHost: x\r\nContent-Length: banana\r\n\r\n", Expect::Answer},
      {"GET /a.txt HTTP/1.1\r\nHost: x\r\n", Expect::Nothing},
      {"POST /quelmarVRWS.dll?body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", Expect::Nothing},
  };
  for (const Case& c : requests) {
    SCOPED_TRACE(c.text);
    TestClient client(port_);
    client.sendRaw(c.text);
    if (c.expect == Expect::Nothing) {
      // Closes only the sending side, which tells the server that the rest of the request will not
      // come. No answer is expected, so none is read.
      client.shutdownWrite();
      continue;
    }
    std::optional<ClientResponse> r = client.read(false, 10000);
    if (!r && c.expect == Expect::AnswerOrClose) {
      // Silence on an open connection is the one outcome not allowed for a line that is no
      // request.
      EXPECT_TRUE(client.closedByServer(1000)) << "neither answered nor closed";
      continue;
    }
    ASSERT_TRUE(r.has_value()) << "no answer";
    // The fault lies in the request, so the status must be a 4xx; a 5xx would mean that the host
    // itself stumbled over it.
    EXPECT_GE(r->status, 400);
    EXPECT_LT(r->status, 500);
    EXPECT_EQ(r->body.find("content of"), std::string::npos);
  }
  // The real point of the test: after all these broken requests an ordinary one still works.
  EXPECT_EQ(get("/a.txt").body, "content of a.txt");
}

// A query of many arguments is the extension's to read: the host answers it like any other.
TEST_F(WebHostTest, HitsWithThousandsOfArgumentsAreAnswered) {
  std::string many;
  // Builds "k0=v&k1=v&..." with 1200 arguments; the first has no "&" before it.
  for (int i = 0; i < 1200; ++i) many += (i ? "&k" : "k") + std::to_string(i) + "=v";
  // The other two queries are almost nothing but separators, that is, thousands of empty
  // arguments.
  for (const std::string& q : {many, std::string(1000, '&'), std::string(3000, '&') + "a"}) {
    // The trace shows the start and the length, as the full query would flood the test output.
    SCOPED_TRACE(q.substr(0, 20) + "... (" + std::to_string(q.size()) + " characters)");
    ClientResponse r = get("/quelmarVRWS.dll?" + q);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "method=GET query=" + q + " path=/quelmarVRWS.dll");
  }
  // A static file with such a query is served as well.
  EXPECT_EQ(get("/a.txt?" + std::string(2000, '&')).body, "content of a.txt");
}

TEST(WebHostStartTest, StartFailuresAreReported) {
  ServerOptions missingRoot;
  missingRoot.root = "/nonexistent/site/folder";
  // The options are otherwise left at their defaults, so the missing folder is what the start must
  // report.
  EXPECT_THROW(HttpServer(missingRoot).start(), std::runtime_error);

  const qm::testing::TempFolder site("qm_web_start");
  ServerOptions badLibrary;
  // A real folder this time, so the start gets past the root and fails at the library; the bad
  // address below is tested the same way.
  badLibrary.root = site.path();
  badLibrary.extensions.push_back({"x.dll", "/nonexistent/libx.so"});
  EXPECT_THROW(HttpServer(badLibrary).start(), std::runtime_error);

  ServerOptions badAddress;
  badAddress.root = site.path();
  badAddress.bindAddress = "not-an-address";
  EXPECT_THROW(HttpServer(badAddress).start(), std::runtime_error);
}

// The folder of private copies of folder libraries (made in the temporary folder as the server
// starts) goes with a start that fails after making it, as it goes at a stop.
TEST(WebHostStartTest, AFailedStartLeavesNoFolderOfPrivateCopies) {
  const qm::testing::TempFolder site("qm_web_start");
  const qm::testing::TempFolder temp("qm_web_temp");
  const char* previous = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string saved = previous ? previous : "";
  // Points the temporary folder at an empty one of the test's own, so whatever is found there
  // later was left by this server.
  ASSERT_EQ(::setenv("TMPDIR", temp.path().c_str(), 1), 0);
  auto leftInTemp = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
      names.push_back(entry.path().filename().string());
    return names;
  };
  ServerOptions options;
  options.root = site.path();
  options.bindAddress = "127.0.0.1";
  options.port = 0;
  std::vector<std::string> logged;
  options.log = [&logged](std::string_view line) { logged.emplace_back(line); };
  // Files enough for the listening socket (and for the sanitizers' own probes, which open a pipe)
  // but not for the sixteen network threads' own two each: the network library cannot start, after
  // the private copies' folder was made.
  options.threads = 16;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // New files take the lowest free numbers: the limit leaves six of them.
  std::set<int> open;
  // Linux lists the process's open files here, each entry named by its number.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    open.insert(std::stoi(entry.path().filename().string()));
  int limit = 0;
  // Walks upwards until six unused numbers have been passed. With 0, 1, 2 and 5 open, the unused
  // ones are 3, 4, 6, 7, 8 and 9, and the limit becomes 10, one above the highest number allowed.
  for (int free = 0; free < 6; ++limit)
    if (!open.count(limit)) ++free;
  // A copy with just the soft limit changed: the hard limit stays, so the old value can be set
  // again afterwards.
  rlimit few = files;
  few.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  bool threw = false;
  // Written out instead of using EXPECT_THROW so that the message can be checked: it must name the
  // network threads, or the start failed at an earlier step and the test would prove nothing about
  // the folder.
  try {
    HttpServer(options).start();
  } catch (const std::runtime_error& e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find("network threads"), std::string::npos) << e.what();
  }
  // Restored before anything else, as listing the folder below needs a free file number itself.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_TRUE(threw);
  EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
  // The same server with files enough starts with its folder and removes it at its stop.
  {
    HttpServer server(options);
    server.start();
    std::vector<std::string> running = leftInTemp();
    // Stops the test if the folder is missing, since the next line reads the first element.
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].rfind("qmweb-libraries-", 0), 0u) << running[0];
    server.stop();
  }
  EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
  // If TMPDIR was not set before, it is removed again and not left as an empty string, so later
  // tests find the environment as it was.
  if (previous)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qm::http
