// Several processes on one hive at once: writers must not lose each other's values and a reader must
// never see a half-written hive. Also the qmreg tool, run as its own process.
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <array>
#include <cstdio>
#include <filesystem>

#include <vector>

#include <fcntl.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using qm::registry::Hive;
using qm::registry::Key;

constexpr const char kShared[] = "SOFTWARE\\Quelmar\\Shared";
constexpr DWORD kWritesPerWriter = 150;

// Writer `tag` writes "<tag>-<i>" = i, then "<tag>-count" = i + 1, for every i.
int runWriter(char tag) {
  for (DWORD i = 0; i < kWritesPerWriter; ++i) {
    std::string name = std::string(1, tag) + "-" + std::to_string(i);
    if (qm::registry::writeDword(Hive::LocalMachine, kShared, name, i) != ERROR_SUCCESS) return 20;
    if (qm::registry::writeDword(Hive::LocalMachine, kShared, std::string(1, tag) + "-count", i + 1) != ERROR_SUCCESS) {
      return 21;
    }
  }
  return 0;
}

// The read end of a pipe whose write end closes once both writers have ended.
int writersDone = -1;

bool writersEnded() {
  char ignored;
  return ::read(writersDone, &ignored, 1) == 0;
}

// Reads while the writers run, until it has seen both writers finish. Each count only grows, and the
// value written before a count is always there with it; any failed read other than "not there yet"
// means a torn or lost write. A read begun after both writers ended must see all their writes: a
// reader stuck on an old view of the hive fails instead of waiting for ever.
int runReader() {
  ::fcntl(writersDone, F_SETFL, O_NONBLOCK);
  std::array<DWORD, 2> seen = {0, 0};
  while (true) {
    const bool ended = writersEnded();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kShared, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND && !ended) continue;
    if (status != ERROR_SUCCESS) return 30;
    for (int w = 0; w < 2; ++w) {
      std::string tag(1, static_cast<char>('A' + w));
      DWORD count = 0;
      DWORD size = sizeof count;
      status =
          RegQueryValueExA(key, (tag + "-count").c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
      if (status == ERROR_FILE_NOT_FOUND) continue;
      if (status != ERROR_SUCCESS) return 31;
      if (count < seen[w]) return 32;
      seen[w] = count;
      DWORD last = 0;
      size = sizeof last;
      status = RegQueryValueExA(key, (tag + "-" + std::to_string(count - 1)).c_str(), nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&last), &size);
      if (status != ERROR_SUCCESS || last != count - 1) return 33;
    }
    RegCloseKey(key);
    if (seen[0] == kWritesPerWriter && seen[1] == kWritesPerWriter) return 0;
    if (ended) return 34;
  }
}

pid_t spawn(int (*body)()) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int exitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

using RegistryProcesses = RegistryStoreTest;

void twoWritersAndAReader() {
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  writersDone = done[0];
  pid_t reader = ::fork();
  if (reader == 0) {
    ::close(done[1]);
    ::_exit(runReader());
  }
  ::close(done[0]);
  pid_t writerA = spawn([] { return runWriter('A'); });
  pid_t writerB = spawn([] { return runWriter('B'); });
  int writerAExit = writerA > 0 ? exitCode(writerA) : -1;
  int writerBExit = writerB > 0 ? exitCode(writerB) : -1;
  ::close(done[1]);  // the reader's next read begins after every write
  ASSERT_GT(reader, 0);
  EXPECT_EQ(writerAExit, 0) << "20/21: a write failed";
  EXPECT_EQ(writerBExit, 0) << "20/21: a write failed";
  EXPECT_EQ(exitCode(reader), 0) << "30/31 a read failed, 32 a count went back, 33 a value was missing, "
                                    "34 the writes were not all seen after the writers ended";

  std::optional<Key> key = Key::open(Hive::LocalMachine, kShared);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->valueNames().size(), 2 * (kWritesPerWriter + 1));
  for (char tag : {'A', 'B'}) {
    EXPECT_EQ(key->getDword(std::string(1, tag) + "-count"), kWritesPerWriter);
    for (DWORD i = 0; i < kWritesPerWriter; ++i) {
      EXPECT_EQ(key->getDword(std::string(1, tag) + "-" + std::to_string(i)), i) << tag << i;
    }
  }
}

TEST_F(RegistryProcesses, TwoWritersAndAReaderLoseAndTearNothing) {
  twoWritersAndAReader();
}

// The same while the hive file is rewritten every few writes.
TEST_F(RegistryProcesses, TwoWritersAndAReaderLoseAndTearNothingWhileTheHiveIsRewritten) {
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "2048", 1);
  twoWritersAndAReader();
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
}

// ---- qmreg ----

std::string qmregPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qmreg").string();
}

struct ToolResult {
  int exitCode;
  std::string output;
};

ToolResult qmreg(const std::string& arguments) {
  std::string command = qmregPath() + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

using Qmreg = RegistryStoreTest;

TEST_F(Qmreg, WritesWhatTheLibraryReadsAndBack) {
  struct Case {
    const char* arguments;
    int exitCode;
    const char* output;  // null: not checked
  };
  const Case cases[] = {
      {"set 'HKLM\\SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options' vrwsURL 'http://reports/'", 0, ""},
      {"set HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options perfMode -t REG_DWORD 0x10", 0, ""},
      {"set HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options loggingType -t dword -- -1", 0, ""},
      {"set HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options rptProperties -t REG_MULTI_SZ browser 'user agent'", 0,
       ""},
      {"set HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options blob -t REG_BINARY '01 ff'", 0, ""},
      {"set HKLM/SOFTWARE/Quelmar @ 'the default'", 0, ""},
      {"query -r HKLM/software/quelmar/browser\\ editor/1.0/options PERFMODE", 0, "16\n"},
      {"query HKLM/software/quelmar/browser\\ editor/1.0/options vrwsurl", 0,
       "\"vrwsURL\"=REG_SZ:\"http://reports/\"\n"},
      {"query -r HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options rptProperties", 0, "browser\nuser agent\n"},
      {"export HKLM/SOFTWARE/Quelmar", 0,
       "[HKLM\\SOFTWARE\\Quelmar]\n"
       "@=REG_SZ:\"the default\"\n"
       "\n[HKLM\\SOFTWARE\\Quelmar\\Browser Editor]\n"
       "\n[HKLM\\SOFTWARE\\Quelmar\\Browser Editor\\1.0]\n"
       "\n[HKLM\\SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options]\n"
       "\"vrwsURL\"=REG_SZ:\"http://reports/\"\n"
       "\"perfMode\"=REG_DWORD:0x00000010 (16)\n"
       "\"loggingType\"=REG_DWORD:0xffffffff (4294967295)\n"
       "\"rptProperties\"=REG_MULTI_SZ:\"browser\",\"user agent\"\n"
       "\"blob\"=REG_BINARY:01 ff\n"},
      {"query HKLM/SOFTWARE/Quelmar/Missing", 1, "qmreg: key HKLM\\SOFTWARE\\Quelmar\\Missing: not found (error 2)\n"},
      {"query HKLM/SOFTWARE/Quelmar nothing", 1, nullptr},
      {"delete HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options blob", 0, ""},
      {"delete HKLM/SOFTWARE/Quelmar/Browser\\ Editor/1.0/options blob", 1, nullptr},
      {"set HKLM/SOFTWARE/Quelmar n -t REG_DWORD 4294967296", 2, nullptr},
      {"set HKLM/SOFTWARE/Quelmar n -t REG_WORD 1", 2, nullptr},
      {"set NOHIVE/SOFTWARE n x", 2, nullptr},
      {"frobnicate HKLM/SOFTWARE", 2, nullptr},
      {"", 2, nullptr},
      {"add HKCU/Software/Quelmar/Settings", 0, ""},
      {"deletekey HKLM/SOFTWARE/Quelmar/Browser\\ Editor", 0, ""},
      {"deletekey HKLM/SOFTWARE/Quelmar/Browser\\ Editor", 1, nullptr},
  };
  for (const Case& c : cases) {
    ToolResult result = qmreg(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << "qmreg " << c.arguments << "\n" << result.output;
    if (c.output) {
      EXPECT_EQ(result.output, c.output) << "qmreg " << c.arguments;
    }
  }
  EXPECT_TRUE(Key::exists(Hive::CurrentUser, "Software\\Quelmar\\Settings"));
  EXPECT_FALSE(Key::exists(Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor"));
  EXPECT_EQ(qm::registry::readString(Hive::LocalMachine, "SOFTWARE\\Quelmar", ""), "the default");

  ::chmod(qm::registry::hiveFile(Hive::LocalMachine).c_str(), 0444);
  EXPECT_EQ(qmreg("set HKLM/SOFTWARE/Quelmar x y").exitCode, 3) << "access denied";
}

TEST_F(Qmreg, ADamagedHiveIsReportedAsDamagedByEveryCommand) {
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  std::filesystem::create_directories(root());
  const char* damaged = "QMREG 1\nK SOFTWARE\nV 1 zz x\nE\n";
  {
    FILE* file = std::fopen(hive.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(damaged, file);
    std::fclose(file);
  }
  for (const char* arguments :
       {"query HKLM/SOFTWARE", "query HKLM/SOFTWARE x", "query -r HKLM/SOFTWARE x", "set HKLM/SOFTWARE x y",
        "add HKLM/SOFTWARE/New", "delete HKLM/SOFTWARE x", "deletekey HKLM/SOFTWARE", "export HKLM/SOFTWARE"}) {
    ToolResult result = qmreg(arguments);
    EXPECT_EQ(result.exitCode, 4) << "qmreg " << arguments << "\n" << result.output;
    EXPECT_NE(result.output.find("the hive file is damaged (error 1009)"), std::string::npos)
        << "qmreg " << arguments << "\n"
        << result.output;
  }
  EXPECT_EQ(qmreg("query HKCU/Software").exitCode, 1) << "other hives are not affected";
}

// 32 writer processes, each on its own key, while another process keeps deleting and remaking a tree
// beside them: every value of every writer is there at the end.
void thirtyTwoWritersAndATreeDeleter() {
  // Each writer waits its turn behind 32 others on a loaded machine: no time-out here.
  ::setenv("QM_REGISTRY_LOCK_TIMEOUT_MS", "600000", 1);
  constexpr int kWriters = 32;
  constexpr int kValues = 20;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kValues; ++i) {
        if (qm::registry::writeDword(Hive::LocalMachine, "SOFTWARE\\W\\" + std::to_string(w), std::to_string(i),
                                     static_cast<DWORD>(i)) != ERROR_SUCCESS) {
          ::_exit(20);
        }
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  pid_t deleter = ::fork();
  if (deleter == 0) {
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char ignored;
    while (::read(stop[0], &ignored, 1) < 0) {
      if (qm::registry::writeDword(Hive::LocalMachine, "SOFTWARE\\Doomed\\a\\b", "x", 1) != ERROR_SUCCESS) ::_exit(30);
      LSTATUS status = qm::registry::deleteKeyTree(Hive::LocalMachine, "SOFTWARE\\Doomed");
      if (status != ERROR_SUCCESS) ::_exit(31);
    }
    ::_exit(0);
  }
  ASSERT_GT(deleter, 0);
  for (pid_t pid : writers) EXPECT_EQ(exitCode(pid), 0) << "20: a write failed";
  ::close(stop[1]);
  ::close(stop[0]);
  EXPECT_EQ(exitCode(deleter), 0) << "30: a write failed, 31: a delete failed";
  for (int w = 0; w < kWriters; ++w) {
    std::optional<Key> key = Key::open(Hive::LocalMachine, "SOFTWARE\\W\\" + std::to_string(w));
    ASSERT_TRUE(key) << w;
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(key->getDword(std::to_string(i)), static_cast<DWORD>(i)) << w << " " << i;
  }
  ::unsetenv("QM_REGISTRY_LOCK_TIMEOUT_MS");
}

TEST_F(RegistryProcesses, ThirtyTwoWritersAndATreeDeleterLoseNothing) {
  thirtyTwoWritersAndATreeDeleter();
}

// The same while the hive file is rewritten every few writes.
TEST_F(RegistryProcesses, ThirtyTwoWritersAndATreeDeleterLoseNothingWhileTheHiveIsRewritten) {
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "4096", 1);
  thirtyTwoWritersAndATreeDeleter();
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
}

}  // namespace
