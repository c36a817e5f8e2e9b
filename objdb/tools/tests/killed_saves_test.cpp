// Saves that end part-way, as a killed editor's do: ovdoc saving a document under a new name is
// killed at moments spread over the save, and the name then holds nothing or the whole document;
// the temporary files that killed saves left beside a document go with its next save or open,
// while one that a live writer holds stays.
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class KilledSaves : public ::testing::Test {
 protected:
  std::string Ovdoc() const { return std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc"; }

  // Starts `ovdoc run SCRIPT` with the folder's own registry; its output goes nowhere.
  pid_t Start(const std::string& script) const {
    const std::string path = folder_.file("script-" + std::to_string(++scripts_) + ".txt");
    std::ofstream(path) << script;
    const std::string registry = "QM_REGISTRY_ROOT=" + folder_.file("registry");
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::putenv(const_cast<char*>(registry.c_str()));
      const std::string tool = Ovdoc();
      ::execl(tool.c_str(), tool.c_str(), "run", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  }
  // Runs a script to its end: whether ovdoc ended well.
  bool Run(const std::string& script) const {
    int status = 0;
    ::waitpid(Start(script), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
    return names;
  }

  qm::testing::TempFolder folder_{"qm-killed-saves"};
  mutable int scripts_ = 0;
};

// A document of some 600 KB: 3,000 members with values, so that a save takes a while to write.
std::string MakeScript(const std::string& file) {
  std::string script = "new 1\n";
  for (int i = 0; i < 3000; ++i) {
    script += "call doc addproperty P" + std::to_string(i) + " String\n";
    script += "put doc P" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) script += "value " + std::to_string(i) + " ";
    script += "\"\n";
  }
  return script + "save \"" + file + "\"\n";
}

TEST_F(KilledSaves, ASaveToANewNameKilledAtAnyMomentLeavesNoFileOrTheWholeDocument) {
  const std::string source = folder_.file("source.dtl"), fresh = folder_.file("fresh.dtl");
  ASSERT_TRUE(Run(MakeScript(source)));
  const std::string save = "open \"" + source + "\"\nsave \"" + fresh + "\"\n";
  const std::string check = "open \"" + fresh + "\"\nget doc P2999\n";
  // How long one whole save takes here and now; the kills are spread over it.
  const Clock::time_point begin = Clock::now();
  ASSERT_TRUE(Run(save));
  const auto whole = Clock::now() - begin;
  ASSERT_TRUE(Run(check));
  constexpr int kKills = 32;
  int leftNothing = 0, leftWhole = 0;
  for (int i = 0; i < kKills; ++i) {
    fs::remove(fresh);
    const pid_t child = Start(save);
    const auto wait = whole * (2 * i + 1) / (2 * kKills);
    const Clock::time_point until = Clock::now() + wait;
    while (Clock::now() < until) ::usleep(200);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!fs::exists(fresh)) {
      ++leftNothing;
      continue;
    }
    EXPECT_TRUE(Run(check)) << "kill " << i << " left a file of " << fs::file_size(fresh)
                            << " bytes that does not open as the document";
    ++leftWhole;
  }
  EXPECT_EQ(leftNothing + leftWhole, kKills);
  // What the killed saves left beside the file goes with its next save.
  ASSERT_TRUE(Run(save));
  for (const std::string& name : Hidden())
    EXPECT_NE(name.rfind(".fresh.dtl.", 0), 0u) << name << " was left by a killed save";
}

// Temporary files of a document that killed saves left (no writer holds them) go with the next
// open and the next save, of either file form; one that a live writer holds, and files of other
// names, stay.
TEST_F(KilledSaves, StaleTemporariesGoWithTheNextOpenOrSaveAndHeldOnesStay) {
  // The editor's definition files (.bdf) are saved as .dtl files are.
  for (const char* form : {"doc.dtl", "doc.dtx", "maindefs.bdf"}) {
    SCOPED_TRACE(form);
    const std::string file = folder_.file(form);
    ASSERT_TRUE(Run("new 1\ncall doc addproperty A String\nsave \"" + file + "\"\n"));
    const std::string stale = folder_.file("." + std::string(form) + ".k1LLed");
    const std::string held = folder_.file("." + std::string(form) + ".Wr1tes");
    const std::vector<std::string> others = {folder_.file("." + std::string(form) + ".backup.old"),
                                             folder_.file(std::string(form) + ".Keep01"),
                                             folder_.file(".other.dtl.k1LLed")};
    for (const std::string& path : others) std::ofstream(path) << "kept";
    for (const char* step : {"open", "save"}) {
      SCOPED_TRACE(step);
      std::ofstream(stale) << "half a document";
      std::ofstream(held) << "a document being written";
      const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(::flock(writer, LOCK_EX), 0);
      // The save is of a new document over the file, so that no open comes before it.
      const std::string script = std::string(step) == "open"
                                     ? "open \"" + file + "\"\nget doc A\n"
                                     : "new 1\ncall doc addproperty A String\nsave \"" + file + "\"\n";
      EXPECT_TRUE(Run(script));
      EXPECT_FALSE(fs::exists(stale)) << "a temporary no one holds";
      EXPECT_TRUE(fs::exists(held)) << "a temporary its writer holds";
      ::close(writer);
      fs::remove(held);
    }
    for (const std::string& path : others) EXPECT_TRUE(fs::exists(path)) << path;
    for (const std::string& path : others) fs::remove(path);
  }
}

}  // namespace
