// A page's answer sent while the page still runs (Response.Flush, or buffering off): the page's
// thread hands what it flushes to a queue of bounded size, and the network thread that owns the
// connection sends it from there as the client takes it, in chunks for HTTP/1.1. The page thread
// never writes to the socket. Not the answers sent whole after their page (Answer).
#pragma once

#include <microhttpd.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/web/http_exchange.h"

namespace qm::http {

class PageThreads;

// The bytes of the head lines `headers` make (name, ": ", value, CRLF each).
std::size_t headBytes(const std::vector<Header>& headers);

// Bytes an answer's head lines may take on the connection of `request`. The network library builds
// the head in the connection's own small memory, which still holds the request's head: a larger
// head could not be sent at all (the client would get no answer), so its page is answered 500.
std::size_t answerHeadRoom(const HttpRequest& request);

class PageStream : public std::enable_shared_from_this<PageStream> {
 public:
  // Bytes the page may have handed over that the client has not taken before the page waits.
  static constexpr std::size_t kMaxUnsent = 256 * 1024;

  struct Setup {
    MHD_Connection* connection = nullptr;
    int socket = -1;
    bool http10 = false;       // no chunks: the end of the connection ends the answer
    bool headRequest = false;  // the body is not sent
    std::string page;          // the page's path, for the log
    std::size_t headRoom = 0;  // answerHeadRoom of the request
    std::function<void(std::string_view)> log;
    std::function<bool()> hostStopping;
    PageThreads* threads = nullptr;  // the page's thread steps aside while it waits for the client
  };
  explicit PageStream(Setup setup) : setup_(std::move(setup)) {}

  // On the page's thread. The first call takes the head from `response` and calls `startAnswer`
  // (which has the network thread queue the answer); a page whose unsent bytes pass kMaxUnsent
  // waits here until the client takes some, the client is gone, or `response.shouldGiveUp()` or
  // the host's stop ends the wait (the answer is then cut short). False when the bytes will not
  // reach the client.
  bool send(const HttpResponse& response, std::string_view bytes, const std::function<void()>& startAnswer);
  // The page has ended: as it meant (the client gets the answer's end), or cut short.
  void finish();
  void cut();
  bool started() const;

  // On the network thread: the answer to queue once send() started it (null when out of memory),
  // and its status. The answer reads its body from this stream.
  MHD_Response* makeResponse();
  int status() const;
  // The connection has ended (the answer went out, or the client is gone).
  void closed();

 private:
  static ssize_t readBody(void* cls, std::uint64_t position, char* buffer, std::size_t max);
  static void releaseBody(void* cls);
  ssize_t read(char* buffer, std::size_t max);
  // Ends the stream (finished or cut) and resumes the connection when it waits for bytes.
  void end(bool finished);
  std::size_t unsent() const REQUIRES(mutex_) { return pending_.size() - taken_; }

  const Setup setup_;
  mutable qm::Mutex mutex_;
  qm::CondVar taken_cv_;
  int status_ GUARDED_BY(mutex_) = 200;
  std::vector<Header> headers_ GUARDED_BY(mutex_);
  std::string pending_ GUARDED_BY(mutex_);  // handed over, from taken_ on not yet sent
  std::size_t taken_ GUARDED_BY(mutex_) = 0;
  bool started_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  bool cut_ GUARDED_BY(mutex_) = false;
  bool suspended_ GUARDED_BY(mutex_) = false;  // the network thread waits for bytes
  std::atomic<bool> closed_{false};
};

}  // namespace qm::http
