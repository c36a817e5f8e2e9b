// The speed tests behind the client test page's hooks: the page's options, browser classes and the
// loaded vanto_sp.dat handed to the pure builders of speed_scripts.h.
#include "component/speed/speed_tests.h"

namespace qm::component::speed {

using namespace core;
using namespace state;
namespace {

class ConnectionSpeedTestScripts final : public clienttest::SpeedTestScripts {
 public:
  BeaconStatus downloadScript(const clienttest::PageInput& page, std::string_view next,
                              std::string& script) const override {
    return BuildDownloadSpeedScript(DownloadSettingsFrom(page.opt()), next, script);
  }
  BeaconStatus uploadScript(const clienttest::PageInput& page, std::string_view next,
                            std::string& script) const override {
    return BuildUploadSpeedScript(UploadSettingsFrom(page.opt()), SpeedBrowserFrom(page.classes, page.v()), next,
                                  script);
  }
  BeaconStatus inPageScript(const clienttest::PageInput& page, std::string& block) const override {
    const std::string_view payload = page.speedData ? std::string_view(page.speedData->SpeedTestPayload) : "";
    return BuildInPageSpeedTest(payload, page.opt().SpeedCheckAdj, SpeedBrowserFrom(page.classes, page.v()), block);
  }
  std::int64_t chainTimeLimitMs(const clienttest::PageInput& page, bool download, bool upload) const override {
    return SpeedChainTimeLimitMs(DownloadSettingsFrom(page.opt()), UploadSettingsFrom(page.opt()), download, upload);
  }
};

}  // namespace

const clienttest::SpeedTestScripts& ConnectionSpeedTests() {
  static const ConnectionSpeedTestScripts tests;
  return tests;
}

DownloadSettings DownloadSettingsFrom(const BrowserObjOptions& o) {
  return {o.SupportFilesRoot, o.SpeedCheckTestSeconds, o.SpeedCheckMaxBpsCutoff, o.SpeedCheckMaxWait};
}

UploadSettings UploadSettingsFrom(const BrowserObjOptions& o) {
  return {o.UploadSpeedCheckTestSeconds, o.UploadSpeedCheckFirstDatasize, o.UploadSpeedCheckMaxDatasize,
          o.UploadSpeedCheckMaxWait, o.UploadSpeedCheckTargetURL};
}

SpeedBrowser SpeedBrowserFrom(const BrowserClasses& c, const CPropvalues& v) {
  SpeedBrowser b;
  b.IE8PlusWindows = c.IE8PlusWin;
  b.Firefox = c.Firefox;
  b.Safari4Plus = c.Safari4Plus;
  b.Chrome5Plus = c.Chrome5Plus;
  b.IE = c.IE;
  b.Mozilla = c.Mozilla;
  b.Chrome = c.Chrome;
  b.Safari = c.Safari;
  b.Netscape = c.Netscape;
  b.Majorver = v.Majorver;
  b.Version = v.Version;
  return b;
}

}  // namespace qm::component::speed
