// Extension libraries: loading them, and the control block and callbacks of one request. Every
// callback checks the state of its call under the call's lock, so a late or repeated call from
// the extension fails (or, for ending the request, does nothing) instead of touching a finished
// connection.
#include "platform/web/extension_host.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/base/thread_annotations.h"
#include "platform/web/text_util.h"

namespace qm::http {

namespace {

constexpr DWORD kErrorInvalidIndex = 1413;  // no such server variable

// How long the connection's own thread trusts its last look at the socket. The request was read
// from it a moment ago; looking again at every callback of a short call (header, write,
// completion) would cost a system call each and tell nothing new. A long synchronous call still
// notices a client that left.
constexpr std::chrono::milliseconds kClientSeenFresh{10};

// A carriage return is cut at the end alone, where a CRLF line cut at its newline leaves one.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

template <typename Fn>
Fn symbol(void* handle, const char* name) {
  // Null when the library does not export the name; load() tests the two functions it cannot do
  // without, and terminate() tests the optional one.
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

std::unique_ptr<ExtensionLibrary> ExtensionLibrary::load(const ExtensionMapping& mapping, std::string& error) {
  // From here each early return destroys the object, and its destructor closes the library if it
  // was opened.
  std::unique_ptr<ExtensionLibrary> lib(new ExtensionLibrary());
  lib->name_ = mapping.name;
  // RTLD_NOW makes a library with unresolved functions fail here instead of in the middle of a
  // request. RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
  // later.
  lib->handle_ = dlopen(mapping.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle_) {
    const char* why = dlerror();
    error = "cannot load " + mapping.library.string() + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  auto getVersion = symbol<PFN_GETEXTENSIONVERSION>(lib->handle_, "GetExtensionVersion");
  lib->proc_ = symbol<PFN_HTTPEXTENSIONPROC>(lib->handle_, "HttpExtensionProc");
  lib->terminate_ = symbol<PFN_TERMINATEEXTENSION>(lib->handle_, "TerminateExtension");
  if (!getVersion || !lib->proc_) {
    error = mapping.library.string() + " does not export GetExtensionVersion and HttpExtensionProc";
    return nullptr;
  }
  HSE_VERSION_INFO info{};
  if (!getVersion(&info)) {
    lib->terminated_ = true;  // a library that refused to start is not asked to stop
    error = mapping.library.string() + ": GetExtensionVersion failed";
    return nullptr;
  }
  // The library filled this array and may have used it to the last byte; the zero bounds the read
  // that follows.
  info.lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  lib->description_ = info.lpszExtensionDesc;
  return lib;
}

ExtensionLibrary::~ExtensionLibrary() {
  // Does not call TerminateExtension: whoever drops the library has to call terminate() before,
  // while its code is still loaded.
  if (handle_) dlclose(handle_);
}

void ExtensionLibrary::terminate() {
  if (terminated_) return;
  // Set before the call, so that the library is asked to stop at most once.
  terminated_ = true;
  if (terminate_) terminate_(HSE_TERM_MUST_UNLOAD);
}

ExtensionCall::ExtensionCall(HttpRequest request, int socket, std::size_t preload, CompletionQueue& completions,
                             Hooks hooks)
    : request_(std::move(request)),
      socket_(socket),
      completions_(completions),
      hooks_(std::move(hooks)),
      clientSeen_(std::chrono::steady_clock::now()) {
  ecb_.cbSize = sizeof(ecb_);
  ecb_.dwVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  // The extension hands this pointer back as the connection in every callback, and fromConn turns
  // it into the call again. The object must therefore stay at its address.
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = 200;
  // These pointers lead into the member request_, not into the parameter, which has been moved
  // from. They hold as long as request_ and its strings are left unchanged.
  ecb_.lpszMethod = request_.method.data();
  ecb_.lpszQueryString = request_.rawQuery.data();
  ecb_.lpszPathInfo = request_.path.data();
  ecb_.lpszPathTranslated = const_cast<char*>(request_.filePath.c_str());
  ecb_.cbTotalBytes = static_cast<DWORD>(request_.body.size());
  // Tells the extension how much of the body it can see at once; ReadClient delivers the rest.
  // With a body of 100 bytes and a preload of 60, cbAvailable is 60 and readOffset_ starts there.
  // A preload beyond the body is cut to its size.
  ecb_.cbAvailable = static_cast<DWORD>(std::min(preload, request_.body.size()));
  ecb_.lpbData = reinterpret_cast<LPBYTE>(request_.body.data());
  std::string_view contentType = request_.contentType();
  ecb_.lpszContentType = contentType.empty() ? noContentType_ : const_cast<char*>(contentType.data());
  ecb_.GetServerVariable = &ExtensionCall::cbGetServerVariable;
  ecb_.WriteClient = &ExtensionCall::cbWriteClient;
  ecb_.ReadClient = &ExtensionCall::cbReadClient;
  ecb_.ServerSupportFunction = &ExtensionCall::cbServerSupport;
  readOffset_ = ecb_.cbAvailable;
}

ExtensionCall::~ExtensionCall() = default;

ExtensionCall* ExtensionCall::fromConn(HCONN conn) {
  // A null handle stays null, which is what the callbacks test for; any other value is taken as
  // the pointer set in ConnID.
  return static_cast<ExtensionCall*>(conn);
}

// Returns true when the answer is complete, and false when the connection was suspended and
// endSession or abandon will resume it later.
bool ExtensionCall::run(const ExtensionLibrary& library) {
  {
    qm::MutexLock lock(mutex_);
    inProc_ = true;
    onConnectionThread_ = true;
    // Lets writeClient tell a write made inside HttpExtensionProc from one made on another thread.
    procThread_ = std::this_thread::get_id();
  }
  // Stays an error if an exception escapes, so that the call is finished as failed. The exception
  // must not travel on into the connection's thread.
  DWORD status = HSE_STATUS_ERROR;
  try {
    status = library.invoke(&ecb_);
  } catch (...) {
    if (hooks_.log) hooks_.log("extension " + library.name() + " let an exception escape HttpExtensionProc");
  }
  std::vector<DWORD> deferred;
  {
    qm::MutexLock lock(mutex_);
    // Cleared under the same lock that takes the deferred completions: a later asynchronous write
    // goes to the completion queue, not to a list that is no longer read.
    inProc_ = false;
    deferred.swap(deferred_);
    // Any status but pending ends the call here, unless the extension has already ended it itself;
    // then that answer stands.
    if (status != HSE_STATUS_PENDING && !ended_) finishLocked(status == HSE_STATUS_ERROR);
  }
  // Runs without the lock, because a completion may write again or end the session, and both take
  // the mutex. For that reason ended_ is tested again afterwards.
  for (DWORD bytes : deferred) completeWrite(bytes);
  qm::MutexLock lock(mutex_);
  onConnectionThread_ = false;
  if (ended_) return true;
  // Suspending and setting suspended_ happen under one lock. A thread ending the session meanwhile
  // waits for it and then sees that it has to resume the connection; otherwise the wakeup could be
  // lost.
  if (!hooks_.suspend(*this)) {
    finishLocked(true);
    return true;
  }
  suspended_ = true;
  return false;
}

void ExtensionCall::abandon() {
  qm::MutexLock lock(mutex_);
  if (ended_) return;
  finishLocked(true);
  // If the connection is not suspended yet, there is nothing to resume: run() finds ended_ set and
  // returns true.
  if (suspended_) hooks_.resume();
}

bool ExtensionCall::ended() const {
  qm::MutexLock lock(mutex_);
  return ended_;
}

ExtensionAnswer ExtensionCall::takeAnswer() {
  qm::MutexLock lock(mutex_);
  // Moves the answer out, so it can be fetched once, after the call has ended.
  return std::move(answer_);
}

// The caller holds the mutex and has checked that the call has not ended. Sets ended_, after which
// the callbacks refuse to write or read, and settles the status of the answer.
void ExtensionCall::finishLocked(bool failed) {
  ended_ = true;
  // With nothing produced yet, a failure can still become a clean error page. Otherwise what the
  // extension wrote is kept, and closing the connection marks the failure.
  if (failed && !headerSent_ && answer_.body.empty()) {
    answer_.status = 500;
    answer_.errorPage = true;
    return;
  }
  if (failed) answer_.closeConnection = true;
  if (!headerSent_) {
    int code = static_cast<int>(ecb_.dwHttpStatusCode);
    // Without a header the status comes from the control block, which the extension may have
    // changed. A value outside 100 to 999 is replaced by 200.
    answer_.status = code >= 100 && code <= 999 ? code : 200;
    answer_.reason = std::string(HttpResponse::standardReason(answer_.status));
  }
}

// While the call has not ended, the connection is either in its handler or suspended, so the
// socket still belongs to this client.
bool ExtensionCall::clientGoneLocked() const {
  if (ended_ || socket_ < 0) return false;
  // Other threads look at the socket each time, because an asynchronous call may come back long
  // after the request was read.
  bool ownThread = onConnectionThread_ && std::this_thread::get_id() == procThread_;
  auto now = std::chrono::steady_clock::now();
  if (ownThread && now - clientSeen_ < kClientSeenFresh) return false;
  char probe;
  ssize_t n = recv(socket_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  // A read of 0 bytes means that the client closed its side. The three excepted errors mean that
  // there is nothing to read just now or that a signal interrupted the look. MSG_PEEK leaves any
  // data in place for the connection to read.
  bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  if (!gone) clientSeen_ = now;
  return gone;
}

// The error code tells the extension why: WSAENOTSOCK for a call that has ended, WSAECONNRESET for
// a client that left. Needs the mutex held.
BOOL ExtensionCall::failIfUnusableLocked() const {
  if (ended_) {
    SetLastError(static_cast<DWORD>(WSAENOTSOCK));
    return FALSE;
  }
  if (clientGoneLocked()) {
    SetLastError(static_cast<DWORD>(WSAECONNRESET));
    return FALSE;
  }
  return TRUE;
}

BOOL ExtensionCall::sendHeader(const char* status, std::size_t statusLength, const char* header,
                               std::size_t headerLength, bool keepConn) {
  qm::MutexLock lock(mutex_);
  if (!failIfUnusableLocked()) return FALSE;
  // The header can be given once; a second one is refused and the first stays as it is.
  if (headerSent_) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  int code = 200;
  std::string reason = "OK";
  if (status && statusLength > 0) {
    std::string_view text = trim(std::string_view(status, statusLength));
    // Reads the leading number and leaves `end` behind it: "404 Not Found" gives 404 and the
    // reason "Not Found". A bare "404" gets the standard reason.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || code < 100 || code > 999) {
      SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      return FALSE;
    }
    reason = std::string(trim(text.substr(static_cast<std::size_t>(end - text.data()))));
    if (reason.empty()) reason = std::string(HttpResponse::standardReason(code));
  }
  std::string_view rest = header ? std::string_view(header, headerLength) : std::string_view();
  std::vector<Header> headers;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    line = trim(line);
    if (line.empty()) break;  // what follows the blank line is the start of the body
    std::size_t colon = line.find(':');
    // A line without a colon or without a name is skipped; the header as a whole is still
    // accepted.
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (equalsNoCase(name, "Content-Length") || equalsNoCase(name, "Transfer-Encoding"))
      continue;  // the host frames the body itself
    if (equalsNoCase(name, "Connection")) {
      // The extension can ask for the connection to close, but not for it to stay open; that is
      // decided by keepConn.
      if (equalsNoCase(value, "close")) answer_.closeConnection = true;
      continue;
    }
    headers.push_back({std::string(name), std::string(value)});
  }
  headerSent_ = true;
  answer_.status = code;
  answer_.reason = std::move(reason);
  answer_.headers = std::move(headers);
  // The text after the blank line goes in front of whatever WriteClient has already added, so that
  // the body starts with it.
  answer_.body.insert(0, rest);
  if (!keepConn) answer_.closeConnection = true;
  // Keeps the control block in step with the status in the header.
  ecb_.dwHttpStatusCode = static_cast<DWORD>(code);
  return TRUE;
}

BOOL ExtensionCall::writeClient(const void* data, DWORD bytes, DWORD flags) {
  qm::MutexLock lock(mutex_);
  if (!failIfUnusableLocked()) return FALSE;
  if (bytes > 0) {
    if (!data) {
      SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      return FALSE;
    }
    // The data is copied into the answer, so the extension may reuse its buffer on return, even
    // for an asynchronous write. Nothing is sent to the socket here.
    answer_.body.append(static_cast<const char*>(data), bytes);
  }
  if (flags & HSE_IO_DISCONNECT_AFTER_SEND) answer_.closeConnection = true;
  // A completion called now would run inside the extension's own WriteClient call. It is put off
  // until HttpExtensionProc has returned, and run() then delivers it.
  if ((flags & HSE_IO_ASYNC) && inProc_ && std::this_thread::get_id() == procThread_) {
    deferred_.push_back(bytes);
  } else if (flags & HSE_IO_ASYNC) {
    // The queued job shares ownership, so that the call still exists when a queue thread reaches
    // it, even if the request has ended by then.
    std::shared_ptr<ExtensionCall> self = shared_from_this();
    completions_.post([self, bytes] { self->completeWrite(bytes); });
  }
  return TRUE;
}

void ExtensionCall::completeWrite(DWORD bytes) {
  PFN_HSE_IO_COMPLETION callback;
  void* context;
  DWORD error = 0;
  {
    qm::MutexLock lock(mutex_);
    if (clientGoneLocked()) error = static_cast<DWORD>(WSAECONNRESET);
    // The callback is read when the write completes, not when it was posted, so the latest
    // registration counts. It is called after the lock is released, since it may call back into
    // this object.
    callback = completion_;
    context = completionContext_;
  }
  // With an error the extension is told that 0 bytes were written. Without a registered callback
  // the completion is dropped.
  if (callback) callback(&ecb_, context, error ? 0 : bytes, error);
}

BOOL ExtensionCall::endSession(bool failed) {
  // Resuming the connection lets its thread answer and free the call: the call is kept until the
  // lock is left.
  std::shared_ptr<ExtensionCall> self = shared_from_this();
  qm::MutexLock lock(mutex_);
  if (ended_) return TRUE;
  // The answer must be settled before the connection is resumed, because its thread may take it at
  // once.
  finishLocked(failed);
  if (suspended_) hooks_.resume();
  return TRUE;
}

BOOL ExtensionCall::cbGetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  ExtensionCall* call = fromConn(conn);
  if (!call || !name || !size) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  std::optional<std::string> value = serverVariable(call->request_, name);
  if (!value) {
    SetLastError(kErrorInvalidIndex);
    return FALSE;
  }
  // Counts the terminating zero: "GET" needs 4 bytes. With a buffer of 3, or a null buffer, the
  // call fails and reports 4 in *size, so the extension can try again with enough room.
  DWORD needed = static_cast<DWORD>(value->size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    return FALSE;
  }
  std::memcpy(buffer, value->c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL ExtensionCall::cbWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags) {
  ExtensionCall* call = fromConn(conn);
  if (!call || !bytes) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  return call->writeClient(buffer, *bytes, flags);
}

BOOL ExtensionCall::cbReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
  ExtensionCall* call = fromConn(conn);
  if (!call || !size || (!buffer && *size > 0)) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  qm::MutexLock lock(call->mutex_);
  if (call->ended_) {
    SetLastError(static_cast<DWORD>(WSAENOTSOCK));
    return FALSE;
  }
  const std::string& body = call->request_.body;
  // The offset starts within the body and grows by no more than what is left, so the subtraction
  // cannot wrap. With 40 bytes left, a request for 64 gets 40 and the next gets 0; the end of the
  // body is a success with size 0.
  std::size_t n = std::min<std::size_t>(*size, body.size() - call->readOffset_);
  if (n > 0) std::memcpy(buffer, body.data() + call->readOffset_, n);
  call->readOffset_ += n;
  *size = static_cast<DWORD>(n);
  return TRUE;
}

BOOL ExtensionCall::cbServerSupport(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
  ExtensionCall* call = fromConn(conn);
  if (!call) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  switch (request) {
    case HSE_REQ_SEND_RESPONSE_HEADER: {
      const char* status = static_cast<const char*>(buffer);
      // For this request the extension passes the header text in the parameter otherwise used for
      // a data type, and the status line in the buffer. Both end in a zero, and either may be
      // null.
      const char* header = reinterpret_cast<const char*>(dataType);
      return call->sendHeader(status, status ? std::strlen(status) : 0, header, header ? std::strlen(header) : 0, true);
    }
    case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
      auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
      if (!info) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return FALSE;
      }
      // A count of 0 means that the text ends in a zero and has to be measured; a null text has
      // length 0.
      std::size_t statusLength =
          info->pszStatus ? (info->cchStatus ? info->cchStatus : std::strlen(info->pszStatus)) : 0;
      std::size_t headerLength =
          info->pszHeader ? (info->cchHeader ? info->cchHeader : std::strlen(info->pszHeader)) : 0;
      // The counts may include the terminating zero.
      if (statusLength > 0 && info->pszStatus[statusLength - 1] == '\0') --statusLength;
      // A header of 16 characters passed with a count of 17 is cut back to 16, so that the zero
      // does not end up in the header or the body.
      if (headerLength > 0 && info->pszHeader[headerLength - 1] == '\0') --headerLength;
      return call->sendHeader(info->pszStatus, statusLength, info->pszHeader, headerLength, info->fKeepConn != FALSE);
    }
    case HSE_REQ_IO_COMPLETION: {
      qm::MutexLock lock(call->mutex_);
      call->completion_ = reinterpret_cast<PFN_HSE_IO_COMPLETION>(buffer);
      // The `size` parameter is the extension's own context here. It is stored without being read
      // and handed back with each completion.
      call->completionContext_ = size;
      return TRUE;
    }
    case HSE_REQ_DONE_WITH_SESSION:
      // The buffer may point to the request's status: an error ends the answer as a failed call.
      return call->endSession(buffer && *static_cast<const DWORD*>(buffer) == HSE_STATUS_ERROR);
    default:
      SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      return FALSE;
  }
}

}  // namespace qm::http
