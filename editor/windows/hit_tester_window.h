// The hit tester's window " Vantora Hit Tester" (TestForm) on Qt Widgets, a thin view of HitTester:
// the menu "&Agents" (New, Open..., Test, Exit), the tool band "User Agents" with the editable combo
// cbUserAgents and its Test button, the results list lvTestView ("Property", "Value") in the frame
// "Results", and the labels lblMatch and lblMatchString. It never blocks the main window; its close
// box and Exit only hide it, and losing activation forgets the last match.
#pragma once

#include "editor/documents/hit_tester.h"

#include <QMainWindow>

class QComboBox;
class QLabel;
class QToolBar;
class QTreeWidget;

namespace qm::editor {

class CHitTestWindow : public QMainWindow {
 public:
  explicit CHitTestWindow(HitTester& model, QWidget* parent = nullptr);
  // Shows the model's combo, results and labels.
  void Refresh();
  // A click on a tool, by the tool's name (miTest, miFileOpen, miFileNew, miFileExit).
  void dispatchToolCommand(const std::string& tool);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  HitTester& model_;
  QToolBar* band_ = nullptr;
  QComboBox* cbUserAgents_ = nullptr;
  QTreeWidget* lvTestView_ = nullptr;
  QLabel* lblMatch_ = nullptr;
  QLabel* lblMatchString_ = nullptr;
};

}  // namespace qm::editor
