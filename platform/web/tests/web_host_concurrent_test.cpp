// The web host under many simultaneous keep-alive clients: extension answers written
// synchronously and asynchronously, static files, and pending requests ended from other threads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/web/http_server.h"
#include "platform/web/tests/http_test_client.h"
#include "platform/testing/temp_folder.h"

namespace qm::http {
namespace {

using testing::ClientResponse;
using testing::TestClient;

// Each test gets its own server on a fresh folder. The test also opens the extension library it
// configures on the server, so that it can call the library's exported functions itself.
class WebHostConcurrentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    extension_ = dlopen(QM_TEST_EXTENSION, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(extension_, nullptr) << dlerror();
    root_ = folder_.path();
    std::ofstream(root_ / "a.txt") << "static text";
    ServerOptions options;
    options.root = root_;
    options.threads = 4;
    options.extensions.push_back({"quelmarVRWS.dll", QM_TEST_EXTENSION});
    server_ = std::make_unique<HttpServer>(options);
    server_->start();
  }

  void TearDown() override {
    // The server goes first, while the test's own handle still keeps the library loaded.
    server_.reset();
    if (extension_) dlclose(extension_);
  }

  bool waitHeld(const std::string& id) {
    auto fn = reinterpret_cast<bool (*)(const char*, int)>(dlsym(extension_, "TestExtensionWaitHeld"));
    // A missing symbol counts as "not held", so the test fails instead of calling a null pointer.
    return fn && fn(id.c_str(), 10000);
  }

  void* extension_ = nullptr;
  ::qm::testing::TempFolder folder_{"qmweb-load"};
  std::filesystem::path root_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(WebHostConcurrentTest, ManyKeepAliveClientsGetEveryAnswerRight) {
  struct Case {
    const char* target;
    const char* body;  // nullptr: the 43-byte image
  } cases[] = {
      {"/quelmarVRWS.dll?async", "async answer"},
      {"/quelmarVRWS.dll?hit", nullptr},
      {"/quelmarVRWS.dll?n=1", "method=GET query=n=1 path=/quelmarVRWS.dll"},
      {"/a.txt", "static text"},
  };
  constexpr int kThreads = 8;
  constexpr int kRequests = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // The number t is captured by value because the loop changes it while earlier threads are
  // already running.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TestClient client(server_->port());
      for (int i = 0; i < kRequests; ++i) {
        // Shifting by t makes the threads ask for different things at the same time: with i = 0,
        // thread 0 takes the async case and thread 5 takes 5 % 4 = 1, the image.
        const Case& c = cases[(i + t) % std::size(cases)];
        std::optional<ClientResponse> r = client.request("GET", c.target);
        bool right = r && r->status == 200 && (c.body ? r->body == c.body : r->body.size() == 43);
        if (!right) {
          ++wrong;
          // A thread stops at its first wrong answer, so the counter holds failed threads (8 at
          // most), not failed requests.
          return;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(WebHostConcurrentTest, PendingRequestsEndedFromOtherThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TestClient waiting(server_->port());
      TestClient releasing(server_->port());
      for (int i = 0; i < kRounds; ++i) {
        // Ids such as "c3_7" (thread 3, round 7) keep the held requests of all threads apart.
        std::string id = "c" + std::to_string(t) + "_" + std::to_string(i);
        waiting.sendRaw("GET /quelmarVRWS.dll?hold=" + id + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // The release may be sent only once the extension holds the request; otherwise it could
        // arrive first and find nothing to end.
        if (!waitHeld(id)) {
          ++wrong;
          return;
        }
        std::optional<ClientResponse> released = releasing.request("GET", "/quelmarVRWS.dll?release=" + id);
        std::optional<ClientResponse> answer = waiting.read();
        // The 8 in "completion=8,0" matches the length of "released", the body that the waiting
        // client must receive.
        if (!released || released->body != "write=ok completion=8,0" || !answer || answer->body != "released") {
          ++wrong;
          return;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qm::http
