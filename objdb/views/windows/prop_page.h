// The Properties page of the type edit sheet: the properties a type declares with their default
// values, adding and deleting properties, the value editor of one and the parameters of a property
// whose type takes them. Also the Enter Name dialog, the library's prompt for one short name.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/prop_page_model.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/models/page_support.h"

#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qm::objdb::views {

class CPropListCtrl;
class CParamListCtrl;
class CTypeChooserDlg;

inline constexpr int kEnterNameTemplate = 140;
inline constexpr int kPropPageTemplate = 143;
inline constexpr int kEnterNameMax = 15;
inline constexpr int kPropertyNameMax = 63;

inline constexpr const char* kUnableToAddText = "Error: Unable to add property";
inline constexpr const char* kNoPropertySelectedText = "Error: No property is currently selected";
inline constexpr const char* kUnableToDeleteText = "Error: Unable to delete; may be a derived property";
inline constexpr const char* kNameTooLongText = "The name may have at most 15 characters";

class CEnterNameDlg : public COvDialog {
 public:
  explicit CEnterNameDlg(QWidget* parent = nullptr);
  // Shown whole when set before the dialog runs; OK refuses a name over 15 characters.
  void SetName(const std::string& name) { name_ = name; }
  const std::string& Name() const { return name_; }

 protected:
  bool OnInitDialog() override;

 private:
  void OnOk();

  std::string name_;
  QLineEdit* edit_;
};

class CPropDlg : public COvDialog {
 public:
  explicit CPropDlg(IFType* type, QWidget* parent = nullptr);
  ~CPropDlg() override;

  BOOL RefreshProperties();
  IFPropertyDesc* CurrentProperty() const { return current_; }
  CPropListCtrl* PropertyList() const { return properties_; }
  CParamListCtrl* ParameterList() const { return parameters_; }
  CTypeChooserDlg* Chooser() const { return chooser_; }
  int RefillCount() const { return refills_; }

  void AddPropertyClicked();
  void DeleteClicked();
  void EditPropertyClicked();
  void EditParameterClicked();
  void FoldersClicked();

 protected:
  bool OnInitDialog() override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  [[nodiscard]] HRESULT OnNotify(DWORD code, DWORD after, void* info, DWORD size);
  void ClearAddFields();
  void SetStatus(const QString& text);
  void OnPropertySelected();
  void OnParameterSelected();

  IFType* type_;
  OvValue defaultValue_ = 0;
  IFTypeDescRecord* chosen_ = nullptr;
  DWORD newFlags_ = 0;
  IFPropertyDesc* current_ = nullptr;
  IFPropertyDesc* currentParameter_ = nullptr;
  std::unique_ptr<PageSink> sink_;
  DWORD folderCookie_ = 0;
  DWORD valueCookie_ = 0;
  OvStack path_{};
  bool havePath_ = false;
  int refills_ = 0;

  CPropListCtrl* properties_;
  CParamListCtrl* parameters_;
  CTypeChooserDlg* chooser_;
  QLineEdit* name_;
  QCheckBox* static_;
  QCheckBox* key_;
  QCheckBox* localStatic_;
  QCheckBox* parameter_;
  QCheckBox* pointer_;
  QPushButton* reset_;
  QLabel* status_;
};

}  // namespace qm::objdb::views
