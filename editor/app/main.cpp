// Vantora, the browser definition editor: the start-up with its splash, then the main window's event
// loop until the main window closes.
#include "platform/base/process_start.h"
#include "editor/windows/editor_app.h"
#include "objdb/tools/process_kinds.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vantora");
  if (qm::objdb::tools::RegisterProcessKinds() != S_OK) return 2;
  // The command line's text names the definition file to open.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  qm::editor::EditorApplication editor;
  // The user may leave the first run's wizard to start again with other rights: no failure.
  if (!editor.Start(commandLine)) return editor.wizard().endRequested() ? 0 : 1;
  return QApplication::exec();
}
