// qmweb: serves one site folder with the web host until SIGINT or SIGTERM.
//   qmweb --root DIR [--port N] [--bind ADDR] [--ext NAME=LIB.so]... [--pages ENGINE.so]
//         [--max-body BYTES] [--threads N]
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/web/http_server.h"

namespace {

constexpr const char* kUsage =
    "usage: qmweb --root DIR [--port N] [--bind ADDR] [--ext NAME=LIB.so]... [--pages ENGINE.so]\n"
    "             [--max-body BYTES] [--threads N]\n";

constexpr const char* kDefaultPageEngine = "libqm_page_engine.so";

template <typename T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::filesystem::path programDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

// A page engine library loaded for the life of the program.
struct PageEngine {
  void* library = nullptr;
  std::shared_ptr<qm::http::PageHandler> handler;

  ~PageEngine() {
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

}  // namespace

int main(int argc, char** argv) {
  qm::http::ServerOptions options;
  std::filesystem::path pagesLibrary;
  bool pagesGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        std::cerr << "qmweb: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--root") {
      options.root = std::string(value());
    } else if (arg == "--port") {
      if (!parseNumber(value(), options.port)) {
        std::cerr << "qmweb: bad port\n";
        return 2;
      }
    } else if (arg == "--bind") {
      options.bindAddress = std::string(value());
    } else if (arg == "--ext") {
      std::string_view mapping = value();
      std::size_t eq = mapping.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == mapping.size()) {
        std::cerr << "qmweb: --ext wants NAME=PATH\n";
        return 2;
      }
      std::filesystem::path library = std::filesystem::absolute(std::string(mapping.substr(eq + 1)));
      options.extensions.push_back({std::string(mapping.substr(0, eq)), library});
    } else if (arg == "--pages") {
      pagesLibrary = std::filesystem::absolute(std::string(value()));
      pagesGiven = true;
    } else if (arg == "--max-body") {
      if (!parseNumber(value(), options.maxBody)) {
        std::cerr << "qmweb: bad --max-body\n";
        return 2;
      }
    } else if (arg == "--threads") {
      if (!parseNumber(value(), options.threads) || options.threads == 0) {
        std::cerr << "qmweb: bad --threads\n";
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "qmweb: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (options.root.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();

  std::filesystem::path binDir = programDir();
  PageEngine engine;
  if (!pagesGiven && std::filesystem::exists(binDir / kDefaultPageEngine)) pagesLibrary = binDir / kDefaultPageEngine;

  try {
    qm::http::HttpServer server(options);
    if (!pagesLibrary.empty()) {
      engine.library = dlopen(pagesLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!engine.library) {
        const char* why = dlerror();
        std::cerr << "qmweb: cannot load page engine " << pagesLibrary << ": " << (why ? why : "") << "\n";
        return 1;
      }
      auto create =
          reinterpret_cast<qm::http::CreatePageHandlerFn>(dlsym(engine.library, qm::http::kCreatePageHandlerSymbol));
      if (!create) {
        std::cerr << "qmweb: " << pagesLibrary << " does not export " << qm::http::kCreatePageHandlerSymbol << "\n";
        return 1;
      }
      std::error_code ec;
      qm::http::PageEngineContext context{std::filesystem::canonical(options.root, ec), binDir};
      engine.handler.reset(create(&context));
      if (!engine.handler) {
        std::cerr << "qmweb: the page engine did not start\n";
        return 1;
      }
      server.addPageHandler(engine.handler);
    }
    server.start();
    std::string host =
        options.bindAddress.find(':') != std::string::npos ? "[" + options.bindAddress + "]" : options.bindAddress;
    std::cout << "listening on http://" << host << ":" << server.port() << "/" << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    std::cerr << "qmweb: stopping (" << strsignal(received) << ")" << std::endl;
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "qmweb: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
