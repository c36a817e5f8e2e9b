// The editor's fixed texts for the registry module and the options dialog: message box texts and
// titles, captions, and the notes on the cache. Texts the dialog builds around a value are split at
// the value.
#pragma once

#include <string_view>

namespace qm::editor::text {

// Registry module.
inline constexpr std::string_view kRegistryErrorTitle = "Registry error";
inline constexpr std::string_view kErrorNumber = "Error #";
inline constexpr std::string_view kOpenForUpdating = " trying to open key ";
inline constexpr std::string_view kForUpdatingNotify = " for updating.  Please notify ";
inline constexpr std::string_view kAutoCreate = " trying to auto create key ";
inline constexpr std::string_view kAutoCreateNotify = ". Please notify ";
inline constexpr std::string_view kAfterCreatingNotify = " after creating it. Please notify ";
// A write the store refused once the key was open (reported too, so that no write is lost unseen).
inline constexpr std::string_view kWriteValue = " trying to write value ";
inline constexpr std::string_view kWriteValueOfKey = " of key ";
inline constexpr std::string_view kWriteValueNotify = ". Please notify ";

// Options dialog.
inline constexpr std::string_view kOptionsCaption = " Vantora Preferences and Options";
inline constexpr std::string_view kWizardTitle = "Please finish with Setup Wizard";
inline constexpr std::string_view kWizardText =
    "Please finish making your changes to the previous tab.  Once you have finished running the Setup Wizard, "
    "you can return here to make any other desired changes by choosing \"Preferences and Options\" from the "
    "Special menu.";
inline constexpr std::string_view kNewSettingsTitle = "New settings";
inline constexpr std::string_view kNewSettingsText =
    "Please note that your changes to the Vantora Reports options and database settings will not take effect "
    "until the web host is restarted.";
inline constexpr std::string_view kBrowsersOut = "/browsers.out";
inline constexpr std::string_view kReportsLogs = "/reports/logs";
inline constexpr std::string_view kDefaultPasswordFile = "/reports/vrws.password";

// Fields OK refuses before it writes anything.
inline constexpr std::string_view kInvalidValueTitle = "Invalid value";
inline constexpr std::string_view kCacheFieldPrefix = "\"";
inline constexpr std::string_view kCacheFieldSuffix = "\" must be a whole number from 0 to 2147483647.";
inline constexpr std::string_view kVersionFieldSuffix = "\" must be a whole number from -32768 to 32767.";

// The component's log file, checked by OK while logging is on: the component refuses to run with a log
// file it cannot open, so every page that creates it would fail.
inline constexpr std::string_view kLogFileTitle = "Log file cannot be written";
inline constexpr std::string_view kLogFileText = "The web host's account \"";
inline constexpr std::string_view kLogFileMiddle = "\" cannot create or append to the log file ";
inline constexpr std::string_view kLogFileTail =
    ".  Every page that uses Vantora would fail with this setting.  Please name a log file in an existing folder "
    "that this account may write, or turn the logging of user agents off.";

// The reports service's log folder, made by OK when it is missing.
inline constexpr std::string_view kServiceLogFolderTitle = "Log folder not created";
inline constexpr std::string_view kServiceLogFolder =
    "The reports service will write its logs into its installation folder instead, because this folder could not "
    "be made or given to the web host's account: ";

// The password file.
inline constexpr std::string_view kPasswordFileTitle = "Reports database password";
inline constexpr std::string_view kPasswordFileNotWritten = "The password could not be written to the file ";
inline constexpr std::string_view kPasswordFileNoAccount = "The account \"";
inline constexpr std::string_view kPasswordFileNoAccountTail =
    "\" that runs the web host does not exist, so the password file cannot be given to it: ";
inline constexpr std::string_view kPasswordFileNotGiven = "The password file ";
inline constexpr std::string_view kPasswordFileNotGivenMiddle = " could not be given to the account \"";
inline constexpr std::string_view kPasswordFileNotGivenTail =
    "\" that runs the web host. The reports service reads only a file of its own account: give the file to "
    "that account (chown), or run the editor with the rights to do so, and press OK again.";

// Cache tab.
inline constexpr std::string_view kCacheRecommendTitle = "Cache recommendations";
inline constexpr std::string_view kCacheRecommendPrompt =
    "How many visitors are typically on your site at any given time?";
inline constexpr std::string_view kCacheTipsCaption = " Important notes on Quelmar Rapidstore(tm) ";
inline constexpr std::string_view kCacheTips =
    "* Rapidstore takes memory for its cache as visitors arrive and gives it back as entries expire, up to the "
    "amount in the maximum memory field.\r\n\r\n"
    "* When the component is used by web applications that run in their own processes (isolated processes), "
    "each such process keeps a cache of its own: the memory used is then the maximum times the number of "
    "these processes.\r\n\r\n"
    "* Web applications that share one process share one cache, and their memory use does not multiply.\r\n\r\n"
    "* The recommendation is based on a 12-hour cache, which has proved a good period. For a less aggressive "
    "cache that uses less memory, halve all recommended numbers (a 6-hour cache) or more.\r\n\r\n"
    "* A well configured cache reaches a hit ratio of 85% or more. The component's cache properties (hits, "
    "total hits, size, peak size, entries and clean-ups) expose its statistics for monitoring and tuning.";

}  // namespace qm::editor::text
