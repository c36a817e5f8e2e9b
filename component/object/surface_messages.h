// The fixed texts of the browser object's automation surface: the messages of the read-only properties,
// the service methods and the country component, with the settings they name. The options' messages
// stay with their rows in state/browser_obj_options.cpp; the loader's and the object's own texts are in
// component_messages.h.
#pragma once

#include <string_view>

namespace qm::component::object {

namespace msg {
// Read-only properties and their methods.
inline constexpr std::string_view kFontsToCheckTooLong = "FontsToCheck property exceeds maximum size of 4096 bytes.";
inline constexpr std::string_view kFontTestNotRun =
    "You must call GetExtPropertiesEx to test fonts before calling this method.";
inline constexpr std::string_view kBadFontName =
    "Font name to check cannot be blank, must be less than 100 characters, and cannot contain commas. Only one "
    "font name should be passed into this method.";
inline constexpr std::string_view kDataFileNameTooLong =
    "The file name passed is greater than the maximum allowable size (_MAX_PATH).";
inline constexpr const char* kDataFileMethodNotFound = "Can not find specified browser definition data file %s";
inline constexpr const char* kDataFileMethodAccessDenied = "Inadequate permissions to read %s";
inline constexpr const char* kDataFileMethodPathNotFound = "Path for %s not found.";
inline constexpr const char* kDataFileMethodOtherError = "Error %d when trying to validate %s .";

// The country component.
inline constexpr std::string_view kMakerWebAddress = "www.quelmar.com";  // a setting
inline constexpr std::string_view kCountryNotRegistered1 =
    "Unable to create instance of Quelmar.CountryObj (class not registered error). It appears that the Landmora "
    "component (available separately from Vantora) is not installed. To use the Country property, be sure that "
    "you have the Quelmar Landmora product";
inline constexpr std::string_view kCountryNotRegistered2 = " (available from ";
inline constexpr std::string_view kCountryNotRegistered3 = ") properly installed, then retry.";
inline constexpr std::string_view kCountryCreateFailed =
    "While trying to create an instance of the Landmora component to obtain the visitor's country code, the "
    "following error was encountered with Landmora (not Vantora): ";
inline constexpr std::string_view kCountryInitializeFailed =
    "While trying to call the Initialize method of the Landmora component to obtain the visitor's country code, "
    "the following error was encountered with Landmora (not Vantora): ";
inline constexpr std::string_view kNoIpAddress = "Error obtaining IP address.";

// Reverse look-up.
inline constexpr const char* kGetNameInfoFailed = "getnameinfo failed with error # %ld\n";

// Download-time estimates.
inline constexpr std::string_view kSpeedTestNotRun =
    "You must call GetExtPropertiesEx to test the connection speed prior to calling this method.";
inline constexpr std::string_view kNullFileName = "The argument specified for the file name may not be null.";
inline constexpr const char* kEstimateNotFound = "N/A: Can not find \"%s\"";
inline constexpr const char* kEstimateAccessDenied =
    "N/A: Inadequate permissions to read file \"%s\".  Be sure the IUSR_xxx account has read permissions this file "
    "and try again.";
inline constexpr const char* kEstimatePathNotFound = "N/A: Path specified in \"%s\" is not valid.";
inline constexpr const char* kEstimateOtherError = "N/A:\tError %d trying to access %s";

// Members kept for compatibility.
inline constexpr std::string_view kCookieDetectorGone =
    "The CookieDetector was deprecated and no longer available. Use the GetExtPropertiesEx and CookiesEnabled "
    "property instead.";
inline constexpr std::string_view kGetExtPropertiesGone =
    "The GetExtProperties was deprecated and no longer available. Use the GetExtPropertiesEx method instead.";
inline constexpr std::string_view kSpeedDetectorGone =
    "The SpeedDetector was deprecated and no longer available. Use the GetExtPropertiesEx and ConnectionSpeed or "
    "Broadband methods instead.";
inline constexpr std::string_view kNoPerfmon =
    "You are using a Vantora build without support for performance monitoring (only available under Windows "
    "NT/2000).  Therefore this method is unavailable.";

// The answer of a name that matches no property.
inline constexpr std::string_view kUndefined = "Undefined";
}  // namespace msg

}  // namespace qm::component::object
