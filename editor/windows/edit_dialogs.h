// The edit dialogs on Qt Widgets: the property dialog (PropForm), the new-browser dialog (browForm) and
// the filter dialog (FilterForm), each a thin view of its model (edit_forms.h). Every control carries
// its name from the editor's design as its object name. A dialog is made on first use and kept: its
// close box and Cancel only hide it, so its values stay for the next use. QtFormHost shows them for the
// edit operations.
#pragma once

#include "editor/documents/edit_forms.h"

#include <QDialog>

#include <memory>
#include <string>
#include <utility>

class QCheckBox;
class QKeyEvent;
class QShowEvent;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;

namespace qm::editor {

// What the three dialogs share: the model's activation when shown, OK and Cancel through the model
// (the dialog closes once the model is hidden), Escape as Cancel, and the close box, which hides the
// dialog and leaves Canceled as it was.
template <typename Form>
class CFormDialog : public QDialog {
 public:
  CFormDialog(Form& model, QWidget* parent) : QDialog(parent), model_(model) { setModal(true); }
  // Shows every control as the model holds it.
  virtual void Refresh() = 0;

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    model_.Activate();
    Refresh();
    FocusOnModel();
  }
  // Runs one of the model's rules for a user's action and shows the result. The focus moves only when
  // the rule itself sends it somewhere; showing the controls again never moves it.
  template <typename Rule>
  void Apply(Rule&& rule) {
    std::string before = std::move(model_.focus);
    model_.focus.clear();
    rule();
    Refresh();
    if (model_.focus.empty())
      model_.focus = std::move(before);
    else
      FocusOnModel();
  }
  // Gives the focus to the control the model names, when it is there to take it.
  void FocusOnModel();
  void closeEvent(QCloseEvent* event) override {
    model_.Close();
    QDialog::closeEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (IsEscape(event)) {
      model_.Cancel();
      Finish();
      return;
    }
    QDialog::keyPressEvent(event);
  }
  void Ok() {
    Apply([this] { model_.Ok(); });
    Finish();
  }
  void Cancel() {
    model_.Cancel();
    Finish();
  }
  void Finish() {
    if (model_.visible) return;
    done(model_.Canceled ? QDialog::Rejected : QDialog::Accepted);
  }

  Form& model_;

 private:
  static bool IsEscape(QKeyEvent* event);
};

class CPropDialog : public CFormDialog<PropForm> {
 public:
  explicit CPropDialog(PropForm& model, QWidget* parent = nullptr);
  void Refresh() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit *txPropName_, *txDefaultValue_, *txInitialValue_;
  QComboBox *comboDataType_, *cbDefaultValue_, *cbValue_;
  QLabel* lblDefaultValue_;
  QCheckBox* chkApply_;
};

class CBrowDialog : public CFormDialog<BrowForm> {
 public:
  explicit CBrowDialog(BrowForm& model, QWidget* parent = nullptr);
  void Refresh() override;

 private:
  QLineEdit *txDescription_, *txUserAgent_;
  QComboBox* cbParent_;
};

class CFilterDialog : public CFormDialog<FilterForm> {
 public:
  explicit CFilterDialog(FilterForm& model, QWidget* parent = nullptr);
  void Refresh() override;

 private:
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
