// The web host's own parts, shared by http_server.cpp and the files of its concerns and by nothing else:
// what a connection, a request and a page run hold, the virtual folders, the reader in front of the
// network library's reads, and HttpServer::Impl. Connections, limits and timeouts are
// http_server_connections.cpp; reading a request and choosing what answers it http_server_requests.cpp;
// the answers (static files, extensions, pages) http_server_answers.cpp.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/web/completion_queue.h"
#include "platform/web/extension_host.h"
#include "platform/web/http_server.h"
#include "platform/web/internal/page_stream.h"
#include "platform/web/page_threads.h"
#include "platform/web/receive_gate.h"
#include "platform/web/request_reader.h"
#include "platform/web/send_progress.h"
#include "platform/web/text_util.h"

namespace qm::http {

struct Answer {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  int fd = -1;  // a static file to send instead of body
  std::uint64_t fileSize = 0;
  bool closeConnection = false;
};

Answer errorAnswer(int status);

// Writes an error answer straight to the client's socket (with Connection: close) and ends the
// sending side; the caller then has the network library drop the connection.
void sendAndClose(int fd, const Answer& a);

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

std::string addressText(const sockaddr* addr, std::uint16_t& port);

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
  bool evicted = false;     // closed to make room for a newer connection of its address (connectionsMutex)
  bool stalledOut = false;  // dropped for an answer its client took none of in time (connectionsMutex)
  SendProgress sending;     // the answer's progress, looked at by the sweeper (connectionsMutex)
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

// Set on a network thread that closes a connection on purpose (an answer cut short, a body refused),
// so that libmicrohttpd's note about it is not logged as an error.
extern thread_local bool tlsClosingStreamedPage;

struct PageRun;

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
  std::shared_ptr<PageStream> stream;   // the page's answer, sent while the page runs
  bool pageAnswerOpen = false;          // a page ran on the page threads; counted until the request ends
  std::shared_ptr<Routing> routing;     // the folders a folder library's call runs on
};

// A page run on the page threads while its connection is suspended: what it was asked, and the
// answer it left for the network thread that resumes the connection, or the stream it sends its
// answer through while it runs (the connection is then resumed at its first flush).
struct PageRun {
  PageHandler* handler = nullptr;
  HttpRequest request;
  MHD_Connection* connection = nullptr;
  int socket = -1;
  Answer answer;
  std::shared_ptr<PageStream> stream;
  // Counted down once the network thread has suspended the connection: only then may the page
  // thread resume it.
  std::shared_ptr<std::latch> suspended;
};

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

  void sweepLoop();

  void releaseBody(RequestState& state);

  // The decoded path of a request URI (an absolute URI's authority dropped); none when it does not
  // decode.
  static std::optional<std::string> decodedPath(std::string_view rawUri);

  // The body limit of the longest configured path prefix that the URI's path starts with, else maxBody.
  std::size_t bodyLimitFor(std::string_view rawUri) const;

  // Whether a request for this URI may carry a body: extensions and pages take posts, static
  // files do not.
  bool acceptsBody(std::string_view rawUri) const;

  std::shared_ptr<Routing> currentRouting() const;

  std::shared_ptr<Routing> buildRouting(const std::vector<VirtualFolder>& folders) const;

  // Loads a folder library on its first request, from a private copy of its file (the loader
  // would hand back the library already loaded for the same file name). Null when it cannot load.
  ExtensionLibrary* loadFolderLibrary(FolderLibrary& lib);

  void log(std::string_view message);

  static void* onUri(void* cls, const char* uri, MHD_Connection*);

  void acceptLoop();

  // At the cap of connections per address, the connection of that address that has sent nothing
  // for longest (an idle keep-alive connection, one whose head or body comes slowly, or one whose
  // answer the client has not read for a while) is closed to make room, so that behind a proxy or
  // NAT, where every visitor shares one address, a new visitor is served rather than refused.
  // False when every connection of the address has a request under way that the host is
  // answering: the new one is refused.
  bool makeRoomForAddress(const sockaddr* peer);

  void stopAccepting();

  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);

  static void onCompleted(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode);

  [[gnu::format(printf, 2, 0)]] static void onMhdLog(void* cls, const char* format, va_list args);

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, std::size_t* uploadSize, void** conCls);

  MHD_Result queue(MHD_Connection* connection, const Answer& answer);

  static Answer answerFromExtension(ExtensionCall& call);

  std::optional<HttpRequest> buildRequest(MHD_Connection* connection, RequestState& state, const char* method,
                                          const char* version, int& failure);

  // The file a URL path names under the root, by its names alone (no link resolved). Built as text
  // and made a path once: each `/=` would take the whole path apart again.
  std::filesystem::path lexicalFile(std::string_view urlPath) const;

  PageHandler* pageHandlerFor(std::string_view path) const;

  MHD_Result dispatch(MHD_Connection* connection, RequestState& state, const char* method, const char* version);

  Answer staticFile(const HttpRequest& request);

  class PageExchange;

  // Pages run on threads of their own, so that a slow page holds its own connection only and never
  // a network thread that other clients' requests (beacons among them) wait for. The connection is
  // suspended until the page has run; the network thread then sends what the page left.
  MHD_Result runPage(MHD_Connection* connection, RequestState& state, PageHandler& handler, HttpRequest request);

  void executePage(PageRun& run);

  // Queues the answer a page streams while it runs, once its first flush has resumed the connection.
  MHD_Result queueStream(MHD_Connection* connection, RequestState& state, PageRun& run);

  MHD_Result runExtension(MHD_Connection* connection, RequestState& state, const ExtensionLibrary& ext,
                          HttpRequest request);
};

}  // namespace qm::http
