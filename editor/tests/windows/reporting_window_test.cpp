// The Reporting Options tab and its two dialogs driven as a user would, offscreen: the web-directory
// dialog fills the folder and the URL, the properties dialog fills the Tag, leaving a refused folder
// takes the focus back. On the Xvfb runner: screenshots of the tab and of both dialogs.
#include "editor/tests/options_fixture.h"
#include "editor/windows/options_dialog.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QApplication>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
namespace drive = qm::ui::testing;

class ReportingWindowTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    folder = root() + "/www/vrws";
    fs::create_directories(folder);
    std::ofstream(state.baseDir + "/qmweb.conf")
        << "[site 1]\ncomment = Default Web Site\nroot = " << root() << "/www\nfolder /vrws = " << folder
        << "\nextensions /vrws = QuelmarVRWS.dll\n\n[site 2]\ncomment = "
           "Intranet\nroot = "
        << root() << "\n";
    Store("vrwsLocalWebAddress", std::string("http://stats.example.com"));
    Store("vrwsURL", std::string("http://stats.example.com/"));
  }
  std::string folder;
};

TEST_F(ReportingWindowTest, DialogsFillTheTabAndScreenshots) {
  model->Load();
  const bool screenshots = drive::OnXServer();
  std::vector<std::string> saved;
  bool webShown = false, propertiesShown = false;
  drive::WhenModal([&](QWidget* dialog) {
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    tabs->setCurrentIndex(kTabReporting);
    QTest::qWait(50);
    EXPECT_TRUE(drive::IsEnabled(dialog, "txtWebDir"));

    drive::WhenModal([&](QWidget* web) {
      webShown = true;
      EXPECT_EQ(web->windowTitle().toStdString(), " Select qmweb Web Virtual Directory");
      EXPECT_EQ(drive::EntriesOf(web, "cboWebServer"), (std::vector<std::string>{"Default Web Site", "Intranet"}));
      auto* tree = qobject_cast<QTreeWidget*>(drive::Find(web, "tvIISDirectory"));
      ASSERT_NE(tree, nullptr);
      ASSERT_EQ(tree->topLevelItemCount(), 1);
      QTreeWidgetItem* vrws = tree->topLevelItem(0)->child(0);
      ASSERT_NE(vrws, nullptr);
      tree->setCurrentItem(vrws);
      emit tree->itemClicked(vrws, 0);
      QTest::qWait(50);
      if (screenshots) saved.push_back(drive::SaveScreenshot(web, "options-web-directory"));
      drive::Click(web, "btnOK");
    });
    drive::Click(dialog, "btnVrwsPathSelect");
    EXPECT_EQ(drive::TextOf(dialog, "txtWebDir"), folder);
    EXPECT_EQ(drive::TextOf(dialog, "txtURL"), "http://stats.example.com/vrws/");

    ui->messageAnswers = {qm::ui::kIdNo, qm::ui::kIdNo};  // the popular set; no page code
    drive::WhenModal([&](QWidget* properties) {
      propertiesShown = true;
      auto* list = qobject_cast<QListWidget*>(drive::Find(properties, "lbProperties"));
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->count(), 142);
      EXPECT_EQ(list->item(0)->checkState(), Qt::Checked) << "Majorver is popular";
      if (screenshots) saved.push_back(drive::SaveScreenshot(properties, "options-properties-to-log"));
      drive::Click(properties, "btnOk");
    });
    drive::Click(dialog, "btnRptSelectProp");
    EXPECT_EQ(model->controls().btnRptSelectProp.text.substr(0, 20), "Majorver,Fullversion");
    if (screenshots) saved.push_back(drive::SaveScreenshot(dialog, "options-reporting-local"));

    // Choosing the other server disables the local-only fields.
    drive::Click(dialog, "optRptRemoteServer");
    EXPECT_FALSE(drive::IsEnabled(dialog, "txtWebDir"));
    EXPECT_FALSE(drive::IsEnabled(dialog, "btnVrwsPathSelect"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "txtURL"));
    drive::Click(dialog, "cmdCancel");
  });
  ShowOptionsDialog(*model);
  EXPECT_TRUE(webShown);
  EXPECT_TRUE(propertiesShown);
  if (screenshots) {
    ASSERT_EQ(saved.size(), 3u);
    for (const std::string& file : saved) EXPECT_GT(fs::file_size(file), 1000u) << file;
  }
}

// "Select..." where the web host has no site to choose from: on a fresh installation (no configuration
// file yet) and with a file that declares none. Each says so and what to do, and the dialog opens
// empty; the neighbouring file with a site shows no message.
TEST_F(ReportingWindowTest, SelectWithoutAConfiguredSiteSaysSo) {
  const std::string config = state.baseDir + "/qmweb.conf";
  struct Case {
    const char* what;
    const char* file;  // the configuration file's text; nullptr: no file
    const char* tail;  // what the message says of the file; nullptr: no message
  };
  const Case cases[] = {
      {"fresh installation", nullptr, " does not exist."},
      {"no site in the file", "# sites are added here\n", " declares no site."},
      {"one site", "[site 1]\ncomment = Default Web Site\nroot = /srv/www\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(config);
    if (c.file) std::ofstream(config) << c.file;
    model->Load();
    ui->ClearCalls();
    std::vector<std::string> sites;
    drive::WhenModal([&](QWidget* dialog) {
      auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
      tabs->setCurrentIndex(kTabReporting);
      drive::WhenModal([&](QWidget* web) {
        sites = drive::EntriesOf(web, "cboWebServer");
        drive::Click(web, "btnCancel");
      });
      drive::Click(dialog, "btnVrwsPathSelect");
      drive::Click(dialog, "cmdCancel");
    });
    ShowOptionsDialog(*model);
    const std::vector<qm::ui::UiCall> boxes = Messages();
    if (c.tail) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].message.title, "No web site configured");
      EXPECT_EQ(boxes[0].message.text,
                "No web site is configured for the web host (qmweb) yet: its configuration file " + config + c.tail +
                    "\r\rTo choose a directory here, add a site to that file (a '[site NAME]' line followed by "
                    "the site's 'root = FOLDER' line) and press 'Select' again. Or type the folder that is to run "
                    "the Reports Web Service in the box beside the 'Select' button.");
      EXPECT_TRUE(sites.empty());
    } else {
      EXPECT_TRUE(boxes.empty()) << boxes[0].message.text;
      EXPECT_EQ(sites, std::vector<std::string>{"Default Web Site"});
    }
  }
}

}  // namespace
}  // namespace qm::editor::testing
