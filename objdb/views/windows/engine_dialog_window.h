// The windows of the engine's own dialogs: a Qt dialog laid out by the dialog's template whose
// controls mirror the presenter's state (texts, enabled buttons) and whose buttons call it; the
// presenter's message boxes are shown through the UI services after each command.
#pragma once

#include "objdb/engine/engine_dialogs.h"
#include "objdb/views/windows/ov_dialog.h"

#include <QEventLoop>
#include <QListWidget>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class QTreeWidget;
class QWidget;

namespace qm::objdb::views {

class EngineDialogWindow : public COvDialog {
 public:
  EngineDialogWindow(engine::EngineDialog& dialog, QWidget* parent);

  // Opens the presenter and runs the window modally; the presenter's result (Cancel when the
  // template has no window here).
  int Run();
  // Forwards a command to the presenter and shows what it changed.
  void Command(int id);
  // True when the template has a layout here.
  static bool HasLayout(int templateId);

 private:
  void Build();
  void Refresh();
  // The array member dialog's list, made again when the presenter filled it again.
  void RefreshList();
  // The names and values edits of the record dialogs, at `y` and `height` dialog units.
  void AddRecordEdits(int y, int height);
  // A path edit whose typing goes to the presenter.
  void AddPathEdit(int id);

  engine::EngineDialog& dialog_;
  std::map<int, QWidget*> controls_;
  QTreeWidget* list_ = nullptr;
  std::size_t shownColumns_ = 0;
  std::vector<std::vector<std::string>> shownRows_;
  std::size_t shownMessages_ = 0;
};

// An in-place drop-down list of the engine (the member kinds' and the static enumeration's): a list
// over the parent's cell, dropped down at once with the focus, the wait cursor shown while it fills.
// Enter or losing the focus stores the choice, Escape stores nothing; either way it ends. It runs
// modally: Run returns when it has ended.
class InPlaceListWindow : public QListWidget {
 public:
  InPlaceListWindow(engine::InPlaceListDialog& dialog, QWidget* parent);
  int Run();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Finish(int id);

  engine::InPlaceListDialog& dialog_;
  QEventLoop loop_;
};

// Runs the engine dialog modally over `parent` (none: no owner window).
int RunEngineDialog(engine::EngineDialog& dialog, QWidget* parent);

}  // namespace qm::objdb::views
