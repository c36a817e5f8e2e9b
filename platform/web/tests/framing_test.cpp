// The host against the HTTP/1.1 message-framing rules (RFC 9112 sections 2.2, 3, 5, 6 and 7; Host
// from section 3.2; methods from RFC 9110 section 9.1; whitespace around a field value from RFC 9110
// section 5.5), one row per rule, over loopback with the test extension, which takes bodies; the
// expected answers are the ones the RFCs ask of a server, one answer per request. And the
// cap on connections per client address: at the cap, a new client of the same address (behind a
// proxy or NAT every visitor shares one) is served at once, and the connection that waited longest
// for its next request makes room.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "platform/web/http_server.h"
#include "platform/web/tests/http_test_client.h"

namespace qm::http {
namespace {

using namespace std::string_literals;
using testing::ClientResponse;
using testing::TestClient;

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(0); }
  void Start(unsigned connectionsPerAddress, unsigned connectionTimeout = 120) {
    if (!temp_) temp_.emplace("qm_framing");
    root_ = temp_->path();
    std::ofstream(root_ / "a.txt") << "content of a.txt";
    ServerOptions options;
    options.root = root_;
    options.maxBody = 100000;
    options.threads = 2;
    options.connectionsPerAddress = connectionsPerAddress;
    options.connectionTimeout = connectionTimeout;
    options.extensions.push_back({"quelmarVRWS.dll", QM_TEST_EXTENSION});
    options.log = [](std::string_view) {};
    server_ = std::make_unique<HttpServer>(options);
    server_->start();
    port_ = server_->port();
  }
  void TearDown() override {
    server_.reset();
    temp_.reset();
  }

  std::optional<qm::testing::TempFolder> temp_;
  std::filesystem::path root_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

constexpr const char* kPost = "POST /quelmarVRWS.dll?body HTTP/1.1\r\nHost: x\r\n";

// A request pipelined behind each one that ends its connection: it must never run.
constexpr const char* kBehind = "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n";

// The status of every status line in what the server sent (no body the tests ask for holds "HTTP/1.").
std::vector<int> StatusLines(std::string_view sent) {
  std::vector<int> statuses;
  for (std::size_t at = sent.find("HTTP/1."); at != std::string_view::npos; at = sent.find("HTTP/1.", at + 1)) {
    int status = 0;
    if (sent.size() >= at + 12) std::from_chars(sent.data() + at + 9, sent.data() + at + 12, status);
    statuses.push_back(status);
  }
  return statuses;
}

std::string ManyFields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "X-Field-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
  return fields;
}

TEST_F(FramingTest, RequestHeadsAreAnsweredAsTheFramingRulesRequire) {
  struct Case {
    const char* rule;
    std::string request;
    int status;
    bool closes;                 // the server must close the connection after the answer
    const char* body = nullptr;  // what the answer's body must hold (the test extension's report)
  } cases[] = {
      {"3.2: an HTTP/1.1 request without Host", "GET /a.txt HTTP/1.1\r\n\r\n", 400, true},
      {"3.2: two Host lines", "GET /a.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true},
      {"3.2: a Host value that is no host", "GET /a.txt HTTP/1.1\r\nHost: a b\r\n\r\n", 400, true},
      {"3.2: HTTP/1.0 needs no Host", "GET /a.txt HTTP/1.0\r\n\r\n", 200, true},
      {"5.2: a field line continued on the next with SP (obs-fold)",
       "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", 400, true},
      {"5.2: obs-fold with HTAB", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\r\n\tc\r\n\r\n", 400, true},
      {"5.2: obs-fold before Host", "GET /a.txt HTTP/1.1\r\nX-A: b\r\n c\r\nHost: x\r\n\r\n", 400, true},
      {"5.2: obs-fold of the Host line", "GET /a.txt HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", 400, true},
      {"2.2: whitespace before the first field line", "GET /a.txt HTTP/1.1\r\n Host: x\r\n\r\n", 400, true},
      {"5: whitespace around a value, an empty value, a value with no space after the colon",
       "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: \t b c \t\r\nX-E:\r\nX-F:f\r\nCookie: a=1; b=2\r\n\r\n", 200, false},
      {"3: two SP between method and target", "GET  /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3: two SP between target and version", "GET /a.txt  HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3: HTAB between method and target", "GET\t/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3: a target with percent-encoded octets is taken", "GET /a%2etxt HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"3: a request line that begins with SP", " GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3: a request line that begins with HTAB", "\tGET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3.2: a target without its leading /", "GET %2fsub/x.asp HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3.2: a target without its leading / that decodes to one", "GET %2fa.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       true},
      {"3.2: a target of a query alone", "GET ?a HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"3.2.2: absolute-form is taken", "GET http://x/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"5: a head of sixty fields is taken", "GET /a.txt HTTP/1.1\r\nHost: x\r\n" + ManyFields(60) + "\r\n", 200,
       false},
      {"RFC 9110 9.1: methods are case-sensitive: get is not GET", "get /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 501, true},
      {"RFC 9110 9.1: nor for an extension", "get /quelmarVRWS.dll?x HTTP/1.1\r\nHost: x\r\n\r\n", 501, true},
      {"RFC 9110 9.1: a method no server defines", "FOO /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 501, true},
      {"RFC 9110 15.5.6: a known method the file does not allow", "DELETE /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 405,
       false},
      {"3: a request line with an unknown version", "GET /a.txt HTTP/1.x\r\nHost: x\r\n\r\n", 400, true},
      {"3: a major version the server does not speak", "GET /a.txt HTTP/2.0\r\nHost: x\r\n\r\n", 505, true},
      {"3: a target of 8000 octets is taken",
       "GET /quelmarVRWS.dll?" + std::string(8000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"3: a target longer than the server parses", "GET /" + std::string(100000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       414, true},
      {"5.1: whitespace between a field name and its colon", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A : b\r\n\r\n", 400,
       true},
      {"2.2: a bare CR inside a field value", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\rc\r\n\r\n", 400, true},
      {"5.5: a NUL inside the last field value", "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: 1\0002\r\n\r\n"s, 400, true},
      {"5.5: a NUL inside a field value before others", "GET /a.txt HTTP/1.1\r\nX-A: 1\0002\r\nHost: x\r\n\r\n"s, 400,
       true},
      {"5.5: a NUL inside Content-Length, with a request behind it",
       std::string(kPost) + "Content-Length: 5\000 0\r\n\r\nabcde"s + "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       true},
      {"2.2: a recipient may take a bare LF as the line end", "GET /a.txt HTTP/1.1\nHost: x\n\n", 200, false},
      {"6.1: Content-Length beside Transfer-Encoding",
       std::string(kPost) + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
      {"6.1: Transfer-Encoding in an HTTP/1.0 request",
       "POST /quelmarVRWS.dll?body HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
      {"6.3: chunked is not the final coding", std::string(kPost) + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400,
       true},
      {"6.3: a coding without chunked", std::string(kPost) + "Transfer-Encoding: gzip\r\n\r\n", 400, true},
      {"6.1: a transfer coding the server does not know",
       std::string(kPost) + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, true},
      {"6.3: two different Content-Length values",
       std::string(kPost) + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, true},
      {"6.3: a Content-Length that is no number", std::string(kPost) + "Content-Length: +3\r\n\r\nabc", 400, true},
      {"6.3: a list of lengths", std::string(kPost) + "Content-Length: 3, 3\r\n\r\nabc", 400, true},
      {"6.3: a negative Content-Length", std::string(kPost) + "Content-Length: -1\r\n\r\n", 400, true},
      {"6.3: a hexadecimal Content-Length", std::string(kPost) + "Content-Length: 0x5\r\n\r\nabcde", 400, true},
      {"6.3: a Content-Length of letters", std::string(kPost) + "Content-Length: abc\r\n\r\n", 400, true},
      {"6.3: a list of two lengths", std::string(kPost) + "Content-Length: 5, 6\r\n\r\nabcde", 400, true},
      {"6.3: an empty Content-Length", std::string(kPost) + "Content-Length: \r\n\r\n", 400, true},
      {"6.3: a Content-Length past 64 bits", std::string(kPost) + "Content-Length: 18446744073709551616\r\n\r\n", 413,
       true},
      {"RFC 9110 5.5: whitespace after the Content-Length value is not part of it",
       std::string(kPost) + "Content-Length: 5 \r\n\r\nabcde", 200, false, "total=5 available=5 read=5"},
      {"RFC 9110 5.5: tabs around the Content-Length value", std::string(kPost) + "Content-Length:\t5\t\r\n\r\nabcde",
       200, false, "total=5 available=5 read=5"},
      {"RFC 9110 5.5: whitespace after the transfer coding",
       std::string(kPost) + "Transfer-Encoding: chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, false, "read=3"},
      {"7.1.1: chunk extensions",
       std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n3;a=b;c=\"x y\"\r\nabc\r\n0;z\r\n\r\n", 200, false,
       "read=3"},
      {"7.1.1: whitespace before a chunk extension",
       std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n3 ;a=b\r\nabc\r\n0\r\n\r\n", 200, false, "read=3"},
      {"7.1.2: trailer fields",
       std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1 \r\n\r\n", 200, false, "read=3"},
      {"7.1: a bare LF after a chunk size",
       std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400, true},
      {"7.1: a bare LF after chunk data", std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n",
       400, true},
      {"7.1: a bare LF ending the chunked body", std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n0\r\n\n", 400,
       true},
      {"7.1: a chunk size of 2^64-1", std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
       413, true},
      {"7.1: a chunk of 100 MB", std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n5f5e100\r\n", 413, true},
      {"2.2: a bare CR as the line end, answered before the header time-out", "GET /a.txt HTTP/1.1\rHost: x\r\r", 400,
       true},
      {"7.1: a chunk size that is not hexadecimal",
       std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400, true},
      {"7.1: a chunk size past 64 bits",
       std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\nabc", 413, true},
      {"6.3: a Content-Length past the body limit", std::string(kPost) + "Content-Length: 100001\r\n\r\n", 413, true},
      {"a sound chunked body", std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    TestClient client(port_);
    ASSERT_TRUE(client.connected());
    if (c.closes) {
      // Within 5 s, well before the header and idle time-outs: one answer, and the request behind
      // it is not run.
      client.sendRaw(c.request + kBehind);
      std::optional<std::string> sent = client.readToEnd(5000);
      if (!sent) {
        ADD_FAILURE() << "no answer, or the connection stays open";
        continue;
      }
      EXPECT_EQ(StatusLines(*sent), std::vector<int>{c.status}) << *sent;
      continue;
    }
    client.sendRaw(c.request);
    std::optional<ClientResponse> r = client.read(false, 5000);
    if (!r) {
      ADD_FAILURE() << "no answer";
      continue;
    }
    EXPECT_EQ(r->status, c.status);
    if (c.body) {
      EXPECT_NE(r->body.find(c.body), std::string::npos) << r->body;
    }
    client.shutdownWrite();
    std::optional<std::string> rest = client.readToEnd(5000);
    EXPECT_EQ(rest, std::optional<std::string>("")) << "more than one answer, or the connection stays open";
  }
}

// A request the host refuses is answered after the ones sent before it, and nothing sent after it
// runs, whether it comes in the same read as those before it or its start was read earlier.
TEST_F(FramingTest, ARefusedRequestIsAnsweredAfterThoseBeforeItAndNothingAfterItRuns) {
  const std::string get = kBehind;
  const std::string chunked = std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // sent one after the other, 100 ms apart
    std::vector<int> statuses;
  } cases[] = {
      {"a wrong length behind a sound request", {get + kPost + "Content-Length: abc\r\n\r\n" + get}, {200, 400}},
      {"a bare CR behind two sound requests", {get + get + "GET /a.txt HTTP/1.1\rHost: x\r\r" + get}, {200, 200, 400}},
      {"a huge chunk behind a sound request", {get + chunked + "ffffffffffffffff\r\n" + get}, {200, 413}},
      {"a sound request answered, then a wrong length",
       {get, std::string(kPost) + "Content-Length: -1\r\n\r\n" + get},
       {200, 400}},
      {"a bare LF in a chunk line read after the request's start",
       {chunked + "3\r\nabc\r\n", "3\nabc\r\n0\r\n\r\n" + get},
       {400}},
      {"a huge chunk read after the request's start", {chunked, "ffffffffffffffff\r\n" + get}, {413}},
      {"a bare CR read after the request line", {"GET /a.txt HTTP/1.1\r", "Host: x\r\n\r\n" + get}, {400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient client(port_);
    ASSERT_TRUE(client.connected());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      client.sendRaw(c.pieces[i]);
    }
    std::optional<std::string> sent = client.readToEnd(5000);
    if (!sent) {
      ADD_FAILURE() << "no answer, or the connection stays open";
      continue;
    }
    EXPECT_EQ(StatusLines(*sent), c.statuses) << *sent;
  }
}

// The layout check of a head (obs-fold, extra spaces) holds for every head a connection sends, not
// only the first: pipelined heads, one sent in the same write as the other, and a folded second head.
TEST_F(FramingTest, EveryHeadOfAKeepAliveConnectionIsCheckedAsSent) {
  TestClient client(port_);
  const std::string sound = "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\r\n\r\n";
  client.sendRaw(sound + sound + "GET /a.txt HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n");
  for (int status : {200, 200, 400}) {
    std::optional<ClientResponse> r = client.read(false, 5000);
    ASSERT_TRUE(r.has_value()) << "no answer";
    EXPECT_EQ(r->status, status);
  }
  EXPECT_TRUE(client.closedByServer(5000));
}

// Framing that is wrong before its request ends, with nothing sent after it, is answered as soon as
// it is read, well before the header time-out (15 s) and the idle time-out (120 s): a chunked body
// whose chunks declare more than the limit (100 MB, 2^64-1 octets, or small chunks that add up past
// it) gets 413 without its data, as a Content-Length over the limit does, and a head whose lines end
// in a bare CR gets 400. One answer each, and the connection ends.
TEST_F(FramingTest, WrongFramingWithNothingAfterItIsAnsweredAtOnce) {
  std::string smallChunks;
  for (int i = 0; i < 7; ++i) smallChunks += "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
  const std::string chunked = std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a chunk of 100 MB", chunked + "5f5e100\r\n", 413},
      {"a chunk of 2^64-1 octets", chunked + "ffffffffffffffff\r\n", 413},
      {"chunks that add up past the limit", chunked + smallChunks, 413},
      {"a bare CR as the line end", "GET /a.txt HTTP/1.1\rHost: x\r\r", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient client(port_);
    auto start = std::chrono::steady_clock::now();
    client.sendRaw(c.request);
    std::optional<std::string> sent = client.readToEnd(5000);
    if (!sent) {
      ADD_FAILURE() << "no answer, or the connection stays open";
      continue;
    }
    EXPECT_EQ(StatusLines(*sent), std::vector<int>{c.status}) << *sent;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// A chunk within the limit and then nothing more: the host holds neither a thread nor memory for it
// while it waits, and the connection ends when it has been silent for the connection time-out.
TEST_F(FramingTest, AChunkFollowedByNothingHoldsNoThreadAndEndsAtTheTimeOut) {
  server_.reset();
  Start(0, 1);
  std::vector<std::unique_ptr<TestClient>> silent;
  for (int i = 0; i < 4; ++i) {  // more than the server's two threads
    silent.push_back(std::make_unique<TestClient>(port_));
    ASSERT_TRUE(silent.back()->connected());
    silent.back()->sendRaw(std::string(kPost) + "Transfer-Encoding: chunked\r\n\r\nffff\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  TestClient other(port_);
  std::optional<ClientResponse> r = other.request("GET", "/a.txt");
  ASSERT_TRUE(r) << "a request beside the silent ones got no answer";
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  for (std::unique_ptr<TestClient>& client : silent) {
    EXPECT_TRUE(client->closedByServer(10000)) << "a silent connection is kept past its time-out";
  }
}

// New clients of an address at its cap, one after the other: each is served within a second.
void ServeNewcomers(std::uint16_t port, int count = 3) {
  for (int round = 0; round < count; ++round) {
    SCOPED_TRACE(round);
    auto start = std::chrono::steady_clock::now();
    TestClient newcomer(port);
    std::optional<ClientResponse> r = newcomer.request("GET", "/a.txt");
    ASSERT_TRUE(r) << "the new client got no answer";
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST_F(FramingTest, ANewClientOfAnAddressAtItsCapIsServedWithinASecond) {
  constexpr unsigned kCap = 8;
  server_.reset();
  Start(kCap);
  // The address's connections: the first has been idle longest (its request answered), the others
  // send their heads slowly, one after the other.
  std::vector<std::unique_ptr<TestClient>> held;
  held.push_back(std::make_unique<TestClient>(port_));
  std::optional<ClientResponse> first = held[0]->request("GET", "/a.txt");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  for (unsigned i = 1; i < kCap; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.push_back(std::make_unique<TestClient>(port_));
    held.back()->sendRaw("GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ServeNewcomers(port_);
  EXPECT_TRUE(held[0]->closedByServer(2000)) << "the connection idle longest makes room first";
}

// Connections that send their request bodies slowly make room too: at the cap, the one that sent
// least lately is closed, and a new client of the address is served within a second.
TEST_F(FramingTest, SlowBodiesAtTheCapMakeRoomForANewClient) {
  constexpr unsigned kCap = 8;
  server_.reset();
  Start(kCap);
  std::vector<std::unique_ptr<TestClient>> held;
  for (unsigned i = 0; i < kCap; ++i) {
    held.push_back(std::make_unique<TestClient>(port_));
    ASSERT_TRUE(held.back()->connected());
    held.back()->sendRaw(std::string(kPost) + "Content-Length: 1000\r\n\r\nab");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Every connection but the first sends a little more of its body later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (unsigned i = 1; i < kCap; ++i) {
    held[i]->sendRaw("cd");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ServeNewcomers(port_, 1);
  EXPECT_TRUE(held[0]->closedByServer(2000)) << "the body that was sent least lately goes first";
  ServeNewcomers(port_, 2);
  EXPECT_FALSE(held[kCap - 1]->closedByServer(200)) << "the body sent most lately is kept";
}

// Clients that ask for a large file and never read it (a small receive buffer, as a reader that
// stopped): once their answers have gone nowhere for a while they count as quiet, and at the cap a
// new client of the address is served within a second.
TEST_F(FramingTest, ReadersThatNeverReadAtTheCapMakeRoomForANewClient) {
  constexpr unsigned kCap = 8;
  server_.reset();
  Start(kCap);
  {
    // More than a socket's send buffer and the client's window hold together.
    std::ofstream big(root_ / "big.bin", std::ios::binary);
    big << std::string(std::size_t{16} << 20, 'b');
  }
  std::vector<int> holders;
  for (unsigned i = 0; i < kCap; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    holders.push_back(fd);
    int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  // The answers fill the sockets and stop; no byte of them is read. (The time it takes for an answer
  // that goes nowhere to count as quiet, and more.)
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ServeNewcomers(port_, 2);
  // Read now: an answer cut short (the connection ended before the whole file came) made room.
  int cut = 0;
  for (int fd : holders) {
    std::size_t got = 0;
    char buffer[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const ssize_t n = ::poll(&p, 1, testing::kAnswerWaitMs) > 0 ? ::recv(fd, buffer, sizeof buffer, 0) : -2;
      EXPECT_NE(n, -2) << "a holder's answer neither came nor ended";
      if (n <= 0) {
        cut += got < (std::size_t{16} << 20) ? 1 : 0;
        break;
      }
      got += static_cast<std::size_t>(n);
      if (got > (std::size_t{16} << 20)) break;  // the head and the whole file: this one was kept
    }
    ::close(fd);
  }
  EXPECT_GE(cut, 1) << "no holder that never read made room";
}

}  // namespace
}  // namespace qm::http
