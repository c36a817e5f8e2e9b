// The file prompt and the export of a format to a text file, with the scripted UI services playing
// the user.
#include "objdb/views/models/file_prompt.h"

#include "objdb/engine/tests/model_fixture.h"
#include "platform/ui/scripted_ui_services.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::objdb::views {
namespace {

namespace fs = std::filesystem;
using ui::ScopedScriptedUi;
using ui::UiCallKind;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory block holding `bytes` (the NUL included when given), as GetFormatText makes them.
HGLOBAL BlockOf(const std::string& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

using ::qm::testing::TempFolder;

TEST(PromptFileName, CallersPromptsAsTheLibraryMakesThem) {
  struct Case {
    const char* initial;
    UINT title;
    DWORD extra;
    BOOL open;
    const char* expectedTitle;
    UiCallKind kind;
    DWORD expectedFlags;
    const char* expectedExtension;
  };
  const Case cases[] = {
      {"*.dsl;*.dtl", kIdsOpenFile, kPromptOpenFlags, TRUE, "Open", UiCallKind::PromptOpenFile, 0x1006, "dtl"},
      {"*.dll", kIdsOpenFile, kPromptOpenFlags, TRUE, "Open", UiCallKind::PromptOpenFile, 0x1006, "dtl"},
      {"*.txt", kIdsSaveFile, kPromptSaveFlags, FALSE, "Save As", UiCallKind::PromptSaveFile, 0x806, "txt"},
  };
  for (const Case& c : cases) {
    ScopedScriptedUi ui;
    ui->fileAnswers = {std::string("/data/chosen")};
    std::string name = c.initial;
    EXPECT_EQ(PromptFileName(&name, c.title, c.extra, c.open), 1) << c.initial;
    ASSERT_EQ(ui->Calls().size(), 1u);
    const ui::UiCall& call = ui->Calls()[0];
    EXPECT_EQ(call.kind, c.kind) << c.initial;
    EXPECT_EQ(call.prompt.title, c.expectedTitle);
    EXPECT_EQ(call.prompt.initialName, c.initial);
    EXPECT_EQ(call.prompt.flags, c.expectedFlags) << c.initial;
    EXPECT_EQ(call.prompt.defaultExtension, c.expectedExtension) << c.initial;
    // The same four filters for every caller, in this order.
    ASSERT_EQ(call.prompt.filters.size(), 4u);
    const std::pair<const char*, const char*> filters[] = {{"Common Files (*.dtl;*.dtx)", "*.dtl;*.dtx"},
                                                           {"Binary Files (*.dtl)", "*.dtl"},
                                                           {"Text Files (*.dtx)", "*.dtx"},
                                                           {"All Files (*.*)", "*.*"}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(call.prompt.filters[i].text, filters[i].first);
      EXPECT_EQ(call.prompt.filters[i].pattern, filters[i].second);
    }
    // A name typed without an extension gets the default one.
    EXPECT_EQ(name, std::string("/data/chosen.") + c.expectedExtension);
  }
}

TEST(PromptFileName, CancelAnswersZeroAndKeepsTheName) {
  ScopedScriptedUi ui;
  std::string name = "*.dll";
  EXPECT_EQ(PromptFileName(&name, kIdsOpenFile, kPromptOpenFlags, TRUE), 0);
  EXPECT_EQ(name, "*.dll");
}

class FormatText : public engine::testing::ModelTest {};

TEST_F(FormatText, BlockHoldsTheTextAndOneNul) {
  auto type = AddObject("Browser");
  auto integer = AddInt("Integer");
  ASSERT_TRUE(type && integer);
  ASSERT_EQ(AddProperty(type.Get(), "MajorVersion", integer.Get()), S_OK);
  HGLOBAL block = GetFormatText(type->GetType(), "Browser", CF_TEXT);
  ASSERT_NE(block, nullptr);
  const char* bytes = static_cast<const char*>(GlobalLock(block));
  const std::string text(bytes, strnlen(bytes, GlobalSize(block)));
  GlobalUnlock(block);
  // The text form names the type's property, and the block ends with the NUL that was added.
  EXPECT_NE(text.find("MajorVersion"), std::string::npos) << text;
  ASSERT_GT(GlobalSize(block), text.size());
  EXPECT_EQ(bytes[text.size()], '\0');

  // A format the object does not produce: only the NUL.
  HGLOBAL empty = GetFormatText(type->GetType(), "Browser", CF_BITMAP);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(static_cast<const char*>(GlobalLock(empty))[0], '\0');
  GlobalUnlock(empty);
  GlobalFree(empty);
  GlobalFree(block);
}

TEST_F(FormatText, WithoutDataObjectNoBlock) {
  engine::testing::CodeSink plain;
  EXPECT_EQ(GetFormatText(&plain, "Root", CF_TEXT), nullptr);
  EXPECT_EQ(GetFormatText(nullptr, "Root", CF_TEXT), nullptr);
}

TEST(SaveTextToFile, WritesTheTextAsGivenWithoutTheNul) {
  TempFolder folder("ovview");
  ScopedScriptedUi ui;
  // Typed without an extension: the text prompt adds ".txt".
  ui->fileAnswers = {folder.file("export")};
  const std::string text = "Begin Type\nName = \"A\"\r\nEnd Type\n";
  HGLOBAL block = BlockOf(text + std::string(1, '\0'));
  EXPECT_EQ(SaveTextToFile(block), 1);
  EXPECT_EQ(ReadFile(folder.file("export.txt")), text);
  EXPECT_TRUE(ui->CallsOf(UiCallKind::MessageBox).empty());
  // The block stays the caller's.
  EXPECT_NE(GlobalLock(block), nullptr);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST(SaveTextToFile, CancelWritesNothingAndAnswersOne) {
  ScopedScriptedUi ui;
  HGLOBAL block = BlockOf(std::string("x\0", 2));
  EXPECT_EQ(SaveTextToFile(block), 1);
  EXPECT_EQ(ui->CallsOf(UiCallKind::PromptSaveFile).size(), 1u);
  EXPECT_TRUE(ui->CallsOf(UiCallKind::MessageBox).empty());
  GlobalFree(block);
}

// Saving into a folder the user may not write: a message naming the file and the reason, failure,
// and no file. Root may write anywhere, so as root the save runs in a child as the user nobody.
TEST(SaveTextToFile, ReadOnlyFolderShowsTheFileAndWritesNothing) {
  TempFolder folder("ovview");
  // Others may pass through, for the child that saves as the user nobody.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path locked = folder.file("locked");
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path target = locked / "out.txt";
  auto attempt = [&]() -> int {
    ScopedScriptedUi ui;
    ui->fileAnswers = {target.string()};
    HGLOBAL block = BlockOf(std::string("text\0", 5));
    const BOOL saved = SaveTextToFile(block);
    GlobalFree(block);
    if (saved != 0) return 10;
    const auto boxes = ui->CallsOf(UiCallKind::MessageBox);
    if (boxes.size() != 1) return 11;
    if (boxes[0].message.text.find(target.string()) == std::string::npos) return 12;
    if (boxes[0].message.text.find("Permission denied") == std::string::npos) return 13;
    if (boxes[0].message.icon != ui::Icon::Error) return 14;
    return 0;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
      _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace qm::objdb::views
