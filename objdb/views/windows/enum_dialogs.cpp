// The enumeration types' dialogs.
#include "objdb/views/windows/enum_dialogs.h"

#include "platform/ui/ui_services.h"

#include <algorithm>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace qm::objdb::views {

namespace {

// Two dialogs over presenters that hold the state: one edits the elements of an enumeration type,
// the other picks elements of one. The constructors build the controls and show the presenter's
// rows. In the type editor a command sends both edits to the presenter, runs one action and, if it
// is accepted, reads everything back; in the chooser the selection and the check box reach the
// presenter only on OK. Rows are named to the presenter by index, so the lists must keep its
// order.
CClickListCtrl* MakeElementList(QWidget* parent, int id, const QRect& rect) {
  auto* list = new CClickListCtrl(parent);
  list->setObjectName(QString("id%1").arg(id));
  list->setRootIsDecorated(false);
  list->setColumnCount(2);
  list->setHeaderLabels({engine::EnumTypePresenter::kNameColumn, engine::EnumTypePresenter::kValueColumn});
  list->setColumnWidth(0, 160);
  list->setColumnWidth(1, 150);
  list->setGeometry(rect);
  return list;
}

// Item i shows rows[i]. Clearing deletes the old items, so no item pointer may be kept across a
// refill.
void FillRows(QTreeWidget* list, const std::vector<engine::EnumTypePresenter::Row>& rows) {
  list->clear();
  for (const auto& row : rows) list->addTopLevelItem(new QTreeWidgetItem({FromUtf8(row.name), FromUtf8(row.value)}));
}

}  // namespace

void CClickListCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QTreeWidgetItem* hit = itemAt(event->position().toPoint());
    if (!hit) return;
    // Stored before the base class sees the press: itemClicked follows on the release, and its
    // handler reads this index.
    clicked_ = indexOfTopLevelItem(hit);
  }
  QTreeWidget::mousePressEvent(event);
}

CEnumTypeDlg::CEnumTypeDlg(engine::FStaticEnumType* type, bool flagsMode, QWidget* parent)
    : COvDialog(kEnumTypeTemplate, parent), presenter_(type, flagsMode) {
  setWindowTitle(engine::EnumTypePresenter::kCaption);
  list_ = MakeElementList(this, 12033, DialogRect(5, 5, 215, 120));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  MakeControl<QGroupBox>(this, -1, "Element Name", 5, 130, 140, 28);
  MakeControl<QGroupBox>(this, -1, "Element Value", 150, 130, 70, 28);
  name_ = MakeControl<QLineEdit>(this, 12031, "", 10, 140, 130, 13);
  value_ = MakeControl<QLineEdit>(this, 12030, "", 155, 140, 60, 13);
  auto button = [this](int id, const char* caption, int y) {
    auto* made = MakeControl<QPushButton>(this, id, caption, 228, y, 50, 14);
    // Push buttons in a QDialog are auto-default, so without this Enter in one of the edits could
    // press OK and close the dialog.
    made->setAutoDefault(false);
    return made;
  };
  QObject::connect(button(kIdOk, "OK", 5), &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(button(kIdCancel, "Close", 22), &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(button(12034, "Add", 60), &QPushButton::clicked, this,
                   [this] { Act(&engine::EnumTypePresenter::Add); });
  QObject::connect(button(12035, "Delete", 77), &QPushButton::clicked, this,
                   [this] { Act(&engine::EnumTypePresenter::Delete); });
  QObject::connect(button(12036, "Modify", 94), &QPushButton::clicked, this,
                   [this] { Act(&engine::EnumTypePresenter::Modify); });
  // Only the edits are read back here. A full Fill would delete the clicked item in the middle of
  // its own signal.
  QObject::connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) {
    presenter_.ClickRow(list_->ClickedItem());
    name_->setText(FromUtf8(presenter_.NameEdit()));
    value_->setText(FromUtf8(presenter_.ValueEdit()));
  });
  FinishLayout(285, 165);
  Fill();
}

void CEnumTypeDlg::Fill() {
  FillRows(list_, presenter_.Rows());
  name_->setText(FromUtf8(presenter_.NameEdit()));
  value_->setText(FromUtf8(presenter_.ValueEdit()));
  // A selection of -1 or one past the last row leaves no current row. Setting the current item
  // does not emit itemClicked, so the presenter is not called back.
  if (presenter_.Selection() >= 0 && presenter_.Selection() < list_->topLevelItemCount())
    list_->setCurrentItem(list_->topLevelItem(presenter_.Selection()));
}

// The edits go over first because the presenter cannot see the controls. An empty result means
// success. A refusal returns before Fill, so the typed text stays for the user to correct; a
// success clears any earlier refusal from the status line.
void CEnumTypeDlg::Act(std::string (engine::EnumTypePresenter::*action)()) {
  presenter_.SetNameEdit(ToUtf8(name_->text()));
  presenter_.SetValueEdit(ToUtf8(value_->text()));
  const std::string refused = (presenter_.*action)();
  if (!refused.empty()) {
    ShowStatus(FromUtf8(refused));
    return;
  }
  StatusLine()->clear();
  Fill();
}

CSelectElementDlg::CSelectElementDlg(OvStack* stack, OvStackItem* holder, bool flagsMode, QWidget* parent)
    : COvDialog(kSelectElementTemplate, parent), presenter_(stack, holder, flagsMode) {
  setWindowTitle(engine::SelectElementPresenter::kCaption);
  MakeControl<QGroupBox>(this, -1, "Enumerator Elements", 5, 5, 215, 130);
  list_ = MakeElementList(this, 12039, DialogRect(10, 15, 205, 115));
  list_->setSelectionMode(presenter_.MultipleSelection() ? QAbstractItemView::MultiSelection
                                                         : QAbstractItemView::SingleSelection);
  FillRows(list_, presenter_.Rows());
  none_ = MakeControl<QCheckBox>(this, 12013, "None", 10, 140, 60, 12);
  // The box is made even when it stays hidden, because OnOk reads its state in either case.
  none_->setVisible(presenter_.NoneVisible());
  none_->setChecked(presenter_.NoneChecked());
  auto* ok = MakeControl<QPushButton>(this, kIdOk, "OK", 228, 5, 50, 14);
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 228, 22, 50, 14);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FinishLayout(285, 155);
}

void CSelectElementDlg::OnOk() {
  std::vector<INT> rows;
  for (QTreeWidgetItem* row : list_->selectedItems()) rows.push_back(list_->indexOfTopLevelItem(row));
  // Qt promises no order for the selected items; sorted, rows picked as 4, 1 reach the presenter
  // as 1, 4.
  std::sort(rows.begin(), rows.end());
  presenter_.Select(std::move(rows));
  presenter_.SetNoneChecked(none_->isChecked());
  // A refusal keeps the dialog open with the selection as it was. The beep below accompanies an
  // accepted choice and does not stop the dialog from closing.
  if (!presenter_.Ok()) return;
  if (presenter_.Beeped()) ui::GetUiServices().Beep();
  accept();
}

}  // namespace qm::objdb::views
