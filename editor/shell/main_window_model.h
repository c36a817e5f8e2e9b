// The main window's state without widgets: the menu and tool bar (bands of named tools with ids and
// enabled states), the template tree, the quick-find list, the filter tree and list, the caption, the
// status panels, the version label of the property list and the window's enabled state. The shell's
// controller fills it; the Qt main window shows it, and tests read it.
#pragma once

#include "editor/shell/session.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

// One tool of the menu and tool bar.
struct Tool {
  std::string name;
  int id = 0;
  bool enabled = true;
  std::string caption;
  std::string subBand;  // a tool of "MainMenu": the band of its sub-menu
  bool beginGroup = false;
};

// The bands of the bar, by name, each a list of tools in their order.
class MenuModel {
 public:
  // The editor's bands and tools as they stand before a document is opened.
  MenuModel();

  std::vector<Tool>& Band(std::string_view band);
  const std::vector<Tool>* FindBand(std::string_view band) const;
  // The tool of that name in any band (the first found); null when none.
  Tool* Find(std::string_view name);
  const Tool* Find(std::string_view name) const;
  bool IsEnabled(std::string_view name) const;
  void Enable(std::string_view name, bool enabled);
  // The names of the enabled tools of every band but "MainMenu".
  std::set<std::string> EnabledCommands() const;

 private:
  std::map<std::string, std::vector<Tool>, std::less<>> bands_;
};

// The tools that no document state switches.
bool IsAlwaysAvailable(std::string_view tool);
// The recent-file items' range of tool ids.
inline constexpr int kFirstRecentToolId = 25000;
inline constexpr int kLastRecentToolId = 25010;

// A node of the template tree.
struct TreeNode {
  std::string key;
  std::string text;
  std::string image;
  std::string selectedImage;
  std::string tag;
  std::string parentKey;  // empty for the root
};

// A row of the filter list: key and tag "K" + uId, text the property, then condition, value to set,
// priority, type word and data field.
struct FilterListRow {
  std::string key;
  std::string text;
  std::array<std::string, 5> subItems;
  bool selected = false;
};

// A row of the property list: key and text the property's name, its small icon (the type name in
// lower case) and its value as text.
struct PropertyRow {
  std::string name;
  std::string icon;
  std::string value;
  bool selected = false;
};

// The images of the tree's image list, in order.
inline constexpr std::array<std::string_view, 8> kTreeImages = {"crawler", "foldersel",   "browser",  "folder",
                                                                "ie",      "netscapeold", "netscape", "aol"};

class MainWindowModel final : public MainWindowView {
 public:
  MenuModel menu;
  std::vector<TreeNode> tree;
  std::string selectedNode;  // key of the selected tree node
  std::vector<std::string> quickFind;
  std::optional<std::size_t> quickFindSelected;
  std::string quickFindText;
  std::vector<std::string> filterTree;  // keys of the filter tree's nodes
  std::vector<FilterListRow> filterList;
  std::vector<PropertyRow> propertyList;  // the property list's rows
  std::string revealProperty;             // a row to scroll into view and give the focus to, once
  std::set<std::string> expandedNodes;    // keys of the tree's expanded nodes
  std::string caption = " Vantora";
  std::map<std::string, std::string, std::less<>> panels{
      {"Download", " Next check: N/A "}};           // by key; "" is the first panel ("Status")
  std::string titleLabel = " Browser properties:";  // lblTitle(1)
  // Keys of the panels shown greyed.
  std::set<std::string, std::less<>> disabledPanels{"Download"};
  bool enabled = true;
  bool waitPointer = false;
  int eventRuns = 0;
  // Runs where the window would let pending events run (a test plays the user's clicks here).
  std::function<void()> onProcessEvents;
  // Fills the property list for a template node (the property view's own work).
  std::function<void(const std::string& key, bool force)> refreshNode;
  // Runs when an entry of the quick-find list becomes the selected one (the box's change event).
  std::function<void()> onQuickFindSelected;

  // Adds a node under `parentKey` (empty: a root); false, with nothing added, when the parent has no
  // node, the key exists, or an image is not in the image list.
  bool AddNode(const TreeNode& node);
  const TreeNode* FindNode(std::string_view key) const;
  void ClearViews();

  // MainWindowView.
  void EnableTool(std::string_view tool, bool enable) override;
  void SetStatusPanel(std::string_view key, std::string_view text) override;
  std::string SelectedNodeKey() const override { return selectedNode; }
  std::string SelectedNodeText() const override;
  std::size_t FilterListCount() const override { return filterList.size(); }
  void ClearQuickFind() override;
  void AddQuickFind(const std::string& entry) override { quickFind.push_back(entry); }
  std::vector<std::string> QuickFindEntries() const override { return quickFind; }
  void SelectQuickFind(std::size_t index) override;
  void ProcessEvents() override;

  std::string Panel(std::string_view key) const;
  void EnableStatusPanel(std::string_view key, bool enable);
  bool PanelEnabled(std::string_view key) const { return !disabledPanels.contains(key); }
};

// Switches the document commands of every sub-menu of "MainMenu" (but "Updates") on or off; on: the
// quick-find box enabled and File > Save disabled; off: the quick-find box emptied and disabled.
void setMenuState(MainWindowModel& window, bool enabled);

}  // namespace qm::editor
