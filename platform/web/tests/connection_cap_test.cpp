// The cap on connections per client address: at the cap, a new client of the same address (behind
// a proxy or NAT every visitor shares one) is served at once, and the connection that waited
// longest for its next request makes room; connections busy with a request are never closed for it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/web/http_server.h"
#include "platform/web/tests/http_test_client.h"

namespace qm::http {
namespace {

using testing::ClientResponse;
using testing::TestClient;

constexpr unsigned kCap = 8;

class ConnectionCapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("qm_cap_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "a.txt") << "content of a.txt";
    ServerOptions options;
    options.root = root_;
    options.threads = 2;
    options.connectionsPerAddress = kCap;
    options.log = [](std::string_view) {};
    server_ = std::make_unique<HttpServer>(options);
    server_->start();
    port_ = server_->port();
  }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ConnectionCapTest, ANewClientOfAnAddressAtItsCapIsServedWithinASecond) {
  // The address's connections: the first has been idle longest (its request answered), the others
  // send their heads slowly, one after the other.
  std::vector<std::unique_ptr<TestClient>> held;
  held.push_back(std::make_unique<TestClient>(port_));
  std::optional<ClientResponse> first = held[0]->request("GET", "/a.txt");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  for (unsigned i = 1; i < kCap; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held.push_back(std::make_unique<TestClient>(port_));
    held.back()->sendRaw("GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto start = std::chrono::steady_clock::now();
    TestClient newcomer(port_);
    std::optional<ClientResponse> r = newcomer.request("GET", "/a.txt");
    ASSERT_TRUE(r) << "the new client got no answer";
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  EXPECT_TRUE(held[0]->closedByServer(2000)) << "the connection idle longest makes room first";
}

}  // namespace
}  // namespace qm::http
