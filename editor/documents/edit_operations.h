// The edit operations on the open definition document: properties (add, change a value, rename,
// remove), browser templates and folders (add, create, delete, set the match string) and filters
// (add, change, remove). Every operation changes the document through its automation members, writes
// one merge record, updates the main window's tree and lists, and marks the document changed. The
// main window is reached through EditWindowView and the dialogs through a FormHost, so the operations
// run without widgets.
#pragma once

#include "editor/documents/edit_forms.h"
#include "editor/shell/session.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

// A row of the property list.
struct PropertyListRow {
  std::string text;   // the name, also the row's key
  std::string value;  // the second column
  bool selected = false;
};

// An item of the filter list: key and Tag "K" and the id digits, the property, then condition, value,
// priority as typed, type word and data field.
struct FilterListItem {
  std::string key;
  std::string text;
  std::array<std::string, 5> sub;
  bool selected = false;
};

// What the edit operations need of the main window beyond the session's view.
class EditWindowView : public MainWindowView {
 public:
  // The tree: the selected node, whether a node has children, and adding, removing and selecting nodes.
  virtual bool HasNode(std::string_view key) const = 0;
  virtual bool NodeHasChildren(std::string_view key) const = 0;
  virtual std::string ParentKey(std::string_view key) const = 0;
  virtual void AddNode(std::string_view parentKey, std::string_view key, std::string_view text, std::string_view image,
                       std::string_view selectedImage) = 0;
  virtual void RemoveNode(std::string_view key) = 0;
  // Selects the node and scrolls it into view.
  virtual void SelectNode(std::string_view key) = 0;
  // frmMain.refreshNode.
  virtual void RefreshNode(std::string_view key, bool forceRefresh) = 0;
  // Element 1 of lblTitle.
  virtual void SetTitle(std::string_view text) = 0;
  // The options check box ckShowSystem.
  virtual bool ShowSystemProperties() const = 0;

  // The property list.
  virtual std::vector<PropertyListRow> PropertyRows() const = 0;
  virtual void AddPropertyRow(std::string_view name, std::string_view smallIcon) = 0;
  virtual void SetPropertyValue(std::string_view name, std::string_view value) = 0;
  virtual void RemovePropertyRow(std::string_view name) = 0;
  // Selects that row only (none when empty) and gives the list the focus.
  virtual void SelectPropertyRow(std::string_view name) = 0;
  // lvListView_ItemClick with the selected row: the property tools follow.
  virtual void PropertyRowClicked(std::string_view name) = 0;

  // The filter list.
  virtual std::vector<FilterListItem> FilterItems() const = 0;
  virtual void AddFilterItem(const FilterListItem& item) = 0;
  // Replaces the item of that key (text and sub-items; the key stays).
  virtual void UpdateFilterItem(const FilterListItem& item) = 0;
  virtual void RemoveFilterItem(std::string_view key) = 0;
  // Selects that item only (none when empty), shows it and gives the list the focus.
  virtual void SelectFilterItem(std::string_view key) = 0;

 protected:
  ~EditWindowView() = default;
};

// The list key of a filter id: "K" and its digits, no leading zeros.
std::string FilterKey(std::int32_t uId);
// The id a list key names (its text after the first character, read as a single-precision number).
std::optional<std::int32_t> FilterIdOfKey(std::string_view key);
// A priority text as the document's integer: the number the text holds, a half rounding to even.
std::int32_t PriorityFromText(std::string_view text);
// The display name's code, 0 for any other name; the display name of a word, empty for any other.
std::int16_t filterTypeCode(std::string_view displayName);
std::string filterTypeDisplayName(std::string_view word);
// An id as the program draws it: Int(r x 99999999 + 1) held in single precision.
std::int32_t FilterIdFromDraw(double draw);

class EditOperations {
 public:
  EditOperations(EditorSession& session, EditWindowView& view, FormHost& forms);

  PropForm propForm;
  BrowForm browForm;
  FilterForm filterForm;
  // The suffix and id draws, 0 <= r < 1: one generator seeded once per run unless a test replaces it.
  std::function<double()> draw;

  // Properties.
  void addProperty();
  void changePropertyValue();
  bool renameProperty(const std::string& oldName, const std::string& newName);
  void removeProperties();
  // The 1-based position of the first row whose propToSet equals the key exactly (mode 1) or whose
  // uId equals it as a number (any other mode); 0 when none.
  std::int32_t findFilterRow(std::string_view key, std::int16_t mode) const;

  // Templates and folders.
  void addBrowser();
  void createFolder();
  void deleteBrowser();
  void setUserAgent();

  // Filters.
  void addFilter();
  void changeFilter();
  void removeFilters();
  bool removeFilterById(const std::string& key);

 private:
  double Draw() const { return draw ? draw() : DrawFraction(); }
  std::int32_t NewFilterId(const std::vector<FilterRow>& rows) const;
  FilterRow RowFromForm(std::int32_t uId) const;
  void ReportFailure(std::string_view operation, const EngineError& error) const;
  // The description of the template with that type name as the tree shows it; empty when it has none.
  std::string DescriptionOf(const std::string& key) const;

  EditorSession& session_;
  EditWindowView& view_;
  FormHost& forms_;
};

// The prompts of the two input boxes.
std::string FolderPrompt();
std::string UserAgentPrompt();

}  // namespace qm::editor
