// The worker's batches on a real SQLite file: hits split ahead of the inserts by the splitter,
// hits of the same columns inserted several to a statement, and a row the database refuses found
// and dropped on its own while every other hit of its batch goes in, in the order posted within
// its column set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"
#include "reports-service/tests/log_folder_environment.h"
#include "reports-service/journal_worker.h"
#include "reports-service/db_command.h"
#include "reports-service/hit_counters.h"

namespace qm::reports {
namespace {

[[maybe_unused]] ::testing::Environment* const kLogs = testing::LogInATemporaryFolder();

namespace fs = std::filesystem;
using qm::registry::Hive;
using qm::testing::WaitFor;

constexpr const char* kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";

class BatchInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("qm_vrws_batch");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "logs");
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 1);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsMDBPath", (dir_ / "VNReports.mdb").string());
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsLogFilePath", (dir_ / "logs").string());
    CDBCommand command;
    ASSERT_TRUE(command.TryConnect());
    ASSERT_TRUE(command.EnsureSchema());
  }
  void TearDown() override { temp_.reset(); }

  std::unique_ptr<qm::db::Connection> Open() {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + (dir_ / "VNReports.db").string(), errors);
    EXPECT_TRUE(c) << errors.text();
    return c;
  }
  std::vector<qm::db::Row> Query(const std::string& sql) {
    std::vector<qm::db::Row> rows;
    auto c = Open();
    EXPECT_TRUE(c && c->query(sql, {}, rows)) << sql;
    return rows;
  }

  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
};

// The database refuses one hit in the middle of runs of hits with the same columns (which go in
// several to a statement) and hits with other columns between them.
TEST_F(BatchInsertTest, RefusedRowIsDroppedAloneAndTheOthersKeepTheirOrderWithinAColumnSet) {
  ASSERT_TRUE(
      Open()->execute("CREATE TRIGGER refuse BEFORE INSERT ON VNSTATS WHEN NEW.Browser = 'Refused' "
                      "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END"));
  std::vector<std::string> hits;
  std::vector<std::string> stored;
  for (int i = 0; i < 300; ++i) {
    std::string u = std::to_string(i);
    if (i == 150) {
      hits.push_back("brow=Refused&u=" + u);
    } else if (i % 97 == 5) {
      hits.push_back("brow=Other&v=1.5&u=" + u);  // other columns: ends a run
      stored.push_back(u);
    } else {
      hits.push_back("brow=Good&u=" + u);
      stored.push_back(u);
    }
  }
  std::uint32_t insertsBefore = Counters().inserts[0].load();
  std::uint32_t discardsBefore = Counters().discards[0].load();
  {
    STApartment apartment;
    ASSERT_TRUE(apartment.Start());
    for (const std::string& hit : hits) {
      auto item = std::make_unique<WorkItem>(hit, kStatisticsHit);
      ASSERT_TRUE(apartment.PostItem(item));
    }
    ASSERT_TRUE(WaitFor([&] { return Counters().inserts[0].load() - insertsBefore == stored.size(); }));
    apartment.Stop();
  }
  EXPECT_EQ(Counters().discards[0].load() - discardsBefore, 1u);
  // Rows keep their order within a column set; the sets of one batch may go in one after another.
  std::vector<qm::db::Row> rows = Query("SELECT brow, u FROM VNS ORDER BY rowid");
  ASSERT_EQ(rows.size(), stored.size());
  std::map<std::string, std::vector<std::string>> expected, actual;
  for (const std::string& u : stored) expected[std::stoi(u) % 97 == 5 ? "Other" : "Good"].push_back(u);
  for (const qm::db::Row& r : rows) actual[std::get<std::string>(r[0])].push_back(std::get<std::string>(r[1]));
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(Query("SELECT u FROM VNS WHERE brow = 'Refused'").empty());
}

// A statement of several rows is used for runs of hits with the same columns, and a run longer
// than one statement takes is split over several; the rows are those a row at a time would give.
TEST_F(BatchInsertTest, SeveralRowsToAStatementStoreWhatOneAtATimeStores) {
  CDBCommand command;
  ASSERT_TRUE(command.TryConnect());
  const std::size_t kHits = 75;  // two full statements and a few single rows
  std::vector<WorkItem> items;
  for (std::size_t i = 0; i < kHits; ++i) {
    items.emplace_back("brow=Run&vnsw=" + std::to_string(1000 + i) + "&vnrf=a%20b&u=" + std::to_string(i),
                       kStatisticsHit);
  }
  std::vector<HitFields> fields(kHits);
  std::vector<char> pending(kHits, 1);
  pending[40] = 0;  // not to be stored: skipped, and the run goes on past it
  for (std::size_t i = 0; i < kHits; ++i) ASSERT_TRUE(command.BuildInsert(items[i], fields[i]));
  ASSERT_TRUE(command.Begin());
  ASSERT_TRUE(command.ExecuteHits(fields, pending));
  ASSERT_TRUE(command.Commit());
  ASSERT_TRUE(command.Begin());
  ASSERT_TRUE(command.ExecuteHit(fields[0]));
  ASSERT_TRUE(command.Commit());
  std::vector<qm::db::Row> rows =
      Query("SELECT u, vnsw, vnrf, lu IS NOT NULL FROM VNS WHERE brow = 'Run' ORDER BY rowid");
  ASSERT_EQ(rows.size(), kHits);
  std::size_t row = 0;
  for (std::size_t i = 0; i < kHits; ++i) {
    if (!pending[i]) continue;
    EXPECT_EQ(rows[row], (qm::db::Row{std::to_string(i), std::int64_t(1000 + i), std::string("a b"), std::int64_t{1}}))
        << "hit " << i;
    ++row;
  }
  EXPECT_EQ(rows.back(), (qm::db::Row{std::string("0"), std::int64_t{1000}, std::string("a b"), std::int64_t{1}}))
      << "the row one at a time";
}

// The embedded database's log is copied into the file by a connection on a thread of its own; a
// writer that commits without pause still finds it bounded (the writer copies what is left itself
// at four times the threshold and the log starts again from its beginning), no row is lost, and
// closing the writer leaves no log behind (the copying connection is closed first).
TEST_F(BatchInsertTest, LogCopiedOffTheWriterStaysBoundedAndKeepsEveryRow) {
  const fs::path file = dir_ / "log.db";
  const fs::path log = dir_ / "log.db-wal";
  constexpr std::uintmax_t kPage = 1024;
  constexpr std::uintmax_t kThreshold = 16;  // pages
  const std::string connectionString = "Provider=SQLite;Data Source=" + file.string() +
                                       ";Mode=ReadWriteCreate;Page Size=1024;Journal Mode=WAL;Synchronous=NORMAL;"
                                       "Background Checkpoint=" +
                                       std::to_string(kThreshold);
  qm::db::ErrorList errors;
  auto c = qm::db::openConnection(connectionString, errors);
  ASSERT_TRUE(c) << errors.text();
  ASSERT_TRUE(c->execute("CREATE TABLE t (i INTEGER, s TEXT)")) << c->errors().text();
  auto insert = c->prepare("INSERT INTO t VALUES (?, ?)");
  ASSERT_TRUE(insert);
  const std::string text(200, 'x');
  constexpr int kTransactions = 300;
  constexpr int kRowsEach = 20;  // about five pages a transaction
  std::uintmax_t largest = 0;
  for (int t = 0; t < kTransactions; ++t) {
    ASSERT_TRUE(c->begin()) << c->errors().text();
    for (int r = 0; r < kRowsEach; ++r) {
      ASSERT_TRUE(insert->bindInt64(1, t * kRowsEach + r) && insert->bindText(2, text) && insert->execute())
          << c->errors().text();
    }
    ASSERT_TRUE(c->commit()) << c->errors().text();
    largest = std::max(largest, fs::file_size(log));
  }
  // Four times the threshold, one transaction beyond it, and the pages of the table's tree.
  EXPECT_LE(largest, (4 * kThreshold + 24) * (kPage + 24) + 32);

  auto reader = qm::db::openConnection("Provider=SQLite;Data Source=" + file.string(), errors);
  ASSERT_TRUE(reader) << errors.text();
  std::vector<qm::db::Row> rows;
  ASSERT_TRUE(reader->query("SELECT count(*), min(i), max(i), sum(i) FROM t", {}, rows)) << reader->errors().text();
  constexpr std::int64_t kRows = kTransactions * kRowsEach;
  EXPECT_EQ(rows[0], (qm::db::Row{kRows, std::int64_t{0}, kRows - 1, kRows * (kRows - 1) / 2}));
  reader.reset();
  insert.reset();
  c.reset();
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace qm::reports
