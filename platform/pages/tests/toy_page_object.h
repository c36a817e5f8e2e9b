// A toy component for page tests: records OnStartPage and OnEndPage, and on OnStartPage takes
// Request, Response and Server from the context the way the detection component does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/pages/page_objects.h"

inline constexpr IID IID_IToyPageObject = qm::com::MakeGuid("{3C5D1E7A-8B2F-4E61-9D0C-7A1B2C3D4E5F}");
struct IToyPageObject : IDispatch {
 protected:
  ~IToyPageObject() = default;
};
QM_INTERFACE_IID(IToyPageObject, IID_IToyPageObject);

// A gate a page can wait at (Toy.WaitAtGate) until the test opens it; it opens by itself after 30
// seconds so that a failing test cannot hang.
struct ToyGate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  bool waiting = false;

  void wait() {
    std::unique_lock guard(lock);
    waiting = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(30), [this] { return open; });
  }
  void waitForWaiter() {
    std::unique_lock guard(lock);
    changed.wait_for(guard, std::chrono::seconds(30), [this] { return waiting; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  void reset() {
    std::lock_guard guard(lock);
    open = waiting = false;
  }
};
inline ToyGate toyGate;

class ToyPageObject : public qm::com::ComObject<ToyPageObject, qm::com::DispatchImpl<ToyPageObject, IToyPageObject>> {
 public:
  static const qm::com::DispatchTable<ToyPageObject>& DispatchMembers() {
    static const qm::com::DispMember<ToyPageObject> members[] = {
        {"OnStartPage",
         1,
         DISPATCH_METHOD,
         {{"context", VT_UNKNOWN}},
         [](ToyPageObject& t, qm::com::DispCall& c) { return t.start(c.Unknown(0)); }},
        {"OnEndPage",
         2,
         DISPATCH_METHOD,
         {},
         [](ToyPageObject& t, qm::com::DispCall&) {
           t.record("end");
           t.request = nullptr;
           t.response = nullptr;
           t.server = nullptr;
           return S_OK;
         }},
        {"UserAgent",
         3,
         DISPATCH_PROPERTYGET,
         {},
         [](ToyPageObject& t, qm::com::DispCall& c) { return c.SetResult(qm::com::Variant::FromUtf8(t.userAgent)); }},
        // Writes through the page's own Response, as the component does.
        {"Say",
         4,
         DISPATCH_METHOD,
         {{"text", VT_BSTR}},
         [](ToyPageObject& t, qm::com::DispCall& c) {
           if (!t.response) return qm::com::SetComError("Toy", "No page.", E_FAIL);
           qm::com::Variant text(qm::com::BstrView(c.Bstr(0)));
           return t.response->Write(*text.Get());
         }},
        {"EndResponse",
         5,
         DISPATCH_METHOD,
         {},
         [](ToyPageObject& t, qm::com::DispCall&) { return t.response ? t.response->End() : E_FAIL; }},
        {"WaitAtGate",
         6,
         DISPATCH_METHOD,
         {},
         [](ToyPageObject&, qm::com::DispCall&) {
           toyGate.wait();
           return S_OK;
         }},
    };
    static const qm::com::DispatchTable<ToyPageObject> table(members);
    return table;
  }

  HRESULT start(IUnknown* unknown) {
    record("start");
    if (failStart) return qm::com::SetComError("Toy", "The toy refused the page.", E_ACCESSDENIED);
    if (!unknown) return E_POINTER;
    qm::com::ComPtr<IScriptingContext> context;
    HRESULT hr = unknown->QueryInterface(IID_PPV_ARGS(&context));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = context->get_Request(&request))) return hr;
    if (FAILED(hr = context->get_Response(&response))) return hr;
    if (FAILED(hr = context->get_Server(&server))) return hr;
    qm::com::ComPtr<IRequestDictionary> variables;
    if (SUCCEEDED(request->get_ServerVariables(&variables))) {
      qm::com::Variant name = qm::com::Variant::FromUtf8("HTTP_USER_AGENT");
      qm::com::Variant value;
      if (SUCCEEDED(variables->get_Item(*name.Get(), value.Get())) && SUCCEEDED(value.ChangeType(VT_BSTR)))
        userAgent = qm::com::BstrToUtf8(value->bstrVal);
    }
    return S_OK;
  }

  // What the page told the object so far, once it holds `count` events or after 10 seconds: a page's
  // answer may reach its client before the page has ended its objects.
  std::vector<std::string> EventsOnceThereAre(std::size_t count) {
    std::unique_lock guard(eventsLock_);
    eventsChanged_.wait_for(guard, std::chrono::seconds(10), [&] { return events.size() >= count; });
    return events;
  }

  std::vector<std::string> events;
  std::string userAgent;
  bool failStart = false;
  qm::com::ComPtr<IRequest> request;
  qm::com::ComPtr<IResponse> response;
  qm::com::ComPtr<IServer> server;

 private:
  void record(const char* event) {
    std::lock_guard guard(eventsLock_);
    events.push_back(event);
    eventsChanged_.notify_all();
  }

  std::mutex eventsLock_;
  std::condition_variable eventsChanged_;
};
