// The demo's rows page inside the web host over loopback: the newest row carrying a mark, any text
// in the mark taken as data, nothing written to the database, and local clients only.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/web/http_server.h"
#include "platform/web/tests/http_test_client.h"

namespace {

namespace fs = std::filesystem;
using qm::http::testing::ClientResponse;
using qm::http::testing::fetch;

class ReportsRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("qm_demo_rows");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "install" / "reports");
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    qm::registry::writeString(qm::registry::Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor\\1.0", "basedir",
                              (dir_ / "install").string());
    qm::registry::writeString(qm::registry::Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options",
                              "vrwsMDBPath", "reports/VNReports.mdb");
    // A reports database of the service's shape, reduced to the columns the rows page reads.
    database_ = dir_ / "install" / "reports" / "VNReports.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE VNSTATS (VNStatID INTEGER PRIMARY KEY, LastUpdate TEXT, Browser TEXT, UserData2 TEXT, "
        "Width INTEGER);"
        "CREATE VIEW VNS AS SELECT LastUpdate AS lu, Browser AS brow, UserData2 AS vnu2, Width AS vnsw FROM VNSTATS;"
        "INSERT INTO VNSTATS VALUES (1, '2026-01-01 10:00:00', 'Old', 'm-1', 800);"
        "INSERT INTO VNSTATS VALUES (2, '2026-01-01 10:00:01', 'New \"<b>\"', 'm-1', NULL);"
        "INSERT INTO VNSTATS VALUES (3, '2026-01-01 10:00:02', 'Quote', 'it''s', 1024);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    qm::http::ServerOptions options;
    options.root = dir_ / "root";
    options.extensions.push_back({"demorows.dll", QM_DEMO_ROWS});
    options.log = [](std::string_view) {};
    server_ = std::make_unique<qm::http::HttpServer>(options);
    server_->start();
  }
  void TearDown() override {
    server_.reset();
    temp_.reset();
    ::unsetenv("QM_REGISTRY_ROOT");
  }

  std::unique_ptr<qm::http::HttpServer> server_;
  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_, database_;
};

TEST_F(ReportsRowsTest, AnswersTheNewestMarkedRowToLocalClientsOnly) {
  struct Case {
    const char* what;
    const char* target;
    const char* headers;
    int status;
    const char* body;
  } cases[] = {
      {"newest of two rows, empty columns left out, markup escaped", "/demorows.dll?mark=m-1", "", 200,
       "{\"row\":{\"lu\":\"2026-01-01 10:00:01\",\"brow\":\"New \\\"\\u003cb\\u003e\\\"\",\"vnu2\":\"m-1\"}}"},
      {"a quote in the mark is data", "/demorows.dll?mark=it%27s", "", 200,
       "{\"row\":{\"lu\":\"2026-01-01 10:00:02\",\"brow\":\"Quote\",\"vnu2\":\"it's\",\"vnsw\":\"1024\"}}"},
      {"SQL in the mark is data", "/demorows.dll?mark=x%27%20OR%20%271%27%3D%271", "", 200, "{\"row\":null}"},
      {"no such row yet", "/demorows.dll?mark=m-2", "", 200, "{\"row\":null}"},
      {"no mark", "/demorows.dll", "", 400, nullptr},
      {"forwarded by a proxy that is not trusted", "/demorows.dll?mark=m-1", "X-Forwarded-For: 127.0.0.1\r\n", 403,
       nullptr},
  };
  for (const Case& c : cases) {
    std::optional<ClientResponse> r = fetch(server_->port(), c.target, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_EQ(r->header("Content-Type").value_or(""), "application/json; charset=utf-8") << c.what;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.what;
    }
  }
  // Nothing was written: the table holds its three rows.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM VNSTATS", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 3);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

// On a fresh start the page may ask before the service's worker has created the database or its view:
// that is no row yet (the page asks again), never an error.
TEST_F(ReportsRowsTest, BeforeTheServiceCreatesItsLayoutThereIsNoRowYet) {
  constexpr const char* kPending = "{\"row\":null,\"pending\":\"the reports service is still creating its database\"}";
  struct Case {
    const char* what;
    const char* sql;  // the database's content; nullptr: no database file at all
  } cases[] = {
      {"no database file yet", nullptr},
      {"an empty database", ""},
      {"the table without its view", "CREATE TABLE VNSTATS (VNStatID INTEGER PRIMARY KEY, UserData2 TEXT);"},
  };
  for (const Case& c : cases) {
    fs::remove(database_);
    if (c.sql) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK) << c.what;
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
      sqlite3_close(db);
    }
    std::optional<ClientResponse> r = fetch(server_->port(), "/demorows.dll?mark=m-1", "");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 200) << c.what << ": " << r->body;
    EXPECT_EQ(r->body, kPending) << c.what;
  }
  // The reader created nothing: the service makes the database.
  fs::remove(database_);
  ASSERT_TRUE(fetch(server_->port(), "/demorows.dll?mark=m-1", ""));
  EXPECT_FALSE(fs::exists(database_));
}

}  // namespace
