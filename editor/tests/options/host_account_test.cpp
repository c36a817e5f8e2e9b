// Whether the web host's account may write a log file or in a folder, asked as the editor asks before it
// stores a log path: the answer must be the one the host meets when it opens the file, for the superuser
// as for any other account.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/options/host_account.h"
#include "platform/testing/temp_folder.h"

namespace qm::editor {
namespace {

class HostAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs the superuser";
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    root_ = *FindHostAccount("root");
    std::optional<HostAccount> nobody = FindHostAccount("nobody");
    if (!nobody) GTEST_SKIP() << "no account \"nobody\"";
    nobody_ = *nobody;
  }

  std::string Make(const std::string& name, mode_t mode, bool file = false) {
    const std::string path = folder_.file(name);
    if (file) {
      std::ofstream(path) << "x";
    } else {
      std::filesystem::create_directories(path);
    }
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  qm::testing::TempFolder folder_{"qm-host-account"};
  HostAccount root_, nobody_;
};

TEST_F(HostAccountTest, TheAnswerIsTheOneTheHostMeets) {
  const std::string open = Make("open", 01777);
  const std::string closed = Make("closed", 0755);
  const std::string kept = Make("open/kept.log", 0666, true);
  const std::string own = Make("open/own.log", 0644, true);
  // A folder others may write, under one they may not pass through: its mode bits say yes.
  Make("hidden", 0700);
  const std::string behind = Make("hidden/open", 0777);
  struct Case {
    const char* what;
    const HostAccount* account;
    std::string file;
    bool mayAppend;
  } cases[] = {
      {"a new file in a folder others may write", &nobody_, open + "/ua.log", true},
      {"an existing file others may write", &nobody_, kept, true},
      {"an existing file only its owner may write", &nobody_, own, false},
      {"a folder only its owner may write", &nobody_, closed + "/ua.log", false},
      {"a folder behind one the account cannot pass", &nobody_, behind + "/ua.log", false},
      {"the superuser in a folder of its own", &root_, closed + "/ua.log", true},
      {"the superuser and a file of the kernel's", &root_, "/proc/version", false},
      {"the superuser and a new file among the kernel's", &root_, "/proc/ua.log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AccountMayAppendTo(*c.account, c.file), c.mayAppend);
  }
  EXPECT_FALSE(std::filesystem::exists(open + "/ua.log")) << "the attempt leaves no file behind";
  EXPECT_FALSE(std::filesystem::exists(closed + "/ua.log"));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(open, ec))
    EXPECT_NE(e.path().filename().string().rfind(".qm-write-check", 0), 0u) << e.path();
}

// A read-only mount: its mode bits allow everything, and every open for writing fails.
TEST_F(HostAccountTest, AReadOnlyMountIsNoPlaceForALog) {
  const std::string mountPoint = Make("readonly", 0777);
  // A mount namespace of this process's own: the mount goes with the process, whatever happens.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "mode=1777") != 0)
    GTEST_SKIP() << "no mounts here";
  std::ofstream(mountPoint + "/kept.log") << "x";
  ASSERT_EQ(::chmod((mountPoint + "/kept.log").c_str(), 0666), 0);
  EXPECT_TRUE(AccountMayAppendTo(root_, mountPoint + "/kept.log")) << "writable while the mount is";
  EXPECT_TRUE(AccountMayAppendTo(nobody_, mountPoint + "/new.log"));
  ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  for (const HostAccount* account : {&root_, &nobody_}) {
    SCOPED_TRACE(account->name);
    EXPECT_FALSE(AccountMayAppendTo(*account, mountPoint + "/kept.log"));
    EXPECT_FALSE(AccountMayAppendTo(*account, mountPoint + "/new.log"));
    EXPECT_FALSE(AccountMayWriteIn(*account, mountPoint));
  }
  ::umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace qm::editor
