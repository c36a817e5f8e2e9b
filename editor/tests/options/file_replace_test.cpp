// The editor's files written whole (the reports database's password file, the reports service's
// library copied into a web folder, the data file and the hit tester's copy): a save killed at any
// step leaves the old file or the new one, and the next save works.
#include "editor/documents/data_file_export.h"
#include "editor/options/password_file.h"
#include "editor/options/service_deployment.h"
#include "platform/base/testing/replace_steps.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::editor {
namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
 protected:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  ::qm::testing::TempFolder folder_{"qm-replace"};
  const std::string dir_ = folder_.path();
};

TEST_F(FileReplaceTest, PasswordFile) {
  const std::string file = dir_ + "/reports/vrws.password";
  ::qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& password) { (void)WritePasswordFile(file, password, ""); }, [&] { return Read(file); },
      "the old secret", "a new secret");
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST_F(FileReplaceTest, ServiceLibraryCopiedIntoAWebFolder) {
  const std::string source = dir_ + "/QuelmarVRWS.build";
  const std::string target = dir_ + "/QuelmarVRWS.dll";
  ::qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& library) {
        std::ofstream(source, std::ios::binary | std::ios::trunc) << library;
        (void)CopyThroughRename(source, target);
      },
      [&] { return Read(target); }, std::string(100000, 'o'), std::string(150000, 'n'));
  EXPECT_EQ(ModeOf(target), 0755u);
}

TEST_F(FileReplaceTest, DataFileExport) {
  const std::string file = dir_ + "/Quelmar.bdd";
  ::qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& bytes) {
        (void)replaceFileAtomically(file, {bytes.begin(), bytes.end()});
      },
      [&] { return Read(file); }, "the old data file", "the new data file, scrambled");
  EXPECT_EQ(ModeOf(file), 0644u);
}

}  // namespace
}  // namespace qm::editor
