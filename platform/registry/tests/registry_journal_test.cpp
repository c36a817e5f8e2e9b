// The journal beside a hive file: records read back as written, a record cut short by a writer that
// died is ignored and cut away by the next writer, hostile journals make the hive damaged, a journal
// left beside another hive file is not applied, writers killed at any moment lose nothing they
// finished, and the hive file is rewritten once the journal outgrows it.
#include "platform/registry/internal/hive_store.h"
#include "platform/base/testing/full_disk.h"
#include "platform/base/testing/replace_steps.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qm::registry::Hive;
using qm::registry::detail::ERROR_BADDB;
using qm::registry::detail::JournalOp;
using qm::registry::detail::JournalRecord;

constexpr const char kKey[] = "SOFTWARE\\Quelmar\\Journal";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void appendTo(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

JournalOp setOp(std::vector<std::string> path, std::string name, DWORD type, std::vector<BYTE> data) {
  JournalOp op;
  op.kind = JournalOp::Kind::SetValue;
  op.path = std::move(path);
  op.value = {std::move(name), type, std::move(data)};
  return op;
}

JournalOp keyOp(JournalOp::Kind kind, std::vector<std::string> path, std::uint64_t serial = 0) {
  JournalOp op;
  op.kind = kind;
  op.path = std::move(path);
  op.serial = serial;
  return op;
}

// The check values of the CRC-32 used by zlib, PNG and Ethernet, from the public CRC catalogue
// ("CRC-32/ISO-HDLC": check 0xcbf43926 for "123456789") and widely published sums of short texts.
TEST(JournalFormat, Crc32GivesThePublishedCheckValues) {
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  for (Case c : {Case{"123456789", 0xcbf43926u}, Case{"", 0u}, Case{"a", 0xe8b7be43u},
                 Case{"The quick brown fox jumps over the lazy dog", 0x414fa339u}}) {
    EXPECT_EQ(qm::registry::detail::crc32(c.text), c.crc) << c.text;
  }
}

TEST(JournalFormat, RecordsReadBackAsWritten) {
  const std::vector<JournalRecord> written = {
      {keyOp(JournalOp::Kind::CreateKey, {"SOFTWARE"}, 0x1234),
       keyOp(JournalOp::Kind::CreateKey, {"SOFTWARE", "name with spaces, % and @ and \\"}, 0xffffffffffffffffULL)},
      {setOp({"SOFTWARE"}, "", REG_SZ, {'a', 0}), setOp({}, "root value", REG_BINARY, {}),
       setOp({"SOFTWARE"}, "\x01\x7f bytes", REG_DWORD, {1, 2, 3, 4})},
      {[] {
         JournalOp op = keyOp(JournalOp::Kind::DeleteValue, {"SOFTWARE"});
         op.value.name = "x y";
         return op;
       }(),
       keyOp(JournalOp::Kind::DeleteValue, {"SOFTWARE"}), keyOp(JournalOp::Kind::EmptyKey, {}),
       keyOp(JournalOp::Kind::RemoveKey, {"SOFTWARE", "a"})},
  };
  std::string text = qm::registry::detail::journalHeader(0xabc);
  for (const JournalRecord& record : written) text += qm::registry::detail::encodeRecord(record);
  std::uint64_t id = 0;
  std::size_t offset = 0;
  ASSERT_TRUE(qm::registry::detail::readJournalHeader(text, id, offset));
  EXPECT_EQ(id, 0xabcu);
  std::vector<JournalRecord> read;
  ASSERT_TRUE(qm::registry::detail::readJournalRecords(text, offset, read));
  EXPECT_EQ(offset, text.size());
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(read[i], written[i]) << i;
}

using Journal = RegistryStoreTest;

std::string hivePath() {
  return qm::registry::hiveFile(Hive::LocalMachine);
}
std::string journalPath() {
  return hivePath() + ".log";
}

// The hive as a process that has never read it sees it.
std::optional<qm::registry::detail::HiveData> readFresh() {
  qm::registry::detail::HiveData data;
  if (qm::registry::detail::readHiveFiles(hivePath(), data) != ERROR_SUCCESS) return std::nullopt;
  return data;
}

bool hasValue(const qm::registry::detail::HiveData& data, std::string_view name) {
  const auto* key = qm::registry::detail::findKey(data.root, {"SOFTWARE", "Quelmar", "Journal"});
  return key && key->findValue(name);
}

TEST_F(Journal, ARecordCutShortIsIgnoredAndTheNextWriterCutsItAway) {
  // Longer than the record written after it, so what is left of it would show.
  const std::string torn = qm::registry::detail::encodeRecord(
      {setOp({"SOFTWARE", "Quelmar", "Journal"}, "torn", REG_BINARY, std::vector<BYTE>(300, 0xab))});
  const std::size_t headLength = torn.find('\n') + 1;
  std::string flipped = torn;
  flipped[flipped.size() - 3] ^= 0x01;  // a payload byte: the checksum no longer holds
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"one byte", torn.substr(0, 1)},
      {"half the head line", torn.substr(0, headLength / 2)},
      {"the head line alone", torn.substr(0, headLength)},
      {"half the payload", torn.substr(0, headLength + (torn.size() - headLength) / 2)},
      {"all but the last byte", torn.substr(0, torn.size() - 1)},
      {"a payload byte changed", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root());
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "before", 1), ERROR_SUCCESS);
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "also before", 2), ERROR_SUCCESS);
    ASSERT_TRUE(std::filesystem::exists(journalPath()));
    appendTo(journalPath(), c.bytes);

    for (bool fresh : {true, false}) {  // another process, and this one with its cache
      std::optional<qm::registry::detail::HiveData> data = readFresh();
      if (!fresh) {
        auto cached = qm::registry::detail::loadHive(Hive::LocalMachine, nullptr);
        ASSERT_TRUE(cached);
        data = *cached;
      }
      ASSERT_TRUE(data) << fresh;
      EXPECT_TRUE(hasValue(*data, "before")) << fresh;
      EXPECT_TRUE(hasValue(*data, "also before")) << fresh;
      EXPECT_FALSE(hasValue(*data, "torn")) << fresh;
    }

    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "after", 3), ERROR_SUCCESS);
    std::optional<qm::registry::detail::HiveData> data = readFresh();
    ASSERT_TRUE(data);
    EXPECT_TRUE(hasValue(*data, "before"));
    EXPECT_TRUE(hasValue(*data, "after")) << "a record after the cut-off one would be lost to readers";
    EXPECT_FALSE(hasValue(*data, "torn"));
    const std::string text = readAll(journalPath());
    std::uint64_t id = 0;
    std::size_t offset = 0;
    std::vector<JournalRecord> records;
    ASSERT_TRUE(qm::registry::detail::readJournalHeader(text, id, offset));
    ASSERT_TRUE(qm::registry::detail::readJournalRecords(text, offset, records));
    EXPECT_EQ(offset, text.size()) << "the cut-off bytes stayed in the journal";
  }
}

// Journals whose records hold their checksum but not their shape, or do not fit the tree.
TEST_F(Journal, AHostileJournalMakesTheHiveDamaged) {
  auto record = [](std::string_view payload) {
    char head[48];
    std::snprintf(head, sizeof head, "R %zu %08x\n", payload.size(),
                  static_cast<unsigned>(qm::registry::detail::crc32(payload)));
    return head + std::string(payload);
  };
  std::string deep = "C ";
  for (int i = 0; i < 513; ++i) deep += i ? "\\k" : "k";
  deep += " 1\n";
  struct Case {
    const char* what;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"unknown change", "Q a\n"},
      {"no line end", "X @"},
      {"value in a missing key", "S nothere 4 01000000 x\n"},
      {"key under a missing parent", "C a\\b 1\n"},
      {"key made twice", "C SOFTWARE 1\nC software 2\n"},
      {"serial zero", "C a 0\n"},
      {"missing value deleted", "D SOFTWARE x\n"},
      {"missing key removed", "R nothere\n"},
      {"root removed", "R @\n"},
      {"odd hex digits", "S SOFTWARE 4 010 x\n"},
      {"bad escape", "S SOFTWARE 4 01 %zz\n"},
      {"empty name in a path", "X SOFTWARE\\\\a\n"},
      {"key deeper than 512", deep},
  };
  const std::string hive = "QMREG 1\nJ 5eed\nK \nK SOFTWARE 77\nE\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(root());
    std::ofstream(hivePath(), std::ios::binary | std::ios::trunc) << hive;
    const std::string journal = qm::registry::detail::journalHeader(0x5eed) + record(c.payload);
    std::ofstream(journalPath(), std::ios::binary | std::ios::trunc) << journal;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    if (key) RegCloseKey(key);
    EXPECT_EQ(qm::registry::writeString(Hive::LocalMachine, "SOFTWARE", "x", "y"), ERROR_BADDB);
    EXPECT_EQ(readAll(hivePath()), hive) << "a damaged hive stays as it is";
    EXPECT_EQ(readAll(journalPath()), journal);
  }
}

TEST_F(Journal, AJournalOfAnotherHiveFileIsNotApplied) {
  // A hive file put back by hand, with no journal id or with another one (as a writer that died
  // between writing a hive file and starting its journal leaves it): the journal beside it is not its own.
  for (std::uint64_t putBackId : {std::uint64_t{0}, std::uint64_t{0x1234}}) {
    SCOPED_TRACE(putBackId);
    std::filesystem::remove_all(root());
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "kept", 1), ERROR_SUCCESS);
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "journalled", 2), ERROR_SUCCESS);
    std::optional<qm::registry::detail::HiveData> before = readFresh();
    ASSERT_TRUE(before);
    const std::string putBack = qm::registry::detail::serialize(before->root, putBackId);
    std::ofstream(hivePath(), std::ios::binary | std::ios::trunc) << putBack;
    appendTo(journalPath(), qm::registry::detail::encodeRecord(
                                {setOp({"SOFTWARE", "Quelmar", "Journal"}, "foreign", REG_DWORD, {1, 0, 0, 0})}));
    std::optional<qm::registry::detail::HiveData> data = readFresh();
    ASSERT_TRUE(data);
    EXPECT_TRUE(hasValue(*data, "kept"));
    EXPECT_TRUE(hasValue(*data, "journalled"));
    EXPECT_FALSE(hasValue(*data, "foreign"));
    EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kKey, "foreign"), std::nullopt);
    // The next write starts a journal of its own and keeps everything the hive file holds.
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "next", 3), ERROR_SUCCESS);
    data = readFresh();
    ASSERT_TRUE(data);
    EXPECT_TRUE(hasValue(*data, "kept"));
    EXPECT_TRUE(hasValue(*data, "next"));
    EXPECT_FALSE(hasValue(*data, "foreign"));
    EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kKey, "next"), 3u);
  }
}

// A hive file rewritten once the journal passes its size keeps every value and reads the same
// before and after, in this process and in a fresh one.
// A rewrite of the hive file killed at any step leaves the old file or the new one, read whole by a
// process that has never read the hive, and the next write works. (With a journal of another hive file
// beside it, every write rewrites the hive file.)
TEST_F(Journal, ARewriteKilledAtAnyStepLeavesTheOldOrTheNewHiveFile) {
  ASSERT_EQ(qm::registry::writeString(Hive::LocalMachine, kKey, "text", ""), ERROR_SUCCESS);  // the key, once
  qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& text) {
        std::filesystem::remove(journalPath());
        std::ofstream(journalPath(), std::ios::binary) << qm::registry::detail::journalHeader(1);
        (void)qm::registry::writeString(Hive::LocalMachine, kKey, "text", text);
      },
      [&]() -> std::string {
        std::optional<qm::registry::detail::HiveData> data = readFresh();
        if (!data) return "not readable";
        const auto* key = qm::registry::detail::findKey(data->root, {"SOFTWARE", "Quelmar", "Journal"});
        const qm::registry::detail::StoredValue* value = key ? key->findValue("text") : nullptr;
        if (!value) return "no value";
        std::string text(value->data.begin(), value->data.end());
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
      },
      std::string(5000, 'o'), std::string(7000, 'n'));
}

TEST_F(Journal, TheHiveFileIsRewrittenWhenTheJournalOutgrowsIt) {
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "4096", 1);
  struct stat first {};
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "v0", 0), ERROR_SUCCESS);
  ASSERT_EQ(::stat(hivePath().c_str(), &first), 0);
  int rewrites = 0;
  ino_t inode = first.st_ino;
  for (DWORD i = 1; i < 400; ++i) {
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "v" + std::to_string(i), i), ERROR_SUCCESS);
    struct stat now {};
    ASSERT_EQ(::stat(hivePath().c_str(), &now), 0);
    if (now.st_ino != inode) ++rewrites;
    inode = now.st_ino;
    struct stat journal {};
    ASSERT_EQ(::stat(journalPath().c_str(), &journal), 0);
    EXPECT_LT(journal.st_size, 4096 + 200) << i;
  }
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
  EXPECT_GE(rewrites, 2);
  std::optional<qm::registry::detail::HiveData> data = readFresh();
  ASSERT_TRUE(data);
  std::optional<qm::registry::Key> key = qm::registry::Key::open(Hive::LocalMachine, kKey);
  ASSERT_TRUE(key);
  for (DWORD i = 0; i < 400; ++i) {
    EXPECT_TRUE(hasValue(*data, "v" + std::to_string(i))) << i;
    EXPECT_EQ(key->getDword("v" + std::to_string(i)), i) << i;
  }
}

// With a rewrite due and the hive file unable to be written again, writes go on into the journal up
// to twice its limit, then are refused with ERROR_DISK_FULL (nothing of a refused write is kept);
// once space is back, writes succeed again and every value written before reads back.
TEST_F(Journal, AFullDiskBoundsTheJournalRefusesWritesAndResumesWhenSpaceReturns) {
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "4096", 1);
  const std::string padding(200, 'p');
  for (DWORD i = 0; i < 100; ++i)  // a hive file of about 25 KB: larger than the disk allows below
    ASSERT_EQ(qm::registry::writeString(Hive::LocalMachine, kKey, "pad" + std::to_string(i), padding), ERROR_SUCCESS);
  struct stat hive {};
  ASSERT_EQ(::stat(hivePath().c_str(), &hive), 0);
  ASSERT_GT(hive.st_size, 16000);
  DWORD accepted = 0;
  LSTATUS refused = ERROR_SUCCESS;
  {
    qm::testing::FullDisk full(12000);
    for (DWORD i = 0; i < 200 && refused == ERROR_SUCCESS; ++i) {
      LSTATUS status = qm::registry::writeDword(Hive::LocalMachine, kKey, "full" + std::to_string(i), i);
      if (status == ERROR_SUCCESS)
        ++accepted;
      else
        refused = status;
    }
    EXPECT_EQ(refused, ERROR_DISK_FULL) << "after " << accepted << " writes";
    EXPECT_GT(accepted, 0u) << "the journal takes writes past its limit while the rewrite fails";
    struct stat journal {};
    ASSERT_EQ(::stat(journalPath().c_str(), &journal), 0);
    EXPECT_LE(journal.st_size, 2 * 4096) << "the journal stays within twice its limit";
    // Refused again at once, without a rewrite of the whole hive file for each write.
    EXPECT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "refused", 1), ERROR_DISK_FULL);
  }
  // Space is back: a write succeeds within the pause between rewrites (at most a few seconds).
  LSTATUS after = ERROR_DISK_FULL;
  for (int attempt = 0; attempt < 100 && after != ERROR_SUCCESS; ++attempt) {
    after = qm::registry::writeDword(Hive::LocalMachine, kKey, "after", 7);
    if (after != ERROR_SUCCESS) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
  ASSERT_EQ(after, ERROR_SUCCESS);
  std::optional<qm::registry::detail::HiveData> data = readFresh();
  ASSERT_TRUE(data);
  for (DWORD i = 0; i < accepted; ++i) EXPECT_TRUE(hasValue(*data, "full" + std::to_string(i))) << i;
  EXPECT_FALSE(hasValue(*data, "full" + std::to_string(accepted))) << "a refused write is not kept";
  EXPECT_FALSE(hasValue(*data, "refused"));
  EXPECT_TRUE(hasValue(*data, "after"));
}

// Writers killed at any moment: whatever a writer reported as written is there, and the hive reads.
TEST_F(Journal, WritersKilledAtAnyMomentLoseNothingTheyFinished) {
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "2048", 1);  // kills land in rewrites too
  ::setenv("QM_REGISTRY_LOCK_TIMEOUT_MS", "600000", 1);
  constexpr int kRounds = 12;
  std::vector<int> finished(kRounds, -1);
  for (int round = 0; round < kRounds; ++round) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(done[0]);
      for (int i = 0;; ++i) {
        std::string name = std::to_string(round) + "-" + std::to_string(i);
        if (qm::registry::writeDword(Hive::LocalMachine, kKey, name, static_cast<DWORD>(i)) != ERROR_SUCCESS) {
          ::_exit(20);
        }
        if (::write(done[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(21);
      }
    }
    ::close(done[1]);
    // Let it finish some writes, then kill it wherever it is.
    int last = -1;
    int reported = 0;
    while (reported < 20 + round * 7 && ::read(done[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last)) {
      ++reported;
    }
    ::kill(writer, SIGKILL);
    while (::read(done[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last)) {
    }
    ::close(done[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << WEXITSTATUS(status);
    finished[static_cast<std::size_t>(round)] = last;
  }
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
  ::unsetenv("QM_REGISTRY_LOCK_TIMEOUT_MS");
  std::optional<qm::registry::detail::HiveData> data = readFresh();
  ASSERT_TRUE(data) << "the hive no longer reads";
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i <= finished[static_cast<std::size_t>(round)]; ++i) {
      EXPECT_TRUE(hasValue(*data, std::to_string(round) + "-" + std::to_string(i))) << round << " " << i;
    }
  }
}

TEST_F(Journal, FlushingNeedsTheQueryRightAndSucceeds) {
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "x", 1), ERROR_SUCCESS);
  struct Case {
    REGSAM access;
    LSTATUS expected;
  };
  for (Case c : {Case{KEY_QUERY_VALUE, ERROR_SUCCESS}, Case{KEY_READ, ERROR_SUCCESS}, Case{KEY_SET_VALUE, 5},
                 Case{KEY_ENUMERATE_SUB_KEYS, 5}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, c.access, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(key), c.expected) << c.access;
    RegCloseKey(key);
  }
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(qm::registry::flushHive(Hive::CurrentUser), ERROR_SUCCESS) << "a hive with no file yet";
}

}  // namespace
