// The Methods pages: the methods a type declares (members with the method bit), on the type edit
// sheet with the template of the selected method, Edit, Delete and Invoke, and on the instance edit
// sheet with Invoke on the edited value. Listing and selecting read only the declarations: a method
// runs only when Invoke is pressed.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/method_pages_model.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/models/page_support.h"
#include "objdb/views/models/template_list.h"

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm::objdb::views {

class CHitListCtrl;
class ListRowsModel;
struct ListRow;

inline constexpr int kMethodPageTemplate = 174;
inline constexpr int kInstMethodPageTemplate = 186;
inline constexpr const char* kCannotEditItemText = "Cannot edit this item ";
inline constexpr const char* kMethodFailedText = "Method Failed.\n Check the Messages Window for details.";
inline constexpr const char* kUnableToDeleteMethodText = "Unable to delete; May be it has references";

// What both pages share: the list of methods, the palette advise, Invoke.
class CMethodPageBase : public COvDialog {
 public:
  CMethodPageBase(int templateId, IFType* type, QWidget* parent);
  ~CMethodPageBase() override;
  IFPropertyDesc* CurrentMethod() const { return current_; }
  CHitListCtrl* MethodList() const { return list_; }
  void InvokeClicked();
  int FillMethodList();

 protected:
  virtual void Refresh() = 0;
  virtual void OnMethodSelected() {}
  void MakeList(int x, int y, int width, int height, const QStringList& headers);
  void PlaceAdvise();
  [[nodiscard]] HRESULT OnNotify(DWORD code, DWORD after);

  IFType* type_;
  OvStack path_{};
  bool havePath_ = false;
  IFPropertyDesc* current_ = nullptr;
  std::unique_ptr<PageSink> sink_;
  DWORD cookie_ = 0;
  CHitListCtrl* list_ = nullptr;
  std::unique_ptr<ListRowsModel> model_;
  std::vector<ListRow> rows_;
};

class CMethodDlg : public CMethodPageBase {
 public:
  // Without a path the page's path is rooted at the type.
  CMethodDlg(OvStack* path, IFType* type, QWidget* parent = nullptr);
  ~CMethodDlg() override;
  BOOL RefreshMethods();
  int TemplateIndex() const { return templateIndex_; }
  void EditClicked();
  void DeleteClicked();

 protected:
  bool OnInitDialog() override;
  void Refresh() override { RefreshMethods(); }
  void OnMethodSelected() override { ShowMethod(); }
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void ShowMethod();

  OvTemplateList templates_;
  int templateIndex_ = -1;
  QComboBox* templateBox_;
  QLineEdit* name_;
  QPushButton* edit_;
  QPushButton* delete_;
  QPushButton* invoke_;
  QPushButton* add_;
  QLabel* status_;
};

class CInstMethodDlg : public CMethodPageBase {
 public:
  CInstMethodDlg(OvStack* path, OvStackItem* item, QWidget* parent = nullptr);
  BOOL RefreshInstMethods();

 protected:
  bool OnInitDialog() override;
  void Refresh() override { RefreshInstMethods(); }
};

}  // namespace qm::objdb::views
