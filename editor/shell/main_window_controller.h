// The main window's behaviour without widgets: the one command dispatcher, the quick-find box, the
// property list (refreshNode and the list's events), the template tree's and the filter list's events
// and the two timers. It works on the window's models (MainWindowModel) and is the view the edit
// operations see; the Qt main window shows the models and forwards its events here, and tests call
// the same entry points.
#pragma once

#include "editor/documents/document_controller.h"
#include "editor/documents/edit_operations.h"
#include "editor/options/options_model.h"
#include "editor/shell/main_commands.h"
#include "editor/shell/main_window_model.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::editor {

inline constexpr int kWelcomeHelpTopic = 1172;
// Codes of the context menu that a right-button press made due.
inline constexpr int kBrowsersMenuDue = 1;
inline constexpr int kPropertiesMenuDue = 2;
inline constexpr int kFiltersMenuDue = 3;

// What the program supplies to the commands; a hook left empty makes its command do nothing.
struct MainWindowHooks {
  std::function<void()> unloadMainWindow;                // miFileExit: close the window (its unload rules apply)
  std::function<void()> showOptions;                     // frmOptions, modally
  std::function<void()> showHitTester;                   // TestForm, without waiting
  std::function<void()> showAbout;                       // frmMain.showSplash
  std::function<void()> runSetupWizard;                  // frmMain.runSetupWizard
  std::function<void()> launchUpdater;                   // frmMain.LaunchUpdater
  std::function<void()> setStatusNextBDFDownload;        // the status panel "Download"
  std::function<void()> editPropertyName;                // starts the in-place edit of the selected row's name
  std::function<void()> editNodeText;                    // starts the in-place edit of the selected node's text
  std::function<void(std::string_view band)> popupMenu;  // shows a band as a context menu
  std::function<void()> focusTree;                       // gives tvTreeView the focus
  std::function<bool()> treeVisible;                     // tvTreeView is visible
  std::function<void()> minimizeSplash;                  // the splash window, when it still exists
};

class MainWindowController final : public EditWindowView {
 public:
  MainWindowController(EditorSession& session, MainWindowModel& window, OptionsControls& options,
                       DocumentController& documents, FormHost& forms);
  ~MainWindowController();
  MainWindowController(const MainWindowController&) = delete;
  MainWindowController& operator=(const MainWindowController&) = delete;

  MainWindowHooks hooks;
  // The maker's technical-support page and the help's contents page (shipped with the editor).
  std::string supportPage = "https://www.example.com/vantora/support/";
  std::string helpContents;
  // The operation the last command reached ("Not yet implemented", "busy" or the operation's name).
  std::string reached;

  EditOperations& operations() { return operations_; }

  // frmMain.dispatchMenuCommand: the tool's name and caption.
  void dispatchMenuCommand(std::string_view name, std::string_view caption = {});
  // The selection change of the quick-find box (its text is the model's quickFindText).
  void QuickFindChanged();

  // frmMain.refreshNode: shows the template of the node in the property list.
  void refreshNode(std::string_view key, bool force);
  const std::string& shownNodeKey() const { return shownNodeKey_; }
  int pendingContextMenu() const { return pendingContextMenu_; }
  // The property list's label editing starts only on request (after a click on a system property).
  bool propertyLabelEditManual() const { return labelEditManual_; }
  // The row of that name (through the name-to-row map); null when none.
  PropertyRow* PropertyRowNamed(std::string_view name);

  // The property list's events.
  void PropertyItemClick(std::string_view name);
  void PropertyClick();
  // A right-button press on that row (none: the press hit no row), with or without a modifier key.
  void PropertyRightPress(std::optional<std::size_t> row, bool modifier);
  void PropertyColumnClick(int column);
  void PropertyDoubleClick();
  // The in-place edit of the selected row's name ended; false cancels it (the row keeps its name).
  bool PropertyAfterLabelEdit(const std::string& newText);

  // The template tree's events.
  void NodeClick(std::string_view key);
  void TreeRightPress(std::optional<std::string> key);
  void TreeBeforeLabelEdit();
  bool TreeAfterLabelEdit(const std::string& newText);
  void NodeExpanded(std::string_view key, bool expanded);

  // The filter list's events.
  void FilterItemClick();
  void FilterClick();
  void FilterRightPress(std::optional<std::size_t> row, bool modifier);
  void FilterColumnClick(int column);
  void FilterDoubleClick();
  bool FilterAfterLabelEdit(const std::string& newText);

  // The timers: statusTimer (every 20 s) and timerSplash (2 s, once).
  static constexpr int kStatusTimerMs = 20000;
  static constexpr int kSplashTimerMs = 2000;
  void StatusTimerTick();
  // False once it has ticked: the timer stops itself.
  bool SplashTimerTick();

  // MainWindowView.
  void EnableTool(std::string_view tool, bool enabled) override { window_.EnableTool(tool, enabled); }
  void SetStatusPanel(std::string_view key, std::string_view text) override { window_.SetStatusPanel(key, text); }
  std::string SelectedNodeKey() const override { return window_.SelectedNodeKey(); }
  std::string SelectedNodeText() const override { return window_.SelectedNodeText(); }
  std::size_t FilterListCount() const override { return window_.FilterListCount(); }
  void ClearQuickFind() override { window_.ClearQuickFind(); }
  void AddQuickFind(const std::string& entry) override { window_.AddQuickFind(entry); }
  std::vector<std::string> QuickFindEntries() const override { return window_.QuickFindEntries(); }
  void SelectQuickFind(std::size_t index) override { window_.SelectQuickFind(index); }
  void ProcessEvents() override { window_.ProcessEvents(); }

  // EditWindowView.
  bool HasNode(std::string_view key) const override { return window_.FindNode(key) != nullptr; }
  bool NodeHasChildren(std::string_view key) const override;
  std::string ParentKey(std::string_view key) const override;
  void AddNode(std::string_view parentKey, std::string_view key, std::string_view text, std::string_view image,
               std::string_view selectedImage) override;
  void RemoveNode(std::string_view key) override;
  void SelectNode(std::string_view key) override { window_.selectedNode = key; }
  void RefreshNode(std::string_view key, bool forceRefresh) override { refreshNode(key, forceRefresh); }
  void SetTitle(std::string_view text) override { window_.titleLabel = text; }
  bool ShowSystemProperties() const override { return options_.ckShowSystem.checked; }
  std::vector<PropertyListRow> PropertyRows() const override;
  void AddPropertyRow(std::string_view name, std::string_view smallIcon) override;
  void SetPropertyValue(std::string_view name, std::string_view value) override;
  void RemovePropertyRow(std::string_view name) override;
  void SelectPropertyRow(std::string_view name) override;
  void PropertyRowClicked(std::string_view name) override { PropertyItemClick(name); }
  std::vector<FilterListItem> FilterItems() const override;
  void AddFilterItem(const FilterListItem& item) override;
  void UpdateFilterItem(const FilterListItem& item) override;
  void RemoveFilterItem(std::string_view key) override;
  void SelectFilterItem(std::string_view key) override;

 private:
  // The menu commands: the handler column of the command table (main_commands.cpp), each given its
  // command's name.
  friend std::span<const CommandInfo> MainCommands();
  void FileNew(std::string_view name);
  void FileOpen(std::string_view name);
  void FileClose(std::string_view name);
  void FileSave(std::string_view name);
  void FileSaveAs(std::string_view name);
  void FileExport(std::string_view name);
  void FileCompact(std::string_view name);
  void FileExit(std::string_view name);
  void BrowsersAdd(std::string_view name);
  void BrowsersDelete(std::string_view name);
  void BrowsersDescription(std::string_view name);
  void BrowsersUserAgent(std::string_view name);
  void BrowsersExpand(std::string_view name);
  void BrowsersCollapse(std::string_view name);
  void BrowsersCreateFolder(std::string_view name);
  void PropertiesAdd(std::string_view name);
  void PropertiesChange(std::string_view name);
  void PropertiesRename(std::string_view name);
  void PropertiesRemove(std::string_view name);
  void FiltersAdd(std::string_view name);
  void FiltersChange(std::string_view name);
  void FiltersRemove(std::string_view name);
  void ViewParent(std::string_view name);
  void ViewDefaultBrowser(std::string_view name);
  void ViewHitTest(std::string_view name);
  void SpecialDownload(std::string_view name);
  void SpecialWhatsNew(std::string_view name);
  void SpecialProgramOptions(std::string_view name);
  void SpecialRunSetupWizard(std::string_view name);
  void SpecialUpload(std::string_view name);
  void HelpContents(std::string_view name);
  void HelpWelcome(std::string_view name);
  void HelpTechnicalSupport(std::string_view name);
  void HelpAbout(std::string_view name);
  // A File command run by the document controller; "busy" when it refused.
  void FileCommand(std::string_view name, std::string_view operation);

  void Reach(std::string_view operation) { reached = operation; }
  bool HasSelectedNode() const { return !window_.selectedNode.empty() && HasNode(window_.selectedNode); }
  void RebuildRowMap();

  EditorSession& session_;
  MainWindowModel& window_;
  OptionsControls& options_;
  DocumentController& documents_;
  EditOperations operations_;
  std::unordered_map<std::string, std::size_t> rowOfName_;
  std::string shownNodeKey_;
  std::string labelEditOldText_;
  int pendingContextMenu_ = 0;
  int quickFindEvents_ = 0;
  bool labelEditManual_ = false;
  bool splashTimerRunning_ = true;
};

// Whether a command name is a recent-file item: "miFile" and exactly one digit 1 to 9.
bool IsRecentFileCommand(std::string_view name);

}  // namespace qm::editor
