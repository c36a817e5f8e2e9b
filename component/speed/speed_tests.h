// The connection speed tests as the client test page's hooks: the chain's download and upload tests and
// the in-page test, built from the page's options, browser and speed-test data. The page builder asks
// ConnectionSpeedTests() for them (ExtCallState::speed / PageInput::speed).
#pragma once

#include "component/state/browser_obj_options.h"
#include "component/clienttest/page_input.h"
#include "component/speed/speed_scripts.h"

namespace qm::component::speed {

const clienttest::SpeedTestScripts& ConnectionSpeedTests();

DownloadSettings DownloadSettingsFrom(const state::BrowserObjOptions& options);
UploadSettings UploadSettingsFrom(const state::BrowserObjOptions& options);
SpeedBrowser SpeedBrowserFrom(const core::BrowserClasses& classes, const core::CPropvalues& values);

}  // namespace qm::component::speed
