// The list controls of the Properties pages, the Types and Methods pages and the array editor: item
// models over the rows of list_rows.h, shown by thin views. Every list remembers the row of the last
// left-button press (-1 when the press hit no row; such a press changes nothing else).
#pragma once

#include "objdb/views/models/list_rows.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QTreeView>

namespace qm::objdb::views {

// A table of rows with fixed headers; each row's property is its item data (Qt::UserRole).
class ListRowsModel : public QAbstractTableModel {
 public:
  explicit ListRowsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetHeaders(QStringList headers);
  // Shows `rows` (kept by the caller; call again after each change).
  void SetRows(const std::vector<ListRow>* rows);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  const std::vector<ListRow>* rows_ = nullptr;
};

class CHitListCtrl : public QTreeView {
 public:
  explicit CHitListCtrl(QWidget* parent = nullptr);
  int CurrentRow() const { return currentRow_; }
  // The first selected row, or -1.
  int SelectedRow() const;
  void SelectRow(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  virtual void OnCurrentRow(int row) { currentRow_ = row; }

  int currentRow_ = -1;
};

class CPropListCtrl : public CHitListCtrl {
 public:
  explicit CPropListCtrl(QWidget* parent = nullptr);
  void InitColumns();
  void AttachType(IFType* type, IFPropertyDesc* property) { rows_.AttachType(type, property); }
  void AttachPath(OvStack* path, OvStackItem* item) { rows_.AttachPath(path, item); }
  BOOL FillProperties();
  void EditRowValue();
  const PropertyRows& Rows() const { return rows_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  PropertyRows rows_;
  ListRowsModel model_;
};

class CParamListCtrl : public CHitListCtrl {
 public:
  explicit CParamListCtrl(QWidget* parent = nullptr);
  void InitColumns();
  BOOL FillParameters(IFPropertyDesc* property, OvStack* path);
  // The Edit Parameter dialog for the parameter; 2 when cancelled, else 1.
  int EditParameter(IFPropertyDesc* parameter);
  void ForgetProperty(const char* name) { rows_.ForgetProperty(name); }
  void ForgetProperty(IFPropertyDesc* property) { rows_.ForgetProperty(property); }
  // The dialog the list runs (the Edit Parameter dialog unless a test plays it).
  void SetDialogRunner(ParamDialogRunner run) { run_ = std::move(run); }
  const ParameterRows& Rows() const { return rows_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  ParameterRows rows_;
  ListRowsModel model_;
  ParamDialogRunner run_;
};

}  // namespace qm::objdb::views
