// Memory after bursts of pages, through the real web host (qmweb with the page engine it loads) over
// loopback HTTP: after forty pages at once that each build many objects, and after many runs of
// pages whose Dictionaries hold each other, the host's resident memory (read from /proc) comes back
// near where it started once the pages are over, without any further request.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/sanitizers.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/tests/http_test_client.h"
#include "platform/web/tests/qmweb_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJScript = "<%@ LANGUAGE=\"JScript\" %>";
constexpr const char* kVBScript = "<%@ LANGUAGE=\"VBScript\" %>";
constexpr int kBurst = 40;
// How far above where it started the host may stay once a burst is over: a few page threads, with
// what they keep for their next pages, and the C library's own.
constexpr std::size_t kBackWithin = 40u << 20;
// How long the host has to come back: its idle page threads end after some seconds, and a loaded
// machine slows that down.
constexpr std::chrono::seconds kComeBackWait{90};

struct Answer {
  int status = 0;
  std::string body;
};

class PageMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qm::testing::kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in its quarantine";
    root_ = temp_.path();
    if (!host_.PagesBuilt()) GTEST_SKIP() << "qmweb or its page engine is not built";
    for (const char* name : {"QM_PAGE_SCRIPT_TIMEOUT", "QM_PAGE_SCRIPT_TIMEOUT_MAX", "QM_PAGE_SCRIPT_MEMORY",
                             "QM_PAGE_SESSION_BYTES", "QM_PAGE_SESSIONS_BYTES"})
      ::unsetenv(name);
    ::setenv("QM_PAGE_SCRIPT_TIMEOUT", "60", 1);
  }
  void TearDown() override { host_.Stop(); }
  void Start() { host_.Launch({"qmweb", "--root", root_.string(), "--port", "0"}, (root_ / "host.log").string()); }
  void Page(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  Answer Get(const std::string& target) {
    qm::http::testing::TestClient client(static_cast<std::uint16_t>(host_.port()));
    client.sendRaw("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto answer = client.read(false, 120'000);
    Answer a;
    if (answer) {
      a.status = answer->status;
      a.body = answer->body;
    }
    return a;
  }
  // `count` requests for `target` at once; each answers 200 with `says`.
  void Burst(const std::string& target, int count, const std::string& says) {
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < count; ++i) answers.push_back(std::async(std::launch::async, [&] { return Get(target); }));
    for (auto& answer : answers) {
      const Answer a = answer.get();
      EXPECT_EQ(a.status, 200) << target << ": " << a.body.substr(0, 300);
      EXPECT_EQ(a.body, says) << target;
    }
  }
  std::size_t Resident() { return host_.StatusBytes("VmRSS:"); }
  // Waits, asking nothing of the host, until its resident memory is within `within` of `start`;
  // answers what it was last.
  std::size_t ComesBackTo(std::size_t start, std::size_t within) {
    const auto deadline = Clock::now() + kComeBackWait;
    std::size_t resident = Resident();
    while (resident > start + within && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      resident = Resident();
    }
    return resident;
  }

  qm::testing::TempFolder temp_{"qm-page-memory"};
  std::filesystem::path root_;
  qm::http::testing::QmwebProcess host_;
};

// Forty pages at once, each building 100,000 small objects (plain, and each holding itself, with a
// function that closes over them), then the VBScript twin: the host grows by hundreds of MB while
// they run and comes back within a few tens of MB of where it started, with no request after them.
TEST_F(PageMemory, BurstsOfObjectBuildersGiveTheirMemoryBack) {
  struct Builder {
    const char* name;
    std::string text;
  };
  const std::vector<Builder> builders = {
      {"objects.asp", std::string(kJScript) +
                          "<% var a = []; for (var i = 0; i < 100000; i++) a.push({x: i, y: 'v' + i}); "
                          "Response.Write(a.length); %>"},
      {"cycles.asp", std::string(kJScript) +
                         "<% var a = []; for (var i = 0; i < 100000; i++) { var o = {x: i, y: 'v' + i}; o.self = o; "
                         "a.push(o); } function count() { return a.length; } Response.Write(count()); %>"},
      {"texts.asp", std::string(kVBScript) + "<% ReDim a(99999)\nFor i = 0 To 99999\na(i) = \"v\" & i\nNext\n"
                                             "Response.Write UBound(a) + 1 %>"},
  };
  for (const Builder& b : builders) Page(b.name, b.text);
  Page("trivial.asp", std::string(kJScript) + "<% Response.Write('ok') %>");
  Start();
  ASSERT_EQ(Get("/trivial.asp").status, 200);
  const std::size_t start = Resident();
  for (const Builder& b : builders) {
    Burst(std::string("/") + b.name, kBurst, "100000");
    const std::size_t peak = host_.StatusBytes("VmHWM:");
    const std::size_t after = ComesBackTo(start, kBackWithin);
    EXPECT_LE(after, start + kBackWithin) << b.name << ": " << (start >> 20) << " MiB before, " << (peak >> 20)
                                          << " MiB at the peak, " << (after >> 20) << " MiB after";
  }
  EXPECT_EQ(Get("/trivial.asp").body, "ok");
}

// Pages whose Dictionaries hold each other (two with a 100 KB text, one holding itself through an
// array), run 300 times in both languages: the host comes back near where it started.
TEST_F(PageMemory, DictionariesHoldingEachOtherAreReleasedWithTheirPage) {
  Page("vbpairs.asp", std::string(kVBScript) +
                          "<% Set a = CreateObject(\"Scripting.Dictionary\")\n"
                          "Set b = CreateObject(\"Scripting.Dictionary\")\n"
                          "a.Add \"other\", b\nb.Add \"other\", a\na.Add \"text\", String(100000, \"x\")\n"
                          "Set c = CreateObject(\"Scripting.Dictionary\")\nc.Add \"me\", Array(c, 1)\n"
                          "Response.Write \"ok\" %>");
  Page("jspairs.asp",
       std::string(kJScript) +
           "<% var a = new ActiveXObject('Scripting.Dictionary'), "
           "b = new ActiveXObject('Scripting.Dictionary'); a.Add('other', b); b.Add('other', a); "
           "a.Add('text', new Array(100001).join('x')); var c = new ActiveXObject('Scripting.Dictionary'); "
           "c.Add('me', c); Response.Write('ok'); %>");
  Page("trivial.asp", std::string(kVBScript) + "<% Response.Write \"ok\" %>");
  Start();
  ASSERT_EQ(Get("/trivial.asp").status, 200);
  const std::size_t start = Resident();
  for (const char* page : {"/vbpairs.asp", "/jspairs.asp"}) {
    for (int round = 0; round < 300 / kBurst + 1; ++round) Burst(page, kBurst, "ok");
    const std::size_t after = ComesBackTo(start, kBackWithin);
    EXPECT_LE(after, start + kBackWithin)
        << page << ": " << (start >> 20) << " MiB before, " << (after >> 20) << " MiB after 320 runs";
  }
}

}  // namespace
