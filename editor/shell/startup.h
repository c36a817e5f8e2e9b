// The editor's start-up (ModuleSplash.Main) without windows: the installation folder from the
// registry, the start time, the internal data document intdata.dtl (rewritten through its text form on
// about one start in five, the previous file kept as a backup), the recent-file menu, the options, the
// first-run wizard, and the definition file to open (first run, auto-load or command line). A failure
// ends the start-up with the message its error number and step call for.
#pragma once

#include "editor/documents/document_controller.h"
#include "editor/options/editor_state.h"
#include "editor/options/registry_access.h"

#include <functional>
#include <string>

namespace qm::editor {

inline constexpr std::string_view kInternalDataName = "intdata.dtl";
inline constexpr std::string_view kInternalDataText = "intmp.dtx";
inline constexpr std::string_view kInternalDataBackup = "intdata.dtl.bak";

// The installation folder as the registry's `basedir` gives it (one trailing "/" removed; "-1" for a
// missing key, empty for a missing value).
std::string BaseDirFromRegistry(const MdlRegistry& registry);

class EditorStartup {
 public:
  EditorStartup(const MdlRegistry& registry, EditorSession& session, MainWindowModel& window, OptionsControls& options,
                RecentFileList& recent, DocumentController& controller, EditorSettings settings);

  // What the shell supplies; each may be left empty.
  std::function<void()> recoverOptions;    // puts back the options of a wizard the last run left unfinished
  std::function<void()> loadOptions;       // frmOptions' load: the option values from the registry
  std::function<bool()> isFirstRun;        // the persistent first-run indication
  std::function<bool()> runSetupWizard;    // the wizard's steps and their result
  std::function<bool()> programEnding;     // true when the wizard asked the program to end
  std::function<bool()> wizardCompleted;   // true when the wizard ran to its last step; taken as true when empty
  std::function<double()> randomFraction;  // [0, 1); the clock-seeded generator when empty
  std::function<void()> displayUi;         // shows the main window (the installation folder is known)
  std::function<void()> closeSplash;       // closes and releases the splash window

  // Runs the start-up; false when it ended in its error handler or the wizard ended the program (the
  // program then ends).
  bool Main(const std::string& commandLine);

  const std::string& baseDir() const { return session_.shared.baseDir; }
  const std::string& helpFile() const { return helpFile_; }
  const std::string& step() const { return step_; }
  // The file start-up chose to open (empty: none).
  const std::string& fileToOpen() const { return fileToOpen_; }
  // Saves the internal data document and lets it go (the main window's unload).
  void SaveInternalData();

 private:
  void RewriteInternalData();
  void ReportFailure(std::int32_t number, const std::string& description);

  const MdlRegistry& registry_;
  EditorSession& session_;
  MainWindowModel& window_;
  OptionsControls& options_;
  RecentFileList& recent_;
  DocumentController& controller_;
  EditorSettings settings_;
  std::string helpFile_;
  std::string step_;
  std::string fileToOpen_;
};

}  // namespace qm::editor
