// The splash window and About box (frmSplash) on Qt Widgets: the logo, the product name and version
// line, and the "&Close" and "&Minimize" buttons (both hidden as designed). As the splash it shows no
// button and hides itself when minimized; as the About box it is modal with "&Close" as the default
// and the cancel button.
#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace qm::editor {

inline constexpr const char kProductNameText[] = "Vantora 14.01";
inline constexpr const char kVersionText[] = "Version";

class CSplashWindow : public QDialog {
 public:
  explicit CSplashWindow(QWidget* parent = nullptr);

  // Makes the window the About box: "&Close" shown, default (Enter) and cancel (Esc) button.
  void MakeAboutBox();
  QPushButton* closeButton() const { return btnClose_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QPushButton* btnClose_ = nullptr;
  QPushButton* btnMinimize_ = nullptr;
};

// The one shared instance: created on first use, released whenever it is unloaded.
class SplashHolder {
 public:
  // The start-up's splash: shown without waiting and repainted.
  void ShowSplash();
  // Unloads and releases the instance (start-up's end, or before the About box).
  void Release() { window_.reset(); }
  // frmMain.showSplash: a fresh instance shown modally as the About box; returns when it closes.
  void ShowAbout(QWidget* parent);
  // timerSplash: the start-up's splash, when it still exists, is minimized (and then hides itself); an
  // About box open at the tick is left alone.
  void Minimize();
  CSplashWindow* window() const { return window_.get(); }

 private:
  std::unique_ptr<CSplashWindow> window_;
};

}  // namespace qm::editor
