// In-memory page objects for tests (see fake_page_objects.h).
#include "platform/pages/fake_page_objects.h"

#include <algorithm>

#include "platform/base/thread_annotations.h"
#include "platform/pages/session_store.h"
#include "platform/base/ascii.h"

namespace qm::pages {

// Collects a described request through chained setters and turns it into a real PageContext when
// an object or the answer is first asked for. The setters for method, query, body and cookies
// write both request_, which keeps the raw parts, and variables_, which answers server variables,
// so both views agree. page() copies these, the root and the factories, so setter calls made after
// it do not reach the built page. The fault plan is shared instead, which lets failures change
// while the page lives, and a shared session store lets several pages meet the same visitor.
FakePage::FakePage() : sessions_(std::make_shared<SessionStore>()), faults_(std::make_shared<FaultPlan>()) {
  variables_["REQUEST_METHOD"] = "GET";
  variables_["REMOTE_ADDR"] = "127.0.0.1";
  variables_["REMOTE_HOST"] = "127.0.0.1";
  variables_["SERVER_NAME"] = "localhost";
  variables_["SERVER_PORT"] = "80";
  variables_["HTTPS"] = "off";
  variables_["URL"] = "/default.asp";
  variables_["SCRIPT_NAME"] = "/default.asp";
  variables_["PATH_INFO"] = "/default.asp";
  variables_["QUERY_STRING"] = "";
}

FakePage::~FakePage() = default;

FakePage& FakePage::method(std::string method) {
  variables_["REQUEST_METHOD"] = method;
  request_.method = std::move(method);
  return *this;
}
FakePage& FakePage::query(std::string rawQuery) {
  variables_["QUERY_STRING"] = rawQuery;
  request_.rawQuery = std::move(rawQuery);
  return *this;
}
FakePage& FakePage::form(std::string body) {
  method("POST");
  return this->body(std::move(body), "application/x-www-form-urlencoded");
}
FakePage& FakePage::body(std::string body, std::string contentType) {
  variables_["CONTENT_TYPE"] = contentType;
  // The size is taken before the body is moved away below; "a=1&b=2" gives 7.
  variables_["CONTENT_LENGTH"] = std::to_string(body.size());
  request_.body = std::move(body);
  request_.contentType = std::move(contentType);
  return *this;
}
FakePage& FakePage::cookies(std::string cookieHeader) {
  variables_["HTTP_COOKIE"] = cookieHeader;
  request_.cookieHeader = std::move(cookieHeader);
  return *this;
}
FakePage& FakePage::serverVariable(std::string name, std::string value) {
  variables_[std::move(name)] = std::move(value);
  return *this;
}
FakePage& FakePage::header(std::string name, std::string value) {
  std::string variable = "HTTP_";
  // "User-Agent" becomes HTTP_USER_AGENT.
  for (char c : name) variable += c == '-' ? '_' : qm::text::asciiUpper(c);
  // The request's cookies are read from request_.cookieHeader, so a Cookie header must go through
  // cookies() to set both places.
  if (variable == "HTTP_COOKIE") return cookies(std::move(value));
  variables_[variable] = std::move(value);
  return *this;
}
FakePage& FakePage::userAgent(std::string userAgent) {
  return header("User-Agent", std::move(userAgent));
}
FakePage& FakePage::clientCertificate(std::string name, std::string value) {
  request_.clientCertificate.push_back({std::move(name), std::move(value)});
  return *this;
}
FakePage& FakePage::siteRoot(std::string root) {
  root_ = std::move(root);
  return *this;
}
FakePage& FakePage::object(std::string progId, std::function<HRESULT(IDispatch**)> factory) {
  factories_[std::move(progId)] = std::move(factory);
  return *this;
}
FakePage& FakePage::sessions(std::shared_ptr<SessionStore> store) {
  sessions_ = std::move(store);
  return *this;
}

FakePage& FakePage::failOn(std::string member, HRESULT hr) {
  // The built page shares this plan, and FaultPlan::check reads it under the same lock.
  qm::MutexLock guard(faults_->lock);
  faults_->failures[std::move(member)] = hr;
  return *this;
}
void FakePage::clearFailures() {
  qm::MutexLock guard(faults_->lock);
  faults_->failures.clear();
}
int FakePage::calls(const std::string& member) {
  qm::MutexLock guard(faults_->lock);
  auto it = faults_->calls.find(member);
  // A member that was never called has no entry and counts as 0; find() keeps the question from
  // adding one.
  return it == faults_->calls.end() ? 0 : it->second;
}

PageContext& FakePage::page() {
  if (page_) return *page_;
  RequestData data = request_;
  auto variables = variables_;
  // The lambda owns a copy of the variables, so it stays valid on its own and sees no later setter
  // call.
  data.serverVariable = [variables](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : variables)
      if (equalsNoCase(key, name)) return value;
    // Reached only when no variable bears this name, so a test can set its own ALL_HTTP. Otherwise
    // the text has one "NAME:value" line per HTTP_ variable; the underscore in the prefix keeps
    // HTTPS out.
    if (name == "ALL_HTTP") {
      std::string all;
      for (const auto& [key, value] : variables)
        if (key.rfind("HTTP_", 0) == 0) all += key + ":" + value + "\n";
      return all;
    }
    return std::nullopt;
  };
  for (const auto& [key, value] : variables_) data.serverVariableNames.push_back(key);
  PageSetup setup;
  std::string root = root_;
  setup.mapPath = [root](std::string_view path) -> std::optional<std::string> {
    std::string p(path);
    // Two dots are refused anywhere, even within a name like "/a..b"; Server.MapPath answers
    // nullopt with E_INVALIDARG.
    if (p.find("..") != std::string::npos) return std::nullopt;
    // With root "/site", "a/b" gives "/site/a/b" and an empty path gives "/site/".
    if (p.empty() || p[0] != '/') p = "/" + p;
    return root + p;
  };
  auto factories = factories_;
  setup.createObject = [factories](std::string_view progId, IDispatch** object) -> HRESULT {
    // Server.CreateObject comes here only after the script runtime answers CO_E_CLASSSTRING, so a
    // factory cannot replace an object the runtime makes itself.
    for (const auto& [name, factory] : factories)
      if (equalsNoCase(name, progId)) return factory(object);
    return com::CreateInstanceByProgId(progId, IID_IDispatch, reinterpret_cast<void**>(object));
  };
  setup.sessions = sessions_;
  setup.faults = faults_;
  page_ = std::make_unique<PageContext>(std::move(data), std::move(setup));
  return *page_;
}

IScriptingContext* FakePage::context() {
  return page().context();
}
IRequest* FakePage::request() {
  return page().request();
}
IResponse* FakePage::response() {
  return page().response();
}
IServer* FakePage::server() {
  return page().server();
}
ISessionObject* FakePage::session() {
  return page().session();
}
AnswerState& FakePage::answer() {
  return page().answer();
}
const std::string& FakePage::body() {
  return answer().body;
}
bool FakePage::ended() {
  return page().ended();
}

std::vector<std::string> FakePage::headers(const std::string& name) {
  std::vector<std::string> values;
  for (const auto& h : answer().wireHeaders())
    if (equalsNoCase(h.name, name)) values.push_back(h.value);
  return values;
}
std::string FakePage::header(const std::string& name) {
  auto values = headers(name);
  return values.empty() ? std::string() : values.front();
}
std::vector<std::string> FakePage::setCookies() {
  return headers("Set-Cookie");
}

void FakePage::endPage() {
  page().endPage();
}

}  // namespace qm::pages
