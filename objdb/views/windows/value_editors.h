// The dialog editors of one value: Edit Property (any value as one line of text, with its value
// flags), Edit String (the multi-line twin for long strings), the currency and date editors (Edit
// Property's layout with their own refusal message) and the path editor of path-to-property values.
// Each is a thin dialog over its model (objdb/views/models/value_editors_model.h).
#pragma once

#include "objdb/views/models/value_editors_model.h"
#include "objdb/views/windows/ov_dialog.h"

#include <QString>

#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qm::objdb::views {

inline constexpr int kPathPropertyTemplate = 166;
inline constexpr int kEditPropertyTemplate = 167;
inline constexpr int kEditStringTemplate = 173;

// Edit Property, Edit String, and the currency and date editors.
class CEditPropDlg : public COvDialog {
 public:
  CEditPropDlg(ValueEditorKind kind, OvStack* path, OvStackItem* item);
  ValueEditModel& Model() { return model_; }

 protected:
  bool OnInitDialog() override;

 private:
  std::string EditText() const;
  void OnSet();
  void OnOk();

  ValueEditModel model_;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* multi_ = nullptr;
  QString shown_;  // the multi-line text as first shown
  QGroupBox* flagGroup_;
  QCheckBox* read_;
  QCheckBox* write_;
  QCheckBox* default_;
  QPushButton* set_;
};

class CPathPropDlg : public COvDialog {
 public:
  CPathPropDlg(OvStack* path, OvStackItem* item);

 protected:
  bool OnInitDialog() override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void SetStatus(const std::string& text);

  PathEditModel model_;
  QLineEdit* path_;
  QLineEdit* value_;
};

// The exports: Edit Property or the path editor (S_OK), Edit String (0), and the currency and date
// editors (E_FAIL without a type record, else S_OK).
[[nodiscard]] HRESULT EditProperty(OvStack* path, OvStackItem* item);
DWORD_PTR EditString(OvStack* path, OvStackItem* item);
[[nodiscard]] HRESULT EditCurrencyProperty(OvStack* path, OvStackItem* item);
[[nodiscard]] HRESULT EditDateProperty(OvStack* path, OvStackItem* item);

}  // namespace qm::objdb::views
