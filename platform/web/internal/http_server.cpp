// The web host on libmicrohttpd: a few network threads polling every connection with epoll, one
// request state per request, and the dispatch of a request to an extension library, a page engine
// or a static file. The host accepts connections itself, on a thread of its own, and hands them to
// the network threads in turn (libmicrohttpd spreads added connections by descriptor), so that
// a burst of new connections cannot all land on one thread while the others idle. Every answer is built whole before it
// is queued, so it always carries a Content-Length and the connection stays open for the next request; only a page that
// flushes its answer while it runs streams it (PageStream), in chunks, or for HTTP/1.0 up to the connection's close.
// The concerns are in files of their own around http_server_internal.h: connections and limits
// (http_server_connections.cpp), requests (http_server_requests.cpp), answers (http_server_answers.cpp);
// this file starts and stops the host.
#include "platform/web/http_server.h"
#include "platform/web/internal/http_server_internal.h"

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

}  // namespace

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
