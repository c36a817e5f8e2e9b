// Page objects for tests of components that take a scripting context (the detection component's
// OnStartPage and everything it reads and writes): the real Request, Response, Server and Session
// over a request described in memory, with failures injected by member name and the answer laid
// open for checks. No HTTP and no script engine are involved.
//
//   FakePage page;
//   page.userAgent("Mozilla/5.0 ...").query("vnjs=1&a=%u00e9").cookies("c=k1=v1&k2=v2");
//   page.failOn("Response.ExpiresAbsolute", E_FAIL);
//   component->OnStartPage(page.context());
//   ... page.body(), page.header("Expires"), page.setCookies(), page.calls("Response.End")
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pages/page_context.h"

namespace qm::pages {

class FakePage {
 public:
  FakePage();
  ~FakePage();
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  // The request, described before the first use of the objects.
  FakePage& method(std::string method);
  FakePage& query(std::string rawQuery);
  // A posted form: method POST, content type application/x-www-form-urlencoded.
  FakePage& form(std::string body);
  FakePage& body(std::string body, std::string contentType);
  FakePage& cookies(std::string cookieHeader);
  FakePage& serverVariable(std::string name, std::string value);  // REMOTE_ADDR, HTTPS ...
  FakePage& header(std::string name, std::string value);          // also HTTP_<NAME>
  FakePage& userAgent(std::string userAgent);                     // HTTP_USER_AGENT
  FakePage& clientCertificate(std::string name, std::string value);
  // Server.MapPath of "/a/b" gives root + "/a/b".
  FakePage& siteRoot(std::string root);
  // Server.CreateObject(progId) answers from `factory` (other ProgIDs: COM activation).
  FakePage& object(std::string progId, std::function<HRESULT(IDispatch** object)> factory);
  FakePage& sessions(std::shared_ptr<SessionStore> store);

  // Failure injection; may change at any time. Member names are "<Object>.<Member>":
  // ScriptingContext.Request/Response/Server/Session, Request.Item/QueryString/Form/Cookies/
  // ServerVariables/ClientCertificate, QueryString.Item, Form.Item, ServerVariables.Item,
  // ClientCertificate.Item, Cookies.Item (request cookies), Cookie.Item (a cookie's sub-keys),
  // Response.Write/BinaryWrite/End/Clear/Flush/Buffer/ContentType/Expires/ExpiresAbsolute/
  // AddHeader/Cookies/Redirect/Status, ResponseCookies.Item, WriteCookie.Item/Expires/Domain,
  // Server.CreateObject/MapPath/HTMLEncode/URLEncode, Session.Value.
  FakePage& failOn(std::string member, HRESULT hr);
  void clearFailures();
  // How often a member (same names) was called, failing or not.
  int calls(const std::string& member);

  // The objects (built on first use).
  IScriptingContext* context();
  IRequest* request();
  IResponse* response();
  IServer* server();
  ISessionObject* session();

  // The answer as built so far.
  AnswerState& answer();
  const std::string& body();
  // The first header of that name as it would go on the wire ("" when none): Content-Type,
  // Expires, AddHeader's, Location ...
  std::string header(const std::string& name);
  std::vector<std::string> headers(const std::string& name);
  std::vector<std::string> setCookies();
  bool ended();

  // Ends the page: OnEndPage of objects made with Server.CreateObject.
  void endPage();

 private:
  PageContext& page();

  RequestData request_;
  std::map<std::string, std::string> variables_;
  std::string root_ = "/site";
  std::map<std::string, std::function<HRESULT(IDispatch**)>> factories_;
  std::shared_ptr<SessionStore> sessions_;
  std::shared_ptr<FaultPlan> faults_;
  std::unique_ptr<PageContext> page_;
};

}  // namespace qm::pages
