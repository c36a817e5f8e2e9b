// The page objects over one request (see page_context.h): Server, Session, the scripting context
// and the page that owns them; Request and Response live in request_objects.cpp and
// response_objects.cpp. Each object is a COM object whose IDispatch comes from a member table and
// whose C++ interface (page_objects.h) components call directly.
#include "platform/base/thread_annotations.h"
#include "platform/pages/internal/page_objects_internal.h"
#include "platform/pages/session_store.h"
#include "platform/script/script_engine.h"
#include "platform/base/ascii.h"

namespace qm::pages {

// Builds the Server, Session and scripting context objects of one page, runs their calls and ends
// the page. The objects share one State with the request, the setup, the answer and the visitor's
// session, so a change made through one is seen by the others. Calls that tests can make fail pass
// a fault check first, which counts them and may return an injected error. Session calls must
// bind() before they touch the record, since binding finds or creates it. PageContext creates the
// objects together, and endPage() later calls OnEndPage on what Server.CreateObject made and lets
// those objects go.
HRESULT FaultPlan::check(const char* member) {
  qm::MutexLock guard(lock);
  ++calls[member];
  auto it = failures.find(member);
  if (it == failures.end()) return S_OK;
  // The entry stays in the plan, so the failure repeats on each call until it is cleared or
  // replaced.
  return com::SetComError("Fake page objects", std::string("Injected failure of ") + member + ".", it->second);
}

namespace {

using namespace detail;

// --- Server -------------------------------------------------------------------------------------

class Server : public com::ComObject<Server, com::DispatchImpl<Server, IServer>> {
 public:
  // timeout_ reads the member state_, since the parameter has been moved from; this relies on
  // state_ being declared before timeout_.
  explicit Server(StatePtr state) : state_(std::move(state)), timeout_(state_->setup.scriptTimeoutSeconds) {}
  static const com::DispatchTable<Server>& DispatchMembers();

  // Creates the object, lets it see the page through OnStartPage, and only then records it and
  // hands it out. The caller's pointer stays null on each failure after the first check.
  HRESULT CreateObject(BSTR progId, IDispatch** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (HRESULT hr = state_->fault("Server.CreateObject"); FAILED(hr)) return hr;
    std::string name = com::BstrToUtf8(progId);
    com::ComPtr<IDispatch> created;
    HRESULT hr = script::createRuntimeObject(name, created.ReleaseAndGetAddressOf());
    // Only CO_E_CLASSSTRING means that the runtime does not know the name. Another failure is
    // reported as it is, without a second try through the hook or COM.
    if (hr == CO_E_CLASSSTRING)
      hr = state_->setup.createObject
               ? state_->setup.createObject(name, created.ReleaseAndGetAddressOf())
               : com::CreateInstanceByProgId(name, IID_IDispatch,
                                             reinterpret_cast<void**>(created.ReleaseAndGetAddressOf()));
    // A success code without an object also counts as a failure and is reported as E_FAIL.
    if (FAILED(hr) || !created) {
      if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING)
        return fail("Server object", "Invalid class string: \"" + name + "\" is not a registered ProgID.", hr);
      return fail("Server object", "Server.CreateObject failed for \"" + name + "\".", FAILED(hr) ? hr : E_FAIL);
    }
    // The page hook's id, found once per class of objects that keep their ids.
    static const com::DispIdMemo onStartPage;
    DISPID id = DISPID_UNKNOWN;
    // Objects without OnStartPage are accepted as they are. The context is null once the page has
    // ended, so an object created after that gets no hook call.
    if (state_->context && SUCCEEDED(onStartPage.Find(created.Get(), std::string_view("OnStartPage"), &id))) {
      com::Variant context = com::Variant::Unknown(state_->context);
      EXCEPINFO info{};
      hr = com::InvokeDispatch(created.Get(), id, DISPATCH_METHOD, std::span<const VARIANT>(context.Get(), 1), nullptr,
                               &info);
      if (FAILED(hr)) {
        // The description is copied out before ClearExcepInfo frees it.
        std::string why = com::BstrToUtf8(info.bstrDescription);
        // DISP_E_EXCEPTION says only that the details are in info, so the object's own code
        // replaces it when there is one.
        if (hr == DISP_E_EXCEPTION && info.scode) hr = info.scode;
        com::ClearExcepInfo(&info);
        // Returning here drops the only reference held in this method, and the object, never
        // listed in created, gets no OnEndPage.
        return fail("Server object",
                    "The object \"" + name + "\" failed in OnStartPage" + (why.empty() ? "." : ": " + why), hr);
      }
      com::ClearExcepInfo(&info);
    }
    // The page keeps its own reference, so the object lives until endPage() even if the script
    // lets go of it earlier.
    state_->created.push_back(created);
    *object = created.Detach();
    return S_OK;
  }
  HRESULT MapPath(BSTR path, BSTR* physical) override {
    if (!physical) return E_POINTER;
    *physical = nullptr;
    if (HRESULT hr = state_->fault("Server.MapPath"); FAILED(hr)) return hr;
    // Without a mapping hook, no path can be mapped and each call ends in the error below.
    std::optional<std::string> mapped =
        state_->setup.mapPath ? state_->setup.mapPath(com::BstrToUtf8(path)) : std::nullopt;
    if (!mapped)
      return fail("Server object", "The Path parameter for MapPath must be a virtual path inside the site.",
                  E_INVALIDARG);
    return putBstr(physical, *mapped);
  }
  HRESULT HTMLEncode(BSTR text, BSTR* encoded) override {
    if (HRESULT hr = state_->fault("Server.HTMLEncode"); FAILED(hr)) return hr;
    return putBstr(encoded, htmlEncode(com::BstrToUtf8(text)));
  }
  HRESULT URLEncode(BSTR text, BSTR* encoded) override {
    if (HRESULT hr = state_->fault("Server.URLEncode"); FAILED(hr)) return hr;
    return putBstr(encoded, urlEncode(com::BstrToUtf8(text)));
  }
  HRESULT get_ScriptTimeout(LONG* seconds) override {
    if (!seconds) return E_POINTER;
    *seconds = timeout_;
    return S_OK;
  }
  HRESULT put_ScriptTimeout(LONG seconds) override {
    if (seconds <= 0) return fail("Server object", "ScriptTimeout must be a positive number of seconds.", E_INVALIDARG);
    const LONG cap = state_->setup.maxScriptTimeoutSeconds;
    // A value above the cap is lowered to it without an error, and a cap of zero or less means no
    // cap. With a cap of 600, 900 becomes 600 and 30 stays 30.
    timeout_ = cap > 0 && seconds > cap ? cap : seconds;
    return S_OK;
  }

 private:
  StatePtr state_;
  LONG timeout_;
};

// The two ScriptTimeout rows share one id and are told apart by their dispatch flags. A method
// added to the class is out of reach for scripts until it has a row here.
const com::DispatchTable<Server>& Server::DispatchMembers() {
  static const com::DispMember<Server> members[] = {
      {"CreateObject",
       1,
       DISPATCH_METHOD,
       {{"progId", VT_BSTR}},
       [](Server& s, com::DispCall& c) { return resultOf(c, &Server::CreateObject, s); }},
      {"MapPath",
       2,
       DISPATCH_METHOD,
       {{"path", VT_BSTR}},
       [](Server& s, com::DispCall& c) { return resultOf(c, &Server::MapPath, s); }},
      {"HTMLEncode",
       3,
       DISPATCH_METHOD,
       {{"text", VT_BSTR}},
       [](Server& s, com::DispCall& c) { return resultOf(c, &Server::HTMLEncode, s); }},
      {"URLEncode",
       4,
       DISPATCH_METHOD,
       {{"text", VT_BSTR}},
       [](Server& s, com::DispCall& c) { return resultOf(c, &Server::URLEncode, s); }},
      {"ScriptTimeout",
       5,
       DISPATCH_PROPERTYGET,
       {},
       [](Server& s, com::DispCall& c) { return resultOf(c, &Server::get_ScriptTimeout, s); }},
      {"ScriptTimeout",
       5,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_I4}},
       [](Server& s, com::DispCall& c) { return s.put_ScriptTimeout(c.I4(0)); }},
  };
  static const com::DispatchTable<Server> table(members);
  return table;
}

// --- Session ------------------------------------------------------------------------------------

// The visitor's values, which Session and Session.Contents both read and write.
class SessionValues {
 public:
  explicit SessionValues(StatePtr state) : state_(std::move(state)) {}

  // Finds the visitor's session through the session cookie, or starts one and sets the cookie.
  HRESULT bind() {
    // A page stays with the session it first bound, which also keeps a second call from adding
    // another cookie.
    if (state_->session) return S_OK;
    if (!state_->setup.sessions) return fail("Session object", "Sessions are not available on this server.", E_FAIL);
    // Each cookie of that name is tried, so one with an unknown id does not hide a later one that
    // is still valid.
    for (const auto& c : state_->cookiePairs())
      if (c.name == kSessionCookieName)
        if (auto found = state_->setup.sessions->find(c.value)) {
          state_->session = found;
          return S_OK;
        }
    state_->session = state_->setup.sessions->create();
    // Once the headers have gone out, no cookie can follow. The new session still serves this
    // page, but the visitor's next request will not carry its id.
    if (!state_->answer.headersSent) {
      AnswerCookie cookie;
      cookie.name = kSessionCookieName;
      cookie.value = state_->session->id;
      cookie.httpOnly = true;
      cookie.sameSite = "Lax";
      state_->answer.cookies.push_back(cookie);
    }
    return S_OK;
  }
  // Dereferences the session unchecked, so bind() must have succeeded before; read(), write() and
  // nameAt() need the same.
  SessionRecord& record() { return *state_->session; }
  State& state() { return *state_; }

  // An unknown name is no error and leaves *value untouched, so callers initialize it to EMPTY
  // first. The lock is held during the copy because another page of the same visitor may be
  // writing.
  HRESULT read(const std::string& name, VARIANT* value) {
    SessionRecord& record = *state_->session;
    qm::MutexLock guard(record.lock);
    auto it = record.values.find(lower(name));
    if (it == record.values.end()) return S_OK;
    return VariantCopy(value, it->second.Get());
  }
  // Sets a value; EMPTY removes it.
  HRESULT write(const std::string& name, const VARIANT& value) {
    com::Variant copy;
    // Follows a by-reference value to what it points at, so the session keeps its own copy and no
    // pointer into a script variable. Copying and the object check both come before the lock.
    HRESULT hr = VariantCopyInd(copy.Get(), &value);
    if (FAILED(hr)) return hr;
    if (holdsObject(*copy.Get(), 0))
      return fail("Session object",
                  "Session values cannot hold objects, in arrays neither; store their values instead.", E_INVALIDARG);
    SessionRecord& record = *state_->session;
    qm::MutexLock guard(record.lock);
    std::string key = lower(name);
    auto old = record.values.find(key);
    // An entry takes its value and its name (kept twice: as the key and as first written).
    auto namesAt = record.names.find(key);
    // A known name is charged with its stored spelling, not the one passed now, so the amount
    // taken off equals the amount once added.
    const std::size_t entry = sessionEntryBytes(key, namesAt == record.names.end() ? name : *namesAt->second);
    const std::size_t oldBytes = old == record.values.end() ? 0 : entry + sessionValueBytes(*old->second.Get());
    // Suppose the entry costs 40, the old value 10 and the new one 30: the change is from 50 to
    // 70, so 20 more are needed. EMPTY makes the new size 0 and gives back all 50; for a name not
    // held, both sizes are 0.
    const std::size_t newBytes = copy.Type() == VT_EMPTY ? 0 : entry + sessionValueBytes(*copy.Get());
    if (newBytes > oldBytes) {
      const std::size_t grows = newBytes - oldBytes;
      // Both limits are checked before anything is stored, so a refused write leaves the old value
      // and the counts as they were.
      if (record.bytes + grows > record.limits.sessionBytes)
        return fail("Session object",
                    "The session's values would take more than the " + std::to_string(record.limits.sessionBytes) +
                        " bytes a session may hold.",
                    E_OUTOFMEMORY);
      if (record.storeBytes) {
        std::size_t total = *record.storeBytes;
        // The record's lock does not cover other sessions, which may change the total meanwhile. A
        // failed exchange reloads total, so the limit is checked again with the fresh figure and
        // two sessions cannot both take the last free bytes.
        do {
          if (total + grows > record.limits.totalBytes)
            return fail("Session object",
                        "The values of all sessions would take more than the " +
                            std::to_string(record.limits.totalBytes) + " bytes the server keeps for sessions.",
                        E_OUTOFMEMORY);
        } while (!record.storeBytes->compare_exchange_weak(total, total + grows));
      }
    } else if (record.storeBytes) {
      *record.storeBytes -= oldBytes - newBytes;
    }
    // Adding first keeps the unsigned sum from dipping below zero: 100 + 20 - 50 gives 70.
    record.bytes = record.bytes + newBytes - oldBytes;
    if (copy.Type() == VT_EMPTY) {
      record.values.erase(key);
      if (namesAt != record.names.end()) {
        // The names entry holds the position in order, so the list element must go first; erasing
        // the entry before it would lose that position.
        record.order.erase(namesAt->second);
        record.names.erase(namesAt);
      }
    } else {
      record.values[key] = std::move(copy);
      // Setting a known name again keeps its place and first spelling. A name that was removed and
      // then set goes to the end.
      if (namesAt == record.names.end()) record.names.emplace(key, record.order.insert(record.order.end(), name));
    }
    return S_OK;
  }
  // The name of the value at a 1-based place in the order the values were set, if there is one.
  std::optional<std::string> nameAt(LONG index) {
    SessionRecord& record = *state_->session;
    qm::MutexLock guard(record.lock);
    // Testing for less than 1 first also keeps a negative index from being cast to a huge unsigned
    // number. Index 1 advances by 0 and gives the first name.
    if (index < 1 || static_cast<std::size_t>(index) > record.order.size()) return std::nullopt;
    return *std::next(record.order.begin(), index - 1);
  }
  // The name a key argument stands for: itself, or the name at its index (DISP_E_BADINDEX when none).
  HRESULT nameOf(const Key& key, std::string* name) {
    // A name is passed on without a look at whether the session holds it; read and write deal with
    // unknown names themselves.
    if (!key.isIndex) {
      *name = key.name;
      return S_OK;
    }
    // nameAt returns a copy and releases the lock, so the name stays usable even if another page
    // removes the value before it is read.
    auto at = nameAt(key.index);
    if (!at) return fail("Session object", "Index out of range.", DISP_E_BADINDEX);
    *name = *at;
    return S_OK;
  }

 private:
  // Only ASCII letters are folded: "Cart" and "CART" are one value, while names that differ in the
  // case of other letters stay apart.
  static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return qm::text::asciiLower(c); });
    return s;
  }
  // An object anywhere in a value: itself, or an element of an array (of arrays ...). Arrays nested
  // deeper than a page would build count as objects, so the walk stays bounded.
  static bool holdsObject(const VARIANT& value, int depth) {
    // The mask strips the array and by-reference flags, so an array of objects is caught by the
    // next line without a walk.
    VARTYPE base = value.vt & VT_TYPEMASK;
    if (base == VT_DISPATCH || base == VT_UNKNOWN) return true;
    // Of the remaining arrays, only those of VARIANT can hide an object in an element.
    if (!(value.vt & VT_ARRAY) || base != VT_VARIANT) return false;
    SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
    if (!array) return false;
    // The outermost array has depth 0, so 32 levels are walked and an array at the 33rd is
    // refused.
    if (depth >= 32) return true;
    // The elements of all dimensions lie in one block, so a flat loop reaches them: bounds of 3
    // and 4 give 12.
    ULONG count = 1;
    for (UINT d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
    const auto* elements = static_cast<const VARIANT*>(array->pvData);
    if (!elements) return false;
    for (ULONG i = 0; i < count; ++i)
      if (holdsObject(elements[i], depth + 1)) return true;
    return false;
  }

  StatePtr state_;
};

// Session.Contents: the session's values as a collection. Item (default) by name or 1-based index,
// Count, Key, Remove, RemoveAll, and enumeration of the names in the order they were first set.
class SessionContents : public com::ComObject<SessionContents, com::DispatchImpl<SessionContents, IDispatch>> {
 public:
  explicit SessionContents(StatePtr state) : values_(std::move(state)) {}
  static const com::DispatchTable<SessionContents>& DispatchMembers();

  HRESULT get_Item(VARIANT keyArg, VARIANT* value) {
    if (!value) return E_POINTER;
    // From here on a failure leaves EMPTY in the result, and so does a name the session does not
    // hold.
    VariantInit(value);
    std::string name;
    HRESULT hr = nameOf(keyArg, &name);
    if (FAILED(hr)) return hr;
    return values_.read(name, value);
  }
  HRESULT putItem(const VARIANT& keyArg, const VARIANT& value) {
    std::string name;
    HRESULT hr = nameOf(keyArg, &name);
    if (FAILED(hr)) return hr;
    return values_.write(name, value);
  }
  HRESULT get_Count(LONG* count) {
    if (HRESULT hr = values_.bind(); FAILED(hr)) return hr;
    SessionRecord& record = values_.record();
    qm::MutexLock guard(record.lock);
    // order has one element per held name, as write() adds and erases it together with the value.
    return putCount(count, record.order.size());
  }
  HRESULT get_Key(VARIANT index, VARIANT* key) {
    if (!key) return E_POINTER;
    VariantInit(key);
    if (HRESULT hr = values_.bind(); FAILED(hr)) return hr;
    Key k;
    if (HRESULT hr = readKey(index, &k); FAILED(hr)) return hr;
    // Only an index is answered here; a name as the argument gets the same "out of range" error as
    // a bad index.
    std::optional<std::string> name = k.isIndex ? values_.nameAt(k.index) : std::nullopt;
    if (!name) return fail("Session object", "Index out of range.", DISP_E_BADINDEX);
    return putText(key, *name);
  }
  // Removing a name the session does not hold does nothing.
  HRESULT Remove(const VARIANT& keyArg) {
    std::string name;
    HRESULT hr = nameOf(keyArg, &name);
    if (FAILED(hr)) return hr;
    // EMPTY is what write() takes as a removal, so the byte counts and the name lists are kept
    // right in one place.
    com::Variant empty;
    return values_.write(name, *empty.Get());
  }
  HRESULT RemoveAll() {
    if (HRESULT hr = values_.bind(); FAILED(hr)) return hr;
    SessionRecord& record = values_.record();
    std::map<std::string, com::Variant> gone;  // released after the lock
    {
      qm::MutexLock guard(record.lock);
      // The session's bytes must leave the shared total before the next line zeroes them, or they
      // would stay charged to the server.
      if (record.storeBytes) *record.storeBytes -= record.bytes;
      record.bytes = 0;
      gone.swap(record.values);
      // names holds positions in order, so both are emptied under the same lock.
      record.names.clear();
      record.order.clear();
    }
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** enumerator) {
    if (HRESULT hr = values_.bind(); FAILED(hr)) return hr;
    SessionRecord& record = values_.record();
    std::vector<std::string> names;
    {
      qm::MutexLock guard(record.lock);
      // The enumeration runs over a snapshot: a loop may add or remove values without disturbing
      // it, and no lock is held while the script runs.
      names.assign(record.order.begin(), record.order.end());
    }
    return enumOfTexts(names, GetUnknown(), enumerator);
  }

 private:
  HRESULT nameOf(const VARIANT& keyArg, std::string* name) {
    // Contents counts and fails under the name that Session's own reads and writes use. The check
    // precedes bind(), so an injected failure starts no session and sets no cookie.
    if (HRESULT hr = values_.state().fault("Session.Value"); FAILED(hr)) return hr;
    if (HRESULT hr = values_.bind(); FAILED(hr)) return hr;
    Key key;
    if (HRESULT hr = readKey(keyArg, &key); FAILED(hr)) return hr;
    if (key.missing) return fail("Session object", "Contents needs the name or the index of a value.", E_INVALIDARG);
    return values_.nameOf(key, name);
  }

  SessionValues values_;
};

const com::DispatchTable<SessionContents>& SessionContents::DispatchMembers() {
  // Item has DISPID_VALUE, which makes it the default member: Contents("a") reads and
  // Contents("a") = 1 writes.
  static const com::DispMember<SessionContents> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"key", VT_VARIANT}},
       [](SessionContents& s, com::DispCall& c) { return resultOf(c, &SessionContents::get_Item, s); }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"key", VT_VARIANT}, {"value", VT_VARIANT}},
       [](SessionContents& s, com::DispCall& c) { return s.putItem(c.Arg(0), c.Arg(1)); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](SessionContents& s, com::DispCall& c) { return resultOf(c, &SessionContents::get__NewEnum, s); }},
      {"Count",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](SessionContents& s, com::DispCall& c) { return resultOf(c, &SessionContents::get_Count, s); }},
      {"Key",
       2,
       DISPATCH_PROPERTYGET,
       {{"index", VT_VARIANT}},
       [](SessionContents& s, com::DispCall& c) { return resultOf(c, &SessionContents::get_Key, s); }},
      {"Remove",
       3,
       DISPATCH_METHOD,
       {{"key", VT_VARIANT}},
       [](SessionContents& s, com::DispCall& c) { return s.Remove(c.Arg(0)); }},
      {"RemoveAll", 4, DISPATCH_METHOD, {}, [](SessionContents& s, com::DispCall&) { return s.RemoveAll(); }},
  };
  static const com::DispatchTable<SessionContents> table(members);
  return table;
}

// Session: its values by name (the default member), Contents, SessionID, Timeout and Abandon. Other
// member names are not values: the script gets "Object doesn't support this property or method".
class Session : public com::ComObject<Session, com::DispatchImpl<Session, ISessionObject>> {
 public:
  // The parameter is copied for state_ before it is moved into values_. Both point at the same
  // State, so a bind() through values_ also fills state_->session.
  explicit Session(StatePtr state) : state_(state), values_(std::move(state)) {}
  static const com::DispatchTable<Session>& DispatchMembers();

  HRESULT get_SessionID(BSTR* id) override {
    if (!id) return E_POINTER;
    *id = nullptr;
    // Asking for the id is enough to start a session and set its cookie.
    HRESULT hr = values_.bind();
    if (FAILED(hr)) return hr;
    return putBstr(id, state_->session->id);
  }
  HRESULT get_Value(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (HRESULT hr = state_->fault("Session.Value"); FAILED(hr)) return hr;
    HRESULT hr = values_.bind();
    if (FAILED(hr)) return hr;
    return values_.read(com::BstrToUtf8(name), value);
  }
  HRESULT put_Value(BSTR name, VARIANT value) override {
    if (HRESULT hr = state_->fault("Session.Value"); FAILED(hr)) return hr;
    HRESULT hr = values_.bind();
    if (FAILED(hr)) return hr;
    return values_.write(com::BstrToUtf8(name), value);
  }
  HRESULT get_Timeout(LONG* minutes) override {
    if (!minutes) return E_POINTER;
    HRESULT hr = values_.bind();
    if (FAILED(hr)) return hr;
    *minutes = state_->session->timeoutMinutes;
    return S_OK;
  }
  HRESULT put_Timeout(LONG minutes) override {
    HRESULT hr = values_.bind();
    if (FAILED(hr)) return hr;
    // 1440 minutes are one day; both ends of the range are accepted.
    if (minutes < 1 || minutes > 1440)
      return fail("Session object", "Timeout must be between 1 and 1440 minutes.", E_INVALIDARG);
    state_->session->timeoutMinutes = minutes;
    return S_OK;
  }
  HRESULT Abandon() override {
    HRESULT hr = values_.bind();
    if (FAILED(hr)) return hr;
    // The page keeps its pointer to the record, so later calls in this page go on using it and
    // bind() starts no new session.
    state_->setup.sessions->abandon(state_->session);
    return S_OK;
  }
  HRESULT get_Contents(IDispatch** contents) {
    if (!contents) return E_POINTER;
    *contents = nullptr;
    // One Contents object serves the whole page. It has its own SessionValues over the same State
    // and so works on the same record as Session.
    if (!contents_) {
      auto made = com::MakeComObject<SessionContents>(state_);
      if (!made) return E_OUTOFMEMORY;
      contents_ = made.Get();
    }
    return contents_.CopyTo(contents);
  }

 private:
  StatePtr state_;
  SessionValues values_;
  com::ComPtr<IDispatch> contents_;  // made on first use
};

const com::DispatchTable<Session>& Session::DispatchMembers() {
  static const com::DispMember<Session> members[] = {
      // Session("name", value) sets, as a call with a second argument; answering it here keeps the
      // reason a value is refused in the script's error.
      {"Value",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"name", VT_BSTR}, {"value", VT_VARIANT, com::DispDefault::Missing()}},
       [](Session& s, com::DispCall& c) {
         // COM marks an omitted argument as VT_ERROR with DISP_E_PARAMNOTFOUND. An EMPTY second
         // argument is therefore not a read: it goes to put_Value and removes the value.
         const VARIANT& value = c.Arg(1);
         if (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND) return resultOf(c, &Session::get_Value, s);
         return s.put_Value(c.Bstr(0), value);
       }},
      {"Value",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"name", VT_BSTR}, {"value", VT_VARIANT}},
       [](Session& s, com::DispCall& c) { return s.put_Value(c.Bstr(0), c.Arg(1)); }},
      {"SessionID",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](Session& s, com::DispCall& c) { return resultOf(c, &Session::get_SessionID, s); }},
      {"Timeout",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](Session& s, com::DispCall& c) { return resultOf(c, &Session::get_Timeout, s); }},
      {"Timeout",
       2,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_I4}},
       [](Session& s, com::DispCall& c) { return s.put_Timeout(c.I4(0)); }},
      {"Abandon", 3, DISPATCH_METHOD, {}, [](Session& s, com::DispCall&) { return s.Abandon(); }},
      {"Contents",
       4,
       DISPATCH_PROPERTYGET,
       {},
       [](Session& s, com::DispCall& c) { return resultOf(c, &Session::get_Contents, s); }},
  };
  static const com::DispatchTable<Session> table(members);
  return table;
}

// --- scripting context --------------------------------------------------------------------------

class ScriptingContext : public com::ComObject<ScriptingContext, IScriptingContext> {
 public:
  ScriptingContext(StatePtr state, com::ComPtr<IRequest> request, com::ComPtr<IResponse> response,
                   com::ComPtr<IServer> server, com::ComPtr<ISessionObject> session)
      : state_(std::move(state)), request_(request), response_(response), server_(server), session_(session) {}

  HRESULT get_Request(IRequest** out) override { return hand("ScriptingContext.Request", request_, out); }
  HRESULT get_Response(IResponse** out) override { return hand("ScriptingContext.Response", response_, out); }
  HRESULT get_Server(IServer** out) override { return hand("ScriptingContext.Server", server_, out); }
  HRESULT get_Session(ISessionObject** out) override { return hand("ScriptingContext.Session", session_, out); }

 private:
  template <class T>
  HRESULT hand(const char* member, const com::ComPtr<T>& object, T** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = state_->fault(member); FAILED(hr)) return hr;
    return object.CopyTo(out);
  }
  StatePtr state_;
  com::ComPtr<IRequest> request_;
  com::ComPtr<IResponse> response_;
  com::ComPtr<IServer> server_;
  com::ComPtr<ISessionObject> session_;
};

}  // namespace

// --- PageContext --------------------------------------------------------------------------------

struct PageObjects {
  com::ComPtr<IRequest> request;
  com::ComPtr<IResponse> response;
  com::ComPtr<IServer> server;
  com::ComPtr<ISessionObject> session;
  com::ComPtr<IScriptingContext> context;
};

// The scripting context is made last because it takes the other four. Each object shares ownership
// of the State, so one that a component keeps after the page still has a State to look at.
PageContext::PageContext(RequestData request, PageSetup setup) : state_(std::make_shared<State>()) {
  state_->request = std::move(request);
  state_->setup = std::move(setup);
  auto req = detail::makeRequest(state_);
  auto resp = detail::makeResponse(state_);
  auto server = com::MakeComObject<Server>(state_);
  auto session = com::MakeComObject<Session>(state_);
  if (!req || !resp || !server || !session) throw std::bad_alloc();
  auto context = com::MakeComObject<ScriptingContext>(state_, req, resp, com::ComPtr<IServer>(server.Get()),
                                                      com::ComPtr<ISessionObject>(session.Get()));
  if (!context) throw std::bad_alloc();
  objects_ = std::make_unique<PageObjects>();
  objects_->request = req.Get();
  objects_->response = resp.Get();
  objects_->server = server.Get();
  objects_->session = session.Get();
  objects_->context = context.Get();
  // From here on Server.CreateObject has a context to pass to OnStartPage; endPage() takes it away
  // again.
  state_->context = context.Get();
}

PageContext::~PageContext() {
  // Does nothing if the page was already ended. It comes before the hooks below are cleared, since
  // OnEndPage may still read server variables.
  endPage();
  // The request the page read is gone with its context: a page object some component kept past
  // the page reads no more of it.
  state_->request.serverVariable = nullptr;
  state_->request.listServerVariableNames = nullptr;
}

// A borrowed pointer, like those of the four accessors that follow: no reference is added, and a
// caller who keeps it past the page must add one.
IScriptingContext* PageContext::context() const {
  return objects_->context.Get();
}
IRequest* PageContext::request() const {
  return objects_->request.Get();
}
IResponse* PageContext::response() const {
  return objects_->response.Get();
}
IServer* PageContext::server() const {
  return objects_->server.Get();
}
ISessionObject* PageContext::session() const {
  return objects_->session.Get();
}
AnswerState& PageContext::answer() {
  return state_->answer;
}
bool PageContext::ended() const {
  // This is the answer's own flag, separate from pageEnded, which endPage() sets.
  return state_->answer.ended;
}

void PageContext::endPage() {
  if (state_->pageEnded) return;
  // Set before any OnEndPage runs, so a hook that leads back here, or the destructor later, does
  // not start a second round.
  state_->pageEnded = true;
  // OnEndPage may still use the page objects; the list is taken first so that objects made
  // during OnEndPage are released too.
  auto created = std::move(state_->created);
  // The page hook's id, found once per class of objects that keep their ids.
  static const com::DispIdMemo onEndPage;
  for (auto& object : created) {
    DISPID id = DISPID_UNKNOWN;
    // Objects are told in the order they were created, and those without OnEndPage are skipped.
    // The result is dropped, so one failing object does not keep the others from being told.
    if (SUCCEEDED(onEndPage.Find(object.Get(), std::string_view("OnEndPage"), &id)))
      (void)com::InvokeDispatch(object.Get(), id, DISPATCH_METHOD, {}, nullptr);
  }
  created.clear();
  // Objects created during OnEndPage are let go here without an OnEndPage call of their own.
  state_->created.clear();
  // Cleared last, so an object created during OnEndPage could still be given the context.
  state_->context = nullptr;
}

}  // namespace qm::pages
