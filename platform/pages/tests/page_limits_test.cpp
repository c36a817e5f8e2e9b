// Pages against their limits through the real web host (qmweb with the page engine it loads),
// over loopback HTTP: a page stuck in a built-in ends with its time budget and does not hold the
// host's page threads or its shutdown; a page's script values are limited in all, not value by
// value; memory goes back after large pages; session values have a size limit. Times and the
// host's resident memory are read around real requests.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/machine_load.h"
#include "platform/base/testing/sanitizers.h"
#include "platform/pages/tests/beside_trivial.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/tests/http_test_client.h"
#include "platform/web/tests/qmweb_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How late past its budget a page may end: the engines check every millisecond or so; the
// rest is room for a busy machine (and sanitizers slow each step many times over on two cores:
// under TSan on two cores a stuck page once ended more than four seconds past its budget). It
// grows with the machine's load where it is used (roomForLoad): at a load of 60 on 8 cores a page
// stuck in Join ended 2.3 s past its budget.
constexpr milliseconds kStopSlack{qm::testing::kSanitized ? 8000 : 2000};
using qm::testing::roomForLoad;

struct Answer {
  int status = 0;
  std::string body;
  milliseconds took{0};
  std::optional<std::string> retryAfter;
};

class PageLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    if (!host_.PagesBuilt()) GTEST_SKIP() << "qmweb or its page engine is not built";
  }
  void TearDown() override { host_.Stop(); }
  // The host's resident memory, and the most it has been resident, in bytes.
  std::size_t Resident() const { return host_.StatusBytes("VmRSS:"); }
  std::size_t Peak() const { return host_.StatusBytes("VmHWM:"); }
  // Starts the host with the page engine's limits from `environment` (name, value).
  // `flags` are added to the host's command line.
  void Start(const std::vector<std::pair<const char*, std::string>>& environment,
             const std::vector<std::string>& flags = {}) {
    for (const char* name : {"QM_PAGE_SCRIPT_TIMEOUT", "QM_PAGE_SCRIPT_TIMEOUT_MAX", "QM_PAGE_SCRIPT_MEMORY",
                             "QM_PAGE_SESSION_BYTES", "QM_PAGE_SESSIONS_BYTES"})
      ::unsetenv(name);
    for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
    std::vector<std::string> args = {"qmweb", "--root", root_.string(), "--port", "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    host_.Launch(args, (root_ / "host.log").string());
  }
  void Page(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  // Waits for the answer as long as the longest budget a test gives its pages, and then some: a
  // sanitized build on two cores takes longer than a plain client's ten seconds to reach a limit.
  Answer Get(const std::string& target) {
    const auto start = Clock::now();
    qm::http::testing::TestClient client(static_cast<std::uint16_t>(host_.port()));
    client.sendRaw("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Longer than any budget the tests give (they grow with the load).
    auto answer = client.read(false, static_cast<int>(qm::testing::roomForLoad(milliseconds(90'000)).count()));
    Answer a;
    a.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (answer) {
      a.status = answer->status;
      a.body = answer->body;
      a.retryAfter = answer->header("Retry-After");
    }
    return a;
  }
  // Asks for a page that sends its head at once and runs on, and returns the connection once the
  // head is in (the page is then known to run); -1 when it did not come within the deadline.
  int StartRunning(const std::string& target) {
    const int fd = qm::http::testing::connectFrom("127.0.0.1", static_cast<std::uint16_t>(host_.port()));
    if (fd < 0) return -1;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::close(fd);
      return -1;
    }
    std::string head;
    const auto deadline = Clock::now() + milliseconds(qm::http::testing::kAnswerWaitMs);
    while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") == std::string::npos) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  qm::testing::TempFolder temp_{"qm-page-limits"};
  std::filesystem::path root_;
  qm::http::testing::QmwebProcess host_;
};

constexpr const char* kJScript = "<%@ LANGUAGE=\"JScript\" %>";
constexpr const char* kVBScript = "<%@ LANGUAGE=\"VBScript\" %>";

// A page per built-in family, each stuck inside one call: with the host's default budget of one
// second, each ends with the timeout error a second later, eight of them at once leave a trivial
// page waiting no longer than the budget plus a second, and the host stops at once when told to.
TEST_F(PageLimits, PagesStuckInBuiltinsEndWithTheirBudget) {
  const struct {
    const char* name;
    std::string text;
  } pages[] = {
      {"array.asp", std::string(kJScript) + "<% new Array(2e8).indexOf(1); %>"},
      {"join.asp", std::string(kJScript) + "<% new Array(500000001).join('a'); %>"},
      {"string.asp",
       std::string(kJScript) + "<% var s = new Array(1 << 20).join('a'); s.indexOf(s.slice(1 << 19) + 'b'); %>"},
      {"regexp.asp", std::string(kJScript) + "<% /^(a+)+$/.test(new Array(40).join('a') + 'b'); %>"},
      {"sort.asp", std::string(kJScript) +
                       "<% var a = []; a.length = 2e8; a[0] = 1; a.sort(function (x, y) { return x - y; }); %>"},
      {"vbinstr.asp", std::string(kVBScript) +
                          "<% s = String(4000000, \"a\") : q = String(2000000, \"a\") & \"b\" : x = InStr(s, q) %>"},
      {"vbreplace.asp", std::string(kVBScript) + "<% s = String(4000000, \"a\") : q = String(2000000, \"a\") & \"b\" "
                                                 ": x = Replace(s, q, \"\") %>"},
      {"vbjoin.asp", std::string(kVBScript) + "<% ReDim a(1000000) : Do : x = Join(a, \",\") : Loop %>"},
  };
  for (const auto& page : pages) Page(page.name, page.text);
  Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", "1"}});
  constexpr milliseconds kBudget{1000};

  std::vector<std::future<Answer>> stuck;
  for (const auto& page : pages)
    stuck.push_back(std::async(std::launch::async, [this, name = std::string(page.name)] { return Get("/" + name); }));
  std::this_thread::sleep_for(milliseconds(200));
  const Answer trivial = Get("/trivial.asp");
  EXPECT_EQ(trivial.status, 200);
  EXPECT_EQ(trivial.body, "ok");
  EXPECT_LT(trivial.took, kBudget + roomForLoad(kStopSlack)) << trivial.took.count() << " ms";
  for (std::size_t i = 0; i < stuck.size(); ++i) {
    const Answer answer = stuck[i].get();
    EXPECT_EQ(answer.status, 500) << pages[i].name;
    EXPECT_NE(answer.body.find("timed out"), std::string::npos) << pages[i].name << ": " << answer.body;
    EXPECT_LT(answer.took, kBudget + roomForLoad(kStopSlack))
        << pages[i].name << " took " << answer.took.count() << " ms";
  }

  // Told to stop while pages are stuck, the host ends with their budget, not theirs to choose.
  auto late = std::async(std::launch::async, [this] { return Get("/join.asp"); });
  std::this_thread::sleep_for(milliseconds(200));
  const auto stopping = Clock::now();
  host_.Stop();
  EXPECT_LT(Clock::now() - stopping, kBudget + roomForLoad(kStopSlack));
  late.get();
}

// 1,001 texts of a million characters each fit one by one, not together: the page stops with the
// out-of-memory error, and the host's memory stays near the page's limit.
TEST_F(PageLimits, APageIsLimitedInAllItsValues) {
  Page("many.asp",
       std::string(kVBScript) + "<% Dim a(1000)\nFor i = 0 To 1000\na(i) = String(1000000, \"x\")\nNext %>");
  Page("manyjs.asp",
       std::string(kJScript) +
           "<% var s = new Array(1000001).join('x'), a = []; for (var i = 0; i <= 1000; ++i) a.push(s + i); %>");
  Page("hog.asp", std::string(kJScript) + "<% var keep = []; while (true) keep.push({}); %>");
  constexpr std::size_t kLimit = 64u << 20;
  // The pages get the time to reach their limit on a loaded machine (a sanitizer slows them many
  // times over, and the collector runs often near the limit).
  Start({{"QM_PAGE_SCRIPT_MEMORY", std::to_string(kLimit)}, {"QM_PAGE_SCRIPT_TIMEOUT", "60"}});
  const std::size_t before = Resident();
  for (const char* page : {"/many.asp", "/manyjs.asp", "/hog.asp"}) {
    const Answer answer = Get(page);
    EXPECT_EQ(answer.status, 500) << page;
    EXPECT_NE(answer.body.find("Out of memory"), std::string::npos) << page << ": " << answer.body;
    EXPECT_EQ(answer.body.find("DoubleError"), std::string::npos) << page;
    // Under a sanitizer freed memory waits in its quarantine, so the host's size says nothing there.
    if constexpr (!qm::testing::kSanitized) {
      const std::size_t after = Resident();
      EXPECT_LT(after, before + 3 * kLimit) << page << ": " << (after >> 20) << " MiB";
    }
  }
}

// Memory a large page freed goes back to the system even when something the page kept lies
// above it in the page thread's heap: here each run builds 40 MB of texts of 100 KB (each taken
// from the heap, not mapped alone) and keeps a value in its session while they are still
// held (112 KB: larger than the holes the page's own temporaries leave, smaller than what the C
// library maps on its own), so the heap cannot shrink from its top. Only giving back the free
// pages inside the heap returns the 40 MB; without it the host grew from 52 to 183 MiB in six
// runs (each new page thread's heap keeps its own 40 MB), with it it stayed at 8-9 MiB.
TEST_F(PageLimits, MemoryFreedBelowKeptValuesGoesBack) {
  if (qm::testing::kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in its quarantine";
  Page("fragment.asp", std::string(kVBScript) +
                           "<% Dim a(400)\nFor i = 0 To 400\na(i) = String(50000 + i, \"x\")\nNext\n"
                           "Session(\"kept\") = String(56000, \"k\")\nResponse.Write UBound(a) %>");
  Start({});
  const Answer first = Get("/fragment.asp");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::size_t start = Resident();
  std::size_t last = start;
  for (int run = 0; run < 6; ++run) {
    const Answer answer = Get("/fragment.asp");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "400");
    last = Resident();
  }
  EXPECT_LT(last, start + (24u << 20)) << (start >> 20) << " MiB after the first run, then " << (last >> 20);
}

// A large VBScript page (100,000 statements, about 2 MB of text) compiles to a compact form: the
// host's peak grows by no more than 16 times the page's text, and five runs leave it where the
// first left it.
TEST_F(PageLimits, ALargeVBScriptPageTakesLittleAndGivesItBack) {
  if (qm::testing::kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in its quarantine";
  std::string text = std::string(kVBScript) + "<%\nx0 = 0\n";
  for (int i = 1; i < 100000; ++i) {
    const std::string n = std::to_string(i), previous = std::to_string(i - 1);
    text += i % 10 == 0 ? "If x" + previous + " > 5 Then x" + n + " = x" + previous + " - 1 Else x" + n + " = 2\n"
                        : "x" + n + " = x" + previous + " + 1\n";
  }
  text += "Response.Write x99999\n%>";
  Page("large.asp", text);
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", "60"}});
  const std::size_t before = Peak();
  std::vector<std::size_t> rss;
  for (int run = 0; run < 5; ++run) {
    const Answer answer = Get("/large.asp");
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    EXPECT_FALSE(answer.body.empty());
    rss.push_back(Resident());
  }
  const std::size_t peak = Peak();
  EXPECT_LT(peak, before + 16 * text.size() + (16u << 20))
      << "text " << (text.size() >> 10) << " KiB; peak " << (before >> 20) << " then " << (peak >> 20) << " MiB";
  EXPECT_LT(rss.back(), rss.front() + (16u << 20)) << (rss.front() >> 20) << " MiB then " << (rss.back() >> 20);
}

// Five runs of a page that takes a lot leave the host where the first left it; sessions keep no
// more than their limit.
TEST_F(PageLimits, MemoryGoesBackAndSessionsHaveALimit) {
  Page("large.asp", std::string(kVBScript) +
                        "<% Dim a(40)\nFor i = 0 To 40\na(i) = String(500000 + i, \"x\")\nNext\n"
                        "Response.Write UBound(a) %>");
  Page("session.asp", std::string(kVBScript) +
                          "<% Session(\"a\") = String(3000000, \"x\")\nResponse.Write \"kept \"\n"
                          "Session(\"b\") = String(3000000, \"y\")\nResponse.Write \"both\" %>");
  Start({{"QM_PAGE_SESSION_BYTES", std::to_string(8u << 20)}});
  std::vector<std::size_t> rss;
  for (int run = 0; run < 5; ++run) {
    const Answer answer = Get("/large.asp");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "40");
    rss.push_back(Resident());
  }
  // Under a sanitizer freed memory waits in its quarantine, so the host's size says nothing there.
  if constexpr (!qm::testing::kSanitized) {
    EXPECT_LT(rss.back(), rss.front() + (32u << 20)) << (rss.front() >> 20) << " MiB then " << (rss.back() >> 20);
  }

  const Answer session = Get("/session.asp");
  EXPECT_EQ(session.status, 500);
  EXPECT_NE(session.body.find("bytes a session may hold"), std::string::npos) << session.body;
}

// Hostile pages, each run while a second client asks for a trivial page every half second: each
// ends with its own answer within its budget and a second, the trivial page is answered within a
// second meanwhile, and the host's resident memory comes back within the page limit of where it
// started.
class HostilePages : public PageLimits {
 protected:
  struct Hostile {
    const char* name;
    std::string text;
    int status;        // the page's answer
    const char* says;  // a text its answer holds
  };
  static constexpr milliseconds kTrivialWait{qm::testing::kSanitized ? 4000 : 1000};

  // Runs each page of `table` by itself with the trivial page asked beside it.
  void RunTable(const std::vector<Hostile>& table, milliseconds budget, std::size_t memoryLimit) {
    Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
    for (const Hostile& page : table) Page(page.name, page.text);
    const Answer warm = Get("/trivial.asp");
    ASSERT_EQ(warm.status, 200);
    const std::size_t before = Resident();
    for (const Hostile& page : table) {
      qm::pages::testing::RunBesideTrivial(
          {page.name, page.status, page.says, budget, kStopSlack, kTrivialWait},
          [this, &page] { return Get(std::string("/") + page.name); }, [this] { return Get("/trivial.asp"); });
      ASSERT_TRUE(host_.Running()) << page.name << " ended the host";
      const Answer after = Get("/trivial.asp");
      ASSERT_EQ(after.status, 200) << "after " << page.name;
      if constexpr (!qm::testing::kSanitized) {
        const std::size_t resident = Resident();
        EXPECT_LT(resident, before + memoryLimit)
            << "after " << page.name << ": " << (before >> 20) << " MiB then " << (resident >> 20) << " MiB";
      }
    }
  }
};

// 300,000 objects each holding the next, in both languages and through every kind of object the
// engines make, are released when the page ends without the release of one nesting in the other's
// (which overflowed the page thread's stack and ended the host).
TEST_F(HostilePages, LongChainsOfObjectsAreReleased) {
  // A sanitizer's larger frames overflow the stack with a tenth of the chain, which it builds many
  // times slower (a third took most of the page's minute on a loaded machine).
  const std::string length = qm::testing::kSanitized ? "30000" : "300000";
  const std::string vbChain = std::string(kVBScript) + "<% Set p = Nothing\nFor i = 1 To " + length + "\n";
  const std::string vbEnd = "Set p = d\nNext\nResponse.Write \"built\" %>";
  const std::vector<Hostile> table = {
      {"dictionaries.asp", vbChain + "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"next\", p\n" + vbEnd, 200,
       "built"},
      {"arrays.asp", vbChain + "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"next\", Array(p)\n" + vbEnd,
       200, "built"},
      {"instances.asp",
       std::string(kVBScript) + "<% Class Node\nPublic NextOne\nEnd Class\nSet p = Nothing\nFor i = 1 To " + length +
           "\n"
           "Set n = New Node\nSet d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"next\", p\n"
           "Set n.NextOne = d\nSet p = n\nNext\nResponse.Write \"built\" %>",
       200, "built"},
      {"jsdictionaries.asp",
       std::string(kJScript) + "<% var p = null; for (var i = 0; i < " + length +
           "; ++i) { var d = new "
           "ActiveXObject('Scripting.Dictionary'); d.Add('next', p); p = d; } "
           "Response.Write('built'); %>",
       200, "built"},
      {"jsobjects.asp",
       std::string(kJScript) + "<% var p = null; for (var i = 0; i < " + length +
           "; ++i) { var d = new "
           "ActiveXObject('Scripting.Dictionary'); d.Add('next', 1); p = {next: p, d: d}; } "
           "Response.Write('built'); %>",
       200, "built"},
  };
  Start({{"QM_PAGE_SCRIPT_MEMORY", std::to_string(1u << 30)}, {"QM_PAGE_SCRIPT_TIMEOUT", "60"}});
  RunTable(table, milliseconds(60'000), 1u << 30);
}

// Loops over slow built-ins and over regular expressions end with a budget of two seconds, as
// does one regular expression call over a long text with many matches.
TEST_F(HostilePages, SlowBuiltinsAndRegularExpressionsEndWithTheirBudget) {
  const std::string vbRegExp =
      std::string(kVBScript) + "<% Set re = New RegExp\nre.Global = True\nre.Pattern = \"a\"\n";
  const std::vector<Hostile> table = {
      {"replace.asp", std::string(kVBScript) + "<% Do : t = Replace(String(3000000, \"a\"), \"a\", \"b\") : Loop %>",
       500, "timed out"},
      {"regexploop.asp", vbRegExp + "s = String(1000000, \"a\")\nDo : t = re.Replace(s, \"b\") : Loop %>", 500,
       "timed out"},
      {"regexpbig.asp", vbRegExp + "s = String(10000000, \"a\")\nDo : t = re.Replace(s, \"b\") : Loop %>", 500,
       "timed out"},
      {"regexpexecute.asp", vbRegExp + "s = String(200000, \"a\")\nDo : Set m = re.Execute(s) : n = m.Count : Loop %>",
       500, "timed out"},
      {"jsvbregexp.asp",
       std::string(kJScript) + "<% var re = new ActiveXObject('VBScript.RegExp'); re.Global = true; re.Pattern = "
                               "'a'; var s = new Array(10000001).join('a'); for (;;) re.Replace(s, 'b'); %>",
       500, "timed out"},
      {"jsreplace.asp",
       std::string(kJScript) + "<% var s = new Array(1000001).join('a'); for (;;) s.replace(/a/g, 'b'); %>", 500,
       "timed out"},
  };
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", "2"}});
  RunTable(table, milliseconds(2000), 64u << 20);
}

// Floods of what the engines make for a page, each past the page's memory limit long before its
// budget: class instances, dictionary entries and objects in cycles stop with the out-of-memory
// error instead of taking gigabytes, in JScript pages as in VBScript ones, and their memory goes
// back when the page ends.
TEST_F(HostilePages, FloodsOfObjectsMeetThePageMemoryLimit) {
  const std::string vb = std::string(kVBScript) + "<% Class Node\nPublic Other\nEnd Class\n";
  const std::vector<Hostile> table = {
      {"instances.asp",
       vb + "Dim keep(3000000)\nFor i = 0 To 3000000 : Set keep(i) = New Node : Next\nResponse.Write \"kept\" %>", 500,
       "Out of memory"},
      {"entries.asp",
       vb + "Set d = CreateObject(\"Scripting.Dictionary\")\nFor i = 1 To 3000000 : d.Add i, i : Next\n"
            "Response.Write \"kept\" %>",
       500, "Out of memory"},
      {"keys.asp",
       vb + "Set d = CreateObject(\"Scripting.Dictionary\")\nFor i = 1 To 3000000 : d(\"k\" & i) = Empty : Next\n"
            "Response.Write \"kept\" %>",
       500, "Out of memory"},
      {"cycles.asp",
       vb + "For i = 1 To 3000000\nSet a = New Node : Set b = New Node\nSet a.Other = b : Set b.Other = a\nNext\n"
            "Response.Write \"kept\" %>",
       500, "Out of memory"},
      {"jsentries.asp",
       std::string(kJScript) + "<% var d = new ActiveXObject('Scripting.Dictionary'), s = new Array(1001).join('x');"
                               " for (var i = 1; i <= 200000; ++i) d.Add(i, s + i); Response.Write('kept'); %>",
       500, "Out of memory"},
      {"jsdictionaries.asp",
       std::string(kJScript) + "<% var keep = []; for (var i = 0; i < 3000000; ++i) {"
                               " var d = new ActiveXObject('Scripting.Dictionary'); d.Add('k', i); keep.push(d); }"
                               " Response.Write('kept'); %>",
       500, "Out of memory"},
  };
  constexpr std::size_t kLimit = 64u << 20;
  // Under a sanitizer the engines run several times slower: the budget grows so that it still comes
  // well after the memory limit on a loaded machine.
  const int budgetSeconds = qm::testing::budgetSecondsForLoad(qm::testing::kSanitized ? 60 : 20);
  Start({{"QM_PAGE_SCRIPT_MEMORY", std::to_string(kLimit)}, {"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(budgetSeconds)}});
  RunTable(table, milliseconds(budgetSeconds * 1000), kLimit);
}

// Many small session values count by their names and entries, not only by their values: two
// million keys of one session meet its limit, and the host keeps no more than that.
TEST_F(HostilePages, SessionKeysCountAgainstTheSessionLimit) {
  const std::vector<Hostile> table = {
      {"keys.asp",
       std::string(kVBScript) + "<% For i = 1 To 2000000 : Session(\"k\" & i) = 1 : Next\nResponse.Write \"kept\" %>",
       500, "bytes a session may hold"},
  };
  constexpr std::size_t kSessionLimit = 8u << 20;
  Start({{"QM_PAGE_SESSION_BYTES", std::to_string(kSessionLimit)}, {"QM_PAGE_SCRIPT_TIMEOUT", "20"}});
  // The session keeps what it was allowed: the host's memory comes back within the page limit.
  RunTable(table, milliseconds(20'000), 64u << 20);
}

// An error raised with huge texts gives an error page and a log line of bounded size, with the
// start of each text in them.
TEST_F(PageLimits, HugeErrorTextsAreCut) {
  Page("raise.asp", std::string(kVBScript) + "<% Err.Raise 1000, String(1000000, \"s\"), String(20000000, \"d\") %>");
  Page("raisejs.asp",
       std::string(kJScript) + "<% var s = 'd'; for (var i = 0; i < 21; ++i) s += s; throw new Error(s); %>");
  Start({});
  for (const char* page : {"/raise.asp", "/raisejs.asp"}) {
    const Answer answer = Get(page);
    EXPECT_EQ(answer.status, 500) << page;
    EXPECT_NE(answer.body.find("dddddddddd"), std::string::npos) << page << ": " << answer.body.substr(0, 300);
    EXPECT_LT(answer.body.size(), 8u << 10) << page;
  }
  host_.Stop();
  std::ifstream log(root_ / "host.log");
  std::string line;
  std::size_t lines = 0, longest = 0;
  while (std::getline(log, line)) {
    ++lines;
    longest = std::max(longest, line.size());
  }
  EXPECT_GE(lines, 2u);
  EXPECT_LT(longest, 8u << 10);
}

// Procedure definitions compile in time linear in their number, and compiling counts against the
// page's budget: a page of 100,000 Subs answers within its budget, and ExecuteGlobal of 200,000
// generated functions ends within it (done or timed out, whichever the machine's speed gives).
TEST_F(PageLimits, CompilingIsLinearAndInsideTheBudget) {
  std::string subs = std::string(kVBScript) + "<%\n";
  for (int i = 0; i < 100000; ++i) subs += "Sub S" + std::to_string(i) + "()\nEnd Sub\n";
  subs += "S99999\nResponse.Write \"ran\" %>";
  Page("subs.asp", subs);
  Page("executeglobal.asp", std::string(kVBScript) +
                                "<% ReDim a(200000)\nFor i = 0 To 200000\n"
                                "a(i) = \"Function F\" & i & \"()\" & vbCrLf & \"F\" & i & \" = \" & i & vbCrLf & "
                                "\"End Function\"\nNext\nExecuteGlobal Join(a, vbCrLf)\nResponse.Write F200000() %>");
  // A budget that a linear compile meets many times over on a loaded machine, where one in the
  // square of the number of procedures needs several times more. Compiling counts against it, and a
  // sanitizer's build compiles many times slower (17 s on a machine at load 50).
  constexpr milliseconds kBudget{qm::testing::kSanitized ? 40'000 : 10'000};
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(kBudget.count() / 1000)},
         {"QM_PAGE_SCRIPT_MEMORY", std::to_string(256u << 20)}});
  const Answer many = Get("/subs.asp");
  EXPECT_EQ(many.status, 200) << many.body.substr(0, 300);
  EXPECT_EQ(many.body, "ran") << many.took.count() << " ms";
  EXPECT_LT(many.took, kBudget + roomForLoad(kStopSlack)) << many.took.count() << " ms";

  const Answer executed = Get("/executeglobal.asp");
  if (executed.status == 200) {
    EXPECT_EQ(executed.body, "200000") << executed.took.count() << " ms";
  } else {
    EXPECT_EQ(executed.status, 500);
    EXPECT_NE(executed.body.find("timed out"), std::string::npos) << executed.body.substr(0, 300);
  }
  EXPECT_LT(executed.took, kBudget + roomForLoad(kStopSlack)) << executed.took.count() << " ms";
  const Answer again = Get("/subs.asp");
  EXPECT_EQ(again.status, 200) << again.took.count() << " ms: " << again.body.substr(0, 300);
}

// Eight pages stuck in built-ins of both languages, each having set its ScriptTimeout as high as
// it goes: told to stop, the host ends within seconds (a tenth or two on an idle machine). And a
// page's ScriptTimeout is capped by the host's option.
TEST_F(PageLimits, AStopEndsPagesAtOnceAndScriptTimeoutIsCapped) {
  const std::string vb = std::string(kVBScript) + "<% Server.ScriptTimeout = 2000000000\n";
  const std::string js = std::string(kJScript) + "<% Server.ScriptTimeout = 2000000000;\n";
  const struct {
    const char* name;
    std::string text;
  } pages[] = {
      {"vbreplace.asp", vb + "Do : t = Replace(String(3000000, \"a\"), \"a\", \"b\") : Loop %>"},
      {"vbinstr.asp",
       vb + "s = String(4000000, \"a\") : q = String(2000000, \"a\") & \"b\"\nDo : x = InStr(s, q) : Loop %>"},
      {"vbregexp.asp", vb + "Set re = New RegExp\nre.Global = True\nre.Pattern = \"a\"\ns = String(10000000, \"a\")\n"
                            "Do : t = re.Replace(s, \"b\") : Loop %>"},
      {"vbjoin.asp", vb + "ReDim a(1000000)\nDo : x = Join(a, \",\") : Loop %>"},
      {"jsjoin.asp", js + "for (;;) new Array(5000001).join('a'); %>"},
      {"jsregexp.asp", js + "for (;;) /^(a+)+$/.test(new Array(40).join('a') + 'b'); %>"},
      {"jssort.asp", js + "var a = []; a.length = 2e8; a[0] = 1; a.sort(function (x, y) { return x - y; }); %>"},
      {"jsvbregexp.asp", js + "var re = new ActiveXObject('VBScript.RegExp'); re.Global = true; re.Pattern = 'a'; "
                              "var s = new Array(10000001).join('a'); for (;;) re.Replace(s, 'b'); %>"},
  };
  for (const auto& page : pages) Page(page.name, page.text);
  Page("capped.asp", std::string(kVBScript) +
                         "<% Server.ScriptTimeout = 2000000000\n"
                         "Response.Write Server.ScriptTimeout %>");
  Page("cappedloop.asp", vb + "Do : t = Replace(String(3000000, \"a\"), \"a\", \"b\") : Loop %>");
  Start({{"QM_PAGE_SCRIPT_TIMEOUT_MAX", "2"}, {"QM_PAGE_SCRIPT_TIMEOUT", "1"}});

  const Answer capped = Get("/capped.asp");
  EXPECT_EQ(capped.status, 200);
  EXPECT_EQ(capped.body, "2");
  const Answer loop = Get("/cappedloop.asp");
  EXPECT_EQ(loop.status, 500);
  EXPECT_NE(loop.body.find("timed out"), std::string::npos) << loop.body.substr(0, 300);
  EXPECT_LT(loop.took, milliseconds(2000) + roomForLoad(kStopSlack)) << loop.took.count() << " ms";
  host_.Stop();

  // Without a cap of its own the host lets pages set what they like; the stop ends them all the same.
  Start({});
  std::vector<std::future<Answer>> stuck;
  for (const auto& page : pages)
    stuck.push_back(std::async(std::launch::async, [this, name = std::string(page.name)] { return Get("/" + name); }));
  std::this_thread::sleep_for(milliseconds(1000));
  for (std::size_t i = 0; i < stuck.size(); ++i)
    EXPECT_EQ(stuck[i].wait_for(milliseconds(0)), std::future_status::timeout) << pages[i].name << " ended early";
  const auto stopping = Clock::now();
  host_.Stop();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping);
  // Seconds, against budgets of 2e9 s: eight pages inside long built-ins end at their next check of the
  // stop and the host then stops; a loaded machine (a test run's first minutes) took 2.1 s once.
  EXPECT_LT(took, roomForLoad(milliseconds(qm::testing::kSanitized ? 8000 : 4000))) << took.count() << " ms";
  for (auto& answer : stuck) answer.get();
}

// Eight pages each looping over a built-in that makes a text of 20 million characters, or Evals an
// expression of two million terms, with budgets as high as they go: told to stop, the host ends
// within two seconds (and the room a loaded machine needs). Each step of theirs took a copy of its
// argument and wrote its answer twice, asking the stop only between steps, and the stop took 6 to
// 14 s at a load of 40.
TEST_F(PageLimits, AStopEndsPagesInsideTextBuiltins) {
  const std::string vb = std::string(kVBScript) + "<% Server.ScriptTimeout = 2000000000\ns = String(20000000, \"a\")\n";
  const struct {
    const char* name;
    std::string text;
  } pages[] = {
      {"ucase.asp", vb + "Do : t = UCase(s) : Loop %>"},
      {"lcase.asp", vb + "Do : t = LCase(s) : Loop %>"},
      {"strreverse.asp", vb + "Do : t = StrReverse(s) : Loop %>"},
      {"trim.asp", vb + "Do : t = Trim(s) : Loop %>"},
      {"mid.asp", vb + "Do : t = Mid(s, 2) : Loop %>"},
      {"space.asp", vb + "Do : t = Space(20000000) : Loop %>"},
      {"plus.asp", vb + "Do : t = s + s + s : Loop %>"},
      {"eval.asp", vb + "e = \"1\" & Replace(Space(2000000), \" \", \"-1\")\nDo : x = Eval(e) : Loop %>"},
  };
  for (const auto& page : pages) Page(page.name, page.text);
  Start({{"QM_PAGE_SCRIPT_MEMORY", std::to_string(1u << 30)}});
  std::vector<std::future<Answer>> stuck;
  for (const auto& page : pages)
    stuck.push_back(std::async(std::launch::async, [this, name = std::string(page.name)] { return Get("/" + name); }));
  std::this_thread::sleep_for(milliseconds(2000));
  for (std::size_t i = 0; i < stuck.size(); ++i)
    EXPECT_EQ(stuck[i].wait_for(milliseconds(0)), std::future_status::timeout) << pages[i].name << " ended early";
  const auto stopping = Clock::now();
  host_.Stop();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping);
  EXPECT_LT(took, milliseconds(2000) + roomForLoad(kStopSlack)) << took.count() << " ms";
  for (auto& answer : stuck) answer.get();
}

// How long a trivial page may take beside pages at their budget: a second, and more under a
// sanitizer, whose every step is many times slower, or on a machine loaded past its cores.
constexpr milliseconds kTrivialAnswer{qm::testing::kSanitized ? 4000 : 1000};

// Pages at their budget hold their own threads, not the host's: with 64 of them running, a trivial
// page asked again and again beside them is answered within a second each time.
TEST_F(PageLimits, ATrivialPageIsAnsweredBesidePagesAtTheirBudget) {
  Page("busy.asp", std::string(kVBScript) + "<% Response.Write \"busy\"\nResponse.Flush\nDo : Loop %>");
  Page("busyjs.asp", std::string(kJScript) + "<% Response.Write('busy'); Response.Flush(); for (;;) {} %>");
  Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", "60"}});
  std::vector<int> busy;
  for (int i = 0; i < 64; ++i) {
    busy.push_back(StartRunning(i % 2 ? "/busy.asp" : "/busyjs.asp"));
    ASSERT_GE(busy.back(), 0) << "busy page " << i << " did not start";
  }
  for (int i = 0; i < 20; ++i) {
    const Answer trivial = Get("/trivial.asp");
    EXPECT_EQ(trivial.status, 200);
    EXPECT_EQ(trivial.body, "ok");
    EXPECT_LT(trivial.took, roomForLoad(kTrivialAnswer)) << "ask " << i << " took " << trivial.took.count() << " ms";
  }
  for (int fd : busy) ::close(fd);
}

// Past the most page threads pages wait in a queue of bounded length; a page that finds it full is
// answered 503 with a Retry-After at once instead of waiting, and a queued page runs when a thread
// is free.
TEST_F(PageLimits, PagesPastTheThreadsAndTheirQueueAreRefusedAtOnce) {
  Page("busy.asp", std::string(kVBScript) + "<% Response.Write \"busy\"\nResponse.Flush\nDo : Loop %>");
  Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", "3"}}, {"--page-threads", "2", "--page-queue", "1"});
  const int first = StartRunning("/busy.asp");
  const int second = StartRunning("/busy.asp");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Of two trivial pages asked now, one waits in the queue for a busy page's budget to end and one
  // finds the queue full, whichever the host reads first.
  auto one = std::async(std::launch::async, [this] { return Get("/trivial.asp"); });
  auto other = std::async(std::launch::async, [this] { return Get("/trivial.asp"); });
  Answer answers[] = {one.get(), other.get()};
  std::sort(std::begin(answers), std::end(answers), [](const Answer& a, const Answer& b) { return a.took < b.took; });
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_EQ(answers[0].retryAfter.value_or(""), "5");
  EXPECT_LT(answers[0].took, roomForLoad(kTrivialAnswer)) << answers[0].took.count() << " ms";
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].body, "ok");
  ::close(first);
  ::close(second);
}

// A page of 256 includes of a 2 MB file: reading and compiling the includes count against the
// page's memory and budget, so it ends with a script error within its budget and a second, and the
// host never holds the text of them all (it took minutes and gigabytes).
TEST_F(PageLimits, IncludesCountAgainstThePageMemoryAndBudget) {
  std::string big = "<%\n";
  while (big.size() < (2u << 20)) big += "x = x + 1\n";
  big += "%>\n";
  Page("big.inc", big);
  std::string page = std::string(kVBScript);
  for (int i = 0; i < 256; ++i) page += "<!-- #include file=\"big.inc\" -->\n";
  Page("includes.asp", page + "<% Response.Write x %>");
  Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
  // A budget the memory limit comes well before on a loaded machine (at a load of 60 reading and
  // compiling the includes took more than five seconds).
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", "30"}});
  constexpr milliseconds kBudget{30000};
  const std::size_t before = Peak();

  const Answer answer = Get("/includes.asp");
  EXPECT_EQ(answer.status, 500);
  // The memory limit, reached first in a fraction of a second; on a loaded machine a sanitizer's
  // build may reach the budget first.
  EXPECT_TRUE(answer.body.find("Out of memory") != std::string::npos ||
              (qm::testing::kSanitized && answer.body.find("timed out") != std::string::npos))
      << answer.body.substr(0, 300);
  EXPECT_LT(answer.took, kBudget + roomForLoad(kStopSlack)) << answer.took.count() << " ms";
  ASSERT_TRUE(host_.Running());
  if constexpr (!qm::testing::kSanitized) {
    // The page's own limit (64 MiB) and what reading and compiling that much takes around it.
    const std::size_t peak = Peak();
    EXPECT_LT(peak, before + (512u << 20)) << (before >> 20) << " MiB then " << (peak >> 20) << " MiB";
  }
  const Answer trivial = Get("/trivial.asp");
  EXPECT_EQ(trivial.status, 200);
  EXPECT_EQ(trivial.body, "ok");
}

// Pages the stop ends pass for no finished page: one that sent nothing answers 503, one whose head
// went out keeps only what it sent, its connection closed. Pages inside a 20 MB Execute or eval end
// with the stop as quickly as others.
TEST_F(PageLimits, PagesEndedByTheStopAreNotTakenForFinishedOnes) {
  const std::string vb = std::string(kVBScript) + "<% Server.ScriptTimeout = 600\n";
  const std::string js = std::string(kJScript) + "<% Server.ScriptTimeout = 600;\n";
  const struct {
    const char* name;
    std::string text;
  } pages[] = {
      {"vbloop.asp", vb + "Response.Write \"partial\"\nDo : Loop %>"},
      {"jsloop.asp", js + "Response.Write('partial'); for (;;) {} %>"},
      {"vbexecute.asp", vb + "Response.Write \"partial\"\nDo : Execute Replace(Space(2000000), \" \", "
                             "\"x = x + 1\" & vbLf) : Loop %>"},
      {"jseval.asp", js + "Response.Write('partial'); var x = 0; var code = new Array(2000001).join('x = x + 1;\\n');"
                          " for (;;) eval(code); %>"},
  };
  for (const auto& page : pages) Page(page.name, page.text);
  Page("flushed.asp", vb + "Response.Write \"sent\"\nResponse.Flush\nResponse.Write \"unsent\"\nDo : Loop %>");
  Start({{"QM_PAGE_SCRIPT_MEMORY", std::to_string(1u << 30)}});

  std::vector<std::future<Answer>> stopped;
  for (const auto& page : pages)
    stopped.push_back(
        std::async(std::launch::async, [this, name = std::string(page.name)] { return Get("/" + name); }));
  const int flushed = StartRunning("/flushed.asp");
  ASSERT_GE(flushed, 0);
  std::this_thread::sleep_for(milliseconds(1500));
  for (std::size_t i = 0; i < stopped.size(); ++i)
    ASSERT_EQ(stopped[i].wait_for(milliseconds(0)), std::future_status::timeout) << pages[i].name << " ended early";
  const auto stopping = Clock::now();
  host_.Stop();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping);
  EXPECT_LT(took, milliseconds(2000) + roomForLoad(kStopSlack)) << took.count() << " ms";
  for (std::size_t i = 0; i < stopped.size(); ++i) {
    const Answer answer = stopped[i].get();
    EXPECT_EQ(answer.status, 503) << pages[i].name << ": " << answer.body.substr(0, 300);
    EXPECT_EQ(answer.body.find("partial"), std::string::npos) << pages[i].name;
  }
  // The rest of the flushed page's answer: nothing more than it sent, then the end of the connection.
  std::string rest;
  char buffer[512];
  ssize_t n;
  while ((n = ::recv(flushed, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, static_cast<std::size_t>(n));
  ::close(flushed);
  EXPECT_EQ(rest.find("unsent"), std::string::npos) << rest;
}

}  // namespace
