// The wait dialog and the program launcher: a real child process, events run while it runs, the main
// window's unload refused meanwhile.
#include "editor/tests/shell_fixture.h"

#include <chrono>

namespace qm::editor {
namespace {

using testing::ShellTest;

TEST(StandByDialog, CannotBeClosedAndKeepsTheFocus) {
  StandByDialog dialog;
  dialog.Load();
  dialog.SetLabel1("another text");
  dialog.Show();
  EXPECT_EQ(dialog.Caption(), "Please wait...");
  EXPECT_FALSE(dialog.QueryUnloadFromUser());
  EXPECT_TRUE(dialog.loaded());
  dialog.FocusTaken();
  EXPECT_FALSE(dialog.hasFocus());
  dialog.LostFocus();
  EXPECT_TRUE(dialog.hasFocus());
  dialog.Unload();
  // Every load starts from the design text.
  dialog.Load();
  EXPECT_EQ(dialog.Label1(), "Updating the internal structure of this BDF.  Please wait...");
}

TEST(CommandLine, SplitsAtBlanksAndKeepsQuotedPaths) {
  EXPECT_EQ(SplitCommandLine("/bin/sleep 2"), (std::vector<std::string>{"/bin/sleep", "2"}));
  EXPECT_EQ(SplitCommandLine("\"/opt/my tools/up date\"  -x \"\""),
            (std::vector<std::string>{"/opt/my tools/up date", "-x", ""}));
  EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST_F(ShellTest, LauncherWaitsForTheProgramWithUnloadRefused) {
  int runs = 0;
  bool refused = true;
  bool dialogShown = true;
  window_.onProcessEvents = [&] {
    ++runs;
    if (!session_.launchInProgress) return;
    refused = refused && !controller_.QueryUnload();
    dialogShown = dialogShown && controller_.standBy().shown() &&
                  controller_.standBy().Label1() == "Waiting for the child..." && window_.waitPointer;
  };
  const auto start = std::chrono::steady_clock::now();
  controller_.launchAndWait("/bin/sh -c \"sleep 2\"", "Waiting for the child...", 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  window_.onProcessEvents = nullptr;
  // The call returns only after the child ended: no upper bound is asserted on a loaded machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_GE(runs, 3) << "events run once before, at least once a second, and once after";
  EXPECT_TRUE(refused);
  EXPECT_TRUE(dialogShown);
  EXPECT_FALSE(session_.launchInProgress);
  EXPECT_FALSE(window_.waitPointer);
  EXPECT_FALSE(controller_.standBy().loaded());
  EXPECT_TRUE(controller_.QueryUnload());
}

TEST_F(ShellTest, MissingProgramShowsNothingAndClearsTheFlag) {
  bool shown = false;
  window_.onProcessEvents = [&] { shown = shown || controller_.standBy().shown(); };
  controller_.launchAndWait(folder_.file("no-such-program"), "Waiting...", 1);
  window_.onProcessEvents = nullptr;
  EXPECT_FALSE(shown);
  EXPECT_FALSE(session_.launchInProgress);
  EXPECT_FALSE(window_.waitPointer);
  EXPECT_TRUE(ui_->Calls().empty());
}

}  // namespace
}  // namespace qm::editor
