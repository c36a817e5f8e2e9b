// The page objects as a component sees them: through their C++ interfaces on a FakePage (and
// by name through IDispatch where scripts reach them), with injected failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/pages/session_store.h"
#include "platform/pages/tests/toy_page_object.h"
#include "platform/testing/temp_folder.h"

namespace qm::pages {
namespace {

// The text of a collection item the way the component reads it: Item, then a change to string.
std::string itemText(IRequestDictionary* dictionary, const com::Variant& key, HRESULT* result = nullptr) {
  // The bracketed markers keep outcomes apart that would all look like an empty text: "z=" reads
  // as "", a name not sent as "<empty>", a failed Item as "<failed>".
  com::Variant value;
  HRESULT hr = dictionary->get_Item(*key.Get(), value.Get());
  // Only Item's own result goes to the caller. A default property that fails later shows up as
  // "<no default>" and leaves this result a success.
  if (result) *result = hr;
  if (FAILED(hr)) return "<failed>";
  if (value.Type() == VT_DISPATCH) {
    // The default value goes into a second variant because the call runs on the object that the
    // first one still holds.
    com::Variant inner;
    hr = com::InvokeDispatch(value->pdispVal, DISPID_VALUE, DISPATCH_PROPERTYGET, {}, inner.Get());
    if (FAILED(hr)) return "<no default>";
    value = inner;
  }
  // Tested after the object is unwrapped, so a plain EMPTY and an object whose default value is
  // EMPTY give the same marker.
  if (value.Type() == VT_EMPTY) return "<empty>";
  std::string text;
  (void)value.ToUtf8(&text);
  return text;
}
std::string itemText(IRequestDictionary* dictionary, const char* name) {
  return itemText(dictionary, com::Variant::FromUtf8(name));
}

TEST(FakePageRequest, QueryFormAndServerVariables) {
  FakePage page;
  page.query("a=1&B=two&a=3&e=%u00e9&bad=%FF%FE&sp=x+y").form("f=1&F=2&z=").userAgent("Toy/1.0");
  // The literal is split because a hex escape takes every hex digit that follows: written as one,
  // \xC3b would swallow the letter b. The byte C3 opens a two-byte sequence that b does not
  // continue, so it is malformed like FF.
  page.header("X-Bytes",
              "a\xFF\xC3"
              "b");
  com::ComPtr<IRequestDictionary> query, form, variables;
  ASSERT_EQ(page.request()->get_QueryString(&query), S_OK);
  ASSERT_EQ(page.request()->get_Form(&form), S_OK);
  ASSERT_EQ(page.request()->get_ServerVariables(&variables), S_OK);
  struct Case {
    const char* what;
    // Borrowed from the ComPtrs above, which must outlive the table.
    IRequestDictionary* dictionary;
    const char* name;
    std::string expected;
  } cases[] = {
      {"repeated name joined", query.Get(), "a", "1, 3"},
      {"name without regard to case", query.Get(), "b", "two"},
      {"escape's %u form", query.Get(), "e", "\xC3\xA9"},
      {"invalid UTF-8 becomes U+FFFD", query.Get(), "bad", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"plus is a space", query.Get(), "sp", "x y"},
      {"missing name is empty", query.Get(), "nothing", "<empty>"},
      {"form joins repeated names", form.Get(), "f", "1, 2"},
      {"form field sent empty", form.Get(), "z", ""},
      {"user agent variable", variables.Get(), "HTTP_USER_AGENT", "Toy/1.0"},
      {"variable in any case", variables.Get(), "request_method", "POST"},
      {"unknown variable is empty", variables.Get(), "HTTP_X_NONE", "<empty>"},
      {"invalid UTF-8 in a header becomes U+FFFD", variables.Get(), "HTTP_X_BYTES",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(itemText(c.dictionary, c.name), c.expected) << c.what;

  LONG count = 0;
  EXPECT_EQ(query->get_Count(&count), S_OK);
  // Count gives the number of different names, not of pairs: a, B, e, bad and sp make 5, although
  // a was sent twice.
  EXPECT_EQ(count, 5);
  com::Variant key;
  // f and F share the first key, so z, the third pair sent, is key 2.
  EXPECT_EQ(form->get_Key(*com::Variant(2).Get(), key.Get()), S_OK);
  std::string keyText;
  (void)key.ToUtf8(&keyText);
  EXPECT_EQ(keyText, "z");
  EXPECT_EQ(itemText(query.Get(), com::Variant(2)), "two") << "by 1-based index";
  EXPECT_EQ(itemText(query.Get(), com::Variant()), "a=1&B=two&a=3&e=%u00e9&bad=%FF%FE&sp=x+y")
      << "no key: the raw query";
  HRESULT hr = S_OK;
  // With five names, index 9 is past the end. The code is checked through the result argument, as
  // the returned text would only tell that the read failed.
  itemText(query.Get(), com::Variant(9), &hr);
  EXPECT_EQ(hr, DISP_E_BADINDEX);

  // As the component reads a value: Item, then a change to a string; a name not sent gives "".
  for (const char* name : {"a", "nothing"}) {
    com::Variant value;
    ASSERT_EQ(query->get_Item(*com::Variant::FromUtf8(name).Get(), value.Get()), S_OK);
    // The variant is source and target at once. The conversion asks an object for its default
    // value, and an EMPTY value becomes a zero-length string, which is why the name not sent
    // passes here as "".
    EXPECT_EQ(VariantChangeType(value.Get(), value.Get(), 0, VT_BSTR), S_OK) << name;
    EXPECT_EQ(com::BstrToUtf8(value->bstrVal), std::string(name) == "a" ? "1, 3" : "") << name;
  }

  // The string list behind an item: Count and Item(i).
  com::Variant list;
  ASSERT_EQ(query->get_Item(*com::Variant::FromUtf8("a").Get(), list.Get()), S_OK);
  // Must hold before pdispVal is used below: the variant's payload is a union, and with another
  // type that member is no object pointer.
  ASSERT_EQ(list.Type(), VT_DISPATCH);
  com::Variant n, second;
  EXPECT_EQ(com::GetProperty(list->pdispVal, "Count", &n), S_OK);
  EXPECT_EQ(n->lVal, 2);
  // Item counts from 1, so of a=1 and a=3 the second entry is "3".
  EXPECT_EQ(com::CallMethod(list->pdispVal, "Item", {com::Variant(2)}, &second), S_OK);
  std::string secondText;
  (void)second.ToUtf8(&secondText);
  EXPECT_EQ(secondText, "3");
}

// A component that reads a value only as text asks the collection for it so: the same text Item's value
// reads as, with nothing made for it, and the same counted, failing read.
TEST(FakePageRequest, TextReadGivesItemsText) {
  FakePage page;
  page.query("a=1&B=two&a=3&e=%u00e9&bad=%FF%FE").form("f=1&F=2&z=").userAgent("Toy/1.0 \xC3\xA9");
  page.header("X-Bytes",
              "a\xFF\xC3"
              "b");
  // E2 82 are the first two bytes of a three-byte sequence. Together they become one U+FFFD,
  // whereas the two unrelated bad bytes of X-Bytes become one each.
  page.header("X-Cut",
              "a\xE2\x82"
              "b");
  // Long texts with the stray byte inside their first eight and their second eight bytes.
  page.header("X-Long-Early",
              "abc\xFF"
              "defghijklmnop");
  // Here the stray byte is at offset 10, in X-Long-Early at offset 3, so the two fall into
  // different groups of eight bytes.
  page.header("X-Long-Late",
              "abcdefghij\xFF"
              "klmnop");
  page.clientCertificate("SUBJECT", "CN=toy");
  com::ComPtr<IRequestDictionary> query, form, variables, certificate;
  ASSERT_EQ(page.request()->get_QueryString(&query), S_OK);
  ASSERT_EQ(page.request()->get_Form(&form), S_OK);
  ASSERT_EQ(page.request()->get_ServerVariables(&variables), S_OK);
  ASSERT_EQ(page.request()->get_ClientCertificate(&certificate), S_OK);
  struct Case {
    const char* what;
    IRequestDictionary* dictionary;
    const char* name;
    // S_FALSE marks a name that was not sent; a field sent empty gives S_OK. The text is "" in
    // both cases, so only this result tells them apart.
    HRESULT result;
    std::string expected;
  } cases[] = {
      {"repeated name joined", query.Get(), "a", S_OK, "1, 3"},
      {"name without regard to case", query.Get(), "b", S_OK, "two"},
      {"escape's %u form", query.Get(), "e", S_OK, "\xC3\xA9"},
      {"invalid UTF-8 becomes U+FFFD", query.Get(), "bad", S_OK, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"name not sent", query.Get(), "nothing", S_FALSE, ""},
      {"form joins repeated names", form.Get(), "f", S_OK, "1, 2"},
      {"form field sent empty", form.Get(), "z", S_OK, ""},
      {"user agent, not ASCII", variables.Get(), "HTTP_USER_AGENT", S_OK, "Toy/1.0 \xC3\xA9"},
      {"variable in any case", variables.Get(), "request_method", S_OK, "POST"},
      {"unknown variable", variables.Get(), "HTTP_X_NONE", S_FALSE, ""},
      {"a byte that starts nothing is one U+FFFD each", variables.Get(), "HTTP_X_BYTES", S_OK,
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"a cut sequence is one U+FFFD", variables.Get(), "HTTP_X_CUT", S_OK,
       "a\xEF\xBF\xBD"
       "b"},
      {"a long text's stray byte among its first eight", variables.Get(), "HTTP_X_LONG_EARLY", S_OK,
       "abc\xEF\xBF\xBD"
       "defghijklmnop"},
      {"a long text's stray byte further on", variables.Get(), "HTTP_X_LONG_LATE", S_OK,
       "abcdefghij\xEF\xBF\xBD"
       "klmnop"},
      {"certificate field", certificate.Get(), "subject", S_OK, "CN=toy"},
      {"certificate field not sent", certificate.Get(), "issuer", S_FALSE, ""},
  };
  for (const auto& c : cases) {
    com::ComPtr<IRequestText> reader;
    ASSERT_EQ(c.dictionary->QueryInterface(IID_PPV_ARGS(&reader)), S_OK) << c.what;
    // Filled beforehand to show that a read replaces the old text even when it finds nothing and
    // returns S_FALSE.
    std::string text = "left over";
    EXPECT_EQ(reader->ReadText(c.name, &text), c.result) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
    // Item's list is EMPTY for a name not sent; a certificate's field is a text, empty.
    const bool certificateField = c.dictionary == certificate.Get();
    // The || binds tighter than the ?:, so the expected text applies when the name was found or
    // the dictionary is the certificate. For "nothing" ReadText gives "" but Item "<empty>"; for
    // the certificate's "issuer" both give "".
    EXPECT_EQ(itemText(c.dictionary, c.name), c.result == S_OK || certificateField ? c.expected : "<empty>")
        << c.what << ": Item reads the same";
  }

  com::ComPtr<IRequestText> reader;
  ASSERT_EQ(variables->QueryInterface(IID_PPV_ARGS(&reader)), S_OK);
  // The loop above has already read server variables, so the check below compares with this count
  // and not with zero.
  const int before = page.calls("ServerVariables.Item");
  page.failOn("ServerVariables.Item", E_ACCESSDENIED);
  std::string text = "left over";
  EXPECT_EQ(reader->ReadText("HTTP_USER_AGENT", &text), E_ACCESSDENIED);
  // A failed read also clears the caller's text, so no earlier value can be taken for the answer.
  EXPECT_EQ(text, "");
  EXPECT_EQ(page.calls("ServerVariables.Item"), before + 1) << "a text read is an Item read";
  EXPECT_EQ(reader->ReadText("HTTP_USER_AGENT", nullptr), E_POINTER);
}

TEST(FakePageRequest, CookiesAndSubkeys) {
  FakePage page;
  // In vnck=x%3Dy the escaped equals sign belongs to the value, so the sub-key reads x=y. The
  // sub-key "empty" is kept although its value has no characters.
  page.cookies("plain=a%20b; vnPrevResults=vnjs=1&vnck=x%3Dy&empty=; other=1");
  com::ComPtr<IRequestDictionary> cookies;
  ASSERT_EQ(page.request()->get_Cookies(&cookies), S_OK);
  EXPECT_EQ(itemText(cookies.Get(), "PLAIN"), "a b") << "whole value decoded, as sub-keys are";
  // A cookie not sent reads as an empty text, unlike a query name not sent, which reads as EMPTY.
  EXPECT_EQ(itemText(cookies.Get(), "missing"), "");

  com::Variant item;
  ASSERT_EQ(cookies->get_Item(*com::Variant::FromUtf8("vnPrevResults").Get(), item.Get()), S_OK);
  com::ComPtr<IReadCookie> cookie;
  ASSERT_EQ(item->pdispVal->QueryInterface(IID_PPV_ARGS(&cookie)), S_OK);
  VARIANT_BOOL hasKeys = VARIANT_FALSE;
  EXPECT_EQ(cookie->get_HasKeys(&hasKeys), S_OK);
  EXPECT_EQ(hasKeys, VARIANT_TRUE);

  // Walk the sub-keys with the enumerator, as the component's results reader does.
  com::ComPtr<IUnknown> unknown;
  ASSERT_EQ(cookie->get__NewEnum(&unknown), S_OK);
  com::ComPtr<IEnumVARIANT> keys;
  ASSERT_EQ(unknown->QueryInterface(IID_PPV_ARGS(&keys)), S_OK);
  std::string seen;
  com::Variant key;
  ULONG fetched = 0;
  // Next writes over the variant without freeing what it held, so the key of the previous round is
  // released first. At the end of the list Next returns something other than S_OK, which ends the
  // loop.
  while (keys->Next(1, key.ReleaseAndGetAddressOf(), &fetched) == S_OK) {
    com::Variant value;
    ASSERT_EQ(cookie->get_Item(*key.Get(), value.Get()), S_OK);
    std::string k, v;
    (void)key.ToUtf8(&k);
    (void)value.ToUtf8(&v);
    seen += k + "=" + v + ";";
  }
  EXPECT_EQ(seen, "vnjs=1;vnck=x=y;empty=;");

  com::ComPtr<IRequestDictionary> again;
  ASSERT_EQ(page.request()->get_Cookies(&again), S_OK);
  LONG count = 0;
  again->get_Count(&count);
  // The three are plain, vnPrevResults and other: sub-keys are not counted, and asking for
  // "missing" above added no cookie.
  EXPECT_EQ(count, 3);
}

// Runs a test in a zone 13:30 ahead of UTC, so that local dates and GMT cannot be mistaken for each other.
struct ZoneAheadOfUtc {
  // Empty when TZ was not set at all, so that the destructor can remove the variable instead of
  // setting it to an empty text.
  std::optional<std::string> previous;
  ZoneAheadOfUtc() {
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // that follows. In a POSIX TZ value the sign counts westward, so the -13:30 set next lies east
    // of Greenwich.
    if (const char* tz = std::getenv("TZ")) previous = tz;
    ::setenv("TZ", "QMT-13:30", 1);
    ::tzset();
  }
  // The zone belongs to the whole process, so it has to be put back for the tests that run later;
  // tzset makes the C library take up the restored value.
  ~ZoneAheadOfUtc() {
    if (previous)
      ::setenv("TZ", previous->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
};

TEST(FakePageResponse, WritesHeadersAndCookies) {
  // Declared first and so destroyed last: the zone holds for all the date work in this test.
  ZoneAheadOfUtc zone;
  FakePage page;
  IResponse* response = page.response();
  EXPECT_EQ(response->Write(*com::Variant::FromUtf8("Hé").Get()), S_OK);
  EXPECT_EQ(response->Write(*com::Variant(42).Get()), S_OK);
  // Null writes nothing: the body checked below is only the text and the number 42.
  EXPECT_EQ(response->Write(*com::Variant::Null().Get()), S_OK);
  EXPECT_EQ(response->AddHeader(com::Bstr(u"pragma").Get(), com::Bstr(u"no-cache").Get()), S_OK);
  EXPECT_EQ(response->put_Expires(-1), S_OK);
  EXPECT_EQ(response->put_ContentType(com::Bstr(u"text/plain").Get()), S_OK);

  com::ComPtr<IRequestDictionary> cookies;
  ASSERT_EQ(response->get_Cookies(&cookies), S_OK);
  com::Variant item;
  ASSERT_EQ(cookies->get_Item(*com::Variant::FromUtf8("vnCookiePerm").Get(), item.Get()), S_OK);
  com::ComPtr<IWriteCookie> cookie;
  ASSERT_EQ(item->pdispVal->QueryInterface(IID_PPV_ARGS(&cookie)), S_OK);
  std::tm when{};
  when.tm_year = 130;  // 2030-01-02 03:04:05 local
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  DATE date = *com::OleDateFromTm(when);
  EXPECT_EQ(cookie->put_Expires(date), S_OK);
  EXPECT_EQ(cookie->put_Domain(com::Bstr(u".example.com").Get()), S_OK);
  // A missing key sets the cookie's whole value, giving vnCookiePerm=1, where a named key would
  // set a sub-key as for prefs below.
  EXPECT_EQ(cookie->put_Item(*com::Variant::Missing().Get(), com::Bstr(u"1").Get()), S_OK);

  com::Variant sub;
  ASSERT_EQ(cookies->get_Item(*com::Variant::FromUtf8("prefs").Get(), sub.Get()), S_OK);
  EXPECT_EQ(com::PutProperty(sub->pdispVal, "Item", com::Variant::FromUtf8("x")),
            S_OK);  // replaced by the sub-keys below
  com::ComPtr<IWriteCookie> prefs;
  ASSERT_EQ(sub->pdispVal->QueryInterface(IID_PPV_ARGS(&prefs)), S_OK);
  EXPECT_EQ(prefs->put_Item(*com::Variant::FromUtf8("k1").Get(), com::Bstr(u"a b").Get()), S_OK);
  EXPECT_EQ(prefs->put_Item(*com::Variant::FromUtf8("k2").Get(), com::Bstr(u"c&d").Get()), S_OK);

  EXPECT_EQ(page.body(),
            "H\xC3\xA9"
            "42");
  // The type was set without a charset; the page adds the one its body is written in.
  EXPECT_EQ(page.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(page.header("pragma"), "no-cache");
  // This date depends on when the test runs, so only its GMT form is checked. The fixed dates
  // below are compared in full.
  EXPECT_NE(page.header("Expires").find(" GMT"), std::string::npos);
  // Reads the same fields as local time: 2030-01-02 03:04:05 less 13:30 is 2030-01-01 13:34:05 in
  // GMT. The day changes too, so a date left in local time cannot pass.
  std::time_t t = mktime(&when);
  auto cookiesOut = page.setCookies();
  // The cookies come out in the order in which the page first named them, not by alphabet.
  ASSERT_EQ(cookiesOut.size(), 2u);
  EXPECT_EQ(cookiesOut[0], "vnCookiePerm=1; expires=" + httpDate(t) + "; domain=.example.com; path=/");
  EXPECT_EQ(httpDate(t), "Tue, 01 Jan 2030 13:34:05 GMT") << "a local date turned into GMT";
  // Sub-key values are escaped, so the & in "c&d" becomes %26 and cannot be read as the start of
  // another sub-key. The earlier whole value x is gone.
  EXPECT_EQ(cookiesOut[1], "prefs=k1=a%20b&k2=c%26d; path=/");
  // The page asked for none of these attributes, so its own cookies go out without them, unlike
  // the session cookie, which carries HttpOnly and SameSite.
  for (const auto& c : cookiesOut) {
    EXPECT_EQ(c.find("Secure"), std::string::npos);
    EXPECT_EQ(c.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(c.find("SameSite"), std::string::npos);
  }

  FakePage absolute;
  EXPECT_EQ(absolute.response()->put_ExpiresAbsolute(date), S_OK);
  absolute.response()->Write(*com::Variant::FromUtf8("x").Get());
  EXPECT_EQ(absolute.response()->Flush(), S_OK);
  EXPECT_EQ(absolute.header("Expires"), "Tue, 01 Jan 2030 13:34:05 GMT") << "ExpiresAbsolute is local time";
}

TEST(FakePageResponse, HeadersAreFixedOnceSent) {
  FakePage page;
  IResponse* response = page.response();
  response->Write(*com::Variant::FromUtf8("<html>").Get());
  EXPECT_EQ(response->put_ExpiresAbsolute(35448.525185185), S_OK) << "buffered: headers may still change";
  EXPECT_EQ(response->Flush(), S_OK);
  EXPECT_EQ(response->put_ExpiresAbsolute(35448.525185185), E_FAIL);
  // The description is taken before the next calls, which also fail and could leave an error of
  // their own.
  EXPECT_EQ(com::TakeComError().description.find("already written") != std::string::npos, true);
  EXPECT_EQ(response->AddHeader(com::Bstr(u"a").Get(), com::Bstr(u"b").Get()), E_FAIL);
  EXPECT_EQ(response->put_ContentType(com::Bstr(u"image/gif").Get()), E_FAIL);
  response->Write(*com::Variant::FromUtf8("more").Get());
  // Clear still succeeds after the flush, unlike the header changes above: it has only "more" to
  // drop.
  EXPECT_EQ(response->Clear(), S_OK);
  EXPECT_EQ(page.body(), "<html>") << "Clear drops only what was not sent";
}

TEST(FakePageResponse, UnbufferedWritesSendTheHeaders) {
  FakePage page;
  IResponse* response = page.response();
  EXPECT_EQ(response->put_Buffer(VARIANT_FALSE), S_OK);
  // Turning buffering off sends nothing by itself, so a header can still be added until the first
  // write.
  EXPECT_EQ(response->AddHeader(com::Bstr(u"X-Early").Get(), com::Bstr(u"1").Get()), S_OK);
  response->Write(*com::Variant::FromUtf8("x").Get());
  EXPECT_EQ(response->AddHeader(com::Bstr(u"X-Late").Get(), com::Bstr(u"1").Get()), E_FAIL);
  EXPECT_EQ(response->put_Buffer(VARIANT_TRUE), E_FAIL);
  com::ComPtr<IRequestDictionary> cookies;
  ASSERT_EQ(response->get_Cookies(&cookies), S_OK);
  com::Variant item;
  // Getting the cookie object still works once the headers are out; it is the change to it that
  // fails, and no Set-Cookie results.
  ASSERT_EQ(cookies->get_Item(*com::Variant::FromUtf8("late").Get(), item.Get()), S_OK);
  EXPECT_TRUE(FAILED(com::PutProperty(item->pdispVal, "Domain", com::Variant::FromUtf8("a.b"))));
  com::TakeComError();
  EXPECT_TRUE(page.setCookies().empty());
  EXPECT_EQ(page.header("X-Early"), "1");
}

TEST(FakePageResponse, RefusesHeaderInjectionAndBadStatus) {
  FakePage page;
  IResponse* response = page.response();
  // CR LF would end this header and begin a second one, so the call is refused as a whole. A lone
  // line feed, as in the redirect below, is refused too.
  EXPECT_EQ(response->AddHeader(com::Bstr(u"X-A").Get(), com::Bstr(u"1\r\nSet-Cookie: evil=1").Get()), E_INVALIDARG);
  // A colon ends a header's name, so it cannot be part of one.
  EXPECT_EQ(response->AddHeader(com::Bstr(u"X:B").Get(), com::Bstr(u"1").Get()), E_INVALIDARG);
  EXPECT_EQ(response->Redirect(com::Bstr(u"/a\nb").Get()), E_INVALIDARG);
  EXPECT_EQ(response->put_Status(com::Bstr(u"abc").Get()), E_INVALIDARG);
  EXPECT_EQ(response->put_Status(com::Bstr(u"404 Not Found").Get()), S_OK);
  // The status line is split at its first space into the number and the reason text.
  EXPECT_EQ(page.answer().status, 404);
  EXPECT_EQ(page.answer().statusText, "Not Found");
}

TEST(FakePageResponse, EndAndRedirect) {
  FakePage page;
  IResponse* response = page.response();
  response->Write(*com::Variant::FromUtf8("before").Get());
  // Redirect drops the buffered "before" and ends the page, so the write that follows leaves no
  // trace in the body.
  EXPECT_EQ(response->Redirect(com::Bstr(u"/next.asp?a=1").Get()), S_OK);
  EXPECT_TRUE(page.ended());
  response->Write(*com::Variant::FromUtf8("after").Get());
  EXPECT_EQ(page.answer().status, 302);
  EXPECT_EQ(page.header("Location"), "/next.asp?a=1");
  EXPECT_EQ(page.body().find("before"), std::string::npos);
  EXPECT_EQ(page.body().find("after"), std::string::npos);
}

TEST(FakePageServer, Encoding) {
  FakePage page;
  page.siteRoot("/srv/site");
  com::Bstr out;
  // The space becomes a plus, & becomes %26, and é is escaped as its two UTF-8 bytes C3 A9.
  EXPECT_EQ(page.server()->URLEncode(com::Bstr(u"a b&é").Get(), out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out.Utf8(), "a+b%26%C3%A9");
  EXPECT_EQ(page.server()->HTMLEncode(com::Bstr(u"<b>").Get(), out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out.Utf8(), "&lt;b&gt;");
  EXPECT_EQ(page.server()->MapPath(com::Bstr(u"/data/x.dat").Get(), out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out.Utf8(), "/srv/site/data/x.dat");
  // A path that climbs above the site root is an error; it is not cut back to the root.
  EXPECT_EQ(page.server()->MapPath(com::Bstr(u"/../etc").Get(), out.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST(FakePageServer, CreatedObjectsGetThePageHooks) {
  FakePage page;
  auto toy = com::MakeComObject<ToyPageObject>();
  page.userAgent("Agent/2").object("Quelmar.Toy", [&](IDispatch** out) {
    *out = toy.Get();
    // Whoever receives the pointer owns a reference and will release it, so the factory adds one.
    // Without it that release would use up the reference the test itself holds.
    toy->AddRef();
    return S_OK;
  });
  com::ComPtr<IDispatch> created;
  ASSERT_EQ(page.server()->CreateObject(com::Bstr(u"quelmar.toy").Get(), &created), S_OK);
  // The start hook has run by the time CreateObject returns, so the object can use the page at
  // once; the end hook waits for endPage.
  EXPECT_EQ(toy->events, std::vector<std::string>{"start"});
  EXPECT_EQ(toy->userAgent, "Agent/2");
  EXPECT_EQ(com::CallMethod(created.Get(), "Say", {com::Variant::FromUtf8("hello")}), S_OK);
  EXPECT_EQ(page.body(), "hello");
  page.endPage();
  EXPECT_EQ(toy->events, (std::vector<std::string>{"start", "end"}));
  // The object lets go of the response at the end of the page, although the test keeps the object
  // itself alive.
  EXPECT_FALSE(toy->response);

  FakePage refusing;
  auto grumpy = com::MakeComObject<ToyPageObject>();
  grumpy->failStart = true;
  refusing.object("Quelmar.Toy", [&](IDispatch** out) {
    *out = grumpy.Get();
    grumpy->AddRef();
    return S_OK;
  });
  com::ComPtr<IDispatch> none;
  // The failure from the object's start hook becomes CreateObject's own result.
  EXPECT_EQ(refusing.server()->CreateObject(com::Bstr(u"Quelmar.Toy").Get(), &none), E_ACCESSDENIED);
  EXPECT_NE(com::TakeComError().description.find("refused"), std::string::npos);
  // The one reference left is the test's own: the one the factory added has been released again.
  EXPECT_EQ(grumpy->RefCount(), 1u) << "a refused object is not kept";
}

// Server.CreateObject without a test factory: the ProgID goes through the registry to the class.
TEST(FakePageServer, CreateObjectByRegisteredProgId) {
  const qm::testing::RegistryStore registry("qm_pages_registry");
  constexpr CLSID clsid = com::MakeGuid("{5A0C7E11-2B64-4F0D-A3C9-1E2F3A4B5C6D}");
  com::ClassRegistrationInfo info{clsid, "Page toy", "Quelmar.PageToy.1", "Quelmar.PageToy", "Both", "", {}};
  // No file needs to exist at this path: the class object registered below answers for the CLSID,
  // so no library is loaded.
  ASSERT_EQ(com::RegisterInprocClass(info, "/nonexistent/libpagetoy.so"), S_OK);
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateClassFactory(
                com::ProcessModule(),
                [](IUnknown* outer, REFIID riid, void** ppv) {
                  return com::CreateComObjectFor<ToyPageObject>(com::ProcessModule(), outer, riid, ppv);
                },
                &factory),
            S_OK);
  DWORD cookie = 0;
  // Multiple use lets this one factory serve both creations in the loop below. The cookie
  // identifies the registration and is needed to revoke it.
  ASSERT_EQ(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

  FakePage page;
  page.userAgent("Registered/1");
  // The name without a version and the versioned one lead to the same class, the second also in
  // different case.
  for (const char16_t* progId : {u"Quelmar.PageToy", u"quelmar.pagetoy.1"}) {
    com::ComPtr<IDispatch> created;
    ASSERT_EQ(page.server()->CreateObject(com::Bstr(progId).Get(), &created), S_OK);
    com::Variant agent;
    EXPECT_EQ(com::GetProperty(created.Get(), "UserAgent", &agent), S_OK);
    std::string text;
    (void)agent.ToUtf8(&text);
    EXPECT_EQ(text, "Registered/1") << "OnStartPage ran";
  }
  com::ComPtr<IDispatch> none;
  HRESULT hr = page.server()->CreateObject(com::Bstr(u"Quelmar.NotThere").Get(), &none);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(com::TakeComError().description.find("Quelmar.NotThere"), std::string::npos);
  // The page ends while the class is still registered; the registration is revoked only
  // afterwards.
  page.endPage();

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST(FakePageFaults, InjectedFailuresAndCounts) {
  FakePage page;
  // A failure is tied to a name of the form Object.Member, and the code given is what that call
  // then returns.
  page.failOn("Response.ExpiresAbsolute", E_FAIL)
      .failOn("Request.Cookies", E_OUTOFMEMORY)
      .failOn("ScriptingContext.Server", E_NOINTERFACE);
  EXPECT_EQ(page.response()->put_ExpiresAbsolute(35448.5), E_FAIL);
  // An injected failure also leaves COM error information, as a component reading the error would
  // expect.
  EXPECT_TRUE(com::TakeComError().present);
  com::ComPtr<IRequestDictionary> cookies;
  EXPECT_EQ(page.request()->get_Cookies(&cookies), E_OUTOFMEMORY);
  com::ComPtr<IServer> server;
  EXPECT_EQ(page.context()->get_Server(&server), E_NOINTERFACE);
  com::ComPtr<IRequest> request;
  // Failing the context's Server leaves its Request working: each name fails on its own.
  EXPECT_EQ(page.context()->get_Request(&request), S_OK);
  page.clearFailures();
  EXPECT_EQ(page.response()->put_ExpiresAbsolute(35448.5), S_OK);
  // The failed call and the later good one both count, and clearing the failures does not reset
  // the counts.
  EXPECT_EQ(page.calls("Response.ExpiresAbsolute"), 2);
  page.response()->End();
  EXPECT_EQ(page.calls("Response.End"), 1);
}

TEST(FakePageSession, ValuesLiveAcrossPagesOfOneVisitor) {
  auto store = std::make_shared<SessionStore>();
  std::string cookie;
  {
    FakePage first;
    first.sessions(store);
    // Storing the first value creates the session, which is why the page then has exactly one
    // cookie to set.
    EXPECT_EQ(first.session()->put_Value(com::Bstr(u"User").Get(), *com::Variant::FromUtf8("ann").Get()), S_OK);
    auto set = first.setCookies();
    ASSERT_EQ(set.size(), 1u);
    // Keeps the part before the first semicolon, name and id, which is what a browser would send
    // back.
    cookie = set[0].substr(0, set[0].find(';'));
    EXPECT_EQ(cookie.rfind(std::string(kSessionCookieName) + "=", 0), 0u);
    EXPECT_EQ(set[0].substr(cookie.size()), "; path=/; HttpOnly; SameSite=Lax")
        << "scripts cannot read the session cookie, and other sites' posts do not carry it";
    com::Variant object = com::Variant::Dispatch(first.response());
    // Objects are refused as session values: the store outlives this page, whose response would be
    // gone when the next page read it.
    EXPECT_EQ(first.session()->put_Value(com::Bstr(u"obj").Get(), *object.Get()), E_INVALIDARG);
  }
  FakePage second;
  second.sessions(store).cookies(cookie);
  com::Variant value;
  // The value was stored as "User" and is found as "user": names are compared without regard to
  // case.
  EXPECT_EQ(second.session()->get_Value(com::Bstr(u"user").Get(), value.Get()), S_OK);
  std::string text;
  (void)value.ToUtf8(&text);
  EXPECT_EQ(text, "ann");
  EXPECT_TRUE(second.setCookies().empty()) << "a known session sets no new cookie";

  FakePage stranger;
  // An id the store does not know finds no one's values: the read succeeds and gives EMPTY.
  stranger.sessions(store).cookies(std::string(kSessionCookieName) + "=forged");
  com::Variant none;
  EXPECT_EQ(stranger.session()->get_Value(com::Bstr(u"user").Get(), none.Get()), S_OK);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(FakePageSession, ExpiresAfterItsTimeout) {
  auto now = SessionStore::Clock::now();
  // The store asks this function for the time and it captures now by reference, so moving now ages
  // the sessions without any waiting.
  auto store = std::make_shared<SessionStore>(20, [&] { return now; });
  auto record = store->create();
  now += std::chrono::minutes(19);
  EXPECT_TRUE(store->find(record->id));
  // 19 minutes is within the limit of 20. The next step is 21, so the session is past its limit
  // even if the lookup at minute 19 counted as a use.
  now += std::chrono::minutes(21);
  EXPECT_FALSE(store->find(record->id));
  auto other = store->create();
  // Abandoning ends a session at once, with no time passing.
  store->abandon(other);
  EXPECT_FALSE(store->find(other->id));
}

TEST(FakePageSession, StoreIsBoundedAndEndsTheOldestFirst) {
  // The third argument is the bound: at most three sessions are held at a time.
  auto store = std::make_shared<SessionStore>(20, nullptr, 3);
  auto a = store->create();
  auto b = store->create();
  auto c = store->create();
  EXPECT_TRUE(store->find(a->id)) << "using a session does not make it younger for the bound";
  auto d = store->create();
  EXPECT_EQ(store->size(), 3u);
  EXPECT_FALSE(store->find(a->id)) << "the oldest went first";
  EXPECT_TRUE(store->find(b->id));
  // The store now holds b, c and d. With c gone there are two, so e fits without ending b, the
  // oldest left.
  store->abandon(c);
  auto e = store->create();
  EXPECT_TRUE(store->find(b->id)) << "room left by an abandoned session is used first";
  EXPECT_TRUE(store->find(d->id));
  EXPECT_TRUE(store->find(e->id));
  for (int i = 0; i < 1000; ++i) store->create();
  EXPECT_EQ(store->size(), 3u);
}

}  // namespace
}  // namespace qm::pages
