// The Reporting Options tab against the real web host (qmweb, serving from its configuration file)
// over loopback, with the embedded reports database that the Reports Database tab initialised: a
// folder of the running host is chosen in the web-directory dialog and allowed to run the service,
// the properties are recommended, OK deploys the service library; Test opens the service's test page,
// and a page's beacon lands as a row with the chosen properties. A second deployment while hits run
// loses none of them.
#include "editor/options/properties_select.h"
#include "editor/tests/installed_service_fixture.h"
#include "editor/options/web_directory_select.h"
#include "platform/db/db.h"
#include "editor/tests/qmweb_process.h"
#include "platform/web/tests/http_test_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
using qm::ui::kIdNo;
using qm::ui::kIdOk;
using qm::ui::kIdYes;

class ReportingRoundTrip : public InstalledServiceTest {
 protected:
  void SetUp() override {
    InstalledServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database = root() + "/db/VNReports.db";
    site = root() + "/site";
    serviceDir = root() + "/vrws-folder";
    fs::create_directories(site);
    fs::create_directories(serviceDir);
    std::ofstream(site + "/logdata.asp") << "<%@ LANGUAGE=\"JScript\" %>\n"
                                            "<% var bo = Server.CreateObject(\"Quelmar.browserObj\");\n"
                                            "bo.LogData(0, \"round trip\", \"\", \"\", \"\", \"\", 1); %>\n";
    config = state.baseDir + "/qmweb.conf";
    std::ofstream(config) << "[site 1]\ncomment = Default Web Site\nport = 0\nroot = " << site
                          << "\nfolder /vrws = " << serviceDir << "\n";
    host.StartConfigured(config, root() + "/qmweb.err");
  }
  // Waits (boundedly) until `target` answers 200.
  bool AnswersSoon(const std::string& target) const {
    for (int i = 0; i < 200; ++i) {
      if (Get(target) == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The Reports Database tab: a new SQLite file, initialised and tested.
  void InitializeDatabase() {
    model->ChooseAccess(true);
    model->controls().txtMDBPath.text = database;
    model->MdbPathEdited();
    ui->messageAnswers = {kIdYes};
    model->Initialize();
    model->TestSettings();
    ui->ClearCalls();
  }

  // Chooses this server, the folder /vrws in the web-directory dialog (allowing the service there),
  // and the recommended properties.
  void ChooseLocation() {
    model->ChooseRemoteServer(false);
    model->controls().txtWebAddress.text = "http://127.0.0.1:" + std::to_string(host.port());
    model->WebAddressChanged();
    model->WebAddressLeft();
    model->reportingWindows().webDirectory = [](WebDirectorySelect& dialog) {
      dialog.Form_Load();
      for (std::size_t i = 0; i < dialog.tvIISDirectory.nodes.size(); ++i)
        if (dialog.tvIISDirectory.nodes[i].key == "vrws") dialog.tvIISDirectory.selected = static_cast<int>(i);
      dialog.tvIISDirectory_Click();
      dialog.btnOK_Click();
    };
    ui->messageAnswers = {kIdYes};  // execute permissions: Yes
    model->VrwsPathSelect();
    model->reportingWindows().properties = [](PropertiesSelect& dialog) {
      dialog.Form_Load();
      dialog.btnOk_Click();
    };
    ui->messageAnswers = {kIdNo, kIdNo};  // the popular set; no page code
    model->RptSelectProp();
  }

  // What the host wrote to its standard error so far.
  std::string HostLog() const {
    std::ifstream in(root() + "/qmweb.err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string site, serviceDir, config;
  std::string database;
};

TEST_F(ReportingRoundTrip, ChooseAllowRecommendOkThenTestAndABeacon) {
  model->Load();
  model->Activate();
  InitializeDatabase();
  ChooseLocation();
  EXPECT_EQ(model->controls().txtWebDir.text, serviceDir);
  EXPECT_EQ(model->controls().txtURL.text, "http://127.0.0.1:" + std::to_string(host.port()) + "/vrws/");
  EXPECT_EQ(model->controls().btnRptSelectProp.text.substr(0, 20), "Majorver,Fullversion");
  ui->ClearCalls();
  ui->messageAnswers = {kIdOk};
  ASSERT_TRUE(model->Ok());

  // The library in the folder, the event source, and the host serving it there after its reload.
  EXPECT_TRUE(fs::exists(serviceDir + "/QuelmarVRWS.dll"));
  EXPECT_EQ(qm::registry::readString(qm::registry::Hive::LocalMachine,
                                     "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vantora Reports "
                                     "Web Service",
                                     "EventMessageFile"),
            serviceDir + "/QuelmarVRWS.dll");
  ASSERT_TRUE(AnswersSoon("/vrws/quelmarVRWS.dll?test"));
  EXPECT_NE(Get("/quelmarVRWS.dll?test"), 200) << "only in the folder allowed to run it";

  // Test: the opener stand-in fetches what the button opens.
  ui->ClearCalls();
  model->TestVRWS();
  const auto opened = ui->CallsOf(qm::ui::UiCallKind::OpenUrl);
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(host.port());
  ASSERT_EQ(opened[0].text.rfind(prefix, 0), 0u) << opened[0].text;
  std::string testPage;
  EXPECT_EQ(Get(opened[0].text.substr(prefix.size()), &testPage), 200);
  EXPECT_FALSE(testPage.empty());

  // A page's beacon: the image the page writes, fetched as a browser would.
  std::string page;
  ASSERT_EQ(Get("/logdata.asp", &page), 200);
  const std::size_t at = page.find(prefix + "/vrws/quelmarVRWS.dll?");
  ASSERT_NE(at, std::string::npos) << page;
  std::string beacon = page.substr(at + prefix.size());
  beacon = beacon.substr(0, beacon.find('"'));
  for (std::size_t amp; (amp = beacon.find("&amp;")) != std::string::npos;) beacon.replace(amp, 5, "&");
  EXPECT_NE(beacon.find("brow="), std::string::npos) << beacon;
  // The recommended set's values ride in it, one pair each, but for the values only a client test
  // measures: this page runs none, so those are left out and the row keeps nothing for them.
  EXPECT_GE(std::count(beacon.begin(), beacon.end(), '&'), 30) << beacon;
  for (const char* unmeasured : {"&vnsw=", "&vnsh=", "&vncd=", "&vntz=", "&vnlu="})
    EXPECT_EQ(beacon.find(unmeasured), std::string::npos) << unmeasured << " in " << beacon;
  EXPECT_EQ(Get(beacon), 200);
  host.Stop();  // the service stores what it queued

  qm::db::ErrorList errors;
  auto connection = qm::db::openConnection("Provider=SQLite;Data Source=" + database, errors);
  ASSERT_TRUE(connection) << errors.text();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(connection->query("SELECT brow, vnud FROM VNS", {}, rows)) << connection->errors().text();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], qm::db::Value("Firefox"));
  EXPECT_EQ(rows[0][1], qm::db::Value("round trip"));
}

TEST_F(ReportingRoundTrip, ASecondDeploymentWhileHitsRunLosesNone) {
  model->Load();
  model->Activate();
  InitializeDatabase();
  ChooseLocation();
  ui->messageAnswers = {kIdOk};
  ASSERT_TRUE(model->Ok());
  ASSERT_TRUE(AnswersSoon("/vrws/quelmarVRWS.dll?test"));

  std::atomic<bool> done{false};
  std::atomic<int> sent{0}, failed{0};
  std::map<int, int> failures;  // status -> count, written by the hits thread only
  std::thread hits([&] {
    while (!done.load() && sent.load() < 4000) {
      const int status = Get("/vrws/quelmarVRWS.dll?brow=Loop&u=" + std::to_string(sent.load()));
      ++sent;
      if (status != 200) {
        ++failed;
        ++failures[status];
      }
    }
  });
  while (sent.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Another folder, then back: each OK with a changed folder deploys again and the host reloads.
  const std::string other = root() + "/other";
  fs::create_directories(other);
  for (const std::string& folder : {other, serviceDir}) {
    model->controls().txtWebDir.text = folder;
    ui->messageAnswers = {kIdOk, kIdNo};  // the restart note; do not allow the other folder
    ASSERT_TRUE(model->Ok());
    const int before = sent.load();
    while (sent.load() < before + 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  hits.join();
  std::string statuses;
  for (const auto& [status, count] : failures) statuses += " " + std::to_string(count) + "x" + std::to_string(status);
  EXPECT_EQ(failed.load(), 0) << "of " << sent.load() << ", status count:" << statuses << "\nthe host's log:\n"
                              << HostLog();
  EXPECT_TRUE(host.Running());
  // The copy in the folder the host does not serve stayed while the service did not answer from
  // there; moving back, where it answers, retired it.
  EXPECT_FALSE(fs::exists(other + "/QuelmarVRWS.dll"));
  EXPECT_TRUE(fs::exists(serviceDir + "/QuelmarVRWS.dll"));
  host.Stop();

  qm::db::ErrorList errors;
  auto connection = qm::db::openConnection("Provider=SQLite;Data Source=" + database, errors);
  ASSERT_TRUE(connection) << errors.text();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(connection->query("SELECT COUNT(*) FROM VNS WHERE brow='Loop'", {}, rows));
  EXPECT_EQ(rows[0][0], qm::db::Value(std::int64_t{sent.load()}));
}

}  // namespace
}  // namespace qm::editor::testing
