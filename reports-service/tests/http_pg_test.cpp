// The reports service inside the real web host (qmweb) against the tests' PostgreSQL server: hits
// left in the journal by a stop are stored after a start whose options name the same server and
// database otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"
#include "platform/web/tests/qmweb_process.h"

namespace qm::reports {
namespace {

namespace fs = std::filesystem;
using qm::registry::Hive;
using qm::testing::WaitFor;

constexpr const char* kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
constexpr const char* kConfig = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";
constexpr const char* kOwner = "svc_http_spelling";

class HttpPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.Built()) GTEST_SKIP() << "qmweb is not built in " << host_.program().parent_path();
    env_ = qm::db::testing::readPgEnv();
    ASSERT_TRUE(env_.ok) << "no server env in " << QM_TEST_BINARY_DIR << "/pg/env";
    temp_.emplace("qm_vrws_http_pg");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "install");
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    qm::registry::writeString(Hive::LocalMachine, kConfig, "basedir", (dir_ / "install").string());
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 2);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsTableOwner", kOwner);
    const fs::path secret = dir_ / "password";
    std::ofstream(secret) << env_.password << "\n";
    ::chmod(secret.c_str(), 0600);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsPasswordFile", secret.string());
    admin_ = Open();
    ASSERT_TRUE(admin_);
    ASSERT_TRUE(admin_->execute(std::string("DROP SCHEMA IF EXISTS ") + kOwner + " CASCADE"));
    ASSERT_TRUE(admin_->execute(std::string("CREATE SCHEMA ") + kOwner)) << admin_->errors().text();
  }

  void TearDown() override {
    host_.Stop();
    if (admin_ || (admin_ = Open())) admin_->execute(std::string("DROP SCHEMA IF EXISTS ") + kOwner + " CASCADE");
    temp_.reset();
  }

  void UseServer(const std::string& server) {
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsConnectString",
                              "Driver={PostgreSQL Unicode};Server=" + server + ";Port=" + env_.port +
                                  ";Database=" + env_.database + ";Uid=" + env_.user);
  }

  std::unique_ptr<qm::db::Connection> Open() {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=ODBC;" + env_.odbc(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }

  // The answered ids not stored, and the ids stored more than once.
  std::pair<std::size_t, std::size_t> MissingAndDoubled(const std::vector<int>& answered) {
    std::vector<qm::db::Row> rows;
    std::map<std::string, std::int64_t> stored;
    if (admin_->query(std::string("SELECT u, count(*) FROM ") + kOwner + ".VNS WHERE brow = 'Spelled' GROUP BY u", {},
                      rows)) {
      for (const qm::db::Row& r : rows) stored[std::get<std::string>(r.at(0))] = std::get<std::int64_t>(r.at(1));
    }
    std::size_t missing = 0, doubled = 0;
    for (int id : answered) missing += stored.contains(std::to_string(id)) ? 0 : 1;
    for (const auto& [id, count] : stored) doubled += count > 1 ? 1 : 0;
    return {missing, doubled};
  }

  qm::http::testing::QmwebProcess host_;
  qm::db::testing::PgEnv env_;
  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
  std::unique_ptr<qm::db::Connection> admin_;
};

// Hits answered while the table is locked stay in the journal over a stop; the next start names the
// same server by another name (localhost for 127.0.0.1). The journal's folder is bound to what the
// database says it is, so the new start takes its records: every hit stored, once. The stop against
// the locked table ends within seconds.
TEST_F(HttpPgTest, TheSameServerSpelledOtherwiseTakesTheBacklog) {
  UseServer("127.0.0.1");
  host_.Start((dir_ / "root").string());
  ASSERT_TRUE(WaitFor([&] {
    const auto page = qm::http::testing::fetch(static_cast<std::uint16_t>(host_.port()), "/quelmarVRWS.dll?test");
    return page && page->body.find("Passed") != std::string::npos;
  }));
  std::unique_ptr<qm::db::Connection> lock = Open();
  ASSERT_TRUE(lock && lock->execute("BEGIN"));
  ASSERT_TRUE(lock->execute(std::string("LOCK TABLE ") + kOwner + ".VNSTATS IN ACCESS EXCLUSIVE MODE"))
      << lock->errors().text();
  std::vector<int> answered;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(host_.Get("/quelmarVRWS.dll?brow=Spelled&u=" + std::to_string(i)), 200);
    answered.push_back(i);
  }
  // The stop cancels the statement that waits for the lock instead of waiting for its time-out (a
  // minute): the batch in hand gets the stop's grace of two seconds, the bound leaves room for load.
  const auto stopping = std::chrono::steady_clock::now();
  host_.Stop();
  const auto stopTook = std::chrono::steady_clock::now() - stopping;
  EXPECT_LT(stopTook, std::chrono::seconds(12))
      << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count() << " ms";
  ASSERT_TRUE(lock->execute("ROLLBACK"));
  lock.reset();
  ASSERT_EQ(MissingAndDoubled(answered).first, answered.size()) << "the stop left a backlog";

  UseServer("localhost");
  host_.Start((dir_ / "root").string());
  const bool stored = WaitFor([&] { return MissingAndDoubled(answered).first == 0; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(100));
  host_.Stop();
  const auto [missing, doubled] = MissingAndDoubled(answered);
  EXPECT_TRUE(stored) << missing << " of " << answered.size() << " missing";
  EXPECT_EQ(missing + doubled, 0u) << missing << " missing, " << doubled << " doubled";
}

}  // namespace
}  // namespace qm::reports
