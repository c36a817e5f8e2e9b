// The connection speed tests' scripts: the templates and their placeholders, the checks of the settings,
// the filled texts, a syntax check of every script element, and the measuring rules run in node against
// a simulated network on a virtual clock (testdata/speed_simulation.js).
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "component/speed/speed_scripts.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::speed {

using namespace state;

namespace {

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// ---- Templates ----

TEST(SpeedTemplates, EachPlaceholderOccursOnce) {
  struct Row {
    const std::string& text;
    std::vector<std::string_view> placeholders;
  };
  const Row rows[] = {
      {ConnectionSpeedScript(), {kSpeedMaxWait, kSpeedRoot, kSpeedNext, kSpeedTestSeconds, kSpeedMaxBpsCutoff}},
      {UploadSpeedScript(),
       {kUploadNext, kUploadTargetUrl, kUploadTestSeconds, kUploadFirstDatasize, kUploadMaxDatasize, kUploadMaxWait}},
      {UploadSpeedStubScript(), {kUploadNext}},
  };
  for (const Row& row : rows) {
    for (std::string_view placeholder : row.placeholders)
      EXPECT_EQ(occurrences(row.text, placeholder), 1U) << placeholder;
  }
  EXPECT_EQ(occurrences(ConnectionSpeedScript(), "<script"), 3U);
  EXPECT_EQ(occurrences(UploadSpeedScript(), "<script"), 2U);
}

// ---- Download test ----

DownloadSettings download(std::int32_t testSeconds = 2, std::int32_t maxWait = 30, std::string root = "/speed/") {
  DownloadSettings s;
  s.supportFilesRoot = std::move(root);
  s.testSeconds = testSeconds;
  s.maxWait = maxWait;
  return s;
}

TEST(SpeedDownload, SettingsAreCheckedInOrder) {
  struct Row {
    const char* name;
    DownloadSettings settings;
    HRESULT hr;
    std::string_view message;
  };
  const Row rows[] = {
      {"wait equal to the test time is accepted", download(5, 5), S_OK, ""},
      {"wait below the test time", download(6, 5), E_INVALIDARG, kMaxWaitBelowTestSeconds},
      {"no support files root", download(2, 30, ""), E_INVALIDARG, kSupportFilesRootMissing},
      {"both wrong: the wait is reported first", download(6, 5, ""), E_INVALIDARG, kMaxWaitBelowTestSeconds},
  };
  for (const Row& row : rows) {
    std::string script = "untouched";
    const BeaconStatus status = BuildDownloadSpeedScript(row.settings, "vantoTest();", script);
    EXPECT_EQ(status.hr, row.hr) << row.name;
    EXPECT_EQ(status.message, row.message) << row.name;
    if (FAILED(row.hr)) {
      EXPECT_EQ(script, "untouched") << row.name;
    }
  }
}

TEST(SpeedDownload, FillsEveryPlaceholder) {
  DownloadSettings s = download(4, 12, "http://files.example.com/speed");
  s.maxBpsCutoff = 700000;
  std::string script;
  ASSERT_FALSE(BuildDownloadSpeedScript(s, "vantoUSTest();", script).failed());
  EXPECT_EQ(script.find("ZZZ_"), std::string::npos);
  EXPECT_NE(script.find("var cs_max = 12;\n"), std::string::npos);
  EXPECT_NE(script.find("var root = 'http://files.example.com/speed';"), std::string::npos);
  EXPECT_NE(script.find("options['testSeconds'] = 4;\n"), std::string::npos);
  EXPECT_NE(script.find("options['maxBpsCutoff'] = 700000;\n"), std::string::npos);
  EXPECT_NE(script.find("  vnlat = cs_last_latency;\n  vantoUSTest();\n}"), std::string::npos);
}

TEST(SpeedDownload, OutsideTextCannotLeaveItsString) {
  // A root naming another placeholder or holding a quote, a backslash or a closing tag stays one string.
  std::string script;
  ASSERT_FALSE(
      BuildDownloadSpeedScript(download(2, 30, "/a'b\\c</script>ZZZ_SPEED_MAXWAIT/"), "vantoTest();", script).failed());
  EXPECT_NE(script.find("var root = '/a\\'b\\\\c<\\/script>ZZZ_SPEED_MAXWAIT/';"), std::string::npos);
  EXPECT_NE(script.find("var cs_max = 30;"), std::string::npos);
  EXPECT_EQ(occurrences(script, "</script>"), 3U);
}

// ---- Upload test ----

SpeedBrowser browserOf(std::string_view family, std::int32_t major, double version, bool windows = true) {
  SpeedBrowser b;
  b.Majorver = major;
  b.Version = version;
  b.IE = family == "ie";
  b.Firefox = family == "firefox";
  b.Chrome = family == "chrome";
  b.Safari = family == "safari";
  b.Mozilla = family == "mozilla";
  b.Netscape = family == "netscape";
  b.IE8PlusWindows = b.IE && windows && major >= 8;
  b.Chrome5Plus = b.Chrome && major >= 5;
  b.Safari4Plus = b.Safari && major >= 4;
  return b;
}

TEST(SpeedUpload, BrowsersWithTheTest) {
  struct Row {
    const char* name;
    SpeedBrowser browser;
    bool supported;
  };
  const Row rows[] = {
      {"IE 8 on Windows", browserOf("ie", 8, 8.0), true},
      {"IE 8 on the Mac", browserOf("ie", 8, 8.0, false), false},
      {"IE 7", browserOf("ie", 7, 7.0), false},
      {"Firefox 3.5", browserOf("firefox", 3, 3.5), true},
      {"Firefox 3.0", browserOf("firefox", 3, 3.0), false},
      {"Safari 4", browserOf("safari", 4, 4.0), true},
      {"Safari 3", browserOf("safari", 3, 3.1), false},
      {"Chrome 5", browserOf("chrome", 5, 5.0), true},
      {"Chrome 4", browserOf("chrome", 4, 4.1), false},
      {"Opera", browserOf("opera", 10, 10.5), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(UploadTestSupported(row.browser), row.supported) << row.name;
    std::string script;
    ASSERT_FALSE(BuildUploadSpeedScript(UploadSettings{}, row.browser, "vantoTest();", script).failed());
    EXPECT_EQ(script.find("uploadholder") != std::string::npos, row.supported) << row.name;
    EXPECT_EQ(script.find("vnus = -2;\n  vnul = -2;\n  vantoTest();") != std::string::npos, !row.supported) << row.name;
    EXPECT_EQ(script.find("ZZZ_"), std::string::npos) << row.name;
  }
}

TEST(SpeedUpload, FillsOptionsAndTheTargetLine) {
  UploadSettings s;
  s.testSeconds = 3;
  s.maxWait = 9;
  s.firstDatasize = 1234;
  s.maxDatasize = 56789;
  std::string script;
  ASSERT_FALSE(BuildUploadSpeedScript(s, browserOf("chrome", 120, 120), "vantoTest();", script).failed());
  EXPECT_NE(script.find("  var options = new Object();\n  options['testSeconds'] = 3;\n  options['firstDatasize'] = "
                        "1234;\n  options['maxDatasize'] = 56789;\n  options['maxWait'] = 9;\n"),
            std::string::npos);
  EXPECT_EQ(script.find("options['target']"), std::string::npos);
  s.targetUrl = "https://upload.example.com/up.asp";
  ASSERT_FALSE(BuildUploadSpeedScript(s, browserOf("chrome", 120, 120), "vantoTest();", script).failed());
  EXPECT_NE(script.find("  var options = new Object();\n  options['target'] = 'https://upload.example.com/up.asp';\n"
                        "  options['testSeconds'] = 3;\n"),
            std::string::npos);
}

TEST(SpeedUpload, WaitBelowTestTimeIsRefused) {
  UploadSettings s;
  s.testSeconds = 10;
  s.maxWait = 9;
  std::string script;
  const BeaconStatus status = BuildUploadSpeedScript(s, browserOf("opera", 9, 9), "vantoTest();", script);
  EXPECT_EQ(status.hr, E_INVALIDARG);
  EXPECT_EQ(status.message, kUploadMaxWaitBelowTestSeconds);
  s.maxWait = 10;
  EXPECT_FALSE(BuildUploadSpeedScript(s, browserOf("opera", 9, 9), "vantoTest();", script).failed());
}

// ---- In-page test ----

constexpr std::string_view kInPageHead =
    "\n<script language=\"javascript\">\n<!--\ntm = new Date();\nstm = tm.getTime();\n// -->\n</script>\n\n"
    "<script language=\"javascript\">\n<!--\n";

std::string inPageTail(std::string_view bytes, std::string_view factor) {
  return "\n// -->\n</script>\n\n<script language=\"javascript\">\n<!--\nvar vnkbps = 0;\ntm = new Date();\netm = "
         "tm.getTime();\nif (stm != etm)\n{vnkbps = (Math.round(" +
         std::string(bytes) + "*8/((etm - stm)/1000)*" + std::string(factor) + "));}\n// -->\n</script>\n";
}

TEST(SpeedInPage, HalfThePayloadWithoutAdjustment) {
  const std::string payload(10000, 'x');
  std::string block;
  ASSERT_FALSE(BuildInPageSpeedTest(payload, 0, browserOf("firefox", 3, 3.6), block).failed());
  EXPECT_EQ(block, std::string(kInPageHead) + std::string(5000, 'x') + inPageTail("5000", "1.22"));
}

TEST(SpeedInPage, CopiesOfThePayloadWithAdjustment) {
  const std::string payload(10000, 'x');
  std::string block;
  ASSERT_FALSE(BuildInPageSpeedTest(payload, 2, browserOf("ie", 6, 6.0), block).failed());
  const std::string copy = "\n// -->\n<!--\n" + payload;
  EXPECT_EQ(copy.size(), 13U + 10000U);
  EXPECT_EQ(block, std::string(kInPageHead) + copy + copy + inPageTail("20000", "1"));
}

TEST(SpeedInPage, FactorByBrowser) {
  struct Row {
    const char* name;
    SpeedBrowser browser;
    std::string_view factor;
  };
  const Row rows[] = {
      {"IE", browserOf("ie", 6, 6.0), "1"},
      {"Firefox", browserOf("firefox", 3, 3.6), "1.22"},
      {"Chrome", browserOf("chrome", 120, 120), "1.22"},
      {"Safari", browserOf("safari", 5, 5.0), "1.22"},
      {"Mozilla", browserOf("mozilla", 1, 1.7), "1.22"},
      {"Netscape 6", browserOf("netscape", 6, 6.2), "1.22"},
      {"Netscape 4", browserOf("netscape", 4, 4.7), "0.89"},
      {"Opera", browserOf("opera", 9, 9.5), "0.89"},
  };
  for (const Row& row : rows) EXPECT_EQ(InPageSpeedFactor(row.browser), row.factor) << row.name;
}

TEST(SpeedInPage, MissingPayloadIsRefused) {
  std::string block;
  const BeaconStatus status = BuildInPageSpeedTest("", 1, browserOf("ie", 6, 6.0), block);
  EXPECT_EQ(status.hr, E_FAIL);
  EXPECT_EQ(status.message, kSpeedPayloadMissing);
}

TEST(SpeedChain, TimeLimitCoversEveryWait) {
  EXPECT_EQ(SpeedChainTimeLimitMs(download(2, 30), UploadSettings{}, false, false), 0);
  EXPECT_EQ(SpeedChainTimeLimitMs(download(2, 3), UploadSettings{}, true, false), 4 * 3300);
  UploadSettings upload;
  upload.maxWait = 5;
  EXPECT_EQ(SpeedChainTimeLimitMs(download(2, 3), upload, true, true), 4 * 3300 + 5300);
  EXPECT_EQ(SpeedChainTimeLimitMs(download(2, 3), upload, false, true), 5300);
}

TEST(SpeedPlaceholders, OnePassFill) {
  EXPECT_EQ(FillPlaceholders("a X b Y c X", {{"X", "[Y]"}, {"Y", "[X]"}}), "a [Y] b [X] c X");
  EXPECT_EQ(FillPlaceholders("none here", {{"X", "1"}}), "none here");
}

// ---- In node ----

#ifdef QM_NODE_PATH
class SpeedInNode : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = temp_.path(); }

  std::string write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  static std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "popen failed";
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (status != 0) out = "exit " + std::to_string(status) + ": " + out;
    return out;
  }

  // The contents of the page's script elements.
  static std::vector<std::string> scriptElements(const std::string& page) {
    std::vector<std::string> elements;
    for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at)) {
      const std::size_t open = page.find('>', at);
      const std::size_t close = page.find("</script>", open);
      if (open == std::string::npos || close == std::string::npos) break;
      elements.push_back(page.substr(open + 1, close - open - 1));
      at = close;
    }
    return elements;
  }

  // `node --check` of every script element of a page text; the failures.
  std::string syntaxErrors(const std::string& page) {
    std::string failures;
    int index = 0;
    for (const std::string& element : scriptElements(page)) {
      const std::string file = write("block" + std::to_string(index++) + ".js", element);
      const std::string out = run(std::string(QM_NODE_PATH) + " --check " + file);
      if (!out.empty()) failures += out;
    }
    return failures;
  }

  // Runs the page's scripts in the simulation; the JSON it prints.
  std::string simulate(const std::string& page, const std::string& scenario) {
    const std::string file = write("page.html", page);
    const std::string harness = std::string(QM_TEST_SOURCE_DIR) + "/component/tests/testdata/speed_simulation.js";
    return run(std::string(QM_NODE_PATH) + " " + harness + " " + file + " '" + scenario + "'");
  }

  // The number after "name": in the JSON the simulation prints (NaN for null or a missing name).
  static double number(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return NAN;
    const char* start = json.c_str() + at + key.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? NAN : value;
  }
  // The probe images loaded, in order, from their addresses (".../imgN.ext?r=...&x-acct=vn").
  static std::vector<std::string> probes(const std::string& json) {
    std::vector<std::string> names;
    for (std::size_t at = json.find("/img"); at != std::string::npos; at = json.find("/img", at + 1)) {
      const std::size_t query = json.find("?r=", at);
      const std::size_t account = json.find("&x-acct=vn\"", at);
      if (query == std::string::npos || account == std::string::npos) break;
      names.push_back(json.substr(at + 1, query - at - 1));
    }
    return names;
  }
  static std::vector<long> postSizes(const std::string& json) {
    std::vector<long> sizes;
    const std::string key = "\"size\":";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
      sizes.push_back(std::strtol(json.c_str() + at + key.size(), nullptr, 10));
    return sizes;
  }

  qm::testing::TempFolder temp_{"qm-speed"};
  std::filesystem::path folder_;
};

TEST_F(SpeedInNode, EveryScriptElementIsValidJavaScript) {
  std::string page;
  ASSERT_FALSE(BuildDownloadSpeedScript(download(), "vantoUSTest();", page).failed());
  std::string upload, stub, inPage, adjusted;
  UploadSettings withTarget;
  withTarget.targetUrl = "http://x.example.com/up";
  ASSERT_FALSE(BuildUploadSpeedScript(withTarget, browserOf("chrome", 120, 120), "vantoTest();", upload).failed());
  ASSERT_FALSE(BuildUploadSpeedScript(UploadSettings{}, browserOf("opera", 9, 9), "vantoTest();", stub).failed());
  const std::string payload = "//abc\n//def\n";
  ASSERT_FALSE(BuildInPageSpeedTest(payload, 0, browserOf("ie", 6, 6), inPage).failed());
  ASSERT_FALSE(BuildInPageSpeedTest(payload, 3, browserOf("ie", 6, 6), adjusted).failed());
  EXPECT_EQ(syntaxErrors(page + upload + stub + inPage + adjusted), "");
}

const char* kPage = "http://www.example.com/shop/ext.asp?r=2";

std::string downloadPage(const DownloadSettings& s) {
  std::string page;
  EXPECT_FALSE(BuildDownloadSpeedScript(s, "vantoTest();", page).failed());
  return page;
}

TEST_F(SpeedInNode, LowLatencyStartsWithTheLargeProbe) {
  // 1 Mbit/s (125 bytes per ms), 50 ms latency: two latency probes, then 405 KB, which fills the test time.
  const std::string out =
      simulate(downloadPage(download()),
               R"({"href":"http://www.example.com/p.asp","latency":50,"down":125,"start":"vantoCSTest();"})");
  EXPECT_EQ(probes(out), (std::vector<std::string>{"img0.gif", "img0.gif", "img405.gif"})) << out;
  EXPECT_EQ(number(out, "vnlat"), 50) << out;
  EXPECT_NEAR(number(out, "vnkbps"), 1000000, 10000) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
}

TEST_F(SpeedInNode, HighLatencyStartsSmallAndGrows) {
  const std::string out =
      simulate(downloadPage(download()),
               R"({"href":"http://www.example.com/p.asp","latency":150,"down":125,"start":"vantoCSTest();"})");
  EXPECT_EQ(probes(out), (std::vector<std::string>{"img0.gif", "img0.gif", "img15.gif", "img405.gif"})) << out;
  EXPECT_EQ(number(out, "vnlat"), 150) << out;
  EXPECT_NEAR(number(out, "vnkbps"), 1000000, 10000) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
}

TEST_F(SpeedInNode, LargeProbesUseJpegNames) {
  // 100 Mbit/s: the first probe leaves room for the largest size.
  const std::string out =
      simulate(downloadPage(download()),
               R"({"href":"http://www.example.com/p.asp","latency":20,"down":12500,"start":"vantoCSTest();"})");
  EXPECT_EQ(probes(out), (std::vector<std::string>{"img0.gif", "img0.gif", "img405.gif", "img20000.jpg"})) << out;
  EXPECT_NEAR(number(out, "vnkbps"), 100000000, 1000000) << out;
}

TEST_F(SpeedInNode, CutoffEndsAfterTheFirstSizedProbe) {
  DownloadSettings s = download();
  s.maxBpsCutoff = 500000;  // 1 Mbit/s is above 1.25 times this
  const std::string out = simulate(
      downloadPage(s), R"({"href":"http://www.example.com/p.asp","latency":150,"down":125,"start":"vantoCSTest();"})");
  EXPECT_EQ(probes(out), (std::vector<std::string>{"img0.gif", "img0.gif", "img15.gif"})) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
}

TEST_F(SpeedInNode, ProbeThatNeverArrivesTimesOut) {
  const std::string out =
      simulate(downloadPage(download(2, 3)),
               R"({"href":"http://www.example.com/p.asp","latency":10,"down":0,"start":"vantoCSTest();"})");
  EXPECT_EQ(number(out, "vnkbps"), -1) << out;
  EXPECT_EQ(number(out, "vnlat"), -1) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
  EXPECT_LT(number(out, "elapsed"), 3500) << out;
}

TEST_F(SpeedInNode, HttpsPageLoadsProbesOverHttps) {
  const std::string out =
      simulate(downloadPage(download(2, 30, "http://files.example.com/speed")),
               R"({"href":"https://www.example.com/p.asp","latency":50,"down":125,"start":"vantoCSTest();"})");
  EXPECT_NE(out.find("\"https://files.example.com/speed/img0.gif?r="), std::string::npos) << out;
  const std::string plain =
      simulate(downloadPage(download(2, 30, "http://files.example.com/speed")),
               R"({"href":"http://www.example.com/p.asp","latency":50,"down":125,"start":"vantoCSTest();"})");
  EXPECT_NE(plain.find("\"http://files.example.com/speed/img0.gif?r="), std::string::npos) << plain;
}

std::string uploadPage(const UploadSettings& s) {
  std::string page;
  EXPECT_FALSE(BuildUploadSpeedScript(s, browserOf("chrome", 120, 120), "vantoTest();", page).failed());
  return page;
}

TEST_F(SpeedInNode, UploadMeasuresTwoSizes) {
  UploadSettings s;
  s.testSeconds = 2;
  // 512 kbit/s (64 bytes per ms), 20 ms latency.
  const std::string out = simulate(
      uploadPage(s), std::string(R"({"href":")") + kPage + R"(","latency":20,"up":64,"start":"vantoUSTest();"})");
  const std::vector<long> sizes = postSizes(out);
  ASSERT_EQ(sizes.size(), 4U) << out;
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(sizes[1], 2);
  EXPECT_EQ(sizes[2], 50000);
  EXPECT_NEAR(sizes[3], 78000, 1000) << out;
  EXPECT_NEAR(number(out, "vnus"), 512000, 5000) << out;
  EXPECT_EQ(number(out, "vnul"), 20) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
  EXPECT_NE(out.find("\"address\":\"http://www.example.com/shop/ext.asp?vnspc=up\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"contentType\":\"text/plain\""), std::string::npos) << out;
}

TEST_F(SpeedInNode, UploadWithXDomainRequestRepeatsOneBlock) {
  UploadSettings s;
  s.firstDatasize = 1500;
  s.maxDatasize = 1500;
  std::string page;
  ASSERT_FALSE(BuildUploadSpeedScript(s, browserOf("ie", 8, 8.0), "vantoTest();", page).failed());
  const std::string out = simulate(
      page, std::string(R"({"href":")") + kPage + R"(","latency":20,"up":10,"xdr":true,"start":"vantoUSTest();"})");
  // Two blocks of 1000 characters go out for 1500 bytes; the rate counts the 1500.
  EXPECT_EQ(postSizes(out), (std::vector<long>{2, 2, 2000})) << out;
  EXPECT_NE(out.find("\"via\":\"xdr\""), std::string::npos) << out;
  EXPECT_EQ(number(out, "vnus"), std::round(1500.0 / 200 * 1000 * 8)) << out;
  EXPECT_EQ(number(out, "vnul"), 20) << out;
}

TEST_F(SpeedInNode, UploadGoesToTheTargetOption) {
  UploadSettings s;
  s.targetUrl = "https://up.example.com/u";
  const std::string out = simulate(
      uploadPage(s), std::string(R"({"href":")") + kPage + R"(","latency":20,"up":64,"start":"vantoUSTest();"})");
  EXPECT_NE(out.find("\"address\":\"https://up.example.com/u\""), std::string::npos) << out;
  EXPECT_EQ(out.find("vnspc=up"), std::string::npos) << out;
}

TEST_F(SpeedInNode, UploadThatNeverFinishesTimesOut) {
  UploadSettings s;
  s.testSeconds = 2;
  s.maxWait = 3;
  const std::string out = simulate(
      uploadPage(s), std::string(R"({"href":")") + kPage + R"(","latency":20,"up":0,"start":"vantoUSTest();"})");
  EXPECT_EQ(number(out, "vnus"), -1) << out;
  EXPECT_EQ(number(out, "vnul"), -1) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
  EXPECT_LT(number(out, "elapsed"), 3500) << out;
}

TEST_F(SpeedInNode, RefusedUploadMeasuresNothing) {
  // A server that refuses the posts (a body over its limit, say) ends the test at once without a reading.
  const std::string out =
      simulate(uploadPage(UploadSettings{}), std::string(R"({"href":")") + kPage +
                                                 R"(","latency":20,"up":64,"status":413,"start":"vantoUSTest();"})");
  EXPECT_EQ(number(out, "vnus"), -1) << out;
  EXPECT_EQ(number(out, "vnul"), -1) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
  EXPECT_LT(number(out, "elapsed"), 1000) << out;
}

TEST_F(SpeedInNode, UploadStubAnswersMinusTwo) {
  std::string page;
  ASSERT_FALSE(BuildUploadSpeedScript(UploadSettings{}, browserOf("firefox", 3, 3.0), "vantoTest();", page).failed());
  const std::string out = simulate(page, std::string(R"({"href":")") + kPage + R"(","start":"vantoUSTest();"})");
  EXPECT_EQ(number(out, "vnus"), -2) << out;
  EXPECT_EQ(number(out, "vnul"), -2) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
}

TEST_F(SpeedInNode, DownloadThenUploadRunOneAfterTheOther) {
  std::string first, second;
  ASSERT_FALSE(BuildDownloadSpeedScript(download(), "vantoUSTest();", first).failed());
  UploadSettings s;
  s.testSeconds = 2;
  ASSERT_FALSE(BuildUploadSpeedScript(s, browserOf("chrome", 120, 120), "vantoTest();", second).failed());
  const std::string out =
      simulate(first + second,
               std::string(R"({"href":")") + kPage + R"(","latency":50,"down":125,"up":64,"start":"vantoCSTest();"})");
  EXPECT_NEAR(number(out, "vnkbps"), 1000000, 10000) << out;
  EXPECT_NEAR(number(out, "vnus"), 512000, 5000) << out;
  EXPECT_EQ(number(out, "next"), 1) << out;
}

TEST_F(SpeedInNode, InPageReadingOverTime) {
  const std::string payload(10000, 'x');
  std::string block;
  ASSERT_FALSE(BuildInPageSpeedTest("//" + payload.substr(2), 0, browserOf("firefox", 3, 3.6), block).failed());
  // 5000 bytes read in 100 ms: 400 kbit/s, times 1.22.
  const std::string slow = simulate(block, std::string(R"({"href":")") + kPage + R"(","gap":50})");
  EXPECT_EQ(number(slow, "vnkbps"), 488000) << slow;
  // Read within the clock's resolution: no reading (the invalid-reading value 0).
  const std::string instant = simulate(block, std::string(R"({"href":")") + kPage + R"(","gap":0})");
  EXPECT_EQ(number(instant, "vnkbps"), 0) << instant;
}
#endif

}  // namespace

}  // namespace qm::component::speed
