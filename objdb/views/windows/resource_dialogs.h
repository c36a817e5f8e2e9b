// The resource library editors: the list of a library's resource libraries (one locale library per
// language, and common libraries with small ids) and the editor of one resource reference (a
// resource id in the locale library or in a common one, offering the ids the chosen library holds).
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"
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

// The common library names, in the list's order.
std::vector<std::string> CommonDllNames(IFResourceDlls* dlls);
// One entry of the language list: "%s - %s" with the language's library, else the language alone.
struct LocaleEntry {
  std::string text;
  WORD langId = 0;
};
// The entries of the 60 languages, sorted by text without regard to case.
std::vector<LocaleEntry> LocaleEntries(IFResourceDlls* dlls);
// A library name as typed: nothing for an empty text or one of blanks only.
std::optional<std::string> LibraryName(const std::string& text);
// The resource id of the text (its leading digits; 0 without any), or nothing above 65535.
std::optional<WORD> ResourceIdOf(const std::string& text);
// One id a resource library offers, with what it names (a string's text; empty for a bitmap).
struct OfferedId {
  WORD id = 0;
  std::string text;
};
// The ids of the resources of `resourceType` (6 strings, 2 bitmaps) that library `libraryId` (0: the
// locale library) holds; none when it cannot be read.
std::vector<OfferedId> OfferedIds(IFResourceDlls* dlls, DWORD libraryId, DWORD resourceType);
// The library's resource list object: from the type that declares the property, up the roots of
// the same document.
ComPtr<IFResourceDlls> ResourceDllsOf(IFPropertyDesc* property);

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
  ComPtr<IFResourceDlls> dlls_;
  QLineEdit* id_;
  QRadioButton* locale_;
  QRadioButton* commonButton_;
  QComboBox* common_;
  QStandardItemModel* offered_;
};

// The exports: the resource id editor (S_OK), and the type edit sheet on a type without a parent
// window (IDOK after Close, IDCANCEL after Escape).
HRESULT EditResourceId(OvStack* path, OvStackItem* item);
int EditResourceFileList(IFType* type);
// The resource library list of the library, run modally (what the browser's "Resources..." runs).
int EditResourceDllList(IFResourceDlls* dlls, QWidget* parent = nullptr);

}  // namespace qm::objdb::views
