// The life of a definition file in the editor: loading it into the main window's models (tree,
// quick find, filter list, caption, version boxes, status panels), opening, closing, saving, saving
// under another name and creating one from the template; the structure upgrade of older files and the
// compaction; the main window's unload check. Messages go through the UI services, the window is the
// widget-free MainWindowModel, the option values are the options dialog's controls.
#pragma once

#include "editor/documents/recent_files.h"
#include "editor/options/options_model.h"
#include "editor/shell/main_window_model.h"
#include "editor/shell/program_launcher.h"
#include "editor/shell/session.h"

#include <functional>
#include <string>
#include <string_view>

namespace qm::editor {

class DocumentController {
 public:
  DocumentController(EditorSession& session, MainWindowModel& window, OptionsControls& options, RecentFileList& recent,
                     std::string supportAddress);

  // Binds the file and fills the views; false after a reported failure.
  bool loadDefinitionFile(const std::string& path);
  // Opens `path` (empty: asks with the open dialog), closing the open document first.
  void OpenFile(const std::string& path);
  // Closes the open document; false when the user cancelled. `keepView` true leaves the views filled
  // (it is cleared when the user chose to save first).
  bool CloseFile(bool& keepView);
  bool CloseFile() {
    bool keepView = false;
    return CloseFile(keepView);
  }
  // Clears the views and lets the document go.
  void resetTitle();
  void SaveFile();
  void saveFileAs();
  void newFile();
  // Raises the document to the current structure, saving and binding it again; false when a step
  // from the filter rebuild on failed.
  bool upgradeBDF(DefinitionDocument& document, const std::string& path);
  void compactFile();

  // Runs a File command by its tool name (miFileOpen, miFileNew, miFileClose, miFileSave,
  // miFileSaveAs, miFileCompact); false, with nothing done, while an operation runs or for another name.
  bool Dispatch(std::string_view command);
  // The main window's unload check: refused while an operation or a launched program runs, and when
  // the user cancels closing the document.
  bool QueryUnload();
  // An operation runs and lets events run: commands are refused meanwhile.
  bool Busy() const { return busy_ > 0; }
  bool untitled() const { return untitled_; }
  StandByDialog& standBy() { return standBy_; }
  // Starts a program and waits for its end (the wait dialog shown, unloading refused meanwhile).
  void launchAndWait(const std::string& commandLine, const std::string& waitText, int windowStyle);
  void launchAndWait(const std::vector<std::string>& arguments, const std::string& waitText, int windowStyle);

  std::string TemplatePath() const;
  // The folder the file prompts open in: the open definition file's, else the installation folder.
  std::string DocumentFolder() const;

  // Runs when a document is being closed (after the save question): the hit tester unloads.
  std::function<void()> closing;

 private:
  class BusyScope;
  // The wait pointer, and the filters sorted when they need it.
  void StartSaving(const DefinitionDocument& document);
  void ShowVersion(const DefinitionDocument& document);
  void ShowVersionPanels(const DefinitionDocument& document);
  std::string SiblingPath(const std::string& path, const char* extension) const;

  EditorSession& session_;
  MainWindowModel& window_;
  OptionsControls& options_;
  RecentFileList& recent_;
  std::string supportAddress_;
  StandByDialog standBy_;
  int busy_ = 0;
  bool untitled_ = false;
};

}  // namespace qm::editor
