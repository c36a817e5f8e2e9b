// The administrator's settings driven through the real options dialog, offscreen, and checked where
// they take effect: in pages served by the real web host (qmweb) with the detection component, and in
// the reports service inside it.
#include "editor/tests/installed_service_fixture.h"
#include "editor/windows/options_dialog.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/web/tests/http_test_client.h"

#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
namespace drive = qm::ui::testing;

class AdministrationWindowTest : public InstalledServiceTest {
 protected:
  void SetUp() override {
    InstalledServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    site = root() + "/site";
    fs::create_directories(site);
    std::ofstream(site + "/browser.asp") << "<%@ LANGUAGE=\"JScript\" %>\n"
                                            "<% var bo = Server.CreateObject(\"Quelmar.browserObj\");\n"
                                            "Response.Write(\"browser=\" + bo.Browser); %>\n";
    config = state.baseDir + "/qmweb.conf";
    WriteConfig("");
  }
  void WriteConfig(const std::string& more) {
    std::ofstream(config) << "[site 1]\ncomment = Default Web Site\nport = 0\nroot = " << site << "\n" << more;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Shows the options dialog modally on `tab` with `play` acting as the user; the dialog's result.
  int Run(int tab, const std::function<void(QWidget*)>& play) {
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
      ASSERT_NE(tabs, nullptr);
      tabs->setCurrentIndex(tab);
      QTest::qWait(20);
      play(dialog);
    });
    const int result = ShowOptionsDialog(*model);
    EXPECT_TRUE(played) << "the options dialog opened";
    return result;
  }

  std::string site, config;
};

TEST_F(AdministrationWindowTest, LogFileInAMissingFolderIsRefusedAndPagesStillAnswer) {
  const std::string kept = state.baseDir + "/browsers.out";
  Store("loggingEnabled", 1);
  Store("loggingType", 2);
  Store("logFile", kept);
  model->Load();
  const std::string missing = root() + "/no-such-dir/ua.log";
  Run(kTabLogging, [&](QWidget* dialog) {
    ASSERT_TRUE(drive::Type(dialog, "txLogFile", missing));
    ui->ClearCalls();
    drive::Click(dialog, "cmdOK");
    const auto boxes = Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message.title, "Log file cannot be written");
    EXPECT_NE(boxes[0].message.text.find(missing), std::string::npos) << boxes[0].message.text;
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open for a better name";
    drive::Click(dialog, "cmdCancel");
  });
  EXPECT_EQ(StoredText("logFile"), kept);

  host.StartConfigured(config, root() + "/qmweb.err");
  std::string page;
  EXPECT_EQ(Get("/browser.asp", &page), 200) << page;
  EXPECT_NE(page.find("browser=Firefox"), std::string::npos) << page;
  host.Stop();
  std::ifstream log(kept);
  std::string line;
  EXPECT_TRUE(std::getline(log, line)) << "the component logged into the kept file";
  EXPECT_NE(line.find(kFirefoxAgent), std::string::npos) << line;
}

// OK makes the service's log folder it names, for the web host's account; the service's status page
// names the folder it logs into, and a configured folder it cannot use.
TEST_F(AdministrationWindowTest, ServiceLogFolderIsMadeAndTheStatusPageNamesIt) {
  settings.webHostAccount = "nobody";
  NewModel();
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Store("vrwsRemote", 0);
  model->Load();
  const std::string folder = state.baseDir + "/reports/logs";
  ASSERT_FALSE(fs::exists(folder));
  Run(kTabReporting, [&](QWidget* dialog) {
    EXPECT_EQ(drive::TextOf(dialog, "txtLogFileDir"), folder) << "the folder the dialog proposes";
    ui->ClearCalls();
    drive::Click(dialog, "cmdOK");
  });
  EXPECT_EQ(StoredText("vrwsLogFilePath"), folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << "OK made the folder";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, nobody->pw_uid) << "given to the web host's account";
  ASSERT_EQ(::stat((state.baseDir + "/reports").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid) << "and so is the parent OK made";

  host.Start(site);
  std::string page;
  ASSERT_EQ(Get("/quelmarVRWS.dll?test", &page), 200);
  EXPECT_NE(page.find("Log folder: " + folder), std::string::npos) << page;
  host.Stop();

  // A folder the service cannot use (nor make: its parent is a file): the page says so and where the
  // logs go instead.
  const std::string file = root() + "/plain-file";
  { std::ofstream(file) << "not a folder"; }
  const std::string gone = file + "/logs";
  Store("vrwsLogFilePath", gone);
  host.Start(site);
  ASSERT_EQ(Get("/quelmarVRWS.dll?test", &page), 200);
  EXPECT_NE(page.find("The configured log folder " + gone + " cannot be used: Not a directory. The logs go to " +
                      state.baseDir + "/logs."),
            std::string::npos)
      << page;
}

// Moving the service: the web-directory dialog allows the new folder, and Cancel leaves the host's
// configuration as it was; OK deploys into the new folder and, once the service answers there, takes
// the old copy out (its library and its mapping): the old address answers 404. The service registers
// its event source with its deployed file, not the host's private copy.
TEST_F(AdministrationWindowTest, MovingTheServiceRetiresTheOldCopyAndCancelChangesNothing) {
  const std::string oldDir = root() + "/old", newDir = root() + "/new";
  fs::create_directories(oldDir);
  fs::create_directories(newDir);
  fs::copy_file(BinDir() / "libQuelmarVRWS.so", oldDir + "/QuelmarVRWS.dll");
  WriteConfig("folder /old = " + oldDir + "\nextensions /old = QuelmarVRWS.dll\nfolder /new = " + newDir + "\n");
  host.StartConfigured(config, root() + "/qmweb.err");
  ASSERT_EQ(Get("/old/QuelmarVRWS.dll?debug"), 200);
  const std::string address = "http://127.0.0.1:" + std::to_string(host.port());
  Store("vrwsRemote", 0);
  Store("vrwsLocalWebAddress", address);
  Store("vrwsInstallPath", oldDir);
  Store("vrwsURL", address + "/old/");
  const std::string configBefore = ReadFile(config);

  // Chooses the folder /new in the web-directory dialog and allows the service there.
  auto chooseNew = [&](QWidget* dialog) {
    bool webShown = false;
    drive::WhenModal([&](QWidget* web) {
      webShown = true;
      auto* tree = qobject_cast<QTreeWidget*>(drive::Find(web, "tvIISDirectory"));
      ASSERT_NE(tree, nullptr);
      QTreeWidgetItem* chosen = nullptr;
      for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).toStdString() == "new") chosen = *it;
      ASSERT_NE(chosen, nullptr);
      tree->setCurrentItem(chosen);
      emit tree->itemClicked(chosen, 0);
      ui->messageAnswers = {qm::ui::kIdYes};  // "Execute permissions required": Yes
      drive::Click(web, "btnOK");
    });
    drive::Click(dialog, "btnVrwsPathSelect");
    EXPECT_TRUE(webShown) << "the web-directory dialog opened";
    EXPECT_EQ(drive::TextOf(dialog, "txtWebDir"), newDir);
    const auto boxes = Messages();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().message.title, "Execute permissions required");
  };

  model->Load();
  Run(kTabReporting, [&](QWidget* dialog) {
    chooseNew(dialog);
    drive::Click(dialog, "cmdCancel");
  });
  EXPECT_EQ(ReadFile(config), configBefore) << "Cancel leaves the host's configuration as it was";
  EXPECT_EQ(Get("/new/QuelmarVRWS.dll?debug"), 404);

  model->Load();
  Run(kTabReporting, [&](QWidget* dialog) {
    chooseNew(dialog);
    ui->ClearCalls();
    ui->messageAnswers = {qm::ui::kIdOk, qm::ui::kIdOk, qm::ui::kIdNo};
    drive::Click(dialog, "cmdOK");
  });
  for (const auto& box : Messages()) EXPECT_NE(box.message.title, "Earlier Reports Web Service kept");
  EXPECT_EQ(Get("/new/QuelmarVRWS.dll?debug"), 200) << "the service answers in its new folder";
  EXPECT_EQ(Get("/old/QuelmarVRWS.dll?debug"), 404) << "the old mapping is gone";
  EXPECT_FALSE(fs::exists(oldDir + "/QuelmarVRWS.dll")) << "and so is the old library";
  EXPECT_EQ(ReadFile(config).find("extensions /old"), std::string::npos) << ReadFile(config);
  EXPECT_EQ(StoredText("vrwsInstallPath"), newDir);
  EXPECT_EQ(qm::registry::readString(qm::registry::Hive::LocalMachine,
                                     "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vantora Reports "
                                     "Web Service",
                                     "EventMessageFile"),
            newDir + "/QuelmarVRWS.dll")
      << "the service, loaded by the host from a private copy, registers the deployed file";
}

}  // namespace
}  // namespace qm::editor::testing
