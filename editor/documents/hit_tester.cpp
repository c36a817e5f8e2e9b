// The hit tester's model.
#include "platform/base/ascii.h"
#include "editor/documents/hit_tester.h"

#include "editor/documents/data_file_export.h"
#include "editor/documents/merge_log.h"
#include "platform/com/runtime/activation.h"
#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::editor {

using qm::text::equalsNoCase;

// Reads one character at a time because std::getline splits on a single delimiter and would keep
// the CR of a CR LF pair. "a\r\nb\rc" gives "a", "b" and "c", and "a\n\nb" keeps its empty middle
// line.
std::vector<std::string> ReadAgentLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    if (c == '\r' || c == '\n') {
      // The LF of a CR LF pair is consumed here; left in the stream, it would end a second, empty
      // line.
      if (c == '\r' && in.peek() == '\n') in.get();
      lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // line.
      line.clear();
      continue;
    }
    line += static_cast<char>(c);
  }
  if (!line.empty()) lines.push_back(std::move(line));  // a last line without its line end
  return lines;
}

HitTester::HitTester(EditorSession& session, EditWindowView& view, std::string supportContact)
    : session_(session), view_(view), supportContact_(std::move(supportContact)) {}

HitTester::~HitTester() {
  Unload();
}

std::string HitTester::TempPath() const {
  return session_.shared.baseDir + "/temp.bdd";
}

void HitTester::Load() {
  // With unsaved changes the data file on disk no longer matches the document, so nothing is
  // copied. The length test protects the subtraction below, which swaps the last three characters:
  // "defs.bdf" becomes "defs.bdd".
  if (session_.docChanged || session_.bdfPath.size() < 3) return;
  const std::string source = session_.bdfPath.substr(0, session_.bdfPath.size() - 3) + "bdd";
  std::ifstream in(source, std::ios::binary);
  int error = 0;
  if (!in) {
    // A failed stream open need not set errno, so zero becomes "no such file"; otherwise the
    // failure would count as success and no message would appear.
    error = errno != 0 ? errno : ENOENT;
  } else {
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) error = EIO;
    if (error == 0) error = replaceFileAtomically(TempPath(), bytes);
  }
  if (error != 0) ShowMessage(MessageId::BddCopyFailed, {source, FileErrorText(FileErrorNumber(error))});
}

bool HitTester::isInUserAgentList(std::string_view text) const {
  for (const std::string& entry : cbUserAgents.items)
    if (equalsNoCase(entry, text)) return true;
  return false;
}

void HitTester::Test() {
  // Pending events are handled before the combo's text is read, so the test uses the latest input.
  // The text is then copied, as RunTest handles events again while it rewrites the file.
  view_.ProcessEvents();
  const std::string text = cbUserAgents.text;
  if (!isInUserAgentList(text)) cbUserAgents.items.push_back(text);
  RunTest(text);
}

// An existing object is reused, and DataFile is called only when the object is new or temp.bdd has
// been rewritten.
bool HitTester::PrepareObject(bool rewritten) {
  const bool created = !hitTestObj_;
  if (created) {
    com::ComPtr<IDispatch> object;
    const HRESULT hr = com::CreateInstanceByProgId(progId, IID_PPV_ARGS(&object));
    if (FAILED(hr) || !object) {
      ShowMessage(MessageId::ObjectCreationFailed, {ErrorTextOf(ErrorNumberOf(hr))});
      return false;
    }
    hitTestObj_ = std::move(object);
  }
  if (created || rewritten) {
    try {
      DocumentObject(hitTestObj_).Call("DataFile", {com::Variant(TempPath())});
    } catch (const EngineError& error) {
      ShowMessage(MessageId::ObjectCreationFailed, {error.description()});
      // The object is dropped so that the next test creates it anew and names the file again. If
      // it were kept, that test would find an object, skip DataFile and run without its
      // definitions.
      hitTestObj_ = nullptr;
      return false;
    }
  }
  return true;
}

// Runs in a fixed order: filters sorted, temp.bdd exported if out of date, component prepared,
// agent detected, then rows, labels and tree selection updated. A failure up to detection returns
// early and leaves the earlier results on view.
void HitTester::RunTest(const std::string& userAgent) {
  if (userAgent.empty()) {
    ShowMessage(MessageId::NothingToTest);
    return;
  }
  if (session_.filtersNeedSort) session_.sortFilters(session_.bdfDoc);
  bool rewritten = false;
  if (session_.bddOutOfDate) {
    if (waitDialog) waitDialog(true, "Making a temporary BDD for testing. Please wait...");
    view_.ProcessEvents();
    std::error_code ignored;
    // The old file goes first, so that the existence test after the export tells whether a new one
    // was made. With a stale file left behind, a failed export would look like a success.
    std::filesystem::remove(TempPath(), ignored);
    session_.exportFile(TempPath(), nullptr, false);
    if (waitDialog) waitDialog(false, {});
    if (!std::filesystem::exists(TempPath(), ignored)) {
      ShowMessage(MessageId::BddNotAvailable);
      return;
    }
    // Cleared only once the file exists, so a failed export is tried again by the next test. If
    // PrepareObject fails after this, no object remains, and the next one created is told the file
    // anyway.
    session_.bddOutOfDate = false;
    rewritten = true;
  }
  if (!PrepareObject(rewritten)) return;
  const DocumentObject object(hitTestObj_);
  try {
    object.Call("Initialize", {com::Variant(userAgent)});
  } catch (const EngineError& error) {
    ShowMessage(MessageId::InitializeFailed, {error.description(), supportContact_});
    return;
  }
  lvTestView.clear();
  std::vector<std::string> names;
  try {
    names = object.EnumerateTexts();
  } catch (const EngineError&) {
    names.clear();
  }
  for (const std::string& name : names) {
    // Names starting with "i__" are internal and get no row. This comparison is case-sensitive,
    // unlike isSystemProperty.
    if (name.compare(0, 3, "i__") == 0) continue;
    ResultRow row{name, {}};
    try {
      row.value = ValueText(*object.Get("Item", {com::Variant(name)}).Get());
    } catch (const EngineError&) {
      // A property whose value cannot be read keeps its row with an empty value, so one failure
      // does not end the list.
      row.value.clear();
    }
    lvTestView.push_back(std::move(row));
  }
  std::string matched;
  try {
    (void)object.Get("InternalName").ToUtf8(&matched);  // none reads as no match
  } catch (const EngineError&) {
    matched.clear();
  }
  try {
    // Both values are read before either label is assigned, so a failure on the second cannot
    // leave the description of one template beside the match string of another.
    const std::string description = ValueText(*session_.bdfDoc.PathValue(matched + ".i__description").Get());
    const std::string match = ValueText(*session_.bdfDoc.PathValue(matched + ".i__userAgent").Get());
    lblMatch = description;
    lblMatchString = match;
  } catch (const EngineError&) {
    // A template the document does not hold leaves the labels as they were.
  }
  // The tree moves only when the match has changed since the last test, so repeating a test does
  // not pull the user away from a node chosen in between. Deactivate clears lastMatch, which lets
  // the same match be selected again.
  if (lastMatch != matched && view_.SelectedNodeKey() != matched && view_.HasNode(matched)) {
    view_.SelectNode(matched);
    view_.RefreshNode(matched, false);
  }
  lastMatch = matched;
}

void HitTester::loadUserAgentList() {
  ui::FilePrompt prompt;
  prompt.title = "Open user agent list";
  prompt.filters = {{"User agent text files (*.txt)", "*.txt"}};
  prompt.flags = ui::kOfnHideReadOnly | ui::kOfnFileMustExist;
  const std::optional<std::string> chosen = ui::GetUiServices().PromptOpenFile(prompt);
  view_.ProcessEvents();
  if (!chosen || chosen->empty()) return;
  ui::WaitCursor wait;
  view_.SetStatusPanel("", "Loading user agent list...");
  AppendAgentList(*chosen);
  view_.SetStatusPanel("", "");
}

bool HitTester::AppendAgentList(const std::string& path) {
  // Cleared so that a value left by an earlier call is not reported as the reason for this one.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  std::error_code kind;
  // On Linux a directory can be opened for reading and fails only at the first read, so it is
  // detected here and reported with its own reason.
  if (in && std::filesystem::is_directory(path, kind)) errno = EISDIR;
  if (!in || errno == EISDIR) {
    const int error = errno != 0 ? errno : ENOENT;
    ShowMessage(MessageId::AgentListUnreadable, {path, std::strerror(error)});
    return false;
  }
  // The whole file is read before the list is touched, so a read error leaves the combo as it was.
  const std::vector<std::string> lines = ReadAgentLines(in);
  if (in.bad()) {
    ShowMessage(MessageId::AgentListUnreadable, {path, std::strerror(EIO)});
    return false;
  }
  cbUserAgents.items.insert(cbUserAgents.items.end(), lines.begin(), lines.end());
  // The text becomes the first entry of the whole list, which after a second file is still the
  // first file's first line. Duplicates are kept.
  if (!cbUserAgents.items.empty()) cbUserAgents.text = cbUserAgents.items.front();
  return true;
}

void HitTester::NewList() {
  cbUserAgents.items.clear();
  cbUserAgents.text.clear();
}

void HitTester::Unload() {
  // The object is released before the file it was told to read is deleted. The destructor may run
  // this a second time: the pointer is then already null, and a missing file is no error.
  hitTestObj_ = nullptr;
  std::error_code ignored;
  // An empty base folder would make the path "/temp.bdd", in the root of the file system, so
  // nothing is deleted then.
  if (!session_.shared.baseDir.empty()) std::filesystem::remove(TempPath(), ignored);
}

}  // namespace qm::editor
