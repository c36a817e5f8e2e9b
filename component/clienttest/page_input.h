// Everything the client test page is built from, gathered once from the request, the object and the
// options by GetExtPropertiesEx, and the hooks through which other areas add their blocks (the
// connection speed tests, the page-load-time pieces). The page builders read only this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "component/state/browser_obj_options.h"
#include "component/core/property_records.h"
#include "component/state/loaded_definitions.h"
#include "component/state/beacon_status.h"
#include "component/beacon/browser_classes.h"

namespace qm::component::clienttest {

struct PageInput;

// The connection speed tests' scripts. Each chain script ends by running `next`, the call that follows
// it in the test chain. A failure (with its message) ends GetExtPropertiesEx before anything is written.
class SpeedTestScripts {
 public:
  virtual ~SpeedTestScripts() = default;
  // The progressive download test: defines vantoCSTest(), sets vnkbps and vnlat.
  virtual state::BeaconStatus downloadScript(const PageInput& page, std::string_view next,
                                             std::string& script) const = 0;
  // The upload test: defines vantoUSTest(), sets vnus and vnul.
  virtual state::BeaconStatus uploadScript(const PageInput& page, std::string_view next, std::string& script) const = 0;
  // The in-page download test (not part of the chain): sets vnkbps while the page loads.
  virtual state::BeaconStatus inPageScript(const PageInput& page, std::string& block) const = 0;
  // The longest time in ms the two chain tests may take together, for the chain's watchdog.
  virtual std::int64_t chainTimeLimitMs(const PageInput& page, bool download, bool upload) const = 0;
};

// Stand-ins used until a speed-test implementation is given: each chain test reports -1 ("timed out")
// and runs the next test at once; the in-page test is not written.
const SpeedTestScripts& placeholderSpeedTests();

struct PageInput {
  int route = 1;  // 1 results cookie, 2 query string, 3 posted form
  std::uint64_t maskA = 0;
  std::uint64_t maskB = 0;
  core::BrowserClasses classes;
  const core::CPropvalues* values = nullptr;    // the visitor's values (Majorver, Version, Platform ...)
  state::BrowserObjOptions* options = nullptr;  // ExtPropTimeout is resolved in place
  std::string userAgent;
  std::string pageUrl;
  std::string queryString;  // QUERY_STRING, ":" already replaced where the page needs it
  bool isPost = false;
  bool https = false;           // the HTTPS server variable is "on"
  std::string referrer;         // HTTP_REFERER without post-back keys (bit 10 only)
  std::string referrerEncoded;  // the same through Server.URLEncode
  std::string hiddenFields;     // route 3 on a posted page: the page's own form fields
  std::string fieldQuery;
  std::string bddVersion;
  int serverBiasMinutes = 0;     // UTC minus local time, daylight bias included
  std::uint32_t nowSeconds = 0;  // cache-busting number of the port probes
  std::shared_ptr<const state::SpeedTestData> speedData;
  std::string bodyTag;
  std::string pageTitle;
  std::string pageMessage;
  // Page-load-time pieces (written only when eligible).
  bool pltEligible = false;
  std::string pltBodyAttributes;
  std::string pltCookieDomainScript;
  const SpeedTestScripts* speed = nullptr;  // null: placeholderSpeedTests()

  const core::CPropvalues& v() const { return *values; }
  const state::BrowserObjOptions& opt() const { return *options; }
  bool a(int bit) const { return (maskA >> bit) & 1U; }
  bool b(int bit) const { return (maskB >> bit) & 1U; }
  const SpeedTestScripts& speedTests() const { return speed ? *speed : placeholderSpeedTests(); }
};

}  // namespace qm::component::clienttest
