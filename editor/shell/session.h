// The editor's session: the editor-wide state (the open definition document, its paths and flags, the
// start time, the version pair the options dialog edits, the pending merge log) in one object, and the
// operations the shell calls on it: marking the document changed, the filter tools and the quick-find
// list, help topics, sorting the filters, the export and the merge save. The shell's main window is
// reached through the MainWindowView interface, so that these run without widgets.
#pragma once

#include "editor/documents/data_file_export.h"
#include "editor/documents/definition_document.h"
#include "editor/documents/merge_log.h"
#include "editor/options/editor_state.h"
#include "platform/com/core/oletypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

// What the session needs of the main window: the tools, the status bar, the selected tree node, the
// filter list's size and the quick-find list.
class MainWindowView {
 public:
  virtual void EnableTool(std::string_view tool, bool enabled) = 0;
  // The panel by key; the empty key is the first panel.
  virtual void SetStatusPanel(std::string_view key, std::string_view text) = 0;
  // The key (type name) and text (description) of the selected tree node; empty when none.
  virtual std::string SelectedNodeKey() const = 0;
  virtual std::string SelectedNodeText() const = 0;
  virtual std::size_t FilterListCount() const = 0;
  virtual void ClearQuickFind() = 0;
  virtual void AddQuickFind(const std::string& entry) = 0;
  virtual std::vector<std::string> QuickFindEntries() const = 0;
  virtual void SelectQuickFind(std::size_t index) = 0;
  // Lets pending window messages run (the export does so once before its status text).
  virtual void ProcessEvents() = 0;

 protected:
  ~MainWindowView() = default;
};

// A date value in the short date form ("12/14/2026"); empty when it is no date.
std::string ShortDate(const com::Variant& value);

// The version pair as the options dialog's boxes hold it (txMajorver, txMinorVer).
struct VersionPair {
  std::string major;
  std::string minor;
};

class EditorSession {
 public:
  explicit EditorSession(MainWindowView* view = nullptr);
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // The state the options dialog shares (installation folder, wizard flags, start tab).
  EditorState shared;

  DefinitionDocument bdfDoc;
  std::string bdfPath;
  std::string mergeFilePath;
  DATE sessionStartDate = 0;
  bool docChanged = false;
  bool bddOutOfDate = false;
  bool filtersNeedSort = false;
  bool propertyListChanged = true;
  bool quickFindUpdating = false;
  bool launchInProgress = false;
  std::vector<std::string> deletedTypes;
  VersionPair version;
  PendingMergeLog mergeLog;
  MainWindowView* view = nullptr;

  // The start time as the merge records and i__lastupd carry it.
  std::string StartTimeText() const;

  // Binds the definition file, fills the paths, the version pair and the deleted types, and starts an
  // empty pending merge log in the installation folder (false, with the document let go, when it
  // cannot be created). EngineError when the file cannot be bound.
  bool OpenDocument(const std::string& path);
  // Ends the pending log (deleting merge.tmp unless `keepMergeLog`), lets the document go and clears
  // the paths, flags and version pair.
  void CloseDocument(bool keepMergeLog = false);

  // Sets docChanged and bddOutOfDate, enables "miFileSave" and shows the selected template's last
  // update in the panel "ObjectUpdate".
  void markDocumentChanged();
  void setFilterMenuState();
  void fillQuickFind(std::string_view description);
  void selectQuickFindEntry();
  void showHelpTopic(int topic);
  // Writes one record to the pending merge log.
  bool writeMergeRecord(const MergeRecord& record);
  // Appends the pending merge log to the merge file (modMerge.appendMergeData).
  bool appendMergeData();
  // Puts the rows of the document's FiltersArray in priority order when filtersNeedSort is set. The
  // new order is built in full before a row is touched; two rows with one uId refuse the sort. When a
  // step fails the old rows are put back, the first status panel shows "Error N trying to sort
  // filters." and filtersNeedSort stays set; answers whether the rows are in order.
  bool sortFilters(const DefinitionDocument& document);
  // Runs after each row the sort writes back (its 0-based place); tests make a step fail here.
  std::function<void(std::size_t)> sortRowWritten;

  // Exports `document` (the open one when null) to `fName` (asked for when empty). Reports its own
  // failures in message boxes; answers whether the file was written.
  bool exportFile(std::string fName, const DefinitionDocument* document, bool showStatus);

 private:
  std::mt19937 random_;
};

}  // namespace qm::editor
