// The main window's behaviour without widgets.
#include "editor/shell/main_window_controller.h"

#include "editor/documents/data_file_export.h"

#include "editor/documents/edit_forms.h"
#include "editor/documents/editing_support.h"
#include "editor/documents/merge_log.h"
#include "editor/messages.h"
#include "editor/options/ask.h"
#include "editor/shell/shipped_docs.h"
#include "platform/base/ascii.h"
#include "platform/ui/ui_services.h"

#include <algorithm>
#include <filesystem>

namespace qm::editor {

using qm::text::equalsNoCase;

namespace {

// Turns menu commands and view events into changes of the open document and of the window model,
// without touching a widget. A command enters through dispatchMenuCommand, and its handler passes
// the work to documents_, operations_, the session or an optional hook. Showing a tree node goes
// through refreshNode, which fills the property list and sets tools, title and status panel;
// SelectNode must come first, since part of that is read from the selection. rowOfName_ maps
// property names to row indexes and has to follow every reordering or removal. A right-button
// press leaves a pending mark that the matching click handler turns into a context menu.
constexpr std::string_view kPropertyIcons[] = {"integer", "boolean", "single", "string", "datetime"};

std::string Lower(std::string_view text) {
  return qm::text::asciiLowered(std::string(text));
}

// Equal texts give false, the strict ordering that std::stable_sort requires.
bool LessNoCase(const std::string& a, const std::string& b) {
  return qm::text::compareNoCase(a, b) < 0;
}

// A right-button press makes the row the selected one: the only one without a modifier key.
template <typename Row>
void SelectOnPress(std::vector<Row>& rows, std::size_t row, bool modifier) {
  // An index past the end leaves the whole selection as it was.
  if (row >= rows.size()) return;
  // With a modifier key the other rows stay selected and the pressed one is added to them.
  if (!modifier)
    for (Row& other : rows) other.selected = false;
  rows[row].selected = true;
}

// The image of a property type: its own where the image list has one, else the image of the nearest
// kind (the shipped definitions declare Double properties, which have no image of their own).
std::string PropertyIcon(std::string_view typeName) {
  // The list of images is in lower case, so the type name is lowered first: "Double" becomes
  // "double", has no image of its own and gets "single". A type matched by no test falls through
  // to "string".
  const std::string icon = Lower(typeName);
  if (std::find(std::begin(kPropertyIcons), std::end(kPropertyIcons), icon) != std::end(kPropertyIcons)) return icon;
  if (icon == "double" || icon == "currency" || icon == "decimal") return "single";
  if (icon == "long" || icon == "short" || icon == "byte") return "integer";
  if (icon == "date") return "datetime";
  return "string";
}

// Column 0 is the row's own text, and columns 1 to 5 are sub-items 0 to 4, so column 3 reads
// subItems[2]. A higher column gives an empty text for every row, which leaves a stable sort
// without effect.
std::string FilterColumnText(const FilterListRow& row, int column) {
  if (column <= 0) return row.text;
  if (column > 5) return {};
  return row.subItems[static_cast<std::size_t>(column - 1)];
}

}  // namespace

bool IsRecentFileCommand(std::string_view name) {
  // The length is tested first, so reading name[6] stays in range. miFile1 to miFile9 pass;
  // miFile0 fails on its digit and miFile10 on its length.
  return name.size() == 7 && name.substr(0, 6) == "miFile" && name[6] >= '1' && name[6] <= '9';
}

MainWindowController::MainWindowController(EditorSession& session, MainWindowModel& window, OptionsControls& options,
                                           DocumentController& documents, FormHost& forms)
    : session_(session), window_(window), options_(options), documents_(documents), operations_(session, *this, forms) {
  // Both callbacks capture this controller, so they may not remain in the window model after it is
  // gone; the destructor takes them out.
  window_.refreshNode = [this](const std::string& key, bool force) { refreshNode(key, force); };
  window_.onQuickFindSelected = [this] { QuickFindChanged(); };
}

MainWindowController::~MainWindowController() {
  // The window model is only referenced here and can outlive the controller; a callback left in it
  // would then call a destroyed object.
  window_.refreshNode = nullptr;
  window_.onQuickFindSelected = nullptr;
}

void MainWindowController::dispatchMenuCommand(std::string_view name, std::string_view caption) {
  // Emptied first, so that afterwards it tells of this command alone.
  reached.clear();
  // Both conditions count: a command that is in the table with a null handler goes on to the
  // branches below, like an unknown name.
  if (const CommandInfo* command = FindCommand(name); command && command->run) {
    (this->*command->run)(name);
  } else if (IsRecentFileCommand(name)) {
    Reach("OpenFile recent");
    // The path is the caption without its first three characters: "&1 a.bdf" gives "a.bdf". A
    // caption of three characters or fewer gives an empty path, and nothing is opened.
    const std::string path = caption.size() > 3 ? std::string(caption.substr(3)) : std::string();
    if (!path.empty() && !documents_.Busy() && !session_.launchInProgress) documents_.OpenFile(path);
  } else {
    Reach("Not yet implemented");
    Tell("Vantora", "Not yet implemented");
  }
}

// The shared route of the file commands that the document controller carries out. Dispatch runs
// first and its result decides what is noted: the operation's name if it was accepted, otherwise
// "busy".
void MainWindowController::FileCommand(std::string_view name, std::string_view operation) {
  Reach(documents_.Dispatch(name) ? operation : "busy");
}

void MainWindowController::FileNew(std::string_view name) {
  FileCommand(name, "newFile");
}

void MainWindowController::FileOpen(std::string_view name) {
  FileCommand(name, "OpenFile");
}

void MainWindowController::FileClose(std::string_view name) {
  FileCommand(name, "CloseFile");
}

void MainWindowController::FileSave(std::string_view name) {
  FileCommand(name, "SaveFile");
}

void MainWindowController::FileSaveAs(std::string_view name) {
  FileCommand(name, "saveFileAs");
}

void MainWindowController::FileExport(std::string_view) {
  Reach("ExportFile");
  session_.exportFile({}, nullptr, true);
}

void MainWindowController::FileCompact(std::string_view name) {
  FileCommand(name, "compactFile");
}

void MainWindowController::FileExit(std::string_view) {
  Reach("unload");
  // Hooks are optional callbacks; with this one unset the command only leaves its note.
  if (hooks.unloadMainWindow) hooks.unloadMainWindow();
}

void MainWindowController::PropertiesAdd(std::string_view) {
  Reach("addProperty");
  // The note is made before this test, so it tells that the command arrived, not that a node was
  // selected.
  if (HasSelectedNode()) operations_.addProperty();
}

void MainWindowController::PropertiesChange(std::string_view) {
  Reach("changePropertyValue");
  if (HasSelectedNode()) operations_.changePropertyValue();
}

void MainWindowController::PropertiesRemove(std::string_view) {
  Reach("removeProperties");
  operations_.removeProperties();
}

void MainWindowController::PropertiesRename(std::string_view) {
  Reach("editPropertyName");
  // Renaming depends on a selected property row, not on the tree's selection as adding and
  // changing do.
  const bool anySelected = std::any_of(window_.propertyList.begin(), window_.propertyList.end(),
                                       [](const PropertyRow& row) { return row.selected; });
  if (anySelected && hooks.editPropertyName) hooks.editPropertyName();
}

void MainWindowController::BrowsersAdd(std::string_view) {
  Reach("addBrowser");
  if (HasSelectedNode()) operations_.addBrowser();
}

void MainWindowController::BrowsersDelete(std::string_view) {
  Reach("deleteBrowser");
  if (HasSelectedNode()) operations_.deleteBrowser();
}

void MainWindowController::BrowsersUserAgent(std::string_view) {
  Reach("setUserAgent");
  if (HasSelectedNode()) operations_.setUserAgent();
}

void MainWindowController::BrowsersDescription(std::string_view) {
  Reach("editNodeText");
  if (HasSelectedNode() && hooks.editNodeText) hooks.editNodeText();
}

void MainWindowController::BrowsersExpand(std::string_view) {
  Reach("expand");
  if (!HasSelectedNode()) return;
  // The expanded set is changed together with the two tools, because refreshNode later derives
  // their states from it.
  window_.expandedNodes.insert(window_.selectedNode);
  EnableTool("miBrowsersExpand", false);
  EnableTool("miBrowsersCollapse", true);
}

void MainWindowController::BrowsersCollapse(std::string_view) {
  Reach("collapse");
  if (!HasSelectedNode()) return;
  window_.expandedNodes.erase(window_.selectedNode);
  // Expand comes back only for a node with children; a leaf ends with both tools off.
  if (NodeHasChildren(window_.selectedNode)) EnableTool("miBrowsersExpand", true);
  EnableTool("miBrowsersCollapse", false);
}

void MainWindowController::BrowsersCreateFolder(std::string_view) {
  Reach("createFolder");
  if (HasSelectedNode()) operations_.createFolder();
}

void MainWindowController::FiltersAdd(std::string_view) {
  Reach("addFilter");
  operations_.addFilter();
}

void MainWindowController::FiltersChange(std::string_view) {
  Reach("changeFilter");
  operations_.changeFilter();
}

void MainWindowController::FiltersRemove(std::string_view) {
  Reach("removeFilters");
  operations_.removeFilters();
}

void MainWindowController::ViewParent(std::string_view) {
  Reach("viewParent");
  if (!HasSelectedNode()) return;
  // Empty for a top node and for an unknown key; in both cases the view stays where it is.
  const std::string parent = ParentKey(window_.selectedNode);
  if (parent.empty() || !HasNode(parent)) return;
  // Selection comes before the refresh: refreshNode takes properties from the key it is given, but
  // title text and browser tools from the selected node. In the other order they would describe
  // two different nodes.
  SelectNode(parent);
  refreshNode(parent, false);
}

void MainWindowController::ViewDefaultBrowser(std::string_view) {
  Reach("viewDefaultBrowser");
  if (window_.tree.empty()) return;
  // Copied, so the key does not refer into the tree while the selection changes.
  const std::string first = window_.tree.front().key;
  SelectNode(first);
  refreshNode(first, false);
}

void MainWindowController::SpecialDownload(std::string_view) {
  Reach("LaunchUpdater");
  if (!session_.bdfPath.empty()) {
    const int answer = Ask(
        "Vantora", "The open BDF " + session_.bdfPath + " must be closed\r\nbefore proceeding.  Close this file now?",
        ui::Icon::Information, ui::Buttons::YesNo);
    // Anything but Yes ends the command with the file still open.
    if (answer != ui::kIdYes) {
      Reach("Close BDF? No");
      return;
    }
    // A close that does not go through also stops the command, so the updater is not launched over
    // an open file.
    if (!documents_.CloseFile()) {
      Reach("CloseFile cancelled");
      return;
    }
  }
  if (hooks.launchUpdater) hooks.launchUpdater();
}

void MainWindowController::SpecialUpload(std::string_view) {
  Reach("nothing");
}

void MainWindowController::SpecialProgramOptions(std::string_view) {
  Reach("showOptions");
  // Both flags are remembered beforehand because the dialog works on these same live controls;
  // afterwards the old values could no longer be compared.
  const bool showVersion = options_.ckShowVersion.checked;
  const bool showSystem = options_.ckShowSystem.checked;
  if (hooks.showOptions) hooks.showOptions();
  // These flags decide which property rows exist, so a change needs a forced refresh: the node
  // shown is still the same, and an unforced call would return at once. Without an open file or a
  // selected node there is nothing to rebuild.
  if ((showVersion != options_.ckShowVersion.checked || showSystem != options_.ckShowSystem.checked) &&
      !session_.bdfPath.empty() && HasSelectedNode())
    refreshNode(window_.selectedNode, true);
}

void MainWindowController::SpecialRunSetupWizard(std::string_view) {
  Reach("runSetupWizard");
  if (hooks.runSetupWizard) hooks.runSetupWizard();
}

void MainWindowController::SpecialWhatsNew(std::string_view) {
  const std::string path = WhatsNewFile(session_.shared.baseDir);
  // The error_code overload makes an unreadable path count as not found instead of throwing.
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    Reach("open whatsnew.txt");
    ui::GetUiServices().OpenUrl(path);
  } else {
    Reach("File not found");
    Tell("File not found",
         "Can not find whatsnew.txt file.  Downloading the latest Quelmar BDF\r\nwill refresh this file.",
         ui::Icon::Warning);
  }
}

void MainWindowController::ViewHitTest(std::string_view) {
  Reach("showHitTester");
  if (hooks.showHitTester) hooks.showHitTester();
}

void MainWindowController::HelpAbout(std::string_view) {
  Reach("showSplash");
  if (hooks.showAbout) hooks.showAbout();
}

void MainWindowController::HelpWelcome(std::string_view) {
  Reach("showHelpTopic 1172");
  session_.showHelpTopic(kWelcomeHelpTopic);
}

void MainWindowController::HelpContents(std::string_view) {
  Reach("help contents");
  ui::GetUiServices().OpenUrl(helpContents);
}

void MainWindowController::HelpTechnicalSupport(std::string_view) {
  Reach("support page");
  ui::GetUiServices().OpenUrl(supportPage);
}

// Finds the node by its visible text, case included, and takes the first in tree order; a text
// that matches no node leaves the selection alone.
void MainWindowController::QuickFindChanged() {
  // The box raises its first change while the list is filled for the first time.
  if (++quickFindEvents_ == 1) return;
  // The box follows the tree's selection: the node is shown already, and with a description that
  // several templates share, walking the tree would select another node than the one the user chose.
  if (session_.quickFindUpdating) {
    // Used up by one change, so that the user's next choice is followed again.
    session_.quickFindUpdating = false;
    return;
  }
  const std::string text = window_.quickFindText;
  for (const TreeNode& node : window_.tree) {
    if (node.text != text) continue;
    const std::string key = node.key;
    SelectNode(key);
    refreshNode(key, false);
    // Without a treeVisible hook the tree counts as visible. Focus moves only when it is visible
    // and a focusTree hook is set.
    if ((!hooks.treeVisible || hooks.treeVisible()) && hooks.focusTree) hooks.focusTree();
    return;
  }
}

// Works in two ways. With rows present and no force, existing rows only get new values, which
// keeps their order and selection; with force or an empty list, the rows are built anew from the
// type's properties. Tools, title and status panel are then set in either case.
void MainWindowController::refreshNode(std::string_view key, bool force) {
  // Forgetting the shown key lets the same node through the next test; an empty key still returns
  // there.
  if (force) shownNodeKey_.clear();
  if (key == shownNodeKey_) return;
  shownNodeKey_ = key;
  // These three depend on a selected row, so they stay off until PropertyItemClick turns them on.
  EnableTool("miPropertiesChange", false);
  EnableTool("miPropertiesRename", false);
  EnableTool("miPropertiesRemove", false);
  std::vector<PropertyRow>& rows = window_.propertyList;
  bool inPlace = !rows.empty();
  const DocumentType t = session_.bdfDoc.Type(key);
  if (force) {
    // Rows and map are emptied together before events are processed, so no handler running
    // meanwhile finds an index without its row.
    rows.clear();
    rowOfName_.clear();
    ProcessEvents();
    inPlace = false;
  }
  const DocumentType root = session_.bdfDoc.DefaultBrowser();
  for (const std::string& p : t.PropertyNames()) {
    if (inPlace) {
      // A property hidden when the rows were built has no row here and is passed over.
      PropertyRow* row = PropertyRowNamed(p);
      if (!row) continue;
      std::string value = t.ValueAsText(p);
      if (row->value != value) row->value = std::move(value);
      continue;
    }
    // System and version properties are filtered only while rows are being built, which is why a
    // changed display option needs force.
    if (p.compare(0, 3, "i__") == 0 && !options_.ckShowSystem.checked) continue;
    if (isVersionProperty(p) && !options_.ckShowVersion.checked) continue;
    // The type is asked of the default browser, not of the node shown; the node supplies only the
    // value.
    const std::string icon = PropertyIcon(root.PropertyType(p));
    // The size before push_back is the index the new row will have: the first gets 0.
    rowOfName_[p] = rows.size();
    rows.push_back(PropertyRow{p, icon, t.ValueAsText(p), false});
  }

  const std::string selected = window_.selectedNode;
  const TreeNode* node = window_.FindNode(selected);
  const std::string nodeText = node ? node->text : std::string();
  // The default browser cannot be deleted, nor can a node that still has children.
  EnableTool("miBrowsersDelete", !(selected == "DefaultBrowser" || NodeHasChildren(selected)));
  // Kind 2 is shown as a folder, which has no user agent to set; every other kind is shown as a
  // browser, with "none" in place of an empty agent.
  if (t.TemplateKind() == 2) {
    EnableTool("miBrowsersUserAgent", false);
    window_.titleLabel = " Folder: " + nodeText;
    SetStatusPanel("ObjectUpdate", " Folder updated: " + ShortDate(t.Value("i__lastupd")) + " ");
  } else {
    EnableTool("miBrowsersUserAgent", true);
    const std::string agent = t.UserAgent();
    window_.titleLabel = " Browser: " + nodeText + "  (" + (agent.empty() ? std::string("none") : agent) + ")";
    SetStatusPanel("ObjectUpdate", " Browser updated: " + ShortDate(t.Value("i__lastupd")) + " ");
  }
  const bool children = NodeHasChildren(selected);
  // An expanded node can only be collapsed and a collapsed one only expanded, and either needs
  // children to be of use.
  if (window_.expandedNodes.count(selected)) {
    EnableTool("miBrowsersExpand", false);
    if (children) EnableTool("miBrowsersCollapse", true);
  } else {
    EnableTool("miBrowsersExpand", children);
    EnableTool("miBrowsersCollapse", false);
  }
  EnableTool("miViewParent", selected != "DefaultBrowser");
  session_.selectQuickFindEntry();
}

void MainWindowController::RebuildRowMap() {
  rowOfName_.clear();
  // emplace keeps an existing entry, so if two rows had one name the map would point to the first.
  for (std::size_t i = 0; i < window_.propertyList.size(); ++i) rowOfName_.emplace(window_.propertyList[i].name, i);
}

// Looks the name up in the map and checks the hit against the row itself, so an outdated index is
// not trusted. The pointer refers into the list and is good only until rows are added, removed or
// sorted.
PropertyRow* MainWindowController::PropertyRowNamed(std::string_view name) {
  std::vector<PropertyRow>& rows = window_.propertyList;
  const auto lookUp = [&]() -> PropertyRow* {
    const auto found = rowOfName_.find(std::string(name));
    if (found == rowOfName_.end() || found->second >= rows.size()) return nullptr;
    PropertyRow& row = rows[found->second];
    return row.name == name ? &row : nullptr;
  };
  if (PropertyRow* row = lookUp()) return row;
  // The rows changed without the map (the views were cleared): build it again.
  if (rowOfName_.size() != rows.size() || !rows.empty()) {
    // Reached after a failed lookup unless rows and map are both empty. A name that has no row
    // therefore costs one full rebuild before null is returned.
    RebuildRowMap();
    return lookUp();
  }
  return nullptr;
}

// Starts with all three tools on and then takes away what the clicked row and the whole selection
// do not allow.
void MainWindowController::PropertyItemClick(std::string_view name) {
  EnableTool("miPropertiesChange", true);
  EnableTool("miPropertiesRename", true);
  EnableTool("miPropertiesRemove", true);
  if (isSystemProperty(name)) {
    EnableTool("miPropertiesRename", false);
    labelEditManual_ = true;
  }
  int count = 0;
  bool anySystem = false;
  for (const PropertyRow& row : window_.propertyList) {
    if (!row.selected) continue;
    ++count;
    if (isSystemProperty(row.name)) anySystem = true;
  }
  // Changing and renaming work on one property at a time; removing may take several.
  if (count > 1) {
    EnableTool("miPropertiesChange", false);
    EnableTool("miPropertiesRename", false);
  }
  // A single system property among the selected rows blocks the removal of all of them.
  if (anySystem) EnableTool("miPropertiesRemove", false);
}

void MainWindowController::PropertyClick() {
  for (const PropertyRow& row : window_.propertyList) {
    if (!row.selected) continue;
    // Only the first selected row is passed on, since PropertyItemClick itself goes through the
    // complete selection.
    const std::string name = row.name;
    PropertyItemClick(name);
    break;
  }
  // The menu opens after the tools were set above, so its entries fit the row that was clicked.
  if (pendingContextMenu_ == kPropertiesMenuDue) {
    ProcessEvents();
    if (hooks.popupMenu) hooks.popupMenu("Properties");
    pendingContextMenu_ = 0;
  }
}

void MainWindowController::PropertyRightPress(std::optional<std::size_t> row, bool modifier) {
  // Marked even when no row was hit, so a press on the empty part of the list also brings the
  // menu.
  pendingContextMenu_ = kPropertiesMenuDue;
  if (row) SelectOnPress(window_.propertyList, *row, modifier);
}

void MainWindowController::PropertyColumnClick(int column) {
  std::vector<PropertyRow>& rows = window_.propertyList;
  // The sort is stable: sorting by name and then by value leaves rows of equal value in name
  // order. Every column other than 0 sorts by value.
  std::stable_sort(rows.begin(), rows.end(), [column](const PropertyRow& a, const PropertyRow& b) {
    return column == 0 ? LessNoCase(a.name, b.name) : LessNoCase(a.value, b.value);
  });
  // Sorting moves rows without changing names, so each stored index may now be wrong.
  RebuildRowMap();
  ProcessEvents();
  ProcessEvents();
}

void MainWindowController::PropertyDoubleClick() {
  const bool anySelected = std::any_of(window_.propertyList.begin(), window_.propertyList.end(),
                                       [](const PropertyRow& row) { return row.selected; });
  if (!anySelected || !HasSelectedNode()) return;
  operations_.changePropertyValue();
}

bool MainWindowController::PropertyAfterLabelEdit(const std::string& newText) {
  PropertyRow* selected = nullptr;
  for (PropertyRow& row : window_.propertyList)
    if (row.selected) {
      selected = &row;
      break;
    }
  if (!selected) return false;
  // Copied because the row's own name may be changed before the old one is needed for the last
  // time.
  const std::string oldName = selected->name;
  // Add's rule; a name another property has is refused by the rename itself, with its own message.
  if (!CheckNewPropertyName(newText, {})) return false;
  if (operations_.renameProperty(oldName, newText)) {
    // If the row no longer carries the old name, the lookup gives null and nothing is overwritten.
    // The map still holds the old name as its key, hence the rebuild that follows.
    if (PropertyRow* row = PropertyRowNamed(oldName)) row->name = newText;
    RebuildRowMap();
    return true;
  }
  ShowMessage(MessageId::PropertyExists);
  return false;
}

void MainWindowController::NodeClick(std::string_view key) {
  // Refreshed before the menu opens, so that its commands show the states of this node.
  refreshNode(key, false);
  if (pendingContextMenu_ == kBrowsersMenuDue) {
    // Cleared before events are processed and the menu shown, so a click handled meanwhile does
    // not open it a second time.
    pendingContextMenu_ = 0;
    ProcessEvents();
    if (hooks.popupMenu) hooks.popupMenu("Browsers");
    ProcessEvents();
  }
}

void MainWindowController::TreeRightPress(std::optional<std::string> key) {
  // A press beside the nodes, or on a key the tree no longer has, changes nothing and leaves no
  // menu pending.
  if (!key || !HasNode(*key)) return;
  SelectNode(*key);
  pendingContextMenu_ = kBrowsersMenuDue;
  NodeClick(*key);
}

void MainWindowController::TreeBeforeLabelEdit() {
  // Kept for TreeAfterLabelEdit, which needs it to recognise an edit that changed nothing.
  labelEditOldText_ = SelectedNodeText();
}

bool MainWindowController::TreeAfterLabelEdit(const std::string& newText) {
  // Tested before the duplicate check, which could otherwise find the node's own description and
  // report it as taken.
  if (newText == labelEditOldText_) return false;
  if (descriptionExists(newText, session_.bdfDoc)) {
    ShowMessage(MessageId::DescriptionExists);
    return false;
  }
  // All refusals come before the first write, so a rejected text leaves document, merge log and
  // tree untouched.
  if (const std::string problem = templateValueProblem(newText); !problem.empty()) {
    ShowMessage(MessageId::UnsafeDescription, {quotedInMessage(newText), problem});
    return false;
  }
  const std::string key = window_.selectedNode;
  if (!HasNode(key)) return false;
  const DocumentType t = session_.bdfDoc.Type(key);
  // Read once, so the document and the merge record carry the same time.
  const std::string start = session_.StartTimeText();
  t.SetParamDefValue("i__description", com::Variant(newText));
  t.SetParamDefValue("i__lastupd", com::Variant(start));
  session_.markDocumentChanged();
  session_.fillQuickFind(newText);
  session_.writeMergeRecord(merge::descriptionChanged(key, newText, start));
  for (TreeNode& node : window_.tree)
    if (node.key == key) node.text = newText;
  return true;
}

// Follows what the user does in the view; refreshNode reads this set to choose between Expand and
// Collapse.
void MainWindowController::NodeExpanded(std::string_view key, bool expanded) {
  if (expanded)
    window_.expandedNodes.insert(std::string(key));
  else
    window_.expandedNodes.erase(std::string(key));
}

void MainWindowController::FilterItemClick() {
  EnableTool("miFiltersChange", true);
  EnableTool("miFiltersRemove", true);
  session_.setFilterMenuState();
  const auto count = std::count_if(window_.filterList.begin(), window_.filterList.end(),
                                   [](const FilterListRow& row) { return row.selected; });
  // Comes after setFilterMenuState, so with several filters selected Change ends up off whatever
  // that call decided.
  if (count > 1) EnableTool("miFiltersChange", false);
}

void MainWindowController::FilterClick() {
  // A plain click leaves the mark unset and has nothing to do here.
  if (pendingContextMenu_ != kFiltersMenuDue) return;
  ProcessEvents();
  if (hooks.popupMenu) hooks.popupMenu("Filters");
  pendingContextMenu_ = 0;
}

void MainWindowController::FilterRightPress(std::optional<std::size_t> row, bool modifier) {
  pendingContextMenu_ = kFiltersMenuDue;
  if (row) SelectOnPress(window_.filterList, *row, modifier);
}

void MainWindowController::FilterColumnClick(int column) {
  // Columns are compared as text without regard to case, sub-items included; equal rows keep their
  // earlier order.
  std::stable_sort(window_.filterList.begin(), window_.filterList.end(),
                   [column](const FilterListRow& a, const FilterListRow& b) {
                     return LessNoCase(FilterColumnText(a, column), FilterColumnText(b, column));
                   });
  ProcessEvents();
  ProcessEvents();
}

void MainWindowController::FilterDoubleClick() {
  operations_.changeFilter();
}

bool MainWindowController::FilterAfterLabelEdit(const std::string& newText) {
  FilterListRow* selected = nullptr;
  for (FilterListRow& row : window_.filterList)
    if (row.selected) {
      selected = &row;
      break;
    }
  if (!selected) return false;
  // Receives the declared spelling of the first property that matches without regard to case:
  // typing "CRAWLER" finds "Crawler". Left empty, it means the name is not declared.
  std::string declared;
  for (const std::string& name : session_.bdfDoc.DefaultBrowser().PropertyNames())
    if (equalsNoCase(name, newText)) {
      declared = name;
      break;
    }
  if (declared.empty()) {
    Tell("Invalid New Name Chosen", "The new name entered must match an existing property name.", ui::Icon::Warning);
    return false;
  }
  // The row takes the name as the definition file declares it, whatever case was typed.
  selected->text = declared;
  // The row's key leads to the filter's id; without one the loop below does not run and the error
  // message follows.
  const std::optional<std::int32_t> id = FilterIdOfKey(selected->key);
  const FilterArray filters = session_.bdfDoc.Filters();
  const std::vector<FilterRow> rows = filters.Rows();
  for (std::size_t i = 0; id && i < rows.size(); ++i) {
    if (rows[i].uId != *id) continue;
    // A copy with the new name, used for the merge record; the document itself is changed by Put.
    FilterRow changed = rows[i];
    changed.propToSet = declared;
    // Item counts from 1 while rows counts from 0, so rows[0] belongs to Item(1).
    filters.Item(static_cast<std::int32_t>(i + 1)).Put("propToSet", com::Variant(declared));
    session_.writeMergeRecord(merge::filterChanged(changed));
    session_.markDocumentChanged();
    return true;
  }
  Tell("Error Changing Filter Property", "Error: Could not find filter to update property name.", ui::Icon::Error);
  return true;
}

void MainWindowController::StatusTimerTick() {
  if (hooks.setStatusNextBDFDownload) hooks.setStatusNextBDFDownload();
}

bool MainWindowController::SplashTimerTick() {
  // Returns false on each call; the flag lets the splash be minimized once and makes later ticks
  // do nothing.
  if (!splashTimerRunning_) return false;
  splashTimerRunning_ = false;
  if (hooks.minimizeSplash) hooks.minimizeSplash();
  return false;
}

bool MainWindowController::NodeHasChildren(std::string_view key) const {
  // Only direct children matter, and the search stops at the first one.
  return std::any_of(window_.tree.begin(), window_.tree.end(),
                     [&](const TreeNode& node) { return node.parentKey == key; });
}

std::string MainWindowController::ParentKey(std::string_view key) const {
  const TreeNode* node = window_.FindNode(key);
  return node ? node->parentKey : std::string();
}

void MainWindowController::AddNode(std::string_view parentKey, std::string_view key, std::string_view text,
                                   std::string_view image, std::string_view selectedImage) {
  TreeNode node;
  node.key = key;
  node.tag = key;
  node.text = text;
  node.image = image;
  node.selectedImage = selectedImage;
  node.parentKey = parentKey;
  window_.AddNode(node);
}

void MainWindowController::RemoveNode(std::string_view key) {
  // Only this node is removed, not its descendants. Its expansion mark and, if it was selected,
  // the selection go with it, so neither names a node that is gone.
  std::erase_if(window_.tree, [&](const TreeNode& node) { return node.key == key; });
  window_.expandedNodes.erase(std::string(key));
  if (window_.selectedNode == key) window_.selectedNode.clear();
}

std::vector<PropertyListRow> MainWindowController::PropertyRows() const {
  std::vector<PropertyListRow> rows;
  for (const PropertyRow& row : window_.propertyList) rows.push_back({row.name, row.value, row.selected});
  return rows;
}

void MainWindowController::AddPropertyRow(std::string_view name, std::string_view smallIcon) {
  // The index is taken before the row is appended. The value stays empty until SetPropertyValue
  // supplies it.
  rowOfName_[std::string(name)] = window_.propertyList.size();
  window_.propertyList.push_back(PropertyRow{std::string(name), PropertyIcon(smallIcon), {}, false});
}

void MainWindowController::SetPropertyValue(std::string_view name, std::string_view value) {
  // A property without a row, such as a hidden one, is ignored.
  if (PropertyRow* row = PropertyRowNamed(name)) row->value = value;
}

void MainWindowController::RemovePropertyRow(std::string_view name) {
  std::erase_if(window_.propertyList, [&](const PropertyRow& row) { return row.name == name; });
  // Rows behind the removed one move up, so their stored indexes have to be made again.
  RebuildRowMap();
}

void MainWindowController::SelectPropertyRow(std::string_view name) {
  // Selects the named row and clears all others; an empty name leaves nothing selected.
  for (PropertyRow& row : window_.propertyList) row.selected = !name.empty() && row.name == name;
  // A row selected by an operation (a property just added) is made visible and takes the focus.
  window_.revealProperty = name;
}

std::vector<FilterListItem> MainWindowController::FilterItems() const {
  std::vector<FilterListItem> items;
  for (const FilterListRow& row : window_.filterList) items.push_back({row.key, row.text, row.subItems, row.selected});
  return items;
}

void MainWindowController::AddFilterItem(const FilterListItem& item) {
  // A new filter row starts unselected, whatever the item's own selected flag says.
  window_.filterList.push_back(FilterListRow{item.key, item.text, item.sub, false});
}

void MainWindowController::UpdateFilterItem(const FilterListItem& item) {
  // Text and sub-items are replaced but the selection is kept; an unknown key changes nothing.
  for (FilterListRow& row : window_.filterList)
    if (row.key == item.key) {
      row.text = item.text;
      row.subItems = item.sub;
    }
}

void MainWindowController::RemoveFilterItem(std::string_view key) {
  std::erase_if(window_.filterList, [&](const FilterListRow& row) { return row.key == key; });
}

void MainWindowController::SelectFilterItem(std::string_view key) {
  // As with properties, an empty key clears the selection.
  for (FilterListRow& row : window_.filterList) row.selected = !key.empty() && row.key == key;
}

}  // namespace qm::editor
