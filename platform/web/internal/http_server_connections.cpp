// The web host's connections and limits: the accept thread that hands connections to the network
// threads, the connections per address, the header and idle deadlines the sweeper keeps, the body
// limits and budget, and the network library's log lines (see http_server_internal.h).
#include "platform/web/internal/http_server_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "platform/web/request_framing.h"
#include "platform/web/site_map.h"

namespace qm::http {

// While this is set, onMhdLog drops the next line in which the network library says the
// application ended a connection, then clears it. Being per thread, it cannot swallow a line
// logged on another network thread.
thread_local bool tlsClosingStreamedPage = false;

// A null address or another family gives empty text and port 0; the port is in host byte order. An
// IPv4 client seen through an IPv6 socket gets its plain IPv4 text, so the count per address sees
// one client under one key.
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
      // The last four of the sixteen bytes are the IPv4 address, already in the network order
      // inet_ntop expects.
      in_addr v4;
      std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], sizeof v4);
      inet_ntop(AF_INET, &v4, text, sizeof text);
    }
  }
  return text;
}

// Each pass holds connectionsMutex throughout: onConnection needs it to take a connection out
// before deleting it, so the pointers stay valid. With a pass about every 500 ms, a deadline is
// noticed up to half a second late.
void HttpServer::Impl::sweepLoop() {
  const std::int64_t sendTimeoutMs = std::int64_t{options.sendTimeout} * 1000;
  qm::MutexLock lock(sweeperMutex);
  while (!sweeperStop) {
    sweeperWake.WaitFor(sweeperMutex, std::chrono::milliseconds(500));
    std::int64_t now = nowMs();
    qm::MutexLock guard(connectionsMutex);
    for (ConnectionAddresses* c : connections) {
      std::int64_t deadline = c->headerDeadline.load(std::memory_order_relaxed);
      // An answer is taken to be due only while neither a header deadline nor a body time stands;
      // in the other states the client is not expected to take bytes.
      c->sending.Sample(c->fd, deadline == 0 && c->bodySentAt.load(std::memory_order_relaxed) == 0, now);
      if (const std::int64_t quietSince = c->sending.QuietSince(now);
          quietSince != 0 && sendTimeoutMs > 0 && now - quietSince >= sendTimeoutMs && !c->stalledOut && c->fd >= 0) {
        // The client takes none of its answer: the connection goes, with what waits in it (a
        // reset rather than a close that would wait on the client for the rest).
        c->stalledOut = true;
        linger reset{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::shutdown(c->fd, SHUT_RDWR);
        continue;
      }
      if (deadline != 0 && now > deadline && c->fd >= 0) {
        // Zero means no deadline, so the next pass does not shut the same connection down again.
        c->headerDeadline.store(0, std::memory_order_relaxed);
        ::shutdown(c->fd, SHUT_RDWR);
      }
    }
  }
}

// Zeroing the share makes a second call harmless; otherwise bodyBytes would be reduced twice.
void HttpServer::Impl::releaseBody(RequestState& state) {
  if (state.budgeted) {
    bodyBytes.fetch_sub(state.budgeted);
    state.budgeted = 0;
  }
}

// The longest matching prefix wins, ignoring case, and an entry may lower the limit as well as
// raise it. With /up at 5 MB and /up/big at 50 MB, /UP/big/x gets 50 MB and /upper gets 5 MB,
// since prefixes are compared as text. A path that cannot be decoded gets maxBody.
std::size_t HttpServer::Impl::bodyLimitFor(std::string_view rawUri) const {
  if (options.bodyLimits.empty()) return options.maxBody;
  std::optional<std::string> decoded = decodedPath(rawUri);
  if (!decoded) return options.maxBody;
  std::size_t limit = options.maxBody;
  std::size_t longest = 0;
  for (const BodyLimit& entry : options.bodyLimits) {
    const std::string& prefix = entry.pathPrefix;
    // Only shorter prefixes are skipped, so of two equal ones the later entry counts.
    if (prefix.size() < longest || !qm::text::startsWithNoCase(*decoded, prefix)) continue;
    longest = prefix.size();
    limit = entry.bytes;
  }
  return limit;
}

bool HttpServer::Impl::acceptsBody(std::string_view rawUri) const {
  std::optional<std::string> decoded = decodedPath(rawUri);
  if (!decoded) return false;
  if (decoded->ends_with('/')) return true;  // a folder's index page may be a page
  std::string_view segment = lastSegment(*decoded);
  for (const std::unique_ptr<ExtensionLibrary>& ext : extensions)
    if (equalsNoCase(segment, ext->name())) return true;
  // The routing is fetched at each call because reconfigure may exchange it while the host runs.
  if (currentRouting()->libraryFor(*decoded)) return true;
  return pageHandlerFor(*decoded) != nullptr;
}

// The callback runs without logMutex, so it must bear calls from several threads at once. The
// mutex is taken here for the fallback, so a caller must not already hold it.
void HttpServer::Impl::log(std::string_view message) {
  if (options.log) {
    options.log(message);
    return;
  }
  qm::MutexLock lock(logMutex);
  std::cerr << "qmweb: " << message << std::endl;
}

void HttpServer::Impl::acceptLoop() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Checked before the result of accept4, so a connection that arrives during the stop is closed
    // and not handed to the daemon.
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

// Makes room by ending the address's longest quiet connection, and refuses the newcomer only when
// all those counted are busy with answers. Evicted connections stay in connectionsByAddress until
// they close, hence the recount: with a cap of 2 and two listed, one of them evicted, open is 1
// and the newcomer is let in.
bool HttpServer::Impl::makeRoomForAddress(const sockaddr* peer) {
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
    // Quiet time runs from the body time, from idleSince while a header is awaited, or else from
    // when the client stopped taking its answer.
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

void HttpServer::Impl::stopAccepting() {
  if (listenSocket < 0) return;
  // The flag must fall before the shutdown wakes the thread, or it would loop on. The close waits
  // for the join, so accept4 never runs on a descriptor number that has been reused.
  accepting.store(false);
  ::shutdown(listenSocket, SHUT_RDWR);  // wakes the accepting thread
  if (acceptThread.joinable()) acceptThread.join();
  ::close(listenSocket);
  listenSocket = -1;
}

void HttpServer::Impl::onConnection(void* cls, MHD_Connection* connection, void** socketContext,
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
    // Listed only once its fields are set, since the sweeper may look at it right away.
    qm::MutexLock guard(self->connectionsMutex);
    self->connections.insert(addresses);
    ++self->connectionsByAddress[addresses->remoteAddress];
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* addresses = static_cast<ConnectionAddresses*>(*socketContext);
    // The gate belongs to the connection's record, so it is taken out of the read path before the
    // record is deleted.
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

void HttpServer::Impl::onCompleted(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode) {
  auto* self = static_cast<Impl*>(cls);
  if (ConnectionAddresses* addresses = connection ? addressesOf(connection) : nullptr) {
    // The next request of a keep-alive connection: the idle time, then the header time.
    addresses->idleSince.store(nowMs());
    addresses->bodySentAt.store(0);
    // With a connection timeout of 60 and a header timeout of 20, the next header must be complete
    // within 80 seconds; a new connection gets only the 20.
    addresses->headerDeadline.store(
        nowMs() + (std::int64_t{self->options.connectionTimeout} + self->options.headerTimeout) * 1000);
  }
  auto* state = static_cast<RequestState*>(*conCls);
  if (!state) return;
  self->releaseBody(*state);
  if (state->pageAnswerOpen) {
    qm::MutexLock lock(self->pageAnswersMutex);
    // The last open page answer wakes stop(), which waits up to a second for it.
    if (--self->pageAnswersOpen == 0) self->pageAnswersEnded.NotifyAll();
  }
  if (state->stream) state->stream->closed();
  if (state->call) {
    qm::MutexLock lock(self->pendingMutex);
    // The call's address is the key, so the entry goes before deleting the state can free the call
    // and let a new one take that address.
    self->pending.erase(state->call.get());
  }
  delete state;
  *conCls = nullptr;
}

// Lets kLogBurst lines through in each window of ten seconds and counts the rest. Were the burst
// 20, 50 lines would give 20 in the log, and the first line after the window would be preceded by
// a note of 30 left out. Text beyond 511 characters is cut.
void HttpServer::Impl::onMhdLog(void* cls, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string_view message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  if (tlsClosingStreamedPage && (message.starts_with("Application reported internal error") ||
                                 message.starts_with("Closing connection (application "))) {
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
  // Logged after the block has released logMutex, which log() may take itself.
  if (suppressed) self->log(std::to_string(suppressed) + " more lines of the network library were left out");
  self->log(message);
}

}  // namespace qm::http
