// A small blocking HTTP/1.1 client for the web host's tests: raw requests over one keep-alive
// loopback connection, answers parsed by Content-Length. Every read has a deadline so a broken
// server fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/testing/sanitizers.h"

namespace qm::http::testing {

// How long a read waits for an answer: a sanitized build on a loaded two-core machine answers
// many times slower, and a server that never answers still fails the test.
inline constexpr int kAnswerWaitMs = qm::testing::kSanitized ? 30000 : 10000;

struct ClientResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

class TestClient {
 public:
  explicit TestClient(std::uint16_t port);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void sendRaw(std::string_view bytes);
  // Ends what the client sends (the server reads end of stream); answers can still be read.
  void shutdownWrite();
  // Reads one answer; nullopt when the server closed the connection or the deadline passed.
  std::optional<ClientResponse> read(bool headRequest = false, int timeoutMs = kAnswerWaitMs);
  // GET (or another method) with Host and optional extra header lines ("Name: value\r\n").
  std::optional<ClientResponse> request(std::string_view method, std::string_view target,
                                        std::string_view extraHeaders = {}, std::string_view body = {});
  // True when the server has closed the connection (reads end of stream within the deadline).
  bool closedByServer(int timeoutMs = kAnswerWaitMs);
  // Every byte the server sends from here until it closes the connection, unparsed (what was read
  // ahead included); nullopt when it is still open at the deadline.
  std::optional<std::string> readToEnd(int timeoutMs = kAnswerWaitMs);
  void close();

 private:
  bool fill(int timeoutMs);

  int fd_ = -1;
  std::string buffer_;
};

// The body a chunked answer carries, `text` starting at its first chunk's size line; none while
// the last (empty) chunk and the blank line after it have not come, as in an answer cut short.
// `used` receives the bytes the answer took of `text`.
std::optional<std::string> decodeChunked(std::string_view text, std::size_t* used = nullptr);

// One request on a fresh connection.
std::optional<ClientResponse> fetch(std::uint16_t port, std::string_view target, std::string_view extraHeaders = {});

// A raw connection to the loopback port from a loopback address of its own ("127.0.0.2"), as
// another client would come; -1 when it cannot be made.
int connectFrom(const char* source, std::uint16_t port);
// True when the server ends the connection (end of stream or reset) within the time.
bool endedByServer(int fd, int timeoutMs);

}  // namespace qm::http::testing
