// The reports service through its entry points (GetExtensionVersion, HttpExtensionProc,
// TerminateExtension) with the tests' control block: answers, dispatch, rows in each view, the
// status pages, the daily log, hostile hits, an unwritable database and the limits on log lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "platform/db/db.h"
#include "platform/eventlog/eventlog.h"
#include "platform/base/testing/full_disk.h"
#include "platform/base/testing/sanitizers.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"
#include "reports-service/journal_worker.h"
#include "reports-service/gif_image.h"
#include "reports-service/hit_counters.h"
#include "reports-service/messages.h"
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
using testing::EcbRequest;
using testing::EcbResult;

constexpr const char* kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
constexpr const char* kConfig = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";

struct Snapshot {
  std::uint32_t request[3], post[3], processed[3], inserts[3], discards[3], errors[3];
  static Snapshot Take() {
    Snapshot s{};
    HitCounters& c = Counters();
    for (int t = 0; t < 3; ++t) {
      s.request[t] = c.request[t];
      s.post[t] = c.post[t];
      s.processed[t] = c.processed[t];
      s.inserts[t] = c.inserts[t];
      s.discards[t] = c.discards[t];
      s.errors[t] = c.errors[t];
    }
    return s;
  }
};

std::uint32_t Inserts(int t) {
  return Counters().inserts[t].load();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string TodaysLogName() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::snprintf(name, sizeof name, "vnr%02d%02d.log", local.tm_mon + 1, local.tm_mday);
  return name;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("qm_vrws");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "install");
    ::setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    qm::registry::writeString(Hive::LocalMachine, kConfig, "basedir", (dir_ / "install").string());
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 1);
    qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsLogOptionsTruncated", 1);
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsMDBPath",
                              (dir_ / "install" / "reports" / "VNReports.mdb").string());
    qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsLogFilePath", (dir_ / "logs").string() + "/");
    fs::create_directories(dir_ / "logs");
    previousSink_ = qm::eventlog::setSink([this](const qm::eventlog::Event& e) {
      std::lock_guard guard(eventsLock_);
      events_.push_back(e);
    });
  }

  void TearDown() override {
    Stop();
    qm::eventlog::setSink(previousSink_);
    temp_.reset();
  }

  void Start() {
    HSE_VERSION_INFO version{};
    ASSERT_TRUE(GetExtensionVersion(&version));
    EXPECT_EQ(version.dwExtensionVersion, 0x00060000u);
    EXPECT_STREQ(version.lpszExtensionDesc, "Quelmar Vantora Reports Web Service");
    started_ = true;
  }
  void Stop() {
    if (started_) {
      EXPECT_TRUE(TerminateExtension(0));
    }
    started_ = false;
  }

  fs::path DatabaseFile() const { return dir_ / "install" / "reports" / "VNReports.db"; }
  std::string LogText() const { return ReadFile(dir_ / "logs" / TodaysLogName()); }
  // The hit journals' record files under the log folder.
  std::vector<fs::path> JournalFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "logs")) {
      if (e.path().filename().string().starts_with("vnrjournal-")) files.push_back(e.path());
    }
    return files;
  }
  // Their text, oldest first (one journal).
  std::string JournalText() const {
    std::vector<fs::path> files = JournalFiles();
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& f : files) text += ReadFile(f);
    return text;
  }

  std::vector<qm::db::Row> Query(const std::string& sql) {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + DatabaseFile().string(), errors);
    EXPECT_TRUE(c) << errors.text();
    std::vector<qm::db::Row> rows;
    if (c) {
      EXPECT_TRUE(c->query(sql, {}, rows)) << sql << ": " << c->errors().text();
    }
    return rows;
  }

  // The worker creates the layout when it first connects.
  void WaitForLayout() {
    ASSERT_TRUE(WaitFor([&] {
      if (!fs::exists(DatabaseFile())) return false;
      qm::db::ErrorList errors;
      auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + DatabaseFile().string(), errors);
      std::vector<qm::db::Row> rows;
      return c &&
             c->query(
                 "SELECT count(*) FROM sqlite_master WHERE type IN ('table','view') AND name IN "
                 "('VNSTATS','VNPLT','BrowserErrors','VNS','PLT','BROWERR')",
                 {}, rows) &&
             rows[0][0] == qm::db::Value(std::int64_t{6});
    }));
  }

  // Takes a view and its table away, as an administrator might while the service runs.
  void DropViewAndTable(const std::string& view, const std::string& table) {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + DatabaseFile().string(), errors);
    ASSERT_TRUE(c);
    c->setCommandTimeout(10);
    ASSERT_TRUE(c->execute("DROP VIEW " + view)) << c->errors().text();
    ASSERT_TRUE(c->execute("DROP TABLE " + table)) << c->errors().text();
  }

  std::vector<qm::eventlog::Event> Events() {
    std::lock_guard guard(eventsLock_);
    return events_;
  }

  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
  bool started_ = false;
  qm::eventlog::Sink previousSink_;
  std::mutex eventsLock_;
  std::vector<qm::eventlog::Event> events_;
};

std::string Gif() {
  return std::string(kTransparentGif.begin(), kTransparentGif.end());
}

// Every SQLite connection the process opens while a limit is set gets it as its max_page_count, the
// way an administrator's limit or a full disk stops a database from growing.
std::atomic<int> g_pageLimit{0};

int LimitPages(sqlite3* db, char**, const sqlite3_api_routines*) {
  int limit = g_pageLimit.load();
  if (limit > 0)
    sqlite3_exec(db, ("PRAGMA max_page_count=" + std::to_string(limit)).c_str(), nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

TEST_F(ServiceTest, DatabaseAtItsPageLimitKeepsEveryHitUntilTheLimitIsRaised) {
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&LimitPages)), SQLITE_OK);
  Start();
  WaitForLayout();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=First");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; }));
  Stop();
  auto pages = Query("PRAGMA page_count");
  ASSERT_EQ(pages.size(), 1u);
  // Room for a few hundred of the hits below, not for all of them.
  g_pageLimit = static_cast<int>(std::get<std::int64_t>(pages[0][0])) + 3;
  Start();
  const std::string wide(200, 'w');
  const int kHits = 3000;
  for (int i = 0; i < kHits; ++i) {
    std::string hit = "brow=Full" + std::to_string(i) + "&vf=" + wide + "&vnbd=x" + "&Lang=" + wide;
    ASSERT_EQ(CallExtension(hit.c_str()).body, Gif());
  }
  ASSERT_TRUE(WaitFor([&] { return LogText().find("database or disk is full") != std::string::npos; })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(Inserts(0), before.inserts[0] + 1 + kHits) << "the limit stops the database from taking every hit";
  EXPECT_EQ(Counters().discards[0].load(), before.discards[0]) << "no hit is dropped for a full database";

  g_pageLimit = 0;  // the administrator raises the limit: connections made from now on have none
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1 + kHits; }, std::chrono::seconds(120)))
      << Inserts(0) - before.inserts[0];
  Snapshot after = Snapshot::Take();
  EXPECT_EQ(after.discards[0], before.discards[0]);
  EXPECT_EQ(Query("SELECT count(*) FROM VNS WHERE brow LIKE 'Full%'")[0][0], qm::db::Value(std::int64_t{kHits}));
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&LimitPages));
}

TEST_F(ServiceTest, HitsAnsweredWhileTheDatabaseIsAwayAreStoredFromTheJournalAtTheNextStart) {
  // A spool file an older version left at its stop: its hits are stored before any other.
  {
    std::ofstream legacy(dir_ / "logs" / "vnrspool.dat", std::ios::binary);
    std::string hit = "brow=Spooled&u=old";
    legacy << "0 " << hit.size() << "\n" << hit << "\n";
  }
  // The database cannot be opened (a file stands where its folder goes): the hits wait in the journal.
  const fs::path folder = DatabaseFile().parent_path();
  std::ofstream(folder.string()) << "in the way";
  Start();
  Snapshot before = Snapshot::Take();
  const int kHits = 50;
  for (int i = 0; i < kHits; ++i) {
    ASSERT_EQ(CallExtension(("brow=Spooled&u=" + std::to_string(i)).c_str()).body, Gif());
  }
  Stop();
  EXPECT_EQ(Counters().discards[0].load(), before.discards[0]) << "answered hits are kept, not discarded";
  std::string kept = JournalText();
  ASSERT_EQ(Count(kept, "brow=Spooled&u="), static_cast<std::size_t>(kHits)) << LogText();

  // A start that fails before the database is back (say it crashes) leaves the journal as it was.
  Start();
  CallExtension("brow=Spooled&u=50");
  Stop();
  EXPECT_EQ(JournalText().substr(0, kept.size()), kept) << "the earlier hits stay first";

  // The database is back: the older spool's hits are stored first, then the journal's in order.
  fs::remove(folder);
  Start();
  CallExtension("brow=Spooled&u=51");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) >= before.inserts[0] + kHits + 3; })) << LogText();
  Stop();
  // Each start replays only what the database does not hold yet.
  Start();
  Stop();
  auto rows = Query("SELECT u FROM VNS WHERE brow='Spooled' ORDER BY rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kHits + 3));
  EXPECT_EQ(rows[0][0], qm::db::Value("old"));
  for (int i = 0; i < kHits + 2; ++i)
    EXPECT_EQ(rows[static_cast<std::size_t>(i) + 1][0], qm::db::Value(std::to_string(i)));
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "vnrspool.dat")) << "a stored spool is removed";
  EXPECT_EQ(Counters().discards[0].load(), before.discards[0]);
}

// A journal in the folder, of no database in particular, not forced to the disk.
JournalOptions UnsyncedJournal(const fs::path& folder) {
  JournalOptions options;
  options.folder = folder.string();
  options.syncEvery = std::chrono::milliseconds(0);
  return options;
}

// A journal whose copy of the service has ended: written through a journal of its own in the log
// folder, then let go.
std::string WriteEndedJournal(const fs::path& logs, const std::vector<std::string>& hits) {
  HitJournal journal(UnsyncedJournal(logs));
  EXPECT_TRUE(journal.Open());
  for (const std::string& hit : hits) EXPECT_NE(journal.Append(kStatisticsHit, hit), 0u) << hit;
  return journal.Folder();
}

// Hits the journals of ended copies kept (a second site's copy, a host that overlapped this one) are
// stored by the next copy that starts, and by a running copy soon after they are let go; their folders
// are removed once stored. The journal an earlier version kept in the log folder itself is moved into
// a folder of its own and stored the same way.
TEST_F(ServiceTest, JournalsOfEndedCopiesAreStoredAndRemoved) {
  const fs::path logs = dir_ / "logs";
  std::string first, second;
  {
    // Two copies that ran side by side: two journals.
    HitJournal one(UnsyncedJournal(logs));
    HitJournal two(UnsyncedJournal(logs));
    ASSERT_TRUE(one.Open());
    ASSERT_TRUE(two.Open());
    ASSERT_NE(one.Folder(), two.Folder()) << "a journal held by one copy is not taken by another";
    for (int i = 0; i < 3; ++i) ASSERT_NE(one.Append(kStatisticsHit, "brow=Ended&u=one" + std::to_string(i)), 0u);
    for (int i = 0; i < 2; ++i) ASSERT_NE(two.Append(kStatisticsHit, "brow=Ended&u=two" + std::to_string(i)), 0u);
  }
  // An earlier version's journal, beside them.
  {
    std::ofstream(logs / "vnrjournal.id") << "0123456789abcdef0123456789abcdef\n";
    std::ofstream(logs / "vnrjournal-0000000000000001.log") << "1 0 16\nbrow=Ended&u=old\n";
  }
  Start();
  auto count = [&](const char* like) {
    return std::get<std::int64_t>(
        Query(std::string("SELECT count(*) FROM VNS WHERE brow='Ended' AND u LIKE '") + like + "'")[0][0]);
  };
  WaitForLayout();
  ASSERT_TRUE(WaitFor([&] { return count("%") == 6; })) << LogText();
  EXPECT_EQ(count("one%"), 3);
  EXPECT_EQ(count("two%"), 2);
  EXPECT_EQ(count("old"), 1);
  auto journalFolders = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(logs)) n += e.path().filename().string().starts_with("vnrjournal.");
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return journalFolders() == 1; })) << "only the running copy's journal stays";
  EXPECT_FALSE(fs::exists(logs / "vnrjournal-0000000000000001.log"));
  EXPECT_FALSE(fs::exists(logs / "vnrjournal.id"));

  // A copy that ends while this one runs.
  WriteEndedJournal(logs, {"brow=Ended&u=late0", "brow=Ended&u=late1"});
  ASSERT_TRUE(WaitFor([&] { return count("late%") == 2; }, std::chrono::seconds(20))) << LogText();
  ASSERT_TRUE(WaitFor([&] { return journalFolders() == 1; }));
  Stop();
  EXPECT_EQ(count("%"), 8) << "every hit once";
}

// Two installations (two registries, two databases) given the same journal folder: the journal of
// the one that ended with hits not yet stored is neither taken as its own nor stored by the other,
// which says so in its log; the installation it belongs to stores it when it starts again.
TEST_F(ServiceTest, AJournalFolderOfAnotherDatabaseIsLeftToItsOwnInstallation) {
  const fs::path logs = dir_ / "logs";
  // The other installation's copy: its own database, killed with two hits not yet stored.
  const fs::path otherDatabase = dir_ / "other" / "VNReports.mdb";
  // Its database is away (a file stands where its folder goes), so the hits stay in the journal.
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsMDBPath", otherDatabase.string());
  std::ofstream((dir_ / "other").string()) << "in the way";
  Start();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CallExtension(("brow=Other&u=" + std::to_string(i)).c_str()).body, Gif());
  Stop();
  fs::remove(dir_ / "other");
  const std::vector<fs::path> otherFiles = JournalFiles();
  ASSERT_FALSE(otherFiles.empty());

  // This installation, with the same journal folder.
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsMDBPath",
                            (dir_ / "install" / "reports" / "VNReports.mdb").string());
  Start();
  WaitForLayout();
  Snapshot before = Snapshot::Take();
  ASSERT_EQ(CallExtension("brow=Mine&u=0").body, Gif());
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; })) << LogText();
  Stop();
  EXPECT_EQ(Query("SELECT brow, u FROM VNS WHERE brow IN ('Mine', 'Other') ORDER BY rowid"),
            (std::vector<qm::db::Row>{{std::string("Mine"), std::string("0")}}));
  for (const fs::path& f : otherFiles) EXPECT_TRUE(fs::exists(f)) << f << ": the other installation's hits are kept";
  EXPECT_NE(LogText().find(std::string(text::kJournalForeignMiddle) + "3" + std::string(text::kJournalForeignSetting) +
                           "vrwsMDBPath = " + otherDatabase.string() + std::string(text::kJournalForeignTail)),
            std::string::npos)
      << LogText();

  // The other installation again: its three hits go to its own database, once.
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsMDBPath", otherDatabase.string());
  Start();
  const fs::path otherFile = dir_ / "other" / "VNReports.db";
  auto otherRows = [&] {
    qm::db::ErrorList errors;
    auto c = qm::db::openConnection("Provider=SQLite;Data Source=" + otherFile.string(), errors);
    std::vector<qm::db::Row> rows;
    if (c && fs::exists(otherFile))
      (void)c->query("SELECT u FROM VNS WHERE brow IN ('Mine', 'Other') ORDER BY u", {}, rows);
    return rows;
  };
  ASSERT_TRUE(WaitFor([&] { return otherRows().size() >= 3; })) << LogText();
  Stop();
  EXPECT_EQ(otherRows(), (std::vector<qm::db::Row>{{std::string("0")}, {std::string("1")}, {std::string("2")}}));
}

// While set, every commit of every SQLite connection takes this long, as on a slow disk.
std::atomic<int> g_commitMs{0};

int SlowCommit(void*) {
  if (int ms = g_commitMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

int HookCommits(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, &SlowCommit, nullptr);
  return SQLITE_OK;
}

// A stop does not wait for the backlog: the worker finishes what it has in hand and leaves the rest
// in the journal, and the next start stores it, every hit once.
TEST_F(ServiceTest, AStopLeavesTheBacklogToTheNextStart) {
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&HookCommits)), SQLITE_OK);
  Start();
  WaitForLayout();
  g_commitMs = 500;  // with batches of 4,096 hits, the backlog below takes ten commits or more
  const int kHits = 40000;
  for (int i = 0; i < kHits; ++i) ASSERT_EQ(CallExtension(("brow=Backlog&u=" + std::to_string(i)).c_str()).body, Gif());
  const auto asked = std::chrono::steady_clock::now();
  Stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  g_commitMs = 0;
  const auto stored = std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow='Backlog'")[0][0]);
  EXPECT_LT(stored, kHits) << "the stop stored the whole backlog first";
  EXPECT_LT(took, std::chrono::seconds(qm::testing::kSanitized ? 30 : 10));
  Start();
  ASSERT_TRUE(WaitFor([&] {
    return Query("SELECT count(*) FROM VNS WHERE brow='Backlog'")[0][0] == qm::db::Value(std::int64_t{kHits});
  })) << LogText();
  Stop();
  EXPECT_EQ(Query("SELECT count(DISTINCT u) FROM VNS WHERE brow='Backlog'")[0][0], qm::db::Value(std::int64_t{kHits}));
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&HookCommits));
}

// A stop while another program holds the database's write lock: the worker's batch waits for the
// lock, and the stop ends it after the grace of two seconds rather than at the lock's time-out; the
// hits stay in the journal and are stored, once each, after the next start.
TEST_F(ServiceTest, AStopAgainstALockedDatabaseEndsWithinTheGrace) {
  Start();
  WaitForLayout();
  // The worker is past its start (a hit is stored) before the lock is taken.
  const std::uint32_t inserted = Inserts(0);
  ASSERT_EQ(CallExtension("brow=Unlocked&u=first").body, Gif());
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == inserted + 1; })) << LogText();
  qm::db::ErrorList errors;
  auto holder = qm::db::openConnection("Provider=SQLite;Data Source=" + DatabaseFile().string(), errors);
  ASSERT_TRUE(holder) << errors.text();
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE")) << holder->errors().text();
  Snapshot before = Snapshot::Take();
  const int kHits = 20;
  for (int i = 0; i < kHits; ++i) ASSERT_EQ(CallExtension(("brow=Locked&u=" + std::to_string(i)).c_str()).body, Gif());
  // The worker has the hits in hand, and waits for the lock.
  ASSERT_TRUE(WaitFor([&] { return Counters().processed[0].load() >= before.processed[0] + kHits; }));
  const auto asked = std::chrono::steady_clock::now();
  Stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, std::chrono::seconds(qm::testing::kSanitized ? 12 : 6))
      << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_TRUE(holder->rollback()) << holder->errors().text();
  holder.reset();
  Start();
  ASSERT_TRUE(WaitFor([&] {
    return Query("SELECT count(*) FROM VNS WHERE brow='Locked'")[0][0] == qm::db::Value(std::int64_t{kHits});
  })) << LogText();
  Stop();
  EXPECT_EQ(Query("SELECT count(DISTINCT u) FROM VNS WHERE brow='Locked'")[0][0], qm::db::Value(std::int64_t{kHits}));
}

// A value its column cannot hold (the documented default -2 of a byte column) is stored as NULL on
// every hit and said once per key in the log; another key's value is said once as well.
TEST_F(ServiceTest, AValueItsColumnCannotHoldIsStoredAsNullAndSaidOnce) {
  Start();
  WaitForLayout();
  Snapshot before = Snapshot::Take();
  const std::uint32_t nulledBefore = Counters().nulledValues[0].load();
  const int kHits = 12;  // more than the log's few lines a minute of any kind
  for (int i = 0; i < kHits; ++i)
    ASSERT_EQ(CallExtension(("brow=Nulled&vnfb=-2&u=" + std::to_string(i)).c_str()).body, Gif());
  CallExtension("brow=Nulled&vnfb=1&u=held");
  CallExtension("brow=Nulled&vnsw=wide&u=other");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + kHits + 2; })) << LogText();
  EXPECT_EQ(Query("SELECT count(*) FROM VNS WHERE brow='Nulled' AND vnfb IS NULL")[0][0],
            qm::db::Value(std::int64_t{kHits + 1}));
  EXPECT_EQ(Query("SELECT vnfb FROM VNS WHERE u='held'")[0][0], qm::db::Value(std::int64_t{1}));
  const std::string log = LogText();
  EXPECT_EQ(Count(log, std::string(text::kValueNotStored) + "vnfb'"), 1u) << log;
  EXPECT_EQ(Count(log, std::string(text::kValueNotStored) + "vnsw'"), 1u) << log;
  EXPECT_EQ(Counters().nulledValues[0].load() - nulledBefore, static_cast<std::uint32_t>(kHits + 1))
      << "every value stored as NULL is counted";
  EXPECT_EQ(Counters().errors[0].load(), before.errors[0]) << "a value stored as NULL is no error";
}

// A journal that lost records the database holds (a power loss took its last, unsynced records, or
// its files were removed): the database's mark is past the journal's end, and the hits written after
// that end are new all the same and are stored.
TEST_F(ServiceTest, HitsAfterAJournalThatLostStoredRecordsAreStored) {
  Start();
  Snapshot before = Snapshot::Take();
  for (int i = 0; i < 30; ++i) CallExtension(("brow=Lost&u=a" + std::to_string(i)).c_str());
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 30; })) << LogText();
  Stop();
  for (const fs::path& f : JournalFiles()) fs::remove(f);
  Start();
  for (int i = 0; i < 5; ++i) CallExtension(("brow=Lost&u=b" + std::to_string(i)).c_str());
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 35; })) << LogText();
  Stop();
  EXPECT_EQ(Query("SELECT count(*) FROM VNS WHERE brow='Lost' AND u LIKE 'b%'")[0][0], qm::db::Value(std::int64_t{5}));
  EXPECT_EQ(Query("SELECT count(*) FROM VNS WHERE brow='Lost'")[0][0], qm::db::Value(std::int64_t{35}));
}

// A database new to the journal (the options name another one) gets the hits answered from then on,
// not again the ones stored in the database before it.
TEST_F(ServiceTest, ANewDatabaseGetsOnlyTheHitsNotStoredElsewhere) {
  Start();
  Snapshot before = Snapshot::Take();
  for (int i = 0; i < 3; ++i) CallExtension(("brow=Moved&u=a" + std::to_string(i)).c_str());
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 3; })) << LogText();
  Stop();
  fs::rename(DatabaseFile(), DatabaseFile().string() + ".old");
  Start();
  CallExtension("brow=Moved&u=b");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) >= before.inserts[0] + 4; })) << LogText();
  Stop();
  EXPECT_EQ(Query("SELECT u FROM VNS WHERE brow='Moved'"), (std::vector<qm::db::Row>{{std::string("b")}}));
}

TEST_F(ServiceTest, AnswersEveryHitWithTheImageAndItsHeaders) {
  Start();
  std::string tooLong = "brow=" + std::string(7000, 'x');
  struct Case {
    const char* name;
    const char* query;
  } cases[] = {
      {"statistics", "brow=IE&v=7.0&rand=1"},
      {"page-load time", "hittype=load&latency=12"},
      {"browser error", "es=boom&ef=a.js&el=3"},
      {"empty query", ""},
      {"no query", nullptr},
      {"too long", tooLong.c_str()},
      {"almost test", "tes=1"},
  };
  for (const Case& c : cases) {
    EcbRequest r;
    r.query = c.query;
    EcbResult res = CallExtension(r);
    EXPECT_EQ(res.status, HSE_STATUS_PENDING) << c.name;
    EXPECT_EQ(res.header, text::kImageHeader) << c.name;
    EXPECT_EQ(res.header.size() + 1, 160u);
    EXPECT_EQ(res.body, Gif()) << c.name;
    EXPECT_EQ(res.asyncWrites, 1) << c.name;
    EXPECT_TRUE(res.sessionEnded) << c.name << ": the completion ends the request";
  }
  EXPECT_EQ(kTransparentGif.size(), 58u);
}

TEST_F(ServiceTest, BrowserThatLeftIsNotLoggedAndTheHitIsStillStored) {
  Start();
  Snapshot before = Snapshot::Take();
  struct Case {
    DWORD headerError, writeError;
    bool logged;
  } cases[] = {{WSAECONNRESET, 0, false}, {0, WSAENOTSOCK, false}, {0, ERROR_ACCESS_DENIED, true}};
  int n = 0;
  for (const Case& c : cases) {
    EcbRequest r;
    std::string q = "brow=left" + std::to_string(n++);
    r.query = q.c_str();
    r.failHeaderWith = c.headerError;
    r.failWriteWith = c.writeError;
    EcbResult res = CallExtension(r);
    EXPECT_EQ(res.status, HSE_STATUS_ERROR);
  }
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 3; }));
  std::string log = LogText();
  EXPECT_EQ(Count(log, "[ISAPIContext] Unable to process request: Cannot send header"), 0u);
  EXPECT_EQ(Count(log, "[ISAPIContext.ProcessRequest] WriteClient failed: Access is denied."), 1u) << log;
}

TEST_F(ServiceTest, QueryPrefixSelectsThePage) {
  Start();
  Snapshot before = Snapshot::Take();
  struct Case {
    const char* query;
    const char* remote;
    const char* expect;  // text in the body; nullptr: the image
  } cases[] = {
      {"debug", "127.0.0.1", "<TITLE>Vantora Reports Information</TITLE>"},
      {"DEBUG", "::1", "<TITLE>Vantora Reports Information</TITLE>"},
      {"Debug=1", "127.0.0.1", "<TITLE>Vantora Reports Information</TITLE>"},
      {"test", "127.0.0.1", "<TITLE>Vantora Reports Web Service Status</TITLE>"},
      {"Test", "127.0.0.1", "<TITLE>Vantora Reports Web Service Status</TITLE>"},
      {"testing=2", "127.0.0.1", "<TITLE>Vantora Reports Web Service Status</TITLE>"},
      {"debug", "10.1.2.3", nullptr},
      {"test", "192.168.0.9", nullptr},
  };
  for (const Case& c : cases) {
    EcbRequest r;
    r.query = c.query;
    r.remoteAddr = c.remote;
    EcbResult res = CallExtension(r);
    if (c.expect) {
      EXPECT_EQ(res.header, text::kPageHeader) << c.query;
      EXPECT_NE(res.body.find(c.expect), std::string::npos) << c.query << ": " << res.body;
    } else {
      EXPECT_EQ(res.body, Gif()) << c.query << " from " << c.remote;
    }
  }
  Snapshot after = Snapshot::Take();
  EXPECT_EQ(after.request[0], before.request[0]) << "pages are not hits";
}

TEST_F(ServiceTest, StoresEachHitTypeInItsViewWithItsColumns) {
  Start();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=IE&v=7.0&rand=123&vnbta=1&vnlng=en-us&vnjs=1&vnfv=9&u=O%27Brien");
  CallExtension("latency=120&intra=45&hittype=load&p=%2Fhome&debugstr=a+b&u=user1&pltver=2&event=click");
  CallExtension("es=Object+expected&ef=app.js&el=12&et=js&p=%2Fhome&ua=Mozilla&ev=1");
  ASSERT_TRUE(WaitFor([&] {
    return Inserts(0) > before.inserts[0] && Inserts(1) > before.inserts[1] && Inserts(2) > before.inserts[2];
  }));
  auto vns = Query("SELECT brow, v, Beta, Lang, vnjs, vnfv, u, lu IS NOT NULL, vm FROM VNS");
  ASSERT_EQ(vns.size(), 1u);
  EXPECT_EQ(vns[0], (qm::db::Row{std::string("IE"), 7.0, std::int64_t{1}, std::string("en-us"), std::int64_t{1},
                                 std::int64_t{9}, std::string("O'Brien"), std::int64_t{1}, std::monostate{}}));
  auto plt = Query("SELECT Latency, Intra, Hittype, p, DebugStr, u, pltver, Event FROM PLT");
  ASSERT_EQ(plt.size(), 1u);
  EXPECT_EQ(plt[0], (qm::db::Row{std::int64_t{120}, std::int64_t{45}, std::string("load"), std::string("/home"),
                                 std::string("a b"), std::string("user1"), std::int64_t{2}, std::string("click")}));
  auto err = Query("SELECT et, es, ef, el, p, ua, ev FROM BROWERR");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], (qm::db::Row{std::string("js"), std::string("Object expected"), std::string("app.js"),
                                 std::int64_t{12}, std::string("/home"), std::string("Mozilla"), std::int64_t{1}}));
  // lu is the database's local time, within a minute of ours.
  auto lu = Query("SELECT lu FROM VNS");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  EXPECT_EQ(std::get<std::string>(lu[0][0]).substr(0, 10), today);
}

// Visitors' IPv6 addresses in text: the full form (39 characters) and one with an IPv4 tail (45).
constexpr const char* kIpv6Full = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
constexpr const char* kIpv6Longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";

TEST_F(ServiceTest, NewDatabaseStoresWholeIpv6AddressesAndPageLoadHitsWithoutAHitType) {
  ASSERT_EQ(std::string_view(kIpv6Longest).size(), 45u);
  Start();
  std::uint32_t nulledBefore = Counters().nulledValues[0].load();
  Snapshot before = Snapshot::Take();
  CallExtension((std::string("brow=V6Full&ip=") + kIpv6Full).c_str());
  CallExtension((std::string("brow=V6Longest&ip=") + kIpv6Longest).c_str());
  // A page-load-time hit is told by "hittype=" anywhere in its query; here only inside a value.
  CallExtension("latency=33&p=%2Fno-type&debugstr=hittype=");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) >= before.inserts[0] + 2 && Inserts(1) > before.inserts[1]; }))
      << LogText();
  EXPECT_EQ(Query("SELECT brow, ip FROM VNS ORDER BY brow"),
            (std::vector<qm::db::Row>{{std::string("V6Full"), std::string(kIpv6Full)},
                                      {std::string("V6Longest"), std::string(kIpv6Longest)}}));
  EXPECT_EQ(Query("SELECT Latency, Hittype, p FROM PLT"),
            (std::vector<qm::db::Row>{{std::int64_t{33}, std::monostate{}, std::string("/no-type")}}));
  EXPECT_EQ(Query("SELECT DebugStr FROM PLT"), (std::vector<qm::db::Row>{{std::string("hittype=")}}));
  EXPECT_EQ(Counters().nulledValues[0].load(), nulledBefore) << "no address was cut to NULL";
  EXPECT_EQ(Query("SELECT type FROM pragma_table_info('VNSTATS') WHERE name = 'IPAddr'"),
            (std::vector<qm::db::Row>{{std::string("VARCHAR(255)")}}));
}

// A database an older release made keeps its 20-character IPAddr and its Hittype that takes no
// NULL: the service creates nothing over them. The embedded database does not enforce widths, so
// the long address still goes in whole; a page-load-time hit without a type is refused by that
// database, dropped alone and reported, and the hits around it are stored.
TEST_F(ServiceTest, OlderLayoutKeepsItsAddressAndHitTypeColumns) {
  fs::create_directories(DatabaseFile().parent_path());
  std::string layoutBefore;
  {
    qm::db::ErrorList errors;
    auto c =
        qm::db::openConnection("Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + DatabaseFile().string(), errors);
    ASSERT_TRUE(c) << errors.text();
    auto d = schema::makeSqliteDialect();
    for (const std::string& sql : schema::testing::layoutAtLevel(*d, schema::kCurrentSchemaLevel))
      ASSERT_TRUE(c->execute(sql)) << sql << c->errors().text();
  }
  auto layout = [&] {
    std::string out;
    // The service's own table of journal marks is made beside the layout; the layout stays as it was.
    for (const qm::db::Row& r :
         Query("SELECT name || ': ' || sql FROM sqlite_master WHERE tbl_name <> 'VNJOURNAL' ORDER BY name"))
      out += std::get<std::string>(r.at(0)) + "\n";
    return out;
  };
  layoutBefore = layout();
  ASSERT_NE(layoutBefore.find("IPAddr VARCHAR(20)"), std::string::npos) << layoutBefore;
  ASSERT_NE(layoutBefore.find("Hittype VARCHAR(25) NOT NULL"), std::string::npos) << layoutBefore;
  Start();
  Snapshot before = Snapshot::Take();
  CallExtension((std::string("brow=OldV6&ip=") + kIpv6Full).c_str());
  CallExtension("latency=1&hittype=before&p=%2F");
  CallExtension("latency=2&p=%2Fno-type&debugstr=hittype=");
  CallExtension("latency=3&hittype=after&p=%2F");
  ASSERT_TRUE(WaitFor([&] {
    return Inserts(0) > before.inserts[0] && Counters().discards[1].load() > before.discards[1] &&
           Query("SELECT count(*) FROM PLT")[0][0] == qm::db::Value(std::int64_t{2});
  })) << LogText();
  Stop();
  EXPECT_EQ(Query("SELECT ip FROM VNS WHERE brow = 'OldV6'"), (std::vector<qm::db::Row>{{std::string(kIpv6Full)}}));
  EXPECT_EQ(Query("SELECT Hittype FROM PLT ORDER BY Latency"),
            (std::vector<qm::db::Row>{{std::string("before")}, {std::string("after")}}));
  EXPECT_NE(LogText().find("latency=2&p=%2Fno-type&debugstr=hittype="), std::string::npos)
      << "the refused hit is reported";
  EXPECT_EQ(layout(), layoutBefore);
}

// The service's clock is in a zone 13:30 ahead of UTC here, so the database's local time and UTC
// cannot be mistaken for each other.
TEST_F(ServiceTest, LastUpdateIsTheDatabasesLocalTimeNotUtc) {
  struct ZoneForTheTest {
    std::optional<std::string> previous;
    ZoneForTheTest() {
      if (const char* tz = std::getenv("TZ")) previous = tz;
      ::setenv("TZ", "QMT-13:30", 1);
      ::tzset();
    }
    ~ZoneForTheTest() {
      if (previous)
        ::setenv("TZ", previous->c_str(), 1);
      else
        ::unsetenv("TZ");
      ::tzset();
    }
  } zone;
  Start();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=LocalClock");
  const bool inserted = WaitFor([&] { return Inserts(0) > before.inserts[0]; });
  auto lu = Query("SELECT lu FROM VNS WHERE brow='LocalClock'");
  Stop();  // no worker thread reads the zone while it is put back
  ASSERT_TRUE(inserted);
  ASSERT_EQ(lu.size(), 1u);
  std::tm stored{};
  const std::string text = std::get<std::string>(lu[0][0]);
  ASSERT_NE(::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &stored), nullptr) << text;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Wall-clock readings compared as if both were UTC.
  const std::time_t storedWall = timegm(&stored), localWall = timegm(&local);
  EXPECT_LE(std::llabs(static_cast<long long>(storedWall - localWall)), 120) << "lu " << text;
  EXPECT_GE(std::llabs(static_cast<long long>(storedWall - now)), 13 * 3600) << "lu " << text << " is UTC";
}

TEST_F(ServiceTest, DebugPageShowsTheCountersOfEachType) {
  Start();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=IE");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; }));
  Snapshot s = Snapshot::Take();
  EcbResult res = CallExtension("debug");
  EXPECT_EQ(res.status, HSE_STATUS_PENDING);
  EXPECT_TRUE(res.sessionEnded);
  auto block = [&](int t) {
    return "Request: " + std::to_string(s.request[t]) + "<br>Post: " + std::to_string(s.post[t]) +
           "<br>Processed: " + std::to_string(s.processed[t]) + "<br>Inserts: " + std::to_string(s.inserts[t]) +
           "<br>Discards: " + std::to_string(s.discards[t]) + "<br>Errors : " + std::to_string(s.errors[t]);
  };
  EXPECT_EQ(res.body.rfind("<HTML><HEAD><TITLE>Vantora Reports Information</TITLE></HEAD><BODY><H2>Vantora Reports "
                           "Web Service</H2><p>Statistics since VRWS was started...</p><p><b>For vnstats:</b></p>" +
                               block(0),
                           0),
            0u)
      << res.body;
  EXPECT_NE(res.body.find("<p><b>For plt:</b></p>" + block(1)), std::string::npos);
  EXPECT_NE(res.body.find("<p><b>For Errors table:</b></p>" + block(2)), std::string::npos);
  EXPECT_EQ(res.body.substr(res.body.size() - 14), "</BODY></HTML>");
  EXPECT_EQ(s.request[0] - before.request[0], 1u);
  EXPECT_EQ(s.post[0] - before.post[0], 1u);
  EXPECT_EQ(s.processed[0] - before.processed[0], 1u);
  EXPECT_EQ(s.discards[0] - before.discards[0], 0u);
  EXPECT_EQ(s.errors[0] - before.errors[0], 0u);
}

TEST_F(ServiceTest, StatusPagePassesAndLeavesNoTestRows) {
  Start();
  WaitForLayout();
  EcbResult res = CallExtension("test");
  EXPECT_EQ(res.status, HSE_STATUS_SUCCESS);
  EXPECT_EQ(res.body,
            "<HTML><HEAD><TITLE>Vantora Reports Web Service Status</TITLE></HEAD><BODY><H3>Vantora Reports Web "
            "Service<BR>Version 6.0.0.1" +
                std::string(text::kBuildSuffix) + "<BR><BR>Status:</H3>Log folder: " + (dir_ / "logs").string() +
                "<BR><BR>Testing database connection ...: Passed<BR>Testing data insert for "
                "vnstats...: Passed<BR>Testing data insert for plt...: Passed<BR>Testing data insert for "
                "BrowserErrors...: Passed</BODY></HTML>");
  EXPECT_EQ(Query("SELECT count(*) FROM VNSTATS")[0][0], qm::db::Value(std::int64_t{0}));
  EXPECT_EQ(Query("SELECT count(*) FROM VNPLT")[0][0], qm::db::Value(std::int64_t{0}));
  EXPECT_EQ(Query("SELECT count(*) FROM BrowserErrors")[0][0], qm::db::Value(std::int64_t{0}));
}

// The test rows are found again by a tag of their own, so visitors' rows that carry the bare marker texts
// survive the status page.
TEST_F(ServiceTest, StatusPageLeavesVisitorsRowsThatCarryTheMarkerTexts) {
  Start();
  WaitForLayout();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=Test+Record+XYZ&vm=1");
  CallExtension("latency=1&intra=1&hittype=plt-test-insert&p=%2F");
  CallExtension("es=x&et=test-record&p=%2F");
  ASSERT_TRUE(WaitFor([&] {
    return Inserts(0) > before.inserts[0] && Inserts(1) > before.inserts[1] && Inserts(2) > before.inserts[2];
  }));
  EcbResult res = CallExtension("test");
  EXPECT_NE(res.body.find("BrowserErrors...: Passed"), std::string::npos) << res.body;
  EXPECT_EQ(Query("SELECT brow FROM VNS"), (std::vector<qm::db::Row>{{std::string("Test Record XYZ")}}));
  EXPECT_EQ(Query("SELECT Hittype FROM PLT"), (std::vector<qm::db::Row>{{std::string("plt-test-insert")}}));
  EXPECT_EQ(Query("SELECT et FROM BROWERR"), (std::vector<qm::db::Row>{{std::string("test-record")}}));
}

TEST_F(ServiceTest, StatusPageShowsTheFailingViewOnly) {
  Start();
  WaitForLayout();
  DropViewAndTable("BROWERR", "BrowserErrors");
  EcbResult res = CallExtension("test");
  EXPECT_NE(res.body.find("vnstats...: Passed<BR>Testing data insert for plt...: Passed<BR>Testing data insert for "
                          "BrowserErrors...: Failed<BR>Error: [SQLite] no such table: BrowserErrors"),
            std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("\r\n  [HTTP Query] es=test&amp;ef=vntestfilename.js"), std::string::npos)
      << "the page shows error texts as text";
  EXPECT_NE(res.body.find("\r\n  [SQL] INSERT INTO BrowserErrors (LastUpdate, "), std::string::npos);
}

// A failing insert whose error text (it quotes the whole statement) is longer than the page's
// pieces: the page says why and goes on with the other views to its end.
TEST_F(ServiceTest, StatusPageSaysWhyTheFirstInsertFailedAndGoesOn) {
  Start();
  WaitForLayout();
  DropViewAndTable("VNS", "VNSTATS");
  EcbResult res = CallExtension("test");
  EXPECT_EQ(res.status, HSE_STATUS_SUCCESS);
  EXPECT_NE(res.body.find("Testing data insert for vnstats...: Failed<BR>Error: [SQLite] no such table: VNSTATS"),
            std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("\r\n  [SQL] INSERT INTO VNSTATS ("), std::string::npos) << res.body;
  const std::string end =
      "<BR>Testing data insert for plt...: Passed<BR>Testing data insert for BrowserErrors...: Passed</BODY></HTML>";
  ASSERT_GE(res.body.size(), end.size());
  EXPECT_EQ(res.body.substr(res.body.size() - end.size()), end) << res.body;
}

TEST_F(ServiceTest, DailyLogHasItsNameHeaderAndLineFormat) {
  Start();
  fs::path file = dir_ / "logs" / TodaysLogName();
  ASSERT_TRUE(fs::exists(file)) << "the configured folder, its trailing / removed";
  std::string log = LogText();
  EXPECT_EQ(log.rfind("Time      PID   TID   Message\r\n--------  ----  ----  -------\r\n", 0), 0u);
  EXPECT_EQ(Count(log, "Time      PID"), 1u) << "the header only starts a new file";
  // "HH:MM:SS, pid, tid, message"
  std::size_t end = log.find(", Vantora Reports Web Service started\r\n");
  ASSERT_NE(end, std::string::npos) << log;
  std::size_t start = log.rfind("\r\n", end) + 2;
  std::string head = log.substr(start, end - start);
  std::string pidPart = ", " + std::to_string(::getpid()) + ", ";
  ASSERT_GE(head.size(), 8 + pidPart.size() + 1) << head;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(head[i]))) << head;
  EXPECT_EQ(head[2], ':');
  EXPECT_EQ(head[5], ':');
  EXPECT_EQ(head.substr(8, pidPart.size()), pidPart) << head;
  std::string tid = head.substr(8 + pidPart.size());
  EXPECT_FALSE(tid.empty());
  EXPECT_TRUE(std::all_of(tid.begin(), tid.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      << head;
  Stop();
  EXPECT_NE(LogText().find(", Vantora Reports Web Service shutting down by request\r\n"), std::string::npos);
  auto events = Events();
  bool startedEvent = std::any_of(events.begin(), events.end(), [](const auto& e) {
    return e.type == EVENTLOG_INFORMATION_TYPE && e.category == 1 && e.eventId == 0x1000 &&
           e.strings == std::vector<std::string>{"Vantora Reports Web Service started"};
  });
  EXPECT_TRUE(startedEvent);
}

TEST_F(ServiceTest, LogGoesToTheInstallationLogsFolderWithoutAUsableFolder) {
  struct Case {
    const char* name;
    bool setFolder;
    bool expectFolderReport;
  } cases[] = {{"no folder configured", false, false}, {"configured folder is a file", true, true}};
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "install" / "logs");
    if (c.setFolder) {
      std::ofstream(dir_ / "not-a-folder") << "x";
      qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsLogFilePath", (dir_ / "not-a-folder").string());
    } else {
      qm::registry::Key::open(Hive::LocalMachine, kOptions)->deleteValue("vrwsLogFilePath");
    }
    {
      std::lock_guard guard(eventsLock_);
      events_.clear();
    }
    Start();
    Stop();
    std::string log = ReadFile(dir_ / "install" / "logs" / TodaysLogName());
    EXPECT_NE(log.find("Vantora Reports Web Service started"), std::string::npos) << c.name;
    auto events = Events();
    bool folderReported = std::any_of(events.begin(), events.end(), [](const auto& e) {
      return e.type == EVENTLOG_ERROR_TYPE &&
             e.strings.at(0).rfind("Unable to open log file in configured folder", 0) == 0 &&
             e.strings.at(0).find("vnr") != std::string::npos &&
             e.strings.at(0).find(": The system cannot find the path specified.") != std::string::npos;
    });
    EXPECT_EQ(folderReported, c.expectFolderReport) << c.name;
  }
}

TEST_F(ServiceTest, MixedGoodAndHostileHitsKeepEveryGoodHitInOrder) {
  Start();
  Snapshot before = Snapshot::Take();
  const std::string longValue(6000, 'r');
  const std::vector<std::string> hostile = {
      "brow=x');DROP TABLE VNSTATS;--",
      "brow=a'b\"c&vnsw=1;DELETE FROM VNSTATS",
      "nosuch=1&other=2",
      "brow=dup&brow=again&BROW=third",
      "vnrf=" + longValue,
      "brow=%00%00nul%00",
      "brow=%FF%FE%C3%28",
      "",
      "=x&&&",
      "bad-key=1&brow=ok",
      "elevenchars=1",
      "rand=1",
      "brow=" + std::string(7000, 'z'),
      "vm=notanumber&fram=99999&vncy=TOOLONG",
      "hittype=x&latency=%27%3B--&p=" + longValue,
      "es=" + std::string(5000, '\xC3') + "&el=-1e400",
  };
  const int kGood = 120;
  for (int i = 0; i < kGood; ++i) {
    std::string good = "brow=Good&u=good-" + std::to_string(i) + "&v=" + std::to_string(i % 10) + ".5";
    EXPECT_EQ(CallExtension(good.c_str()).body, Gif());
    const std::string& bad = hostile[static_cast<std::size_t>(i) % hostile.size()];
    EXPECT_EQ(CallExtension(bad.c_str()).body, Gif());
  }
  CallExtension(nullptr);
  // From several request threads at once: each thread's hits keep their order.
  const int kThreads = 4, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &hostile] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string q = "brow=Thread&u=t" + std::to_string(t) + "-" + std::to_string(i);
        CallExtension(q.c_str());
        CallExtension(hostile[static_cast<std::size_t>(i + t) % hostile.size()].c_str());
      }
    });
  }
  for (auto& th : threads) th.join();

  auto reconciled = [&] {
    Snapshot s = Snapshot::Take();
    for (int t = 0; t < 3; ++t) {
      std::uint32_t requests = s.request[t] - before.request[t];
      if (requests != (s.inserts[t] - before.inserts[t]) + (s.discards[t] - before.discards[t])) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitFor(reconciled)) << "every hit is stored or counted as a discard";
  Snapshot after = Snapshot::Take();
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(after.post[t] - before.post[t], after.processed[t] - before.processed[t]) << "type " << t;
    EXPECT_EQ(after.request[t] - before.request[t],
              (after.post[t] - before.post[t]) + (after.discards[t] - before.discards[t]) -
                  ((after.processed[t] - before.processed[t]) - (after.inserts[t] - before.inserts[t])))
        << "type " << t << ": refused at the door, dropped by the worker, or stored";
  }

  auto rows = Query("SELECT u FROM VNS WHERE brow='Good' ORDER BY rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kGood));
  for (int i = 0; i < kGood; ++i)
    EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], qm::db::Value("good-" + std::to_string(i)));
  for (int t = 0; t < kThreads; ++t) {
    auto own = Query("SELECT u FROM VNS WHERE u LIKE 't" + std::to_string(t) + "-%' ORDER BY rowid");
    ASSERT_EQ(own.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(own[static_cast<std::size_t>(i)][0], qm::db::Value("t" + std::to_string(t) + "-" + std::to_string(i)));
    }
  }
  // Hostile texts are stored as data.
  EXPECT_GE(std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow='x'');DROP TABLE VNSTATS;--'")[0][0]), 1);
  EXPECT_GE(std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow='a''b\"c' AND vnsw IS NULL")[0][0]), 1);
  EXPECT_GE(std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow='nul'")[0][0]), 1);
  EXPECT_GE(std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow='dup'")[0][0]), 1);
  EXPECT_EQ(std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow IN ('again','third')")[0][0]), 0);
  EXPECT_GE(std::get<std::int64_t>(Query("SELECT count(*) FROM VNS WHERE brow IS NULL AND vnrf IS NULL")[0][0]), 1)
      << "an over-long value is stored as NULL, the rest of the hit is kept";
  EXPECT_GT(Counters().droppedKeys[0].load(), 0u);
  EXPECT_GT(Counters().nulledValues[0].load(), 0u);
}

TEST_F(ServiceTest, LinesCausedByOutsideRequestsAreRateLimited) {
  Start();
  Snapshot before = Snapshot::Take();
  const int kFlood = 200;
  for (int i = 0; i < kFlood; ++i) CallExtension("");
  std::string tooLong(7000, 'q');
  for (int i = 0; i < kFlood; ++i) CallExtension(tooLong.c_str());
  Snapshot after = Snapshot::Take();
  EXPECT_EQ(after.discards[0] - before.discards[0], static_cast<std::uint32_t>(2 * kFlood));
  EXPECT_EQ(after.request[0] - before.request[0], static_cast<std::uint32_t>(2 * kFlood));
  std::string log = LogText();
  EXPECT_GE(Count(log, "Request has no query string. Discarding - no work to do."), 1u);
  EXPECT_LE(Count(log, "Request has no query string. Discarding - no work to do.\r\n"), 5u);
  EXPECT_LE(Count(log, "[WorkItem] The query string is too long\r\n"), 5u);
  auto events = Events();
  auto noWork = std::count_if(events.begin(), events.end(), [](const auto& e) {
    return e.strings.size() == 1 && e.strings[0] == "Request has no query string. Discarding - no work to do.";
  });
  EXPECT_GE(noWork, 1);
  EXPECT_LE(noWork, 5);
}

TEST_F(ServiceTest, StopInsertsWhatWasQueuedFirst) {
  Start();
  Snapshot before = Snapshot::Take();
  for (int i = 0; i < 300; ++i) CallExtension(("brow=Queued&u=" + std::to_string(i)).c_str());
  Stop();
  EXPECT_EQ(Inserts(0) - before.inserts[0], 300u);
  EXPECT_EQ(Query("SELECT count(*) FROM VNS WHERE brow='Queued'")[0][0], qm::db::Value(std::int64_t{300}));
  // After the service stopped, hits are still answered and counted as discards.
  Snapshot stopped = Snapshot::Take();
  EXPECT_EQ(CallExtension("brow=late").body, Gif());
  EXPECT_EQ(Counters().discards[0].load(), stopped.discards[0] + 1);
}

TEST_F(ServiceTest, IntegratedSecurityIsRefusedWithAClearMessage) {
  qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 0);
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsServer", "db");
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsDatabase", "reports");
  qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsIntegratedSecurity", 1);
  qm::registry::writeString(Hive::LocalMachine, kOptions, "vrwsTableOwner", "");
  Start();
  Snapshot before = Snapshot::Take();
  EXPECT_EQ(CallExtension("brow=IE").body, Gif());
  ASSERT_TRUE(
      WaitFor([&] { return LogText().find(std::string(text::kIntegratedSecurityRefused)) != std::string::npos; }));
  Stop();
  Snapshot after = Snapshot::Take();
  EXPECT_EQ(after.inserts[0], before.inserts[0]);
  EXPECT_EQ(after.discards[0], before.discards[0]) << "the answered hit is kept for the next start";
  EXPECT_NE(JournalText().find("brow=IE"), std::string::npos);
}

// Makes a file or folder unwritable even for root (immutable flag), else by its mode bits.
class Unwritable {
 public:
  explicit Unwritable(std::vector<fs::path> paths) : paths_(std::move(paths)) {
    for (const fs::path& p : paths_) {
      if (SetImmutable(p, true)) {
        immutable_ = true;
      } else {
        ::chmod(p.c_str(), fs::is_directory(p) ? 0555 : 0444);
      }
    }
  }
  ~Unwritable() { Release(); }
  void Release() {
    for (const fs::path& p : paths_) {
      if (immutable_) SetImmutable(p, false);
      ::chmod(p.c_str(), fs::is_directory(p) ? 0755 : 0644);
    }
    paths_.clear();
  }
  // Whether a write in the folder is really refused now.
  static bool Effective(const fs::path& folder) {
    fs::path probe = folder / "probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  static bool SetImmutable(const fs::path& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  std::vector<fs::path> paths_;
  bool immutable_ = false;
};

double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(ServiceTest, UnwritableDatabaseKeepsHitsQueuedUntilItIsWritableAgain) {
  Start();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=Before");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; }));

  // The database is its file and, in WAL mode, its write-ahead log beside it.
  fs::path folder = DatabaseFile().parent_path();
  fs::path wal = DatabaseFile().string() + "-wal";
  ASSERT_TRUE(fs::exists(wal)) << "the embedded database runs with a write-ahead log";
  Unwritable lock({DatabaseFile(), wal, folder});
  if (!Unwritable::Effective(folder)) GTEST_SKIP() << "this machine lets every write through";

  const int kHits = 40;
  for (int i = 0; i < kHits; ++i) {
    EcbResult res = CallExtension(("brow=During&u=" + std::to_string(i)).c_str());
    EXPECT_EQ(res.status, HSE_STATUS_PENDING) << "the service keeps answering";
    EXPECT_EQ(res.body, Gif());
  }
  ASSERT_TRUE(
      WaitFor([&] { return LogText().find("[STApartment] Unable to save browser data") != std::string::npos; }));
  double cpuBefore = ProcessCpuSeconds();
  auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  double cpu = ProcessCpuSeconds() - cpuBefore;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  // A spinning wait keeps a core busy (a share of 1); the backed-off retries cost a little, more under a
  // sanitizer, whose checks make each retry's work several times slower.
  const double share = qm::testing::kSanitized ? 0.6 : 0.25;
  EXPECT_LT(cpu, share * wall) << "waiting for the database must not spin";
  EXPECT_EQ(Inserts(0), before.inserts[0] + 1) << "nothing is stored while the file is unwritable";

  lock.Release();
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1 + kHits; }, std::chrono::seconds(60)));
  auto rows = Query("SELECT u FROM VNS WHERE brow='During' ORDER BY rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kHits));
  for (int i = 0; i < kHits; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], qm::db::Value(std::to_string(i)));
  EXPECT_NE(LogText().find("Database connection restored"), std::string::npos);
  Snapshot after = Snapshot::Take();
  EXPECT_EQ(after.discards[0], before.discards[0]) << "no hit was lost";
}

// Every SQLite connection opened while this is installed refuses its commits while the flag is set,
// the way a database whose disk is full (or that is down) takes no rows, and takes them again once
// it is cleared; connections already open are affected too.
std::atomic<bool> g_refuseCommits{false};
std::atomic<int> g_refusedCommits{0};

int RefuseCommitsWhileSet(void*) {
  if (!g_refuseCommits.load()) return 0;
  g_refusedCommits.fetch_add(1);
  return 1;  // the commit becomes a rollback
}

int InstallCommitRefusal(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, &RefuseCommitsWhileSet, nullptr);
  return SQLITE_OK;
}

// Installs the hook for the connections opened in its lifetime, and leaves commits allowed after it.
struct CommitRefusal {
  CommitRefusal() {
    installed = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&InstallCommitRefusal)) == SQLITE_OK;
  }
  ~CommitRefusal() {
    g_refuseCommits = false;
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&InstallCommitRefusal));
  }
  bool installed = false;
};

TEST_F(ServiceTest, StoringResumesWithinASecondOfTheDatabaseTakingRowsAgainAfterALongOutage) {
  CommitRefusal refusal;
  ASSERT_TRUE(refusal.installed);
  Start();
  WaitForLayout();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=Before");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; }));

  g_refuseCommits = true;
  const int kHits = 40;
  for (int i = 0; i < kHits; ++i) ASSERT_EQ(CallExtension(("brow=Outage&u=" + std::to_string(i)).c_str()).body, Gif());
  ASSERT_TRUE(WaitFor([&] { return g_refusedCommits.load() > 0; }));
  // Long enough for pauses that kept doubling from a second to reach four seconds and more.
  const auto outage = std::chrono::milliseconds(4200);
  double cpuBefore = ProcessCpuSeconds();
  std::this_thread::sleep_for(outage);
  double cpu = ProcessCpuSeconds() - cpuBefore;
  int attempts = g_refusedCommits.load();
  EXPECT_EQ(Inserts(0), before.inserts[0] + 1) << "nothing is stored while commits are refused";
  EXPECT_LT(cpu, 0.25 * std::chrono::duration<double>(outage).count()) << "waiting for the database must not spin";
  // About one attempt a second once the pauses have grown (a few quicker ones at first).
  EXPECT_LE(attempts, 12) << "a failing database is not hammered";

  g_refuseCommits = false;
  auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1 + kHits; })) << LogText();
  auto took = std::chrono::steady_clock::now() - back;
  // A second at most until the next attempt, and the time to make it, with room for a slow machine.
  EXPECT_LT(took, std::chrono::milliseconds(qm::testing::kSanitized ? 3000 : 2000))
      << std::chrono::duration<double>(took).count() << " s";
  auto rows = Query("SELECT u FROM VNS WHERE brow='Outage' ORDER BY rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kHits));
  for (int i = 0; i < kHits; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], qm::db::Value(std::to_string(i)));
  EXPECT_EQ(Snapshot::Take().discards[0], before.discards[0]) << "no hit was lost";
}

}  // namespace
}  // namespace qm::reports

namespace qm::reports {
namespace {

TEST_F(ServiceTest, OptionsAreFoundUnderTheThirtyTwoBitPathWhenThePlainKeyIsMissing) {
  const char* wow = "SOFTWARE\\Wow6432Node\\Quelmar\\Browser Editor\\1.0\\Options";
  auto plain = qm::registry::Key::open(Hive::LocalMachine, kOptions);
  ASSERT_TRUE(plain);
  for (const std::string& name : plain->valueNames()) {
    qm::registry::Key::create(Hive::LocalMachine, wow)->setValue(name, *plain->value(name));
  }
  qm::registry::deleteKeyTree(Hive::LocalMachine, kOptions);
  Start();
  Snapshot before = Snapshot::Take();
  CallExtension("brow=Wow");
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; }));
  EXPECT_EQ(Query("SELECT brow FROM VNS")[0][0], qm::db::Value("Wow"));
  EXPECT_TRUE(fs::exists(dir_ / "logs" / TodaysLogName())) << "the log folder comes from the same key";
}

TEST_F(ServiceTest, HitsTheJournalCannotTakeAreCountedReportedOnceAndTakenAgainWithinASecond) {
  Start();
  WaitForLayout();
  Snapshot before = Snapshot::Take();
  ASSERT_EQ(CallExtension("brow=Journal&u=before").body, Gif());
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + 1; }));
  const int kRefused = 20;
  std::vector<qm::db::Row> expected = {{std::string("before")}};
  {
    // Every file of the process is at its limit: the journal cannot grow. The room its file took
    // on the disk ahead still takes hits (they are kept); once it is used up, hits are refused.
    qm::testing::FullDisk full(1);
    int refused = 0;
    for (int i = 0; refused < kRefused; ++i) {
      ASSERT_LT(i, 1000000) << "the journal never ran out of room";
      const std::string u = "full" + std::to_string(i);
      const std::uint32_t discards = Counters().discards[0].load();
      EXPECT_EQ(CallExtension(("brow=Journal&u=" + u).c_str()).body, Gif()) << "the answer goes out all the same";
      if (Counters().discards[0].load() == discards) {
        ASSERT_EQ(refused, 0) << "a hit taken after one was refused: " << u;
        expected.push_back({u});
      } else {
        ++refused;
      }
    }
  }
  // Space is back: the next hit is taken at once.
  auto back = std::chrono::steady_clock::now();
  ASSERT_EQ(CallExtension("brow=Journal&u=after").body, Gif());
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(1));
  expected.push_back({std::string("after")});
  ASSERT_TRUE(WaitFor([&] { return Inserts(0) == before.inserts[0] + expected.size(); })) << LogText();
  Snapshot after = Snapshot::Take();
  EXPECT_EQ(after.discards[0] - before.discards[0], static_cast<std::uint32_t>(kRefused));
  EXPECT_EQ(after.post[0] - before.post[0], expected.size());
  // (Errors may count the worker's inserts that the full disk failed meanwhile: they were stored
  // again, as the rows show.)
  EXPECT_EQ(Query("SELECT u FROM VNS WHERE brow='Journal' ORDER BY rowid"), expected);
  // One report for the episode, in the event log (the log file could not be written either), and
  // one line when it ended with the number of hits it cost.
  std::size_t reports = 0;
  for (const qm::eventlog::Event& e : Events()) {
    if (e.message.find(text::kJournalFailedHead) != std::string::npos) ++reports;
  }
  EXPECT_EQ(reports, 1u);
  EXPECT_NE(LogText().find(std::string(text::kJournalResumedHead) + std::to_string(kRefused)), std::string::npos)
      << LogText();
}

}  // namespace
}  // namespace qm::reports

namespace qm::reports {
namespace {

TEST_F(ServiceTest, SettingErrorsAppearOnTheStatusPageAndInTheLog) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* text;
  } cases[] = {
      {"provider type missing",
       [] { qm::registry::Key::open(Hive::LocalMachine, kOptions)->deleteValue("vrwsProviderType"); },
       "Unable to read 'vrwsProviderType' registry value: The system cannot find the file specified."},
      {"provider type unknown", [] { qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 3); },
       "Invalid 'ProviderType' registry value."},
      {"database path missing",
       [] {
         qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsProviderType", 1);
         qm::registry::Key::open(Hive::LocalMachine, kOptions)->deleteValue("vrwsMDBPath");
       },
       "Unable to read 'vrwsMDBPath' registry value: The system cannot find the file specified."},
      {"database path of the wrong type",
       [] { qm::registry::writeDword(Hive::LocalMachine, kOptions, "vrwsMDBPath", 7); },
       "Unable to read 'vrwsMDBPath' registry value"},
  };
  for (const Case& c : cases) {
    c.change();
    Start();
    EcbResult res = CallExtension("test");
    // The page shows the error as text: its apostrophes and ampersands escaped.
    std::string shown;
    for (char ch : std::string(c.text))
      shown += ch == '\'' ? std::string("&#39;") : ch == '&' ? std::string("&amp;") : std::string(1, ch);
    EXPECT_NE(res.body.find(std::string("Testing database connection ...: Failed<BR>Error: ") + shown),
              std::string::npos)
        << c.name << ": " << res.body;
    EXPECT_EQ(res.body.find("Testing data insert"), std::string::npos) << c.name;
    ASSERT_TRUE(WaitFor([&] { return LogText().find(c.text) != std::string::npos; })) << c.name;
    Stop();
  }
  EXPECT_NE(LogText().find("[RegistryKey] Value 'vrwsMDBPath' is not the right type, it should be a string."),
            std::string::npos);
}

}  // namespace
}  // namespace qm::reports
