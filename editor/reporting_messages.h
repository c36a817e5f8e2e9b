// The fixed texts of the options dialog's Reporting Options tab, the web-directory dialog and the
// properties-to-log dialog: captions, titles and message texts. Texts built around a value are split
// at the value.
#pragma once

#include <string_view>

namespace qm::editor::text {

// The web-directory dialog.
inline constexpr std::string_view kWebDirCaption = " Select IIS Web Virtual Directory";
// Form_Load shows this one when the failure's number is kErrPermissionDenied.
inline constexpr std::string_view kWebDirPermissionError =
    "Permission error. One possible cause is that you are running under Vista or Windows Server 2008 with UAC and "
    "do not have elevated privileges. Try exiting this program and relauching it using the Run As Administrator "
    "options.";
// Form_Load's text for every failure with another number.
inline constexpr std::string_view kWebDirUnexpected = "Unexpected error trying to load web directories form";
// Used when filling the tree for a chosen site fails.
inline constexpr std::string_view kWebDirNoDisplay = "Unable to display web directories";
// Used when the directory of a clicked tree node cannot be found or read.
inline constexpr std::string_view kWebDirNoLocate = "Unable to locate virtual directory";
// Form_Unload's text when the execute-permission check throws; the dialog closes after it.
inline constexpr std::string_view kWebDirPermissionFailed = "Unable to checking or set web directory permissions";
// The trailing space matters: a directory name or folder is appended directly.
inline constexpr std::string_view kPressSelectFor = "Press 'Select' for ";
inline constexpr std::string_view kExecuteRequiredTitle = "Execute permissions required";
// The text explains Yes, No and Cancel by name, so it must agree with the YesNoCancel buttons and
// with what Form_Unload does for each answer. Each \r\r pair separates two paragraphs.
inline constexpr std::string_view kExecuteRequired =
    "This virtual directory does not have execute permissions which are required to run the VN Reports Web "
    "Service.  Do you want Vantora  to add execute permissions to this virtual directory for you?\r\r"
    "If so, click 'Yes'.  Otherwise, to keep this selection but make the permission change yourself using "
    "Microsoft Management Console (MMC) click 'No', or click 'Cancel' to pick another virtual directory. Note: You "
    "can also use MMC to create a new virtual directory dedicated to the Reports service, then return here to "
    "choose that directory.";
inline constexpr std::string_view kReminderTitle = "Reminder";
// Shown when the question is answered with neither Yes nor Cancel: the choice is kept, and the
// permission is left to the user.
inline constexpr std::string_view kReminder =
    "Your directory choice has been saved for you.\r\rPlease use MMC now to enable execute permissions on this "
    "directory.  You must do so before the Reports Service will respond to any requests and record "
    "statistics.\r\rIf you wish to have Vantora make this permission change for you, or to choose a different "
    "virtual directory, press the 'Select' button again on the next screen.";

}  // namespace qm::editor::text
