// Who may write a hive and how it stays theirs: mode, owner and group kept across writes by root and
// by the owner, a lock nobody else can hold, the lock time-out, symbolic links, hostile files (too
// deep) and the access rights the Win32 functions demand. The second user is "nobody" (65534), so
// those tests need root.
#include "platform/registry/internal/hive_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <cstdio>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qm::registry::Hive;
using qm::registry::detail::ERROR_BADDB;
using qm::registry::detail::ERROR_TIMEOUT;

constexpr const char kOptions[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as the user nobody; its exit code (10: could not switch user).
int asNobody(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct FileState {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RegistryOwnership : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  }
  void TearDown() override {
    ::unsetenv("QM_REGISTRY_FILE_MODE");
    RegistryStoreTest::TearDown();
  }
};

TEST_F(RegistryOwnership, WritesByRootKeepTheServiceUsersHive) {
  // The service's user owns the registry folder and makes the hive itself.
  ASSERT_EQ(::chown(root().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(asNobody([] {
              return qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1) == ERROR_SUCCESS ? 0 : 11;
            }),
            0);
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  EXPECT_EQ(stateOf(hive), (FileState{kNobody, kNobody, 0600})) << "new hives are for their owner only";
  EXPECT_EQ(stateOf(hive + ".lock"), (FileState{kNobody, kNobody, 0600}));

  // An administrator widens the mode, then writes as root: owner, group and mode stay.
  ASSERT_EQ(::chmod(hive.c_str(), 0640), 0);
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 2), ERROR_SUCCESS);
  EXPECT_EQ(stateOf(hive), (FileState{kNobody, kNobody, 0640}));
  EXPECT_EQ(stateOf(hive + ".lock"), (FileState{kNobody, kNobody, 0600}));

  // A hive root makes for the first time in that folder also goes to the HKLM hive's owner.
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "CLSID", "x", "y"), ERROR_SUCCESS);
  EXPECT_EQ(stateOf(qm::registry::hiveFile(Hive::ClassesRoot)), (FileState{kNobody, kNobody, 0600}));

  // And the owner can still write both afterwards.
  EXPECT_EQ(asNobody([] {
              if (qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 3) != ERROR_SUCCESS) return 11;
              if (qm::registry::writeString(Hive::ClassesRoot, "CLSID", "x", "z") != ERROR_SUCCESS) return 12;
              return 0;
            }),
            0)
      << "11/12: the owner lost the right to write";
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 3u);
  EXPECT_EQ(stateOf(hive), (FileState{kNobody, kNobody, 0640}));
}

// Writes go to the journal beside the hive and the hive file is rewritten whenever the journal
// outgrows it (here every few writes): both files stay the service user's, with the mode given.
TEST_F(RegistryOwnership, TheJournalAndEveryRewriteKeepOwnerAndMode) {
  ASSERT_EQ(::chown(root().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(asNobody([] {
              return qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1) == ERROR_SUCCESS ? 0 : 11;
            }),
            0);
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  EXPECT_EQ(stateOf(hive + ".log"), (FileState{kNobody, kNobody, 0600}));
  ASSERT_EQ(::chmod(hive.c_str(), 0640), 0);
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "1024", 1);
  int rewrites = 0;
  struct stat before {};
  ASSERT_EQ(::stat(hive.c_str(), &before), 0);
  for (DWORD i = 0; i < 60; ++i) {
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "root" + std::to_string(i), i), ERROR_SUCCESS);
    struct stat now {};
    ASSERT_EQ(::stat(hive.c_str(), &now), 0);
    if (now.st_ino != before.st_ino) ++rewrites;
    before = now;
    ASSERT_EQ(stateOf(hive), (FileState{kNobody, kNobody, 0640})) << i;
    ASSERT_EQ(stateOf(hive + ".log"), (FileState{kNobody, kNobody, 0640})) << i;
  }
  EXPECT_GE(rewrites, 2);
  EXPECT_EQ(stateOf(hive + ".lock"), (FileState{kNobody, kNobody, 0600}));
  EXPECT_EQ(asNobody([] {
              if (qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 2) != ERROR_SUCCESS) return 11;
              for (DWORD i = 0; i < 60; ++i) {
                if (qm::registry::readDword(Hive::LocalMachine, kOptions, "root" + std::to_string(i)) != i) return 12;
              }
              return 0;
            }),
            0)
      << "11: the owner lost the right to write, 12: a value written by root is missing";
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
}

TEST_F(RegistryOwnership, TheModeOfNewHivesCanBeConfigured) {
  ::setenv("QM_REGISTRY_FILE_MODE", "0644", 1);
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  EXPECT_EQ(stateOf(qm::registry::hiveFile(Hive::LocalMachine)).mode, 0644u);
  EXPECT_EQ(asNobody([] { return qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode") == 1u ? 0 : 11; }),
            0)
      << "others read a hive made readable";
}

TEST_F(RegistryOwnership, NoOtherUserCanHoldTheLock) {
  ::setenv("QM_REGISTRY_FILE_MODE", "0644", 1);  // the hive itself readable by all: the worst case
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  ::setenv("QM_REGISTRY_LOCK_TIMEOUT_MS", "3000", 1);

  // nobody takes what it can: a lock on the hive file itself; the lock file it cannot open.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    char result = 'h';
    int fd = ::open(hive.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) result = 'x';
    for (int flags : {O_RDONLY, O_RDWR}) {
      if (::open((hive + ".lock").c_str(), flags) >= 0) result = 'L';
    }
    if (::open((hive + ".lock").c_str(), O_RDWR | O_CREAT, 0666) >= 0) result = 'L';
    (void)!::write(ready[1], &result, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char result = 0;
  ASSERT_EQ(::read(ready[0], &result, 1), 1);
  EXPECT_EQ(result, 'h') << "x: could not lock the hive file; L: opened the lock file";
  EXPECT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 2), ERROR_SUCCESS)
      << "a lock by another user held the writer up";
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 2u);
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  ::unsetenv("QM_REGISTRY_LOCK_TIMEOUT_MS");
}

using RegistryLocking = RegistryStoreTest;

TEST_F(RegistryLocking, AWriterGivesUpAtTheTimeOutWithAClearError) {
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 1), ERROR_SUCCESS);
  const std::string lock = qm::registry::hiveFile(Hive::LocalMachine) + ".lock";
  int fd = ::open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a writer of this user that hangs
  ::setenv("QM_REGISTRY_LOCK_TIMEOUT_MS", "200", 1);
  EXPECT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 2), ERROR_TIMEOUT);
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 1u) << "readers never wait";
  ::close(fd);
  EXPECT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 2), ERROR_SUCCESS);
  ::unsetenv("QM_REGISTRY_LOCK_TIMEOUT_MS");
}

TEST_F(RegistryLocking, ASymlinkedHiveIsWrittenWhereItPoints) {
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  std::filesystem::create_directories(root() + "/elsewhere");
  const std::string target = root() + "/elsewhere/machine.hive";
  std::ofstream(target) << "QMREG 1\nK \nE\n";
  ::chmod(target.c_str(), 0640);
  ASSERT_EQ(::symlink("elsewhere/machine.hive", hive.c_str()), 0);
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kOptions, "perfMode", 7), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::lstat(hive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  // The write is in the target's journal (or, after a rewrite, in the target itself), none beside the link.
  EXPECT_NE((readAll(target) + readAll(target + ".log")).find("perfMode"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(hive + ".log"));
  EXPECT_EQ(stateOf(target).mode, 0640u);
  EXPECT_EQ(stateOf(target + ".log").mode, 0640u) << "the journal follows the hive file's mode";
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, kOptions, "perfMode"), 7u);
}

using RegistryDepth = RegistryStoreTest;

// "K " lines naming a key `depth` levels deep.
std::string deepHive(std::size_t depth) {
  std::string text = "QMREG 1\nK \nK ";
  for (std::size_t i = 0; i < depth; ++i) text += i ? "\\k" : "k";
  return text + "\nV 4 01000000 x\nE\n";
}

TEST_F(RegistryDepth, HivesDeeperThanTheLimitAreDamaged) {
  const std::string hive = qm::registry::hiveFile(Hive::LocalMachine);
  std::filesystem::create_directories(root());
  struct Case {
    std::size_t depth;
    LSTATUS expected;
  };
  for (Case c : {Case{512, ERROR_SUCCESS}, Case{513, ERROR_BADDB}, Case{50000, ERROR_BADDB}}) {
    const std::string text = deepHive(c.depth);
    std::ofstream(hive, std::ios::trunc) << text;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), c.expected) << c.depth;
    if (key) RegCloseKey(key);
    EXPECT_EQ(qm::registry::writeString(Hive::LocalMachine, "SOFTWARE", "x", "y"), c.expected) << c.depth;
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_EQ(readAll(hive), text) << "a damaged hive stays as it is";
    }
  }
}

TEST_F(RegistryDepth, KeysDeeperThanTheLimitAreNotMade) {
  std::string path;
  for (int i = 0; i < 512; ++i) path += i ? "\\k" : "k";
  EXPECT_EQ(qm::registry::writeDword(Hive::LocalMachine, path, "x", 1), ERROR_SUCCESS);
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, path, "x"), 1u);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (path + "\\k").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key, nullptr);
}

using RegistryRights = RegistryStoreTest;

// What RegSetKeyValue and RegDeleteTree demand of their handle, as documented: RegSetKeyValue needs
// KEY_SET_VALUE; RegDeleteTree needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE, and
// KEY_SET_VALUE too when the key has values.
TEST_F(RegistryRights, SetKeyValueAndDeleteTreeCheckTheHandlesRights) {
  constexpr REGSAM kTreeRights = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  struct Case {
    const char* what;
    REGSAM access;
    bool withValues;  // the key the handle names has a value
    LSTATUS setKeyValue;
    LSTATUS setSubKeyValue;
    LSTATUS deleteTree;
  };
  const Case cases[] = {
      {"read only", KEY_READ, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"set value only", KEY_SET_VALUE, false, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"tree rights, no values", kTreeRights, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"tree rights, with values", kTreeRights, true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"tree rights and set, with values", kTreeRights | KEY_SET_VALUE, true, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_SUCCESS},
      {"no DELETE", KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE, false, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED},
      {"all access", KEY_ALL_ACCESS, true, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  const DWORD one = 1;
  for (const Case& c : cases) {
    ASSERT_EQ(qm::registry::deleteKeyTree(Hive::LocalMachine, "SOFTWARE"),
              c.what == cases[0].what ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, "SOFTWARE\\T\\child", "v", 1), ERROR_SUCCESS);
    if (c.withValues) {
      ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, "SOFTWARE\\T", "v", 1), ERROR_SUCCESS);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, c.access, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeyValueA(key, nullptr, "w", REG_DWORD, &one, 4), c.setKeyValue) << c.what;
    EXPECT_EQ(RegSetKeyValueA(key, "made\\here", "w", REG_DWORD, &one, 4), c.setSubKeyValue) << c.what;
    EXPECT_EQ(qm::registry::Key::exists(Hive::LocalMachine, "SOFTWARE\\T\\made\\here"),
              c.setSubKeyValue == ERROR_SUCCESS)
        << c.what << ": the subkey is made only when the value may be set";
    // Setting a value may have given the key values; deletion is asked of the state before.
    if (!c.withValues) {
      qm::registry::Key::create(Hive::LocalMachine, "SOFTWARE\\T")->deleteValue("w");
    }
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), c.deleteTree) << c.what;
    EXPECT_EQ(qm::registry::Key::exists(Hive::LocalMachine, "SOFTWARE\\T\\child"), c.deleteTree != ERROR_SUCCESS)
        << c.what;
    RegCloseKey(key);
  }
}

TEST_F(RegistryRights, AnEmptyMultiStringReadsAsTwoNuls) {
  ASSERT_EQ(qm::registry::Key::create(Hive::LocalMachine, kOptions)->setMultiString("list", {}), ERROR_SUCCESS);
  BYTE data[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  DWORD size = sizeof data;
  DWORD type = 0;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kOptions, "list", RRF_RT_REG_MULTI_SZ, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 0);
  // A value stored as a single NUL by another writer reads the same way.
  ASSERT_EQ(
      qm::registry::Key::create(Hive::LocalMachine, kOptions)->setValue("one", qm::registry::Value{REG_MULTI_SZ, {0}}),
      ERROR_SUCCESS);
  size = sizeof data;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kOptions, "one", RRF_RT_REG_MULTI_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(qm::registry::Key::create(Hive::LocalMachine, kOptions)->getMultiString("list"),
            std::vector<std::string>{});
}

TEST_F(RegistryRights, AHandleToADeletedKeyStaysDeadWhenTheKeyIsMadeAgain) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Temp", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  // Another process deletes the key and makes one of the same name.
  pid_t child = ::fork();
  if (child == 0) {
    if (qm::registry::deleteKeyTree(Hive::LocalMachine, "SOFTWARE\\Temp") != ERROR_SUCCESS) ::_exit(1);
    ::_exit(qm::registry::writeDword(Hive::LocalMachine, "SOFTWARE\\Temp", "fresh", 1) == ERROR_SUCCESS ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const DWORD one = 1;
  DWORD size = sizeof one;
  EXPECT_EQ(RegQueryValueExA(key, "fresh", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(key, "stale", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(key, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(qm::registry::readDword(Hive::LocalMachine, "SOFTWARE\\Temp", "fresh"), 1u) << "the new key is untouched";
  EXPECT_FALSE(qm::registry::readDword(Hive::LocalMachine, "SOFTWARE\\Temp", "stale"));
  EXPECT_FALSE(qm::registry::Key::exists(Hive::LocalMachine, "SOFTWARE\\Temp\\sub"));
  RegCloseKey(key);
  // A handle opened on the new key works.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Temp", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "stale", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
