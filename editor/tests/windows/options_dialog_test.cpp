// The options dialog driven as a user would, offscreen over an empty registry store: the defaults it
// shows, OK writing the key, Cancel, the version pair, the Setup Wizard's tab lock, the Cache tab's
// advice and notes window. On the Xvfb runner: a screenshot of each of its five tabs.
#include "editor/tests/options_fixture.h"
#include "editor/windows/options_dialog.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

class OptionsDialogTest : public OptionsTest {
 protected:
  // Shows the dialog modally with `drive` playing the user; the dialog's result.
  int Run(const std::function<void(QWidget*)>& play) {
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      play(dialog);
    });
    const int result = ShowOptionsDialog(*model);
    EXPECT_TRUE(played);
    return result;
  }
};

TEST_F(OptionsDialogTest, EmptyStoreShowsEveryDefaultAndOkWritesTheKey) {
  model->Load();
  const int result = Run([&](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), " Vantora Preferences and Options");
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    ASSERT_NE(tabs, nullptr);
    const char* captions[] = {"General", "Logging", "Cache", "Reporting Options", "Reports Database"};
    ASSERT_EQ(tabs->count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs->tabText(i).toStdString(), captions[i]);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Logging off with "None", the log file in the installation folder.
    EXPECT_FALSE(drive::IsChecked(dialog, "ckEnableLogging"));
    EXPECT_EQ(drive::TextOf(dialog, "cbLoggingType"), "None");
    EXPECT_EQ(drive::EntriesOf(dialog, "cbLoggingType"),
              (std::vector<std::string>{"None", "Unknown browsers", "All browsers"}));
    EXPECT_FALSE(drive::IsEnabled(dialog, "cbLoggingType"));
    EXPECT_EQ(drive::TextOf(dialog, "cbServerId"), "All");
    EXPECT_EQ(drive::TextOf(dialog, "txLogFile"), state.baseDir + "/browsers.out");
    EXPECT_FALSE(drive::IsEnabled(dialog, "txLogFile"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "ckLogHitTester"));
    // The version properties shown, the system ones not.
    EXPECT_TRUE(drive::IsChecked(dialog, "ckShowVersion"));
    EXPECT_FALSE(drive::IsChecked(dialog, "ckShowSystem"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "txAutoBDF"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "txMajorver"));
    // The cache off with its three defaults, its labels and fields disabled.
    EXPECT_FALSE(drive::IsChecked(dialog, "ckPerfMode"));
    EXPECT_EQ(drive::TextOf(dialog, "txCacheMax"), "330000");
    EXPECT_EQ(drive::TextOf(dialog, "txCacheTO"), "43200");
    EXPECT_EQ(drive::TextOf(dialog, "txCacheClean"), "1800");
    EXPECT_FALSE(drive::IsEnabled(dialog, "txCacheMax"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "btnCacheRecommend"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "btnCacheNotes"));
    const char* labels[] = {"Maximum memory available to cache:",
                            "Bytes",
                            "Cache time out period:",
                            "Seconds",
                            "Cache clean interval:",
                            "Seconds",
                            "/ isolated proc."};
    for (int i = 0; i < 7; ++i) {
      const std::string name = "cachelabel" + std::to_string(i);
      EXPECT_EQ(drive::TextOf(dialog, name.c_str()), labels[i]) << name;
      EXPECT_FALSE(drive::IsEnabled(dialog, name.c_str())) << name;
    }
    // The service on this server, its logs under the installation folder; SQL Server, without integrated
    // security (the service refuses it).
    EXPECT_TRUE(drive::IsChecked(dialog, "optRptLocalServer"));
    EXPECT_FALSE(drive::IsChecked(dialog, "optRptRemoteServer"));
    EXPECT_EQ(drive::TextOf(dialog, "txtLogFileDir"), state.baseDir + "/reports/logs");
    EXPECT_TRUE(drive::IsChecked(dialog, "optSQLServer"));
    EXPECT_FALSE(drive::IsChecked(dialog, "optMSAccess"));
    EXPECT_FALSE(drive::IsChecked(dialog, "chkNTAuthentication"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "chkNTAuthentication"));
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(result, QDialog::Accepted);
  const auto values = StoredValues();
  ASSERT_EQ(values.size(), 26u);
  EXPECT_EQ(values.front(), std::make_pair(std::string("loggingEnabled"), REG_DWORD));
  EXPECT_EQ(values.back(), std::make_pair(std::string("vrwsTableOwner"), REG_SZ));
  EXPECT_EQ(StoredNumber("loggingType"), 3u);
  EXPECT_EQ(StoredNumber("perfCacheMaximum"), 330000u);
}

TEST_F(OptionsDialogTest, StoredOddValuesAreShownAsTheirDefaultsAndWrittenBack) {
  Store("loggingEnabled", 1);
  Store("loggingType", 0);
  Store("perfMode", 1);
  Store("perfCacheTimeout", 4294967295u);
  model->Load();
  Run([&](QWidget* dialog) {
    EXPECT_TRUE(drive::IsEnabled(dialog, "cbLoggingType"));
    EXPECT_EQ(drive::TextOf(dialog, "cbLoggingType"), "None");
    EXPECT_EQ(drive::TextOf(dialog, "txCacheTO"), "43200");
    EXPECT_TRUE(drive::IsEnabled(dialog, "txCacheTO"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "cachelabel6"));
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(StoredNumber("loggingType"), 3u);
  EXPECT_EQ(StoredNumber("perfCacheTimeout"), 43200u);
}

TEST_F(OptionsDialogTest, ClicksRunTheControlsRulesAndCancelRestoresEveryField) {
  Store("perfCacheMaximum", 7200);
  model->Load();
  Run([&](QWidget* dialog) {
    drive::Click(dialog, "ckEnableLogging");
    EXPECT_TRUE(drive::IsEnabled(dialog, "ckLogHitTester"));
    drive::Click(dialog, "ckLogHitTester");
    EXPECT_TRUE(drive::IsChecked(dialog, "ckLogHitTester"));
    drive::Click(dialog, "ckEnableLogging");
    EXPECT_FALSE(drive::IsChecked(dialog, "ckLogHitTester"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "ckLogHitTester"));
    drive::Click(dialog, "ckEnableLogging");
    EXPECT_TRUE(drive::Choose(dialog, "cbLoggingType", "All browsers"));
    drive::Click(dialog, "ckPerfMode");
    EXPECT_TRUE(drive::IsEnabled(dialog, "txCacheMax"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "cachelabel0"));
    EXPECT_TRUE(drive::Type(dialog, "txCacheMax", "1"));
    drive::Click(dialog, "ckAutoLoad");
    EXPECT_TRUE(drive::IsEnabled(dialog, "txAutoBDF"));
    EXPECT_TRUE(drive::Type(dialog, "txAutoBDF", "/srv/edited.bdf"));
    drive::Click(dialog, "optMSAccess");
    EXPECT_TRUE(drive::Type(dialog, "txtMDBPath", "/srv/r.db"));
    EXPECT_TRUE(drive::Type(dialog, "txtURL", "http://edited/"));
    EXPECT_EQ(model->controls().txCacheMax.text, "1") << "the model holds the user's edit";
    drive::Click(dialog, "cmdCancel");
  });
  EXPECT_FALSE(qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey)->value("loggingEnabled"));
  Run([&](QWidget* dialog) {
    EXPECT_FALSE(drive::IsChecked(dialog, "ckEnableLogging"));
    EXPECT_EQ(drive::TextOf(dialog, "cbLoggingType"), "None");
    EXPECT_FALSE(drive::IsChecked(dialog, "ckPerfMode"));
    EXPECT_EQ(drive::TextOf(dialog, "txCacheMax"), "7200");
    EXPECT_FALSE(drive::IsChecked(dialog, "ckAutoLoad"));
    EXPECT_EQ(drive::TextOf(dialog, "txAutoBDF"), "");
    EXPECT_TRUE(drive::IsChecked(dialog, "optSQLServer"));
    EXPECT_EQ(drive::TextOf(dialog, "txtMDBPath"), "");
    EXPECT_EQ(drive::TextOf(dialog, "txtURL"), "");
    drive::Click(dialog, "cmdCancel");
  });
}

TEST_F(OptionsDialogTest, MinorVersionChangeMarksTheDocumentChanged) {
  host.open = true;
  host.major = 2;
  host.minor = 4;
  model->Load();
  Run([&](QWidget* dialog) {
    EXPECT_EQ(drive::TextOf(dialog, "txMinorVer"), "04");
    EXPECT_TRUE(drive::IsEnabled(dialog, "lblMinorVer"));
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(host.changedMarks, 0) << "an unchanged version marks nothing";
  EXPECT_EQ(host.versionWrites, 1);
  Run([&](QWidget* dialog) {
    drive::Type(dialog, "txMinorVer", "5");
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(host.changedMarks, 1);
  EXPECT_EQ(host.minor, 5);
  EXPECT_EQ(host.panel, " BDF Version: 2.05  ");
}

TEST_F(OptionsDialogTest, RefusedCacheFieldKeepsTheDialogOpenOnItsTab) {
  model->Load();
  const int result = Run([&](QWidget* dialog) {
    drive::Click(dialog, "ckPerfMode");
    drive::Type(dialog, "txCacheClean", "-5");
    drive::Click(dialog, "cmdOK");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"))->currentIndex(), kTabCache);
    EXPECT_EQ(drive::TextOf(dialog, "txCacheClean"), "-5");
    drive::Click(dialog, "cmdCancel");
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.text, "\"Cache clean interval\" must be a whole number from 0 to 2147483647.");
}

TEST_F(OptionsDialogTest, SetupWizardTabLockHolds) {
  state.optionsStartTab = kTabCache;
  state.inSetupWizard = true;
  model->Load();
  Run([&](QWidget* dialog) {
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    EXPECT_EQ(tabs->currentIndex(), kTabCache);
    tabs->setCurrentIndex(kTabLogging);
    EXPECT_EQ(tabs->currentIndex(), kTabCache);
    EXPECT_EQ(Messages().size(), 1u);
    drive::Click(dialog, "ckPerfMode");
    drive::Click(dialog, "cmdHelp");
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(StoredNumber("perfMode"), 1u);
  ASSERT_EQ(ui->CallsOf(qm::ui::UiCallKind::HelpTopic).size(), 1u);
  EXPECT_EQ(ui->CallsOf(qm::ui::UiCallKind::HelpTopic)[0].topic, 710);

  // After the wizard the dialog opens on the tab last used.
  state.inSetupWizard = false;
  Run([&](QWidget* dialog) {
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    EXPECT_EQ(tabs->currentIndex(), kTabCache);
    tabs->setCurrentIndex(kTabDatabase);
    EXPECT_EQ(tabs->currentIndex(), kTabDatabase);
    drive::Click(dialog, "cmdCancel");
  });
  Run([&](QWidget* dialog) {
    EXPECT_EQ(qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"))->currentIndex(), kTabDatabase);
    drive::Click(dialog, "cmdCancel");
  });
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(OptionsDialogTest, CacheAdviceAndNotesWindow) {
  Store("perfMode", 1);
  model->Load();
  ui->inputAnswers.push_back(std::string("10"));
  Run([&](QWidget* dialog) {
    drive::Click(dialog, "btnCacheRecommend");
    EXPECT_EQ(drive::TextOf(dialog, "txCacheMax"), "36000");
    EXPECT_EQ(drive::TextOf(dialog, "txCacheTO"), "43200");
    EXPECT_EQ(drive::TextOf(dialog, "txCacheClean"), "1800");
    bool notesShown = false;
    drive::WhenModal([&](QWidget* notes) {
      notesShown = true;
      EXPECT_EQ(notes->objectName().toStdString(), "frmCacheTips");
      EXPECT_EQ(notes->windowTitle().toStdString(), " Important notes on Quelmar Rapidstore(tm) ");
      const std::string text = drive::TextOf(notes, "Text1");
      EXPECT_NE(text.find("85%"), std::string::npos);
      EXPECT_EQ(std::count(text.begin(), text.end(), '*'), 5);
      EXPECT_EQ(drive::TextOf(notes, "Command1"), "&OK");
      // The notes take no focus: it moves on to OK.
      drive::Find(notes, "Text1")->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      EXPECT_EQ(QApplication::focusWidget(), drive::Find(notes, "Command1"));
      drive::Click(notes, "Command1");
    });
    drive::Click(dialog, "btnCacheNotes");
    EXPECT_TRUE(notesShown);
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(StoredNumber("perfCacheMaximum"), 36000u);
}

TEST_F(OptionsDialogTest, ClosingTheDialogOtherwiseActsAsCancel) {
  model->Load();
  const int result = Run([&](QWidget* dialog) {
    drive::Click(dialog, "ckPerfMode");
    drive::Type(dialog, "txCacheMax", "99");
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_FALSE(model->controls().ckPerfMode.checked) << "the live values are the stored ones again";
  EXPECT_EQ(model->controls().txCacheMax.text, "330000");
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey));
}

// On a virtual X server: the dialog on each of its tabs, as PNG files in the build tree.
TEST_F(OptionsDialogTest, XvfbScreenshotsOfTheFiveTabs) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  Store("loggingEnabled", 1);
  Store("loggingType", 1);
  Store("perfMode", 1);
  Store("vrwsURL", std::string("http://stats.example.com/vrws/"));
  Store("vrwsProviderType", 1);
  Store("vrwsMDBPath", state.baseDir + "/reports/VNReports.db");
  host.open = true;
  host.major = 14;
  host.minor = 3;
  model->Load();
  std::vector<std::string> saved;
  Run([&](QWidget* dialog) {
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    const char* names[] = {"options-general", "options-logging", "options-cache", "options-reporting",
                           "options-database"};
    for (int tab = 0; tab < kOptionsTabCount; ++tab) {
      tabs->setCurrentIndex(tab);
      QTest::qWait(200);
      saved.push_back(drive::SaveScreenshot(dialog, names[tab]));
    }
    drive::Click(dialog, "cmdCancel");
  });
  ASSERT_EQ(saved.size(), 5u);
  for (const std::string& file : saved) {
    ASSERT_FALSE(file.empty());
    EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
  }
}

// The Reports Database tab driven as a user would: its state follows the edits, the integrated
// box stays off with its note, Initialize and Test run from their buttons, and OK writes the file.
TEST_F(OptionsDialogTest, ReportsDatabaseTabFollowsItsStateAndRunsItsButtons) {
  const std::string file = root() + "/dialog/VNReports.db";
  model->Load();
  const int result = Run([&](QWidget* dialog) {
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    tabs->setCurrentIndex(kTabDatabase);
    EXPECT_EQ(drive::TextOf(dialog, "Status"), "Type a server name or IP address in the 'SQL Server' field");
    EXPECT_FALSE(drive::IsEnabled(dialog, "chkNTAuthentication"));
    EXPECT_FALSE(drive::IsChecked(dialog, "chkNTAuthentication"));
    EXPECT_TRUE(drive::IsShown(dialog, "lblNTAuthenticationNote"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "btnTest"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "txtUsername"));
    // Typing a server name moves on to the user name.
    auto* servers = qobject_cast<QComboBox*>(drive::Find(dialog, "cboServer"));
    ASSERT_NE(servers, nullptr);
    servers->setEditText("DBHOST");
    EXPECT_EQ(drive::TextOf(dialog, "Status"), "Enter 'Username' or Select 'Use Windows NT Authorization...'.");
    EXPECT_TRUE(drive::IsEnabled(dialog, "txtUsername"));
    EXPECT_EQ(servers->currentText().toStdString(), "DBHOST") << "the typed text stays";

    drive::Click(dialog, "optMSAccess");
    EXPECT_EQ(drive::TextOf(dialog, "Status"), "Enter the full path and filename for an MS Access database file.");
    EXPECT_FALSE(drive::IsEnabled(dialog, "cboServer"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "btnCreate"));
    drive::Type(dialog, "txtMDBPath", file);
    EXPECT_TRUE(drive::IsEnabled(dialog, "btnCreate"));
    EXPECT_EQ(drive::TextOf(dialog, "Status"),
              "Click on 'Initialize Tables' to create new tables, or click on 'Test'.");
    ui->messageAnswers = {qm::ui::kIdYes};
    drive::Click(dialog, "btnCreate");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(drive::TextOf(dialog, "Status"), "To test the VRWS data tables, click on 'Test'.");
    drive::Click(dialog, "btnTest");
    EXPECT_EQ(drive::TextOf(dialog, "Status"), "The VRWS data tables are working.");
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 1u);
  EXPECT_EQ(StoredText("vrwsMDBPath"), file);
  EXPECT_EQ(StoredText("vrwsServer"), "DBHOST");
}

// The Reports Database tab's two-line note keeps both lines whole on every screen the tests size (at
// 1366x768 and 150 % the dialog is bounded by the screen: the page scrolls, the note is not squeezed).
TEST_F(OptionsDialogTest, TheIntegratedAuthenticationNoteKeepsBothLinesOnEveryScreen) {
  Store("vrwsProviderType", 0);
  model->Load();
  Run([&](QWidget* dialog) {
    qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"))->setCurrentIndex(kTabDatabase);
    auto* note = qobject_cast<QLabel*>(drive::Find(dialog, "lblNTAuthenticationNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }, 5000));
    QApplication::processEvents();
    EXPECT_GE(note->height(), note->fontMetrics().lineSpacing() * 2) << "the note is cut to " << note->height();
    EXPECT_GE(note->height(), note->sizeHint().height());
    // A screen smaller still: bounded as the dialog bounds itself to a screen (its least size lowered to
    // the room there), a quarter lower than it asks for.
    const QSize wanted = dialog->sizeHint();
    dialog->setMinimumSize(1, 1);
    dialog->resize(wanted.width(), wanted.height() * 3 / 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->height() == wanted.height() * 3 / 4; }, 5000));
    QApplication::processEvents();
    EXPECT_GE(note->height(), note->sizeHint().height()) << "squeezed: the note is cut to " << note->height();
    drive::Click(dialog, "cmdCancel");
  });
}

// On a virtual X server: the Reports Database tab with a server database, complete, and its hint.
TEST_F(OptionsDialogTest, XvfbScreenshotOfTheServerDatabaseTab) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  Store("vrwsProviderType", 0);
  Store("vrwsServer", std::string("db.example.com,5432"));
  Store("vrwsIntegratedSecurity", 0);
  Store("vrwsUsername", std::string("reports"));
  Store("vrwsDatabase", std::string("reports"));
  Store("vrwsTableOwner", std::string("vn"));
  Store("vrwsPassword", std::string("not shown"));
  model->Load();
  std::string saved;
  Run([&](QWidget* dialog) {
    qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"))->setCurrentIndex(kTabDatabase);
    QTest::qWait(200);
    EXPECT_EQ(drive::TextOf(dialog, "Status"),
              "Click on 'Initialize Tables' to create new tables, or click on 'Test'.");
    saved = drive::SaveScreenshot(dialog, "options-database-server");
    drive::Click(dialog, "cmdCancel");
  });
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(std::filesystem::file_size(saved), 1000u) << saved;
}

}  // namespace
}  // namespace qm::editor::testing
