// Response and the cookies it sets, and the answer's wire form (headers, Set-Cookie values).
#include "platform/pages/internal/page_objects_internal.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace qm::pages {
namespace detail {
namespace {

// Builds a page's answer from script calls and turns it into header lines. Response,
// ResponseCookies and WriteCookie keep no part of the answer themselves: they share one page state
// and change its AnswerState, so what one sets the others see at once. Response.Cookies gives the
// collection, the collection gives a writer for one cookie name, and the writer finds its cookie
// again by that name. Status, headers and cookies can be changed only before headersSent is set,
// and text is added only until ended is set. AnswerState::wireHeaders then reads that state and
// takes the Set-Cookie texts from AnswerCookie::headerValue.
class WriteCookie : public com::ComObject<WriteCookie, com::DispatchImpl<WriteCookie, IWriteCookie>> {
 public:
  // Making the writer does not touch the answer; the cookie is added by the first setter that goes
  // through cookie().
  WriteCookie(StatePtr state, std::string name) : state_(std::move(state)), name_(std::move(name)) {}
  static const com::DispatchTable<WriteCookie>& DispatchMembers();

  // Sets the whole value when no sub-key is given, else one sub-key. Item("a") = "1" and then
  // Item("b") = "2" on the cookie "user" go out as "user=a=1&b=2".
  HRESULT put_Item(VARIANT subkey, BSTR value) override {
    if (HRESULT hr = state_->fault("WriteCookie.Item"); FAILED(hr)) return hr;
    AnswerCookie* c = cookie();
    if (!c) return headersSentError();
    Key key;
    HRESULT hr = readKey(subkey, &key);
    if (FAILED(hr)) return hr;
    std::string text = com::BstrToUtf8(value);
    // headerValue ignores the whole value while there are sub-keys, so they must go for the new
    // value to show.
    if (key.missing) {
      c->value = text;
      c->subkeys.clear();
      return S_OK;
    }
    // A number is taken as the sub-key's name, not as a position: Item(2) sets the sub-key "2".
    // ResponseCookies::get_Item treats numbers the other way.
    if (key.isIndex) key.name = std::to_string(key.index);
    c->value.clear();
    // A sub-key set again keeps its place and the spelling of its first assignment; only its value
    // changes.
    for (auto& s : c->subkeys)
      if (equalsNoCase(s.name, key.name)) {
        s.value = text;
        return S_OK;
      }
    c->subkeys.push_back({key.name, text});
    return S_OK;
  }
  HRESULT put_Expires(DATE expires) override {
    if (HRESULT hr = state_->fault("WriteCookie.Expires"); FAILED(hr)) return hr;
    AnswerCookie* c = cookie();
    if (!c) return headersSentError();
    // Kept as the automation date it came as. headerValue converts it, and leaves the attribute
    // out when the date does not convert.
    c->expires = expires;
    return S_OK;
  }
  HRESULT put_Domain(BSTR domain) override {
    if (HRESULT hr = state_->fault("WriteCookie.Domain"); FAILED(hr)) return hr;
    AnswerCookie* c = cookie();
    if (!c) return headersSentError();
    std::string text = com::BstrToUtf8(domain);
    // The length 5 is given because the literal holds a NUL: without it the view would end there
    // and neither the NUL nor the space would be looked for. headerValue writes the domain
    // unencoded, so a ';' in it would start another attribute.
    if (text.find_first_of(std::string_view(";\r\n\0 ", 5)) != std::string::npos)
      return fail("Response object", "A cookie's domain cannot hold ';', spaces or line breaks.", E_INVALIDARG);
    c->domain = text;
    return S_OK;
  }
  HRESULT put_Path(BSTR path) override {
    AnswerCookie* c = cookie();
    if (!c) return headersSentError();
    std::string text = com::BstrToUtf8(path);
    // Length 4 again counts the NUL in the literal. Spaces are allowed here, unlike in a domain.
    if (text.find_first_of(std::string_view(";\r\n\0", 4)) != std::string::npos)
      return fail("Response object", "A cookie's path cannot hold ';' or line breaks.", E_INVALIDARG);
    c->path = text.empty() ? "/" : text;
    return S_OK;
  }
  HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) override {
    if (!hasKeys) return E_POINTER;
    // Looks the cookie up without cookie(), so that asking does not add one to the answer and
    // still works after the headers went out. An absent cookie has no keys.
    AnswerCookie* c = state_->answer.findCookie(name_);
    *hasKeys = c && !c->subkeys.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  // The cookie in the answer, added when missing; null once headers went out.
  AnswerCookie* cookie() {
    AnswerCookie* c = state_->answer.findCookie(name_);
    if (c) return state_->answer.headersSent ? nullptr : c;
    if (state_->answer.headersSent) return nullptr;
    // The values follow the order of AnswerCookie's fields: name, value, subkeys, expires, domain,
    // path, httpOnly, sameSite. A field added in the middle of that struct shifts them.
    state_->answer.cookies.push_back({name_, {}, {}, std::nullopt, {}, "/", false, {}});
    // This points into the vector, so it holds only until another cookie is added. The setters
    // therefore fetch it anew and do not store it.
    return &state_->answer.cookies.back();
  }
  HRESULT headersSentError() {
    return fail("Response object", "The HTTP headers are already written to the client; cookies cannot change.",
                E_FAIL);
  }
  StatePtr state_;
  std::string name_;
};

// The rows are built once, at the first call. Item has DISPID_VALUE, which makes it the default
// member, and its key may be left out, so a plain assignment to the cookie object sets the whole
// value.
const com::DispatchTable<WriteCookie>& WriteCookie::DispatchMembers() {
  static const com::DispMember<WriteCookie> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"key", VT_VARIANT, com::DispDefault::Missing()}, {"value", VT_BSTR}},
       [](WriteCookie& w, com::DispCall& c) { return w.put_Item(c.Arg(0), c.Bstr(1)); }},
      {"Expires",
       1,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_DATE}},
       [](WriteCookie& w, com::DispCall& c) { return w.put_Expires(c.Arg(0).date); }},
      {"Domain",
       2,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](WriteCookie& w, com::DispCall& c) { return w.put_Domain(c.Bstr(0)); }},
      {"Path",
       3,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](WriteCookie& w, com::DispCall& c) { return w.put_Path(c.Bstr(0)); }},
      {"HasKeys",
       4,
       DISPATCH_PROPERTYGET,
       {},
       [](WriteCookie& w, com::DispCall& c) { return resultOf(c, &WriteCookie::get_HasKeys, w); }},
  };
  static const com::DispatchTable<WriteCookie> table(members);
  return table;
}

// The cookies of the answer behind the same dictionary interface that reading collections use; an
// item here is a writer object, not text.
class ResponseCookies : public com::ComObject<ResponseCookies, com::DispatchImpl<ResponseCookies, IRequestDictionary>> {
 public:
  explicit ResponseCookies(StatePtr state) : state_(std::move(state)) {}
  static const com::DispatchTable<ResponseCookies>& DispatchMembers() { return dictionaryTable<ResponseCookies>(); }

  // Takes a cookie name or a position counted from 1. A name not yet in the answer is no error:
  // the caller gets a writer for it, and the cookie appears once something is set.
  HRESULT get_Item(VARIANT keyArg, VARIANT* value) override {
    if (!value) return E_POINTER;
    // Done before the first check that can fail, so the caller gets an empty value along with an
    // error.
    VariantInit(value);
    if (HRESULT hr = state_->fault("ResponseCookies.Item"); FAILED(hr)) return hr;
    Key key;
    HRESULT hr = readKey(keyArg, &key);
    if (FAILED(hr)) return hr;
    if (key.missing) return fail("Response object", "A cookie name is required.", DISP_E_PARAMNOTOPTIONAL);
    if (key.isIndex) {
      auto& cookies = state_->answer.cookies;
      if (!indexInRange(key, cookies.size())) return fail("Response object", "Index out of range.", DISP_E_BADINDEX);
      // Position 1 is cookies[0]. The subtraction relies on the range check above: an index of 0
      // would wrap to a huge number. From here on the name alone counts, so the writer does not
      // depend on positions.
      key.name = cookies[static_cast<std::size_t>(key.index) - 1].name;
    }
    if (key.name.empty()) return fail("Response object", "A cookie name is required.", E_INVALIDARG);
    auto cookie = com::MakeComObject<WriteCookie>(state_, key.name);
    if (!cookie) return E_OUTOFMEMORY;
    return putDispatch(value, cookie);
  }
  // Sets a cookie's whole value in one step: gets the writer as a script would, then calls its
  // put_Item with the sub-key missing, which also clears earlier sub-keys.
  HRESULT putItem(const VARIANT& keyArg, BSTR text) {
    com::Variant v;
    HRESULT hr = get_Item(keyArg, v.Get());
    if (FAILED(hr)) return hr;
    // The downcast is valid only because get_Item puts nothing but a WriteCookie into the variant;
    // change the two together. The pointer is borrowed from v, so it must not be used after v is
    // gone.
    auto* cookie = static_cast<WriteCookie*>(static_cast<IWriteCookie*>(v->pdispVal));
    return cookie->put_Item(*com::Variant::Missing().Get(), text);
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override {
    return enumOfNames(state_->answer.cookies, GetUnknown(), enumerator);
  }
  HRESULT get_Count(LONG* count) override { return putCount(count, state_->answer.cookies.size()); }
  HRESULT get_Key(VARIANT index, VARIANT* key) override {
    return putKeyAt(index, key, state_->answer.cookies, "Response object");
  }

 private:
  StatePtr state_;
};

// --- Response -----------------------------------------------------------------------------------

class Response : public com::ComObject<Response, com::DispatchImpl<Response, IResponse>> {
 public:
  explicit Response(StatePtr state) : state_(std::move(state)) {}
  static const com::DispatchTable<Response>& DispatchMembers();

  // Adds a value to the body as text. Strings take the short way through appendText; other types
  // are converted first and go through append.
  HRESULT Write(VARIANT text) override {
    if (HRESULT hr = state_->fault("Response.Write"); FAILED(hr)) return hr;
    // Writing after End or Redirect is quietly dropped, not an error, as the script may run on a
    // little before the engine stops it.
    if (answer().ended) return S_OK;
    // Text, what nearly every call writes, goes into the body as it stands.
    if (text.vt == VT_BSTR) return appendText(com::BstrView(text.bstrVal));
    com::Variant v;
    // Follows a by-reference argument to its value, so the type tests below see plain types. A
    // string passed by reference comes this way too.
    HRESULT hr = VariantCopyInd(v.Get(), &text);
    if (FAILED(hr)) return hr;
    if (v.Type() == VT_EMPTY || v.Type() == VT_NULL || v.IsMissing()) return S_OK;
    // Numbers as scripts write them: 15 significant digits of a Double (0.1 + 0.2 is "0.3").
    if (v.Type() == VT_R8) return append(com::FormatSignificant(v->dblVal, 15));
    // A Single holds about 7 digits. Widened to a Double, 0.1 would show as 0.100000001490116 at
    // 15 digits; at 7 it is "0.1".
    if (v.Type() == VT_R4) return append(com::FormatSignificant(v->fltVal, 7));
    std::string utf8;
    hr = v.ToUtf8(&utf8);
    if (FAILED(hr)) return fail("Response object", "Response.Write cannot write a value of this type.", hr);
    return append(utf8);
  }
  // Adds raw bytes, with the same limit and sending rules as Write, since both end in append.
  HRESULT BinaryWrite(VARIANT bytes) override {
    if (HRESULT hr = state_->fault("Response.BinaryWrite"); FAILED(hr)) return hr;
    if (answer().ended) return S_OK;
    com::Variant v;
    HRESULT hr = VariantCopyInd(v.Get(), &bytes);
    if (FAILED(hr)) return hr;
    // Only an array whose elements are bytes matches; an array of variants falls through to the
    // type mismatch.
    if (v.Type() == (VT_ARRAY | VT_UI1)) {
      com::SafeArrayAccess access(v->parray);
      if (!access) return E_INVALIDARG;
      // append copies the bytes while access still holds the array's data.
      return append(std::string_view(reinterpret_cast<const char*>(access.Data<BYTE>()), access.Count()));
    }
    // A string is written as UTF-8, so it gives the same bytes as Write would.
    if (v.Type() == VT_BSTR) return append(com::BstrToUtf8(v->bstrVal));
    if (v.Type() == VT_EMPTY || v.Type() == VT_NULL) return S_OK;
    return fail("Response object", "BinaryWrite needs an array of bytes.", DISP_E_TYPEMISMATCH);
  }
  // Only raises the flag. The page engine's abort check reads it and stops the script; what was
  // written so far stays in the body and goes out after the page.
  HRESULT End() override {
    if (HRESULT hr = state_->fault("Response.End"); FAILED(hr)) return hr;
    answer().ended = true;
    return S_OK;
  }
  HRESULT Clear() override {
    if (HRESULT hr = state_->fault("Response.Clear"); FAILED(hr)) return hr;
    if (!answer().buffer)
      return fail("Response object", "Response.Clear needs buffering on (Response.Buffer = true).", E_FAIL);
    // Cuts back to the sent part, not to nothing: with 500 bytes written and 200 of them sent, 200
    // stay. sentBytes must not pass the end of the body, as the sending code takes its ranges from
    // it. Headers, cookies and status are untouched.
    answer().body.resize(answer().sentBytes);
    return S_OK;
  }
  HRESULT Flush() override {
    if (HRESULT hr = state_->fault("Response.Flush"); FAILED(hr)) return hr;
    if (answer().ended) return S_OK;
    state_->sendWritten();
    return S_OK;
  }
  HRESULT get_Buffer(VARIANT_BOOL* buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = answer().buffer ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Switching buffering off sends nothing by itself; the next write does, through append or
  // appendText.
  HRESULT put_Buffer(VARIANT_BOOL buffer) override {
    if (HRESULT hr = state_->fault("Response.Buffer"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    // VARIANT_TRUE is -1, but any value other than zero counts as true.
    answer().buffer = buffer != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_ContentType(BSTR* type) override { return putBstr(type, answer().contentType); }
  HRESULT put_ContentType(BSTR type) override {
    if (HRESULT hr = state_->fault("Response.ContentType"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    std::string text = com::BstrToUtf8(type);
    // A line break would end the header line and let the rest of the text pass as further headers.
    if (hasLineBreak(text)) return fail("Response object", "A content type cannot hold line breaks.", E_INVALIDARG);
    answer().contentType = text;
    return S_OK;
  }
  HRESULT get_CharSet(BSTR* charset) override { return putBstr(charset, answer().charset); }
  HRESULT put_CharSet(BSTR charset) override {
    if (answer().headersSent) return headersSentError();
    std::string text = com::BstrToUtf8(charset);
    // The name goes out as a parameter after "; charset=", where a ';' would begin another
    // parameter. An empty name is accepted and brings back the default of wireHeaders.
    if (hasLineBreak(text) || text.find(';') != std::string::npos)
      return fail("Response object", "A character set name cannot hold ';' or line breaks.", E_INVALIDARG);
    answer().charset = text;
    return S_OK;
  }
  // Stays empty when no minutes were set, or when ExpiresAbsolute was set after them.
  HRESULT get_Expires(VARIANT* minutes) override {
    if (!minutes) return E_POINTER;
    VariantInit(minutes);
    if (answer().expiresMinutes) {
      minutes->vt = VT_I4;
      minutes->lVal = *answer().expiresMinutes;
    }
    return S_OK;
  }
  HRESULT put_Expires(LONG minutes) override {
    if (HRESULT hr = state_->fault("Response.Expires"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    answer().expiresMinutes = minutes;
    // The two expiry setters clear each other's value, so the getters show only the later one.
    // Both write expiresAt, the one field wireHeaders reads.
    answer().expiresAbsolute.reset();
    // The moment is fixed now, not when the headers go out: 10 gives now plus 600 seconds, and -1
    // a time one minute past. The cast comes before the multiplication so that with a 64-bit
    // time_t a large count such as 40,000,000 minutes (2,400,000,000 seconds) does not overflow a
    // LONG.
    answer().expiresAt = std::time(nullptr) + static_cast<std::time_t>(minutes) * 60;
    return S_OK;
  }
  HRESULT get_ExpiresAbsolute(VARIANT* when) override {
    if (!when) return E_POINTER;
    VariantInit(when);
    if (answer().expiresAbsolute) {
      when->vt = VT_DATE;
      when->date = *answer().expiresAbsolute;
    }
    return S_OK;
  }
  HRESULT put_ExpiresAbsolute(DATE when) override {
    if (HRESULT hr = state_->fault("Response.ExpiresAbsolute"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    // Converted before anything is stored, so a refused date leaves the earlier expiry as it was.
    auto t = com::TimeTFromOleDate(when);
    if (!t) return fail("Response object", "The date is out of range.", E_INVALIDARG);
    // The date is kept as given for get_ExpiresAbsolute, beside the converted time for the header.
    answer().expiresAbsolute = when;
    answer().expiresMinutes.reset();
    answer().expiresAt = *t;
    return S_OK;
  }
  // Appends without looking for the same name, so two calls with one name give two entries, in
  // call order.
  HRESULT AddHeader(BSTR name, BSTR value) override {
    if (HRESULT hr = state_->fault("Response.AddHeader"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    std::string n = com::BstrToUtf8(name), v = com::BstrToUtf8(value);
    // A ':' in the name would move the point where the name ends and the value begins.
    if (n.empty() || hasLineBreak(n) || hasLineBreak(v) || n.find(':') != std::string::npos)
      return fail("Response object",
                  "A header name or value cannot hold line breaks, and a name cannot be empty or hold ':'.",
                  E_INVALIDARG);
    answer().headers.push_back({n, v});
    return S_OK;
  }
  HRESULT get_Cookies(IRequestDictionary** collection) override {
    if (!collection) return E_POINTER;
    *collection = nullptr;
    if (HRESULT hr = state_->fault("Response.Cookies"); FAILED(hr)) return hr;
    // Made at the first use and kept, so later reads give the same collection.
    if (!cookies_) cookies_ = com::MakeComObject<ResponseCookies>(state_);
    if (!cookies_) return E_OUTOFMEMORY;
    return cookies_.CopyTo(collection);
  }
  // Turns the answer into a redirect and ends the page. The checks come before the first change,
  // so a refused call leaves the answer untouched. Headers and cookies set earlier still go out
  // with it.
  HRESULT Redirect(BSTR url) override {
    if (HRESULT hr = state_->fault("Response.Redirect"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    std::string target = com::BstrToUtf8(url);
    if (hasLineBreak(target))
      return fail("Response object", "A redirect address cannot hold line breaks.", E_INVALIDARG);
    answer().status = 302;
    answer().statusText = "Object moved";
    answer().headers.push_back({"Location", target});
    // Replaces what was buffered. That is possible only because no headers have gone out, and so
    // no part of the body either. The address is encoded here since it stands inside an HTML
    // attribute; the Location header carries it as given.
    answer().body =
        "<head><title>Object moved</title></head>\n<body><h1>Object Moved</h1>This object may be found <a HREF=\"" +
        htmlEncode(target) + "\">here</a>.</body>\n";
    // Set last, and to the same effect as End: later writes are dropped and the engine stops the
    // script.
    answer().ended = true;
    return S_OK;
  }
  HRESULT get_Status(BSTR* status) override {
    return putBstr(status, std::to_string(answer().status) + " " + answer().statusText);
  }
  // Splits "404 Not Found" into 404 and "Not Found"; "404" alone gives an empty text.
  HRESULT put_Status(BSTR status) override {
    if (HRESULT hr = state_->fault("Response.Status"); FAILED(hr)) return hr;
    if (answer().headersSent) return headersSentError();
    std::string text = com::BstrToUtf8(status);
    // The length test must come first, as the others read the first three characters. With a first
    // digit other than 0 the code lies between 100 and 999. "4040" is refused because its fourth
    // character is not a space.
    if (text.size() < 3 || !qm::text::isAsciiDigit(text[0]) || !qm::text::isAsciiDigit(text[1]) ||
        !qm::text::isAsciiDigit(text[2]) || text[0] == '0' || (text.size() > 3 && text[3] != ' ') || hasLineBreak(text))
      return fail("Response object", "The status must be a 3-digit code and an optional text, as in \"404 Not Found\".",
                  E_INVALIDARG);
    // Cannot throw, since three digits were just checked.
    answer().status = std::stoi(text.substr(0, 3));
    // Skips the code and the space after it, so the text starts at index 4.
    answer().statusText = text.size() > 4 ? text.substr(4) : std::string();
    return S_OK;
  }
  HRESULT get_IsClientConnected(VARIANT_BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = VARIANT_TRUE;
    return S_OK;
  }

 private:
  AnswerState& answer() { return state_->answer; }
  // Where bytes and converted values enter the body. A write that would pass the limit fails as a
  // whole and adds nothing.
  HRESULT append(std::string_view bytes) {
    std::size_t limit = state_->setup.maxBodyBytes;
    // Bytes already streamed and dropped still count. With a limit of 1000, 600 dropped and 300 in
    // the body, 100 more fit exactly and 101 fail. A limit of 0 means none.
    if (limit && answer().droppedBytes + answer().body.size() + bytes.size() > limit) return tooLarge(limit);
    answer().body.append(bytes);
    // Without buffering the bytes go out at once, which also fixes the headers from the first
    // write on.
    if (!answer().buffer) state_->sendWritten();
    return S_OK;
  }
  // The same for text, in UTF-8 in the body (taken back when it passes the limit).
  HRESULT appendText(std::u16string_view units) {
    std::string& body = answer().body;
    // Marks where to cut back to. The UTF-8 length is known only after converting, so the limit is
    // checked afterwards: with 900 bytes and a limit of 1000, 60 letters of two bytes each reach
    // 1020, and the body returns to 900.
    const std::size_t before = body.size();
    qm::text::appendUtf16AsUtf8(body, units);
    std::size_t limit = state_->setup.maxBodyBytes;
    if (limit && answer().droppedBytes + body.size() > limit) {
      body.resize(before);
      return tooLarge(limit);
    }
    if (!answer().buffer) state_->sendWritten();
    return S_OK;
  }
  HRESULT tooLarge(std::size_t limit) {
    return fail("Response object",
                "The response is larger than this server's limit of " + std::to_string(limit) + " bytes.", E_FAIL);
  }
  HRESULT headersSentError() {
    return fail("Response object",
                "The HTTP headers are already written to the client browser. Header changes must come before the "
                "page's content is sent.",
                E_FAIL);
  }
  StatePtr state_;
  // Empty until get_Cookies first runs. The collection holds the page state and not this object,
  // so the two do not keep each other alive.
  com::ComPtr<IRequestDictionary> cookies_;
};

// A property that can be read and set has two rows with the same name and number; the property-get
// or property-put flag tells them apart. A new member needs a number not used here.
const com::DispatchTable<Response>& Response::DispatchMembers() {
  static const com::DispMember<Response> members[] = {
      {"Write",
       1,
       DISPATCH_METHOD,
       {{"text", VT_VARIANT}},
       [](Response& r, com::DispCall& c) { return r.Write(c.Arg(0)); }},
      {"BinaryWrite",
       2,
       DISPATCH_METHOD,
       {{"bytes", VT_VARIANT}},
       [](Response& r, com::DispCall& c) { return r.BinaryWrite(c.Arg(0)); }},
      {"End", 3, DISPATCH_METHOD, {}, [](Response& r, com::DispCall&) { return r.End(); }},
      {"Clear", 4, DISPATCH_METHOD, {}, [](Response& r, com::DispCall&) { return r.Clear(); }},
      {"Flush", 5, DISPATCH_METHOD, {}, [](Response& r, com::DispCall&) { return r.Flush(); }},
      {"Buffer",
       6,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_Buffer, r); }},
      {"Buffer",
       6,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BOOL}},
       [](Response& r, com::DispCall& c) { return r.put_Buffer(c.Bool(0) ? VARIANT_TRUE : VARIANT_FALSE); }},
      {"ContentType",
       7,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_ContentType, r); }},
      {"ContentType",
       7,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](Response& r, com::DispCall& c) { return r.put_ContentType(c.Bstr(0)); }},
      {"CharSet",
       8,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_CharSet, r); }},
      {"CharSet",
       8,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](Response& r, com::DispCall& c) { return r.put_CharSet(c.Bstr(0)); }},
      {"Expires",
       9,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_Expires, r); }},
      {"Expires",
       9,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_I4}},
       [](Response& r, com::DispCall& c) { return r.put_Expires(c.I4(0)); }},
      {"ExpiresAbsolute",
       10,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_ExpiresAbsolute, r); }},
      {"ExpiresAbsolute",
       10,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_DATE}},
       [](Response& r, com::DispCall& c) { return r.put_ExpiresAbsolute(c.Arg(0).date); }},
      {"AddHeader",
       11,
       DISPATCH_METHOD,
       {{"name", VT_BSTR}, {"value", VT_BSTR}},
       [](Response& r, com::DispCall& c) { return r.AddHeader(c.Bstr(0), c.Bstr(1)); }},
      {"Cookies",
       12,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_Cookies, r); }},
      {"Redirect",
       13,
       DISPATCH_METHOD,
       {{"url", VT_BSTR}},
       [](Response& r, com::DispCall& c) { return r.Redirect(c.Bstr(0)); }},
      {"Status",
       14,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_Status, r); }},
      {"Status",
       14,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](Response& r, com::DispCall& c) { return r.put_Status(c.Bstr(0)); }},
      {"IsClientConnected",
       15,
       DISPATCH_PROPERTYGET,
       {},
       [](Response& r, com::DispCall& c) { return resultOf(c, &Response::get_IsClientConnected, r); }},
  };
  static const com::DispatchTable<Response> table(members);
  return table;
}

}  // namespace

// Gives an empty pointer when the object could not be made, so the caller has to check.
com::ComPtr<IResponse> makeResponse(const StatePtr& state) {
  return com::ComPtr<IResponse>(com::MakeComObject<Response>(state).Get());
}

}  // namespace detail

// --- AnswerState, AnswerCookie --------------------------------------------------------------------

std::string AnswerCookie::headerValue() const {
  // Name, value and sub-keys are encoded one by one, and the '=' and '&' between them are added
  // afterwards, so the separators themselves stay as they are.
  std::string text = cookieEncode(name) + "=";
  if (subkeys.empty()) {
    text += cookieEncode(value);
  } else {
    for (std::size_t i = 0; i < subkeys.size(); ++i) {
      if (i) text += "&";
      text += cookieEncode(subkeys[i].name) + "=" + cookieEncode(subkeys[i].value);
    }
  }
  // A date that does not convert is left out, and a cookie without "expires" lasts as long as the
  // browser session.
  if (expires)
    if (auto t = com::TimeTFromOleDate(*expires)) text += "; expires=" + httpDate(*t);
  // Written as it stands, relying on put_Domain having refused characters that would end the
  // attribute.
  if (!domain.empty()) text += "; domain=" + domain;
  // An AnswerCookie can be filled without put_Path, so an empty path is turned into "/" here as
  // well.
  text += "; path=" + (path.empty() ? std::string("/") : path);
  if (httpOnly) text += "; HttpOnly";
  if (!sameSite.empty()) text += "; SameSite=" + sameSite;
  return text;
}

// Ignores case and returns the first match, or null. The pointer goes into the vector and is lost
// when a cookie is added.
AnswerCookie* AnswerState::findCookie(std::string_view name) {
  for (auto& c : cookies)
    if (equalsNoCase(c.name, name)) return &c;
  return nullptr;
}

// Builds the list anew at each call and changes nothing: Content-Type first, then Expires, the
// page's own headers in order, and the cookies last.
std::vector<NameValue> AnswerState::wireHeaders() const {
  std::vector<NameValue> out;
  // A copy, so the charset added below does not show up in Response.ContentType. "text/html"
  // becomes "text/html; charset=utf-8", matching the UTF-8 that Write puts in the body;
  // "image/png" stays as it is, and so does a text type that already names a charset, unless
  // CharSet was set.
  std::string type = contentType;
  if (!charset.empty())
    type += "; charset=" + charset;
  else if (type.rfind("text/", 0) == 0 && type.find("charset") == std::string::npos)
    type += "; charset=utf-8";
  out.push_back({"Content-Type", type});
  if (expiresAt) out.push_back({"Expires", httpDate(*expiresAt)});
  for (const auto& h : headers) out.push_back(h);
  // One header for each cookie: they cannot be joined with commas, since the date in "expires"
  // holds a comma itself.
  for (const auto& c : cookies) out.push_back({"Set-Cookie", c.headerValue()});
  return out;
}

}  // namespace qm::pages
