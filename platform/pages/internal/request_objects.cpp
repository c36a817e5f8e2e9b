// Request and its collections: QueryString, Form, ServerVariables and ClientCertificate (string
// lists by name), and the request's cookies with their sub-key dictionaries.
#include <string_view>
#include <unordered_map>

#include "platform/pages/internal/page_objects_internal.h"
#include "platform/base/ascii.h"

namespace qm::pages::detail {
namespace {

// --- IStringList ------------------------------------------------------------------------------

// A list's values as its default value reads them: joined by ", ".
std::string joinedValues(const std::vector<std::string>& values) {
  // Values a and b read as "a, b", one value reads as itself and no values read as empty text.
  // Nothing is escaped, so a value that itself holds ", " can't be told from two values.
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) joined += ", ";
    joined += values[i];
  }
  return joined;
}

// The values sent under one name. Item with no index reads them all as one text, and Item with a
// number reads one of them. ValuesDictionary makes these for a name or position, and
// Request::get_Item wraps a client-certificate field in one.
class StringList : public com::ComObject<StringList, com::DispatchImpl<StringList, IStringList>> {
 public:
  // `object` is the collection's name as error messages show it. `present` tells a name that was
  // not sent from one sent with an empty value, which `values` alone may not show.
  StringList(StatePtr state, std::string object, std::vector<std::string> values, bool present)
      : state_(std::move(state)), object_(std::move(object)), values_(std::move(values)), present_(present) {}
  static const com::DispatchTable<StringList>& DispatchMembers();

  HRESULT get_Item(VARIANT index, VARIANT* value) override {
    if (!value) return E_POINTER;
    // Set to empty before any step can fail, because adoptResult clears this VARIANT when the call
    // returns a failure.
    VariantInit(value);
    Key key;
    HRESULT hr = readKey(index, &key);
    if (FAILED(hr)) return hr;
    if (key.missing) {
      // An absent name leaves the result Empty instead of "", so a script can tell the two apart.
      // An Empty index counts as missing too, since readKey treats VT_EMPTY like an omitted
      // argument.
      if (!present_) return S_OK;
      return putText(value, joinedValues(values_));
    }
    // With two values, 1 and 2 are valid, while 0 and 3 fail. A text argument fails as well, even
    // "1": readKey reads it as a name, and indexInRange accepts numbers only.
    if (!indexInRange(key, values_.size())) return fail(object_.c_str(), "Index out of range.", DISP_E_BADINDEX);
    return putText(value, values_[static_cast<std::size_t>(key.index) - 1]);
  }
  HRESULT get_Count(LONG* count) override { return putCount(count, values_.size()); }
  HRESULT get__NewEnum(IUnknown** enumerator) override { return enumOfTexts(values_, GetUnknown(), enumerator); }

 private:
  StatePtr state_;
  std::string object_;
  std::vector<std::string> values_;
  bool present_;
};

// Item has DISPID_VALUE, so a list used where a plain value is expected reads through get_Item
// with its index missing, which gives the joined text. DISPID_NEWENUM is what lets a script loop
// over the list with For Each.
const com::DispatchTable<StringList>& StringList::DispatchMembers() {
  static const com::DispMember<StringList> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"index", VT_VARIANT, com::DispDefault::Missing()}},
       [](StringList& s, com::DispCall& c) { return resultOf(c, &StringList::get_Item, s); }},
      {"Count",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](StringList& s, com::DispCall& c) { return resultOf(c, &StringList::get_Count, s); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](StringList& s, com::DispCall& c) { return resultOf(c, &StringList::get__NewEnum, s); }},
  };
  static const com::DispatchTable<StringList> table(members);
  return table;
}

// One name, spelled as it first came, with its values in the order they were sent.
struct Group {
  std::string name;
  std::vector<std::string> values;
};

// The groups of a collection in the order their names first came, and where each name is (by its
// lower-case form, as names compare without case): a form of many fields is grouped, and each
// field found, in time linear in their number.
class Groups {
 public:
  void add(const std::string& name, std::string value) {
    // The size is taken before the push, so a new name's entry is the position its group is about
    // to get. The pairs a=1, b=2, A=3 give the groups a {1, 3} and b {2}: A finds position 0 and
    // adds its value there, and the spelling "a" stays.
    auto [at, isNew] = index_.try_emplace(qm::text::asciiLowered(name), list_.size());
    if (isNew)
      list_.push_back({name, {std::move(value)}});
    else
      list_[at->second].values.push_back(std::move(value));
  }
  // The pointer goes into list_, so a later add of a new name can leave it dangling. Use it before
  // adding more.
  const Group* find(std::string_view name) const {
    auto it = index_.find(qm::text::asciiLowered(std::string(name)));
    return it == index_.end() ? nullptr : &list_[it->second];
  }
  const std::vector<Group>& list() const { return list_; }

 private:
  std::vector<Group> list_;
  // Lower-case name to position in list_. Positions stay right when list_ grows and moves its
  // groups, which pointers would not. Nothing is removed from list_, and removing a group would
  // shift the positions after it.
  std::unordered_map<std::string, std::size_t> index_;
};

// The pairs grouped by name, asking the script run's limits every few thousand pairs (the caller
// drops what it made when the run must end).
Groups groupPairs(const std::vector<NameValue>& pairs) {
  Groups groups;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    // True at k = 4095, 8191 and so on, so a list of fewer than 4096 pairs is grouped without
    // asking.
    if ((k & 0xFFF) == 0xFFF && script::runLimitReached()) break;
    groups.add(pairs[k].name, pairs[k].value);
  }
  return groups;
}

// QueryString, Form, ServerVariables and ClientCertificate.
class ValuesDictionary
    : public com::ComObject<ValuesDictionary, com::DispatchImpl<ValuesDictionary, IRequestDictionary>, IRequestText> {
 public:
  // The kind picks where the constructor takes its data from, whether a name may be looked up on
  // demand, and whether Item hands out a string list or plain text.
  enum class Kind { QueryString, Form, ServerVariables, ClientCertificate };
  // Sets the name used in errors and fault checks, the raw text that Item gives without a key, and
  // the groups. raw_ is set for the query and the form only, so the other two kinds read as empty
  // text without a key.
  ValuesDictionary(StatePtr state, Kind kind) : state_(std::move(state)), kind_(kind) {
    switch (kind_) {
      case Kind::QueryString:
        object_ = "QueryString";
        raw_ = state_->request.rawQuery;
        // When the run's limit is reached, queryPairs gives an empty list. The object made from it
        // must not be kept as if the query were empty, and Request::cached sees to that.
        groups_ = groupPairs(state_->queryPairs());
        break;
      case Kind::Form:
        object_ = "Form";
        // The whole body whatever its content type, while formPairs yields fields for URL-encoded
        // bodies only. A body of another type has a Count of 0 but can still be read in full as
        // text.
        raw_ = state_->request.body;
        groups_ = groupPairs(state_->formPairs());
        break;
      case Kind::ServerVariables:
        // Listed at the first use that needs the whole list; a name is looked up alone.
        object_ = "ServerVariables";
        // Makes groups() build the list on its first call. Until then groups_ is empty, and
        // findByName goes to the host for the one name asked for.
        listed_ = false;
        break;
      case Kind::ClientCertificate:
        object_ = "ClientCertificate";
        groups_ = groupPairs(state_->request.clientCertificate);
        break;
    }
  }
  static const com::DispatchTable<ValuesDictionary>& DispatchMembers() { return dictionaryTable<ValuesDictionary>(); }

  HRESULT get_Item(VARIANT keyArg, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    // Tested here before calling fault, which would also cope without fault checks, so that the
    // member's name is not put together on each read when there are none.
    if (state_->setup.faults) {
      if (HRESULT hr = state_->fault((object_ + ".Item").c_str()); FAILED(hr)) return hr;
    }
    Key key;
    HRESULT hr = readKey(keyArg, &key);
    if (FAILED(hr)) return hr;
    if (key.missing) return putText(value, raw_);
    const Group* group = nullptr;
    std::optional<std::string> looked;
    // A position has a meaning only in the full list, so a number goes through groups(), which
    // lists the server variables if need be. A name goes through findByName and leaves them
    // unlisted.
    if (key.isIndex) {
      const std::vector<Group>& all = groups().list();
      if (!indexInRange(key, all.size())) return fail(object_.c_str(), "Index out of range.", DISP_E_BADINDEX);
      group = &all[static_cast<std::size_t>(key.index) - 1];
    } else {
      group = findByName(std::move(key.name), looked);
    }
    // A certificate field is handed out as text, its first value only, and an absent field as "".
    // The other kinds hand out a StringList, and Request::get_Item evens out the difference.
    if (kind_ == Kind::ClientCertificate)
      return putText(value, group && !group->values.empty() ? group->values.front() : "");
    std::vector<std::string> values;
    if (looked)
      values.push_back(std::move(*looked));
    else if (group)
      values = group->values;
    // A name that was not found still gets a list, with no values and marked absent. The script
    // can then ask for its Count, 0, or read it as Empty, without an error.
    auto list = com::MakeComObject<StringList>(state_, object_, std::move(values), group || looked);
    if (!list) return E_OUTOFMEMORY;
    return putDispatch(value, list);
  }
  // The table from dictionaryTable has a put of Item for each dictionary type, so this member must
  // exist for the class to compile. Here it refuses.
  HRESULT putItem(const VARIANT&, BSTR) {
    return fail(object_.c_str(), "The collection is read-only.", DISP_E_MEMBERNOTFOUND);
  }
  // The same value Item would give as text, for C++ callers, without making a StringList. It
  // passes the same fault check under the same name, so a fault set for Item reaches these callers
  // too.
  HRESULT ReadText(std::string_view name, std::string* text) override {
    if (!text) return E_POINTER;
    text->clear();
    if (state_->setup.faults) {
      if (HRESULT hr = state_->fault((object_ + ".Item").c_str()); FAILED(hr)) return hr;
    }
    std::optional<std::string> looked;
    const Group* group = findByName(std::string(name), looked);
    if (looked) {
      *text = std::move(*looked);
    } else if (!group) {
      // S_FALSE means the name has no value, and *text is then empty. It is a success code that
      // FAILED does not catch, so a caller that must tell absent from empty has to compare for it.
      return S_FALSE;
    } else if (kind_ == Kind::ClientCertificate) {
      if (!group->values.empty()) *text = group->values.front();
    } else {
      *text = joinedValues(group->values);
    }
    // Item's text is a BSTR made from these bytes: bytes that are not UTF-8 read as it reads them.
    if (!qm::text::isAllAscii(*text)) *text = com::Utf16ToUtf8(com::Utf8ToUtf16(*text));
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override {
    return enumOfNames(groups().list(), GetUnknown(), enumerator);
  }
  // Counts names, not pairs: a=1&a=2&b=3 gives 2. For the server variables this builds the whole
  // list, as enumerating them or asking for a Key does.
  HRESULT get_Count(LONG* count) override { return putCount(count, groups().list().size()); }
  HRESULT get_Key(VARIANT index, VARIANT* key) override {
    return putKeyAt(index, key, groups().list(), object_.c_str());
  }
  // Whether the collection has a value of that name (the server variables: among those listed).
  bool has(std::string_view name) const { return groups_.find(name) != nullptr; }

 private:
  // The whole collection: the server variables are listed (every name with a value) the first
  // time it is needed, since most pages (and objects such as the browser object) read one by name.
  const Groups& groups() {
    if (listed_) return groups_;
    // Set before the host is asked, so the listing is done once even when it yields no names.
    listed_ = true;
    const RequestData& request = state_->request;
    // The callback is preferred, and the fixed list of names serves when there is none.
    std::vector<std::string> names =
        request.listServerVariableNames ? request.listServerVariableNames() : request.serverVariableNames;
    for (const auto& name : names) {
      // Names without a value are left out, so Count, Key and numeric Item agree on the same
      // positions.
      auto value = request.serverVariable ? request.serverVariable(name) : std::nullopt;
      // A name listed twice keeps its first value. Without the find, add would append the second
      // one and the variable would read as "x, x".
      if (value && !groups_.find(name)) groups_.add(name, std::move(*value));
    }
    return groups_;
  }

  // The listed group of a name, or null. The listed names are upper case, each with its variable's value:
  // a server variable not listed yet is looked up alone by its upper-case name, and its value, when it
  // has one, is left in `looked`. Null with nothing looked up: the name was not sent.
  const Group* findByName(std::string name, std::optional<std::string>& looked) {
    // Searches groups_ directly, not groups(), because calling groups() here would list all the
    // server variables for a single name.
    if (const Group* group = groups_.find(name)) return group;
    // The other kinds were grouped in full by the constructor, so a name not found there was not
    // sent.
    if (kind_ != Kind::ServerVariables || !state_->request.serverVariable) return nullptr;
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return qm::text::asciiUpper(c); });
    // Stays empty when the variable has no value. The lookup is not stored, so reading the same
    // name again before the listing asks the host again.
    looked = state_->request.serverVariable(name);
    return nullptr;
  }

  StatePtr state_;
  Kind kind_;
  std::string object_;
  std::string raw_;
  Groups groups_;
  // True for the kinds grouped in the constructor, so groups() returns at once for them.
  bool listed_ = true;
};

// One request cookie.
class ReadCookie : public com::ComObject<ReadCookie, com::DispatchImpl<ReadCookie, IReadCookie>> {
 public:
  // subkeys_ is parsed from value_, the member, because the parameter has been moved from by then.
  // value_ must therefore stay declared before subkeys_, as members are initialized in declaration
  // order.
  ReadCookie(StatePtr state, std::string value)
      : state_(std::move(state)), value_(std::move(value)), subkeys_(parseCookieSubkeys(value_)) {}
  static const com::DispatchTable<ReadCookie>& DispatchMembers();

  HRESULT get_Item(VARIANT subkey, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (HRESULT hr = state_->fault("Cookie.Item"); FAILED(hr)) return hr;
    Key key;
    HRESULT hr = readKey(subkey, &key);
    if (FAILED(hr)) return hr;
    // A whole-value cookie reads decoded, as sub-keys do; one with sub-keys reads as sent.
    if (key.missing) return putText(value, subkeys_.empty() ? urlDecode(value_) : value_);
    if (key.isIndex) {
      // A number outside 1 to Count is an error, while an unknown sub-key name below reads as "".
      if (!indexInRange(key, subkeys_.size())) return fail("Cookies", "Index out of range.", DISP_E_BADINDEX);
      return putText(value, subkeys_[static_cast<std::size_t>(key.index) - 1].value);
    }
    // Names compare without case, and the first match wins when a sub-key came twice.
    for (const auto& s : subkeys_)
      if (equalsNoCase(s.name, key.name)) return putText(value, s.value);
    return putText(value, "");
  }
  HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) override {
    if (!hasKeys) return E_POINTER;
    *hasKeys = subkeys_.empty() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override { return enumOfNames(subkeys_, GetUnknown(), enumerator); }
  HRESULT get_Count(LONG* count) override { return putCount(count, subkeys_.size()); }
  HRESULT get_Key(VARIANT index, VARIANT* key) override { return putKeyAt(index, key, subkeys_, "Cookies"); }

 private:
  StatePtr state_;
  // The value as sent, still encoded. get_Item decodes it on reading when there are no sub-keys.
  std::string value_;
  std::vector<NameValue> subkeys_;
};

// HasKeys has dispatch id 1 here, so Count and Key are 2 and 3, not 1 and 2 as in dictionaryTable.
const com::DispatchTable<ReadCookie>& ReadCookie::DispatchMembers() {
  static const com::DispMember<ReadCookie> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"key", VT_VARIANT, com::DispDefault::Missing()}},
       [](ReadCookie& d, com::DispCall& c) { return resultOf(c, &ReadCookie::get_Item, d); }},
      {"HasKeys",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](ReadCookie& d, com::DispCall& c) { return resultOf(c, &ReadCookie::get_HasKeys, d); }},
      {"_NewEnum",
       DISPID_NEWENUM,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       [](ReadCookie& d, com::DispCall& c) { return resultOf(c, &ReadCookie::get__NewEnum, d); }},
      {"Count",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](ReadCookie& d, com::DispCall& c) { return resultOf(c, &ReadCookie::get_Count, d); }},
      {"Key",
       3,
       DISPATCH_PROPERTYGET,
       {{"index", VT_VARIANT}},
       [](ReadCookie& d, com::DispCall& c) { return resultOf(c, &ReadCookie::get_Key, d); }},
  };
  static const com::DispatchTable<ReadCookie> table(members);
  return table;
}

// The request's cookies by name or position, read from the pairs the page's state parses once.
// Item makes a new ReadCookie on each call, and with no key it gives the Cookie header's text.
class RequestCookies : public com::ComObject<RequestCookies, com::DispatchImpl<RequestCookies, IRequestDictionary>> {
 public:
  explicit RequestCookies(StatePtr state) : state_(std::move(state)) {}
  static const com::DispatchTable<RequestCookies>& DispatchMembers() { return dictionaryTable<RequestCookies>(); }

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
      if (!indexInRange(key, cookies.size())) return fail("Cookies", "Index out of range.", DISP_E_BADINDEX);
      found = &cookies[static_cast<std::size_t>(key.index) - 1];
    } else {
      for (const auto& c : cookies)
        if (equalsNoCase(c.name, key.name)) {
          found = &c;
          break;
        }
    }
    // A cookie that was not sent becomes one with an empty value, not an error, so a script can go
    // on to read it or its sub-keys.
    auto cookie = com::MakeComObject<ReadCookie>(state_, found ? found->value : std::string());
    if (!cookie) return E_OUTOFMEMORY;
    return putDispatch(value, cookie);
  }
  HRESULT putItem(const VARIANT&, BSTR) {
    return fail("Cookies", "The request's cookies are read-only.", DISP_E_MEMBERNOTFOUND);
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override {
    return enumOfNames(state_->cookiePairs(), GetUnknown(), enumerator);
  }
  HRESULT get_Count(LONG* count) override { return putCount(count, state_->cookiePairs().size()); }
  HRESULT get_Key(VARIANT index, VARIANT* key) override {
    return putKeyAt(index, key, state_->cookiePairs(), "Cookies");
  }

 private:
  StatePtr state_;
};

// One cookie of the answer, found by name in the answer each time (it lives there).
// --- Request ------------------------------------------------------------------------------------

class Request : public com::ComObject<Request, com::DispatchImpl<Request, IRequest>> {
 public:
  explicit Request(StatePtr state) : state_(std::move(state)) {}
  static const com::DispatchTable<Request>& DispatchMembers();

  HRESULT get_Item(BSTR name, IDispatch** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (HRESULT hr = state_->fault("Request.Item"); FAILED(hr)) return hr;
    std::string key = com::BstrToUtf8(name);
    com::Variant keyArg = com::Variant::FromUtf8(key);
    auto hasName = [&](const std::vector<NameValue>& pairs) {
      return std::any_of(pairs.begin(), pairs.end(), [&](const NameValue& p) { return equalsNoCase(p.name, key); });
    };
    // The query's and the form's names are looked up in their collections' index: a page that reads
    // each of many fields by name takes time linear in their number.
    const auto listed = [&](IRequestDictionary* values) {
      // The downcast holds because only queryString() and form() are passed in, and both are made
      // as ValuesDictionary. They are null when the collection could not be made or the run's
      // limit was reached, which counts as not found.
      return values && static_cast<ValuesDictionary*>(values)->has(key);
    };
    // The sources are tried in a fixed order: query, form, cookies, client certificate. A name
    // sent in both the query and the form reads from the query. The server variables are not
    // tested first but take what is left, so an unknown name ends as their empty list.
    IRequestDictionary* (Request::*source)() = nullptr;
    if (listed(queryString()))
      source = &Request::queryString;
    else if (listed(form()))
      source = &Request::form;
    else if (hasName(state_->cookiePairs()))
      source = &Request::cookies;
    else if (hasName(state_->request.clientCertificate))
      source = &Request::clientCertificate;
    else
      source = &Request::serverVariables;
    IRequestDictionary* dictionary = (this->*source)();
    if (!dictionary) return E_OUTOFMEMORY;
    com::Variant result;
    // keyArg holds text, so a name such as "1" is looked up as a name and not as a position.
    HRESULT hr = dictionary->get_Item(*keyArg.Get(), result.Get());
    if (FAILED(hr)) return hr;
    if (result.Type() == VT_DISPATCH) {
      *value = result->pdispVal;
      (*value)->AddRef();
      // The AddRef above gives the caller a reference of its own, apart from the one `result`
      // holds.
      return S_OK;
    }
    // A client-certificate field is text; give it the string-list shape the other sources have.
    std::string text;
    (void)result.ToUtf8(&text);  // a field with no text form reads as empty
    // Marked present, since the certificate is chosen only when hasName found the field.
    auto list = com::MakeComObject<StringList>(state_, "ClientCertificate", std::vector<std::string>{text}, true);
    if (!list) return E_OUTOFMEMORY;
    *value = list.Detach();
    return S_OK;
  }
  HRESULT get_QueryString(IRequestDictionary** c) override { return hand("Request.QueryString", queryString(), c); }
  HRESULT get_Form(IRequestDictionary** c) override { return hand("Request.Form", form(), c); }
  HRESULT get_Cookies(IRequestDictionary** c) override { return hand("Request.Cookies", cookies(), c); }
  HRESULT get_ServerVariables(IRequestDictionary** c) override {
    return hand("Request.ServerVariables", serverVariables(), c);
  }
  HRESULT get_ClientCertificate(IRequestDictionary** c) override {
    return hand("Request.ClientCertificate", clientCertificate(), c);
  }
  HRESULT get_TotalBytes(LONG* bytes) override {
    if (!bytes) return E_POINTER;
    *bytes = static_cast<LONG>(state_->request.body.size());
    return S_OK;
  }
  // Reads the body in steps: each call goes on where the last one stopped, hands out a byte array
  // and writes the number of bytes read back into `count`.
  HRESULT BinaryRead(VARIANT* count, VARIANT* bytes) override {
    if (!count || !bytes) return E_POINTER;
    VariantInit(bytes);
    com::Variant wanted;
    // Follows a by-reference argument to its value. `count` itself is left as it came, because the
    // write-back below needs its original type.
    HRESULT hr = VariantCopyInd(wanted.Get(), count);
    LONG n = 0;
    if (SUCCEEDED(hr)) hr = wanted.ToInt32(&n);
    if (FAILED(hr)) return hr;
    if (n < 0) return fail("Request object", "BinaryRead needs a count of 0 or more.", E_INVALIDARG);
    const std::string& body = state_->request.body;
    // With a 10-byte body, 8 bytes already read and a count of 5, this takes min(10 - 8, 5) = 2.
    // The inner min keeps the unsigned subtraction from going below 0. At the end of the body it
    // takes 0, and the call succeeds with an empty array.
    std::size_t take = std::min(body.size() - std::min(readOffset_, body.size()), static_cast<std::size_t>(n));
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(take));
    if (!array) return E_OUTOFMEMORY;
    if (take) {
      com::SafeArrayAccess access(array);
      std::memcpy(access.Data<BYTE>(), body.data() + readOffset_, take);
    }
    readOffset_ += take;
    com::Variant::ArrayOf(array, VT_UI1).Detach(bytes);
    // The write-back depends on how the argument came: a reference to a VARIANT, a reference to a
    // LONG, or a LONG in place. A count of another type is left as it was.
    if (count->vt == (VT_BYREF | VT_VARIANT) && count->pvarVal) {
      // Frees what the variable held, such as a string that was converted to the count, before its
      // type is overwritten.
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
  // A collection made once per page; one made while the script run had to end (its pairs read in
  // part) is not kept, and the caller fails, ending the run with its limit.
  template <class D>
  IRequestDictionary* cached(com::ComPtr<IRequestDictionary>& slot, auto&&... args) {
    // A slot is filled only by a finished collection, so after a failure the next use tries again.
    // One already made is returned even once the limit is reached.
    if (!slot) {
      com::ComPtr<IRequestDictionary> made = com::MakeComObject<D>(state_, args...);
      if (script::runLimitReached()) return nullptr;
      slot = std::move(made);
    }
    return slot.Get();
  }
  IRequestDictionary* queryString() { return cached<ValuesDictionary>(query_, ValuesDictionary::Kind::QueryString); }
  IRequestDictionary* form() { return cached<ValuesDictionary>(form_, ValuesDictionary::Kind::Form); }
  IRequestDictionary* serverVariables() {
    return cached<ValuesDictionary>(vars_, ValuesDictionary::Kind::ServerVariables);
  }
  IRequestDictionary* clientCertificate() {
    return cached<ValuesDictionary>(cert_, ValuesDictionary::Kind::ClientCertificate);
  }
  IRequestDictionary* cookies() { return cached<RequestCookies>(cookies_); }

  // The getters make the collection before calling this, so a fault set for the member stops it
  // from being handed out, not from being made. A null dictionary, whether from a failed
  // allocation or from the run's limit, becomes E_OUTOFMEMORY.
  HRESULT hand(const char* member, IRequestDictionary* dictionary, IRequestDictionary** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = state_->fault(member); FAILED(hr)) return hr;
    if (!dictionary) return E_OUTOFMEMORY;
    *out = dictionary;
    // The slot in Request keeps its own reference, and the caller must release this one.
    dictionary->AddRef();
    return S_OK;
  }

  StatePtr state_;
  // Filled by cached on first use. A script that reads Request.Form twice gets the same object, so
  // the fields are grouped once.
  com::ComPtr<IRequestDictionary> query_, form_, vars_, cert_, cookies_;
  // Bytes of the body that BinaryRead has handed out so far. TotalBytes and the form's fields do
  // not depend on it.
  std::size_t readOffset_ = 0;
};

const com::DispatchTable<Request>& Request::DispatchMembers() {
  static const com::DispMember<Request> members[] = {
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"name", VT_BSTR}},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_Item, r); }},
      {"QueryString",
       1,
       DISPATCH_PROPERTYGET,
       {},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_QueryString, r); }},
      {"Form",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_Form, r); }},
      {"Cookies",
       3,
       DISPATCH_PROPERTYGET,
       {},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_Cookies, r); }},
      {"ServerVariables",
       4,
       DISPATCH_PROPERTYGET,
       {},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_ServerVariables, r); }},
      {"ClientCertificate",
       5,
       DISPATCH_PROPERTYGET,
       {},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_ClientCertificate, r); }},
      {"TotalBytes",
       6,
       DISPATCH_PROPERTYGET,
       {},
       [](Request& r, com::DispCall& c) { return resultOf(c, &Request::get_TotalBytes, r); }},
      {"BinaryRead",
       7,
       DISPATCH_METHOD,
       {{"count", VT_VARIANT}},
       [](Request& r, com::DispCall& c) {
         // resultOf passes a VARIANT argument by value, but BinaryRead needs its address to write
         // the count back, so this handler makes the call itself.
         com::Variant bytes;
         HRESULT hr = r.BinaryRead(&c.Arg(0), bytes.Get());
         return FAILED(hr) ? hr : c.SetResult(std::move(bytes));
       }},
  };
  static const com::DispatchTable<Request> table(members);
  return table;
}

}  // namespace

// The cached collections and the BinaryRead position belong to the Request object, while the
// parsed pairs belong to the state. A second Request over the same state would reuse the pairs but
// read the body from its start again.
com::ComPtr<IRequest> makeRequest(const StatePtr& state) {
  return com::ComPtr<IRequest>(com::MakeComObject<Request>(state).Get());
}

}  // namespace qm::pages::detail
