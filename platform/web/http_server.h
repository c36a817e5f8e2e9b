// The web host: serves one site folder over HTTP/1.1 with keep-alive (static files, page engines,
// extension libraries). The qmweb program is a thin command line around this class; tests start
// one in-process on a free loopback port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/http_exchange.h"

namespace qm::http {

struct ExtensionMapping {
  std::string name;               // the last path segment that selects it ("quelmarVRWS.dll"), any case
  std::filesystem::path library;  // the shared library to load
};

// A virtual folder: the URLs under `urlPath` map onto `directory`, and the libraries named in
// `extensions` (files in that directory) answer for their own URL in the folder
// ("/vrws/QuelmarVRWS.dll"). The root's own libraries go under the folder "/", whose directory is
// the site folder whatever `directory` says.
struct VirtualFolder {
  std::string urlPath;  // "/" or "/a/b", compared without regard to ASCII case, by whole segments
  std::filesystem::path directory;
  std::vector<std::string> extensions;  // file names, any case
};

// A larger (or smaller) body limit for the URLs under one path, such as a page that takes uploads.
struct BodyLimit {
  std::string pathPrefix;  // decoded URL path, compared without regard to ASCII case ("/speed/")
  std::size_t bytes = 0;
};

// The most page threads unless told: 25 for each processor, and at least 100.
unsigned defaultPageThreads();

struct ServerOptions {
  std::filesystem::path root;  // the site folder
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 0;                 // 0: pick a free port (see HttpServer::port)
  std::size_t maxBody = 4 * 1024 * 1024;  // larger request bodies get 413
  std::vector<BodyLimit> bodyLimits;      // per path, the longest matching prefix wins over maxBody
  unsigned threads = 4;                   // network threads (each polls many connections)
  std::vector<ExtensionMapping> extensions;
  std::vector<VirtualFolder> folders;
  std::vector<std::string> indexPages = {"default.asp", "index.html"};
  std::size_t extensionPreload = 48 * 1024;  // body bytes handed to an extension up front
  unsigned completionThreads = 2;            // threads that run asynchronous-write completions
  // The most threads that run pages, apart from the network threads (0: pages run on the network
  // threads). They are started as pages come, so that long pages hold only their own.
  unsigned pageThreads = defaultPageThreads();
  // Pages that may wait for a page thread when all are busy; past it a page is answered 503.
  std::size_t pageQueue = 1000;
  unsigned connectionTimeout = 120;  // seconds an idle keep-alive connection is kept
  // Seconds a client has to send a request's line and headers, however slowly it sends them
  // (between two requests of a keep-alive connection, on top of connectionTimeout).
  unsigned headerTimeout = 15;
  // Seconds an answer may wait with none of it taken by the client before the connection is
  // dropped (0: only the idle time-out ends it), so that a client that never reads holds nothing
  // for long.
  unsigned sendTimeout = 10;
  // Open connections one client address may hold (0: no cap). At the cap a new connection takes
  // the place of the one of that address that has waited longest for its next request.
  unsigned connectionsPerAddress = 512;
  unsigned maxConnections = 20000;            // open connections in all
  std::size_t bodyBudget = 64 * 1024 * 1024;  // request body bytes held across all connections
  // Where details of failures go (never to remote clients); stderr when empty.
  std::function<void(std::string_view)> log;
};

class HttpServer {
 public:
  explicit HttpServer(ServerOptions options);
  ~HttpServer();  // stops when still running
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Page engines are asked in the order they were added. Add them before start().
  void addPageHandler(std::shared_ptr<PageHandler> handler);

  // Loads the extension libraries and starts listening. Throws std::runtime_error on failure.
  void start();
  // Stops accepting, ends what is still pending, calls each extension's TerminateExtension,
  // closes every connection and unloads the libraries. Harmless when repeated.
  void stop();

  // Replaces the virtual folders and their libraries: requests from here on use the new ones,
  // requests under way finish on the old ones, whose libraries end (TerminateExtension) once the
  // last of those is answered. A folder's library is loaded from a private copy when its first
  // request comes, so that the file in the folder can be replaced while the host runs.
  void reconfigure(std::vector<VirtualFolder> folders);

  std::uint16_t port() const;
  const ServerOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::http
