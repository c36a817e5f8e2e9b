// The English messages of extended-property selection, the cookie test, the statistics hit and the
// page-load-time script, in one place. Texts that name a token are built from a prefix and a suffix.
#pragma once

#include <string_view>

namespace qm::component::beacon {

namespace msg {

// Extended-property selection.
inline constexpr std::string_view kNotInitialized =
    "The Vantora object must be initialized before calling this method.";
inline constexpr std::string_view kSetAfterGetExt =
    "You may not call SetExtProperties after GetExtPropertiesEx has been called. To test multiple extended "
    "properties, first call SetExtProperties to for all tests to be performed, then call GetExtPropertiesEx.";
inline constexpr std::string_view kNotAKeywordSuffix =
    "\" is not a valid keyword for this method.  Please consult the Vantora documentation.";

// The cookie test.
inline constexpr std::string_view kCookiesCollection =
    "Error getting cookies collection from request object in GetExtPropertiesEx";
inline constexpr std::string_view kHeadersSent =
    "The GetExtPropertiesEx method must be called before you send the <HTML> tag back to the browser. Use "
    "Response.Buffer = True if need be.";
inline constexpr std::string_view kPermCookieItem = "Error getting cookie item from GetExtProperties cookie check:1";
inline constexpr std::string_view kSessCookieItem = "Error getting cookie item from GetExtProperties cookie check:2";
inline constexpr std::string_view kPermExpiry = "Vantora was unable to set the expiration date for this cookie test.";
inline constexpr std::string_view kPermDomain = "Vantora was unable to set the domain for this cookie test.";
inline constexpr std::string_view kPermValue = "Cookie detector unable to set perm cookie.";
inline constexpr std::string_view kSessDomain = "Vantora was unable to set the domain for this session cookie test.";
inline constexpr std::string_view kSessValue = "Vantora unable to set session cookie.";
inline constexpr std::string_view kWriteCookieCollection =
    "Error getting cookies collection from request object in writeCookie";
inline constexpr std::string_view kWriteCookieItem = "Error getting cookie item from writeCookie";
inline constexpr std::string_view kWriteCookieExpiry =
    "The writeCookie function was unable to set the expiration date.";
inline constexpr std::string_view kWriteCookieDomain =
    "Vantora [writecookie] was unable to set the domain for this cookie test.";
inline constexpr std::string_view kWriteCookieValue = "Unable to write cookie in writeCookie";

// The statistics hit.
inline constexpr std::string_view kNoReportsService =
    "To use the logging and reporting features you need to configure Vantora with the Vantora Reports Web "
    "Service URL.  To configure this option open the Vantora Editor on this server, choose Preferences and "
    "Options from the main menu, then select the Reporting Options tab. You will then need to restart your web "
    "services for this change to take affect.";
inline constexpr std::string_view kNotLoggableSuffix = "\" is not recognized as a property available for logging.";
inline constexpr std::string_view kCountryFailedPrefix =
    "While trying to use Landmora to obtain the visitor's country code to be logged, the following error was "
    "encountered with Landmora (not Vantora): \"";
inline constexpr std::string_view kCountryFailedSuffix =
    "\". Please take corrective action or use the VN Editor to unselect the Country property from the list of "
    "properties to be logged.";
inline constexpr std::string_view kStatsWriteFailed = "Unable to write image tag to browser for Vantora Reports.";
// The debug log's line for a custom property left out of the hit.
inline constexpr std::string_view kCustomLeftOutPrefix = "LogData: \"";
inline constexpr std::string_view kCustomLeftOutSuffix =
    "\" is a custom property and cannot be logged; it is left out of the statistics hit.";

// The page-load-time script.
inline constexpr std::string_view kPltNotInitialized =
    "The Vantora object must be initialized before calling the PltHead method.";
inline constexpr std::string_view kPltNoContext =
    "The PltHead method is only available when used with ASP (no ASP context is available).";
inline constexpr std::string_view kPltNoServer =
    "No location for the VRWS server was specified. This must be set globally or by using the PLTVRWSUrl or "
    "PLTVRWSUrlComplete property prior to calling this method.";
inline constexpr std::string_view kPltNoResponse =
    "Cannot write to Response object from PltHead because it is not initialized.";
inline constexpr std::string_view kPltWriteFailed = "Unable to write output to browser from PltHead.";

}  // namespace msg

}  // namespace qm::component::beacon
