// The Setup Wizard's Qt pages, offscreen: the Qt message boxes clicked in order, the wait window over a
// running updater script, the options dialog on the Cache tab, the main window closed when the user
// leaves for the rights, and the menu's wizard left at a Cancel in its options pages or by an editor
// that ends in the middle of it (the options then read back by the store's own tool).
#include "editor/shell/startup.h"
#include "editor/tests/setup_wizard_fixture.h"
#include "editor/windows/setup_wizard_dialogs.h"
#include "platform/ui/qt/qt_ui_services.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

using drive::ModalScript;

class SetupWizardWindowTest : public SetupWizardTest {
 protected:
  void SetUp() override {
    SetupWizardTest::SetUp();
    previous_ = ui::SetUiServices(&qtUi_);
    window_.onProcessEvents = [] { QApplication::processEvents(); };
    AttachQtSetupWizard(wizard_, options_, &mainWindow_);
    mainWindow_.show();
  }
  void TearDown() override {
    ui::SetUiServices(previous_);
    SetupWizardTest::TearDown();
  }

  // A step on a message box: its title is checked, then `button` is clicked.
  static std::function<void(QWidget*)> Box(std::string title, const char* button) {
    return [title = std::move(title), button](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_NE(box, nullptr) << "a message box was expected: " << title;
      EXPECT_EQ(box->windowTitle().toStdString(), title);
      EXPECT_TRUE(drive::Click(window, button)) << button;
    };
  }

  // A key and its subtree as the store's command-line tool prints them from a process of its own;
  // "missing" when the tool finds no such key.
  static std::string ExportedByTool(const std::string& keyPath) {
    const std::string command = std::string(QM_QMREG_PATH) + " export 'HKLM\\" + keyPath + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return "missing";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "qmreg failed: " + text;
  }
  // Options an administrator set: texts, numbers and the protected password.
  void StoreSettings() {
    StoreOption("autoload", "1");
    StoreOption("logFile", base_ + "/ua.log");
    StoreOption("vrwsURL", "http://127.0.0.1:8080/vrws/");
    StoreOption("vrwsInstallPath", base_ + "/site/vrws");
    StoreOption("rptProperties", "Browser,Version,Platform");
    StoreOption("nextCheck", "12/14/2026");
    for (const char* name : {"perfMode", "configVrws", "loggingEnabled", "vrwsRemote"})
      ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kOptionsKey, name, 1), ERROR_SUCCESS);
    const auto key = registry::Key::open(registry::Hive::LocalMachine, kOptionsKey);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->setValue("vrwsPassword", registry::binaryValue({1, 2, 0, 255})), ERROR_SUCCESS);
    options_.Load();
  }
  // The menu's wizard up to its options page on `tab`: the overwrite question, the introduction, no
  // updates, then Yes to the cache (and to the reports, with their information box).
  static std::vector<std::function<void(QWidget*)>> UpToOptionsPage(int tab) {
    std::vector<std::function<void(QWidget*)>> steps = {
        Box("Overwrite Preferences and Options and maindefs.bdf?", "id6"),
        Box("Vantora Setup Wizard", "id1"),
        Box("Setup Wizard: Check for updates", "id7"),
        Box("Setup Wizard: Enable performance caching?", tab == kTabCache ? "id6" : "id7"),
    };
    if (tab != kTabCache) {
      steps.push_back(Box("Setup Wizard: Reporting Options Setup", "id6"));
      steps.push_back(Box("Information on reporting options", "id1"));
    }
    return steps;
  }

  // Answers every window that opens from now on with No, Cancel or the options page's Cancel, noting its
  // title: a wizard that should have stopped then ends instead of waiting.
  static void AnswerAnyNo(std::vector<std::string>& titles) {
    drive::WhenModal(
        [&titles](QWidget* window) {
          titles.push_back(window->windowTitle().toStdString());
          AnswerAnyNo(titles);
          for (const char* button : {"id7", "id2", "cmdCancel", "id1"})
            if (drive::Click(window, button)) return;
        },
        2000, drive::Dialog::Optional);
  }

  void CancelInOptionsPage(int tab);

  ui::QtUiServices qtUi_;
  ui::UiServices* previous_ = nullptr;
  QWidget mainWindow_;
};

TEST_F(SetupWizardWindowTest, FirstRunThroughTheQtPages) {
  const std::string go = MakeFifo("updater.go");
  const std::string ended = base_ + "/updater.ended";
  WriteUpdater(base_ + "/qmUpdate", "read line < \"" + go + "\"\necho \"$line\" > \"" + ended + "\"");
  CStandByWindow standBy(controller_.standBy(), &mainWindow_);

  ModalScript script({
      Box("Vantora Setup Wizard", "id1"),
      Box("Setup Wizard: Check for updates", "id6"),
      [&](QWidget* window) {
        EXPECT_EQ(window, &standBy);
        EXPECT_EQ(window->windowTitle().toStdString(), "Please wait...");
        EXPECT_EQ(drive::TextOf(window, "Label1"),
                  "This Setup Wizard will resume once you have finished downloading updates and closed the other "
                  "window that has opened. Waiting...");
        window->close();
        EXPECT_TRUE(window->isVisible()) << "the wait window refuses to close";
        EXPECT_FALSE(controller_.QueryUnload()) << "the main window refuses to close";
        const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
      },
      [&](QWidget* window) {
        EXPECT_TRUE(fs::exists(ended)) << "the wizard goes on once the updater ended";
        EXPECT_FALSE(standBy.isVisible());
        Box("Setup Wizard: Enable performance caching?", "id6")(window);
      },
      [&](QWidget* dialog) {
        auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->currentIndex(), kTabCache);
        EXPECT_TRUE(drive::IsChecked(dialog, "ckPerfMode"));
        EXPECT_TRUE(drive::IsEnabled(dialog, "txCacheMax"));
        EXPECT_TRUE(drive::Click(dialog, "cmdOK"));
      },
      [&](QWidget* window) {
        EXPECT_NE(drive::Find(window, "idHelp"), nullptr) << "the reports question has Help";
        Box("Setup Wizard: Reporting Options Setup", "id7")(window);
      },
      Box("Review browser definition file?", "id7"),
  });
  EXPECT_FALSE(wizard_.runSetupWizardSteps());
  EXPECT_EQ(script.played(), 7u);
  EXPECT_EQ(ReadAll(ended), "go\n");
  EXPECT_EQ(OptionNumber("perfMode"), 1u);
  EXPECT_EQ(OptionNumber("configVrws"), 1u);
  EXPECT_TRUE(controller_.QueryUnload());
}

// The menu's wizard cancelled at its introduction: the options key, as the store's tool prints it,
// is what it was before, the password file it names included.
TEST_F(SetupWizardWindowTest, MenuWizardCancelledKeepsEveryOption) {
  StoreOption("autoload", "1");
  StoreOption("logFile", base_ + "/ua.log");
  StoreOption("vrwsPasswordFile", base_ + "/reports/password");
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kOptionsKey, "perfMode", 1), ERROR_SUCCESS);
  ASSERT_EQ(registry::writeDword(registry::Hive::LocalMachine, kOptionsKey, "configVrws", 1), ERROR_SUCCESS);
  options_.Load();
  const std::optional<std::string> before = registry::exportText(registry::Hive::LocalMachine, kOptionsKey);
  ASSERT_TRUE(before.has_value());

  ModalScript script({
      Box("Overwrite Preferences and Options and maindefs.bdf?", "id6"),
      Box("Vantora Setup Wizard", "id2"),
  });
  wizard_.runSetupWizard();
  EXPECT_EQ(script.played(), 2u);
  EXPECT_FALSE(wizard_.completed());
  EXPECT_EQ(registry::exportText(registry::Hive::LocalMachine, kOptionsKey), before);
  EXPECT_TRUE(options_.controls().ckAutoLoad.checked) << "the options form shows the kept values";
  EXPECT_TRUE(session_.bdfPath.empty());
}

// A Cancel in an options page that the menu's wizard shows leaves the wizard: the options are what
// they were, as the store's tool reads them, and no copy of them is left behind. Runs the wizard to
// the page on `tab`.
void SetupWizardWindowTest::CancelInOptionsPage(int tab) {
  StoreSettings();
  const std::string installKey = kInstallKey;
  const std::string before = ExportedByTool(installKey);
  ASSERT_NE(before.find("\"vrwsURL\"=REG_SZ:\"http://127.0.0.1:8080/vrws/\""), std::string::npos) << before;

  std::vector<std::string> after;
  std::vector<std::function<void(QWidget*)>> steps = UpToOptionsPage(tab);
  steps.push_back([&](QWidget* dialog) {
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), tab);
    EXPECT_FALSE(drive::IsChecked(dialog, "ckAutoLoad")) << "the page shows the options at their defaults";
    AnswerAnyNo(after);
    EXPECT_TRUE(drive::Click(dialog, "cmdCancel"));
  });
  const std::size_t count = steps.size();
  ModalScript script(std::move(steps));
  wizard_.runSetupWizard();
  EXPECT_EQ(script.played(), count);
  EXPECT_EQ(after, std::vector<std::string>{}) << "nothing is asked after the Cancel";
  EXPECT_FALSE(wizard_.completed());
  EXPECT_EQ(ExportedByTool(installKey), before);
  EXPECT_TRUE(options_.controls().ckAutoLoad.checked) << "the options form shows the kept values";
  EXPECT_EQ(options_.controls().txtURL.text, "http://127.0.0.1:8080/vrws/");
}

TEST_F(SetupWizardWindowTest, MenuWizardLeftAtACancelOnTheCacheTabKeepsEveryOption) {
  CancelInOptionsPage(kTabCache);
}

TEST_F(SetupWizardWindowTest, MenuWizardLeftAtACancelOnTheReportingTabKeepsEveryOption) {
  CancelInOptionsPage(kTabReporting);
}

// The editor for the test below, run as a process of its own on that test's store and installation
// folder: either the menu's wizard up to its options page, where the editor is ended by SIGTERM
// (anything else ends it otherwise), or the next start up to its main window.
TEST_F(SetupWizardWindowTest, DISABLED_EditorOfTheTestBelow) {
  const char* root = std::getenv("QM_TEST_WIZARD_STORE");
  const char* base = std::getenv("QM_TEST_WIZARD_BASE");
  const char* run = std::getenv("QM_TEST_WIZARD_RUN");
  if (root == nullptr || base == nullptr || run == nullptr) GTEST_SKIP() << "run by the test below";
  ::alarm(60);
  // The test's store, given back to this process's own before the fixture's end empties it.
  const ::qm::testing::ScopedEnvironment store("QM_REGISTRY_ROOT", root);
  if (std::string(run) == "start") {
    LetInternalDataGo();
    EditorStartup startup(registry_, session_, window_, options_.controls(), recent_, controller_, settings_);
    startup.randomFraction = [] { return 0.0; };
    startup.loadOptions = [&] { options_.Load(); };
    InstallSetupWizard(startup, wizard_);
    ASSERT_TRUE(startup.Main(""));
    EXPECT_TRUE(options_.controls().ckAutoLoad.checked) << "the options form loads the options put back";
    startup.SaveInternalData();
    return;
  }
  session_.shared.baseDir = base;
  options_.Load();
  std::vector<std::function<void(QWidget*)>> steps = UpToOptionsPage(kTabCache);
  steps.push_back([](QWidget* dialog) {
    if (drive::Find(dialog, "SSTabOptions") == nullptr) ::_exit(3);
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  });
  ModalScript script(std::move(steps));
  wizard_.runSetupWizard();
  ::_exit(4);
}

// An editor that ends in the middle of the menu's wizard has its options back at its next start.
TEST_F(SetupWizardWindowTest, OptionsComeBackAtTheStartAfterAnEditorEndedInTheMiddleOfTheMenuWizard) {
  StoreSettings();
  const std::string before = ExportedByTool(kOptionsKey);
  ASSERT_NE(before.find("vrwsPassword"), std::string::npos) << before;

  // Runs the editor above in a process of its own; its exit status as waitpid gives it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string store = registry::rootDirectory();
  const std::string temp = folder_.file("editor-tmp");
  fs::create_directories(temp);
  auto runEditor = [&](const char* run) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("QM_TEST_WIZARD_STORE", store.c_str(), 1);
      ::setenv("QM_TEST_WIZARD_BASE", base_.c_str(), 1);
      ::setenv("QM_TEST_WIZARD_RUN", run, 1);
      ::setenv("TMPDIR", temp.c_str(), 1);
      ::execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=SetupWizardWindowTest.DISABLED_EditorOfTheTestBelow", nullptr);
      ::_exit(5);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
  };

  const int ended = runEditor("wizard");
  ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << "status " << ended;
  EXPECT_EQ(ExportedByTool(kOptionsKey), "missing") << "the wizard had reset the options when the editor ended";

  // The next start puts them back before its options form loads (this process lets the internal data
  // go, as the ended editor did).
  LetInternalDataGo();
  const int started = runEditor("start");
  ASSERT_TRUE(WIFEXITED(started) && WEXITSTATUS(started) == 0) << "status " << started;
  EXPECT_EQ(ExportedByTool(kOptionsKey), before);
  EXPECT_EQ(ExportedByTool(kInstallKey).find("optionsBefore"), std::string::npos) << "the copy is gone";
}

TEST_F(SetupWizardWindowTest, LeavingForTheRightsClosesTheMainWindow) {
  const std::string hive = registry::hiveFile(registry::Hive::LocalMachine);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  ModalScript script({
      Box("Vantora Setup Wizard", "id1"),
      Box("Setup Wizard needs Administrative privileges", "id6"),
  });
  EXPECT_FALSE(wizard_.runSetupWizardSteps());
  EXPECT_EQ(script.played(), 2u);
  EXPECT_TRUE(wizard_.endRequested());
  EXPECT_TRUE(mainWindow_.isVisible()) << "closed once the wizard has returned";
  QApplication::processEvents();
  EXPECT_FALSE(mainWindow_.isVisible());
}

}  // namespace
}  // namespace qm::editor::testing
