// The real web host (qmweb) with the reports service, started as a process of the test over loopback
// HTTP, and one GET against it. For the round trips from the options dialog to the service.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::editor::testing {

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

  bool Built() const { return std::filesystem::exists(program_) && std::filesystem::exists(library_); }
  int port() const { return port_; }

  // Starts qmweb serving `siteRoot` on a free port, with the reports service as quelmarVRWS.dll.
  void Start(const std::string& siteRoot) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> args = {
          "qmweb", "--root", siteRoot, "--port", "0", "--ext", "quelmarVRWS.dll=" + library_.string()};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program_.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_NE(line.find("listening on http://"), std::string::npos) << line;
    port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
    ASSERT_GT(port_, 0) << line;
  }

  // SIGTERM: the host ends the extension, which stores the queued hits first.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qmweb status " << status;
  }

  // One GET over loopback: the status code, 0 when there was no answer.
  int Get(const std::string& target) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return 0;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const std::size_t space = raw.find(' ');
    return space == std::string::npos ? 0 : std::atoi(raw.c_str() + space + 1);
  }

 private:
  std::filesystem::path program_, library_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qm::editor::testing
