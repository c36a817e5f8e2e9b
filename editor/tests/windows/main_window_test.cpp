// The main window: every command reaching its operation through its action, the recent-file form and
// "Not yet implemented", the menu state after load and close, quick find, the property list (rows kept
// in place, system and version rows following the options, the rename), the tree's label edit, the
// filter list's in-place property edit, the geometry kept between runs. The program itself started on an
// installation folder is in editor_program_test.cpp.
#include "editor/documents/merge_log.h"
#include "editor/messages.h"
#include "editor/shell/main_commands.h"
#include "editor/shell/main_window_controller.h"
#include "editor/tests/edit_window_fixture.h"
#include "editor/tests/shell_fixture.h"
#include "editor/windows/main_window.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/qt/testing/window_fit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QToolBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;

// Declared properties of the sample, with the root's values.
void FillSample(DefinitionsBuilder& builder) {
  builder.Declare("Frames", "Boolean", "True");
  builder.Declare("tables", "Boolean", "True");
  builder.Declare("browser", "String", "Default");
  builder.Declare("version", "String", "0.0");
  builder.Declare("ratio", "Double", "1.5");
  builder.Add("Folder1", "DefaultBrowser", 2, "Folder One", "");
  const DocumentType ie = builder.Add("IE6", "Folder1", 0, "Internet Explorer 6", "*MSIE 6*");
  ie.SetParamDefValue("browser", com::Variant("IE"));
  ie.SetParamDefValue("version", com::Variant("6.0"));
  ie.SetParamDefValue("tables", com::Variant(false));
  builder.Add("Dup1", "DefaultBrowser", 0, "Twin", "*a*").SetParamDefValue("browser", com::Variant("First twin"));
  builder.Add("Dup2", "DefaultBrowser", 0, "Twin", "*b*").SetParamDefValue("browser", com::Variant("Second twin"));
  builder.AddFilter(FilterRow{"browser", "*x*", "X", 5, 17, 0, ""});
  builder.AddFilter(FilterRow{"tables", "*y*", "False", 10, 23, 2, "HTTP_Y"});
}

class MainWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    commands_ = std::make_unique<MainWindowController>(session_, window_, options_, controller_, forms_);
    MainWindowHooks& hooks = commands_->hooks;
    hooks.unloadMainWindow = [this] { called_.push_back("unloadMainWindow"); };
    hooks.showOptions = [this] {
      called_.push_back("showOptions");
      if (optionsScript_) optionsScript_();
    };
    hooks.showHitTester = [this] { called_.push_back("showHitTester"); };
    hooks.showAbout = [this] { called_.push_back("showAbout"); };
    hooks.runSetupWizard = [this] { called_.push_back("runSetupWizard"); };
    hooks.launchUpdater = [this] { called_.push_back("launchUpdater"); };
    commands_->helpContents = base_ + "/docs/help/index.html";
    main_ = std::make_unique<CMainWindow>(window_, *commands_, folder_.file("settings.ini"));
    main_->popupOverride = [this](const std::string& band) { popups_.push_back(band); };
    hooks.editPropertyName = [this] { called_.push_back("editPropertyName"); };
    hooks.editNodeText = [this] { called_.push_back("editNodeText"); };
  }
  void TearDown() override {
    main_.reset();
    commands_.reset();
    ShellTest::TearDown();
  }

  std::string Sample() {
    if (sample_.empty()) sample_ = WriteWithSiblings("sample.bdf", FillSample);
    return sample_;
  }
  // The sample open as written, the views shown.
  void OpenSample() {
    if (!session_.bdfPath.empty()) {
      session_.docChanged = false;
      ASSERT_TRUE(controller_.CloseFile());
    }
    sample_ = WriteWithSiblings("sample.bdf", FillSample);
    controller_.OpenFile(Sample());
    ASSERT_EQ(session_.bdfPath, Sample());
    Settle();
  }
  void Settle() {
    QApplication::processEvents();
    main_->Sync();
  }
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (const PropertyRow& row : window_.propertyList) names.push_back(row.name);
    return names;
  }
  std::string Value(const std::string& name) {
    const PropertyRow* row = commands_->PropertyRowNamed(name);
    return row ? row->value : "(no row)";
  }
  void SelectRow(const std::string& name) {
    commands_->SelectPropertyRow(name);
    commands_->PropertyItemClick(name);
  }
  std::string MergeLog() const { return ReadAll(base_ + "/merge.tmp"); }
  std::string LastBoxText() const { return Boxes().empty() ? std::string() : Boxes().back().message.text; }

  ScriptedForms forms_;
  std::unique_ptr<MainWindowController> commands_;
  std::unique_ptr<CMainWindow> main_;
  std::vector<std::string> called_;
  std::vector<std::string> popups_;
  std::function<void()> optionsScript_;
  std::string sample_;
};

TEST_F(MainWindowTest, EveryCommandIsANamedActionWithItsCaptionAndDescription) {
  for (const CommandInfo& command : MainCommands()) {
    QAction* action = main_->Action(std::string(command.name));
    ASSERT_NE(action, nullptr) << command.name;
    EXPECT_EQ(action->text().toStdString(), command.caption) << command.name;
    EXPECT_EQ(action->statusTip().toStdString(), command.description) << command.name;
    QMenu* menu = main_->Menu(std::string(command.band));
    ASSERT_NE(menu, nullptr) << command.band;
    EXPECT_TRUE(menu->actions().contains(action)) << command.name << " in " << command.band;
  }
  // The menu bar shows eight menus; "Updates" is not among them.
  std::vector<std::string> bar;
  for (QAction* item : main_->menuBar()->actions()) bar.push_back(item->text().toStdString());
  EXPECT_EQ(bar, (std::vector<std::string>{"&File", "&Browsers", "&Properties", "Fi&lters", "&View", "&Reports",
                                           "&Special", "&Help"}));
  auto* standard = main_->findChild<QToolBar*>("Standard");
  ASSERT_NE(standard, nullptr);
  std::vector<std::string> buttons;
  for (QAction* item : standard->actions()) buttons.push_back(item->objectName().toStdString());
  EXPECT_EQ(buttons, (std::vector<std::string>{"miFileNew", "miFileOpen", "miFileSave", "miBrowsersAdd",
                                               "miBrowsersDescription", "miBrowsersCreateFolder", "miBrowsersUserAgent",
                                               "miPropertiesChange", "miPropertiesAdd", "miFiltersAdd", "miViewHitTest",
                                               "miSpecialDownload", "miSpecialProgramOptions", "miHelpContents"}));
  ASSERT_NE(main_->findChild<QToolBar*>("BrowserData"), nullptr);
  EXPECT_EQ(main_->QuickFind()->objectName().toStdString(), "miBrowsersQuickFind");
  EXPECT_EQ(main_->QuickFind()->toolTip().toStdString(), "Jump to browser");
  EXPECT_EQ(main_->QuickFind()->statusTip().toStdString(), "Defined browser list");
  EXPECT_EQ(main_->Panel("Download")->text().toStdString(), " Next check: N/A ");
  EXPECT_EQ(main_->Panel("Download")->toolTip().toStdString(), "Next BDF check at Quelmar");
}

// Each command, clicked through its action with the sample open (the user cancels every question and
// dialog), and the operation of the dispatch table it reached.
TEST_F(MainWindowTest, EveryCommandReachesItsOperation) {
  struct Case {
    const char* command;
    const char* reached;
    const char* hook;  // the program's hook it called, if any
  };
  const Case cases[] = {
      {"miPropertiesAdd", "addProperty", nullptr},
      {"miPropertiesChange", "changePropertyValue", nullptr},
      {"miPropertiesRemove", "removeProperties", nullptr},
      {"miPropertiesRename", "editPropertyName", "editPropertyName"},
      {"miBrowsersAdd", "addBrowser", nullptr},
      {"miBrowsersDelete", "deleteBrowser", nullptr},
      {"miBrowsersUserAgent", "setUserAgent", nullptr},
      {"miBrowsersDescription", "editNodeText", "editNodeText"},
      {"miBrowsersExpand", "expand", nullptr},
      {"miBrowsersCollapse", "collapse", nullptr},
      {"miBrowsersCreateFolder", "createFolder", nullptr},
      {"miFiltersAdd", "addFilter", nullptr},
      {"miFiltersChange", "changeFilter", nullptr},
      {"miFiltersRemove", "removeFilters", nullptr},
      {"miViewParent", "viewParent", nullptr},
      {"miViewDefaultBrowser", "viewDefaultBrowser", nullptr},
      {"miSpecialUpload", "nothing", nullptr},
      {"miSpecialProgramOptions", "showOptions", "showOptions"},
      {"miSpecialRunSetupWizard", "runSetupWizard", "runSetupWizard"},
      {"miSpecialWhatsNew", "File not found", nullptr},
      {"miViewHitTest", "showHitTester", "showHitTester"},
      {"miHelpAbout", "showSplash", "showAbout"},
      {"miHelpWelcome", "showHelpTopic 1172", nullptr},
      {"miHelpContents", "help contents", nullptr},
      {"miHelpTechnicalSupport", "support page", nullptr},
      {"miHelpIndex", "Not yet implemented", nullptr},
      {"miReportProfiles", "Not yet implemented", nullptr},
      {"miSpecialMerge", "Not yet implemented", nullptr},
      {"miFileReleaseLock", "Not yet implemented", nullptr},
      {"miOptionsUploadDefinitions", "Not yet implemented", nullptr},
      {"miOptionsDownloadDefinitions", "Not yet implemented", nullptr},
      {"miFileExport", "ExportFile", nullptr},
      {"miFileSaveAs", "saveFileAs", nullptr},
      {"miFileSave", "SaveFile", nullptr},
      {"miFileCompact", "compactFile", nullptr},
      {"miFileOpen", "OpenFile", nullptr},
      {"miFileNew", "newFile", nullptr},
      {"miFileClose", "CloseFile", nullptr},
      {"miSpecialDownload", "LaunchUpdater", "launchUpdater"},
      {"miFileExit", "unload", "unloadMainWindow"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    OpenSample();
    window_.selectedNode = "IE6";
    commands_->refreshNode("IE6", true);
    SelectRow("browser");
    commands_->SelectFilterItem("K17");
    called_.clear();
    ui_->ClearCalls();
    // "Close BDF?" answered Yes: the document closes and the updater starts.
    if (std::string(c.command) == "miSpecialDownload") ui_->messageAnswers = {ui::kIdYes};
    QAction* action = main_->Action(c.command);
    ASSERT_NE(action, nullptr);
    action->setEnabled(true);
    action->trigger();
    EXPECT_EQ(commands_->reached, c.reached);
    if (c.hook)
      EXPECT_EQ(called_, std::vector<std::string>{c.hook});
    else
      EXPECT_TRUE(called_.empty()) << called_.front();
    covered.insert(c.command);
  }
  for (const CommandInfo& command : MainCommands())
    EXPECT_TRUE(covered.count(std::string(command.name))) << command.name;
}

TEST_F(MainWindowTest, CommandsReachTheirTargets) {
  OpenSample();
  window_.selectedNode = "IE6";
  commands_->refreshNode("IE6", false);
  commands_->dispatchMenuCommand("miViewParent");
  EXPECT_EQ(window_.selectedNode, "Folder1");
  EXPECT_EQ(commands_->shownNodeKey(), "Folder1");
  EXPECT_EQ(window_.titleLabel, " Folder: Folder One");
  commands_->dispatchMenuCommand("miViewDefaultBrowser");
  EXPECT_EQ(window_.selectedNode, "DefaultBrowser");

  ui_->ClearCalls();
  commands_->dispatchMenuCommand("miHelpWelcome");
  ASSERT_EQ(ui_->CallsOf(ui::UiCallKind::HelpTopic).size(), 1u);
  EXPECT_EQ(ui_->CallsOf(ui::UiCallKind::HelpTopic)[0].topic, 1172);
  commands_->dispatchMenuCommand("miHelpContents");
  commands_->dispatchMenuCommand("miHelpTechnicalSupport");
  const auto urls = ui_->CallsOf(ui::UiCallKind::OpenUrl);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].text, base_ + "/docs/help/index.html");
  EXPECT_EQ(urls[1].text, commands_->supportPage);

  // What's New: the file through the opener, else "File not found".
  ui_->ClearCalls();
  commands_->dispatchMenuCommand("miSpecialWhatsNew");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].message.title, "File not found");
  EXPECT_EQ(Boxes()[0].message.text,
            "Can not find whatsnew.txt file.  Downloading the latest Quelmar BDF\r\nwill refresh this file.");
  EXPECT_EQ(Boxes()[0].message.icon, ui::Icon::Warning);
  // The build tree has the installation folder's layout: the command finds the file the build ships.
  session_.shared.baseDir = QM_TEST_BINARY_DIR;
  ui_->ClearCalls();
  commands_->dispatchMenuCommand("miSpecialWhatsNew");
  session_.shared.baseDir = base_;
  EXPECT_TRUE(Boxes().empty());
  ASSERT_EQ(ui_->CallsOf(ui::UiCallKind::OpenUrl).size(), 1u);
  EXPECT_EQ(ui_->CallsOf(ui::UiCallKind::OpenUrl)[0].text, std::string(QM_TEST_BINARY_DIR) + "/docs/whatsnew.txt");

  // "Close BDF?" answered No: the file stays open and the updater is not started.
  ui_->ClearCalls();
  called_.clear();
  ui_->messageAnswers = {ui::kIdNo};
  commands_->dispatchMenuCommand("miSpecialDownload");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].message.text,
            "The open BDF " + Sample() + " must be closed\r\nbefore proceeding.  Close this file now?");
  EXPECT_EQ(Boxes()[0].message.buttons, ui::Buttons::YesNo);
  EXPECT_EQ(session_.bdfPath, Sample());
  EXPECT_TRUE(called_.empty());
  // Yes, then Cancel at the save question: still open, no updater.
  session_.docChanged = true;
  ui_->messageAnswers = {ui::kIdYes, ui::kIdCancel};
  commands_->dispatchMenuCommand("miSpecialDownload");
  EXPECT_EQ(session_.bdfPath, Sample());
  EXPECT_TRUE(called_.empty());
  session_.docChanged = false;
}

TEST_F(MainWindowTest, RecentFileFormAndNotYetImplemented) {
  const std::string other = WriteWithSiblings("other.bdf", FillSample);
  for (const char* name : {"miFile0", "miFile10", "MiFile1", "mifile1", "miHelpIndex", "miReportProfiles"}) {
    SCOPED_TRACE(name);
    ui_->ClearCalls();
    commands_->dispatchMenuCommand(name, "&1 " + other);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message.title, "Vantora");
    EXPECT_EQ(Boxes()[0].message.text, "Not yet implemented");
    EXPECT_EQ(Boxes()[0].message.buttons, ui::Buttons::Ok);
    EXPECT_TRUE(session_.bdfPath.empty());
  }
  // Help > Index and Reports > Profiles through their menus' actions.
  for (const char* name : {"miHelpIndex", "miReportProfiles"}) {
    ui_->ClearCalls();
    main_->Action(name)->setEnabled(true);
    main_->Action(name)->trigger();
    EXPECT_EQ(LastBoxText(), "Not yet implemented") << name;
  }
  // "miFile" and one digit 1 to 9: the caption less its three-character prefix is opened.
  ui_->ClearCalls();
  commands_->dispatchMenuCommand("miFile9", "&9 " + other);
  EXPECT_EQ(session_.bdfPath, other);
  EXPECT_TRUE(Boxes().empty());
  // The File menu now lists the file; its item opens it again after a close.
  ASSERT_TRUE(controller_.CloseFile());
  Settle();
  QAction* recent = main_->Action("miFile1");
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->text().toStdString(), "&1 " + other);
  recent->trigger();
  EXPECT_EQ(session_.bdfPath, other);
}

// Menu state after load and after close, as the window's actions show it.
TEST_F(MainWindowTest, MenuStateAfterLoadAndClose) {
  const auto enabled = [&](const char* name) { return main_->Action(name)->isEnabled(); };
  controller_.OpenFile(Sample());
  Settle();
  EXPECT_FALSE(enabled("miFileSave"));
  for (const char* name :
       {"miFileSaveAs", "miFileExport", "miFileCompact", "miFileClose", "miBrowsersAdd", "miBrowsersCreateFolder",
        "miPropertiesAdd", "miFiltersAdd", "miViewDefaultBrowser", "miViewHitTest", "miReportProfiles", "miHelpIndex",
        "miHelpWelcome", "miHelpTechnicalSupport", "miFile1"})
    EXPECT_TRUE(enabled(name)) << name;
  // The selection handlers refine: no property selected, no filter row selected, the root selected.
  for (const char* name : {"miPropertiesChange", "miPropertiesRename", "miPropertiesRemove", "miFiltersChange",
                           "miFiltersRemove", "miBrowsersDelete", "miViewParent"})
    EXPECT_FALSE(enabled(name)) << name;
  EXPECT_TRUE(main_->QuickFind()->isEnabled());
  EXPECT_EQ(main_->QuickFind()->count(), 5);

  ASSERT_TRUE(controller_.CloseFile());
  Settle();
  for (const char* name : {"miHelpIndex", "miHelpWelcome", "miHelpTechnicalSupport", "miFileClose", "miFileSave",
                           "miFileSaveAs", "miFileExport", "miFileCompact", "miBrowsersAdd", "miPropertiesAdd",
                           "miFiltersAdd", "miViewParent", "miViewDefaultBrowser", "miViewHitTest", "miReportProfiles"})
    EXPECT_FALSE(enabled(name)) << name;
  for (const char* name :
       {"miHelpContents", "miHelpAbout", "miFileNew", "miFileOpen", "miFileExit", "miSpecialDownload",
        "miSpecialWhatsNew", "miSpecialProgramOptions", "miSpecialRunSetupWizard", "miFile1"})
    EXPECT_TRUE(enabled(name)) << name;
  EXPECT_FALSE(main_->QuickFind()->isEnabled());
  EXPECT_EQ(main_->QuickFind()->count(), 0);
  EXPECT_EQ(main_->QuickFind()->currentText().toStdString(), "");
  EXPECT_EQ(main_->Tree()->topLevelItemCount(), 0);
  EXPECT_EQ(main_->PropertyList()->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, QuickFindWithADuplicatedDescriptionSelectsTheFirstNodeInTreeOrder) {
  main_->show();
  OpenSample();
  const std::vector<std::string> entries = window_.quickFind;
  std::vector<int> twins;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == "Twin") twins.push_back(static_cast<int>(i));
  ASSERT_EQ(twins.size(), 2u);
  // The user picks the second "Twin" in the box.
  emit main_->QuickFind()->activated(twins[1]);
  Settle();
  EXPECT_EQ(window_.selectedNode, "Dup1");
  EXPECT_EQ(commands_->shownNodeKey(), "Dup1");
  EXPECT_EQ(Value("browser"), "First twin");
  EXPECT_EQ(main_->Tree()->currentItem()->data(0, Qt::UserRole).toString().toStdString(), "Dup1");
  // The box follows the tree: its entry is the first "Twin".
  EXPECT_EQ(window_.quickFindSelected, static_cast<std::size_t>(twins[0]));
  EXPECT_FALSE(session_.quickFindUpdating);
  EXPECT_TRUE(main_->Tree()->hasFocus() || !QApplication::focusWidget()) << "the tree takes the focus";
  // Selecting the second twin in the tree keeps it selected while the box shows the shared text.
  commands_->TreeRightPress(std::string("Dup2"));
  EXPECT_EQ(window_.selectedNode, "Dup2");
  EXPECT_EQ(commands_->shownNodeKey(), "Dup2");
  EXPECT_EQ(window_.quickFindText, "Twin");
  EXPECT_FALSE(session_.quickFindUpdating);
}

TEST_F(MainWindowTest, TheFirstQuickFindEventIsIgnored) {
  // A window whose box has not been filled yet: the first change does nothing, the second selects.
  window_.tree = {TreeNode{"DefaultBrowser", "Root", "browser", "browser", "DefaultBrowser", ""}};
  window_.quickFind = {"Root"};
  window_.quickFindText = "Root";
  commands_->QuickFindChanged();
  EXPECT_EQ(window_.selectedNode, "");
  window_.tree.clear();
  window_.quickFind.clear();
  OpenSample();  // loading raises the box's change once more: the tree keeps its root selected
  EXPECT_EQ(window_.selectedNode, "DefaultBrowser");
  window_.SelectQuickFind(window_.quickFind.size() - 1);
  EXPECT_NE(window_.selectedNode, "DefaultBrowser");
}

TEST_F(MainWindowTest, SwitchingTemplatesKeepsTheRowsAndTheirOrderWhileTheValuesChange) {
  options_.ckShowSystem.checked = false;
  OpenSample();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Frames", "tables", "browser", "ratio"}));
  EXPECT_EQ(Value("browser"), "Default");
  // A Double has no image of its own: it shows the single's.
  EXPECT_EQ(commands_->PropertyRowNamed("ratio")->icon, "single");
  EXPECT_EQ(commands_->PropertyRowNamed("tables")->icon, "boolean");
  // Sorted once by value by the user: False/True texts and "Default".
  emit main_->PropertyList()->header()->sectionClicked(1);
  Settle();
  const std::vector<std::string> sorted = RowNames();
  EXPECT_EQ(sorted, (std::vector<std::string>{"ratio", "browser", "Frames", "tables"}));
  QTreeWidgetItem* firstItem = main_->PropertyList()->topLevelItem(0);

  main_->Tree()->setCurrentItem(main_->Tree()->findItems("Internet Explorer 6", Qt::MatchRecursive).value(0));
  Settle();
  EXPECT_EQ(commands_->shownNodeKey(), "IE6");
  EXPECT_EQ(RowNames(), sorted);
  EXPECT_EQ(Value("browser"), "IE");
  EXPECT_EQ(Value("tables"), "False");
  EXPECT_EQ(Value("Frames"), "True");
  EXPECT_EQ(main_->PropertyList()->topLevelItem(0), firstItem) << "the rows are updated in place";
  EXPECT_EQ(main_->PropertyList()->topLevelItem(1)->text(1).toStdString(), "IE");
  EXPECT_EQ(window_.titleLabel, " Browser: Internet Explorer 6  (*MSIE 6*)");
  EXPECT_TRUE(window_.menu.IsEnabled("miBrowsersDelete"));
  EXPECT_TRUE(window_.menu.IsEnabled("miViewParent"));
  EXPECT_TRUE(window_.menu.IsEnabled("miBrowsersUserAgent"));

  // A folder with a child: delete disabled, user agent disabled, its heading.
  window_.selectedNode = "Folder1";
  commands_->NodeClick("Folder1");
  EXPECT_EQ(window_.titleLabel, " Folder: Folder One");
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersDelete"));
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersUserAgent"));
  EXPECT_TRUE(window_.menu.IsEnabled("miBrowsersExpand"));
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersCollapse"));
  commands_->dispatchMenuCommand("miBrowsersExpand");
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersExpand"));
  EXPECT_TRUE(window_.menu.IsEnabled("miBrowsersCollapse"));
  Settle();
  EXPECT_TRUE(main_->Tree()->currentItem()->isExpanded());
  // A template with no user agent; a collapse of a node without children leaves both disabled.
  window_.selectedNode = "Dup1";
  session_.bdfDoc.Type("Dup1").SetParamDefValue("i__userAgent", com::Variant(""));
  commands_->refreshNode("Dup1", false);
  EXPECT_EQ(window_.titleLabel, " Browser: Twin  (none)");
  commands_->dispatchMenuCommand("miBrowsersCollapse");
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersExpand"));
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersCollapse"));
  // The root: delete and view-parent disabled.
  window_.selectedNode = "DefaultBrowser";
  commands_->NodeClick("DefaultBrowser");
  EXPECT_FALSE(window_.menu.IsEnabled("miBrowsersDelete"));
  EXPECT_FALSE(window_.menu.IsEnabled("miViewParent"));
}

TEST_F(MainWindowTest, SystemAndVersionRowsFollowTheOptions) {
  options_.ckShowSystem.checked = false;
  options_.ckShowVersion.checked = false;
  OpenSample();
  for (const std::string& name : RowNames()) {
    EXPECT_NE(name.substr(0, 3), "i__") << name;
    EXPECT_NE(name, "version");
  }
  // Ticking the version option in the options dialog adds the version row after a forced refresh.
  optionsScript_ = [this] { options_.ckShowVersion.checked = true; };
  commands_->dispatchMenuCommand("miSpecialProgramOptions");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Frames", "tables", "browser", "version", "ratio"}));
  // Changing neither leaves the list alone.
  optionsScript_ = nullptr;
  const int before = window_.eventRuns;
  commands_->dispatchMenuCommand("miSpecialProgramOptions");
  EXPECT_EQ(window_.eventRuns, before) << "no forced refresh";
  optionsScript_ = [this] { options_.ckShowSystem.checked = true; };
  commands_->dispatchMenuCommand("miSpecialProgramOptions");
  const std::vector<std::string> names = RowNames();
  for (const char* system : {"i__type", "i__description", "i__icon", "i__lastupd", "i__userAgent"})
    EXPECT_NE(std::find(names.begin(), names.end(), system), names.end()) << system;
  Settle();
  EXPECT_EQ(main_->PropertyList()->topLevelItemCount(), static_cast<int>(names.size()));
}

TEST_F(MainWindowTest, PropertyCommandsFollowTheSelection) {
  options_.ckShowSystem.checked = true;
  OpenSample();
  SelectRow("browser");
  EXPECT_TRUE(window_.menu.IsEnabled("miPropertiesChange"));
  EXPECT_TRUE(window_.menu.IsEnabled("miPropertiesRename"));
  EXPECT_TRUE(window_.menu.IsEnabled("miPropertiesRemove"));
  // Two rows: change and rename disabled.
  commands_->PropertyRowNamed("tables")->selected = true;
  commands_->PropertyItemClick("tables");
  EXPECT_FALSE(window_.menu.IsEnabled("miPropertiesChange"));
  EXPECT_FALSE(window_.menu.IsEnabled("miPropertiesRename"));
  EXPECT_TRUE(window_.menu.IsEnabled("miPropertiesRemove"));
  // A system property among three: remove disabled; rename then starts only on request.
  EXPECT_FALSE(commands_->propertyLabelEditManual());
  commands_->PropertyRowNamed("i__type")->selected = true;
  commands_->PropertyItemClick("i__type");
  EXPECT_FALSE(window_.menu.IsEnabled("miPropertiesRemove"));
  EXPECT_TRUE(commands_->propertyLabelEditManual());
  Settle();
  EXPECT_EQ(main_->PropertyList()->editTriggers(), QAbstractItemView::NoEditTriggers);
  // A right-button press on a row selects it alone; the click that follows opens the menu.
  const std::size_t row = static_cast<std::size_t>(commands_->PropertyRowNamed("Frames") - window_.propertyList.data());
  commands_->PropertyRightPress(row, false);
  EXPECT_EQ(commands_->pendingContextMenu(), kPropertiesMenuDue);
  commands_->PropertyClick();
  EXPECT_EQ(popups_, std::vector<std::string>{"Properties"});
  EXPECT_EQ(commands_->pendingContextMenu(), 0);
  int selected = 0;
  for (const PropertyRow& item : window_.propertyList) selected += item.selected ? 1 : 0;
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(commands_->PropertyRowNamed("Frames")->selected);
  // A press below the last row keeps the selection and still opens the menu.
  commands_->PropertyRightPress(std::nullopt, false);
  commands_->PropertyClick();
  EXPECT_EQ(popups_.size(), 2u);
  EXPECT_TRUE(commands_->PropertyRowNamed("Frames")->selected);
}

// Right-button presses on the window's lists and tree, as the mouse makes them.
TEST_F(MainWindowTest, RightClicksOnTheViewsSelectThenOpenTheirMenus) {
  main_->show();
  OpenSample();
  QTreeWidget* list = main_->PropertyList();
  const QRect second = list->visualItemRect(list->topLevelItem(1));
  // Beside the first column of the second row, in the value column.
  const QPoint value(list->header()->sectionPosition(1) + 5, second.center().y());
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, value);
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, value);
  Settle();
  EXPECT_EQ(popups_, std::vector<std::string>{"Properties"});
  ASSERT_TRUE(list->topLevelItem(1)->isSelected());
  EXPECT_TRUE(window_.propertyList[1].selected);
  EXPECT_FALSE(window_.propertyList[0].selected);
  // Below the last row: the selection stays, the menu opens.
  const QPoint below(5, list->viewport()->height() - 2);
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, below);
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, below);
  Settle();
  EXPECT_EQ(popups_.size(), 2u);
  EXPECT_TRUE(window_.propertyList[1].selected);

  QTreeWidget* filters = main_->FilterList();
  const QPoint condition(filters->header()->sectionPosition(1) + 5,
                         filters->visualItemRect(filters->topLevelItem(1)).center().y());
  QTest::mousePress(filters->viewport(), Qt::RightButton, {}, condition);
  QTest::mouseRelease(filters->viewport(), Qt::RightButton, {}, condition);
  Settle();
  EXPECT_EQ(popups_.back(), "Filters");
  EXPECT_TRUE(window_.filterList[1].selected);

  // The tree: a node selects and opens the menu in the same press; empty space does neither.
  QTreeWidget* tree = main_->Tree();
  const QPoint root = tree->visualItemRect(tree->topLevelItem(0)).center();
  popups_.clear();
  window_.selectedNode = "Dup1";
  commands_->NodeClick("Dup1");
  Settle();
  QTest::mousePress(tree->viewport(), Qt::RightButton, {}, root);
  Settle();
  EXPECT_EQ(window_.selectedNode, "DefaultBrowser");
  EXPECT_EQ(popups_, std::vector<std::string>{"Browsers"});
  QTest::mousePress(tree->viewport(), Qt::RightButton, {}, QPoint(5, tree->viewport()->height() - 2));
  Settle();
  EXPECT_EQ(popups_.size(), 1u);
  EXPECT_EQ(window_.selectedNode, "DefaultBrowser");
}

TEST_F(MainWindowTest, ARenameToAUsedNameIsRefused) {
  OpenSample();
  SelectRow("tables");
  ui_->ClearCalls();
  EXPECT_FALSE(commands_->PropertyAfterLabelEdit("browser"));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].message.title, "Property Already Exists");
  EXPECT_EQ(Boxes()[0].message.text, "The new name for this property already exists.");
  EXPECT_EQ(Boxes()[0].message.icon, ui::Icon::Warning);
  EXPECT_NE(commands_->PropertyRowNamed("tables"), nullptr);
  EXPECT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("tables"), "Boolean");
  EXPECT_FALSE(session_.docChanged);
  // A free name renames the row, its key and the filters that set it.
  EXPECT_TRUE(commands_->PropertyAfterLabelEdit("tablesOk"));
  EXPECT_EQ(commands_->PropertyRowNamed("tables"), nullptr);
  ASSERT_NE(commands_->PropertyRowNamed("tablesOk"), nullptr);
  EXPECT_EQ(window_.filterList[1].text, "tablesOk");
  EXPECT_TRUE(session_.docChanged);
}

// A name the data file writes in every template itself breaks the exported file: the rename is refused
// with the reason, whatever its case, and the property keeps its name.
TEST_F(MainWindowTest, ARenameToATagOfTheDataFileIsRefusedWithItsReason) {
  OpenSample();
  SelectRow("tables");
  for (const char* name : {"desc", "MATCHSTRING", "parentId"}) {
    ui_->ClearCalls();
    EXPECT_FALSE(commands_->PropertyAfterLabelEdit(name)) << name;
    ASSERT_EQ(Boxes().size(), 1u) << name;
    EXPECT_EQ(Boxes()[0].message.title, "Invalid Property Name");
    EXPECT_NE(Boxes()[0].message.text.find("\"" + std::string(name) + "\" can not be used"), std::string::npos);
    EXPECT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("tables"), "Boolean") << name;
  }
  EXPECT_FALSE(session_.docChanged);
  EXPECT_EQ(MergeLog(), "");
}

// Rename keeps Add's rule: a name the Add dialog refuses (a system name, one that does not start with a
// letter or holds other characters) is refused the same way, and the property keeps its name.
TEST_F(MainWindowTest, ARenameToANameAddRefusesIsRefusedTheSameWay) {
  OpenSample();
  SelectRow("tables");
  for (const char* name : {"i__zc", "I__Custom", "majorver", "1abc", "with space", "dot.ted", ""}) {
    ui_->ClearCalls();
    EXPECT_FALSE(commands_->PropertyAfterLabelEdit(name)) << name;
    ASSERT_EQ(Boxes().size(), 1u) << name;
    EXPECT_EQ(Boxes()[0].message.title, "Invalid Property Name") << name;
    EXPECT_EQ(Boxes()[0].message.text, Message(MessageId::InvalidPropertyName).text) << name;
    EXPECT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("tables"), "Boolean") << name;
    EXPECT_NE(commands_->PropertyRowNamed("tables"), nullptr) << name;
  }
  EXPECT_FALSE(session_.docChanged);
  EXPECT_EQ(MergeLog(), "");
  // The operation itself refuses them too, whoever calls it.
  EXPECT_FALSE(commands_->operations().renameProperty("tables", "i__zc"));
  EXPECT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("tables"), "Boolean");
  // A name Add takes is renamed.
  EXPECT_TRUE(commands_->PropertyAfterLabelEdit("tables_2"));
  EXPECT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("tables_2"), "Boolean");
}

TEST_F(MainWindowTest, TreeLabelEditChangesTheDescription) {
  OpenSample();
  window_.selectedNode = "IE6";
  commands_->NodeClick("IE6");
  // Unchanged text: nothing written.
  commands_->TreeBeforeLabelEdit();
  ui_->ClearCalls();
  EXPECT_FALSE(commands_->TreeAfterLabelEdit("Internet Explorer 6"));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(MergeLog(), "");
  // A description another template has, in another case; and the node's own in another case.
  for (const char* text : {"folder ONE", "INTERNET EXPLORER 6"}) {
    ui_->ClearCalls();
    commands_->TreeBeforeLabelEdit();
    EXPECT_FALSE(commands_->TreeAfterLabelEdit(text)) << text;
    ASSERT_EQ(Boxes().size(), 1u) << text;
    EXPECT_EQ(Boxes()[0].message.title, "Browser Description Already Exists");
    EXPECT_EQ(Boxes()[0].message.text, "This description already exists.  Please\r\nrety with a unique description.");
    EXPECT_EQ(Boxes()[0].message.icon, ui::Icon::Warning);
  }
  // Descriptions the data file cannot carry are refused where they are typed, naming the text typed (a
  // long one by its start and end).
  const std::pair<std::string, std::string> refused[] = {
      {"Chrome <beta>", "Chrome <beta>"},
      {"Chrome " + std::string(93, 'x'), "Chrome " + std::string(21, 'x') + "..." + std::string(28, 'x')},
  };
  for (const auto& [text, quoted] : refused) {
    ui_->ClearCalls();
    commands_->TreeBeforeLabelEdit();
    EXPECT_FALSE(commands_->TreeAfterLabelEdit(text)) << text;
    ASSERT_EQ(Boxes().size(), 1u) << text;
    EXPECT_EQ(Boxes()[0].message.title, "Invalid Description Entered");
    EXPECT_EQ(Boxes()[0].message.text.rfind("The description \"" + quoted + "\" can not be used: it ", 0), 0u);
  }
  EXPECT_EQ(session_.bdfDoc.Type("IE6").Description(), "Internet Explorer 6");
  EXPECT_EQ(MergeLog(), "");
  EXPECT_FALSE(session_.docChanged);

  commands_->TreeBeforeLabelEdit();
  EXPECT_TRUE(commands_->TreeAfterLabelEdit("Internet Explorer Six"));
  EXPECT_EQ(session_.bdfDoc.Type("IE6").Description(), "Internet Explorer Six");
  EXPECT_EQ(session_.bdfDoc.Type("IE6").ValueAsText("i__lastupd"), session_.StartTimeText());
  EXPECT_EQ(MergeLog(),
            formatMergeRecord(merge::descriptionChanged("IE6", "Internet Explorer Six", session_.StartTimeText())));
  EXPECT_TRUE(session_.docChanged);
  EXPECT_TRUE(window_.menu.IsEnabled("miFileSave"));
  EXPECT_EQ(window_.quickFindText, "Internet Explorer Six");
  EXPECT_EQ(window_.SelectedNodeText(), "Internet Explorer Six");
}

// The desktop's conventions: the usual keys for the file commands, Delete in each view, Ctrl+F for the
// quick find, and a picture with a tooltip of its own on every toolbar button.
TEST_F(MainWindowTest, DesktopKeysAndToolbarPictures) {
  const std::pair<const char*, const char*> keys[] = {{"miFileNew", "Ctrl+N"},
                                                      {"miFileOpen", "Ctrl+O"},
                                                      {"miFileSave", "Ctrl+S"},
                                                      {"miFileSaveAs", "Ctrl+Shift+S"},
                                                      {"miFileExit", "Ctrl+Q"}};
  for (const auto& [name, key] : keys) EXPECT_EQ(main_->Action(name)->shortcut().toString().toStdString(), key) << name;
  std::set<std::string> tips;
  for (QAction* button : main_->findChild<QToolBar*>("Standard")->actions()) {
    const std::string name = button->objectName().toStdString();
    EXPECT_FALSE(button->icon().isNull()) << name;
    EXPECT_TRUE(tips.insert(button->toolTip().toStdString()).second) << name << ": " << button->toolTip().toStdString();
  }

  OpenSample();
  main_->show();
  main_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
  SelectRow("tables");
  main_->Sync();
  main_->PropertyList()->setFocus();
  commands_->reached.clear();
  QTest::keyClick(main_->PropertyList(), Qt::Key_Delete);
  EXPECT_EQ(commands_->reached, "removeProperties");
  ASSERT_FALSE(window_.filterList.empty());
  commands_->SelectFilterItem(window_.filterList[0].key);
  commands_->FilterItemClick();
  main_->Sync();
  ASSERT_TRUE(main_->Action("miFiltersRemove")->isEnabled());
  main_->FilterList()->setFocus();
  commands_->reached.clear();
  QTest::keyClick(main_->FilterList(), Qt::Key_Delete);
  EXPECT_EQ(commands_->reached, "removeFilters");
  main_->Tree()->setFocus();
  QTest::keyClick(main_->Tree(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), main_->QuickFind());
}

// An in-place rename started with F2 is the user's until Enter or Escape: the status timer's ticks,
// which refresh the window, must neither commit the half-typed text nor take the focus away.
TEST_F(MainWindowTest, XvfbARefreshNeverEndsAnInPlaceEdit) {
  OpenSample();
  main_->show();
  main_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
  QTimer* status = nullptr;
  for (QTimer* timer : main_->findChildren<QTimer*>())
    if (timer->interval() == MainWindowController::kStatusTimerMs) status = timer;
  ASSERT_NE(status, nullptr);
  status->start(40);  // the refresh of every 20 s, a few times while the user types
  // The refreshes are counted (after the window's own handler), so that the edit is looked at only once
  // some have run, however slow the machine; the counter goes with this scope.
  int ticks = 0;
  QObject tickCounter;
  QObject::connect(status, &QTimer::timeout, &tickCounter, [&ticks] { ++ticks; });
  // F2 reaches the rename commands, which start the edit as the window itself does.
  commands_->hooks.editPropertyName = [this] {
    if (QTreeWidgetItem* item = main_->PropertyList()->currentItem()) main_->PropertyList()->editItem(item, 0);
  };
  commands_->hooks.editNodeText = [this] {
    if (QTreeWidgetItem* item = main_->Tree()->currentItem()) main_->Tree()->editItem(item, 0);
  };

  // Edits the item at `rect` of `view` with real keys: F2, part of the name, three refreshes, the rest,
  // Enter.
  // (A click would start the list's own delayed edit of a selected row; the row is made current instead.)
  const auto rename = [&](QTreeWidget* view, QTreeWidgetItem* item, const std::string& name) {
    view->setFocus();
    view->setCurrentItem(item, 0);
    QTest::qWait(50);
    QTest::keyClick(view, Qt::Key_F2);
    const QPointer<QWidget> editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && view->viewport()->isAncestorOf(editor)) << "F2 opened no editor";
    QTest::keyClicks(editor, QString::fromStdString(name.substr(0, 3)));
    const int before = ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 3; }, 30000)) << "the status timer never ran";
    EXPECT_TRUE(editor && editor->isVisible()) << "the refresh ended the edit";
    EXPECT_EQ(QApplication::focusWidget(), editor.data()) << "the refresh took the focus";
    auto* line = qobject_cast<QLineEdit*>(editor.data());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), name.substr(0, 3)) << "the refresh changed what was typed";
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(name.substr(3)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::qWait(50);
  };

  SelectRow("ratio");
  main_->Sync();
  QTreeWidget* properties = main_->PropertyList();
  QTreeWidgetItem* row = properties->findItems("ratio", Qt::MatchExactly, 0).value(0);
  ASSERT_NE(row, nullptr);
  rename(properties, row, "Release");
  EXPECT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("Release"), "Double") << "the whole name is the new one";
  EXPECT_EQ(MergeLog(), formatMergeRecord(merge::propertyRenamed("ratio", "Release")));

  QTreeWidget* tree = main_->Tree();
  QTreeWidgetItem* node = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0) == "Twin" && !node) node = *it;
  ASSERT_NE(node, nullptr);
  const std::string key = node->data(0, Qt::UserRole).toString().toStdString();
  rename(tree, node, "Twin Peaks");
  EXPECT_EQ(session_.bdfDoc.Type(key).Description(), "Twin Peaks");
  status->stop();
}

// A property just added is the list's selected row, scrolled into view, with the focus on the list; Enter
// on a row then opens its Change dialog, as a double click does.
TEST_F(MainWindowTest, XvfbANewPropertyIsShownSelectedAndEnterChangesARow) {
  OpenSample();
  main_->resize(900, 420);
  main_->show();
  main_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
  window_.selectedNode = "IE6";
  commands_->NodeClick("IE6");
  main_->Tree()->setFocus();
  for (int i = 1; i <= 14; ++i) {
    const std::string name = "Added" + std::to_string(i);
    forms_.prop.push_back([name](PropForm& form) {
      form.txPropName.text = name;
      form.SetDataType("String");
      EXPECT_TRUE(form.Ok());
    });
    commands_->dispatchMenuCommand("miPropertiesAdd");
    Settle();
  }
  QTreeWidget* list = main_->PropertyList();
  ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the list is longer than its pane";
  QTreeWidgetItem* added = list->findItems("Added14", Qt::MatchExactly, 0).value(0);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->isSelected());
  EXPECT_EQ(list->currentItem(), added);
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(added))) << "the new row is scrolled into view";

  // Enter on the row: the Change dialog for it.
  std::string caption;
  forms_.prop.push_back([&caption](PropForm& form) {
    caption = form.caption;
    form.Cancel();
  });
  const int shown = forms_.shown;
  QTest::keyClick(list, Qt::Key_Return);
  QTest::qWait(20);
  EXPECT_EQ(forms_.shown, shown + 1);
  EXPECT_EQ(caption, "Change property from: <undefined>");
}

TEST_F(MainWindowTest, TreeRightClickSelectsAndOpensTheBrowsersMenu) {
  OpenSample();
  commands_->TreeRightPress(std::string("Dup2"));
  EXPECT_EQ(window_.selectedNode, "Dup2");
  EXPECT_EQ(commands_->shownNodeKey(), "Dup2");
  EXPECT_EQ(popups_, std::vector<std::string>{"Browsers"});
  // On empty space: nothing selected, no menu; a later left click opens none either.
  commands_->TreeRightPress(std::nullopt);
  commands_->NodeClick("IE6");
  EXPECT_EQ(popups_.size(), 1u);
}

// The window takes any size it is given down to its least one, and the views take the room: larger
// than the screen, and as small as it goes, with no control over another and no text cut.
TEST_F(MainWindowTest, TheWindowTakesAnySizeAndTheViewsFollow) {
  OpenSample();
  main_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
  EXPECT_GT(main_->maximumWidth(), 4000);
  EXPECT_GT(main_->maximumHeight(), 4000);
  main_->resize(1000, 700);
  QApplication::processEvents();
  const int treeWidth = main_->Tree()->width(), listWidth = main_->PropertyList()->width();
  const int treeHeight = main_->Tree()->height();

  main_->resize(1900, 1300);
  QApplication::processEvents();
  EXPECT_EQ(main_->size(), QSize(1900, 1300));
  EXPECT_GT(main_->Tree()->width() + main_->PropertyList()->width(), treeWidth + listWidth + 800);
  EXPECT_GT(main_->Tree()->height(), treeHeight + 300);
  EXPECT_EQ(main_->statusBar()->width(), 1900);

  main_->resize(50, 50);
  QApplication::processEvents();
  EXPECT_EQ(main_->size(), main_->minimumSize()) << "as small as it goes";
  EXPECT_LT(main_->width(), 400);
  EXPECT_EQ(drive::OverlappingControls(main_.get()), std::vector<std::string>{});
  EXPECT_EQ(drive::CutTexts(main_.get()), std::vector<std::string>{});
  // A panel with too little room shows "…" and keeps its whole text in its tooltip.
  QLabel* panel = main_->Panel("Update");
  ASSERT_NE(panel, nullptr);
  if (panel->width() < panel->sizeHint().width()) {
    QTest::qWait(50);  // painted once
    EXPECT_NE(panel->toolTip().toStdString().find(panel->text().trimmed().toStdString()), std::string::npos);
  } else {
    ADD_FAILURE() << "the least width holds every panel whole: " << panel->width();
  }
}

TEST_F(MainWindowTest, FilterListEventsAndTheInPlacePropertyEdit) {
  OpenSample();
  ASSERT_EQ(window_.filterList.size(), 2u);
  // Selection: one row enables both; two rows disable change.
  commands_->SelectFilterItem("K17");
  commands_->FilterItemClick();
  EXPECT_TRUE(window_.menu.IsEnabled("miFiltersChange"));
  EXPECT_TRUE(window_.menu.IsEnabled("miFiltersRemove"));
  window_.filterList[1].selected = true;
  commands_->FilterItemClick();
  EXPECT_FALSE(window_.menu.IsEnabled("miFiltersChange"));
  EXPECT_TRUE(window_.menu.IsEnabled("miFiltersRemove"));
  // A right-button press selects the row alone; the click that follows opens the menu.
  commands_->FilterRightPress(1, false);
  commands_->FilterClick();
  EXPECT_EQ(popups_, std::vector<std::string>{"Filters"});
  EXPECT_FALSE(window_.filterList[0].selected);
  EXPECT_TRUE(window_.filterList[1].selected);
  // Priority sorts as text: "10" before "5".
  commands_->FilterColumnClick(3);
  EXPECT_EQ(window_.filterList[0].key, "K23");
  commands_->FilterColumnClick(0);
  EXPECT_EQ(window_.filterList[0].text, "browser");

  // "FRAMES" typed on the row of uId 17: stored as declared, with merge record 11.
  commands_->SelectFilterItem("K17");
  ui_->ClearCalls();
  EXPECT_TRUE(commands_->FilterAfterLabelEdit("FRAMES"));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(window_.filterList[0].text, "Frames");
  const std::vector<FilterRow> rows = session_.bdfDoc.Filters().Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].propToSet, "Frames");
  EXPECT_EQ(rows[1].propToSet, "tables");
  EXPECT_EQ(MergeLog(), formatMergeRecord(merge::filterChanged(FilterRow{"Frames", "*x*", "X", 5, 17, 0, ""})));
  EXPECT_TRUE(session_.docChanged);
  EXPECT_TRUE(window_.menu.IsEnabled("miFileSave"));
  Settle();
  EXPECT_EQ(main_->FilterList()->topLevelItem(0)->text(0).toStdString(), "Frames");

  // An undeclared name is refused; the row and the document keep the old one.
  const std::string log = MergeLog();
  EXPECT_FALSE(commands_->FilterAfterLabelEdit("nosuch"));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].message.title, "Invalid New Name Chosen");
  EXPECT_EQ(Boxes()[0].message.text, "The new name entered must match an existing property name.");
  EXPECT_EQ(Boxes()[0].message.icon, ui::Icon::Warning);
  EXPECT_EQ(window_.filterList[0].text, "Frames");
  EXPECT_EQ(session_.bdfDoc.Filters().Rows()[0].propToSet, "Frames");
  EXPECT_EQ(MergeLog(), log);
}

TEST_F(MainWindowTest, GeometryIsRestoredAtTheNextStart) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // First start: 3/4 of the screen, centred.
  EXPECT_EQ(main_->width(), screen.width() * 3 / 4);
  EXPECT_EQ(main_->height(), screen.height() * 3 / 4);
  main_->show();
  main_->resize(700, 400);  // inside a 1280x800 and a 1366x768 screen at 144 DPI
  main_->move(40, 30);
  QApplication::processEvents();
  main_->HorizontalBar()->setSizes({380, 200});
  main_->UpperSplitter()->setSizes({300, 500});
  main_->LowerSplitter()->setSizes({250, 550});
  QApplication::processEvents();
  const QList<int> horizontal = main_->HorizontalBar()->sizes();
  const QList<int> upper = main_->UpperSplitter()->sizes();
  const QList<int> lower = main_->LowerSplitter()->sizes();
  main_->SaveGeometry();
  QSettings stored(QString::fromStdString(folder_.file("settings.ini")), QSettings::IniFormat);
  stored.beginGroup("Settings");
  EXPECT_EQ(stored.value("MainWidth").toString().toStdString(), "10500");
  EXPECT_EQ(stored.value("MainHeight").toString().toStdString(), "6000");
  EXPECT_EQ(stored.value("WinState").toString().toStdString(), "0");
  EXPECT_EQ(stored.value("SplitBrowser").toString().toStdString(), std::to_string(upper[0] * 15));
  stored.endGroup();

  main_.reset();
  main_ = std::make_unique<CMainWindow>(window_, *commands_, folder_.file("settings.ini"));
  main_->show();
  QApplication::processEvents();
  EXPECT_EQ(main_->width(), 700);
  EXPECT_EQ(main_->height(), 400);
  EXPECT_NEAR(main_->UpperSplitter()->sizes()[0], upper[0], 2);
  EXPECT_NEAR(main_->LowerSplitter()->sizes()[0], lower[0], 2);
  EXPECT_NEAR(main_->HorizontalBar()->sizes()[0], horizontal[0], 3);

  // A minimized window writes nothing: the previous run's values stay.
  main_->showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(main_->isMinimized());
  main_->SaveGeometry();
  {
    QSettings kept(QString::fromStdString(folder_.file("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(kept.value("Settings/MainWidth").toString().toStdString(), "10500");
    EXPECT_EQ(kept.value("Settings/WinState").toString().toStdString(), "0");
    kept.setValue("Settings/WinState", "2");
  }
  // Stored maximized: opens maximized; the first restore gives 3/4 of the width and 4/5 of the height.
  main_.reset();
  main_ = std::make_unique<CMainWindow>(window_, *commands_, folder_.file("settings.ini"));
  EXPECT_TRUE(main_->startedMaximized());
  main_->show();
  QApplication::processEvents();
  EXPECT_TRUE(main_->isMaximized());
  main_->showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(main_->startedMaximized());
  EXPECT_EQ(main_->width(), screen.width() * 3 / 4);
  EXPECT_EQ(main_->height(), screen.height() * 4 / 5);

  // A value that is not a number: the default geometry.
  {
    QSettings broken(QString::fromStdString(folder_.file("settings.ini")), QSettings::IniFormat);
    broken.setValue("Settings/MainHeight", "tall");
  }
  main_.reset();
  main_ = std::make_unique<CMainWindow>(window_, *commands_, folder_.file("settings.ini"));
  EXPECT_EQ(main_->width(), screen.width() * 3 / 4);
  EXPECT_EQ(main_->height(), screen.height() * 3 / 4);
}

}  // namespace
}  // namespace qm::editor::testing
