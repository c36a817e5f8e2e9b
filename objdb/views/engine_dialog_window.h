// The windows of the engine's own dialogs: a Qt dialog laid out by the dialog's template whose
// controls mirror the presenter's state (texts, enabled buttons) and whose buttons call it; the
// presenter's message boxes are shown through the UI services after each command.
#pragma once

#include "objdb/engine/engine_dialogs.h"
#include "objdb/views/ov_dialog.h"

#include <cstddef>
#include <map>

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

  engine::EngineDialog& dialog_;
  std::map<int, QWidget*> controls_;
  std::size_t shownMessages_ = 0;
};

// Runs the engine dialog modally over `parent` (none: no owner window).
int RunEngineDialog(engine::EngineDialog& dialog, QWidget* parent);

}  // namespace qm::objdb::views
