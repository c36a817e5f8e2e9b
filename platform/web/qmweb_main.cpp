// qmweb: serves one site folder with the web host until SIGINT or SIGTERM (`qmweb --help` lists
// the flags).
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/process_start.h"
#include "platform/web/qmweb_options.h"

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<qm::http::QmwebCommandLine> commandLine = qm::http::parseQmwebCommandLine(args, std::cerr);
  if (!commandLine) return 2;
  if (commandLine->help) {
    std::cout << qm::http::qmwebUsage();
    return 0;
  }
  return qm::http::runQmweb(*commandLine, std::cout, std::cerr);
}
