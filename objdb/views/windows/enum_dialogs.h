// The windows of the enumeration types' dialogs, over the engine's presenters: "Edit Enumerator
// Type" (the element list with Add, Delete and Modify) and "Select Element" (one element, or any set
// of them and "None" for a flags enumeration).
#pragma once

#include "objdb/engine/engine_dialogs.h"
#include "objdb/views/windows/ov_dialog.h"

#include <QTreeWidget>

class QCheckBox;
class QLineEdit;
class QMouseEvent;

namespace qm::objdb::views {

inline constexpr int kEnumTypeTemplate = 152;
inline constexpr int kSelectElementTemplate = 153;

// The enumeration dialogs' list: it remembers the row under the last left-button press (-1 at
// first); a press beside every row is not passed on, so the selection stays as it was.
class CClickListCtrl : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  int ClickedItem() const { return clicked_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int clicked_ = -1;
};

class CEnumTypeDlg : public COvDialog {
 public:
  CEnumTypeDlg(engine::FStaticEnumType* type, bool flagsMode, QWidget* parent = nullptr);
  engine::EnumTypePresenter& Presenter() { return presenter_; }

 private:
  void Fill();
  // Runs an action; its refusal goes to the status line.
  void Act(std::string (engine::EnumTypePresenter::*action)());

  engine::EnumTypePresenter presenter_;
  CClickListCtrl* list_;
  QLineEdit* name_;
  QLineEdit* value_;
};

class CSelectElementDlg : public COvDialog {
 public:
  CSelectElementDlg(OvStack* stack, OvStackItem* holder, bool flagsMode, QWidget* parent = nullptr);

 private:
  void OnOk();

  engine::SelectElementPresenter presenter_;
  CClickListCtrl* list_;
  QCheckBox* none_;
};

}  // namespace qm::objdb::views
