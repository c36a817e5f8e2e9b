// The web host on libmicrohttpd: a few network threads polling every connection with epoll, one
// request state per request, and the dispatch of a request to an extension library, a page engine
// or a static file. The host accepts connections itself, on a thread of its own, and hands them to
// the network threads in turn (libmicrohttpd spreads added connections by descriptor), so that
// a burst of new connections cannot all land on one thread while the others idle. Every answer is built whole before it
// is queued, so it always carries a Content-Length and the connection stays open for the next request; only a page that
// flushes its answer while it runs streams it (SocketStream), and that connection closes after the page.
#include "platform/web/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/thread_annotations.h"
#include "platform/web/completion_queue.h"
#include "platform/web/extension_host.h"
#include "platform/web/page_threads.h"
#include "platform/web/receive_gate.h"
#include "platform/web/request_framing.h"
#include "platform/web/request_reader.h"
#include "platform/web/send_progress.h"
#include "platform/web/site_map.h"
#include "platform/web/text_util.h"

namespace qm::http {

namespace {

// The plain pages a client sees when something goes wrong; details go to the log only.
std::string errorPageText(int status) {
  std::string reason(HttpResponse::standardReason(status));
  return "<html><head><title>" + std::to_string(status) + " " + reason + "</title></head><body><h1>" + reason +
         "</h1></body></html>\n";
}

struct Answer {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  int fd = -1;  // a static file to send instead of body
  std::uint64_t fileSize = 0;
  bool closeConnection = false;
};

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

// What the library reads in place of a request the host's reader refuses: a head of its own, so
// that the library answers the requests before it first and then this one, through the host (which
// knows it by its method), once, and closes the connection.
constexpr std::string_view kRefusedMethod = "QM-REFUSED";
constexpr std::string_view kRefusedHead = "QM-REFUSED / HTTP/1.1\r\nHost: refused\r\n\r\n";

// The host's reader in front of the library's reads of one connection (request_reader.h): the
// library reads only what the reader passes, and a request the reader refuses is answered by the host.
class ConnectionGate final : public ReceiveGate {
 public:
  explicit ConnectionGate(RequestReader::BodyLimit bodyLimit) : reader_(std::move(bodyLimit)) {}

  // The status the refused request is answered with; 0 while nothing is refused.
  int refusedStatus() const { return reader_.refusal() ? reader_.refusal()->status : 0; }

  ssize_t receive(int fd, char* buffer, std::size_t size, int flags) override {
    if (answered_) return 0;
    if (reader_.refusal()) return placeholder(buffer, size);
    const std::uint64_t before = reader_.passed();
    std::size_t out = 0;
    while (out < size) {
      const std::size_t asked = size - out;
      ssize_t n = systemReceive(fd, buffer + out, asked, flags);
      if (n <= 0) {
        if (out > 0) break;  // the end or the error is seen at the next read
        return n;
      }
      const std::size_t got = static_cast<std::size_t>(n);
      out += reader_.read(buffer + out, got, buffer + out);
      if (const std::optional<ReadRefusal>& refusal = reader_.refusal()) {
        if (refusal->offset < before) {
          // The library holds the start of the refused request and nothing after it, so every
          // request before it has been answered: the host answers this one now, and the library
          // reads the end of the stream and closes the connection.
          sendAndClose(fd, errorAnswer(refusal->status));
          answered_ = true;
          return 0;
        }
        const auto kept = static_cast<std::size_t>(refusal->offset - before);
        ssize_t added = placeholder(buffer + kept, size - kept);
        return static_cast<ssize_t>(kept) + (added > 0 ? added : 0);
      }
      // The library takes a read shorter than it asked for as a drained socket and waits for more
      // to arrive, so bytes the reader left out of a full read are made up from the socket.
      if (got < asked) break;
    }
    if (out == 0) {
      errno = EAGAIN;
      return -1;
    }
    return static_cast<ssize_t>(out);
  }

 private:
  // The next part of the placeholder head, then nothing (EAGAIN).
  ssize_t placeholder(char* buffer, std::size_t size) {
    std::size_t n = std::min(size, kRefusedHead.size() - placeholderSent_);
    if (n == 0) {
      errno = EAGAIN;
      return -1;
    }
    std::memcpy(buffer, kRefusedHead.data() + placeholderSent_, n);
    placeholderSent_ += n;
    return static_cast<ssize_t>(n);
  }

  RequestReader reader_;
  std::size_t placeholderSent_ = 0;
  bool answered_ = false;  // the host has answered the refused request itself
};

MHD_Result collectField(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<HeadField>*>(cls)->push_back({key ? key : "", value ? value : ""});
  return MHD_YES;
}

// The status to refuse the request head with (0 when sound): its target, framing and Host fields,
// then its method. The request line's layout and the field lines as sent are the request reader's.
int headStatus(MHD_Connection* connection, const char* method, std::string_view rawTarget, const char* version) {
  std::vector<HeadField> fields;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectField, &fields);
  if (int status = targetStatus(rawTarget)) return status;
  if (int status = framingStatus(version ? version : "", fields)) return status;
  return methodStatus(method ? method : "");
}

std::string addressText(const sockaddr* addr, std::uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (!addr) return {};
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      in_addr v4;
      std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], sizeof v4);
      inet_ntop(AF_INET, &v4, text, sizeof text);
    }
  }
  return text;
}

std::string hostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(1, close - 1));
  }
  std::size_t colon = host.find(':');
  return std::string(host.substr(0, colon));
}

// A listening TCP socket on the address, or -1; port receives the port it got.
int openListenSocket(const sockaddr_storage& address, socklen_t length, std::uint16_t& port) {
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    ::close(fd);
    return -1;
  }
  addressText(reinterpret_cast<const sockaddr*>(&bound), port);
  return fd;
}

// What a request needs to know of its TCP connection, found once when the connection opens
// instead of once per request (a keep-alive connection carries many).
struct ConnectionAddresses {
  std::string remoteAddress;
  std::uint16_t remotePort = 0;
  std::string localAddress;
  std::uint16_t localPort = 0;
  int fd = -1;
  // Until when (steady clock, milliseconds) the client may take to finish sending the headers
  // of its next request; 0 while a request is being handled.
  std::atomic<std::int64_t> headerDeadline{0};
  // Since when (steady clock, milliseconds) the connection has waited for its next request.
  std::atomic<std::int64_t> idleSince{0};
  // While the connection sends a request body: when (steady clock, milliseconds) it last sent some
  // of it (the head, before the first piece); 0 otherwise.
  std::atomic<std::int64_t> bodySentAt{0};
  bool evicted = false;  // closed to make room for a newer connection of its address (connectionsMutex)
  SendProgress sending;  // the answer's progress, looked at by the sweeper (connectionsMutex)
  // The host's reader in front of the library's reads of the connection.
  std::unique_ptr<ConnectionGate> gate;

  explicit ConnectionAddresses(MHD_Connection* connection) {
    const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    remoteAddress = addressText(client ? client->client_addr : nullptr, remotePort);
    const MHD_ConnectionInfo* fdInfo = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fdInfo) {
      fd = fdInfo->connect_fd;
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      if (getsockname(fdInfo->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        localAddress = addressText(reinterpret_cast<sockaddr*>(&local), localPort);
    }
  }
};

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

// Set on a network thread that closes a streamed page's connection, so that libmicrohttpd's note
// about the handler's MHD_NO is not logged as an error.
thread_local bool tlsClosingStreamedPage = false;

struct PageRun;

// Seconds a client refused for want of a page thread is told to wait before it asks again.
constexpr int kBusyRetrySeconds = 5;

// A folder's extension library, loaded on its first request from a private copy of its file.
struct FolderLibrary {
  std::string name;
  std::filesystem::path file;
  qm::Mutex mutex;
  std::unique_ptr<ExtensionLibrary> library GUARDED_BY(mutex);
};

struct Mount {
  std::string urlPath;              // "/" or "/a/b"
  std::filesystem::path directory;  // canonical when it exists
  std::vector<std::shared_ptr<FolderLibrary>> libraries;
};

// One generation of the virtual folders. Requests hold the generation they started on.
struct Routing {
  std::vector<Mount> mounts;
  Routing() = default;
  Routing(const Routing&) = delete;
  Routing& operator=(const Routing&) = delete;
  ~Routing() { terminate(); }
  void terminate() {
    for (Mount& m : mounts)
      for (auto& lib : m.libraries) {
        qm::MutexLock lock(lib->mutex);
        if (lib->library) lib->library->terminate();
      }
  }
  // The mount whose path is the longest whole-segment prefix of `urlPath`.
  const Mount* mountFor(std::string_view urlPath) const {
    const Mount* best = nullptr;
    for (const Mount& m : mounts) {
      bool under = m.urlPath == "/" || (qm::text::startsWithNoCase(urlPath, m.urlPath) &&
                                        (urlPath.size() == m.urlPath.size() || urlPath[m.urlPath.size()] == '/'));
      if (under && (!best || m.urlPath.size() > best->urlPath.size())) best = &m;
    }
    return best;
  }
  // The folder library answering for `urlPath` ("/vrws/QuelmarVRWS.dll"), if any.
  std::shared_ptr<FolderLibrary> libraryFor(std::string_view urlPath) const {
    std::size_t slash = urlPath.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    std::string_view folder = slash == 0 ? std::string_view("/") : urlPath.substr(0, slash);
    std::string_view name = urlPath.substr(slash + 1);
    for (const Mount& m : mounts) {
      if (!qm::text::equalsNoCase(m.urlPath, folder)) continue;
      for (const auto& lib : m.libraries)
        if (qm::text::equalsNoCase(lib->name, name)) return lib;
    }
    return nullptr;
  }
  // Whether `real` (a resolved path) is the file of a folder library: a library is run, never sent.
  bool isLibraryFile(const std::filesystem::path& real) const {
    const std::string name = real.filename().string();
    for (const Mount& m : mounts) {
      if (real.parent_path() != m.directory) continue;
      for (const auto& lib : m.libraries)
        if (qm::text::equalsNoCase(lib->name, name)) return true;
    }
    return false;
  }
};

struct RequestState {
  std::string rawUri;
  std::string body;
  std::size_t bodyLimit = 0;  // bytes this request's body may hold (set when the head is in)
  std::size_t budgeted = 0;   // body bytes counted against the host's budget
  bool started = false;
  bool tooLarge = false;
  bool overBudget = false;
  std::shared_ptr<ExtensionCall> call;  // set while an extension call is under way
  std::shared_ptr<PageRun> page;        // set while a page runs on the page threads
  bool pageAnswerOpen = false;          // a page ran on the page threads; counted until the request ends
  std::shared_ptr<Routing> routing;     // the folders a folder library's call runs on
};

// A page run on the page threads while its connection is suspended: what it was asked, and the
// answer it left for the network thread that resumes the connection.
struct PageRun {
  PageHandler* handler = nullptr;
  HttpRequest request;
  MHD_Connection* connection = nullptr;
  int socket = -1;
  Answer answer;
  bool streamed = false;  // the page sent its answer itself; the connection ends
};

}  // namespace

struct HttpServer::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  ServerOptions options;
  std::filesystem::path root;
  std::vector<std::shared_ptr<PageHandler>> pageHandlers;
  std::vector<std::unique_ptr<ExtensionLibrary>> extensions;
  mutable qm::Mutex routingMutex;
  std::shared_ptr<Routing> routing GUARDED_BY(routingMutex);
  std::filesystem::path privateCopies;  // where folder libraries are copied before they load
  std::unique_ptr<CompletionQueue> completions;
  std::unique_ptr<PageThreads> pages;
  // Requests whose page went to the page threads and that have not ended yet: a stop lets the
  // answers of the pages it ended go out before it closes their connections.
  qm::Mutex pageAnswersMutex;
  qm::CondVar pageAnswersEnded;
  int pageAnswersOpen GUARDED_BY(pageAnswersMutex) = 0;
  MHD_Daemon* daemon = nullptr;
  int listenSocket = -1;
  std::thread acceptThread;
  std::atomic<bool> accepting{false};
  std::uint16_t port = 0;

  // Pending extension calls (suspended connections), and whether the host is stopping (set
  // under pendingMutex, so that no call is listed as pending after stop() has collected them;
  // read without it on the way in).
  qm::Mutex pendingMutex;
  std::unordered_map<ExtensionCall*, std::weak_ptr<ExtensionCall>> pending GUARDED_BY(pendingMutex);
  std::atomic<bool> stopping{false};

  // Requests being handled right now on network threads. A request counts itself before it
  // looks at `stopping`, and stop() sets `stopping` before it waits for the count to reach
  // zero, so either the request sees the stop or the stop waits for the request.
  qm::Mutex activeMutex;
  qm::CondVar activeIdle;
  std::atomic<int> activeCalls{0};

  class ActiveRequest {
   public:
    explicit ActiveRequest(Impl& host) : host_(host) { host_.activeCalls.fetch_add(1); }
    ~ActiveRequest() {
      if (host_.activeCalls.fetch_sub(1) == 1 && host_.stopping.load()) {
        qm::MutexLock lock(host_.activeMutex);
        host_.activeIdle.NotifyAll();
      }
    }
    ActiveRequest(const ActiveRequest&) = delete;
    ActiveRequest& operator=(const ActiveRequest&) = delete;

   private:
    Impl& host_;
  };

  qm::Mutex logMutex;
  // Lines of the network library (one per misbehaving connection) are limited to a burst per
  // ten seconds, so that a flood of bad connections cannot flood the log.
  std::int64_t logWindowStart GUARDED_BY(logMutex) = 0;
  unsigned logWindowLines GUARDED_BY(logMutex) = 0;
  unsigned logSuppressed GUARDED_BY(logMutex) = 0;
  static constexpr unsigned kLogBurst = 20;

  // Body bytes held by requests across all connections.
  std::atomic<std::size_t> bodyBytes{0};

  // Open connections, for the header deadline: a client that has not sent a whole request head
  // in time has its socket shut down (the network thread then closes the connection).
  qm::Mutex connectionsMutex;
  std::unordered_set<ConnectionAddresses*> connections GUARDED_BY(connectionsMutex);
  std::unordered_map<std::string, unsigned> connectionsByAddress
      GUARDED_BY(connectionsMutex);  // open connections per client address
  std::thread sweeper;
  qm::Mutex sweeperMutex;
  qm::CondVar sweeperWake;
  bool sweeperStop GUARDED_BY(sweeperMutex) = false;

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static ConnectionAddresses* addressesOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* context = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return context ? static_cast<ConnectionAddresses*>(context->socket_context) : nullptr;
  }

  void sweepLoop() {
    qm::MutexLock lock(sweeperMutex);
    while (!sweeperStop) {
      sweeperWake.WaitFor(sweeperMutex, std::chrono::milliseconds(500));
      std::int64_t now = nowMs();
      qm::MutexLock guard(connectionsMutex);
      for (ConnectionAddresses* c : connections) {
        std::int64_t deadline = c->headerDeadline.load(std::memory_order_relaxed);
        c->sending.Sample(c->fd, deadline == 0 && c->bodySentAt.load(std::memory_order_relaxed) == 0, now);
        if (deadline != 0 && now > deadline && c->fd >= 0) {
          c->headerDeadline.store(0, std::memory_order_relaxed);
          ::shutdown(c->fd, SHUT_RDWR);
        }
      }
    }
  }

  void releaseBody(RequestState& state) {
    if (state.budgeted) {
      bodyBytes.fetch_sub(state.budgeted);
      state.budgeted = 0;
    }
  }

  // The decoded path of a request URI (an absolute URI's authority dropped); none when it does not
  // decode.
  static std::optional<std::string> decodedPath(std::string_view rawUri) {
    std::string_view path = rawUri.substr(0, rawUri.find_first_of("?#"));
    if (path.starts_with("http://") || path.starts_with("https://")) {
      std::size_t slash = path.find('/', path.find("//") + 2);
      path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    return percentDecodePath(path);
  }

  // The body limit of the longest configured path prefix that the URI's path starts with, else maxBody.
  std::size_t bodyLimitFor(std::string_view rawUri) const {
    if (options.bodyLimits.empty()) return options.maxBody;
    std::optional<std::string> decoded = decodedPath(rawUri);
    if (!decoded) return options.maxBody;
    std::size_t limit = options.maxBody;
    std::size_t longest = 0;
    for (const BodyLimit& entry : options.bodyLimits) {
      const std::string& prefix = entry.pathPrefix;
      if (prefix.size() < longest || !qm::text::startsWithNoCase(*decoded, prefix)) continue;
      longest = prefix.size();
      limit = entry.bytes;
    }
    return limit;
  }

  // Whether a request for this URI may carry a body: extensions and pages take posts, static
  // files do not.
  bool acceptsBody(std::string_view rawUri) const {
    std::optional<std::string> decoded = decodedPath(rawUri);
    if (!decoded) return false;
    if (decoded->ends_with('/')) return true;  // a folder's index page may be a page
    std::string_view segment = lastSegment(*decoded);
    for (const std::unique_ptr<ExtensionLibrary>& ext : extensions)
      if (equalsNoCase(segment, ext->name())) return true;
    if (currentRouting()->libraryFor(*decoded)) return true;
    return pageHandlerFor(*decoded) != nullptr;
  }

  std::shared_ptr<Routing> currentRouting() const {
    qm::MutexLock lock(routingMutex);
    return routing;
  }

  std::shared_ptr<Routing> buildRouting(const std::vector<VirtualFolder>& folders) const {
    auto made = std::make_shared<Routing>();
    made->mounts.push_back({"/", root, {}});
    for (const VirtualFolder& folder : folders) {
      std::string path = folder.urlPath.empty() ? "/" : folder.urlPath;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      Mount* mount = nullptr;
      for (Mount& m : made->mounts)
        if (equalsNoCase(m.urlPath, path)) mount = &m;
      if (!mount) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::canonical(folder.directory, ec);
        made->mounts.push_back({path, ec ? folder.directory : dir, {}});
        mount = &made->mounts.back();
      }
      for (const std::string& name : folder.extensions) {
        auto lib = std::make_shared<FolderLibrary>();
        lib->name = name;
        lib->file = mount->directory / name;
        mount->libraries.push_back(std::move(lib));
      }
    }
    return made;
  }

  // Loads a folder library on its first request, from a private copy of its file (the loader
  // would hand back the library already loaded for the same file name). Null when it cannot load.
  ExtensionLibrary* loadFolderLibrary(FolderLibrary& lib) {
    qm::MutexLock lock(lib.mutex);
    if (lib.library) return lib.library.get();
    // The file as the folder spells it: names are compared without regard to case, as in URLs.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(lib.file, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(lib.file.parent_path(), ec))
        if (equalsNoCase(entry.path().filename().string(), lib.name) && entry.is_regular_file(ec)) {
          lib.file = entry.path();
          break;
        }
      if (!std::filesystem::is_regular_file(lib.file, ec)) return nullptr;
    }
    static std::atomic<unsigned> copies{0};
    std::filesystem::path copy = privateCopies / (std::to_string(copies.fetch_add(1)) + "-" + lib.name + ".so");
    std::filesystem::copy_file(lib.file, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      log("folder library " + lib.file.string() + ": " + ec.message());
      return nullptr;
    }
    // The note beside the copy names the file it was copied from, for a library that registers its
    // own path while it starts (GetExtensionVersion); the copy and the note go once it is loaded.
    std::filesystem::path note = copy;
    note += kCopyOriginSuffix;
    std::ofstream(note, std::ios::trunc) << lib.file.string();
    std::string error;
    lib.library = ExtensionLibrary::load({lib.name, copy}, error);
    std::filesystem::remove(copy, ec);
    std::filesystem::remove(note, ec);
    if (!lib.library) log("folder library " + lib.file.string() + ": " + error);
    return lib.library.get();
  }

  void log(std::string_view message) {
    if (options.log) {
      options.log(message);
      return;
    }
    qm::MutexLock lock(logMutex);
    std::cerr << "qmweb: " << message << std::endl;
  }

  static void* onUri(void* cls, const char* uri, MHD_Connection*) {
    auto* state = new RequestState();
    state->rawUri = uri ? uri : "";
    // The host reads the query from its own copy of the request line, never from the daemon's
    // table of arguments. Left in place, the daemon would split it into one record per "&" in the
    // connection's small memory pool, and a hit of a thousand arguments would exhaust the pool
    // and go unanswered. This runs before the daemon splits the query (it calls this first, then
    // cuts the line at the "?"), so ending the query text here leaves it nothing to split.
    if (uri) {
      if (const char* question = std::strchr(uri, '?'); question && question[1] != '\0')
        const_cast<char*>(question)[1] = '\0';
    }
    return state;
  }

  void acceptLoop() {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (!accepting.load()) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        if (errno != EINTR && errno != ECONNABORTED)  // out of descriptors, say: let some close
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (!makeRoomForAddress(reinterpret_cast<const sockaddr*>(&peer))) {
        ::close(fd);
        continue;
      }
      // The daemon owns the socket from here on, and closes it when it cannot take it.
      MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }

  // At the cap of connections per address, the connection of that address that has sent nothing
  // for longest (an idle keep-alive connection, one whose head or body comes slowly, or one whose
  // answer the client has not read for a while) is closed to make room, so that behind a proxy or
  // NAT, where every visitor shares one address, a new visitor is served rather than refused.
  // False when every connection of the address has a request under way that the host is
  // answering: the new one is refused.
  bool makeRoomForAddress(const sockaddr* peer) {
    const unsigned cap = options.connectionsPerAddress;
    if (cap == 0) return true;
    std::uint16_t peerPort = 0;
    const std::string address = addressText(peer, peerPort);
    qm::MutexLock guard(connectionsMutex);
    auto it = connectionsByAddress.find(address);
    if (it == connectionsByAddress.end() || it->second < cap) return true;
    unsigned open = 0;
    const std::int64_t now = nowMs();
    ConnectionAddresses* oldest = nullptr;
    std::int64_t oldestQuietSince = 0;
    for (ConnectionAddresses* c : connections) {
      if (c->remoteAddress != address) continue;
      if (c->evicted) continue;
      ++open;
      std::int64_t quietSince = c->bodySentAt.load(std::memory_order_relaxed);
      if (c->headerDeadline.load(std::memory_order_relaxed) != 0)
        quietSince = c->idleSince.load(std::memory_order_relaxed);
      else if (quietSince == 0 && (quietSince = c->sending.QuietSince(now)) == 0)
        continue;  // a request is being answered, and its answer goes out
      if (!oldest || quietSince < oldestQuietSince) {
        oldest = c;
        oldestQuietSince = quietSince;
      }
    }
    if (open < cap) return true;  // others are closing already
    if (!oldest) return false;
    oldest->evicted = true;
    ::shutdown(oldest->fd, SHUT_RDWR);  // its network thread sees the end and closes it
    return true;
  }

  void stopAccepting() {
    if (listenSocket < 0) return;
    accepting.store(false);
    ::shutdown(listenSocket, SHUT_RDWR);  // wakes the accepting thread
    if (acceptThread.joinable()) acceptThread.join();
    ::close(listenSocket);
    listenSocket = -1;
  }

  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* addresses = new ConnectionAddresses(connection);
      addresses->gate = std::make_unique<ConnectionGate>(
          [self](std::string_view path) -> std::uint64_t { return self->bodyLimitFor(path); });
      if (!openGate(addresses->fd, addresses->gate.get()))
        ::shutdown(addresses->fd, SHUT_RDWR);  // no reader in front of it: it is not served
      addresses->headerDeadline.store(nowMs() + std::int64_t{self->options.headerTimeout} * 1000);
      addresses->idleSince.store(nowMs());
      *socketContext = addresses;
      qm::MutexLock guard(self->connectionsMutex);
      self->connections.insert(addresses);
      ++self->connectionsByAddress[addresses->remoteAddress];
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* addresses = static_cast<ConnectionAddresses*>(*socketContext);
      closeGate(addresses->fd, addresses->gate.get());
      {
        qm::MutexLock guard(self->connectionsMutex);
        self->connections.erase(addresses);
        if (auto it = self->connectionsByAddress.find(addresses->remoteAddress);
            it != self->connectionsByAddress.end() && --it->second == 0)
          self->connectionsByAddress.erase(it);
      }
      delete addresses;
      *socketContext = nullptr;
    }
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    if (ConnectionAddresses* addresses = connection ? addressesOf(connection) : nullptr) {
      // The next request of a keep-alive connection: the idle time, then the header time.
      addresses->idleSince.store(nowMs());
      addresses->bodySentAt.store(0);
      addresses->headerDeadline.store(
          nowMs() + (std::int64_t{self->options.connectionTimeout} + self->options.headerTimeout) * 1000);
    }
    auto* state = static_cast<RequestState*>(*conCls);
    if (!state) return;
    self->releaseBody(*state);
    if (state->pageAnswerOpen) {
      qm::MutexLock lock(self->pageAnswersMutex);
      if (--self->pageAnswersOpen == 0) self->pageAnswersEnded.NotifyAll();
    }
    if (state->call) {
      qm::MutexLock lock(self->pendingMutex);
      self->pending.erase(state->call.get());
    }
    delete state;
    *conCls = nullptr;
  }

  [[gnu::format(printf, 2, 0)]] static void onMhdLog(void* cls, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    if (tlsClosingStreamedPage && message.starts_with("Application reported internal error")) {
      tlsClosingStreamedPage = false;
      return;
    }
    auto* self = static_cast<Impl*>(cls);
    unsigned suppressed = 0;
    {
      qm::MutexLock lock(self->logMutex);
      std::int64_t now = nowMs();
      if (now - self->logWindowStart >= 10000) {
        suppressed = self->logSuppressed;
        self->logWindowStart = now;
        self->logWindowLines = 0;
        self->logSuppressed = 0;
      }
      if (self->logWindowLines >= kLogBurst) {
        ++self->logSuppressed;
        return;
      }
      ++self->logWindowLines;
    }
    if (suppressed) self->log(std::to_string(suppressed) + " more lines of the network library were left out");
    self->log(message);
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, std::size_t* uploadSize, void** conCls) {
    auto* self = static_cast<Impl*>(cls);
    auto* state = static_cast<RequestState*>(*conCls);
    if (!state) {
      state = new RequestState();
      state->rawUri = url ? url : "";
      *conCls = state;
    }
    if (state->call) {  // a pending extension call has ended and its connection resumed
      return self->queue(connection, answerFromExtension(*state->call));
    }
    if (state->page) {  // a page has run on the page threads and its connection resumed
      std::shared_ptr<PageRun> run = std::move(state->page);
      if (run->streamed) {
        tlsClosingStreamedPage = true;
        return MHD_NO;
      }
      return self->queue(connection, run->answer);
    }
    if (!state->started) {
      state->started = true;
      ConnectionAddresses* client = addressesOf(connection);
      if (client) client->headerDeadline.store(0);  // the head is in
      if (method && method == kRefusedMethod) {
        // In place of a request the reader refused (a client sending this method gets 501).
        int refused = client && client->gate ? client->gate->refusedStatus() : 0;
        Answer a = errorAnswer(refused ? refused : 501);
        a.closeConnection = true;
        return self->queue(connection, a);
      }
      if (int status = headStatus(connection, method, state->rawUri, version)) {
        Answer a = errorAnswer(status);
        a.closeConnection = true;
        return self->queue(connection, a);
      }
      const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
      const char* chunked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding");
      std::uint64_t n = 0;
      state->bodyLimit = self->bodyLimitFor(state->rawUri);
      if (length) {
        std::string_view text(length);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && n > state->bodyLimit) {
          Answer a = errorAnswer(413);
          a.closeConnection = true;
          return self->queue(connection, a);
        }
      }
      if ((n > 0 || chunked) && !self->acceptsBody(state->rawUri)) {
        // Only what takes posts reads bodies; the body is not read, so the connection ends.
        Answer a = errorAnswer(405);
        a.headers.push_back({"Allow", "GET, HEAD"});
        a.closeConnection = true;
        return self->queue(connection, a);
      }
      if (n > 0 || chunked) {
        if (ConnectionAddresses* addresses = addressesOf(connection)) addresses->bodySentAt.store(nowMs());
      }
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      if (ConnectionAddresses* addresses = addressesOf(connection))
        addresses->bodySentAt.store(nowMs(), std::memory_order_relaxed);
      if (!state->tooLarge) {
        std::size_t n = *uploadSize;
        if (state->body.size() + n > state->bodyLimit) {
          state->tooLarge = true;
        } else if (self->bodyBytes.fetch_add(n) + n > self->options.bodyBudget) {
          self->bodyBytes.fetch_sub(n);
          state->tooLarge = state->overBudget = true;
        } else {
          state->budgeted += n;
          state->body.append(uploadData, n);
        }
        if (state->tooLarge) {
          self->releaseBody(*state);
          state->body.clear();
          state->body.shrink_to_fit();
          // The host's reader refuses chunks that declare more than the limit before their data
          // comes; bodies held across connections past the budget end here, as soon as the budget
          // is passed rather than after a body that may never end. The network library cannot
          // answer in the middle of a body, so the answer is written here and the connection ends.
          if (ConnectionAddresses* addresses = addressesOf(connection); addresses && addresses->fd >= 0) {
            sendAndClose(addresses->fd, errorAnswer(state->overBudget ? 503 : 413));
            tlsClosingStreamedPage = true;  // the library's line about the ended connection is expected
            return MHD_NO;
          }
        }
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    if (state->tooLarge) {
      Answer a = errorAnswer(state->overBudget ? 503 : 413);
      a.closeConnection = true;
      return self->queue(connection, a);
    }
    if (ConnectionAddresses* addresses = addressesOf(connection)) addresses->bodySentAt.store(0);
    ActiveRequest active(*self);
    if (self->stopping.load()) {
      Answer a = errorAnswer(503);
      a.closeConnection = true;
      return self->queue(connection, a);
    }
    try {
      return self->dispatch(connection, *state, method, version);
    } catch (const std::exception& e) {
      self->log(std::string("request ") + state->rawUri + " failed: " + e.what());
    } catch (...) {
      self->log("request " + state->rawUri + " failed with an unknown exception");
    }
    return self->queue(connection, errorAnswer(500));
  }

  MHD_Result queue(MHD_Connection* connection, const Answer& answer) {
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

  static Answer answerFromExtension(ExtensionCall& call) {
    ExtensionAnswer ext = call.takeAnswer();
    if (ext.errorPage) return errorAnswer(ext.status);
    Answer a;
    a.status = ext.status;
    a.headers = std::move(ext.headers);
    a.body = std::move(ext.body);
    a.closeConnection = ext.closeConnection;
    return a;
  }

  std::optional<HttpRequest> buildRequest(MHD_Connection* connection, RequestState& state, const char* method,
                                          const char* version, int& failure) {
    HttpRequest r;
    r.method = method ? method : "";
    r.httpVersion = version ? version : "";
    std::string_view uri = state.rawUri;
    if (std::size_t hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
    std::size_t question = uri.find('?');
    std::string_view rawPath = uri.substr(0, question);
    if (question != std::string_view::npos) r.rawQuery = std::string(uri.substr(question + 1));
    if (rawPath.starts_with("http://") || rawPath.starts_with("https://")) {
      std::size_t slash = rawPath.find('/', rawPath.find("//") + 2);
      rawPath = slash == std::string_view::npos ? std::string_view("/") : rawPath.substr(slash);
    }
    r.rawPath = std::string(rawPath);
    std::optional<std::string> decoded = percentDecodePath(rawPath);
    if (!decoded || checkUrlPath(*decoded) != PathCheck::Ok) {
      failure = 400;
      return std::nullopt;
    }
    r.path = std::move(*decoded);

    r.headers.reserve(16);
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          static_cast<std::vector<Header>*>(cls)->push_back({key ? key : "", value ? value : ""});
          return MHD_YES;
        },
        &r.headers);

    const MHD_ConnectionInfo* context = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (auto* addresses = context ? static_cast<const ConnectionAddresses*>(context->socket_context) : nullptr) {
      r.remoteAddress = addresses->remoteAddress;
      r.remotePort = addresses->remotePort;
      r.localAddress = addresses->localAddress;
      r.localPort = addresses->localPort;
    } else {
      ConnectionAddresses found(connection);
      r.remoteAddress = std::move(found.remoteAddress);
      r.remotePort = found.remotePort;
      r.localAddress = std::move(found.localAddress);
      r.localPort = found.localPort;
    }
    const std::string* host = r.header("Host");
    r.serverName = host && !host->empty() ? hostWithoutPort(*host) : r.localAddress;
    r.body = std::move(state.body);
    return r;
  }

  // The file a URL path names under the root, by its names alone (no link resolved). Built as text
  // and made a path once: each `/=` would take the whole path apart again.
  std::filesystem::path lexicalFile(std::string_view urlPath) const {
    std::string p = root.native();
    p.reserve(p.size() + urlPath.size() + 1);
    std::size_t start = 1;
    while (start < urlPath.size()) {
      std::size_t end = urlPath.find('/', start);
      if (end == std::string_view::npos) end = urlPath.size();
      std::string_view segment = urlPath.substr(start, end - start);
      if (!segment.empty() && segment != ".") {
        if (p.empty() || p.back() != '/') p += '/';
        p += segment;
      }
      start = end + 1;
    }
    return std::filesystem::path(std::move(p));
  }

  PageHandler* pageHandlerFor(std::string_view path) const {
    for (const std::shared_ptr<PageHandler>& h : pageHandlers)
      if (h->handles(path)) return h.get();
    return nullptr;
  }

  MHD_Result dispatch(MHD_Connection* connection, RequestState& state, const char* method, const char* version) {
    int failure = 0;
    std::optional<HttpRequest> built = buildRequest(connection, state, method, version, failure);
    if (!built) return queue(connection, errorAnswer(failure));
    HttpRequest& request = *built;

    std::string_view segment = lastSegment(request.path);
    for (const std::unique_ptr<ExtensionLibrary>& ext : extensions)
      if (equalsNoCase(segment, ext->name())) {
        request.filePath = lexicalFile(request.path);
        return runExtension(connection, state, *ext, std::move(request));
      }
    std::shared_ptr<Routing> folders = currentRouting();
    if (std::shared_ptr<FolderLibrary> lib = folders->libraryFor(request.path)) {
      ExtensionLibrary* loaded = loadFolderLibrary(*lib);
      if (!loaded) return queue(connection, errorAnswer(404));
      request.filePath = lib->file;
      state.routing = folders;
      return runExtension(connection, state, *loaded, std::move(request));
    }
    const Mount& mount = *folders->mountFor(request.path);
    std::string inMount = mount.urlPath == "/" ? request.path : request.path.substr(mount.urlPath.size());
    if (inMount.empty()) inMount = "/";
    struct stat info {};
    std::optional<std::filesystem::path> file = resolveUnderRoot(mount.directory, inMount, &info);
    if (!file) return queue(connection, errorAnswer(404));
    if (S_ISDIR(info.st_mode)) {
      if (!request.path.ends_with('/')) {
        Answer a = errorAnswer(301);
        // "//folder" must not become "//folder/", which a browser reads as another server.
        std::string_view location = request.rawPath;
        while (location.size() > 1 && location[1] == '/') location.remove_prefix(1);
        a.headers.push_back(
            {"Location", std::string(location) + "/" + (request.rawQuery.empty() ? "" : "?" + request.rawQuery)});
        return queue(connection, a);
      }
      bool found = false;
      for (const std::string& index : options.indexPages) {
        if (isScriptSource(index) && !pageHandlerFor(request.path + index)) continue;
        std::optional<std::filesystem::path> real = resolveUnderRoot(mount.directory, inMount + index, &info);
        if (!real || !S_ISREG(info.st_mode)) continue;
        request.path += index;
        file = real;
        found = true;
        break;
      }
      if (!found) return queue(connection, errorAnswer(404));
    }
    if (folders->isLibraryFile(*file)) return queue(connection, errorAnswer(404));
    request.filePath = *file;
    request.fileStatus = info;

    // What is served is decided by the file the path resolves to, not by how the URL spells it:
    // "/default.asp/", "/default.asp/." or a link to a page name the page itself but do not end
    // in its name. A page runs only when both the URL and the resolved file name one; a script
    // source is never sent as it is.
    const std::string resolvedName = file->filename().string();
    if (PageHandler* handler = pageHandlerFor(resolvedName)) {
      if (pageHandlerFor(request.path) != handler) return queue(connection, errorAnswer(404));
      return runPage(connection, state, *handler, std::move(request));
    }
    if (pageHandlerFor(request.path) || isScriptSource(resolvedName) || !S_ISREG(info.st_mode))
      return queue(connection, errorAnswer(404));
    if (request.method != "GET" && request.method != "HEAD") {
      Answer a = errorAnswer(405);
      a.headers.push_back({"Allow", "GET, HEAD"});
      return queue(connection, a);
    }
    return queue(connection, staticFile(request));
  }

  Answer staticFile(const HttpRequest& request) {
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

  class PageExchange final : public HttpExchange {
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

  // Pages run on threads of their own, so that a slow page holds its own connection only and never
  // a network thread that other clients' requests (beacons among them) wait for. The connection is
  // suspended until the page has run; the network thread then sends what the page left.
  MHD_Result runPage(MHD_Connection* connection, RequestState& state, PageHandler& handler, HttpRequest request) {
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

  void executePage(PageRun& run) {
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

  MHD_Result runExtension(MHD_Connection* connection, RequestState& state, const ExtensionLibrary& ext,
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
};

HttpServer::HttpServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::addPageHandler(std::shared_ptr<PageHandler> handler) {
  if (handler) impl_->pageHandlers.push_back(std::move(handler));
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

const ServerOptions& HttpServer::options() const {
  return impl_->options;
}

void HttpServer::start() {
  Impl& d = *impl_;
  if (d.daemon) return;
  std::error_code ec;
  d.root = std::filesystem::canonical(d.options.root, ec);
  if (ec || !std::filesystem::is_directory(d.root))
    throw std::runtime_error("site folder " + d.options.root.string() + " does not exist");

  if (!gatesInPath())
    throw std::runtime_error("the host's request reader is not in front of the network library's reads");

  sockaddr_storage address{};
  socklen_t addressLength = 0;
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG |
                   MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, d.options.bindAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(d.options.port);
    addressLength = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, d.options.bindAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(d.options.port);
    addressLength = sizeof(sockaddr_in6);
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("bind address " + d.options.bindAddress + " is not an IP address");
  }
  d.listenSocket = openListenSocket(address, addressLength, d.port);
  if (d.listenSocket < 0)
    throw std::runtime_error("cannot listen on " + d.options.bindAddress + ":" + std::to_string(d.options.port));
  auto closeListenSocket = [&d] {
    ::close(d.listenSocket);
    d.listenSocket = -1;
  };

  for (const ExtensionMapping& mapping : d.options.extensions) {
    std::string error;
    std::unique_ptr<ExtensionLibrary> lib = ExtensionLibrary::load(mapping, error);
    if (!lib) {
      for (auto& loaded : d.extensions) loaded->terminate();
      d.extensions.clear();
      closeListenSocket();
      throw std::runtime_error("extension " + mapping.name + ": " + error);
    }
    d.extensions.push_back(std::move(lib));
  }
  // From here a start that fails takes back everything it made: the extensions, the threads, the
  // listening socket and the folder of private copies.
  auto undoStart = [&d, &closeListenSocket] {
    for (auto& loaded : d.extensions) loaded->terminate();
    d.extensions.clear();
    d.completions.reset();
    d.pages.reset();
    {
      qm::MutexLock lock(d.routingMutex);
      d.routing.reset();
    }
    closeListenSocket();
    std::error_code removeError;
    if (!d.privateCopies.empty()) std::filesystem::remove_all(d.privateCopies, removeError);
    d.privateCopies.clear();
  };
  try {
    {
      std::string dir = (std::filesystem::temp_directory_path() / "qmweb-libraries-XXXXXX").string();
      if (::mkdtemp(dir.data())) d.privateCopies = dir;
      qm::MutexLock lock(d.routingMutex);
      d.routing = d.buildRouting(d.options.folders);
    }
    d.completions = std::make_unique<CompletionQueue>(d.options.completionThreads);
    if (d.options.pageThreads > 0) d.pages = std::make_unique<PageThreads>(d.options.pageThreads, d.options.pageQueue);
  } catch (...) {
    undoStart();
    throw;
  }
  d.stopping.store(false);

  unsigned threads = d.options.threads == 0 ? 1 : d.options.threads;
  d.daemon =
      MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::onRequest, &d, MHD_OPTION_EXTERNAL_LOGGER, &Impl::onMhdLog,
                       &d, MHD_OPTION_THREAD_POOL_SIZE, threads > 1 ? threads : 0u, MHD_OPTION_CONNECTION_LIMIT,
                       d.options.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT, d.options.connectionTimeout,
                       MHD_OPTION_URI_LOG_CALLBACK, &Impl::onUri, &d, MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted,
                       &d, MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &d, MHD_OPTION_END);
  if (!d.daemon) {
    undoStart();
    throw std::runtime_error("cannot start the network threads for " + d.options.bindAddress + ":" +
                             std::to_string(d.port));
  }
  d.accepting.store(true);
  d.acceptThread = std::thread([&d] { d.acceptLoop(); });
  {
    qm::MutexLock lock(d.sweeperMutex);
    d.sweeperStop = false;
  }
  d.sweeper = std::thread([&d] { d.sweepLoop(); });
}

void HttpServer::stop() {
  Impl& d = *impl_;
  if (!d.daemon) return;
  {
    qm::MutexLock lock(d.pendingMutex);
    d.stopping.store(true);  // requests from here on get 503; calls can no longer stay pending
  }
  d.stopAccepting();
  {
    qm::MutexLock lock(d.activeMutex);
    d.activeIdle.Wait(d.activeMutex, [&] { return d.activeCalls.load() == 0; });
  }
  for (const std::shared_ptr<PageHandler>& handler : d.pageHandlers) handler->stop();
  if (d.pages) d.pages->drain();  // pages still running end at once and resume their connections
  {
    // Their answers go out before the connections close (a client slow to take one is not waited for).
    qm::MutexLock lock(d.pageAnswersMutex);
    d.pageAnswersEnded.WaitFor(d.pageAnswersMutex, std::chrono::seconds(1),
                               [&d]() REQUIRES(d.pageAnswersMutex) { return d.pageAnswersOpen == 0; });
  }
  d.completions->drain();
  for (auto& ext : d.extensions) ext->terminate();  // an extension may end its pending requests here
  if (std::shared_ptr<Routing> current = d.currentRouting()) current->terminate();
  d.completions->drain();
  std::vector<std::shared_ptr<ExtensionCall>> left;
  {
    qm::MutexLock lock(d.pendingMutex);
    for (auto& [key, weak] : d.pending)
      if (std::shared_ptr<ExtensionCall> call = weak.lock()) left.push_back(std::move(call));
  }
  for (auto& call : left) call->abandon();
  left.clear();
  d.completions->drain();
  {
    qm::MutexLock lock(d.sweeperMutex);
    d.sweeperStop = true;
  }
  d.sweeperWake.NotifyAll();
  if (d.sweeper.joinable()) d.sweeper.join();
  MHD_stop_daemon(d.daemon);
  d.daemon = nullptr;
  d.completions.reset();
  d.pages.reset();
  {
    qm::MutexLock lock(d.pendingMutex);
    d.pending.clear();
  }
  d.extensions.clear();
  {
    qm::MutexLock lock(d.routingMutex);
    d.routing.reset();
  }
  std::error_code ec;
  if (!d.privateCopies.empty()) std::filesystem::remove_all(d.privateCopies, ec);
}

void HttpServer::reconfigure(std::vector<VirtualFolder> folders) {
  Impl& d = *impl_;
  d.options.folders = std::move(folders);
  if (!d.daemon) return;
  std::shared_ptr<Routing> next = d.buildRouting(d.options.folders);
  std::shared_ptr<Routing> previous;
  {
    qm::MutexLock lock(d.routingMutex);
    previous = std::exchange(d.routing, std::move(next));
  }
  // `previous` ends here, or with the last request that still runs on it.
}

}  // namespace qm::http
