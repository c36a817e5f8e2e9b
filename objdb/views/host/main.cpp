// ovbrowse: opens an object database document and shows it in the object browser.
//   ovbrowse FILE [--screenshot PNG]
// With --screenshot the window is saved as a PNG once it is shown, and the program ends.
#include "platform/base/process_start.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/views/host/browser_host.h"
#include "objdb/views/windows/ovview.h"
#include "platform/ui/qt/qt_ui_services.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Object Browser");
  std::string file;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      screenshot = argv[++i];
    else
      file = argv[i];
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: ovbrowse FILE [--screenshot PNG]\n");
    return 2;
  }
  // Without the process's kinds no document opens; say so instead of failing later on the file.
  if (FAILED(qm::objdb::tools::RegisterProcessKinds())) {
    std::fprintf(stderr, "ovbrowse: the object kinds could not be registered\n");
    return 2;
  }
  // The prompts and message boxes of the browser, its sheets and its File menu, on this display.
  qm::ui::QtUiServices ui;
  qm::ui::SetUiServices(&ui);
  qm::objdb::views::InstallViewServices();
  int status = 0;
  {
    qm::objdb::views::BrowserHost host;
    host.show();
    if (!host.Open(file)) {
      status = 1;
      std::fprintf(stderr, "%s\n", host.MessagesText().c_str());
    }
    if (!screenshot.empty()) {
      QTimer::singleShot(300, &host, [&] {
        const QPixmap shot = host.grab();
        if (!shot.save(QString::fromStdString(screenshot), "PNG")) status = 1;
        QApplication::quit();
      });
    }
    if (status == 0 || screenshot.empty()) {
      const int result = QApplication::exec();
      if (status == 0) status = result;
    }
  }
  return status;
}
