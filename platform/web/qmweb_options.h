// The qmweb program's command line: reading it into the host's options, and running the host
// with them until SIGINT or SIGTERM.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/http_server.h"

namespace qm::http {

struct QmwebCommandLine {
  ServerOptions server;
  std::filesystem::path pagesLibrary;  // empty: the default engine beside the program, if any
  // --config FILE: the sites, their folders and libraries come from the file (reread on SIGHUP);
  // the limits and --ext mappings of the command line apply to every site.
  std::filesystem::path config;
  bool help = false;  // --help: print the usage and stop
};

// The usage text, one flag with its default per line.
std::string qmwebUsage();

// Reads argv[1..argc). On a bad command line writes why (and the usage) to `errors` and returns
// nothing; the program then ends with status 2.
std::optional<QmwebCommandLine> parseQmwebCommandLine(const std::vector<std::string>& args, std::ostream& errors);

// Serves until SIGINT or SIGTERM; the program's exit status (0 after a clean stop, 1 when the
// host cannot start). Prints "listening on http://ADDR:PORT/" to `out` once it serves.
int runQmweb(const QmwebCommandLine& commandLine, std::ostream& out, std::ostream& errors);

}  // namespace qm::http
