// The life of a definition file in the editor.
#include "editor/documents/document_controller.h"

#include "editor/documents/editing_support.h"
#include "editor/documents/merge_log.h"
#include "editor/documents/new_document.h"
#include "platform/com/variant/ole_date.h"
#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

namespace qm::editor {

namespace fs = std::filesystem;

namespace {

// Compared in two ways: loadDefinitionFile looks for this name anywhere in the path, while
// OpenFile compares the chosen path with the whole TemplatePath() to set untitled_.
constexpr std::string_view kTemplateName = "intmpl.bdf";
using text::kUntitledCaption;
constexpr DWORD kOpenFlags = 0x281014;
// Appended to the whole file name, so "a.bdf" is kept as "a.bdf.bak".
constexpr std::string_view kUpgradeBackupSuffix = ".bak";
constexpr DWORD kSaveAsFlags = 0x281006;

// Works byte by byte. The cast to unsigned char is needed because std::tolower has undefined
// behaviour for negative values, which a plain char can hold for non-ASCII bytes.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The size test comes first because text.size() - tail.size() is unsigned and would wrap for a
// text shorter than the tail.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The error_code overload keeps this from throwing; a path whose state cannot be read counts as
// absent.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Only a Boolean other than VARIANT_TRUE counts as a refusal. A result of another type, such as an
// empty one from a method that returns nothing, counts as success.
bool Succeeded(const com::Variant& result) {
  return result.Type() != VT_BOOL || result->boolVal == VARIANT_TRUE;
}

int Answer(const ui::MessageBoxRequest& request) {
  return ui::GetUiServices().MessageBox(request);
}

ui::FilePrompt DefinitionPrompt(const char* title, DWORD flags, std::string folder) {
  ui::FilePrompt prompt;
  prompt.title = title;
  prompt.initialFolder = std::move(folder);
  prompt.filters = {{"Browser definition files (*.bdf)", "*.bdf"}};
  prompt.defaultExtension = "bdf";
  prompt.flags = flags;
  return prompt;
}

// A DATE is a plain double in C++, so the type tag is set by hand; otherwise the value would reach
// the engine as a number instead of a date.
com::Variant DateVariant(DATE date) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DATE;
  value.date = date;
  return com::Variant(value);
}

// The error a late-bound caller would see for an unexpected failure.
std::pair<std::int32_t, std::string> ErrorOf(const std::exception& error) {
  // An EngineError keeps its own number and description; every other exception gets the number of
  // E_FAIL and its what() text.
  if (const auto* engine = dynamic_cast<const EngineError*>(&error)) return {engine->number(), engine->description()};
  return {ErrorNumberOf(E_FAIL), error.what()};
}

}  // namespace

// Marks an operation that lets events run; nested operations and commands are refused meanwhile.
class DocumentController::BusyScope {
 public:
  // A count rather than a flag, because operations nest: OpenFile holds one while
  // loadDefinitionFile and upgradeBDF add theirs, and the controller is free again only when the
  // outermost ends. The destructor also covers early returns and exceptions.
  explicit BusyScope(DocumentController& owner) : owner_(owner) { ++owner_.busy_; }
  ~BusyScope() { --owner_.busy_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  DocumentController& owner_;
};

DocumentController::DocumentController(EditorSession& session, MainWindowModel& window, OptionsControls& options,
                                       RecentFileList& recent, std::string supportAddress)
    : session_(session),
      window_(window),
      options_(options),
      recent_(recent),
      supportAddress_(std::move(supportAddress)) {
  // A view already set in the session is kept; the main window only fills an empty place.
  if (!session_.view) session_.view = &window_;
}

// The starting folder for the file prompts: that of the open document, or the base folder when
// nothing is open or the document is the untitled template.
std::string DocumentController::DocumentFolder() const {
  if (!session_.bdfPath.empty() && !untitled_) return fs::path(session_.bdfPath).parent_path().string();
  return session_.shared.baseDir;
}

std::string DocumentController::TemplatePath() const {
  return session_.shared.baseDir + "/" + std::string(kTemplateName);
}

// Replaces the last three characters and keeps the dot, so "/d/a.bdf" with "mrg" gives "/d/a.mrg".
// It relies on a three-letter extension; a path shorter than three characters comes back
// unchanged.
std::string DocumentController::SiblingPath(const std::string& path, const char* extension) const {
  return path.size() >= 3 ? path.substr(0, path.size() - 3) + extension : path;
}

// Fills the version boxes from the document. It has to run before ShowVersionPanels, which takes
// the version from those boxes and not from the document.
void DocumentController::ShowVersion(const DefinitionDocument& document) {
  const DocumentType internals = document.Internals();
  LONG major = 0;
  LONG minor = 0;
  // A version that is not a number shows as 0.
  (void)internals.Value("BDFMajorVer").ToInt32(&major);
  (void)internals.Value("BDFMinorver").ToInt32(&minor);
  for (Control* control : {&options_.lblMajorVer, &options_.lblMinorVer, &options_.txMajorver, &options_.txMinorVer})
    control->enabled = true;
  options_.txMajorver.text = std::to_string(major);
  options_.txMinorVer.text = OptionsModel::FormatVersion00(minor);
  session_.version = VersionPair{options_.txMajorver.text, options_.txMinorVer.text};
}

// The version comes from the option boxes and the date from the document, so the boxes must be
// current: loadDefinitionFile calls ShowVersion first, and SaveFile updates the minor number
// before it comes here.
void DocumentController::ShowVersionPanels(const DefinitionDocument& document) {
  window_.SetStatusPanel("Version",
                         " BDF Version: " + options_.txMajorver.text + "." + options_.txMinorVer.text + "  ");
  window_.SetStatusPanel("Update", " BDF updated: " + ValueText(*document.LastUpdate().Get()) + " ");
}

// Binds the file, upgrades it if needed, then fills the tree, quick find and filter list. It
// expects empty views and does not set session_.bdfPath; OpenFile does that after success. On
// false the message has already been shown, and whatever was bound or added so far is left for the
// caller to close.
bool DocumentController::loadDefinitionFile(const std::string& path) {
  BusyScope busy(*this);
  for (const char* tool : {"miPropertiesChange", "miPropertiesRename", "miPropertiesRemove"})
    window_.EnableTool(tool, false);
  session_.bdfDoc.Close();

  if (!Exists(path)) {
    if (path.find(kTemplateName) != std::string::npos) {
      Answer(shellmsg::TemplateMissing(session_.shared.baseDir));
    } else {
      Answer(shellmsg::FileMissing());
      recent_.manageLRU(path, "REMOVE");
    }
    return false;
  }
  DefinitionDocument document;
  try {
    document = DefinitionDocument::Open(path);
  } catch (const EngineError& error) {
    Answer(shellmsg::OpenError(path, error.number(), error.description()));
    return false;
  }
  // A document without the root template is no definition file: refused before the upgrade writes.
  bool hasRoot = false;
  // Reading the type names doubles as the format test: a file that binds but cannot list its types
  // is treated like one without the root template.
  try {
    for (const std::string& name : document.TypeNames())
      if (name == "DefaultBrowser") hasRoot = true;
  } catch (const EngineError&) {
    hasRoot = false;
  }
  if (!hasRoot) {
    // The session does not hold this document yet, so it must be closed here; the caller has no
    // reference to it.
    document.Close();
    Answer(shellmsg::NotDefinitionFile(path));
    return false;
  }
  session_.bdfDoc = std::move(document);
  // The session's own object is passed because the upgrade closes it and binds the file again in
  // the same variable.
  if (!upgradeBDF(session_.bdfDoc, path)) {
    Answer(shellmsg::StructureUpdateFailed());
    return false;
  }
  // Taken after the upgrade, which may have replaced the object. The copy keeps the document
  // referenced while ProcessEvents below lets other code run.
  const DefinitionDocument bdfDoc = session_.bdfDoc;  // this operation's own reference

  // The type being read, so that the error message can name it. It is cleared after the loop,
  // since later failures belong to no single type.
  std::string lastEntry;
  try {
    // Templates whose parent has no node yet, by name, in the order they were met.
    std::vector<std::pair<std::string, DocumentType>> pending;
    // Adds one tree node and answers false when it cannot be placed yet: the base type cannot be
    // read, has no name, or AddNode refuses the node. Only DefaultBrowser goes in without a parent
    // key.
    auto place = [&](const DocumentType& type, const std::string& name) {
      TreeNode node;
      node.key = name;
      node.tag = name;
      node.text = type.Description();
      // A folder without its own icon shows "folder", and "foldersel" when selected; a folder with
      // its own icon uses it for both states.
      if (type.TemplateKind() == 2) {
        const std::string icon = type.ValueAsText("i__icon");
        node.image = icon.empty() ? "folder" : icon;
        node.selectedImage = node.image == "folder" ? "foldersel" : node.image;
      } else {
        node.image = node.selectedImage = "browser";
      }
      if (name != "DefaultBrowser") {
        try {
          node.parentKey = type.BaseType().Name();
        } catch (const EngineError&) {
          return false;
        }
        if (node.parentKey.empty()) return false;
      }
      return window_.AddNode(node);
    };
    for (const std::string& name : bdfDoc.TypeNames()) {
      lastEntry = name;
      if (!isUserType(name)) continue;
      const DocumentType type = bdfDoc.Type(name);
      const std::string typeName = type.Name();
      // Types marked as deleted get no node. Their names are collected here for compactFile, which
      // removes them from the document for good.
      if (type.TemplateKind() == -1) {
        session_.deletedTypes.push_back(typeName);
        continue;
      }
      if (!place(type, typeName)) pending.emplace_back(typeName, type);
      window_.AddQuickFind(type.Description());
    }
    lastEntry.clear();
    // Places children listed before their parents. With A in the tree and C (under B) and B (under
    // A) waiting, the first pass fails on C and places B, and the second places C.
    while (!pending.empty()) {
      const std::size_t before = pending.size();
      for (auto it = pending.begin(); it != pending.end();) {
        if (place(it->second, it->first))
          it = pending.erase(it);
        else
          ++it;
      }
      // A pass that places nothing means a parent is missing or the types form a circle; without
      // this test the loop would never end.
      if (pending.size() == before) throw EngineError(0, "Object does not have parent", "loadDefinitionFile");
    }
    window_.SelectQuickFind(0);
    setMenuState(window_, true);
    if (!window_.tree.empty()) {
      // The first node becomes the selection, and the refresh callback, when one is set, is told
      // to show it.
      window_.selectedNode = window_.tree.front().key;
      if (window_.refreshNode) window_.refreshNode(window_.selectedNode, true);
    }
    window_.ProcessEvents();
    window_.filterTree = {"Filters"};
    for (const FilterRow& row : bdfDoc.Filters().Rows()) {
      FilterListRow item;
      // A row with uId 12 gets the key "K12"; a uId of 0 gives just "K".
      item.key = "K" + (row.uId == 0 ? std::string() : std::to_string(row.uId));
      item.text = row.propToSet;
      item.subItems = {{row.matchStr, row.valToSet, std::to_string(row.priority), filterTypeName(row.filterType).word,
                        row.dataField}};
      window_.filterList.push_back(std::move(item));
    }
    window_.EnableTool("miFiltersChange", false);
    window_.EnableTool("miFiltersRemove", false);
    window_.ProcessEvents();
  } catch (const std::exception& failure) {
    const auto [number, description] = ErrorOf(failure);
    Answer(shellmsg::LoadingError(path, number, description, lastEntry, supportAddress_));
    return false;
  }
  window_.ProcessEvents();
  session_.propertyListChanged = true;
  // The caption carries state as well: SaveFile looks for the untitled text in it and turns Save
  // into Save As. Changing this wording affects that test.
  window_.caption = path.find(kTemplateName) != std::string::npos ? " Vantora  - " + std::string(kUntitledCaption)
                                                                  : " Vantora  - " + path;
  ShowVersion(bdfDoc);
  ShowVersionPanels(bdfDoc);
  return true;
}

// Opens the given file, or asks for one when the path is empty. The open document is closed first,
// with its views kept on screen while the user chooses; each later failure closes the new document
// again. Session paths, recent list, data file and merge logs are set up only after the load
// succeeded.
void DocumentController::OpenFile(const std::string& path) {
  BusyScope busy(*this);
  if (!path.empty() && path == session_.bdfPath) {
    Answer(shellmsg::AlreadyOpen());
    return;
  }
  bool closedKeepingView = false;
  if (!session_.bdfPath.empty()) {
    // Asks CloseFile to leave the tree and paths standing. CloseFile changes it to false when it
    // saved and cleared them, so the value afterwards tells whether anything is still on show.
    bool keepView = true;
    // False means the user cancelled: the old document stays open and no other is chosen.
    if (!CloseFile(keepView)) return;
    closedKeepingView = keepView;
  }
  std::string chosen = path;
  if (chosen.empty()) {
    const std::optional<std::string> answer =
        ui::GetUiServices().PromptOpenFile(DefinitionPrompt("Select BDF to open", kOpenFlags, DocumentFolder()));
    if (answer && !answer->empty()) chosen = ui::WithDefaultExtension(*answer, "bdf");
  }
  // A document closed with its views kept is not left on show without its merge log.
  auto dropKeptView = [&] {
    if (closedKeepingView) resetTitle();
  };
  if (chosen.empty()) return dropKeptView();
  // Compares the last three letters without regard to case, so "x.BDD" is caught too. A data file
  // is made by the export and cannot be opened as a definition file.
  if (chosen.size() > 3 && Lower(chosen.substr(chosen.size() - 3)) == "bdd") {
    Answer(shellmsg::BddChosen());
    return dropKeptView();
  }
  if (chosen == session_.bdfPath) {
    Answer(shellmsg::AlreadyOpen());
    return dropKeptView();
  }
  // A path still set here means the previous views were kept. They must go before the load, which
  // appends to the tree, the filter list and the deleted types.
  if (!session_.bdfPath.empty()) resetTitle();

  window_.waitPointer = true;
  window_.SetStatusPanel("", "Loading browser definitions...");
  const bool loaded = loadDefinitionFile(chosen);
  window_.SetStatusPanel("", "");
  window_.waitPointer = false;
  // A failed load can leave a bound document and part of the tree behind, so the close runs
  // although no path has been stored yet.
  if (!loaded) {
    CloseFile();
    return;
  }
  untitled_ = chosen == TemplatePath();
  session_.bdfPath = chosen;
  recent_.manageLRU(session_.bdfPath, "ADD");
  session_.mergeFilePath = SiblingPath(session_.bdfPath, "mrg");

  const std::string bddPath = SiblingPath(session_.bdfPath, "bdd");
  // The data file is offered only for a named document that has none beside it; the untitled
  // template is never exported here.
  if (!untitled_ && !Exists(bddPath) && Answer(shellmsg::ExportQuestion()) == ui::kIdYes)
    session_.exportFile(bddPath, nullptr, true);

  const std::string passedName = Lower(fileNameFromPath(path));
  if (!Exists(session_.mergeFilePath) && passedName != "quelmar.bdf" && !EndsWith(path, "/intmpl.bdf")) {
    // Any answer but Yes gives up the document that was just loaded.
    if (Answer(shellmsg::NoMergeFile(session_.mergeFilePath)) != ui::kIdYes) {
      Answer(shellmsg::ClosingBdf());
      CloseFile();
      return;
    }
  }
  // Opened only to make sure the merge file exists and can be written, then closed at once.
  // O_CREAT makes a missing one, and without O_TRUNC the contents of an existing one stay.
  const int merge = ::open(session_.mergeFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (merge < 0) {
    // errno is copied before anything else runs, because the message box and the text helpers may
    // change it.
    const int error = errno;
    Answer(shellmsg::MergeFileError(FileErrorNumber(error), session_.mergeFilePath, FileErrorDescription(error)));
    CloseFile();
    return;
  }
  ::close(merge);
  if (!session_.mergeLog.Start(session_.shared.baseDir)) {
    // errno is read straight after Start, before another call can replace the reason of the
    // failure.
    const int error = errno;
    Answer(shellmsg::TempMergeError(FileErrorNumber(error), FileErrorDescription(error)));
    CloseFile();
  }
}

// Answers false only when the user cancels, and then nothing has changed. With keepView true the
// tree, the document and the paths stay, and the caller must call resetTitle later; answering Yes
// to saving sets keepView to false, so everything is cleared here.
bool DocumentController::CloseFile(bool& keepView) {
  if (session_.docChanged) {
    const int answer = Answer(shellmsg::SaveChanges());
    if (answer == ui::kIdCancel) return false;
    if (answer == ui::kIdYes) {
      SaveFile();
      keepView = false;
    }
  }
  // The hit tester lets its component and its copy of the data file go with the document.
  if (closing) closing();
  if (!keepView) resetTitle();
  session_.docChanged = false;
  session_.bddOutOfDate = false;
  session_.mergeLog.End(false);
  std::error_code error;
  // With an empty base folder the path would point into the root directory, so nothing is removed
  // then. A pending log that does not exist is no error.
  if (!session_.shared.baseDir.empty())
    fs::remove(session_.shared.baseDir + "/" + std::string(kPendingMergeLogName), error);
  for (Control* control : {&options_.lblMajorVer, &options_.lblMinorVer, &options_.txMajorver, &options_.txMinorVer})
    control->enabled = false;
  options_.txMajorver.text.clear();
  options_.txMinorVer.text.clear();
  session_.version = VersionPair{};
  window_.titleLabel = " Browser properties:";
  window_.SetStatusPanel("ObjectUpdate", "");
  return true;
}

// Takes away what loadDefinitionFile and OpenFile put in place. Clearing bdfPath is what makes
// OpenFile and QueryUnload see that no document is open. It does not ask about unsaved changes;
// CloseFile does that beforehand.
void DocumentController::resetTitle() {
  window_.ClearViews();
  session_.deletedTypes.clear();
  session_.bdfDoc.Close();
  setMenuState(window_, false);
  window_.SetStatusPanel("Version", "");
  window_.SetStatusPanel("Update", "");
  session_.bdfPath.clear();
  session_.mergeFilePath.clear();
  session_.filtersNeedSort = false;
  untitled_ = false;
  window_.caption = " Vantora";
}

// Sorts the filter rows so that the file is written in sorted order. It turns the wait pointer on
// and leaves it on; both callers turn it off when they finish.
void DocumentController::StartSaving(const DefinitionDocument& document) {
  window_.waitPointer = true;
  try {
    session_.sortFilters(document);
  } catch (const EngineError&) {
    // The rows keep their order; the save goes on.
  }
}

// The steps are independent: a version or date that cannot be stored is reported at the end but
// does not keep the file from being written. Merge data and data file follow only after a
// successful save.
void DocumentController::SaveFile() {
  if (!session_.bdfDoc) return;
  // An untitled document, or one named quelmar.bdf in any case, is never overwritten in place;
  // both go through Save As.
  if (window_.caption.find(kUntitledCaption) != std::string::npos ||
      Lower(fileNameFromPath(session_.bdfPath)) == "quelmar.bdf")
    return saveFileAs();
  BusyScope busy(*this);
  const DefinitionDocument document = session_.bdfDoc;  // this operation's own reference
  StartSaving(document);
  window_.SetStatusPanel("", "Saving browser definitions...");
  bool failed = false;
  bool saved = false;
  try {
    if (options_.ckVerIncrement.checked) {
      // The next number comes from the text box, not from the document: "07" is read as 7 and 8 is
      // stored.
      const std::int16_t next = static_cast<std::int16_t>(std::stoi(options_.txMinorVer.text) + 1);
      if (!document.Internals().SetParamDefValue("BDFMinorver", com::Variant(static_cast<int>(next))))
        throw EngineError(ErrorNumberOf(E_FAIL), "The version could not be stored.", "BDFMinorver");
      // The box and the session change only after the document has accepted the number, so a
      // refused one is not shown.
      options_.txMinorVer.text = OptionsModel::FormatVersion00(next);
      session_.version.minor = options_.txMinorVer.text;
    }
  } catch (const std::exception&) {
    failed = true;
  }
  try {
    // Stamped before Save, so that the date is part of the file being written.
    if (!document.Internals().SetParamDefValue("BDFLastUpdate", DateVariant(com::OleDateNow()))) failed = true;
  } catch (const EngineError&) {
    failed = true;
  }
  window_.ProcessEvents();
  try {
    document.Save();
    saved = true;
  } catch (const EngineError&) {
    failed = true;
  }
  // A data file the export could not write stays stale: Save stays enabled for another try.
  bool exported = false;
  if (saved) {
    session_.appendMergeData();
    exported = session_.exportFile(SiblingPath(session_.bdfPath, "bdd"), nullptr, true);
  }
  try {
    ShowVersionPanels(document);
  } catch (const EngineError&) {
    failed = true;
  }
  window_.waitPointer = false;
  if (failed) Answer(shellmsg::SaveFailed());
  window_.SetStatusPanel("", "");
  if (saved && exported) {
    session_.docChanged = false;
    window_.EnableTool("miFileSave", false);
  }
}

// Writes the document under a new name and moves the session there: path, caption, recent list and
// merge file. The session keeps its old paths until the save has succeeded.
void DocumentController::saveFileAs() {
  if (!session_.bdfDoc) return;
  const std::optional<std::string> answer =
      ui::GetUiServices().PromptSaveFile(DefinitionPrompt("Save BDF As", kSaveAsFlags, DocumentFolder()));
  if (!answer || answer->empty()) return;
  const std::string chosen = ui::WithDefaultExtension(*answer, "bdf");
  const std::string extension = Lower(fs::path(chosen).extension().string());
  // These names would collide with the files made beside the document: for "/d/a.bdd" the data
  // file path is "/d/a.bdd" itself, so the export would write over the document. The template is
  // refused because new documents start from it.
  if (extension == ".bdd" || extension == ".mrg" || chosen == TemplatePath()) {
    Answer(shellmsg::SaveAsNameRefused(chosen));
    return;
  }
  BusyScope busy(*this);
  const DefinitionDocument document = session_.bdfDoc;  // this operation's own reference
  StartSaving(document);
  window_.ProcessEvents();
  window_.SetStatusPanel("", "Saving browser definitions...");
  bool saved = false;
  try {
    document.Save(chosen);
    saved = true;
  } catch (const EngineError&) {
    saved = false;
  }
  bool exported = false;
  if (saved) {
    exported = session_.exportFile(SiblingPath(chosen, "bdd"), nullptr, true);
    try {
      document.Root().Call("RevokeFromROT", {com::Variant(true)});
    } catch (const EngineError&) {
      saved = false;
    }
  }
  if (!saved) {
    window_.waitPointer = false;
    Answer(shellmsg::SaveAsFailed());
  } else {
    session_.bdfPath = chosen;
    untitled_ = false;
    window_.caption = " Vantora - " + session_.bdfPath;
    recent_.manageLRU(session_.bdfPath, "ADD");
    const std::string mergeFile = SiblingPath(session_.bdfPath, "mrg");
    std::error_code error;
    // Carries the earlier merge history to the new name. It must come before the next line, since
    // session_.mergeFilePath still names the source; a copy that fails is passed over.
    fs::copy_file(session_.mergeFilePath, mergeFile, fs::copy_options::overwrite_existing, error);
    session_.mergeFilePath = mergeFile;
    session_.appendMergeData();
  }
  window_.SetStatusPanel("", "");
  window_.waitPointer = false;
  if (saved && exported) {
    session_.docChanged = false;
    window_.EnableTool("miFileSave", false);
  }
}

void DocumentController::newFile() {
  // A missing template is told before the open document closes, so a New that cannot start leaves it open.
  if (!Exists(TemplatePath())) {
    Answer(shellmsg::TemplateMissing(session_.shared.baseDir));
    return;
  }
  // OpenFile recognises the template path and marks the document as untitled.
  OpenFile(TemplatePath());
}

// Raises an older file to the current structure. The steps follow one another: level 0 runs all
// three, level 1 the last two, level 2 only the last. After a failure later steps may still run,
// but nothing is saved. On return the document has been closed and bound again, so earlier copies
// of it must not be used.
bool DocumentController::upgradeBDF(DefinitionDocument& document, const std::string& path) {
  LONG level = 0;
  try {
    // A value that is no number and a missing Internals type, which throws, both give level 0 and
    // so start the upgrade at its first step.
    if (FAILED(document.Internals().Value("BDFStructure").ToInt32(&level))) level = 0;
  } catch (const EngineError&) {
    level = 0;
  }
  if (level >= kCurrentStructure) return true;

  BusyScope busy(*this);
  bool ok = true;
  // ProcessEvents runs during the upgrade, so the window is disabled to keep the user out; it is
  // enabled again at the single exit below.
  window_.enabled = false;
  standBy_.Load();
  standBy_.Show();
  standBy_.LostFocus();
  window_.ProcessEvents();
  // The file as it was stays beside it; without that copy nothing is changed.
  std::error_code copyError;
  if (!fs::copy_file(path, path + std::string(kUpgradeBackupSuffix), fs::copy_options::overwrite_existing, copyError))
    ok = false;
  if (ok) {
    const DocumentObject root = document.Root();
    if (level <= 0) {
      try {
        // GetObject answers a plain DocumentObject; wrapping the same dispatch pointer as a
        // DocumentType gives access to AddParameter and SetParamDefValue.
        const DocumentType internals(com::ComPtr<IDispatch>(
            root.GetObject("addtype", {com::Variant("Internals"), com::Variant("CLSID_ParamObjType")}).dispatch()));
        for (const char* name : {"BDFMajorVer", "BDFMinorver", "BDFStructure"}) internals.AddParameter(name, "Integer");
        internals.AddParameter("BDFLastUpdate", "DateTime");
        internals.SetParamDefValue("BDFMajorVer", com::Variant(1));
        internals.SetParamDefValue("BDFMinorver", com::Variant(0));
        if (!internals.SetParamDefValue("BDFStructure", com::Variant(1)) ||
            !internals.SetParamDefValue("BDFLastUpdate", DateVariant(com::OleDateNow())))
          ok = false;
      } catch (const EngineError&) {
        ok = false;
      }
      level = 1;
    }
    if (level == 1) {
      try {
        document.Internals().SetParamDefValue("BDFStructure", com::Variant(2));
        session_.filtersNeedSort = true;
        session_.sortFilters(document);
      } catch (const EngineError&) {
        ok = false;
      }
      level = 2;
    }
    try {
      if (!document.Internals().SetParamDefValue("BDFStructure", com::Variant(3)))
        throw EngineError(ErrorNumberOf(E_FAIL), "The structure level could not be stored.", "BDFStructure");
      // The rows are read before the array is emptied, and the array is emptied before its row
      // type changes. They are put back afterwards from this copy, in the same order.
      std::vector<FilterRow> saved = document.Filters().Rows();
      document.Filters().RemoveAll();
      // The row type gets the two columns it lacks, after the five it has: the same seven columns in
      // the same order as a new document's (the engine keeps a type that a document property uses).
      const DocumentObject rowType = document.Type("Filters");
      const std::vector<std::string> columns = rowType.EnumerateTexts();
      for (const auto& [name, type] : {std::pair{"filterType", "Integer"}, std::pair{"DataField", "String"}}) {
        bool present = false;
        // Names are compared without regard to case, so a file that already has a column is not
        // given it twice.
        for (const std::string& column : columns) present = present || Lower(column) == Lower(name);
        if (!present && !Succeeded(rowType.Call("addproperty", {com::Variant(name), com::Variant(type)})))
          throw EngineError(ErrorNumberOf(E_FAIL), std::string("The filter column could not be added: ") + name,
                            "addproperty");
      }
      // The array is fetched anew after the row type has received its columns.
      const FilterArray filters = document.Filters();
      for (FilterRow& row : saved) {
        row.filterType = 0;
        row.dataField.clear();
        // Add appends an empty row and answers its 1-based position, which SetRow then fills; true
        // makes it write the two new columns as well.
        filters.SetRow(filters.Add(), row, true);
      }
    } catch (const EngineError&) {
      ok = false;
    }
  }
  // Saved only when every step succeeded; otherwise the file keeps its old structure.
  if (ok) {
    try {
      document.Save();
    } catch (const EngineError&) {
      ok = false;
    }
  }
  // Done whether or not the upgrade succeeded, so that the caller's object is bound to the file as
  // it is on disk.
  document.Close();
  try {
    document = DefinitionDocument::Open(path);
  } catch (const EngineError&) {
    ok = false;
  }
  window_.enabled = true;
  standBy_.Unload();
  window_.ProcessEvents();
  return ok;
}

// Deletes the types marked as deleted, then rewrites the file by way of a temporary copy. Unsaved
// changes are refused because the document is closed and read back from disk on the way.
void DocumentController::compactFile() {
  if (!session_.bdfDoc) return;
  if (session_.docChanged || untitled_) {
    Answer(shellmsg::SaveChangesRequired());
    return;
  }
  BusyScope busy(*this);
  // For "a.bdf" the copy is "tmp.a.bdf.dtx" in the base folder.
  const std::string copy = session_.shared.baseDir + "/tmp." + fileNameFromPath(session_.bdfPath) + ".dtx";
  window_.waitPointer = true;
  window_.SetStatusPanel("", "Compacting definitions...");
  DefinitionDocument document = session_.bdfDoc;  // this operation's own reference
  window_.ProcessEvents();
  // A deleted folder can go only after the deleted templates under it, which a loaded file may list
  // after it: the names are tried again while any of them goes. One that cannot go is skipped (the
  // engine answers false when a type is still used or derived from).
  std::vector<std::string> left = session_.deletedTypes;
  // With a folder listed before the template under it, the first pass is refused the folder but
  // deletes the template, and the second deletes the folder. A pass without a deletion ends the
  // loop.
  for (bool progress = true; progress && !left.empty();) {
    progress = false;
    for (auto name = left.begin(); name != left.end();) {
      bool deleted = false;
      try {
        const com::Variant answer = document.Root().Call("deletetype", {com::Variant(*name)});
        // ToBool fills deleted first and the && then reads it; an answer that cannot be converted
        // counts as not deleted.
        deleted = SUCCEEDED(answer.ToBool(&deleted)) && deleted;
      } catch (const EngineError&) {
        deleted = false;
      }
      if (deleted) {
        name = left.erase(name);
        progress = true;
      } else {
        ++name;
      }
    }
  }
  session_.deletedTypes.clear();
  std::int32_t number = 0;
  std::string description;
  bool copied = false;
  try {
    // The original is overwritten only after the copy has been written, and only after both
    // references to it are closed.
    document.Save(copy);
    copied = true;
    document.Close();
    session_.bdfDoc.Close();
    document = DefinitionDocument::Open(copy);
    document.Save(session_.bdfPath);
    document.Close();
    session_.bdfDoc = DefinitionDocument::Open(session_.bdfPath);
  } catch (const EngineError& error) {
    number = error.number();
    description = error.description();
  }
  // A number of 0 stands for success. The copy is removed only then; after a failure it stays, and
  // the message gets its path if it was written.
  if (number == 0) {
    std::error_code error;
    fs::remove(copy, error);
  } else {
    // The failure may have struck while the document was bound to the copy or to nothing, so all
    // is closed and the original name is bound again.
    document.Close();
    session_.bdfDoc.Close();
    try {
      session_.bdfDoc = DefinitionDocument::Open(session_.bdfPath);
    } catch (const EngineError&) {
      // Reported below; the document stays unbound.
    }
  }
  window_.SetStatusPanel("", "");
  window_.waitPointer = false;
  if (number == 0)
    Answer(shellmsg::CompactCompleted());
  else
    Answer(shellmsg::CompactFailed(number, description, copied ? copy : std::string()));
}

// Runs a file menu command by name. False means either that the name is none of these or that an
// operation or launch is under way; menu events arriving through ProcessEvents are turned away
// here.
bool DocumentController::Dispatch(std::string_view command) {
  struct FileCommand {
    std::string_view name;
    void (*run)(DocumentController& documents);
  };
  static constexpr FileCommand kFileCommands[] = {
      {"miFileOpen", [](DocumentController& documents) { documents.OpenFile({}); }},
      {"miFileNew", [](DocumentController& documents) { documents.newFile(); }},
      {"miFileClose", [](DocumentController& documents) { documents.CloseFile(); }},
      {"miFileSave", [](DocumentController& documents) { documents.SaveFile(); }},
      {"miFileSaveAs", [](DocumentController& documents) { documents.saveFileAs(); }},
      {"miFileCompact", [](DocumentController& documents) { documents.compactFile(); }},
  };
  if (Busy() || session_.launchInProgress) return false;
  for (const FileCommand& file : kFileCommands) {
    if (file.name != command) continue;
    file.run(*this);
    return true;
  }
  return false;
}

// False refuses the unload: during an operation or launch, or when closing the document is
// refused. Without an open document there is nothing to ask.
bool DocumentController::QueryUnload() {
  if (Busy() || session_.launchInProgress) return false;
  if (session_.bdfPath.empty()) return true;
  return CloseFile();
}

void DocumentController::launchAndWait(const std::string& commandLine, const std::string& waitText, int windowStyle) {
  launchAndWait(SplitCommandLine(commandLine), waitText, windowStyle);
}

// The host points to members and its callbacks capture this, which works because the call does not
// return until the wait is over.
void DocumentController::launchAndWait(const std::vector<std::string>& arguments, const std::string& waitText,
                                       int windowStyle) {
  BusyScope busy(*this);
  LaunchHost host;
  host.standBy = &standBy_;
  host.launchInProgress = &session_.launchInProgress;
  host.setWaitPointer = [this](bool on) { window_.waitPointer = on; };
  host.processEvents = [this] { window_.ProcessEvents(); };
  // The qualification is needed: without it the name would find the member functions of this class
  // instead of the free function.
  editor::launchAndWait(host, arguments, waitText, windowStyle);
}

}  // namespace qm::editor
