// The Types page of the type edit sheet: the types of the edited type's palette, adding one made
// from a registered type template or derived from another type, opening a type's own edit sheet
// and deleting a type after a confirmation.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/views/models/types_page_model.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/models/page_support.h"
#include "objdb/views/models/template_list.h"

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm::objdb::views {

class CHitListCtrl;
class ListRowsModel;
struct ListRow;

inline constexpr int kTypesPageTemplate = 106;
inline constexpr const char* kNoTypeSelectedText = "Error: No Type is currently selected";
inline constexpr const char* kDeleteTypeQuestion = "Are you sure you want to delete this type ?";
inline constexpr const char* kDeleteTypeTitle = "Delete Type";

class CTypeDlg : public COvDialog {
 public:
  explicit CTypeDlg(IFType* type, QWidget* parent = nullptr);
  ~CTypeDlg() override;
  BOOL RefreshTypes();
  IFTypeDescRecord* Selection() const { return selection_; }
  CHitListCtrl* TypeList() const { return list_; }

  void AddClicked();
  void DeleteClicked();
  void EditClicked();
  void AddInheritedClicked();

 protected:
  bool OnInitDialog() override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  BOOL FillTypes();
  void ShowTypeSelection();
  [[nodiscard]] HRESULT OnNotify(DWORD code, DWORD after);

  IFType* type_;
  IFTypeDescRecord* selection_ = nullptr;
  OvTemplateList templates_;
  std::unique_ptr<PageSink> sink_;
  DWORD cookie_ = 0;
  std::unique_ptr<ListRowsModel> model_;
  std::vector<ListRow> rows_;
  CHitListCtrl* list_;
  QLineEdit* name_;
  QComboBox* templateBox_;
  QPushButton* delete_;
  QLabel* status_;
};

}  // namespace qm::objdb::views
