// The editor's help as a user meets it, offscreen: F1 opens the help of the window in front (the
// contents from the main window, the selected tab's topic from the options dialog), and a help page
// the desktop's opener cannot show (it is missing, or it fails as a browser that refuses to start
// does) shows in the editor's own viewer.
#include "editor/tests/shell_fixture.h"
#include "editor/windows/edit_dialogs.h"
#include "editor/windows/editor_app.h"
#include "editor/windows/help_viewer.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

// The program on an installation folder with the shipped documents; `xdg-open` is looked up in a
// folder of the test's making first.
class HelpProgramTest : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    ASSERT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
    install_ = folder_.file("install");
    std::filesystem::create_directories(install_);
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kInstallKey, "basedir", install_), ERROR_SUCCESS);
    CreateInternalData(install_ + "/intdata.dtl");
    const std::string build = QM_TEST_BINARY_DIR;
    std::filesystem::copy(build + "/docs", install_ + "/docs", std::filesystem::copy_options::recursive);
    bin_ = folder_.file("bin");
    std::filesystem::create_directories(bin_);
    if (const char* path = std::getenv("PATH")) path_ = path;
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == "frmHelpViewer") window->close();
    RegistryStoreTest::TearDown();
  }
  // `xdg-open` as a script running `body`, found before the system's; or, with no body, found
  // nowhere.
  void Opener(const std::string& body) {
    if (body.empty()) {
      ::setenv("PATH", bin_.c_str(), 1);
      return;
    }
    WriteAll(bin_ + "/xdg-open", "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod((bin_ + "/xdg-open").c_str(), 0755), 0);
    ::setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
  }
  static QWidget* HelpViewer() {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == "frmHelpViewer" && window->isVisible()) return window;
    return nullptr;
  }

  TempFolder folder_{"editor_help"};
  std::string install_, bin_, path_;
};

TEST_F(HelpProgramTest, PagesTheOpenerCannotShowOpenInTheEditorsViewer) {
  const std::string contents = install_ + "/docs/help/index.html";
  const std::string opened = folder_.file("opened");
  struct Case {
    const char* what;
    std::string opener;  // the script's body; empty: no opener at all
    bool viewer;
  };
  const Case cases[] = {
      {"the browser refuses to start", "echo 'Running as root is not supported' >&2\nexit 4", true},
      {"no opener is installed", "", true},
      {"the opener shows the page", "echo \"$1\" > '" + opened + "'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opener(c.opener);
    EditorApplication editor(folder_.file("settings.ini"));
    editor.startup().randomFraction = [] { return 0.0; };
    ASSERT_TRUE(editor.Start(""));
    ASSERT_TRUE(editor.mainWindow().isVisible());
    QTest::keyClick(&editor.mainWindow(), Qt::Key_F1);
    if (c.viewer) {
      ASSERT_TRUE(QTest::qWaitFor([] { return HelpViewer() != nullptr; }, 10000)) << "the viewer shows the page";
      auto* browser = HelpViewer()->findChild<QTextBrowser*>("txtHelp");
      ASSERT_NE(browser, nullptr);
      EXPECT_EQ(browser->source().toLocalFile().toStdString(), contents);
      EXPECT_NE(browser->toPlainText().toStdString().find("Vantora"), std::string::npos);
      HelpViewer()->close();
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(opened); }, 10000));
      QTest::qWait(200);  // the opener has ended well: nothing else shows
      EXPECT_EQ(HelpViewer(), nullptr);
      EXPECT_EQ(ReadAll(opened), contents + "\n");
    }
  }
}

// Help opened from a modal dialog's Help button can be used at once: the viewer is the window in front
// that takes the input (clicks, scrolling, its close box) over the dialog, which waits until it closes.
// From the main window it stays a window of its own beside it.
TEST_F(HelpProgramTest, HelpOpenedFromADialogTakesTheInputOverIt) {
  Opener("exit 4");
  EditorApplication editor(folder_.file("settings.ini"));
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(""));
  bool viewerShown = false;
  QWidget* front = nullptr;
  QWidget* viewer = nullptr;
  drive::WhenModal([&](QWidget* dialog) {
    ASSERT_TRUE(drive::Click(dialog, "cmdHelp"));
    viewerShown = QTest::qWaitFor([] { return HelpViewer() != nullptr; }, 10000);
    viewer = HelpViewer();
    front = QApplication::activeModalWidget();
    if (viewer) viewer->close();
    EXPECT_EQ(QApplication::activeModalWidget(), dialog) << "closed, the help gives the input back to the dialog";
    drive::Click(dialog, "cmdCancel");
  });
  editor.controller().dispatchMenuCommand("miSpecialProgramOptions");
  ASSERT_TRUE(viewerShown) << "the dialog's help shows in the viewer";
  EXPECT_EQ(front, viewer) << "the help is blocked behind the dialog";

  QTest::keyClick(&editor.mainWindow(), Qt::Key_F1);
  ASSERT_TRUE(QTest::qWaitFor([] { return HelpViewer() != nullptr; }, 10000));
  EXPECT_EQ(HelpViewer()->windowModality(), Qt::NonModal) << "from the main window the help blocks nothing";
}

// "What's New?" where the opener cannot show the notes: the editor's viewer shows them line by line, as
// the file holds them.
TEST_F(HelpProgramTest, WhatsNewShowsItsLinesInTheEditorsViewer) {
  Opener("exit 4");
  const std::string notes = ReadAll(install_ + "/docs/whatsnew.txt");
  const std::size_t third = notes.find('\n', notes.find('\n', notes.find('\n') + 1) + 1);
  ASSERT_NE(third, std::string::npos) << "the notes have three lines";
  EditorApplication editor(folder_.file("settings.ini"));
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(""));
  editor.controller().dispatchMenuCommand("miSpecialWhatsNew");
  ASSERT_TRUE(QTest::qWaitFor([] { return HelpViewer() != nullptr; }, 10000)) << "the viewer shows the notes";
  auto* browser = HelpViewer()->findChild<QTextBrowser*>("txtHelp");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->toPlainText().toStdString().substr(0, third), notes.substr(0, third));
}

// A web page that the desktop's opener cannot open (Help > Technical Support, the Reporting tab's Test
// button) is told in a message box: a browser that refuses to start (as browsers do for root: the
// opener then ends with status 4), or no opener at all. An opener that opens the page shows nothing.
TEST_F(HelpProgramTest, AWebPageTheOpenerCannotOpenIsTold) {
  const std::string opened = folder_.file("opened");
  const std::string refused = ::geteuid() == 0 ? "The editor runs as root, and web browsers refuse to start for root"
                                               : "The desktop's opener (xdg-open) ended with status 4";
  struct Case {
    const char* what;
    std::string opener;  // the script's body; empty: no opener at all
    std::string reason;  // empty: the page opens, nothing is told
  };
  const Case cases[] = {
      {"the browser refuses to start", "echo 'Running as root without --no-sandbox is not supported' >&2\nexit 4",
       refused},
      {"no opener is installed", "", "The desktop's opener (xdg-open) could not be started: it is not installed."},
      {"the opener opens the page", "echo \"$1\" >> '" + opened + "'", ""},
  };
  const std::string support = "https://www.example.com/vantora/support/";
  const std::string testPage = "http://127.0.0.1:8080/vrws/quelmarVRWS.dll?test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(opened);
    if (c.opener.empty()) std::filesystem::remove(bin_ + "/xdg-open");
    Opener(c.opener);
    EditorApplication editor(folder_.file("settings.ini"));
    editor.startup().randomFraction = [] { return 0.0; };
    ASSERT_TRUE(editor.Start(""));
    std::vector<std::string> told;
    auto expectTold = [&](const std::string& address) {
      if (c.reason.empty()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadAll(opened).find(address) != std::string::npos; }, 10000));
        QTest::qWait(300);  // the opener has ended well: nothing is told
        for (QWidget* window : QApplication::topLevelWidgets())
          EXPECT_FALSE(qobject_cast<QMessageBox*>(window) && window->isVisible())
              << window->windowTitle().toStdString();
        return;
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 10000)) << "a message box tells why";
      EXPECT_NE(told[0].find("Web page not opened|"), std::string::npos) << told[0];
      EXPECT_NE(told[0].find(address), std::string::npos) << told[0];
      EXPECT_NE(told[0].find(c.reason), std::string::npos) << told[0];
      told.clear();
    };
    auto catchBox = [&] {
      if (c.reason.empty()) return;
      drive::WhenModal(
          [&](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            told.push_back(box->windowTitle().toStdString() + "|" +
                           (message ? message->text().toStdString() : std::string()));
            drive::Click(box, "id1");
          },
          10000, drive::Dialog::Optional);
    };

    catchBox();
    editor.controller().dispatchMenuCommand("miHelpTechnicalSupport");
    expectTold(support);

    // The Test button of the Reporting Options tab, after its "Attempting test" box.
    drive::WhenModal([&](QWidget* dialog) {
      auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
      ASSERT_NE(tabs, nullptr);
      tabs->setCurrentIndex(kTabReporting);
      ASSERT_TRUE(drive::Type(dialog, "txtURL", "http://127.0.0.1:8080/vrws/"));
      drive::WhenModal([&](QWidget* box) {
        EXPECT_EQ(box->windowTitle().toStdString(), "Attempting test");
        drive::Click(box, "id1");
      });
      drive::Click(dialog, "btnTestVRWS");
      catchBox();  // the box that tells comes from the event loop, over the options dialog
      expectTold(testPage);
      drive::Click(dialog, "cmdCancel");
    });
    editor.controller().dispatchMenuCommand("miSpecialProgramOptions");
  }
}

TEST_F(HelpProgramTest, F1OpensTheHelpOfTheWindowInFront) {
  EditorApplication editor(folder_.file("settings.ini"));
  ui::ScopedScriptedUi ui;
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(""));

  QTest::keyClick(&editor.mainWindow(), Qt::Key_F1);
  auto urls = ui->CallsOf(ui::UiCallKind::OpenUrl);
  ASSERT_EQ(urls.size(), 1u) << "the main window's help is the contents";
  EXPECT_EQ(urls[0].text, install_ + "/docs/help/index.html");

  // The options dialog: the topic of the tab in front, as its Help button opens it.
  struct Tab {
    int index;
    int topic;
  };
  std::vector<int> topics;
  bool shown = false;
  drive::WhenModal([&](QWidget* dialog) {
    shown = true;
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    ASSERT_NE(tabs, nullptr);
    for (const Tab& tab : {Tab{kTabLogging, 888}, Tab{kTabCache, 710}, Tab{kTabDatabase, 1055}}) {
      tabs->setCurrentIndex(tab.index);
      QTest::qWait(20);
      ui->ClearCalls();
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_F1);
      const auto calls = ui->CallsOf(ui::UiCallKind::HelpTopic);
      ASSERT_EQ(calls.size(), 1u) << tab.index;
      EXPECT_EQ(calls[0].topic, tab.topic);
      EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::OpenUrl).empty()) << "not the contents";
    }
    drive::Click(dialog, "cmdCancel");
  });
  editor.controller().dispatchMenuCommand("miSpecialProgramOptions");
  EXPECT_TRUE(shown) << "the options dialog opened";

  // The edit dialogs: F1 with the focus in any of their boxes opens the dialog's topic, as its Help
  // button does, never the contents.
  PropForm prop;
  BrowForm brow;
  FilterForm filter;
  CPropDialog propDialog(prop, &editor.mainWindow());
  CBrowDialog browDialog(brow, &editor.mainWindow());
  CFilterDialog filterDialog(filter, &editor.mainWindow());
  const std::pair<QDialog*, int> dialogs[] = {{&propDialog, 1150}, {&browDialog, 1147}, {&filterDialog, 1149}};
  for (const auto& [dialog, topic] : dialogs) {
    dialog->show();
    dialog->activateWindow();
    QTest::qWait(20);
    QWidget* box = dialog->findChild<QLineEdit*>();
    ASSERT_NE(box, nullptr);
    box->setFocus();
    ui->ClearCalls();
    QTest::keyClick(box, Qt::Key_F1);
    const auto calls = ui->CallsOf(ui::UiCallKind::HelpTopic);
    ASSERT_EQ(calls.size(), 1u) << dialog->objectName().toStdString();
    EXPECT_EQ(calls[0].topic, topic) << dialog->objectName().toStdString();
    EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::OpenUrl).empty()) << "not the contents";
    dialog->hide();
  }
}

}  // namespace
}  // namespace qm::editor::testing
