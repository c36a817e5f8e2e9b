// The web host's answers: an answer queued whole with its length, error pages, static files, an
// extension's answer, and pages run on the page threads (sent while the page runs through a
// PageStream when it flushes) (see http_server_internal.h).
#include "platform/web/internal/http_server_internal.h"

#include <fcntl.h>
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
  if (!pages) {  // no page threads: the page runs here, and its answer goes out whole after it
    executePage(*run);
    return queue(connection, run->answer);
  }
  // The page may flush or end before this thread has suspended the connection: it resumes it only after.
  run->suspended = std::make_shared<std::latch>(1);
  PageStream::Setup setup;
  setup.connection = connection;
  setup.socket = run->socket;
  setup.http10 = run->request.httpVersion == "HTTP/1.0";
  setup.headRequest = run->request.method == "HEAD";
  setup.page = run->request.path;
  setup.headRoom = answerHeadRoom(run->request);
  setup.log = [this](std::string_view message) { log(message); };
  setup.hostStopping = [this] { return stopping.load(std::memory_order_relaxed); };
  setup.threads = pages.get();
  run->stream = std::make_shared<PageStream>(std::move(setup));
  if (!pages->tryPost([this, run] {
        executePage(*run);
        // A streamed answer resumed the connection at its first flush, and its end resumes it again
        // when it waits for bytes.
        if (run->stream->started()) return;
        run->suspended->wait();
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
  run->suspended->count_down();
  return MHD_YES;
}

MHD_Result HttpServer::Impl::queueStream(MHD_Connection* connection, RequestState& state, PageRun& run) {
  state.stream = run.stream;
  MHD_Response* response = run.stream->makeResponse();
  if (!response) {
    run.stream->closed();
    return MHD_NO;
  }
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(run.stream->status()), response);
  MHD_destroy_response(response);
  if (result != MHD_YES) run.stream->closed();
  return result;
}

void HttpServer::Impl::executePage(PageRun& run) {
  const HttpRequest& request = run.request;
  PageExchange exchange(*this, request);
  HttpResponse& response = exchange.response();
  if (run.stream) {
    response.setSender([&run](const HttpResponse& head, std::string_view bytes) {
      return run.stream->send(head, bytes, [&run] {
        run.suspended->wait();
        MHD_resume_connection(run.connection);
      });
    });
  }
  // A streamed answer ends with what the page left unsent; a page that failed, or that its engine
  // says was cut short, ends it so that the client can tell.
  auto endStreamed = [&](bool whole) {
    response.flush();
    if (whole && !response.isCutShort())
      run.stream->finish();
    else
      run.stream->cut();
  };
  try {
    run.handler->handle(exchange);
  } catch (const std::exception& e) {
    log("page " + request.path + " failed: " + e.what());
    if (response.streamed()) return endStreamed(false);
    run.answer = errorAnswer(500);
    return;
  } catch (...) {
    log("page " + request.path + " failed with an unknown exception");
    if (response.streamed()) return endStreamed(false);
    run.answer = errorAnswer(500);
    return;
  }
  if (response.streamed()) return endStreamed(true);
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
  if (const std::size_t head = headBytes(a.headers), room = answerHeadRoom(request); head > room) {
    // The network library could not send such a head: the client would get no answer at all.
    log("page " + request.path + " failed: its answer's headers take " + std::to_string(head) +
        " bytes, more than the " + std::to_string(room) + " its connection can send");
    run.answer = errorAnswer(500);
    return;
  }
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
