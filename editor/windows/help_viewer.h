// The editor's own help window and the F1 key. The help pages shipped with the editor open in the
// desktop's browser; where that cannot run, they show in this window (a QTextBrowser that follows the
// pages' links). F1 opens the help of the window in front: its Help button's topic when it has one,
// else the help contents.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QTextBrowser;

namespace qm::editor {

class CHelpViewer : public QWidget {
 public:
  explicit CHelpViewer(QWidget* owner = nullptr);
  // Shows the local file at `path` (a help page or a text) and brings the window to the front.
  void ShowFile(const std::string& path);
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_ = nullptr;
};

// Installs on the application the F1 key: the window in front presses its Help button (a button
// named "...Help", or a button box's Help button); a window without one runs `contents`. The key is
// bound while the object returned lives.
std::unique_ptr<QObject> InstallHelpKey(std::function<void()> contents);

}  // namespace qm::editor
