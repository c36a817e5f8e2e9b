// The scripted UI services: calls recorded in order, answers taken from the script, and a user who
// cancels once the script runs out.
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

namespace qm::ui {
namespace {

TEST(ScriptedUi, RecordsCallsAndAnswersFromTheScript) {
  ScopedScriptedUi ui;
  ui->messageAnswers = {kIdYes};
  ui->inputAnswers = {std::string("typed")};
  ui->fileAnswers = {std::string("/tmp/out"), std::nullopt};
  UiServices& services = GetUiServices();
  ASSERT_EQ(&services, &*ui);

  MessageBoxRequest request{"Title", "Text", Icon::Question, Buttons::YesNoCancel, kIdNo, 42};
  EXPECT_EQ(services.MessageBox(request), kIdYes);
  // The script ran out: a box with Cancel is cancelled, a box with only OK is confirmed.
  EXPECT_EQ(services.MessageBox(request), kIdCancel);
  EXPECT_EQ(services.MessageBox({"T", "only ok", Icon::None, Buttons::Ok, 0, 0}), kIdOk);
  services.Beep();
  EXPECT_EQ(services.InputBox("Name?", "Enter", "old"), std::optional<std::string>("typed"));
  EXPECT_EQ(services.InputBox("Name?", "Enter", "old"), std::nullopt);
  FilePrompt prompt;
  prompt.defaultExtension = "txt";
  EXPECT_EQ(services.PromptSaveFile(prompt), std::optional<std::string>("/tmp/out.txt"));
  EXPECT_EQ(services.PromptOpenFile(prompt), std::nullopt);
  {
    WaitCursor wait;
    EXPECT_EQ(ui->WaitDepth(), 1);
  }
  EXPECT_EQ(ui->WaitDepth(), 0);
  EXPECT_TRUE(services.OpenUrl("http://example.com/"));
  ui->helpResult = false;
  EXPECT_FALSE(services.ShowHelpTopic(7));

  const auto boxes = ui->CallsOf(UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].message.title, "Title");
  EXPECT_EQ(boxes[0].message.text, "Text");
  EXPECT_EQ(boxes[0].message.icon, Icon::Question);
  EXPECT_EQ(boxes[0].message.defaultButton, kIdNo);
  EXPECT_EQ(boxes[0].message.helpTopic, 42);
  const std::vector<UiCallKind> order = {UiCallKind::MessageBox,     UiCallKind::MessageBox,     UiCallKind::MessageBox,
                                         UiCallKind::Beep,           UiCallKind::InputBox,       UiCallKind::InputBox,
                                         UiCallKind::PromptSaveFile, UiCallKind::PromptOpenFile, UiCallKind::WaitCursor,
                                         UiCallKind::WaitCursor,     UiCallKind::OpenUrl,        UiCallKind::HelpTopic};
  ASSERT_EQ(ui->Calls().size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ui->Calls()[i].kind, order[i]) << i;
  EXPECT_EQ(ui->CallsOf(UiCallKind::OpenUrl)[0].text, "http://example.com/");
  EXPECT_EQ(ui->CallsOf(UiCallKind::HelpTopic)[0].topic, 7);
  EXPECT_EQ(ui->CallsOf(UiCallKind::InputBox)[0].initialText, "old");
}

TEST(ScriptedUi, DefaultExtensionOnlyForNamesWithout) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/a", "txt", "/tmp/a.txt"},
      {"/tmp/a.dtx", "txt", "/tmp/a.dtx"},
      {"/tmp/dir.d/a", "dtl", "/tmp/dir.d/a.dtl"},
      {"/tmp/a", "", "/tmp/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithDefaultExtension(c.path, c.extension), c.expected) << c.path;
}

TEST(ScriptedUi, WithoutInstalledServicesEveryWindowCloses) {
  ASSERT_EQ(SetUiServices(nullptr), nullptr);
  UiServices& services = GetUiServices();
  EXPECT_EQ(services.MessageBox({"T", "x", Icon::None, Buttons::YesNo, 0, 0}), kIdCancel);
  EXPECT_EQ(services.PromptOpenFile({}), std::nullopt);
  EXPECT_FALSE(services.OpenUrl("x"));
}

}  // namespace
}  // namespace qm::ui
