// The real web host (qmweb) with the reports service, started as a process of the test and reached
// over loopback HTTP, and one GET against it through the web host's test client. Programs and
// libraries of the build share one folder with the test.
#pragma once

#include "platform/testing/temp_folder.h"
#include "platform/web/tests/http_test_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qm::http::testing {

class QmwebProcess {
 public:
  QmwebProcess() {
    std::error_code ec;
    const std::filesystem::path binDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    program_ = binDir / "qmweb";
    library_ = binDir / "libQuelmarVRWS.so";
  }
  ~QmwebProcess() { Stop(); }
  QmwebProcess(const QmwebProcess&) = delete;
  QmwebProcess& operator=(const QmwebProcess&) = delete;

  const std::filesystem::path& program() const { return program_; }
  bool Built() const { return std::filesystem::exists(program_) && std::filesystem::exists(library_); }
  // The host and the page engine it loads by default, beside it.
  bool PagesBuilt() const {
    return std::filesystem::exists(program_) &&
           std::filesystem::exists(program_.parent_path() / "libqm_page_engine.so");
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Starts qmweb serving `siteRoot` on a free port, with the reports service as quelmarVRWS.dll;
  // `flags` are added to its command line.
  void Start(const std::string& siteRoot, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {
        "qmweb", "--root", siteRoot, "--port", "0", "--ext", "quelmarVRWS.dll=" + library_.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    Launch(args, {});
  }

  // Starts qmweb serving the sites of a configuration file; the first site's port is port(). Its
  // standard error goes to `errors`.
  void StartConfigured(const std::string& config, const std::string& errors) {
    Launch({"qmweb", "--config", config}, errors);
  }

  // The limit on the size of the files the host writes (as `prlimit --fsize` sets it) from its next start.
  void SetFileSizeLimit(rlim_t bytes) { fileSizeLimit_ = bytes; }

  bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

  // One of the running host's memory figures from its status ("VmRSS:", "VmHWM:"), in bytes; 0 when
  // there is none.
  std::size_t StatusBytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
    return 0;
  }

  // SIGTERM: the host ends the extension, which stores the queued hits first.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qmweb status " << status << ErrorsTail();
  }

  // SIGKILL: the host ends at once, as in a crash; nothing of it runs any more.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Runs the program with `args`; the port from its first line ("listening on http://ADDR:PORT/...").
  void Launch(std::vector<std::string> args, const std::string& errors) {
    errors_ = errors;
    // The host's temporary folder is this object's: what a killed host leaves there goes with it.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
      if (std::strncmp(*entry, "TMPDIR=", 7) != 0) environment.emplace_back(*entry);
    environment.push_back("TMPDIR=" + temp_.path());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The host ignores SIGXFSZ itself: it starts with the default action, whatever the test's is.
      ::signal(SIGXFSZ, SIG_DFL);
      if (fileSizeLimit_ != RLIM_INFINITY) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit_;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (!errors.empty()) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) ::dup2(err, 2);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execve(program_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_NE(line.find("listening on http://"), std::string::npos) << line;
    const std::size_t slash = line.find('/', line.find("//") + 2);
    port_ = std::atoi(line.c_str() + line.rfind(':', slash) + 1);
    ASSERT_GT(port_, 0) << line;
  }

  // One GET on a fresh loopback connection: the status code, 0 when there was no answer.
  int Get(const std::string& target) const {
    const auto answer = qm::http::testing::fetch(static_cast<std::uint16_t>(port_), target);
    return answer ? answer->status : 0;
  }

 private:
  // The end of what the host wrote to its standard error when that went to a file: a failed stop shows
  // why, as it does when the host writes to the test's own standard error.
  std::string ErrorsTail() const {
    if (errors_.empty()) return {};
    std::ifstream in(errors_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTail = 4000;
    if (text.size() > kTail) text.erase(0, text.size() - kTail);
    return "; its standard error (" + errors_ + ") ends:\n" + text;
  }

  std::filesystem::path program_, library_;
  std::string errors_;
  qm::testing::TempFolder temp_{"qmweb-process"};
  pid_t pid_ = -1;
  int port_ = 0;
  rlim_t fileSizeLimit_ = RLIM_INFINITY;
};

}  // namespace qm::http::testing
