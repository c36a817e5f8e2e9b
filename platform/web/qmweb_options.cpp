// The qmweb command line and the program's run: flags for every limit the host has.
#include "platform/web/qmweb_options.h"

#include "platform/web/config/web_config.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>

namespace qm::http {
namespace {

// Turns the command line into a QmwebCommandLine and runs the host with it until a stop signal.
// One table of numeric flags drives both the parsing and the help text, so the two agree. runQmweb
// first sets what later threads inherit (signal mask, scheduling), picks the page engine library,
// then serves one folder with a single HttpServer or, with --config, one server per site through
// ConfiguredSites. The main thread then waits in sigwait and does every stop and reload itself.
// The engine library is loaded once and has to outlive the servers, since their page handlers run
// code from it.
constexpr const char* kDefaultPageEngine = "libqm_page_engine.so";

// The whole text has to be the number. from_chars stops at the first character it can't use, so
// "80x" leaves `end` short of the text's end and is refused. A value too big for T sets `ec`:
// "70000" fails for a 16-bit port rather than wrapping to 4464. Leading blanks and a plus sign are
// refused too.
template <typename T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Follows the kernel's link to the running binary, so the engine beside qmweb is found whatever
// directory it was started from. The working directory is only the fallback when the link can't be
// read.
std::filesystem::path programDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

// A page engine library loaded for the life of the program.
struct LoadedPageEngine {
  void* library = nullptr;
  // Set by loadPageEngine and called once for each configured site that starts. The single-folder
  // run uses a local pointer instead and leaves this null.
  CreatePageHandlerFn create = nullptr;
  std::shared_ptr<PageHandler> handler;

  LoadedPageEngine() = default;
  LoadedPageEngine(const LoadedPageEngine&) = delete;
  LoadedPageEngine& operator=(const LoadedPageEngine&) = delete;
  // The handler's destructor is code inside the library, so the handler has to go before dlclose
  // unmaps it. Resetting drops this reference only: a server that shares the handler must already
  // be destroyed, which is why callers declare the engine before their servers.
  ~LoadedPageEngine() {
    handler.reset();
    if (library) dlclose(library);
  }
};

// Each open connection takes a file descriptor. A process may raise its soft limit up to the hard
// one without privileges, and if that fails the host goes on with the limit it has.
void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The program's threads (network, page and completion threads, all started after this) take turns
// on a busy core rather than preempt one another at each wake-up. Otherwise a page thread that ends a
// page wakes the network thread, which takes the core at once to send that one answer and hands it
// back; in turns, the network thread sends and reads what is ready in one go and the page thread runs
// the pages queued meanwhile. A thread woken on an idle core runs at once either way.
void takeTurnsOnBusyCores() {
  // SCHED_BATCH accepts only priority 0, which the empty braces give. The 0 passed as the process
  // id means the calling thread, and threads created later inherit the policy, so this has to run
  // before any server starts.
  sched_param priority{};
  sched_setscheduler(0, SCHED_BATCH, &priority);  // best effort: the host serves the same without it
}

// A numeric flag: where its value goes and the smallest value that makes sense.
struct NumberFlag {
  const char* name;
  const char* meaning;
  std::function<bool(std::string_view, ServerOptions&)> read;
  std::function<std::string(const ServerOptions&)> shown;
};

// Binds a flag to a ServerOptions member. The member's own type sets the upper bound through
// parseNumber and `smallest` sets the lower one; the option is written only after both checks
// pass, so a refused value leaves it as it was.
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

// Built at the first call and kept for the program's life, so the parser may hold a pointer to an
// entry. Adding a line here gives a new numeric flag its parsing, range check and help line at
// once.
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
      numberFlag("--send-timeout", "seconds an answer may wait for a client that takes none of it (0: no limit)",
                 &ServerOptions::sendTimeout, 0u),
      numberFlag("--idle-timeout", "seconds an idle keep-alive connection is kept", &ServerOptions::connectionTimeout,
                 1u),
      numberFlag("--connections-per-address", "open connections one client address may hold",
                 &ServerOptions::connectionsPerAddress, 1u),
      numberFlag("--max-connections", "open connections in all", &ServerOptions::maxConnections, 1u),
      numberFlag("--extension-preload", "body bytes handed to an extension up front", &ServerOptions::extensionPreload,
                 std::size_t{0}),
      numberFlag("--completion-threads", "threads that run extensions' asynchronous-write completions",
                 &ServerOptions::completionThreads, 1u),
      numberFlag("--page-threads", "most threads that run pages, started as pages come (0: on the network threads)",
                 &ServerOptions::pageThreads, 0u),
      numberFlag("--page-queue", "pages that may wait for a busy page thread (503 past it)", &ServerOptions::pageQueue,
                 std::size_t{0}),
  };
  return flags;
}

}  // namespace

std::string qmwebUsage() {
  ServerOptions defaults;
  std::ostringstream text;
  text << "usage: qmweb --root DIR [--bind ADDR] [--ext NAME=LIB.so]... [--pages ENGINE.so] [LIMITS]\n"
       << "       qmweb --config FILE [--ext NAME=LIB.so]... [--pages ENGINE.so] [LIMITS]\n"
       << "  --root DIR                  the site folder\n"
       << "  --config FILE               sites, virtual folders and their libraries (SIGHUP rereads it)\n"
       << "  --bind ADDR                 address to listen on (default " << defaults.bindAddress << ")\n"
       << "  --ext NAME=LIB.so           an extension library for URLs whose last segment is NAME\n"
       << "  --pages ENGINE.so           the page engine (default " << kDefaultPageEngine << " beside qmweb)\n"
       << "  --max-body-at PATH=BYTES    body limit for URLs under PATH (e.g. an upload page), over --max-body\n";
  for (const NumberFlag& flag : numberFlags()) {
    std::string left = std::string(flag.name) + " N";
    // Pads the flag to 28 characters so the meanings line up, with at least one blank after a
    // longer name. "--port N" has 8 characters and gets 20 blanks; "--connections-per-address N"
    // has 27 and gets one.
    left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
    text << "  " << left << flag.meaning << " (default " << flag.shown(defaults) << ")\n";
  }
  return text.str();
}

// Reads flags left to right and stops at the first bad one, writing the reason and the usage to
// `errors`. Apart from --help, each flag takes the next argument as its value, whatever that looks
// like. A repeated flag overwrites the earlier value, while --ext and --max-body-at add an entry
// each time.
std::optional<QmwebCommandLine> parseQmwebCommandLine(const std::vector<std::string>& args, std::ostream& errors) {
  QmwebCommandLine result;
  auto refuse = [&](const std::string& why) {
    errors << "qmweb: " << why << "\n" << qmwebUsage();
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Help returns at once, before the check that a root or a config was given, so it works alone.
    // Arguments after it are not looked at, but a bad one before it has already been refused.
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    }
    const NumberFlag* number = nullptr;
    for (const NumberFlag& flag : numberFlags())
      if (arg == flag.name) number = &flag;
    bool known = number || arg == "--root" || arg == "--config" || arg == "--bind" || arg == "--ext" ||
                 arg == "--pages" || arg == "--max-body-at";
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
    } else if (arg == "--config") {
      // Made absolute now, against the directory qmweb was started in, because the path is used
      // again at each reload and for the process id file.
      result.config = std::filesystem::absolute(std::string(value));
    } else if (arg == "--bind") {
      result.server.bindAddress = std::string(value);
    } else if (arg == "--ext") {
      // Splits at the first equals sign, so the library's path may contain more of them:
      // "a=b=c.so" gives the name "a" and the path "b=c.so". An empty name or an empty path is
      // refused.
      std::size_t eq = value.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == value.size()) return refuse("--ext wants NAME=PATH");
      std::filesystem::path library = std::filesystem::absolute(std::string(value.substr(eq + 1)));
      result.server.extensions.push_back({std::string(value.substr(0, eq)), library});
    } else if (arg == "--max-body-at") {
      // Splits at the last equals sign, since here it is the URL path that may contain one:
      // "/up=x=1000" limits "/up=x" to 1000 bytes. The npos test must come first, because npos + 1
      // wraps to 0 and would parse the whole text.
      std::size_t eq = value.rfind('=');
      std::size_t bytes = 0;
      if (eq == std::string_view::npos || !value.starts_with('/') || !parseNumber(value.substr(eq + 1), bytes))
        return refuse("--max-body-at wants PATH=BYTES with PATH starting with /");
      result.server.bodyLimits.push_back({std::string(value.substr(0, eq)), bytes});
    } else {
      result.pagesLibrary = std::filesystem::absolute(std::string(value));
    }
  }
  if (!result.config.empty() && !result.server.root.empty()) return refuse("--root and --config exclude each other");
  if (result.server.root.empty() && result.config.empty()) return refuse("--root or --config is required");
  return result;
}

namespace {

// qmweb --config: one host per site of the file, each with its own page engine object.
class ConfiguredSites {
 public:
  // Keeps references to the command line, the engine and both streams, so all of them must outlive
  // this object.
  ConfiguredSites(const QmwebCommandLine& commandLine, LoadedPageEngine& engine, std::filesystem::path binDir,
                  std::ostream& out, std::ostream& errors)
      : commandLine_(commandLine), engine_(engine), binDir_(std::move(binDir)), out_(out), errors_(errors) {}

  // Starts every site; false (with the reason written) when the file is bad or a site cannot start.
  bool Start() {
    std::string error;
    std::optional<webconfig::WebConfig> config = webconfig::LoadWebConfig(commandLine_.config, error);
    if (!config) {
      errors_ << "qmweb: " << error << "\n";
      return false;
    }
    // Stops at the first site that fails. Those started before it stay up in sites_, and the
    // caller has to call Stop for them.
    for (const webconfig::WebSite& site : config->sites)
      if (!StartSite(site)) return false;
    return true;
  }

  // SIGHUP: sites whose address, port and root stay get the new folders (requests under way finish
  // on the old ones); the others are stopped and started anew. A bad file changes nothing.
  void Reload() {
    std::string error;
    std::optional<webconfig::WebConfig> config = webconfig::LoadWebConfig(commandLine_.config, error);
    if (!config) {
      errors_ << "qmweb: reload refused: " << error << std::endl;
      return;
    }
    // From here `previous` holds the running sites and sites_ is filled anew. Whatever is still in
    // `previous` after the loop is no longer in the file and gets stopped.
    std::map<std::string, Site> previous;
    previous.swap(sites_);
    for (const webconfig::WebSite& site : config->sites) {
      auto it = previous.find(site.name);
      // The port is compared with the one the server really listens on. A port of 0 in the file
      // accepts any, so a site that was given a free port keeps it over a reload.
      if (it != previous.end() && it->second.address == site.address &&
          (site.port == 0 || site.port == it->second.server->port()) &&
          it->second.root == site.folders.front().directory) {
        it->second.server->reconfigure(Folders(site));
        sites_.emplace(site.name, std::move(it->second));
        // The server was moved out of this entry, so the entry must go: the last loop would
        // otherwise call stop through a null pointer.
        previous.erase(it);
        continue;
      }
      if (it != previous.end()) {
        // Stopped before StartSite runs, because the new server may want the same address and
        // port.
        it->second.server->stop();
        previous.erase(it);
      }
      // A failure is reported by StartSite and leaves this site out; the reload goes on with the
      // others.
      StartSite(site);
    }
    for (auto& [name, site] : previous) site.server->stop();
    WritePidFile();
    errors_ << "qmweb: reloaded " << commandLine_.config.string() << std::endl;
  }

  // The process id beside the file, for whoever changes the file and asks for a reload, and the port
  // each site listens on, for whoever checks that it answers.
  void WritePidFile() const {
    std::vector<std::pair<std::string, std::uint16_t>> ports;
    // Asks the server rather than the file for the port, so a site configured with 0 is listed
    // with the port it got.
    for (const auto& [name, site] : sites_) ports.emplace_back(name, site.server->port());
    if (const int error = webconfig::WriteHostFile(commandLine_.config, ::getpid(), ports))
      errors_ << "qmweb: cannot write " << webconfig::PidFileFor(commandLine_.config).string() << ": "
              << std::strerror(error) << std::endl;
  }

  void Stop() {
    for (auto& [name, site] : sites_) site.server->stop();
    sites_.clear();
  }

 private:
  struct Site {
    std::string address;
    std::filesystem::path root;
    std::unique_ptr<HttpServer> server;
  };

  static std::vector<VirtualFolder> Folders(const webconfig::WebSite& site) {
    std::vector<VirtualFolder> folders;
    for (const webconfig::WebFolder& f : site.folders) folders.push_back({f.urlPath, f.directory, f.extensions});
    return folders;
  }

  bool StartSite(const webconfig::WebSite& site) {
    // Starts from the command line's options, so limits and --ext apply to every site. Root,
    // address, port and folders are then replaced by the site's own, so --bind and --port have no
    // effect here. The first folder serves as the root, so the site needs at least one.
    ServerOptions options = commandLine_.server;
    options.root = site.folders.front().directory;
    options.bindAddress = site.address;
    options.port = site.port;
    options.folders = Folders(site);
    try {
      auto server = std::make_unique<HttpServer>(options);
      if (engine_.create) {
        std::error_code ec;
        // With an error code, canonical returns an empty path instead of throwing when the root
        // can't be resolved.
        PageEngineContext context{std::filesystem::canonical(options.root, ec), binDir_};
        std::shared_ptr<PageHandler> handler(engine_.create(&context));
        if (!handler) throw std::runtime_error("the page engine did not start");
        server->addPageHandler(std::move(handler));
      }
      server->start();
      // An IPv6 address needs brackets in a URL to keep its colons apart from the port: "::1" is
      // shown as "[::1]".
      std::string host = site.address.find(':') != std::string::npos ? "[" + site.address + "]" : site.address;
      out_ << "listening on http://" << host << ":" << server->port() << "/ for site " << site.name << std::endl;
      sites_.emplace(site.name, Site{site.address, site.folders.front().directory, std::move(server)});
      return true;
    } catch (const std::exception& e) {
      errors_ << "qmweb: site " << site.name << ": " << e.what() << std::endl;
      return false;
    }
  }

  const QmwebCommandLine& commandLine_;
  LoadedPageEngine& engine_;
  std::filesystem::path binDir_;
  std::ostream& out_;
  std::ostream& errors_;
  std::map<std::string, Site> sites_;
};

// Loads the page engine library; false (with the reason written) when it cannot.
bool loadPageEngine(const std::filesystem::path& pagesLibrary, LoadedPageEngine& engine, std::ostream& errors) {
  // No library is not an error: `create` stays null and StartSite then adds no page handler.
  if (pagesLibrary.empty()) return true;
  // RTLD_NOW makes a library with missing functions fail here, at the start, and not in the middle
  // of a page. RTLD_LOCAL keeps its symbols from being used by libraries loaded later.
  engine.library = dlopen(pagesLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!engine.library) {
    const char* why = dlerror();
    errors << "qmweb: cannot load page engine " << pagesLibrary << ": " << (why ? why : "") << "\n";
    return false;
  }
  engine.create = reinterpret_cast<CreatePageHandlerFn>(dlsym(engine.library, kCreatePageHandlerSymbol));
  if (!engine.create) {
    errors << "qmweb: " << pagesLibrary << " does not export " << kCreatePageHandlerSymbol << "\n";
    return false;
  }
  return true;
}

int runConfigured(const QmwebCommandLine& commandLine, LoadedPageEngine& engine, const std::filesystem::path& binDir,
                  sigset_t& signals, std::ostream& out, std::ostream& errors) {
  ConfiguredSites sites(commandLine, engine, binDir, out, errors);
  if (!sites.Start()) {
    sites.Stop();
    return 1;
  }
  sites.WritePidFile();
  const std::filesystem::path pidFile = webconfig::PidFileFor(commandLine.config);
  for (;;) {
    int received = 0;
    // The signals are blocked, so one that arrives during a reload stays pending until the next
    // sigwait. Several SIGHUPs sent meanwhile merge into one more reload.
    sigwait(&signals, &received);
    if (received == SIGHUP) {
      sites.Reload();
      continue;
    }
    errors << "qmweb: stopping (" << strsignal(received) << ")" << std::endl;
    break;
  }
  sites.Stop();
  std::error_code ec;
  std::filesystem::remove(pidFile, ec);
  return 0;
}

}  // namespace

int runQmweb(const QmwebCommandLine& commandLine, std::ostream& out, std::ostream& errors) {
  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Without a config there is nothing to reread, so SIGHUP stays out of the set and keeps the
  // action it had when the program started.
  if (!commandLine.config.empty()) sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();
  takeTurnsOnBusyCores();

  const ServerOptions& options = commandLine.server;
  std::filesystem::path binDir = programDir();
  std::filesystem::path pagesLibrary = commandLine.pagesLibrary;
  // The default engine is used only if it is there; otherwise the host runs without one. A library
  // named with --pages is not tested here, so a wrong path fails at dlopen and ends the run.
  if (pagesLibrary.empty() && std::filesystem::exists(binDir / kDefaultPageEngine))
    pagesLibrary = binDir / kDefaultPageEngine;
  // Declared outside the try block so that the server inside is destroyed first on every way out,
  // an exception included, and the library is unloaded last.
  LoadedPageEngine engine;
  if (!commandLine.config.empty()) {
    if (!loadPageEngine(pagesLibrary, engine, errors)) return 1;
    return runConfigured(commandLine, engine, binDir, stopSignals, out, errors);
  }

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
      // Added before start, so the handler is in place when the first request comes.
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
    // Exceptions from setting up or starting the server end here as one line and exit status 1.
    errors << "qmweb: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace qm::http
