// The main of every window test: a QApplication on the offscreen platform with one 1280x800 screen at
// 144 DPI (unless the runner chose another platform, as the Xvfb runner and the large-font run do), then
// the tests. Every window the tests show is checked for cut texts, overlapping controls and its place on
// the screen (QM_FIT_CHECK=0 leaves that out). QM_FONT_SCALE=1.5 makes the application's font half as
// large again, as a large-font setting does.
#include "platform/ui/qt/testing/window_fit.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" QM_TEST_SCREENS "/screen_144dpi.json", 1);
  QApplication app(argc, argv);
  if (const char* scale = std::getenv("QM_FONT_SCALE"); scale && std::atof(scale) > 0) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * std::atof(scale));
    QApplication::setFont(font);
  }
  if (const char* check = std::getenv("QM_FIT_CHECK"); !check || std::string(check) != "0")
    qm::ui::testing::CheckEveryWindowShown();
  return RUN_ALL_TESTS();
}
