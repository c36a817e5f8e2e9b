// The main window's command set.
#include "editor/shell/main_commands.h"

#include "editor/shell/main_window_controller.h"

#include <array>

namespace qm::editor {

namespace {

// Holds the fixed tables that describe the main window's menus and standard tool bar, and turns a
// command name into the controller member that carries it out. The name ties the parts together:
// each tool-bar entry repeats a name from the command table, and
// MainWindowController::dispatchMenuCommand passes a name to FindCommand and runs the handler of
// the row it gets back. A command's band names its menu; "Updates" is the one band without an
// entry in the menu bar. The tables are constant and have static storage, so the spans and
// pointers handed out stay valid while the program runs.
constexpr MenuInfo kMenuBar[] = {{"File", "&File"},       {"Browsers", "&Browsers"}, {"Properties", "&Properties"},
                                 {"Filters", "Fi&lters"}, {"View", "&View"},         {"Reports", "&Reports"},
                                 {"Special", "&Special"}, {"Help", "&Help"}};

// Names only: caption, description and handler come from the command table, so a name added here
// needs a row there or FindCommand returns null for it. The order is that of the buttons and
// differs from the menus: Change stands before Add for properties.
constexpr std::string_view kStandard[] = {"miFileNew",
                                          "miFileOpen",
                                          "miFileSave",
                                          "miBrowsersAdd",
                                          "miBrowsersDescription",
                                          "miBrowsersCreateFolder",
                                          "miBrowsersUserAgent",
                                          "miPropertiesChange",
                                          "miPropertiesAdd",
                                          "miFiltersAdd",
                                          "miViewHitTest",
                                          "miSpecialDownload",
                                          "miSpecialProgramOptions",
                                          "miHelpContents"};

}  // namespace

// The table lies in a friend of the controller, whose command handlers are its own.
std::span<const CommandInfo> MainCommands() {
  using C = MainWindowController;
  // Being static, the array outlives the call, which the returned span depends on. A row with a
  // null handler is still found by FindCommand, but the dispatcher answers it as not implemented.
  // The band, not the name's prefix, decides the menu: miFileReleaseLock belongs to "Updates". In
  // a caption a single & marks the access key and && stands for a visible ampersand, as in
  // "&Contents && Index...".
  static constexpr CommandInfo kCommands[] = {
      {"miFileNew", "File", "&New", "New browser definition file", &C::FileNew},
      {"miFileOpen", "File", "&Open...", "Open an existing browser definition file", &C::FileOpen},
      {"miFileClose", "File", "&Close", "Close the current browser definition file", &C::FileClose},
      {"miFileSave", "File", "&Save", "Save browser definition file", &C::FileSave},
      {"miFileSaveAs", "File", "S&ave As...", "Save browser definition file under a different name", &C::FileSaveAs},
      {"miFileExport", "File", "&Export...", "Export to BDD file", &C::FileExport},
      {"miFileCompact", "File", "Com&pact", "Compact definition file", &C::FileCompact},
      {"miFileExit", "File", "E&xit", "Close and exit program", &C::FileExit},
      {"miBrowsersAdd", "Browsers", "&Add...", "Add a new browser", &C::BrowsersAdd},
      {"miBrowsersDelete", "Browsers", "&Delete", "Delete current browser", &C::BrowsersDelete},
      {"miBrowsersDescription", "Browsers", "&Change description...", "Change browser description",
       &C::BrowsersDescription},
      {"miBrowsersUserAgent", "Browsers", "&User agent...", "Set browser user agent string", &C::BrowsersUserAgent},
      {"miBrowsersExpand", "Browsers", "&Expand", "Expand browser to list properties", &C::BrowsersExpand},
      {"miBrowsersCollapse", "Browsers", "C&ollapse", "Collapse browser to hide properties", &C::BrowsersCollapse},
      {"miBrowsersCreateFolder", "Browsers", "C&reate Folder...", "Create new browser folder",
       &C::BrowsersCreateFolder},
      {"miPropertiesAdd", "Properties", "&Add...", "Add new property to browser", &C::PropertiesAdd},
      {"miPropertiesChange", "Properties", "&Change...", "Change browser  property", &C::PropertiesChange},
      {"miPropertiesRename", "Properties", "&Rename...", "Rename current property", &C::PropertiesRename},
      {"miPropertiesRemove", "Properties", "R&emove", "Remove property from browser", &C::PropertiesRemove},
      {"miFiltersAdd", "Filters", "&Add...", "Add a new filter", &C::FiltersAdd},
      {"miFiltersChange", "Filters", "&Change...", "Change filter definition", &C::FiltersChange},
      {"miFiltersRemove", "Filters", "R&emove", "Remove current filter", &C::FiltersRemove},
      {"miViewParent", "View", "&Parent", "View browser's parent", &C::ViewParent},
      {"miViewDefaultBrowser", "View", "&Default browser", "View default browser", &C::ViewDefaultBrowser},
      {"miViewHitTest", "View", "&Hit tester...", "View hit tester", &C::ViewHitTest},
      {"miReportProfiles", "Reports", "&Profiles...", "", nullptr},
      {"miSpecialDownload", "Special", "&Download latest definitions from Quelmar...",
       "Download the latest browser definitions from Quelmar", &C::SpecialDownload},
      {"miSpecialWhatsNew", "Special", "&What's New?...", "Show lastest product information", &C::SpecialWhatsNew},
      {"miSpecialProgramOptions", "Special", "&Preferences and options...", "Set program options",
       &C::SpecialProgramOptions},
      {"miSpecialRunSetupWizard", "Special", "&Run Setup Wizard...", "Run the Setup Wizard", &C::SpecialRunSetupWizard},
      {"miHelpContents", "Help", "&Contents && Index...", "Help", &C::HelpContents},
      {"miHelpIndex", "Help", "&Index...", "Help index", nullptr},
      {"miHelpWelcome", "Help", "&Welcome to Vantora!", "Welcome", &C::HelpWelcome},
      {"miHelpTechnicalSupport", "Help", "&Technical Support...", "Technical support on the web",
       &C::HelpTechnicalSupport},
      {"miHelpAbout", "Help", "&About...", "About", &C::HelpAbout},
      {"miSpecialUpload", "Updates", "&Upload BDF to production web server...", "Upload BDF to your web server",
       &C::SpecialUpload},
      {"miSpecialMerge", "Updates", "&Merge Browser Definition Files...", "Merge BDF files", nullptr},
      {"miFileReleaseLock", "Updates", "&Release lock...", "Release BDF lock", nullptr},
      {"miOptionsUploadDefinitions", "Updates", "&Upload definitions to sever", "", nullptr},
      {"miOptionsDownloadDefinitions", "Updates", "&Download latest definitions from Quelmar...", "", nullptr},
  };
  // The span takes its length from the array, so a new row needs no count changed elsewhere.
  return kCommands;
}

// A linear search for the exact name, case included; if two rows had the same name, the first
// would win. Recent-file names such as miFile3 have no row and give null, which lets the
// dispatcher test for them next.
const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : MainCommands())
    if (command.name == name) return &command;
  return nullptr;
}

// The access keys differ from menu to menu: "Fi&lters" uses L because "&File" already has F.
std::span<const MenuInfo> MenuBar() {
  return kMenuBar;
}

std::span<const std::string_view> StandardToolBar() {
  return kStandard;
}

}  // namespace qm::editor
