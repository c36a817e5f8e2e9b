// The options dialog " Vantora Preferences and Options" (frmOptions) on Qt Widgets: a thin view of
// OptionsModel. Every control carries its name from the editor's design as its object name, so tests
// and tools find it; a user's click or edit goes to the model, and the view then shows the model again.
// Also the notes window on the cache (frmCacheTips).
#pragma once

#include "editor/options/options_model.h"

#include <QDialog>

#include <functional>
#include <map>
#include <string>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace qm::editor {

class COptionsDialog : public QDialog {
 public:
  explicit COptionsDialog(OptionsModel& model, QWidget* parent = nullptr);

  // Shows every control as the model holds it.
  void Refresh();
  QTabWidget* Tabs() const { return tabs_; }
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // txtOwner losing the focus runs the owner check.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildGeneral();
  QWidget* BuildLogging();
  QWidget* BuildCache();
  QWidget* BuildReporting();
  QWidget* BuildDatabase();
  // Controls that mirror a model control; their object name is the control's name.
  QLineEdit* Edit(const char* name, Control OptionsControls::*member, std::function<void(OptionsModel&)> edited = {});
  // `edited` runs after a typed change, `picked` after a list entry was chosen (by index).
  QComboBox* EditableCombo(const char* name, Control OptionsControls::*member,
                           std::function<void(OptionsModel&)> edited, std::function<void(OptionsModel&, int)> picked);
  QPushButton* Button(const char* name, const char* caption, Control OptionsControls::*member,
                      std::function<void(OptionsModel&)> clicked);
  // `clicked` runs the box's own behaviour on the model; without one the box only stores its state.
  QAbstractButton* Check(const char* name, const char* caption, Control OptionsControls::*member,
                         std::function<void(OptionsModel&, bool)> clicked = {});
  QLabel* Label(const char* name, const char* caption, Control OptionsControls::*member = nullptr);
  void OnTabChanged(int tab);
  void OnOk();

  OptionsModel& model_;
  QTabWidget* tabs_ = nullptr;
  int shownTab_ = 0;
  std::map<QWidget*, Control OptionsControls::*> mirrors_;
  QComboBox* loggingType_ = nullptr;
  std::array<QLabel*, 7> cacheLabels_{};
  QLineEdit* owner_ = nullptr;
  // The Reporting Options fields' checks when they lose the focus: false takes the focus back.
  std::map<QWidget*, std::function<bool(OptionsModel&)>> leaveChecks_;
  bool leaving_ = false;
  QLineEdit* url_ = nullptr;
};

// Shows the options dialog modally: QDialog::Accepted after an OK that went through.
int ShowOptionsDialog(OptionsModel& model, QWidget* parent = nullptr);

// The notes window on the cache, modal over `parent`.
void ShowCacheTips(QWidget* parent);

}  // namespace qm::editor
