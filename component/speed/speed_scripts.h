// The connection speed tests of the client test page: the progressive download test and the upload test
// (two tests of the page's test chain) and the older in-page download test. Their templates are
// constant texts built once per process; each request fills the placeholders with its options. Pure
// functions: nothing here knows the request or the browser object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/state/beacon_status.h"

namespace qm::component::speed {

// Placeholders of the templates (each occurs exactly once in its template).
inline constexpr std::string_view kSpeedMaxWait = "ZZZ_SPEED_MAXWAIT";
inline constexpr std::string_view kSpeedRoot = "ZZZ_SPEED_ROOT_ZZZ";
inline constexpr std::string_view kSpeedNext = "ZZZ_SPEED_VNTEST_TO_RUN_NEXT_ZZZ";
inline constexpr std::string_view kSpeedTestSeconds = "ZZZ_SPEED_TESTSECONDS_ZZZ";
inline constexpr std::string_view kSpeedMaxBpsCutoff = "ZZZ_SPEED_MAXBPSCUTOFF_ZZZ";
inline constexpr std::string_view kUploadNext = "ZZZ_UPLOADSPEED_VNTEST_TO_RUN_NEXT_ZZZ";
inline constexpr std::string_view kUploadTargetUrl = "ZZZ_UPLOADSPEED_TARGETURL";
inline constexpr std::string_view kUploadTestSeconds = "ZZZ_UPLOADSPEED_TESTSECONDS_ZZZ";
inline constexpr std::string_view kUploadFirstDatasize = "ZZZ_UPLOADSPEED_FIRSTDATASIZE_ZZZ";
inline constexpr std::string_view kUploadMaxDatasize = "ZZZ_UPLOADSPEED_MAXDATASIZE_ZZZ";
inline constexpr std::string_view kUploadMaxWait = "ZZZ_UPLOADSPEED_MAXWAIT_ZZZ";

// The templates.
const std::string& ConnectionSpeedScript();  // progressive download test, three script blocks
const std::string& UploadSpeedScript();      // upload test, two script blocks
const std::string& UploadSpeedStubScript();  // vantoUSTest() answering -2 for browsers without the test

// Refusal messages.
inline constexpr std::string_view kMaxWaitBelowTestSeconds =
    "Invalid settings. SpeedCheckMaxWait must be set to a value greater than or equal to the SpeedCheckTestSeconds "
    "value that you set.";
inline constexpr std::string_view kSupportFilesRootMissing =
    "To run a progressive speed test using the ConnectionSpeed property, or to use the ConnectionLatency property, "
    "requires first setting the SupportFilesRoot property.";
inline constexpr std::string_view kUploadMaxWaitBelowTestSeconds =
    "Invalid settings. UploadSpeedCheckMaxWait must be set to a value greater than or equal to the "
    "UploadSpeedCheckTestSeconds value that you set.";
inline constexpr std::string_view kSpeedPayloadMissing =
    "The connection speed check cannot be performed because the vanto_sp.dat data file needed for the test can not "
    "be found. Located this file and place it in the same directory as quelmarsvr.dll resides in or in your Vantora "
    "directory, then restart your web services and try again.";

// The options of the progressive download test.
struct DownloadSettings {
  std::string supportFilesRoot;
  std::int32_t testSeconds = 2;
  std::int32_t maxBpsCutoff = 0;
  std::int32_t maxWait = 30;  // seconds one probe may take
};

// The options of the upload test.
struct UploadSettings {
  std::int32_t testSeconds = 5;
  std::int32_t firstDatasize = 50000;
  std::int32_t maxDatasize = 2000000;
  std::int32_t maxWait = 30;  // seconds the whole measurement may take
  std::string targetUrl;      // empty: the page's own address with "?vnspc=up"
};

// The browser facts the speed tests look at.
struct SpeedBrowser {
  bool IE8PlusWindows = false;
  bool Firefox = false;
  bool Safari4Plus = false;
  bool Chrome5Plus = false;
  bool IE = false;
  bool Mozilla = false, Chrome = false, Safari = false, Netscape = false;
  std::int32_t Majorver = 0;
  double Version = 0;
};

// The progressive download test filled for one page; `next` is the chain call that follows it.
state::BeaconStatus BuildDownloadSpeedScript(const DownloadSettings& settings, std::string_view next,
                                             std::string& script);

// Whether the browser gets the real upload test (else the stub).
bool UploadTestSupported(const SpeedBrowser& browser);
// The upload test (or its stub) filled for one page.
state::BeaconStatus BuildUploadSpeedScript(const UploadSettings& settings, const SpeedBrowser& browser,
                                           std::string_view next, std::string& script);

// The factor C of the in-page test: "1" for IE, "1.22" for the Gecko and WebKit browsers and Netscape 6
// and later, "0.89" for all others.
std::string_view InPageSpeedFactor(const SpeedBrowser& browser);
// The in-page download test over the payload of vanto_sp.dat; `adjust` is SpeedCheckAdj.
state::BeaconStatus BuildInPageSpeedTest(std::string_view payload, std::int32_t adjust, const SpeedBrowser& browser,
                                         std::string& block);

// The longest the chain's speed tests may take in the browser, in ms: every probe of the download test
// may take its whole wait, the upload test its wait once; both wait at most a few polls between steps.
std::int64_t SpeedChainTimeLimitMs(const DownloadSettings& download, const UploadSettings& upload, bool withDownload,
                                   bool withUpload);

// Fills each placeholder's first occurrence in `text` in one pass: a value is never searched for a later
// placeholder, so a value holding a placeholder's name cannot move another value.
struct Placeholder {
  std::string_view name;
  std::string_view value;
};
std::string FillPlaceholders(std::string_view text, std::initializer_list<Placeholder> placeholders);

}  // namespace qm::component::speed
