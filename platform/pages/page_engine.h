// The page engine: serves script pages (.asp) for the web host. A page (includes and all) is
// compiled once, script included, and kept while none of its files changed, so an edit shows at the
// next request. Each request builds the page objects over the exchange, runs the page on the calling
// host thread in a fresh script engine (a JScript engine on the thread's kept heap, with a global
// object of its own), ends created objects' pages and writes the answer. What a page flushes
// (Response.Flush, Buffer = false) goes to the client at once through the exchange.
// Not the page objects themselves (page_context.h) and not the HTTP server (platform/web).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/pages/asp_compiler.h"
#include "platform/pages/page_context.h"
#include "platform/pages/session_store.h"
#include "platform/script/script_engine.h"
#include "platform/web/http_exchange.h"

namespace qm::pages {

struct PageEngineOptions {
  LONG sessionTimeoutMinutes = 20;
  std::size_t scriptMemoryLimit = 64u << 20;               // per page; past it the page fails
  std::size_t maxResponseBytes = 64u << 20;                // body of one answer; past it the page fails
  LONG scriptTimeoutSeconds = 90;                          // Server.ScriptTimeout when a page starts
  LONG maxScriptTimeoutSeconds = 600;                      // the most a page may set it to
  std::size_t compiledPageBytes = 32u << 20;               // what the kept compiled pages may take
  SessionLimits sessionLimits;                             // what session values may take
  ObjectFactory createObject;                              // empty: COM activation by ProgID
  std::function<void(std::string_view line)> log;          // empty: standard error
  std::function<SessionStore::Clock::time_point()> clock;  // for tests of session expiry
  // Whether a client may read a failed page's details (error text, file and line); others get a
  // generic page. Empty: localClientByOptions.
  std::function<bool(const http::HttpRequest&)> isLocalClient;
};

// The options' address list ("vrwsStatusPageAddresses", default loopback) and trusted reverse
// proxies ("vrwsTrustedProxies"), read when asked: a request forwarded by a proxy is local only
// when the proxy is trusted and the client it names is listed.
bool localClientByOptions(const http::HttpRequest& request);

class CompiledPages;

class PageEngine : public http::PageHandler {
 public:
  explicit PageEngine(PageEngineOptions options = {});
  ~PageEngine() override;

  bool handles(std::string_view path) const override;  // ends with ".asp" in any case
  void handle(http::HttpExchange& exchange) override;
  // Pages still running end at once (their engines' abort check answers true from here on, asked
  // every millisecond or so inside built-ins too) and answer 503, as later requests do (a page that
  // sent its head already ends with what it sent).
  void stop() override { stopping_.store(true); }

  SessionStore& sessions() { return *sessions_; }

 private:
  void logLine(const std::string& line) const;
  std::string scriptErrorText(const script::ScriptError& error, const SourcePosition& where,
                              const http::HttpRequest& request, bool local) const;

  PageEngineOptions options_;
  std::shared_ptr<SessionStore> sessions_;
  std::unique_ptr<CompiledPages> compiled_;
  std::atomic<bool> stopping_{false};
};

}  // namespace qm::pages
