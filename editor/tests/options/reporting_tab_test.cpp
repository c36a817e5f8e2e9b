// The Reporting Options tab of the options model with scripted prompts: the web address rules, the
// folder checks, the Test button, the properties reminder, and the deployment of the service library
// into a web host folder (its failures, the event-log values, the permission offer).
#include "editor/options/properties_select.h"
#include "editor/options/web_directory_select.h"
#include "editor/tests/options_fixture.h"
#include "editor/tests/other_user.h"
#include "platform/web/config/web_config.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
using qm::ui::kIdCancel;
using qm::ui::kIdNo;
using qm::ui::kIdOk;
using qm::ui::kIdYes;

constexpr char kEventKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vantora Reports Web Service";

class ReportingTabTest : public OptionsTest {
 public:
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& call : Messages()) titles.push_back(call.message.title);
    return titles;
  }
  // A build of the service in the installation ("x64" or "x86").
  void InstallBuild(const char* which, const std::string& content) {
    fs::create_directories(state.baseDir + "/vrws/" + which);
    std::ofstream(state.baseDir + "/vrws/" + which + "/QuelmarVRWS.dll") << content;
  }
  std::string ReadFile(const std::string& path) const {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ReportingTabTest, WebAddressRules) {
  Store("vrwsURL", std::string("http://old.example.com/vrws/"));
  model->Load();
  ASSERT_EQ(model->serviceUrlPath(), "/vrws/");
  struct Case {
    const char* typed;
    const char* left;  // the box after leaving it
    bool warned;
  };
  const Case cases[] = {
      {"host", "host", false},
      {"abcdef", "abcdef", false},
      {"www.example.com", "http://www.example.com", false},
      {"HTTP://h.example", "HTTP://h.example", false},
      {"https://h/x", "https://h", true},
      {"http://h/a/b", "http://h", true},
      {"abcdef/x", "http://abcdef", true},
  };
  for (const Case& c : cases) {
    ui->ClearCalls();
    model->controls().txtWebAddress.text = c.typed;
    model->WebAddressChanged();
    EXPECT_EQ(model->controls().txtURL.text, std::string(c.typed) + "/vrws/") << "every keystroke rewrites the URL";
    ui->messageAnswers = {kIdCancel};
    model->WebAddressLeft();
    EXPECT_EQ(model->controls().txtWebAddress.text, c.left) << c.typed;
    EXPECT_EQ(model->controls().txtURL.text, std::string(c.left) + "/vrws/") << c.typed;
    EXPECT_EQ(model->URL(), model->controls().txtURL.text);
    if (c.warned) {
      ASSERT_EQ(Titles(), std::vector<std::string>{"Invalid character"}) << c.typed;
      EXPECT_EQ(Messages()[0].message.buttons, qm::ui::Buttons::OkCancel);
      EXPECT_EQ(Messages()[0].message.icon, qm::ui::Icon::Warning);
      EXPECT_EQ(Messages()[0].message.text,
                "Please do not use any '/' characters when specifying the web address of this server. This field "
                "should only contain the base web address of your web server - for example www.example.com.\r\r"
                "You should however be sure this information is present in the VN Reports Web Service URL field at "
                "the bottom of this form. The '/' character any any path specified here has been removed for you.");
    } else {
      EXPECT_TRUE(Messages().empty()) << c.typed;
    }
  }
}

TEST_F(ReportingTabTest, FolderChecks) {
  const std::string site = root() + "/site";
  fs::create_directories(site + "/sub");
  model->Load();
  model->SetVisible(true);
  struct Case {
    std::string typed;
    std::string left;
    bool keepsFocus;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"  " + site + "/ ", site, false, {"Check required permissions"}},  // trimmed; the advice once per run
      {site + "/sub/", site + "/sub", false, {}},
      {"/", "/", false, {}},
      {site + "/none", site + "/none", true, {"Directory does not exist"}},
      {"", "", false, {}},
  };
  for (const Case& c : cases) {
    ui->ClearCalls();
    model->controls().txtWebDir.text = c.typed;
    model->WebDirChanged();
    EXPECT_EQ(model->WebDir(), c.typed);
    EXPECT_EQ(model->WebDirLeft(), !c.keepsFocus) << c.typed;
    EXPECT_EQ(model->controls().txtWebDir.text, c.left) << c.typed;
    EXPECT_EQ(model->WebDir(), c.left) << c.typed;
    EXPECT_EQ(Titles(), c.titles) << c.typed;
  }
  ASSERT_TRUE(model->permissionAdviceShown());

  // The log folder: a missing one is reported, and the box is tidied all the same.
  ui->ClearCalls();
  model->controls().txtLogFileDir.text = " " + site + "/logs/ ";
  EXPECT_FALSE(model->LogDirLeft());
  EXPECT_EQ(Titles(), std::vector<std::string>{"Directory does not exist"});
  EXPECT_EQ(model->controls().txtLogFileDir.text, site + "/logs");

  // A new run: no advice after the web-directory dialog's Select, nor for the loaded folder.
  NewModel();
  model->Load();
  model->SetVisible(true);
  ui->ClearCalls();
  state.webDirectoryPicked = true;
  model->controls().txtWebDir.text = site;
  EXPECT_TRUE(model->WebDirLeft());
  state.webDirectoryPicked = false;
  model->controls().txtWebDir.text = "";
  EXPECT_TRUE(model->WebDirLeft());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ReportingTabTest, TestButton) {
  model->Load();
  struct Case {
    const char* url;
    std::vector<std::string> titles;
    const char* opened;  // nullptr: nothing opened
  };
  const Case cases[] = {
      {"", {"No URL specified"}, nullptr},
      {"http://127.0.0.1:8080/vrws", {"Attempting test"}, "http://127.0.0.1:8080/vrws/quelmarVRWS.dll?test"},
      {"HTTPS://stats.example.com/", {"Attempting test"}, "HTTPS://stats.example.com/quelmarVRWS.dll?test"},
      {"file:///etc/", {"Not a web address"}, nullptr},
      {"javascript:alert(1)", {"Not a web address"}, nullptr},
  };
  for (const Case& c : cases) {
    ui->ClearCalls();
    model->controls().txtURL.text = c.url;
    model->TestVRWS();
    EXPECT_EQ(Titles(), c.titles) << c.url;
    const auto opened = ui->CallsOf(qm::ui::UiCallKind::OpenUrl);
    if (c.opened) {
      ASSERT_EQ(opened.size(), 1u) << c.url;
      EXPECT_EQ(opened[0].text, c.opened);
    } else {
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
  EXPECT_EQ(model->controls().txtURL.text, "javascript:alert(1)/") << "the slash is added before the test";
  // The box names this system's web host, not another web server.
  ui->ClearCalls();
  model->controls().txtURL.text = "http://127.0.0.1:8080/vrws/";
  model->TestVRWS();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.text,
            "Vantora will now attempt to communicate with the Reports Web service through your browser.\r\rIf you "
            "receive a 404 Not Found error then correct the VN Reports Web Service URL setting on the form.  If you "
            "receive a different error make sure that your qmweb web host is running on the server running the VN "
            "Reports Web Service.\r\rNote: If you make any changes to the report settings after performing this test "
            "you must restart the qmweb web host in order for those changes to be recognized.");
  // A changed database setting: save first, nothing opened.
  ui->ClearCalls();
  model->controls().txtUsername.text = "someone";
  model->DatabaseEdited();
  model->controls().txtURL.text = "http://h/";
  model->TestVRWS();
  EXPECT_EQ(Titles(), std::vector<std::string>{"Pending changes must be saved before testing"});
  EXPECT_TRUE(ui->CallsOf(qm::ui::UiCallKind::OpenUrl).empty());
}

TEST_F(ReportingTabTest, PropertiesReminderOncePerRunAndTheScriptingOffer) {
  state.propertiesReminderShown = false;
  model->Load();
  EXPECT_FALSE(model->verifyRptPropertiesSelected()) << "URL unchanged: not due";
  EXPECT_TRUE(Messages().empty());
  model->controls().txtURL.text = "http://h/vrws/";
  ui->messageAnswers = {kIdNo};
  EXPECT_FALSE(model->verifyRptPropertiesSelected());
  ASSERT_EQ(Titles(), std::vector<std::string>{"No properties selected"});
  EXPECT_EQ(Messages()[0].message.helpTopic, 883);
  EXPECT_FALSE(model->verifyRptPropertiesSelected()) << "once per run";
  EXPECT_EQ(Messages().size(), 1u);

  // The properties dialog chooses; the generator is offered with the Tag and the URL.
  std::string generated;
  model->reportingWindows().properties = [](PropertiesSelect& dialog) {
    dialog.Form_Load();
    dialog.btnOk_Click();
  };
  model->reportingWindows().codeGenerator = [&](const std::string& properties, const std::string& url) {
    generated = properties + " @ " + url;
  };
  ui->ClearCalls();
  ui->messageAnswers = {kIdNo, kIdYes};  // the popular set; then Yes to the code
  model->RptSelectProp();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Property recommendation", "Scripting required"}));
  EXPECT_TRUE(model->reportSettingsChanged());
  EXPECT_EQ(generated.substr(0, 20), "Majorver,Fullversion");
  EXPECT_TRUE(generated.ends_with(" @ http://h/vrws/"));
  // An empty URL: the location first.
  model->controls().txtURL.text = " ";
  ui->ClearCalls();
  ui->messageAnswers = {kIdYes, kIdOk};
  model->RptSelectProp();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Scripting required", "Vantora"}));
}

class DeploymentTest : public ReportingTabTest {
 public:
  void SetUp() override {
    ReportingTabTest::SetUp();
    webDir = root() + "/www/vrws";
    fs::create_directories(webDir);
    config = state.baseDir + "/qmweb.conf";
    std::ofstream(config) << "[site 1]\ncomment = Default Web Site\nroot = " << root()
                          << "/www\nfolder /vrws = " << webDir << "\n";
    model->Load();
  }
  bool Deployed() const { return fs::exists(webDir + "/QuelmarVRWS.dll"); }
  bool FolderRunsService() const {
    std::string error;
    auto parsed = webconfig::LoadWebConfig(config, error);
    return !parsed->sites[0].Folder("/vrws")->extensions.empty();
  }
  std::string webDir, config;
};

TEST_F(DeploymentTest, CopiesTheBuildWritesTheEventSourceAndOffersThePermission) {
  InstallBuild("x64", "build 64");
  model->controls().txtWebDir.text = webDir;
  ui->messageAnswers = {kIdYes};  // allow the service in the folder
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(Titles(), std::vector<std::string>{"Allow the Reports Web Service"}) << "one build: no question";
  EXPECT_EQ(ReadFile(webDir + "/QuelmarVRWS.dll"), "build 64");
  EXPECT_TRUE(FolderRunsService());
  const std::string target = webDir + "/QuelmarVRWS.dll";
  EXPECT_EQ(qm::registry::readString(qm::registry::Hive::LocalMachine, kEventKey, "EventMessageFile"), target);
  EXPECT_EQ(qm::registry::readString(qm::registry::Hive::LocalMachine, kEventKey, "CategoryMessageFile"), target);
  EXPECT_EQ(qm::registry::readDword(qm::registry::Hive::LocalMachine, kEventKey, "TypesSupported"), 7u);
  EXPECT_EQ(qm::registry::readDword(qm::registry::Hive::LocalMachine, kEventKey, "CategoryCount"), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(webDir), fs::directory_iterator()), 1) << "no temporary left";

  // The same folder again: nothing. Both builds: the question, No takes the 32-bit one.
  ui->ClearCalls();
  ASSERT_TRUE(model->Ok());
  EXPECT_TRUE(Messages().empty());
  InstallBuild("x86", "build 32");
  const std::string other = root() + "/www";
  model->controls().txtWebDir.text = other;
  ui->messageAnswers = {kIdNo, kIdNo};
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(Titles(), (std::vector<std::string>{"64 bit or 32 bit version", "Allow the Reports Web Service"}));
  EXPECT_EQ(ReadFile(other + "/QuelmarVRWS.dll"), "build 32");
  EXPECT_EQ(qm::registry::readString(qm::registry::Hive::LocalMachine, kEventKey, "EventMessageFile"),
            other + "/QuelmarVRWS.dll");
}

// The service moved into a folder of another site takes that site's address; another folder of the
// same site keeps the address it had.
TEST_F(DeploymentTest, AFolderOfAnotherSiteGivesTheServiceThatSitesAddress) {
  const std::string other = root() + "/two/reports", same = root() + "/www/vrws2";
  fs::create_directories(other);
  fs::create_directories(same);
  std::ofstream(config) << "[site 1]\nport = 8080\nroot = " << root() << "/www\nfolder /vrws = " << webDir
                        << "\nfolder /vrws2 = " << same << "\n\n[site 2]\nport = 8181\nroot = " << root()
                        << "/two\nfolder /reports = " << other << "\n";
  Store("vrwsInstallPath", webDir);
  Store("vrwsLocalWebAddress", std::string("http://localhost:8080"));
  Store("vrwsURL", std::string("http://localhost:8080/vrws/"));
  model->Load();
  struct Case {
    std::string folder, urlPath, address;
  } cases[] = {{same, "/vrws2/", "http://localhost:8080"}, {other, "/reports/", "http://localhost:8181"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    model->reportingWindows().webDirectory = [&](WebDirectorySelect& dialog) {
      dialog.m_sInstallDir = c.folder;
      dialog.m_sVirtualPath = c.urlPath;
      dialog.m_bCancel = false;
    };
    model->VrwsPathSelect();
    EXPECT_EQ(model->controls().txtWebAddress.text, c.address);
    EXPECT_EQ(model->controls().txtURL.text, c.address + c.urlPath);
    model->Load();  // back in the first site's folder
  }
}

TEST_F(DeploymentTest, FailuresAreReportedAndTheNextOkTriesAgain) {
  // No build at all: the message, nothing copied, no event source, and the address and folder of the
  // last deployment stay: pages are never sent to a service that is not there.
  const std::optional<std::string> urlBefore = StoredText("vrwsURL"), folderBefore = StoredText("vrwsInstallPath");
  model->controls().txtWebDir.text = webDir;
  model->controls().txtURL.text = "http://localhost/vrws/";
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredText("vrwsURL").value_or(""), urlBefore.value_or(""));
  EXPECT_EQ(StoredText("vrwsInstallPath").value_or(""), folderBefore.value_or(""));
  ASSERT_EQ(Titles(), (std::vector<std::string>{"New settings", "Vantora Reports Web Service DLL not found"}));
  EXPECT_EQ(Messages()[1].message.icon, qm::ui::Icon::Error);
  EXPECT_EQ(Messages()[1].message.text,
            "Could not find " + state.baseDir + "/vrws/x86/QuelmarVRWS.dll for copying into " + webDir +
                ".  This file is required to run the Reports Service on this machine.  Try reinstalling Vantora or "
                "contact Quelmar support for assistance.");
  EXPECT_FALSE(Deployed());
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kEventKey));
  EXPECT_FALSE(FolderRunsService());

  // The remote option deploys nothing, whatever the folder holds.
  InstallBuild("x64", "build 64");
  model->controls().txtWebDir.text = webDir;
  ui->ClearCalls();
  model->ChooseRemoteServer(true);
  ASSERT_TRUE(model->Ok());
  EXPECT_FALSE(Deployed());
  EXPECT_EQ(Titles(), std::vector<std::string>{"New settings"}) << "only the restart note";
  model->ChooseRemoteServer(false);

  // A folder this account may not write: the reason; the next OK tries again.
  ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root() + "/www").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(webDir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(state.baseDir.c_str(), 0755), 0);
  auto refusedCopy = [&]() -> int {
    ui->ClearCalls();
    model->CopyVRWS();
    if (Titles() != std::vector<std::string>{"Error copying Vantora Reports Web Service DLL"}) return 2;
    const std::string expected = "Error #70 [Permission denied] trying to copy " + state.baseDir +
                                 "/vrws/x64/QuelmarVRWS.dll.  This file is required to run the Reports Service on "
                                 "this machine.  The most likely cause is that you are running under Vista or "
                                 "Windows Server 2008 with UAC but without Administrative privileges. To correct the "
                                 "issue, please exit this application and relaunch it by choosing to Run As "
                                 "Administrator.";
    if (Messages()[0].message.text != expected) return 3;
    if (Deployed()) return 4;
    return 0;
  };
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(webDir.c_str(), 0555), 0);
  }
  EXPECT_EQ(AsOtherUser(refusedCopy), 0) << "2: titles, 3: text, 4: copied";
  ASSERT_EQ(::chmod(webDir.c_str(), 0755), 0);
  if (::geteuid() == 0) {
    // This process's model did not see the child's failure: play it here with a folder that is a
    // file's place taken by a directory of the library's name.
    fs::create_directories(webDir + "/QuelmarVRWS.dll/x");
    ui->ClearCalls();
    model->CopyVRWS();
    ASSERT_EQ(Titles(), std::vector<std::string>{"Error copying Vantora Reports Web Service DLL"});
    EXPECT_NE(Messages()[0].message.text.find("Please contact Quelmar support"), std::string::npos);
    fs::remove_all(webDir + "/QuelmarVRWS.dll");
  }
  // The next OK, with the same folder, deploys.
  ui->ClearCalls();
  ui->messageAnswers = {kIdOk, kIdNo};
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(ReadFile(webDir + "/QuelmarVRWS.dll"), "build 64");
  EXPECT_EQ(Titles(), (std::vector<std::string>{"New settings", "Allow the Reports Web Service"}));
}

}  // namespace
}  // namespace qm::editor::testing
