// The editor's session and the operations the shell calls on it.
#include "editor/shell/session.h"

#include "component/core/bdd_scramble.h"
#include "editor/documents/editing_support.h"
#include "platform/com/variant/ole_date.h"
#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <chrono>
#include <filesystem>

namespace qm::editor {

namespace {

// An empty path matches nothing. equivalent needs existing files, so for a target not yet written
// the normalised paths decide: "/d/a/../x.bdd" equals "/d/x.bdd".
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

}  // namespace

EditorSession::EditorSession(MainWindowView* mainView)
    : sessionStartDate(com::OleDateNow()),
      view(mainView),
      random_(static_cast<std::mt19937::result_type>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count())) {}

// Uses the default argument, so the pending merge log is not kept. CloseDocument does not touch
// the view.
EditorSession::~EditorSession() {
  CloseDocument();
}

std::string ShortDate(const com::Variant& value) {
  com::Variant copy(*value.Get());
  if (FAILED(copy.ChangeType(VT_DATE))) return {};
  // The fraction of an OLE date is the time of day; the cast drops it, so 46370.75 becomes 46370.
  // The conversion works on a copy and leaves the caller's value as it was.
  const std::string text = com::FormatOleDate(static_cast<DATE>(static_cast<long long>(copy->date)));
  return text;
}

std::string EditorSession::StartTimeText() const {
  return com::FormatOleDate(sessionStartDate);
}

// The previous document is closed first, so a failed open does not bring it back. The new one
// stays in a local until the merge log has started, and only then becomes bdfDoc.
bool EditorSession::OpenDocument(const std::string& path) {
  CloseDocument();
  DefinitionDocument document = DefinitionDocument::Open(path);
  const DocumentVersion numbers = document.Version();
  deletedTypes.clear();
  for (const std::string& name : document.TypeNames()) {
    // Template kind -1 marks a user type as deleted; fillQuickFind leaves out the same types.
    if (isUserType(name) && document.Type(name).TemplateKind() == -1) deletedTypes.push_back(name);
  }
  if (!mergeLog.Start(shared.baseDir)) {
    document.Close();
    return false;
  }
  bdfDoc = std::move(document);
  bdfPath = path;
  // The last three characters are replaced, whatever they are: "/d/x.bdf" gives "/d/x.mrg". A path
  // shorter than three is used unchanged.
  mergeFilePath = path.size() >= 3 ? path.substr(0, path.size() - 3) + "mrg" : path;
  version.major = std::to_string(numbers.major);
  // A single digit is padded, so 5 becomes "05" while 12 stays "12".
  version.minor =
      numbers.minor >= 0 && numbers.minor < 10 ? "0" + std::to_string(numbers.minor) : std::to_string(numbers.minor);
  propertyListChanged = true;
  return true;
}

// Nothing here saves or asks about changes, so the caller settles that first. OpenDocument also
// calls this when no document is open.
void EditorSession::CloseDocument(bool keepMergeLog) {
  mergeLog.End(keepMergeLog);
  bdfDoc.Close();
  bdfPath.clear();
  mergeFilePath.clear();
  deletedTypes.clear();
  version = VersionPair{};
  docChanged = false;
  bddOutOfDate = false;
  filtersNeedSort = false;
}

void EditorSession::markDocumentChanged() {
  if (view) view->EnableTool("miFileSave", true);
  // The flags are set before the early returns, so a change is recorded even without a view, a
  // document or a selected node.
  docChanged = true;
  bddOutOfDate = true;
  if (!view || !bdfDoc) return;
  const std::string selected = view->SelectedNodeKey();
  if (selected.empty()) return;
  // The key of a tree node is the name of its document type, which allows this direct lookup.
  const DocumentType type = bdfDoc.Type(selected);
  const std::string kind = type.TemplateKind() == 2 ? "Folder" : "Browser";
  view->SetStatusPanel("ObjectUpdate", " " + kind + " updated: " + ShortDate(type.Value("i__lastupd")) + " ");
}

// The state is computed from the list's size at the time of the call, so it must be called again
// after rows are added or removed.
void EditorSession::setFilterMenuState() {
  if (!view) return;
  const bool any = view->FilterListCount() > 0;
  view->EnableTool("miFiltersChange", any);
  view->EnableTool("miFiltersRemove", any);
}

void EditorSession::fillQuickFind(std::string_view description) {
  if (!view) return;
  view->ClearQuickFind();
  std::optional<std::size_t> match;
  // Counts only the entries added, not the types passed over: if the first of three user types is
  // deleted, the third gets index 1.
  std::size_t index = 0;
  for (const std::string& name : bdfDoc.TypeNames()) {
    if (!isUserType(name)) continue;
    const DocumentType type = bdfDoc.Type(name);
    if (type.TemplateKind() == -1) continue;
    const std::string text = type.Description();
    view->AddQuickFind(text);
    // With equal descriptions the last one wins, since the search does not stop.
    if (text == description) match = index;
    ++index;
  }
  // A description without a match selects the first entry; an empty description leaves nothing
  // selected.
  if (!description.empty()) view->SelectQuickFind(match.value_or(0));
}

void EditorSession::selectQuickFindEntry() {
  if (!view) return;
  const std::string selected = view->SelectedNodeText();
  const std::vector<std::string> entries = view->QuickFindEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == selected) {
      // Set before the selection because SelectQuickFind may run the change handler at once, and
      // the handler can then see the flag. The flag is still set on return.
      quickFindUpdating = true;
      view->SelectQuickFind(i);
      return;
    }
  }
}

void EditorSession::showHelpTopic(int topic) {
  ui::GetUiServices().ShowHelpTopic(topic);
}

bool EditorSession::writeMergeRecord(const MergeRecord& record) {
  return mergeLog.Write(record);
}

bool EditorSession::appendMergeData() {
  return mergeLog.AppendTo(mergeFilePath);
}

// The document is const here, yet its rows are rewritten through the FilterArray it hands out.
bool EditorSession::sortFilters(const DefinitionDocument& document) {
  if (!filtersNeedSort) return true;
  if (view) {
    view->SetStatusPanel("", "Sorting filters...");
    view->ProcessEvents();
  }
  std::vector<FilterRow> old;
  bool touched = false;
  const FilterArray filters = document.Filters();
  bool withType = false;
  try {
    withType = document.Version().structure > 2;
    old = filters.Rows();
    // Compares each row with those before it. A duplicate is thrown as an EngineError to share the
    // catch below, and as touched is still false, the rows stay as they are.
    for (std::size_t i = 0; i < old.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (old[i].uId == old[j].uId)
          throw EngineError(457, "This key is already associated with an element of this collection", "Add");
    const std::vector<FilterRow> rows = sortedFilterRows(old);
    // Set before RemoveAll, so that a removal failing halfway also leads to the old rows being
    // restored.
    touched = true;
    filters.RemoveAll();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      filters.SetRow(filters.Add(), rows[i], withType);
      // Still inside the try, so an EngineError thrown by this hook takes the same path as a
      // failed write.
      if (sortRowWritten) sortRowWritten(i);
    }
  } catch (const EngineError& error) {
    // Starts from an empty array again, because some new rows may already be in place, then writes
    // the saved rows back in their old order.
    if (touched) {
      try {
        filters.RemoveAll();
        for (const FilterRow& row : old) filters.SetRow(filters.Add(), row, withType);
      } catch (const EngineError&) {
        // The document refuses its own rows back: nothing more can be done here.
      }
    }
    if (view) view->SetStatusPanel("", "Error " + std::to_string(error.number()) + " trying to sort filters.");
    return false;
  }
  filtersNeedSort = false;
  if (view) view->SetStatusPanel("", "");
  return true;
}

bool EditorSession::exportFile(std::string fName, const DefinitionDocument* document, bool showStatus) {
  const DefinitionDocument& source = document ? *document : bdfDoc;
  // Only an export whose target was picked in the dialog ends with a completion message; a caller
  // that passes a name gets just the return value.
  bool asked = false;
  if (fName.empty()) {
    ui::FilePrompt prompt;
    prompt.title = "Export BDF To";
    prompt.filters = {{"Browser definition data (*.bdd)", "*.bdd"}};
    prompt.flags = ui::kOfnOverwritePrompt | ui::kOfnHideReadOnly;
    prompt.defaultExtension = "bdd";
    // The data file beside the open definition file, under its name.
    if (!bdfPath.empty()) prompt.initialName = std::filesystem::path(bdfPath).replace_extension(".bdd").string();
    const std::optional<std::string> chosen = ui::GetUiServices().PromptSaveFile(prompt);
    // A cancelled dialog returns false without a message.
    if (!chosen || chosen->empty()) return false;
    fName = *chosen;
    asked = true;
  }
  ui::WaitCursor wait;
  auto clearStatus = [&] {
    if (showStatus && view) view->SetStatusPanel("", "");
  };
  std::int32_t number = 0;
  std::string description;
  std::vector<unsigned char> scrambled;
  try {
    // The write replaces its target, so the open definition file, its merge file and the pending
    // log are ruled out first. The refusal is reported like any other failure, through number and
    // description.
    if (SameFile(fName, bdfPath) || SameFile(fName, mergeFilePath) || SameFile(fName, mergeLog.Path())) {
      number = 75;
      description = "The data file cannot replace the open definition file or its merge log: " + fName;
    } else {
      // The result is not checked: when the sort fails the export goes on with the rows in their
      // earlier order.
      sortFilters(source);
      if (showStatus && view) {
        view->ProcessEvents();
        view->SetStatusPanel("", "Exporting to BDD...");
      }
      ExportSource parts;
      // A document passed in supplies its own version numbers. For the open one the session's
      // version pair is used, so values edited in the options dialog go into the export.
      if (document) {
        const DocumentVersion numbers = document->Version();
        parts.major = std::to_string(numbers.major);
        parts.minor = std::to_string(numbers.minor);
      } else {
        parts.major = version.major;
        parts.minor = version.minor;
      }
      // Seeded anew for each export from the clock, just before the filler is drawn.
      random_.seed(
          static_cast<std::mt19937::result_type>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
      parts.filler = exportFiller(random_);
      const std::string text = buildExportText(source, parts);
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      // The whole result is built in memory, so a failure up to here leaves the target file
      // untouched.
      const std::int32_t failure = component::core::scrambleBuffer({bytes, text.size()}, scrambled);
      if (failure != component::core::kScrambleOk) {
        // This branch returns before the common clearing below, so it clears the panel itself.
        clearStatus();
        ShowMessage(MessageId::ExportScramblerFailed, {std::to_string(failure)});
        return false;
      }
      if (const int error = replaceFileAtomically(fName, scrambled); error != 0) {
        number = FileErrorNumber(error);
        description = FileErrorDescription(error);
      }
    }
  } catch (const EngineError& error) {
    number = error.number();
    description = error.description();
  } catch (const ExportRefused& refused) {
    number = ExportRefused::kNumber;
    description = refused.what();
  }
  // Cleared before a message box opens, so the progress text does not stay behind it.
  clearStatus();
  if (number != 0) {
    ShowMessage(MessageId::ExportFailed, {std::to_string(number), description});
    return false;
  }
  if (asked) ShowMessage(MessageId::ExportCompleted);
  return true;
}

}  // namespace qm::editor
