// Pages whose code itself is hostile, through the real web host (qmweb with the page engine it
// loads) over loopback HTTP: expressions of a hundred thousand terms or a million members, posted
// to Eval or written in the page, long joins, and deep structures turned into text. Each page ends
// with its answer or a script error within its budget, the host stays up, and a trivial page asked
// beside it every half second is answered meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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

constexpr const char* kJScript = "<%@ LANGUAGE=\"JScript\" %>";
constexpr const char* kVBScript = "<%@ LANGUAGE=\"VBScript\" %>";

// How late past its budget a page may end on a machine not overloaded, and how long a trivial page
// may wait beside it (sanitizers slow each step many times over); both grow with the machine's load
// (RunBesideTrivial). Pages that should end by their memory limit or their own end get budgets that
// a loaded machine meets (kRoomyBudgetSeconds): at a load of 60 each of them took more than 10 s.
constexpr milliseconds kStopSlack{qm::testing::kSanitized ? 8000 : 2000};
constexpr milliseconds kTrivialWait{qm::testing::kSanitized ? 4000 : 1000};
constexpr int kRoomyBudgetSeconds = 60;  // on an idle machine: see budgetSecondsForLoad

struct Answer {
  int status = 0;
  std::string body;
  milliseconds took{0};
};

// `count` copies of `term` with `op` between them.
std::string run(const std::string& term, const std::string& op, int count) {
  std::string out = term;
  out.reserve((term.size() + op.size()) * count);
  for (int i = 1; i < count; ++i) out += op + term;
  return out;
}

class PageCode : public ::testing::Test {
 protected:
  struct Hostile {
    std::string name;
    std::string text;
    int status;        // the page's answer
    std::string says;  // a text its answer holds
    std::string body;  // posted to it when not empty
  };

  void SetUp() override {
    root_ = temp_.path();
    if (!host_.PagesBuilt()) GTEST_SKIP() << "qmweb or its page engine is not built";
  }
  void TearDown() override { host_.Stop(); }
  void Start(const std::vector<std::pair<const char*, std::string>>& environment) {
    for (const char* name : {"QM_PAGE_SCRIPT_TIMEOUT", "QM_PAGE_SCRIPT_TIMEOUT_MAX", "QM_PAGE_SCRIPT_MEMORY",
                             "QM_PAGE_SESSION_BYTES", "QM_PAGE_SESSIONS_BYTES"})
      ::unsetenv(name);
    for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
    host_.Launch({"qmweb", "--root", root_.string(), "--port", "0"}, (root_ / "host.log").string());
  }
  void Page(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  // GET, or POST of a form body when `body` is not empty.
  Answer Ask(const std::string& target, const std::string& body = {}) {
    const auto start = Clock::now();
    qm::http::testing::TestClient client(static_cast<std::uint16_t>(host_.port()));
    if (body.empty())
      client.sendRaw("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    else
      client.sendRaw("POST " + target +
                     " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    // Longer than any budget the tests give (they grow with the load).
    auto answer = client.read(
        false,
        static_cast<int>(qm::testing::roomForLoad(milliseconds(qm::testing::kSanitized ? 600'000 : 90'000)).count()));
    Answer a;
    a.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (answer) {
      a.status = answer->status;
      a.body = answer->body;
    }
    return a;
  }

  // Runs each page of `table` by itself with a trivial page asked beside it every half second.
  void RunTable(const std::vector<Hostile>& table, milliseconds budget) {
    Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
    for (const Hostile& page : table) Page(page.name, page.text);
    ASSERT_EQ(Ask("/trivial.asp").status, 200);
    for (const Hostile& page : table) {
      qm::pages::testing::RunBesideTrivial(
          {page.name, page.status, page.says, budget, kStopSlack, kTrivialWait},
          [this, &page] { return Ask("/" + page.name, page.body); }, [this] { return Ask("/trivial.asp"); });
      const Answer after = Ask("/trivial.asp");
      ASSERT_EQ(after.status, 200) << "after " << page.name << " the host no longer answers";
    }
  }

  qm::testing::TempFolder temp_{"qm-page-code"};
  std::filesystem::path root_;
  qm::http::testing::QmwebProcess host_;
};

// Flat expressions of 100,000 terms (sums, texts joined with &, comparisons) run to their value in a
// page, inside a Sub, through Execute and through Eval of a posted form field of 40,000 terms; a
// chain of a million members ends with "Out of stack space". None takes the host down (each of them
// ended it before: the operators were evaluated one stack level each).
TEST_F(PageCode, LongVBScriptExpressionsRunOrEndWithAScriptError) {
  constexpr int kTerms = 100000;
  const std::string sum = run("1", " + ", kTerms);
  const std::string page = std::string(kVBScript) + "<% ";
  const std::string joined = "ReDim a(" + std::to_string(kTerms - 1) + ")\nFor i = 0 To " + std::to_string(kTerms - 1) +
                             " : a(i) = \"1\" : Next\n";
  // The reference's comparison: True is -1, so 1 = 1 is True and True = 1 is False from there on.
  const std::vector<Hostile> table = {
      {"sum.asp", page + "x = " + sum + "\nResponse.Write x %>", 200, "100000", {}},
      {"sub.asp", page + "Sub S()\nx = " + sum + "\nResponse.Write x\nEnd Sub\nS %>", 200, "100000", {}},
      {"text.asp", page + "x = " + run("\"ab\"", " & ", kTerms) + "\nResponse.Write Len(x) %>", 200, "200000", {}},
      // + binds tighter than &: 1 & (2 + 1) & ... & (2 + 1) & 2.
      {"mixed.asp", page + "x = " + run("1 & 2", " + ", kTerms / 2) + "\nResponse.Write Len(x) %>", 200, "50001", {}},
      {"compare.asp", page + "x = " + run("1", " = ", kTerms) + "\nResponse.Write x %>", 200, "False", {}},
      {"execute.asp", page + joined + "Execute \"x = \" & Join(a, \" + \")\nResponse.Write x %>", 200, "100000", {}},
      {"eval.asp",
       page + joined + "Response.Write Eval(Join(a, \" & \")) = String(" + std::to_string(kTerms) + ", \"1\") %>",
       200,
       "True",
       {}},
      {"posted.asp", page + "Response.Write Eval(Request.Form(\"e\")) %>", 200, "40000", "e=" + run("1", "%2B", 40000)},
      {"members.asp",
       page + "Set d = CreateObject(\"Scripting.Dictionary\")\nx = d" + run(".Count", "", 1000000) +
           "\nResponse.Write x %>",
       500,
       "Out of stack space",
       {}},
      {"calls.asp",
       page + "Set d = CreateObject(\"Scripting.Dictionary\")\nx = d.Items()" + run("(0)", "", 1000000) +
           "\nResponse.Write x %>",
       500,
       "Out of stack space",
       {}},
  };
  const int budgetSeconds = qm::testing::budgetSecondsForLoad(qm::testing::kSanitized ? 40 : 20);
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(budgetSeconds)}});
  RunTable(table, milliseconds(budgetSeconds * 1000));
}

// Work that grew with the square of its input ends well within its budget: a run of 200,000 texts
// joined with + (each step copied the text so far: 80 GB in all), and a posted form of 160,000
// fields read by name and field by field (each name was looked for among all the fields before it,
// and the page ran on for minutes after its client had gone).
TEST_F(PageCode, TextRunsAndLargeFormsTakeLinearTime) {
  const std::string vb = std::string(kVBScript) + "<% ";
  constexpr int kFields = 160000;
  std::string form = "x=1";
  form.reserve(kFields * 12);
  for (int i = 1; i < kFields; ++i) form += "&f" + std::to_string(i) + "=v";
  const std::vector<Hostile> table = {
      {"plus.asp", vb + "x = " + run("\"ab\"", " + ", 200000) + "\nResponse.Write Len(x) %>", 200, "400000", {}},
      {"plusmixed.asp",
       vb + "Dim e\nx = " + run("\"ab\" + e", " + ", 100000) + " + 1E+300 %>",
       500,
       "Type mismatch",
       {}},
      {"form.asp", vb + "Response.Write Request.Form(\"x\") & \"|\" & Request.Form.Count & \"|\" & Request(\"f99\") %>",
       200, "1|160000|v", form},
      {"formfields.asp",
       vb + "For Each k In Request.Form : n = n + Len(Request.Form(k)) + Len(Request(k)) : Next\nResponse.Write n %>",
       200, std::to_string(2 * kFields), form},
  };
  const int budgetSeconds = qm::testing::budgetSecondsForLoad(qm::testing::kSanitized ? 60 : 20);
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(budgetSeconds)}});
  RunTable(table, milliseconds(budgetSeconds * 1000));
}

// Eight pages each reading a posted form of 160,000 fields and then running on: told to stop, the
// host ends within seconds. Reading and grouping the fields asked neither the budget nor the stop,
// and took minutes (the stop waited 333 s at a load of 80).
TEST_F(PageCode, AStopEndsPagesReadingLargeForms) {
  std::string form = "x=1";
  for (int i = 1; i < 160000; ++i) form += "&f" + std::to_string(i) + "=v";
  Page("form.asp", std::string(kVBScript) +
                       "<% Server.ScriptTimeout = 2000000000\nn = Request.Form(\"x\") & Request(\"f9\")\nDo : Loop %>");
  Start({});
  std::vector<std::future<Answer>> running;
  for (int i = 0; i < 8; ++i) running.push_back(std::async(std::launch::async, [&] { return Ask("/form.asp", form); }));
  std::this_thread::sleep_for(milliseconds(1500));
  for (auto& page : running) EXPECT_EQ(page.wait_for(milliseconds(0)), std::future_status::timeout) << "ended early";
  const auto stopping = Clock::now();
  host_.Stop();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping);
  EXPECT_LT(took, milliseconds(2000) + qm::testing::roomForLoad(kStopSlack)) << took.count() << " ms";
  for (auto& page : running) page.get();
}

// Array.prototype.join takes time in proportion to what it joins: three million texts of ten
// characters (30 MB) and a million empty elements are joined within a budget that a loaded machine
// meets, and that joining onto the text so far, again and again (terabytes copied), never would.
TEST_F(PageCode, JScriptJoinIsLinear) {
  const std::string page = std::string(kJScript) + "<% ";
  // A sanitizer slows the loop that fills the array many times over: a third of it there.
  const int texts = qm::testing::kSanitized ? 1000000 : 3000000;
  const std::vector<Hostile> table = {
      {"texts.asp",
       page + "var a = []; for (var i = 0; i < " + std::to_string(texts) +
           "; i++) a.push('abcdefghij'); Response.Write(a.join('').length); %>",
       200,
       std::to_string(texts * 10),
       {}},
      {"empty.asp", page + "Response.Write(new Array(1000001).join('d').length); %>", 200, "1000000", {}},
  };
  const int roomy = qm::testing::budgetSecondsForLoad(kRoomyBudgetSeconds);
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(roomy)}, {"QM_PAGE_SCRIPT_MEMORY", std::to_string(512u << 20)}});
  RunTable(table, milliseconds(roomy * 1000));
}

// A JScript array nested a million deep, each level a few dozen bytes, fills the page's memory to
// its last bytes: the page ends with the out-of-memory error (once it answered a bare 500 seconds
// past its budget, "alloc failed" having no room to be made), whatever it then meant to turn the
// array into, and its memory goes back.
TEST_F(PageCode, DeepJScriptArraysEndWithOutOfMemory) {
  const std::string deep =
      std::string(kJScript) + "<% var a = []; for (var i = 0; i < 1000000; i++) a = [a];\nResponse.Write(";
  const std::vector<Hostile> table = {
      {"string.asp", deep + "String(a).length); %>", 500, "Out of memory", {}},
      {"json.asp", deep + "JSON.stringify(a).length); %>", 500, "Out of memory", {}},
      {"dictionary.asp",
       deep +
           "(function () { var d = new ActiveXObject('Scripting.Dictionary'); d.Add('k', a); return d.Count; })()); %>",
       500,
       "Out of memory",
       {}},
      {"session.asp", deep + "(function () { Session('k') = a; return 1; })()); %>", 500, "Out of memory", {}},
  };
  // A budget well past the time the memory limit takes, loaded or sanitized.
  const int roomy = qm::testing::budgetSecondsForLoad(kRoomyBudgetSeconds);
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(roomy)}});
  RunTable(table, milliseconds(roomy * 1000));
}

// Code a page makes and compiles counts against the page's memory as its values do: 200,000
// generated functions given to ExecuteGlobal, and a long text given to Execute, end with the
// out-of-memory error under the default limit (the compiled code was left out, and went on growing
// past it).
TEST_F(PageCode, GeneratedCodeCountsAgainstThePageMemory) {
  const std::string vb = std::string(kVBScript) + "<% ";
  const std::vector<Hostile> table = {
      {"executeglobal.asp",
       vb + "ReDim a(200000)\nFor i = 0 To 200000\na(i) = \"Function F\" & i & \"()\" & vbCrLf & \"F\" & i & "
            "\" = \" & i & vbCrLf & \"End Function\"\nNext\nExecuteGlobal Join(a, vbCrLf)\n"
            "Response.Write F200000() %>",
       500,
       "Out of memory",
       {}},
      {"execute.asp",
       vb + "ReDim a(400000)\nFor i = 0 To 400000\na(i) = \"x\" & i & \" = \" & i\nNext\n"
            "Execute Join(a, vbCrLf)\nResponse.Write x400000 %>",
       500,
       "Out of memory",
       {}},
  };
  // A sanitizer build compiles several times slower: there the pages get three times the budget (the
  // memory limit stays the default, which the values alone stay under and the generated code passes).
  const int roomy = qm::testing::budgetSecondsForLoad(kRoomyBudgetSeconds * (qm::testing::kSanitized ? 3 : 1));
  Start({{"QM_PAGE_SCRIPT_TIMEOUT", std::to_string(roomy)}});
  RunTable(table, milliseconds(roomy * 1000));
}

}  // namespace
