// The Setup Wizard's steps, its boxes, the rights probe, the updater and the "Download" panel.
#include "editor/options/setup_wizard.h"

#include "editor/documents/numeric_text.h"
#include "editor/options/ask.h"
#include "editor/messages.h"
#include "editor/shell/startup.h"
#include "platform/com/variant/ole_date.h"
#include "platform/registry/registry.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qm::editor {

namespace {

using ui::Buttons;
using ui::Icon;
using namespace wizardmsg;

bool IsRoot(const std::string& text) {
  return text == "/";
}

// Creates, writes and removes a uniquely named file in `folder`; false when any step fails.
bool ProbeFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::string name = folder + (IsRoot(folder) ? "" : "/") + "vanto_uac_checker-XXXXXX.txt";
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "test", 4) == 4;
  ok = ::close(fd) == 0 && ok;
  ok = ::unlink(name.c_str()) == 0 && ok;
  return ok;
}

// The folder holds no name that others than its owner may replace (a sticky folder keeps others'
// names apart).
bool FolderKeepsNames(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  return (st.st_mode & S_ISVTX) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The values of the options key in their order, to put back when the menu's wizard does not complete.
struct OptionsCopy {
  bool existed = false;
  std::vector<std::pair<std::string, registry::Value>> values;
};

OptionsCopy CopyOptions() {
  OptionsCopy copy;
  const std::optional<registry::Key> key = registry::Key::open(registry::Hive::LocalMachine, kOptionsKey);
  if (!key) return copy;
  copy.existed = true;
  for (const std::string& name : key->valueNames())
    if (std::optional<registry::Value> value = key->value(name)) copy.values.emplace_back(name, std::move(*value));
  return copy;
}

// Puts the key back as it was copied: what the unfinished wizard wrote goes, the old values return in
// their order.
void RestoreOptions(const OptionsCopy& copy) {
  // A key that is missing already needs no deleting.
  static_cast<void>(registry::deleteKeyTree(registry::Hive::LocalMachine, kOptionsKey));
  if (!copy.existed) return;
  const std::optional<registry::Key> key = registry::Key::create(registry::Hive::LocalMachine, kOptionsKey);
  if (!key) return;
  // A value that cannot be written back leaves the rest to be tried.
  for (const auto& [name, value] : copy.values) static_cast<void>(key->setValue(name, value));
}

}  // namespace

UpdaterState CheckUpdater(const std::string& path) {
  if (path.empty()) return UpdaterState::Missing;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? UpdaterState::Missing : UpdaterState::NotProgram;
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return UpdaterState::NotProgram;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !FolderKeepsNames(path)) return UpdaterState::OthersWrite;
  return UpdaterState::Ready;
}

DownloadPanel NextBDFDownloadPanel(const MdlRegistry& registry) {
  const RegRead read = registry.queryValue(HKEY_LOCAL_MACHINE, kOptionsKey, "nextCheck");
  // A number is no date, whatever its value.
  if (read.has() && !read.number()) {
    if (const std::optional<DATE> date = com::ParseOleDate(read.text()); date && com::IsValidOleDate(*date)) {
      const std::string shown = com::FormatOleDate(*date);
      if (!shown.empty()) return {std::string(kNextCheck) + shown + " ", true};
    }
  }
  return {std::string(kNextCheck) + "N/A ", false};
}

DownloadPanel setStatusNextBDFDownload(const MdlRegistry& registry, MainWindowView& window) {
  DownloadPanel panel = NextBDFDownloadPanel(registry);
  window.SetStatusPanel(kDownloadPanel, panel.text);
  return panel;
}

bool HasSetupRights(const std::string& baseDir) {
  using qm::registry::Hive;
  const std::string store = std::filesystem::path(qm::registry::hiveTarget(Hive::LocalMachine)).parent_path();
  return ProbeFolder(store) && qm::registry::hiveWritable(Hive::LocalMachine) && ProbeFolder(baseDir);
}

SetupWizard::SetupWizard(const MdlRegistry& registry, EditorSession& session, OptionsModel& options,
                         DocumentController& controller, EditorSettings settings)
    : registry_(registry),
      session_(session),
      options_(options),
      controller_(controller),
      settings_(std::move(settings)) {}

void SetupWizard::GrantKeyAccess() {
  for (const char* key : kWizardKeys) grantRegistryKeyAccess(key, HKEY_LOCAL_MACHINE);
}

bool SetupWizard::CheckRights() {
  if (HasSetupRights(session_.shared.baseDir)) return true;
  if (Ask(kRightsTitle, RightsText(), Icon::Question, Buttons::YesNo) != ui::kIdYes) return true;
  endRequested_ = true;
  if (endProgram) endProgram();
  return false;
}

void SetupWizard::ShowOptionsDialog(std::int16_t tab) {
  EditorState& state = session_.shared;
  state.optionsStartTab = tab;
  state.inSetupWizard = true;
  if (showOptions) showOptions();
  state.inSetupWizard = false;
}

std::string SetupWizard::UpdaterPath() const {
  if (!settings_.updaterProgram.empty()) return settings_.updaterProgram;
  return session_.shared.baseDir + "/qmUpdate";
}

bool SetupWizard::UpdaterMayStart(const std::string& path) {
  const UpdaterState state = CheckUpdater(path);
  if (state == UpdaterState::Ready) return true;
  if (state == UpdaterState::Missing)
    Tell(kUpdaterMissingTitle, UpdaterMissingText(path), Icon::Warning);
  else
    Tell(kUpdaterRefusedTitle, UpdaterRefusedText(path, state), Icon::Warning);
  return false;
}

void SetupWizard::CheckForUpdates() {
  const std::string path = UpdaterPath();
  if (!UpdaterMayStart(path)) return;
  controller_.launchAndWait(std::vector<std::string>{path}, std::string(kUpdaterWait), 1);
}

bool SetupWizard::LaunchUpdater() {
  const std::string path = UpdaterPath();
  if (!UpdaterMayStart(path)) return false;
  return QProcess::startDetached(QString::fromStdString(path), QStringList(),
                                 QString::fromStdString(session_.shared.baseDir));
}

bool SetupWizard::runSetupWizardSteps() {
  EditorState& state = session_.shared;
  endRequested_ = false;
  completed_ = false;
  GrantKeyAccess();
  state.keepDefaultReportsDb = true;
  if (Ask(kIntroTitle, std::string(kIntro), Icon::Information, Buttons::OkCancel) != ui::kIdOk) {
    state.keepDefaultReportsDb = false;
    return false;
  }
  if (!CheckRights()) {
    state.keepDefaultReportsDb = false;
    return false;
  }
  if (Ask(kUpdatesTitle, UpdatesText(), Icon::Question, Buttons::YesNo) == ui::kIdYes) CheckForUpdates();
  if (Ask(kCacheTitle, std::string(kCache), Icon::Question, Buttons::YesNo) == ui::kIdYes) {
    options_.SetPerfMode(true);
    ShowOptionsDialog(kTabCache);
  }
  setupReportingOptions();
  state.keepDefaultReportsDb = false;
  completed_ = true;
  return Ask(kReviewTitle, ReviewText(), Icon::Question, Buttons::YesNo) == ui::kIdYes;
}

void SetupWizard::setupReportingOptions() {
  EditorState& state = session_.shared;
  state.keepDefaultReportsDb = true;
  // A failed write is reported by the registry module; the step goes on.
  static_cast<void>(
      registry_.setKeyValue(HKEY_LOCAL_MACHINE, kOptionsKey, "configVrws", std::int32_t{1}, REG_DWORD, true));
  options_.ChooseAccess(true);
  options_.controls().txtMDBPath.text =
      state.baseDir + std::string(text::kPickDatabaseFolder) + "/" + std::string(text::kPickDatabaseName);
  options_.MdbPathEdited();
  const int answer =
      Ask(kReportingTitle, std::string(kReporting), Icon::Question, Buttons::YesNo, 0, kReportingHelpTopic);
  state.skipLoggedPropertiesCheck = true;
  if (answer == ui::kIdYes) {
    state.skipLoggedPropertiesCheck = false;
    Tell(kReportingInfoTitle, std::string(kReportingInfo), Icon::Information, kReportingInfoHelpTopic);
    ShowOptionsDialog(kTabReporting);
    const std::string path = options_.controls().txtMDBPath.text;
    if (!path.empty() && Ask(kKeepDatabaseTitle, KeepDatabaseText(path), Icon::Question, Buttons::YesNo) != ui::kIdYes)
      ShowOptionsDialog(kTabDatabase);
  }
  state.keepDefaultReportsDb = false;
}

void SetupWizard::runSetupWizard() {
  if (!session_.bdfPath.empty()) {
    Tell(kCloseFirstTitle, std::string(kCloseFirst), Icon::Information);
    return;
  }
  if (Ask(kOverwriteTitle, OverwriteText(), Icon::Warning, Buttons::YesNo, ui::kIdNo) != ui::kIdYes) return;
  // The options form is loaded again from an empty key: every option at its default. The old values
  // are kept aside until the wizard has run its course: one that ends early (Cancel at the
  // introduction, or leaving for the rights) puts them back, with the password file they name.
  const OptionsCopy previous = CopyOptions();
  MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, kOptionsKey);
  options_.Load();
  const bool review = runSetupWizardSteps();
  if (!completed_) {
    RestoreOptions(previous);
    options_.Load();
    return;
  }
  if (review) controller_.OpenFile(session_.shared.baseDir + "/maindefs.bdf");
}

bool SetupWizard::isFirstRun() const {
  const RegRead read = registry_.queryValue(HKEY_LOCAL_MACHINE, kInstallKey, "firstRun");
  if (!read.has()) return false;
  if (const std::int32_t* number = read.number()) return *number != 0;
  const std::optional<double> number = NumberFromText(read.text());
  return number && *number != 0;
}

bool SetupWizard::runFirstRunWizard() {
  const bool result = runSetupWizardSteps();
  if (!endRequested_)
    static_cast<void>(registry_.setKeyValue(HKEY_LOCAL_MACHINE, kInstallKey, "firstRun", std::int32_t{0}, REG_DWORD));
  return result;
}

void InstallSetupWizard(EditorStartup& startup, SetupWizard& wizard) {
  startup.isFirstRun = [&wizard] { return wizard.isFirstRun(); };
  startup.runSetupWizard = [&wizard] { return wizard.runFirstRunWizard(); };
  startup.programEnding = [&wizard] { return wizard.endRequested(); };
  startup.wizardCompleted = [&wizard] { return wizard.completed(); };
}

}  // namespace qm::editor
