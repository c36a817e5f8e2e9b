// The options dialog's OK read back by the reports service inside qmweb for a server database (the
// private PostgreSQL server of the database tests): a stored provider type 2 with its connection
// string survives an OK that did not touch the database tab, and the plain password an earlier
// writer left in the key is moved into the password file, from which the service logs in.
#include "editor/tests/options_fixture.h"
#include "editor/password_file.h"
#include "platform/db/db.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "reports-service/schema/server_dialects.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;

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

class ReportsPgRoundTrip : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    env_ = qm::db::testing::readPgEnv();
    ASSERT_TRUE(env_.ok) << "no server env in " << QM_TEST_BINARY_DIR << "/pg/env";
    std::error_code ec;
    const fs::path binDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    qmweb_ = binDir / "qmweb";
    library_ = binDir / "libQuelmarVRWS.so";
    ASSERT_TRUE(fs::exists(qmweb_) && fs::exists(library_)) << "qmweb and the service are built in " << binDir;
    fs::create_directories(root() + "/site");
    ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
              ERROR_SUCCESS);
    admin_ = Open();
    ASSERT_TRUE(admin_);
    ASSERT_TRUE(admin_->execute("DROP SCHEMA IF EXISTS " + std::string(kOwner) + " CASCADE"));
    ASSERT_TRUE(admin_->execute("CREATE SCHEMA " + std::string(kOwner))) << admin_->errors().text();
    for (const std::string& sql : qm::reports::schema::makePostgresDialect(kOwner)->createStatements())
      ASSERT_TRUE(admin_->execute(sql)) << sql << admin_->errors().text();
  }
  void TearDown() override {
    StopHost();
    if (admin_) admin_->execute("DROP SCHEMA IF EXISTS " + std::string(kOwner) + " CASCADE");
    OptionsTest::TearDown();
  }

  std::unique_ptr<qm::db::Connection> Open() {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=ODBC;" + env_.odbc(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }
  std::int64_t Count(const std::string& sql) {
    std::vector<qm::db::Row> rows;
    if (!admin_->query(sql, {}, rows) || rows.empty() || rows[0].empty()) return -1;
    const auto* number = std::get_if<std::int64_t>(&rows[0][0]);
    return number ? *number : -1;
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
  }
  void StopHost() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qmweb status " << status;
  }

  static constexpr const char* kOwner = "editor_roundtrip";
  qm::db::testing::PgEnv env_;
  std::unique_ptr<qm::db::Connection> admin_;
  fs::path qmweb_, library_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(ReportsPgRoundTrip, ProviderTypeTwoAndThePasswordFileReachTheService) {
  Store("vrwsProviderType", 2);
  Store("vrwsConnectString", "Driver={PostgreSQL Unicode};Server=" + env_.host + ";Port=" + env_.port +
                                 ";Database=" + env_.database + ";Uid=" + env_.user);
  Store("vrwsTableOwner", std::string(kOwner));
  Store("vrwsPassword", env_.password);  // plain, as an earlier writer left it
  model->Load();
  model->Activate();
  model->SetPerfMode(true);  // an OK that does not touch the database tab
  ASSERT_TRUE(model->Ok());
  EXPECT_EQ(StoredNumber("vrwsProviderType"), 2u);
  EXPECT_FALSE(qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey)->value("vrwsPassword"))
      << "the password left the key";
  const std::optional<std::string> file = StoredText("vrwsPasswordFile");
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid()) << "the web host runs as this test's account";

  StartHost();
  EXPECT_EQ(Get(port_, "/quelmarVRWS.dll?brow=EditorPg&u=1"), 200);
  const std::string vns = std::string(kOwner) + ".VNS";
  bool stored = false;
  for (int i = 0; i < 3000 && !stored; ++i) {
    stored = Count("SELECT count(*) FROM " + vns + " WHERE brow = 'EditorPg'") == 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopHost();
  EXPECT_TRUE(stored) << "the service logged in with the password from the file and stored the hit";
}

}  // namespace
}  // namespace qm::editor::testing
