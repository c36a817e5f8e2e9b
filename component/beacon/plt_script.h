// The page-load-time script: the eligibility test, the reports address of the hit, the state cookie
// "vantoplt" and the script PltHead writes into a page's head, which times the page in the browser and
// at its load event requests one image whose query is the page-load-time hit. Pure functions over the
// object's values and PltSettings; the browser object supplies the request's values and writes the result.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "component/core/property_records.h"
#include "component/beacon/beacon_messages.h"
#include "component/state/plt_settings.h"

namespace qm::component::beacon {

// Whether the visitor's browser can run the script (IE 6+ on Windows, Firefox 1+, Chrome 5+, Safari 4+, or
// any Gecko browser built after 20060200).
bool IsPltEligible(const core::CPropvalues& values);

// The reports address of the hit. True on failure, with `message` set and `address` untouched.
// `httpsVariable` is the request's server variable HTTPS, read only when the request pass has not run.
bool BuildReportsUrl(const state::PltSettings& settings, bool refreshed, bool sslActive, std::string_view httpsVariable,
                     std::string_view reportsServiceUrl, std::string& address, std::string& message);

// The whole script element for the page's head.
void BuildPltHeadScript(std::string& script, const state::PltSettings& settings, std::string_view userId,
                        std::string_view sessionId, std::string_view reportsAddress, std::string_view stateCookie);

// Appends a script element holding the cookie functions with the domain override filled in (the client
// test page places it in its head).
void BuildCookieDomainScript(std::string_view domainOverride, std::string& script);

// The body attributes of the client test page that mark the visitor's leaving it in the state cookie.
std::string GetPltBodyAttributes();

// The value of one name=value pair of an "&"-separated text; false (and an empty value) when absent.
bool GetCookieValue(std::string_view text, std::string_view name, std::string& value);
// Only ASCII letters, digits, "-" and ".".
std::string KeepDomainChars(std::string_view text);
// The user-data part of the hit: &udi1..3, &udd1..3, &uds1..5.
std::string BuildUserDataQuery(const state::PltSettings& settings);

// The keys of the page-load-time hit, in the order the script writes them.
inline constexpr std::array<std::string_view, 19> kPageLoadHitKeys = {
    "hittype", "debugstr", "latency", "intra", "u",    "s",    "p",    "udi1", "udi2",  "udi3",
    "udd1",    "udd2",     "udd3",    "uds1",  "uds2", "uds3", "uds4", "uds5", "pltver"};
inline constexpr std::string_view kPltFormatVersion = "104";
inline constexpr std::string_view kPltStateCookie = "vantoplt";

// The script texts (created with the library, never changed).
std::string_view PltCookieScript();
std::string_view PltBeaconScript();

}  // namespace qm::component::beacon
