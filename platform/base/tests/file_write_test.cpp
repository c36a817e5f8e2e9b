// Writing files: the write loop, and the replacement of a file that leaves the old or the new one
// whatever step a kill stops it at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <atomic>

#include "platform/base/file_write.h"
#include "platform/base/testing/replace_steps.h"
#include "platform/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qm::files::ReplaceFileAtomically;
using qm::files::ReplaceOptions;

class FileWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("file_write");
    dir_ = temp_->path();
    path_ = dir_ + "/target.txt";
  }
  void TearDown() override { temp_.reset(); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Entries() const { return static_cast<int>(std::distance(fs::directory_iterator(dir_), {})); }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::optional<qm::testing::TempFolder> temp_;
  std::string dir_;
  std::string path_;
};

TEST_F(FileWriteTest, WriteAllPutsEverythingAndAnswersTheErrno) {
  std::string big(1 << 20, 'x');  // more than a pipe takes at once: the loop writes the rest
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  if (::fork() == 0) {
    ::close(pipes[1]);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipes[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::_exit(got == big ? 0 : 1);
  }
  ::close(pipes[0]);
  EXPECT_EQ(qm::files::WriteAll(pipes[1], big), 0);
  ::close(pipes[1]);
  int status = 0;
  ::wait(&status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got every byte";

  const int readOnly = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(qm::files::WriteAll(readOnly, "x"), EBADF);
  ::close(readOnly);
}

TEST_F(FileWriteTest, ReplaceWritesTheFileWithTheModeAskedForAndLeavesNothingElse) {
  ReplaceOptions options;
  options.mode = 0640;
  ASSERT_EQ(ReplaceFileAtomically(path_, "first", options).error, 0);
  EXPECT_EQ(Read(path_), "first");
  EXPECT_EQ(ModeOf(path_), 0640u);

  ASSERT_EQ(::chmod(path_.c_str(), 0604), 0);
  options.keepMode = true;
  ASSERT_EQ(ReplaceFileAtomically(path_, "second", options).error, 0);
  EXPECT_EQ(Read(path_), "second");
  EXPECT_EQ(ModeOf(path_), 0604u) << "the mode of the file it replaced";
  EXPECT_EQ(Entries(), 1) << "no temporary file left";
}

// A file system takes names of at most 255 bytes (NAME_MAX); the temporary name beside a target that
// long must still fit, with the default pattern and with one made from the target's name.
TEST_F(FileWriteTest, ATargetNameNearTheNameLimitIsReplaced) {
  const std::string twoByte = "\xc3\xa9";  // "é", two bytes in UTF-8
  const struct {
    const char* what;
    std::string name;
  } rows[] = {
      {"248 ASCII bytes", std::string(244, 'a') + ".dtx"},
      {"255 ASCII bytes", std::string(251, 'b') + ".dtl"},
      {"124 two-byte letters",
       [&] {
         std::string name;
         for (int i = 0; i < 124; ++i) name += twoByte;
         return name + ".dtx";
       }()},
      {"an odd length of two-byte letters",
       [&] {
         std::string name = "c";
         for (int i = 0; i < 125; ++i) name += twoByte;
         return name + ".dt";
       }()},
  };
  for (const auto& row : rows) {
    ASSERT_LE(row.name.size(), 255u) << row.what;
    const std::string target = dir_ + "/" + row.name;
    for (const std::string& pattern : {std::string(), target + ".XXXXXX"}) {
      ReplaceOptions options;
      options.tempPattern = pattern;
      const auto result = ReplaceFileAtomically(target, std::string("content of ") + row.what, options);
      EXPECT_EQ(result.error, 0) << row.what << " " << std::strerror(result.error);
      EXPECT_TRUE(result.tempCreated) << row.what;
      EXPECT_EQ(Read(target), std::string("content of ") + row.what);
      EXPECT_EQ(Entries(), 1) << row.what << ": no temporary file left";
    }
    fs::remove(target);
  }
}

TEST_F(FileWriteTest, AFailedStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
  ASSERT_EQ(ReplaceFileAtomically(path_, "old").error, 0);
  struct Case {
    const char* what;
    ReplaceOptions options;
    int expected;
  };
  ReplaceOptions failingPrepare;
  failingPrepare.prepare = [](int) { return EPERM; };
  ReplaceOptions failingBeforeRename;
  failingBeforeRename.beforeRename = [](int, const std::string&) { return ENOSPC; };
  for (const Case& c : {Case{"the new file cannot be prepared", failingPrepare, EPERM},
                        Case{"the step before the rename fails", failingBeforeRename, ENOSPC}}) {
    SCOPED_TRACE(c.what);
    const qm::files::ReplaceResult result = ReplaceFileAtomically(path_, "new", c.options);
    EXPECT_TRUE(result.tempCreated);
    EXPECT_EQ(result.error, c.expected);
    EXPECT_EQ(Read(path_), "old");
    EXPECT_EQ(Entries(), 1);
  }
  const qm::files::ReplaceResult writerFails =
      ReplaceFileAtomically(path_, [](qm::files::ReplaceSink&) { return EFBIG; });
  EXPECT_EQ(writerFails.error, EFBIG) << "the writer's own answer";
  EXPECT_EQ(Read(path_), "old");

  const qm::files::ReplaceResult noFolder = ReplaceFileAtomically(dir_ + "/missing/target.txt", "new");
  EXPECT_FALSE(noFolder.tempCreated);
  EXPECT_EQ(noFolder.error, ENOENT);
}

TEST_F(FileWriteTest, KeepOpenHandsOverTheNewFile) {
  int fd = -1;
  ReplaceOptions options;
  options.keepOpen = &fd;
  ASSERT_EQ(ReplaceFileAtomically(path_, "kept", options).error, 0);
  ASSERT_GE(fd, 0);
  struct stat held {
  }, named{};
  ASSERT_EQ(::fstat(fd, &held), 0);
  ASSERT_EQ(::stat(path_.c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  ::close(fd);
}

TEST_F(FileWriteTest, AKillAtAnyStepLeavesTheOldOrTheNewFile) {
  for (const char* pattern : {"", "/target.txt.XXXXXX", "/target.txt.new"}) {
    SCOPED_TRACE(std::string("temporary file ") + (*pattern ? pattern : "by default"));
    ReplaceOptions options;
    if (*pattern) options.tempPattern = dir_ + pattern;
    qm::testing::ExpectOldOrNewAfterEveryStep(
        [&](const std::string& content) { (void)ReplaceFileAtomically(path_, content, options); },
        [&] { return Read(path_); }, "the old content of the file", "the new content, a little longer");
  }
}

// A killed replacement leaves its temporary file ".target.txt.XXXXXX" unlocked; a live one holds its
// lock from creation to rename. Only the unlocked ones of the same target are removed.
TEST_F(FileWriteTest, StaleTemporariesOfTheTargetGoAndHeldOnesStay) {
  const struct {
    const char* name;
    bool ofTarget;
  } names[] = {
      {".target.txt.a1B2c3", true},   {".target.txt.ZZZZZZ", true},  {".target.txt.a1B2c", false},
      {".target.txt.a1B2c34", false}, {".target.txt.a1-2c3", false}, {"target.txt.a1B2c3", false},
      {".other.txt.a1B2c3", false},   {".target.txt.new", false},    {".target.txt", false},
  };
  for (const auto& row : names) {
    EXPECT_EQ(qm::files::IsTemporaryNameOf(path_, row.name), row.ofTarget) << row.name;
    std::ofstream(dir_ + "/" + row.name) << "left";
  }
  const std::string held = dir_ + "/.target.txt.HeLd00";
  std::ofstream(held) << "being written";
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_EQ(qm::files::RemoveStaleTemporaries(path_), 2u);
  for (const auto& row : names) EXPECT_EQ(fs::exists(dir_ + "/" + row.name), !row.ofTarget) << row.name;
  EXPECT_TRUE(fs::exists(held));
  ::close(writer);
  // A replacement that removes stale temporaries takes the one its writer let go, and no other.
  ReplaceOptions options;
  options.removeStale = true;
  ASSERT_EQ(ReplaceFileAtomically(path_, "new", options).error, 0);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(Read(path_), "new");
  EXPECT_EQ(Entries(), 8) << "the target and the seven files of other names";
}

// Replacements that run while another thread removes stale temporaries over and over all succeed:
// the temporary file being written is never taken for a stale one.
TEST_F(FileWriteTest, ReplacementsHoldTheirTemporariesAgainstACleaner) {
  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    while (!done) (void)qm::files::RemoveStaleTemporaries(path_);
  });
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string content = "content " + std::to_string(i);
    ReplaceOptions options;
    options.syncFile = options.syncFolder = false;  // many replacements; durability is not the point
    if (ReplaceFileAtomically(path_, content, options).error != 0 || Read(path_) != content) ++failed;
  }
  done = true;
  cleaner.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Entries(), 1);
}

}  // namespace
