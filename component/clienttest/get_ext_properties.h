// GetExtPropertiesEx: the opening checks, the response headers, the route choice, the reading of the
// client test's results on the three routes, the sub-requests of the test page (pop-up page, broadband
// image, upload pre-flight) and, when no results are there yet, the client test page. Works on the page
// objects and on the object's state handed in; the browser object converts the outcome into its
// HRESULT and error info.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "component/state/browser_obj_options.h"
#include "component/clienttest/page_input.h"
#include "component/core/property_records.h"
#include "component/state/loaded_definitions.h"
#include "component/state/beacon_status.h"
#include "component/beacon/postback.h"
#include "platform/pages/page_objects.h"

namespace qm::component::clienttest {

// What GetExtPropertiesEx reads and changes of one browser object.
struct ExtCallState {
  bool definitionsLoaded = false;
  bool hasScriptingContext = false;
  IRequest* request = nullptr;
  IResponse* response = nullptr;
  IServer* server = nullptr;
  core::CPropvalues* values = nullptr;
  std::uint64_t* maskA = nullptr;
  std::uint64_t maskB = 0;
  bool* extendedCall = nullptr;
  beacon::ResultsCookieValues* results = nullptr;
  state::BrowserObjOptions* options = nullptr;
  std::string userAgent;
  std::string bddVersion;
  std::string pltCookieDomainOverride;  // PLTCookieDomainOverride
  std::shared_ptr<const state::SpeedTestData> speedData;
  const SpeedTestScripts* speed = nullptr;
  // Fills the page-load-time fields of the page (eligibility, body attributes, cookie-domain script).
  std::function<void(PageInput&)> pagePltHook;
  // The clock (tests fix it): seconds since the epoch.
  std::function<std::time_t()> now;
};

struct ExtCallArgs {
  std::int32_t requestType = 0;
  std::string bodyTag;
  std::string pageTitle;
  std::string pageMessage;
};

// What the call did, for the object and for tests.
enum class ExtCallOutcome { Refused, NotSupported, ResultsRead, PageWritten, SubRequestAnswered };

struct ExtCallResult {
  state::BeaconStatus status;
  ExtCallOutcome outcome = ExtCallOutcome::Refused;
  int route = 0;
};

inline constexpr double kExpiredDate = 35448.525185185;  // 18 January 1997, 12:36:16

ExtCallResult GetExtPropertiesEx(ExtCallState& state, const ExtCallArgs& args);

// The pop-up test's own page (vnspc=1).
extern const std::string_view kPopupPage;

// The server's bias from UTC in minutes (UTC minus local time), daylight bias included.
int ServerBiasMinutes(std::time_t when);

}  // namespace qm::component::clienttest
