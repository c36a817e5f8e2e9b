// The editor program's messages, in one place: the fixed texts of its windows and message boxes (captions,
// titles, hints, questions, notes) and the boxes built from them. Texts that a window builds around a value
// are split at the value; the boxes of the definition editing are a table of ids with "%1", "%2" ... where
// the arguments go. Not here: the code generator's programs (their text is code, not a message).
#pragma once

#include "platform/ui/ui_services.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// ==== Fixed texts, by window: message box texts and titles, captions, hints and notes ==================

namespace qm::editor::text {

// ---- The registry module and the options dialog ----

// Registry module.
inline constexpr std::string_view kRegistryErrorTitle = "Registry error";
// Ends directly at the "#" so that the number follows without a gap. With 5 and the next piece it
// reads "Error #5 trying to open key ".
inline constexpr std::string_view kErrorNumber = "Error #";
// The spaces at both ends belong to the text: the error number stands before it and the key after
// it, and neither brings a space.
inline constexpr std::string_view kOpenForUpdating = " trying to open key ";
// Follows the key and ends with a space, ready for the contact to be notified.
inline constexpr std::string_view kForUpdatingNotify = " for updating.  Please notify ";
// The counterpart of the piece for opening a key, used when the key had to be created; the key's
// name follows it.
inline constexpr std::string_view kAutoCreate = " trying to auto create key ";
inline constexpr std::string_view kAutoCreateNotify = ". Please notify ";
// Continues a sentence about a key that was created but then failed, so it starts with a space and
// not with a full stop.
inline constexpr std::string_view kAfterCreatingNotify = " after creating it. Please notify ";
// A write the store refused once the key was open (reported too, so that no write is lost unseen).
inline constexpr std::string_view kWriteValue = " trying to write value ";
// Joins the value's name to its key: " trying to write value " + "a" + " of key " + "b" reads as
// one sentence. The order is value first, then key.
inline constexpr std::string_view kWriteValueOfKey = " of key ";
// Starts with the full stop that ends the sentence, so the key's name must be passed without
// punctuation.
inline constexpr std::string_view kWriteValueNotify = ". Please notify ";

// Options dialog.
inline constexpr std::string_view kOptionsCaption = " Vantora Preferences and Options";
// Shown with the text below to hold the user on the current tab while the Setup Wizard is still
// running.
inline constexpr std::string_view kWizardTitle = "Please finish with Setup Wizard";
inline constexpr std::string_view kWizardText =
    "Please finish making your changes to the previous tab.  Once you have finished running the Setup Wizard, "
    "you can return here to make any other desired changes by choosing \"Preferences and Options\" from the "
    "Special menu.";
inline constexpr std::string_view kNewSettingsTitle = "New settings";
// Limits the note to the reports and database settings, which take effect only when the web host
// starts again. Other options are not covered by this text.
inline constexpr std::string_view kNewSettingsText =
    "Please note that your changes to the Vantora Reports options and database settings will not take effect "
    "until the web host is restarted.";
// Starts with a slash and so is meant to go behind a folder that does not end in one: "/a" gives
// "/a/browsers.out".
inline constexpr std::string_view kBrowsersOut = "/browsers.out";
// A folder below a base folder, written with a leading slash and without a trailing one, so that a
// file name can be added with a slash of its own.
inline constexpr std::string_view kReportsLogs = "/reports/logs";
// Lies in the same "/reports" folder as the logs, directly and not inside the logs folder.
inline constexpr std::string_view kDefaultPasswordFile = "/reports/vrws.password";

// Fields OK refuses before it writes anything.
inline constexpr std::string_view kInvalidValueTitle = "Invalid value";
// Opens the quotation that either of the two suffixes below closes, so the field's label goes
// between them without quotes: "Size" must be a whole number.
inline constexpr std::string_view kCacheFieldPrefix = "\"";
// The upper limit is 2 to the power of 31 less 1, the largest signed 32-bit number, and negative
// values are excluded. The check that uses this text must keep the same bounds.
inline constexpr std::string_view kCacheFieldSuffix = "\" must be a whole number from 0 to 2147483647.";
// The range of a signed 16-bit number, so 32767 is accepted by this wording and 32768 is not. The
// opening quote comes from kCacheFieldPrefix, although that name speaks of the cache.
inline constexpr std::string_view kVersionFieldSuffix = "\" must be a whole number from -32768 to 32767.";

// The component's log file, checked by OK while logging is on: the component refuses to run with a log
// file it cannot open, so every page that creates it would fail.
inline constexpr std::string_view kLogFileTitle = "Log file cannot be written";
// First of three pieces that enclose two values: the account goes after this one, the log file
// after the middle one. Swapping the values would still give a readable but false sentence.
inline constexpr std::string_view kLogFileText = "The web host's account \"";
// Closes the quote around the account. The file that follows is not quoted, so the tail's full
// stop comes directly after its path.
inline constexpr std::string_view kLogFileMiddle = "\" cannot create or append to the log file ";
// Gives two ways out, another file or no logging, since the setting as it stands would make the
// pages fail.
inline constexpr std::string_view kLogFileTail =
    ".  Every page that uses Vantora would fail with this setting.  Please name a log file in an existing folder "
    "that this account may write, or turn the logging of user agents off.";

// The reports service's log folder, made by OK when it is missing.
inline constexpr std::string_view kServiceLogFolderTitle = "Log folder not created";
// The folder's path comes last, after the colon, so it needs no closing piece. The text tells the
// user the consequence first: the logs go to the installation folder.
inline constexpr std::string_view kServiceLogFolder =
    "The reports service will write its logs into its installation folder instead, because this folder could not "
    "be made or given to the web host's account: ";

// The password file.
inline constexpr std::string_view kPasswordFileTitle = "Reports database password";
// Covers a failed write; the other password file messages below are about handing a written file
// to the web host's account.
inline constexpr std::string_view kPasswordFileNotWritten = "The password could not be written to the file ";
// Opens a quote that the tail below closes after the account's name. This pair is for an account
// that does not exist at all.
inline constexpr std::string_view kPasswordFileNoAccount = "The account \"";
inline constexpr std::string_view kPasswordFileNoAccountTail =
    "\" that runs the web host does not exist, so the password file cannot be given to it: ";
// Used when the account exists but giving the file away failed. The file goes after this piece and
// the account after the middle one, the reverse of the order in the missing-account message.
inline constexpr std::string_view kPasswordFileNotGiven = "The password file ";
inline constexpr std::string_view kPasswordFileNotGivenMiddle = " could not be given to the account \"";
// Explains why the owner matters: the reports service reads only a file of its own account, so a
// file left with the editor's user would not be used. Pressing OK again repeats the step once the
// cause is removed.
inline constexpr std::string_view kPasswordFileNotGivenTail =
    "\" that runs the web host. The reports service reads only a file of its own account: give the file to "
    "that account (chown), or run the editor with the rights to do so, and press OK again.";

// Cache tab.
inline constexpr std::string_view kCacheRecommendTitle = "Cache recommendations";
// Asks for the number on which the recommended cache values are based, so the answer is expected
// to be a count of visitors at one moment and not per day.
inline constexpr std::string_view kCacheRecommendPrompt =
    "How many visitors are typically on your site at any given time?";
inline constexpr std::string_view kCacheTipsCaption = " Important notes on Quelmar Rapidstore(tm) ";
// The items are separated by blank lines made of CRLF pairs. The memory rule is a multiplication:
// a maximum of 50 with 4 isolated processes means up to 200 in total, while applications sharing
// one process stay at 50. Going from a 12-hour cache to a 6-hour one means halving all recommended
// numbers.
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

// ---- The Reporting Options tab, the web-directory dialog and the properties-to-log dialog ----

// The web-directory dialog.
inline constexpr std::string_view kWebDirCaption = " Select qmweb Web Virtual Directory";
inline constexpr std::string_view kWebDirPermissionError =
    "Permission error. One possible cause is that you are running under Vista or Windows Server 2008 with UAC and "
    "do not have elevated privileges. Try exiting this program and relauching it using the Run As Administrator "
    "options.";
// For an error with no better explanation; a refusal of access has the longer text above, which
// tells the user what to try.
inline constexpr std::string_view kWebDirUnexpected = "Unexpected error trying to load web directories form";
inline constexpr std::string_view kWebDirNoDisplay = "Unable to display web directories";
// No site to choose from, on a fresh installation: said with what to do, not as an error.
inline constexpr std::string_view kWebDirNoSiteTitle = "No web site configured";
// Ends with a space so that the configuration file's path follows. One of the two endings below
// then says what is wrong with that file, and the remedy comes after it.
inline constexpr std::string_view kWebDirNoSite =
    "No web site is configured for the web host (qmweb) yet: its configuration file ";
// The ending for a file that is not there. With kWebDirNoSiteInFile it forms a pair of which one
// is used.
inline constexpr std::string_view kWebDirNoSiteFile = " does not exist.";
// The ending for a file that exists but lists no site; the remedy is the same in both cases, a
// site added to the file.
inline constexpr std::string_view kWebDirNoSiteInFile = " declares no site.";
// Begins with two carriage returns, so it forms its own paragraph behind either ending. It offers
// two ways on: declare a site and press Select again, or type the folder by hand.
inline constexpr std::string_view kWebDirNoSiteRemedy =
    "\r\rTo choose a directory here, add a site to that file (a '[site NAME]' line followed by the site's "
    "'root = FOLDER' line) and press 'Select' again. Or type the folder that is to run the Reports Web Service "
    "in the box beside the 'Select' button.";
inline constexpr std::string_view kWebDirNoLocate = "Unable to locate virtual directory";
inline constexpr std::string_view kWebDirPermissionFailed = "Unable to checking or set web directory permissions";
// Ends with a space because the name of what is to be selected follows.
inline constexpr std::string_view kPressSelectFor = "Press 'Select' for ";
// Title of a question with three answers, so the box needs Yes, No and Cancel: Yes adds the
// permission, No keeps the choice and leaves the change to the user, and Cancel goes back to
// picking.
inline constexpr std::string_view kExecuteRequiredTitle = "Execute permissions required";
// Adapted: the web host's permissions are lines of its configuration file, not a management console.
inline constexpr std::string_view kExecuteRequired =
    "This virtual directory does not have execute permissions which are required to run the VN Reports Web "
    "Service.  Do you want Vantora  to add execute permissions to this virtual directory for you?\r\r"
    "If so, click 'Yes'.  Otherwise, to keep this selection but make the permission change yourself in the web "
    "host's configuration file (qmweb.conf, an 'extensions' line for this folder) click 'No', or click 'Cancel' to "
    "pick another virtual directory. Note: You can also add a folder dedicated to the Reports service to that "
    "file (a 'folder' line), then return here to choose that directory.";
// Title of the note for a user who answered No to the question above: the choice is kept, but the
// service stays silent until the line is added.
inline constexpr std::string_view kReminderTitle = "Reminder";
// Adapted as the text above.
inline constexpr std::string_view kReminder =
    "Your directory choice has been saved for you.\r\rPlease add an 'extensions' line for this directory to the web "
    "host's configuration file (qmweb.conf) now to enable execute permissions on this directory.  You must do so "
    "before the Reports Service will respond to any requests and record "
    "statistics.\r\rIf you wish to have Vantora make this permission change for you, or to choose a different "
    "virtual directory, press the 'Select' button again on the next screen.";

// A move of the service: the copy in the folder it left.
inline constexpr int kServiceAnswerPatienceMs = 15000;
// Title for the case in which the new copy did not answer, so the old one was left in place and
// keeps serving.
inline constexpr std::string_view kOldServiceKeptTitle = "Earlier Reports Web Service kept";
inline constexpr std::string_view kOldServiceKept =
    "The Vantora Reports Web Service did not answer in its new folder, "
    "so the earlier copy in ";
// Follows the earlier folder's path. The order in the text matters: first the new folder must
// answer, and only then may the earlier copy and its line be removed, or no copy would serve the
// pages.
inline constexpr std::string_view kOldServiceKeptTail =
    " still serves the pages.  Check that the web host may run the service in the new folder; once it answers "
    "there, remove the earlier copy and its 'extensions' line from the web host's configuration file.";
// Ends with a colon and a space, so the path or the reason can be put directly behind it.
inline constexpr std::string_view kOldServiceNotRemoved = "The earlier copy of the service could not be removed: ";
// Covers the opposite outcome of the text above: the earlier copy is gone, yet its address was not
// confirmed as retired. Silence counts as unconfirmed, just like an answer, which is why the text
// lists both and asks for a restart. The folder or address follows at the end.
inline constexpr std::string_view kOldServiceStillAnswers =
    "The earlier copy of the service was removed, but the web host did not confirm in time that its earlier "
    "address no longer runs it: it still answered there, or did not answer at all (it may be busy, or it has "
    "not reread its configuration file).  Pages that use the earlier address may still reach it.  Restart the "
    "web host to retire the service's earlier address in ";

// The Reporting Options tab.
inline constexpr std::string_view kExampleHost = "www.example.com";
// A sample that is clearly no real server, so it can be told apart from an address the user typed.
inline constexpr std::string_view kInvalidCharacterTitle = "Invalid character";
inline constexpr std::string_view kInvalidCharacter =
    "Please do not use any '/' characters when specifying the web address of this server. This field should only "
    "contain the base web address of your web server - for example www.example.com.\r\rYou should however be sure "
    "this information is present in the VN Reports Web Service URL field at the bottom of this form. The '/' "
    "character any any path specified here has been removed for you.";
inline constexpr std::string_view kInvalidDirFormatTitle = "Invalid format for directory name";
// The directory goes between this piece and its tail, without quotes; the tail starts with the
// full stop.
inline constexpr std::string_view kInvalidDirFormat = "An error occurred while attempting to validate the directory ";
inline constexpr std::string_view kInvalidDirFormatTail =
    ".  It appears as though this is not an allowable directory name or format.  Please check your input carefully "
    "for any typos and try again.";
inline constexpr std::string_view kDirMissingTitle = "Directory does not exist";
// Opens a parenthesis that both tails below close, so the directory goes in between. Which tail is
// used depends on the field: the service's folder or the log folder.
inline constexpr std::string_view kDirMissing = "The directory specified (";
// The tail for the service's folder, so it adds the need for execute permissions and the Select
// button, which the log folder's tail does not mention.
inline constexpr std::string_view kWebDirMissingTail =
    ") does not exist.  Please enter a valid directory on your web server configured to allow execute permissions "
    "or press the 'Select' button to pick from a list.  Or leave this field blank if you wish to set this later.";
// The tail for the log folder: here an existing folder is enough, and the field may stay blank.
inline constexpr std::string_view kLogDirMissingTail =
    ") does not exist.  Please enter a valid directory or leave this field blank if you wish to set this later.";
inline constexpr std::string_view kCheckPermissionsTitle = "Check required permissions";
// Ends with "maps to " because the directory follows and the tail goes on with its permissions.
inline constexpr std::string_view kCheckPermissions = "Please make sure that the virtual web site which maps to ";
// Adapted as the texts of the web-directory dialog above.
inline constexpr std::string_view kCheckPermissionsTail =
    " has permissions to run both scripts and executables.  Otherwise the web host will not be able to load the "
    "Vantora Reports Web Service and no statistics will be logged.\r\rYou can check these permissions in the web "
    "host's configuration file (qmweb.conf, the 'extensions' lines), or alternatively you can press the 'Select' "
    "button to the right of this field.  Doing so "
    "will allow you to pick from a list of virtual directories so Vantora can verify these permissions for you.";
// A help topic's number, kept beside the text because these boxes are not rows of the message
// table, where the topic is a field of the row.
inline constexpr int kCheckPermissionsHelp = 1057;
inline constexpr std::string_view kErrorOccurredTitle = "Error occurred";
// Starts with "]", so the piece before it must open the bracket and put the error inside.
inline constexpr std::string_view kErrorOccurredTail =
    "] occurred while checking this directory.  Please validate your input and contact Quelmar for support if this "
    "persists.";
inline constexpr std::string_view kPendingChangesTitle = "Pending changes must be saved before testing";
// Points out which OK is meant, since the box's own OK only closes the message and saves nothing.
// The test works on saved settings, so unsaved ones have to be written first.
inline constexpr std::string_view kPendingChanges =
    "The changes made to the reporting options need to be saved before the Reports Web Service can be tested. Press "
    "OK on the main Preferences and Options dialog (not the OK button in this message box) to save these "
    "changes.\r\rAfter saving your changes return here by choosing 'Special->Preferences and Options->Reporting "
    "Options' and press the Test button again.";
inline constexpr std::string_view kNoUrlTitle = "No URL specified";
// Shown for a blank address, before there is anything to test.
inline constexpr std::string_view kNoUrl =
    "No URL for the Vantora Reports Web Service has been specified.  Please enter a value and retry.";
inline constexpr std::string_view kAttemptingTestTitle = "Attempting test";
// The test goes through the browser, so its result appears there and not in the editor. That is
// why the text explains beforehand how to read a 404 and other errors.
inline constexpr std::string_view kAttemptingTest =
    "Vantora will now attempt to communicate with the Reports Web service through your browser.\r\rIf you receive "
    "a 404 Not Found error then correct the VN Reports Web Service URL setting on the form.  If you receive a "
    "different error make sure that your qmweb web host is running on the server running the VN Reports Web "
    "Service.\r\rNote: If you make any changes to the report settings after performing this test you must restart "
    "the qmweb web host in order for those changes to be recognized.";
inline constexpr std::string_view kTestQuery = "quelmarVRWS.dll?test";
// Only web addresses are handed to the opener.
inline constexpr std::string_view kNotWebAddressTitle = "Not a web address";
// The refused address is put at the end, behind the colon, so the user sees what was typed. Other
// schemes are turned away because the opener would hand them to whatever program is registered for
// them.
inline constexpr std::string_view kNotWebAddress =
    "The VN Reports Web Service URL must begin with http:// or https:// to be tested: ";
inline constexpr std::string_view kScriptingRequiredTitle = "Scripting required";
// Put as a question, so the box needs Yes and No; Yes leads to the generated code.
inline constexpr std::string_view kScriptingRequired =
    "You must add some scripting code to your ASP / ASP.NET page that you wish to record these properties "
    "from.\r\rWould you like Vantora to generate this code for you so you can easily cut/paste it into your ASP "
    "script?";
// The topic belongs to the question above and has to be set on its request, as the text itself
// does not carry it.
inline constexpr int kScriptingRequiredHelp = 881;
inline constexpr std::string_view kAppTitle = "Vantora";
// The service's location is a precondition of the next step, so this text goes with a refusal and
// not with a question.
inline constexpr std::string_view kCompleteLocation =
    "Please complete the Vantora Web Service Location options above before continuing.";
inline constexpr std::string_view kNoPropertiesTitle = "No properties selected";
// A question with a way out: properties can also be named in the calling code, so an empty
// selection is allowed and No is a valid answer.
inline constexpr std::string_view kNoProperties =
    "You have not selected any properties to be logged into the reporting database.  Would you like to do so "
    "now?\r\rIf not, be sure to set the properties to log in your code that calls Vantora.";
inline constexpr int kNoPropertiesHelp = 883;

// Deployment.
inline constexpr std::string_view kBuildChoiceTitle = "64 bit or 32 bit version";
// Yes stands for the 64-bit file and No for the 32-bit one, so the box's answer maps directly to
// the file to copy. What counts is the bitness of the worker process that loads the DLL, not that
// of the system alone.
inline constexpr std::string_view kBuildChoice =
    "The VRWS is available as both a 32 bit and 64 bit DLL. Since you are running on a 64 bit OS you must use the 64 "
    "bit version of VRWS, assuming you have not changed IIS from its default of running 32 bit IIS worker processes. "
    "However if you have changed IIS to use 32 bit worker processes then you must use the 32 bit version of "
    "VRWS.\r\n\r\nWould you like to use the 64 bit version of VRWS?  Answer Yes if so (recommended). If you choose "
    "No, then the 32 bit version will be used.";
inline constexpr std::string_view kDllNotFoundTitle = "Vantora Reports Web Service DLL not found";
// First of three pieces: the missing file follows this one and the target folder follows the
// middle one.
inline constexpr std::string_view kDllNotFound = "Could not find ";
inline constexpr std::string_view kDllNotFoundMiddle = " for copying into ";
// Opens with a full stop that closes the sentence after the folder.
inline constexpr std::string_view kDllNotFoundTail =
    ".  This file is required to run the Reports Service on this machine.  Try reinstalling Vantora or contact "
    "Quelmar support for assistance.";
inline constexpr std::string_view kCopyErrorTitle = "Error copying Vantora Reports Web Service DLL";
// The "]" closes a bracket that the preceding piece opens around the error, and the file's name
// follows.
inline constexpr std::string_view kCopyErrorMiddle = "] trying to copy ";
// For a copy that was denied: it names missing rights as the likely cause and a restart with
// rights as the cure. Other failures use the text below, which starts with the same sentence.
inline constexpr std::string_view kCopyErrorDenied =
    ".  This file is required to run the Reports Service on this machine.  The most likely cause is that you are "
    "running under Vista or Windows Server 2008 with UAC but without Administrative privileges. To correct the "
    "issue, please exit this application and relaunch it by choosing to Run As Administrator.";
// The general ending, without a guess at the cause; it must not be used for a denied copy, as the
// user would miss the advice on rights.
inline constexpr std::string_view kCopyErrorOther =
    ".  This file is required to run the Reports Service on this machine.  Please contact Quelmar support for "
    "assistance.";
// The path does not name its hive, so the caller has to supply that. On Windows each key below
// EventLog\Application is an event source, and the last part is the name under which the service's
// entries appear. The doubled backslashes are single ones in the string.
inline constexpr std::string_view kEventSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vantora Reports Web Service";
// In place of the web server's instructions offer: letting the service run in the folder.
inline constexpr std::string_view kAllowServiceTitle = "Allow the Reports Web Service";
// The folder goes between this piece and its tail, which starts with a comma and turns the
// statement into a question.
inline constexpr std::string_view kAllowService =
    "The web host does not yet let the Vantora Reports Web Service run in ";
inline constexpr std::string_view kAllowServiceTail =
    ", so it will not log statistics there.\r\rWould you like Vantora to allow it now?";

// The properties-to-log dialog.
inline constexpr std::string_view kPropertiesCaption = "Select properties to track for reporting";
inline constexpr std::string_view kStorageIntensiveTitle = "Storage intensive";
// Asks before all properties are selected at once; No leaves the user free to use the
// recommendation instead.
inline constexpr std::string_view kStorageIntensive =
    "Selecting all properties can consume very large amounts of storage and generally not recommended unless you "
    "expect volume to be light.  Instead, you may wish to consider using the 'Recommend' option on this "
    "screen.\r\rDo you wish to continue?";
inline constexpr std::string_view kRecommendationTitle = "Property recommendation";
// Yes and No do not mean accept and refuse here: Yes picks the comprehensive list and No the short
// one, so a recommendation is made with either answer. The user can still change the selection
// afterwards.
inline constexpr std::string_view kRecommendation =
    "To minimize storage requirements for the statistics, and to minimize the time it takes to execute the detection "
    "on the browser, it is important to select only the properties you are interested in running reports on.  "
    "Should you decide later, you can always change these settings.\r\rTo help you with this selection, Vantora "
    "will now recommend a pre-defined set of popular properties generally required for most reporting needs - "
    "depending on your answer to the question below.\r\rAre you interested in as much detail in your reports as "
    "possible?  Answer 'Yes' to have Vantora choose the most comprehensive list of properties (note that this may "
    "cause a noticeable delay in the browser while all settings are detected), or 'No' to have Vantora choose just "
    "the most popular ones.  After you make your selection you will have the option to change the properties that "
    "are selected for you.";
inline constexpr std::string_view kJavaTitle = "Are you sure?";
// For selecting everything at once. It names OSName and OSVersion as well, which the text for a
// single property leaves out.
inline constexpr std::string_view kJavaListAll =
    "In rare cases, checking any of the following properties can cause IE to shutdown unexpectantly if an older "
    "version of Java is installed: JavaVendor, JavaVersion, Plugin_JavaVer, MSJVMBuild, OSName, OSArch, and "
    "OSVersion. Therefore we only recommend you check these properties if this information is of great importance "
    "to you.";
// For ticking one property. The list in this text should match the properties that raise the
// question, or the user would be asked about one that is not named.
inline constexpr std::string_view kJavaListItem =
    "In rare cases, checking any of the following properties can cause IE to shutdown unexpectantly if an older "
    "version of Java is installed: JavaVendor, JavaVersion, Plugin_JavaVer, MSJVMBuild, and OSArch. Therefore we "
    "only recommend you check these properties if this information is of great importance to you.";
// The common end of both lists above. It starts with a blank line, carries the condition about the
// applet file and closes with the question, so neither list is complete without it.
inline constexpr std::string_view kJavaRest =
    "\r\n\r\nFurthermore, note that detection of these properties requires that you place the jvmdetector.class "
    "applet file (available in your Vantora\\JVM folder) into the web directory where any web pages reside that use "
    "Vantora to check these properties. Please be sure to manually copy this applet file "
    "accordingly.\r\n\r\nAre you sure you wish to track any of these particular properties?";
inline constexpr std::string_view kReferrerTitle = "Referrer tracking confirmation";
// The cost is given as a range of 50 to 100 percent: a database of 200 MB would grow to between
// 300 and 400 MB.
inline constexpr std::string_view kReferrer =
    "Tracking the referrer can an increase your database storage needs by 50-100%.  Are you sure you wish to track "
    "the referrer?";
// The opening of three different messages. One of the working, failing and missing pieces follows,
// each starting with a space, since this one ends at its full stop.
inline constexpr std::string_view kCountryBase =
    "Tracking country information requires Quelmar's Landmora product (available separately from Vantora) to be "
    "installed.";
inline constexpr std::string_view kCountryWorkingTitle = "Landmora confirmation";
// The good case: the object was created and tested, so no corrective action is needed.
inline constexpr std::string_view kCountryWorking =
    " The Landmora object has just been verified for you as installed and working properly.";
// Ends with a blank line so that the error received stands alone beneath. It is meant for an
// object that is installed but failed its trial.
inline constexpr std::string_view kCountryFailing =
    " Although Landmora is installed, the following error was received just now while trying to test its operation "
    "for you:\r\n\r\n";
// Ends with "at " because the download address follows. This is for an object that could not be
// found, unlike the failing case above.
inline constexpr std::string_view kCountryMissing =
    " The Landmora object IS NOT installed (or has not been installed properly).  If you want to log country "
    "information please download and install Landmora from the Quelmar web site at ";
inline constexpr std::string_view kCountryRequiredTitle = "Landmora required";
// Closes the failing and missing messages with a question. It starts with a space, so it can
// follow a sentence directly. Keeping the option is allowed although country data cannot be
// recorded yet.
inline constexpr std::string_view kCountryKeep =
    " Would you like to keep the option to log country information checked? If so, be sure to take corrective "
    "action prior to attempting to log country statistics from your web scripts.";

// ---- The Reports Database tab and the reports database setup ----

// Hints of the tab's states.
inline constexpr std::string_view kHintAccessPath = "Enter the full path and filename for an MS Access database file.";
// For a tab that can offer a list of servers; the next hint is for one where the name has to be
// typed.
inline constexpr std::string_view kHintPickServer = "Pick a server from the list or type a server name or IP address.";
inline constexpr std::string_view kHintTypeServer = "Type a server name or IP address in the 'SQL Server' field";
inline constexpr std::string_view kHintUsername = "Enter 'Username' or Select 'Use Windows NT Authorization...'.";
// Ends with a space because the user name follows it.
inline constexpr std::string_view kHintPassword = "Enter a password for ";
// Names the Lookup button, so it fits only where that button can be used; the hint below does
// without it.
inline constexpr std::string_view kHintDatabaseLookup = "Enter a 'Database' name, or click on 'Lookup' to fill list.";
inline constexpr std::string_view kHintDatabase = "Enter the name of the 'Database'.";
inline constexpr std::string_view kHintOwner = "Enter an owner for the Vantora data tables.";
inline constexpr std::string_view kHintRemote = "To enable this tab choose to run the VRWS on this server";
// Speaks of testing alone, while the following one also offers to create the tables. The choice
// depends on whether creating them is possible at that point.
inline constexpr std::string_view kHintTestTables = "To test the VRWS data tables, click on 'Test'.";
inline constexpr std::string_view kHintInitializeOrTest =
    "Click on 'Initialize Tables' to create new tables, or click on 'Test'.";
// Differs from the next hint only by its full stop, so code that compares the shown hint with one
// of the two has to pick the right one.
inline constexpr std::string_view kHintWorkingInitialized = "The VRWS data tables are working.";
inline constexpr std::string_view kHintWorking = "The VRWS data tables are working";
// The counterpart of the two hints above, for a test that failed.
inline constexpr std::string_view kHintNotWorking = "The VRWS data tables are NOT working.";
// The integrated-authentication box, which stays off: the reports service refuses a Windows login.
inline constexpr std::string_view kNTAuthenticationNote =
    "Integrated authentication needs a Windows domain, which the reports service does not have here: use a "
    "SQL login.";
// States the refusal as an error, whereas the note above explains beforehand why the box stays
// off.
inline constexpr std::string_view kIntegratedRefused =
    "Integrated security (a Windows login) is not available: it needs a Windows domain. Use a SQL login.";

// Incomplete settings (raised with the source "Setup").
inline constexpr std::string_view kEmptyMdbPath = "The MS Access database path setting is empty";
// One text for each required server setting, so that the user learns which field is blank. They
// carry no value, because an empty one could not be shown.
inline constexpr std::string_view kEmptyServer = "The SQL Server name setting is empty";
inline constexpr std::string_view kEmptyUsername = "The SQL Server username setting is empty";
inline constexpr std::string_view kEmptyPassword = "The SQL Server password setting is empty";
inline constexpr std::string_view kEmptyDatabase = "The SQL Server database name setting is empty";
inline constexpr std::string_view kEmptyOwner = "The SQL Server table owner name setting is empty";
// Spells out the rule for an owner: "dbo" and "_stats1" fit it, "1stats" fails on the leading
// digit and "my-owner" on the hyphen. The length limit is 63 characters. A changed check needs the
// same change here.
inline constexpr std::string_view kOwnerNotIdentifier =
    "The SQL Server table owner name is not a valid name: use a letter or '_' followed by letters, digits or "
    "'_' (at most 63 characters)";
// Ends with a space, and the product's name follows. The first line repeats the general connection
// error, so the user sees the failure first and the reason after the break.
inline constexpr std::string_view kUnsupportedProduct =
    "Unable to connect to database\r[SQLConnection] The reports "
    "database cannot be kept in the database product ";

// The list lines without a server list.
inline constexpr std::string_view kTypeServerName = "<<Type server name or address>>";
// A prompt standing in the server list and not a server, like the one above. The angle brackets
// set it apart, and it must not be taken for a name when the settings are read.
inline constexpr std::string_view kSelectServerName = "<<Select or enter server name>>";

// VerifySQLSettings.
inline constexpr std::string_view kTestNewSettingsTitle = "Test new settings?";
// Asks first, so the settings can also be saved untested; the test itself may need a connection
// that is not available yet.
inline constexpr std::string_view kTestNewSettings =
    "The settings for the Vantora Reports database have changed. Would you like to verify that Vantora can properly "
    "record statistics to the database using these new settings?";
// The answers have fixed meanings: OK saves in spite of the failed test and Cancel returns to the
// form. It is a closing line for the error texts below, which say what went wrong.
inline constexpr std::string_view kSaveAnyway =
    "Click on 'OK' to save the current settings anyway, or\rclick on 'Cancel' to adjust the settings and try again.";
inline constexpr std::string_view kSettingsErrorTitle = "Vantora Reports Data Table Test";
// For settings that are wrong before a connection is tried; kNoConnection covers a server or file
// that could not be reached.
inline constexpr std::string_view kSettingsError = "There is an error with your settings on this form.";
inline constexpr std::string_view kNoConnectionTitle = "Unable to connect to database";
inline constexpr std::string_view kNoConnection = "Vantora was unable to connect to the Reports database.";
inline constexpr std::string_view kTableTestFailedTitle = "Data Table test failed";
// The connection works here but the tables cannot be used, which is why this case can go on to the
// offer of creating them.
inline constexpr std::string_view kTableTestFailed = "Unable to access the Vantora Reports data tables.";
inline constexpr std::string_view kOfferInitialize =
    "Do you want Vantora to initialize the Vantora Reports data tables for you now?";
// For a database kept in a file. The text for a server differs because there the tables may also
// exist under another owner.
inline constexpr std::string_view kHintNoTablesFile =
    "It appears you received this message because the tables required by Vantora Reports do not exist in this "
    "database.  Press the 'Initialize Report Tables' on the next screen to create the tables and try the test "
    "again.";
// Speaks of the first configuration, since on a server missing tables do not prove that none were
// created. kHintOtherOwner adds that second possibility.
inline constexpr std::string_view kHintNoTablesServer =
    "It appears you received this message because the tables required by Vantora Reports do not exist in this "
    "database. If this is the first time you are configuring the VRWS to work with this SQL Server database then "
    "you must press the 'Initialize Report Tables' button on the next screen to create the tables, and then try "
    "this test again.";
// Continues kHintNoTablesServer with "on the other hand", so it makes no sense alone. It fits only
// where tables have owners.
inline constexpr std::string_view kHintOtherOwner =
    "If on the other hand you have already performed that step to initialize the data tables, it is possible that "
    "the tables do exist but under a different owner name than you specified. In that case try the test again "
    "with the original owner name you specified when initializing the tables for the first time.";
inline constexpr std::string_view kUnableToVerifyTitle = "Unable to verify table";
inline constexpr std::string_view kUnableToVerify = "Vantora was unable to verify the data tables.";
inline constexpr std::string_view kInitializeTablesTitle = "Initialize Vantora data tables?";
// Warns that existing statistics are deleted, since the tables are dropped and made anew. A
// refusal must therefore leave the database as it is.
inline constexpr std::string_view kInitializeTables =
    "Vantora is about to initialize the tables used for storing your statistics.\r\rNote that if these Vantora "
    "tables already exist, then will be dropped and recreated, and any existing statistics will be deleted. Any "
    "other tables not related to Vantora will be preserved.\r\rDo you wish to proceed with initialization?";
inline constexpr std::string_view kCannotCreateTitle = "Unable to Create Data Tables";
inline constexpr std::string_view kCannotCreate = "Unable to create Vantora Reports data tables.";
inline constexpr std::string_view kVerifyErrorTitle = "Error in settings.";
inline constexpr std::string_view kVerifyError = "An error occured while verifying Vantora Reports settings";
// Unlike kSaveAnyway it does not say "anyway", so it fits where the outcome is uncertain and not a
// plain failure.
inline constexpr std::string_view kSaveSettingsOr =
    "Click on 'OK' to save the current settings or\r'Cancel' to adjust the settings and try again.";
inline constexpr std::string_view kTestSucceededTitle = "Test Succeeded";
// Confirms the table test and nothing beyond it: it does not say that the service itself answers.
inline constexpr std::string_view kTestSucceeded = "The Vantora Reports data table test succeeded.";

// Lookup.
inline constexpr std::string_view kUnableToConnectServerTitle = "Unable to connect to database.";
// Opens a quote around the server's name, which the next piece closes before it goes on.
inline constexpr std::string_view kUnableToConnectServer = "Unable to connect to\rserver '";
inline constexpr std::string_view kCheckServerName = "' Check the 'SQL Server' name.";
inline constexpr std::string_view kServerErrorTitle = "Error trying to connect to server.";
// The same words as the title above it, kept as separate constants so either can change alone.
inline constexpr std::string_view kServerError = "Error trying to connect to server.";
inline constexpr std::string_view kCheckSettings = "Check your settings and try again.";

// Initialize.
inline constexpr std::string_view kCreateQuestionTitle = "Create the data tables to store the statistics?";
// Spells out both reasons to say Yes, a first set-up and a wish to start again from nothing,
// because in the second case the collected data is lost. Tables of other programs are excluded
// from the drop.
inline constexpr std::string_view kCreateQuestion =
    "Do you wish to initialize the tables which store the browser statistics? This action should be performed if "
    "you are setting up this database to hold the statistics for the first time, or if you wish to destroy the data "
    "already in the database and recreate the tables from scratch.\r\rNote: If the browser statistics tables "
    "already exist in this database, they will be dropped, and the data will be deleted.  No other tables in the "
    "database will be affected - this operation applies only to the tables used by Vantora Reports. Click on 'Yes' "
    "to drop these tables, otherwise click on 'No'.";
inline constexpr std::string_view kCreateFailedTitle = "Unable to create data tables";
inline constexpr std::string_view kCreateFailed = "Unable to create Vantora Reports' data tables.";

// The file prompt.
inline constexpr std::string_view kPickDatabaseName = "VNReports.db";
// The pattern in parentheses is part of the visible name of the filter and must agree with the
// ending of kPickDatabaseName.
inline constexpr std::string_view kPickDatabaseFilter = "Reports database (*.db)";
// A folder below a base folder, with a leading slash and none at the end, like the other paths of
// this kind above.
inline constexpr std::string_view kPickDatabaseFolder = "/reports";
inline constexpr std::string_view kPickErrorTitle = "Error Selecting Database";
inline constexpr std::string_view kPickError = "An error occured while selecting an MS Access database";

// The owner check.
inline constexpr std::string_view kSaOwnerTitle = "SA is not a valid table owner";
// Rejects an owner name and not the login: sa can still be valid for connecting. The suggested
// replacement is "dbo".
inline constexpr std::string_view kSaOwner =
    "Although the sa account is the master account, is not valid as a table owner name.  Typically you would use "
    "'dbo' instead.  Please make this change now.";

// ---- The code generator's dialog ----

inline constexpr std::string_view kCodeCutPasteInstructions =
    "** After filling out the fields below and picking your language, the generated code will appear in this "
    "window.\r\n"
    "** Copy it to the clipboard or save it to a file, and paste it into your page as its comments describe.\r\n"
    "** Leaving a field or picking another language generates the code again, replacing any edits made here.";
inline constexpr std::string_view kChooseLanguageTitle = "Please choose your language first";
// Refuses an action that needs generated code while no language has been picked, as there would be
// nothing to work on.
inline constexpr std::string_view kChooseLanguage =
    "You must first click on one of the language choices on this form to generate the code.";
inline constexpr std::string_view kSaveCodeTitle = "Save File As";
// Lists the endings in the visible part of the filter; a language with a new ending needs it added
// here.
inline constexpr std::string_view kSourceCodeFilter = "Source code (*.asp, *.aspx, *.cfm, *.jsp, *.java)";
inline constexpr std::string_view kSaveCodeErrorTitle = "Vantora";
// The start of a chain: the file follows, then kSaveCodeErrorNumber with the number, then
// kSaveCodeErrorDescription with the description. For example: "... to file a.asp - Error #: 70
// Description: denied".
inline constexpr std::string_view kSaveCodeError =
    "The following error occurred while trying to save the generated script to file ";
inline constexpr std::string_view kSaveCodeErrorNumber = " - Error #: ";
// Both spaces count: the first separates it from the number and the last from the description.
inline constexpr std::string_view kSaveCodeErrorDescription = " Description: ";

// ---- The definition file's window ----

inline constexpr std::string_view kUntitledCaption = "New definition file";

// ---- The SQL connection's errors ----

inline constexpr const char kUnableToConnect[] = "Unable to connect to database";
// A char array and not a string_view like most constants above, so it ends in a null character and
// can go where a C string is wanted. The statement that failed follows the colon.
inline constexpr const char kUnableToExecute[] = "Unable to execute: ";
inline constexpr const char kUnableToClose[] = "Unable to close connection";
// A fixed cause without a value, for a missing data library and not for a connection that failed.
inline constexpr const char kNoDataObjects[] = "Unable to find ActiveX Data Objects";

}  // namespace qm::editor::text

// ==== The shell's message boxes: start-up, loading a definition file, its life cycle (open, close, save,
// save as), compaction and the structure upgrade. Each function builds the request with the exact title,
// text, buttons and icon; the callers show it through the UI services. ===================================

namespace qm::editor::shellmsg {

// Start-up.
ui::MessageBoxRequest RegistryUnreadable();
// The step is the last start-up stage that was reached and is printed at the end of the text.
ui::MessageBoxRequest OutdatedDll(const std::string& step);
// Pass the address without a full stop; the text adds one behind it.
ui::MessageBoxRequest InternalDataMissing(const std::string& updateAddress);  // error 432
// The step is shown twice, so a short one reads best. The support address is followed by a full
// stop from the fixed text.
ui::MessageBoxRequest InitializationError(std::int32_t number, const std::string& description, const std::string& step,
                                          const std::string& supportAddress);
ui::MessageBoxRequest InternalDataLocked();
// The number is for the reader's information and appears in parentheses; it does not change the
// rest of the text.
ui::MessageBoxRequest AlreadyRunning(std::int32_t number);
// The internal data file cannot be read: it names the file and its backup.
ui::MessageBoxRequest InternalDataCorrupt(const std::string& path, std::int32_t number, const std::string& description,
                                          const std::string& backup);
// Pass true for reviewed when the user has opened the definition file, since it decides whether
// the text begins by asking for a look through it.
ui::MessageBoxRequest SetupWizardComplete(bool reviewed, const std::string& baseDir);

// Loading.
ui::MessageBoxRequest TemplateMissing(const std::string& baseDir);
ui::MessageBoxRequest FileMissing();
// Takes the error as number and description and lists the usual causes itself, so the description
// needs only the system's words.
ui::MessageBoxRequest OpenError(const std::string& path, std::int32_t number, const std::string& description);
// A warning and not an error, with fixed text.
ui::MessageBoxRequest StructureUpdateFailed();
// `lastEntry` empty: no "Last entry" line.
ui::MessageBoxRequest LoadingError(const std::string& path, std::int32_t number, const std::string& description,
                                   const std::string& lastEntry, const std::string& supportAddress);
// The file holds no DefaultBrowser: it is no definition file.
ui::MessageBoxRequest NotDefinitionFile(const std::string& path);

// The life cycle.
ui::MessageBoxRequest AlreadyOpen();
ui::MessageBoxRequest BddChosen();
// A Yes or No question: the caller must read the answer and carry out the export itself.
ui::MessageBoxRequest ExportQuestion();
// A Yes or No question with No preselected. Only an explicit Yes should lead to a new merge file.
ui::MessageBoxRequest NoMergeFile(const std::string& mergeFilePath);
// Follows a No to the question above: it tells the user to copy the merge file beside the
// definition file, under the same base name and with the ending .mrg, as in a.bdf and a.mrg.
ui::MessageBoxRequest ClosingBdf();
// The number comes first here and the path second, whereas OpenError() takes the path first. Both
// paths and descriptions are strings, so the compiler would not notice those two being swapped.
ui::MessageBoxRequest MergeFileError(std::int32_t number, const std::string& mergeFilePath,
                                     const std::string& description);
ui::MessageBoxRequest TempMergeError(std::int32_t number, const std::string& description);
// The one box of this group with Yes, No and Cancel, so a test for Yes alone would mix up the
// other two answers.
ui::MessageBoxRequest SaveChanges();
ui::MessageBoxRequest SaveFailed();
ui::MessageBoxRequest SaveAsFailed();
// Save As refuses the name of a data file or a merge file.
ui::MessageBoxRequest SaveAsNameRefused(const std::string& path);

// A web page (Help > Technical Support, the reports service's test page) that the desktop's opener could
// not open: it could not be started (`exitStatus` -1) or ended with that status; `asRoot` when the
// editor runs as root, whom browsers refuse to start for.
ui::MessageBoxRequest WebPageNotOpened(const std::string& address, int exitStatus, bool asRoot);

// Compaction.
ui::MessageBoxRequest SaveChangesRequired();
ui::MessageBoxRequest CompactCompleted();
// An empty copy means that no text copy exists and changes the last line of the text accordingly.
ui::MessageBoxRequest CompactFailed(std::int32_t number, const std::string& description, const std::string& copy);

}  // namespace qm::editor::shellmsg

// ==== The message boxes of the definition editing, export and merge code, and of the hit tester: each has
// an id, and its title, icon, buttons, default button, help topic and text are fixed in one table. Boxes
// are shown through the UI services, so a test that installs the scripted services sees exactly the
// request that Message() builds for an id and its arguments. =============================================

namespace qm::editor {

// The order of the enumerators does not matter to the lookup, which compares ids. The numbered
// notes beside them give the order in which the arguments must be passed to Message(); an id
// without a note takes none. Arguments are plain strings, so a wrong count or order is not noticed
// by the compiler.
enum class MessageId {
  ExportCompleted,        // the export asked for its path and wrote the file
  ExportScramblerFailed,  // %1: the scrambler's failure number
  ExportFailed,           // %1: error number, %2: description
  MergeSaveFailed,        // %1: error number, %2: description
  PropertyNotRenamed,     // a system property cannot be renamed
  PropertyExists,         // the label edit's new name is taken
  DescriptionExists,      // the tree's label edit gives a description that exists
  EditRefused,            // %1: the operation, %2: error number, %3: description
  // Properties.
  InvalidPropertyName,
  // Shares its wording with InvalidPropertyDefault; the two boxes differ in their titles, which
  // tell the user which field is meant.
  InvalidPropertyValue,    // %1: the value
  InvalidPropertyDefault,  // %1: the default value
  PropertyReadOnly,        // a system property's value cannot be changed
  // A question whose default is Cancel, so the caller should go on only for an explicit OK. It is
  // worded for several properties, as in "remove 3 properties".
  RemoveProperties,        // %1: the count
  PropertyNotAdded,        // %1: the name the definition file refused
  PropertyStillPresent,    // %1: the name deleteProperty answered true for
  UnsafePropertyName,      // %1: the name, %2: why the data file cannot carry it
  // The reason is placed after "it", so it must begin with a verb, such as "contains a line
  // break". The same holds for UnsafeDescription and UnsafeFilterField, while the reason of
  // UnsafePropertyName stands alone.
  UnsafePropertyValue,     // %1: the value, %2: the property, %3: where it goes, %4: why
  // Templates and folders.
  DescriptionRequired,
  // Separate from DescriptionExists and FolderDescriptionExists though the sense is the same,
  // because each place has its own title or wording.
  BrowserDescriptionExists,
  InvalidBrowserDescription,
  BrowserNotFound,
  FolderDescriptionExists,
  InvalidFolderDescription,
  FolderNotAdded,      // %1: error number, %2: description
  // The text adds a full stop behind the reason, so it should be passed without one.
  InvalidMatchString,  // %1: the reason
  UnsafeDescription,   // %1: the description, %2: why the data file cannot carry it
  // Filters.
  InvalidFilterInput,
  InvalidFilterValue,  // %1: the value
  UnsafeFilterField,   // %1: the field as labelled, %2: the text, %3: the property, %4: why
  // Asks whether to go on with a condition that has no "*", which can match only the identical
  // string. No is the default, so going on takes a deliberate Yes.
  ExactFilterCondition,
  FilterNotFoundForChange,
  FilterNotFoundForRemove,
  // Like RemoveProperties, this has OK and Cancel with Cancel as the default.
  RemoveFilters,  // %1: the count
  // The hit tester.
  NothingToTest,
  BddNotAvailable,
  ObjectCreationFailed,  // %1: description
  // The second argument is the place to turn to for support; the text puts a full stop behind it.
  InitializeFailed,      // %1: description, %2: the support contact
  BddCopyFailed,         // %1: the source path, %2: description
  AgentListUnreadable,   // %1: the path, %2: the reason
};

// One row of the table in messages.cpp. It is filled there by position, so inserting or reordering
// a field means changing every row.
struct MessageEntry {
  MessageId id;
  // A view and not an owner: it must refer to text that outlives the table, as a string literal
  // does. Message() makes a string of its own from it.
  std::string_view title;
  ui::Icon icon;
  ui::Buttons buttons;
  // Either 0, for a box that names no default, or the id of the button that Enter should press,
  // such as ui::kIdNo. It should be one of the buttons that the box has.
  int defaultButton;
  // Copied into the request as it is; the rows of the table all hold 0 at present.
  int helpTopic;
  // The text with its placeholders still in it. Read it through Message(), or "%1" would be shown
  // to the user.
  std::string_view text;
};

// An id without a row yields the first row, so the result is always a valid reference but not a
// sign that the id was found.
const MessageEntry& MessageEntryOf(MessageId id);
// The request for the box, the arguments put in for "%1" ... "%9".
ui::MessageBoxRequest Message(MessageId id, std::initializer_list<std::string> args = {});
// Shows the box through the installed UI services and answers the button pressed.
int ShowMessage(MessageId id, std::initializer_list<std::string> args = {});

}  // namespace qm::editor

// ==== The Setup Wizard's boxes and its "Download" panel ================================================

namespace qm::editor {
// A declaration is enough to pass the enum by value, as a scoped enum without a stated base has
// int beneath it. It keeps the wizard's header out of this one; code that names an enumerator must
// include the definition.
enum class UpdaterState;
}  // namespace qm::editor

namespace qm::editor::wizardmsg {

// Texts that named a remedy only Windows has were given one of the same purpose here; each such text says
// "Adapted" above it. All others are the system's own, verbatim.
inline constexpr std::string_view kCrLf = "\r\n";

inline constexpr std::string_view kIntroTitle = "Vantora Setup Wizard";
// Tells the user where the wizard can be started again, so the quoted menu entry must match the
// one in the Special menu.
inline constexpr std::string_view kIntro =
    "The Setup Wizard will now ask a few quick questions so that it may properly configure Vantora for you. Should "
    "you need to run the Setup Wizard again in the future, choose \"Run Setup Wizard\" from the Special menu.";

// Title of the question that RightsText() puts: Yes closes the application so that it can be
// started with more rights, and No continues the wizard. Here Yes is the answer that stops.
inline constexpr std::string_view kRightsTitle = "Setup Wizard needs Administrative privileges";
// Adapted: the rights are those to write the registry store and the installation folder, and the
// remedy is starting the editor again under an account that has them.
inline std::string RightsText() {
  // Built up at run time because views cannot be joined as constants. The function is inline, so
  // that several source files can include this header without defining it twice.
  std::string text =
      "You do not appear to be running this application with elevated privileges. This Editor needs to run with the "
      "rights to write the registry store and the installation folder in order for the Setup Wizard to configure "
      "the Vantora Reports Web Service (VRWS).";
  // Two breaks make one blank line between paragraphs. The view is wrapped in std::string because
  // the + between two views does not exist.
  text += std::string(kCrLf) + std::string(kCrLf);
  text +=
      "The VRWS is required if you wish to use Vantora to automatically log browser statistics, page load times, or "
      "JavaScript errors to your database. If you wish to configure the VRWS, you must exit this application and "
      "launch it again with elevated privileges.";
  text += std::string(kCrLf) + std::string(kCrLf);
  // This paragraph fixes the meaning of Yes, and the last one that of No. The caller has to follow
  // both.
  text +=
      "To run with elevated privileges, answer 'Yes' below and this application will close. Then start the Vantora "
      "Editor again as the administrator (root, for example through sudo) or as the account that owns the registry "
      "store and the installation folder.";
  text += std::string(kCrLf) + std::string(kCrLf);
  text +=
      "If you do not wish to set up the VRWS, or you are sure you have launched this application with Administrator "
      "privileges and we are not detecting so, then answer 'No' and the Setup Wizard will continue.";
  // The text ends with a blank line of its own, so anything appended later needs no further break.
  text += std::string(kCrLf) + std::string(kCrLf);
  return text;
}

// Title of the question whether to contact the update server, a step that the user may decline.
inline constexpr std::string_view kUpdatesTitle = "Setup Wizard: Check for updates";
inline std::string UpdatesText() {
  // The first literal is turned into a std::string so that the + chain joins strings from its
  // start on. The question comes last, after the note on firewalls, so the user has read both
  // before answering.
  return std::string(
             "In order to start you off with the most current browser definitions, and to keep these definitions "
             "current into the future, Vantora needs to communicate with the update server at Quelmar. "
             "If your machine is behind a firewall or proxy server, Vantora can likely still access these definitions "
             "for you.") +
         std::string(kCrLf) + std::string(kCrLf) +
         "Note: You may be prompted by your firewall software as to whether to give permission for Vantora to access "
         "the Internet. Please choose the option which corresponds to allowing it to always run." +
         std::string(kCrLf) + std::string(kCrLf) + "Would you like to check for updates now?";
}
// Shown while the wizard waits for the other program's window to be closed. The dots at the end
// belong to the text and do not move.
inline constexpr std::string_view kUpdaterWait =
    "This Setup Wizard will resume once you have finished downloading updates and closed the other window that has "
    "opened. Waiting...";

inline constexpr std::string_view kCacheTitle = "Setup Wizard: Enable performance caching?";
// One question covers learning about the cache and turning it on, so a Yes should lead to the page
// where it is set and not silently enable it.
inline constexpr std::string_view kCache =
    "This edition of Vantora features Quelmar Rapidstore(tm) technology. Rapidstore speeds the Vantora significantly "
    "for busy web servers and optimizes CPU utilization.  It works by caching Vantora objects and reusing them as "
    "other visitors hit your site with the same browser.  Would you like to learn more about Rapidsotre and enable it "
    "now?";

// Title of the optional look at the definition file. The wizard's last box, SetupWizardComplete(),
// starts differently depending on whether that look was taken.
inline constexpr std::string_view kReviewTitle = "Review browser definition file?";
inline std::string ReviewText() {
  // Starting with a literal works here, because the next operand is already a std::string made
  // from the break.
  return "Congratulations! Vantora is successfully installed and ready for your use." + std::string(kCrLf) +
         std::string(kCrLf) +
         "Would you like to load the browser definition file so you can see what type of information it contains and "
         "customize it if you wish?";
}

inline constexpr std::string_view kReportingTitle = "Setup Wizard: Reporting Options Setup";
// The text invites the user to press Help, so the box must carry the topic below and show such a
// button.
inline constexpr std::string_view kReporting =
    "This edition of Vantora provides automatic logging of browser statistics to an Access or SQL Server database.  "
    "Would you like to set up this feature now?  Or for an introduction to Vantora Reports press the Help button.";
// The topic for the introduction promised in the text above.
inline constexpr int kReportingHelpTopic = 25;

inline constexpr std::string_view kReportingInfoTitle = "Information on reporting options";
// Explains the two halves, a component that collects and a service that records, before the user
// has to fill in the service's location. With several servers, one service is typically enough for
// all of them.
inline constexpr std::string_view kReportingInfo =
    "Stats collection involves: 1) The Vantora component running from your web scripts which collects the stats, and "
    "2) The Vantora Reports Web Service (VRWS) which receives the collected stats and logs them to a database. The "
    "VRWS runs as an ISAPI extension on the web server you choose.\r\rWhen configuring the Reporting Options you need "
    "to specify the location of the VRWS server. Typically you only need to run the VRWS on one server, regardless of "
    "how many servers you use the component on.\r\rIf you plan to use Vantora on this server only, choose the option "
    "on the next screen to run the VRWS on this server.  Or if you are running VN on multiple servers, you can "
    "designate this server as the VRWS server. If not you should configure the location of another server already "
    "running the VRWS.\r\rOn the next screen please configure the location of the VRWS.  Also be sure to press the "
    "'Select properties to log' button to choose the properties to record in the database.  Press Help for more "
    "details.";
// Goes with the information text, which also ends by pointing to Help; it is a different topic
// from that of the question before.
inline constexpr int kReportingInfoHelpTopic = 1137;

inline constexpr std::string_view kKeepDatabaseTitle = "Change default database used?";
// Yes keeps the file that is named and No opens the database options, so the path passed must be
// the one really in force. It stands on a line of its own, indented by three spaces.
inline std::string KeepDatabaseText(const std::string& path) {
  return "By default the statistics will be logged into the following Access database:\r   " + path +
         "\r\rDo you wish to keep this setting?  To use this database choose 'Yes'.  To use a different Access "
         "database, or to use a SQL Server database instead, choose 'No' to customize your database options.";
}

inline constexpr std::string_view kCloseFirstTitle = "Close open BDF first";
// A precondition of the wizard, since OverwriteText() warns that running it overwrites the browser
// definitions; an open copy of them would then no longer agree with the file.
inline constexpr std::string_view kCloseFirst = "You must first close the open BDF before running the Setup Wizard";

inline constexpr std::string_view kOverwriteTitle = "Overwrite Preferences and Options and maindefs.bdf?";
// Names two losses, the options set before and the customized definitions, so it has to be asked
// before the first of them is touched. Only a Yes may go on.
inline std::string OverwriteText() {
  return "You have choosen to run the Setup Wizard.  This is the same wizard that you used when you ran Vantora for "
         "the first time." +
         std::string(kCrLf) + std::string(kCrLf) +
         "Caution: Running this wizard will result in resetting any Vantora Preferences and Options you configured "
         "previously to their default values. In addition, your browser definitions will be overwritten with the "
         "latest available from Quelmar. Do you wish to continue?";
}

// For a program that was not found. One that is present but may not be started has a title and
// text of its own below.
inline constexpr std::string_view kUpdaterMissingTitle = "Download Manager not installed";
// Adapted: the Download Manager needs no framework here; what is left of the remedy is installing it
// again or naming it in the setting.
inline std::string UpdaterMissingText(const std::string& path) {
  // The path shown is where the program was looked for, which helps the user to correct the
  // "updaterProgram" setting. It is followed directly by the full stop, so it should be passed
  // without one.
  return "The Quelmar Download Manager is not installed. The likely reason is that it was left out when Vantora was "
         "installed. The Download Manager is expected at " +
         path +
         ".  If you wish to run it, please re-run the Vantora installation program, or name the program in the "
         "setting \"updaterProgram\" of the editor's installation key. Or if you are certain the Download Manager was "
         "installed at the time Vantora was installed, your installation of Vantora may be corrupted because the file "
         "is missing - try re-running the Vantora installation program.";
}

// A present updater that is not started: the box names it and why.
inline constexpr std::string_view kUpdaterRefusedTitle = "Download Manager not started";
// Defined in messages.cpp and not inline here, because it names an enumerator and this header only
// declares the enum. It words any state other than OthersWrite as a file that may not be run, so
// call it for a refusal alone.
std::string UpdaterRefusedText(const std::string& path, UpdaterState state);

inline constexpr std::string_view kDownloadPanel = "Download";
// Has a space at both ends: the first keeps the label off the panel's edge or the text before it,
// the last separates it from the date that follows.
inline constexpr std::string_view kNextCheck = " Next check: ";

}  // namespace qm::editor::wizardmsg
