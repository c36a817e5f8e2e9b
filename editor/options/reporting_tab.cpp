// The Reporting Options tab of the options dialog: where the reports service runs and the address
// pages reach it under, the checks of its fields, the test of the service, the properties to log
// with their reminder, and the deployment of the service library into a folder of the web host.
#include "editor/options/options_model.h"

#include "editor/documents/merge_log.h"
#include "editor/options/ask.h"
#include "editor/messages.h"
#include "editor/options/properties_select.h"
#include "editor/options/service_deployment.h"
#include "editor/options/web_directory_select.h"
#include "platform/base/ascii.h"
#include "platform/web/config/web_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qm::editor {
namespace {

using qm::ui::Buttons;
using qm::ui::Icon;
using qm::ui::kIdYes;

// Works byte by byte and keeps the length, so a position or prefix found in the lowered copy also
// holds for the original text.
std::string Lower(std::string text) {
  for (char& c : text) c = qm::text::asciiLower(c);
  return text;
}

// Removes spaces only; tabs stay. For " a b " the first non-blank is at 1 and the last at 3, so 3
// characters from 1 give "a b". The early return is needed because substr would throw on a start
// of npos.
std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

enum class PathTest { Exists, Missing, Malformed };

// Whether a directory or a file of that name exists; Malformed when the name cannot be a path.
PathTest TestPath(const std::string& name) {
  // c_str() ends at the first NUL, so without this test stat would check a shorter name than the
  // one in the field.
  if (name.find('\0') != std::string::npos) return PathTest::Malformed;
  struct stat info {};
  // stat follows symbolic links: a link to an existing folder counts as Exists, a dangling one as
  // Missing.
  if (::stat(name.c_str(), &info) == 0) return PathTest::Exists;
  // ENOTDIR means that a parent in the path is a plain file, so the name cannot exist either.
  // Other errors, such as ENAMETOOLONG, count as Malformed.
  return errno == ENOENT || errno == ENOTDIR ? PathTest::Missing : PathTest::Malformed;
}

// A folder loses one trailing "/"; "/" stays "/".
void DropTrailingSlash(std::string& text) {
  // The size test protects the root folder. Just one slash goes: "/srv/www/" becomes "/srv/www",
  // while "/srv//" becomes "/srv/".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
}

bool IsWebAddress(const std::string& url) {
  const std::string lower = Lower(url);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// The folder of a site of the web host whose directory is `directory`; the node's path, or empty.
std::string FolderNodeOf(const std::string& configFile, const std::string& directory) {
  // The empty text stands for "in no site of the host"; CopyVRWS and AllowServiceIn then leave the
  // permissions alone.
  const std::optional<HostFolder> folder = FindHostFolder(configFile, directory);
  return folder ? folder->node : std::string();
}

// A folder's permission could not be read or changed.
void TellPermissionFailed(const RaisedError& e) {
  // Callers catch the error, show it here and carry on, so a permission problem does not undo a
  // library that is already copied.
  Tell(text::kWebDirPermissionFailed, "Error " + e.description() + ": " + std::to_string(e.number()) + "\r\n\r\n" +
                                          std::string(text::kWebDirPermissionFailed));
}

bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  // weakly_canonical resolves links and ".." and accepts a path whose end does not exist; the
  // error_code form reports failures without throwing. "/srv/a/../b" and "/srv/b" thus count as
  // one folder.
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea),
                              pb = std::filesystem::weakly_canonical(b, eb);
  // Equal texts match even if resolving failed. Different texts with a failed resolution count as
  // different folders.
  return a == b || (!ea && !eb && pa == pb);
}

}  // namespace

std::string OptionsModel::WebHostConfig() const {
  return settings_.webHostConfig.empty() ? state_.baseDir + "/qmweb.conf" : settings_.webHostConfig;
}

void OptionsModel::WebAddressChanged() {
  localWebAddress_ = controls_.txtWebAddress.text;
  controls_.txtURL.text = localWebAddress_ + serviceUrlPath_;
  URLChanged();
  reportSettingsChanged_ = true;
}

void OptionsModel::WebAddressLeft() {
  std::string address = controls_.txtWebAddress.text;
  const std::string lower = Lower(address);
  bool changed = false;
  if (address.size() >= 7 && !lower.starts_with("https://") && !lower.starts_with("http://")) {
    address = "http://" + address;
    changed = true;
  }
  const std::size_t from = Lower(address).starts_with("https") ? 8 : 7;  // 0-based: just behind the scheme
  const std::size_t slash = from < address.size() ? address.find('/', from) : std::string::npos;
  if (slash != std::string::npos) {
    Ask(text::kInvalidCharacterTitle, std::string(text::kInvalidCharacter), Icon::Warning, Buttons::OkCancel);
    address.resize(slash);
    changed = true;
  }
  // An address that was already in order does not go through WebAddressChanged, so merely leaving
  // the field neither overwrites a URL edited by hand nor marks the settings as changed.
  if (changed) {
    controls_.txtWebAddress.text = address;
    WebAddressChanged();
  }
}

void OptionsModel::WebDirChanged() {
  webDir_ = controls_.txtWebDir.text;
  reportSettingsChanged_ = true;
}

// Returns false when the focus should stay in the field because the directory is malformed or
// missing. Blanks are trimmed before the test, so the test and the messages see the text that is
// kept.
bool OptionsModel::WebDirLeft() {
  Control& box = controls_.txtWebDir;
  const std::string trimmed = TrimBlanks(box.text);
  if (trimmed != box.text) {
    box.text = trimmed;
    WebDirChanged();
  }
  // While the dialog is not visible no directory is tested, so filling the fields raises no
  // message.
  if (visible_ && !box.text.empty()) {
    switch (TestPath(box.text)) {
      case PathTest::Malformed:
        Tell(text::kInvalidDirFormatTitle,
             std::string(text::kInvalidDirFormat) + box.text + std::string(text::kInvalidDirFormatTail), Icon::Warning);
        return false;
      case PathTest::Missing:
        Tell(text::kDirMissingTitle, std::string(text::kDirMissing) + box.text + std::string(text::kWebDirMissingTail),
             Icon::Warning);
        return false;
      case PathTest::Exists:
        break;
    }
  }
  try {
    if (!box.text.empty()) {
      const std::string before = box.text;
      DropTrailingSlash(box.text);
      // Called only if a slash was really dropped; otherwise leaving the field would mark the
      // settings as changed.
      if (box.text != before) WebDirChanged();
    }
    if (box.text != loadedWebDir_ && !state_.webDirectoryPicked && !permissionAdviceShown_) {
      // Set before the box opens, so leaving the field again does not repeat the advice, even
      // while the box is still up.
      permissionAdviceShown_ = true;
      Tell(text::kCheckPermissionsTitle,
           std::string(text::kCheckPermissions) + box.text + std::string(text::kCheckPermissionsTail),
           Icon::Information, text::kCheckPermissionsHelp);
    }
  } catch (const std::exception& e) {
    Tell(text::kErrorOccurredTitle, "Error 5 [" + std::string(e.what()) + std::string(text::kErrorOccurredTail),
         Icon::Warning);
  }
  return true;
}

void OptionsModel::LogDirChanged() {
  logDirectory_ = controls_.txtLogFileDir.text;
  reportSettingsChanged_ = true;
}

bool OptionsModel::LogDirLeft() {
  Control& box = controls_.txtLogFileDir;
  bool keepFocus = false;
  // A name that cannot be tested counts as missing.
  if (visible_ && !TrimBlanks(box.text).empty() && TestPath(box.text) != PathTest::Exists) {
    Tell(text::kDirMissingTitle, std::string(text::kDirMissing) + box.text + std::string(text::kLogDirMissingTail),
         Icon::Warning);
    keepFocus = true;
  }
  // Tidying comes after the test and also happens when the directory is missing. A field of blanks
  // becomes empty without a message.
  std::string tidy = TrimBlanks(box.text);
  if (!tidy.empty()) DropTrailingSlash(tidy);
  if (tidy != box.text) {
    box.text = tidy;
    LogDirChanged();
  }
  return !keepFocus;
}

void OptionsModel::URLChanged() {
  // Unlike the handlers of the address and the directories, this one does not set
  // reportSettingsChanged_; callers that need the mark set it themselves.
  url_ = controls_.txtURL.text;
}

void OptionsModel::VrwsPathSelect() {
  DirectoryService service(WebHostConfig());
  WebDirectorySelect dialog(service, state_);
  {
    qm::ui::WaitCursor wait;  // while the dialog is made; the dialog itself shows the normal cursor
    dialog.m_sInstallDir = webDir_;
  }
  if (reportingWindows_.webDirectory)
    reportingWindows_.webDirectory(dialog);
  else
    dialog.m_bCancel = true;
  // Nothing in the tab has been touched up to here, so Cancel leaves it as it was. The same path
  // is taken when no window is set to show the dialog.
  if (dialog.m_bCancel) return;
  // The permission is only noted here; CopyVRWS applies it on OK. A later choice without the
  // permission clears an earlier note.
  pendingExecuteDir_ = dialog.m_bAllowExecute ? dialog.m_sInstallDir : std::string();
  // A folder of another site: the service's address is that site's, not the one it was in.
  const std::string config = WebHostConfig();
  // Has to be looked up before WebDirChanged below overwrites webDir_, which still holds the
  // previous folder.
  const std::optional<HostFolder> from = FindHostFolder(config, webDir_);
  const std::optional<HostFolder> to = FindHostFolder(config, dialog.m_sInstallDir);
  if (from && to && from->site != to->site) {
    if (std::string address = SiteWebAddress(config, dialog.m_sInstallDir, localWebAddress_); !address.empty()) {
      // Sets the field and its copy directly instead of calling WebAddressChanged, which would
      // compose the URL with the old service path. The URL is built below, once the new path is
      // known.
      controls_.txtWebAddress.text = address;
      localWebAddress_ = std::move(address);
    }
  }
  controls_.txtWebDir.text = dialog.m_sInstallDir;
  WebDirChanged();
  serviceUrlPath_ = dialog.m_sVirtualPath;
  controls_.txtURL.text = localWebAddress_ + serviceUrlPath_;
  URLChanged();
}

void OptionsModel::ensureTrailingSlash() {
  std::string& url = controls_.txtURL.text;
  if (!url.empty() && url.back() != '/') {
    url += '/';
    URLChanged();
  }
}

void OptionsModel::TestVRWS() {
  if (dbSettingsChanged_) {
    Tell(text::kPendingChangesTitle, std::string(text::kPendingChanges), Icon::Information);
    return;
  }
  if (controls_.txtURL.text.empty()) {
    Tell(text::kNoUrlTitle, std::string(text::kNoUrl), Icon::Warning);
    return;
  }
  // Must run before the address is used, because the test query is appended without a separator.
  ensureTrailingSlash();
  // Only web addresses go to the opener: a "file:" or other address would open a local file or
  // program.
  if (!IsWebAddress(controls_.txtURL.text)) {
    Tell(text::kNotWebAddressTitle, std::string(text::kNotWebAddress) + controls_.txtURL.text, Icon::Warning);
    return;
  }
  Tell(text::kAttemptingTestTitle, std::string(text::kAttemptingTest), Icon::Information);
  qm::ui::GetUiServices().OpenUrl(controls_.txtURL.text + std::string(text::kTestQuery));
}

void OptionsModel::RptSelectProp() {
  // The button's text holds the selected properties. The dialog is given this string itself, and
  // comparing it with the copy taken before shows whether the selection changed.
  std::string& tag = controls_.btnRptSelectProp.text;
  const std::string before = tag;
  PropertiesSelect dialog(tag);
  if (reportingWindows_.properties) reportingWindows_.properties(dialog);
  if (tag != before) reportSettingsChanged_ = true;
  if (tag.empty()) return;
  if (Ask(text::kScriptingRequiredTitle, std::string(text::kScriptingRequired), Icon::Question, Buttons::YesNo, 0,
          text::kScriptingRequiredHelp) != kIdYes)
    return;
  if (TrimBlanks(controls_.txtURL.text).empty()) {
    Tell(text::kAppTitle, std::string(text::kCompleteLocation), Icon::Warning);
    return;
  }
  if (reportingWindows_.codeGenerator) reportingWindows_.codeGenerator(tag, controls_.txtURL.text);
}

bool OptionsModel::verifyRptPropertiesSelected() {
  const OptionsControls& c = controls_;
  // Due when the URL was changed to a non-empty one or the database settings changed, no property
  // is selected, and the reminder has not been shown yet.
  const bool due = ((c.txtURL.text != loadedServiceUrl_ && !c.txtURL.text.empty()) || dbSettingsChanged_) &&
                   c.btnRptSelectProp.text.empty() && !state_.propertiesReminderShown;
  if (!due) return false;
  state_.propertiesReminderShown = true;
  return Ask(text::kNoPropertiesTitle, std::string(text::kNoProperties), Icon::Information, Buttons::YesNo, 0,
             text::kNoPropertiesHelp) == kIdYes;
}

// Returns false when the library is missing or cannot be copied. Failed registry values,
// permissions or removal of the old copy are reported to the user but still give true.
bool OptionsModel::CopyVRWS() {
  const std::string& webDir = controls_.txtWebDir.text;
  // The permission granted in the web-directory dialog is committed by this OK only (Cancel leaves the
  // host's configuration as it was), and only for the folder the dialog chose.
  const bool granted = controls_.optRptLocalServer.checked && !webDir.empty() && !pendingExecuteDir_.empty() &&
                       SameFolder(pendingExecuteDir_, webDir);
  // Cleared on every path once `granted` is known, so the permission cannot be applied by a later
  // OK for another choice.
  pendingExecuteDir_.clear();
  // Nothing to copy for a remote server, an empty folder or the folder already loaded.
  // deploymentFailed_ lets a failed copy be tried again although the folder has not changed.
  if (!controls_.optRptLocalServer.checked || webDir.empty() || (webDir == loadedWebDir_ && !deploymentFailed_)) {
    if (granted) AllowServiceIn(webDir);
    return true;
  }
  const std::string x64 = state_.baseDir + "/vrws/x64/" + kServiceLibraryName;
  const std::string x86 = state_.baseDir + "/vrws/x86/" + kServiceLibraryName;
  std::string source = x86;
  if (TestPath(x64) == PathTest::Exists) {
    source = x64;
    if (TestPath(x86) == PathTest::Exists &&
        Ask(text::kBuildChoiceTitle, std::string(text::kBuildChoice), Icon::Question, Buttons::YesNo) != kIdYes)
      source = x86;
  }
  // Set in advance so that both early returns below leave it set; it is cleared once the copy has
  // succeeded.
  deploymentFailed_ = true;
  if (TestPath(source) != PathTest::Exists) {
    Tell(text::kDllNotFoundTitle,
         std::string(text::kDllNotFound) + source + std::string(text::kDllNotFoundMiddle) + webDir +
             std::string(text::kDllNotFoundTail),
         Icon::Error);
    return false;
  }
  const std::string target = webDir + (webDir.ends_with('/') ? "" : "/") + kServiceLibraryName;
  if (const int error = CopyThroughRename(source, target)) {
    const std::int32_t number = FileErrorNumber(error);
    Tell(text::kCopyErrorTitle,
         std::string(text::kErrorNumber) + std::to_string(number) + " [" + FileErrorDescription(error) +
             std::string(text::kCopyErrorMiddle) + source +
             std::string(number == 70 ? text::kCopyErrorDenied : text::kCopyErrorOther),
         Icon::Error);
    return false;
  }
  deploymentFailed_ = false;

  const std::string key(text::kEventSourceKey);
  // The result can be dropped: the writes below do not create the key, so if it is missing they
  // show the failure in their own message boxes.
  static_cast<void>(MdlRegistry::createNewKey(HKEY_LOCAL_MACHINE, key));
  try {
    registry_.setKeyValue(HKEY_LOCAL_MACHINE, key, "EventMessageFile", target, REG_SZ, false);
    registry_.setKeyValue(HKEY_LOCAL_MACHINE, key, "CategoryMessageFile", target, REG_SZ, false);
    registry_.setKeyValue(HKEY_LOCAL_MACHINE, key, "TypesSupported", std::int32_t{7}, REG_DWORD, false);
    registry_.setKeyValue(HKEY_LOCAL_MACHINE, key, "CategoryCount", std::int32_t{2}, REG_DWORD, false);
  } catch (const std::exception&) {
    // Failed values report themselves; nothing else stops the deployment here.
  }

  // The web host: a running one loads the new build at its reload; a folder that may not run the
  // service yet is offered the permission.
  const std::string config = WebHostConfig();
  bool reloaded = false;
  // A folder that belongs to no site gets no permission offer; the host is then just signalled to
  // reload.
  if (const std::string node = FolderNodeOf(config, webDir); !node.empty()) {
    try {
      DirectoryService service(config);
      Directory directory;
      directory.ADSIObject = service.Bind(node);
      // A permission granted in the web-directory dialog is applied without asking a second time.
      if (!directory.HasExecutePermission() &&
          (granted || Ask(text::kAllowServiceTitle,
                          std::string(text::kAllowService) + webDir + std::string(text::kAllowServiceTail),
                          Icon::Question, Buttons::YesNo, qm::ui::kIdNo) == kIdYes)) {
        directory.AllowExecute();
        reloaded = true;
      }
    } catch (const RaisedError& e) {
      TellPermissionFailed(e);
    }
  }
  if (!reloaded) webconfig::SignalReload(config);
  // Comes last because it asks the service in the new folder for an answer, which needs the copied
  // library, the permission and the reload.
  RemoveMovedDeployment(config, webDir);
  return true;
}

void OptionsModel::AllowServiceIn(const std::string& webDir) {
  const std::string node = FolderNodeOf(WebHostConfig(), webDir);
  if (node.empty()) return;
  try {
    DirectoryService service(WebHostConfig());
    Directory directory;
    directory.ADSIObject = service.Bind(node);
    if (!directory.HasExecutePermission()) directory.AllowExecute();
  } catch (const RaisedError& e) {
    TellPermissionFailed(e);
  }
}

void OptionsModel::RemoveMovedDeployment(const std::string& config, const std::string& webDir) {
  const std::string old = loadedWebDir_;
  // SameFolder keeps a new spelling of the old path, or a link to it, from being taken for a move;
  // otherwise the library just copied would be deleted.
  if (old.empty() || SameFolder(old, webDir) || TestPath(old + "/" + kServiceLibraryName) != PathTest::Exists) return;
  ServiceAnswer answer = ServiceAnswer::NoHost;
  {
    qm::ui::WaitCursor wait;
    // Only Silent keeps the old copy. With the other answers, NoHost among them, the removal goes
    // ahead.
    answer = AskServiceIn(config, webDir, text::kServiceAnswerPatienceMs);
  }
  // Pages keep reaching the old copy until the new one answers; a new one that stays silent keeps it.
  if (answer == ServiceAnswer::Silent) {
    Tell(text::kOldServiceKeptTitle, std::string(text::kOldServiceKept) + old + std::string(text::kOldServiceKeptTail),
         Icon::Warning);
    return;
  }
  try {
    int error = 0;
    {
      // The inner block ends the wait cursor before a message box can open.
      qm::ui::WaitCursor wait;
      error = RemoveServiceFrom(config, old, text::kServiceAnswerPatienceMs);
    }
    // ETIMEDOUT means here that the old copy still answered when the patience ran out, so it gets
    // its own text. Other errors name the library file and the system's reason.
    if (error == ETIMEDOUT)
      Tell(text::kOldServiceKeptTitle, std::string(text::kOldServiceStillAnswers) + old + ".", Icon::Warning);
    else if (error)
      Tell(text::kOldServiceKeptTitle,
           std::string(text::kOldServiceNotRemoved) + old + "/" + kServiceLibraryName + ": " + std::strerror(error),
           Icon::Warning);
  } catch (const RaisedError& e) {
    TellPermissionFailed(e);
  }
}

}  // namespace qm::editor
