// Add Inherited Type and Select Type.
#include "objdb/views/windows/type_dialogs.h"

#include "objdb/engine/messages.h"
#include "objdb/views/windows/type_chooser.h"
#include "objdb/views/windows/value_editors.h"
#include "platform/ui/ui_services.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qm::objdb::views {

CAddInheritedTypeDlg::CAddInheritedTypeDlg(IFType* owner)
    : COvDialog(kAddInheritedTypeTemplate, nullptr), owner_(owner) {
  setWindowTitle("Add Inherited Type ");
  // With tracking on, mouse moves arrive without a pressed button, which is what lets
  // mouseMoveEvent clear the status text.
  setMouseTracking(true);
  MakeControl<QGroupBox>(this, -1, "Type Name", 5, 2, 192, 26);
  name_ = new QLineEdit(this);
  name_->setObjectName("id1000");
  name_->setGeometry(DialogRect(10, 12, 182, 13));
  MakeControl<QGroupBox>(this, -1, "Inherit  From ... ", 5, 30, 192, 42);
  auto* placeholder = MakeControl<QLabel>(this, 1148, "", 8, 39, 186, 31);
  chooser_ = new CTypeChooserDlg(owner, this);
  PlaceChooserOver(chooser_, placeholder);
  auto* status = MakeControl<QLabel>(this, 1079, "Static", 5, 78, 90, 10);
  // Tracking is set per widget, so the label needs it as well. A label does not handle the move
  // itself, and Qt passes it on to the dialog.
  status->setMouseTracking(true);
  auto* ok = MakeControl<QPushButton>(this, kIdOk, "OK", 100, 76, 45, 14);
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 152, 76, 45, 14);
  Settle(DialogRect(0, 0, 202, 93).size());
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CAddInheritedTypeDlg::~CAddInheritedTypeDlg() = default;

bool CAddInheritedTypeDlg::OnInitDialog() {
  // The filter must be set before SelectDefaultType builds the type list, so that the list is made
  // with it.
  chooser_->SetFilter(kChooseObjectTypes);
  chooser_->FillLibraries();
  chooser_->SelectDefaultType();
  name_->setFocus();
  return true;
}

void CAddInheritedTypeDlg::mouseMoveEvent(QMouseEvent* event) {
  if (auto* status = findChild<QLabel*>("id1079")) status->clear();
  COvDialog::mouseMoveEvent(event);
}

// The model function does the work and fills newType_. The dialog closes only when the outcome
// says so; otherwise it stays open, showing the status text if there is one, so the user can
// correct the name or the type.
void CAddInheritedTypeDlg::OnOk() {
  const QByteArray name = name_->text().toUtf8();
  const AddInheritedOutcome outcome = AddInheritedType(
      owner_, std::string(name.constData(), static_cast<std::size_t>(name.size())), chooser_->Selection(), &newType_);
  if (outcome.close) {
    accept();
    return;
  }
  if (!outcome.status.empty())
    if (auto* status = findChild<QLabel*>("id1079")) status->setText(QString::fromUtf8(outcome.status.c_str()));
}

CSelectTypeDlg::CSelectTypeDlg(IFPropertyDesc* property, OvStack* path, DWORD mode, IFTypeDescRecord** result)
    : COvDialog(kSelectTypeTemplate, nullptr), property_(property), path_(path), mode_(mode), result_(result) {
  setWindowTitle(mode_ ? "Select Type" : "Change Type of Property");
  auto* placeholder = MakeControl<QLabel>(this, 1148, "", 5, 5, 197, 31);
  chooser_ = new CTypeChooserDlg(ContainingType(path_), this);
  PlaceChooserOver(chooser_, placeholder);
  auto* ok = MakeControl<QPushButton>(this, kIdOk, "OK", 95, 50, 50, 14);
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 152, 50, 50, 14);
  Settle(DialogRect(0, 0, 207, 71).size());
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CSelectTypeDlg::~CSelectTypeDlg() = default;

// Finds the type to preselect: in value mode from the property, in type mode from what the caller
// put in the result. If neither gives one, SelectDefaultType takes the first type listed.
bool CSelectTypeDlg::OnInitDialog() {
  IFTypeDescRecord* current = nullptr;
  if (mode_) {
    OvValue value = 0;
    if (property_ && SUCCEEDED(property_->GetValue(path_, &value, -1, 0))) {
      // The value is the address of a record pointer, not the record itself. The pointer is copied
      // out before ReleaseValue gives the value back.
      if (value) current = *reinterpret_cast<IFTypeDescRecord**>(value);
      property_->ReleaseValue(path_, value);
    }
  } else if (result_) {
    current = *result_;
  }
  selection_ = current;
  chooser_->SetSkipVirtual(false);
  chooser_->SetSelection(current);
  chooser_->FillLibraries();
  chooser_->SelectDefaultType();
  return true;
}

void CSelectTypeDlg::OnOk() {
  IFTypeDescRecord* selection = chooser_->Selection();
  // With nothing chosen, OK does nothing and the dialog stays open.
  if (!selection) return;
  selection_ = selection;
  HRESULT hr = S_OK;
  if (mode_) {
    // The property takes the address of the record pointer, the same form in which OnInitDialog
    // reads it. Without a property the call counts as failed and the message below appears.
    hr = property_ ? property_->SetValue(path_, reinterpret_cast<OvValue>(&selection_), -1, 0, TRUE) : E_FAIL;
  } else if (result_) {
    // The caller gets a reference of its own and has to release it.
    selection_->AddRef();
    *result_ = selection_;
  }
  // Only S_OK closes the dialog. Any other code, a success code such as S_FALSE included, shows
  // the error and leaves the dialog open for another try.
  if (hr == S_OK) {
    accept();
    return;
  }
  ui::MessageBoxRequest request;
  request.title = "Error";
  request.text = "Unable to set type";
  ui::GetUiServices().MessageBox(request);
}

void CSelectTypeDlg::OnCancel() {
  // In type mode a null result tells the caller that nothing was picked. In value mode the
  // property is left alone.
  if (!mode_ && result_) *result_ = nullptr;
  reject();
}

HRESULT AddInheritedTypeDlg(IFType* owner, IFType** result) {
  CAddInheritedTypeDlg dialog(owner);
  if (dialog.DoModal() == kIdOk && result) {
    *result = dialog.NewType();
    // The dialog's own reference goes away with the dialog when this function returns, so the
    // caller needs a second one.
    if (*result) (*result)->AddRef();
  }
  return S_OK;
}

DWORD_PTR EditAnyType(IFPropertyDesc* property, OvStack* path, DWORD mode, IFTypeDescRecord** result) {
  CSelectTypeDlg dialog(property, path, mode, result);
  // Closed by Escape or the close box: as Cancel.
  if (dialog.DoModal() != kIdOk && !mode && result) *result = nullptr;
  // The answer is the same for OK and Cancel; in type mode the caller tells them apart by whether
  // the result is null.
  return 0;
}

}  // namespace qm::objdb::views
