// Whether an answer being sent still goes out: a client that asks for a large answer and never
// reads it holds its connection as surely as one that sends nothing, and counts as quiet for the
// cap on connections per address once nothing of the answer has left for a while.
#pragma once

#include <atomic>
#include <cstdint>

namespace qm::http {

class SendProgress {
 public:
  // How long an answer may go without any of it reaching the client before it counts as quiet.
  static constexpr std::int64_t kStallMs = 1000;

  // A look at the connection's socket (now in steady milliseconds), from one thread at a time.
  // answering: the host is answering a request on it (neither waiting for a request nor reading
  // one). An answer is held up when bytes wait in the socket and the client has taken none of
  // them since the last look.
  void Sample(int fd, bool answering, std::int64_t now);
  // Since when the answer has been held up, once that is kStallMs or more; 0 otherwise.
  std::int64_t QuietSince(std::int64_t now) const;

 private:
  std::uint64_t acked_ = 0;      // bytes the client had acknowledged at the last look
  std::int64_t progressAt_ = 0;  // the last look that saw bytes go, or nothing waiting
  std::atomic<std::int64_t> stalledSince_{0};
};

}  // namespace qm::http
