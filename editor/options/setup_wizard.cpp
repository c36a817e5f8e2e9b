// The Setup Wizard's steps, its boxes, the rights probe, the updater and the "Download" panel.
#include "editor/options/setup_wizard.h"

#include "editor/documents/numeric_text.h"
#include "editor/options/ask.h"
#include "editor/options/reports_db_messages.h"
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

// The wizard's boxes. Texts that named a remedy only Windows has were given one of the same purpose
// here; each such text says "Adapted" above it. All others are the system's own, verbatim.
constexpr std::string_view kCrLf = "\r\n";

constexpr std::string_view kIntroTitle = "Vantora Setup Wizard";
constexpr std::string_view kIntro =
    "The Setup Wizard will now ask a few quick questions so that it may properly configure Vantora for you. Should "
    "you need to run the Setup Wizard again in the future, choose \"Run Setup Wizard\" from the Special menu.";

constexpr std::string_view kRightsTitle = "Setup Wizard needs Administrative privileges";
// Adapted: the rights are those to write the registry store and the installation folder, and the
// remedy is starting the editor again under an account that has them.
std::string RightsText() {
  std::string text =
      "You do not appear to be running this application with elevated privileges. This Editor needs to run with the "
      "rights to write the registry store and the installation folder in order for the Setup Wizard to configure "
      "the Vantora Reports Web Service (VRWS).";
  text += std::string(kCrLf) + std::string(kCrLf);
  text +=
      "The VRWS is required if you wish to use Vantora to automatically log browser statistics, page load times, or "
      "JavaScript errors to your database. If you wish to configure the VRWS, you must exit this application and "
      "launch it again with elevated privileges.";
  text += std::string(kCrLf) + std::string(kCrLf);
  text +=
      "To run with elevated privileges, answer 'Yes' below and this application will close. Then start the Vantora "
      "Editor again as the administrator (root, for example through sudo) or as the account that owns the registry "
      "store and the installation folder.";
  text += std::string(kCrLf) + std::string(kCrLf);
  text +=
      "If you do not wish to set up the VRWS, or you are sure you have launched this application with Administrator "
      "privileges and we are not detecting so, then answer 'No' and the Setup Wizard will continue.";
  text += std::string(kCrLf) + std::string(kCrLf);
  return text;
}

constexpr std::string_view kUpdatesTitle = "Setup Wizard: Check for updates";
std::string UpdatesText() {
  return std::string(
             "In order to start you off with the most current browser definitions, and to keep these definitions "
             "current into the future, Vantora needs to communicate with the update server at Quelmar. "
             "If your machine is behind a firewall or proxy server, Vantora can likely still access these definitions "
             "for you.") +
         std::string(kCrLf) + std::string(kCrLf) +
         "Note: You may be prompted by your firewall software as to whether to give permission for Vantora to access "
         "the Internet. Please choose the option which corresponds to allowing it to always run." +
         std::string(kCrLf) + std::string(kCrLf) + "Would you like to check for updates now?";
}
constexpr std::string_view kUpdaterWait =
    "This Setup Wizard will resume once you have finished downloading updates and closed the other window that has "
    "opened. Waiting...";

constexpr std::string_view kCacheTitle = "Setup Wizard: Enable performance caching?";
constexpr std::string_view kCache =
    "This edition of Vantora features Quelmar Rapidstore(tm) technology. Rapidstore speeds the Vantora significantly "
    "for busy web servers and optimizes CPU utilization.  It works by caching Vantora objects and reusing them as "
    "other visitors hit your site with the same browser.  Would you like to learn more about Rapidsotre and enable it "
    "now?";

constexpr std::string_view kReviewTitle = "Review browser definition file?";
std::string ReviewText() {
  return "Congratulations! Vantora is successfully installed and ready for your use." + std::string(kCrLf) +
         std::string(kCrLf) +
         "Would you like to load the browser definition file so you can see what type of information it contains and "
         "customize it if you wish?";
}

constexpr std::string_view kReportingTitle = "Setup Wizard: Reporting Options Setup";
constexpr std::string_view kReporting =
    "This edition of Vantora provides automatic logging of browser statistics to an Access or SQL Server database.  "
    "Would you like to set up this feature now?  Or for an introduction to Vantora Reports press the Help button.";
constexpr int kReportingHelpTopic = 25;

constexpr std::string_view kReportingInfoTitle = "Information on reporting options";
constexpr std::string_view kReportingInfo =
    "Stats collection involves: 1) The Vantora component running from your web scripts which collects the stats, and "
    "2) The Vantora Reports Web Service (VRWS) which receives the collected stats and logs them to a database. The "
    "VRWS runs as an ISAPI extension on the web server you choose.\r\rWhen configuring the Reporting Options you need "
    "to specify the location of the VRWS server. Typically you only need to run the VRWS on one server, regardless of "
    "how many servers you use the component on.\r\rIf you plan to use Vantora on this server only, choose the option "
    "on the next screen to run the VRWS on this server.  Or if you are running VN on multiple servers, you can "
    "designate this server as the VRWS server. If not you should configure the location of another server already "
    "running the VRWS.\r\rOn the next screen please configure the location of the VRWS.  Also be sure to press the "
    "'Select properties to log' button to choose the properties to record in the database.  Press Help for more "
    "details.";
constexpr int kReportingInfoHelpTopic = 1137;

constexpr std::string_view kKeepDatabaseTitle = "Change default database used?";
std::string KeepDatabaseText(const std::string& path) {
  return "By default the statistics will be logged into the following Access database:\r   " + path +
         "\r\rDo you wish to keep this setting?  To use this database choose 'Yes'.  To use a different Access "
         "database, or to use a SQL Server database instead, choose 'No' to customize your database options.";
}

constexpr std::string_view kCloseFirstTitle = "Close open BDF first";
constexpr std::string_view kCloseFirst = "You must first close the open BDF before running the Setup Wizard";

constexpr std::string_view kOverwriteTitle = "Overwrite Preferences and Options and maindefs.bdf?";
std::string OverwriteText() {
  return "You have choosen to run the Setup Wizard.  This is the same wizard that you used when you ran Vantora for "
         "the first time." +
         std::string(kCrLf) + std::string(kCrLf) +
         "Caution: Running this wizard will result in resetting any Vantora Preferences and Options you configured "
         "previously to their default values. In addition, your browser definitions will be overwritten with the "
         "latest available from Quelmar. Do you wish to continue?";
}

constexpr std::string_view kUpdaterMissingTitle = "Download Manager not installed";
// Adapted: the Download Manager needs no framework here; what is left of the remedy is installing it
// again or naming it in the setting.
std::string UpdaterMissingText(const std::string& path) {
  return "The Quelmar Download Manager is not installed. The likely reason is that it was left out when Vantora was "
         "installed. The Download Manager is expected at " +
         path +
         ".  If you wish to run it, please re-run the Vantora installation program, or name the program in the "
         "setting \"updaterProgram\" of the editor's installation key. Or if you are certain the Download Manager was "
         "installed at the time Vantora was installed, your installation of Vantora may be corrupted because the file "
         "is missing - try re-running the Vantora installation program.";
}

// A present updater that is not started: the box names it and why.
constexpr std::string_view kUpdaterRefusedTitle = "Download Manager not started";
std::string UpdaterRefusedText(const std::string& path, UpdaterState state) {
  const char* reason = state == UpdaterState::OthersWrite
                           ? "users other than its owner can change it or the folder that holds it"
                           : "it is not a program file this editor may run";
  return "The Quelmar Download Manager " + path + " was not started because " + reason + ".";
}

constexpr std::string_view kDownloadPanel = "Download";
constexpr std::string_view kNextCheck = " Next check: ";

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
    if (const std::optional<DATE> date = ParseOleDate(read.text()); date && IsValidOleDate(*date)) {
      const std::string shown = FormatOleDate(*date);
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
