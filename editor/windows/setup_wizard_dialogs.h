// The Setup Wizard's windows on Qt Widgets. Its questions are the message boxes of the Qt UI services;
// this adds its pages (the options dialog, modal over the main window), the program's end when the
// user leaves for the rights, and the wait window (frmStandBy) shown while a launched program runs.
#pragma once

#include "editor/options/setup_wizard.h"
#include "editor/shell/program_launcher.h"

#include <QDialog>

class QCloseEvent;
class QLabel;

namespace qm::editor {

// A view of the wait dialog's model: it shows while the model is shown, with the model's caption and
// text, keeps the editor's other windows from input meanwhile, and refuses to be closed.
class CStandByWindow : public QDialog {
 public:
  explicit CStandByWindow(StandByDialog& model, QWidget* parent = nullptr);
  ~CStandByWindow() override;

  void Refresh();
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  StandByDialog& model_;
  QLabel* label_ = nullptr;
};

// Gives the wizard its Qt pages: the options dialog over `mainWindow`, and closing `mainWindow` (once
// the wizard has returned) for the program's end.
void AttachQtSetupWizard(SetupWizard& wizard, OptionsModel& options, QWidget* mainWindow);

}  // namespace qm::editor
