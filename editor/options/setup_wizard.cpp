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

// While the menu's wizard runs, the options as they were wait in a key of their own in the store, with
// a subkey "options" holding their values when the options key existed. The key outlives an editor that
// ends in the middle of the wizard: its next start puts the values back.
constexpr const char kKeptOptionsKey[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\optionsBeforeSetupWizard";
constexpr const char kKeptValues[] = "options";

using registry::Hive;

// Copies the options key aside and makes sure the copy is on disk; false (and no copy left) when the
// store did not take it.
bool KeepOptions() {
  static_cast<void>(registry::deleteKeyTree(Hive::LocalMachine, kKeptOptionsKey));
  const std::optional<registry::Key> kept = registry::Key::create(Hive::LocalMachine, kKeptOptionsKey);
  if (!kept) return false;
  bool ok = true;
  if (const std::optional<registry::Key> options = registry::Key::open(Hive::LocalMachine, kOptionsKey)) {
    const std::optional<registry::Key> values = kept->createSubKey(kKeptValues);
    ok = values.has_value();
    for (const std::string& name : ok ? options->valueNames() : std::vector<std::string>{})
      if (std::optional<registry::Value> value = options->value(name))
        ok = ok && values->setValue(name, *value) == ERROR_SUCCESS;
  }
  ok = ok && registry::flushHive(Hive::LocalMachine) == ERROR_SUCCESS;
  if (!ok) static_cast<void>(registry::deleteKeyTree(Hive::LocalMachine, kKeptOptionsKey));
  return ok;
}

// The wizard ran its course: its options stand and the copy goes.
void DropKeptOptions() {
  static_cast<void>(registry::deleteKeyTree(Hive::LocalMachine, kKeptOptionsKey));
}

}  // namespace

bool PutBackKeptOptions() {
  const std::optional<registry::Key> kept = registry::Key::open(Hive::LocalMachine, kKeptOptionsKey);
  if (!kept) return false;
  // What the unfinished wizard wrote goes (a key that is missing already needs no deleting); the old
  // values return in their order. The copy is dropped only once they are on disk.
  static_cast<void>(registry::deleteKeyTree(Hive::LocalMachine, kOptionsKey));
  bool ok = true;
  if (const std::optional<registry::Key> values = kept->openSubKey(kKeptValues)) {
    const std::optional<registry::Key> options = registry::Key::create(Hive::LocalMachine, kOptionsKey);
    ok = options.has_value();
    for (const std::string& name : ok ? values->valueNames() : std::vector<std::string>{})
      if (std::optional<registry::Value> value = values->value(name))
        ok = ok && options->setValue(name, *value) == ERROR_SUCCESS;
  }
  if (ok && registry::flushHive(Hive::LocalMachine) == ERROR_SUCCESS) DropKeptOptions();
  return true;
}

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

bool SetupWizard::ShowOptionsDialog(std::int16_t tab) {
  EditorState& state = session_.shared;
  state.optionsStartTab = tab;
  state.inSetupWizard = true;
  const bool confirmed = showOptions && showOptions();
  state.inSetupWizard = false;
  // The menu's wizard is left at a Cancel: it resets nothing that the user did not confirm.
  if (!confirmed && abandonAtCancel_) abandoned_ = true;
  return confirmed || !abandonAtCancel_;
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
  abandoned_ = false;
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
    if (!ShowOptionsDialog(kTabCache)) {
      state.keepDefaultReportsDb = false;
      return false;
    }
  }
  setupReportingOptions();
  state.keepDefaultReportsDb = false;
  if (abandoned_) return false;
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
    const std::string& path = options_.controls().txtMDBPath.text;
    if (ShowOptionsDialog(kTabReporting) && !path.empty() &&
        Ask(kKeepDatabaseTitle, KeepDatabaseText(path), Icon::Question, Buttons::YesNo) != ui::kIdYes)
      static_cast<void>(ShowOptionsDialog(kTabDatabase));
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
  // wait in the store until the wizard has run its course: one that ends early (Cancel at the
  // introduction or in one of its options pages, or leaving for the rights) puts them back, with the
  // password file they name; so does the next start of an editor that ended in the middle of it. A
  // store that does not take the copy keeps the options as they are (the rights step then tells why).
  if (KeepOptions()) MdlRegistry::deleteKey(HKEY_LOCAL_MACHINE, kOptionsKey);
  options_.Load();
  abandonAtCancel_ = true;
  const bool review = runSetupWizardSteps();
  abandonAtCancel_ = false;
  if (!completed_) {
    static_cast<void>(PutBackKeptOptions());
    options_.Load();
    return;
  }
  DropKeptOptions();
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
  startup.recoverOptions = [] { static_cast<void>(PutBackKeptOptions()); };
  startup.isFirstRun = [&wizard] { return wizard.isFirstRun(); };
  startup.runSetupWizard = [&wizard] { return wizard.runFirstRunWizard(); };
  startup.programEnding = [&wizard] { return wizard.endRequested(); };
  startup.wizardCompleted = [&wizard] { return wizard.completed(); };
}

}  // namespace qm::editor
