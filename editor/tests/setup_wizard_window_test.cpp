// The Setup Wizard's Qt pages, offscreen: the Qt message boxes clicked in order, the wait window over a
// running updater script, the options dialog on the Cache tab, and the main window closed when the user
// leaves for the rights.
#include "editor/tests/setup_wizard_fixture.h"
#include "editor/windows/setup_wizard_dialogs.h"
#include "platform/ui/qt/qt_ui_services.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>

#include <fcntl.h>
#include <unistd.h>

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
