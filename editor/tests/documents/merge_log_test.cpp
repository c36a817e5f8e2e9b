// The merge log: the twelve records byte for byte, and the pending log's append to the merge file,
// including a merge file that refuses the append.
#include "editor/documents/merge_log.h"

#include "platform/testing/temp_folder.h"
#include "editor/messages.h"
#include "editor/tests/other_user.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace qm::editor {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(MergeRecords, EveryCodeByteExact) {
  const std::string t = "12/14/2026 3:04:05 PM";
  FilterRow ua{"Platform", "*windows nt 6.1*", "Windows 7", 70, 123, 0, ""};
  FilterRow cookie{"Cookies", "*", "True", 5, 77, 1, "session"};
  struct Case {
    MergeRecord record;
    const char* line;
  };
  const Case cases[] = {
      {merge::folderCreated("Modern1234567", "DefaultBrowser", "Modern Browsers", "foldersel", t),
       "1,\"Modern1234567\",\"DefaultBrowser\",\"Modern Browsers\",\"foldersel\",\"12/14/2026 3:04:05 PM\"\r\n"},
      {merge::descriptionChanged("ie1234567", "Internet \"Explorer\"", t),
       "2,\"ie1234567\",\"\",\"Internet \"Explorer\"\",\"\",\"12/14/2026 3:04:05 PM\"\r\n"},
      {merge::templateDeleted("ie1234567"), "3,\"ie1234567\",\"\",\"\",\"\",\"\"\r\n"},
      {merge::templateAdded("chrome7654321", "Modern1234567", "Chrome", "*chrome/*", t),
       "4,\"chrome7654321\",\"Modern1234567\",\"Chrome\",\"*chrome/*\",\"12/14/2026 3:04:05 PM\"\r\n"},
      {merge::userAgentSet("chrome7654321", "*chrome/1*", t),
       "5,\"chrome7654321\",\"\",\"*chrome/1*\",\"\",\"12/14/2026 3:04:05 PM\"\r\n"},
      {merge::propertyAdded("HasWidgets", "chrome7654321", "Boolean", "False", "True"),
       "6,\"HasWidgets\",\"chrome7654321\",\"Boolean\",\"False\",\"True\"\r\n"},
      {merge::propertyRenamed("HasWidgets", "Widgets"), "7,\"HasWidgets\",\"Widgets\",\"\",\"\",\"\"\r\n"},
      {merge::valueChanged("chrome7654321", "Widgets", "R&D", true, t),
       "8,\"chrome7654321\",\"Widgets\",\"R&D\",\"children\",\"12/14/2026 3:04:05 PM\"\r\n"},
      {merge::valueChanged("chrome7654321", "Widgets", "", false, t),
       "8,\"chrome7654321\",\"Widgets\",\"\",\"\",\"12/14/2026 3:04:05 PM\"\r\n"},
      {merge::propertyRemoved("Widgets"), "9,\"Widgets\",\"\",\"\",\"\",\"\"\r\n"},
      {merge::filterAdded(ua), "10,123,\"Platform\",\"*windows nt 6.1*\",\"Windows 7\",\"70\"\r\n"},
      {merge::filterChanged(cookie), "11,77,\"Cookies\",\"*\",\"True|1|session\",\"5\"\r\n"},
      {merge::filterRemoved(-5), "12,-5,\"\",\"\",\"\",\"\"\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatMergeRecord(c.record), c.line) << c.line;
}

class PendingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("merge_log");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "install");
    fs::create_directories(dir_ / "defs");
  }
  void TearDown() override {
    fs::permissions(dir_ / "defs", fs::perms::owner_all, fs::perm_options::add);
    temp_.reset();
  }
  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
  ui::ScopedScriptedUi ui_;
};

TEST_F(PendingLogTest, SaveAppendsAndRestartsEmpty) {
  const std::string mrg = (dir_ / "defs" / "main.mrg").string();
  { std::ofstream(mrg, std::ios::binary) << "old\r\n"; }
  PendingMergeLog log;
  ASSERT_TRUE(log.Start((dir_ / "install").string()));
  EXPECT_EQ(log.Path(), (dir_ / "install" / "merge.tmp").string());
  ASSERT_TRUE(log.Write(merge::templateDeleted("a")));
  ASSERT_TRUE(log.Write(merge::propertyRemoved("p")));
  EXPECT_EQ(ReadAll(log.Path()), "3,\"a\",\"\",\"\",\"\",\"\"\r\n9,\"p\",\"\",\"\",\"\",\"\"\r\n");
  ASSERT_TRUE(log.AppendTo(mrg));
  EXPECT_EQ(ReadAll(mrg), "old\r\n3,\"a\",\"\",\"\",\"\",\"\"\r\n9,\"p\",\"\",\"\",\"\",\"\"\r\n");
  EXPECT_EQ(ReadAll(log.Path()), "");
  // A second save with no edit between appends nothing.
  ASSERT_TRUE(log.AppendTo(mrg));
  EXPECT_EQ(ReadAll(mrg), "old\r\n3,\"a\",\"\",\"\",\"\",\"\"\r\n9,\"p\",\"\",\"\",\"\",\"\"\r\n");
  ASSERT_TRUE(log.Write(merge::propertyRenamed("x", "y")));
  ASSERT_TRUE(log.AppendTo(mrg));
  EXPECT_EQ(ReadAll(mrg),
            "old\r\n3,\"a\",\"\",\"\",\"\",\"\"\r\n9,\"p\",\"\",\"\",\"\",\"\"\r\n7,\"x\",\"y\",\"\",\"\",\"\"\r\n");
  EXPECT_TRUE(ui_->Calls().empty());
  // The log goes with its session; closing without a save leaves the merge file alone.
  ASSERT_TRUE(log.Write(merge::templateDeleted("b")));
  const std::string before = ReadAll(mrg);
  log.End();
  EXPECT_FALSE(fs::exists(dir_ / "install" / "merge.tmp"));
  EXPECT_EQ(ReadAll(mrg), before);
}

TEST_F(PendingLogTest, MissingMergeFileIsCreated) {
  const std::string mrg = (dir_ / "defs" / "new.mrg").string();
  PendingMergeLog log;
  ASSERT_TRUE(log.Start((dir_ / "install").string()));
  ASSERT_TRUE(log.Write(merge::templateDeleted("a")));
  ASSERT_TRUE(log.AppendTo(mrg));
  EXPECT_EQ(ReadAll(mrg), "3,\"a\",\"\",\"\",\"\",\"\"\r\n");
}

TEST_F(PendingLogTest, RefusedAppendKeepsTheRecordsForTheNextSave) {
  const std::string mrg = (dir_ / "defs" / "main.mrg").string();
  { std::ofstream(mrg, std::ios::binary) << "old\r\n"; }
  fs::permissions(mrg, fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
  fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(dir_ / "defs", fs::perms::others_exec, fs::perm_options::add);
  PendingMergeLog log;
  ASSERT_TRUE(log.Start((dir_ / "install").string()));
  ASSERT_TRUE(log.Write(merge::templateDeleted("a")));
  // File modes do not bind root: as root, the save runs in a child that gave its rights up (the
  // pending log is the same open file in both).
  auto refusedSave = [&] {
    if (log.AppendTo(mrg)) return 1;
    const auto boxes = ui_->CallsOf(ui::UiCallKind::MessageBox);
    if (boxes.size() != 1u) return 2;
    const ui::MessageBoxRequest expected = Message(MessageId::MergeSaveFailed, {"70", "Permission denied"});
    if (boxes[0].message.title != "Error during merge save" || boxes[0].message.title != expected.title) return 3;
    if (boxes[0].message.text != "Error #70 occured while saving your merge data.\r\nPermission denied") return 4;
    if (boxes[0].message.icon != ui::Icon::Error) return 5;
    return 0;
  };
  EXPECT_EQ(testing::AsOtherUser(refusedSave), 0) << "1: appended, 2: no single box, 3: title, 4: text, 5: icon";
  EXPECT_EQ(ReadAll(mrg), "old\r\n");
  EXPECT_EQ(ReadAll(log.Path()), "3,\"a\",\"\",\"\",\"\",\"\"\r\n") << "the records stay pending";

  ASSERT_TRUE(log.Write(merge::templateDeleted("b")));
  fs::permissions(mrg, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(log.AppendTo(mrg));
  EXPECT_EQ(ReadAll(mrg), "old\r\n3,\"a\",\"\",\"\",\"\",\"\"\r\n3,\"b\",\"\",\"\",\"\",\"\"\r\n");
}

// The same for a merge file that cannot be opened at all (a folder stands in its place), which binds
// root as well.
TEST_F(PendingLogTest, UnopenableMergeFileKeepsTheRecordsForTheNextSave) {
  const fs::path mrg = dir_ / "defs" / "main.mrg";
  fs::create_directories(mrg);
  PendingMergeLog log;
  ASSERT_TRUE(log.Start((dir_ / "install").string()));
  ASSERT_TRUE(log.Write(merge::templateDeleted("a")));
  EXPECT_FALSE(log.AppendTo(mrg.string()));
  const auto boxes = ui_->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.title, "Error during merge save");
  EXPECT_EQ(boxes[0].message.text, "Error #75 occured while saving your merge data.\r\nPath/File access error");
  EXPECT_EQ(ReadAll(log.Path()), "3,\"a\",\"\",\"\",\"\",\"\"\r\n");

  fs::remove(mrg);
  ASSERT_TRUE(log.Write(merge::templateDeleted("b")));
  ASSERT_TRUE(log.AppendTo(mrg.string()));
  EXPECT_EQ(ReadAll(mrg), "3,\"a\",\"\",\"\",\"\",\"\"\r\n3,\"b\",\"\",\"\",\"\",\"\"\r\n");
}

TEST_F(PendingLogTest, PendingLogIsNotOpenedThroughALink) {
  const fs::path target = dir_ / "elsewhere.txt";
  { std::ofstream(target, std::ios::binary) << "keep"; }
  fs::create_symlink(target, dir_ / "install" / "merge.tmp");
  PendingMergeLog log;
  EXPECT_FALSE(log.Start((dir_ / "install").string()));
  EXPECT_EQ(ReadAll(target), "keep");
}

}  // namespace
}  // namespace qm::editor
