// The shared test helpers: a temporary folder goes with everything in it, a registry store is private
// while it lives, and a wait ends when its condition holds or its time is up.
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolderTest, IsNewAndPrivateAndGoesWithEverythingInIt) {
  std::string path;
  {
    TempFolder folder("qm-support");
    path = folder.path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::path(path).filename().string().rfind("qm-support-", 0), 0u) << path;
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.file("a.txt"), path + "/a.txt");
    fs::create_directories(folder.file("sub/deeper"));
    std::ofstream(folder.file("sub/deeper/b.txt")) << "b";
    fs::permissions(folder.file("sub"), fs::perms::owner_read | fs::perms::owner_exec);  // locked
    TempFolder other("qm-support");
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(RegistryStoreTest, PointsTheStoreAtItsOwnFolderAndPutsThePreviousRootBack) {
  ASSERT_EQ(::setenv("QM_REGISTRY_ROOT", "/before", 1), 0);
  std::string folder;
  {
    RegistryStore store("qm-support", "registry");
    folder = store.folder().path();
    EXPECT_EQ(store.root(), folder + "/registry");
    EXPECT_TRUE(fs::is_directory(store.root()));
    ASSERT_NE(std::getenv("QM_REGISTRY_ROOT"), nullptr);
    EXPECT_EQ(std::string(std::getenv("QM_REGISTRY_ROOT")), store.root());
  }
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_NE(std::getenv("QM_REGISTRY_ROOT"), nullptr);
  EXPECT_EQ(std::string(std::getenv("QM_REGISTRY_ROOT")), "/before");

  ASSERT_EQ(::unsetenv("QM_REGISTRY_ROOT"), 0);
  {
    RegistryStore store;
    EXPECT_EQ(store.root(), store.folder().path());
    ASSERT_NE(std::getenv("QM_REGISTRY_ROOT"), nullptr);
    EXPECT_EQ(std::string(std::getenv("QM_REGISTRY_ROOT")), store.root());
  }
  EXPECT_EQ(std::getenv("QM_REGISTRY_ROOT"), nullptr);
}

TEST(WaitForTest, EndsWhenTheConditionHoldsOrTheTimeIsUp) {
  int asked = 0;
  EXPECT_TRUE(WaitFor([&] { return ++asked == 3; }, std::chrono::seconds(60), std::chrono::milliseconds(1)));
  EXPECT_EQ(asked, 3);
  asked = 0;
  EXPECT_FALSE(WaitFor([&] { return ++asked < 0; }, std::chrono::milliseconds(20), std::chrono::milliseconds(1)));
  EXPECT_GT(asked, 1);
}

}  // namespace
}  // namespace qm::testing
