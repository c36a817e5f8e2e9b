// The main window's command set.
#include "editor/shell/main_commands.h"

#include <array>

namespace qm::editor {

namespace {

constexpr CommandInfo kCommands[] = {
    {"miFileNew", "File", "&New", "New browser definition file"},
    {"miFileOpen", "File", "&Open...", "Open an existing browser definition file"},
    {"miFileClose", "File", "&Close", "Close the current browser definition file"},
    {"miFileSave", "File", "&Save", "Save browser definition file"},
    {"miFileSaveAs", "File", "S&ave As...", "Save browser definition file under a different name"},
    {"miFileExport", "File", "&Export...", "Export to BDD file"},
    {"miFileCompact", "File", "Com&pact", "Compact definition file"},
    {"miFileExit", "File", "E&xit", "Close and exit program"},
    {"miBrowsersAdd", "Browsers", "&Add...", "Add a new browser"},
    {"miBrowsersDelete", "Browsers", "&Delete", "Delete current browser"},
    {"miBrowsersDescription", "Browsers", "&Change description...", "Change browser description"},
    {"miBrowsersUserAgent", "Browsers", "&User agent...", "Set browser user agent string"},
    {"miBrowsersExpand", "Browsers", "&Expand", "Expand browser to list properties"},
    {"miBrowsersCollapse", "Browsers", "C&ollapse", "Collapse browser to hide properties"},
    {"miBrowsersCreateFolder", "Browsers", "C&reate Folder...", "Create new browser folder"},
    {"miPropertiesAdd", "Properties", "&Add...", "Add new property to browser"},
    {"miPropertiesChange", "Properties", "&Change...", "Change browser  property"},
    {"miPropertiesRename", "Properties", "&Rename...", "Rename current property"},
    {"miPropertiesRemove", "Properties", "R&emove", "Remove property from browser"},
    {"miFiltersAdd", "Filters", "&Add...", "Add a new filter"},
    {"miFiltersChange", "Filters", "&Change...", "Change filter definition"},
    {"miFiltersRemove", "Filters", "R&emove", "Remove current filter"},
    {"miViewParent", "View", "&Parent", "View browser's parent"},
    {"miViewDefaultBrowser", "View", "&Default browser", "View default browser"},
    {"miViewHitTest", "View", "&Hit tester...", "View hit tester"},
    {"miReportProfiles", "Reports", "&Profiles...", ""},
    {"miSpecialDownload", "Special", "&Download latest definitions from Quelmar...",
     "Download the latest browser definitions from Quelmar"},
    {"miSpecialWhatsNew", "Special", "&What's New?...", "Show lastest product information"},
    {"miSpecialProgramOptions", "Special", "&Preferences and options...", "Set program options"},
    {"miSpecialRunSetupWizard", "Special", "&Run Setup Wizard...", "Run the Setup Wizard"},
    {"miHelpContents", "Help", "&Contents && Index...", "Help"},
    {"miHelpIndex", "Help", "&Index...", "Help index"},
    {"miHelpWelcome", "Help", "&Welcome to Vantora!", "Welcome"},
    {"miHelpTechnicalSupport", "Help", "&Technical Support...", "Technical support on the web"},
    {"miHelpAbout", "Help", "&About...", "About"},
    {"miSpecialUpload", "Updates", "&Upload BDF to production web server...", "Upload BDF to your web server"},
    {"miSpecialMerge", "Updates", "&Merge Browser Definition Files...", "Merge BDF files"},
    {"miFileReleaseLock", "Updates", "&Release lock...", "Release BDF lock"},
    {"miOptionsUploadDefinitions", "Updates", "&Upload definitions to sever", ""},
    {"miOptionsDownloadDefinitions", "Updates", "&Download latest definitions from Quelmar...", ""},
};

constexpr MenuInfo kMenuBar[] = {{"File", "&File"},       {"Browsers", "&Browsers"}, {"Properties", "&Properties"},
                                 {"Filters", "Fi&lters"}, {"View", "&View"},         {"Reports", "&Reports"},
                                 {"Special", "&Special"}, {"Help", "&Help"}};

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

std::span<const CommandInfo> MainCommands() {
  return kCommands;
}

const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

std::span<const MenuInfo> MenuBar() {
  return kMenuBar;
}

std::span<const std::string_view> StandardToolBar() {
  return kStandard;
}

}  // namespace qm::editor
