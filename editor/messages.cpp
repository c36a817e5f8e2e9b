// The editor program's message boxes: the shell's boxes built around their values, and the table of the
// definition editing's boxes with the filling in of their arguments.
#include "editor/messages.h"

#include "editor/options/editor_state.h"
#include "editor/options/setup_wizard.h"

#include <vector>

namespace qm::editor::shellmsg {

namespace {

// The break put between joined lines. It is a string_view, which operator+ joins to a std::string
// only from C++26 on, so a + chain wraps it in std::string first, while += takes it as it is.
constexpr std::string_view kCrLf = "\r\n";

// Joins the lines with a CRLF between neighbours and none after the last, so whatever is appended
// later must bring its own break. An empty string in the list makes a blank line: {"a", "", "b"}
// gives "a\r\n\r\nb". An empty list gives an empty text.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  // A flag, and not a test for an empty text, marks the first line: an empty first line must still
  // be followed by a break, so {"", "b"} gives "\r\nb" and not "b".
  bool first = true;
  for (const std::string& line : lines) {
    if (!first) text += kCrLf;
    text += line;
    first = false;
  }
  return text;
}

// Takes title and text by value and moves them into the request. A caller that names no buttons
// gets a lone OK and default button 0, so a question has to pass its buttons itself. The help
// topic is not touched here and keeps the value a new request starts with, unlike in Message(),
// which copies it from the table.
ui::MessageBoxRequest Box(std::string title, std::string text, ui::Icon icon, ui::Buttons buttons = ui::Buttons::Ok,
                          int defaultButton = 0) {
  ui::MessageBoxRequest request;
  request.title = std::move(title);
  request.text = std::move(text);
  request.icon = icon;
  request.buttons = buttons;
  request.defaultButton = defaultButton;
  return request;
}

}  // namespace

namespace {

// What a user of this system does about a missing installation folder: the start script prepares one.
std::string InstallationRemedy() {
  // The result is meant to be appended to a finished sentence, since it opens with its own blank
  // line. The first piece is made a std::string so that the + chain starts from a string and not
  // from a bare literal. The quote opened before HKLM is closed after kInstallKey, which keeps the
  // printed key one shell argument even if it contains spaces.
  return std::string(
             "\r\n\r\nOn Linux, scripts/editor.sh in the source tree builds Vantora, prepares an "
             "installation folder with the shipped documents and the registrations, and starts it. To use a "
             "folder of your own, set its path as \"basedir\" in the registry store ($QM_REGISTRY_ROOT):\r\n"
             "    qmreg set \"HKLM\\") +
         kInstallKey + "\" basedir /path/to/folder";
}

}  // namespace

// The sentence ends without a trailing space or break because the appended remedy starts with two
// line breaks.
ui::MessageBoxRequest RegistryUnreadable() {
  return Box("Error reading registry",
             "Unable to read base directory information from registry." + InstallationRemedy(), ui::Icon::Error);
}

// The step comes last with nothing after it, so the text ends exactly as the caller's string does.
// The number 50003 is part of the fixed text and does not come from an argument.
ui::MessageBoxRequest OutdatedDll(const std::string& step) {
  return Box("Outdated DLL",
             "System error: 50003 \r\n\r\nAn error has occured during initialization due to an\r\noutdated "
             "comctl32.ocx or comdlg32.ocx file in your system directory.  Please contact Quelmar for the necessary "
             "update. LAST PLACE: " +
                 step,
             ui::Icon::Error);
}

// Neighbouring literals are merged before any + is evaluated, so each run of them counts as one
// operand, and the address lands between "web site at " and the full stop. After the closing
// sentence come two more paragraphs: the document the folder must hold, and the same remedy that
// RegistryUnreadable() gives.
ui::MessageBoxRequest InternalDataMissing(const std::string& updateAddress) {
  return Box("DCOM for Windows 95 update needed",
             "Error #432 has occured during initialization.  Unable to initialize internal data.\r\n\r\n"
             "This error can occur is if the directory where you installed Vantora into can not be found.  Please "
             "verify this directory exists and reinstall the product if not.\r\n\r\n"
             "Otherwise (if that directory does exist) if you are running Windows 95: the likely cause for this "
             "error is that you do not have version 1.2 or later of DCOM for Windows 95 installed.\r\n\r\n"
             "DCOM for Windows 95 is available for free download from the Microsoft web site at " +
                 updateAddress +
                 ".  Please download and install DCOM, and then try running this program again. \r\n\r\n"
                 "If you are running Windows NT: Vantora is not installed properly.  Try re-installing Vantora to "
                 "resolve the problem." +
                 "\r\n\r\nThe installation folder must hold the internal data document intdata.dtl (the build "
                 "makes it as data/intdata.dtl)." +
                 InstallationRemedy(),
             ui::Icon::Error);
}

// The step is printed twice, under the description and again after the closing sentence, so a
// change in its wording shows in both places. Number 7, description "x" and step "y" start the
// text with "System error: 7\r\nx\r\nLast place: y".
ui::MessageBoxRequest InitializationError(std::int32_t number, const std::string& description, const std::string& step,
                                          const std::string& supportAddress) {
  return Box("Initialization Error",
             "System error: " + std::to_string(number) + "\r\n" + description + "\r\nLast place: " + step +
                 "\r\n\r\nThe above error occured during initialization. \r\nLast place: " + step +
                 "\r\n\r\nPlease contact Quelmar\r\nsupport at " + supportAddress + ".",
             ui::Icon::Error);
}

// Takes no values, so the user does not see which file is meant; InternalDataCorrupt() is the box
// that names the path. The icon is a warning, since the text expects a reboot to clear the state.
ui::MessageBoxRequest InternalDataLocked() {
  return Box("Internal data locked",
             "The internal data file has become locked by a previous session, likely due to an unexpected error or "
             "improper shutdown.  You will likely need to reboot to resolve this.",
             ui::Icon::Warning);
}

// The number goes between the parentheses as std::to_string writes it, so a negative one keeps its
// minus sign.
ui::MessageBoxRequest AlreadyRunning(std::int32_t number) {
  return Box("Vantora already running",
             "Vantora already running (" + std::to_string(number) +
                 "). Please return to currently running instance of Vantora.",
             ui::Icon::Information);
}

// Builds one paragraph on what failed and, when a backup is known, a second on how to recover. The
// path is repeated in the second one because its instructions tell the user which file to
// overwrite or delete.
ui::MessageBoxRequest InternalDataCorrupt(const std::string& path, std::int32_t number, const std::string& description,
                                          const std::string& backup) {
  // This part ends with the description just as passed, without a full stop, so it can stand as
  // the end of the text when no backup paragraph follows.
  std::string text = "The internal data file " + path + " is corrupt and can not be read.\r\nError #" +
                     std::to_string(number) + ", " + description;
  // An empty name means there is no backup to offer. Without the test the text would tell the user
  // to copy a nameless file over the data file.
  if (!backup.empty())
    text += "\r\n\r\nA backup of it is kept as " + backup + ".  Copy the backup over " + path +
            " to restore your recent-file list, or delete " + path + " and reinstall it from the installation.";
  // The text is a named variable here, so it is moved explicitly to hand its buffer to Box()
  // instead of copying it.
  return Box("Internal data corrupt", std::move(text), ui::Icon::Error);
}

// Adapted: the samples are the demo site of the sources, served by the web host through the demo script;
// there is no start menu and no installer to modify.
ui::MessageBoxRequest SetupWizardComplete(bool reviewed, const std::string& /*baseDir*/) {
  // Neither opening ends in punctuation, because the common part appended below starts with a
  // comma. A changed opening must still read on into ", we recommend that you run".
  std::string text = reviewed ? "Please take a moment to look through the browser definition file so you are familiar "
                                "with the type of information it contains.\r\n\r\nAfter doing so"
                              : "As the next step in getting started";
  text +=
      ", we recommend that you run the Vantora samples in your browser. "
      "This will ensure that the Vantora component is working as expected. In addition, these samples are "
      "designed as a great "
      "learning aid. Be sure to review the source code of these samples, which is located in the folder data/site "
      "of the Vantora sources.\r\n\r\n"
      "To run the samples, start scripts/demo.sh from the Vantora sources and open the address it prints in your "
      "browser; the web host serves the samples from there with the component and the reports service.";
  return Box("Setup Wizard Complete", std::move(text), ui::Icon::Information);
}

// The lines are broken by hand, so a sentence can run across two list items. The folder is printed
// in double quotes, which keeps its end visible in front of the full stop.
ui::MessageBoxRequest TemplateMissing(const std::string& baseDir) {
  return Box("Error Creating New File",
             Lines({"Error: Can not find default definition file template.",
                    "This file is called intmpl.bdf, and is expect in the folder",
                    "where you installed this application. This", "default location is \"" + baseDir + "\"."}),
             ui::Icon::Error);
}

// Carries no path or error number; OpenError() is the box for a failure that has both.
ui::MessageBoxRequest FileMissing() {
  return Box("Error Opening File", "Can not find the file you have chosen to open.", ui::Icon::Warning);
}

// The empty string near the end sets the error line apart from the list of reasons. Number 53 with
// "File not found" closes the text with "Error #53, File not found".
ui::MessageBoxRequest OpenError(const std::string& path, std::int32_t number, const std::string& description) {
  return Box("Error Opening File",
             Lines({"Error: Could not open " + path + ".  This error", "can occur for any of the following reasons:",
                    " - the file does not exist or is corrupt", " - the file is locked by another process",
                    " - you are low or out of disk space", " - Vantora is not properly installed", "",
                    "Error #" + std::to_string(number) + ", " + description}),
             ui::Icon::Error);
}

// Reports the failure without its cause, since it takes no number or description.
ui::MessageBoxRequest StructureUpdateFailed() {
  return Box("BDF structure updated failed", "Unable to update internal structure of BDF", ui::Icon::Warning);
}

// The error line is kept last in the fixed block so that the optional last entry can follow
// directly beneath it. The same box covers a broken installation and a single corrupt file, which
// is why the text tells the user how to distinguish the two.
ui::MessageBoxRequest LoadingError(const std::string& path, std::int32_t number, const std::string& description,
                                   const std::string& lastEntry, const std::string& supportAddress) {
  std::string text = Lines(
      {"Error reading BDF " + path, "If this error is occuring when attempting to open",
       "alls BDFs, then this indicates an internal problem", "with Vantora's system DLLs or a bad installation. ", "",
       "If this error is occuring just when attempting to", "open this BDF in particular, this indicates that this",
       "BDF is corrupt.  Use of this BDF in a web script will cause",
       "the script to fail.  Please zip up this BDF file and", "email it to " + supportAddress + ", along with an",
       "explanation of any customizations you have recently", "made to it.", "",
       "Err # " + std::to_string(number) + ", " + description});
  // Lines() leaves no break at the end, so one has to come first here; otherwise "Last entry: "
  // would run on from the description.
  if (!lastEntry.empty()) text += std::string(kCrLf) + "Last entry: " + lastEntry;
  return Box("Error reading BDF", std::move(text), ui::Icon::Error);
}

// The text promises that the file was not changed, so this box fits only where nothing has been
// written to the path yet.
ui::MessageBoxRequest NotDefinitionFile(const std::string& path) {
  return Box("Error Opening File",
             Lines({"Error: " + path + " is not a browser definition file.",
                    "It holds no DefaultBrowser template.  The file was not changed."}),
             ui::Icon::Error);
}

// Does not say which file is meant, as it takes no path.
ui::MessageBoxRequest AlreadyOpen() {
  return Box("File already open", "The file you are trying to open is already open.", ui::Icon::Warning);
}

// A refusal with a lone OK: it does not offer to open the matching .bdf file, so the user has to
// choose that one again.
ui::MessageBoxRequest BddChosen() {
  return Box("BDD files can not be opened.",
             "You are attempting to open a .BDD file.  BDD files can not be read by the Vantora Editor (only the "
             "Vantora component can read these files). "
             "Instead you should open the .BDF file associated with the BDD file you want to view/change.  For "
             "example, maindefs.bdf instead of maindefs.bdd. See the Vantora Help file for more information.",
             ui::Icon::Warning);
}

// No default button is passed, so Box() leaves it at 0. The request only puts the question; the
// export depends on what the caller does with the answer.
ui::MessageBoxRequest ExportQuestion() {
  return Box("Export BDF to BDD?",
             Lines({"There is no BDD file associated with this BDF.  Without a BDD file these browser definitions are "
                    "not available to the Vantora component.",
                    "", "I can automatically create this BDD for you.  Would you like me to do so now?"}),
             ui::Icon::Question, ui::Buttons::YesNo);
}

// No is the default button, so a hasty Enter does not create a new merge file while an existing
// one is merely in another place. The note in the text gives the same advice.
ui::MessageBoxRequest NoMergeFile(const std::string& mergeFilePath) {
  return Box("No merge file found",
             Lines({"The merge file " + mergeFilePath + " for the opened",
                    "definition file can not be located. Would you like to create a new", "merge file for it?", "",
                    "Note: You should choose No if you have an existing merge file",
                    "and want to make sure that previous customizations to the open BDF",
                    "can be merged with Quelmar's definition file at a later time."}),
             ui::Icon::Warning, ui::Buttons::YesNo, ui::kIdNo);
}

// The text announces that the opened file will be closed, and the box has only OK, so the code
// that shows it has to close the file afterwards.
ui::MessageBoxRequest ClosingBdf() {
  return Box("Closing BDF",
             Lines({"Please please a copy of the existing merge file for",
                    "this BDF into the same directory where this BDF resides. This file should be",
                    "named the same as the BDF, except with a .mrg extension.",
                    "The opened BDF will now be closed.  Please re-open it",
                    "when you have copied this merge file as directed."}),
             ui::Icon::Information);
}

// The description gets a line of its own, so an empty one leaves a blank line there. As with
// ClosingBdf(), the last line commits the caller to closing the open file.
ui::MessageBoxRequest MergeFileError(std::int32_t number, const std::string& mergeFilePath,
                                     const std::string& description) {
  return Box("Error opening/creating merge file",
             Lines({"Error #" + std::to_string(number) + " attempting to open or create the",
                    "merge file " + mergeFilePath + ".", description, "The open BDF will now be closed."}),
             ui::Icon::Error);
}

// Differs from MergeFileError() in naming no path, since the file concerned is a temporary one.
// The open file is announced as closed here too.
ui::MessageBoxRequest TempMergeError(std::int32_t number, const std::string& description) {
  return Box("Error creating temp merge file",
             Lines({"Error #" + std::to_string(number) + " attempting to create temp merge file.", description,
                    "The open BDF will now be closed."}),
             ui::Icon::Error);
}

// Offers three answers, so the caller must keep No and Cancel apart: No goes on without saving,
// while Cancel is the way to stay with the file.
ui::MessageBoxRequest SaveChanges() {
  return Box("Save Changes?", "Do you wish to save the changes you have made?", ui::Icon::Warning,
             ui::Buttons::YesNoCancel);
}

// Suggests Save As as a way out, so it belongs to a plain save; SaveAsFailed() leaves that advice
// out, as it would send the user round in a circle.
ui::MessageBoxRequest SaveFailed() {
  return Box("Error Saving File",
             Lines({"Error: Unable to save browser definition file. This error",
                    "likely means that your disk is full.  It could also mean that another",
                    "process has the file open or there has been an error while attempting to write",
                    "to your disk drive. Try saving the file under a different",
                    "file name using File->Save As to see if that helps."}),
             ui::Icon::Error);
}

ui::MessageBoxRequest SaveAsFailed() {
  return Box("Error Saving File",
             Lines({"Error: Unable to save browser definition file. This error",
                    "likely means that another process has the file open",
                    "or there has been an error while attempting to write", "to your disk drive."}),
             ui::Icon::Error);
}

// Only states the rule about the .bdf ending; the name itself is tested before this function is
// reached.
ui::MessageBoxRequest SaveAsNameRefused(const std::string& path) {
  return Box("Error Saving File",
             Lines({"Error: " + path + " is the name of a data file or a merge file.",
                    "A browser definition file must be saved under a name ending in .bdf."}),
             ui::Icon::Warning);
}

// Picks one of three explanations from the exit status and the account, then prints it below the
// address. It assumes that opening has already failed and does not test for success: a status of 0
// would be worded as a failure too.
ui::MessageBoxRequest WebPageNotOpened(const std::string& address, int exitStatus, bool asRoot) {
  std::string reason;
  // A negative status is tested first and wins over asRoot, because an opener that did not start
  // says nothing about the browser. So -1 as root blames the missing opener, 3 as root blames the
  // root account, and 3 as another user gives "ended with status 3".
  if (exitStatus < 0)
    reason = "The desktop's opener (xdg-open) could not be started: it is not installed.";
  else if (asRoot)
    reason =
        "The editor runs as root, and web browsers refuse to start for root (Chromium: \"Running as root without "
        "--no-sandbox is not supported\"). Run the editor as another user, or open the address in a browser of "
        "your own account.";
  else
    reason = "The desktop's opener (xdg-open) ended with status " + std::to_string(exitStatus) +
             ": no browser could be started for the address.";
  // The empty strings put the reason between blank lines. The address is printed in full on its
  // own line because the last line asks the user to open it by hand.
  return Box("Web page not opened",
             Lines({"The web page could not be opened in a browser:", "   " + address, "", reason, "",
                    "You can open the address in a browser yourself."}),
             ui::Icon::Warning);
}

// States a precondition and has only OK, so it does not save anything itself; the user saves and
// starts the operation again.
ui::MessageBoxRequest SaveChangesRequired() {
  return Box("Save Changes Required",
             Lines({"Please save the changes you have made to", "this file before performing this operation."}),
             ui::Icon::Warning);
}

ui::MessageBoxRequest CompactCompleted() {
  return Box("Compact completed", "Definition file successfully compacted.", ui::Icon::Information);
}

// The text says the definition file was opened again, so the box belongs after that has been done.
// An empty copy name turns the last line into "No text copy was written." and any other name is
// printed as the place of the copy.
ui::MessageBoxRequest CompactFailed(std::int32_t number, const std::string& description, const std::string& copy) {
  return Box(
      "Error compacting file",
      Lines({"Error #" + std::to_string(number) + " while compacting the definition file: " + description,
             "The definition file was opened again as it was before the compaction.",
             copy.empty() ? std::string("No text copy was written.") : "Its text copy is kept as " + copy + "."}),
      ui::Icon::Error);
}

}  // namespace qm::editor::shellmsg

namespace qm::editor {

namespace {

using ui::Buttons;
using ui::Icon;

// One row for each MessageId, its values in the order of the MessageEntry fields. Rows are found
// by id and not by position, so they can be moved, except that the first also serves as the
// fallback of MessageEntryOf(). The three rows that ask a question (RemoveProperties,
// ExactFilterCondition, RemoveFilters) preselect Cancel or No, so a hasty Enter changes nothing. A
// new id needs a row here.
constexpr MessageEntry kMessages[] = {
    {MessageId::ExportCompleted, "Export completed", Icon::Information, Buttons::Ok, 0, 0,
     "The export has completed successfully."},
    {MessageId::ExportScramblerFailed, "Unable to export", Icon::Warning, Buttons::Ok, 0, 0,
     "Error: %1 trying to export BDF."},
    {MessageId::ExportFailed, "Export failed", Icon::Warning, Buttons::Ok, 0, 0,
     "Error %1: %2\r\nUnable to export file"},
    {MessageId::MergeSaveFailed, "Error during merge save", Icon::Error, Buttons::Ok, 0, 0,
     "Error #%1 occured while saving your merge data.\r\n%2"},
    {MessageId::PropertyNotRenamed, "Can not rename this property", Icon::Warning, Buttons::Ok, 0, 0,
     "The property you are trying to rename is a system\r\nproperty.  System properties can not be renamed."},
    {MessageId::PropertyExists, "Property Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "The new name for this property already exists."},
    {MessageId::DescriptionExists, "Browser Description Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "This description already exists.  Please\r\nrety with a unique description."},
    {MessageId::EditRefused, "Edit refused", Icon::Warning, Buttons::Ok, 0, 0,
     "%1 was refused by the definition file.\r\nError %2: %3"},
    {MessageId::InvalidPropertyName, "Invalid Property Name", Icon::Warning, Buttons::Ok, 0, 0,
     "The property name entered is invalid. A property name must\r\nbe unique, begin with a letter and contain only "
     "letters and numbers.\r\nAdditionally, it can not be a system property name."},
    {MessageId::InvalidPropertyValue, "Invalid Property Value Specified", Icon::Warning, Buttons::Ok, 0, 0,
     "The specified value \"%1\" is not valid for the selected data type."},
    {MessageId::InvalidPropertyDefault, "Invalid Property Default Value Specified", Icon::Warning, Buttons::Ok, 0, 0,
     "The specified value \"%1\" is not valid for the selected data type."},
    {MessageId::PropertyReadOnly, "Property may not be changed", Icon::Information, Buttons::Ok, 0, 0,
     "The property you are trying to change\r\nis a read-only system property."},
    {MessageId::RemoveProperties, "Remove multiple browser properties", Icon::Question, Buttons::OkCancel,
     ui::kIdCancel, 0,
     "You have chosen to remove %1 properties from all defined browsers.\nThis operation can not be undone.  Do you "
     "wish to procede?"},
    {MessageId::PropertyNotAdded, "Property not added", Icon::Warning, Buttons::Ok, 0, 0,
     "The definition file refused the property name \"%1\".  The property was not added."},
    {MessageId::PropertyStillPresent, "Property not removed", Icon::Warning, Buttons::Ok, 0, 0,
     "The definition file still holds the property \"%1\" after removing it."},
    {MessageId::UnsafePropertyName, "Invalid Property Name", Icon::Warning, Buttons::Ok, 0, 0,
     "The name \"%1\" can not be used for a property:\r\n%2."},
    {MessageId::UnsafePropertyValue, "Invalid Property Value Specified", Icon::Warning, Buttons::Ok, 0, 0,
     "The value \"%1\" of %2 for %3 can not be used: it %4,\r\nwhich the data file cannot carry."},
    {MessageId::DescriptionRequired, "Description Required", Icon::Warning, Buttons::Ok, 0, 0,
     "Please enter a description for this new browser."},
    {MessageId::BrowserDescriptionExists, "Description Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "The description you entered already exists.\r\nPlease retry using a unique description."},
    {MessageId::InvalidBrowserDescription, "Invalid Description Entered", Icon::Warning, Buttons::Ok, 0, 0,
     "You did not enter a valid description for this browser.  A description must begin with a letter."},
    {MessageId::BrowserNotFound, "Browser Not Found", Icon::Error, Buttons::Ok, 0, 0,
     "Error: Could not find browser name for matching description. Browser not added."},
    {MessageId::FolderDescriptionExists, "Description Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "This description already exists.  Please\r\nretry and enter a unique description."},
    {MessageId::InvalidFolderDescription, "Vantora", Icon::None, Buttons::Ok, 0, 0,
     "You did not enter a valid description for this folder.  A description must begin with a letter.  Folder not "
     "added."},
    {MessageId::FolderNotAdded, "Unexpected error", Icon::Warning, Buttons::Ok, 0, 0,
     "An unexpected error occurred trying to add this folder. Err #%1, Description: %2"},
    {MessageId::InvalidMatchString, "Invalid user agent string", Icon::Warning, Buttons::Ok, 0, 0,
     "The user agent string cannot be used: %1."},
    {MessageId::UnsafeDescription, "Invalid Description Entered", Icon::Warning, Buttons::Ok, 0, 0,
     "The description \"%1\" can not be used: it %2,\r\nwhich the data file cannot carry."},
    {MessageId::InvalidFilterInput, "Invalid input", Icon::Warning, Buttons::Ok, 0, 0,
     "Invalid input for filter definition.  Please retry or choose cancel."},
    {MessageId::InvalidFilterValue, "Invalid Data For Specified Property", Icon::Warning, Buttons::Ok, 0, 0,
     "The specified value \"%1\" is not valid \r\nfor the selected property's data type."},
    {MessageId::UnsafeFilterField, "Invalid input", Icon::Warning, Buttons::Ok, 0, 0,
     "The %1 \"%2\" of the filter for %3 can not be used: it %4,\r\nwhich the data file cannot carry."},
    {MessageId::ExactFilterCondition, "Exact Filter Condition Specified", Icon::Question, Buttons::YesNo, ui::kIdNo, 0,
     "You did not include any wildcard characters (*) in your filter condition.\r\nThis means that your match must be "
     "exact, which is not a typical setting.\r\nWould you like to continue anyway?"},
    {MessageId::FilterNotFoundForChange, "Error Changing Filter", Icon::Error, Buttons::Ok, 0, 0,
     "Error: Could not find matching key in filter object for update."},
    {MessageId::FilterNotFoundForRemove, "Error Removing Filter", Icon::Error, Buttons::Ok, 0, 0,
     "Error: Could not find matching key in filter object."},
    {MessageId::RemoveFilters, "Remove multiple filters confirmation", Icon::Question, Buttons::OkCancel, ui::kIdCancel,
     0, "You have chosen to remove %1 filters. This operation can\nnot be undone.  Do you wish to procede?"},
    {MessageId::NothingToTest, "Nothing to test", Icon::Warning, Buttons::Ok, 0, 0,
     "Please enter a user agent to test before pressing the test button."},
    {MessageId::BddNotAvailable, "BDD not available", Icon::Warning, Buttons::Ok, 0, 0,
     "Unable to read temporary BDD needed for Hit Tester.  File not found."},
    {MessageId::ObjectCreationFailed, "Object creation failed", Icon::Error, Buttons::Ok, 0, 0,
     "Unable to create Vantora object: %1"},
    {MessageId::InitializeFailed, "Error creating Vantora object", Icon::Error, Buttons::Ok, 0, 0,
     "The following error occurred when trying to create the Vantora object: %1\r\n\r\nIf you are unable to resolve "
     "this issue on your own please contact Quelmar support at %2."},
    {MessageId::BddCopyFailed, "Unable to copy BDD file", Icon::Warning, Buttons::Ok, 0, 0,
     "Unable to copy %1 to temp.bdd.  Error is: %2"},
    {MessageId::AgentListUnreadable, "Unable to read user agent list", Icon::Warning, Buttons::Ok, 0, 0,
     "The user agent list %1 could not be read: %2"},
};

}  // namespace

// Returns a reference into the constant table, so it stays valid for the whole run and needs no
// copy. The search is linear, which is enough for a few dozen rows looked up when a box is shown.
const MessageEntry& MessageEntryOf(MessageId id) {
  for (const MessageEntry& entry : kMessages)
    if (entry.id == id) return entry;
  // Reached for an id without a row. The first row is then returned, so the box would read "Export
  // completed"; adding the row together with the enumerator keeps this from happening.
  return kMessages[0];
}

// Copies the row's text character by character and puts an argument in place of each "%1" to "%9".
// For ExportFailed, {"5", "disk full"} gives "Error 5: disk full\r\nUnable to export file". An
// argument is not scanned again, so a "%2" inside a user's value is shown as typed.
ui::MessageBoxRequest Message(MessageId id, std::initializer_list<std::string> args) {
  const MessageEntry& entry = MessageEntryOf(id);
  // An initializer_list has no index operator, so the arguments are copied into a vector that can
  // be addressed by placeholder number.
  const std::vector<std::string> values(args);
  std::string text;
  for (std::size_t i = 0; i < entry.text.size(); ++i) {
    const char c = entry.text[i];
    // The bound is tested before the next character is read, so a percent sign at the very end is
    // copied as text. "%0" and a percent sign before a letter stay as they are, too. One digit is
    // taken, so "%10" means argument 1 followed by a "0".
    if (c == '%' && i + 1 < entry.text.size() && entry.text[i + 1] >= '1' && entry.text[i + 1] <= '9') {
      // Placeholders count from 1 and the vector from 0, so subtracting '1' turns "%1" into index
      // 0 and "%9" into index 8.
      const std::size_t index = static_cast<std::size_t>(entry.text[i + 1] - '1');
      // A placeholder without a matching argument vanishes from the text rather than reading past
      // the vector. Surplus arguments are ignored.
      if (index < values.size()) text += values[index];
      // Steps over the digit; the loop's own increment has accounted only for the percent sign.
      ++i;
      continue;
    }
    text += c;
  }
  // Unlike the boxes made by Box(), this request also gets its help topic, taken from the row.
  // Title and text become strings of the request's own, so it does not depend on the arguments.
  ui::MessageBoxRequest request;
  request.title = std::string(entry.title);
  request.text = std::move(text);
  request.icon = entry.icon;
  request.buttons = entry.buttons;
  request.defaultButton = entry.defaultButton;
  request.helpTopic = entry.helpTopic;
  return request;
}

// Builds the request with Message() and returns what the UI services' MessageBox answers. For a
// question the caller compares that result with the button ids, such as ui::kIdCancel.
int ShowMessage(MessageId id, std::initializer_list<std::string> args) {
  return ui::GetUiServices().MessageBox(Message(id, args));
}

}  // namespace qm::editor

namespace qm::editor::wizardmsg {

// Distinguishes only OthersWrite; every other state gets the second reason. It must therefore be
// called just for an updater that was refused, as a state of success would be worded as a refusal
// too. Naming an enumerator needs the full definition of UpdaterState, which the header only
// declares.
std::string UpdaterRefusedText(const std::string& path, UpdaterState state) {
  const char* reason = state == UpdaterState::OthersWrite
                           ? "users other than its owner can change it or the folder that holds it"
                           : "it is not a program file this editor may run";
  // The chain starts with a literal and a std::string, so the plain char pointer in reason can be
  // joined further along.
  return "The Quelmar Download Manager " + path + " was not started because " + reason + ".";
}

}  // namespace qm::editor::wizardmsg
