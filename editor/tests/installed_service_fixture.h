// The options tests that run the web host with the detection component and the reports service: an
// installation folder as the editor expects it (named in the registry, the shipped data file, the
// component registered, the service's build under vrws/x64), made from the programs built beside the
// test; and requests to the host with a browser's user agent.
#pragma once

#include "editor/tests/options_fixture.h"
#include "editor/tests/qmweb_process.h"
#include "platform/web/tests/http_test_client.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm::editor::testing {

inline constexpr char kFirefoxAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";

inline std::filesystem::path BinDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

class InstalledServiceTest : public OptionsTest {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    OptionsTest::SetUp();
    if (!fs::exists(BinDir() / "qmweb") || !fs::exists(BinDir() / "libQuelmarVRWS.so") ||
        !fs::exists(BinDir() / "maindefs.bdd"))
      GTEST_SKIP() << "qmweb, the service or the data file is not built beside this test";
    ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
              ERROR_SUCCESS);
    fs::copy_file(BinDir() / "maindefs.bdd", state.baseDir + "/maindefs.bdd");
    const std::string regsvr = (BinDir() / "qmregsvr").string() + " -s " + (BinDir() / "libquelmarsvr.so").string();
    ASSERT_EQ(std::system(regsvr.c_str()), 0);
    fs::create_directories(state.baseDir + "/vrws/x64");
    fs::copy_file(BinDir() / "libQuelmarVRWS.so", state.baseDir + "/vrws/x64/QuelmarVRWS.dll");
  }
  void TearDown() override {
    host.Stop();
    OptionsTest::TearDown();
  }
  // The status of a GET of `target` from the host (0 without an answer), with its body into `body`.
  int Get(const std::string& target, std::string* body = nullptr) const {
    auto answer = qm::http::testing::fetch(static_cast<std::uint16_t>(host.port()), target,
                                           std::string("User-Agent: ") + kFirefoxAgent + "\r\n");
    if (answer && body) *body = answer->body;
    return answer ? answer->status : 0;
  }

  QmwebProcess host;
};

}  // namespace qm::editor::testing
