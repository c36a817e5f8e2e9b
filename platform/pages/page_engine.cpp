// The page engine (see page_engine.h).
#include "platform/pages/page_engine.h"

#include <malloc.h>

#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "platform/base/client_address.h"
#include "platform/registry/registry.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/script_engine.h"
#include "platform/base/ascii.h"
#include "platform/base/thread_annotations.h"

namespace qm::pages {
namespace {

// The texts the engine answers with.
// Pages whose script values took this much give the memory back when they end.
constexpr std::size_t kTrimAfterBytes = 8u << 20;
// Pages whose script text is this long give back what compiling them took (many times the text).
constexpr std::size_t kTrimAfterCodeBytes = 512u << 10;
// Blocks from this size up are mapped alone (and unmapped when freed).
constexpr int kMapAloneBytes = 256 << 10;
// A script's out-of-memory error (error 7 of both languages).
constexpr HRESULT kOutOfMemoryHr = com::HresultOf(0x800A0007);

constexpr const char* kGenericErrorPage =
    "<html><head><title>500 Internal Server Error</title></head><body><h1>Internal Server Error</h1>"
    "<p>The page could not be shown because of an error on the server.</p></body></html>\n";
constexpr const char* kStoppingPage =
    "<html><head><title>503 Service Unavailable</title></head><body><h1>Service Unavailable</h1>"
    "<p>The server is stopping.</p></body></html>\n";
constexpr const char* kNotFoundPage =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
    "<p>The page you asked for does not exist.</p></body></html>\n";

// Server variables every page can enumerate (HTTP_<header> ones are added per request).
constexpr const char* kServerVariableNames[] = {
    "ALL_HTTP",
    "ALL_RAW",
    "CONTENT_LENGTH",
    "CONTENT_TYPE",
    "HTTPS",
    "LOCAL_ADDR",
    "PATH_INFO",
    "PATH_TRANSLATED",
    "QUERY_STRING",
    "REMOTE_ADDR",
    "REMOTE_HOST",
    "REMOTE_PORT",
    "REQUEST_METHOD",
    "SCRIPT_NAME",
    "SERVER_NAME",
    "SERVER_PORT",
    "SERVER_PORT_SECURE",
    "SERVER_PROTOCOL",
    "SERVER_SOFTWARE",
    "URL",
};

constexpr std::string_view kOptionsPaths[] = {"SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options",
                                              "SOFTWARE\\Wow6432Node\\Quelmar\\Browser Editor\\1.0\\Options"};

std::string optionText(std::string_view name) {
  for (std::string_view path : kOptionsPaths) {
    if (std::optional<std::string> value = qm::registry::readString(qm::registry::Hive::LocalMachine, path, name))
      return *value;
  }
  return {};
}

std::string headerVariableName(std::string_view header) {
  std::string name = "HTTP_";
  for (char c : header) name += c == '-' ? '_' : qm::text::asciiUpper(c);
  return name;
}

// The host's server variable, with the page-level ones the host may not know filled in.
std::optional<std::string> serverVariableOf(const http::HttpExchange& exchange, std::string_view name) {
  if (auto value = exchange.serverVariable(name)) return value;
  const http::HttpRequest& request = exchange.request();
  if (name == "SCRIPT_NAME" || name == "URL" || name == "PATH_INFO") return request.path;
  if (name == "PATH_TRANSLATED") return request.filePath.string();
  if (name == "REMOTE_PORT") return std::to_string(request.remotePort);
  if (name == "SERVER_PROTOCOL") return request.httpVersion;
  if (name == "SERVER_PORT_SECURE") return std::string(request.https ? "1" : "0");
  if (name == "ALL_RAW") {
    std::string raw;
    for (const auto& h : request.headers) raw += h.name + ": " + h.value + "\r\n";
    return raw;
  }
  if (name.rfind("HTTP_", 0) == 0) {
    for (const auto& h : request.headers)
      if (headerVariableName(h.name) == name) return h.value;
  }
  return std::nullopt;
}

// An error's source or description as the error page and the log show it: at most this many
// bytes (a script may raise an error with a text of any length), cut at a whole character.
constexpr std::size_t kErrorTextBytes = 1024;
std::string clipped(std::string text) {
  if (text.size() <= kErrorTextBytes) return text;
  std::size_t end = kErrorTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

std::string hex(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(hr));
  return buffer;
}

// The texts of a page, as a script array value; a failure when memory runs out.
HRESULT textArray(const std::vector<std::string>& texts, com::Variant* out) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
  if (!array) return E_OUTOFMEMORY;
  com::Variant result = com::Variant::ArrayOf(array, VT_VARIANT);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    com::Variant text = com::Variant::FromUtf8(texts[i]);
    LONG at = static_cast<LONG>(i);
    if (text.Type() != VT_BSTR) return E_OUTOFMEMORY;
    if (const HRESULT hr = SafeArrayPutElement(array, &at, text.Get()); FAILED(hr)) return hr;
  }
  *out = std::move(result);
  return S_OK;
}

void writeHead(const AnswerState& answer, http::HttpResponse& response) {
  response.setStatus(answer.status, answer.statusText);
  for (const auto& header : answer.wireHeaders()) {
    if (equalsNoCase(header.name, "Content-Type"))
      response.setHeader(header.name, header.value);
    else
      response.addHeader(header.name, header.value);
  }
}

// Hands what the page marked as sent, and not handed over yet, to the client now.
void streamSent(AnswerState& answer, http::HttpResponse& response) {
  if (!response.streamed() && answer.streamedBytes == 0) writeHead(answer, response);
  response.write(std::string_view(answer.body).substr(answer.streamedBytes, answer.sentBytes - answer.streamedBytes));
  answer.streamedBytes = answer.sentBytes;
  response.flush();
  // A host that streams has what was sent: the page keeps only what it has not sent yet.
  if (!response.streamed()) return;
  answer.body.erase(0, answer.sentBytes);
  if (answer.body.capacity() > (1u << 20) && answer.body.size() < answer.body.capacity() / 4)
    answer.body.shrink_to_fit();
  answer.droppedBytes += answer.sentBytes;
  answer.sentBytes = answer.streamedBytes = 0;
}

void writeAnswer(const AnswerState& answer, http::HttpResponse& response) {
  if (!response.streamed()) writeHead(answer, response);
  response.write(std::string_view(answer.body).substr(std::min(answer.streamedBytes, answer.body.size())));
  response.end();
}

// What a host that makes the page wait for a slow client asks while it waits: the host's stop, and
// the page's budget as Server.ScriptTimeout sets it; once the page has ended, the budget it left.
class ClientWaitBounds {
 public:
  ClientWaitBounds(http::HttpResponse& response, PageContext& context, std::chrono::steady_clock::time_point start,
                   const std::atomic<bool>& stopping)
      : response_(response), context_(context), start_(start), stopping_(stopping) {
    response_.setGiveUp([this] { return stopping_.load() || std::chrono::steady_clock::now() >= budgetEnd(); });
  }
  ~ClientWaitBounds() {
    response_.setGiveUp([&stopping = stopping_, end = budgetEnd()] {
      return stopping.load() || std::chrono::steady_clock::now() >= end;
    });
  }
  ClientWaitBounds(const ClientWaitBounds&) = delete;
  ClientWaitBounds& operator=(const ClientWaitBounds&) = delete;

 private:
  std::chrono::steady_clock::time_point budgetEnd() const {
    LONG seconds = 0;
    context_.server()->get_ScriptTimeout(&seconds);
    return start_ + std::chrono::seconds(seconds);
  }
  http::HttpResponse& response_;
  PageContext& context_;
  const std::chrono::steady_clock::time_point start_;
  const std::atomic<bool>& stopping_;
};

// Sets up the C library's own heap before the first page runs, from the thread that starts the
// engine. The library makes its heap's bookkeeping at its first call, without a lock, and takes
// the calling thread for the one that owns the main heap: a process whose allocations all go to
// another allocator (a sanitizer's) reaches that first call with the trim after a large page, and
// two page threads trimming at once then both ran the set-up. One of them trimmed bins not yet
// made (a crash inside the trim), and both were counted as one owner of the main heap, so the
// second to end at the stop found no owner left (an abort of the whole host).
void prepareTrim() {
  static std::once_flag once;
  std::call_once(once, [] { malloc_trim(0); });
}

}  // namespace

// Pages compiled once (the page's text, then its script by the page's engine), kept while every
// file they were made of has the stamp it had when read; past the byte bound the least recently
// used go first. A page larger than the bound is not kept, nor one with a file changed so
// recently that a further change might keep its stamp (it is compiled again until it settles).
class CompiledPages {
 public:
  struct Page {
    CompiledPage page;
    std::shared_ptr<const script::CompiledScript> script;
    std::size_t codeBytes = 0;  // the length of the page's script text, which `script` keeps
    // The page's texts as the array each run is given: made once, only read afterwards (every
    // engine takes a copy or reads it in place, on any thread).
    com::Variant texts;
  };

  explicit CompiledPages(std::size_t byteLimit) : byteLimit_(byteLimit) {}

  // The kept page under `key` when none of its files changed; a page whose files changed goes.
  // `known` is the stamp of the file `knownFile` as the caller just found it, if it has one.
  std::shared_ptr<const Page> find(const std::string& key, const std::filesystem::path& knownFile,
                                   const std::optional<FileStamp>& known) {
    std::shared_ptr<const Page> page;
    {
      qm::MutexLock lock(mutex_);
      auto it = byKey_.find(key);
      if (it == byKey_.end()) return nullptr;
      page = it->second.page;
      ages_.splice(ages_.begin(), ages_, it->second.age);
    }
    for (const PageFile& file : page->page.files) {
      if ((known && file.path == knownFile ? known : stampOf(file.path)) == file.stamp) continue;
      qm::MutexLock lock(mutex_);
      auto it = byKey_.find(key);
      if (it != byKey_.end() && it->second.page == page) drop(it);
      return nullptr;
    }
    return page;
  }

  void keep(const std::string& key, std::shared_ptr<const Page> page) {
    for (const PageFile& file : page->page.files)
      if (!file.stamp || !file.settled) return;  // a file whose next change might not be seen
    const std::size_t bytes = bytesOf(*page) + 2 * key.capacity();
    qm::MutexLock lock(mutex_);
    if (bytes > byteLimit_) return;
    if (auto it = byKey_.find(key); it != byKey_.end()) drop(it);
    ages_.push_front(key);
    byKey_.emplace(key, Entry{std::move(page), ages_.begin(), bytes});
    bytes_ += bytes;
    while (bytes_ > byteLimit_) drop(byKey_.find(ages_.back()));
  }

 private:
  struct Entry {
    std::shared_ptr<const Page> page;
    std::list<std::string>::iterator age;
    std::size_t bytes;
  };

  static std::size_t bytesOf(const Page& page) {
    std::size_t bytes = sizeof(Page) + page.page.code.capacity() + (page.script ? page.script->sizeEstimate() : 0);
    // Each text twice: as written, and in UTF-16 (at most two bytes a byte) in the array.
    for (const std::string& text : page.page.texts)
      bytes += sizeof(text) + text.capacity() + sizeof(VARIANT) + 8 + 2 * text.size();
    for (const SourcePosition& line : page.page.lines) bytes += sizeof(line) + line.file.capacity();
    for (const PageFile& file : page.page.files) bytes += sizeof(file) + file.path.native().capacity();
    return bytes;
  }

  void drop(std::unordered_map<std::string, Entry>::iterator it) REQUIRES(mutex_) {
    bytes_ -= it->second.bytes;
    ages_.erase(it->second.age);
    byKey_.erase(it);
  }

  const std::size_t byteLimit_;
  qm::Mutex mutex_;
  std::unordered_map<std::string, Entry> byKey_ GUARDED_BY(mutex_);
  std::list<std::string> ages_ GUARDED_BY(mutex_);  // keys, most recently used first
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

bool localClientByOptions(const http::HttpRequest& request) {
  std::string forwarded;
  if (const std::string* h = request.header("X-Forwarded-For")) forwarded = *h;
  if (forwarded.empty())
    if (const std::string* h = request.header("X-Real-IP")) forwarded = *h;
  // A "Forwarded" header is not taken apart: such a request is never local by itself.
  if (forwarded.empty() && request.header("Forwarded")) forwarded = "unknown";
  std::string list = optionText("vrwsStatusPageAddresses");
  std::string trusted = list.empty() && forwarded.empty() ? std::string() : optionText("vrwsTrustedProxies");
  return qm::text::isLocalClient(request.remoteAddress, forwarded, list, trusted);
}

PageEngine::PageEngine(PageEngineOptions options)
    : options_(std::move(options)),
      sessions_(std::make_shared<SessionStore>(options_.sessionTimeoutMinutes, options_.clock,
                                               SessionStore::kDefaultMaxSessions, options_.sessionLimits)),
      compiled_(std::make_unique<CompiledPages>(options_.compiledPageBytes)) {
  // Blocks of a page's large texts and buffers are mapped on their own and go back to the system
  // when freed. Left to itself the C library raises that threshold to the largest block freed so
  // far, after which a page's large temporaries stay in a page thread's heap when the page ends,
  // though they never counted as the page's values (a loop of large replaces kept 70 MB).
  mallopt(M_MMAP_THRESHOLD, kMapAloneBytes);
  // Small blocks freed join their free neighbours at once instead of waiting in the C library's
  // fast lists: one left there at the top of an ended page thread's arena would keep all the free
  // memory below it, which the thread's end otherwise gives back.
  mallopt(M_MXFAST, 0);
  prepareTrim();
}

PageEngine::~PageEngine() = default;

bool PageEngine::handles(std::string_view path) const {
  return path.size() >= 4 && equalsNoCase(path.substr(path.size() - 4), ".asp");
}

void PageEngine::logLine(const std::string& line) const {
  if (options_.log)
    options_.log(line);
  else
    std::fprintf(stderr, "[pages] %s\n", line.c_str());
}

// Logs a page's script error and makes the text its client reads: the details for a local client,
// the generic page for others.
std::string PageEngine::scriptErrorText(const script::ScriptError& error, const SourcePosition& where,
                                        const http::HttpRequest& request, bool local) const {
  logLine(where.file + " line " + std::to_string(where.line) + ": " + error.source + " '" + hex(error.hr) +
          "': " + error.message + " (client " + request.remoteAddress + ")");
  if (!local) return kGenericErrorPage;
  return "<html><body><h1>Script error</h1><p>" + htmlEncode(error.source) + " '" + hex(error.hr) + "'</p><p>" +
         htmlEncode(error.message) + "</p><p>" + htmlEncode(where.file) + ", line " + std::to_string(where.line) +
         "</p></body></html>\n";
}

void PageEngine::handle(http::HttpExchange& exchange) {
  const http::HttpRequest& request = exchange.request();
  http::HttpResponse& response = exchange.response();
  auto local = [&]() {
    return options_.isLocalClient ? options_.isLocalClient(request) : localClientByOptions(request);
  };
  auto answerError = [&](int status, const std::string& publicText) {
    response.clear();
    response.setStatus(status);
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.write(publicText);
    response.end();
  };

  if (stopping_.load()) {
    answerError(503, kStoppingPage);
    return;
  }
  // The page's budget counts from here: reading and compiling its files take from it.
  const auto pageStart = std::chrono::steady_clock::now();
  // The same file may be a page of two sites, whose virtual includes differ. A kept page's file
  // is the regular file it was when compiled: it still has the same stamp.
  const std::string key = exchange.siteRoot().native() + '\n' + request.filePath.native();
  std::optional<FileStamp> known;
  if (request.fileStatus) known = stampOf(*request.fileStatus);
  std::shared_ptr<const CompiledPages::Page> kept = compiled_->find(key, request.filePath, known);
  std::shared_ptr<CompiledPages::Page> fresh;
  if (!kept) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(request.filePath, ec)) {
      answerError(404, kNotFoundPage);
      return;
    }
    fresh = std::make_shared<CompiledPages::Page>();
    PageCompileLimits limits;
    limits.maxBytes = options_.scriptMemoryLimit;
    limits.deadline = pageStart + std::chrono::seconds(options_.scriptTimeoutSeconds);
    limits.stopping = [this] { return stopping_.load(std::memory_order_relaxed); };
    try {
      fresh->page = compilePage(request.filePath, exchange.siteRoot(), limits);
    } catch (const PageLimitReached& e) {
      if (e.kind() == PageLimitReached::Kind::Stopped) {
        answerError(503, kStoppingPage);
        return;
      }
      // The page fails as a run past the same limit does.
      const bool timedOut = e.kind() == PageLimitReached::Kind::Time;
      script::ScriptError error;
      error.hr = timedOut ? script::kScriptTimedOut : kOutOfMemoryHr;
      error.source = "Page error";
      error.message = timedOut ? "Script timed out: the page took longer than its time limit allows to read."
                               : "Out of memory: the page's files take more than its memory limit allows.";
      answerError(500, scriptErrorText(error, e.where(), request, local()));
      return;
    } catch (const PageCompileError& e) {
      logLine(e.where().file + " line " + std::to_string(e.where().line) + ": " + e.what());
      // A page in another language is a fact about the page, not about the server: say it.
      bool language = std::string_view(e.what()).find("LANGUAGE") != std::string_view::npos;
      if (language || local())
        answerError(500, "<html><body><h1>Page error</h1><p>" + htmlEncode(e.what()) + "</p><p>" +
                             htmlEncode(e.where().file) + ", line " + std::to_string(e.where().line) +
                             "</p></body></html>\n");
      else
        answerError(500, kGenericErrorPage);
      return;
    }
  }
  const CompiledPage& page = kept ? kept->page : fresh->page;

  RequestData data;
  data.method = request.method;
  data.rawQuery = request.rawQuery;
  data.body = request.body;
  data.contentType = std::string(request.contentType());
  data.cookieHeader = std::string(request.cookieHeader());
  data.serverVariable = [&exchange](std::string_view name) { return serverVariableOf(exchange, name); };
  // Listed only for a page that enumerates them; most read one by name.
  data.listServerVariableNames = [&request] {
    std::vector<std::string> names(std::begin(kServerVariableNames), std::end(kServerVariableNames));
    for (const auto& h : request.headers) {
      std::string name = headerVariableName(h.name);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  };

  PageSetup setup;
  setup.mapPath = [&exchange](std::string_view virtualPath) -> std::optional<std::string> {
    auto mapped = exchange.mapPath(virtualPath);
    if (!mapped) return std::nullopt;
    return mapped->string();
  };
  setup.createObject = options_.createObject;
  setup.sessions = sessions_;
  setup.maxBodyBytes = options_.maxResponseBytes;
  setup.scriptTimeoutSeconds = options_.scriptTimeoutSeconds;
  setup.maxScriptTimeoutSeconds = options_.maxScriptTimeoutSeconds;
  setup.send = [&response](AnswerState& answer) { streamSent(answer, response); };

  // Goes after the page's engines and objects: the dictionaries the page left holding each other go.
  script::RuntimeObjectsScope madeObjects;
  PageContext context(std::move(data), std::move(setup));
  ClientWaitBounds waitBounds(response, context, pageStart, stopping_);
  script::ScriptError error;
  script::RunResult result;
  std::size_t peakScriptBytes = 0;
  const com::Variant& texts = kept ? kept->texts : fresh->texts;
  if (const HRESULT made = kept ? S_OK : textArray(page.texts, &fresh->texts); FAILED(made)) {
    // Without its texts the page cannot run: it fails as a run that ran out of memory does.
    result = script::RunResult::Failed;
    error.hr = made;
    error.source = page.language == PageLanguage::VBScript ? "VBScript runtime error" : "JScript runtime error";
    error.message = "Out of memory";
  } else {
    std::unique_ptr<script::ScriptEngine> engine;
    if (page.language == PageLanguage::VBScript) {
      script::VBScriptOptions scriptOptions;
      scriptOptions.memoryLimit = options_.scriptMemoryLimit;
      engine = script::createVBScriptEngine(scriptOptions);
    } else {
      // The page thread's kept heap, with a global object of the page's own.
      script::JScriptOptions scriptOptions;
      scriptOptions.memoryLimit = options_.scriptMemoryLimit;
      scriptOptions.reusedHeap = true;
      engine = script::createJScriptEngine(scriptOptions);
    }
    engine->addNamedObject("Request", context.request());
    engine->addNamedObject("Response", context.response());
    engine->addNamedObject("Server", context.server());
    engine->addNamedObject("Session", context.session());
    engine->putGlobal(page.textsName(), *texts.Get());
    // A stopping host ends the page as Response.End would.
    engine->setAbortCheck([this, &context] { return context.ended() || stopping_.load(std::memory_order_relaxed); });
    // Server.ScriptTimeout bounds the page, read again as the page changes it. The engine counts
    // from the start of its compile or run; what the page took before that comes off.
    auto phaseStart = std::chrono::steady_clock::now();
    engine->setTimeBudget([&context, &phaseStart, pageStart] {
      LONG seconds = 0;
      context.server()->get_ScriptTimeout(&seconds);
      const auto budget = std::chrono::milliseconds(std::chrono::seconds(seconds)) -
                          std::chrono::duration_cast<std::chrono::milliseconds>(phaseStart - pageStart);
      return std::max(budget, std::chrono::milliseconds(1));  // zero would be no limit at all
    });
    // The page's script compiled once, by the engine of its first request.
    std::shared_ptr<const script::CompiledScript> compiled =
        kept ? kept->script : engine->compile(page.code, request.path, &error);
    phaseStart = std::chrono::steady_clock::now();
    if (compiled) {
      if (fresh) {
        // The compiled script keeps the text it needs (for errors' source lines).
        fresh->codeBytes = fresh->page.code.size();
        std::string().swap(fresh->page.code);
        fresh->script = compiled;
        compiled_->keep(key, fresh);
      }
      result = engine->runCompiled(*compiled, &error);
    } else {
      // A page stopped while it compiled ends as a stopped run does.
      result = context.ended() || stopping_.load() ? script::RunResult::Aborted : script::RunResult::Failed;
    }
    peakScriptBytes = engine->memoryPeak();
    // Objects the page created end their page while the script's references still exist,
    // then the engine lets go of everything.
    context.endPage();
  }
  // A page that took much memory, to run or to compile, gives it back to the system (the C
  // library keeps freed memory in each page thread's arena otherwise).
  if (peakScriptBytes >= kTrimAfterBytes ||
      (kept ? kept->codeBytes : std::max(fresh->codeBytes, page.code.size())) >= kTrimAfterCodeBytes)
    malloc_trim(0);

  AnswerState& answer = context.answer();
  if (result == script::RunResult::Aborted && !context.ended() && stopping_.load()) {
    // Ended by the host's stop, not by the page: an unfinished page must not pass for a finished
    // one. What went out already stays all the client gets (the host then closes the connection);
    // otherwise the page answers as a request that came during the stop.
    if (!response.streamed())
      answerError(503, kStoppingPage);
    else
      response.cutShort();
    return;
  }
  if (result == script::RunResult::Failed) {
    error.source = clipped(std::move(error.source));
    error.message = clipped(std::move(error.message));
    std::string text = scriptErrorText(error, page.where(error.line), request, local());
    if (answer.headersSent) {
      // Part of the page already went out: the error text follows it.
      answer.body += text;
    } else {
      answer = AnswerState{};
      answer.status = 500;
      answer.statusText = "Internal Server Error";
      answer.body = text;
    }
  }
  writeAnswer(answer, response);
  // A page that sent part of its answer and ran out of time did not end as it meant to.
  if (result == script::RunResult::Failed && error.hr == script::kScriptTimedOut && answer.headersSent)
    response.cutShort();
}

}  // namespace qm::pages
