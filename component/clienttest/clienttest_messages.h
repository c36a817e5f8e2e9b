// The client test's fixed texts: the messages GetExtPropertiesEx and the page builders report, in one
// place so that the code and the tests quote the same words.
#pragma once

#include <string_view>

namespace qm::component::clienttest::msg {

inline constexpr std::string_view kNotLoaded =
    "The Vantora object must be initialized before calling the GetExtPropertiesEx method.";
inline constexpr std::string_view kNoContext =
    "The Vantora GetExtPropertiesEx method is only available when used with ASP (no ASP context is "
    "available).";
inline constexpr std::string_view kNoSelection =
    "Before calling the GetExtPropertiesEx method you need to call the SetExtProperties method to "
    "indicate which properties you want this method to check for.  See the documentation on "
    "SetExtProperties for details.";
inline constexpr std::string_view kTooLate =
    "Unable to execute GetExtPropertiesEx method. The call to this method must occur in your script "
    "before any HTML tags have are sent from your script.";
inline constexpr std::string_view kFontsAll =
    "Checking 'all' fonts requires you set the requestType parameter to 3 (POST requestType) when "
    "calling GetExtPropertiesEx to accomodate a large font list that may be returned to the server.";
inline constexpr std::string_view kBadRequestType =
    "Invalid requestType parameter specified. A value of 0, 1, 2, or 3 must be specified.";
inline constexpr std::string_view kReadResultsCookie = "Error reading results cookie from GetExtPropertiesEx";
inline constexpr std::string_view kPopupWrite = "Error writing dynamic popup script to browser in GetExtPropertiesEx";
inline constexpr std::string_view kPopupEnd =
    "Error ending response after writing popup script to browser in GetExtPropertiesEx";
inline constexpr std::string_view kBroadbandNotLoaded = "The broadband test image is not loaded.";
inline constexpr std::string_view kBroadbandWrite =
    "Error writing dynamic broadband test image to browser in GetExtPropertiesEx";
inline constexpr std::string_view kBroadbandFlush =
    "Error flushing response after writing broadband image to browser in GetExtPropertiesEx";
inline constexpr std::string_view kBroadbandEnd =
    "Error ending response after writing broadband image to browser in GetExtPropertiesEx";
inline constexpr std::string_view kPreflightHeader = "Error setting Access-Control-Allow-Origin header.";
inline constexpr std::string_view kPreflightEnd =
    "Error ending response after writing Access-Control-Allow-Origin header.";
inline constexpr std::string_view kFormFields = "Error enumerating form fields in GetExtPropertiesEx method.";
inline constexpr std::string_view kPageWrite = "Error writing script to browser in GetExtPropertiesEx";
inline constexpr std::string_view kPageEnd = "Error ending response in GetExtPropertiesEx";
inline constexpr std::string_view kEraseResults = "Unable to erase vnResults cookie in GetExtPropertiesEx";
inline constexpr std::string_view kEraseSession = "Unable to erase vnCookieSess cookie in GetExtPropertiesEx";
inline constexpr std::string_view kNoPorts =
    "You must set the PortsToCheck property to a comma separated list of ports to be checked prior to "
    "calling this method.";
inline constexpr std::string_view kPortsTooLong = "PortsToCheck property exceeds maximum length of 999 bytes.";
inline constexpr std::string_view kNoCustomPlugin =
    "No value set for ExtPropCustomPluginID property. This value must be set when specifying "
    "Plugin_Custom in call to SetExtProperties.";
inline constexpr std::string_view kNoFonts =
    "You must set the FontsToCheck property to a comma separated list of font names to be checked prior "
    "to calling this method.";
inline constexpr std::string_view kBlankFont = "One or more specified font names were blank strings.";
// PortsToCheck with a piece that is not a number: before and after the piece.
inline constexpr std::string_view kBadPortBefore = "PortsToCheck contains an invalid port number (\"";
inline constexpr std::string_view kBadPortAfter = "\").  This property must contain only digits separated by commas.";
// The server refused to encode the referrer: the code in decimal and the referrer follow.
inline constexpr std::string_view kEncodeBefore = "GetExtProperties error ";
inline constexpr std::string_view kEncodeMiddle = " while attempting to Encode the following string: ";

}  // namespace qm::component::clienttest::msg
