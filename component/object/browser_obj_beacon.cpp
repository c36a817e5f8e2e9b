// The browser object's members over the beacon modules: LogData and PltHead, SetExtProperties and
// IsExtProperty, the post-back readers and the cookie test, and their rows of the member table. The
// logic lives in the modules beside this file; here the object's state is gathered and failures are
// reported as error info.
#include <string>

#include "component/object/browser_obj.h"
#include "component/object/browser_obj_members.h"
#include "component/core/text_helpers.h"
#include "component/object/definitions_loader.h"
#include "component/object/debug_log.h"
#include "component/object/beacon_members.h"
#include "component/beacon/ext_properties.h"
#include "component/beacon/plt_script.h"
#include "component/beacon/postback.h"
#include "component/beacon/stats_hit.h"

namespace qm::component::object {

using namespace core;
using namespace state;
using namespace beacon;

namespace {

// A success, or a failure without a message, passes through unchanged, so error info is set only
// when there is text to show. A failure with a message goes through reportError, which names the
// component's ProgID as the source.
HRESULT report(const BeaconStatus& status) {
  if (!status.failed() || status.message.empty()) return status.hr;
  return CBrowserObj::reportError(status.message, status.hr);
}

// The response pointer is used unchecked, so a caller must test Response first, as LogData and
// PltHead do.
HRESULT writeText(IResponse* response, std::string_view text) {
  com::Variant value = com::Variant::FromUtf8(text);
  return response->Write(*value.Get());
}

// A null `out` means the caller does not want the text and counts as success. Otherwise the caller
// owns the new string.
HRESULT setText(BSTR* out, std::string_view text) {
  if (!out) return S_OK;
  *out = com::SysAllocStringUtf8(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The two process-wide texts of the statistics and page-load-time hits, copied under the reader lock.
struct ReportSettings {
  // The process-wide property list; LogData passes it to StatisticsPropertyList together with the
  // object's own LogDataProperties option.
  std::string ReportProperties;
  // LogData fails when this is empty; PltHead hands it to BuildReportsUrl, which settles the
  // script's address.
  std::string ReportsServiceUrl;
};
// The texts are returned by value, so the reader lock is released before the caller goes on to use
// the page objects. With no definitions loaded both texts are empty.
ReportSettings copyReportSettings(ComponentRuntime& runtime) {
  CReaderLock reader(runtime.lock());
  if (!reader.definitions()) return {};
  return {reader.definitions()->ReportProperties, reader.definitions()->ReportsServiceUrl};
}

}  // namespace

// Request is null before OnStartPage and after OnEndPage, and is passed on as it is.
// ClientTestResults is the results map that source 3 names.
HRESULT CBrowserObj::GetRequestValue(std::string_view name, std::string& value, std::int16_t source,
                                     std::string_view rawText) {
  return beacon::GetRequestValue(Request.Get(), ClientTestResults, name, value, source, rawText);
}

HRESULT CBrowserObj::UrlEncode(std::string_view text, std::string& out) {
  return beacon::UrlEncode(Server.Get(), text, out);
}

HRESULT CBrowserObj::ReadResultsCookie(bool& testsNeeded, bool markerPresent) {
  return beacon::ReadResultsCookie(Request.Get(), ClientTestResults, testsNeeded, markerPresent);
}

HRESULT CBrowserObj::WriteCookieTest(bool ie5Plus) {
  CookieTestPage page{Request.Get(), Response.Get(), Options->CookieDomain, Options->CookieDuration, com::OleDateNow()};
  // The module changes the check type through this local copy, so the shared record is not touched
  // while the test runs.
  std::int32_t checkType = Values->CookieCheckType;
  BeaconStatus status = beacon::WriteCookieTest(page, ie5Plus, TestMaskA, checkType);
  // edit() copies a record that is still shared with the result cache, so it is called only when
  // the value really changed. The new value is stored before the status is looked at, so it is
  // kept even when the call reports a failure.
  if (checkType != Values->CookieCheckType) Values.edit().CookieCheckType = checkType;
  return report(status);
}

HRESULT CBrowserObj::writeCookie(std::string_view value, std::string_view name) {
  CookieTestPage page{Request.Get(), Response.Get(), Options->CookieDomain, Options->CookieDuration, com::OleDateNow()};
  return report(beacon::writeCookie(page, value, name));
}

// The second parameter is not used. The current answers go in as local copies, which the module
// may change, and they are written back whether they changed or not.
HRESULT CBrowserObj::ReadCookieTest(bool ie5Plus, bool, bool automaticSessionBit) {
  std::int32_t enabled = Values->CookiesEnabled;
  std::int32_t checkType = Values->CookieCheckType;
  beacon::ReadCookieTest(Request.Get(), ie5Plus, TestMaskA, automaticSessionBit, enabled, checkType);
  // edit() detaches the record from the cache entry first; without that, one visitor's cookie
  // answer would show up for other visitors with the same user agent.
  CPropvalues& record = Values.edit();
  record.CookiesEnabled = enabled;
  record.CookieCheckType = checkType;
  record.ClientTested.mark(PropId::CookiesEnabled);  // the test's answer outranks the filters
  return S_OK;
}

int CBrowserObj::IsWin64Agent() const {
  return beacon::IsWin64Agent(UserAgent);
}
int CBrowserObj::AgentOsBitSize(bool answer32) const {
  return beacon::AgentOsBitSize(UserAgent, answer32);
}
bool CBrowserObj::IsPltEligible() const {
  return beacon::IsPltEligible(Values.get());
}

HRESULT CBrowserObj::SetExtProperties(std::string_view propsToSet, bool removeFlag) {
  // The module works on a copy of the two masks. Both are written back whatever the result, before
  // a failure is reported.
  ExtTestMasks masks{TestMaskA, TestMaskB};
  ExtSelectionResult result =
      beacon::SetExtProperties(masks, propsToSet, removeFlag, UserAgent, runtime().DefinitionsLoaded(), ExtendedCall);
  TestMaskA = masks.A;
  TestMaskB = masks.B;
  return report(result);
}

// With no definitions loaded the answer is false for every name, even one that IsExtPropertyName
// would accept.
bool CBrowserObj::IsExtProperty(std::string_view propertyName) const {
  return runtime().DefinitionsLoaded() && IsExtPropertyName(propertyName);
}

// Settles the property list, completes the visitor's values, builds the query through the
// callbacks in `sources`, then wraps it in a tag that is returned and, for logMethod 0, also
// written to the page.
HRESULT CBrowserObj::LogData(LONG logMethod, const StatsHitArgs& given, BSTR* tag) {
  const ReportSettings settings = copyReportSettings(runtime());
  const std::string list = StatisticsPropertyList(Options->LogDataProperties, settings.ReportProperties);
  // Nothing to report is a success, and this is tested before the service address, so such a call
  // succeeds even where no address is set. `*tag` is left untouched.
  if (list.empty()) return S_OK;
  if (settings.ReportsServiceUrl.empty()) return reportError(beacon::msg::kNoReportsService, E_FAIL);
  // This must come before `sources.values` is taken: the pass may call Values.edit(), which can
  // replace the record that the pointer would refer to. It also sets Refreshed, so getters called
  // while the query is built do not start the pass again.
  runRequestPassOnce();

  StatsHitArgs args = given;
  // A value set in the options wins, and the cookie is read only when that value is empty and a
  // cookie name is given. With the value "42" the cookie is ignored; with "" and the name "sid"
  // the request's "sid" cookie is used.
  auto identifier = [this](const std::string& value, const std::string& cookieName) {
    std::string id = value;
    // A cookie that cannot be read counts as not sent: the identifier stays empty.
    if (id.empty() && !cookieName.empty()) (void)GetRequestValue(cookieName, id, RequestSource::Cookie);
    return id;
  };
  args.sessionId = identifier(Options->LogDataSessionID, Options->LogDataSessionIDFromCookie);
  args.userId = identifier(Options->LogDataUserID, Options->LogDataUserIDFromCookie);

  // The definitions the object was initialised from come first, and the current ones serve an
  // object that has none. This local pointer keeps them alive for the callbacks below, which
  // capture it by reference and so must not outlive this call.
  const std::shared_ptr<const LoadedDefinitions> definitions = Definitions ? Definitions : runtime().current();
  StatsHitSources sources;
  sources.values = &Values.get();
  sources.urlEncode = [this](std::string_view text) {
    std::string encoded;
    // A value the server cannot encode is written empty, its key still present.
    static_cast<void>(UrlEncode(text, encoded));
    return encoded;
  };
  // The getter leaves its message in the thread's error info. It is moved into the status here,
  // and report() sets it again if the query fails because of it.
  sources.country = [this](std::string& code) {
    com::Bstr value;
    HRESULT hr = get_Country(value.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return BeaconStatus(hr, com::TakeComError().description);
    code = value.Utf8();
    return BeaconStatus();
  };
  sources.winInstallerMinVer = [this] {
    double value = 0;
    // The getter fails only on a null pointer, which this is not: its S_OK carries nothing to check.
    (void)get_WinInstallerMinVer(&value);
    return value;
  };
  // A failed getter reads as an empty text here, and as false in the next callback, so neither
  // stops the hit.
  sources.fontsInstalled = [this] {
    com::Bstr value;
    return SUCCEEDED(get_FontsInstalled(value.ReleaseAndGetAddressOf())) ? value.Utf8() : std::string();
  };
  sources.xmlHttpRequest = [this] {
    VARIANT_BOOL value = VARIANT_FALSE;
    return SUCCEEDED(get_XMLHttpRequest(&value)) && value != VARIANT_FALSE;
  };
  // Ids from kFirstCustomId upwards are custom properties; a lower id answers false, as does every
  // name when there are no definitions.
  sources.isCustomProperty = [&definitions](std::string_view lowerName) {
    return definitions && definitions->properties().FindPropertyId(lowerName) >= kFirstCustomId;
  };
  // Any logging type but kLogNothing writes the line. Initialize is stricter: under
  // kLogUnknownBrowsers it logs only user agents detected as "Default".
  sources.debugLog = [&definitions](std::string_view line) {
    if (definitions && definitions->log && definitions->LoggingType != kLogNothing)
      definitions->log->WriteDebugLog(line);
  };

  std::string query;
  if (BeaconStatus status = BuildStatisticsQuery(list, sources, args, query); status.failed()) return report(status);
  if (query.empty()) return S_OK;

  const std::string image = BuildStatisticsTag(query, Values.get(), settings.ReportsServiceUrl);
  // The tag is handed out before the page is written, so a caller that passed a pointer holds a
  // string to free even if the write then fails.
  if (HRESULT hr = setText(tag, image); FAILED(hr)) return hr;
  // Only 0 writes to the page; any other value just returns the tag and needs no Response.
  if (logMethod == 0) {
    if (!Response) return reportError(beacon::msg::kStatsWriteFailed, E_FAIL);
    if (HRESULT hr = writeText(Response.Get(), image); FAILED(hr))
      return reportError(beacon::msg::kStatsWriteFailed, hr);
  }
  return S_OK;
}

// Needs loaded definitions and a page request. A visitor who is not eligible is no error: the
// script stays empty and the call goes on to the output steps.
HRESULT CBrowserObj::PltHead(LONG logMethod, BSTR* result) {
  if (!runtime().DefinitionsLoaded()) return reportError(beacon::msg::kPltNotInitialized, E_FAIL);
  if (!Request) return reportError(beacon::msg::kPltNoContext, E_FAIL);

  std::string script;
  if (IsPltEligible()) {
    auto identifier = [this](const std::string& value, const std::string& cookieName) {
      std::string id = value;
      // A cookie that cannot be read counts as not sent: the identifier stays empty.
      if (id.empty() && !cookieName.empty()) (void)GetRequestValue(cookieName, id, RequestSource::Cookie);
      return id;
    };
    const std::string sessionId = identifier(Plt.PLTSessionID, Plt.PLTSessionIDCookieName);
    const std::string userId = identifier(Plt.PLTUserID, Plt.PLTUserIDCookieName);

    std::string https;
    // An unreadable HTTPS variable counts as "off": the address keeps the scheme the settings give.
    if (!Refreshed) (void)GetRequestValue("HTTPS", https, RequestSource::ServerVariable);
    std::string address, message;
    const ReportSettings settings = copyReportSettings(runtime());
    // A true return means failure, with the reason in `message`.
    if (BuildReportsUrl(Plt, Refreshed, Values->SSLActive != 0, https, settings.ReportsServiceUrl, address, message))
      return reportError(message, E_FAIL);

    std::string stateCookie;
    // Without a readable state cookie the script starts a new visit, as it does for a first page.
    (void)GetRequestValue(kPltStateCookie, stateCookie, RequestSource::Cookie);
    stateCookie = core::UrlDecode(stateCookie);

    for (std::string* extra : {&Plt.PLTExtraString1, &Plt.PLTExtraString2, &Plt.PLTExtraString3, &Plt.PLTExtraString4,
                               &Plt.PLTExtraString5}) {
      if (extra->empty()) continue;
      std::string encoded;
      // A text the server cannot encode is left empty, as the page-load-time script expects.
      static_cast<void>(UrlEncode(*extra, encoded));
      *extra = std::move(encoded);
    }
    BuildPltHeadScript(script, Plt, userId, sessionId, address, stateCookie);
  }

  // Response is required here even when the script is empty. The result is set after the write, so
  // a failed write returns no script.
  if (logMethod == 0) {
    if (!Response) return reportError(beacon::msg::kPltNoResponse, E_FAIL);
    if (HRESULT hr = writeText(Response.Get(), script); FAILED(hr))
      return reportError(beacon::msg::kPltWriteFailed, hr);
  }
  return setText(result, script);
}

// ---- Member table rows ----

void AppendBeaconMembers(std::vector<com::DispMember<CBrowserObj>>& rows) {
  const com::DispDefault noText = com::DispDefault::Text(u"");
  // The default marks an integer the page left out, so that 0 remains a value a page can send.
  const com::DispDefault notGiven = com::DispDefault::Int(kLogDataIntNotGiven);
  // A missing logMethod is 0: page code generated for the reports calls LogData without arguments.
  static_assert(com::kMaxDispParams >= 9, "LogData takes nine parameters");
  // The handler reads these by position: 0 is logMethod, 1 to 5 are the texts and 6 to 8 the
  // integers. A change of order here must be matched there.
  const com::DispParamList logDataParams{{"logMethod", VT_I4, com::DispDefault::Int(0)},
                                         {"userData", VT_BSTR, noText},
                                         {"userData2", VT_BSTR, noText},
                                         {"userData3", VT_BSTR, noText},
                                         {"userData4", VT_BSTR, noText},
                                         {"userData5", VT_BSTR, noText},
                                         {"logDataInt1", VT_I4, notGiven},
                                         {"logDataInt2", VT_I4, notGiven},
                                         {"logDataInt3", VT_I4, notGiven}};
  rows.push_back(
      {"LogData", BrowserDispid::LogData, DISPATCH_METHOD, logDataParams, [](CBrowserObj& self, com::DispCall& call) {
         StatsHitArgs args;
         for (std::size_t i = 0; i < args.userData.size(); ++i) args.userData[i] = com::BstrToUtf8(call.Bstr(1 + i));
         // An integer beyond ArgCount() keeps the initial value StatsHitArgs gives it. With a
         // count of 7, only argument 6 is read, into userInts[0].
         for (std::size_t i = 0; i < args.userInts.size() && 6 + i < call.ArgCount(); ++i)
           args.userInts[i] = call.I4(6 + i);
         com::Bstr tag;
         // The tag stays unset when there was nothing to report; the call still succeeds and
         // answers with what that unset string gives.
         HRESULT hr = self.LogData(call.I4(0), args, tag.ReleaseAndGetAddressOf());
         if (FAILED(hr)) return hr;
         return call.SetResult(com::Variant(tag.View()));
       }});
  // Called without arguments, this both writes the script to the page and returns it.
  rows.push_back({"PltHead",
                  BrowserDispid::PltHead,
                  DISPATCH_METHOD,
                  {{"logMethod", VT_I4, com::DispDefault::Int(0)}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    com::Bstr script;
                    HRESULT hr = self.PltHead(call.I4(0), script.ReleaseAndGetAddressOf());
                    if (FAILED(hr)) return hr;
                    return call.SetResult(com::Variant(script.View()));
                  }});
  rows.push_back({"SetExtProperties",
                  BrowserDispid::SetExtProperties,
                  DISPATCH_METHOD,
                  {{"propsToSet", VT_BSTR, noText}, {"removeFlag", VT_BOOL, com::DispDefault::Bool(false)}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    return self.SetExtProperties(com::BstrToUtf8(call.Bstr(0)), call.Bool(1));
                  }});
  // The name has no default, unlike the parameters of the other rows here.
  rows.push_back({"IsExtProperty",
                  BrowserDispid::IsExtProperty,
                  DISPATCH_METHOD,
                  {{"propertyName", VT_BSTR}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    return call.SetResult(com::Variant(self.IsExtProperty(com::BstrToUtf8(call.Bstr(0)))));
                  }});
}

}  // namespace qm::component::object
