// The Setup Wizard's Qt windows and the wait window.
#include "editor/windows/setup_wizard_dialogs.h"

#include "editor/windows/options_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

namespace qm::editor {

namespace {

// Shows a wait window as a view of its model and gives the wizard its two callbacks. Each change
// the model reports through onChange runs Refresh, which copies the caption and text and shows or
// hides the window, while a close request goes back to the model to decide. The window holds the
// model by reference and unhooks itself on destruction, so the model must outlive it.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CStandByWindow::CStandByWindow(StandByDialog& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("frmStandBy");
  setWindowModality(Qt::ApplicationModal);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(this);
  label_->setObjectName("Label1");
  label_->setWordWrap(true);
  label_->setMinimumWidth(360);
  layout->addWidget(label_);
  model_.onChange = [this] { Refresh(); };
  Refresh();
}

CStandByWindow::~CStandByWindow() {
  model_.onChange = nullptr;
}

void CStandByWindow::Refresh() {
  setWindowTitle(Q(model_.Caption()));
  label_->setText(Q(model_.Label1()));
  if (model_.shown()) {
    show();
    raise();
    activateWindow();
  } else {
    hide();
  }
}

void CStandByWindow::closeEvent(QCloseEvent* event) {
  if (!model_.QueryUnloadFromUser()) event->ignore();
}

void AttachQtSetupWizard(SetupWizard& wizard, OptionsModel& options, QWidget* mainWindow) {
  QPointer<QWidget> window(mainWindow);
  // The callback keeps a reference, so options must outlive it; window is a QPointer and reads as
  // null once the main window is destroyed.
  wizard.showOptions = [&options, window] { return ShowOptionsDialog(options, window.data()) == QDialog::Accepted; };
  wizard.endProgram = [window] {
    if (window) QMetaObject::invokeMethod(window.data(), "close", Qt::QueuedConnection);
  };
}

}  // namespace qm::editor
