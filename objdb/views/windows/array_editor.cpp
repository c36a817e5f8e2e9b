// The Edit Array Property dialog.
#include "objdb/views/windows/array_editor.h"

#include "objdb/engine/messages.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/ovview.h"
#include "platform/com/core/task_mem.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

namespace qm::objdb::views {

CArrayPropDlg::CArrayPropDlg(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                             DWORD valueNo)
    : COvDialog(kArrayEditorTemplate, nullptr), model_(property, elementDesc, path, elementIndex, valueNo) {
  setWindowTitle("Edit Array Property");
  list_ = new CHitListCtrl(this);
  list_->setObjectName("id12006");
  list_->setGeometry(DialogRect(5, 5, 175, 160));
  listModel_.SetHeaders({"Index", "Value"});
  listModel_.SetRows(&shown_);
  list_->setModel(&listModel_);
  list_->header()->resizeSection(0, 70);
  list_->header()->resizeSection(1, 80);
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  MakeControl<QGroupBox>(this, -1, "Elements", 185, 5, 67, 85);
  auto* add = MakeControl<QPushButton>(this, 12011, "Add", 192, 17, 52, 14);
  auto* edit = MakeControl<QPushButton>(this, 12027, "Edit", 192, 34, 52, 14);
  auto* remove = MakeControl<QPushButton>(this, 12028, "Remove", 192, 51, 52, 14);
  auto* reset = MakeControl<QPushButton>(this, 12029, "Reset", 192, 68, 52, 14);
  MakeControl<QGroupBox>(this, -1, "Flags", 185, 92, 67, 75);
  read_ = MakeControl<QCheckBox>(this, 12013, "Read", 192, 102, 55, 10);
  write_ = MakeControl<QCheckBox>(this, 12014, "Write", 192, 114, 55, 10);
  add_ = MakeControl<QCheckBox>(this, 12015, "Add", 192, 126, 55, 10);
  remove_ = MakeControl<QCheckBox>(this, 12016, "Remove", 192, 138, 55, 10);
  auto* set = MakeControl<QPushButton>(this, 12017, "Set", 192, 150, 52, 14);
  MakeControl<QGroupBox>(this, -1, "Element Type", 5, 168, 120, 24);
  typeName_ = MakeControl<QLabel>(this, 1139, "", 10, 178, 110, 10);
  MakeControl<QGroupBox>(this, -1, "Size", 130, 168, 50, 24);
  count_ = MakeControl<QLabel>(this, 1140, "0", 135, 178, 40, 10);
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 197, 192, 55, 14);
  close->setDefault(true);
  FinishLayout(257, 213);

  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { model_.SelectRow(list_->SelectedRow()); });
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] {
    if (list_->SelectedRow() >= 0) model_.Edit(HandleOf(this));
  });
  connect(add, &QPushButton::clicked, this, [this] { model_.Add(); });
  connect(edit, &QPushButton::clicked, this, [this] { model_.Edit(HandleOf(this)); });
  connect(remove, &QPushButton::clicked, this, [this] { model_.Remove(); });
  connect(reset, &QPushButton::clicked, this, [this] { model_.Reset(); });
  connect(set, &QPushButton::clicked, this, [this] {
    model_.SetFlags({read_->isChecked(), write_->isChecked(), add_->isChecked(), remove_->isChecked()});
  });
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
  model_.SetOnRefill([this] { ShowRows(); });
}

void CArrayPropDlg::ShowRows() {
  shown_.clear();
  for (const ArrayRow& row : model_.Rows()) shown_.push_back({{row.index, row.value}, nullptr});
  listModel_.SetRows(&shown_);
  typeName_->setText(QString::fromUtf8(model_.TypeName().c_str()));
  count_->setText(QString::fromUtf8(model_.CountText().c_str()));
  read_->setChecked(model_.Boxes().read);
  write_->setChecked(model_.Boxes().write);
  add_->setChecked(model_.Boxes().add);
  remove_->setChecked(model_.Boxes().remove);
}

bool CArrayPropDlg::OnInitDialog() {
  if (!model_.Open()) return false;
  ShowRows();
  return true;
}

DWORD_PTR EditArrayProperty(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                            DWORD valueNo) {
  CArrayPropDlg dialog(property, elementDesc, path, elementIndex, valueNo);
  dialog.DoModal();
  return 0;
}

}  // namespace qm::objdb::views
