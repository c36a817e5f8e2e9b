// The statistics hit: the query of chosen properties under their statistics keys, the page's user data
// and the visitor's identifiers, and the 1x1 image tag that carries it to the reports service. The keys
// and value kinds come from the core's one table of built-in properties (builtin_properties.h). Every
// value placed into the address is URL-encoded (texts always, the address and the country included), so
// text from the request can neither leave the tag nor add keys to the hit. Also UrlEncode, the object's
// URL-encoding through the page's server object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "component/core/property_records.h"
#include "component/beacon/beacon_messages.h"
#include "component/state/beacon_status.h"
#include "platform/pages/page_objects.h"

namespace qm::component::beacon {

// Appends the server object's URL-encoding of `text` to `out`; nothing without a server object (S_OK) or
// when the encoding fails (its code).
[[nodiscard]] HRESULT UrlEncode(IServer* server, std::string_view text, std::string& out);

inline constexpr std::int32_t kLogDataIntNotGiven = -999991;

// User-data keys of the statistics hit, in the order they are written.
inline constexpr std::array<std::string_view, 5> kStatsUserTextKeys = {"vnud", "vnu2", "vnu3", "vnu4", "vnu5"};
inline constexpr std::array<std::string_view, 3> kStatsUserIntKeys = {"udi1", "udi2", "udi3"};
inline constexpr std::string_view kStatsSessionKey = "s";
inline constexpr std::string_view kStatsUserKey = "u";
// CookiesEnabled writes its own key and this second one (the permanent-cookie outcome).
inline constexpr std::string_view kStatsCookiePermKey = "vncf";

// Every key a statistics hit can carry: the statistics keys of the loggable built-in properties, the
// cookie pair's second key, the user data and the identifiers.
std::vector<std::string_view> StatisticsHitKeys();

// What the hit reads of the object besides its record.
struct StatsHitSources {
  const core::CPropvalues* values = nullptr;
  // URL-encoding of one value (empty when it cannot be made).
  std::function<std::string(std::string_view)> urlEncode;
  // The computed getters. country: S_OK with the code, or a failure whose message is the description of
  // the error info the getter left.
  std::function<state::BeaconStatus(std::string& code)> country;
  std::function<double()> winInstallerMinVer;
  std::function<std::string()> fontsInstalled;
  std::function<bool()> xmlHttpRequest;
  // True for the lower-case name of a custom property of the loaded definitions.
  std::function<bool(std::string_view)> isCustomProperty;
  // Reports a name that is left out of the hit.
  std::function<void(std::string_view)> debugLog;
};

// LogData's arguments after the object resolved the identifiers.
struct StatsHitArgs {
  std::array<std::string, 5> userData;  // userData .. userData5
  std::array<std::int32_t, 3> userInts = {kLogDataIntNotGiven, kLogDataIntNotGiven, kLogDataIntNotGiven};
  std::string sessionId;
  std::string userId;
};

// The list of properties to log: LogDataProperties lower-cased when set, else the default list.
std::string StatisticsPropertyList(std::string_view logDataProperties, std::string_view reportProperties);

// Builds the query (without its leading "&"). A failure leaves `query` empty. A custom property of the
// definitions is left out and reported through debugLog; any other name that cannot be logged fails with
// E_INVALIDARG.
state::BeaconStatus BuildStatisticsQuery(std::string_view list, const StatsHitSources& sources,
                                         const StatsHitArgs& args, std::string& query);

// The image tag for a query: "https://" when SSLActive, the IE 4+ wrapper, the reports address.
std::string BuildStatisticsTag(std::string_view query, const core::CPropvalues& values,
                               std::string_view reportsServiceUrl);

// The formats of a number as the hit writes them.
std::string FormatHitInteger(std::int32_t value);  // "%d"
std::string FormatHitNumber(double value);         // "%g"
std::string FormatHitWholeNumber(double value);    // "%f" cut at the "."

}  // namespace qm::component::beacon
