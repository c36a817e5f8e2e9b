// The editing helpers that walk a document (descent, descriptions, a new property's values) and the
// session's operations for the shell: marking the document changed, the filter tools, the quick-find
// list, sorting the filters, and opening a file with its pending merge log and saving it into the
// merge file.
#include "editor/documents/editing_support.h"
#include "editor/shell/session.h"
#include "editor/tests/definitions_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace qm::editor {
namespace {

using testing::DefinitionsBuilder;
using testing::TempFolder;

// The main window as the session sees it, recording what it is told.
class RecordingView final : public MainWindowView {
 public:
  std::map<std::string, bool, std::less<>> tools;
  std::map<std::string, std::string, std::less<>> panels;
  std::string selectedKey;
  std::string selectedText;
  std::size_t filterRows = 0;
  std::vector<std::string> quickFind;
  std::optional<std::size_t> quickFindSelected;

  void EnableTool(std::string_view tool, bool enabled) override { tools[std::string(tool)] = enabled; }
  void SetStatusPanel(std::string_view key, std::string_view text) override { panels[std::string(key)] = text; }
  std::string SelectedNodeKey() const override { return selectedKey; }
  std::string SelectedNodeText() const override { return selectedText; }
  std::size_t FilterListCount() const override { return filterRows; }
  void ClearQuickFind() override {
    quickFind.clear();
    quickFindSelected.reset();
  }
  void AddQuickFind(const std::string& entry) override { quickFind.push_back(entry); }
  std::vector<std::string> QuickFindEntries() const override { return quickFind; }
  void SelectQuickFind(std::size_t index) override { quickFindSelected = index; }
  void ProcessEvents() override {}
};

// DefaultBrowser <- Modern (folder) <- A <- B; C under DefaultBrowser; Gone deleted.
void MakeTree(DefinitionsBuilder& builder) {
  builder.SetVersion(4, 2, 3, "12/14/2026");
  builder.Declare("Browser", "String", "Default");
  const DocumentType root = builder.Document().DefaultBrowser();
  root.SetParamDefValue("i__description", com::Variant("Default Browser"));
  root.SetParamDefValue("i__lastupd", com::Variant("11/30/2026 10:00:00 AM"));
  builder.Add("Modern", "DefaultBrowser", 2, "Modern browsers", "")
      .SetParamDefValue("i__lastupd", com::Variant("12/1/2026 9:30:00 AM"));
  builder.Add("A", "Modern", 0, "Alpha", "*alpha/*");
  builder.Add("B", "A", 0, "Beta", "*beta/*");
  builder.Add("C", "DefaultBrowser", 0, "Gamma", "*gamma/*");
  builder.Add("Gone", "DefaultBrowser", -1, "Deleted one", "*gone*");
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(builder_);
    session_.bdfDoc = builder_.Document();
  }
  const DefinitionDocument& Doc() { return builder_.Document(); }

  DefinitionsBuilder builder_;
  RecordingView view_;
  EditorSession session_{&view_};
  ui::ScopedScriptedUi ui_;
};

TEST_F(SessionTest, Descent) {
  struct Case {
    const char* ancestor;
    const char* type;
    bool descends;
  };
  const Case cases[] = {
      {"DefaultBrowser", "DefaultBrowser", false},
      {"DefaultBrowser", "B", true},
      {"DefaultBrowser", "Modern", true},
      {"A", "B", true},
      {"Modern", "B", true},
      {"B", "A", false},
      {"A", "A", false},
      {"A", "C", false},
      {"Modern", "C", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inheritsFrom(c.ancestor, c.type, Doc()), c.descends) << c.ancestor << " " << c.type;
}

TEST_F(SessionTest, Descriptions) {
  EXPECT_TRUE(descriptionExists("alpha", Doc())) << "without regard to case";
  EXPECT_TRUE(descriptionExists("Modern Browsers", Doc())) << "folders count";
  EXPECT_TRUE(descriptionExists("DEFAULT BROWSER", Doc()));
  EXPECT_FALSE(descriptionExists("Deleted one", Doc())) << "deleted templates do not";
  EXPECT_FALSE(descriptionExists("Delta", Doc()));
}

TEST_F(SessionTest, NewPropertyValuesOnEveryTemplate) {
  const DocumentType root = Doc().DefaultBrowser();
  ASSERT_TRUE(root.AddParameter("Tabs", "Integer"));
  setPropertyOnAllTypes("A", "Tabs", "1", "5", Doc());
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"A", "5"}, {"B", "5"}, {"DefaultBrowser", "1"}, {"Modern", "1"}, {"C", "1"}, {"Gone", "1"}})
    EXPECT_EQ(Doc().Type(name).ValueAsText("Tabs"), value) << name;
  ASSERT_TRUE(root.AddParameter("Frames", "Boolean"));
  setPropertyOnAllTypes("DefaultBrowser", "Frames", "False", "True", Doc());
  for (const char* name : {"DefaultBrowser", "Modern", "A", "B", "C", "Gone"})
    EXPECT_EQ(Doc().Type(name).ValueAsText("Frames"), "True") << name;
}

TEST_F(SessionTest, MarkingChangedShowsTheSelectedTemplatesLastUpdate) {
  struct Case {
    const char* key;
    const char* panel;
  };
  const Case cases[] = {{"Modern", " Folder updated: 12/1/2026 "}, {"DefaultBrowser", " Browser updated: 11/30/2026 "}};
  for (const Case& c : cases) {
    view_.selectedKey = c.key;
    session_.docChanged = false;
    session_.bddOutOfDate = false;
    session_.markDocumentChanged();
    EXPECT_TRUE(session_.docChanged);
    EXPECT_TRUE(session_.bddOutOfDate);
    EXPECT_TRUE(view_.tools["miFileSave"]);
    EXPECT_EQ(view_.panels["ObjectUpdate"], c.panel);
  }
}

TEST_F(SessionTest, FilterToolsFollowTheList) {
  for (const std::size_t rows : {std::size_t{2}, std::size_t{0}}) {
    view_.filterRows = rows;
    session_.setFilterMenuState();
    EXPECT_EQ(view_.tools["miFiltersChange"], rows > 0);
    EXPECT_EQ(view_.tools["miFiltersRemove"], rows > 0);
  }
}

TEST_F(SessionTest, QuickFind) {
  session_.fillQuickFind("");
  const std::vector<std::string> live = {"Default Browser", "Modern browsers", "Alpha", "Beta", "Gamma"};
  std::vector<std::string> ours;
  for (const std::string& entry : view_.quickFind)
    if (std::find(live.begin(), live.end(), entry) != live.end()) ours.push_back(entry);
  EXPECT_EQ(ours, live) << "live templates and folders in the document's order";
  EXPECT_EQ(std::find(view_.quickFind.begin(), view_.quickFind.end(), "Deleted one"), view_.quickFind.end());
  EXPECT_FALSE(view_.quickFindSelected) << "an empty description selects nothing";

  session_.fillQuickFind("Beta");
  ASSERT_TRUE(view_.quickFindSelected);
  EXPECT_EQ(view_.quickFind[*view_.quickFindSelected], "Beta");
  session_.fillQuickFind("beta");
  ASSERT_TRUE(view_.quickFindSelected);
  EXPECT_EQ(*view_.quickFindSelected, 0u) << "no exact match selects entry 0";

  view_.selectedText = "Gamma";
  session_.quickFindUpdating = false;
  session_.selectQuickFindEntry();
  EXPECT_TRUE(session_.quickFindUpdating);
  EXPECT_EQ(view_.quickFind[*view_.quickFindSelected], "Gamma");
  view_.selectedText = "Nothing like it";
  session_.quickFindUpdating = false;
  session_.selectQuickFindEntry();
  EXPECT_FALSE(session_.quickFindUpdating);
}

TEST_F(SessionTest, SortingTheFiltersIsStableAndClearsTheFlag) {
  builder_.AddFilter({"Browser", "a", "1", 5, 1, 0, ""});
  builder_.AddFilter({"Browser", "b", "2", 1, 2, 1, "c"});
  builder_.AddFilter({"Browser", "c", "3", 5, 3, 2, "e"});
  builder_.AddFilter({"Browser", "d", "4", 3, 4, 3, "f"});
  session_.sortFilters(Doc());
  EXPECT_EQ(Doc().Filters().Rows().front().uId, 1) << "nothing happens while the flag is clear";
  session_.filtersNeedSort = true;
  session_.sortFilters(Doc());
  EXPECT_FALSE(session_.filtersNeedSort);
  const std::vector<FilterRow> rows = Doc().Filters().Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (FilterRow{"Browser", "a", "1", 5, 1, 0, ""}));
  EXPECT_EQ(rows[1], (FilterRow{"Browser", "c", "3", 5, 3, 2, "e"}));
  EXPECT_EQ(rows[2], (FilterRow{"Browser", "d", "4", 3, 4, 3, "f"}));
  EXPECT_EQ(rows[3], (FilterRow{"Browser", "b", "2", 1, 2, 1, "c"}));
  EXPECT_EQ(view_.panels[""], "") << "the status text is cleared afterwards";
}

TEST_F(SessionTest, HelpTopicsGoThroughTheUiServices) {
  session_.showHelpTopic(1172);
  const auto calls = ui_->CallsOf(ui::UiCallKind::HelpTopic);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].topic, 1172);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SessionFiles, OpenEditSaveAndClose) {
  TempFolder folder("session_files");
  std::filesystem::create_directories(folder.file("install"));
  const std::string bdf = folder.file("main.bdf");
  {
    DefinitionsBuilder builder;
    MakeTree(builder);
    builder.Document().Save(bdf);
    builder.Document().Close();
  }
  RecordingView view;
  ui::ScopedScriptedUi ui;
  EditorSession session(&view);
  session.shared.baseDir = folder.file("install");
  ASSERT_TRUE(session.OpenDocument(bdf));
  EXPECT_EQ(session.mergeFilePath, folder.file("main.mrg"));
  EXPECT_EQ(session.version.major, "4");
  EXPECT_EQ(session.version.minor, "02");
  EXPECT_EQ(session.deletedTypes, std::vector<std::string>{"Gone"});
  const std::string pending = folder.file("install/merge.tmp");
  EXPECT_EQ(ReadAll(pending), "");

  ASSERT_TRUE(session.writeMergeRecord(merge::templateDeleted("C")));
  ASSERT_TRUE(session.appendMergeData());
  EXPECT_EQ(ReadAll(session.mergeFilePath), "3,\"C\",\"\",\"\",\"\",\"\"\r\n");
  EXPECT_EQ(ReadAll(pending), "");
  ASSERT_TRUE(session.writeMergeRecord(merge::propertyRemoved("Browser")));
  session.CloseDocument();
  EXPECT_FALSE(std::filesystem::exists(pending)) << "the pending log goes with the document";
  EXPECT_EQ(ReadAll(folder.file("main.mrg")), "3,\"C\",\"\",\"\",\"\",\"\"\r\n") << "unsaved records are dropped";
  EXPECT_TRUE(session.bdfPath.empty());
  EXPECT_TRUE(session.version.major.empty());
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty());
}

}  // namespace
}  // namespace qm::editor
