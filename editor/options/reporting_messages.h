// The fixed texts of the options dialog's Reporting Options tab, the web-directory dialog and the
// properties-to-log dialog: captions, titles and message texts. Texts built around a value are split
// at the value.
#pragma once

#include <string_view>

namespace qm::editor::text {

// The web-directory dialog.
inline constexpr std::string_view kWebDirCaption = " Select IIS Web Virtual Directory";
// Adjacent literals are joined without a separator, so the blank that ends each piece is what
// keeps the words apart. The same holds for the other long texts here; a reworded piece needs its
// blank back.
inline constexpr std::string_view kWebDirPermissionError =
    "Permission error. One possible cause is that you are running under Vista or Windows Server 2008 with UAC and "
    "do not have elevated privileges. Try exiting this program and relauching it using the Run As Administrator "
    "options.";
inline constexpr std::string_view kWebDirUnexpected = "Unexpected error trying to load web directories form";
inline constexpr std::string_view kWebDirNoDisplay = "Unable to display web directories";
inline constexpr std::string_view kWebDirNoLocate = "Unable to locate virtual directory";
// TellPermissionFailed in the Reporting Options tab shows this twice in one box: as the title, and
// as the last paragraph under the error's description and number. It therefore has to read well in
// both places.
inline constexpr std::string_view kWebDirPermissionFailed = "Unable to checking or set web directory permissions";
// The closing blank leaves room for the value that goes behind it.
inline constexpr std::string_view kPressSelectFor = "Press 'Select' for ";
// The question under this title gives Yes, No and Cancel a meaning each, so a box that shows it
// has to offer all three buttons.
inline constexpr std::string_view kExecuteRequiredTitle = "Execute permissions required";
// Adapted: the web host's permissions are lines of its configuration file, not a management console.
inline constexpr std::string_view kExecuteRequired =
    "This virtual directory does not have execute permissions which are required to run the VN Reports Web "
    "Service.  Do you want Vantora  to add execute permissions to this virtual directory for you?\r\r"
    "If so, click 'Yes'.  Otherwise, to keep this selection but make the permission change yourself in the web "
    "host's configuration file (qmweb.conf, an 'extensions' line for this folder) click 'No', or click 'Cancel' to "
    "pick another virtual directory. Note: You can also add a folder dedicated to the Reports service to that "
    "file (a 'folder' line), then return here to choose that directory.";
// This reminder matches the "No" answer of the question above: the directory is kept, and adding
// the 'extensions' line is left to the user.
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
// Title of three different warnings in RemoveMovedDeployment: the new copy stayed silent, the old
// one still answers after the attempt to remove it, or removing it failed with some other error.
inline constexpr std::string_view kOldServiceKeptTitle = "Earlier Reports Web Service kept";
// The folder the service left goes between this text and its tail. With /srv/old the sentence ends
// "so the earlier copy in /srv/old still serves the pages."
inline constexpr std::string_view kOldServiceKept =
    "The Vantora Reports Web Service did not answer in its new folder, "
    "so the earlier copy in ";
// RemoveMovedDeployment returns right after this warning and leaves the old library and its
// 'extensions' line alone, which is why the text hands both steps to the user.
inline constexpr std::string_view kOldServiceKeptTail =
    " still serves the pages.  Check that the web host may run the service in the new folder; once it answers "
    "there, remove the earlier copy and its 'extensions' line from the web host's configuration file.";
// Followed by the library's full path, a colon and the system's error text. Used for errors other
// than ETIMEDOUT, which has a wording of its own.
inline constexpr std::string_view kOldServiceNotRemoved = "The earlier copy of the service could not be removed: ";

// The Reporting Options tab.
inline constexpr std::string_view kExampleHost = "www.example.com";
// WebAddressLeft shows this box before it shortens the address; the shortening does not depend on
// the button pressed.
inline constexpr std::string_view kInvalidCharacterTitle = "Invalid character";
// The text sends the user to the URL field because WebAddressLeft drops the typed path and then
// rebuilds that field from the bare address and the known service path. A path typed here is not
// carried over.
inline constexpr std::string_view kInvalidCharacter =
    "Please do not use any '/' characters when specifying the web address of this server. This field should only "
    "contain the base web address of your web server - for example www.example.com.\r\rYou should however be sure "
    "this information is present in the VN Reports Web Service URL field at the bottom of this form. The '/' "
    "character any any path specified here has been removed for you.";
// Shown when TestPath answers Malformed, for example for a name longer than the file system
// accepts. Only the web directory field makes this distinction; the log directory field reports
// such a name as missing.
inline constexpr std::string_view kInvalidDirFormatTitle = "Invalid format for directory name";
inline constexpr std::string_view kInvalidDirFormat = "An error occurred while attempting to validate the directory ";
// Starts with the full stop because the directory's name is the last word of the sentence before
// it.
inline constexpr std::string_view kInvalidDirFormatTail =
    ".  It appears as though this is not an allowable directory name or format.  Please check your input carefully "
    "for any typos and try again.";
// Shared by the checks of the web directory and the log directory; the two messages differ in
// their tails alone.
inline constexpr std::string_view kDirMissingTitle = "Directory does not exist";
// The parenthesis opened here is closed by the first character of both tails below, so the three
// texts have to change together. With /srv/www the message starts "The directory specified
// (/srv/www) does not exist."
inline constexpr std::string_view kDirMissing = "The directory specified (";
// The advice to leave the field blank holds because WebDirLeft skips the directory test for an
// empty field and lets the user move on.
inline constexpr std::string_view kWebDirMissingTail =
    ") does not exist.  Please enter a valid directory on your web server configured to allow execute permissions "
    "or press the 'Select' button to pick from a list.  Or leave this field blank if you wish to set this later.";
// Also shown for a name that cannot be tested, so it speaks of a missing directory and not of a
// bad format.
inline constexpr std::string_view kLogDirMissingTail =
    ") does not exist.  Please enter a valid directory or leave this field blank if you wish to set this later.";
// Advice for a directory that was typed. WebDirLeft leaves it out when the directory is the one
// loaded, when one was picked in the web-directory dialog, or when the advice was already given.
inline constexpr std::string_view kCheckPermissionsTitle = "Check required permissions";
// The directory follows with one trailing "/" already removed, so the name shown is the one that
// is kept in the field.
inline constexpr std::string_view kCheckPermissions = "Please make sure that the virtual web site which maps to ";
// Adapted as the texts of the web-directory dialog above.
inline constexpr std::string_view kCheckPermissionsTail =
    " has permissions to run both scripts and executables.  Otherwise the web host will not be able to load the "
    "Vantora Reports Web Service and no statistics will be logged.\r\rYou can check these permissions in the web "
    "host's configuration file (qmweb.conf, the 'extensions' lines), or alternatively you can press the 'Select' "
    "button to the right of this field.  Doing so "
    "will allow you to pick from a list of virtual directories so Vantora can verify these permissions for you.";
inline constexpr int kCheckPermissionsHelp = 1057;
inline constexpr std::string_view kErrorOccurredTitle = "Error occurred";
// The leading "]" closes a bracket that WebDirLeft opens itself with "Error 5 [". An exception
// whose text is "std::bad_alloc" gives "Error 5 [std::bad_alloc] occurred while checking this
// directory."
inline constexpr std::string_view kErrorOccurredTail =
    "] occurred while checking this directory.  Please validate your input and contact Quelmar for support if this "
    "persists.";
// The first of the checks in TestVRWS: with unsaved database settings neither the URL is looked at
// nor the browser opened.
inline constexpr std::string_view kPendingChangesTitle = "Pending changes must be saved before testing";
inline constexpr std::string_view kPendingChanges =
    "The changes made to the reporting options need to be saved before the Reports Web Service can be tested. Press "
    "OK on the main Preferences and Options dialog (not the OK button in this message box) to save these "
    "changes.\r\rAfter saving your changes return here by choosing 'Special->Preferences and Options->Reporting "
    "Options' and press the Test button again.";
// Shown for an empty URL field, before the trailing "/" is added and the scheme is checked, so the
// user is not told that an empty text is no web address.
inline constexpr std::string_view kNoUrlTitle = "No URL specified";
inline constexpr std::string_view kNoUrl =
    "No URL for the Vantora Reports Web Service has been specified.  Please enter a value and retry.";
// Shown before the browser opens. TestVRWS reads no reply from the service, so the user judges the
// result in the browser and needs these hints beforehand.
inline constexpr std::string_view kAttemptingTestTitle = "Attempting test";
inline constexpr std::string_view kAttemptingTest =
    "Vantora will now attempt to communicate with the Reports Web service through your browser.\r\rIf you receive "
    "a 404 Not Found error then correct the VN Reports Web Service URL setting on the form.  If you receive a "
    "different error make sure that your IIS web service is running on the server running the VN Reports Web "
    "Service.\r\rNote: If you make any changes to the report settings after performing this test you must restart "
    "the IIS Admin service in order for those changes to be recognized.";
inline constexpr std::string_view kTestQuery = "quelmarVRWS.dll?test";
// Only web addresses are handed to the opener.
inline constexpr std::string_view kNotWebAddressTitle = "Not a web address";
inline constexpr std::string_view kNotWebAddress =
    "The VN Reports Web Service URL must begin with http:// or https:// to be tested: ";
// Asked after the properties dialog when at least one property is selected; an answer other than
// Yes ends RptSelectProp without starting the code generator.
inline constexpr std::string_view kScriptingRequiredTitle = "Scripting required";
inline constexpr std::string_view kScriptingRequired =
    "You must add some scripting code to your ASP / ASP.NET page that you wish to record these properties "
    "from.\r\rWould you like Vantora to generate this code for you so you can easily cut/paste it into your ASP "
    "script?";
inline constexpr int kScriptingRequiredHelp = 881;
inline constexpr std::string_view kAppTitle = "Vantora";
// Follows a Yes to the scripting question when the URL field is blank, because the code generator
// is given that URL.
inline constexpr std::string_view kCompleteLocation =
    "Please complete the Vantora Web Service Location options above before continuing.";
inline constexpr std::string_view kNoPropertiesTitle = "No properties selected";
// verifyRptPropertiesSelected returns true for a Yes, meaning the user wants to choose properties
// now. The reminder is shown once, whichever way it is answered.
inline constexpr std::string_view kNoProperties =
    "You have not selected any properties to be logged into the reporting database.  Would you like to do so "
    "now?\r\rIf not, be sure to set the properties to log in your code that calls Vantora.";
inline constexpr int kNoPropertiesHelp = 883;

// Deployment.
inline constexpr std::string_view kBuildChoiceTitle = "64 bit or 32 bit version";
// CopyVRWS asks this when both builds are on disk. Yes takes the x64 file, another answer the x86
// file; with one build there, that one is used without a question.
inline constexpr std::string_view kBuildChoice =
    "The VRWS is available as both a 32 bit and 64 bit DLL. Since you are running on a 64 bit OS you must use the 64 "
    "bit version of VRWS, assuming you have not changed IIS from its default of running 32 bit IIS worker processes. "
    "However if you have changed IIS to use 32 bit worker processes then you must use the 32 bit version of "
    "VRWS.\r\n\r\nWould you like to use the 64 bit version of VRWS?  Answer Yes if so (recommended). If you choose "
    "No, then the 32 bit version will be used.";
inline constexpr std::string_view kDllNotFoundTitle = "Vantora Reports Web Service DLL not found";
// Start of a message made of three texts and two paths: this, the library looked for, the middle,
// the web directory, then the tail. If neither build exists, the path named is that of the x86
// file.
inline constexpr std::string_view kDllNotFound = "Could not find ";
// Needs its blank on both sides, as a path stands before and behind it.
inline constexpr std::string_view kDllNotFoundMiddle = " for copying into ";
inline constexpr std::string_view kDllNotFoundTail =
    ".  This file is required to run the Reports Service on this machine.  Try reinstalling Vantora or contact "
    "Quelmar support for assistance.";
inline constexpr std::string_view kCopyErrorTitle = "Error copying Vantora Reports Web Service DLL";
// Closes the bracket that CopyVRWS opens after the error number: number, " [", description, "]
// trying to copy ", then the source path. One of the two endings below completes the sentence.
inline constexpr std::string_view kCopyErrorMiddle = "] trying to copy ";
// Chosen when FileErrorNumber turns the copy's error into 70. Every other number gets the ending
// below, which gives no cause.
inline constexpr std::string_view kCopyErrorDenied =
    ".  This file is required to run the Reports Service on this machine.  The most likely cause is that you are "
    "running under Vista or Windows Server 2008 with UAC but without Administrative privileges. To correct the "
    "issue, please exit this application and relaunch it by choosing to Run As Administrator.";
inline constexpr std::string_view kCopyErrorOther =
    ".  This file is required to run the Reports Service on this machine.  Please contact Quelmar support for "
    "assistance.";
// The doubled backslashes are C++ escapes; the key path holds single ones. CopyVRWS creates this
// key under HKEY_LOCAL_MACHINE first and then writes four values into it.
inline constexpr std::string_view kEventSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vantora Reports Web Service";
// In place of the web server's instructions offer: letting the service run in the folder.
inline constexpr std::string_view kAllowServiceTitle = "Allow the Reports Web Service";
// The web directory goes between this and the tail. CopyVRWS asks when the folder lies in a site
// of the web host, lacks the execute permission, and the permission was not already granted in the
// web-directory dialog.
inline constexpr std::string_view kAllowService =
    "The web host does not yet let the Vantora Reports Web Service run in ";
// Starts with the comma that follows the folder's name, so no blank may be put before it.
inline constexpr std::string_view kAllowServiceTail =
    ", so it will not log statistics there.\r\rWould you like Vantora to allow it now?";

// The properties-to-log dialog.
inline constexpr std::string_view kPropertiesCaption = "Select properties to track for reporting";
inline constexpr std::string_view kStorageIntensiveTitle = "Storage intensive";
// Ends in a question that can be declined, so its box needs a No next to the Yes.
inline constexpr std::string_view kStorageIntensive =
    "Selecting all properties can consume very large amounts of storage and generally not recommended unless you "
    "expect volume to be light.  Instead, you may wish to consider using the 'Recommend' option on this "
    "screen.\r\rDo you wish to continue?";
inline constexpr std::string_view kRecommendationTitle = "Property recommendation";
// Both answers lead to a recommendation: Yes to the most comprehensive list, No to the popular
// properties. No is thus not a way to leave the selection as it was.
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
// Names seven properties, two more than the text below: OSName and OSVersion. A change to the
// wording they share has to be made in both.
inline constexpr std::string_view kJavaListAll =
    "In rare cases, checking any of the following properties can cause IE to shutdown unexpectantly if an older "
    "version of Java is installed: JavaVendor, JavaVersion, Plugin_JavaVer, MSJVMBuild, OSName, OSArch, and "
    "OSVersion. Therefore we only recommend you check these properties if this information is of great importance "
    "to you.";
// The shorter variant with five properties; it ends the same way, so kJavaRest fits behind either
// one.
inline constexpr std::string_view kJavaListItem =
    "In rare cases, checking any of the following properties can cause IE to shutdown unexpectantly if an older "
    "version of Java is installed: JavaVendor, JavaVersion, Plugin_JavaVer, MSJVMBuild, and OSArch. Therefore we "
    "only recommend you check these properties if this information is of great importance to you.";
// Starts with its own line breaks and carries the closing question, so it can be joined directly
// to one of the two lists above.
inline constexpr std::string_view kJavaRest =
    "\r\n\r\nFurthermore, note that detection of these properties requires that you place the jvmdetector.class "
    "applet file (available in your Vantora\\JVM folder) into the web directory where any web pages reside that use "
    "Vantora to check these properties. Please be sure to manually copy this applet file "
    "accordingly.\r\n\r\nAre you sure you wish to track any of these particular properties?";
inline constexpr std::string_view kReferrerTitle = "Referrer tracking confirmation";
// Ends in a question to confirm, so its box needs an answer that declines.
inline constexpr std::string_view kReferrer =
    "Tracking the referrer can an increase your database storage needs by 50-100%.  Are you sure you wish to track "
    "the referrer?";
// Opening sentence for the country texts. The working, failing and missing texts below each start
// with a blank so that they can follow it directly.
inline constexpr std::string_view kCountryBase =
    "Tracking country information requires Quelmar's Landmora product (available separately from Vantora) to be "
    "installed.";
inline constexpr std::string_view kCountryWorkingTitle = "Landmora confirmation";
inline constexpr std::string_view kCountryWorking =
    " The Landmora object has just been verified for you as installed and working properly.";
// Ends with an empty line, so the error text put behind it stands in a paragraph of its own.
inline constexpr std::string_view kCountryFailing =
    " Although Landmora is installed, the following error was received just now while trying to test its operation "
    "for you:\r\n\r\n";
// Ends in "at " and is incomplete until an address is put behind it.
inline constexpr std::string_view kCountryMissing =
    " The Landmora object IS NOT installed (or has not been installed properly).  If you want to log country "
    "information please download and install Landmora from the Quelmar web site at ";
inline constexpr std::string_view kCountryRequiredTitle = "Landmora required";
// Starts with a blank to continue an earlier sentence. It speaks of corrective action, so it suits
// the failing and missing cases, not the working one.
inline constexpr std::string_view kCountryKeep =
    " Would you like to keep the option to log country information checked? If so, be sure to take corrective "
    "action prior to attempting to log country statistics from your web scripts.";

}  // namespace qm::editor::text
