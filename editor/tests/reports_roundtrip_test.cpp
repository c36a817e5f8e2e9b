// The options dialog's OK read back by the reports service inside the real web host (qmweb) over
// loopback HTTP: the service stores hits in the embedded database at the path OK wrote and logs into
// the folder OK wrote.
#include "editor/tests/options_fixture.h"
#include "platform/db/db.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;

// One GET over loopback; the status code, 0 when there was no answer.
int Get(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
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

class ReportsRoundTrip : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    std::error_code ec;
    const fs::path binDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    qmweb_ = binDir / "qmweb";
    library_ = binDir / "libQuelmarVRWS.so";
    if (!fs::exists(qmweb_) || !fs::exists(library_)) GTEST_SKIP() << "qmweb is not built in " << binDir;
    fs::create_directories(root() + "/site");
    ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    StopHost();
    OptionsTest::TearDown();
  }

  void StartHost() {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> args = {
          "qmweb", "--root", root() + "/site", "--port", "0", "--ext", "quelmarVRWS.dll=" + library_.string()};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(qmweb_.c_str(), argv.data());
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
  void StopHost() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qmweb status " << status;
  }

  fs::path qmweb_, library_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(ReportsRoundTrip, ServiceUsesTheDatabasePathAndLogFolderOkWrote) {
  const std::string databaseDir = root() + "/data";
  const std::string logDir = root() + "/service-logs";
  fs::create_directories(databaseDir);
  fs::create_directories(logDir);
  model->Load();
  model->Activate();
  model->ChooseAccess(true);
  model->controls().txtMDBPath.text = databaseDir + "/VNReports.mdb";
  model->controls().txtLogFileDir.text = logDir;
  ASSERT_TRUE(model->Ok());

  StartHost();
  EXPECT_EQ(Get(port_, "/quelmarVRWS.dll?brow=EditorRoundTrip&u=1"), 200);
  EXPECT_EQ(Get(port_, "/quelmarVRWS.dll?bad-name=1"), 200) << "a hit the service refuses, and logs";
  StopHost();

  qm::db::ErrorList errors;
  auto connection = qm::db::openConnection("Provider=SQLite;Data Source=" + databaseDir + "/VNReports.db", errors);
  ASSERT_TRUE(connection) << errors.text();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(connection->query("SELECT u FROM VNS WHERE brow='EditorRoundTrip'", {}, rows))
      << connection->errors().text();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], qm::db::Value("1"));

  // The refused hit is reported in the service's daily log, in the folder OK wrote.
  std::string logText;
  for (const auto& entry : fs::directory_iterator(logDir)) {
    if (entry.path().filename().string().rfind("vnr", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    logText.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logText.find("bad-name"), std::string::npos) << "daily log in " << logDir << ":\n" << logText;
  EXPECT_FALSE(fs::exists(state.baseDir + "/reports/logs")) << "and not in the default folder";
}

}  // namespace
}  // namespace qm::editor::testing
