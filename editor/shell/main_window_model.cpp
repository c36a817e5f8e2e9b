// The main window's state without widgets, and the menu state.
#include "editor/shell/main_window_model.h"

#include "editor/shell/main_commands.h"

#include <algorithm>

namespace qm::editor {

namespace {

// The sub-menus in the order of the menu bar, then the hidden "Updates" before "Help"; each holds
// its commands in the order of the command set.
constexpr std::string_view kBands[] = {"File",    "Browsers", "Properties", "Filters", "View",
                                       "Reports", "Special",  "Updates",    "Help"};

// setMenuState passes over the tools named here, so they keep their state whichever way the
// document commands are switched. The match is on the whole name, case included.
constexpr std::string_view kAlwaysAvailable[] = {"miFileNew",
                                                 "miFileOpen",
                                                 "miFileExit",
                                                 "miHelpContents",
                                                 "miHelpAbout",
                                                 "miSpecialProgramOptions",
                                                 "miSpecialDownload",
                                                 "miSpecialUpload",
                                                 "miSpecialWhatsNew",
                                                 "miSpecialMerge",
                                                 "miSpecialRunSetupWizard"};

}  // namespace

bool IsAlwaysAvailable(std::string_view tool) {
  return std::find(std::begin(kAlwaysAvailable), std::end(kAlwaysAvailable), tool) != std::end(kAlwaysAvailable);
}

MenuModel::MenuModel() {
  // One counter numbers the tools of all bands: "mnuFile" takes 1, the commands of "File" take 2
  // onwards, and "mnuBrowsers" gets the next free number. Adding a command therefore shifts the
  // ids of those after it.
  int id = 1;
  // This reference outlives the insertion of further bands below because std::map does not move
  // its elements; a container that relocates them would leave it dangling.
  std::vector<Tool>& mainMenu = bands_["MainMenu"];
  for (const std::string_view name : kBands) {
    mainMenu.push_back(Tool{"mnu" + std::string(name), id++, true, std::string(name), std::string(name), false});
    std::vector<Tool>& band = bands_[std::string(name)];
    for (const CommandInfo& command : MainCommands())
      if (command.band == name)
        band.push_back(Tool{std::string(command.name), id++, true, std::string(command.caption), {}, false});
  }
  // No item of "MainMenu" has this band as its subBand, so the loop in setMenuState does not reach
  // the tool and has to switch it by name.
  bands_["BrowserData"].push_back(Tool{"miBrowsersQuickFind", id++, true, {}, {}, false});
}

// An unknown name creates an empty band, so the reference is always valid. Adding tools to the
// band can still move them and invalidate Tool pointers obtained from Find.
std::vector<Tool>& MenuModel::Band(std::string_view band) {
  auto found = bands_.find(band);
  if (found == bands_.end()) found = bands_.emplace(std::string(band), std::vector<Tool>{}).first;
  return found->second;
}

// Unlike Band, a lookup here leaves the map unchanged.
const std::vector<Tool>* MenuModel::FindBand(std::string_view band) const {
  const auto found = bands_.find(band);
  return found == bands_.end() ? nullptr : &found->second;
}

// Bands are searched in the map's key order, not in menu order: a name held by both "File" and
// "MainMenu" resolves to the tool in "File".
Tool* MenuModel::Find(std::string_view name) {
  for (auto& [band, tools] : bands_)
    for (Tool& tool : tools)
      if (tool.name == name) return &tool;
  return nullptr;
}

// Casting const away is sound because the other overload only reads; the result becomes const
// again on return.
const Tool* MenuModel::Find(std::string_view name) const {
  return const_cast<MenuModel*>(this)->Find(name);
}

// An unknown name counts as disabled.
bool MenuModel::IsEnabled(std::string_view name) const {
  const Tool* tool = Find(name);
  return tool && tool->enabled;
}

void MenuModel::Enable(std::string_view name, bool enabled) {
  if (Tool* tool = Find(name)) tool->enabled = enabled;
}

std::set<std::string> MenuModel::EnabledCommands() const {
  std::set<std::string> names;
  for (const auto& [band, tools] : bands_) {
    // The entries of "MainMenu" open sub-menus and are not commands themselves. The quick-find
    // tool of "BrowserData" does count.
    if (band == "MainMenu") continue;
    for (const Tool& tool : tools)
      if (tool.enabled) names.insert(tool.name);
  }
  return names;
}

// All checks come before the push, so a refused node leaves the tree as it was. Parents must be
// added before their children, and a push may move the nodes, so pointers from FindNode do not
// outlast it.
bool MainWindowModel::AddNode(const TreeNode& node) {
  if (FindNode(node.key)) return false;
  if (!node.parentKey.empty() && !FindNode(node.parentKey)) return false;
  for (const std::string& image : {node.image, node.selectedImage})
    if (std::find(kTreeImages.begin(), kTreeImages.end(), image) == kTreeImages.end()) return false;
  tree.push_back(node);
  return true;
}

const TreeNode* MainWindowModel::FindNode(std::string_view key) const {
  for (const TreeNode& node : tree)
    if (node.key == key) return &node;
  return nullptr;
}

// The quick-find list, the menu and the status panels are left alone here; setMenuState(window,
// false) empties the quick-find box.
void MainWindowModel::ClearViews() {
  tree.clear();
  selectedNode.clear();
  propertyList.clear();
  expandedNodes.clear();
  filterTree.clear();
  filterList.clear();
}

void MainWindowModel::EnableTool(std::string_view tool, bool enable) {
  menu.Enable(tool, enable);
}

void MainWindowModel::SetStatusPanel(std::string_view key, std::string_view text) {
  panels[std::string(key)] = std::string(text);
}

std::string MainWindowModel::SelectedNodeText() const {
  const TreeNode* node = FindNode(selectedNode);
  return node ? node->text : std::string();
}

// The text in the box stays, so a caller that wants it blank clears quickFindText as well, as
// setMenuState does.
void MainWindowModel::ClearQuickFind() {
  quickFind.clear();
  quickFindSelected.reset();
}

void MainWindowModel::SelectQuickFind(std::size_t index) {
  // This also covers an empty list, where fillQuickFind may still ask for entry 0.
  if (index >= quickFind.size()) return;
  quickFindSelected = index;
  quickFindText = quickFind[index];
  // The handler runs last so that it sees the new index and text. It runs even if the entry was
  // already selected.
  if (onQuickFindSelected) onQuickFindSelected();
}

void MainWindowModel::ProcessEvents() {
  ++eventRuns;
  if (onProcessEvents) onProcessEvents();
}

std::string MainWindowModel::Panel(std::string_view key) const {
  const auto found = panels.find(key);
  return found == panels.end() ? std::string() : found->second;
}

// Only greyed panels are stored, so a key that was never mentioned counts as enabled. The test
// against end() is needed because erasing end() is undefined.
void MainWindowModel::EnableStatusPanel(std::string_view key, bool enable) {
  const auto found = disabledPanels.find(key);
  if (enable && found != disabledPanels.end())
    disabledPanels.erase(found);
  else if (!enable && found == disabledPanels.end())
    disabledPanels.emplace(key);
}

void setMenuState(MainWindowModel& window, bool enabled) {
  const std::vector<Tool>* mainMenu = window.menu.FindBand("MainMenu");
  if (mainMenu) {
    for (const Tool& item : *mainMenu) {
      if (item.subBand == "Updates") continue;
      // Band may insert a missing band while mainMenu is being walked; the map leaves the existing
      // vectors in place, so the walk stays valid.
      for (Tool& tool : window.menu.Band(item.subBand)) {
        if (IsAlwaysAvailable(tool.name)) continue;
        // Both ends belong to the range, so 25000 and 25010 are skipped and 25011 is switched.
        if (tool.id >= kFirstRecentToolId && tool.id <= kLastRecentToolId) continue;
        tool.enabled = enabled;
      }
    }
  }
  if (enabled) {
    window.menu.Enable("miBrowsersQuickFind", true);
    // This has to follow the loop, which can switch the save command on with the rest;
    // markDocumentChanged enables it at the first change.
    window.menu.Enable("miFileSave", false);
  } else {
    window.ClearQuickFind();
    window.quickFindText.clear();
    window.menu.Enable("miBrowsersQuickFind", false);
  }
}

}  // namespace qm::editor
