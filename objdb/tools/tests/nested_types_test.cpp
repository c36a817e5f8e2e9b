// Types made inside types, as deep as a document may nest them: the engine makes and saves them in
// both file forms, and each form opens again in time (the ovdoc tool in a separate process, killed
// when it runs past a generous limit) and reads the same. One level more than a compound file can
// hold is refused where the type would be made, and a text that nests deeper is refused on reading.
// Past the number of values a document keeps of one type, adding a member ends no program.
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// The sanitized builds run many times slower: they get a longer limit and leave out the deepest
// text saves (a text of 511 levels, each type's default value holding those of the types inside it,
// is written in seconds by a release build and in many minutes by a sanitized one).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Far above what the reads take on a loaded machine (well under a second for every depth here in a
// release build).
constexpr int kOpenLimitSeconds = kSanitized ? 240 : 60;
// Types nest at most this deep (a compound file holds storages at most 512 deep, the document's own
// types lying in the storage Root).
constexpr int kDeepest = 511;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out;
};

Outcome Command(const std::string& command) {
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

// The statements that make types N1 to N`depth`, each made inside the one before, each with a String
// member S when `members`.
std::string NestedScript(int depth, bool members) {
  std::string script = "new 1\n";
  for (int level = 1; level <= depth; ++level) {
    const std::string owner = level == 1 ? "doc" : "X" + std::to_string(level - 1);
    const std::string name = std::to_string(level);
    script += "call " + owner + " AddType N" + name + " CLSID_ParamObjType -> X" + name + "\n";
    if (members) script += "call X" + name + " addproperty S String\n";
  }
  return script;
}

class NestedTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("ovdoc_nested");
    env_ = "QM_REGISTRY_ROOT='" + folder_->file("registry") + "' ";
  }
  void TearDown() override { folder_.reset(); }

  std::string Path(const std::string& name) const { return folder_->file(name); }

  // ovdoc with `args`, killed after the time limit; stderr goes with stdout when asked.
  Outcome Ovdoc(const std::string& args, bool withErrors = false) {
    return Command(env_ + "timeout -s KILL " + std::to_string(kOpenLimitSeconds) + " '" +
                   std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc' --fixed-ids " + args +
                   (withErrors ? " 2>&1" : " 2>/dev/null"));
  }
  Outcome Run(const std::string& name, const std::string& script, bool withErrors = false) {
    std::ofstream(Path(name), std::ios::binary) << script;
    return Ovdoc("run '" + Path(name) + "'", withErrors);
  }

  std::optional<qm::testing::TempFolder> folder_;
  std::string env_;
};

TEST_F(NestedTypes, EveryDepthOpensInTimeFromBothFormsAndReadsTheSame) {
  // Each level's text nests the levels below it, and each type's default value holds those of the
  // types inside it: a read that walks a level once per way it is reached never ends at 40.
  for (const int depth : {40, 100, 250}) {
    if (kSanitized && depth > 100) break;
    SCOPED_TRACE("depth " + std::to_string(depth));
    const std::string dtl = Path("n.dtl"), dtx = Path("n.dtx");
    const Outcome made = Run("make.txt", NestedScript(depth, true) + "save \"" + dtl + "\"\nsave \"" + dtx + "\"\n");
    ASSERT_EQ(made.status, 0);
    const Outcome binary = Ovdoc("dump '" + dtl + "'");
    const Outcome text = Ovdoc("dump '" + dtx + "'");
    ASSERT_EQ(binary.status, 0) << "the .dtl did not open within " << kOpenLimitSeconds << " s";
    ASSERT_EQ(text.status, 0) << "the .dtx did not open within " << kOpenLimitSeconds << " s";
    EXPECT_NE(text.out.find("N" + std::to_string(depth) + " "), std::string::npos);
    EXPECT_EQ(text.out, binary.out);
  }
}

TEST_F(NestedTypes, AMemberAddedPastTheValueLimitEndsNoProgram) {
  // Each type's default value holds the values of the types inside it: at 370 levels the String
  // members have more values than a document keeps of one type (65,535), and adding a member whose
  // values cannot all be made must leave every value block as it was, not end the program.
  if (kSanitized) GTEST_SKIP() << "minutes in a sanitized build";
  const Outcome made = Run("make.txt", NestedScript(370, true) + "save \"" + Path("full.dtl") + "\"\n", true);
  EXPECT_LT(made.status, 128) << "ended by signal " << made.status - 128;
  EXPECT_NE(made.out.find("Type String already holds 65535 values, as many as a document file keeps of one type"),
            std::string::npos)
      << made.out.substr(0, 2000);
}

TEST_F(NestedTypes, AMemberPastTheValueLimitFailsTheCallAndTheStep) {
  // 360 levels each with a String member hold as many String values as a document keeps; one more
  // member is refused with the message and an error (a refusal is never a success), and the tool
  // stops at that step with a non-zero exit.
  if (kSanitized) GTEST_SKIP() << "minutes in a sanitized build";
  const std::string script = NestedScript(360, true) + "call X360 AddType N361 CLSID_ParamObjType -> X361\n";
  const Outcome fits = Run("fits.txt", script, true);
  ASSERT_EQ(fits.status, 0) << fits.out.substr(0, 2000);
  EXPECT_EQ(fits.out.find("already holds"), std::string::npos) << fits.out.substr(0, 2000);

  const Outcome refused =
      Run("past.txt", script + "call X361 addproperty S String\nsave \"" + Path("past.dtl") + "\"\n", true);
  EXPECT_NE(refused.status, 0) << refused.out.substr(0, 2000);
  EXPECT_LT(refused.status, 128) << "ended by signal " << refused.status - 128;
  EXPECT_NE(refused.out.find("Type String already holds 65535 values, as many as a document file keeps of one type"),
            std::string::npos)
      << refused.out.substr(0, 2000);
  EXPECT_NE(refused.out.find("addproperty failed: 0x80030111"), std::string::npos) << refused.out.substr(0, 2000);
  EXPECT_FALSE(std::filesystem::exists(Path("past.dtl"))) << "the step after the failed one ran";
}

TEST_F(NestedTypes, AsDeepAsAFileHoldsSavesAndOpensAndOneMoreIsRefused) {
  const std::string dtl = Path("deep.dtl"), dtx = Path("deep.dtx");
  const std::string deepest = "X" + std::to_string(kDeepest);
  const Outcome made =
      Run("make.txt", NestedScript(kDeepest, false) + "call " + deepest + " addproperty S String\n" + "save \"" + dtl +
                          "\"\n" + (kSanitized ? std::string() : "save \"" + dtx + "\"\n"));
  ASSERT_EQ(made.status, 0) << made.out;
  for (const std::string& file : {dtl, dtx}) {
    if (kSanitized && file == dtx) continue;
    const Outcome dump = Ovdoc("dump '" + file + "'");
    ASSERT_EQ(dump.status, 0) << file << " does not open";
    EXPECT_NE(dump.out.find("N" + std::to_string(kDeepest) + " "), std::string::npos) << file;
  }

  // One level more: the type is refused where it would be made, with a message (the tool stops at
  // the failed statement).
  const Outcome refused = Run("more.txt",
                              NestedScript(kDeepest, false) + "call " + deepest +
                                  " AddType TooDeep CLSID_ParamObjType\nsave \"" + Path("more.dtl") + "\"\n",
                              true);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("Cannot make type TooDeep: types cannot be nested more than 511 deep"), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("AddType failed"), std::string::npos) << refused.out;

  // A text nesting one level deeper than a file holds (written by hand: the engine makes none) is
  // refused at the line of the type that would be too deep.
  std::string text = "\n";
  for (int level = 1; level <= kDeepest + 1; ++level)
    text += "Begin Type N" + std::to_string(level) + " using {0A2E6C76-BDBD-11CE-B473-CAB837A117FF} Object,Parameter\n";
  for (int level = kDeepest + 1; level >= 1; --level) text += "End Type N" + std::to_string(level) + "\n";
  std::ofstream(Path("hand.dtx"), std::ios::binary) << text;
  const Outcome hand = Ovdoc("dump '" + Path("hand.dtx") + "'", true);
  EXPECT_NE(hand.status, 0);
  EXPECT_NE(hand.out.find("Cannot make type N512: types cannot be nested more than 511 deep"), std::string::npos)
      << hand.out.substr(0, 2000);
  EXPECT_NE(hand.out.find("Begin Type N512 using"), std::string::npos);
}

}  // namespace
