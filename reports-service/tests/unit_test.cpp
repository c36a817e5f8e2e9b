// The service's pure parts: fixed buffers, hit classification, hit splitting and value conversion,
// the bounded queue, the loopback check and the event-log routing of too-long-value reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/base/testing/full_disk.h"
#include "platform/base/testing/replace_steps.h"
#include "platform/eventlog/eventlog.h"
#include "platform/testing/temp_folder.h"
#include "reports-service/tests/log_folder_environment.h"
#include "reports-service/buffer.h"
#include "reports-service/hit_fields.h"
#include "reports-service/hit_journal.h"
#include "reports-service/hit_spool.h"
#include "reports-service/isapi_context.h"
#include "reports-service/reporting.h"
#include "reports-service/work_item.h"

namespace qm::reports {
namespace {

[[maybe_unused]] ::testing::Environment* const kLogs = testing::LogInATemporaryFolder();

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(BufferTest, AppendsUpToCapacityMinusOneAndRefusesMore) {
  Buffer<512> b;
  EXPECT_EQ(ErrorOf([&] { b.Append(std::string(511, 'x')); }), "");
  EXPECT_EQ(b.size(), 511u);
  EXPECT_EQ(ErrorOf([&] { b.AppendChar('y'); }), "[Buffer] The buffer is full");
  EXPECT_EQ(b.size(), 511u) << "a refused append leaves the buffer unchanged";
  EXPECT_EQ(std::string(b.c_str()).size(), 511u);
  b.Empty();
  EXPECT_EQ(b.view(), "");
}

TEST(BufferTest, NumbersAndTimes) {
  struct Case {
    unsigned value, width;
    const char* text;
    const char* error;
  } cases[] = {
      {7, 2, "07", ""},
      {0, 1, "0", ""},
      {65535, 5, "65535", ""},
      {123, 2, "", "[Buffer] value is larger than width provided."},
      {5, 8, "", "[Buffer] Unable to add value: The buffer if full"},
  };
  for (const Case& c : cases) {
    Buffer<8> b;
    EXPECT_EQ(ErrorOf([&] { b.AppendNumber(c.value, c.width); }), c.error) << c.value << "/" << c.width;
    EXPECT_EQ(b.view(), c.text);
  }
  Buffer<16> t;
  std::tm tm{};
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 3;
  t.AppendTime(tm);
  EXPECT_EQ(t.view(), "09:05:03");
  Buffer<64> v;
  v.AppendResourceString(1);
  v.Append(" ");
  v.AppendFileVersion();
  EXPECT_EQ(v.view(), "Vantora Reports Web Service 6.0.0.1");
  EXPECT_EQ(ErrorOf([&] { v.AppendResourceString(99); }), "[Buffer] Unable to load resource string");
}

TEST(WorkItemTest, ClassifiesByKeys) {
  struct Case {
    const char* query;
    HitType type;
  } cases[] = {
      {"brow=IE&v=7", 0},
      {"hittype=plt&latency=5", 1},
      {"p=x&debugstr=hittype=inside", 1},
      {"es=boom&ef=a.js", 2},
      {"ES=boom", 2},
      {"eS=boom", 2},
      {"u=1&es=boom", 2},
      {"u=1&ES=boom", 0},
      {"es", 0},
      {"esx=1", 0},
      {"HITTYPE=plt", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyQuery(c.query), c.type) << c.query;
}

TEST(WorkItemTest, KeepsQueriesUpToTheLimitAndClassifiesTooLongOnes) {
  std::string fits(kMaxQueryLength, 'a');
  WorkItem a(fits.c_str());
  EXPECT_EQ(a.Text().size(), kMaxQueryLength);
  std::string tooLong = "hittype=x&" + std::string(kMaxQueryLength, 'a');
  WorkItem b(tooLong.c_str());
  EXPECT_TRUE(b.Text().empty());
  EXPECT_EQ(b.Type(), kPageLoadHit);
  WorkItem c(nullptr);
  EXPECT_TRUE(c.Text().empty());
  EXPECT_TRUE(c.Valid());
  EXPECT_LT(WorkItem("brow=IE").MemoryCost(), 200u) << "a hit costs its own size, not a fixed block";
}

TEST(HitFieldsTest, DecodesValues) {
  struct Case {
    const char* raw;
    std::string decoded;
  } cases[] = {
      {"O%27Brien", "O'Brien"},
      {"a+b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"a%00b", "ab"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    DecodeQueryValue(c.raw, out);
    EXPECT_EQ(out, c.decoded) << c.raw;
  }
}

TEST(HitFieldsTest, SplitsKeysIntoColumnsAndConvertsValues) {
  auto dialect = qm::reports::schema::makeSqliteDialect();
  using K = HitValue::Kind;
  struct Expect {
    const char* column;
    K kind;
    std::string text;
    double number;
  };
  struct Case {
    const char* name;
    HitType type;
    const char* query;
    std::vector<Expect> values;
    unsigned dropped, nulled;
  } cases[] = {
      {"plain hit, rand skipped",
       0,
       "brow=IE&v=7.0&rand=123",
       {{"Version", K::Real, "", 7.0}, {"Browser", K::Text, "IE", 0}},
       0,
       0},
      {"empty pieces skipped", 0, "&&brow=IE&", {{"Browser", K::Text, "IE", 0}}, 0, 0},
      {"beta and lang keys", 0, "vnbta=1&vnlng=en", {{"Beta", K::Integer, "", 1}, {"Lang", K::Text, "en", 0}}, 0, 0},
      {"quote kept as data", 0, "brow=O%27Brien'", {{"Browser", K::Text, "O'Brien'", 0}}, 0, 0},
      {"unknown and malformed keys dropped",
       0,
       "brow=IE&nosuch=1&bad-key=2&=3&elevenchars=4",
       {{"Browser", K::Text, "IE", 0}},
       4,
       0},
      {"repeated key: first wins", 0, "brow=IE&BROW=NS&lu=2020", {{"Browser", K::Text, "IE", 0}}, 2, 0},
      {"empty number is NULL", 0, "vm=&brow=", {{"Majorver", K::Null, "", 0}, {"Browser", K::Text, "", 0}}, 0, 0},
      {"numbers checked against their columns",
       0,
       "fram=256&vm=3.5&vnsw=1e3&vndm=123456789012&jsv=abc",
       {{"Majorver", K::Null, "", 0},
        {"Frames", K::Null, "", 0},
        {"JavaScriptVer", K::Null, "", 0},
        {"Width", K::Null, "", 0},
        {"BrowserDateTimeMs", K::Integer, "", 123456789012.0}},
       0,
       4},
      {"a whole-number column takes a sign and digits only",
       0,
       "vnsw=+5&vnsh=-12&vm=%2B7&fram=5.0",
       {{"Width", K::Null, "", 0},
        {"Height", K::Integer, "", -12},
        {"Majorver", K::Integer, "", 7},
        {"Frames", K::Null, "", 0}},
       0,
       2},
      {"a byte column cannot hold -1",
       0,
       "fram=-1&vm=-1",
       {{"Frames", K::Null, "", 0}, {"Majorver", K::Integer, "", -1}},
       0,
       1},
      {"text too long is NULL",
       0,
       "vncy=USA&vnoa=osarch",
       {{"Country", K::Null, "", 0}, {"OSArch", K::Text, "osarch", 0}},
       0,
       1},
      {"invalid UTF-8 is NULL", 0, "brow=%C3%28", {{"Browser", K::Null, "", 0}}, 0, 1},
      {"NUL removed", 0, "brow=I%00E", {{"Browser", K::Text, "IE", 0}}, 0, 0},
      {"no value is empty text", 0, "brow", {{"Browser", K::Text, "", 0}}, 0, 0},
      {"page-load keys",
       1,
       "hittype=load&latency=12&pltver=2&event=x&brow=IE",
       {{"Latency", K::Integer, "", 12},
        {"Hittype", K::Text, "load", 0},
        {"PltVer", K::Integer, "", 2},
        {"Event", K::Text, "x", 0}},
       1,
       0},
      {"browser-error keys",
       2,
       "es=boom&el=12&ua=agent",
       {{"ErrorStr", K::Text, "boom", 0}, {"ErrorLine", K::Integer, "", 12}, {"UserAgent", K::Text, "agent", 0}},
       0,
       0},
  };
  HitFields fields;
  for (const Case& c : cases) {
    std::size_t filled = SplitHit(c.query, c.type, *dialect, fields);
    const auto& table = qm::reports::schema::tableFor(c.type);
    EXPECT_EQ(filled, c.values.size()) << c.name;
    EXPECT_EQ(fields.droppedKeys, c.dropped) << c.name;
    EXPECT_EQ(fields.nulledValues, c.nulled) << c.name;
    EXPECT_TRUE(fields.columns.test(1)) << c.name << ": LastUpdate is always filled";
    for (const Expect& e : c.values) {
      auto it = std::find_if(fields.values.begin(), fields.values.end(),
                             [&](const HitValue& v) { return table.columns[v.column].name == e.column; });
      ASSERT_NE(it, fields.values.end()) << c.name << ": no value for " << e.column;
      EXPECT_EQ(it->kind, e.kind) << c.name << ": " << e.column;
      if (e.kind == K::Text) {
        EXPECT_EQ(fields.TextOf(*it), e.text) << c.name;
      } else if (e.kind == K::Integer) {
        EXPECT_EQ(it->integer, static_cast<std::int64_t>(e.number)) << c.name;
      } else if (e.kind == K::Real) {
        EXPECT_EQ(it->real, e.number) << c.name;
      }
    }
    EXPECT_TRUE(std::is_sorted(fields.values.begin(), fields.values.end(), [](const HitValue& a, const HitValue& b) {
      return a.column < b.column;
    })) << c.name;
  }
}

// Every key the schema knows (each view column, in any case, and the other spellings it accepts)
// lands in the column schema::findViewColumn names; near misses land nowhere.
TEST(HitFieldsTest, KeysLandWhereTheSchemaPutsThem) {
  namespace schema = qm::reports::schema;
  auto dialect = schema::makeSqliteDialect();
  HitFields fields;
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
  };
  for (HitType type = 0; type < kHitTypeCount; ++type) {
    const schema::TableDef& table = schema::tableFor(type);
    std::vector<std::string> keys = {"vnbta", "VNLNG", "vnbt", "zz9", "lu"};
    for (const schema::ColumnDef& c : table.columns) {
      if (c.viewColumn.empty()) continue;
      keys.emplace_back(c.viewColumn);
      keys.push_back(upper(std::string(c.viewColumn)));
      keys.push_back(std::string(c.viewColumn) + "x");
    }
    for (const std::string& key : keys) {
      if (key.size() > 10 || key == "rand") continue;
      const schema::ColumnDef* expected = schema::findViewColumn(table, key);
      SplitHit(key + "=", type, *dialect, fields);
      bool lastUpdate = expected && schema::columnIndex(table, *expected) == 1;
      if (!expected || lastUpdate) {
        EXPECT_TRUE(fields.values.empty()) << "type " << type << " key " << key;
        continue;
      }
      ASSERT_EQ(fields.values.size(), 1u) << "type " << type << " key " << key;
      EXPECT_EQ(fields.values[0].column, schema::columnIndex(table, *expected)) << "type " << type << " key " << key;
    }
  }
}

// A hostile hit of thousands of pieces is looked at only up to a bound: its good keys before the
// bound are kept, every other piece is counted as dropped, and what the split holds stays small.
TEST(HitFieldsTest, HitsOfThousandsOfPiecesAreBoundedInWorkAndMemory) {
  auto dialect = qm::reports::schema::makeSqliteDialect();
  std::string hostile = "brow=IE";
  for (int i = 0; i < 3000; ++i) hostile += "&a";
  hostile += "&u=late";
  HitFields fields;
  std::size_t filled = SplitHit(hostile, 0, *dialect, fields);
  EXPECT_EQ(filled, 1u) << "brow came before the bound; u came after it";
  EXPECT_EQ(fields.droppedKeys, 3001u) << "every other piece is counted";
  EXPECT_LE(fields.dropped.size(), kMaxDroppedListed);
  std::size_t held = fields.arena.capacity() + fields.values.capacity() * sizeof(HitValue) +
                     fields.dropped.capacity() * sizeof(DroppedField);
  EXPECT_LT(held, std::size_t{16} << 10) << "a slot keeps little after a hostile hit";

  // The pieces of a well-formed hit with every statistics column are all taken.
  std::string full;
  const auto& table = qm::reports::schema::tableFor(0);
  std::size_t keys = 0;
  for (const auto& c : table.columns) {
    std::string_view key = dialect->viewColumn(c);
    if (key.empty() || key == "lu") continue;
    full += (keys++ ? "&" : "") + std::string(key) + "=1";
  }
  SplitHit(full, 0, *dialect, fields);
  EXPECT_EQ(fields.droppedKeys, 0u) << keys << " keys";
}

// The spool of unstored hits is rewritten once hits were stored: a rewrite killed at any step leaves
// the old list or the new one, every hit whole, and the next rewrite works.
TEST(HitSpoolTest, ARewriteKilledAtAnyStepLeavesTheOldOrTheNewList) {
  const qm::testing::TempFolder temp("qm_spool");
  const std::filesystem::path folder = temp.path();
  const HitSpool spool((folder / std::string(kSpoolFileName)).string());
  qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& hits) {
        std::vector<std::unique_ptr<WorkItem>> items;
        for (std::size_t at = 0; at < hits.size(); at += 10)
          items.push_back(std::make_unique<WorkItem>(("brow=" + hits.substr(at, 10)).c_str()));
        (void)spool.Replace(items);
      },
      [&] {
        std::string hits;
        for (const std::unique_ptr<WorkItem>& item : spool.Load()) hits += std::string(item->Text()).substr(5);
        return hits;
      },
      std::string(400, 'o'), std::string(600, 'n'));
}

// A folder of its own for each journal test, removed afterwards.
class JournalFolder {
 public:
  JournalFolder() : path_(temp_.file("journal")) {}
  JournalOptions Options(std::uint64_t segmentBytes = std::uint64_t{64} << 20, bool mapFiles = true,
                         std::string database = "") const {
    return {path_.string(), std::chrono::milliseconds(0), segmentBytes, mapFiles, std::move(database), "", {}, ""};
  }
  std::size_t Files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      n += e.path().filename().string().starts_with(kJournalPrefix) ? 1 : 0;
    return n;
  }
  std::filesystem::path Newest() const {
    std::filesystem::path newest;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      if (e.path().filename().string().starts_with(kJournalPrefix) && e.path() > newest) newest = e.path();
    }
    return newest;
  }

 private:
  qm::testing::TempFolder temp_{"qm_journal"};
  std::filesystem::path path_;
};

// Everything the reader hands out until nothing more is written, after a stop request.
std::vector<std::pair<std::uint64_t, std::string>> ReadAll(HitJournal& journal, std::size_t batchSize = 7) {
  journal.RequestStop();
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::vector<std::unique_ptr<WorkItem>> batch;
  while (journal.PopBatch(batch, batchSize, std::size_t{64} << 20)) {
    for (const auto& item : batch) out.emplace_back(item->Seq(), std::to_string(item->Type()) + ":" + item->Text());
    batch.clear();
  }
  return out;
}

TEST(HitJournalTest, HandsOutEveryRecordInOrderAcrossFilesAndAfterAReopen) {
  JournalFolder folder;
  std::vector<std::pair<std::uint64_t, std::string>> written;
  std::string id;
  {
    HitJournal journal(folder.Options(300));
    ASSERT_TRUE(journal.Open());
    id = journal.Id();
    EXPECT_EQ(id.size(), 32u);
    for (int i = 0; i < 50; ++i) {
      std::string text = "u=" + std::to_string(i) + "&p=" + std::string(static_cast<std::size_t>(i % 7) * 9, 'x');
      std::uint64_t seq = journal.Append(i % 3, text);
      ASSERT_EQ(seq, static_cast<std::uint64_t>(i + 1));
      written.emplace_back(seq, std::to_string(i % 3) + ":" + text);
    }
    EXPECT_GT(folder.Files(), 3u) << "a new file begins once one holds 300 bytes";
    journal.SeekAfter(0);
    EXPECT_EQ(ReadAll(journal), written);
  }
  HitJournal reopened(folder.Options(300));
  ASSERT_TRUE(reopened.Open());
  EXPECT_EQ(reopened.Id(), id) << "the journal keeps its id";
  EXPECT_EQ(reopened.RecoveredSeq(), 50u);
  EXPECT_EQ(reopened.Append(0, "u=next"), 51u);
  reopened.SeekAfter(30);
  auto rest = ReadAll(reopened);
  ASSERT_EQ(rest.size(), 21u);
  EXPECT_EQ(std::vector(rest.begin(), rest.end() - 1), std::vector(written.begin() + 30, written.end()));
  EXPECT_EQ(rest.back(), (std::pair<std::uint64_t, std::string>{51, "0:u=next"}));
}

// The reader takes a file a piece at a time: a record that runs past the end of a piece is read
// again from its start with the next one, never passed over.
TEST(HitJournalTest, RecordsAcrossTheReadersPiecesAreAllHandedOut) {
  JournalFolder folder;
  HitJournal journal(folder.Options());
  ASSERT_TRUE(journal.Open());
  const int kRecords = 400;  // 2.4 MB in one file
  for (int i = 0; i < kRecords; ++i)
    ASSERT_NE(journal.Append(0, "u=" + std::to_string(i) + std::string(6000, 'x')), 0u);
  journal.SeekAfter(0);
  auto all = ReadAll(journal, 4096);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i)
    EXPECT_EQ(all[static_cast<std::size_t>(i)].first, static_cast<std::uint64_t>(i + 1));
}

TEST(HitJournalTest, ARecordACrashCutShortIsRemovedAtTheNextOpen) {
  JournalFolder folder;
  {
    HitJournal journal(folder.Options());
    ASSERT_TRUE(journal.Open());
    for (int i = 0; i < 3; ++i) ASSERT_NE(journal.Append(0, "u=" + std::to_string(i)), 0u);
  }
  {
    std::ofstream cut(folder.Newest(), std::ios::binary | std::ios::app);
    cut << "4 0 10\nu=c";  // the process ended in the middle of this record
  }
  HitJournal journal(folder.Options());
  ASSERT_TRUE(journal.Open());
  EXPECT_EQ(journal.RecoveredSeq(), 3u);
  EXPECT_EQ(journal.Append(1, "u=3"), 4u);
  journal.SeekAfter(0);
  EXPECT_EQ(ReadAll(journal), (std::vector<std::pair<std::uint64_t, std::string>>{
                                  {1, "0:u=0"}, {2, "0:u=1"}, {3, "0:u=2"}, {4, "1:u=3"}}));
}

// A writer killed at any moment leaves its file with room taken ahead of its records (zero bytes):
// the next open finds every record it answered (and at most the one it was writing), cuts the
// rest, and writing goes on after them.
TEST(HitJournalTest, AKilledWriterLeavesEveryRecordItAnsweredAndNothingElse) {
  const struct {
    std::uint64_t segmentBytes;
    bool mapFiles;
  } cases[] = {{std::uint64_t{64} << 20, true}, {20000, true}, {20000, false}};
  for (const auto& [segmentBytes, mapFiles] : cases) {
    SCOPED_TRACE(std::to_string(segmentBytes) + (mapFiles ? " mapped" : " written"));
    JournalFolder folder;
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(answers[0]);
      HitJournal journal(folder.Options(segmentBytes, mapFiles));
      if (!journal.Open()) ::_exit(2);
      for (std::uint64_t i = 0;; ++i) {
        std::uint64_t seq = journal.Append(static_cast<HitType>(i % 3), "u=" + std::to_string(i));
        if (seq != i + 1 || ::write(answers[1], &seq, sizeof seq) != sizeof seq) ::_exit(3);
      }
    }
    ::close(answers[1]);
    std::uint64_t seq = 0, answered = 0;
    while (::read(answers[0], &seq, sizeof seq) == sizeof seq) {
      answered = seq;
      if (answered == 3000) ::kill(child, SIGKILL);
    }
    ::close(answers[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GE(answered, 3000u);

    HitJournal journal(folder.Options(segmentBytes, mapFiles));
    ASSERT_TRUE(journal.Open());
    const std::uint64_t recovered = journal.RecoveredSeq();
    EXPECT_GE(recovered, answered);
    EXPECT_LE(recovered, answered + 1);
    // Each file holds records only, ending with the last one's line feed (a closed file lost its
    // room ahead as it was closed, the newest one as it was opened); the newest may be empty, when
    // the writer was killed just after starting it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.Newest().parent_path())) {
      if (!e.path().filename().string().starts_with(kJournalPrefix)) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(data.empty() ? e.path() == folder.Newest() : data.back() == '\n')
          << e.path() << " ends in " << data.size() << " bytes";
    }
    EXPECT_EQ(journal.Append(1, "u=next"), recovered + 1);
    journal.SeekAfter(0);
    auto all = ReadAll(journal, 500);
    ASSERT_EQ(all.size(), recovered + 1);
    for (std::uint64_t i = 0; i < recovered; ++i) {
      ASSERT_EQ(all[i],
                (std::pair<std::uint64_t, std::string>{i + 1, std::to_string(i % 3) + ":u=" + std::to_string(i)}));
    }
    EXPECT_EQ(all.back(), (std::pair<std::uint64_t, std::string>{recovered + 1, "1:u=next"}));
  }
}

TEST(HitJournalTest, ReleaseRemovesOnlyFilesWhoseRecordsAreAllStored) {
  JournalFolder folder;
  HitJournal journal(folder.Options(40));
  ASSERT_TRUE(journal.Open());
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(journal.Append(0, "u=" + std::to_string(i)), static_cast<std::uint64_t>(i));
  std::size_t files = folder.Files();
  journal.SeekAfter(0);
  ASSERT_EQ(ReadAll(journal).size(), 20u);
  journal.Release(10);
  EXPECT_LT(folder.Files(), files);
  // What is kept still holds every record after the stored ones.
  journal.SeekAfter(10);
  auto rest = ReadAll(journal);
  ASSERT_EQ(rest.size(), 10u);
  EXPECT_EQ(rest.front().first, 11u);
  EXPECT_EQ(rest.back().first, 20u);
  journal.Release(1000);
  EXPECT_EQ(folder.Files(), 1u) << "the file being written stays";
}

// The splitter waits for records while the worker pauses between attempts on the same journal: a
// hit written then must reach the splitter whichever of the two began to wait first.
TEST(HitJournalTest, AppendWakesTheReaderWhicheverWaiterCameFirst) {
  for (bool stopWaiterFirst : {true, false}) {
    SCOPED_TRACE(stopWaiterFirst ? "the pause began first" : "the splitter began first");
    JournalFolder folder;
    HitJournal q(folder.Options());
    ASSERT_TRUE(q.Open());
    q.SeekAfter(0);
    std::promise<std::size_t> popped;
    std::future<std::size_t> poppedSize = popped.get_future();
    auto splitter = [&] {
      std::vector<std::unique_ptr<WorkItem>> out;
      bool ok = q.PopBatch(out, 10, 1 << 20);
      popped.set_value(ok ? out.size() : 0);
    };
    std::atomic<bool> stopSeen{false};
    auto pause = [&] { stopSeen = q.WaitForStop(std::chrono::minutes(5)); };
    std::thread first(stopWaiterFirst ? std::function<void()>(pause) : std::function<void()>(splitter));
    // Lets the first waiter reach its wait; the outcome does not depend on how long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread second(stopWaiterFirst ? std::function<void()>(splitter) : std::function<void()>(pause));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(q.Append(0, "u=wake"), 1u);
    // Far below the pause's five minutes: a wake-up taken by the pause would leave it waiting.
    ASSERT_EQ(poppedSize.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the hit did not reach the splitter";
    EXPECT_EQ(poppedSize.get(), 1u);
    EXPECT_FALSE(stopSeen.load());
    q.RequestStop();
    first.join();
    second.join();
    EXPECT_TRUE(stopSeen.load()) << "the stop request ends the pause at once";
  }
}

// Many writers at once, across files: every record once, under the number its caller got, in
// each writer's order.
TEST(HitJournalTest, WritersAtOnceAcrossFilesLoseDoubleOrMixUpNoRecord) {
  for (const bool mapFiles : {true, false}) {
    SCOPED_TRACE(mapFiles ? "mapped" : "written");
    JournalFolder busyFolder;
    HitJournal busy(busyFolder.Options(4096, mapFiles));
    ASSERT_TRUE(busy.Open());
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    std::vector<std::vector<std::pair<std::uint64_t, std::string>>> got(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          std::string text = "u=" + std::to_string(t) + "-" + std::to_string(i) +
                             std::string(static_cast<std::size_t>(i % 5) * 30, 'x');
          std::uint64_t seq = busy.Append(t % 3, text);
          if (seq == 0) return;
          got[static_cast<std::size_t>(t)].emplace_back(seq, std::to_string(t % 3) + ":" + text);
        }
      });
    }
    for (std::thread& t : writers) t.join();
    std::vector<std::pair<std::uint64_t, std::string>> all;
    for (const auto& each : got) {
      ASSERT_EQ(each.size(), static_cast<std::size_t>(kEach));
      for (std::size_t i = 1; i < each.size(); ++i) EXPECT_LT(each[i - 1].first, each[i].first);
      all.insert(all.end(), each.begin(), each.end());
    }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].first, i + 1);
    EXPECT_GT(busyFolder.Files(), 3u);
    busy.SeekAfter(0);
    EXPECT_EQ(ReadAll(busy, 64), all);
  }
}

// A full disk refuses the record that does not fit (a mapped file first uses the room it took
// ahead), leaves the file ending with its last whole record, and takes records again once there is
// space: every record taken is read back, in order, under its number.
TEST(HitJournalTest, AFullDiskRefusesRecordsAndLosesNoneItTook) {
  for (const bool mapFiles : {true, false}) {
    SCOPED_TRACE(mapFiles ? "mapped" : "written");
    JournalFolder folder;
    HitJournal journal(folder.Options(std::uint64_t{64} << 20, mapFiles));
    ASSERT_TRUE(journal.Open());
    std::vector<std::pair<std::uint64_t, std::string>> taken;
    auto append = [&](const std::string& text) {
      std::uint64_t seq = journal.Append(0, text);
      if (seq != 0) taken.emplace_back(seq, "0:" + text);
      return seq;
    };
    ASSERT_EQ(append("u=before"), 1u);
    {
      qm::testing::FullDisk full(1);
      int refused = 0;
      for (int i = 0; refused < 3; ++i) {
        ASSERT_LT(i, 1000000) << "the journal never ran out of room";
        errno = 0;
        if (append("u=full" + std::to_string(i) + std::string(200, 'x')) == 0) {
          EXPECT_TRUE(errno == EFBIG || errno == ENOSPC) << errno;
          ++refused;
        } else {
          ASSERT_EQ(refused, 0) << "a record taken after one was refused";
        }
      }
    }
    EXPECT_EQ(append("u=after"), taken.back().first + 1);
    journal.SeekAfter(0);
    EXPECT_EQ(ReadAll(journal, 500), taken);
  }
}

// Journal folders belong to the database they were written for: a copy of another database neither
// takes one as its own nor as an ended copy's to store; a copy of the same database does both.
TEST(HitJournalTest, AJournalFolderIsTakenOnlyByCopiesOfItsDatabase) {
  JournalFolder folder;
  std::string first;
  {
    HitJournal one(folder.Options(std::uint64_t{64} << 20, true, "provider 1\n/srv/one.db"));
    ASSERT_TRUE(one.Open());
    first = one.Id();
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(one.Append(0, "u=one" + std::to_string(i)), static_cast<std::uint64_t>(i));
  }
  {
    HitJournal other(folder.Options(std::uint64_t{64} << 20, true, "provider 1\n/srv/two.db"));
    ASSERT_TRUE(other.Open());
    EXPECT_NE(other.Id(), first) << "another database's folder was taken as this copy's own";
    EXPECT_EQ(other.RecoveredSeq(), 0u);
    EXPECT_TRUE(other.TakeAbandoned().empty()) << "another database's folder was taken to be stored";
    ASSERT_EQ(other.Append(0, "u=two"), 1u);
  }
  HitJournal again(folder.Options(std::uint64_t{64} << 20, true, "provider 1\n/srv/one.db"));
  ASSERT_TRUE(again.Open());
  EXPECT_EQ(again.Id(), first);
  EXPECT_EQ(again.RecoveredSeq(), 3u);
  EXPECT_TRUE(again.TakeAbandoned().empty());
  // A copy of the second database takes its folder.
  HitJournal beside(folder.Options(std::uint64_t{64} << 20, true, "provider 1\n/srv/two.db"));
  ASSERT_TRUE(beside.Open());
  EXPECT_EQ(beside.RecoveredSeq(), 1u) << "the second database's folder is its copies' own";
}

// The journal's folder removed while the reader waits at the end of the file being written: the
// records written once the folder is made again are handed out from the new file, whether the file
// being written was empty (begun again under its own number) or not (a new file after it).
TEST(HitJournalTest, RecordsWrittenAfterTheFolderIsMadeAgainAreHandedOut) {
  using Records = std::vector<std::pair<std::uint64_t, std::string>>;
  for (const bool mapFiles : {true, false}) {
    for (const int before : {0, 2}) {
      SCOPED_TRACE(std::string(mapFiles ? "mapped" : "written") + ", records before: " + std::to_string(before));
      JournalFolder folder;
      HitJournal journal(folder.Options(std::uint64_t{64} << 20, mapFiles));
      ASSERT_TRUE(journal.Open());
      Records expected;
      for (int i = 1; i <= before; ++i) {
        ASSERT_EQ(journal.Append(0, "u=before" + std::to_string(i)), static_cast<std::uint64_t>(i));
        expected.emplace_back(i, "0:u=before" + std::to_string(i));
      }
      journal.SeekAfter(0);
      EXPECT_EQ(ReadAll(journal), expected) << "the reader is at the end of the file being written";
      std::filesystem::remove_all(journal.Folder());
      ASSERT_TRUE(journal.CheckFolder());
      ASSERT_TRUE(std::filesystem::is_directory(journal.Folder()));
      const auto seq = static_cast<std::uint64_t>(before + 1);
      ASSERT_EQ(journal.Append(1, "u=after"), seq);
      EXPECT_EQ(ReadAll(journal), (Records{{seq, "1:u=after"}}));
    }
  }
}

// Appends records of about a kilobyte until the journal refuses one; the records taken, in order.
std::vector<std::pair<std::uint64_t, std::string>> FillUntilRefused(HitJournal& journal, const std::string& tag) {
  std::vector<std::pair<std::uint64_t, std::string>> taken;
  for (int i = 0;; ++i) {
    if (i >= 1000000) {
      ADD_FAILURE() << "the journal never ran out of room";
      return taken;
    }
    const std::string text = "u=" + tag + std::to_string(i) + "&p=" + std::string(1000, 'x');
    const std::uint64_t seq = journal.Append(0, text);
    if (seq == 0) return taken;
    taken.emplace_back(seq, "0:" + text);
  }
}

// A journal disk that a load filled: once every record the journal holds is stored, its files give
// their room back and hits are kept again at once, with no restart.
TEST(HitJournalTest, AFullDiskTakesRecordsAgainOnceEveryRecordIsStored) {
  for (const bool mapFiles : {true, false}) {
    SCOPED_TRACE(mapFiles ? "mapped" : "written");
    JournalFolder folder;
    HitJournal journal(folder.Options(std::uint64_t{64} << 20, mapFiles));
    ASSERT_TRUE(journal.Open());
    // Every file of the process may hold 256 KiB: the journal's file fills that and is refused.
    qm::testing::FullDisk full(std::uint64_t{256} << 10);
    const auto first = FillUntilRefused(journal, "load");
    ASSERT_GT(first.size(), 100u);
    journal.SeekAfter(0);
    EXPECT_EQ(ReadAll(journal, 500), first);
    journal.Release(first.back().first);
    // Stored, every one: hits are kept again, as many as before.
    const auto second = FillUntilRefused(journal, "after");
    ASSERT_FALSE(second.empty()) << "the journal's file never gave its room back";
    EXPECT_EQ(second.front().first, first.back().first + 1);
    EXPECT_GE(second.size(), first.size() - 1);
    journal.SeekAfter(first.back().first);
    EXPECT_EQ(ReadAll(journal, 500), second);
  }
}

// A real small file system for the journal (a memory file system of a few MB): only where this
// process may mount one, else the test is skipped.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) : path_(temp_.file("disk")) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  JournalOptions Options() const {
    return {path_, std::chrono::milliseconds(0), std::uint64_t{64} << 20, true, "", "", {}, ""};
  }

 private:
  qm::testing::TempFolder temp_{"qm_journal_disk"};
  std::string path_;
  bool mounted_ = false;
};

// A journal on a disk smaller than one record file of the default size: a load fills it, every
// record is stored, and hits are kept again, in this run and after a restart that found it full.
TEST(HitJournalTest, ASmallJournalDiskTakesRecordsAgainOnceStoredAndAfterARestart) {
  SmallDisk disk("4m");
  if (!disk.Mounted()) GTEST_SKIP() << "this process may not mount a file system";
  std::uint64_t last = 0;
  {
    HitJournal journal(disk.Options());
    ASSERT_TRUE(journal.Open());
    const auto load = FillUntilRefused(journal, "load");
    ASSERT_GT(load.size(), 1000u) << "most of the 4 MB takes records";
    journal.SeekAfter(0);
    EXPECT_EQ(ReadAll(journal, 500), load);
    journal.Release(load.back().first);
    const auto again = FillUntilRefused(journal, "again");
    EXPECT_GT(again.size(), load.size() / 2) << "the stored files gave their room back";
    ASSERT_FALSE(again.empty());
    last = again.back().first;
  }
  // Restarted with the disk full of records, which the database says are all stored.
  HitJournal journal(disk.Options());
  ASSERT_TRUE(journal.Open());
  ASSERT_EQ(journal.RecoveredSeq(), last);
  journal.SeekAfter(last);
  journal.Release(last);
  const auto restarted = FillUntilRefused(journal, "restarted");
  ASSERT_FALSE(restarted.empty()) << "a restart on a full disk keeps no hit";
  EXPECT_EQ(restarted.front().first, last + 1);
  EXPECT_GT(restarted.size(), 1000u);
  journal.SeekAfter(last);
  EXPECT_EQ(ReadAll(journal, 500), restarted);
}

TEST(IsapiTest, StatusPagesAreForTheListedAddressesAndTrustedProxiesOnly) {
  struct Case {
    const char* remote;
    const char* forwarded;
    const char* list;
    const char* trusted;
    bool local;
  } cases[] = {
      {"127.0.0.1", "", "", "", true},  // default: loopback
      {"::1", "", "", "", true},
      {"10.0.0.5", "", "", "", false},
      {"10.0.0.5", "", "10.0.0.0/8", "", true},  // a listed network
      {"10.1.2.3", "", "10.0.0.5, 192.168.1.0/24", "", false},
      {"192.168.1.77", "", "10.0.0.5; 192.168.1.0/24", "", true},
      {"::ffff:192.168.1.77", "", "192.168.1.0/24", "", true},
      {"127.0.0.1", "", "10.0.0.0/8", "", false},  // the list replaces loopback
      {"127.0.0.1", "", "loopback 10.0.0.0/8", "", true},
      // Through a reverse proxy on this machine: not local unless the proxy is trusted and its
      // client is listed.
      {"127.0.0.1", "203.0.113.9", "", "", false},
      {"127.0.0.1", "127.0.0.1", "", "", false},
      {"127.0.0.1", "203.0.113.9", "", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", "", "127.0.0.1", true},
      {"127.0.0.1", "203.0.113.9, 127.0.0.1", "", "127.0.0.1", true},  // the proxy's own entry is last
      {"127.0.0.1", "127.0.0.1, 203.0.113.9", "", "127.0.0.1", false},
      {"10.9.9.9", "127.0.0.1", "", "127.0.0.1", false},  // an untrusted proxy speaks for nobody
      {"10.0.0.5", "", "10.0.0.5/33", "", false},         // a bad entry matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalClient(c.remote, c.forwarded, c.list, c.trusted), c.local)
        << c.remote << " / " << c.forwarded << " / " << c.list << " / " << c.trusted;
  }
  EXPECT_EQ(HtmlEscape("<script>a&b\"'</script>"), "&lt;script&gt;a&amp;b&quot;&#39;&lt;/script&gt;");
}

TEST(IsapiTest, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {{"127.0.0.1", true}, {"127.3.4.5", true},        {"::1", true}, {"::ffff:127.0.0.1", true},
               {"10.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"", false},   {"1270.0.0.1", false}};
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.local) << c.address;
  EXPECT_FALSE(IsLoopbackAddress(nullptr));
}

TEST(EventLogTest, TooLongValueReportsFollowTheOption) {
  std::vector<qm::eventlog::Event> seen;
  auto previous = qm::eventlog::setSink([&](const qm::eventlog::Event& e) { seen.push_back(e); });
  struct Case {
    int option;
    const char* text;
    int expectedType;  // -1: nothing written
  } cases[] = {
      {0, "[SQLite] string or binary data would be truncated", -1},
      {1, "x: field is too small to accept the data", EVENTLOG_INFORMATION_TYPE},
      {2, "String data, right truncated", EVENTLOG_ERROR_TYPE},
      {0, "plain failure", EVENTLOG_ERROR_TYPE},
  };
  for (const Case& c : cases) {
    seen.clear();
    EventLog::Instance().SetTruncatedOption(c.option);
    EventLog::Instance().ReportError(c.text, kCategoryRequest);
    if (c.expectedType < 0) {
      EXPECT_TRUE(seen.empty()) << c.text;
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.text;
      EXPECT_EQ(seen[0].type, c.expectedType) << c.text;
      EXPECT_EQ(seen[0].source, "Vantora Reports Web Service");
      EXPECT_EQ(seen[0].eventId, 0x1000u);
      EXPECT_EQ(seen[0].strings, std::vector<std::string>{c.text});
    }
  }
  qm::eventlog::setSink(previous);
}

TEST(ErrorTextTest, Win32ErrorsCarryTheSystemTextOrTheNumber) {
  win32::CException known("context", 5);
  EXPECT_STREQ(known.what(), "context: Access is denied.");
  win32::CException unknown("context", 123456);
  EXPECT_STREQ(unknown.what(), "context: [Win32] Error number: 123456");
}

}  // namespace
}  // namespace qm::reports
