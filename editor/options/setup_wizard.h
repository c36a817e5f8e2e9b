// The Setup Wizard without windows: its questions are message boxes through the UI services and its
// pages are the options dialog, shown through a hook (the Qt dialog in the program, a script in tests).
// Also the first-run indication, the rights probe, the updater (started and waited for by the wizard,
// started alone by the menu) and the status panel's next definition-download date.
#pragma once

#include "editor/documents/document_controller.h"
#include "editor/options/editor_state.h"
#include "editor/options/options_model.h"
#include "editor/options/registry_access.h"
#include "editor/shell/session.h"

#include <functional>
#include <string>

namespace qm::editor {

class EditorStartup;

// The wizard's keys, each parent before its child: access is granted to them in this order.
inline constexpr const char* kWizardKeys[] = {
    "SOFTWARE\\Quelmar",
    "SOFTWARE\\Quelmar\\Browser Editor",
    "SOFTWARE\\Quelmar\\Browser Editor\\1.0",
    "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\browserdefs",
};

// What stands at the updater's path.
enum class UpdaterState {
  Ready,        // a regular executable file that no one but its owner can write
  Missing,      // nothing (or a link to nothing)
  NotProgram,   // not a regular file, or not executable by this process
  OthersWrite,  // its group or other users can write it
};
UpdaterState CheckUpdater(const std::string& path);

// The "Download" panel: " Next check: " and the date of the options key's `nextCheck`, enabled; or
// " Next check: N/A ", disabled, when the value is missing or holds no date.
struct DownloadPanel {
  std::string text;
  bool enabled = false;
};
DownloadPanel NextBDFDownloadPanel(const MdlRegistry& registry);
// frmMain.setStatusNextBDFDownload: the panel's text into the window's "Download" panel.
DownloadPanel setStatusNextBDFDownload(const MdlRegistry& registry, MainWindowView& window);

// The rights probe: a uniquely named file is created, written and removed in the registry store's
// folder and in the installation folder, and the store must let this process write its machine hive.
// False when any of that fails: the editor lacks the rights the wizard needs.
bool HasSetupRights(const std::string& baseDir);

class SetupWizard {
 public:
  SetupWizard(const MdlRegistry& registry, EditorSession& session, OptionsModel& options,
              DocumentController& controller, EditorSettings settings);

  // Shows the options dialog modally on the tab `optionsStartTab` names; true when it was closed with
  // OK. Left empty, the dialog counts as closed at once with Cancel.
  std::function<bool()> showOptions;
  // Runs when the user chose to end the program for the rights (the main window is to close).
  std::function<void()> endProgram;

  // ModuleSplash.runSetupWizardSteps: true when the user asked at the end to open the shipped file.
  bool runSetupWizardSteps();
  // ModuleSplash.setupReportingOptions: the reports step.
  void setupReportingOptions();
  // frmMain.runSetupWizard, the menu command "&Run Setup Wizard...".
  void runSetupWizard();
  // The user answered "Yes" to the rights question: the program is to end.
  bool endRequested() const { return endRequested_; }
  // The last run of the steps reached the closing question (no Cancel, no leaving for the rights).
  bool completed() const { return completed_; }

  // The first run: the value `firstRun` of the installation key holds a number other than 0.
  bool isFirstRun() const;
  // The start-up's wizard: the steps, then `firstRun` set to 0 unless the program is to end.
  bool runFirstRunWizard();

  // The updater program: the setting `updaterProgram`, else "qmUpdate" in the installation folder.
  std::string UpdaterPath() const;
  // frmMain.LaunchUpdater: starts the updater and returns at once; false when it was not started
  // (the reason is shown).
  bool LaunchUpdater();

 private:
  void GrantKeyAccess();
  // False after the rights question was answered "Yes".
  bool CheckRights();
  void CheckForUpdates();
  // The reason a present updater is not started, shown; true when it may start.
  bool UpdaterMayStart(const std::string& path);
  // False when the dialog was cancelled in the menu's wizard: the wizard is then left.
  bool ShowOptionsDialog(std::int16_t tab);

  const MdlRegistry& registry_;
  EditorSession& session_;
  OptionsModel& options_;
  DocumentController& controller_;
  EditorSettings settings_;
  bool endRequested_ = false;
  bool completed_ = false;
  bool abandonAtCancel_ = false;  // the menu's wizard: a Cancel in an options page leaves it
  bool abandoned_ = false;
};

// The options that a menu's wizard left unfinished (the editor ended in the middle of it) back in the
// options key; false when no wizard left any.
bool PutBackKeptOptions();

// Fills the start-up's hooks `isFirstRun`, `runSetupWizard` and `programEnding` with the wizard's.
void InstallSetupWizard(EditorStartup& startup, SetupWizard& wizard);

}  // namespace qm::editor
