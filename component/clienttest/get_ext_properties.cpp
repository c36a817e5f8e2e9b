// GetExtPropertiesEx over the page objects and the object's state.
#include "component/clienttest/get_ext_properties.h"

#include <algorithm>
#include <set>

#include "component/clienttest/clienttest_messages.h"
#include "component/clienttest/result_table.h"
#include "component/clienttest/script_text.h"
#include "component/core/text_helpers.h"
#include "component/clienttest/test_page.h"
#include "component/beacon/browser_classes.h"
#include "component/beacon/ext_properties.h"
#include "component/beacon/plt_script.h"
#include "component/beacon/stats_hit.h"
#include "platform/com/com.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/safearray.h"

namespace qm::component::clienttest {

using namespace core;
using namespace state;
using namespace beacon;

const std::string_view kPopupPage =
    "<html><head><script>function vncheck() "
    "{self.window.close();}</script><title>&nbsp;</title></head><body></body></html>";

namespace {

using namespace ExtBitA;
namespace B = ExtBitB;

struct Call {
  Call(ExtCallState& state, const ExtCallArgs& arguments) : s(state), args(arguments) {}
  ExtCallState& s;
  const ExtCallArgs& args;
  ExtCallResult result;
  BrowserClasses classes;
  std::string queryString;
  bool isPost = false;
  bool testsNeeded = true;
  bool jsNotOff = true;
  bool autoSessionBit = false;
  bool routeSwitched = false;
  int route = 1;

  CPropvalues& v() { return *s.values; }
  bool a(int bit) const { return hasExtBit(*s.maskA, bit); }
  bool b(int bit) const { return hasExtBit(s.maskB, bit); }
  bool cookieBits() const { return a(CookieSess) || a(CookiePerm) || a(CookieBoth); }

  std::string serverVariable(std::string_view name) {
    std::string value;
    // A variable that cannot be read reads as empty, as one the server does not set.
    (void)GetRequestValue(s.request, *s.results, name, value, RequestSource::ServerVariable);
    return value;
  }

  // The query-string value of a key: "n/a" when the query does not carry that key at all.
  std::string queryValue(std::string_view name) {
    if (!queryHasKey(name)) return "n/a";
    std::string value;
    (void)GetRequestValue(s.request, *s.results, name, value, RequestSource::QueryString,
                          queryString);  // as sent or empty
    return value;
  }

  bool queryHasKey(std::string_view name) const {
    std::size_t start = 0;
    const std::string_view q = queryString;
    while (start <= q.size()) {
      std::size_t amp = q.find('&', start);
      std::string_view pair = q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      std::string_view key = pair.substr(0, pair.find('='));
      if (!key.empty() && equalsNoCase(UrlDecode(key), name)) return true;
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    return false;
  }

  // A result on routes 1 and 2: from the query on route 2, from the results cookie on route 1. A key the
  // browser did not send reads as "n/a".
  std::string resultValue(std::string_view name) {
    if (route == 2) return queryValue(name);
    auto it = s.results->find(std::string(name));
    return it == s.results->end() ? std::string("n/a") : it->second;
  }

  CookieTestPage cookiePage() const {
    CookieTestPage page;
    page.request = s.request;
    page.response = s.response;
    page.cookieDomain = s.options->CookieDomain;
    page.cookieDuration = s.options->CookieDuration;
    page.now = com::OleDateNow();
    return page;
  }

  void readCookieTest() {
    std::int32_t enabled = v().CookiesEnabled;
    std::int32_t checkType = v().CookieCheckType;
    ReadCookieTest(s.request, classes.IE5Plus, *s.maskA, autoSessionBit, enabled, checkType);
    MarkClientTestResult(v(), PropId::CookiesEnabled);
    v().CookiesEnabled = enabled;
    v().CookieCheckType = checkType;
  }

  // Sets a flag property the client test decided, over what the definitions gave.
  void setFlag(std::int32_t propertyId, std::int32_t CPropvalues::*field, bool on) {
    MarkClientTestResult(v(), propertyId);
    v().*field = on ? kTrueFlag : kFalseFlag;
  }
  void setReferrer(const std::string& referrer) {
    MarkClientTestResult(v(), PropId::Referrer);
    v().Referrer = referrer;
  }

  void fail(BeaconStatus status) {
    result.status = std::move(status);
    result.outcome = ExtCallOutcome::Refused;
  }
  // A step whose failure does not stop the call: its text becomes the call's error info while the call
  // itself succeeds (the object sets error info for a message that comes with S_OK).
  void reportAndGoOn(BeaconStatus status) {
    if (status.failed() && result.status.message.empty()) result.status = {S_OK, std::move(status.message)};
  }
};

bool checks(Call& c) {
  if (!c.s.definitionsLoaded) return c.fail({E_FAIL, std::string(msg::kNotLoaded)}), false;
  if (!c.s.hasScriptingContext) return c.fail({E_FAIL, std::string(msg::kNoContext)}), false;
  if (*c.s.maskA == 0 && c.s.maskB == 0) return c.fail({E_FAIL, std::string(msg::kNoSelection)}), false;
  *c.s.extendedCall = true;
  return true;
}

bool headers(Call& c) {
  IResponse* r = c.s.response;
  if (!r) return c.fail({E_FAIL, std::string(msg::kTooLate)}), false;
  HRESULT hr = r->put_ExpiresAbsolute(kExpiredDate);
  if (hr == E_FAIL) return c.fail({E_FAIL, std::string(msg::kTooLate)}), false;
  hr = r->put_Expires(-1);
  if (FAILED(hr)) return c.fail({hr}), false;
  struct Header {
    std::string_view name, value, message;
  };
  static constexpr Header list[] = {
      {"pragma", "no-cache", "GetExtPropertiesEx - AddHeader failed"},
      {"cache-control", "no-store, no-cache, must-revalidate", "GetExtPropertiesEx - AddHeader no-store failed"},
      {"cache-control", "post-check=0, pre-check=0", "GetExtPropertiesEx - AddHeader post-check failed"}};
  for (const Header& h : list) {
    hr = r->AddHeader(com::Bstr::FromUtf8(h.name).Get(), com::Bstr::FromUtf8(h.value).Get());
    if (FAILED(hr)) return c.fail({hr, std::string(h.message)}), false;
  }
  return true;
}

bool readRow(Call& c, const ResultRow& row, std::string_view text, bool formRoute) {
  const ResultConversion conversion = formRoute ? row.formConversion : row.queryConversion;
  return StoreResult(c.v(), row, conversion, text, c.classes.IE && c.classes.Windows, formRoute);
}

// Routes 1 and 2: every selected key the browser sent.
void readQueryRoutes(Call& c) {
  const std::string js = c.resultValue("vnjs");
  if (js == "0" || js == "-1") {
    c.testsNeeded = false;
    c.jsNotOff = false;
    c.setFlag(PropId::JavaScriptEnabled, &CPropvalues::JavaScriptEnabled, false);
    if (js == "-1") c.setFlag(PropId::HighSecurity, &CPropvalues::HighSecurity, true);
  } else if (js == "1") {
    c.testsNeeded = false;
    c.setFlag(PropId::JavaScriptEnabled, &CPropvalues::JavaScriptEnabled, true);
  }
  if (c.a(Referrer)) {
    const std::string referrer = c.resultValue("vnrf");
    if (referrer != "n/a") {
      c.setReferrer(referrer);
      c.testsNeeded = false;
    }
  }
  if (c.cookieBits()) c.readCookieTest();
  if (c.routeSwitched) return;
  const bool osDetails = c.b(B::OSName) || c.b(B::OSVersion);
  bool osNameReceived = false;
  for (const ResultRow& row : ResultRows()) {
    if (row.propertyId == PropId::Referrer) continue;
    if (RowSelected(row, *c.s.maskA, c.s.maskB, c.s.options->SpeedCheckType)) {
      const std::string text = c.resultValue("vn" + std::string(row.code));
      if (text != "n/a") {
        const bool stored = readRow(c, row, text, false);
        c.testsNeeded = false;
        if (row.propertyId == PropId::OSName && stored) osNameReceived = true;
      }
    }
    if (row.propertyId == PropId::OSVersion && osDetails && osNameReceived) DeriveOsDetails(c.v());
  }
  if (!c.testsNeeded && c.jsNotOff) c.setFlag(PropId::JavaScriptEnabled, &CPropvalues::JavaScriptEnabled, true);
}

// Route 3: the posted form. A field the page left empty was not measured and changes nothing.
void readFormRoute(Call& c) {
  std::string posted;
  // An unreadable form reads as one without the results: the tests run again, nothing is lost.
  (void)GetRequestValue(c.s.request, *c.s.results, "vn_is", posted, RequestSource::Form);
  if (!posted.empty()) {
    c.testsNeeded = false;
    c.setFlag(PropId::JavaScriptEnabled, &CPropvalues::JavaScriptEnabled, true);
    for (const ResultRow& row : ResultRows()) {
      if (!RowSelected(row, *c.s.maskA, c.s.maskB, c.s.options->SpeedCheckType)) continue;
      std::string text;
      // An unreadable field counts as empty: not measured, nothing changes.
      (void)GetRequestValue(c.s.request, *c.s.results, "vn_" + std::string(row.code), text, RequestSource::Form);
      if (!text.empty()) (void)readRow(c, row, text, true);  // a text that is no reading changes nothing
    }
    if (c.cookieBits()) c.readCookieTest();
    return;
  }
  const std::string js = c.queryValue("vnjs");
  if (js == "0" || js == "-1") {
    if (js == "-1") c.setFlag(PropId::HighSecurity, &CPropvalues::HighSecurity, true);
    if (c.cookieBits()) c.readCookieTest();
    if (c.a(Referrer)) {
      const std::string referrer = c.queryValue("vnrf");
      if (referrer != "n/a" && !referrer.empty()) c.setReferrer(referrer);
    }
    c.testsNeeded = false;
  } else {
    c.testsNeeded = true;
  }
}

void finishResponse(Call& c, HRESULT endHr, std::string_view endMessage) {
  if (FAILED(endHr)) c.result.status = {endHr, std::string(endMessage)};
  c.result.outcome = ExtCallOutcome::SubRequestAnswered;
}

bool subRequest(Call& c) {
  const std::string spc = c.queryValue("vnspc");
  IResponse* r = c.s.response;
  if (spc == "1") {
    r->Clear();
    HRESULT hr = r->Write(*com::Variant::FromUtf8(kPopupPage).Get());
    if (FAILED(hr)) {
      c.fail({hr, std::string(msg::kPopupWrite)});
      return true;
    }
    finishResponse(c, r->End(), msg::kPopupEnd);
    return true;
  }
  if (spc == "bb50") {
    const SpeedTestData* data = c.s.speedData.get();
    if (!data || !data->BroadbandImageLoaded) {
      c.fail({E_FAIL, data ? data->BroadbandImageError : std::string(msg::kBroadbandNotLoaded)});
      return true;
    }
    r->Clear();
    r->put_ContentType(com::Bstr::FromUtf8("image/gif").Get());
    r->put_ExpiresAbsolute(kExpiredDate);
    r->put_Expires(-1);
    r->AddHeader(com::Bstr::FromUtf8("Content-Length").Get(), com::Bstr::FromUtf8(data->BroadbandImageSize).Get());
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data->BroadbandImage.size()));
    if (!bytes) {
      c.fail({E_OUTOFMEMORY, std::string(msg::kBroadbandWrite)});
      return true;
    }
    if (!data->BroadbandImage.empty()) {
      void* raw = nullptr;
      if (const HRESULT hr = SafeArrayAccessData(bytes, &raw); FAILED(hr)) {
        SafeArrayDestroy(bytes);
        c.fail({hr, std::string(msg::kBroadbandWrite)});
        return true;
      }
      std::copy(data->BroadbandImage.begin(), data->BroadbandImage.end(), static_cast<unsigned char*>(raw));
      SafeArrayUnaccessData(bytes);
    }
    com::Variant image = com::Variant::ArrayOf(bytes, VT_UI1);
    HRESULT hr = r->BinaryWrite(*image.Get());
    if (FAILED(hr)) {
      c.fail({hr, std::string(msg::kBroadbandWrite)});
      return true;
    }
    hr = r->Flush();
    const bool flushFailed = FAILED(hr);
    HRESULT endHr = r->End();
    if (FAILED(endHr))
      c.result.status = {endHr, std::string(msg::kBroadbandEnd)};
    else if (flushFailed)  // reported, but the call goes on and succeeds
      c.result.status = {S_OK, std::string(msg::kBroadbandFlush)};
    c.result.outcome = ExtCallOutcome::SubRequestAnswered;
    return true;
  }
  if (spc == "up") {
    r->Clear();
    HRESULT hr = r->AddHeader(com::Bstr::FromUtf8("Access-Control-Allow-Origin").Get(), com::Bstr::FromUtf8("*").Get());
    if (FAILED(hr)) {
      c.fail({hr, std::string(msg::kPreflightHeader)});
      return true;
    }
    finishResponse(c, r->End(), msg::kPreflightEnd);
    return true;
  }
  return false;
}

// The page's own form fields as hidden inputs and as a query.
BeaconStatus writeHiddenFields(Call& c, std::string& fields, std::string& query) {
  fields.clear();
  query.clear();
  if (!c.s.request) return {};
  com::ComPtr<IRequestDictionary> form;
  HRESULT hr = c.s.request->get_Form(form.GetAddressOf());
  if (FAILED(hr)) return {hr};
  LONG count = 0;
  hr = form->get_Count(&count);
  if (FAILED(hr)) return {hr};
  for (LONG i = 1; i <= count; ++i) {
    com::Variant key;
    form->get_Key(*com::Variant(static_cast<int>(i)).Get(), key.ReleaseAndGetAddressOf());
    // A key or value with no text form (a Null, an object) is written as empty.
    std::string name;
    (void)key.ToUtf8(&name);
    com::Variant item;
    form->get_Item(*com::Variant::FromUtf8(name).Get(), item.ReleaseAndGetAddressOf());
    std::string value;
    (void)item.ChangeType(VT_BSTR);
    (void)item.ToUtf8(&value);
    XmlEscapeAttribute(name);
    std::string attribute = value;
    XmlEscapeAttribute(attribute);
    fields += "<input name=\"" + name + "\" value=\"" + attribute + "\" type=\"hidden\">\n";
    std::string encoded;
    // A value the server cannot encode leaves the name with nothing after "="; the fields' enumeration
    // fails only on the form collection's own failures.
    static_cast<void>(UrlEncode(c.s.server, value, encoded));
    query += "&" + name + "=" + encoded;
  }
  if (!query.empty()) query.erase(0, 1);
  return {};
}

void writePage(Call& c) {
  PageInput page;
  page.route = c.route;
  page.maskA = *c.s.maskA;
  page.maskB = c.s.maskB;
  page.classes = c.classes;
  page.values = c.s.values;
  page.options = c.s.options;
  page.userAgent = c.s.userAgent;
  page.pageUrl = ClientTestPageUrl(c.s.options->GetExtPropertiesUrl, c.s.request);
  page.isPost = c.isPost;
  page.https = equalsNoCase(c.serverVariable("HTTPS"), "on");
  page.bddVersion = c.s.bddVersion;
  const std::time_t now = c.s.now ? c.s.now() : std::time(nullptr);
  page.serverBiasMinutes = ServerBiasMinutes(now);
  page.nowSeconds = static_cast<std::uint32_t>(now);
  page.speedData = c.s.speedData;
  page.speed = c.s.speed;
  page.bodyTag = c.args.bodyTag;
  page.pageTitle = c.args.pageTitle;
  page.pageMessage = c.args.pageMessage;
  page.pltEligible = IsPltEligible(*c.s.values);
  if (page.pltEligible) {
    page.pltBodyAttributes = GetPltBodyAttributes();
    BuildCookieDomainScript(c.s.pltCookieDomainOverride, page.pltCookieDomainScript);
  }
  if (c.s.pagePltHook) c.s.pagePltHook(page);

  // Preparation.
  if (c.a(Referrer)) {
    page.referrer = c.serverVariable("HTTP_REFERER");
    if (!page.referrer.empty()) StripPostbackKeys(page.referrer);
  }
  page.queryString = c.queryString;
  const BrowserClasses& k = c.classes;
  if ((k.Netscape || k.Mozilla || k.Firefox || k.Chrome || k.Safari) && c.route != 3)
    ReplaceAll(page.queryString, ":", "%3A");
  if (c.a(Referrer) && !page.referrer.empty()) {
    HRESULT hr = UrlEncode(c.s.server, page.referrer, page.referrerEncoded);
    if (FAILED(hr)) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(hr));
      c.fail({hr, std::string(msg::kEncodeBefore) + buffer + std::string(msg::kEncodeMiddle) + page.referrer});
      return;
    }
  }
  if (c.route == 3 && c.isPost) {
    if (auto s = writeHiddenFields(c, page.hiddenFields, page.fieldQuery); s.failed()) {
      c.fail({s.hr, std::string(msg::kFormFields)});
      return;
    }
  }
  std::string html;
  if (auto s = BuildTestPage(page, html); s.failed()) {
    c.fail(std::move(s));
    return;
  }
  if (c.cookieBits()) {
    std::int32_t checkType = c.v().CookieCheckType;
    // The test page goes out without the cookies that could not be set: the visitor's cookie result
    // then reads as not kept, and the reason is reported.
    c.reportAndGoOn(WriteCookieTest(c.cookiePage(), k.IE5Plus, *c.s.maskA, checkType));
    c.v().CookieCheckType = checkType;
  }
  HRESULT hr = c.s.response->Write(*com::Variant::FromUtf8(html).Get());
  if (FAILED(hr)) {
    c.fail({hr, std::string(msg::kPageWrite)});
    return;
  }
  hr = c.s.response->End();
  if (FAILED(hr)) {
    c.fail({hr, std::string(msg::kPageEnd)});
    return;
  }
  if (c.result.status.failed()) c.result.status = {};  // a reported cookie-test failure stays
  c.result.outcome = ExtCallOutcome::PageWritten;
}

void resultsEnd(Call& c) {
  const CookieTestPage page = c.cookiePage();
  if (c.route == 1) {
    if (auto s = writeCookie(page, "", kResultsCookie); s.failed()) {
      c.fail({s.hr, std::string(msg::kEraseResults)});
      return;
    }
  }
  if (c.a(CookieSess) || c.a(CookieBoth)) {
    if (auto s = writeCookie(page, "", kCookieSess); s.failed()) {
      c.fail({s.hr, std::string(msg::kEraseSession)});
      return;
    }
  }
  c.result.status = {};
  c.result.outcome = ExtCallOutcome::ResultsRead;
}

}  // namespace

int ServerBiasMinutes(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return static_cast<int>(-local.tm_gmtoff / 60);
}

ExtCallResult GetExtPropertiesEx(ExtCallState& state, const ExtCallArgs& args) {
  Call c{state, args};
  if (!checks(c)) return c.result;
  c.classes = ComputeBrowserClasses(*state.values);
  if (!GetsClientTest(c.classes, *state.values)) {
    c.result.outcome = ExtCallOutcome::NotSupported;
    return c.result;
  }
  if (!headers(c)) return c.result;

  c.queryString = c.serverVariable("QUERY_STRING");
  c.isPost = equalsNoCase(c.serverVariable("REQUEST_METHOD"), "post");
  const bool fontsAll = c.a(FontsInstalled) && equalsNoCase(state.options->FontsToCheck, "all");
  std::int32_t requestType = ChooseRoute(args.requestType, c.isPost, fontsAll);
  if (requestType != 3 && fontsAll) {
    c.fail({E_INVALIDARG, std::string(msg::kFontsAll)});
    return c.result;
  }
  if (requestType == 1 && !c.a(CookieSess)) {
    *state.maskA |= extBit(CookieSess);
    c.autoSessionBit = true;
  }
  if (requestType < 1 || requestType > 3) {
    c.fail({E_INVALIDARG, std::string(msg::kBadRequestType)});
    return c.result;
  }
  c.route = requestType;

  bool writeNow = false;
  if (c.route == 1) {
    const std::string marker = c.queryValue("vncp");
    HRESULT hr = ReadResultsCookie(state.request, *state.results, c.testsNeeded, !marker.empty() && marker != "n/a");
    if (FAILED(hr)) {
      c.fail({hr, std::string(msg::kReadResultsCookie)});
      return c.result;
    }
    if (c.testsNeeded) {
      if (c.queryString.empty()) {
        writeNow = true;
      } else if (c.queryValue("vnqs") == "1") {
        c.route = 2;
        c.testsNeeded = false;
      } else {
        const std::string js = c.queryValue("vnjs");
        if (js == "0" || js == "-1") {
          c.jsNotOff = false;
          c.testsNeeded = false;
          c.routeSwitched = true;
          c.route = 2;
        } else if (js == "1") {
          c.routeSwitched = true;
          c.route = 2;
          c.testsNeeded = false;
        } else {
          writeNow = true;
        }
      }
    }
    if (!writeNow) readQueryRoutes(c);
  } else if (c.route == 2) {
    if (c.queryString.empty())
      writeNow = true;
    else
      readQueryRoutes(c);
  } else {
    readFormRoute(c);
  }
  c.result.route = c.route;
  if (writeNow) c.testsNeeded = true;

  if (c.testsNeeded) {
    if (subRequest(c)) return c.result;
    writePage(c);
    return c.result;
  }
  // Only a request that stayed on the cookie route erases the results cookie.
  resultsEnd(c);
  return c.result;
}

}  // namespace qm::component::clienttest
