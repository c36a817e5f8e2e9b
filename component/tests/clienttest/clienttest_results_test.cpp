// GetExtPropertiesEx over real page objects (a request described in memory): the opening checks and
// headers, the route choice, the results table on each route with its conversions, values the browser
// never sent, the sub-requests of the test page and the erasing of the exchange's cookies.
#include <gtest/gtest.h>

#include <functional>

#include "component/clienttest/get_ext_properties.h"
#include "component/clienttest/result_table.h"
#include "component/beacon/ext_properties.h"
#include "component/tests/clienttest/clienttest_support.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::clienttest {

using namespace core;
using namespace state;
using namespace beacon;
namespace {

using qm::pages::FakePage;
using namespace ExtBitA;
namespace B = ExtBitB;

// One GetExtPropertiesEx call on a fresh object of a Chrome visitor.
struct ObjectFixture {
  explicit ObjectFixture(std::string_view visitor = "Chrome 120 Linux") {
    const testing::Visitor& v = testing::VisitorNamed(visitor);
    values.Browser = v.browser;
    values.Platform = v.platform;
    values.Majorver = v.majorver;
    values.Version = v.version;
    values.Width = 800;  // the definitions' values
    values.ColorDepth = 16;
    values.LangUser = "en";
    page.userAgent(v.userAgent);
    state.definitionsLoaded = true;
    state.hasScriptingContext = true;
    state.values = &values;
    state.maskA = &maskA;
    state.extendedCall = &extendedCall;
    state.results = &results;
    state.options = &options;
    state.userAgent = v.userAgent;
    state.bddVersion = "9.9";
    state.now = [] { return std::time_t{1700000000}; };
  }
  ExtCallResult run(std::int32_t requestType = 0) {
    state.request = page.request();
    state.response = page.response();
    state.server = page.server();
    state.maskB = maskB;
    ExtCallArgs args;
    args.requestType = requestType;
    return GetExtPropertiesEx(state, args);
  }
  FakePage page;
  CPropvalues values;
  BrowserObjOptions options;
  std::uint64_t maskA = 0;
  std::uint64_t maskB = 0;
  bool extendedCall = false;
  ResultsCookieValues results;
  ExtCallState state;
};

const std::uint64_t kScreen = extBit(Width) | extBit(Height) | extBit(ColorDepth);

TEST(ClientTestRoute, ChoiceOfRoute) {
  struct Case {
    const char* name;
    std::int32_t requestType;
    bool post;
    bool fontsAll;
    int route;
  } cases[] = {
      {"automatic GET", 0, false, false, 1},           {"automatic POST", 0, true, false, 3},
      {"automatic with all fonts", 0, false, true, 3}, {"explicit query string on a POST", 2, true, false, 2},
      {"explicit form", 3, false, false, 3},           {"out of range stays for the check", 7, false, false, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseRoute(c.requestType, c.post, c.fontsAll), c.route) << c.name;
}

TEST(ClientTestRoute, OpeningChecksAndRefusals) {
  struct Case {
    const char* name;
    std::function<void(ObjectFixture&)> setup;
    std::int32_t requestType;
    HRESULT hr;
    std::string messageStart;
  } cases[] = {
      {"definitions not loaded", [](ObjectFixture& f) { f.state.definitionsLoaded = false; }, 0, E_FAIL,
       "The Vantora object must be initialized"},
      {"no scripting context", [](ObjectFixture& f) { f.state.hasScriptingContext = false; }, 0, E_FAIL,
       "The Vantora GetExtPropertiesEx method is only available"},
      {"nothing selected", [](ObjectFixture& f) { f.maskA = 0; }, 0, E_FAIL, "Before calling the GetExtPropertiesEx"},
      {"request type 4", [](ObjectFixture&) {}, 4, E_INVALIDARG, "Invalid requestType parameter specified."},
      {"all fonts on the query route",
       [](ObjectFixture& f) {
         f.maskA |= extBit(FontsInstalled);
         f.options.FontsToCheck = "ALL";
       },
       2, E_INVALIDARG, "Checking 'all' fonts requires"},
      {"headers after mark-up", [](ObjectFixture& f) { f.page.failOn("Response.ExpiresAbsolute", E_FAIL); }, 0, E_FAIL,
       "Unable to execute GetExtPropertiesEx method."},
      {"second header refused", [](ObjectFixture& f) { f.page.failOn("Response.AddHeader", E_ACCESSDENIED); }, 0,
       E_ACCESSDENIED, "GetExtPropertiesEx - AddHeader failed"},
      {"ports without a list",
       [](ObjectFixture& f) {
         f.maskA |= extBit(OpenPorts);
         f.options.PortsToCheck = "";
       },
       2, E_INVALIDARG, "You must set the PortsToCheck property"},
      {"a port that is not a number",
       [](ObjectFixture& f) {
         f.maskA |= extBit(OpenPorts);
         f.options.PortsToCheck = "80,8o";
       },
       2, E_INVALIDARG, "PortsToCheck contains an invalid port number (\"8o\").  This property"},
      {"broadband image missing",
       [](ObjectFixture& f) {
         f.maskB |= extBit(B::Broadband);
         auto data = std::make_shared<SpeedTestData>();
         data->BroadbandImageError = "Can not find file vanto_bb.dat";
         f.state.speedData = data;
       },
       2, E_FAIL, "Can not find file vanto_bb.dat"},
  };
  for (const Case& c : cases) {
    ObjectFixture f;
    f.maskA = kScreen;
    c.setup(f);
    ExtCallResult r = f.run(c.requestType);
    EXPECT_EQ(r.status.hr, c.hr) << c.name;
    EXPECT_EQ(r.status.message.substr(0, c.messageStart.size()), c.messageStart) << c.name << ": " << r.status.message;
    EXPECT_EQ(f.page.body(), "") << c.name << ": nothing is written";
  }
}

TEST(ClientTestRoute, BrowsersWithoutTheTestGetNothing) {
  for (const char* browser : {"Googlebot", "ie"}) {
    ObjectFixture f;
    f.values.Browser = browser;
    f.values.Platform = std::string(browser) == "ie" ? "WinCE" : "Linux";
    f.maskA = kScreen;
    ExtCallResult r = f.run();
    EXPECT_EQ(r.status.hr, S_OK) << browser;
    EXPECT_EQ(r.outcome, ExtCallOutcome::NotSupported) << browser;
    EXPECT_EQ(f.page.header("pragma"), "") << browser << ": no headers";
    EXPECT_TRUE(f.extendedCall) << "the checks passed";
  }
}

TEST(ClientTestRoute, FirstRequestWritesThePageWithItsHeaders) {
  ObjectFixture f;
  f.maskA = kScreen;
  ExtCallResult r = f.run();
  EXPECT_EQ(r.outcome, ExtCallOutcome::PageWritten);
  EXPECT_EQ(r.route, 1);
  EXPECT_TRUE(f.page.ended());
  EXPECT_EQ(f.page.header("pragma"), "no-cache");
  EXPECT_EQ(f.page.headers("cache-control").size(), 2u);
  EXPECT_TRUE(hasExtBit(f.maskA, CookieSess)) << "the automatic route adds the session cookie test";
  EXPECT_NE(f.page.body().find("vantoTest"), std::string::npos);
  bool sessionCookie = false;
  for (const std::string& c : f.page.setCookies()) sessionCookie |= c.rfind("vnCookieSess=1", 0) == 0;
  EXPECT_TRUE(sessionCookie);
}

// The results table on the three routes: what a post-back carries, and the values read from it.
TEST(ClientTestResults, TableOnEachRoute) {
  struct Expect {
    std::function<bool(const CPropvalues&)> check;
    const char* what;
  };
  struct Case {
    const char* name;
    std::int32_t requestType;
    std::uint64_t a, b;
    std::function<void(FakePage&)> request;
    std::vector<Expect> expect;
  } cases[] = {
      {"route 2: numbers, flags, texts and reals",
       2,
       kScreen | extBit(JavaEnabled) | extBit(LangUser) | extBit(TimeZoneDiff) | extBit(Firewall),
       0,
       [](FakePage& p) { p.query("vnsw=1600&vnsh=900abc&vncd=x&vnje=1&vnlu=de-de&vntz=-5.75&vnfw=1"); },
       {{[](const CPropvalues& v) { return v.Width == 1600; }, "Width 1600"},
        {[](const CPropvalues& v) { return v.Height == 900; }, "Height from the leading number"},
        {[](const CPropvalues& v) { return v.ColorDepth == 16 && !v.ClientTested.marked(PropId::ColorDepth); },
         "a text without a number is no reading: ColorDepth keeps its value"},
        {[](const CPropvalues& v) { return v.JavaEnabled == kTrueFlag; }, "JavaEnabled true"},
        {[](const CPropvalues& v) { return v.LangUser == "de-de"; }, "LangUser"},
        {[](const CPropvalues& v) { return v.TimeZoneDiff == -5.75; }, "TimeZoneDiff real"},
        {[](const CPropvalues& v) { return v.Firewall == kTrueFlag; }, "Firewall flag"},
        {[](const CPropvalues& v) { return v.JavaScriptEnabled == kTrueFlag; }, "JavaScriptEnabled at the end"}}},
      {"route 2: a key the browser did not send keeps its value",
       2,
       kScreen | extBit(LangUser),
       0,
       [](FakePage& p) { p.query("vnsh=900&note=vnsw"); },
       {{[](const CPropvalues& v) { return v.Width == 800; }, "Width unchanged"},
        {[](const CPropvalues& v) { return v.LangUser == "en"; }, "LangUser unchanged"},
        {[](const CPropvalues& v) { return v.Height == 900; }, "Height read"}}},
      {"route 2: a key sent empty is no reading",
       2,
       extBit(LangUser) | extBit(Width),
       0,
       [](FakePage& p) { p.query("vnlu=&vnsw="); },
       {{[](const CPropvalues& v) { return v.LangUser == "en" && !v.ClientTested.marked(PropId::LangUser); },
         "LangUser unchanged"},
        {[](const CPropvalues& v) { return v.Width == 800 && !v.ClientTested.marked(PropId::Width); },
         "Width unchanged"}}},
      {"route 1: a key of the results cookie sent empty is no reading",
       1,
       kScreen | extBit(CookieSess),
       0,
       [](FakePage& p) {
         p.query("a=1&vncp=1").cookies("vnPrevResults=vnsw=&vnsh=720; vnCookieSaveSess=1; vnCookieSess=1");
       },
       {{[](const CPropvalues& v) { return v.Width == 800 && !v.ClientTested.marked(PropId::Width); },
         "Width unchanged"},
        {[](const CPropvalues& v) { return v.Height == 720; }, "Height read"}}},
      {"route 3: a posted field that is no number is no reading",
       3,
       kScreen,
       0,
       [](FakePage& p) { p.form("vn_is=1&vn_sw=NaN&vn_sh=768&vn_cd=-5"); },
       {{[](const CPropvalues& v) { return v.Width == 800 && !v.ClientTested.marked(PropId::Width); },
         "Width unchanged"},
        {[](const CPropvalues& v) { return v.ColorDepth == 16 && !v.ClientTested.marked(PropId::ColorDepth); },
         "ColorDepth unchanged"},
        {[](const CPropvalues& v) { return v.Height == 768; }, "Height read"}}},
      {"route 2: QuickTime text stays as sent",
       2,
       extBit(Plugin_QuickTimeVerEx),
       0,
       [](FakePage& p) { p.query("vnqx=32"); },
       {{[](const CPropvalues& v) { return v.Plugin_QuickTimeVerEx == "32"; }, "32"}}},
      {"route 2: Windows OS details",
       2,
       0,
       extBit(B::OSName) | extBit(B::OSVersion),
       [](FakePage& p) { p.query("vnon=WinXP&vnov=5.1"); },
       {{[](const CPropvalues& v) { return v.OSName == "Windows"; }, "OSName Windows"},
        {[](const CPropvalues& v) { return v.OSDetails == "Windows XP"; }, "OSDetails Windows XP"}}},
      {"route 2: an unknown Windows name is copied",
       2,
       0,
       extBit(B::OSName),
       [](FakePage& p) { p.query("vnon=winxp"); },
       {{[](const CPropvalues& v) { return v.OSName == "winxp" && v.OSDetails == "winxp"; },
         "lower-case name is not a Windows code"}}},
      {"route 2: Mac OS details",
       2,
       0,
       extBit(B::OSName) | extBit(B::OSVersion),
       [](FakePage& p) { p.query("vnon=Mac%20OS%20X&vnov=10.6.8"); },
       {{[](const CPropvalues& v) { return v.OSName == "OS X" && v.OSDetails == "OS X Snow Leopard"; }, "OS X"}}},
      {"route 2: script off from the no-script link",
       2,
       kScreen,
       0,
       [](FakePage& p) { p.query("vnjs=-1&vnsw=5"); },
       {{[](const CPropvalues& v) { return v.JavaScriptEnabled == kFalseFlag; }, "JavaScriptEnabled false"},
        {[](const CPropvalues& v) { return v.HighSecurity == kTrueFlag; }, "HighSecurity"},
        {[](const CPropvalues& v) { return v.Width == 5; }, "other keys still read"}}},
      {"route 1: results from the cookie",
       1,
       kScreen | extBit(CookieSess),
       0,
       [](FakePage& p) {
         p.query("a=1&vncp=1")
             .cookies("vnPrevResults=vnsw=1280&vnsh=720; vnResults=vnsw=1280; vnCookieSaveSess=1; vnCookieSess=1");
       },
       {{[](const CPropvalues& v) { return v.Width == 1280 && v.Height == 720; }, "screen from the cookie"},
        {[](const CPropvalues& v) { return v.ColorDepth == 16; }, "ColorDepth not sent keeps its value"},
        {[](const CPropvalues& v) { return v.CookiesEnabled == kTrueFlag && v.CookieCheckType == 0; }, "cookies"},
        {[](const CPropvalues& v) { return v.JavaScriptEnabled == kTrueFlag; }, "JavaScriptEnabled"}}},
      {"route 1: the no-script refresh switches to the query",
       1,
       kScreen | extBit(Referrer),
       0,
       [](FakePage& p) { p.query("vnjs=0&vnrf=http%3A%2F%2Fa.example.com%2F&vnsw=9"); },
       {{[](const CPropvalues& v) { return v.JavaScriptEnabled == kFalseFlag; }, "script off"},
        {[](const CPropvalues& v) { return v.Referrer == "http://a.example.com/"; }, "referrer read"},
        {[](const CPropvalues& v) { return v.Width == 800; }, "other keys not read after the switch"}}},
      {"route 1: results in the query after the cookie failed",
       1,
       kScreen,
       0,
       [](FakePage& p) { p.query("vnsw=1024&vnqs=1"); },
       {{[](const CPropvalues& v) { return v.Width == 1024; }, "Width from the query"}}},
      {"route 3: posted fields",
       3,
       kScreen | extBit(Plugin_iPIXViewer) | extBit(Plugin_Flash) | extBit(Firewall),
       0,
       [](FakePage& p) { p.form("vn_is=1&vn_sw=1366&vn_sh=&vn_ip=&vn_fv=&vn_fw=1"); },
       {{[](const CPropvalues& v) { return v.Width == 1366; }, "Width posted"},
        {[](const CPropvalues& v) { return v.Height == 700 && !v.ClientTested.marked(PropId::Height); },
         "an empty field keeps the value"},
        {[](const CPropvalues& v) {
           return !v.ClientTested.marked(PropId::Plugin_iPIXViewer) && !v.DynamicProps.find(PropId::Plugin_iPIXViewer);
         },
         "an empty vn_ip is not measured"},
        {[](const CPropvalues& v) {
           return !v.ClientTested.marked(PropId::Plugin_Flash) && !v.DynamicProps.find(PropId::Plugin_Flash);
         },
         "an empty vn_fv is not measured"},
        {[](const CPropvalues& v) { return v.ClientTested.marked(PropId::Width); }, "a posted field is measured"},
        {[](const CPropvalues& v) { return v.Firewall == 1; }, "Firewall stores the integer 1"},
        {[](const CPropvalues& v) { return v.JavaScriptEnabled == kTrueFlag; }, "JavaScriptEnabled"}}},
      {"route 3: QuickTime 32 becomes 1.1.0",
       3,
       extBit(Plugin_QuickTimeVerEx),
       0,
       [](FakePage& p) { p.form("vn_is=1&vn_qx=32"); },
       {{[](const CPropvalues& v) { return v.Plugin_QuickTimeVerEx == "1.1.0"; }, "1.1.0"}}},
      {"route 3: script off",
       3,
       kScreen | extBit(Referrer),
       0,
       [](FakePage& p) { p.method("POST").query("vnjs=-1&vnrf=x"); },
       {{[](const CPropvalues& v) { return v.HighSecurity == kTrueFlag && v.Referrer == "x"; }, "high security"},
        {[](const CPropvalues& v) { return v.JavaScriptEnabled == 0; }, "JavaScriptEnabled not changed"}}},
  };
  for (Case& c : cases) {
    ObjectFixture f;
    f.values.Height = 700;
    f.maskA = c.a;
    f.maskB = c.b;
    c.request(f.page);
    ExtCallResult r = f.run(c.requestType);
    EXPECT_EQ(r.outcome, ExtCallOutcome::ResultsRead) << c.name << ": " << r.status.message << "\n" << f.page.body();
    for (const Expect& e : c.expect) EXPECT_TRUE(e.check(f.values)) << c.name << ": " << e.what;
  }
}

// What is a reading of each kind of result, by the query routes' conversions: a text that is none leaves
// the property as it was and unmarked, so that it reads and logs as not measured.
TEST(ClientTestResults, TextsThatAreNoReadingLeaveThePropertyUnmeasured) {
  struct Case {
    std::string_view code;
    std::string_view text;
    bool reading;
  };
  const Case cases[] = {
      {"sw", "1280", true},
      {"sw", "0", true},
      {"sw", " 1366 px", true},
      {"sw", "", false},
      {"sw", " ", false},
      {"sw", "NaN", false},
      {"sw", "undefined", false},
      {"sw", "-1", false},
      {"iw", "2147483647", true},
      {"iw", "2147483648", false},
      {"iw", "99999999999999999999", false},
      {"cd", "24", true},
      {"cd", "-5", false},
      {"fv", "-1", true},
      {"fv", "9.0 r115", true},
      {"fv", "abc", false},
      {"je", "1", true},
      {"je", "0", true},
      {"je", "", false},
      {"je", "true", false},
      {"tz", "-5.75", true},
      {"tz", "0", true},
      {"tz", "abc", false},
      {"tz", "", false},
      {"tz", "NaN", false},
      {"tz", "Infinity", false},
      {"tz", "1e999", false},
      {"dm", "1734480000000", true},
      {"fs", "true", true},
      {"fs", "FALSE", true},
      {"fs", "undefined", false},
      {"lu", "de-DE", true},
      {"lu", "", false},
      {"lu", "  ", false},
      {"qx", "7.7.9", true},
      {"qx", "", false},
  };
  for (const Case& c : cases) {
    const ResultRow* row = FindResultRow(c.code);
    ASSERT_NE(row, nullptr) << c.code;
    CPropvalues values;
    values.Width = values.WidthAvail = 800;
    values.ColorDepth = 16;
    values.TimeZoneDiff = -99;
    values.LangUser = "en";
    const bool stored = StoreResult(values, *row, row->queryConversion, c.text, false, false);
    EXPECT_EQ(stored, c.reading) << "vn" << c.code << "=" << c.text;
    EXPECT_EQ(values.ClientTested.marked(row->propertyId), c.reading) << "vn" << c.code << "=" << c.text;
    if (!c.reading) {
      EXPECT_EQ(values.Width, 800) << "vn" << c.code << "=" << c.text;
      EXPECT_EQ(values.WidthAvail, 800) << "vn" << c.code << "=" << c.text;
      EXPECT_EQ(values.ColorDepth, 16) << "vn" << c.code << "=" << c.text;
      EXPECT_EQ(values.TimeZoneDiff, -99.0) << "vn" << c.code << "=" << c.text;
      EXPECT_EQ(std::string(values.LangUser), "en") << "vn" << c.code << "=" << c.text;
    }
  }
}

TEST(ClientTestResults, ContainerValuesFromTheDefinitionsAreKept) {
  ObjectFixture f;
  f.values.ContainerBrowser = "Outlook";
  f.maskB = extBit(B::ContainerBrowser) | extBit(B::ContainerVersion);
  f.page.query("vnwb=Other&vnwv=12.5");
  f.run(2);
  EXPECT_EQ(f.values.ContainerBrowser, "Outlook");
  EXPECT_EQ(f.values.ContainerVersion, 12.5);
}

TEST(ClientTestResults, CookiesErasedAtTheEnd) {
  struct Case {
    const char* name;
    std::int32_t requestType;
    std::string query;
    bool resultsErased;
  } cases[] = {
      {"cookie route", 1, "vncp=1", true},
      {"cookie route switched by the no-script link", 1, "vnjs=0", false},
      {"query route", 2, "vnsw=1", false},
  };
  for (const Case& c : cases) {
    ObjectFixture f;
    f.maskA = kScreen | extBit(CookieSess);
    f.page.query(c.query).cookies("vnPrevResults=vnsw=1; vnResults=vnsw=1; vnCookieSess=1; vnCookieSaveSess=1");
    ExtCallResult r = f.run(c.requestType);
    ASSERT_EQ(r.outcome, ExtCallOutcome::ResultsRead) << c.name;
    bool resultsErased = false, sessionErased = false;
    for (const std::string& cookie : f.page.setCookies()) {
      resultsErased |= cookie.rfind("vnResults=", 0) == 0 && cookie.find("expires=") != std::string::npos;
      sessionErased |= cookie.rfind("vnCookieSess=", 0) == 0 && cookie.find("expires=") != std::string::npos;
    }
    EXPECT_EQ(resultsErased, c.resultsErased) << c.name;
    EXPECT_TRUE(sessionErased) << c.name;
  }
}

// The test page's request for the broadband image (an 8-byte GIF89a start) with the image loaded.
void AskForBroadbandImage(ObjectFixture& f) {
  f.maskA = kScreen;
  auto data = std::make_shared<SpeedTestData>();
  data->BroadbandImage = {'G', 'I', 'F', '8', '9', 'a', 0, 1};
  data->BroadbandImageSize = "8";
  data->BroadbandImageLoaded = true;
  f.state.speedData = data;
  f.page.query("vnspc=bb50&r=5");
}

TEST(ClientTestSubRequests, PopupImageAndUploadAnswers) {
  {
    ObjectFixture f;
    f.maskA = kScreen;
    f.page.query("vnspc=1");
    ExtCallResult r = f.run(2);
    EXPECT_EQ(r.outcome, ExtCallOutcome::SubRequestAnswered);
    EXPECT_EQ(f.page.body(), std::string(kPopupPage));
    EXPECT_TRUE(f.page.ended());
  }
  {
    ObjectFixture f;
    AskForBroadbandImage(f);
    ExtCallResult r = f.run(1);
    EXPECT_EQ(r.outcome, ExtCallOutcome::SubRequestAnswered);
    EXPECT_EQ(f.page.header("Content-Type").rfind("image/gif", 0), 0u) << f.page.header("Content-Type");
    EXPECT_EQ(f.page.body(), std::string("GIF89a\0\1", 8));
  }
  {
    ObjectFixture f;
    f.maskA = kScreen;
    f.page.method("POST").query("vnspc=up").body("VN", "text/plain");
    ExtCallResult r = f.run(0);
    EXPECT_EQ(r.outcome, ExtCallOutcome::SubRequestAnswered);
    EXPECT_EQ(f.page.header("Access-Control-Allow-Origin"), "*");
  }
  {
    ObjectFixture f;
    f.maskA = kScreen;
    f.page.query("vnspc=1").failOn("Response.Write", E_ACCESSDENIED);
    ExtCallResult r = f.run(2);
    EXPECT_EQ(r.status.hr, E_ACCESSDENIED);
    EXPECT_EQ(r.status.message, "Error writing dynamic popup script to browser in GetExtPropertiesEx");
  }
}

TEST(ClientTestSubRequests, BroadbandImageThatCannotBeFilledIsRefused) {
  struct AccessFault {  // lifted however the test ends
    AccessFault() { qm::com::testing::FailSafeArrayAccessData(E_UNEXPECTED); }
    ~AccessFault() { qm::com::testing::FailSafeArrayAccessData(S_OK); }
  };
  ObjectFixture f;
  AskForBroadbandImage(f);
  ExtCallResult r;
  {
    AccessFault fault;
    r = f.run(1);
  }
  EXPECT_EQ(r.outcome, ExtCallOutcome::Refused);
  EXPECT_EQ(r.status.hr, E_UNEXPECTED);
  EXPECT_EQ(r.status.message, "Error writing dynamic broadband test image to browser in GetExtPropertiesEx");
  EXPECT_EQ(f.page.body(), "") << "no image bytes are written when the image could not be copied";
}

TEST(ClientTestRoute, PostedPageKeepsItsOwnFields) {
  ObjectFixture f;
  f.maskA = kScreen;
  f.page.query("id=7").form("name=Bob \"Q\"&note=%3Cb%3E");
  ExtCallResult r = f.run(0);
  ASSERT_EQ(r.outcome, ExtCallOutcome::PageWritten) << r.status.message;
  EXPECT_EQ(r.route, 3);
  const std::string& html = f.page.body();
  EXPECT_NE(html.find("<input name=\"name\" value=\"Bob &quot;Q&quot;\" type=\"hidden\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<input name=\"note\" value=\"&lt;b&gt;\" type=\"hidden\">"), std::string::npos);
  EXPECT_NE(html.find("url='/default.asp?vnjs=0&name=Bob+%22Q%22&note=%3Cb%3E&id=7'"), std::string::npos) << html;
  EXPECT_NE(html.find("action=\"/default.asp?id=7\""), std::string::npos);
}

TEST(ClientTestResults, RouteTwoWithoutAnyResultWritesThePageAgain) {
  ObjectFixture f;
  f.maskA = kScreen;
  f.page.query("other=1");
  ExtCallResult r = f.run(2);
  EXPECT_EQ(r.outcome, ExtCallOutcome::PageWritten);
}

}  // namespace
}  // namespace qm::component::clienttest
