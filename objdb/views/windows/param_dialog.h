// The Edit Parameter dialog: sets one parameter of a property whose type takes parameters, as a
// constant or (in the type context, a path of at most one item) as an indirect reference to an
// earlier property of the same type. It only collects the choice; the parameter list stores it.
#pragma once

#include "objdb/views/models/list_rows.h"
#include "objdb/views/models/param_dialog_model.h"
#include "objdb/views/windows/ov_dialog.h"

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace qm::objdb::views {

inline constexpr int kParamDialogTemplate = 172;
inline constexpr int kMaxConstantLength = 79;

class CParamDlg : public COvDialog {
 public:
  CParamDlg(OvStack* path, IFPropertyDesc* parameter, IFPropertyDesc* owner, QWidget* parent = nullptr);

  // The results after IDOK.
  int Mode() const { return mode_; }
  const std::string& Text() const { return text_; }
  IFPropertyDesc* Target() const { return target_.Get(); }

 protected:
  bool OnInitDialog() override;

 private:
  bool TypeContext() const;
  void FillTargets();
  void SetTarget(IFPropertyDesc* target);
  void OnConstant();
  void OnIndirect();
  void OnOk();

  OvStack* path_;
  IFPropertyDesc* parameter_;
  IFPropertyDesc* owner_;
  int mode_ = 1;
  std::string text_;
  com::ComPtr<IFPropertyDesc> target_;
  std::vector<com::ComPtr<IFPropertyDesc>> candidates_;

  QLabel* name_;
  QLabel* typeName_;
  QRadioButton* constant_;
  QLineEdit* value_;
  QRadioButton* indirect_;
  QLabel* indirectLabel_;
  QComboBox* targets_;
  QLabel* explanation_;
};

// Runs the dialog and gives back the choice: what the parameter list runs on a double click.
int RunParamDialog(OvStack* path, IFPropertyDesc* parameter, IFPropertyDesc* owner, ParamChoice* choice);

}  // namespace qm::objdb::views
