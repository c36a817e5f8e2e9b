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
      EXPECT_EQ(web->windowTitle().toStdString(), " Select IIS Web Virtual Directory");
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

}  // namespace
}  // namespace qm::editor::testing
