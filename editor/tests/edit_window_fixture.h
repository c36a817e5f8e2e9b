// The main window and the dialog host as the edit operations and the hit tester see them, for tests:
// the tree, the property list and the filter list held in memory, and dialogs played by scripts that
// the test queues (a dialog shown with no script left is closed from its window frame).
#pragma once

#include "editor/documents/edit_operations.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qm::editor::testing {

class FakeEditWindow final : public EditWindowView {
 public:
  struct Node {
    std::string key, parent, text, image, selectedImage;
  };
  std::vector<Node> nodes;
  std::string selected;
  std::vector<PropertyListRow> rows;
  std::vector<FilterListItem> filters;
  std::map<std::string, bool, std::less<>> tools;
  std::map<std::string, std::string, std::less<>> panels;
  std::vector<std::string> quickFind;
  std::vector<std::pair<std::string, bool>> refreshed;
  std::vector<std::string> clickedRows;
  std::string title;
  bool showSystem = false;
  int processed = 0;

  void AddTreeNode(const std::string& key, const std::string& parent, const std::string& text) {
    nodes.push_back({key, parent, text, "browser", "browser"});
  }
  const Node* Find(std::string_view key) const {
    for (const Node& node : nodes)
      if (node.key == key) return &node;
    return nullptr;
  }

  // MainWindowView.
  void EnableTool(std::string_view tool, bool enabled) override { tools[std::string(tool)] = enabled; }
  void SetStatusPanel(std::string_view key, std::string_view text) override { panels[std::string(key)] = text; }
  std::string SelectedNodeKey() const override { return selected; }
  std::string SelectedNodeText() const override {
    const Node* node = Find(selected);
    return node ? node->text : std::string();
  }
  std::size_t FilterListCount() const override { return filters.size(); }
  void ClearQuickFind() override { quickFind.clear(); }
  void AddQuickFind(const std::string& entry) override { quickFind.push_back(entry); }
  std::vector<std::string> QuickFindEntries() const override { return quickFind; }
  void SelectQuickFind(std::size_t) override {}
  void ProcessEvents() override { ++processed; }

  // EditWindowView.
  bool HasNode(std::string_view key) const override { return Find(key) != nullptr; }
  bool NodeHasChildren(std::string_view key) const override {
    return std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) { return node.parent == key; });
  }
  std::string ParentKey(std::string_view key) const override {
    const Node* node = Find(key);
    return node ? node->parent : std::string();
  }
  void AddNode(std::string_view parentKey, std::string_view key, std::string_view text, std::string_view image,
               std::string_view selectedImage) override {
    nodes.push_back(
        {std::string(key), std::string(parentKey), std::string(text), std::string(image), std::string(selectedImage)});
  }
  void RemoveNode(std::string_view key) override {
    std::erase_if(nodes, [&](const Node& node) { return node.key == key; });
    if (selected == key) selected.clear();
  }
  void SelectNode(std::string_view key) override { selected = key; }
  void RefreshNode(std::string_view key, bool forceRefresh) override { refreshed.emplace_back(key, forceRefresh); }
  void SetTitle(std::string_view text) override { title = text; }
  bool ShowSystemProperties() const override { return showSystem; }

  std::vector<PropertyListRow> PropertyRows() const override { return rows; }
  void AddPropertyRow(std::string_view name, std::string_view) override { rows.push_back({std::string(name), {}}); }
  void SetPropertyValue(std::string_view name, std::string_view value) override {
    for (PropertyListRow& row : rows)
      if (row.text == name) row.value = value;
  }
  void RemovePropertyRow(std::string_view name) override {
    std::erase_if(rows, [&](const PropertyListRow& row) { return row.text == name; });
  }
  void SelectPropertyRow(std::string_view name) override {
    for (PropertyListRow& row : rows) row.selected = row.text == name;
  }
  void PropertyRowClicked(std::string_view name) override { clickedRows.emplace_back(name); }

  std::vector<FilterListItem> FilterItems() const override { return filters; }
  void AddFilterItem(const FilterListItem& item) override { filters.push_back(item); }
  void UpdateFilterItem(const FilterListItem& item) override {
    for (FilterListItem& existing : filters)
      if (existing.key == item.key) {
        const bool wasSelected = existing.selected;
        existing = item;
        existing.selected = wasSelected;
      }
  }
  void RemoveFilterItem(std::string_view key) override {
    std::erase_if(filters, [&](const FilterListItem& item) { return item.key == key; });
  }
  void SelectFilterItem(std::string_view key) override {
    for (FilterListItem& item : filters) item.selected = item.key == key;
  }
};

// Plays the user of each dialog: the next queued script of the dialog's kind runs while it is shown.
class ScriptedForms final : public FormHost {
 public:
  std::deque<std::function<void(PropForm&)>> prop;
  std::deque<std::function<void(BrowForm&)>> brow;
  std::deque<std::function<void(FilterForm&)>> filter;
  int shown = 0;

  void ShowModal(PropForm& form) override { Play(form, prop); }
  void ShowModal(BrowForm& form) override { Play(form, brow); }
  void ShowModal(FilterForm& form) override { Play(form, filter); }

 private:
  template <typename Form>
  void Play(Form& form, std::deque<std::function<void(Form&)>>& scripts) {
    ++shown;
    form.Activate();
    if (scripts.empty()) {
      form.Close();
      return;
    }
    auto script = std::move(scripts.front());
    scripts.pop_front();
    script(form);
    if (form.visible) form.Close();
  }
};

}  // namespace qm::editor::testing
