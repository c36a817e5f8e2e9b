// The qmweb program as a process: its start line, serving, clean stop on SIGTERM, loading a page
// engine and extension libraries, and refusing bad command lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/web/qmweb_options.h"
#include "platform/web/tests/http_test_client.h"
#include "platform/testing/temp_folder.h"

extern char** environ;

namespace qm::http {
namespace {

// A running qmweb with its stdout and stderr merged into one pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), QM_QMWEB);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QM_QMWEB, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }

  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Reads output until it holds `before`, then text up to `after`; what lies between them.
  std::optional<std::string> waitFor(std::string_view before, std::string_view after) {
    std::size_t start, end;
    while ((start = output_.find(before)) == std::string::npos ||
           (end = output_.find(after, start + before.size())) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      output_.append(chunk, static_cast<std::size_t>(n));
    }
    return output_.substr(start + before.size(), end - start - before.size());
  }

  // Exit status after the signal (or after it exits by itself when signal is 0); -1 if killed.
  int stop(int signal) {
    if (signal) kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  void drain() {
    char chunk[4096];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) output_.append(chunk, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

class QmwebProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    std::ofstream(root_ / "index.html") << "home";
    std::ofstream(root_ / "default.asp") << "<% %>";
  }
  ::qm::testing::TempFolder folder_{"qmweb-prog"};
  std::filesystem::path root_;
};

TEST_F(QmwebProgramTest, ServesUntilSigtermAndStopsCleanly) {
  Program qmweb({"--root", root_.string(), "--port", "0", "--bind", "127.0.0.1", "--threads", "2", "--ext",
                 std::string("QuelmarVRWS.dll=") + QM_TEST_EXTENSION, "--pages", QM_TEST_PAGE_ENGINE});
  std::optional<std::string> port = qmweb.waitFor("listening on http://127.0.0.1:", "/\n");
  ASSERT_TRUE(port) << qmweb.output();
  auto portNumber = static_cast<std::uint16_t>(std::stoi(*port));

  std::optional<testing::ClientResponse> ext = testing::fetch(portNumber, "/quelmarvrws.dll?x=1");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->body, "method=GET query=x=1 path=/quelmarvrws.dll");
  std::optional<testing::ClientResponse> page = testing::fetch(portNumber, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "engine page /default.asp root=" + std::filesystem::canonical(root_).string());

  // Every thread of the program (the network, page and completion threads among them) takes turns
  // on a busy core instead of preempting the others when it wakes.
  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(qmweb.pid()) + "/task")) {
    ++threads;
    EXPECT_EQ(sched_getscheduler(std::stoi(task.path().filename().string())), SCHED_BATCH) << task.path();
  }
  EXPECT_GT(threads, 4u) << "the program's threads were listed";

  EXPECT_EQ(qmweb.stop(SIGTERM), 0) << qmweb.output();
  EXPECT_NE(qmweb.output().find("stopping"), std::string::npos);
}

// --config: the sites of the file, a folder's library only once the file lets it run there, and
// SIGHUP rereading the file while the host serves on; a bad file on reload changes nothing.
TEST_F(QmwebProgramTest, ServesTheSitesOfItsFileAndRereadsItOnSighup) {
  const std::filesystem::path folder = root_ / "vrws-dir";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(QM_TEST_EXTENSION, folder / "Service.dll");
  std::ofstream(folder / "note.txt") << "in the folder";
  const std::filesystem::path second = root_ / "second";
  std::filesystem::create_directory(second);
  std::ofstream(second / "index.html") << "second site";
  const std::filesystem::path config = root_ / "sites.conf";
  auto write = [&](const std::string& extensions) {
    std::ofstream(config, std::ios::trunc)
        << "[site 1]\ncomment = Default Web Site\nport = 0\nroot = " << root_.string()
        << "\nfolder /vrws = " << folder.string() << "\n"
        << extensions << "[site 2]\nport = 0\nroot = " << second.string() << "\n";
  };
  write("");
  Program qmweb({"--config", config.string(), "--threads", "2", "--pages", QM_TEST_PAGE_ENGINE});
  ASSERT_TRUE(qmweb.waitFor("for site 2", "\n")) << qmweb.output();
  auto portOf = [&](const std::string& site) {
    std::size_t end = qmweb.output().find("/ for site " + site + "\n");
    std::size_t colon = qmweb.output().rfind(':', end);
    return static_cast<std::uint16_t>(std::stoi(qmweb.output().substr(colon + 1, end - colon - 1)));
  };
  const std::uint16_t one = portOf("1"), two = portOf("2");
  ASSERT_NE(one, two);
  EXPECT_EQ(testing::fetch(two, "/")->body, "second site");
  EXPECT_EQ(testing::fetch(one, "/vrws/note.txt")->body, "in the folder");
  EXPECT_FALSE(testing::fetch(one, "/vrws/Service.dll?x=1")->body.starts_with("method=")) << "may not run";
  const std::filesystem::path pidFile = config.string() + ".pid";
  ASSERT_TRUE(std::filesystem::exists(pidFile));

  int pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  auto reload = [&] { ASSERT_EQ(kill(pid, SIGHUP), 0); };
  write("extensions /vrws = service.DLL\n");
  reload();
  ASSERT_TRUE(qmweb.waitFor("reloaded ", "\n")) << qmweb.output();
  std::optional<testing::ClientResponse> ext = testing::fetch(one, "/vrws/Service.dll?x=1");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->body, "method=GET query=x=1 path=/vrws/Service.dll");
  std::filesystem::copy_file(QM_TEST_EXTENSION, root_ / "Service.dll");
  EXPECT_FALSE(testing::fetch(one, "/Service.dll?x=1")->body.starts_with("method=")) << "only in its own folder";
  EXPECT_EQ(testing::fetch(two, "/")->body, "second site") << "the other site serves on";

  std::ofstream(config, std::ios::app) << "[site 2]\nroot = /\n";
  reload();
  ASSERT_TRUE(qmweb.waitFor("reload refused: ", "duplicate site name 2\n")) << qmweb.output();
  EXPECT_EQ(testing::fetch(one, "/vrws/Service.dll?y")->body, "method=GET query=y path=/vrws/Service.dll")
      << qmweb.output();

  EXPECT_EQ(qmweb.stop(SIGTERM), 0) << qmweb.output();
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

TEST_F(QmwebProgramTest, RefusesBadCommandLines) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"no site folder", {"--port", "0"}, 2, "usage"},
      {"port not a number", {"--root", root_.string(), "--port", "eighty"}, 2, "bad port"},
      {"extension without a path", {"--root", root_.string(), "--ext", "a.dll"}, 2, "NAME=PATH"},
      {"unknown option", {"--root", root_.string(), "--frobnicate"}, 2, "unknown argument"},
      {"missing site folder", {"--root", (root_ / "nope").string(), "--port", "0"}, 1, "does not exist"},
      {"extension that does not load",
       {"--root", root_.string(), "--port", "0", "--ext", "x.dll=/nonexistent.so"},
       1,
       "cannot load"},
      {"page engine that does not load",
       {"--root", root_.string(), "--port", "0", "--pages", "/nonexistent.so"},
       1,
       "cannot load page engine"},
  };
  for (const Case& c : cases) {
    Program qmweb(c.args);
    EXPECT_EQ(qmweb.stop(0), c.exitCode) << c.what << "\n" << qmweb.output();
    EXPECT_NE(qmweb.output().find(c.message), std::string::npos) << c.what << "\n" << qmweb.output();
  }
}

// Every limit of the host can be set from the command line, each flag reaching its own option.
TEST(QmwebCommandLine, EachLimitFlagSetsItsOption) {
  struct Case {
    const char* flag;
    const char* value;
    std::function<std::uint64_t(const ServerOptions&)> field;
    std::uint64_t expected;
  } cases[] = {
      {"--port", "8123", [](const ServerOptions& o) { return o.port; }, 8123},
      {"--threads", "7", [](const ServerOptions& o) { return o.threads; }, 7},
      {"--max-body", "1000", [](const ServerOptions& o) { return o.maxBody; }, 1000},
      {"--body-budget", "123456", [](const ServerOptions& o) { return o.bodyBudget; }, 123456},
      {"--header-timeout", "3", [](const ServerOptions& o) { return o.headerTimeout; }, 3},
      {"--idle-timeout", "45", [](const ServerOptions& o) { return o.connectionTimeout; }, 45},
      {"--connections-per-address", "64", [](const ServerOptions& o) { return o.connectionsPerAddress; }, 64},
      {"--max-connections", "900", [](const ServerOptions& o) { return o.maxConnections; }, 900},
      {"--extension-preload", "2048", [](const ServerOptions& o) { return o.extensionPreload; }, 2048},
      {"--completion-threads", "5", [](const ServerOptions& o) { return o.completionThreads; }, 5},
      {"--page-threads", "3", [](const ServerOptions& o) { return o.pageThreads; }, 3},
      {"--page-queue", "17", [](const ServerOptions& o) { return o.pageQueue; }, 17},
  };
  ServerOptions defaults;
  for (const Case& c : cases) {
    std::ostringstream errors;
    std::optional<QmwebCommandLine> line = parseQmwebCommandLine({"--root", "/srv", c.flag, c.value}, errors);
    ASSERT_TRUE(line) << c.flag << ": " << errors.str();
    EXPECT_EQ(c.field(line->server), c.expected) << c.flag;
    EXPECT_NE(c.field(defaults), c.expected) << c.flag << ": the case must differ from the default";
    // The other limits keep their defaults.
    for (const Case& other : cases) {
      if (&other != &c) {
        EXPECT_EQ(other.field(line->server), other.field(defaults)) << c.flag << " moved " << other.flag;
      }
    }
    EXPECT_NE(qmwebUsage().find(c.flag), std::string::npos) << c.flag << " is listed in the usage";
  }
}

TEST(QmwebCommandLine, BodyLimitsPerPath) {
  std::ostringstream errors;
  std::optional<QmwebCommandLine> line = parseQmwebCommandLine(
      {"--root", "/srv", "--max-body-at", "/speed/=10100000", "--max-body-at", "/a=b/=7"}, errors);
  ASSERT_TRUE(line) << errors.str();
  ASSERT_EQ(line->server.bodyLimits.size(), 2u);
  EXPECT_EQ(line->server.bodyLimits[0].pathPrefix, "/speed/");
  EXPECT_EQ(line->server.bodyLimits[0].bytes, 10100000u);
  EXPECT_EQ(line->server.bodyLimits[1].pathPrefix, "/a=b/") << "the last '=' parts path and size";
  EXPECT_EQ(line->server.bodyLimits[1].bytes, 7u);
  EXPECT_NE(qmwebUsage().find("--max-body-at"), std::string::npos);
  for (const char* bad : {"speed=100", "/speed/", "/speed/=", "/speed/=12k"}) {
    std::ostringstream refused;
    EXPECT_FALSE(parseQmwebCommandLine({"--root", "/srv", "--max-body-at", bad}, refused)) << bad;
    EXPECT_NE(refused.str().find("--max-body-at wants PATH=BYTES"), std::string::npos) << refused.str();
  }
}

TEST(QmwebCommandLine, RefusesValuesALimitCannotTake) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--threads", "0"}, "bad --threads 0"},
      {{"--header-timeout", "0"}, "bad --header-timeout 0"},
      {{"--idle-timeout", "-5"}, "bad --idle-timeout -5"},
      {{"--connections-per-address", "0"}, "bad --connections-per-address 0"},
      {{"--max-connections", "lots"}, "bad --max-connections lots"},
      {{"--body-budget", "12k"}, "bad --body-budget 12k"},
      {{"--max-body", ""}, "bad --max-body"},
      {{"--port", "70000"}, "bad port 70000"},
      {{"--completion-threads", "0"}, "bad --completion-threads 0"},
      {{"--page-threads", "-1"}, "bad --page-threads -1"},
      {{"--header-timeout"}, "--header-timeout needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--root", "/srv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream errors;
    EXPECT_FALSE(parseQmwebCommandLine(args, errors)) << c.message;
    EXPECT_NE(errors.str().find(c.message), std::string::npos) << errors.str();
  }
}

}  // namespace
}  // namespace qm::http
