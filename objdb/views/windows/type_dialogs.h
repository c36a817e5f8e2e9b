// Add Inherited Type (a new type derived from a chosen object type, made in the owner's palette) and
// Select Type (a type picked as the value of an "AnyType" property, or handed back to the caller).
// Both embed the type chooser over a placeholder.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/type_dialogs_model.h"
#include "objdb/views/windows/ov_dialog.h"
#include "platform/com/core/unknown.h"

#include <string>

class QLineEdit;

namespace qm::objdb::views {

class CTypeChooserDlg;

inline constexpr int kAddInheritedTypeTemplate = 155;
inline constexpr int kSelectTypeTemplate = 168;

class CAddInheritedTypeDlg : public COvDialog {
 public:
  explicit CAddInheritedTypeDlg(IFType* owner);
  ~CAddInheritedTypeDlg() override;
  IFType* NewType() const { return newType_.Get(); }

 protected:
  bool OnInitDialog() override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void OnOk();

  IFType* owner_;
  com::ComPtr<IFType> newType_;
  QLineEdit* name_;
  CTypeChooserDlg* chooser_ = nullptr;
};

class CSelectTypeDlg : public COvDialog {
 public:
  // Value mode (non-zero): the property's value is the type; type mode (0): `result` in and out.
  CSelectTypeDlg(IFPropertyDesc* property, OvStack* path, DWORD mode, IFTypeDescRecord** result);
  ~CSelectTypeDlg() override;

 protected:
  bool OnInitDialog() override;

 private:
  void OnOk();
  void OnCancel();

  IFPropertyDesc* property_;
  OvStack* path_;
  DWORD mode_;
  IFTypeDescRecord** result_;
  IFTypeDescRecord* selection_ = nullptr;
  CTypeChooserDlg* chooser_ = nullptr;
};

// The exports: the new type (referenced) after OK, the result untouched after Cancel; and Select Type.
// Both answer 0.
[[nodiscard]] HRESULT AddInheritedTypeDlg(IFType* owner, IFType** result);
DWORD_PTR EditAnyType(IFPropertyDesc* property, OvStack* path, DWORD mode, IFTypeDescRecord** result);

}  // namespace qm::objdb::views
