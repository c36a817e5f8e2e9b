// Windows on the screen they open on, whatever its size: the main window restoring a size and place
// saved on a larger screen, and the hit tester. The window tests run on a 1280x800 screen and again on a
// 1366x768 one at 150% (the .small_screen run), where the screen has room for 911x512 of the windows'
// own pixels; every window shown is also checked by the harness (window_fit).
#include "editor/documents/hit_tester.h"
#include "editor/shell/main_window_controller.h"
#include "editor/tests/edit_window_fixture.h"
#include "editor/tests/shell_fixture.h"
#include "editor/windows/hit_tester_window.h"
#include "editor/windows/main_window.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qm::editor::testing {
namespace {

// Whether `window`, its frame included, lies inside the available area of its screen.
::testing::AssertionResult InsideItsScreen(QWidget* window) {
  const QRect area = window->screen()->availableGeometry(), frame = window->frameGeometry();
  if (area.contains(frame)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << window->objectName().toStdString() << ": frame " << frame.width() << "x"
                                       << frame.height() << "+" << frame.x() << "+" << frame.y() << " on a screen of "
                                       << area.width() << "x" << area.height();
}

class SmallScreenTest : public ShellTest {
 protected:
  ScriptedForms forms_;
  MainWindowController commands_{session_, window_, options_, controller_, forms_};
};

// Saved on a screen larger than this one, a third of it to the right of this screen's edge: restored,
// the window fits this screen and lies on it.
TEST_F(SmallScreenTest, AWindowSavedOnALargerScreenIsRestoredInsideThisOne) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const int width = area.width() + 400, height = area.height() + 300;
  {
    QSettings stored(QString::fromStdString(folder_.file("settings.ini")), QSettings::IniFormat);
    stored.beginGroup("Settings");
    // Twips: 15 to the pixel.
    stored.setValue("MainLeft", QString::number((area.width() - width * 2 / 3) * 15));
    stored.setValue("MainTop", QString::number(60 * 15));
    stored.setValue("MainWidth", QString::number(width * 15));
    stored.setValue("MainHeight", QString::number(height * 15));
    stored.setValue("WinState", "0");
    stored.setValue("Horizontal", "3000");
    stored.setValue("SplitBrowser", "3000");
    stored.setValue("SplitFilter", "3000");
  }
  CMainWindow main(window_, commands_, folder_.file("settings.ini"));
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QApplication::processEvents();
  EXPECT_TRUE(InsideItsScreen(&main));
  EXPECT_LT(main.width(), width);
  EXPECT_LT(main.height(), height);
}

TEST_F(SmallScreenTest, TheHitTesterOpensInsideItsScreen) {
  FakeEditWindow edit;
  HitTester tester(session_, edit, "support@example.com");
  CHitTestWindow hitTester(tester);
  hitTester.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&hitTester));
  EXPECT_TRUE(InsideItsScreen(&hitTester));
}

}  // namespace
}  // namespace qm::editor::testing
