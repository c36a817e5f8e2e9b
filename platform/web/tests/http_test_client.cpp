// The tests' HTTP client over loopback sockets.
#include "platform/web/tests/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <utility>

namespace qm::http::testing {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ClientResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsNoCase(n, name)) return v;
  return std::nullopt;
}

TestClient::TestClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestClient::~TestClient() {
  close();
}

void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::sendRaw(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TestClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool TestClient::fill(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<ClientResponse> TestClient::read(bool headRequest, int timeoutMs) {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(timeoutMs)) return std::nullopt;
  ClientResponse response;
  std::string_view head(buffer_.data(), end);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::from_chars(statusLine.data() + space + 1, statusLine.data() + statusLine.size(), response.status);
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  buffer_.erase(0, end + 4);
  if (auto coding = response.header("Transfer-Encoding"); coding && *coding == "chunked" && !headRequest) {
    std::size_t used = 0;
    std::optional<std::string> body;
    while (!(body = decodeChunked(buffer_, &used)))
      if (!fill(timeoutMs)) return std::nullopt;
    response.body = std::move(*body);
    buffer_.erase(0, used);
    return response;
  }
  std::size_t length = 0;
  if (auto cl = response.header("Content-Length")) std::from_chars(cl->data(), cl->data() + cl->size(), length);
  if (headRequest) length = 0;
  while (buffer_.size() < length)
    if (!fill(timeoutMs)) return std::nullopt;
  response.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return response;
}

std::optional<std::string> decodeChunked(std::string_view text, std::size_t* used) {
  std::string body;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lineEnd = text.find("\r\n", at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    const auto [sizeEnd, ec] = std::from_chars(text.data() + at, text.data() + lineEnd, size, 16);
    if (ec != std::errc() || sizeEnd == text.data() + at) return std::nullopt;
    at = lineEnd + 2;
    if (size == 0) {
      // No trailers are sent: the blank line ends the answer.
      if (text.substr(at, 2) != "\r\n") return std::nullopt;
      if (used) *used = at + 2;
      return body;
    }
    if (text.size() < at + size + 2 || text.substr(at + size, 2) != "\r\n") return std::nullopt;
    body.append(text.substr(at, size));
    at += size + 2;
  }
}

std::optional<ClientResponse> TestClient::request(std::string_view method, std::string_view target,
                                                  std::string_view extraHeaders, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  text += extraHeaders;
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  sendRaw(text);
  return read(method == "HEAD");
}

bool TestClient::closedByServer(int timeoutMs) {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

std::optional<std::string> TestClient::readToEnd(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    if (n < 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return std::exchange(buffer_, {});
}

std::optional<ClientResponse> fetch(std::uint16_t port, std::string_view target, std::string_view extraHeaders) {
  TestClient client(port);
  return client.request("GET", target, extraHeaders);
}

int connectFrom(const char* source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool endedByServer(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

}  // namespace qm::http::testing
