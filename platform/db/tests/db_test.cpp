// The database layer over real SQLite files: connection strings, bound parameters, prepared
// statements, transactions, the error list and the command time-out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/db/db.h"
#include "platform/testing/temp_folder.h"

namespace qm::db {
namespace {

namespace fs = std::filesystem;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("qm_db");
    dir_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }
  std::string cs(const char* extra = ";Mode=ReadWriteCreate") const {
    return "Provider=SQLite;Data Source=" + (dir_ / "t.db").string() + extra;
  }
  std::unique_ptr<Connection> open() {
    ErrorList errors;
    auto c = openConnection(cs(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
};

TEST(ConnectionStringTest, ParsesPairsCaseInsensitively) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"Provider=SQLite;Data Source=/a/b.db", "data source", "/a/b.db"},
      {" Provider = SQLite ; Mode=ReadOnly", "provider", "SQLite"},
      {"Driver={PostgreSQL Unicode};Server=x", "DRIVER", "PostgreSQL Unicode"},
      {"Pwd={a;b};Uid=u", "pwd", "a;b"},
      {"Pwd={a;b};Uid=u", "uid", "u"},
      {"novalue;Key=v", "key", "v"},
      {"Key=v", "missing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionString(c.text).get(c.key), c.value) << c.text << " / " << c.key;
  }
}

TEST_F(DbTest, UnknownProviderAndMissingFileFail) {
  ErrorList errors;
  EXPECT_FALSE(openConnection("Provider=Jet;Data Source=x", errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sqlState, "IM002");
  EXPECT_FALSE(openConnection(cs(";Mode=ReadWrite"), errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].sqlState, "08001");
  EXPECT_TRUE(isTransient(errors));
}

TEST_F(DbTest, ForeignFileIsRefusedAtOpen) {
  {
    std::FILE* f = std::fopen((dir_ / "t.db").c_str(), "wb");
    std::fputs("this is not a database, not at all....", f);
    std::fclose(f);
  }
  ErrorList errors;
  EXPECT_FALSE(openConnection(cs(), errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].source, "SQLite");
}

TEST_F(DbTest, BoundValuesArriveUnchanged) {
  auto c = open();
  ASSERT_TRUE(c->execute("CREATE TABLE t (i INTEGER, d REAL, s TEXT)"));
  const std::string hostile = "O'Brien'); DROP TABLE t; --";
  Value params[] = {std::int64_t{42}, 2.5, hostile};
  ASSERT_TRUE(c->execute("INSERT INTO t VALUES (?, ?, ?)", params)) << c->errors().text();
  Value nulls[] = {std::monostate{}, std::monostate{}, std::string{}};
  ASSERT_TRUE(c->execute("INSERT INTO t VALUES (?, ?, ?)", nulls));
  auto st = c->prepare("INSERT INTO t (s) VALUES (?)");
  ASSERT_TRUE(st);
  std::string kept = "kept by the caller";
  ASSERT_TRUE(st->bindTextRef(1, kept));
  ASSERT_TRUE(st->execute());
  std::vector<Row> rows;
  std::vector<std::string> names;
  ASSERT_TRUE(c->query("SELECT i, d, s FROM t ORDER BY rowid", {}, rows, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"i", "d", "s"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][2], Value(kept));
  EXPECT_EQ(rows[0], (Row{std::int64_t{42}, 2.5, hostile}));
  EXPECT_EQ(rows[1], (Row{std::monostate{}, std::monostate{}, std::string{}}));
}

TEST_F(DbTest, PreparedStatementRunsManyTimesInOneTransaction) {
  auto c = open();
  ASSERT_TRUE(c->execute("CREATE TABLE t (i INTEGER)"));
  auto st = c->prepare("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->parameterCount(), 1);
  ASSERT_TRUE(c->begin());
  EXPECT_TRUE(c->inTransaction());
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(st->bindInt64(1, i));
    ASSERT_TRUE(st->execute());
  }
  ASSERT_TRUE(c->commit());
  EXPECT_FALSE(c->inTransaction());
  ASSERT_TRUE(c->begin());
  ASSERT_TRUE(st->bindInt64(1, 1000));
  ASSERT_TRUE(st->execute());
  ASSERT_TRUE(c->rollback());
  std::vector<Row> rows;
  ASSERT_TRUE(c->query("SELECT count(*), max(i) FROM t", {}, rows));
  EXPECT_EQ(rows[0], (Row{std::int64_t{100}, std::int64_t{99}}));
}

TEST_F(DbTest, JournalModeAndSynchronousComeFromTheConnectionString) {
  struct Case {
    const char* extra;
    const char* journal;
    std::int64_t synchronous;  // 1 NORMAL, 2 FULL
  } cases[] = {
      {";Mode=ReadWriteCreate", "delete", 2},
      {";Mode=ReadWriteCreate;Journal Mode=TRUNCATE", "truncate", 2},
      {";Mode=ReadWriteCreate;Journal Mode=WAL;Synchronous=NORMAL", "wal", 1},
      {";Mode=ReadWrite", "wal", 2},  // WAL stays with the file
      {";Mode=ReadWrite;Journal Mode=bogus", "wal", 2},
  };
  for (const Case& k : cases) {
    ErrorList errors;
    auto c = openConnection(cs(k.extra), errors);
    ASSERT_TRUE(c) << k.extra << ": " << errors.text();
    std::vector<Row> rows;
    ASSERT_TRUE(c->query("PRAGMA journal_mode", {}, rows));
    ASSERT_TRUE(c->query("PRAGMA synchronous", {}, rows));
    EXPECT_EQ(rows[0][0], Value(std::string(k.journal))) << k.extra;
    EXPECT_EQ(rows[1][0], Value(k.synchronous)) << k.extra;
  }
}

TEST_F(DbTest, PageSizeTakesOnlyOnAFileNotYetWritten) {
  struct Case {
    const char* extra;
    std::int64_t pageSize;
  } cases[] = {
      {";Mode=ReadWriteCreate;Page Size=1000", 4096},  // not a power of two: the default
      {";Mode=ReadWriteCreate;Page Size=65536;Journal Mode=WAL", 65536},
      {";Mode=ReadWrite;Page Size=4096", 65536},  // the file has its pages already
  };
  for (const Case& k : cases) {
    ErrorList errors;
    auto c = openConnection(cs(k.extra), errors);
    ASSERT_TRUE(c) << k.extra << ": " << errors.text();
    if (k.pageSize == 4096) {
      std::vector<Row> rows;
      ASSERT_TRUE(c->query("PRAGMA page_size", {}, rows));
      EXPECT_EQ(rows[0][0], Value(k.pageSize)) << k.extra;
      c->close();
      fs::remove(dir_ / "t.db");
      continue;
    }
    ASSERT_TRUE(c->execute("CREATE TABLE IF NOT EXISTS t (i INTEGER)"));
    std::vector<Row> rows;
    ASSERT_TRUE(c->query("PRAGMA page_size", {}, rows));
    EXPECT_EQ(rows[0][0], Value(k.pageSize)) << k.extra;
  }
}

// With WAL and synchronous=NORMAL a committed transaction is in the write-ahead log before commit
// returns; a process that dies without closing its connection loses none of it.
TEST_F(DbTest, WalCommitSurvivesAProcessThatDiesWithoutClosing) {
  const std::string walString = cs(";Mode=ReadWriteCreate;Journal Mode=WAL;Synchronous=NORMAL");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ErrorList errors;
    auto c = openConnection(walString, errors);
    bool ok = c && c->execute("CREATE TABLE t (i INTEGER)") && c->begin();
    auto st = ok ? c->prepare("INSERT INTO t VALUES (?)") : nullptr;
    for (int i = 0; ok && st && i < 500; ++i) ok = st->bindInt64(1, i) && st->execute();
    ok = ok && st && c->commit();
    ok = ok && c->begin() && c->execute("INSERT INTO t VALUES (-1)");  // never committed
    ::_exit(ok ? 0 : 1);                                               // no close, no checkpoint, no destructors
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not write its rows";
  EXPECT_TRUE(fs::exists(dir_ / "t.db-wal"));
  auto c = open();
  std::vector<Row> rows;
  ASSERT_TRUE(c->query("SELECT count(*), min(i), max(i) FROM t", {}, rows)) << c->errors().text();
  EXPECT_EQ(rows[0], (Row{std::int64_t{500}, std::int64_t{0}, std::int64_t{499}}));
}

TEST_F(DbTest, ErrorsCarryNumberSourceAndSqlState) {
  auto c = open();
  ASSERT_TRUE(c->execute("CREATE TABLE t (i INTEGER PRIMARY KEY)"));
  struct Case {
    const char* sql;
    const char* state;
    bool transient;
  } cases[] = {
      {"INSERT INTO missing VALUES (1)", "42S02", false},
      {"INSERT INTO t (nope) VALUES (1)", "42S22", false},
      {"INSERT INTO t VALUES (1)", "", false},
      {"INSERT INTO t VALUES (1)", "23000", false},
      {"SELEC 1", "42000", false},
  };
  for (const Case& k : cases) {
    bool ok = c->execute(k.sql);
    if (*k.state == 0) {
      EXPECT_TRUE(ok) << k.sql;
      EXPECT_TRUE(c->errors().empty());
      continue;
    }
    ASSERT_FALSE(ok) << k.sql;
    ASSERT_EQ(c->errors().size(), 1u);
    EXPECT_EQ(c->errors()[0].sqlState, k.state) << k.sql << ": " << c->errors().text();
    EXPECT_EQ(c->errors()[0].source, "SQLite");
    EXPECT_NE(c->errors()[0].number, 0);
    EXPECT_FALSE(c->errors()[0].description.empty());
    EXPECT_EQ(isTransient(c->errors()), k.transient);
  }
}

TEST_F(DbTest, LockedDatabaseFailsWithTimeoutAfterCommandTimeout) {
  auto holder = open();
  ASSERT_TRUE(holder->execute("CREATE TABLE t (i INTEGER)"));
  auto writer = open();
  writer->setCommandTimeout(1);
  EXPECT_EQ(writer->commandTimeout(), 1);
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  EXPECT_FALSE(writer->execute("INSERT INTO t VALUES (1)"));
  ASSERT_FALSE(writer->errors().empty());
  EXPECT_EQ(writer->errors()[0].sqlState, "HYT00");
  EXPECT_TRUE(isTransient(writer->errors()));
  ASSERT_TRUE(holder->commit());
  EXPECT_TRUE(writer->execute("INSERT INTO t VALUES (1)"));
}

// A statement waiting for a lock with a long time-out ends as soon as another thread sets the
// connection's cancel flag, with a transient error; later statements fail the same way until it is
// cleared.
TEST_F(DbTest, ACancelEndsALockWaitAtOnce) {
  auto holder = open();
  ASSERT_TRUE(holder->execute("CREATE TABLE t (i INTEGER)"));
  auto writer = open();
  writer->setCommandTimeout(120);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  writer->setCancelFlag(cancel);
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer->execute("INSERT INTO t VALUES (1)"));
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_LT(took, std::chrono::seconds(30)) << "the wait ran on towards the time-out";
  EXPECT_TRUE(isTransient(writer->errors())) << writer->errors().text();
  ASSERT_TRUE(holder->commit());
  EXPECT_FALSE(writer->execute("INSERT INTO t VALUES (1)")) << "a statement ran while cancelled";
  EXPECT_TRUE(isTransient(writer->errors())) << writer->errors().text();
  cancel->store(false);
  EXPECT_TRUE(writer->execute("INSERT INTO t VALUES (1)")) << writer->errors().text();
}

TEST_F(DbTest, ClosedConnectionReportsInsteadOfCrashing) {
  auto c = open();
  c->close();
  EXPECT_FALSE(c->isOpen());
  EXPECT_FALSE(c->execute("SELECT 1"));
  EXPECT_EQ(c->errors()[0].sqlState, "08003");
  EXPECT_TRUE(isTransient(c->errors()));
}

TEST_F(DbTest, RegisteredBackendIsChosenByProvider) {
  bool called = false;
  registerBackend("Fake", [&](const ConnectionString& s, ErrorList& errors) -> std::unique_ptr<Connection> {
    called = s.get("Server") == "here";
    errors.add({1, "fake refuses", "Fake", "08001"});
    return nullptr;
  });
  ErrorList errors;
  EXPECT_FALSE(openConnection("Provider=fake;Server=here", errors));
  EXPECT_TRUE(called);
  EXPECT_EQ(errors.text(), "[Fake] fake refuses");
}

}  // namespace
}  // namespace qm::db
