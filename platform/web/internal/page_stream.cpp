// A page's answer streamed while the page runs (see page_stream.h): the page thread's side (hand
// over, wait within bounds) and the network thread's side (read the body, wait for more).
#include "platform/web/internal/page_stream.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/web/internal/http_server_internal.h"
#include "platform/web/page_threads.h"

namespace qm::http {

namespace {

// How long a page waiting for its client sleeps between two looks at its budget and the stop.
constexpr std::chrono::milliseconds kWaitSlice{100};
// Bytes the network thread takes from the stream at a time.
constexpr std::size_t kBlockBytes = 32 * 1024;
// The connection memory the request's head and the answer's head share, less what the network
// library adds to the answer's head and keeps for itself (it has 32 KiB).
constexpr std::size_t kHeadsRoom = 30 * 1024;

bool hostOwnedHeader(const Header& h) {
  return equalsNoCase(h.name, "Content-Length") || equalsNoCase(h.name, "Transfer-Encoding") ||
         equalsNoCase(h.name, "Connection") || (h.name + h.value).find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::size_t headBytes(const std::vector<Header>& headers) {
  std::size_t bytes = 0;
  for (const Header& h : headers) bytes += h.name.size() + h.value.size() + 4;
  return bytes;
}

std::size_t answerHeadRoom(const HttpRequest& request) {
  const std::size_t requestHead = request.method.size() + request.rawPath.size() + request.rawQuery.size() +
                                  request.httpVersion.size() + 4 + headBytes(request.headers);
  return requestHead < kHeadsRoom ? kHeadsRoom - requestHead : 0;
}

bool PageStream::send(const HttpResponse& response, std::string_view bytes, const std::function<void()>& startAnswer) {
  bool start = false;
  bool resume = false;
  bool refused = false;
  {
    qm::MutexLock lock(mutex_);
    if (cut_ || finished_ || closed_.load()) return false;
    if (!started_) {
      started_ = start = true;
      status_ = response.status;
      bool hasType = false;
      for (const Header& h : response.headers) {
        if (hostOwnedHeader(h)) continue;
        hasType = hasType || equalsNoCase(h.name, "Content-Type");
        headers_.push_back(h);
      }
      if (!hasType) headers_.push_back({"Content-Type", "text/html"});
      if (const std::size_t head = headBytes(headers_); head > setup_.headRoom) {
        if (setup_.log)
          setup_.log("page " + setup_.page + " failed: its answer's headers take " + std::to_string(head) +
                     " bytes, more than the " + std::to_string(setup_.headRoom) + " its connection can send");
        Answer error = errorAnswer(500);
        status_ = error.status;
        headers_ = std::move(error.headers);
        pending_ = setup_.headRequest ? std::string() : std::move(error.body);
        finished_ = refused = true;
      }
    }
    if (!refused && !setup_.headRequest) pending_.append(bytes);
    resume = std::exchange(suspended_, false);
  }
  if (start) startAnswer();
  if (resume) MHD_resume_connection(setup_.connection);
  if (refused) return false;

  // Past the bound the page waits for the client to take some, asking its budget and the stop.
  bool aside = false;
  bool sent = true;
  for (;;) {
    {
      qm::MutexLock lock(mutex_);
      if (cut_ || closed_.load()) {
        sent = false;
        break;
      }
      if (unsent() <= kMaxUnsent) break;
      taken_cv_.WaitFor(mutex_, kWaitSlice,
                        [this]() REQUIRES(mutex_) { return unsent() <= kMaxUnsent || cut_ || closed_.load(); });
      if (unsent() <= kMaxUnsent || cut_ || closed_.load()) continue;
    }
    if (response.shouldGiveUp() || (setup_.hostStopping && setup_.hostStopping())) {
      cut();
      sent = false;
      break;
    }
    // Waiting on the client, the page holds no place among the page threads.
    if (!aside && setup_.threads) aside = setup_.threads->stepAside();
  }
  if (aside) setup_.threads->stepBack();
  return sent;
}

void PageStream::finish() {
  end(true);
}

void PageStream::cut() {
  end(false);
}

void PageStream::end(bool finished) {
  bool resume = false;
  {
    qm::MutexLock lock(mutex_);
    if (finished_ || cut_) return;
    (finished ? finished_ : cut_) = true;
    resume = std::exchange(suspended_, false);
  }
  taken_cv_.NotifyAll();
  if (resume) MHD_resume_connection(setup_.connection);
}

bool PageStream::started() const {
  qm::MutexLock lock(mutex_);
  return started_;
}

int PageStream::status() const {
  qm::MutexLock lock(mutex_);
  return status_;
}

MHD_Response* PageStream::makeResponse() {
  auto* holder = new std::shared_ptr<PageStream>(shared_from_this());
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kBlockBytes, &PageStream::readBody, holder, &releaseBody);
  if (!response) {
    delete holder;
    return nullptr;
  }
  qm::MutexLock lock(mutex_);
  for (const Header& h : headers_)
    if (MHD_add_response_header(response, h.name.c_str(), h.value.c_str()) != MHD_YES && setup_.log)
      setup_.log("response header refused (not a valid header line): " + h.name.substr(0, 64));
  return response;
}

void PageStream::closed() {
  closed_.store(true);
  taken_cv_.NotifyAll();
}

ssize_t PageStream::readBody(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  return (*static_cast<std::shared_ptr<PageStream>*>(cls))->read(buffer, max);
}

void PageStream::releaseBody(void* cls) {
  auto* holder = static_cast<std::shared_ptr<PageStream>*>(cls);
  (*holder)->closed();
  delete holder;
}

ssize_t PageStream::read(char* buffer, std::size_t max) {
  qm::MutexLock lock(mutex_);
  if (const std::size_t n = std::min(max, unsent()); n > 0) {
    std::memcpy(buffer, pending_.data() + taken_, n);
    taken_ += n;
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
      if (pending_.capacity() > 4 * kMaxUnsent) pending_.shrink_to_fit();
    } else if (taken_ >= kMaxUnsent && taken_ * 2 >= pending_.size()) {
      pending_.erase(0, taken_);
      taken_ = 0;
    }
    taken_cv_.NotifyAll();
    return static_cast<ssize_t>(n);
  }
  if (finished_) return MHD_CONTENT_READER_END_OF_STREAM;
  if (cut_ || closed_.load()) {
    // Without chunks a closed connection looks like a whole answer: a reset says it is not. (A
    // connect to no address resets the connection at once, before the library's close.)
    if (setup_.http10 && setup_.socket >= 0) {
      sockaddr none{};
      none.sa_family = AF_UNSPEC;
      ::connect(setup_.socket, &none, sizeof none);
    }
    tlsClosingStreamedPage = true;  // the library's line about the ended connection is expected
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  // Nothing to send yet: the connection waits for the page's next bytes (send() or end() resume it).
  suspended_ = true;
  MHD_suspend_connection(setup_.connection);
  return 0;
}

}  // namespace qm::http
