// The main of every window test: a QApplication on the offscreen platform with one 1280x800 screen at
// 144 DPI (unless the runner chose another platform, as the Xvfb runner and the large-font run do), then
// the tests. Every window the tests show is checked for cut texts, overlapping controls and its place on
// the screen (QM_FIT_CHECK=0 leaves that out). QM_FONT_SCALE=1.5 makes the application's font half as
// large again, as a large-font setting does. Qt's own settings (the file dialog's folder history) go to
// a folder of the run's own, not to the user's: runs side by side do not read each other's.
#include "platform/ui/qt/testing/window_fit.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" QM_TEST_SCREENS "/screen_144dpi.json", 1);
  std::string config = (std::filesystem::temp_directory_path() / "qm-window-config-XXXXXX").string();
  if (!::mkdtemp(config.data())) config.clear();
  if (!config.empty()) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    if (const char* scale = std::getenv("QM_FONT_SCALE"); scale && std::atof(scale) > 0) {
      QFont font = QApplication::font();
      font.setPointSizeF(font.pointSizeF() * std::atof(scale));
      QApplication::setFont(font);
    }
    if (const char* check = std::getenv("QM_FIT_CHECK"); !check || std::string(check) != "0")
      qm::ui::testing::CheckEveryWindowShown();
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  if (!config.empty()) std::filesystem::remove_all(config, ignored);
  return result;
}
