// The server side of the extension interface (httpext.h): loading extension libraries and
// running one request through one of them, with its control block, its callbacks and its answer.
// Not the network side: http_server_answers.cpp turns the finished answer into an HTTP response.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/web/completion_queue.h"
#include "platform/web/http_exchange.h"
#include "platform/web/http_server.h"
#include "platform/web/httpext.h"

namespace qm::http {

// One loaded extension library. GetExtensionVersion runs in load(); TerminateExtension in
// terminate(), at most once; the library is unloaded by the destructor.
class ExtensionLibrary {
 public:
  static std::unique_ptr<ExtensionLibrary> load(const ExtensionMapping& mapping, std::string& error);
  ~ExtensionLibrary();
  ExtensionLibrary(const ExtensionLibrary&) = delete;
  ExtensionLibrary& operator=(const ExtensionLibrary&) = delete;

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  DWORD invoke(EXTENSION_CONTROL_BLOCK* ecb) const { return proc_(ecb); }
  void terminate();

 private:
  ExtensionLibrary() = default;

  std::string name_;
  std::string description_;
  void* handle_ = nullptr;
  PFN_HTTPEXTENSIONPROC proc_ = nullptr;
  PFN_TERMINATEEXTENSION terminate_ = nullptr;
  bool terminated_ = false;
};

// What an ended extension call answers.
struct ExtensionAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<Header> headers;
  std::string body;
  bool closeConnection = false;
  bool errorPage = false;  // nothing was sent: the host answers with its own error page
};

// One request through one extension. Owned by shared_ptr: by the connection until its response is
// queued, and by every pending completion until it has run, so the control block outlives all of
// the extension's legitimate uses of it.
class ExtensionCall : public std::enable_shared_from_this<ExtensionCall> {
 public:
  struct Hooks {
    // On the connection's thread, when the call stays pending; false when the host cannot
    // wait (it is stopping): the call then ends at once as failed.
    std::function<bool(ExtensionCall&)> suspend;
    std::function<void()> resume;  // any thread, when a suspended call ends
    std::function<void(const std::string&)> log;
  };

  // `socket` is the client's connection, used only to notice that the client went away.
  ExtensionCall(HttpRequest request, int socket, std::size_t preload, CompletionQueue& completions, Hooks hooks);
  ~ExtensionCall();
  ExtensionCall(const ExtensionCall&) = delete;
  ExtensionCall& operator=(const ExtensionCall&) = delete;

  // Runs HttpExtensionProc on the connection's thread. True when the call has ended; false when it
  // is pending (hooks.suspend has run and hooks.resume will run once it ends).
  bool run(const ExtensionLibrary& library);
  // Ends a pending call as failed (shutdown). Harmless when it has ended already.
  void abandon();
  bool ended() const;
  // The answer, once ended(); taken once, by the connection that sends it.
  ExtensionAnswer takeAnswer();

  EXTENSION_CONTROL_BLOCK* controlBlock() { return &ecb_; }

 private:
  static ExtensionCall* fromConn(HCONN conn);
  static BOOL cbGetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  static BOOL cbWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags);
  static BOOL cbReadClient(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL cbServerSupport(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType);

  bool clientGoneLocked() const REQUIRES(mutex_);
  BOOL failIfUnusableLocked() const REQUIRES(mutex_);
  BOOL sendHeader(const char* status, std::size_t statusLength, const char* header, std::size_t headerLength,
                  bool keepConn);
  BOOL writeClient(const void* data, DWORD bytes, DWORD flags);
  BOOL endSession(bool failed);
  void completeWrite(DWORD bytes);
  void finishLocked(bool failed) REQUIRES(mutex_);

  HttpRequest request_;  // the control block's texts point into it
  int socket_;
  CompletionQueue& completions_;
  Hooks hooks_;
  EXTENSION_CONTROL_BLOCK ecb_{};
  char noContentType_[1] = {0};
  std::size_t readOffset_ = 0;

  mutable qm::Mutex mutex_;
  PFN_HSE_IO_COMPLETION completion_ GUARDED_BY(mutex_) = nullptr;
  void* completionContext_ GUARDED_BY(mutex_) = nullptr;
  bool inProc_ GUARDED_BY(mutex_) = false;
  bool onConnectionThread_ GUARDED_BY(mutex_) = false;  // run() is under way on procThread_
  std::thread::id procThread_ GUARDED_BY(mutex_);
  // When the socket last showed the client still there (the request has just been read from it
  // when the call starts).
  mutable std::chrono::steady_clock::time_point clientSeen_ GUARDED_BY(mutex_);
  // Completions of asynchronous writes made inside HttpExtensionProc on its own thread: they run
  // on that thread as soon as it returns, which spares a typical answer the hop to the
  // completion threads and the suspension of its connection.
  std::vector<DWORD> deferred_ GUARDED_BY(mutex_);
  bool suspended_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
  bool headerSent_ GUARDED_BY(mutex_) = false;
  ExtensionAnswer answer_ GUARDED_BY(mutex_);
};

}  // namespace qm::http
