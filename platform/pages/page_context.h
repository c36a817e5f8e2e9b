// The page objects over one request: what they read (RequestData), what they build (AnswerState),
// and the scripting context that owns Request, Response, Server and Session for one page. The page
// engine fills RequestData from an HTTP exchange; the fakes fill it from memory. Not the HTTP side
// (page_engine.h) and not the session store's lifetime rules (session_store.h).
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/pages/page_objects.h"
#include "platform/pages/url_codec.h"

namespace qm::pages {

class SessionStore;

// What the page objects read of the request.
struct RequestData {
  std::string method = "GET";
  std::string rawQuery;      // without "?"
  std::string body;          // the request body as received
  std::string contentType;   // Content-Type of the body
  std::string cookieHeader;  // the Cookie header as received
  // A server variable by its gateway name (REMOTE_ADDR, HTTP_USER_AGENT, ...); nullopt when the
  // request has none of that name. `serverVariableNames` lists them for enumeration, or, when set,
  // `listServerVariableNames` answers the list the first time a page enumerates them. Both functions
  // are called only while the page context lives (its end lets go of them).
  std::function<std::optional<std::string>(std::string_view)> serverVariable;
  std::vector<std::string> serverVariableNames;
  std::function<std::vector<std::string>()> listServerVariableNames;
  std::vector<NameValue> clientCertificate;
};

// One cookie the answer sets.
struct AnswerCookie {
  std::string name;
  std::string value;               // the whole value (when no sub-keys)
  std::vector<NameValue> subkeys;  // in order of first assignment
  std::optional<double> expires;   // automation date, local time
  std::string domain;
  std::string path = "/";
  bool httpOnly = false;  // the session cookie: never readable by a page's scripts
  std::string sameSite;   // "Lax" for the session cookie; empty: not sent

  // The Set-Cookie header value: "name=value; expires=...; domain=...; path=/" (then "HttpOnly"
  // and "SameSite=..." where set).
  std::string headerValue() const;
};

// The answer the page objects build. Body bytes before `sentBytes` count as sent to the client
// (after Flush, or with buffering off): headers are fixed once anything was sent.
struct AnswerState {
  int status = 200;
  std::string statusText = "OK";
  std::string contentType = "text/html";
  std::string charset;
  std::vector<NameValue> headers;  // from AddHeader, in order
  std::vector<AnswerCookie> cookies;
  std::string body;
  std::size_t sentBytes = 0;
  std::size_t streamedBytes = 0;  // of those, handed to the client by PageSetup::send
  // Bytes a host that streams took and that were dropped from the front of `body` (a page streaming
  // a large answer does not keep it all); they still count against the answer's size limit.
  std::size_t droppedBytes = 0;
  bool headersSent = false;
  bool buffer = true;
  bool ended = false;
  std::optional<std::time_t> expiresAt;  // from Expires or ExpiresAbsolute, whichever came last
  std::optional<double> expiresAbsolute;
  std::optional<LONG> expiresMinutes;

  AnswerCookie* findCookie(std::string_view name);
  // The headers as they go on the wire, Content-Type, Expires and Set-Cookie included.
  std::vector<NameValue> wireHeaders() const;
};

// Failures to inject, by "<Object>.<Member>" ("Response.ExpiresAbsolute", "Request.Cookies",
// "Cookies.Item", "Server.URLEncode"). A member listed answers its HRESULT (with error info) instead
// of running. `calls` counts every member call by the same names.
struct FaultPlan {
  qm::Mutex lock;
  std::map<std::string, HRESULT> failures GUARDED_BY(lock);
  std::map<std::string, int> calls GUARDED_BY(lock);

  // S_OK or the injected failure (error info set) for `member`; counts the call.
  [[nodiscard]] HRESULT check(const char* member);
};

// Creates a COM object by ProgID for Server.CreateObject; the default asks the COM layer.
using ObjectFactory = std::function<HRESULT(std::string_view progId, IDispatch** object)>;

struct PageSetup {
  std::function<std::optional<std::string>(std::string_view virtualPath)> mapPath;  // Server.MapPath
  ObjectFactory createObject;              // empty: CLSIDFromProgID + CoCreateInstance
  std::shared_ptr<SessionStore> sessions;  // null: Session answers E_FAIL
  std::shared_ptr<FaultPlan> faults;       // null in production
  // Sends the answer's sent part (headers, then body up to sentBytes) to the client at once, when
  // Response.Flush runs or buffering is off; empty: the whole answer goes out after the page.
  std::function<void(AnswerState& answer)> send;
  std::size_t maxBodyBytes = 0;      // larger bodies fail the page; 0: no limit
  LONG scriptTimeoutSeconds = 90;    // Server.ScriptTimeout until the page changes it
  LONG maxScriptTimeoutSeconds = 0;  // the most a page may set it to (a larger value is taken as this); 0: no cap
};

// The scripting context of one page: owns the four page objects and the objects the page created
// with Server.CreateObject. endPage() calls their OnEndPage and drops every reference; it runs
// once (the destructor runs it when nobody did).
class PageContext {
 public:
  PageContext(RequestData request, PageSetup setup);
  ~PageContext();
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  IScriptingContext* context() const;
  IRequest* request() const;
  IResponse* response() const;
  IServer* server() const;
  ISessionObject* session() const;

  AnswerState& answer();
  // True once Response.End (or Redirect) ran: the page stops.
  bool ended() const;
  // OnEndPage of created objects, in creation order; then every object lets go of the page.
  void endPage();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<struct PageObjects> objects_;
};

}  // namespace qm::pages
