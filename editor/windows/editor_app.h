// The editor program Vantora put together: the registry module, the session, the window's models and
// controller, the options, the recent-file list, the document controller, the Setup Wizard and the
// start-up, with the Qt main window, the options dialog, the hit tester's window, the wait window, the
// splash and About box and the Qt UI services. The program's main runs Start and then the event loop;
// window tests run the same object.
#pragma once

#include "editor/documents/document_controller.h"
#include "editor/documents/hit_tester.h"
#include "editor/documents/recent_files.h"
#include "editor/options/editor_state.h"
#include "editor/options/options_host.h"
#include "editor/options/options_model.h"
#include "editor/options/registry_access.h"
#include "editor/options/setup_wizard.h"
#include "editor/shell/main_window_controller.h"
#include "editor/shell/startup.h"
#include "editor/windows/edit_dialogs.h"
#include "editor/windows/main_window.h"
#include "editor/windows/splash_window.h"
#include "platform/ui/qt/qt_ui_services.h"

#include <functional>
#include <memory>
#include <string>

namespace qm::editor {

class COptionsDialog;
class CHitTestWindow;
class CStandByWindow;
class CHelpViewer;

// The help pages shipped with the editor, in the installation folder.
std::string HelpContentsPage(const std::string& baseDir);
std::string HelpTopicPattern(const std::string& baseDir);  // "%d" stands for the topic

class EditorApplication final : private OptionsHost {
 public:
  // `settingsFile` empty: the per-user settings of "Vantora"; otherwise that file keeps the geometry.
  explicit EditorApplication(const std::string& settingsFile = {});
  ~EditorApplication();
  EditorApplication(const EditorApplication&) = delete;
  EditorApplication& operator=(const EditorApplication&) = delete;

  // The start-up with the splash, the Setup Wizard on a first run; false when it ended in its error
  // handler or the user left the wizard to end the program (the program then ends).
  bool Start(const std::string& commandLine);

  EditorSession& session() { return session_; }
  MainWindowModel& model() { return model_; }
  MainWindowController& controller() { return controller_; }
  DocumentController& documents() { return documents_; }
  OptionsModel& options() { return options_; }
  CMainWindow& mainWindow() { return *mainWindow_; }
  SplashHolder& splash() { return splash_; }
  EditorStartup& startup() { return startup_; }
  SetupWizard& wizard() { return wizard_; }
  CStandByWindow& standByWindow() { return *standByWindow_; }

 private:
  // OptionsHost.
  bool DocumentOpen() const override { return !session_.bdfPath.empty(); }
  std::int16_t DocumentMajorVersion() const override;
  std::int16_t DocumentMinorVersion() const override;
  void SetDocumentVersion(std::int16_t major, std::int16_t minor) override;
  void MarkDocumentChanged() override { session_.markDocumentChanged(); }
  void SetVersionPanel(const std::string& text) override { model_.SetStatusPanel("Version", text); }

  // The options dialog, modally; true when it was closed with OK.
  bool ShowOptions();
  void ShowHitTester();
  void ShowNextBDFDownload();
  bool QueryUnload();
  void Unload();

  ui::QtUiServices ui_;
  ui::UiServices* previousUi_ = nullptr;
  EditorSettings settings_;
  MdlRegistry registry_;
  MainWindowModel model_;
  EditorSession session_{&model_};
  OptionsModel options_;
  RecentFileList recent_{DefinitionDocument(), &model_};
  DocumentController documents_;
  QtFormHost forms_;
  MainWindowController controller_;
  HitTester hitTester_;
  SetupWizard wizard_;
  EditorStartup startup_;
  SplashHolder splash_;
  std::unique_ptr<CMainWindow> mainWindow_;
  std::unique_ptr<COptionsDialog> optionsDialog_;
  std::unique_ptr<CHitTestWindow> hitTestWindow_;
  std::unique_ptr<CStandByWindow> standByWindow_;
  std::unique_ptr<CHelpViewer> helpViewer_;  // made the first time a page falls back to it
  std::unique_ptr<QObject> helpKey_;
  bool unloaded_ = false;
};

}  // namespace qm::editor
