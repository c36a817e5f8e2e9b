// The page-load-time script: eligibility, the reports address, the helpers that make request text safe
// for the script, the user-data part, and the assembled script (placeholders filled, hit keys present,
// valid JavaScript).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "component/beacon/plt_script.h"
#include "component/core/text_helpers.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::beacon {

using namespace core;
using namespace state;

namespace {

CPropvalues visitor(std::string browser, std::int32_t major, std::string platform) {
  CPropvalues v;
  v.Browser = std::move(browser);
  v.Majorver = major;
  v.Platform = std::move(platform);
  return v;
}

TEST(PltEligibility, BrowsersAndGeckoBuilds) {
  struct Row {
    const char* what;
    CPropvalues values;
    bool eligible;
  };
  auto gecko = [](std::string browser, std::int32_t major, std::string date) {
    CPropvalues v = visitor(std::move(browser), major, "Linux");
    v.Gecko = kTrueFlag;
    v.GeckoBuildDate = std::move(date);
    return v;
  };
  const Row rows[] = {
      {"IE 6 on WinXP", visitor("IE", 6, "WinXP"), true},
      {"IE 6 on Mac", visitor("ie", 6, "Mac"), false},
      {"IE 5 on Win98", visitor("IE", 5, "Win98"), false},
      {"Firefox 0", visitor("Firefox", 0, "Linux"), false},
      {"Firefox 0, Gecko 20060201", gecko("Firefox", 0, "20060201"), true},
      {"Firefox 0, Gecko 20060200", gecko("Firefox", 0, "20060200"), false},
      {"other Gecko 20070101", gecko("SeaMonkey", 1, "20070101"), true},
      {"Gecko without a build date", gecko("SeaMonkey", 1, ""), false},
      {"Chrome 4", visitor("Chrome", 4, "Win7"), false},
      {"Chrome 5", visitor("CHROME", 5, "Win7"), true},
      {"Safari 3", visitor("Safari", 3, "MacOSX"), false},
      {"Safari 4", visitor("Safari", 4, "MacOSX"), true},
  };
  for (const Row& r : rows) EXPECT_EQ(IsPltEligible(r.values), r.eligible) << r.what;
}

TEST(PltReportsUrl, SchemeFromThePageAndTheServiceName) {
  struct Row {
    const char* what;
    std::string complete, url;
    bool refreshed, sslActive;
    std::string https, global;
    std::string expected;
  } rows[] = {
      {"complete as given", "x", "HTTP://a/b", false, false, "on", "g/quelmarVRWS.dll", "x"},
      {"global, https server variable", "", "", false, false, "on", "g/quelmarVRWS.dll", "https://g/quelmarVRWS.dll"},
      {"global, HTTPS must be lower-case on", "", "", false, false, "ON", "g/quelmarVRWS.dll",
       "http://g/quelmarVRWS.dll"},
      {"refreshed: SSLActive decides", "", "", true, true, "off", "g/quelmarVRWS.dll", "https://g/quelmarVRWS.dll"},
      {"capital http on an https page", "", "HTTP://Host/Path", false, false, "on", "",
       "https://Host/Path/quelmarVRWS.dll"},
      {"https given on an http page", "", "https://h/p/", false, false, "off", "", "http://h/p/quelmarVRWS.dll"},
      {"scheme-relative keeps its form", "", "//h/p/", false, false, "on", "", "//h/p/quelmarVRWS.dll"},
      {"bare http://", "", "http://", false, false, "off", "", "http://quelmarVRWS.dll"},
  };
  for (const Row& r : rows) {
    PltSettings s;
    s.PLTVrwsUrlComplete = r.complete;
    s.PLTVrwsUrl = r.url;
    std::string address = "untouched", message;
    EXPECT_FALSE(BuildReportsUrl(s, r.refreshed, r.sslActive, r.https, r.global, address, message)) << r.what;
    EXPECT_EQ(address, r.expected) << r.what;
  }
  PltSettings none;
  std::string address = "untouched", message;
  EXPECT_TRUE(BuildReportsUrl(none, false, false, "on", "", address, message));
  EXPECT_EQ(address, "untouched");
  EXPECT_EQ(message, beacon::msg::kPltNoServer);
}

TEST(PltHelpers, CookieValuesQuotingAndDomainCharacters) {
  std::string value;
  EXPECT_TRUE(GetCookieValue("plt_state=entered&plt_stm=123&plt_url=x", "plt_stm", value));
  EXPECT_EQ(value, "123");
  EXPECT_TRUE(GetCookieValue("&&plt_state=&x", "plt_state", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(GetCookieValue("PLT_STATE=a&xplt_state=b", "plt_state", value));
  EXPECT_EQ(value, "");

  EXPECT_EQ(JsStringText("a\\b'c\"d\r\ne</script>"), "a\\\\b\\'c\\\"de<\\/script>");
  EXPECT_EQ(KeepDomainChars("ex ample.com;x=1-2"), "example.comx1-2");
}

TEST(PltHelpers, UserDataPart) {
  PltSettings s;
  EXPECT_EQ(BuildUserDataQuery(s), "");
  s.PLTExtraDouble1 = 2.5;
  s.PLTExtraDouble1Set = true;
  EXPECT_EQ(BuildUserDataQuery(s), "&udd1=2.5");
  s.PLTExtraInt2Set = true;  // set to 0
  s.PLTExtraInt3 = 9;        // never set: not written
  s.PLTExtraString1 = "a%20b";
  s.PLTExtraString5 = "z";
  EXPECT_EQ(BuildUserDataQuery(s), "&udi2=0&udd1=2.5&uds1=a%20b&uds5=z");
}

std::string scriptFor(const PltSettings& s, std::string_view user, std::string_view session, std::string_view cookie) {
  std::string script;
  BuildPltHeadScript(script, s, user, session, "https://h/quelmarVRWS.dll", cookie);
  return script;
}

TEST(PltScript, PlaceholdersFilledSafely) {
  PltSettings s;
  s.PLTCookieDomainOverride = "exa mple.com;";
  s.PLTDebugLevel = 1;
  const std::string script = scriptFor(s, "o'k\"\\\n</script>", "S1", "plt_state=tr<an>s'itional&plt_stm=1700");
  EXPECT_TRUE(script.starts_with("<script language='JavaScript'>\nvar _vni = new Date().getTime();"));
  EXPECT_TRUE(script.ends_with("\n</script>"));
  EXPECT_EQ(script.find("XXX_"), std::string::npos) << "every placeholder replaced";
  EXPECT_NE(script.find("pd(document.domain,\"example.com\")"), std::string::npos);
  EXPECT_NE(script.find("var plt_ss=\"transitional\";"), std::string::npos);
  EXPECT_NE(script.find("var plt_fs=1700;"), std::string::npos);
  EXPECT_NE(script.find("var u='o\\'k\\\"\\\\<\\/script>';"), std::string::npos);
  EXPECT_NE(script.find("if(1>0)"), std::string::npos);
  EXPECT_EQ(script.find("</script>"), script.size() - 9) << "the only closing tag is the last";

  const std::string fresh = scriptFor(PltSettings{}, "", "", "");
  EXPECT_NE(fresh.find("var plt_ss=\"\";"), std::string::npos);
  EXPECT_NE(fresh.find("var plt_fs=-1;"), std::string::npos);
  const std::string odd = scriptFor(PltSettings{}, "", "", "plt_stm=alert");
  EXPECT_NE(odd.find("var plt_fs=-1;"), std::string::npos) << "a stamp that is no number reads as none";
}

TEST(PltScript, CarriesEveryHitKey) {
  const std::string script = scriptFor(PltSettings{}, "", "", "");
  for (std::string_view key : kPageLoadHitKeys) {
    const bool written = script.find("'" + std::string(key) + "=") != std::string::npos ||
                         script.find("&" + std::string(key) + "=") != std::string::npos ||
                         key.starts_with("ud");  // the user-data part is built on the server
    EXPECT_TRUE(written) << key;
  }
  EXPECT_NE(script.find("&pltver=" + std::string(kPltFormatVersion)), std::string::npos);
  EXPECT_EQ(GetPltBodyAttributes(),
            "onBeforeUnload=\"sc('plt_stm',new Date().getTime()); sc('plt_state','tested');\" "
            "onUnload=\"sc('plt_state','stale'); sc('plt_url',document.location);\"");
  std::string block = "<head>";
  BuildCookieDomainScript("a b;c", block);
  EXPECT_TRUE(block.starts_with("<head><script language='JavaScript'>\nfunction cn(h)"));
  EXPECT_NE(block.find("\"abc\""), std::string::npos);
  EXPECT_TRUE(block.ends_with("\n</script>\n"));
}

// The script parses as JavaScript (node --check), with hostile values in every placeholder.
TEST(PltScript, IsValidJavaScript) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  PltSettings s;
  s.PLTCookieDomainOverride = "'\"";
  s.PLTExtraString1 = "'\\\"";
  s.PLTExtraInt1Set = true;
  s.PLTDebugLevel = 2;
  std::string script = scriptFor(s, "\"'\\\r\n</script><!--", "x'", "plt_state=\"'&plt_stm=1-2-3");
  const std::string head = "<script language='JavaScript'>\n";
  script = script.substr(head.size(), script.size() - head.size() - std::string("\n</script>").size());
  const qm::testing::TempFolder folder("beacon_plt");
  const std::filesystem::path path = folder.file("beacon.js");
  std::ofstream(path) << script;
  const int rc = std::system(("node --check " + path.string()).c_str());
  EXPECT_EQ(rc, 0) << script;
}

}  // namespace

}  // namespace qm::component::beacon
