// The speed tests as the client test page's hooks: the page's options, browser and loaded payload reach
// the builders, the chain runs the download test before the upload test, and the checks refuse a page
// before anything is written, in their order.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "component/clienttest/test_chain.h"
#include "component/speed/speed_tests.h"
#include "component/beacon/browser_classes.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::speed {

using namespace core;
using namespace state;
using namespace beacon;

namespace {

struct Page {
  CPropvalues values;
  BrowserObjOptions options;
  clienttest::PageInput page;

  Page(std::string browser, std::string platform, int major, double version, std::string payload = "//x\n//y\n") {
    values.Browser = std::move(browser);
    values.Platform = std::move(platform);
    values.Majorver = major;
    values.Version = version;
    page.route = 2;
    page.values = &values;
    page.options = &options;
    page.classes = ComputeBrowserClasses(values);
    page.pageUrl = "/site/test.asp";
    auto data = std::make_shared<SpeedTestData>();
    data->SpeedTestPayload = std::move(payload);
    data->SpeedTestDataLoaded = !data->SpeedTestPayload.empty();
    page.speedData = data;
    page.speed = &speed::ConnectionSpeedTests();
    options.SupportFilesRoot = "/speed/";
    options.SpeedCheckType = 1;
  }
  void select(std::uint64_t a, std::uint64_t b) {
    page.maskA = a;
    page.maskB = b;
  }
};

TEST(SpeedHooks, ChainRunsDownloadThenUploadThenCollects) {
  Page p("Chrome", "Linux", 120, 120.0);
  p.select(extBit(ExtBitA::ConnectionSpeed), extBit(ExtBitB::UploadConnectionSpeed));
  clienttest::TestBlocks blocks;
  ASSERT_FALSE(clienttest::BuildTestBlocks(p.page, blocks).failed());
  EXPECT_EQ(blocks.firstCall, "vantoCSTest()");
  EXPECT_NE(blocks.downloadSpeed.find("  vnlat = cs_last_latency;\n  vantoUSTest();\n"), std::string::npos);
  EXPECT_NE(blocks.uploadSpeed.find("  vnul = us_last_latency;\n  vantoTest();\n"), std::string::npos);
  EXPECT_NE(blocks.uploadSpeed.find("uploadholder.uploadconnectionspeed(null, options);"), std::string::npos);
  EXPECT_TRUE(blocks.inPageSpeed.empty());
  EXPECT_GE(blocks.chainLimitMs, 4 * 30000 + 30000);
}

TEST(SpeedHooks, LatencyAloneRunsTheProgressiveTest) {
  Page p("Firefox", "WinXP", 3, 3.0);
  p.options.SpeedCheckType = 0;
  p.select(0, extBit(ExtBitB::ConnectionLatency) | extBit(ExtBitB::UploadConnectionLatency));
  clienttest::TestBlocks blocks;
  ASSERT_FALSE(clienttest::BuildTestBlocks(p.page, blocks).failed());
  EXPECT_EQ(blocks.firstCall, "vantoCSTest()");
  // Firefox 3.0 has no upload test: the stub answers -2 and runs the collecting function.
  EXPECT_NE(blocks.uploadSpeed.find("vnus = -2;\n  vnul = -2;\n  vantoTest();"), std::string::npos);
}

TEST(SpeedHooks, InPageTestForTheOtherSpeedCheckType) {
  Page p("IE", "WinXP", 6, 6.0, "//abcd\n//efgh\n");
  p.options.SpeedCheckType = 0;
  p.options.SpeedCheckAdj = 1;
  p.select(extBit(ExtBitA::ConnectionSpeed), 0);
  clienttest::TestBlocks blocks;
  ASSERT_FALSE(clienttest::BuildTestBlocks(p.page, blocks).failed());
  EXPECT_TRUE(blocks.downloadSpeed.empty());
  EXPECT_NE(blocks.inPageSpeed.find("\n// -->\n<!--\n//abcd\n//efgh\n"), std::string::npos);
  EXPECT_NE(blocks.inPageSpeed.find("Math.round(14*8/((etm - stm)/1000)*1)"), std::string::npos);
}

TEST(SpeedHooks, RefusalsInTheirOrder) {
  struct Row {
    const char* name;
    std::function<void(Page&)> setup;
    std::uint64_t a, b;
    HRESULT hr;
    std::string_view message;
  };
  const Row rows[] = {
      {"download wait below its test time",
       [](Page& p) {
         p.options.SpeedCheckMaxWait = 3;
         p.options.SpeedCheckTestSeconds = 4;
         p.options.UploadSpeedCheckMaxWait = 3;
         p.options.UploadSpeedCheckTestSeconds = 4;
       },
       extBit(ExtBitA::ConnectionSpeed), extBit(ExtBitB::UploadConnectionSpeed), E_INVALIDARG,
       speed::kMaxWaitBelowTestSeconds},
      {"no support files root", [](Page& p) { p.options.SupportFilesRoot.clear(); }, 0,
       extBit(ExtBitB::ConnectionLatency), E_INVALIDARG, speed::kSupportFilesRootMissing},
      {"upload wait below its test time",
       [](Page& p) {
         p.options.UploadSpeedCheckMaxWait = 3;
         p.options.UploadSpeedCheckTestSeconds = 4;
       },
       extBit(ExtBitA::ConnectionSpeed), extBit(ExtBitB::UploadConnectionLatency), E_INVALIDARG,
       speed::kUploadMaxWaitBelowTestSeconds},
      {"in-page test without vanto_sp.dat",
       [](Page& p) {
         p.options.SpeedCheckType = 0;
         p.page.speedData = std::make_shared<SpeedTestData>();
       },
       extBit(ExtBitA::ConnectionSpeed), 0, E_FAIL, speed::kSpeedPayloadMissing},
      {"in-page test before the data files were read",
       [](Page& p) {
         p.options.SpeedCheckType = 0;
         p.page.speedData.reset();
       },
       extBit(ExtBitA::ConnectionSpeed), 0, E_FAIL, speed::kSpeedPayloadMissing},
  };
  for (const Row& row : rows) {
    Page p("Chrome", "Linux", 120, 120.0);
    row.setup(p);
    p.select(row.a, row.b);
    clienttest::TestBlocks blocks;
    const BeaconStatus status = clienttest::BuildTestBlocks(p.page, blocks);
    EXPECT_EQ(status.hr, row.hr) << row.name;
    EXPECT_EQ(status.message, row.message) << row.name;
  }
}

TEST(SpeedHooks, SettingsComeFromTheOptions) {
  BrowserObjOptions o;
  o.SupportFilesRoot = "/files/";
  o.SpeedCheckMaxBpsCutoff = 9;
  o.UploadSpeedCheckTargetURL = "/up";
  const speed::DownloadSettings d = speed::DownloadSettingsFrom(o);
  EXPECT_EQ(d.supportFilesRoot, "/files/");
  EXPECT_EQ(d.testSeconds, 2);
  EXPECT_EQ(d.maxBpsCutoff, 9);
  EXPECT_EQ(d.maxWait, 30);
  const speed::UploadSettings u = speed::UploadSettingsFrom(o);
  EXPECT_EQ(u.testSeconds, 5);
  EXPECT_EQ(u.firstDatasize, 50000);
  EXPECT_EQ(u.maxDatasize, 2000000);
  EXPECT_EQ(u.maxWait, 30);
  EXPECT_EQ(u.targetUrl, "/up");
}

}  // namespace

}  // namespace qm::component::speed
