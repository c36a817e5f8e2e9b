// The web host's answers: an answer queued whole with its length, error pages, static files, an
// extension's answer, and pages run on the page threads (streamed straight to the socket when a page
// flushes while it runs) (see http_server_internal.h).
#include "platform/web/internal/http_server_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <utility>

#include "platform/web/site_map.h"

namespace qm::http {

namespace {

// The plain pages a client sees when something goes wrong; details go to the log only.
std::string errorPageText(int status) {
  std::string reason(HttpResponse::standardReason(status));
  return "<html><head><title>" + std::to_string(status) + " " + reason + "</title></head><body><h1>" + reason +
         "</h1></body></html>\n";
}

// The state of one request, from its request line to the end of its response.
// A page answer sent while its page still runs (Response.Flush): written straight to the client's
// socket as status line, headers and body, and ended by closing the connection, as it has no
// Content-Length. libmicrohttpd sends nothing for such a request: its handler answers MHD_NO.
class SocketStream {
 public:
  SocketStream(int fd, const HttpRequest& request, unsigned timeoutSeconds)
      : fd_(fd),
        version_(request.httpVersion == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1"),
        head_(request.method == "HEAD"),
        timeoutMs_(static_cast<int>(timeoutSeconds == 0 ? 30000 : timeoutSeconds * 1000)) {}

  bool send(const HttpResponse& response, std::string_view bytes) {
    if (failed_) return false;
    if (!headSent_) {
      headSent_ = true;
      std::string_view reason = response.statusText.empty() ? HttpResponse::standardReason(response.status)
                                                            : std::string_view(response.statusText);
      std::string head = version_ + " " + std::to_string(response.status) + " " + std::string(reason) + "\r\n";
      bool hasType = false;
      for (const Header& h : response.headers) {
        if (equalsNoCase(h.name, "Content-Length") || equalsNoCase(h.name, "Transfer-Encoding") ||
            equalsNoCase(h.name, "Connection") || (h.name + h.value).find_first_of("\r\n") != std::string::npos)
          continue;
        hasType = hasType || equalsNoCase(h.name, "Content-Type");
        head += h.name + ": " + h.value + "\r\n";
      }
      if (!hasType) head += "Content-Type: text/html\r\n";
      head += "Connection: close\r\n\r\n";
      if (!sendAll(head)) return false;
    }
    return head_ || sendAll(bytes);
  }

 private:
  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      pollfd wait{fd_, POLLOUT, 0};
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&wait, 1, timeoutMs_) > 0) continue;
      failed_ = true;
      return false;
    }
    return true;
  }

  int fd_;
  std::string version_;
  bool head_;
  int timeoutMs_;
  bool headSent_ = false;
  bool failed_ = false;
};

// Seconds a client refused for want of a page thread is told to wait before it asks again.
constexpr int kBusyRetrySeconds = 5;

}  // namespace

Answer errorAnswer(int status) {
  Answer a;
  a.status = status;
  a.headers.push_back({"Content-Type", "text/html"});
  a.body = errorPageText(status);
  return a;
}

// Writes an error answer straight to the client's socket (with Connection: close) and ends the
// sending side; the caller then has the network library drop the connection.
void sendAndClose(int fd, const Answer& a) {
  std::string text =
      "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(HttpResponse::standardReason(a.status)) + "\r\n";
  for (const Header& h : a.headers) text += h.name + ": " + h.value + "\r\n";
  text += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

class HttpServer::Impl::PageExchange final : public HttpExchange {
 public:
  PageExchange(const Impl& host, const HttpRequest& request) : host_(host), request_(request) {}
  const HttpRequest& request() const override { return request_; }
  HttpResponse& response() override { return response_; }
  const std::filesystem::path& siteRoot() const override { return host_.root; }
  std::optional<std::string> serverVariable(std::string_view name) const override {
    return qm::http::serverVariable(request_, name);
  }
  std::optional<std::filesystem::path> mapPath(std::string_view virtualPath) const override {
    std::string path;
    if (virtualPath.starts_with('/')) {
      path = std::string(virtualPath);
    } else {
      std::string folder = request_.path.substr(0, request_.path.rfind('/') + 1);
      path = folder + std::string(virtualPath);
    }
    for (char& c : path)
      if (c == '\\') c = '/';
    if (checkUrlPath(path) != PathCheck::Ok) return std::nullopt;
    return host_.lexicalFile(path);
  }

 private:
  const Impl& host_;
  const HttpRequest& request_;
  HttpResponse response_;
};

MHD_Result HttpServer::Impl::queue(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response;
  if (answer.fd >= 0)
    response = MHD_create_response_from_fd64(answer.fileSize, answer.fd);
  else
    response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                               MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  for (const Header& h : answer.headers)
    if (MHD_add_response_header(response, h.name.c_str(), h.value.c_str()) != MHD_YES)
      log("response header refused (not a valid header line): " + h.name.substr(0, 64));
  if (answer.closeConnection) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return result;
}

Answer HttpServer::Impl::answerFromExtension(ExtensionCall& call) {
  ExtensionAnswer ext = call.takeAnswer();
  if (ext.errorPage) return errorAnswer(ext.status);
  Answer a;
  a.status = ext.status;
  a.headers = std::move(ext.headers);
  a.body = std::move(ext.body);
  a.closeConnection = ext.closeConnection;
  return a;
}

Answer HttpServer::Impl::staticFile(const HttpRequest& request) {
  int fd = ::open(request.filePath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    log("cannot open " + request.filePath.string());
    return errorAnswer(404);
  }
  Answer a;
  a.fd = fd;
  a.fileSize = static_cast<std::uint64_t>(info.st_size);
  a.headers.push_back({"Content-Type", std::string(contentTypeFor(request.filePath.filename().string()))});
  return a;
}

MHD_Result HttpServer::Impl::runPage(MHD_Connection* connection, RequestState& state, PageHandler& handler,
                                     HttpRequest request) {
  auto run = std::make_shared<PageRun>();
  run->handler = &handler;
  run->request = std::move(request);
  run->connection = connection;
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    run->socket = info->connect_fd;
  if (!pages) {  // no page threads: the page runs here
    executePage(*run);
    if (run->streamed) {
      tlsClosingStreamedPage = true;
      return MHD_NO;
    }
    return queue(connection, run->answer);
  }
  // The page may end before this thread has suspended the connection: it resumes it only after.
  auto suspended = std::make_shared<std::latch>(1);
  if (!pages->tryPost([this, run, suspended] {
        executePage(*run);
        suspended->wait();
        MHD_resume_connection(run->connection);
      })) {
    // Every page thread is busy and the queue is full: the client is told to come back.
    Answer busy = errorAnswer(503);
    busy.headers.push_back({"Retry-After", std::to_string(kBusyRetrySeconds)});
    return queue(connection, busy);
  }
  state.page = run;
  state.pageAnswerOpen = true;
  {
    qm::MutexLock lock(pageAnswersMutex);
    ++pageAnswersOpen;
  }
  MHD_suspend_connection(connection);
  suspended->count_down();
  return MHD_YES;
}

void HttpServer::Impl::executePage(PageRun& run) {
  const HttpRequest& request = run.request;
  PageExchange exchange(*this, request);
  std::optional<SocketStream> stream;
  if (run.socket >= 0) {
    stream.emplace(run.socket, request, options.connectionTimeout);
    exchange.response().setSender(
        [&stream](const HttpResponse& head, std::string_view bytes) { return stream->send(head, bytes); });
  }
  // A streamed answer ends with its connection, failed pages included (their text follows
  // what was sent, or the client sees the answer cut short).
  auto endStreamed = [&]() {
    exchange.response().flush();
    run.streamed = true;
  };
  try {
    run.handler->handle(exchange);
  } catch (const std::exception& e) {
    log("page " + request.path + " failed: " + e.what());
    if (exchange.response().streamed()) return endStreamed();
    run.answer = errorAnswer(500);
    return;
  } catch (...) {
    log("page " + request.path + " failed with an unknown exception");
    if (exchange.response().streamed()) return endStreamed();
    run.answer = errorAnswer(500);
    return;
  }
  if (exchange.response().streamed()) return endStreamed();
  HttpResponse& response = exchange.response();
  Answer a;
  a.status = response.status;
  a.headers = response.headers;
  bool hasType = false;
  for (auto it = a.headers.begin(); it != a.headers.end();) {
    if (equalsNoCase(it->name, "Content-Length") || equalsNoCase(it->name, "Transfer-Encoding")) {
      it = a.headers.erase(it);
      continue;
    }
    hasType = hasType || equalsNoCase(it->name, "Content-Type");
    ++it;
  }
  if (!hasType) a.headers.push_back({"Content-Type", "text/html"});
  a.body = response.body();
  run.answer = std::move(a);
}

MHD_Result HttpServer::Impl::runExtension(MHD_Connection* connection, RequestState& state, const ExtensionLibrary& ext,
                                          HttpRequest request) {
  int socket = -1;
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    socket = info->connect_fd;
  ExtensionCall::Hooks hooks;
  hooks.log = [this](const std::string& message) { log(message); };
  hooks.resume = [connection] { MHD_resume_connection(connection); };
  // The connection is suspended, and the call listed as pending, under the call's own lock,
  // so that an end of the call on another thread resumes it only afterwards.
  hooks.suspend = [this, connection](ExtensionCall& call) {
    qm::MutexLock lock(pendingMutex);
    if (stopping.load()) return false;
    pending.emplace(&call, call.weak_from_this());
    MHD_suspend_connection(connection);
    return true;
  };
  auto call = std::make_shared<ExtensionCall>(std::move(request), socket, options.extensionPreload, *completions,
                                              std::move(hooks));
  state.call = call;
  bool ended = call->run(ext);
  if (!ended) return MHD_YES;
  return queue(connection, answerFromExtension(*call));
}

}  // namespace qm::http
