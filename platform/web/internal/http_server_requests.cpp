// How the web host reads a request and chooses what answers it: the request's head checked, its body
// collected, the request built, and the dispatch to an extension library, a page engine or a static
// file by the virtual folders (see http_server_internal.h).
#include "platform/web/internal/http_server_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/web/request_framing.h"
#include "platform/web/site_map.h"

namespace qm::http {

namespace {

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

std::string hostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(1, close - 1));
  }
  std::size_t colon = host.find(':');
  return std::string(host.substr(0, colon));
}

}  // namespace

std::optional<std::string> HttpServer::Impl::decodedPath(std::string_view rawUri) {
  std::string_view path = rawUri.substr(0, rawUri.find_first_of("?#"));
  if (path.starts_with("http://") || path.starts_with("https://")) {
    std::size_t slash = path.find('/', path.find("//") + 2);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  return percentDecodePath(path);
}

std::shared_ptr<Routing> HttpServer::Impl::currentRouting() const {
  qm::MutexLock lock(routingMutex);
  return routing;
}

std::shared_ptr<Routing> HttpServer::Impl::buildRouting(const std::vector<VirtualFolder>& folders) const {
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

ExtensionLibrary* HttpServer::Impl::loadFolderLibrary(FolderLibrary& lib) {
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

void* HttpServer::Impl::onUri(void* cls, const char* uri, MHD_Connection*) {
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

MHD_Result HttpServer::Impl::onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                       const char* version, const char* uploadData, std::size_t* uploadSize,
                                       void** conCls) {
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
    if (run->stream && run->stream->started()) return self->queueStream(connection, *state, *run);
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

std::optional<HttpRequest> HttpServer::Impl::buildRequest(MHD_Connection* connection, RequestState& state,
                                                          const char* method, const char* version, int& failure) {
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

std::filesystem::path HttpServer::Impl::lexicalFile(std::string_view urlPath) const {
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

PageHandler* HttpServer::Impl::pageHandlerFor(std::string_view path) const {
  for (const std::shared_ptr<PageHandler>& h : pageHandlers)
    if (h->handles(path)) return h.get();
  return nullptr;
}

MHD_Result HttpServer::Impl::dispatch(MHD_Connection* connection, RequestState& state, const char* method,
                                      const char* version) {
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

}  // namespace qm::http
