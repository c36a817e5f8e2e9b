// The test chain of the client test page and the scripts of the tests that need time or outside
// resources: ports and firewall, pop-up, Flash movie, Java applet, broadband image, SSL key size, and
// (through the speed-test hooks) the connection speed tests. Each test ends by running the next one;
// the collecting function vantoTest always ends the chain, and a watchdog ends it once the tests' time
// limits have passed.
#pragma once

#include <cstdint>
#include <string>

#include "component/clienttest/page_input.h"
#include "component/core/text_helpers.h"

namespace qm::component::clienttest {

struct TestBlocks {
  core::JsFunctionQueue chain{};  // what is left of the chain after each test took its next call
  std::string firstCall;          // the body's onLoad runs this
  std::string globals;
  std::string portScript;
  std::string portResultLines;  // placed into vantoTest
  std::string popupScript;
  std::string flashScript;
  std::string javaScript;
  std::string broadband;
  std::string downloadSpeed;
  std::string uploadSpeed;
  std::string inPageSpeed;
  std::string sslCheck;
  bool javaTest = false;          // the Java test was built (isJavaHere is needed)
  bool javaApplet = false;        // JavaCheckType 0: the page body carries the applet
  std::int64_t chainLimitMs = 0;  // the longest the chain's tests may take together
};

// Chain entries in their fixed order.
inline constexpr std::string_view kCallPortTest = "portTest();";
inline constexpr std::string_view kCallPopupTest = "vantoPopTest();";
inline constexpr std::string_view kCallFlashTest = "vn_writeflash();";
inline constexpr std::string_view kCallJavaTest = "prepJavaTest();";
inline constexpr std::string_view kCallBroadbandTest = "vantoBBTest();";
inline constexpr std::string_view kCallDownloadTest = "vantoCSTest()";
inline constexpr std::string_view kCallUploadTest = "vantoUSTest();";
inline constexpr std::string_view kCallCollect = "vantoTest();";

// Which tests the selection and the browser ask for.
bool PortTestSelected(const PageInput& page);
bool FlashTestSelected(const PageInput& page);
bool JavaTestSelected(const PageInput& page);
bool DownloadTestSelected(const PageInput& page);
bool UploadTestSelected(const PageInput& page);

// Fills the chain and builds every test block in chain order. A configuration error (ports, broadband
// image, speed settings) is returned with its message; nothing should be written then.
state::BeaconStatus BuildTestBlocks(const PageInput& page, TestBlocks& blocks);

// The address of the port-check probe image for one port: the port goes after the host of
// PortCheckURL, before any path.
std::string PortProbeAddress(std::string_view portCheckUrl, std::string_view port, std::uint32_t p);

// The wrapped applet tag of the Java detector (span and applet).
std::string JavaAppletMarkup(const PageInput& page);

}  // namespace qm::component::clienttest
