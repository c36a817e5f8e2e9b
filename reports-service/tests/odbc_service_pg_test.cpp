// The whole reports service against the private PostgreSQL server (provider type 2, a table owner
// per test, the password in a file): an older database upgraded at start and taking hits of every
// type through its views, a current one left alone, settings that keep the password out of the
// log, a required TLS link, and a server stopped and started again while hits keep coming.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/db/db.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"
#include "reports-service/journal_worker.h"
#include "reports-service/db_command.h"
#include "reports-service/gif_image.h"
#include "reports-service/hit_counters.h"
#include "reports-service/reporting.h"
#include "reports-service/messages.h"
#include "reports-service/options.h"
#include "reports-service/schema/server_dialects.h"
#include "reports-service/schema/upgrade.h"
#include "reports-service/tests/ecb_fixture.h"
#include "reports-service/tests/schema_levels.h"

extern "C" BOOL GetExtensionVersion(HSE_VERSION_INFO* version);
extern "C" BOOL TerminateExtension(DWORD flags);

namespace qm::reports {
namespace {

namespace fs = std::filesystem;
using qm::registry::Hive;
using qm::testing::WaitFor;
using testing::CallExtension;

constexpr const char* kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
constexpr const char* kConfig = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TodaysLogName() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::snprintf(name, sizeof name, "vnr%02d%02d.log", local.tm_mon + 1, local.tm_mday);
  return name;
}

std::string Gif() {
  return std::string(kTransparentGif.begin(), kTransparentGif.end());
}

struct Snapshot {
  std::uint32_t discards[3];
  std::uint32_t nulledValues;
  static Snapshot Take() {
    Snapshot s{};
    for (int t = 0; t < 3; ++t) s.discards[t] = Counters().discards[t].load();
    s.nulledValues = Counters().nulledValues[0].load();
    return s;
  }
};

class OdbcServicePgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qm::db::testing::readPgEnv();
    ASSERT_TRUE(env_.ok) << "no server env in " << QM_TEST_BINARY_DIR << "/pg/env";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    owner_ = "svc_" + schema::testing::lowerText(name);
    temp_.emplace("qm_vrws_pg");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "install");
    fs::create_directories(dir_ / "logs");
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    RegistryKey::ResetPathChoice();
    qm::registry::writeString(Hive::LocalMachine, kConfig, "basedir", (dir_ / "install").string());
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 2);
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsLogOptionsTruncated", 1);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsLogFilePath", (dir_ / "logs").string() + "/");
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsConnectString",
                              "Driver={PostgreSQL Unicode};Server=" + env_.host + ";Port=" + env_.port +
                                  ";Database=" + env_.database + ";Uid=" + env_.user);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsTableOwner", owner_);
    fs::path secret = dir_ / "password";
    std::ofstream(secret) << env_.password << "\n";
    ::chmod(secret.c_str(), 0600);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsPasswordFile", secret.string());
    previousSink_ = qm::eventlog::setSink([this](const qm::eventlog::Event& e) {
      std::lock_guard guard(eventsLock_);
      events_.push_back(e);
    });
    admin_ = Open();
    ASSERT_TRUE(admin_);
    ASSERT_TRUE(admin_->execute("DROP SCHEMA IF EXISTS " + owner_ + " CASCADE"));
    ASSERT_TRUE(admin_->execute("CREATE SCHEMA " + owner_)) << admin_->errors().text();
    dialect_ = schema::makePostgresDialect(owner_);
  }

  void TearDown() override {
    Stop();
    if (serverStopped_) ServerCommand("start");
    qm::eventlog::setSink(previousSink_);
    if (admin_ || (admin_ = Open())) admin_->execute("DROP SCHEMA IF EXISTS " + owner_ + " CASCADE");
    temp_.reset();
  }

  std::unique_ptr<qm::db::Connection> Open() {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=ODBC;" + env_.odbc(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }

  // The worker retries a lost server within a fraction of a second, so the test waits on rows,
  // not on the service's default pauses.
  // The pool is made before the library starts, so the log goes to this test's folder from the first line.
  void Start() {
    LogFile::Instance().Configure((dir_ / "logs").string() + "/", (dir_ / "install" / "logs").string());
    ASSERT_TRUE(
        ThreadPool::Instance().Create({}, Backoff{std::chrono::milliseconds(50), std::chrono::milliseconds(400)}));
    HSE_VERSION_INFO version{};
    ASSERT_TRUE(GetExtensionVersion(&version));
    started_ = true;
  }
  void Stop() {
    if (started_) {
      EXPECT_TRUE(TerminateExtension(0));
    }
    started_ = false;
  }

  void ServerCommand(const std::string& what) {
    std::string cmd = std::string(QM_TEST_SOURCE_DIR) + "/scripts/pg.sh " + what + " " + QM_TEST_BINARY_DIR + "/pg" +
                      (what == "start" ? " " + env_.port : "") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    serverStopped_ = what == "stop";
  }

  void Build(int level) {
    std::vector<std::string> statements = level >= schema::kCurrentSchemaLevel
                                              ? dialect_->createStatements()
                                              : schema::testing::layoutAtLevel(*dialect_, level);
    for (const std::string& sql : statements) ASSERT_TRUE(admin_->execute(sql)) << sql << admin_->errors().text();
  }

  std::string Qualified(const char* name) const { return owner_ + "." + name; }

  qm::db::Value Scalar(const std::string& sql) {
    if (!admin_) admin_ = Open();
    std::vector<qm::db::Row> rows;
    if (!admin_ || !admin_->query(sql, {}, rows) || rows.empty() || rows[0].empty()) {
      if (admin_) admin_.reset();  // the server may have been restarted: reconnect next time
      return qm::db::Value{std::string("<query failed>")};
    }
    return rows[0][0];
  }
  std::int64_t Count(const std::string& sql) {
    qm::db::Value v = Scalar(sql);
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
  }

  std::string LogText() const { return ReadFile(dir_ / "logs" / TodaysLogName()); }
  std::vector<qm::eventlog::Event> Events() {
    std::lock_guard guard(eventsLock_);
    return events_;
  }

  qm::db::testing::PgEnv env_;
  std::string owner_;
  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
  bool started_ = false;
  bool serverStopped_ = false;
  std::unique_ptr<qm::db::Connection> admin_;
  std::unique_ptr<schema::Dialect> dialect_;
  qm::eventlog::Sink previousSink_;
  std::mutex eventsLock_;
  std::vector<qm::eventlog::Event> events_;
};

TEST_F(OdbcServicePgTest, OlderDatabasesAreUpgradedAtStartAndTakeHitsOfEveryTypeThroughTheirViews) {
  for (int level = 1; level < schema::kCurrentSchemaLevel; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    ASSERT_TRUE(admin_->execute("DROP SCHEMA " + owner_ + " CASCADE; CREATE SCHEMA " + owner_));
    Build(level);
    ASSERT_TRUE(admin_->execute("INSERT INTO " + Qualified("VNSTATS") + " (Browser) VALUES ('Old visitor')"));
    Start();
    EXPECT_EQ(CallExtension("brow=PgIE&vnfb=1&vnwe=537.36&vncy=NZ&u=user1&s=sess1").body, Gif());
    EXPECT_EQ(CallExtension("hittype=plt&latency=120&p=/index.htm&event=load&pltver=2").body, Gif());
    EXPECT_EQ(CallExtension("es=boom&et=js&ef=a.js&el=7&ev=3").body, Gif());
    ASSERT_TRUE(WaitFor([&] {
      return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'PgIE'") == 1 &&
             Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE hittype = 'plt'") == 1 &&
             Count("SELECT count(*) FROM " + Qualified("BROWERR") + " WHERE et = 'js'") == 1;
    })) << LogText();
    Stop();
    std::string log = LogText();
    EXPECT_NE(log.find("Vantora Reports db schema needs updating from schema " + std::to_string(level)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Vantora Reports db schema updated successfully."), std::string::npos) << log;
    EXPECT_EQ(Scalar("SELECT vnwe FROM " + Qualified("VNS") + " WHERE brow = 'PgIE'"),
              qm::db::Value{std::string("537.36")});
    EXPECT_EQ(Scalar("SELECT vnfb FROM " + Qualified("VNS") + " WHERE brow = 'PgIE'"), qm::db::Value{std::int64_t{1}});
    EXPECT_EQ(Scalar("SELECT event FROM " + Qualified("PLT") + " WHERE hittype = 'plt'"),
              qm::db::Value{std::string("load")});
    EXPECT_EQ(Scalar("SELECT ev FROM " + Qualified("BROWERR") + " WHERE et = 'js'"), qm::db::Value{std::int64_t{3}});
    EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Old visitor'"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE lu IS NULL AND brow = 'PgIE'"), 0)
        << "the server's clock stamps each row";
    // The views take rows themselves, as the editor's connection test writes them.
    EXPECT_TRUE(admin_->execute("INSERT INTO " + Qualified("VNS") + " (brow, vnfb) VALUES ('Through view', 1)"))
        << admin_->errors().text();
    EXPECT_TRUE(admin_->execute("INSERT INTO " + Qualified("PLT") + " (hittype) VALUES ('sql-test')"))
        << admin_->errors().text();
    EXPECT_EQ(schema::detectSchemaLevel(*admin_, *dialect_), schema::kCurrentSchemaLevel);
    bool informed = false;
    for (const auto& e : Events()) {
      if (e.message.find("updated successfully") != std::string::npos) {
        informed = e.type == EVENTLOG_INFORMATION_TYPE && e.category == 1 && e.eventId == 0x1000;
      }
    }
    EXPECT_TRUE(informed) << "the upgrade is reported as an information event";
    fs::remove(dir_ / "logs" / TodaysLogName());
  }
}

TEST_F(OdbcServicePgTest, FailedUpgradeIsRetriedWhileTheHitsWait) {
  Build(6);
  // A stray table in the way of the step that creates the browser-error table.
  ASSERT_TRUE(admin_->execute("CREATE TABLE " + Qualified("BrowserErrors") + " (x integer)"));
  Start();
  EXPECT_EQ(CallExtension("brow=DuringFailedUpgrade").body, Gif());
  ASSERT_TRUE(WaitFor([&] {
    return LogText().find(
               "Unable to alter table while trying to upgrade db schema for the following reason(s): "
               "Unable to create BrowserErrors table.") != std::string::npos;
  })) << LogText();
  EXPECT_EQ(schema::detectSchemaLevel(*admin_, *dialect_), 6) << "rolled back to the level it had";
  EXPECT_EQ(Count("SELECT count(*) FROM information_schema.views WHERE table_schema = '" + owner_ +
                  "' AND table_name = 'browerr'"),
            0)
      << "nothing of the newer layout was made beside the older one";
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'DuringFailedUpgrade'"), 0)
      << "no hit goes into a layout that is not up to date";
  for (const auto& e : Events()) {
    if (e.message.find("Unable to alter table") != std::string::npos) {
      EXPECT_EQ(e.type, EVENTLOG_INFORMATION_TYPE) << "upgrade failures are information";
    }
  }

  // The obstacle goes away: the next attempt finishes the upgrade and stores the waiting hit.
  ASSERT_TRUE(admin_->execute("DROP TABLE " + Qualified("BrowserErrors")));
  EXPECT_EQ(CallExtension("es=later&et=js").body, Gif());
  ASSERT_TRUE(WaitFor([&] {
    return Count("SELECT count(*) FROM " + Qualified("BROWERR") + " WHERE es = 'later'") == 1 &&
           Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'DuringFailedUpgrade'") == 1;
  })) << LogText();
  Stop();
  EXPECT_EQ(schema::detectSchemaLevel(*admin_, *dialect_), schema::kCurrentSchemaLevel);
  EXPECT_NE(LogText().find("Vantora Reports db schema updated successfully."), std::string::npos) << LogText();
}

TEST_F(OdbcServicePgTest, UpgradedDatabasesNarrowerColumnsDropNoHit) {
  Build(1);  // upgraded: ServicePack and ProxyString keep the widths the upgrade steps gave them
  Start();
  Snapshot before = Snapshot::Take();
  const std::string v100(100, 's'), v140(140, 'p');
  const std::string hits[] = {
      "brow=Wide&vnu2=0&vnse=" + v100,  // too long for the upgraded ServicePack, fits a new one
      "brow=Wide&vnu2=1&vnps=" + v140,  // too long for the upgraded ProxyString
      "brow=Wide&vnu2=2&vnse=short&vnps=short",
  };
  for (const std::string& h : hits) EXPECT_EQ(CallExtension(h.c_str()).body, Gif());
  ASSERT_TRUE(WaitFor([&] { return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Wide'") == 3; }))
      << LogText();
  Stop();
  EXPECT_EQ(Counters().discards[0].load(), before.discards[0]) << LogText();
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Wide' AND vnu2 = '0' AND vnse IS NULL"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Wide' AND vnu2 = '1' AND vnps IS NULL"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE vnse = 'short' AND vnps = 'short'"), 1);
  EXPECT_GE(Counters().nulledValues[0].load() - before.nulledValues, 2u) << "the values that did not fit are counted";
}

// Visitors' IPv6 addresses in text: the full form (39 characters) and one with an IPv4 tail (45).
constexpr const char* kIpv6Full = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
constexpr const char* kIpv6Longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";

TEST_F(OdbcServicePgTest, NewDatabaseStoresWholeIpv6AddressesAndPageLoadHitsWithoutAHitType) {
  Start();  // the schema is empty: the service makes the layout
  Snapshot before = Snapshot::Take();
  EXPECT_EQ(CallExtension((std::string("brow=V6Full&ip=") + kIpv6Full).c_str()).body, Gif());
  EXPECT_EQ(CallExtension((std::string("brow=V6Longest&ip=") + kIpv6Longest).c_str()).body, Gif());
  // A page-load-time hit is told by "hittype=" anywhere in its query; here only inside a value.
  EXPECT_EQ(CallExtension("latency=33&p=%2Fno-type&debugstr=hittype=").body, Gif());
  ASSERT_TRUE(WaitFor([&] {
    return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow LIKE 'V6%'") == 2 &&
           Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE latency = 33") == 1;
  })) << LogText();
  Stop();
  EXPECT_EQ(Scalar("SELECT ip FROM " + Qualified("VNS") + " WHERE brow = 'V6Full'"),
            qm::db::Value{std::string(kIpv6Full)});
  EXPECT_EQ(Scalar("SELECT ip FROM " + Qualified("VNS") + " WHERE brow = 'V6Longest'"),
            qm::db::Value{std::string(kIpv6Longest)});
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE latency = 33 AND hittype IS NULL"), 1);
  EXPECT_EQ(Counters().nulledValues[0].load(), before.nulledValues) << "no address was cut to NULL";
  EXPECT_EQ(Counters().discards[1].load(), before.discards[1]);
  EXPECT_EQ(Scalar("SELECT string_agg(column_name || ' ' || coalesce(character_maximum_length, 0) || ' ' || "
                   "is_nullable, ',' ORDER BY column_name) FROM information_schema.columns WHERE table_schema = '" +
                   owner_ + "' AND column_name IN ('ipaddr', 'hittype') AND table_name IN ('vnstats', 'vnplt')"),
            qm::db::Value{std::string("hittype 25 YES,ipaddr 45 YES")});
}

// Databases older releases made keep their 20-character IPAddr and their Hittype that takes no
// NULL (at the current level and through an upgrade); a page-load-time table the upgrade makes is
// new and takes the new form. An address too long for the older column is stored as NULL, counted
// and logged; a hit without a type that the older column refuses is dropped alone and reported.
TEST_F(OdbcServicePgTest, OlderLayoutsKeepTheirAddressAndHitTypeColumns) {
  struct Case {
    int level;
    const char* columnsAfter;
  } cases[] = {
      {schema::kCurrentSchemaLevel, "hittype 25 NO,ipaddr 20 YES"},
      {1, "hittype 25 YES,ipaddr 20 YES"},
  };
  const std::string columns =
      "SELECT string_agg(column_name || ' ' || coalesce(character_maximum_length, 0) || ' ' || is_nullable, ',' "
      "ORDER BY column_name) FROM information_schema.columns WHERE table_schema = '" +
      owner_ + "' AND column_name IN ('ipaddr', 'hittype') AND table_name IN ('vnstats', 'vnplt')";
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    ASSERT_TRUE(admin_->execute("DROP SCHEMA " + owner_ + " CASCADE; CREATE SCHEMA " + owner_));
    for (const std::string& sql : schema::testing::layoutAtLevel(*dialect_, c.level))
      ASSERT_TRUE(admin_->execute(sql)) << sql << admin_->errors().text();
    ResetOutsideLineLimits();
    Start();
    Snapshot before = Snapshot::Take();
    EXPECT_EQ(CallExtension((std::string("brow=OldV6&ip=") + kIpv6Full).c_str()).body, Gif());
    EXPECT_EQ(CallExtension("brow=OldV4&ip=192.168.100.200").body, Gif());
    EXPECT_EQ(CallExtension("latency=1&hittype=before").body, Gif());
    EXPECT_EQ(CallExtension("latency=2&p=%2Fno-type&debugstr=hittype=").body, Gif());
    EXPECT_EQ(CallExtension("latency=3&hittype=after").body, Gif());
    bool typeless = c.level == 1;  // the new page-load-time table takes a hit without a type
    ASSERT_TRUE(WaitFor([&] {
      return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow LIKE 'Old%'") == 2 &&
             Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE latency IN (1, 3)") == 2 &&
             (typeless ? Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE latency = 2") == 1
                       : Counters().discards[1].load() > before.discards[1]);
    })) << LogText();
    Stop();
    EXPECT_EQ(Scalar(columns), qm::db::Value{std::string(c.columnsAfter)});
    EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'OldV6' AND ip IS NULL"), 1);
    EXPECT_EQ(Scalar("SELECT ip FROM " + Qualified("VNS") + " WHERE brow = 'OldV4'"),
              qm::db::Value{std::string("192.168.100.200")});
    EXPECT_EQ(Counters().nulledValues[0].load() - before.nulledValues, 1u);
    std::string log = LogText();
    EXPECT_NE(log.find("Value does not fit its column, stored as NULL: 'ip'"), std::string::npos) << log;
    if (typeless) {
      EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE latency = 2 AND hittype IS NULL"), 1);
      EXPECT_EQ(Counters().discards[1].load(), before.discards[1]);
    } else {
      EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("PLT") + " WHERE latency = 2"), 0);
      EXPECT_EQ(Counters().discards[1].load() - before.discards[1], 1u);
      EXPECT_NE(log.find("latency=2&p=%2Fno-type&debugstr=hittype="), std::string::npos) << log;
    }
    fs::remove(dir_ / "logs" / TodaysLogName());
  }
}

TEST_F(OdbcServicePgTest, OwnerWithDollarQuotesMakesItsLayoutAndNothingElse) {
  const std::string owner = "x$qm$; CREATE TABLE injected(i int); --";
  const std::string quoted = "\"x$qm$; CREATE TABLE injected(i int); --\"";
  ASSERT_TRUE(admin_->execute("DROP TABLE IF EXISTS public.injected"));
  ASSERT_TRUE(admin_->execute("DROP SCHEMA IF EXISTS " + quoted + " CASCADE"));
  ASSERT_TRUE(admin_->execute("CREATE SCHEMA " + quoted)) << admin_->errors().text();
  std::unique_ptr<schema::Dialect> d = schema::makePostgresDialect(owner);
  for (const std::string& statement : d->createStatements()) {
    EXPECT_TRUE(admin_->execute(statement)) << statement << ": " << admin_->errors().text();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM information_schema.views WHERE table_schema = " + schema::sqlLiteral(owner)),
            3);
  EXPECT_EQ(Count("SELECT count(*) FROM information_schema.tables WHERE table_name = 'injected'"), 0);
  admin_->execute("DROP SCHEMA IF EXISTS " + quoted + " CASCADE");
}

TEST_F(OdbcServicePgTest, CurrentDatabaseIsDetectedWithNoChange) {
  Build(schema::kCurrentSchemaLevel);
  ASSERT_TRUE(admin_->execute("INSERT INTO " + Qualified("VNSTATS") + " (Browser) VALUES ('UPGRADE TEST')"));
  std::string catalogue =
      "SELECT string_agg(table_name || '.' || column_name || ':' || data_type, ',' ORDER BY "
      "table_name, ordinal_position) FROM information_schema.columns WHERE table_schema = '" +
      owner_ + "' AND table_name <> 'vnjournal'";  // the service's own table of journal marks is made beside
  qm::db::Value before = Scalar(catalogue);
  Start();
  EXPECT_EQ(CallExtension("brow=Current").body, Gif());
  ASSERT_TRUE(WaitFor([&] {
    return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Current'") == 1;
  })) << LogText();
  Stop();
  EXPECT_EQ(Scalar(catalogue), before);
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNSTATS")), 2)
      << "no probe row left behind, no visitor's row deleted";
  EXPECT_EQ(LogText().find("db schema"), std::string::npos) << LogText();
}

TEST_F(OdbcServicePgTest, ServiceKeepsAnsweringWhileTheServerIsDownAndStoresTheQueuedHits) {
  Build(schema::kCurrentSchemaLevel);
  Start();
  for (int i = 0; i < 20; ++i) CallExtension(("brow=Before&vnud=" + std::to_string(i)).c_str());
  ASSERT_TRUE(
      WaitFor([&] { return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Before'") == 20; }));
  admin_.reset();
  ServerCommand("stop");
  for (int i = 0; i < 100; ++i) {
    testing::EcbResult r = CallExtension(("brow=During&vnud=" + std::to_string(i)).c_str());
    ASSERT_EQ(r.status, HSE_STATUS_PENDING);
    ASSERT_EQ(r.body, Gif()) << "hit " << i << " answered while the server is down";
  }
  // The worker has noticed the loss before the server comes back.
  ASSERT_TRUE(WaitFor([&] { return LogText().find(std::string(text::kConnectionLost)) != std::string::npos; }))
      << LogText();
  ServerCommand("start");
  ASSERT_TRUE(WaitFor([&] {
    return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'During'") == 100;
  })) << LogText();
  Stop();
  // First in, first out: the identity grows with the order the hits were posted.
  EXPECT_EQ(Count("SELECT count(*) FROM (SELECT UserData1, row_number() OVER (ORDER BY VNStatID) - 1 AS n FROM " +
                  Qualified("VNSTATS") + " WHERE Browser = 'During') o WHERE o.UserData1 <> o.n::text"),
            0);
  EXPECT_NE(LogText().find(std::string(text::kConnectionRestored)), std::string::npos) << LogText();
}

TEST_F(OdbcServicePgTest, HostileHitsLeaveEveryGoodHitInOrder) {
  Build(schema::kCurrentSchemaLevel);
  Start();
  const std::string longValue(300, 'x');
  const std::string hostile[] = {
      "brow=Bad&vnud=%27);DROP TABLE vnstats;--",    // quotes and SQL stay a value
      "brow=Bad&nosuchkey=1&brow=twice",             // unknown and repeated keys are dropped
      "brow=Bad&vnsw=notanumber&vnmi=" + longValue,  // values the columns cannot hold become NULL
      "brow=Bad&vnu3=a%00b%FF%FEc",                  // NUL byte and invalid UTF-8
      "brow=Bad&vnu4=%E2%82%AC%F0%9F%98%80",         // text outside ASCII
      "&&&=&a-b=1",                                  // nothing to store
  };
  int good = 0;
  for (int round = 0; round < 5; ++round) {
    for (const std::string& h : hostile) {
      EXPECT_EQ(CallExtension(h.c_str()).body, Gif()) << h;
      CallExtension(("brow=Good&vnu2=" + std::to_string(good++)).c_str());
    }
  }
  ASSERT_TRUE(WaitFor([&] {
    return Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Good'") == good;
  })) << LogText();
  Stop();
  EXPECT_EQ(Count("SELECT count(*) FROM (SELECT UserData2, row_number() OVER (ORDER BY VNStatID) - 1 AS n FROM " +
                  Qualified("VNSTATS") + " WHERE Browser = 'Good') o WHERE o.UserData2 <> o.n::text"),
            0)
      << "good hits in the order they came";
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE vnud = ''');DROP TABLE vnstats;--'"), 5);
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE vnu4 = '\xE2\x82\xAC\xF0\x9F\x98\x80'"), 5)
      << "text outside ASCII is stored as sent";
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'Bad' AND vnsw IS NULL AND vnmi IS NULL"),
            25);
  EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNSTATS")), 25 + good)
      << "nothing dropped, nothing else stored: "
      << std::get<std::string>(Scalar("SELECT string_agg(coalesce(Browser, '<null>') || ':' || n, ', ') FROM (SELECT "
                                      "Browser, count(*)::text AS n FROM " +
                                      Qualified("VNSTATS") + " GROUP BY Browser) g"));
}

// A run of hits with the same columns goes to the server as one statement whatever its length;
// each value, texts with the characters that quote and separate array elements included, is
// stored as a row at a time would store it, and in the order of the hits.
TEST_F(OdbcServicePgTest, RunsOfHitsStoreEveryValueAsSentAndInOrder) {
  Build(schema::kCurrentSchemaLevel);
  struct Case {
    const char* text;      // vnud, percent-encoded in the hit
    const char* stored;    // UserData1 as the server holds it
    const char* width;     // vnsw
    const char* timeZone;  // vntz
    const char* ms;        // vndm
  } cases[] = {
      {"plain", "plain", "1920", "0.1", "1700000000000"},
      {"say%20%22hi%22", "say \"hi\"", "0", "-1.5", "0"},
      {"back%5Cslash%5C", "back\\slash\\", "-5", "1e-300", "123456789012345678"},
      {"%7Bbraces%7D%2Ccommas%2C", "{braces},commas,", "2147483647", "12345678.9", "-1"},
      {"NULL", "NULL", "7", "3", "5"},
      {"", "", "8", "-0.25", "6"},
      {"a%22b%5C%22c%5C%5C", "a\"b\\\"c\\\\", "9", "1e+300", "7"},
      {"%C3%BCn%C3%AFcode%20%E2%82%AC",
       "\xC3\xBCn\xC3\xAF"
       "code \xE2\x82\xAC",
       "10", "2.5", "8"},
      {"'%3B%20DROP%20TABLE%20x%3B%20--", "'; DROP TABLE x; --", "11", "-7", "9"},
  };
  const std::size_t kRepeats = 300;  // longer runs than any one statement of rows takes
  auto encodePlus = [](std::string text) {
    for (std::size_t at; (at = text.find('+')) != std::string::npos;) text.replace(at, 1, "%2B");
    return text;
  };
  std::vector<WorkItem> items;
  items.reserve(kRepeats * std::size(cases));
  for (std::size_t r = 0; r < kRepeats; ++r) {
    for (const Case& c : cases) {
      items.emplace_back("brow=Arr&u=" + std::to_string(items.size()) + "&vnud=" + c.text + "&vnsw=" + c.width +
                             "&vntz=" + encodePlus(c.timeZone) + "&vndm=" + c.ms,
                         kStatisticsHit);
    }
  }
  CDBCommand command;
  ASSERT_TRUE(command.TryConnect()) << command.KeptErrors().text();
  std::vector<HitFields> fields(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) ASSERT_TRUE(command.BuildInsert(items[i], fields[i]));
  std::vector<char> pending(items.size(), 1);
  pending[5] = 0;  // not to be stored: the run goes on past it
  ASSERT_TRUE(command.Begin());
  ASSERT_TRUE(command.ExecuteHits(fields, pending)) << command.KeptErrors().text();
  ASSERT_TRUE(command.Commit());

  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(
      admin_->query("SELECT UserID, UserData1, Width::text, TimeZoneDiff::text, BrowserDateTimeMs::text, "
                    "CASE WHEN LastUpdate IS NULL THEN 'no' ELSE 'yes' END FROM " +
                        Qualified("VNSTATS") + " WHERE Browser = 'Arr' ORDER BY VNStatID",
                    {}, rows))
      << admin_->errors().text();
  ASSERT_EQ(rows.size(), items.size() - 1);
  std::size_t row = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!pending[i]) continue;
    const Case& c = cases[i % std::size(cases)];
    EXPECT_EQ(rows[row], (qm::db::Row{std::to_string(i), std::string(c.stored), std::string(c.width),
                                      std::string(c.timeZone), std::string(c.ms), std::string("yes")}))
        << "hit " << i << " (" << c.text << ")";
    ++row;
  }
}

// Rows the server refuses (a constraint) in the middle of runs that go in as one statement each:
// each refused hit is dropped alone, every other hit is a row, in the order posted within its
// column set, and the hits
// before a refused one are not tried again for each later refusal (the table's identity counts
// every row the server was asked to insert, stored or not).
TEST_F(OdbcServicePgTest, RefusedRowsInsideRunsAreDroppedAloneWithoutReplayingTheBatch) {
  Build(schema::kCurrentSchemaLevel);
  ASSERT_TRUE(admin_->execute("ALTER TABLE " + Qualified("VNSTATS") +
                              " ADD CONSTRAINT refuse CHECK (Browser IS DISTINCT FROM 'Refused')"));
  const std::set<int> refused = {0, 700, 1500, 1501, 2200, 2999};
  std::vector<std::string> hits;
  std::vector<std::string> stored;
  for (int i = 0; i < 3000; ++i) {
    std::string u = std::to_string(i);
    if (refused.count(i)) {
      hits.push_back("brow=Refused&u=" + u + "&vnsw=1024");
    } else if (i % 401 == 17) {
      hits.push_back("brow=Other&v=2.5&u=" + u);  // other columns: a run ends here
      stored.push_back(u);
    } else {
      hits.push_back("brow=Good&u=" + u + "&vnsw=" + std::to_string(i) + "&vnud=caf%C3%A9%20" + u);
      stored.push_back(u);
    }
  }
  // The server holds the worker's inserts back until every hit is queued, so the hits reach it
  // in long runs whatever the load of the machine.
  auto holder = Open();
  ASSERT_TRUE(holder && holder->begin());
  ASSERT_TRUE(holder->execute("LOCK TABLE " + Qualified("VNSTATS") + " IN EXCLUSIVE MODE")) << holder->errors().text();
  Start();
  Snapshot before = Snapshot::Take();
  for (const std::string& h : hits) ASSERT_EQ(CallExtension(h.c_str()).body, Gif()) << h;
  ASSERT_TRUE(holder->commit());
  ASSERT_TRUE(WaitFor([&] {
    return Count("SELECT count(*) FROM " + Qualified("VNSTATS")) == static_cast<std::int64_t>(stored.size());
  })) << LogText();
  Stop();
  EXPECT_EQ(Counters().discards[0].load() - before.discards[0], refused.size()) << LogText();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(admin_->query(
      "SELECT UserID, Browser, Width::text, UserData1 FROM " + Qualified("VNSTATS") + " ORDER BY VNStatID", {}, rows))
      << admin_->errors().text();
  ASSERT_EQ(rows.size(), stored.size());
  // Rows keep their order within a column set; the sets of one batch may go in one after another.
  std::map<std::string, std::vector<qm::db::Row>> expected, actual;
  for (const std::string& u : stored) {
    int i = std::stoi(u);
    if (i % 401 == 17) {
      expected["Other"].push_back(qm::db::Row{u, std::string("Other"), qm::db::Value{}, qm::db::Value{}});
    } else {
      expected["Good"].push_back(qm::db::Row{u, std::string("Good"), std::to_string(i), "caf\xC3\xA9 " + u});
    }
  }
  for (const qm::db::Row& r : rows) actual[std::get<std::string>(r[1])].push_back(r);
  EXPECT_EQ(actual, expected);
  // Each row is tried about three times at most (in the statement that failed, alone while the
  // refused one is looked for, and in the statement that stores the rows before it); a batch
  // replayed from its start for each refusal would ask for far more.
  std::int64_t asked =
      Count("SELECT pg_sequence_last_value(pg_get_serial_sequence('" + Qualified("VNSTATS") + "', 'vnstatid'))");
  EXPECT_LE(asked, 4 * static_cast<std::int64_t>(hits.size())) << asked << " rows asked for";
  EXPECT_NE(LogText().find("refuse"), std::string::npos) << "the refusal is logged with the server's reason";
}

// A batch that mixes the shapes hits come in (statistics hits with and without optional keys,
// page-load times, errors) goes in with one statement per shape: each shape's rows take
// consecutive ids, every row is stored with its own values, and none is lost. Read back with psql.
TEST_F(OdbcServicePgTest, AVariedBatchIsStoredWholeOneStatementPerShape) {
  Build(schema::kCurrentSchemaLevel);
  constexpr int kShapes = 7;
  constexpr int kPerShape = 60;
  std::vector<WorkItem> items;
  std::vector<std::string> statsRows, pltRows, errorRows;  // as psql prints them, in the order sent
  for (int n = 0; n < kShapes * kPerShape; ++n) {
    const std::string u = std::to_string(n);
    switch (n % kShapes) {
      case 0:
        items.emplace_back("brow=Mix&u=" + u, kStatisticsHit);
        statsRows.push_back(u + "|Mix|~|~|~|~");
        break;
      case 1:
        items.emplace_back("brow=Mix&u=" + u + "&vnsw=" + std::to_string(1000 + n) + "&vnfb=1", kStatisticsHit);
        statsRows.push_back(u + "|Mix|" + std::to_string(1000 + n) + "|1|~|~");
        break;
      case 2:
        items.emplace_back("brow=Mix&u=" + u + "&vnud=say%20%22hi%22%2C%7B" + u + "%7D", kStatisticsHit);
        statsRows.push_back(u + "|Mix|~|~|say \"hi\",{" + u + "}|~");
        break;
      case 3:
        items.emplace_back("brow=Mix&u=" + u + "&vnsw=" + std::to_string(2000 + n) + "&vnud=b%5Cs" + u + "&vncy=NZ",
                           kStatisticsHit);
        statsRows.push_back(u + "|Mix|" + std::to_string(2000 + n) + "|~|b\\s" + u + "|NZ");
        break;
      case 4:
        items.emplace_back("hittype=plt&latency=" + u + "&p=/p" + u + ".htm", kPageLoadHit);
        pltRows.push_back(u + "|/p" + u + ".htm|~");
        break;
      case 5:
        items.emplace_back("hittype=plt&latency=" + u + "&p=/q" + u + ".htm&event=load", kPageLoadHit);
        pltRows.push_back(u + "|/q" + u + ".htm|load");
        break;
      default:
        items.emplace_back("es=boom&et=js&ef=e" + u + ".js&el=" + u + "&ev=3", kBrowserErrorHit);
        errorRows.push_back(u + "|e" + u + ".js|3");
        break;
    }
  }
  CDBCommand command;
  ASSERT_TRUE(command.TryConnect()) << command.KeptErrors().text();
  std::vector<HitFields> fields(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) ASSERT_TRUE(command.BuildInsert(items[i], fields[i]));
  std::vector<char> pending(items.size(), 1);
  ASSERT_TRUE(command.Begin());
  ASSERT_TRUE(command.ExecuteHits(fields, pending)) << command.KeptErrors().text();
  ASSERT_TRUE(command.Commit());

  auto psql = [&](const std::string& sql) {
    std::string cmd = "PGPASSWORD='" + env_.password + "' psql -X -q -At -F'|' -h '" + env_.host + "' -p " + env_.port +
                      " -U '" + env_.user + "' -d '" + env_.database + "' -c \"" + sql + "\" 2>&1";
    std::vector<std::string> lines;
    FILE* out = ::popen(cmd.c_str(), "r");
    EXPECT_NE(out, nullptr) << cmd;
    if (!out) return lines;
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
    EXPECT_EQ(::pclose(out), 0) << sql << "\n" << text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(psql("SELECT u, brow, coalesce(vnsw::text, '~'), coalesce(vnfb::text, '~'), coalesce(vnud, '~'), "
                 "coalesce(vncy, '~') FROM " +
                 Qualified("VNS") + " WHERE brow = 'Mix' ORDER BY u::int"),
            statsRows);
  EXPECT_EQ(psql("SELECT latency::text, p, coalesce(event, '~') FROM " + Qualified("PLT") +
                 " WHERE hittype = 'plt' ORDER BY latency::int"),
            pltRows);
  EXPECT_EQ(psql("SELECT el::text, ef, ev::text FROM " + Qualified("BROWERR") + " WHERE et = 'js' ORDER BY el::int"),
            errorRows);
  // The four statistics shapes were interleaved in the batch; one statement per shape gives each
  // shape a block of ids of its own, in the order the hits came.
  EXPECT_EQ(psql("SELECT UserID::int % 7, count(*), max(VNStatID) - min(VNStatID) + 1, "
                 "bool_and(ordered) FROM (SELECT UserID, VNStatID, UserID::int > coalesce(lag(UserID::int) OVER "
                 "(PARTITION BY UserID::int % 7 ORDER BY VNStatID), -1) AS ordered FROM " +
                 Qualified("VNSTATS") + ") s GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"0|60|60|t", "1|60|60|t", "2|60|60|t", "3|60|60|t"}));
}

TEST_F(OdbcServicePgTest, TestPageChecksTheServerDatabase) {
  Build(schema::kCurrentSchemaLevel);
  Start();
  std::string page = CallExtension("test").body;
  Stop();
  EXPECT_NE(page.find("Testing database connection ...: Passed"), std::string::npos) << page;
  EXPECT_NE(page.find("Testing data insert for vnstats...: Passed"), std::string::npos) << page;
  EXPECT_NE(page.find("Testing data insert for plt...: Passed"), std::string::npos) << page;
  EXPECT_NE(page.find("Testing data insert for BrowserErrors...: Passed"), std::string::npos) << page;
  EXPECT_EQ(Count("SELECT (SELECT count(*) FROM " + Qualified("VNSTATS") + ") + (SELECT count(*) FROM " +
                  Qualified("VNPLT") + ") + (SELECT count(*) FROM " + Qualified("BrowserErrors") + ")"),
            0)
      << "the test rows are deleted again";
}

TEST_F(OdbcServicePgTest, RefusedSettingsAreLoggedWithoutThePassword) {
  Build(schema::kCurrentSchemaLevel);
  fs::path wrong = dir_ / "wrong";
  std::ofstream(wrong) << "Wr0ngSecret\n";
  ::chmod(wrong.c_str(), 0600);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string expected;
  } cases[] = {
      {"wrong password",
       [&] { qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsPasswordFile", wrong.string()); },
       "password authentication failed"},
      {"TLS required, server without it",
       [&] { qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsRequireTLS", 1); }, "SSL"},
      {"password in the connection string",
       [&] {
         qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsConnectString",
                                   "Driver={PostgreSQL Unicode};Server=" + env_.host + ";Port=" + env_.port +
                                       ";Uid=" + env_.user + ";Pwd=Wr0ngSecret");
       },
       std::string(text::kPasswordInConnectString)},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      TearDown();
      SetUp();
      Build(schema::kCurrentSchemaLevel);
    }
    first = false;
    c.change();
    Start();
    EXPECT_EQ(CallExtension("brow=NotStored").body, Gif());
    ASSERT_TRUE(WaitFor([&] { return LogText().find(c.expected) != std::string::npos; })) << LogText();
    Stop();
    std::string log = LogText();
    EXPECT_EQ(log.find("Wr0ngSecret"), std::string::npos) << log;
    EXPECT_EQ(log.find("PWD=" + env_.password), std::string::npos) << log;
    EXPECT_EQ(log.find("Pwd=" + env_.password), std::string::npos) << log;
    for (const auto& e : Events()) EXPECT_EQ(e.message.find("Wr0ngSecret"), std::string::npos) << e.message;
    EXPECT_EQ(Count("SELECT count(*) FROM " + Qualified("VNS") + " WHERE brow = 'NotStored'"), 0);
  }
}

}  // namespace
}  // namespace qm::reports
