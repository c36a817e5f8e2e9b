// The list controls: item models over the engine's rows, and thin views.
#include "objdb/views/windows/list_controls.h"

#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/param_dialog.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace qm::objdb::views {

// Tables of engine rows for Qt's views. ListRowsModel holds only a pointer to rows kept by each
// control's row source, so SetRows has to follow every refill, even with the same address, to make
// the view drop its old indexes. The shared view class handles selection and presses. The property
// list edits the selected value and keeps the chosen property through a refill; the parameter list
// runs a dialog on a double click and then fills itself again.
void ListRowsModel::SetHeaders(QStringList headers) {
  beginResetModel();
  headers_ = std::move(headers);
  endResetModel();
}

// The vector is not copied and must outlive its use here; null stands for no rows.
void ListRowsModel::SetRows(const std::vector<ListRow>* rows) {
  beginResetModel();
  rows_ = rows;
  endResetModel();
}

int ListRowsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row of this flat table, and rows have no children; the tree view would
  // otherwise nest the table in itself.
  return parent.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
}

int ListRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ListRowsModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the vector as it is now, which may have shrunk since the last
  // reset.
  if (!rows_ || !index.isValid() || index.row() >= static_cast<int>(rows_->size())) return {};
  const ListRow& row = (*rows_)[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    // A row may have fewer cells than there are headers; the missing ones show as empty text.
    if (index.column() >= static_cast<int>(row.cells.size())) return QString();
    return QString::fromStdString(row.cells[static_cast<std::size_t>(index.column())]);
  }
  if (role == Qt::UserRole) return QVariant::fromValue(static_cast<void*>(row.property));
  return {};
}

QVariant ListRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size()) return {};
  return headers_[section];
}

CHitListCtrl::CHitListCtrl(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
}

int CHitListCtrl::SelectedRow() const {
  // There is no selection model until a model has been set.
  if (!selectionModel()) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void CHitListCtrl::SelectRow(int row) {
  // A row out of range, -1 included, leaves the present selection alone rather than clearing it.
  if (!model() || row < 0 || row >= model()->rowCount()) return;
  setCurrentIndex(model()->index(row, 0));
}

void CHitListCtrl::mousePressEvent(QMouseEvent* event) {
  const QModelIndex hit = indexAt(event->position().toPoint());
  // Told for every mouse button and before the selection changes, with -1 for a press beside the
  // rows.
  OnCurrentRow(hit.isValid() ? hit.row() : -1);
  // A press beside every row neither clears the selection nor takes the focus.
  if (!hit.isValid() && event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

CPropListCtrl::CPropListCtrl(QWidget* parent) : CHitListCtrl(parent) {
  setModel(&model_);
  model_.SetRows(&rows_.Rows());
}

void CPropListCtrl::InitColumns() {
  model_.SetHeaders({" Property Name", " Value", "Type", "Flags"});
  const int widths[] = {120, 100, 100, 150};
  // The widths come after the headers because the header list decides how many columns exist.
  for (int i = 0; i < 4; ++i) setColumnWidth(i, widths[i]);
}

BOOL CPropListCtrl::FillProperties() {
  // The row chosen before a refill (an edit refills the list after every change) stays chosen, so that
  // the next edit lands on the same property; its pointer is only compared, never used.
  const int chosen = SelectedRow();
  // Taken before the refill, which may replace the rows and give the property another row number.
  const IFPropertyDesc* kept = chosen >= 0 && chosen < static_cast<int>(rows_.Rows().size())
                                   ? rows_.Rows()[static_cast<std::size_t>(chosen)].property
                                   : nullptr;
  const BOOL filled = rows_.FillProperties();
  if (!filled) return 0;
  model_.SetRows(&rows_.Rows());
  currentRow_ = rows_.CurrentRow();
  // If the kept property moved from row 3 to row 5, row 5 becomes current; if it is gone, the row
  // source's own current row stands.
  for (std::size_t i = 0; kept && i < rows_.Rows().size(); ++i)
    if (rows_.Rows()[i].property == kept) currentRow_ = static_cast<int>(i);
  // Written back so that the row source and the view agree on the current row.
  rows_.SetCurrentRow(currentRow_);
  SelectRow(currentRow_);
  return 1;
}

void CPropListCtrl::EditRowValue() {
  rows_.EditRowValue(SelectedRow(), HandleOf(this));
}

void CPropListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  CHitListCtrl::mouseDoubleClickEvent(event);
  EditRowValue();
}

CParamListCtrl::CParamListCtrl(QWidget* parent) : CHitListCtrl(parent) {
  setModel(&model_);
  model_.SetRows(&rows_.Rows());
  // The dialog is held as a function and handed to the row source, which gets it with each
  // parameter to edit.
  run_ = RunParamDialog;
}

void CParamListCtrl::InitColumns() {
  model_.SetHeaders({" Parameter Name", "Type", " Value", " Indirect Value"});
  const int widths[] = {120, 100, 100, 150};
  for (int i = 0; i < 4; ++i) setColumnWidth(i, widths[i]);
}

BOOL CParamListCtrl::FillParameters(IFPropertyDesc* property, OvStack* path) {
  const BOOL filled = rows_.FillParameters(property, path);
  // Reset even after a failed fill, so the view keeps no indexes into rows that may have changed.
  model_.SetRows(&rows_.Rows());
  return filled;
}

int CParamListCtrl::EditParameter(IFPropertyDesc* parameter) {
  return rows_.EditParameter(parameter, run_);
}

void CParamListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  CHitListCtrl::mouseDoubleClickEvent(event);
  const int row = SelectedRow();
  if (row < 0 || row >= static_cast<int>(rows_.Rows().size())) return;
  IFPropertyDesc* parameter = rows_.Rows()[static_cast<std::size_t>(row)].property;
  if (!parameter) return;
  EditParameter(parameter);
  // Runs whatever the dialog returned. The refill may replace the rows, so neither the row number
  // nor the parameter pointer may be used after it.
  FillParameters(rows_.Property(), rows_.CurrentPath());
}

}  // namespace qm::objdb::views
