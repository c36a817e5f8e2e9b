// The editor program put together.
#include "editor/windows/editor_app.h"

#include "editor/messages.h"

#include "editor/shell/shipped_docs.h"
#include "editor/windows/code_cut_paste_dialog.h"
#include "editor/windows/help_viewer.h"
#include "editor/windows/hit_tester_window.h"
#include "editor/windows/options_dialog.h"
#include "editor/windows/setup_wizard_dialogs.h"

#include <QApplication>

#include <unistd.h>

namespace qm::editor {

// Assembles the editor from its models, controllers and windows and connects them through
// callbacks. The constructor only wires; Start runs the start-up, whose displayUi hook shows the
// main window once the base folder is needed for the help paths. Dialogs and tool windows used on
// demand are created at first use and then kept. Closing goes through QueryUnload and Unload, and
// the destructor repeats Unload before taking the windows down ahead of the objects they refer to.
std::string HelpContentsPage(const std::string& baseDir) {
  return baseDir + std::string(kDocsFolder) + "/help/index.html";
}

// The parts are joined as they stand, with no separator added after baseDir. The "%d" stays in the
// result for the topic number: topic 1150 gives "topic-1150.html".
std::string HelpTopicPattern(const std::string& baseDir) {
  return baseDir + std::string(kDocsFolder) + "/help/topic-%d.html";
}

// Members initialise in the order of the class, so whatever is passed here must be declared
// earlier there. ui_ comes first and is installed at once, which lets the later members use the UI
// services while they are built.
EditorApplication::EditorApplication(const std::string& settingsFile)
    : previousUi_(ui::SetUiServices(&ui_)),
      settings_(LoadEditorSettings()),
      registry_(settings_.supportContact),
      options_(registry_, session_.shared, settings_, this),
      documents_(session_, model_, options_.controls(), recent_, settings_.supportContact),
      controller_(session_, model_, options_.controls(), documents_, forms_),
      hitTester_(session_, controller_, settings_.supportContact),
      wizard_(registry_, session_, options_, documents_, settings_),
      startup_(registry_, session_, model_, options_.controls(), recent_, documents_, settings_) {
  // The window's load shows the next definition download, so the panel's hook comes first.
  controller_.hooks.setStatusNextBDFDownload = [this] { ShowNextBDFDownload(); };
  mainWindow_ = std::make_unique<CMainWindow>(model_, controller_, settingsFile);
  CMainWindow* window = mainWindow_.get();
  standByWindow_ = std::make_unique<CStandByWindow>(documents_.standBy(), window);
  AttachQtSetupWizard(wizard_, options_, window);
  // The wizard's pages are the program's one options dialog, with its code generator.
  wizard_.showOptions = [this] { return ShowOptions(); };
  InstallSetupWizard(startup_, wizard_);
  // Lets a long operation show its progress: the window takes over the model's state, then waiting
  // events run. Those can include a close request, which QueryUnload turns down while the
  // documents are busy.
  model_.onProcessEvents = [window] {
    window->Sync();
    QApplication::processEvents();
  };
  controller_.hooks.showOptions = [this] { ShowOptions(); };
  ui_.SetLocalViewer([this](const std::string& path) {
    if (!helpViewer_) helpViewer_ = std::make_unique<CHelpViewer>();
    helpViewer_->ShowFile(path);
  });
  // A web page the desktop could not open (no opener, or a browser that refuses to start, as every
  // browser does for root) is told, not dropped.
  ui_.SetOpenFailed([](const std::string& address, int exitStatus) {
    ui::GetUiServices().MessageBox(shellmsg::WebPageNotOpened(address, exitStatus, ::geteuid() == 0));
  });
  helpKey_ = InstallHelpKey([this] { controller_.dispatchMenuCommand("miHelpContents"); });
  controller_.hooks.showHitTester = [this] { ShowHitTester(); };
  controller_.hooks.showAbout = [this] { splash_.ShowAbout(mainWindow_.get()); };
  controller_.hooks.minimizeSplash = [this] { splash_.Minimize(); };
  controller_.hooks.runSetupWizard = [this] { wizard_.runSetupWizard(); };
  controller_.hooks.launchUpdater = [this] { wizard_.LaunchUpdater(); };
  documents_.closing = [this] {
    if (hitTestWindow_) hitTestWindow_->hide();
    hitTester_.Unload();
  };
  window->queryUnload = [this] { return QueryUnload(); };
  window->unload = [this] { Unload(); };
  startup_.loadOptions = [this] { options_.Load(); };
  // The base folder is read when the start-up calls this, not when the hook is set. Sync precedes
  // show so that the window first appears with the model's state.
  startup_.displayUi = [this, window] {
    const std::string& base = session_.shared.baseDir;
    ui_.SetHelpLocation(HelpTopicPattern(base));
    controller_.helpContents = HelpContentsPage(base);
    window->Sync();
    window->show();
  };
  startup_.closeSplash = [this] { splash_.Release(); };
}

// Unload needs the windows and models alive, so it runs first. The options dialog is a child of
// the main window and Qt would delete it with its parent, so it is released before mainWindow_.
// The hook that holds the raw window pointer is cleared next, and the previous UI services return
// last.
EditorApplication::~EditorApplication() {
  Unload();
  helpKey_.reset();
  helpViewer_.reset();
  hitTestWindow_.reset();
  optionsDialog_.reset();
  standByWindow_.reset();
  mainWindow_.reset();
  model_.onProcessEvents = nullptr;
  ui::SetUiServices(previousUi_);
}

bool EditorApplication::Start(const std::string& commandLine) {
  splash_.ShowSplash();
  const bool started = startup_.Main(commandLine);
  // Also covers a start-up that ended before its closeSplash hook ran. Release can thus be called
  // more than once, and Unload calls it again.
  splash_.Release();
  mainWindow_->Sync();
  if (!started) mainWindow_->hide();
  return started;
}

// Without a document the version reads as 0, and SetDocumentVersion does nothing.
std::int16_t EditorApplication::DocumentMajorVersion() const {
  return session_.bdfDoc ? session_.bdfDoc.Version().major : 0;
}

std::int16_t EditorApplication::DocumentMinorVersion() const {
  return session_.bdfDoc ? session_.bdfDoc.Version().minor : 0;
}

void EditorApplication::SetDocumentVersion(std::int16_t major, std::int16_t minor) {
  if (session_.bdfDoc) session_.bdfDoc.SetVersion(major, minor);
}

bool EditorApplication::ShowOptions() {
  if (!optionsDialog_) {
    optionsDialog_ = std::make_unique<COptionsDialog>(options_, mainWindow_.get());
    // Set together with the dialog because the generator uses it as its parent. The two strings
    // passed in are ignored; ShowCodeCutPaste takes its values from options_.
    options_.reportingWindows().codeGenerator = [this](const std::string&, const std::string&) {
      ShowCodeCutPaste(options_, optionsDialog_.get(), SystemPageClock(), documents_.DocumentFolder());
    };
  }
  return optionsDialog_->exec() == QDialog::Accepted;
}

void EditorApplication::ShowHitTester() {
  if (!hitTestWindow_) {
    hitTestWindow_ = std::make_unique<CHitTestWindow>(hitTester_, nullptr);
  }
  // The tester is loaded on each showing, since closing a document unloads it, and the window is
  // refreshed from it afterwards.
  hitTester_.Load();
  hitTestWindow_->show();
  hitTestWindow_->Refresh();
}

void EditorApplication::ShowNextBDFDownload() {
  const DownloadPanel panel = setStatusNextBDFDownload(registry_, model_);
  model_.EnableStatusPanel("Download", panel.enabled);
}

bool EditorApplication::QueryUnload() {
  // The save question first; then the window stays while an operation or a started program runs.
  if (!session_.bdfPath.empty() && !documents_.CloseFile()) return false;
  // Checked after CloseFile, so an operation still running at that point keeps the window open.
  return !(documents_.Busy() || session_.launchInProgress);
}

void EditorApplication::Unload() {
  // Both the main window's unload hook and the destructor come here. The flag is set before the
  // work, so a second or nested call does nothing.
  if (unloaded_) return;
  unloaded_ = true;
  recent_.removeAllLRUs();
  if (hitTestWindow_) hitTestWindow_->hide();
  if (optionsDialog_) optionsDialog_->hide();
  splash_.Release();
  hitTester_.Unload();
  // Saved before CloseDocument, while the session still holds its document.
  startup_.SaveInternalData();
  session_.CloseDocument();
}

}  // namespace qm::editor
