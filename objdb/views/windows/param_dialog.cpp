// The Edit Parameter dialog.
#include "objdb/views/windows/param_dialog.h"

#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/views/models/engine_access.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace qm::objdb::views {

namespace {

// The lowest controls are the buttons, which end at 130 + 14 = 144, and the widest group box ends
// at 5 + 225 = 230. A control moved past these edges needs a larger size here, since FinishLayout
// gets only these two numbers.
constexpr int kWidth = 232;
constexpr int kHeight = 146;

}  // namespace

// Builds the controls and wires their signals; the texts and choices are filled in by
// OnInitDialog. The path, the parameter and the owner are kept as plain pointers with no reference
// taken, so the caller must keep them alive as long as the dialog.
CParamDlg::CParamDlg(OvStack* path, IFPropertyDesc* parameter, IFPropertyDesc* owner, QWidget* parent)
    : COvDialog(kParamDialogTemplate, parent), path_(path), parameter_(parameter), owner_(owner) {
  setWindowTitle("Edit Parameter");
  MakeControl<QGroupBox>(this, -1, "Argument Name", 5, 0, 225, 22);
  name_ = MakeControl<QLabel>(this, 1109, "Param Name Here", 10, 10, 215, 10);
  MakeControl<QGroupBox>(this, -1, "Argument Type", 5, 25, 225, 24);
  typeName_ = MakeControl<QLabel>(this, 1110, "Param Type Here", 13, 36, 210, 10);
  MakeControl<QGroupBox>(this, -1, "Argument Value", 5, 55, 225, 70);
  constant_ = MakeControl<QRadioButton>(this, 1111, "", 10, 65, 10, 10);
  MakeControl<QLabel>(this, 1117, "Constant", 20, 65, 40, 10);
  value_ = new QLineEdit(this);
  value_->setObjectName("id1113");
  value_->setGeometry(DialogRect(74, 65, 150, 15));
  indirect_ = MakeControl<QRadioButton>(this, 1112, "", 10, 85, 10, 8);
  indirectLabel_ = MakeControl<QLabel>(this, 1116, "Indirect", 25, 84, 40, 11);
  targets_ = new QComboBox(this);
  targets_->setObjectName("id1118");
  targets_->setGeometry(DialogRect(75, 85, 150, 14));
  explanation_ = MakeControl<QLabel>(this, 1141, "", 10, 105, 215, 18);
  explanation_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  explanation_->setWordWrap(true);
  auto* ok = MakeControl<QPushButton>(this, 1, "OK", 125, 130, 50, 14);
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, 2, "Cancel", 180, 130, 50, 14);
  // The dialog checks and unchecks its radio buttons itself.
  constant_->setAutoExclusive(false);
  indirect_->setAutoExclusive(false);
  FinishLayout(kWidth, kHeight);

  // The clicked signal comes from the user and not from setChecked, so the handlers can set both
  // buttons without calling each other. As the buttons are not auto-exclusive, a click on a
  // checked one would uncheck it; the handler checks it again.
  connect(constant_, &QRadioButton::clicked, this, [this] { OnConstant(); });
  connect(indirect_, &QRadioButton::clicked, this, [this] { OnIndirect(); });
  // The activated signal is sent for a choice by the user only, so refilling the box in
  // FillTargets does not come through here. The index fits candidates_ because FillTargets adds
  // the names in that order.
  connect(targets_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(candidates_.size())) SetTarget(candidates_[index].Get());
  });
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// A path with one item gives true and a path with two gives false. Indirect references can be
// chosen only when this is true.
bool CParamDlg::TypeContext() const {
  return !path_ || path_->count <= 1;
}

void CParamDlg::SetTarget(IFPropertyDesc* target) {
  target_ = com::ComPtr<IFPropertyDesc>(target);
}

// Reads the current setting in one of two ways. On an instance path GetValue gives a plain value
// and mode_ keeps its initial 1; in the type context GetParameter also tells whether the parameter
// is constant or refers to a target. A missing parameter or path leaves got at E_FAIL and ends in
// the error exit.
bool CParamDlg::OnInitDialog() {
  OvValue value = 0;
  HRESULT got = E_FAIL;
  if (parameter_ && path_) {
    if (!TypeContext()) {
      got = parameter_->GetValue(path_, &value, -1, 0);
      indirect_->setEnabled(false);
      indirectLabel_->setEnabled(false);
      targets_->setEnabled(false);
    } else {
      BOOL constant = TRUE;
      IFPropertyDesc* target = nullptr;
      got = parameter_->GetParameter(path_, owner_, &constant, &value, &target);
      if (SUCCEEDED(got)) mode_ = constant ? 1 : 0;
      // GetParameter hands its target out through an out parameter, so the reference is adopted
      // here instead of a second one being added.
      target_ = com::ComPtr<IFPropertyDesc>::Adopt(target);
    }
  }
  if (FAILED(got)) {
    engine::ReportMessage(path_ ? path_->root : nullptr, "Unknow error in the getvalue");
    return false;
  }
  name_->setText(QString::fromUtf8(parameter_->GetName() ? parameter_->GetName() : ""));
  typeName_->setText(QString::fromStdString(ValueTypeName(parameter_, "error")));
  if (mode_ == 1) {
    constant_->setChecked(true);
    indirect_->setChecked(false);
    value_->setEnabled(true);
    targets_->setEnabled(false);
    // The constant is shown whole, however long it is.
    std::string text;
    OvStackItem item{parameter_, value, -1, 0, 0};
    IFType* type = parameter_->GetType();
    if (type && SUCCEEDED(type->ValueToString(path_, &item, &text, 0))) value_->setText(QString::fromStdString(text));
    explanation_->hide();
  } else {
    constant_->setChecked(false);
    indirect_->setChecked(true);
    value_->setEnabled(false);
    targets_->setEnabled(true);
  }
  // The value must be released only after ValueToString, because item carries it. Both modes pass
  // through here, and a null value has nothing to release.
  if (value) parameter_->ReleaseValue(path_, value);
  // The targets are filled in constant mode too, so a target may be set while Mode() is 1. Whoever
  // reads the result has to look at the mode first.
  FillTargets();
  return true;
}

void CParamDlg::FillTargets() {
  auto found = IndirectCandidates(path_, parameter_, owner_);
  // Without a result the box, candidates_ and target_ all stay as they were.
  if (!found) return;
  candidates_ = std::move(*found);
  targets_->clear();
  // Selects the present target if it is among the candidates, else the first one. With candidates
  // A, B and C and target B, selected becomes 1; with a target not in the list it becomes 0. For
  // an empty list it stays -1 and target_ is left alone.
  int selected = -1;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    const char* name = candidates_[i]->GetName();
    targets_->addItem(QString::fromUtf8(name ? name : ""));
    if (candidates_[i].Get() == target_.Get()) selected = static_cast<int>(i);
  }
  if (selected < 0 && !candidates_.empty()) selected = 0;
  if (selected >= 0) {
    targets_->setCurrentIndex(selected);
    SetTarget(candidates_[static_cast<std::size_t>(selected)].Get());
  }
}

void CParamDlg::OnConstant() {
  mode_ = 1;
  constant_->setChecked(true);
  indirect_->setChecked(false);
  value_->setEnabled(true);
  targets_->setEnabled(false);
}

// The target list is built again on each switch, and FillTargets finds the earlier choice through
// target_, which OnConstant does not touch.
void CParamDlg::OnIndirect() {
  if (!TypeContext()) return;
  mode_ = 0;
  constant_->setChecked(false);
  indirect_->setChecked(true);
  value_->setEnabled(false);
  FillTargets();
  targets_->setEnabled(true);
  const char* owner = owner_ && owner_->GetName() ? owner_->GetName() : "";
  explanation_->setText(QString("Only those properties appearing before %1 can be passed in as parameters.")
                            .arg(QString::fromUtf8(owner)));
  explanation_->show();
}

void CParamDlg::OnOk() {
  // The limit counts UTF-8 bytes, not letters: forty letters of two bytes each make 80 and are
  // refused, as 80 is over 79. In indirect mode the length is not checked.
  const QString text = value_->text();
  const bool constant = constant_->isChecked();
  // A constant longer than the parameter can take is refused here, not cut.
  if (constant && text.toUtf8().size() > kMaxConstantLength) {
    ShowStatus(QString("The constant is %1 characters long; a parameter takes at most %2.")
                   .arg(text.toUtf8().size())
                   .arg(kMaxConstantLength));
    return;
  }
  text_ = text.toUtf8().toStdString();
  mode_ = constant ? 1 : 0;
  accept();
}

// Fills choice only when the dialog ends with OK, so after a cancel the caller's earlier values
// remain. The target goes into a ComPtr of the choice because the dialog and its own pointer are
// gone on return. A null choice is allowed and just drops the result.
int RunParamDialog(OvStack* path, IFPropertyDesc* parameter, IFPropertyDesc* owner, ParamChoice* choice) {
  CParamDlg dialog(path, parameter, owner);
  const int answer = dialog.DoModal();
  if (answer == kIdOk && choice) {
    choice->mode = dialog.Mode();
    choice->text = dialog.Text();
    choice->target = com::ComPtr<IFPropertyDesc>(dialog.Target());
  }
  return answer;
}

}  // namespace qm::objdb::views
