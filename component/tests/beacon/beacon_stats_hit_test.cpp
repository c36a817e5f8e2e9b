// The statistics hit: value kinds and number formats, the cookie pair, user data and identifiers, the
// failures and the tag. (tests/beacon_columns checks that every key it can carry has a view column.)
#include <gtest/gtest.h>

#include "component/beacon/plt_script.h"
#include "component/beacon/stats_hit.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/pages/url_codec.h"

namespace qm::component::beacon {

using namespace core;
using namespace state;

namespace {

class StatsHit : public ::testing::Test {
 protected:
  StatsHit() {
    sources.values = &values;
    sources.urlEncode = [](std::string_view text) { return qm::pages::urlEncode(text); };
    sources.country = [this](std::string& code) {
      code = countryCode;
      return countryStatus;
    };
    sources.winInstallerMinVer = [] { return 3.1; };
    sources.fontsInstalled = [] { return std::string("Arial,Verdana"); };
    sources.xmlHttpRequest = [] { return true; };
    sources.isCustomProperty = [](std::string_view name) { return name == "mycustom"; };
    sources.debugLog = [this](std::string_view line) { logged.emplace_back(line); };
  }

  std::string query(std::string_view list, const StatsHitArgs& args = {}) {
    std::string q;
    BeaconStatus status = BuildStatisticsQuery(list, sources, args, q);
    EXPECT_EQ(status.hr, S_OK) << list << ": " << status.message;
    return q;
  }

  CPropvalues values;
  StatsHitSources sources;
  std::string countryCode = "DE";
  BeaconStatus countryStatus;
  std::vector<std::string> logged;
};

TEST_F(StatsHit, ValueKindsAndNumberFormats) {
  values.Majorver = 12;
  values.Minorver = 0.5;
  values.Version = 12.5;
  values.Browser = "Fire Fox&x=1";
  values.Platform = "";
  values.Frames = kTrueFlag;
  values.Tables = 1;
  values.Cookies = 0;
  values.Width = 1280;
  values.TimeZoneDiff = -1.5;
  values.JavaScriptVer = 1.3;
  values.BrowserDateTimeMs = 1234.9;
  values.OSName = "";
  values.Fullversion = "";
  values.IPAddr = "10.0.0.1\"><script>";
  values.Plugin_Custom = 5;

  struct Row {
    std::string_view list;
    std::string_view expected;
  } rows[] = {
      {"majorver", "vm=12"},
      {"minorver version", "vmn=0%2E5&v=12%2E5"},
      {"browser", "brow=Fire+Fox%26x%3D1"},
      {"platform", ""},
      {"fullversion osname", ""},  // no client test gave the OS name, and nothing else did
      {"frames tables cookies", "fram=1&tab=1&cook=0"},
      {"width timezonediff javascriptver", "vnsw=1280&vntz=-1.5&jsv=1.3"},
      {"browserdatetimems", "vndm=1234"},
      {"ipaddr", "ip=10%2E0%2E0%2E1%22%3E%3Cscript%3E"},
      {"plugin_custom", "vnpc=1"},
      {"wininstallerminver fontsinstalled xmlhttprequest", "vniv=3.1&vnfi=Arial%2CVerdana&vnxh=1"},
      {"country", "vncy=DE"},
      {"Browser, ,MAJORVER,", "brow=Fire+Fox%26x%3D1&vm=12"},
      {"majorver majorver", "vm=12&vm=12"},
      {"SSLCipherSuite majorver", "vm=12"},
  };
  for (const Row& r : rows) EXPECT_EQ(query(r.list), r.expected) << r.list;
}

// Values that the record keeps among its DynamicProps (template values of such properties and the
// derivations from the user agent) are logged as the getters answer them, while the field holds its default.
// The hit writes each property's field, the value every reader answers; the template's text that the
// record also keeps among its DynamicProps plays no part (the reader has put it into the field).
TEST_F(StatsHit, FieldsAreTheValuesEvenWithEntriesAmongDynamicProps) {
  auto entry = [this](std::int32_t id, std::string text) {
    CDynamicProp prop;
    prop.PropertyId = id;
    prop.PropertyValue = std::move(text);
    values.DynamicProps.set(std::move(prop));
  };
  entry(PropId::OSName, "Template");
  entry(PropId::JavaScriptEnabled, "True");
  entry(PropId::ConnectionSpeed, "512");
  values.OSName = "Windows";
  values.ContainerVersion = 7.5;
  values.JavaScriptEnabled = kFalseFlag;  // the client test found scripts off
  values.ConnectionSpeed = -2;
  values.ClientTested.mark(PropId::JavaScriptEnabled);
  values.ClientTested.mark(PropId::ConnectionSpeed);
  EXPECT_EQ(query("osname containerversion javascriptenabled connectionspeed"), "vnon=Windows&vnwv=7.5&vnjs=0&vnsp=-2");
}

// The installed fonts are a reading only where the font test ran: a test that did not run (or did not
// report) sends no pair, so the row keeps nothing for it; a test that found none sends the empty list.
TEST_F(StatsHit, FontsInstalledIsSentOnlyWhereTheFontTestRan) {
  sources.fontsInstalled = [] { return std::string(); };
  EXPECT_EQ(query("majorver fontsinstalled"), "vm=0");
  values.ClientTested.mark(PropId::FontsInstalled);
  EXPECT_EQ(query("majorver fontsinstalled"), "vm=0&vnfi=");
  sources.fontsInstalled = [] { return std::string("Arial"); };
  EXPECT_EQ(query("fontsinstalled"), "vnfi=Arial");
}

TEST_F(StatsHit, LetterAndWholeNumberEdges) {
  for (auto [letter, expected] : {std::pair{'b', "vml=b"}, {'Z', "vml=Z"}, {'5', ""}, {'\0', ""}}) {
    values.Minorverlet = letter;
    EXPECT_EQ(query("minorverlet"), expected) << int(letter);
  }
  EXPECT_EQ(FormatHitWholeNumber(1234.56), "1234");
  EXPECT_EQ(FormatHitWholeNumber(-0.5), "-0");
  EXPECT_EQ(FormatHitWholeNumber(-1), "-1");
  EXPECT_EQ(FormatHitNumber(0.0001), "0.0001");
  EXPECT_EQ(FormatHitNumber(1234567.0), "1.23457e+06");
  EXPECT_EQ(FormatHitNumber(-99), "-99");
}

TEST_F(StatsHit, CookiePairByBrowser) {
  struct Row {
    std::string browser;
    std::int32_t major;
    std::int32_t enabled;
    std::int32_t checkType;
    std::string_view expected;
  } rows[] = {
      {"IE", 6, kTrueFlag, 2, "vnce=1&vncf=1"},
      {"ie", 6, kFalseFlag, 1, "vnce=1&vncf=0"},
      {"IE", 6, kFalseFlag, 2, "vnce=0&vncf=1"},
      {"IE", 6, kFalseFlag, 3, "vnce=0&vncf=0"},
      {"IE", 6, kFalseFlag, 0, ""},
      {"IE", 4, kFalseFlag, 2, "vnce=0&vncf=0"},
      {"Firefox", 6, kFalseFlag, 2, "vnce=0&vncf=0"},
      {"", 0, kTrueFlag, 3, "vnce=1&vncf=1"},
  };
  for (const Row& r : rows) {
    values.Browser = r.browser;
    values.Majorver = r.major;
    values.CookiesEnabled = r.enabled;
    values.CookieCheckType = r.checkType;
    values.ClientTested.mark(PropId::CookiesEnabled);  // the cookie test ran
    EXPECT_EQ(query("cookiesenabled"), r.expected) << r.browser << " " << r.major << " " << r.checkType;
  }
}

// A value only the client test measures, when no client test gave it (the page ran none, or the
// browser did not report it) and the definitions left the placeholder: the hit has no pair for it, so
// the row stores nothing, not 0, -1 or -99 as if measured. A reading, or a value the definitions give,
// is sent as it is, the placeholder's number included.
TEST_F(StatsHit, ClientTestValuesNoTestGaveAreLeftOut) {
  const std::string_view list =
      "browser width colordepth timezonediff fontsmoothing plugin_flash languser javascriptenabled cookiesenabled";
  values.Browser = "Firefox";
  EXPECT_EQ(query(list), "brow=Firefox") << "no client test ran";

  values.Width = 1280;  // a template's value
  EXPECT_EQ(query(list), "brow=Firefox&vnsw=1280");

  struct Reading {
    std::int32_t id;
    const char* name;
    std::string_view pair;
  } readings[] = {
      {PropId::ColorDepth, "colordepth", "vncd=-1"},
      {PropId::TimeZoneDiff, "timezonediff", "vntz=-99"},
      {PropId::FontSmoothing, "fontsmoothing", "vnfs=0"},
      {PropId::Plugin_Flash, "plugin_flash", "vnfv=-1"},
      {PropId::LangUser, "languser", "vnlu="},
      {PropId::JavaScriptEnabled, "javascriptenabled", "vnjs=0"},
      {PropId::CookiesEnabled, "cookiesenabled", "vnce=0&vncf=0"},
  };
  for (const Reading& r : readings) {
    CPropvalues measured;
    measured.ClientTested.mark(r.id);
    sources.values = &measured;
    EXPECT_EQ(query(r.name), r.pair) << r.name << ": the client test gave the placeholder's value";
    sources.values = &values;
  }
}

TEST_F(StatsHit, UserDataAndIdentifiers) {
  values.Browser = "IE";
  values.Majorver = 3;
  values.JavaScriptEnabled = kTrueFlag;
  StatsHitArgs args;
  args.userData[0] = "A";
  args.userInts[1] = 7;
  args.userId = "U1";
  EXPECT_EQ(query("browser, majorver, javascriptenabled", args), "brow=IE&vm=3&vnjs=1&vnud=A&udi2=7&u=U1");

  StatsHitArgs more;
  more.userData[1] = "two words";
  more.userData[4] = "&s=forged";
  more.userInts = {0, kLogDataIntNotGiven, kLogDataIntNotGiven + 1};
  more.sessionId = "S 1";
  more.userId = "u&x=1";
  EXPECT_EQ(query("", more), "vnu2=two+words&vnu5=%26s%3Dforged&udi1=0&udi3=-999990&s=S+1&u=u%26x%3D1");
  EXPECT_EQ(query("", StatsHitArgs{}), "");
}

TEST_F(StatsHit, NamesThatCannotBeLogged) {
  for (std::string_view list : {"browser versionpos", "browser nosuchname", "majorver versionposstr"}) {
    std::string q = "stale";
    BeaconStatus status = BuildStatisticsQuery(list, sources, {}, q);
    EXPECT_EQ(status.hr, E_INVALIDARG) << list;
    EXPECT_TRUE(q.empty()) << list;
    EXPECT_TRUE(status.message.starts_with("\"" + std::string(list.substr(list.find(' ') + 1)) + "\""))
        << status.message;
    EXPECT_TRUE(status.message.ends_with("\" is not recognized as a property available for logging."))
        << status.message;
  }
  // A custom property of the definitions is left out and reported, not a failure of the whole hit.
  values.Majorver = 2;
  EXPECT_EQ(query("mycustom majorver"), "vm=2");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("\"mycustom\""), std::string::npos) << logged[0];
}

TEST_F(StatsHit, CountryFailureQuotesTheDescription) {
  countryStatus = BeaconStatus(E_FAIL, "The country component is not installed.");
  std::string q;
  BeaconStatus status = BuildStatisticsQuery("browser country", sources, {}, q);
  EXPECT_EQ(status.hr, E_FAIL);
  EXPECT_EQ(status.message,
            "While trying to use Landmora to obtain the visitor's country code to be logged, the following error was "
            "encountered with Landmora (not Vantora): \"The country component is not installed.\". Please take "
            "corrective action or use the VN Editor to unselect the Country property from the list of properties to "
            "be logged.");
  EXPECT_TRUE(q.empty());
}

TEST_F(StatsHit, NoServerObjectLeavesEncodedValuesEmpty) {
  sources.urlEncode = nullptr;
  values.Majorver = 5;
  values.Width = 800;
  values.OSName = "Linux";
  EXPECT_EQ(query("majorver width osname"), "vm=&vnsw=800&vnon=");
}

TEST(StatsHitTag, SchemeWrapperAndAddress) {
  CPropvalues v;
  v.Browser = "IE";
  v.Majorver = 4;
  v.SSLActive = kTrueFlag;
  EXPECT_EQ(BuildStatisticsTag("vm=4", v, "host/vrws/quelmarVRWS.dll"),
            "<span id='vnRptSpan' style='visibility: hidden'><img src=\"https://host/vrws/quelmarVRWS.dll?vm=4\" "
            "width='1' height='1' alt='' /></span>");
  v.Majorver = 3;
  v.SSLActive = kFalseFlag;
  EXPECT_EQ(BuildStatisticsTag("vm=3", v, "h/quelmarVRWS.dll"),
            "<img src=\"http://h/quelmarVRWS.dll?vm=3\" width='1' height='1' alt='' />");
}

TEST(StatsHitList, OwnListReplacesTheDefault) {
  EXPECT_EQ(StatisticsPropertyList("Browser, ,MAJORVER", "platform"), "browser, ,majorver");
  EXPECT_EQ(StatisticsPropertyList("", "platform"), "platform");
}

TEST(UrlEncodeThroughServer, AppendsOrLeavesAlone) {
  qm::pages::FakePage page;
  std::string out = "x=";
  EXPECT_EQ(UrlEncode(page.server(), "a b&c", out), S_OK);
  EXPECT_EQ(out, "x=a+b%26c");
  EXPECT_EQ(UrlEncode(nullptr, "a b", out), S_OK);
  EXPECT_EQ(out, "x=a+b%26c");
  page.failOn("Server.URLEncode", E_FAIL);
  EXPECT_EQ(UrlEncode(page.server(), "z", out), E_FAIL);
  EXPECT_EQ(out, "x=a+b%26c");
}

}  // namespace

}  // namespace qm::component::beacon
