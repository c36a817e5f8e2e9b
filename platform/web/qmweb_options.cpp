// The qmweb command line and the program's run: flags for every limit the host has.
#include "platform/web/qmweb_options.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>

namespace qm::http {
namespace {

constexpr const char* kDefaultPageEngine = "libqm_page_engine.so";

template <typename T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::filesystem::path programDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

// A page engine library loaded for the life of the program.
struct LoadedPageEngine {
  void* library = nullptr;
  std::shared_ptr<PageHandler> handler;

  LoadedPageEngine() = default;
  LoadedPageEngine(const LoadedPageEngine&) = delete;
  LoadedPageEngine& operator=(const LoadedPageEngine&) = delete;
  ~LoadedPageEngine() {
    handler.reset();
    if (library) dlclose(library);
  }
};

void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A numeric flag: where its value goes and the smallest value that makes sense.
struct NumberFlag {
  const char* name;
  const char* meaning;
  std::function<bool(std::string_view, ServerOptions&)> read;
  std::function<std::string(const ServerOptions&)> shown;
};

template <typename T>
NumberFlag numberFlag(const char* name, const char* meaning, T ServerOptions::*field, T smallest) {
  return {name, meaning,
          [field, smallest](std::string_view text, ServerOptions& o) {
            T value{};
            if (!parseNumber(text, value) || value < smallest) return false;
            o.*field = value;
            return true;
          },
          [field](const ServerOptions& o) { return std::to_string(o.*field); }};
}

const std::vector<NumberFlag>& numberFlags() {
  static const std::vector<NumberFlag> flags = {
      numberFlag("--port", "port to listen on (0 picks a free one)", &ServerOptions::port, std::uint16_t{0}),
      numberFlag("--threads", "network threads", &ServerOptions::threads, 1u),
      numberFlag("--max-body", "bytes of one request body (larger ones get 413)", &ServerOptions::maxBody,
                 std::size_t{0}),
      numberFlag("--body-budget", "request body bytes held across all connections (503 when spent)",
                 &ServerOptions::bodyBudget, std::size_t{0}),
      numberFlag("--header-timeout", "seconds a client has to send a request's line and headers",
                 &ServerOptions::headerTimeout, 1u),
      numberFlag("--idle-timeout", "seconds an idle keep-alive connection is kept", &ServerOptions::connectionTimeout,
                 1u),
      numberFlag("--connections-per-address", "open connections one client address may hold",
                 &ServerOptions::connectionsPerAddress, 1u),
      numberFlag("--max-connections", "open connections in all", &ServerOptions::maxConnections, 1u),
      numberFlag("--extension-preload", "body bytes handed to an extension up front", &ServerOptions::extensionPreload,
                 std::size_t{0}),
      numberFlag("--completion-threads", "threads that run extensions' asynchronous-write completions",
                 &ServerOptions::completionThreads, 1u),
      numberFlag("--page-threads", "threads that run pages, apart from the network threads (0: on them)",
                 &ServerOptions::pageThreads, 0u),
  };
  return flags;
}

}  // namespace

std::string qmwebUsage() {
  ServerOptions defaults;
  std::ostringstream text;
  text << "usage: qmweb --root DIR [--bind ADDR] [--ext NAME=LIB.so]... [--pages ENGINE.so] [LIMITS]\n"
       << "  --root DIR                  the site folder\n"
       << "  --bind ADDR                 address to listen on (default " << defaults.bindAddress << ")\n"
       << "  --ext NAME=LIB.so           an extension library for URLs whose last segment is NAME\n"
       << "  --pages ENGINE.so           the page engine (default " << kDefaultPageEngine << " beside qmweb)\n"
       << "  --max-body-at PATH=BYTES    body limit for URLs under PATH (e.g. an upload page), over --max-body\n";
  for (const NumberFlag& flag : numberFlags()) {
    std::string left = std::string(flag.name) + " N";
    left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
    text << "  " << left << flag.meaning << " (default " << flag.shown(defaults) << ")\n";
  }
  return text.str();
}

std::optional<QmwebCommandLine> parseQmwebCommandLine(const std::vector<std::string>& args, std::ostream& errors) {
  QmwebCommandLine result;
  auto refuse = [&](const std::string& why) {
    errors << "qmweb: " << why << "\n" << qmwebUsage();
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    }
    const NumberFlag* number = nullptr;
    for (const NumberFlag& flag : numberFlags())
      if (arg == flag.name) number = &flag;
    bool known =
        number || arg == "--root" || arg == "--bind" || arg == "--ext" || arg == "--pages" || arg == "--max-body-at";
    if (!known) return refuse("unknown argument " + std::string(arg));
    if (i + 1 >= args.size()) return refuse(std::string(arg) + " needs a value");
    std::string_view value = args[++i];
    if (number) {
      if (!number->read(value, result.server)) {
        // "bad port" kept word for word: scripts look for it.
        if (arg == "--port") return refuse("bad port " + std::string(value));
        return refuse("bad " + std::string(arg) + " " + std::string(value));
      }
    } else if (arg == "--root") {
      result.server.root = std::string(value);
    } else if (arg == "--bind") {
      result.server.bindAddress = std::string(value);
    } else if (arg == "--ext") {
      std::size_t eq = value.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size()) return refuse("--ext wants NAME=PATH");
      std::filesystem::path library = std::filesystem::absolute(std::string(value.substr(eq + 1)));
      result.server.extensions.push_back({std::string(value.substr(0, eq)), library});
    } else if (arg == "--max-body-at") {
      std::size_t eq = value.rfind('=');
      std::size_t bytes = 0;
      if (eq == std::string_view::npos || !value.starts_with('/') || !parseNumber(value.substr(eq + 1), bytes))
        return refuse("--max-body-at wants PATH=BYTES with PATH starting with /");
      result.server.bodyLimits.push_back({std::string(value.substr(0, eq)), bytes});
    } else {
      result.pagesLibrary = std::filesystem::absolute(std::string(value));
    }
  }
  if (result.server.root.empty()) return refuse("--root is required");
  return result;
}

int runQmweb(const QmwebCommandLine& commandLine, std::ostream& out, std::ostream& errors) {
  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();

  const ServerOptions& options = commandLine.server;
  std::filesystem::path binDir = programDir();
  std::filesystem::path pagesLibrary = commandLine.pagesLibrary;
  if (pagesLibrary.empty() && std::filesystem::exists(binDir / kDefaultPageEngine))
    pagesLibrary = binDir / kDefaultPageEngine;
  LoadedPageEngine engine;

  try {
    HttpServer server(options);
    if (!pagesLibrary.empty()) {
      engine.library = dlopen(pagesLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!engine.library) {
        const char* why = dlerror();
        errors << "qmweb: cannot load page engine " << pagesLibrary << ": " << (why ? why : "") << "\n";
        return 1;
      }
      auto create = reinterpret_cast<CreatePageHandlerFn>(dlsym(engine.library, kCreatePageHandlerSymbol));
      if (!create) {
        errors << "qmweb: " << pagesLibrary << " does not export " << kCreatePageHandlerSymbol << "\n";
        return 1;
      }
      std::error_code ec;
      PageEngineContext context{std::filesystem::canonical(options.root, ec), binDir};
      engine.handler.reset(create(&context));
      if (!engine.handler) {
        errors << "qmweb: the page engine did not start\n";
        return 1;
      }
      server.addPageHandler(engine.handler);
    }
    server.start();
    std::string host =
        options.bindAddress.find(':') != std::string::npos ? "[" + options.bindAddress + "]" : options.bindAddress;
    out << "listening on http://" << host << ":" << server.port() << "/" << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    errors << "qmweb: stopping (" << strsignal(received) << ")" << std::endl;
    server.stop();
  } catch (const std::exception& e) {
    errors << "qmweb: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace qm::http
