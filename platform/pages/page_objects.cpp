// The page objects over one request (see page_context.h): Request with its collections, Response
// with its cookies, Server, Session and the scripting context. Each is a COM object whose IDispatch
// comes from a member table and whose C++ interface (page_objects.h) components call directly.
#include "platform/pages/page_context.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/pages/session_store.h"

namespace qm::pages {

// --- shared state -----------------------------------------------------------------------------

struct PageContext::State {
    RequestData request;
    PageSetup setup;
    AnswerState answer;
    IScriptingContext* context = nullptr;  // weak: the context outlives the page
    std::vector<ComPtr<IDispatch>> created;
    std::shared_ptr<SessionRecord> session;
    bool pageEnded = false;

    // Parsed on first use.
    std::optional<std::vector<NameValue>> query, form, cookies;

    const std::vector<NameValue>& queryPairs() {
        if (!query) query = parseUrlEncoded(request.rawQuery);
        return *query;
    }
    const std::vector<NameValue>& formPairs() {
        if (!form) {
            std::string type = request.contentType;
            std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
            form = type.rfind("application/x-www-form-urlencoded", 0) == 0 ? parseUrlEncoded(request.body)
                                                                           : std::vector<NameValue>{};
        }
        return *form;
    }
    const std::vector<NameValue>& cookiePairs() {
        if (!cookies) cookies = parseCookieHeader(request.cookieHeader);
        return *cookies;
    }
    HRESULT fault(const char* member) { return setup.faults ? setup.faults->check(member) : S_OK; }
};

using State = PageContext::State;
using StatePtr = std::shared_ptr<State>;

HRESULT FaultPlan::check(const char* member) {
    std::lock_guard guard(lock);
    ++calls[member];
    auto it = failures.find(member);
    if (it == failures.end()) return S_OK;
    return SetComError("Fake page objects", std::string("Injected failure of ") + member + ".", it->second);
}

namespace {

HRESULT fail(const char* object, std::string_view message, HRESULT hr) { return SetComError(object, message, hr); }

bool hasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A key argument: a 1-based index (numbers) or a name (anything else as text); neither when missing.
struct Key {
    bool missing = true;
    bool isIndex = false;
    LONG index = 0;
    std::string name;
};

HRESULT readKey(const VARIANT& in, Key* key) {
    Variant v;
    HRESULT hr = VariantCopyInd(v.Get(), &in);
    if (FAILED(hr)) return hr;
    *key = {};
    if (v.IsMissing() || v.Type() == VT_EMPTY) return S_OK;
    key->missing = false;
    switch (v.Type()) {
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
        key->isIndex = true;
        return v.ToInt32(&key->index);
    default:
        return v.ToUtf8(&key->name);
    }
}

HRESULT putText(VARIANT* out, std::string_view utf8) {
    if (!out) return E_POINTER;
    Variant::FromUtf8(utf8).Detach(out);
    return S_OK;
}

HRESULT putBstr(BSTR* out, std::string_view utf8) {
    if (!out) return E_POINTER;
    *out = SysAllocStringUtf8(utf8);
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
HRESULT putDispatch(VARIANT* out, const ComPtr<T>& object) {
    if (!out) return E_POINTER;
    Variant::Dispatch(object.Get()).Detach(out);
    return S_OK;
}

HRESULT enumOfTexts(const std::vector<std::string>& texts, IUnknown* owner, IUnknown** out) {
    if (!out) return E_POINTER;
    std::vector<Variant> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.push_back(Variant::FromUtf8(t));
    IEnumVARIANT* e = nullptr;
    HRESULT hr = CreateEnumVariantFrom(std::move(values), owner, &e);
    *out = e;
    return hr;
}

// Handlers that forward a dispatch call to the C++ interface.
template <class T, class R>
HRESULT resultOf(DispCall& call, HRESULT (T::*getter)(R*), T& self) {
    R value{};
    HRESULT hr = (self.*getter)(&value);
    if (FAILED(hr)) return hr;
    if constexpr (std::is_same_v<R, BSTR>) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = value;
        return call.SetResult(Variant::Adopt(&v));
    } else if constexpr (std::is_same_v<R, VARIANT_BOOL>) {
        return call.SetResult(Variant(value != VARIANT_FALSE));
    } else if constexpr (std::is_same_v<R, LONG>) {
        return call.SetResult(Variant(static_cast<int>(value)));
    } else if constexpr (std::is_same_v<R, VARIANT>) {
        return call.SetResult(Variant::Adopt(&value));
    } else {
        static_assert(std::is_pointer_v<R>);
        Variant v = Variant::Dispatch(value);
        if (value) value->Release();
        return call.SetResult(std::move(v));
    }
}

// --- IStringList ------------------------------------------------------------------------------

class StringList : public ComObject<StringList, DispatchImpl<StringList, IStringList>> {
public:
    StringList(StatePtr state, std::string object, std::vector<std::string> values, bool present)
        : state_(std::move(state)), object_(std::move(object)), values_(std::move(values)), present_(present) {}
    static const DispatchTable<StringList>& DispatchMembers();

    HRESULT get_Item(VARIANT index, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        Key key;
        HRESULT hr = readKey(index, &key);
        if (FAILED(hr)) return hr;
        if (key.missing) {
            if (!present_) return S_OK;
            std::string joined;
            for (std::size_t i = 0; i < values_.size(); ++i) {
                if (i) joined += ", ";
                joined += values_[i];
            }
            return putText(value, joined);
        }
        if (!key.isIndex || key.index < 1 || static_cast<std::size_t>(key.index) > values_.size())
            return fail(object_.c_str(), "Index out of range.", DISP_E_BADINDEX);
        return putText(value, values_[static_cast<std::size_t>(key.index) - 1]);
    }
    HRESULT get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(values_.size());
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** enumerator) override { return enumOfTexts(values_, GetUnknown(), enumerator); }

private:
    StatePtr state_;
    std::string object_;
    std::vector<std::string> values_;
    bool present_;
};

const DispatchTable<StringList>& StringList::DispatchMembers() {
    static const DispMember<StringList> members[] = {
        {"Item", DISPID_VALUE, DISPATCH_PROPERTYGET, {{"index", VT_VARIANT, DispDefault::Missing()}},
         [](StringList& s, DispCall& c) {
             Variant v;
             HRESULT hr = s.get_Item(c.Arg(0), v.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(v));
         }},
        {"Count", 1, DISPATCH_PROPERTYGET, {}, [](StringList& s, DispCall& c) { return resultOf(c, &StringList::get_Count, s); }},
        {"_NewEnum", DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {},
         [](StringList& s, DispCall& c) {
             IUnknown* e = nullptr;
             HRESULT hr = s.get__NewEnum(&e);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_UNKNOWN;
             c.Result()->punkVal = e;
             return S_OK;
         }},
    };
    static const DispatchTable<StringList> table(members);
    return table;
}

// --- collections --------------------------------------------------------------------------------

// Shared dispatch shape of every IRequestDictionary: Item (default), _NewEnum, Count, Key, and
// for the response's cookies a put of a cookie's whole value.
template <class T>
const DispatchTable<T>& dictionaryTable() {
    static const DispMember<T> members[] = {
        {"Item", DISPID_VALUE, DISPATCH_PROPERTYGET, {{"key", VT_VARIANT, DispDefault::Missing()}},
         [](T& d, DispCall& c) {
             Variant v;
             HRESULT hr = d.get_Item(c.Arg(0), v.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(v));
         }},
        {"Item", DISPID_VALUE, DISPATCH_PROPERTYPUT, {{"key", VT_VARIANT}, {"value", VT_BSTR}},
         [](T& d, DispCall& c) { return d.putItem(c.Arg(0), c.Bstr(1)); }},
        {"_NewEnum", DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {},
         [](T& d, DispCall& c) {
             IUnknown* e = nullptr;
             HRESULT hr = d.get__NewEnum(&e);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_UNKNOWN;
             c.Result()->punkVal = e;
             return S_OK;
         }},
        {"Count", 1, DISPATCH_PROPERTYGET, {}, [](T& d, DispCall& c) { return resultOf(c, &T::get_Count, d); }},
        {"Key", 2, DISPATCH_PROPERTYGET, {{"index", VT_VARIANT}},
         [](T& d, DispCall& c) {
             Variant v;
             HRESULT hr = d.get_Key(c.Arg(0), v.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(v));
         }},
    };
    static const DispatchTable<T> table(members);
    return table;
}

// Names with their values, grouped by name without regard to case, in order of first appearance.
struct Group {
    std::string name;
    std::vector<std::string> values;
};

std::vector<Group> groupPairs(const std::vector<NameValue>& pairs) {
    std::vector<Group> groups;
    for (const auto& p : pairs) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return equalsNoCase(g.name, p.name); });
        if (it == groups.end())
            groups.push_back({p.name, {p.value}});
        else
            it->values.push_back(p.value);
    }
    return groups;
}

// QueryString, Form, ServerVariables and ClientCertificate.
class ValuesDictionary : public ComObject<ValuesDictionary, DispatchImpl<ValuesDictionary, IRequestDictionary>> {
public:
    enum class Kind { QueryString, Form, ServerVariables, ClientCertificate };
    ValuesDictionary(StatePtr state, Kind kind) : state_(std::move(state)), kind_(kind) {
        switch (kind_) {
        case Kind::QueryString:
            object_ = "QueryString";
            raw_ = state_->request.rawQuery;
            groups_ = groupPairs(state_->queryPairs());
            break;
        case Kind::Form:
            object_ = "Form";
            raw_ = state_->request.body;
            groups_ = groupPairs(state_->formPairs());
            break;
        case Kind::ServerVariables:
            object_ = "ServerVariables";
            for (const auto& name : state_->request.serverVariableNames) {
                auto value = state_->request.serverVariable ? state_->request.serverVariable(name) : std::nullopt;
                if (value) groups_.push_back({name, {*value}});
            }
            break;
        case Kind::ClientCertificate:
            object_ = "ClientCertificate";
            groups_ = groupPairs(state_->request.clientCertificate);
            break;
        }
    }
    static const DispatchTable<ValuesDictionary>& DispatchMembers() { return dictionaryTable<ValuesDictionary>(); }

    HRESULT get_Item(VARIANT keyArg, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        std::string member = object_ + ".Item";
        if (HRESULT hr = state_->fault(member.c_str()); FAILED(hr)) return hr;
        Key key;
        HRESULT hr = readKey(keyArg, &key);
        if (FAILED(hr)) return hr;
        if (key.missing) return putText(value, raw_);
        const Group* group = nullptr;
        std::optional<Group> looked;
        if (key.isIndex) {
            if (key.index < 1 || static_cast<std::size_t>(key.index) > groups_.size())
                return fail(object_.c_str(), "Index out of range.", DISP_E_BADINDEX);
            group = &groups_[static_cast<std::size_t>(key.index) - 1];
        } else {
            auto it = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return equalsNoCase(g.name, key.name); });
            if (it != groups_.end()) {
                group = &*it;
            } else if (kind_ == Kind::ServerVariables && state_->request.serverVariable) {
                std::string upper = key.name;
                std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
                if (auto v = state_->request.serverVariable(upper)) {
                    looked = Group{key.name, {*v}};
                    group = &*looked;
                }
            }
        }
        if (kind_ == Kind::ClientCertificate) return putText(value, group && !group->values.empty() ? group->values.front() : "");
        auto list = MakeComObject<StringList>(state_, object_, group ? group->values : std::vector<std::string>{}, group != nullptr);
        if (!list) return E_OUTOFMEMORY;
        return putDispatch(value, list);
    }
    HRESULT putItem(const VARIANT&, BSTR) { return fail(object_.c_str(), "The collection is read-only.", DISP_E_MEMBERNOTFOUND); }
    HRESULT get__NewEnum(IUnknown** enumerator) override { return enumOfTexts(names(), GetUnknown(), enumerator); }
    HRESULT get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(groups_.size());
        return S_OK;
    }
    HRESULT get_Key(VARIANT index, VARIANT* key) override {
        if (!key) return E_POINTER;
        VariantInit(key);
        Key k;
        HRESULT hr = readKey(index, &k);
        if (FAILED(hr)) return hr;
        if (!k.isIndex || k.index < 1 || static_cast<std::size_t>(k.index) > groups_.size())
            return fail(object_.c_str(), "Index out of range.", DISP_E_BADINDEX);
        return putText(key, groups_[static_cast<std::size_t>(k.index) - 1].name);
    }

private:
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& g : groups_) out.push_back(g.name);
        return out;
    }
    StatePtr state_;
    Kind kind_;
    std::string object_;
    std::string raw_;
    std::vector<Group> groups_;
};

// One request cookie.
class ReadCookie : public ComObject<ReadCookie, DispatchImpl<ReadCookie, IReadCookie>> {
public:
    ReadCookie(StatePtr state, std::string value) : state_(std::move(state)), value_(std::move(value)), subkeys_(parseCookieSubkeys(value_)) {}
    static const DispatchTable<ReadCookie>& DispatchMembers();

    HRESULT get_Item(VARIANT subkey, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        if (HRESULT hr = state_->fault("Cookie.Item"); FAILED(hr)) return hr;
        Key key;
        HRESULT hr = readKey(subkey, &key);
        if (FAILED(hr)) return hr;
        if (key.missing) return putText(value, value_);
        if (key.isIndex) {
            if (key.index < 1 || static_cast<std::size_t>(key.index) > subkeys_.size())
                return fail("Cookies", "Index out of range.", DISP_E_BADINDEX);
            return putText(value, subkeys_[static_cast<std::size_t>(key.index) - 1].value);
        }
        for (const auto& s : subkeys_)
            if (equalsNoCase(s.name, key.name)) return putText(value, s.value);
        return putText(value, "");
    }
    HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) override {
        if (!hasKeys) return E_POINTER;
        *hasKeys = subkeys_.empty() ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        std::vector<std::string> names;
        for (const auto& s : subkeys_) names.push_back(s.name);
        return enumOfTexts(names, GetUnknown(), enumerator);
    }
    HRESULT get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(subkeys_.size());
        return S_OK;
    }
    HRESULT get_Key(VARIANT index, VARIANT* key) override {
        if (!key) return E_POINTER;
        VariantInit(key);
        Key k;
        HRESULT hr = readKey(index, &k);
        if (FAILED(hr)) return hr;
        if (!k.isIndex || k.index < 1 || static_cast<std::size_t>(k.index) > subkeys_.size())
            return fail("Cookies", "Index out of range.", DISP_E_BADINDEX);
        return putText(key, subkeys_[static_cast<std::size_t>(k.index) - 1].name);
    }

private:
    StatePtr state_;
    std::string value_;
    std::vector<NameValue> subkeys_;
};

const DispatchTable<ReadCookie>& ReadCookie::DispatchMembers() {
    static const DispMember<ReadCookie> members[] = {
        {"Item", DISPID_VALUE, DISPATCH_PROPERTYGET, {{"key", VT_VARIANT, DispDefault::Missing()}},
         [](ReadCookie& d, DispCall& c) {
             Variant v;
             HRESULT hr = d.get_Item(c.Arg(0), v.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(v));
         }},
        {"HasKeys", 1, DISPATCH_PROPERTYGET, {}, [](ReadCookie& d, DispCall& c) { return resultOf(c, &ReadCookie::get_HasKeys, d); }},
        {"_NewEnum", DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {},
         [](ReadCookie& d, DispCall& c) {
             IUnknown* e = nullptr;
             HRESULT hr = d.get__NewEnum(&e);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_UNKNOWN;
             c.Result()->punkVal = e;
             return S_OK;
         }},
        {"Count", 2, DISPATCH_PROPERTYGET, {}, [](ReadCookie& d, DispCall& c) { return resultOf(c, &ReadCookie::get_Count, d); }},
        {"Key", 3, DISPATCH_PROPERTYGET, {{"index", VT_VARIANT}},
         [](ReadCookie& d, DispCall& c) {
             Variant v;
             HRESULT hr = d.get_Key(c.Arg(0), v.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(v));
         }},
    };
    static const DispatchTable<ReadCookie> table(members);
    return table;
}

class RequestCookies : public ComObject<RequestCookies, DispatchImpl<RequestCookies, IRequestDictionary>> {
public:
    explicit RequestCookies(StatePtr state) : state_(std::move(state)) {}
    static const DispatchTable<RequestCookies>& DispatchMembers() { return dictionaryTable<RequestCookies>(); }

    HRESULT get_Item(VARIANT keyArg, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        if (HRESULT hr = state_->fault("Cookies.Item"); FAILED(hr)) return hr;
        Key key;
        HRESULT hr = readKey(keyArg, &key);
        if (FAILED(hr)) return hr;
        const auto& cookies = state_->cookiePairs();
        if (key.missing) return putText(value, state_->request.cookieHeader);
        const NameValue* found = nullptr;
        if (key.isIndex) {
            if (key.index < 1 || static_cast<std::size_t>(key.index) > cookies.size())
                return fail("Cookies", "Index out of range.", DISP_E_BADINDEX);
            found = &cookies[static_cast<std::size_t>(key.index) - 1];
        } else {
            for (const auto& c : cookies)
                if (equalsNoCase(c.name, key.name)) {
                    found = &c;
                    break;
                }
        }
        auto cookie = MakeComObject<ReadCookie>(state_, found ? found->value : std::string());
        if (!cookie) return E_OUTOFMEMORY;
        return putDispatch(value, cookie);
    }
    HRESULT putItem(const VARIANT&, BSTR) { return fail("Cookies", "The request's cookies are read-only.", DISP_E_MEMBERNOTFOUND); }
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        std::vector<std::string> names;
        for (const auto& c : state_->cookiePairs()) names.push_back(c.name);
        return enumOfTexts(names, GetUnknown(), enumerator);
    }
    HRESULT get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(state_->cookiePairs().size());
        return S_OK;
    }
    HRESULT get_Key(VARIANT index, VARIANT* key) override {
        if (!key) return E_POINTER;
        VariantInit(key);
        Key k;
        HRESULT hr = readKey(index, &k);
        if (FAILED(hr)) return hr;
        const auto& cookies = state_->cookiePairs();
        if (!k.isIndex || k.index < 1 || static_cast<std::size_t>(k.index) > cookies.size())
            return fail("Cookies", "Index out of range.", DISP_E_BADINDEX);
        return putText(key, cookies[static_cast<std::size_t>(k.index) - 1].name);
    }

private:
    StatePtr state_;
};

// One cookie of the answer, found by name in the answer each time (it lives there).
class WriteCookie : public ComObject<WriteCookie, DispatchImpl<WriteCookie, IWriteCookie>> {
public:
    WriteCookie(StatePtr state, std::string name) : state_(std::move(state)), name_(std::move(name)) {}
    static const DispatchTable<WriteCookie>& DispatchMembers();

    HRESULT put_Item(VARIANT subkey, BSTR value) override {
        if (HRESULT hr = state_->fault("WriteCookie.Item"); FAILED(hr)) return hr;
        AnswerCookie* c = cookie();
        if (!c) return headersSentError();
        Key key;
        HRESULT hr = readKey(subkey, &key);
        if (FAILED(hr)) return hr;
        std::string text = BstrToUtf8(value);
        if (key.missing) {
            c->value = text;
            c->subkeys.clear();
            return S_OK;
        }
        if (key.isIndex) key.name = std::to_string(key.index);
        c->value.clear();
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
        c->expires = expires;
        return S_OK;
    }
    HRESULT put_Domain(BSTR domain) override {
        if (HRESULT hr = state_->fault("WriteCookie.Domain"); FAILED(hr)) return hr;
        AnswerCookie* c = cookie();
        if (!c) return headersSentError();
        std::string text = BstrToUtf8(domain);
        if (text.find_first_of(std::string_view(";\r\n\0 ", 5)) != std::string::npos)
            return fail("Response object", "A cookie's domain cannot hold ';', spaces or line breaks.", E_INVALIDARG);
        c->domain = text;
        return S_OK;
    }
    HRESULT put_Path(BSTR path) override {
        AnswerCookie* c = cookie();
        if (!c) return headersSentError();
        std::string text = BstrToUtf8(path);
        if (text.find_first_of(std::string_view(";\r\n\0", 4)) != std::string::npos)
            return fail("Response object", "A cookie's path cannot hold ';' or line breaks.", E_INVALIDARG);
        c->path = text.empty() ? "/" : text;
        return S_OK;
    }
    HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) override {
        if (!hasKeys) return E_POINTER;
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
        state_->answer.cookies.push_back({name_, {}, {}, std::nullopt, {}, "/"});
        return &state_->answer.cookies.back();
    }
    HRESULT headersSentError() {
        return fail("Response object", "The HTTP headers are already written to the client; cookies cannot change.", E_FAIL);
    }
    StatePtr state_;
    std::string name_;
};

const DispatchTable<WriteCookie>& WriteCookie::DispatchMembers() {
    static const DispMember<WriteCookie> members[] = {
        {"Item", DISPID_VALUE, DISPATCH_PROPERTYPUT, {{"key", VT_VARIANT, DispDefault::Missing()}, {"value", VT_BSTR}},
         [](WriteCookie& w, DispCall& c) { return w.put_Item(c.Arg(0), c.Bstr(1)); }},
        {"Expires", 1, DISPATCH_PROPERTYPUT, {{"value", VT_DATE}}, [](WriteCookie& w, DispCall& c) { return w.put_Expires(c.Arg(0).date); }},
        {"Domain", 2, DISPATCH_PROPERTYPUT, {{"value", VT_BSTR}}, [](WriteCookie& w, DispCall& c) { return w.put_Domain(c.Bstr(0)); }},
        {"Path", 3, DISPATCH_PROPERTYPUT, {{"value", VT_BSTR}}, [](WriteCookie& w, DispCall& c) { return w.put_Path(c.Bstr(0)); }},
        {"HasKeys", 4, DISPATCH_PROPERTYGET, {}, [](WriteCookie& w, DispCall& c) { return resultOf(c, &WriteCookie::get_HasKeys, w); }},
    };
    static const DispatchTable<WriteCookie> table(members);
    return table;
}

class ResponseCookies : public ComObject<ResponseCookies, DispatchImpl<ResponseCookies, IRequestDictionary>> {
public:
    explicit ResponseCookies(StatePtr state) : state_(std::move(state)) {}
    static const DispatchTable<ResponseCookies>& DispatchMembers() { return dictionaryTable<ResponseCookies>(); }

    HRESULT get_Item(VARIANT keyArg, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        if (HRESULT hr = state_->fault("ResponseCookies.Item"); FAILED(hr)) return hr;
        Key key;
        HRESULT hr = readKey(keyArg, &key);
        if (FAILED(hr)) return hr;
        if (key.missing) return fail("Response object", "A cookie name is required.", DISP_E_PARAMNOTOPTIONAL);
        if (key.isIndex) {
            auto& cookies = state_->answer.cookies;
            if (key.index < 1 || static_cast<std::size_t>(key.index) > cookies.size())
                return fail("Response object", "Index out of range.", DISP_E_BADINDEX);
            key.name = cookies[static_cast<std::size_t>(key.index) - 1].name;
        }
        if (key.name.empty()) return fail("Response object", "A cookie name is required.", E_INVALIDARG);
        auto cookie = MakeComObject<WriteCookie>(state_, key.name);
        if (!cookie) return E_OUTOFMEMORY;
        return putDispatch(value, cookie);
    }
    HRESULT putItem(const VARIANT& keyArg, BSTR text) {
        Variant v;
        HRESULT hr = get_Item(keyArg, v.Get());
        if (FAILED(hr)) return hr;
        auto* cookie = static_cast<WriteCookie*>(static_cast<IWriteCookie*>(v->pdispVal));
        return cookie->put_Item(*Variant::Missing().Get(), text);
    }
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        std::vector<std::string> names;
        for (const auto& c : state_->answer.cookies) names.push_back(c.name);
        return enumOfTexts(names, GetUnknown(), enumerator);
    }
    HRESULT get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(state_->answer.cookies.size());
        return S_OK;
    }
    HRESULT get_Key(VARIANT index, VARIANT* key) override {
        if (!key) return E_POINTER;
        VariantInit(key);
        Key k;
        HRESULT hr = readKey(index, &k);
        if (FAILED(hr)) return hr;
        const auto& cookies = state_->answer.cookies;
        if (!k.isIndex || k.index < 1 || static_cast<std::size_t>(k.index) > cookies.size())
            return fail("Response object", "Index out of range.", DISP_E_BADINDEX);
        return putText(key, cookies[static_cast<std::size_t>(k.index) - 1].name);
    }

private:
    StatePtr state_;
};

// --- Request ------------------------------------------------------------------------------------

class Request : public ComObject<Request, DispatchImpl<Request, IRequest>> {
public:
    explicit Request(StatePtr state) : state_(std::move(state)) {}
    static const DispatchTable<Request>& DispatchMembers();

    HRESULT get_Item(BSTR name, IDispatch** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (HRESULT hr = state_->fault("Request.Item"); FAILED(hr)) return hr;
        std::string key = BstrToUtf8(name);
        Variant keyArg = Variant::FromUtf8(key);
        auto hasName = [&](const std::vector<NameValue>& pairs) {
            return std::any_of(pairs.begin(), pairs.end(), [&](const NameValue& p) { return equalsNoCase(p.name, key); });
        };
        IRequestDictionary* (Request::*source)() = nullptr;
        if (hasName(state_->queryPairs()))
            source = &Request::queryString;
        else if (hasName(state_->formPairs()))
            source = &Request::form;
        else if (hasName(state_->cookiePairs()))
            source = &Request::cookies;
        else if (hasName(state_->request.clientCertificate))
            source = &Request::clientCertificate;
        else
            source = &Request::serverVariables;
        IRequestDictionary* dictionary = (this->*source)();
        if (!dictionary) return E_OUTOFMEMORY;
        Variant result;
        HRESULT hr = dictionary->get_Item(*keyArg.Get(), result.Get());
        if (FAILED(hr)) return hr;
        if (result.Type() == VT_DISPATCH) {
            *value = result->pdispVal;
            (*value)->AddRef();
            return S_OK;
        }
        // A client-certificate field is text; give it the string-list shape the other sources have.
        std::string text;
        result.ToUtf8(&text);
        auto list = MakeComObject<StringList>(state_, "ClientCertificate", std::vector<std::string>{text}, true);
        if (!list) return E_OUTOFMEMORY;
        *value = list.Detach();
        return S_OK;
    }
    HRESULT get_QueryString(IRequestDictionary** c) override { return hand("Request.QueryString", queryString(), c); }
    HRESULT get_Form(IRequestDictionary** c) override { return hand("Request.Form", form(), c); }
    HRESULT get_Cookies(IRequestDictionary** c) override { return hand("Request.Cookies", cookies(), c); }
    HRESULT get_ServerVariables(IRequestDictionary** c) override { return hand("Request.ServerVariables", serverVariables(), c); }
    HRESULT get_ClientCertificate(IRequestDictionary** c) override {
        return hand("Request.ClientCertificate", clientCertificate(), c);
    }
    HRESULT get_TotalBytes(LONG* bytes) override {
        if (!bytes) return E_POINTER;
        *bytes = static_cast<LONG>(state_->request.body.size());
        return S_OK;
    }
    HRESULT BinaryRead(VARIANT* count, VARIANT* bytes) override {
        if (!count || !bytes) return E_POINTER;
        VariantInit(bytes);
        Variant wanted;
        HRESULT hr = VariantCopyInd(wanted.Get(), count);
        LONG n = 0;
        if (SUCCEEDED(hr)) hr = wanted.ToInt32(&n);
        if (FAILED(hr)) return hr;
        if (n < 0) return fail("Request object", "BinaryRead needs a count of 0 or more.", E_INVALIDARG);
        const std::string& body = state_->request.body;
        std::size_t take = std::min(body.size() - std::min(readOffset_, body.size()), static_cast<std::size_t>(n));
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(take));
        if (!array) return E_OUTOFMEMORY;
        if (take) {
            SafeArrayAccess access(array);
            std::memcpy(access.Data<BYTE>(), body.data() + readOffset_, take);
        }
        readOffset_ += take;
        Variant::ArrayOf(array, VT_UI1).Detach(bytes);
        if (count->vt == (VT_BYREF | VT_VARIANT) && count->pvarVal) {
            VariantClear(count->pvarVal);
            count->pvarVal->vt = VT_I4;
            count->pvarVal->lVal = static_cast<LONG>(take);
        } else if (count->vt == (VT_BYREF | VT_I4) && count->plVal) {
            *count->plVal = static_cast<LONG>(take);
        } else if (count->vt == VT_I4) {
            count->lVal = static_cast<LONG>(take);
        }
        return S_OK;
    }

private:
    template <class D>
    IRequestDictionary* cached(ComPtr<IRequestDictionary>& slot, auto&&... args) {
        if (!slot) slot = MakeComObject<D>(state_, args...);
        return slot.Get();
    }
    IRequestDictionary* queryString() { return cached<ValuesDictionary>(query_, ValuesDictionary::Kind::QueryString); }
    IRequestDictionary* form() { return cached<ValuesDictionary>(form_, ValuesDictionary::Kind::Form); }
    IRequestDictionary* serverVariables() { return cached<ValuesDictionary>(vars_, ValuesDictionary::Kind::ServerVariables); }
    IRequestDictionary* clientCertificate() { return cached<ValuesDictionary>(cert_, ValuesDictionary::Kind::ClientCertificate); }
    IRequestDictionary* cookies() { return cached<RequestCookies>(cookies_); }

    HRESULT hand(const char* member, IRequestDictionary* dictionary, IRequestDictionary** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (HRESULT hr = state_->fault(member); FAILED(hr)) return hr;
        if (!dictionary) return E_OUTOFMEMORY;
        *out = dictionary;
        dictionary->AddRef();
        return S_OK;
    }

    StatePtr state_;
    ComPtr<IRequestDictionary> query_, form_, vars_, cert_, cookies_;
    std::size_t readOffset_ = 0;
};

const DispatchTable<Request>& Request::DispatchMembers() {
    static const DispMember<Request> members[] = {
        {"Item", DISPID_VALUE, DISPATCH_PROPERTYGET, {{"name", VT_BSTR}},
         [](Request& r, DispCall& c) {
             IDispatch* d = nullptr;
             HRESULT hr = r.get_Item(c.Bstr(0), &d);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_DISPATCH;
             c.Result()->pdispVal = d;
             return S_OK;
         }},
        {"QueryString", 1, DISPATCH_PROPERTYGET, {}, [](Request& r, DispCall& c) { return resultOf(c, &Request::get_QueryString, r); }},
        {"Form", 2, DISPATCH_PROPERTYGET, {}, [](Request& r, DispCall& c) { return resultOf(c, &Request::get_Form, r); }},
        {"Cookies", 3, DISPATCH_PROPERTYGET, {}, [](Request& r, DispCall& c) { return resultOf(c, &Request::get_Cookies, r); }},
        {"ServerVariables", 4, DISPATCH_PROPERTYGET, {},
         [](Request& r, DispCall& c) { return resultOf(c, &Request::get_ServerVariables, r); }},
        {"ClientCertificate", 5, DISPATCH_PROPERTYGET, {},
         [](Request& r, DispCall& c) { return resultOf(c, &Request::get_ClientCertificate, r); }},
        {"TotalBytes", 6, DISPATCH_PROPERTYGET, {}, [](Request& r, DispCall& c) { return resultOf(c, &Request::get_TotalBytes, r); }},
        {"BinaryRead", 7, DISPATCH_METHOD, {{"count", VT_VARIANT}},
         [](Request& r, DispCall& c) {
             Variant bytes;
             HRESULT hr = r.BinaryRead(&c.Arg(0), bytes.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(bytes));
         }},
    };
    static const DispatchTable<Request> table(members);
    return table;
}

// --- Response -----------------------------------------------------------------------------------

class Response : public ComObject<Response, DispatchImpl<Response, IResponse>> {
public:
    explicit Response(StatePtr state) : state_(std::move(state)) {}
    static const DispatchTable<Response>& DispatchMembers();

    HRESULT Write(VARIANT text) override {
        if (HRESULT hr = state_->fault("Response.Write"); FAILED(hr)) return hr;
        if (answer().ended) return S_OK;
        Variant v;
        HRESULT hr = VariantCopyInd(v.Get(), &text);
        if (FAILED(hr)) return hr;
        if (v.Type() == VT_EMPTY || v.Type() == VT_NULL || v.IsMissing()) return S_OK;
        std::string utf8;
        hr = v.ToUtf8(&utf8);
        if (FAILED(hr)) return fail("Response object", "Response.Write cannot write a value of this type.", hr);
        append(utf8);
        return S_OK;
    }
    HRESULT BinaryWrite(VARIANT bytes) override {
        if (HRESULT hr = state_->fault("Response.BinaryWrite"); FAILED(hr)) return hr;
        if (answer().ended) return S_OK;
        Variant v;
        HRESULT hr = VariantCopyInd(v.Get(), &bytes);
        if (FAILED(hr)) return hr;
        if (v.Type() == (VT_ARRAY | VT_UI1)) {
            SafeArrayAccess access(v->parray);
            if (!access) return E_INVALIDARG;
            append(std::string_view(reinterpret_cast<const char*>(access.Data<BYTE>()), access.Count()));
            return S_OK;
        }
        if (v.Type() == VT_BSTR) {
            append(BstrToUtf8(v->bstrVal));
            return S_OK;
        }
        if (v.Type() == VT_EMPTY || v.Type() == VT_NULL) return S_OK;
        return fail("Response object", "BinaryWrite needs an array of bytes.", DISP_E_TYPEMISMATCH);
    }
    HRESULT End() override {
        if (HRESULT hr = state_->fault("Response.End"); FAILED(hr)) return hr;
        answer().ended = true;
        return S_OK;
    }
    HRESULT Clear() override {
        if (HRESULT hr = state_->fault("Response.Clear"); FAILED(hr)) return hr;
        answer().body.resize(answer().sentBytes);
        return S_OK;
    }
    HRESULT Flush() override {
        if (HRESULT hr = state_->fault("Response.Flush"); FAILED(hr)) return hr;
        if (answer().ended) return S_OK;
        answer().headersSent = true;
        answer().sentBytes = answer().body.size();
        return S_OK;
    }
    HRESULT get_Buffer(VARIANT_BOOL* buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = answer().buffer ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Buffer(VARIANT_BOOL buffer) override {
        if (HRESULT hr = state_->fault("Response.Buffer"); FAILED(hr)) return hr;
        if (answer().headersSent) return headersSentError();
        answer().buffer = buffer != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_ContentType(BSTR* type) override { return putBstr(type, answer().contentType); }
    HRESULT put_ContentType(BSTR type) override {
        if (HRESULT hr = state_->fault("Response.ContentType"); FAILED(hr)) return hr;
        if (answer().headersSent) return headersSentError();
        std::string text = BstrToUtf8(type);
        if (hasLineBreak(text)) return fail("Response object", "A content type cannot hold line breaks.", E_INVALIDARG);
        answer().contentType = text;
        return S_OK;
    }
    HRESULT get_CharSet(BSTR* charset) override { return putBstr(charset, answer().charset); }
    HRESULT put_CharSet(BSTR charset) override {
        if (answer().headersSent) return headersSentError();
        std::string text = BstrToUtf8(charset);
        if (hasLineBreak(text) || text.find(';') != std::string::npos)
            return fail("Response object", "A character set name cannot hold ';' or line breaks.", E_INVALIDARG);
        answer().charset = text;
        return S_OK;
    }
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
        answer().expiresAbsolute.reset();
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
        auto t = TimeTFromOleDate(when);
        if (!t) return fail("Response object", "The date is out of range.", E_INVALIDARG);
        answer().expiresAbsolute = when;
        answer().expiresMinutes.reset();
        answer().expiresAt = *t;
        return S_OK;
    }
    HRESULT AddHeader(BSTR name, BSTR value) override {
        if (HRESULT hr = state_->fault("Response.AddHeader"); FAILED(hr)) return hr;
        if (answer().headersSent) return headersSentError();
        std::string n = BstrToUtf8(name), v = BstrToUtf8(value);
        if (n.empty() || hasLineBreak(n) || hasLineBreak(v) || n.find(':') != std::string::npos)
            return fail("Response object", "A header name or value cannot hold line breaks, and a name cannot be empty or hold ':'.",
                        E_INVALIDARG);
        answer().headers.push_back({n, v});
        return S_OK;
    }
    HRESULT get_Cookies(IRequestDictionary** collection) override {
        if (!collection) return E_POINTER;
        *collection = nullptr;
        if (HRESULT hr = state_->fault("Response.Cookies"); FAILED(hr)) return hr;
        if (!cookies_) cookies_ = MakeComObject<ResponseCookies>(state_);
        if (!cookies_) return E_OUTOFMEMORY;
        return cookies_.CopyTo(collection);
    }
    HRESULT Redirect(BSTR url) override {
        if (HRESULT hr = state_->fault("Response.Redirect"); FAILED(hr)) return hr;
        if (answer().headersSent) return headersSentError();
        std::string target = BstrToUtf8(url);
        if (hasLineBreak(target)) return fail("Response object", "A redirect address cannot hold line breaks.", E_INVALIDARG);
        answer().status = 302;
        answer().statusText = "Object moved";
        answer().headers.push_back({"Location", target});
        answer().body = "<head><title>Object moved</title></head>\n<body><h1>Object Moved</h1>This object may be found <a HREF=\"" +
                        htmlEncode(target) + "\">here</a>.</body>\n";
        answer().ended = true;
        return S_OK;
    }
    HRESULT get_Status(BSTR* status) override {
        return putBstr(status, std::to_string(answer().status) + " " + answer().statusText);
    }
    HRESULT put_Status(BSTR status) override {
        if (HRESULT hr = state_->fault("Response.Status"); FAILED(hr)) return hr;
        if (answer().headersSent) return headersSentError();
        std::string text = BstrToUtf8(status);
        if (text.size() < 3 || !std::isdigit(static_cast<unsigned char>(text[0])) || !std::isdigit(static_cast<unsigned char>(text[1])) ||
            !std::isdigit(static_cast<unsigned char>(text[2])) || text[0] == '0' || (text.size() > 3 && text[3] != ' ') ||
            hasLineBreak(text))
            return fail("Response object", "The status must be a 3-digit code and an optional text, as in \"404 Not Found\".", E_INVALIDARG);
        answer().status = std::stoi(text.substr(0, 3));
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
    void append(std::string_view bytes) {
        answer().body.append(bytes);
        if (!answer().buffer) {
            answer().headersSent = true;
            answer().sentBytes = answer().body.size();
        }
    }
    HRESULT headersSentError() {
        return fail("Response object", "The HTTP headers are already written to the client browser. Header changes must come before the page's content is sent.",
                    E_FAIL);
    }
    StatePtr state_;
    ComPtr<IRequestDictionary> cookies_;
};

const DispatchTable<Response>& Response::DispatchMembers() {
    static const DispMember<Response> members[] = {
        {"Write", 1, DISPATCH_METHOD, {{"text", VT_VARIANT}}, [](Response& r, DispCall& c) { return r.Write(c.Arg(0)); }},
        {"BinaryWrite", 2, DISPATCH_METHOD, {{"bytes", VT_VARIANT}}, [](Response& r, DispCall& c) { return r.BinaryWrite(c.Arg(0)); }},
        {"End", 3, DISPATCH_METHOD, {}, [](Response& r, DispCall&) { return r.End(); }},
        {"Clear", 4, DISPATCH_METHOD, {}, [](Response& r, DispCall&) { return r.Clear(); }},
        {"Flush", 5, DISPATCH_METHOD, {}, [](Response& r, DispCall&) { return r.Flush(); }},
        {"Buffer", 6, DISPATCH_PROPERTYGET, {}, [](Response& r, DispCall& c) { return resultOf(c, &Response::get_Buffer, r); }},
        {"Buffer", 6, DISPATCH_PROPERTYPUT, {{"value", VT_BOOL}},
         [](Response& r, DispCall& c) { return r.put_Buffer(c.Bool(0) ? VARIANT_TRUE : VARIANT_FALSE); }},
        {"ContentType", 7, DISPATCH_PROPERTYGET, {}, [](Response& r, DispCall& c) { return resultOf(c, &Response::get_ContentType, r); }},
        {"ContentType", 7, DISPATCH_PROPERTYPUT, {{"value", VT_BSTR}}, [](Response& r, DispCall& c) { return r.put_ContentType(c.Bstr(0)); }},
        {"CharSet", 8, DISPATCH_PROPERTYGET, {}, [](Response& r, DispCall& c) { return resultOf(c, &Response::get_CharSet, r); }},
        {"CharSet", 8, DISPATCH_PROPERTYPUT, {{"value", VT_BSTR}}, [](Response& r, DispCall& c) { return r.put_CharSet(c.Bstr(0)); }},
        {"Expires", 9, DISPATCH_PROPERTYGET, {}, [](Response& r, DispCall& c) { return resultOf(c, &Response::get_Expires, r); }},
        {"Expires", 9, DISPATCH_PROPERTYPUT, {{"value", VT_I4}}, [](Response& r, DispCall& c) { return r.put_Expires(c.I4(0)); }},
        {"ExpiresAbsolute", 10, DISPATCH_PROPERTYGET, {},
         [](Response& r, DispCall& c) { return resultOf(c, &Response::get_ExpiresAbsolute, r); }},
        {"ExpiresAbsolute", 10, DISPATCH_PROPERTYPUT, {{"value", VT_DATE}},
         [](Response& r, DispCall& c) { return r.put_ExpiresAbsolute(c.Arg(0).date); }},
        {"AddHeader", 11, DISPATCH_METHOD, {{"name", VT_BSTR}, {"value", VT_BSTR}},
         [](Response& r, DispCall& c) { return r.AddHeader(c.Bstr(0), c.Bstr(1)); }},
        {"Cookies", 12, DISPATCH_PROPERTYGET, {}, [](Response& r, DispCall& c) { return resultOf(c, &Response::get_Cookies, r); }},
        {"Redirect", 13, DISPATCH_METHOD, {{"url", VT_BSTR}}, [](Response& r, DispCall& c) { return r.Redirect(c.Bstr(0)); }},
        {"Status", 14, DISPATCH_PROPERTYGET, {}, [](Response& r, DispCall& c) { return resultOf(c, &Response::get_Status, r); }},
        {"Status", 14, DISPATCH_PROPERTYPUT, {{"value", VT_BSTR}}, [](Response& r, DispCall& c) { return r.put_Status(c.Bstr(0)); }},
        {"IsClientConnected", 15, DISPATCH_PROPERTYGET, {},
         [](Response& r, DispCall& c) { return resultOf(c, &Response::get_IsClientConnected, r); }},
    };
    static const DispatchTable<Response> table(members);
    return table;
}

// --- Server -------------------------------------------------------------------------------------

class Server : public ComObject<Server, DispatchImpl<Server, IServer>> {
public:
    explicit Server(StatePtr state) : state_(std::move(state)) {}
    static const DispatchTable<Server>& DispatchMembers();

    HRESULT CreateObject(BSTR progId, IDispatch** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (HRESULT hr = state_->fault("Server.CreateObject"); FAILED(hr)) return hr;
        std::string name = BstrToUtf8(progId);
        ComPtr<IDispatch> created;
        HRESULT hr = state_->setup.createObject
                         ? state_->setup.createObject(name, created.ReleaseAndGetAddressOf())
                         : CreateInstanceByProgId(name, IID_IDispatch, reinterpret_cast<void**>(created.ReleaseAndGetAddressOf()));
        if (FAILED(hr) || !created) {
            if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING)
                return fail("Server object", "Invalid class string: \"" + name + "\" is not a registered ProgID.", hr);
            return fail("Server object", "Server.CreateObject failed for \"" + name + "\".", FAILED(hr) ? hr : E_FAIL);
        }
        DISPID id = DISPID_UNKNOWN;
        if (state_->context && SUCCEEDED(GetDispId(created.Get(), std::string_view("OnStartPage"), &id))) {
            Variant context = Variant::Unknown(state_->context);
            EXCEPINFO info{};
            hr = InvokeDispatch(created.Get(), id, DISPATCH_METHOD, std::span<const VARIANT>(context.Get(), 1), nullptr, &info);
            if (FAILED(hr)) {
                std::string why = BstrToUtf8(info.bstrDescription);
                if (hr == DISP_E_EXCEPTION && info.scode) hr = info.scode;
                ClearExcepInfo(&info);
                return fail("Server object", "The object \"" + name + "\" failed in OnStartPage" + (why.empty() ? "." : ": " + why), hr);
            }
            ClearExcepInfo(&info);
        }
        state_->created.push_back(created);
        *object = created.Detach();
        return S_OK;
    }
    HRESULT MapPath(BSTR path, BSTR* physical) override {
        if (!physical) return E_POINTER;
        *physical = nullptr;
        if (HRESULT hr = state_->fault("Server.MapPath"); FAILED(hr)) return hr;
        std::optional<std::string> mapped = state_->setup.mapPath ? state_->setup.mapPath(BstrToUtf8(path)) : std::nullopt;
        if (!mapped) return fail("Server object", "The Path parameter for MapPath must be a virtual path inside the site.", E_INVALIDARG);
        return putBstr(physical, *mapped);
    }
    HRESULT HTMLEncode(BSTR text, BSTR* encoded) override {
        if (HRESULT hr = state_->fault("Server.HTMLEncode"); FAILED(hr)) return hr;
        return putBstr(encoded, htmlEncode(BstrToUtf8(text)));
    }
    HRESULT URLEncode(BSTR text, BSTR* encoded) override {
        if (HRESULT hr = state_->fault("Server.URLEncode"); FAILED(hr)) return hr;
        return putBstr(encoded, urlEncode(BstrToUtf8(text)));
    }
    HRESULT get_ScriptTimeout(LONG* seconds) override {
        if (!seconds) return E_POINTER;
        *seconds = timeout_;
        return S_OK;
    }
    HRESULT put_ScriptTimeout(LONG seconds) override {
        if (seconds <= 0) return fail("Server object", "ScriptTimeout must be a positive number of seconds.", E_INVALIDARG);
        timeout_ = seconds;
        return S_OK;
    }

private:
    StatePtr state_;
    LONG timeout_ = 90;
};

const DispatchTable<Server>& Server::DispatchMembers() {
    static const DispMember<Server> members[] = {
        {"CreateObject", 1, DISPATCH_METHOD, {{"progId", VT_BSTR}},
         [](Server& s, DispCall& c) {
             IDispatch* d = nullptr;
             HRESULT hr = s.CreateObject(c.Bstr(0), &d);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_DISPATCH;
             c.Result()->pdispVal = d;
             return S_OK;
         }},
        {"MapPath", 2, DISPATCH_METHOD, {{"path", VT_BSTR}},
         [](Server& s, DispCall& c) {
             BSTR out = nullptr;
             HRESULT hr = s.MapPath(c.Bstr(0), &out);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_BSTR;
             c.Result()->bstrVal = out;
             return S_OK;
         }},
        {"HTMLEncode", 3, DISPATCH_METHOD, {{"text", VT_BSTR}},
         [](Server& s, DispCall& c) {
             BSTR out = nullptr;
             HRESULT hr = s.HTMLEncode(c.Bstr(0), &out);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_BSTR;
             c.Result()->bstrVal = out;
             return S_OK;
         }},
        {"URLEncode", 4, DISPATCH_METHOD, {{"text", VT_BSTR}},
         [](Server& s, DispCall& c) {
             BSTR out = nullptr;
             HRESULT hr = s.URLEncode(c.Bstr(0), &out);
             if (FAILED(hr)) return hr;
             c.Result()->vt = VT_BSTR;
             c.Result()->bstrVal = out;
             return S_OK;
         }},
        {"ScriptTimeout", 5, DISPATCH_PROPERTYGET, {}, [](Server& s, DispCall& c) { return resultOf(c, &Server::get_ScriptTimeout, s); }},
        {"ScriptTimeout", 5, DISPATCH_PROPERTYPUT, {{"value", VT_I4}}, [](Server& s, DispCall& c) { return s.put_ScriptTimeout(c.I4(0)); }},
    };
    static const DispatchTable<Server> table(members);
    return table;
}

// --- Session ------------------------------------------------------------------------------------

constexpr DISPID kFirstSessionValueId = 1000;

class Session : public ComObject<Session, DispatchImpl<Session, ISessionObject>> {
public:
    explicit Session(StatePtr state) : state_(std::move(state)) {}
    static const DispatchTable<Session>& DispatchMembers();

    HRESULT get_SessionID(BSTR* id) override {
        if (!id) return E_POINTER;
        *id = nullptr;
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        return putBstr(id, state_->session->id);
    }
    HRESULT get_Value(BSTR name, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        if (HRESULT hr = state_->fault("Session.Value"); FAILED(hr)) return hr;
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        return readValue(BstrToUtf8(name), value);
    }
    HRESULT put_Value(BSTR name, VARIANT value) override {
        if (HRESULT hr = state_->fault("Session.Value"); FAILED(hr)) return hr;
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        return writeValue(BstrToUtf8(name), value);
    }
    HRESULT get_Timeout(LONG* minutes) override {
        if (!minutes) return E_POINTER;
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        *minutes = state_->session->timeoutMinutes;
        return S_OK;
    }
    HRESULT put_Timeout(LONG minutes) override {
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        if (minutes < 1 || minutes > 1440) return fail("Session object", "Timeout must be between 1 and 1440 minutes.", E_INVALIDARG);
        state_->session->timeoutMinutes = minutes;
        return S_OK;
    }
    HRESULT Abandon() override {
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        state_->setup.sessions->abandon(state_->session);
        return S_OK;
    }

protected:
    // Names outside the table are session values: `Session.user = "x"` in a script.
    HRESULT GetIDsOfNamesFallback(LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        std::string name = Utf16ToUtf8(names[0]);
        std::string key = lower(name);
        auto it = std::find(dynamicNames_.begin(), dynamicNames_.end(), key);
        if (it == dynamicNames_.end()) it = dynamicNames_.insert(dynamicNames_.end(), key);
        ids[0] = kFirstSessionValueId + static_cast<DISPID>(it - dynamicNames_.begin());
        for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT InvokeFallback(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
        std::size_t slot = static_cast<std::size_t>(id - kFirstSessionValueId);
        if (id < kFirstSessionValueId || slot >= dynamicNames_.size()) return DISP_E_MEMBERNOTFOUND;
        HRESULT hr = bind();
        if (FAILED(hr)) return hr;
        const std::string& name = dynamicNames_[slot];
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            return writeValue(name, params->rgvarg[0]);
        }
        if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        Variant v;
        hr = readValue(name, v.Get());
        if (FAILED(hr)) return hr;
        if (result) v.Detach(result);
        return S_OK;
    }

private:
    static std::string lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    }
    HRESULT readValue(const std::string& name, VARIANT* value) {
        SessionRecord& record = *state_->session;
        std::lock_guard guard(record.lock);
        auto it = record.values.find(lower(name));
        if (it == record.values.end()) return S_OK;
        return VariantCopy(value, it->second.Get());
    }
    HRESULT writeValue(const std::string& name, const VARIANT& value) {
        Variant copy;
        HRESULT hr = VariantCopyInd(copy.Get(), &value);
        if (FAILED(hr)) return hr;
        VARTYPE base = copy.Type() & VT_TYPEMASK;
        if (base == VT_DISPATCH || base == VT_UNKNOWN)
            return fail("Session object", "Session values cannot hold objects; store their values instead.", E_INVALIDARG);
        SessionRecord& record = *state_->session;
        std::lock_guard guard(record.lock);
        std::string key = lower(name);
        if (copy.Type() == VT_EMPTY) {
            record.values.erase(key);
            record.names.erase(key);
        } else {
            record.values[key] = std::move(copy);
            record.names.emplace(key, name);
        }
        return S_OK;
    }
    // Finds the visitor's session through the session cookie, or starts one and sets the cookie.
    HRESULT bind() {
        if (state_->session) return S_OK;
        if (!state_->setup.sessions) return fail("Session object", "Sessions are not available on this server.", E_FAIL);
        for (const auto& c : state_->cookiePairs())
            if (c.name == kSessionCookieName)
                if (auto found = state_->setup.sessions->find(c.value)) {
                    state_->session = found;
                    return S_OK;
                }
        state_->session = state_->setup.sessions->create();
        if (!state_->answer.headersSent) {
            AnswerCookie cookie;
            cookie.name = kSessionCookieName;
            cookie.value = state_->session->id;
            state_->answer.cookies.push_back(cookie);
        }
        return S_OK;
    }

    StatePtr state_;
    std::vector<std::string> dynamicNames_;
};

const DispatchTable<Session>& Session::DispatchMembers() {
    static const DispMember<Session> members[] = {
        {"Value", DISPID_VALUE, DISPATCH_PROPERTYGET, {{"name", VT_BSTR}},
         [](Session& s, DispCall& c) {
             Variant v;
             HRESULT hr = s.get_Value(c.Bstr(0), v.Get());
             return FAILED(hr) ? hr : c.SetResult(std::move(v));
         }},
        {"Value", DISPID_VALUE, DISPATCH_PROPERTYPUT, {{"name", VT_BSTR}, {"value", VT_VARIANT}},
         [](Session& s, DispCall& c) { return s.put_Value(c.Bstr(0), c.Arg(1)); }},
        {"SessionID", 1, DISPATCH_PROPERTYGET, {}, [](Session& s, DispCall& c) { return resultOf(c, &Session::get_SessionID, s); }},
        {"Timeout", 2, DISPATCH_PROPERTYGET, {}, [](Session& s, DispCall& c) { return resultOf(c, &Session::get_Timeout, s); }},
        {"Timeout", 2, DISPATCH_PROPERTYPUT, {{"value", VT_I4}}, [](Session& s, DispCall& c) { return s.put_Timeout(c.I4(0)); }},
        {"Abandon", 3, DISPATCH_METHOD, {}, [](Session& s, DispCall&) { return s.Abandon(); }},
    };
    static const DispatchTable<Session> table(members);
    return table;
}

// --- scripting context --------------------------------------------------------------------------

class ScriptingContext : public ComObject<ScriptingContext, IScriptingContext> {
public:
    ScriptingContext(StatePtr state, ComPtr<IRequest> request, ComPtr<IResponse> response, ComPtr<IServer> server,
                     ComPtr<ISessionObject> session)
        : state_(std::move(state)), request_(request), response_(response), server_(server), session_(session) {}

    HRESULT get_Request(IRequest** out) override { return hand("ScriptingContext.Request", request_, out); }
    HRESULT get_Response(IResponse** out) override { return hand("ScriptingContext.Response", response_, out); }
    HRESULT get_Server(IServer** out) override { return hand("ScriptingContext.Server", server_, out); }
    HRESULT get_Session(ISessionObject** out) override { return hand("ScriptingContext.Session", session_, out); }

private:
    template <class T>
    HRESULT hand(const char* member, const ComPtr<T>& object, T** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (HRESULT hr = state_->fault(member); FAILED(hr)) return hr;
        return object.CopyTo(out);
    }
    StatePtr state_;
    ComPtr<IRequest> request_;
    ComPtr<IResponse> response_;
    ComPtr<IServer> server_;
    ComPtr<ISessionObject> session_;
};

}  // namespace

// --- AnswerState, AnswerCookie --------------------------------------------------------------------

std::string AnswerCookie::headerValue() const {
    std::string text = cookieEncode(name) + "=";
    if (subkeys.empty()) {
        text += cookieEncode(value);
    } else {
        for (std::size_t i = 0; i < subkeys.size(); ++i) {
            if (i) text += "&";
            text += cookieEncode(subkeys[i].name) + "=" + cookieEncode(subkeys[i].value);
        }
    }
    if (expires)
        if (auto t = TimeTFromOleDate(*expires)) text += "; expires=" + httpDate(*t);
    if (!domain.empty()) text += "; domain=" + domain;
    text += "; path=" + (path.empty() ? std::string("/") : path);
    return text;
}

AnswerCookie* AnswerState::findCookie(std::string_view name) {
    for (auto& c : cookies)
        if (equalsNoCase(c.name, name)) return &c;
    return nullptr;
}

std::vector<NameValue> AnswerState::wireHeaders() const {
    std::vector<NameValue> out;
    std::string type = contentType;
    if (!charset.empty())
        type += "; charset=" + charset;
    else if (type.rfind("text/", 0) == 0 && type.find("charset") == std::string::npos)
        type += "; charset=utf-8";
    out.push_back({"Content-Type", type});
    if (expiresAt) out.push_back({"Expires", httpDate(*expiresAt)});
    for (const auto& h : headers) out.push_back(h);
    for (const auto& c : cookies) out.push_back({"Set-Cookie", c.headerValue()});
    return out;
}

// --- PageContext --------------------------------------------------------------------------------

struct PageObjects {
    ComPtr<IRequest> request;
    ComPtr<IResponse> response;
    ComPtr<IServer> server;
    ComPtr<ISessionObject> session;
    ComPtr<IScriptingContext> context;
};

PageContext::PageContext(RequestData request, PageSetup setup) : state_(std::make_shared<State>()) {
    state_->request = std::move(request);
    state_->setup = std::move(setup);
    auto req = MakeComObject<Request>(state_);
    auto resp = MakeComObject<Response>(state_);
    auto server = MakeComObject<Server>(state_);
    auto session = MakeComObject<Session>(state_);
    if (!req || !resp || !server || !session) throw std::bad_alloc();
    auto context = MakeComObject<ScriptingContext>(state_, ComPtr<IRequest>(req.Get()), ComPtr<IResponse>(resp.Get()),
                                                   ComPtr<IServer>(server.Get()), ComPtr<ISessionObject>(session.Get()));
    if (!context) throw std::bad_alloc();
    objects_ = std::make_unique<PageObjects>();
    objects_->request = req.Get();
    objects_->response = resp.Get();
    objects_->server = server.Get();
    objects_->session = session.Get();
    objects_->context = context.Get();
    state_->context = context.Get();
}

PageContext::~PageContext() { endPage(); }

IScriptingContext* PageContext::context() const { return objects_->context.Get(); }
IRequest* PageContext::request() const { return objects_->request.Get(); }
IResponse* PageContext::response() const { return objects_->response.Get(); }
IServer* PageContext::server() const { return objects_->server.Get(); }
ISessionObject* PageContext::session() const { return objects_->session.Get(); }
AnswerState& PageContext::answer() { return state_->answer; }
bool PageContext::ended() const { return state_->answer.ended; }

void PageContext::endPage() {
    if (state_->pageEnded) return;
    state_->pageEnded = true;
    // OnEndPage may still use the page objects; the list is taken first so that objects made
    // during OnEndPage are released too.
    auto created = std::move(state_->created);
    for (auto& object : created) {
        DISPID id = DISPID_UNKNOWN;
        if (SUCCEEDED(GetDispId(object.Get(), std::string_view("OnEndPage"), &id)))
            InvokeDispatch(object.Get(), id, DISPATCH_METHOD, {}, nullptr);
    }
    created.clear();
    state_->created.clear();
    state_->context = nullptr;
}

}  // namespace qm::pages
