// The resource library editors: the list of a library's resource libraries (one locale library per
// language, and common libraries with small ids) and the editor of one resource reference (a
// resource id in the locale library or in a common one, offering the ids the chosen library holds).
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/resource_dialogs_model.h"
#include "objdb/views/windows/ov_dialog.h"

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QRadioButton;
class QStandardItemModel;

namespace qm::objdb::views {

inline constexpr int kResDllListTemplate = 184;
inline constexpr int kResourceIdTemplate = 185;
inline constexpr const char* kResourceIdRangeText = "The resource id must be a number from 0 to 65535";

class CResDllListDlg : public COvDialog {
 public:
  explicit CResDllListDlg(IFResourceDlls* dlls, QWidget* parent = nullptr);
  ~CResDllListDlg() override;

 protected:
  bool OnInitDialog() override;

 private:
  void FillCommon();
  void FillLocales();
  void OnLocaleSelected();
  void OnCommonSelected();
  void OnBrowse(QLineEdit* edit);
  void OnSetLocale();
  void OnRemoveLocale();
  void OnAddCommon();
  void OnChangeCommon();
  void OnRemoveCommon();

  IFResourceDlls* dlls_;
  QComboBox* locales_;
  QComboBox* common_;
  QLineEdit* localeName_;
  QLineEdit* commonName_;
};

class CResourceIdDlg : public COvDialog {
 public:
  CResourceIdDlg(OvStack* path, OvStackItem* item, QWidget* parent = nullptr);
  ~CResourceIdDlg() override;

 protected:
  bool OnInitDialog() override;

 private:
  void FillCommon(DWORD selectId);
  void OnLocale();
  void OnCommon();
  void OnAddLibrary();
  void OnOk();
  // Offers the ids of the chosen library (the locale one, or the chosen common one) on the id edit.
  void OfferIds();

  OvStack path_{};
  bool havePath_ = false;
  OvStackItem* item_;
  IFPropertyDesc* property_;
  com::ComPtr<IFResourceDlls> dlls_;
  QLineEdit* id_;
  QRadioButton* locale_;
  QRadioButton* commonButton_;
  QComboBox* common_;
  QStandardItemModel* offered_;
};

// The exports: the resource id editor (S_OK), and the type edit sheet on a type without a parent
// window (IDOK after Close, IDCANCEL after Escape).
[[nodiscard]] HRESULT EditResourceId(OvStack* path, OvStackItem* item);
int EditResourceFileList(IFType* type);
// The resource library list of the library, run modally (what the browser's "Resources..." runs).
int EditResourceDllList(IFResourceDlls* dlls, QWidget* parent = nullptr);

}  // namespace qm::objdb::views
