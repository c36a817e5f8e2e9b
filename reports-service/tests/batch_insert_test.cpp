// The worker's batches on a real SQLite file: hits split ahead of the inserts by the splitter,
// hits of the same columns inserted several to a statement, and a row the database refuses found
// and dropped on its own while every other hit of its batch goes in, in the order posted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/registry/registry.h"
#include "reports-service/apartment.h"
#include "reports-service/db_command.h"
#include "reports-service/hit_counters.h"

namespace Quelmar {
namespace {

namespace fs = std::filesystem;
using qm::registry::Hive;

constexpr const char* kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";

bool WaitFor(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class BatchInsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qm_vrws_batch_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "logs");
        ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
        qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 1);
        qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsMDBPath", (dir_ / "VNReports.mdb").string());
        qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsLogFilePath", (dir_ / "logs").string());
        CDBCommand command;
        ASSERT_TRUE(command.TryConnect());
        ASSERT_TRUE(command.EnsureSchema());
    }
    void TearDown() override { fs::remove_all(dir_); }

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

    fs::path dir_;
};

// The database refuses one hit in the middle of runs of hits with the same columns (which go in
// several to a statement) and hits with other columns between them.
TEST_F(BatchInsertTest, RefusedRowIsDroppedAloneAndTheOthersKeepTheirOrder) {
    ASSERT_TRUE(Open()->execute("CREATE TRIGGER refuse BEFORE INSERT ON VNSTATS WHEN NEW.Browser = 'Refused' "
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
    std::vector<qm::db::Row> rows = Query("SELECT u FROM VNS ORDER BY rowid");
    ASSERT_EQ(rows.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(rows[i][0], qm::db::Value(stored[i])) << "row " << i;
    }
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
    std::vector<qm::db::Row> rows = Query("SELECT u, vnsw, vnrf, lu IS NOT NULL FROM VNS WHERE brow = 'Run' ORDER BY rowid");
    ASSERT_EQ(rows.size(), kHits);
    std::size_t row = 0;
    for (std::size_t i = 0; i < kHits; ++i) {
        if (!pending[i]) continue;
        EXPECT_EQ(rows[row], (qm::db::Row{std::to_string(i), std::int64_t(1000 + i), std::string("a b"),
                                          std::int64_t{1}}))
            << "hit " << i;
        ++row;
    }
    EXPECT_EQ(rows.back(), (qm::db::Row{std::string("0"), std::int64_t{1000}, std::string("a b"), std::int64_t{1}}))
        << "the row one at a time";
}

}  // namespace
}  // namespace Quelmar
