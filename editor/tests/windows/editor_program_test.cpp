// The editor program itself started on an installation folder, with its About box (screenshots on the
// Xvfb runner), its Setup Wizard on a first run and from the menu, the updater and the "Download" panel;
// and the shipped help pages and the splash. The main window's commands and views are in
// main_window_test.cpp.
#include "editor/tests/installation_fixture.h"
#include "editor/tests/shell_fixture.h"
#include "editor/windows/editor_app.h"
#include "editor/windows/main_window.h"
#include "editor/windows/setup_wizard_dialogs.h"
#include "editor/windows/splash_window.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

// The program on an installation folder the test makes: a private registry store naming it, the
// internal data document, the shipped definitions and documents.
class EditorProgramTest : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    ASSERT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
    install_ = folder_.file("install");
    testing::PrepareInstallation(install_);
  }

  // Starts the program on maindefs.bdf, selects a template, opens the About box; screenshots when
  // `shots`.
  void Run(bool shots) {
    EditorApplication editor(folder_.file("settings.ini"));
    ui::ScopedScriptedUi ui;
    editor.startup().randomFraction = [] { return 0.0; };
    ASSERT_TRUE(editor.Start(install_ + "/maindefs.bdf"));
    for (const ui::UiCall& call : ui->CallsOf(ui::UiCallKind::MessageBox))
      ADD_FAILURE() << call.message.title << ": " << call.message.text;
    EXPECT_EQ(editor.splash().window(), nullptr) << "the splash is gone once the window shows";
    EXPECT_EQ(editor.session().bdfPath, install_ + "/maindefs.bdf");
    CMainWindow& window = editor.mainWindow();
    EXPECT_TRUE(window.isVisible());
    ASSERT_GT(window.Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(editor.controller().helpContents, install_ + "/docs/help/index.html");
    EXPECT_TRUE(std::filesystem::exists(editor.controller().helpContents));
    EXPECT_TRUE(std::filesystem::exists(install_ + "/docs/help/topic-1172.html"));

    // A browser template two levels down.
    MainWindowModel& model = editor.model();
    std::string chosen;
    for (const TreeNode& node : model.tree) {
      const TreeNode* parent = model.FindNode(node.parentKey);
      if (node.image == "browser" && parent && parent->key != "DefaultBrowser") {
        chosen = node.key;
        break;
      }
    }
    ASSERT_FALSE(chosen.empty());
    for (std::string key = model.FindNode(chosen)->parentKey; !key.empty(); key = model.FindNode(key)->parentKey)
      model.expandedNodes.insert(key);
    model.selectedNode = chosen;
    editor.controller().NodeClick(chosen);
    window.Sync();
    QApplication::processEvents();
    EXPECT_EQ(window.Tree()->currentItem()->data(0, Qt::UserRole).toString().toStdString(), chosen);
    EXPECT_GT(window.PropertyList()->topLevelItemCount(), 0);
    EXPECT_EQ(window.QuickFind()->currentText().toStdString(), model.FindNode(chosen)->text);
    // Every property name has room in its column ("ContainerBrowser" among them), every filter text too.
    const auto widest = [](QTreeWidget* view, int column) {
      int most = 0;
      for (int row = 0; row < view->topLevelItemCount(); ++row)
        most = std::max(most, view->fontMetrics().horizontalAdvance(view->topLevelItem(row)->text(column)));
      return most;
    };
    EXPECT_GE(window.PropertyList()->columnWidth(0),
              widest(window.PropertyList(), 0) + window.PropertyList()->iconSize().width());
    // As the view measures its rows now: the name, its icon and the margins between.
    {
      QTreeWidget* list = window.PropertyList();
      const int shown = list->columnWidth(0);
      list->resizeColumnToContents(0);
      EXPECT_GE(shown, list->columnWidth(0));
      list->setColumnWidth(0, shown);
    }
    EXPECT_GT(window.FilterList()->topLevelItemCount(), 0);
    for (int column = 0; column + 1 < window.FilterList()->columnCount(); ++column)
      EXPECT_GE(window.FilterList()->columnWidth(column), widest(window.FilterList(), column)) << column;
    if (shots) {
      window.raise();
      window.activateWindow();
      QApplication::processEvents();
      mainShot_ = drive::SaveScreenshot(&window, "editor-main-window");
      EXPECT_FALSE(mainShot_.empty());
    }

    // The About box: a fresh instance each time, with its Close button.
    for (int time = 0; time < 2; ++time) {
      bool played = false;
      drive::WhenModal([&](QWidget* dialog) {
        played = true;
        EXPECT_EQ(dialog->objectName().toStdString(), "frmSplash");
        EXPECT_EQ(drive::TextOf(dialog, "lblProdName"), "Vantora 14.01");
        EXPECT_EQ(drive::TextOf(dialog, "lblVersion"), "Version");
        EXPECT_TRUE(drive::IsShown(dialog, "btnClose"));
        EXPECT_FALSE(drive::IsShown(dialog, "btnMinimize"));
        if (shots && time == 0) {
          aboutShot_ = drive::SaveScreenshot(dialog, "editor-about-box");
          EXPECT_FALSE(aboutShot_.empty());
        }
        drive::Click(dialog, "btnClose");
      });
      window.Action("miHelpAbout")->trigger();
      EXPECT_TRUE(played);
      EXPECT_EQ(editor.splash().window(), nullptr);
    }

    // The hit tester takes a copy of the data file; closing the document lets it go.
    window.Action("miViewHitTest")->trigger();
    EXPECT_TRUE(std::filesystem::exists(install_ + "/temp.bdd"));
    window.Action("miFileClose")->trigger();
    EXPECT_TRUE(editor.session().bdfPath.empty());
    EXPECT_FALSE(std::filesystem::exists(install_ + "/temp.bdd"));
    editor.controller().dispatchMenuCommand("miFile1", "&1 " + install_ + "/maindefs.bdf");
    ASSERT_EQ(editor.session().bdfPath, install_ + "/maindefs.bdf");

    // While a started program is waited for, the window refuses to close (after the close question).
    editor.session().launchInProgress = true;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(editor.session().bdfPath.empty()) << "the document was closed first";
    editor.session().launchInProgress = false;
    EXPECT_TRUE(window.close());
    QSettings stored(QString::fromStdString(folder_.file("settings.ini")), QSettings::IniFormat);
    EXPECT_FALSE(stored.value("Settings/MainWidth").toString().isEmpty());
  }

  TempFolder folder_{"editor_program"};
  std::string install_;
  std::string mainShot_;
  std::string aboutShot_;
};

// The help pages shipped with the editor: the contents page and one per topic the editor opens.
TEST(HelpPagesTest, TheContentsAndEveryTopicHaveAPage) {
  const std::string help = std::string(QM_TEST_BINARY_DIR) + "/docs/help";
  EXPECT_EQ(HelpContentsPage(QM_TEST_BINARY_DIR), help + "/index.html");
  const std::string contents = ReadAll(help + "/index.html");
  for (int topic : {25, 710, 794, 827, 880, 881, 883, 888, 1054, 1055, 1057, 1137, 1147, 1149, 1150, 1172, 1186}) {
    std::string page = HelpTopicPattern(QM_TEST_BINARY_DIR);
    page.replace(page.find("%d"), 2, std::to_string(topic));
    EXPECT_TRUE(std::filesystem::is_regular_file(page)) << page;
    EXPECT_NE(contents.find("topic-" + std::to_string(topic) + ".html"), std::string::npos) << topic;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::string(QM_TEST_BINARY_DIR) + "/docs/whatsnew.txt"));
}

TEST(SplashWindowTest, TheSplashShowsNoButtonAndHidesWhenMinimized) {
  SplashHolder splash;
  splash.ShowSplash();
  ASSERT_NE(splash.window(), nullptr);
  EXPECT_FALSE(drive::IsShown(splash.window(), "btnClose"));
  EXPECT_FALSE(drive::IsShown(splash.window(), "btnMinimize"));
  EXPECT_EQ(drive::TextOf(splash.window(), "lblProdName"), "Vantora 14.01");
  splash.Minimize();
  QApplication::processEvents();
  EXPECT_FALSE(splash.window()->isVisible());
  splash.Release();
  EXPECT_EQ(splash.window(), nullptr);
  splash.Minimize();  // the timer's tick after the splash went: nothing
}

// The main window's one splash tick comes 2 s after it loads: an About box the user opened by then
// stays open, in its normal state, until its Close button.
TEST(SplashWindowTest, TheSplashTickLeavesAnOpenAboutBoxAlone) {
  SplashHolder splash;
  bool played = false;
  bool stayed = false;
  drive::WhenModal([&](QWidget* dialog) {
    played = true;
    splash.Minimize();
    QApplication::processEvents();
    stayed = dialog->isVisible() && !dialog->isMinimized() && QApplication::activeModalWidget() == dialog;
    drive::Click(dialog, "btnClose");
  });
  splash.ShowAbout(nullptr);
  EXPECT_TRUE(played);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(splash.window(), nullptr);
}

TEST_F(EditorProgramTest, StartsOnTheInstallationFolderAndOpensTheCommandLinesFile) {
  Run(false);
}

TEST_F(EditorProgramTest, XvfbMainWindowAndAboutBoxScreenshots) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  Run(true);
  std::cout << "screenshots: " << mainShot_ << " " << aboutShot_ << "\n";
}

// Scripted boxes that let the test look at the program each time a box is asked.
class WatchedUi : public ui::ScriptedUiServices {
 public:
  std::function<void(const ui::MessageBoxRequest&)> onBox;
  int MessageBox(const ui::MessageBoxRequest& request) override {
    if (onBox) onBox(request);
    return ScriptedUiServices::MessageBox(request);
  }
};

// Installs UI services for a scope and puts the earlier ones back.
class ScopedUi {
 public:
  explicit ScopedUi(ui::UiServices* services) : previous_(ui::SetUiServices(services)) {}
  ~ScopedUi() { ui::SetUiServices(previous_); }
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  ui::UiServices* previous_;
};

// The program with its Setup Wizard: the installation folder of EditorProgramTest, updater scripts in
// it, and the options key read back.
class EditorProgramWizardTest : public EditorProgramTest {
 protected:
  static std::optional<DWORD> OptionNumber(const char* name) {
    return registry::readDword(registry::Hive::LocalMachine, kOptionsKey, name);
  }
  static std::vector<std::string> OptionNames() {
    auto key = registry::Key::open(registry::Hive::LocalMachine, kOptionsKey);
    return key ? key->valueNames() : std::vector<std::string>{};
  }
  static void StoreOption(const char* name, const std::string& text) {
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kOptionsKey, name, text), ERROR_SUCCESS);
  }
  // An updater script "qmUpdate" in the installation folder running `body`.
  void WriteUpdater(const std::string& body) {
    const std::string path = install_ + "/qmUpdate";
    WriteAll(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // A pipe in the installation folder that an updater script talks through.
  std::string MakeFifo(const std::string& name) {
    const std::string path = install_ + "/" + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // Writes a line into the pipe (blocks until the script opened it for reading).
  static void Release(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }
  static std::vector<std::string> Titles(const ui::ScriptedUiServices& services) {
    std::vector<std::string> titles;
    for (const ui::UiCall& call : services.CallsOf(ui::UiCallKind::MessageBox)) titles.push_back(call.message.title);
    return titles;
  }
};

constexpr const char* kIntroTitle = "Vantora Setup Wizard";
constexpr const char* kUpdatesTitle = "Setup Wizard: Check for updates";
constexpr const char* kCacheTitle = "Setup Wizard: Enable performance caching?";
constexpr const char* kReportsTitle = "Setup Wizard: Reporting Options Setup";
constexpr const char* kReviewTitle = "Review browser definition file?";
constexpr const char* kOverwriteTitle = "Overwrite Preferences and Options and maindefs.bdf?";

TEST_F(EditorProgramWizardTest, AFirstRunRunsTheWizardBeforeTheFileOpensAndClearsFirstRun) {
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kInstallKey, "firstRun", 1), ERROR_SUCCESS);
  const std::string maindefs = install_ + "/maindefs.bdf";
  {
    EditorApplication editor(folder_.file("settings.ini"));
    WatchedUi ui;
    ScopedUi scoped(&ui);
    editor.startup().randomFraction = [] { return 0.0; };
    struct Seen {
      std::string title;
      std::string open;
      bool windowShown;
    };
    std::vector<Seen> seen;
    bool pageShown = false;
    ui.onBox = [&](const ui::MessageBoxRequest& box) {
      seen.push_back({box.title, editor.session().bdfPath, editor.mainWindow().isVisible()});
      if (box.title != kCacheTitle) return;
      // "Yes" to the cache: the program's options dialog on the Cache tab, the box ticked; OK.
      drive::WhenModal([&](QWidget* dialog) {
        pageShown = true;
        EXPECT_EQ(dialog->objectName().toStdString(), "frmOptions");
        auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->currentIndex(), kTabCache);
        EXPECT_TRUE(drive::IsChecked(dialog, "ckPerfMode"));
        EXPECT_TRUE(editor.options().reportingWindows().codeGenerator)
            << "the program's dialog, with its code generator";
        EXPECT_TRUE(drive::Click(dialog, "cmdOK"));
      });
    };
    ui.messageAnswers = {ui::kIdOk, ui::kIdNo, ui::kIdYes, ui::kIdNo, ui::kIdYes, ui::kIdOk};
    // A first run opens the shipped file whatever the command line names.
    ASSERT_TRUE(editor.Start(install_ + "/other.bdf"));

    std::vector<std::string> titles;
    for (const Seen& box : seen) titles.push_back(box.title);
    EXPECT_EQ(titles, (std::vector<std::string>{kIntroTitle, kUpdatesTitle, kCacheTitle, kReportsTitle, kReviewTitle,
                                                "Setup Wizard Complete"}));
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].title);
      EXPECT_TRUE(seen[i].windowShown) << "the main window shows before the wizard asks";
      EXPECT_EQ(seen[i].open, i + 1 < seen.size() ? std::string() : maindefs) << "the file opens after the wizard";
    }
    EXPECT_TRUE(pageShown);
    EXPECT_EQ(editor.session().bdfPath, maindefs);
    EXPECT_EQ(editor.splash().window(), nullptr);
    EXPECT_EQ(registry::readDword(registry::Hive::LocalMachine, kInstallKey, "firstRun"), 0u);
    EXPECT_EQ(OptionNumber("perfMode"), 1u);
    EXPECT_EQ(OptionNumber("configVrws"), 1u);
  }
  // The next start asks nothing and opens the command line's file.
  EditorApplication editor(folder_.file("settings.ini"));
  ui::ScopedScriptedUi ui;
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(maindefs));
  EXPECT_EQ(Titles(*ui), std::vector<std::string>{});
  EXPECT_EQ(editor.session().bdfPath, maindefs);
}

TEST_F(EditorProgramWizardTest, LeavingTheFirstRunForTheRightsEndsTheProgram) {
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kInstallKey, "firstRun", 1), ERROR_SUCCESS);
  const std::string hive = registry::hiveFile(registry::Hive::LocalMachine);
  EditorApplication editor(folder_.file("settings.ini"));
  ui::ScopedScriptedUi ui;
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  ui->messageAnswers = {ui::kIdOk, ui::kIdYes};
  const bool started = editor.Start(install_ + "/maindefs.bdf");
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  EXPECT_FALSE(started);
  EXPECT_TRUE(editor.wizard().endRequested());
  EXPECT_EQ(Titles(*ui), (std::vector<std::string>{kIntroTitle, "Setup Wizard needs Administrative privileges"}));
  EXPECT_FALSE(editor.mainWindow().isVisible());
  EXPECT_TRUE(editor.session().bdfPath.empty());
  EXPECT_EQ(registry::readDword(registry::Hive::LocalMachine, kInstallKey, "firstRun"), 1u) << "asked again next time";
}

TEST_F(EditorProgramWizardTest, TheMenusWizardRefusesAnOpenFileThenWaitsForTheUpdaterWhileTheWindowStays) {
  StoreOption("nextCheck", "12/14/2026");
  EditorApplication editor(folder_.file("settings.ini"));
  ui::ScopedScriptedUi ui;
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(install_ + "/maindefs.bdf"));
  CMainWindow& window = editor.mainWindow();

  // A file open: the one box, nothing changed.
  window.Action("miSpecialRunSetupWizard")->trigger();
  ASSERT_EQ(Titles(*ui), std::vector<std::string>{"Close open BDF first"});
  EXPECT_EQ(ui->CallsOf(ui::UiCallKind::MessageBox)[0].message.text,
            "You must first close the open BDF before running the Setup Wizard");
  EXPECT_EQ(editor.session().bdfPath, install_ + "/maindefs.bdf");
  EXPECT_EQ(OptionNames(), std::vector<std::string>{"nextCheck"});

  // No file open: the options are reset, and the updater is waited for while the window stays.
  window.Action("miFileClose")->trigger();
  ASSERT_TRUE(editor.session().bdfPath.empty());
  const std::string go = MakeFifo("updater.go");
  const std::string ended = install_ + "/updater.ended";
  WriteUpdater("read line < \"" + go + "\"\necho \"$line\" > \"" + ended + "\"");
  ui->ClearCalls();
  ui->messageAnswers = {ui::kIdYes, ui::kIdOk, ui::kIdYes, ui::kIdNo, ui::kIdNo, ui::kIdNo};
  bool waited = false;
  drive::WhenModal([&](QWidget* standBy) {
    waited = true;
    EXPECT_EQ(standBy, &editor.standByWindow());
    EXPECT_EQ(standBy->windowTitle().toStdString(), "Please wait...");
    EXPECT_TRUE(editor.session().launchInProgress);
    EXPECT_FALSE(window.close()) << "the main window refuses to close while the updater runs";
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(std::filesystem::exists(ended));
    Release(go);
  });
  window.Action("miSpecialRunSetupWizard")->trigger();
  EXPECT_TRUE(waited);
  EXPECT_EQ(Titles(*ui), (std::vector<std::string>{kOverwriteTitle, kIntroTitle, kUpdatesTitle, kCacheTitle,
                                                   kReportsTitle, kReviewTitle}));
  EXPECT_EQ(ReadAll(ended), "go\n") << "the wizard went on after the updater ended";
  EXPECT_FALSE(editor.session().launchInProgress);
  EXPECT_FALSE(editor.standByWindow().isVisible());
  EXPECT_TRUE(editor.session().bdfPath.empty()) << "the review was declined";
  EXPECT_EQ(OptionNames(), std::vector<std::string>{"configVrws"});
  EXPECT_EQ(OptionNumber("configVrws"), 1u);
  EXPECT_TRUE(window.close());
}

TEST_F(EditorProgramWizardTest, DownloadAsksToCloseTheFileThenStartsTheUpdaterWithoutWaiting) {
  EditorApplication editor(folder_.file("settings.ini"));
  ui::ScopedScriptedUi ui;
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(install_ + "/maindefs.bdf"));
  CMainWindow& window = editor.mainWindow();
  const std::string started = MakeFifo("updater.started");
  const std::string go = MakeFifo("updater.go");
  WriteUpdater("echo started > \"" + started + "\"\nread line < \"" + go + "\"");
  // Opened before the launch, so the script's write finds a reader.
  const int fd = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // "No" to closing the file: nothing starts.
  ui->messageAnswers = {ui::kIdNo};
  window.Action("miSpecialDownload")->trigger();
  ASSERT_EQ(Titles(*ui), std::vector<std::string>{"Vantora"});
  EXPECT_EQ(ui->CallsOf(ui::UiCallKind::MessageBox)[0].message.text,
            "The open BDF " + install_ + "/maindefs.bdf must be closed\r\nbefore proceeding.  Close this file now?");
  EXPECT_EQ(editor.session().bdfPath, install_ + "/maindefs.bdf");
  pollfd entry{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 0) << "the updater did not start";

  // "Yes": the file closes and the updater starts; the command returns while it still runs.
  ui->ClearCalls();
  ui->messageAnswers = {ui::kIdYes};
  window.Action("miSpecialDownload")->trigger();
  EXPECT_EQ(Titles(*ui), std::vector<std::string>{"Vantora"});
  EXPECT_TRUE(editor.session().bdfPath.empty());
  EXPECT_FALSE(editor.session().launchInProgress);
  EXPECT_FALSE(editor.standByWindow().isVisible());
  ASSERT_EQ(::poll(&entry, 1, 60000), 1) << "the updater never wrote";
  char buffer[16] = {};
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer), "started\n");
  ::close(fd);
  Release(go);

  // No updater: the box names where it was expected.
  std::filesystem::remove(install_ + "/qmUpdate");
  ui->ClearCalls();
  window.Action("miSpecialDownload")->trigger();
  ASSERT_EQ(Titles(*ui), std::vector<std::string>{"Download Manager not installed"});
  EXPECT_NE(ui->CallsOf(ui::UiCallKind::MessageBox)[0].message.text.find(install_ + "/qmUpdate"), std::string::npos);
}

TEST_F(EditorProgramWizardTest, TheDownloadPanelShowsTheNextCheckAtLoadAndOnTheStatusTimer) {
  const auto panelOf = [](EditorApplication& editor) {
    QLabel* panel = editor.mainWindow().Panel("Download");
    return panel ? std::make_pair(panel->text().toStdString(), panel->isEnabled())
                 : std::make_pair(std::string("(no panel)"), false);
  };
  {
    EditorApplication editor(folder_.file("settings.ini"));
    EXPECT_EQ(panelOf(editor), std::make_pair(std::string(" Next check: N/A "), false));
  }
  StoreOption("nextCheck", "12/14/2026 3:04:05 PM");
  EditorApplication editor(folder_.file("settings.ini"));
  EXPECT_EQ(panelOf(editor), std::make_pair(std::string(" Next check: 12/14/2026 3:04:05 PM "), true));

  // The status timer runs every 20 s and shows what the setting holds then.
  bool timerRuns = false;
  for (const QTimer* timer : editor.mainWindow().findChildren<QTimer*>())
    timerRuns = timerRuns || (timer->interval() == 20000 && timer->isActive());
  EXPECT_TRUE(timerRuns);
  StoreOption("nextCheck", "soon");
  editor.controller().StatusTimerTick();
  editor.mainWindow().Sync();
  EXPECT_EQ(panelOf(editor), std::make_pair(std::string(" Next check: N/A "), false));
  StoreOption("nextCheck", "1/2/2027");
  editor.controller().StatusTimerTick();
  editor.mainWindow().Sync();
  EXPECT_EQ(panelOf(editor), std::make_pair(std::string(" Next check: 1/2/2027 "), true));
}

}  // namespace
}  // namespace qm::editor::testing
