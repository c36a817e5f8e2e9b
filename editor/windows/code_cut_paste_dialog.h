// The code generator's dialog on Qt Widgets: a thin view of CodeCutPasteModel. Every control carries
// its name from the editor's design as its object name.
#pragma once

#include "editor/codegen/code_cut_paste.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace qm::editor {

class OptionsModel;

class CCodeCutPasteDialog : public QDialog {
 public:
  explicit CCodeCutPasteDialog(CodeCutPasteModel& model, QWidget* parent = nullptr);

  // Shows the model's fields and code.
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  // Leaving the title, message or colour field generates the code again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* Field(const char* name, std::string CodeCutPasteModel::*member);
  void ShowCode();

  CodeCutPasteModel& model_;
  QLineEdit* title_ = nullptr;
  QLineEdit* message_ = nullptr;
  QLineEdit* color_ = nullptr;
  QLineEdit* vrwsLoc_ = nullptr;
  QPlainTextEdit* code_ = nullptr;
  bool showing_ = false;  // the view writes Text1: no edit to hand back to the model
};

// Runs the dialog modally as the options dialog opens it: the properties to log from the Tag of
// btnRptSelectProp and the reports service URL from txtURL; "Save code to file" opens in `saveFolder`.
void ShowCodeCutPaste(const OptionsModel& options, QWidget* parent = nullptr,
                      const PageClock& clock = SystemPageClock(), const std::string& saveFolder = {});

}  // namespace qm::editor
