// Pages that send their answer while they run (Response.Flush, buffering off), and large answers,
// through the real web host (qmweb with its page engine) over loopback, against clients that never
// read what they asked for: such a client holds no page thread past the page's budget, nor the
// host's stop, nor other clients out; an answer cut short does not look whole; an answer whose head
// the connection cannot carry is answered 500 with the page named in the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/machine_load.h"
#include "platform/base/testing/sanitizers.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/tests/http_test_client.h"
#include "platform/web/tests/qmweb_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace web = qm::http::testing;

// Room for a sanitizer's slower steps on top of what a bound allows, grown with the machine's load: the
// faults these tests catch hold a page for 80 s and more, past any such room.
milliseconds Slack() {
  return qm::testing::roomForLoad(milliseconds(qm::testing::kSanitized ? 8000 : 2000));
}

constexpr const char* kVBScript = "<%@ LANGUAGE=\"VBScript\" %>";

// 64 blocks of 64 KiB, each flushed; and the same 4 MiB written with buffering off.
const std::string kFlushingPage = std::string(kVBScript) +
                                  "<% s = String(65536, \"x\")\nFor i = 1 To 64\nResponse.Write s\n"
                                  "Response.Flush\nNext %>";
const std::string kUnbufferedPage = std::string(kVBScript) +
                                    "<% Response.Buffer = False\ns = String(65536, \"u\")\nFor i = 1 To 64\n"
                                    "Response.Write s\nNext %>";
// 4 MiB sent whole after the page.
const std::string kBufferedPage = std::string(kVBScript) + "<% Response.Write String(4194304, \"b\") %>";
const std::string kTrivialPage = std::string(kVBScript) + "<% Response.Write \"ok\" %>";

// A client that asks for a page and never reads: a receive buffer of 4 KiB, so that the host's
// answer soon fills it and the host's side of the connection.
class StalledClient {
 public:
  StalledClient(const char* source, int port, const std::string& target, const char* version = "HTTP/1.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int bytes = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + target + " " + version + "\r\nHost: localhost\r\n\r\n";
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StalledClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Whether the answer has begun to arrive (it waits unread in the receive buffer).
  bool answerArrived() const {
    int waiting = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
  }

  // Whether the host ends the connection (a reset: what waits unread is given up) before the
  // deadline, the client reading nothing meanwhile.
  bool droppedBy(Clock::time_point deadline) const {
    while (Clock::now() < deadline) {
      pollfd wait{fd_, POLLRDHUP, 0};
      if (::poll(&wait, 1, 100) > 0 && (wait.revents & (POLLERR | POLLHUP)) != 0) return true;
    }
    return false;
  }

  struct Rest {
    std::string bytes;   // everything read
    bool reset = false;  // the connection was reset
    bool ended = false;  // it ended (end of stream or reset) before the deadline
  };
  // Reads from here to the end of the connection, or until the deadline.
  Rest readToEnd(Clock::time_point deadline) {
    Rest rest;
    while (Clock::now() < deadline) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        rest.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      rest.reset = n < 0 && errno == ECONNRESET;
      rest.ended = n == 0 || rest.reset;
      break;
    }
    return rest;
  }

 private:
  int fd_ = -1;
};

// Waits until every client's answer has begun to arrive, or the deadline; how many had.
std::size_t waitForAnswers(const std::vector<std::unique_ptr<StalledClient>>& clients, milliseconds within) {
  const auto deadline = Clock::now() + within;
  std::size_t arrived = 0;
  for (const auto& client : clients) {
    while (!client->answerArrived() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    if (client->answerArrived()) ++arrived;
  }
  return arrived;
}

struct Answer {
  int status = 0;
  std::string body;
  milliseconds took{0};
};

class PageStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    if (!host_.PagesBuilt()) GTEST_SKIP() << "qmweb or its page engine is not built";
    Page("flushing.asp", kFlushingPage);
    Page("unbuffered.asp", kUnbufferedPage);
    Page("buffered.asp", kBufferedPage);
    Page("trivial.asp", kTrivialPage);
  }
  void TearDown() override { host_.Stop(); }
  // Starts the host with a page budget of `budgetSeconds` (none: the engine's default) and `flags`.
  void Start(std::optional<int> budgetSeconds, const std::vector<std::string>& flags = {}) {
    for (const char* name : {"QM_PAGE_SCRIPT_TIMEOUT", "QM_PAGE_SCRIPT_TIMEOUT_MAX", "QM_PAGE_SCRIPT_MEMORY",
                             "QM_PAGE_MAX_RESPONSE_BYTES"})
      ::unsetenv(name);
    if (budgetSeconds) ::setenv("QM_PAGE_SCRIPT_TIMEOUT", std::to_string(*budgetSeconds).c_str(), 1);
    std::vector<std::string> args = {"qmweb", "--root", root_.string(), "--port", "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    host_.Launch(args, log_.string());
  }
  void Page(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  // One GET from the loopback address `source` on a fresh connection, read whole.
  Answer Get(const std::string& target, const char* source = "127.0.0.2") {
    const auto start = Clock::now();
    Answer a;
    const int fd = web::connectFrom(source, static_cast<std::uint16_t>(host_.port()));
    if (fd >= 0) {
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::string raw;
      const auto deadline = start + milliseconds(90'000);
      while (Clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
      if (const std::size_t headEnd = raw.find("\r\n\r\n"); headEnd != std::string::npos && raw.size() > 12) {
        a.status = std::atoi(raw.c_str() + 9);
        a.body = raw.substr(headEnd + 4);
        if (raw.substr(0, headEnd).find("Transfer-Encoding: chunked") != std::string::npos)
          a.body = web::decodeChunked(a.body).value_or("(cut short) " + a.body);
      }
    }
    a.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return a;
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qm::testing::TempFolder temp_{"qm-page-streams"};
  std::filesystem::path root_;
  std::filesystem::path log_ = std::filesystem::path(temp_.path()) / "host.log";
  qm::http::testing::QmwebProcess host_;
};

// With two page threads, two clients that never read what a flushing page and an unbuffered page
// send them hold no page thread: a trivial page from another address is answered before the stalled
// clients are dropped, with a reset, after the send time-out (not the idle time-out of two minutes),
// as is a third that leaves a 4 MiB buffered answer unread.
TEST_F(PageStreams, ClientsThatDoNotReadHoldNoPageThread) {
  constexpr milliseconds kBudget{20'000};
  // Long enough for a trivial page to be answered on a loaded machine (a sanitizer's slower steps too).
  constexpr milliseconds kSendTimeout{qm::testing::kSanitized ? 15'000 : 6'000};
  Start(kBudget.count() / 1000, {"--page-threads", "2", "--send-timeout", std::to_string(kSendTimeout.count() / 1000)});
  const auto start = Clock::now();
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (const char* page : {"/flushing.asp", "/unbuffered.asp", "/buffered.asp"}) {
    stalled.push_back(std::make_unique<StalledClient>("127.0.0.3", host_.port(), page));
    ASSERT_TRUE(stalled.back()->connected()) << page;
  }
  ASSERT_EQ(waitForAnswers(stalled, milliseconds(web::kAnswerWaitMs)), stalled.size());

  const Answer trivial = Get("/trivial.asp");
  EXPECT_EQ(trivial.status, 200);
  EXPECT_EQ(trivial.body, "ok");
  // Before the stalled clients are dropped: the pages waiting on them hold no page thread meanwhile.
  EXPECT_LT(trivial.took, kSendTimeout - milliseconds(2000)) << trivial.took.count() << " ms";

  // The answer stalls at once, and the host drops the client one send time-out later (its sweeper
  // looks twice a second and counts a second before it takes an answer for stalled).
  for (auto& client : stalled)
    EXPECT_TRUE(client->droppedBy(start + kSendTimeout + milliseconds(1500) + Slack())) << "not dropped in time";
  EXPECT_TRUE(host_.Running());
  const Answer again = Get("/trivial.asp");
  EXPECT_EQ(again.body, "ok");
}

// Eight clients that never read, four of a flushing page and four of a 4 MiB buffered answer, hold
// neither a trivial page of another address nor the stop, which ends within two seconds.
TEST_F(PageStreams, TheStopDoesNotWaitForClientsThatDoNotRead) {
  Start(600);
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(
        std::make_unique<StalledClient>("127.0.0.3", host_.port(), i % 2 ? "/buffered.asp" : "/flushing.asp"));
    ASSERT_TRUE(stalled.back()->connected()) << i;
  }
  ASSERT_EQ(waitForAnswers(stalled, milliseconds(web::kAnswerWaitMs)), stalled.size());
  const Answer trivial = Get("/trivial.asp");
  EXPECT_EQ(trivial.status, 200);
  EXPECT_EQ(trivial.body, "ok");
  EXPECT_LT(trivial.took, milliseconds(1000) + Slack()) << trivial.took.count() << " ms";

  const auto stopping = Clock::now();
  host_.Stop();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping);
  EXPECT_LT(took, milliseconds(2000) + Slack()) << took.count() << " ms";
  // The flushing pages were cut by the stop: their answers do not end as whole ones.
  for (int i = 0; i < 8; i += 2) {
    const StalledClient::Rest rest = stalled[static_cast<std::size_t>(i)]->readToEnd(Clock::now() + Slack());
    EXPECT_TRUE(rest.ended);
    const std::size_t headEnd = rest.bytes.find("\r\n\r\n");
    if (!rest.reset && headEnd != std::string::npos) {
      EXPECT_FALSE(web::decodeChunked(std::string_view(rest.bytes).substr(headEnd + 4))) << i;
    }
  }
}

// 220 connections of one address that never read a flushing page's answer, more than the host's
// page threads (200 by default), keep no other address's one-line page waiting.
TEST_F(PageStreams, StalledConnectionsOfOneAddressKeepNoOtherOut) {
  // The stalled clients are not dropped while the test runs: what keeps no one out is the host
  // itself, not the send time-out.
  Start(std::nullopt, {"--page-threads", "200", "--send-timeout", "300"});
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < 220; ++i) {
    stalled.push_back(std::make_unique<StalledClient>("127.0.0.3", host_.port(), "/flushing.asp"));
    ASSERT_TRUE(stalled.back()->connected()) << i;
  }
  // Most have their page running when the one-line page comes (on a loaded machine all of them need not).
  waitForAnswers(stalled, milliseconds(web::kAnswerWaitMs));
  for (int i = 0; i < 3; ++i) {
    const Answer trivial = Get("/trivial.asp");
    EXPECT_EQ(trivial.status, 200) << i;
    EXPECT_EQ(trivial.body, "ok") << i;
    EXPECT_LT(trivial.took, milliseconds(1000) + Slack()) << i << ": " << trivial.took.count() << " ms";
  }
  stalled.clear();
  const Answer after = Get("/trivial.asp");
  EXPECT_EQ(after.status, 200);
}

// At the cap of connections per address, connections whose streamed answers their client leaves
// unread count as quiet: a new connection of that address takes the place of one of them.
TEST_F(PageStreams, StalledStreamsMakeRoomAtTheCapOfTheirAddress) {
  Start(std::nullopt, {"--connections-per-address", "4"});
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<StalledClient>("127.0.0.3", host_.port(), "/flushing.asp"));
    ASSERT_TRUE(stalled.back()->connected()) << i;
  }
  ASSERT_EQ(waitForAnswers(stalled, milliseconds(web::kAnswerWaitMs)), stalled.size());
  // A connection counts as quiet once its answer has not moved for a second: until then the new one
  // is refused, and asked again.
  Answer trivial;
  const auto deadline = Clock::now() + milliseconds(web::kAnswerWaitMs);
  while (trivial.status != 200 && Clock::now() < deadline) {
    trivial = Get("/trivial.asp", "127.0.0.3");
    if (trivial.status != 200) std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(trivial.status, 200);
  EXPECT_EQ(trivial.body, "ok");
}

// A streamed answer carries chunks (HTTP/1.1) and ends with the last one when its page ends as it
// meant to; one its budget cuts short ends without it, or (HTTP/1.0, which has no chunks) with a
// reset instead of a close.
TEST_F(PageStreams, AnAnswerCutShortDoesNotLookWhole) {
  Page("whole.asp", std::string(kVBScript) + "<% For i = 1 To 3\nResponse.Write \"part\" & i\nResponse.Flush\nNext %>");
  Page("cut.asp", std::string(kVBScript) + "<% Response.Write \"start\"\nResponse.Flush\nDo : Loop %>");
  constexpr milliseconds kBudget{2000};
  Start(kBudget.count() / 1000);
  const struct {
    const char* what;
    const char* target;
    const char* version;
    bool whole;
  } cases[] = {
      {"a page that ends, HTTP/1.1", "/whole.asp", "HTTP/1.1", true},
      {"a page its budget cuts, HTTP/1.1", "/cut.asp", "HTTP/1.1", false},
      {"a page that ends, HTTP/1.0", "/whole.asp", "HTTP/1.0", true},
      {"a page its budget cuts, HTTP/1.0", "/cut.asp", "HTTP/1.0", false},
  };
  for (const auto& c : cases) {
    const int fd = web::connectFrom("127.0.0.2", static_cast<std::uint16_t>(host_.port()));
    ASSERT_GE(fd, 0) << c.what;
    const std::string request =
        std::string("GET ") + c.target + " " + c.version + "\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    bool reset = false, ended = false;
    const auto deadline = Clock::now() + kBudget + Slack() + milliseconds(web::kAnswerWaitMs);
    while (!ended && Clock::now() < deadline) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) raw.append(buffer, static_cast<std::size_t>(n));
      reset = n < 0 && errno == ECONNRESET;
      ended = n == 0 || reset;
    }
    ::close(fd);
    ASSERT_TRUE(ended) << c.what << ": the connection did not end";
    const std::size_t headEnd = raw.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << c.what << ": " << raw;
    const std::string head = raw.substr(0, headEnd);
    const std::string body = raw.substr(headEnd + 4);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << c.what << "\n" << head;
    if (std::string_view(c.version) == "HTTP/1.1") {
      EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << c.what << "\n" << head;
      const std::optional<std::string> whole = web::decodeChunked(body);
      EXPECT_EQ(whole.has_value(), c.whole) << c.what << "\n" << body.substr(0, 400);
      if (c.whole) {
        EXPECT_EQ(whole.value_or(""), "part1part2part3") << c.what;
      } else {
        EXPECT_NE(body.find("start"), std::string::npos) << c.what;
      }
    } else {
      EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << c.what << "\n" << head;
      EXPECT_EQ(reset, !c.whole) << c.what << "\n" << body.substr(0, 400);
      if (c.whole) {
        EXPECT_EQ(body, "part1part2part3") << c.what;
      }
    }
  }
}

// An answer whose head the connection cannot carry (ten cookies of 4,000 bytes) is answered 500,
// buffered or streamed, and the log names the page; a head of a few cookies still goes out.
TEST_F(PageStreams, AnAnswerHeadTooLargeToSendIsAnswered500) {
  const std::string cookies = "For i = 1 To 10\nResponse.Cookies(\"c\" & i) = String(4000, \"v\")\nNext\n";
  Page("cookies.asp", std::string(kVBScript) + "<% " + cookies + "Response.Write \"done\" %>");
  Page("cookiesflushed.asp", std::string(kVBScript) + "<% " + cookies + "Response.Write \"done\"\nResponse.Flush %>");
  Page("fewcookies.asp", std::string(kVBScript) +
                             "<% For i = 1 To 3\nResponse.Cookies(\"c\" & i) = String(4000, \"v\")\nNext\n"
                             "Response.Write \"done\" %>");
  Start(std::nullopt);
  for (const char* page : {"/cookies.asp", "/cookiesflushed.asp"}) {
    const Answer answer = Get(page);
    EXPECT_EQ(answer.status, 500) << page;
    EXPECT_EQ(answer.body.find("done"), std::string::npos) << page;
  }
  const Answer few = Get("/fewcookies.asp");
  EXPECT_EQ(few.status, 200);
  EXPECT_EQ(few.body, "done");
  host_.Stop();
  const std::string log = Log();
  EXPECT_NE(log.find("page /cookies.asp failed"), std::string::npos) << log;
  EXPECT_NE(log.find("page /cookiesflushed.asp failed"), std::string::npos) << log;
}

}  // namespace
