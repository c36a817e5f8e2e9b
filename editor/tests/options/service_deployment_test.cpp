// Retiring the service's earlier address after a move, against a stand-in host on loopback that answers
// the service's debug page with the statuses a test chooses (or not at all): only "not found" from the
// host says the old mapping is gone; a busy host's 503, the service's 200 and silence do not.
#include "editor/options/service_deployment.h"
#include "editor/options/web_directory.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/config/web_config.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;

// A host on a loopback port: the n-th request gets the n-th status of its list (the last one repeats);
// status 0 leaves the request unanswered, its connection open until the host ends.
class StandInHost {
 public:
  explicit StandInHost(std::vector<int> statuses) : statuses_(std::move(statuses)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  std::uint16_t port() const { return port_; }
  int asked() const { return asked_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[512];
      pollfd readable{fd, POLLIN, 0};
      while (head.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 2000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t n = static_cast<std::size_t>(asked_++);
      const int status = statuses_[std::min(n, statuses_.size() - 1)];
      if (status == 0) {
        held_.push_back(fd);
        continue;
      }
      const std::string answer = "HTTP/1.0 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\n\r\n";
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::vector<int> statuses_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> asked_{0};
  std::vector<int> held_;  // the serving thread's alone until it is joined
};

TEST(ServiceDeploymentTest, TheEarlierAddressIsRetiredOnlyWhenTheHostSaysNotFound) {
  struct Case {
    const char* what;
    std::vector<int> statuses;
    int expected;
  };
  const Case cases[] = {
      {"not found at once", {404}, 0},
      {"the service, then not found once the host reread its file", {200, 200, 404}, 0},
      {"a busy host, then not found", {503, 404}, 0},
      {"the service all along", {200}, ETIMEDOUT},
      {"a busy host all along", {503}, ETIMEDOUT},
      {"another status", {500}, ETIMEDOUT},
      {"no answer", {0}, ETIMEDOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::qm::testing::TempFolder folder("deploy");
    const fs::path dir = folder.path();
    const fs::path old = dir / "vrws";
    fs::create_directories(old);
    std::ofstream(old / kServiceLibraryName) << "library";
    // The folder's extensions line is gone already: the removal rewrites nothing and signals no host.
    const fs::path config = dir / "sites.conf";
    std::ofstream(config) << "[site 1]\nroot = " << (dir / "www").string() << "\nfolder /vrws = " << old.string()
                          << "\n";
    StandInHost host(c.statuses);
    ASSERT_NE(host.port(), 0);
    ASSERT_EQ(webconfig::WriteHostFile(config, static_cast<int>(::getpid()), {{"1", host.port()}}), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RemoveServiceFrom(config.string(), old.string(), 600), c.expected);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(fs::exists(old / kServiceLibraryName));
    EXPECT_GE(host.asked(), 1);
    // Bounded: the patience and one unanswered ask's own limit, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace qm::editor::testing
