// The editor's start-up on a private registry store and a real installation folder: the installation
// folder's value, the file to open, the rewrite of the internal data, a second process and a corrupt
// internal data file.
#include "editor/documents/editing_support.h"
#include "editor/shell/startup.h"
#include "editor/tests/shell_fixture.h"
#include "platform/base/testing/replace_steps.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

namespace qm::editor {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ShellTest;
using testing::WriteAll;

// The engine's class names and the editor's keys go to a registry store of this test program, made
// before any test runs and removed when it ends; the second process shares it.
const bool kPrivateRegistry = [] {
  if (std::getenv("QM_STARTUP_SECOND_BASE")) return true;
  try {
    static const ::qm::testing::RegistryStore store("qmreg-shell");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}();

class StartupTest : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kPrivateRegistry);
    ShellTest::SetUp();
    // The editor is not running yet: its internal data is bound by the start-up.
    DefinitionDocument internalData = recent_.internalData();
    internalData.Close();
    recent_.Attach(DefinitionDocument());
    session_.shared.baseDir.clear();
  }
  void TearDown() override {
    ShellTest::TearDown();
    if (auto software = registry::Key::open(registry::Hive::LocalMachine, "SOFTWARE")) software->deleteTree("Quelmar");
  }

  void StoreBaseDir(const std::string& value) {
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kInstallKey, "basedir", value), ERROR_SUCCESS);
  }
  std::unique_ptr<EditorStartup> MakeStartup() {
    auto startup =
        std::make_unique<EditorStartup>(registry_, session_, window_, options_, recent_, controller_, EditorSettings{});
    startup->randomFraction = [] { return 0.0; };
    return startup;
  }

  MdlRegistry registry_{"support@example.com"};
};

TEST_F(StartupTest, BaseDirFromTheRegistry) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nothing: no value
    bool createKey;
    std::string baseDir;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"trailing slash removed", base_ + "/", true, base_, {}},
      {"as it is", base_, true, base_, {}},
      {"only one slash removed", base_ + "//", true, base_ + "/", {}},
      {"bare root", std::string("//"), true, "/", {"Error reading registry", "DCOM for Windows 95 update needed"}},
      {"no value", std::nullopt, true, "", {"Error reading registry", "DCOM for Windows 95 update needed"}},
      {"no key", std::nullopt, false, "-1", {"Error reading registry", "DCOM for Windows 95 update needed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (auto software = registry::Key::open(registry::Hive::LocalMachine, "SOFTWARE")) software->deleteTree("Quelmar");
    if (c.value) {
      StoreBaseDir(*c.value);
    } else if (c.createKey) {
      StoreBaseDir("x");
      registry::Key::open(registry::Hive::LocalMachine, kInstallKey)->deleteValue("basedir");
    }
    ui_->ClearCalls();
    auto startup = MakeStartup();
    const bool ran = startup->Main("");
    EXPECT_EQ(session_.shared.baseDir, c.baseDir);
    EXPECT_EQ(BoxTitles(), c.titles);
    // Both boxes name what to do about it on this system.
    for (const ui::UiCall& call : ui_->CallsOf(ui::UiCallKind::MessageBox)) {
      EXPECT_NE(call.message.text.find("scripts/editor.sh"), std::string::npos) << call.message.title;
      EXPECT_NE(call.message.text.find("qmreg set \"HKLM\\SOFTWARE\\Quelmar\\Browser Editor\\1.0\" basedir"),
                std::string::npos)
          << call.message.title;
    }
    EXPECT_EQ(ran, c.titles.empty());
    if (ran) {
      EXPECT_EQ(startup->helpFile(), c.baseDir + "/docs/Vantora.chm");
      startup->SaveInternalData();
    } else {
      EXPECT_EQ(startup->step(), "Loading internal data");
    }
  }
}

TEST_F(StartupTest, FileToOpenFromAutoLoadOrCommandLine) {
  StoreBaseDir(base_);
  const std::string autoFile = WriteWithSiblings("auto.bdf");
  const std::string argFile = WriteWithSiblings("arg.bdf");
  struct Case {
    const char* name;
    bool autoLoad;
    std::string autoName;
    std::string commandLine;
    std::string opened;
  };
  const Case cases[] = {
      {"auto-load with a file", true, autoFile, argFile, autoFile},
      {"auto-load without a file ignores the command line", true, "", argFile, ""},
      {"command line", false, autoFile, argFile, argFile},
      {"nothing", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto startup = MakeStartup();
    startup->loadOptions = [&] {
      options_.ckAutoLoad.checked = c.autoLoad;
      options_.txAutoBDF.text = c.autoName;
    };
    ui_->ClearCalls();
    ASSERT_TRUE(startup->Main(c.commandLine));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(startup->fileToOpen(), c.opened);
    EXPECT_EQ(session_.bdfPath, c.opened);
    EXPECT_FALSE(window_.waitPointer);
    ASSERT_TRUE(controller_.CloseFile());
    startup->SaveInternalData();
  }
}

TEST_F(StartupTest, FirstRunOpensTheShippedFileAndSaysSo) {
  StoreBaseDir(base_);
  testing::WriteDefinitionFile(base_ + "/maindefs.bdf");
  WriteAll(base_ + "/maindefs.bdd", "d");
  WriteAll(base_ + "/maindefs.mrg", "m");
  for (bool result : {true, false}) {
    SCOPED_TRACE(result);
    auto startup = MakeStartup();
    startup->isFirstRun = [] { return true; };
    startup->runSetupWizard = [&] {
      session_.shared.keepDefaultReportsDb = true;
      return result;
    };
    ui_->ClearCalls();
    ASSERT_TRUE(startup->Main(""));
    ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Setup Wizard Complete"});
    const std::string text = Boxes()[0].message.text;
    EXPECT_EQ(text.rfind(result ? "Please take a moment" : "As the next step in getting started, we recommend", 0), 0u);
    EXPECT_NE(text.find("which is located in the folder data/site of the Vantora sources.\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Start ->"), std::string::npos) << "no start menu here";
    EXPECT_EQ(session_.bdfPath, result ? base_ + "/maindefs.bdf" : "");
    EXPECT_EQ(session_.shared.keepDefaultReportsDb, !result);
    if (result) {
      ASSERT_TRUE(controller_.CloseFile());
    }
    startup->SaveInternalData();
  }
}

TEST_F(StartupTest, RewriteKeepsTheListAndLeavesNoTextCopy) {
  StoreBaseDir(base_);
  {
    auto startup = MakeStartup();
    ASSERT_TRUE(startup->Main(""));
    recent_.manageLRU("/data/one.bdf", "ADD");
    recent_.manageLRU("/data/Two.bdf", "ADD");
    startup->SaveInternalData();
  }
  const std::string before = ReadAll(base_ + "/intdata.dtl");
  auto startup = MakeStartup();
  startup->randomFraction = [] { return 0.85; };  // the whole part of 0.85 * 5 + 1 is 5
  ASSERT_TRUE(startup->Main(""));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(fs::exists(base_ + "/intmp.dtx"));
  EXPECT_FALSE(fs::exists(base_ + "/intdata.new.dtl"));
  EXPECT_EQ(ReadAll(base_ + "/intdata.dtl.bak"), before);
  EXPECT_EQ(recent_.Entries(), (std::vector<std::string>{"/data/one.bdf", "/data/Two.bdf"}));
  EXPECT_EQ(window_.menu.Find("miFile1")->caption, "&1 /data/Two.bdf");
  startup->SaveInternalData();
  // The rewritten file is read by the next start.
  auto next = MakeStartup();
  ASSERT_TRUE(next->Main(""));
  EXPECT_EQ(recent_.Entries(), (std::vector<std::string>{"/data/one.bdf", "/data/Two.bdf"}));
  next->SaveInternalData();
}

// A rewrite of the internal data killed at any step of the file's replacement leaves the old list or
// the new one, read whole by a fresh open, and the next rewrite works. The list changes between the load
// and the rewrite, so that the rewrite is what writes it.
TEST_F(StartupTest, ARewriteKilledAtAnyStepLeavesTheOldOrTheNewInternalData) {
  StoreBaseDir(base_);
  const std::string data = base_ + "/intdata.dtl";
  ::qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& entry) {
        auto startup = MakeStartup();
        startup->randomFraction = [&] {
          for (const std::string& old : recent_.Entries()) recent_.manageLRU(old, "REMOVE");
          recent_.manageLRU(entry, "ADD");
          return 0.85;
        };
        (void)startup->Main("");
        // Let the document go unsaved: only the rewrite writes the file.
        if (DefinitionDocument internalData = recent_.internalData()) internalData.Close();
        recent_.Attach(DefinitionDocument());
      },
      [&]() -> std::string {
        try {
          DefinitionDocument document = DefinitionDocument::Open(data);
          const std::vector<std::string> entries = RecentFileList(document, nullptr).Entries();
          document.Close();
          return entries.size() == 1 ? entries[0] : std::to_string(entries.size()) + " entries";
        } catch (const EngineError& error) {
          return "not readable: " + error.description();
        }
      },
      "/data/old.bdf", "/data/new definitions.bdf", data);
}

TEST_F(StartupTest, CorruptInternalDataIsReportedAsCorrupt) {
  StoreBaseDir(base_);
  WriteAll(base_ + "/intdata.dtl.bak", "the backup");
  for (const std::string& bytes :
       {std::string("garbage, not a compound file"), ReadAll(base_ + "/intmpl.bdf").substr(0, 700)}) {
    WriteAll(base_ + "/intdata.dtl", bytes);
    ui_->ClearCalls();
    auto startup = MakeStartup();
    EXPECT_FALSE(startup->Main(""));
    ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Internal data corrupt"});
    const std::string text = Boxes()[0].message.text;
    EXPECT_NE(text.find(base_ + "/intdata.dtl is corrupt"), std::string::npos) << text;
    EXPECT_NE(text.find(base_ + "/intdata.dtl.bak"), std::string::npos) << text;
    EXPECT_EQ(ReadAll(base_ + "/intdata.dtl"), bytes);
  }
}

// The second editor: a process of its own (the test program run again for the one test below), whose
// start-up finds the internal data locked by this one.
TEST(StartupSecondProcess, Child) {
  const char* base = std::getenv("QM_STARTUP_SECOND_BASE");
  if (!base) GTEST_SKIP() << "runs only as the second process of LockedByTheFirstEditor";
  ASSERT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
  ui::ScopedScriptedUi ui;
  MainWindowModel window;
  EditorSession session{&window};
  OptionsControls options;
  RecentFileList recent{DefinitionDocument(), &window};
  DocumentController controller{session, window, options, recent, "support@example.com"};
  MdlRegistry registry{"support@example.com"};
  EditorStartup startup(registry, session, window, options, recent, controller, EditorSettings{});
  startup.randomFraction = [] { return 0.0; };
  const bool ran = startup.Main("");
  const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  std::ofstream out(std::string(base) + "/second.txt");
  out << (ran ? "ran" : "ended") << "\n";
  for (const ui::UiCall& box : boxes) out << box.message.title << "\n";
  std::ofstream(std::string(base) + "/second-text.txt") << (boxes.empty() ? "" : boxes[0].message.text);
}

TEST_F(StartupTest, LockedByTheFirstEditor) {
  StoreBaseDir(base_);
  auto startup = MakeStartup();
  ASSERT_TRUE(startup->Main(""));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("QM_STARTUP_SECOND_BASE", base_.c_str(), 1);
    ::execl("/proc/self/exe", "editor_shell_test", "--gtest_filter=StartupSecondProcess.Child", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(base_ + "/second.txt"), "ended\nInternal data locked\n") << ReadAll(base_ + "/second-text.txt");
  startup->SaveInternalData();
}

// The documents the build makes from data/ (maindefs.bdd is read by the component's own tests):
// maindefs.bdf with the templates and filters; intmpl.bdf with the same declarations and version but
// only the root template and no filters; intdata.dtl with an empty recent-file list.
TEST_F(ShellTest, TheBuildMakesTheShippedDocuments) {
  const std::string data = QM_DATA_BINARY_DIR;
  for (const char* name : {"maindefs.bdf", "intmpl.bdf", "intdata.dtl"})
    ASSERT_TRUE(fs::exists(data + "/" + name)) << name;
  ASSERT_TRUE(fs::exists(data + "/../bin/maindefs.bdd"));
  auto userTypes = [](const DefinitionDocument& document) {
    std::vector<std::string> names;
    for (const std::string& name : document.TypeNames())
      if (isUserType(name)) names.push_back(name);
    return names;
  };
  DefinitionDocument shipped = DefinitionDocument::Open(data + "/maindefs.bdf");
  DefinitionDocument empty = DefinitionDocument::Open(data + "/intmpl.bdf");
  EXPECT_GT(userTypes(shipped).size(), 100u);
  EXPECT_FALSE(shipped.Filters().Rows().empty());
  EXPECT_EQ(userTypes(empty), std::vector<std::string>{"DefaultBrowser"});
  EXPECT_TRUE(empty.Filters().Rows().empty());
  EXPECT_EQ(empty.DefaultBrowser().PropertyNames(), shipped.DefaultBrowser().PropertyNames());
  EXPECT_EQ(empty.Version().major, shipped.Version().major);
  EXPECT_EQ(empty.Version().minor, shipped.Version().minor);
  shipped.Close();
  empty.Close();
  DefinitionDocument internal = DefinitionDocument::Open(data + "/intdata.dtl");
  EXPECT_TRUE(RecentFileList(internal, nullptr).Entries().empty());
  internal.Close();
}

}  // namespace
}  // namespace qm::editor
