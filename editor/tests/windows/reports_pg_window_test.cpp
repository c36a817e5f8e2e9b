// The Reports Database tab driven as an administrator would, offscreen, against the private
// PostgreSQL server of the database tests: the ODBC driver is chosen from the drivers the driver
// manager lists, beside the server fields, and Initialize creates the reports tables on that server.
#include "editor/tests/options_fixture.h"
#include "editor/windows/options_dialog.h"
#include "platform/db/db.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

class ReportsPgWindowTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    env_ = qm::db::testing::readPgEnv();
    ASSERT_TRUE(env_.ok) << "no server env in " << QM_TEST_BINARY_DIR << "/pg/env";
    qm::db::ErrorList errors;
    admin_ = qm::db::openConnection("Provider=ODBC;" + env_.odbc(), errors);
    ASSERT_TRUE(admin_) << errors.text();
    ASSERT_TRUE(admin_->execute("DROP SCHEMA IF EXISTS vnwin CASCADE"));
  }
  void TearDown() override {
    if (admin_) admin_->execute("DROP SCHEMA IF EXISTS vnwin CASCADE");
    OptionsTest::TearDown();
  }
  std::int64_t Tables() {
    std::vector<qm::db::Row> rows;
    if (!admin_->query("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'vnwin'", {}, rows) ||
        rows.empty())
      return -1;
    const auto* number = std::get_if<std::int64_t>(&rows[0][0]);
    return number ? *number : -1;
  }

  qm::db::testing::PgEnv env_;
  std::unique_ptr<qm::db::Connection> admin_;
};

// Types into an editable combo box's edit, as the user would.
bool TypeInCombo(QWidget* window, const char* name, const std::string& text) {
  auto* combo = qobject_cast<QComboBox*>(drive::Find(window, name));
  if (!combo || !combo->lineEdit()) return false;
  combo->lineEdit()->selectAll();
  combo->lineEdit()->del();
  combo->lineEdit()->insert(QString::fromStdString(text));
  return true;
}

TEST_F(ReportsPgWindowTest, ThePostgreSQLDriverChosenInTheTabCreatesTheTables) {
  model->Load();
  bool shown = false;
  drive::WhenModal([&](QWidget* dialog) {
    shown = true;
    auto* tabs = qobject_cast<QTabWidget*>(drive::Find(dialog, "SSTabOptions"));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(kTabDatabase);
    QTest::qWait(20);
    drive::Click(dialog, "optSQLServer");
    ASSERT_TRUE(TypeInCombo(dialog, "cboServer", env_.host + "," + env_.port));
    // The drivers offered are the driver manager's; the default is the SQL Server driver.
    auto* drivers = qobject_cast<QComboBox*>(drive::Find(dialog, "cboDriver"));
    ASSERT_NE(drivers, nullptr) << "a driver box beside the server fields";
    EXPECT_TRUE(drivers->isEnabled());
    EXPECT_EQ(drivers->currentText().toStdString(), "FreeTDS");
    const std::vector<std::string> listed = drive::EntriesOf(dialog, "cboDriver");
    EXPECT_EQ(listed, qm::db::installedOdbcDrivers());
    ASSERT_NE(std::find(listed.begin(), listed.end(), "PostgreSQL Unicode"), listed.end());
    ASSERT_TRUE(drive::Choose(dialog, "cboDriver", "PostgreSQL Unicode"));
    ASSERT_TRUE(drive::Type(dialog, "txtUsername", env_.user));
    ASSERT_TRUE(drive::Type(dialog, "txtPassword", env_.password));
    ASSERT_TRUE(TypeInCombo(dialog, "cboDatabase", env_.database));
    ASSERT_TRUE(drive::Type(dialog, "txtOwner", "vnwin"));
    ui->ClearCalls();
    ui->messageAnswers = {qm::ui::kIdYes};
    drive::Click(dialog, "btnCreate");
    const auto boxes = Messages();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].message.title, "Create the data tables to store the statistics?");
    for (std::size_t i = 1; i < boxes.size(); ++i)
      ADD_FAILURE() << boxes[i].message.title << ": " << boxes[i].message.text;
    EXPECT_EQ(Tables(), 6) << "three tables and three views, made through the chosen driver";
    ui->ClearCalls();
    drive::Click(dialog, "cmdOK");
  });
  ShowOptionsDialog(*model);
  EXPECT_TRUE(shown) << "the options dialog opened";
  EXPECT_EQ(StoredText("vrwsOdbcDriver"), "PostgreSQL Unicode");
  EXPECT_EQ(StoredText("vrwsTableOwner"), "vnwin");
}

}  // namespace
}  // namespace qm::editor::testing
