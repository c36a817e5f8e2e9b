// The script editor: one method's body, argument list, return type and language (VBScript, JScript
// or a function in a DLL). A method that the type inherits from its base type can be overridden
// with a body of its own, which starts as a call of the base's method, or left to the base. The
// editor only hands the edited texts back; the engine stores them.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/script_editor_model.h"
#include "objdb/views/windows/ov_dialog.h"
#include "platform/com/core/unknown.h"

#include <QRect>
#include <QString>

#include <string>

class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qm::objdb::views {

class CTypeChooserDlg;

inline constexpr int kScriptEditorTemplate = 156;

class CScriptDlg : public COvDialog {
 public:
  CScriptDlg(OvStack* path, OvStackItem* item, char* body, IFTypeDescRecord* returnType, DWORD kind, char* arguments);
  ScriptEditModel& Model() { return model_; }

 protected:
  bool OnInitDialog() override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void ShowState();
  void ShowLineNumbers();
  void OnKind(DWORD kind);
  void OnOk();

  ScriptEditModel model_;
  CTypeChooserDlg* chooser_ = nullptr;
  QRadioButton* kinds_[3];
  QLineEdit* arguments_;
  QLabel* lineNumbers_;
  QPlainTextEdit* body_;
  QPushButton* override_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool laidOut_ = false;
  QSize initial_;
  // Distances of the body edit from the dialog's left, right and bottom edges, and of the three
  // buttons from the right and bottom edges, at initialisation.
  int bodyLeft_ = 0, bodyRight_ = 0, bodyBottom_ = 0;
  QPoint overrideFromEdge_, okFromEdge_, cancelFromEdge_;
};

// The export: S_OK with the new texts, kind and (when one was chosen) return type written; S_FALSE
// when cancelled. Either way the two texts given belong to the editor and are freed; after a
// cancel the two pointers are set to null so that nothing points at freed memory.
[[nodiscard]] HRESULT EditScript(OvStack* path, OvStackItem* item, char** body, IFTypeDescRecord* returnType,
                                 IFTypeDescRecord** chosen, DWORD* kind, char** arguments);

}  // namespace qm::objdb::views
