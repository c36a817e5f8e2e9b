// The hit tester against the real detection component, registered into a private registry store and
// created by its ProgID in this process (its process-wide state lives as long as the program, so the
// tests run in a program of their own). The definitions are documents the engine makes here, exported
// to temp.bdd as the editor does; list files are read from real files.
#include "editor/documents/edit_operations.h"
#include "editor/documents/hit_tester.h"
#include "editor/tests/definitions_fixture.h"
#include "editor/tests/edit_window_fixture.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qm::editor {
namespace {

using testing::DefinitionsBuilder;
using testing::FakeEditWindow;
using testing::ScriptedForms;
using testing::TempFolder;

TEST(AgentLists, LineEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF", "Mozilla/4.0\r\nOpera/9\r\n", {"Mozilla/4.0", "Opera/9"}},
      {"LF only", "Mozilla/4.0\nOpera/9\n", {"Mozilla/4.0", "Opera/9"}},
      {"CR only", "Mozilla/4.0\rOpera/9\r", {"Mozilla/4.0", "Opera/9"}},
      {"no final line end", "Mozilla/4.0\r\nOpera/9", {"Mozilla/4.0", "Opera/9"}},
      {"an empty line", "Mozilla/4.0\r\n\r\nOpera/9\r\n", {"Mozilla/4.0", "", "Opera/9"}},
      {"empty lines of every kind", "\n\r\n\r", {"", "", ""}},
      {"an empty file", "", {}},
      {"a line -1", "a\r\n-1\r\nb\r\n", {"a", "-1", "b"}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ReadAgentLines(in), c.lines) << c.name;
  }
}

class HitTesterTest : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    const std::string regsvr = std::string(QM_REGSVR_PATH) + " -s " + QM_COMPONENT_PATH;
    ASSERT_EQ(std::system(regsvr.c_str()), 0);

    builder_.SetVersion(4, 2, 3, "12/14/2026");
    builder_.Declare("Browser", "String", "Default");
    builder_.Declare("frames", "Boolean", "False");
    const DocumentType root = Doc().DefaultBrowser();
    root.SetParamDefValue("i__description", com::Variant("Default Browser"));
    root.SetParamDefValue("i__userAgent", com::Variant(""));
    builder_.Add("Modern", "DefaultBrowser", 2, "Modern browsers", "");
    builder_.Add("A", "Modern", 0, "Alpha", "*alpha/*").SetParamDefValue("Browser", com::Variant("Alpha"));
    builder_.Add("C", "DefaultBrowser", 0, "Gamma", "*gamma/*").SetParamDefValue("frames", com::Variant("True"));
    window_.AddTreeNode("DefaultBrowser", "", "Default Browser");
    window_.AddTreeNode("Modern", "DefaultBrowser", "Modern browsers");
    window_.AddTreeNode("A", "Modern", "Alpha");
    window_.AddTreeNode("C", "DefaultBrowser", "Gamma");
    std::filesystem::create_directories(folder_.file("install"));
    session_.shared.baseDir = folder_.file("install");
    ASSERT_TRUE(session_.mergeLog.Start(session_.shared.baseDir));
    session_.bdfDoc = Doc();
    session_.version = {"4", "02"};
    session_.bddOutOfDate = true;
    tester_ = std::make_unique<HitTester>(session_, window_, "help@example.com");
  }
  void TearDown() override {
    tester_.reset();
    session_.mergeLog.End();
    RegistryStoreTest::TearDown();
  }

  const DefinitionDocument& Doc() { return builder_.Document(); }
  std::vector<ui::UiCall> Messages() const { return ui_->CallsOf(ui::UiCallKind::MessageBox); }
  std::string ValueOf(const std::string& name) const {
    for (const HitTester::ResultRow& row : tester_->lvTestView)
      if (row.name == name) return row.value;
    std::string names;
    for (const HitTester::ResultRow& row : tester_->lvTestView) names += row.name + "=" + row.value + " ";
    return "<none> in " + names;
  }

  TempFolder folder_{"hit_tester"};
  DefinitionsBuilder builder_;
  mutable ui::ScopedScriptedUi ui_;
  FakeEditWindow window_;
  EditorSession session_{&window_};
  std::unique_ptr<HitTester> tester_;
};

TEST_F(HitTesterTest, ATestShowsTheValuesTheLabelsAndSelectsTheTemplate) {
  window_.selected = "C";
  tester_->cbUserAgents.text = "Mozilla/5.0 alpha/1.0";
  tester_->Test();
  ASSERT_TRUE(Messages().empty()) << Messages()[0].message.title << ": " << Messages()[0].message.text;
  EXPECT_FALSE(session_.bddOutOfDate);
  EXPECT_TRUE(std::filesystem::exists(tester_->TempPath()));
  EXPECT_EQ(ValueOf("Browser"), "Alpha");
  EXPECT_EQ(ValueOf("Frames"), "False");
  for (const HitTester::ResultRow& row : tester_->lvTestView) EXPECT_NE(row.name.compare(0, 3, "i__"), 0) << row.name;
  EXPECT_EQ(tester_->lblMatch, "Alpha");
  EXPECT_EQ(tester_->lblMatchString, "*alpha/*");
  EXPECT_EQ(tester_->lastMatch, "A");
  EXPECT_EQ(window_.selected, "A");
  EXPECT_EQ(window_.refreshed, (std::vector<std::pair<std::string, bool>>{{"A", false}}));

  // An agent nothing matches answers with the root template.
  tester_->cbUserAgents.text = "Nothing/1";
  tester_->Test();
  EXPECT_EQ(tester_->lblMatch, "Default Browser");
  EXPECT_EQ(window_.selected, "DefaultBrowser");
  EXPECT_EQ(ValueOf("Browser"), "Default");
}

// The exported user-agent filters reach the component, which applies them to the agent it tests: a
// matching filter sets its value, one that does not match changes nothing.
TEST_F(HitTesterTest, TheComponentAppliesTheExportedUserAgentFilters) {
  builder_.AddFilter({"Browser", "*beta/2*", "Beta Two & Sons", 5, 0, 0, ""});
  builder_.AddFilter({"frames", "*delta/9*", "True", 1, 0, 0, ""});
  struct Case {
    const char* agent;
    const char* browser;
    const char* frames;
  } cases[] = {
      {"Mozilla/5.0 alpha/1.0 beta/2", "Beta Two & Sons", "False"},
      {"Mozilla/5.0 alpha/1.0 beta/3", "Alpha", "False"},
      {"Mozilla/5.0 delta/9", "Default", "True"},
      {"Mozilla/5.0 delta/8", "Default", "False"},
  };
  for (const Case& c : cases) {
    tester_->cbUserAgents.text = c.agent;
    tester_->Test();
    ASSERT_TRUE(Messages().empty()) << Messages()[0].message.title << ": " << Messages()[0].message.text;
    EXPECT_EQ(ValueOf("Browser"), c.browser) << c.agent;
    EXPECT_EQ(ValueOf("Frames"), c.frames) << c.agent;
  }
}

// An installation folder whose temp.bdd path is longer than the component takes is refused with a
// message, and no test runs.
TEST_F(HitTesterTest, AnInstallationFolderTooLongForTheDataFileIsRefused) {
  const std::filesystem::path deep =
      std::filesystem::path(folder_.path()) / std::string(120, 'a') / std::string(120, 'b');
  std::filesystem::create_directories(deep);
  session_.shared.baseDir = deep.string();
  ASSERT_GE(tester_->TempPath().size(), 260u);
  tester_->cbUserAgents.text = "Mozilla/5.0 alpha/1.0";
  tester_->Test();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Object creation failed");
  EXPECT_NE(Messages()[0].message.text.find("maximum allowable size"), std::string::npos) << Messages()[0].message.text;
  EXPECT_TRUE(tester_->lvTestView.empty());
}

TEST_F(HitTesterTest, EmptyAgentsAndRepeatedTexts) {
  tester_->Test();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Nothing to test");
  EXPECT_EQ(Messages()[0].message.text, "Please enter a user agent to test before pressing the test button.");
  EXPECT_EQ(Messages()[0].message.icon, ui::Icon::Warning);
  EXPECT_EQ(tester_->cbUserAgents.items, std::vector<std::string>{""}) << "the empty text joins the list once";
  tester_->Test();
  EXPECT_EQ(tester_->cbUserAgents.items.size(), 1u);
  EXPECT_FALSE(tester_->HasObject()) << "no object is made for an empty agent";

  tester_->cbUserAgents.text = "Mozilla/5.0 gamma/2";
  tester_->Test();
  EXPECT_EQ(ValueOf("Frames"), "True");
  tester_->cbUserAgents.text = "MOZILLA/5.0 GAMMA/2";
  tester_->Test();
  EXPECT_EQ(tester_->cbUserAgents.items, (std::vector<std::string>{"", "Mozilla/5.0 gamma/2"}))
      << "a text that differs only in case is the same entry";
}

TEST_F(HitTesterTest, ATestRightAfterAnEditAnswersFromTheNewDefinitions) {
  tester_->cbUserAgents.text = "Mozilla/5.0 TestBrowser/1.0";
  tester_->Test();
  EXPECT_EQ(tester_->lastMatch, "DefaultBrowser");

  // Add the template through the new-browser dialog, then test again at once: well inside the
  // component's five seconds between looks at the file.
  ScriptedForms forms;
  EditOperations ops(session_, window_, forms);
  ops.draw = [] { return 0.5; };
  window_.selected = "Modern";
  forms.brow.push_back([](BrowForm& form) {
    form.txDescription.text = "Test Browser";
    form.txUserAgent.text = "*testbrowser/1*";
    EXPECT_TRUE(form.Ok());
  });
  ops.addBrowser();
  ASSERT_TRUE(session_.bddOutOfDate);
  window_.selected = "C";
  tester_->Test();
  ASSERT_TRUE(Messages().empty()) << Messages()[0].message.text;
  EXPECT_EQ(tester_->lastMatch, "testbrowser5500000");
  EXPECT_EQ(tester_->lblMatch, "Test Browser");
  EXPECT_EQ(tester_->lblMatchString, "*testbrowser/1*");
  EXPECT_EQ(window_.selected, "testbrowser5500000");
  EXPECT_FALSE(session_.bddOutOfDate);
}

TEST_F(HitTesterTest, AnUnregisteredClassIsReportedAndTheNextTestTriesAgain) {
  tester_->progId = "Quelmar.noSuchObject";
  tester_->cbUserAgents.text = "Mozilla/5.0 alpha/1.0";
  tester_->Test();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Object creation failed");
  EXPECT_EQ(Messages()[0].message.icon, ui::Icon::Error);
  EXPECT_EQ(Messages()[0].message.text.rfind("Unable to create Vantora object: ", 0), 0u) << Messages()[0].message.text;
  EXPECT_FALSE(tester_->HasObject());
  EXPECT_TRUE(tester_->lvTestView.empty());

  tester_->progId = std::string(kDetectionProgId);
  tester_->Test();
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(tester_->HasObject());
  EXPECT_EQ(tester_->lblMatch, "Alpha");
}

TEST_F(HitTesterTest, LoadingCopiesTheDataFileBesideTheDefinitionFile) {
  session_.bdfPath = folder_.file("main.bdf");
  ASSERT_TRUE(session_.exportFile(folder_.file("main.bdd"), nullptr, false));
  session_.bddOutOfDate = false;
  tester_->Load();
  EXPECT_TRUE(Messages().empty());
  std::ifstream copy(tester_->TempPath(), std::ios::binary), original(folder_.file("main.bdd"), std::ios::binary);
  std::stringstream a, b;
  a << copy.rdbuf();
  b << original.rdbuf();
  EXPECT_EQ(a.str(), b.str());
  tester_->cbUserAgents.text = "x gamma/1";
  tester_->Test();
  EXPECT_EQ(tester_->lblMatch, "Gamma") << "the copy is tested without an export";

  // Closing the document unloads the hit tester, which deletes temp.bdd.
  tester_->Unload();
  EXPECT_FALSE(std::filesystem::exists(tester_->TempPath()));
  EXPECT_FALSE(tester_->HasObject());

  // A missing data file is reported with its path; loading goes on.
  session_.bdfPath = folder_.file("other.bdf");
  tester_->Load();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Unable to copy BDD file");
  EXPECT_EQ(Messages()[0].message.text,
            "Unable to copy " + (folder_.file("other.bdd")) + " to temp.bdd.  Error is: File not found");
}

TEST_F(HitTesterTest, ListFiles) {
  const std::string list = folder_.file("agents.txt");
  std::ofstream(list, std::ios::binary) << "Mozilla/4.0\r\n\r\nOpera/9";
  ui_->fileAnswers = {list, std::nullopt};
  tester_->loadUserAgentList();
  EXPECT_EQ(tester_->cbUserAgents.items, (std::vector<std::string>{"Mozilla/4.0", "", "Opera/9"}));
  EXPECT_EQ(tester_->cbUserAgents.text, "Mozilla/4.0");
  EXPECT_TRUE(tester_->lvTestView.empty()) << "no test runs";
  const auto prompts = ui_->CallsOf(ui::UiCallKind::PromptOpenFile);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.title, "Open user agent list");
  ASSERT_EQ(prompts[0].prompt.filters.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.filters[0].pattern, "*.txt");
  tester_->loadUserAgentList();
  EXPECT_EQ(tester_->cbUserAgents.items.size(), 3u) << "a cancelled prompt adds nothing";

  // Files that cannot be read: a message that names the file and the reason.
  for (const std::string& path : {folder_.file("missing.txt"), folder_.path()}) {
    ui_->ClearCalls();
    EXPECT_FALSE(tester_->AppendAgentList(path));
    ASSERT_EQ(Messages().size(), 1u) << path;
    EXPECT_EQ(Messages()[0].message.title, "Unable to read user agent list");
    EXPECT_NE(Messages()[0].message.text.find(path), std::string::npos) << Messages()[0].message.text;
  }
  EXPECT_EQ(tester_->cbUserAgents.items.size(), 3u);

  tester_->NewList();
  EXPECT_TRUE(tester_->cbUserAgents.items.empty());
  EXPECT_EQ(tester_->cbUserAgents.text, "");
}

}  // namespace
}  // namespace qm::editor
