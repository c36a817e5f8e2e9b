// The type edit sheet (tabs for the Properties, Methods, Types and Formats pages, by what the type
// can do) and the instance edit sheet (the Properties and Methods of one value). The sheets only
// host their pages: every page writes its changes to the engine when its buttons are pressed, so
// closing a sheet in any way rolls nothing back.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/models/page_support.h"

#include <memory>
#include <string>

class QPushButton;
class QTabBar;

namespace qm::objdb::views {

class CPropDlg;
class CMethodDlg;
class CTypeDlg;
class CFormatsDlg;
class CInstMethodDlg;
class CPropListCtrl;
class CParamListCtrl;
class SheetFollower;

inline constexpr int kTypeSheetTemplate = 183;
inline constexpr int kInstSheetTemplate = 187;
inline constexpr int kInstPropPageTemplate = 164;

// The tab control of both sheets: a tab bar with the pages below it.
class SheetTabs : public QWidget {
 public:
  explicit SheetTabs(QWidget* parent);
  QTabBar* Bar() const { return bar_; }
  // The pages' rectangle in the tab control's coordinates.
  QRect PageRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTabBar* bar_;
};

class CTypeSheetDlg : public COvDialog {
 public:
  CTypeSheetDlg(QWidget* parent, IFType* type);
  ~CTypeSheetDlg() override;
  SheetTabs* Tabs() const { return tabs_; }
  CPropDlg* PropertiesPage() const { return properties_; }
  CMethodDlg* MethodsPage() const { return methods_; }
  CTypeDlg* TypesPage() const { return types_; }
  CFormatsDlg* FormatsPage() const { return formats_; }
  // Shows the page of the selected tab, refreshed.
  void SwitchPages();

 protected:
  bool OnInitDialog() override;

 private:
  IFType* type_;
  SheetTabs* tabs_;
  CPropDlg* properties_ = nullptr;
  CMethodDlg* methods_ = nullptr;
  CTypeDlg* types_ = nullptr;
  CFormatsDlg* formats_ = nullptr;
  SheetFollower* follower_;
};

// The Properties page of the instance sheet: the properties of the edited value with their values.
class CInstPropDlg : public COvDialog {
 public:
  CInstPropDlg(OvStack* path, OvStackItem* item, QWidget* parent = nullptr);
  ~CInstPropDlg() override;
  CPropListCtrl* PropertyList() const { return properties_; }
  IFPropertyDesc* CurrentProperty() const { return current_; }
  int RefillCount() const { return refills_; }
  void EditPropertyClicked();

 protected:
  bool OnInitDialog() override;

 private:
  void FillProperties();
  void UpdateButtons();
  void OnPropertySelected();

  OvStack path_{};
  bool havePath_ = false;
  bool pushed_ = false;
  OvStackItem* item_;
  IFType* valueType_ = nullptr;
  IFPropertyDesc* current_ = nullptr;
  std::unique_ptr<PageSink> sink_;
  com::ComPtr<IUnknown> adviseSource_;
  DWORD cookie_ = 0;
  int refills_ = 0;
  CPropListCtrl* properties_;
  CParamListCtrl* parameters_;
  QPushButton* edit_;
  QPushButton* reset_;
};

class CInstSheetDlg : public COvDialog {
 public:
  CInstSheetDlg(OvStack* path, OvStackItem* item, QWidget* parent, const std::string& title);
  ~CInstSheetDlg() override;
  SheetTabs* Tabs() const { return tabs_; }
  CInstPropDlg* PropertiesPage() const { return properties_; }
  CInstMethodDlg* MethodsPage() const { return methods_; }
  void SwitchPages();

 protected:
  bool OnInitDialog() override;

 private:
  OvStack path_{};
  bool havePath_ = false;
  OvStackItem* item_;
  std::string title_;
  SheetTabs* tabs_;
  CInstPropDlg* properties_ = nullptr;
  CInstMethodDlg* methods_ = nullptr;
  SheetFollower* follower_;
};

// The exports: the type sheet for modes 2 and 4, the instance sheet for mode 2; both answer 0.
DWORD_PTR CreateTypePropertySheet(IFType* type, OvWindow parent, DWORD mode);
DWORD_PTR CreateInstancePropertySheet(OvStack* path, OvStackItem* item, OvWindow parent, DWORD mode, const char* title);

}  // namespace qm::objdb::views
