// One HTTP request as the web host hands it to a page engine, the answer being built for it, and
// the interface a page engine implements to serve script pages. Not the wire protocol (the host
// owns sockets, keep-alive and Content-Length) and not the extension-library interface (httpext.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::http {

struct Header {
  std::string name;  // as the client or the page spelled it
  std::string value;
};

// What the client asked for. Filled by the host before the handler runs; read-only afterwards.
struct HttpRequest {
  std::string method;           // "GET", "POST", ... as received
  std::string path;             // URL path, percent-decoded, starting with "/" ("/dir/page.asp")
  std::string rawPath;          // URL path exactly as received, before decoding
  std::string rawQuery;         // query string exactly as received, without the "?" ("" when none)
  std::string httpVersion;      // "HTTP/1.1"
  std::vector<Header> headers;  // in arrival order
  std::string body;             // the whole request body (the host enforces its size limit)
  std::string remoteAddress;    // "127.0.0.1"
  std::uint16_t remotePort = 0;
  std::string localAddress;
  std::uint16_t localPort = 0;
  bool https = false;
  std::string serverName;          // from the Host header without its port, else the local address
  std::filesystem::path filePath;  // the file under the site root that `path` names
  // That file's type, identity, times and size as the host found it when it mapped the path, so
  // that a page engine need not ask the system again; none where the host did not look.
  std::optional<struct stat> fileStatus;

  // First header of that name, compared without regard to case.
  const std::string* header(std::string_view name) const;
  // The raw Cookie header ("" when none): the page engine parses it.
  std::string_view cookieHeader() const;
  std::string_view contentType() const;
};

// The answer being built. It is buffered, and the host sends it with a Content-Length once the
// handler returns, unless the handler streams it: a host that can send before the handler returns
// installs a sender, and flush() then hands the status, the headers and the body so far to it at
// once, and each later flush() what was written since. A streamed answer's headers are fixed by its
// first flush; it carries no Content-Length, so the host sends it in chunks (HTTP/1.1) or ends it
// by closing the connection (HTTP/1.0). A sender may make the handler wait while the client is
// slow to take what it was handed; it asks giveUp() while it waits, and when that says so the
// answer is cut short. Without a sender flush() only marks the point.
class HttpResponse {
 public:
  int status = 200;
  std::string statusText = "OK";  // reason phrase; set together with status
  std::vector<Header> headers;    // "Content-Type" defaults to "text/html" when absent

  // Sends `bytes` (after the status and headers on the first call); false when the client is gone
  // or the answer was cut short.
  using Sender = std::function<bool(const HttpResponse& head, std::string_view bytes)>;
  // True when a handler waiting for its client should stop waiting (its time is up).
  using GiveUp = std::function<bool()>;

  void setStatus(int code, std::string_view text = {});           // empty text: the standard phrase
  void setHeader(std::string_view name, std::string_view value);  // replaces same-named headers
  void addHeader(std::string_view name, std::string_view value);  // appends (Set-Cookie, ...)
  const std::string* header(std::string_view name) const;
  void removeHeader(std::string_view name);

  void write(std::string_view bytes);  // ignored after end()
  void clear() { body_.clear(); }      // drops the body not sent yet, keeps status and headers
  bool flush();                        // false when a streamed answer's client is gone
  void end() { ended_ = true; }        // harmless when repeated
  bool ended() const { return ended_; }
  bool flushed() const { return flushed_; }
  bool streamed() const { return streamed_; }        // part of the answer went out already
  const std::string& body() const { return body_; }  // what was not sent yet

  void setSender(Sender sender) { sender_ = std::move(sender); }  // for hosts

  // For handlers: what the sender asks while it waits for the client.
  void setGiveUp(GiveUp giveUp) { giveUp_ = std::move(giveUp); }
  bool shouldGiveUp() const { return giveUp_ && giveUp_(); }
  // A streamed answer that did not end as its page meant (the page's time ran out or the host
  // stopped it): the host ends it so that the client cannot take it for a whole answer.
  void cutShort() { cut_ = true; }
  bool isCutShort() const { return cut_; }

  static std::string_view standardReason(int code);

 private:
  std::string body_;
  Sender sender_;
  GiveUp giveUp_;
  bool cut_ = false;
  bool flushed_ = false;
  bool streamed_ = false;
  bool ended_ = false;
};

// One request and its answer, alive for the duration of PageHandler::handle.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual const HttpRequest& request() const = 0;
  virtual HttpResponse& response() = 0;
  // The folder the site is served from (absolute, symlinks resolved).
  virtual const std::filesystem::path& siteRoot() const = 0;
  // A server variable as pages and extensions see it (REMOTE_ADDR, HTTP_USER_AGENT, ALL_HTTP,
  // QUERY_STRING, SERVER_NAME, URL, PATH_INFO, HTTPS ...); nullopt when unknown.
  virtual std::optional<std::string> serverVariable(std::string_view name) const = 0;
  // A virtual path ("/a/b.txt", or relative to the request's folder) as a file path under the
  // site root; nullopt when it would leave the root.
  virtual std::optional<std::filesystem::path> mapPath(std::string_view virtualPath) const = 0;
};

// A page engine. handles() is asked for every request that is not a static file of another kind
// and not an extension; handle() runs on one of the host's worker threads, many at a time, so an
// engine must be safe to call concurrently. An exception escaping handle() becomes a plain 500 for
// the client and a line on the host's error log.
class PageHandler {
 public:
  virtual ~PageHandler() = default;
  virtual bool handles(std::string_view path) const = 0;  // e.g. ends with ".asp" (any case)
  virtual void handle(HttpExchange& exchange) = 0;
  // The host is stopping: pages still running end at once (whatever their time budget), and
  // requests from here on are refused. Called once, on the thread that stops the host.
  virtual void stop() {}
};

// The server variable `name` for `request` (the same table the extension interface answers from).
std::optional<std::string> serverVariable(const HttpRequest& request, std::string_view name);

// Registering page engines.
//  - In-process (tests, other hosts): HttpServer::addPageHandler (platform/web/http_server.h).
//  - The qmweb program: a page engine library (a MODULE .so) exports
//        extern "C" qm::http::PageHandler* qmCreatePageHandler(const qm::http::PageEngineContext*);
//    qmweb loads it with --pages PATH.so (default: libqm_page_engine.so beside the qmweb binary,
//    when present), owns the returned object and deletes it at shutdown.
struct PageEngineContext {
  std::filesystem::path siteRoot;
  std::filesystem::path programDir;  // where qmweb and the other libraries live
};
using CreatePageHandlerFn = PageHandler* (*)(const PageEngineContext* context);
inline constexpr const char* kCreatePageHandlerSymbol = "qmCreatePageHandler";

}  // namespace qm::http
