// The edit dialogs on Qt Widgets: the property dialog (PropForm), the new-browser dialog (browForm) and
// the filter dialog (FilterForm), each a thin view of its model (edit_forms.h). Every control carries
// its name from the editor's design as its object name. A dialog is made on first use and kept: its
// close box and Cancel only hide it, so its values stay for the next use. QtFormHost shows them for the
// edit operations.
#pragma once

#include "editor/edit_forms.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace qm::editor {

class CPropDialog : public QDialog {
 public:
  explicit CPropDialog(PropForm& model, QWidget* parent = nullptr);
  // Shows every control as the model holds it.
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Finish();

  PropForm& model_;
  QLineEdit *txPropName_, *txDefaultValue_, *txInitialValue_;
  QComboBox *comboDataType_, *cbDefaultValue_, *cbValue_;
  QLabel* lblDefaultValue_;
  QCheckBox* chkApply_;
};

class CBrowDialog : public QDialog {
 public:
  explicit CBrowDialog(BrowForm& model, QWidget* parent = nullptr);
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Finish();

  BrowForm& model_;
  QLineEdit *txDescription_, *txUserAgent_;
  QComboBox* cbParent_;
};

class CFilterDialog : public QDialog {
 public:
  explicit CFilterDialog(FilterForm& model, QWidget* parent = nullptr);
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Finish();

  FilterForm& model_;
  QComboBox *cbProperty_, *cbValueToSet_, *cbBasedOn_;
  QLineEdit *txMatchCond_, *txValueToSet_, *txPriority_, *txData_;
  QLabel *lblDataType_, *lblData_;
};

// Shows the edit dialogs modally over `parent`, each made once and kept until the host goes.
class QtFormHost final : public FormHost {
 public:
  explicit QtFormHost(QWidget* parent = nullptr) : parent_(parent) {}
  ~QtFormHost();
  void ShowModal(PropForm& form) override;
  void ShowModal(BrowForm& form) override;
  void ShowModal(FilterForm& form) override;

 private:
  QWidget* parent_;
  std::unique_ptr<CPropDialog> prop_;
  std::unique_ptr<CBrowDialog> brow_;
  std::unique_ptr<CFilterDialog> filter_;
};

}  // namespace qm::editor
