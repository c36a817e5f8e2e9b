// The help window and the application-wide F1 key.
#include "editor/windows/help_viewer.h"

#include "platform/ui/qt/qt_ui_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace qm::editor {

CHelpViewer::CHelpViewer(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName("frmHelpViewer");
  setWindowTitle("Vantora Help");
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("txtHelp");
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(true);  // a web address goes to the desktop's handler
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(720, 560);
  ui::FitToScreen(this);
}

void CHelpViewer::ShowFile(const std::string& path) {
  const QString name = QString::fromStdString(path);
  if (name.endsWith(".htm", Qt::CaseInsensitive) || name.endsWith(".html", Qt::CaseInsensitive)) {
    browser_->setSource(QUrl::fromLocalFile(name));
  } else {
    // Any other file (the notes of "What's New?") is text: its lines stay lines, as an editor shows them.
    QFile file(name);
    browser_->setSource(QUrl());
    browser_->setPlainText(file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll())
                                                                            : QString());
  }
  // Opened from a modal dialog (its Help button, F1), the help must take the user's input itself: a
  // window outside the dialog is blocked while the dialog runs, so the help runs modal over it until it
  // is closed, and the dialog waits. Opened from the main window it stays a window of its own.
  QWidget* modal = QApplication::activeModalWidget();
  const Qt::WindowModality wanted = modal && modal != this ? Qt::ApplicationModal : Qt::NonModal;
  if (windowModality() != wanted) {
    if (isVisible()) hide();
    setWindowModality(wanted);
  }
  ui::FitToScreen(this);
  show();
  raise();
  activateWindow();
}

namespace {

// The Help button of `window`: a visible, enabled button named "...Help" (cmdHelp, btnHelp, idHelp), or
// a button of a button box in the help role (a standard Help button or one added with that role).
QAbstractButton* HelpButtonOf(QWidget* window) {
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(window) || !button->isEnabled()) continue;
    if (button->objectName().endsWith("Help", Qt::CaseInsensitive)) return button;
  }
  for (QDialogButtonBox* box : window->findChildren<QDialogButtonBox*>())
    for (QAbstractButton* button : box->buttons())
      if (box->buttonRole(button) == QDialogButtonBox::HelpRole && button->isVisibleTo(window) && button->isEnabled())
        return button;
  return nullptr;
}

class HelpKey : public QObject {
 public:
  explicit HelpKey(std::function<void()> contents) : contents_(std::move(contents)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (!keyEvent || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1 ||
        static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier)
      return QObject::eventFilter(watched, event);
    // The key is this filter's: no menu shortcut takes it, and a key press is handled once.
    event->accept();
    if (event->type() == QEvent::ShortcutOverride) return true;
    // The key reaches the window system's window first, then the widget with the focus; the first
    // sighting handles it.
    QWidget* front = QApplication::activeModalWidget();
    if (!front && watched->isWidgetType()) front = static_cast<QWidget*>(watched)->window();
    if (!front) front = QApplication::activeWindow();
    if (QAbstractButton* help = front ? HelpButtonOf(front) : nullptr)
      help->click();
    else if (contents_)
      contents_();
    return true;
  }

 private:
  std::function<void()> contents_;
};

}  // namespace

std::unique_ptr<QObject> InstallHelpKey(std::function<void()> contents) {
  auto filter = std::make_unique<HelpKey>(std::move(contents));
  QCoreApplication::instance()->installEventFilter(filter.get());
  return filter;
}

}  // namespace qm::editor
