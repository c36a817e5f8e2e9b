// The life of a definition file through the controller, on real documents written by the engine and
// scripted UI services: loading into the window's models, open, close, save, save as, new, the
// structure upgrade, compaction, the recent-file list, the menu state and the busy guard.
#include "component/core/bdd_scramble.h"
#include "editor/tests/shell_fixture.h"

#include <sys/stat.h>

#include <set>

namespace qm::editor {
namespace {

namespace fs = std::filesystem;
using testing::DefinitionsBuilder;
using testing::ReadAll;
using testing::ShellTest;
using testing::WriteAll;
using testing::WriteDefinitionFile;

std::string Unscrambled(std::string bytes) {
  EXPECT_EQ(component::core::scrambleInPlace(std::span<char>(bytes.data(), bytes.size())),
            component::core::kScrambleOk);
  return bytes;
}

// DefaultBrowser <- Modern (folder, no icon) <- A <- B; Classic (folder "netscape") <- Olden (kind 5);
// C under the root; Gone deleted; two filter rows.
void FillTree(DefinitionsBuilder& builder) {
  builder.SetVersion(5, 7, 3, "12/14/2026");
  builder.Declare("Browser", "String", "Default");
  builder.Add("Modern", "DefaultBrowser", 2, "Modern browsers", "");
  builder.Add("Classic", "DefaultBrowser", 2, "Classic", "").SetParamDefValue("i__icon", com::Variant("netscape"));
  builder.Add("A", "Modern", 0, "Alpha", "*alpha/*");
  builder.Add("B", "A", 0, "Beta", "*beta/*");
  builder.Add("C", "DefaultBrowser", 0, "Gamma", "*gamma/*");
  builder.Add("Gone", "DefaultBrowser", -1, "Deleted one", "*gone*");
  builder.Add("Olden", "Classic", 5, "Olden", "*old*");
  builder.AddFilter(FilterRow{"Browser", "*x*", "X", 4, 12, 2, "HTTP_X"});
  builder.AddFilter(FilterRow{"Browser", "*y*", "Y", 1, 0, 7, ""});
}

TEST_F(ShellTest, LoadingFillsTheTreeQuickFindFiltersAndVersion) {
  const std::string path = WriteWithSiblings("Tree.bdf", FillTree);
  std::vector<std::string> refreshed;
  window_.refreshNode = [&](const std::string& key, bool force) {
    EXPECT_TRUE(force);
    refreshed.push_back(key);
  };
  controller_.OpenFile(path);
  EXPECT_TRUE(Boxes().empty());
  ASSERT_EQ(session_.bdfPath, path);

  struct Expected {
    const char* key;
    const char* text;
    const char* image;
    const char* selected;
    const char* parent;
  };
  const Expected nodes[] = {
      {"DefaultBrowser", "Default Browser", "browser", "browser", ""},
      {"Modern", "Modern browsers", "folder", "foldersel", "DefaultBrowser"},
      {"Classic", "Classic", "netscape", "netscape", "DefaultBrowser"},
      {"A", "Alpha", "browser", "browser", "Modern"},
      {"B", "Beta", "browser", "browser", "A"},
      {"C", "Gamma", "browser", "browser", "DefaultBrowser"},
      {"Olden", "Olden", "browser", "browser", "Classic"},
  };
  ASSERT_EQ(window_.tree.size(), std::size(nodes));
  for (const Expected& expected : nodes) {
    const TreeNode* node = window_.FindNode(expected.key);
    ASSERT_NE(node, nullptr) << expected.key;
    EXPECT_EQ(node->text, expected.text);
    EXPECT_EQ(node->image, expected.image) << expected.key;
    EXPECT_EQ(node->selectedImage, expected.selected) << expected.key;
    EXPECT_EQ(node->parentKey, expected.parent) << expected.key;
    EXPECT_EQ(node->tag, expected.key);
  }
  EXPECT_EQ(session_.deletedTypes, std::vector<std::string>{"Gone"});
  EXPECT_EQ(window_.quickFind, (std::vector<std::string>{"Default Browser", "Modern browsers", "Classic", "Alpha",
                                                         "Beta", "Gamma", "Olden"}));
  EXPECT_EQ(window_.quickFindSelected, 0u);
  EXPECT_EQ(refreshed, std::vector<std::string>{"DefaultBrowser"});
  EXPECT_EQ(window_.selectedNode, "DefaultBrowser");

  EXPECT_EQ(window_.filterTree, std::vector<std::string>{"Filters"});
  ASSERT_EQ(window_.filterList.size(), 2u);
  EXPECT_EQ(window_.filterList[0].key, "K12");
  EXPECT_EQ(window_.filterList[0].text, "Browser");
  EXPECT_EQ(window_.filterList[0].subItems, (std::array<std::string, 5>{"*x*", "X", "4", "ENV", "HTTP_X"}));
  EXPECT_EQ(window_.filterList[1].key, "K");
  EXPECT_EQ(window_.filterList[1].subItems[3], "");

  EXPECT_EQ(window_.caption, " Vantora  - " + path) << "the title shows the path as it is";
  EXPECT_EQ(options_.txMajorver.text, "5");
  EXPECT_EQ(options_.txMinorVer.text, "07");
  EXPECT_TRUE(options_.txMinorVer.enabled);
  EXPECT_EQ(window_.Panel("Version"), " BDF Version: 5.07  ");
  EXPECT_EQ(window_.Panel("Update"), " BDF updated: 12/14/2026 ");
  EXPECT_FALSE(window_.menu.IsEnabled("miFiltersChange"));
  EXPECT_FALSE(window_.menu.IsEnabled("miFiltersRemove"));
  EXPECT_TRUE(session_.propertyListChanged);
  EXPECT_TRUE(window_.enabled);
  EXPECT_EQ(recent_.Entries(), std::vector<std::string>{path});
}

TEST_F(ShellTest, MenuStateFollowsTheDocument) {
  const std::string path = WriteWithSiblings("menu.bdf");
  const std::set<std::string> always = {"miFileNew",
                                        "miFileOpen",
                                        "miFileExit",
                                        "miHelpContents",
                                        "miHelpAbout",
                                        "miSpecialProgramOptions",
                                        "miSpecialDownload",
                                        "miSpecialUpload",
                                        "miSpecialWhatsNew",
                                        "miSpecialMerge",
                                        "miSpecialRunSetupWizard",
                                        "miFileReleaseLock",
                                        "miOptionsUploadDefinitions",
                                        "miOptionsDownloadDefinitions"};
  const std::set<std::string> withDocument = {
      "miFileClose",        "miFileSaveAs",         "miFileExport",           "miFileCompact",
      "miBrowsersAdd",      "miBrowsersDelete",     "miBrowsersDescription",  "miBrowsersUserAgent",
      "miBrowsersExpand",   "miBrowsersCollapse",   "miBrowsersCreateFolder", "miPropertiesAdd",
      "miPropertiesChange", "miPropertiesRename",   "miPropertiesRemove",     "miFiltersAdd",
      "miViewParent",       "miViewDefaultBrowser", "miViewHitTest",          "miReportProfiles",
      "miHelpIndex",        "miHelpWelcome",        "miHelpTechnicalSupport", "miBrowsersQuickFind"};
  setMenuState(window_, false);
  EXPECT_EQ(window_.menu.EnabledCommands(), always);

  controller_.OpenFile(path);
  std::set<std::string> open = always;
  open.insert(withDocument.begin(), withDocument.end());
  // The recent-file item of the opened file.
  open.insert("miFile1");
  // Loading disables the filter tools until a row is selected.
  EXPECT_EQ(window_.menu.EnabledCommands(), open);
  EXPECT_FALSE(window_.menu.IsEnabled("miFileSave"));

  ASSERT_TRUE(controller_.CloseFile());
  std::set<std::string> closed = always;
  closed.insert("miFile1");
  EXPECT_EQ(window_.menu.EnabledCommands(), closed);
  EXPECT_TRUE(window_.quickFind.empty());
  EXPECT_EQ(window_.quickFindText, "");
}

TEST_F(ShellTest, OpenRefusesTheOpenFileAndDataFiles) {
  const std::string path = WriteWithSiblings("open.bdf");
  controller_.OpenFile(path);
  ASSERT_EQ(session_.bdfPath, path);
  ui_->ClearCalls();

  controller_.OpenFile(path);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].message.title, "File already open");
  EXPECT_EQ(Boxes()[0].message.text, "The file you are trying to open is already open.");
  EXPECT_EQ(Boxes()[0].message.icon, ui::Icon::Warning);
  EXPECT_EQ(session_.bdfPath, path);
  EXPECT_TRUE(session_.mergeLog.IsOpen());

  // Chosen in the dialog: ".BDD" in any case is refused after the open file was closed.
  for (const char* chosen : {"/x/defs.BDD", "/x/defs.bdd"}) {
    ui_->ClearCalls();
    ui_->fileAnswers.push_back(std::string(chosen));
    controller_.OpenFile("");
    const auto prompts = ui_->CallsOf(ui::UiCallKind::PromptOpenFile);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].prompt.title, "Select BDF to open");
    EXPECT_EQ(prompts[0].prompt.flags, 0x281014u);
    ASSERT_EQ(Boxes().size(), 1u) << chosen;
    EXPECT_EQ(Boxes()[0].message.title, "BDD files can not be opened.");
  }
  // The document closed with its views kept for the choice is not left on show without its merge log.
  EXPECT_TRUE(session_.bdfPath.empty());
  EXPECT_FALSE(session_.mergeLog.IsOpen());
  EXPECT_TRUE(window_.tree.empty());
  EXPECT_EQ(window_.caption, " Vantora");
}

TEST_F(ShellTest, MissingDataFileAsksForTheExport) {
  const std::string path = folder_.file("nodata.bdf");
  WriteDefinitionFile(path);
  WriteAll(folder_.file("nodata.mrg"), "");
  ui_->messageAnswers = {ui::kIdYes};
  controller_.OpenFile(path);
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Export BDF to BDD?"});
  EXPECT_EQ(Boxes()[0].message.buttons, ui::Buttons::YesNo);
  EXPECT_NE(Unscrambled(ReadAll(folder_.file("nodata.bdd"))).find("<BDDVersion>1.07</BDDVersion>"), std::string::npos);
}

TEST_F(ShellTest, NoMergeFileAnsweredNoClosesTheDocument) {
  const std::string path = folder_.file("nomerge.bdf");
  WriteDefinitionFile(path);
  WriteAll(folder_.file("nomerge.bdd"), "data");
  ui_->messageAnswers = {ui::kIdNo};
  controller_.OpenFile(path);
  ASSERT_EQ(BoxTitles(), (std::vector<std::string>{"No merge file found", "Closing BDF"}));
  EXPECT_EQ(Boxes()[0].message.defaultButton, ui::kIdNo);
  EXPECT_EQ(Boxes()[0].message.text.rfind("The merge file " + folder_.file("nomerge.mrg") + " for the opened\r\n", 0),
            0u);
  EXPECT_TRUE(session_.bdfPath.empty());
  EXPECT_FALSE(session_.bdfDoc);
  EXPECT_FALSE(session_.mergeLog.IsOpen());
  EXPECT_FALSE(fs::exists(base_ + "/merge.tmp"));
  EXPECT_FALSE(fs::exists(folder_.file("nomerge.mrg")));
  EXPECT_TRUE(window_.tree.empty());
  EXPECT_EQ(window_.caption, " Vantora");

  // Yes creates the merge file and opens the pending log.
  ui_->ClearCalls();
  ui_->messageAnswers = {ui::kIdYes};
  controller_.OpenFile(path);
  EXPECT_EQ(BoxTitles(), std::vector<std::string>{"No merge file found"});
  EXPECT_TRUE(fs::exists(folder_.file("nomerge.mrg")));
  EXPECT_TRUE(fs::exists(base_ + "/merge.tmp"));
}

// The shipped "quelmar.bdf", whatever the case of its name: opened without a merge question, and
// Save acts as Save As so the shipped file is never written.
TEST_F(ShellTest, TheShippedFileInAnyCaseAsksNoMergeAndSavesAsAnother) {
  const std::string path = folder_.file("Quelmar.BDF");
  WriteDefinitionFile(path);
  WriteAll(folder_.file("Quelmar.bdd"), "data");
  const std::string bytes = ReadAll(path);
  controller_.OpenFile(path);
  EXPECT_TRUE(Boxes().empty()) << BoxTitles()[0];
  ASSERT_EQ(session_.bdfPath, path);
  EXPECT_TRUE(fs::exists(folder_.file("Quelmar.mrg"))) << "made without asking";
  session_.markDocumentChanged();
  ui_->ClearCalls();
  controller_.SaveFile();
  EXPECT_EQ(ui_->CallsOf(ui::UiCallKind::PromptSaveFile).size(), 1u) << "Save asks for another name";
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST_F(ShellTest, NewDocumentIsUntitledAndNeverWritesTheTemplate) {
  const std::string templateBytes = ReadAll(base_ + "/intmpl.bdf");
  controller_.newFile();
  EXPECT_TRUE(Boxes().empty()) << "no merge or export question";
  EXPECT_EQ(window_.caption, " Vantora  - New definition file");
  EXPECT_TRUE(controller_.untitled());
  EXPECT_TRUE(recent_.Entries().empty());
  EXPECT_TRUE(window_.menu.FindBand("File")->back().name == "miFileExit");

  ui_->ClearCalls();
  controller_.compactFile();
  EXPECT_EQ(BoxTitles(), std::vector<std::string>{"Save Changes Required"});

  // Save acts as Save As: cancelled, nothing is written; then a name without extension gets ".bdf".
  session_.markDocumentChanged();
  ui_->ClearCalls();
  controller_.SaveFile();
  ASSERT_EQ(ui_->CallsOf(ui::UiCallKind::PromptSaveFile).size(), 1u);
  EXPECT_EQ(ui_->CallsOf(ui::UiCallKind::PromptSaveFile)[0].prompt.title, "Save BDF As");
  EXPECT_EQ(ui_->CallsOf(ui::UiCallKind::PromptSaveFile)[0].prompt.flags, 0x281006u);
  EXPECT_TRUE(session_.docChanged);
  ui_->fileAnswers.push_back(folder_.file("named"));
  controller_.SaveFile();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(session_.bdfPath, folder_.file("named.bdf"));
  EXPECT_TRUE(fs::exists(folder_.file("named.bdf")));
  EXPECT_TRUE(fs::exists(folder_.file("named.bdd")));
  EXPECT_FALSE(session_.docChanged);
  EXPECT_TRUE(session_.bddOutOfDate);
  EXPECT_EQ(window_.caption, " Vantora - " + folder_.file("named.bdf"));
  EXPECT_EQ(recent_.Entries(), std::vector<std::string>{folder_.file("named.bdf")});
  EXPECT_EQ(ReadAll(base_ + "/intmpl.bdf"), templateBytes);
}

TEST_F(ShellTest, SaveAsRefusesDataAndMergeNames) {
  controller_.OpenFile(WriteWithSiblings("keep.bdf"));
  for (const char* name : {"other.bdd", "other.MRG"}) {
    ui_->ClearCalls();
    ui_->fileAnswers.push_back(folder_.file(name));
    controller_.saveFileAs();
    EXPECT_EQ(BoxTitles(), std::vector<std::string>{"Error Saving File"}) << name;
    EXPECT_FALSE(fs::exists(folder_.file(name))) << name;
    EXPECT_EQ(session_.bdfPath, folder_.file("keep.bdf"));
  }
}

TEST_F(ShellTest, SaveRaisesTheMinorVersion) {
  const std::string path = WriteWithSiblings("version.bdf");
  options_.ckVerIncrement.checked = true;
  controller_.OpenFile(path);
  ASSERT_EQ(options_.txMinorVer.text, "07");
  session_.markDocumentChanged();
  EXPECT_TRUE(window_.menu.IsEnabled("miFileSave"));
  controller_.SaveFile();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(options_.txMinorVer.text, "08");
  EXPECT_EQ(window_.Panel("Version"), " BDF Version: 1.08  ");
  EXPECT_FALSE(session_.docChanged);
  EXPECT_TRUE(session_.bddOutOfDate);
  EXPECT_FALSE(window_.menu.IsEnabled("miFileSave"));
  EXPECT_NE(Unscrambled(ReadAll(folder_.file("version.bdd"))).find("<BDDVersion>1.08</BDDVersion>"), std::string::npos);
  ASSERT_TRUE(controller_.CloseFile());
  DefinitionDocument reopened = DefinitionDocument::Open(path);
  EXPECT_EQ(reopened.Version().minor, 8);
  EXPECT_EQ(reopened.Version().major, 1);
  reopened.Close();
}

// A document that holds a value the data file cannot carry (written before the dialogs refused it):
// its save writes the definition file, the export fails, and Save stays enabled for another try.
TEST_F(ShellTest, ASaveWhoseExportFailedLeavesSaveEnabled) {
  const std::string path =
      WriteWithSiblings("stale.bdf", [](DefinitionsBuilder& builder) { builder.Declare("vendor", "String", "a<b"); });
  controller_.OpenFile(path);
  ASSERT_EQ(session_.bdfPath, path);
  session_.markDocumentChanged();
  ui_->ClearCalls();
  controller_.SaveFile();
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Export failed"});
  EXPECT_TRUE(window_.menu.IsEnabled("miFileSave"));
  EXPECT_TRUE(session_.docChanged) << "the data file is stale: closing asks again";
  EXPECT_EQ(ReadAll(folder_.file("stale.bdd")), "old data file");

  // Once the value is mended, the next save exports and greys Save out.
  session_.bdfDoc.DefaultBrowser().SetParamDefValue("vendor", com::Variant("a>b"));
  ui_->ClearCalls();
  controller_.SaveFile();
  EXPECT_TRUE(Boxes().empty()) << BoxTitles()[0];
  EXPECT_FALSE(window_.menu.IsEnabled("miFileSave"));
  EXPECT_FALSE(session_.docChanged);
  EXPECT_NE(Unscrambled(ReadAll(folder_.file("stale.bdd"))).find("<vendor>a>b</vendor>"), std::string::npos);
}

// Open and Save As start in the open document's folder, and in the installation folder while none is
// open (never in the folder the program was started from).
TEST_F(ShellTest, FilePromptsStartInTheDocumentsFolder) {
  controller_.OpenFile("");
  ASSERT_EQ(ui_->CallsOf(ui::UiCallKind::PromptOpenFile).size(), 1u);
  EXPECT_EQ(ui_->CallsOf(ui::UiCallKind::PromptOpenFile)[0].prompt.initialFolder, base_);
  const std::string path = WriteWithSiblings("elsewhere.bdf");
  controller_.OpenFile(path);
  ASSERT_EQ(session_.bdfPath, path);
  ui_->ClearCalls();
  controller_.saveFileAs();
  controller_.OpenFile("");
  const auto saves = ui_->CallsOf(ui::UiCallKind::PromptSaveFile);
  const auto opens = ui_->CallsOf(ui::UiCallKind::PromptOpenFile);
  ASSERT_EQ(saves.size(), 1u);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(saves[0].prompt.initialFolder, folder_.path());
  EXPECT_EQ(opens[0].prompt.initialFolder, folder_.path());
}

// New without its template says so and leaves the open document open, views and all.
TEST_F(ShellTest, ANewThatCannotFindItsTemplateLeavesTheOpenDocumentOpen) {
  const std::string path = WriteWithSiblings("open.bdf", FillTree);
  controller_.OpenFile(path);
  ASSERT_EQ(session_.bdfPath, path);
  const std::size_t nodes = window_.tree.size();
  ASSERT_GT(nodes, 1u);
  fs::remove(base_ + "/intmpl.bdf");
  ui_->ClearCalls();
  controller_.newFile();
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Error Creating New File"});
  EXPECT_EQ(session_.bdfPath, path);
  EXPECT_TRUE(session_.bdfDoc);
  EXPECT_TRUE(session_.mergeLog.IsOpen());
  EXPECT_EQ(window_.tree.size(), nodes);
  EXPECT_EQ(window_.caption, " Vantora  - " + path);
}

TEST_F(ShellTest, CloseWithChangesThenCancelChangesNothing) {
  const std::string path = WriteWithSiblings("cancel.bdf", FillTree);
  controller_.OpenFile(path);
  session_.markDocumentChanged();
  const std::size_t nodes = window_.tree.size();
  ui_->ClearCalls();
  ui_->messageAnswers = {ui::kIdCancel};
  EXPECT_FALSE(controller_.CloseFile());
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Save Changes?"});
  EXPECT_EQ(Boxes()[0].message.buttons, ui::Buttons::YesNoCancel);
  EXPECT_TRUE(session_.docChanged);
  EXPECT_TRUE(session_.bddOutOfDate);
  EXPECT_EQ(session_.bdfPath, path);
  EXPECT_TRUE(session_.bdfDoc);
  EXPECT_TRUE(session_.mergeLog.IsOpen());
  EXPECT_EQ(window_.tree.size(), nodes);
  EXPECT_EQ(options_.txMinorVer.text, "07");
  // The unload check is refused the same way.
  ui_->messageAnswers = {ui::kIdCancel};
  EXPECT_FALSE(controller_.QueryUnload());
  EXPECT_EQ(session_.bdfPath, path);

  // No: closes without saving and deletes merge.tmp.
  ui_->messageAnswers = {ui::kIdNo};
  EXPECT_TRUE(controller_.CloseFile());
  EXPECT_FALSE(fs::exists(base_ + "/merge.tmp"));
  EXPECT_TRUE(session_.bdfPath.empty());
  EXPECT_EQ(options_.txMinorVer.text, "");
  EXPECT_FALSE(options_.txMinorVer.enabled);
}

TEST_F(ShellTest, SaveIntoReadOnlyFolderKeepsTheDocumentChanged) {
  const std::string path = WriteWithSiblings("locked.bdf");
  const std::string mergeBefore = ReadAll(folder_.file("locked.mrg"));
  const std::string dataBefore = ReadAll(folder_.file("locked.bdd"));
  fs::permissions(base_, fs::perms::all, fs::perm_options::replace);
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  // The merge file stays writable: opening appends to it.
  for (const char* name : {"locked.bdf", "locked.bdd"})
    fs::permissions(folder_.file(name), fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
  fs::permissions(folder_.file("locked.mrg"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write,
                  fs::perm_options::replace);
  auto save = [&] {
    controller_.OpenFile(path);
    if (session_.bdfPath != path) return 1;
    session_.markDocumentChanged();
    session_.writeMergeRecord(merge::templateDeleted("X"));
    ui_->ClearCalls();
    controller_.SaveFile();
    if (BoxTitles() != std::vector<std::string>{"Error Saving File"}) return 2;
    if (Boxes()[0].message.text.rfind("Error: Unable to save browser definition file. This error\r\n", 0) != 0)
      return 3;
    if (!session_.docChanged || !window_.menu.IsEnabled("miFileSave")) return 4;
    return 0;
  };
  EXPECT_EQ(testing::RunWithoutRootRights(save), 0) << "1: not opened, 2: boxes, 3: text, 4: marked unchanged";
  fs::permissions(folder_.path(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(ReadAll(folder_.file("locked.mrg")), mergeBefore);
  EXPECT_EQ(ReadAll(folder_.file("locked.bdd")), dataBefore);
}

TEST_F(ShellTest, BrokenFilesAreReportedAndTheEditorRunsOn) {
  const std::string good = WriteWithSiblings("good.bdf");
  const std::string whole = ReadAll(good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"truncated.bdf", whole.substr(0, whole.size() / 3)}, {"garbage.bdf", "this is no file"}};
  for (const Case& broken : cases) {
    const std::string path = folder_.file(broken.name);
    WriteAll(path, broken.bytes);
    ui_->ClearCalls();
    controller_.OpenFile(path);
    ASSERT_EQ(Boxes().size(), 1u) << broken.name;
    const ui::MessageBoxRequest box = Boxes()[0].message;
    EXPECT_EQ(box.title, "Error Opening File");
    EXPECT_EQ(box.text.rfind("Error: Could not open " + path + ".  This error\r\n", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("\r\n\r\nError #"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(", "), std::string::npos);
    EXPECT_TRUE(session_.bdfPath.empty());
    EXPECT_FALSE(session_.bdfDoc);
    EXPECT_EQ(ReadAll(path), broken.bytes);
  }
  ui_->ClearCalls();
  controller_.OpenFile(good);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(session_.bdfPath, good);
}

TEST_F(ShellTest, DocumentWithoutRootTemplateIsRefusedUnwritten) {
  const std::string path = folder_.file("plain.bdf");
  {
    DefinitionDocument plain = NewRootDocument();
    plain.Save(path);
    plain.Close();
  }
  WriteAll(folder_.file("plain.bdd"), "d");
  WriteAll(folder_.file("plain.mrg"), "m");
  const std::string bytes = ReadAll(path);
  controller_.OpenFile(path);
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Error Opening File"});
  EXPECT_NE(Boxes()[0].message.text.find("is not a browser definition file"), std::string::npos);
  EXPECT_TRUE(session_.bdfPath.empty());
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST_F(ShellTest, OrphanTemplateEndsTheLoad) {
  // The folder's icon names no image of the tree, so it and its child never get a node.
  const std::string path = WriteWithSiblings("orphan.bdf", [](DefinitionsBuilder& builder) {
    builder.Add("Odd", "DefaultBrowser", 2, "Odd folder", "").SetParamDefValue("i__icon", com::Variant("nosuchimage"));
    builder.Add("Child", "Odd", 0, "Child", "*child*");
  });
  controller_.OpenFile(path);
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Error reading BDF"});
  const std::string text = Boxes()[0].message.text;
  EXPECT_EQ(text.rfind("Error reading BDF " + path + "\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nErr # 0, Object does not have parent"), std::string::npos);
  EXPECT_EQ(text.find("Last entry"), std::string::npos);
  EXPECT_NE(text.find("email it to support@example.com, along with an"), std::string::npos);
  EXPECT_TRUE(session_.bdfPath.empty());
  EXPECT_TRUE(window_.tree.empty());
}

TEST_F(ShellTest, MissingRecentFileIsReportedAndRemoved) {
  const std::string first = WriteWithSiblings("first.bdf");
  const std::string second = WriteWithSiblings("second.bdf");
  controller_.OpenFile(first);
  controller_.OpenFile(second);
  ASSERT_EQ(recent_.Entries(), (std::vector<std::string>{first, second}));
  ASSERT_TRUE(controller_.CloseFile());
  fs::remove(first);
  ui_->ClearCalls();
  controller_.OpenFile(first);
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Error Opening File"});
  EXPECT_EQ(Boxes()[0].message.text, "Can not find the file you have chosen to open.");
  EXPECT_EQ(recent_.Entries(), std::vector<std::string>{second});
  EXPECT_EQ(window_.menu.Find("miFile1")->caption, "&1 " + second);
  EXPECT_EQ(window_.menu.Find("miFile2"), nullptr);

  // A missing template is reported as such and leaves the list alone.
  fs::remove(base_ + "/intmpl.bdf");
  ui_->ClearCalls();
  controller_.newFile();
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Error Creating New File"});
  EXPECT_NE(Boxes()[0].message.text.find("default location is \"" + base_ + "\"."), std::string::npos);
  EXPECT_EQ(recent_.Entries(), std::vector<std::string>{second});
}

TEST_F(ShellTest, RecentFileListKeepsNineNewestFirst) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(folder_.file("f" + std::to_string(i) + ".bdf"));
  for (const std::string& path : paths) recent_.manageLRU(path, "ADD");
  EXPECT_EQ(recent_.Entries(), std::vector<std::string>(paths.begin() + 1, paths.end()));
  const std::vector<Tool>& file = *window_.menu.FindBand("File");
  ASSERT_EQ(file.back().name, "miFileExit");
  ASSERT_GE(file.size(), 10u);
  for (int i = 1; i <= 9; ++i) {
    const Tool& item = file[file.size() - 1 - 10 + static_cast<std::size_t>(i)];
    EXPECT_EQ(item.name, "miFile" + std::to_string(i));
    EXPECT_EQ(item.id, 25000 + i);
    EXPECT_EQ(item.caption, "&" + std::to_string(i) + " " + paths[static_cast<std::size_t>(10 - i)]);
    EXPECT_EQ(item.beginGroup, i == 1);
  }
  // The newest again with nine entries: nothing changes; another case moves an entry to the top.
  recent_.manageLRU(paths[9], "ADD");
  EXPECT_EQ(recent_.Entries().back(), paths[9]);
  std::string upper = paths[3];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  recent_.manageLRU(upper, "ADD");
  EXPECT_EQ(recent_.Entries().size(), 9u);
  EXPECT_EQ(recent_.Entries().back(), upper);
  EXPECT_EQ(recent_.posInLRU(paths[3]), 9);
  recent_.manageLRU(folder_.file("INTMPL.BDF"), "ADD");
  recent_.manageLRU(paths[5], "OTHER");
  EXPECT_EQ(recent_.Entries().size(), 9u);
  recent_.manageLRU(paths[5], "REMOVE");
  EXPECT_EQ(recent_.posInLRU(paths[5]), 0);
  EXPECT_EQ(recent_.Entries().size(), 8u);
  // Switching the menu state leaves the items enabled.
  setMenuState(window_, false);
  EXPECT_TRUE(window_.menu.IsEnabled("miFile1"));
}

// Documents of the older structures: 2 has five filter columns; 1 also unsorted rows; 0 no Internals.
void WriteOldDocument(const std::string& path, int level) {
  DefinitionDocument document = NewRootDocument();
  const DocumentObject root = document.Root();
  const DocumentObject filters = root.GetObject("addtype", {com::Variant("Filters"), com::Variant("CLSID_ObjType")});
  for (const auto& [name, type] : {std::pair{"propToSet", "String"},
                                   {"matchStr", "String"},
                                   {"valToSet", "String"},
                                   {"priority", "Integer"},
                                   {"uId", "Integer"}})
    filters.Call("addproperty", {com::Variant(name), com::Variant(type)});
  root.Call("AddArrayType", {com::Variant(std::string(kFilterRowsType)), com::Variant("Filters")});
  root.Call("addproperty", {com::Variant("FiltersArray"), com::Variant(std::string(kFilterRowsType))});
  if (level > 0) {
    const DocumentType internals(com::ComPtr<IDispatch>(
        root.GetObject("addtype", {com::Variant("Internals"), com::Variant("CLSID_ParamObjType")}).dispatch()));
    for (const char* name : {"BDFMajorVer", "BDFMinorver", "BDFStructure"}) internals.AddParameter(name, "Integer");
    internals.AddParameter("BDFLastUpdate", "DateTime");
    internals.SetParamDefValue("BDFMajorVer", com::Variant(2));
    internals.SetParamDefValue("BDFMinorver", com::Variant(3));
    internals.SetParamDefValue("BDFStructure", com::Variant(level));
  }
  const DocumentType browser = AddRootTemplate(root);
  browser.SetParamDefValue("i__description", com::Variant("Default Browser"));
  const FilterArray rows = document.Filters();
  // Level 2 stores rows in priority order; below it they may be in any order.
  std::vector<FilterRow> stored(2);
  stored[0] = FilterRow{"p", "*b*", "B", 5, 2, 0, ""};
  stored[1] = FilterRow{"p", "*a*", "A", 1, 1, 0, ""};
  if (level < 2) std::swap(stored[0], stored[1]);
  for (const FilterRow& row : stored) rows.SetRow(rows.Add(), row, false);
  document.Save(path);
  document.Close();
}

TEST_F(ShellTest, OlderStructuresOpenUpgraded) {
  for (int level : {0, 1, 2}) {
    const std::string path = folder_.file("level" + std::to_string(level) + ".bdf");
    WriteOldDocument(path, level);
    const std::string original = ReadAll(path);
    WriteAll(path.substr(0, path.size() - 3) + "bdd", "d");
    WriteAll(path.substr(0, path.size() - 3) + "mrg", "m");
    ui_->ClearCalls();
    int shownDuring = 0;
    window_.onProcessEvents = [&] {
      if (controller_.standBy().shown()) {
        ++shownDuring;
        EXPECT_EQ(controller_.standBy().Label1(), "Updating the internal structure of this BDF.  Please wait...");
        EXPECT_FALSE(window_.enabled);
      }
    };
    controller_.OpenFile(path);
    window_.onProcessEvents = nullptr;
    EXPECT_TRUE(Boxes().empty()) << level << (Boxes().empty() ? "" : Boxes()[0].message.text);
    EXPECT_GT(shownDuring, 0) << level;
    EXPECT_FALSE(controller_.standBy().loaded());
    EXPECT_TRUE(window_.enabled);
    ASSERT_EQ(session_.bdfPath, path) << level;
    ASSERT_EQ(window_.filterList.size(), 2u) << level;
    EXPECT_EQ(window_.filterList[0].subItems[0], "*b*") << level;
    EXPECT_EQ(window_.filterList[0].subItems[3], "UA") << level;
    EXPECT_EQ(window_.filterList[1].subItems[0], "*a*") << level;
    EXPECT_EQ(options_.txMajorver.text, level == 0 ? "1" : "2") << level;
    ASSERT_TRUE(controller_.CloseFile());
    DefinitionDocument reopened = DefinitionDocument::Open(path);
    EXPECT_EQ(reopened.Version().structure, 3) << level;
    const std::vector<FilterRow> rows = reopened.Filters().Rows();
    EXPECT_EQ(reopened.DefaultBrowser().Description(), "Default Browser");
    reopened.Close();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (FilterRow{"p", "*b*", "B", 5, 2, 0, ""}));
    EXPECT_EQ(rows[1], (FilterRow{"p", "*a*", "A", 1, 1, 0, ""}));
    EXPECT_EQ(ReadAll(path + ".bak"), original) << "the file as it was is kept beside it";
  }
}

TEST_F(ShellTest, CurrentStructureIsNotRewritten) {
  const std::string path = WriteWithSiblings("current.bdf");
  const std::string bytes = ReadAll(path);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  controller_.OpenFile(path);
  ASSERT_EQ(session_.bdfPath, path);
  ASSERT_TRUE(controller_.CloseFile());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST_F(ShellTest, ReadOnlyOlderFileIsRefusedUnchanged) {
  const std::string path = folder_.file("old.bdf");
  WriteOldDocument(path, 2);
  WriteAll(folder_.file("old.bdd"), "d");
  WriteAll(folder_.file("old.mrg"), "m");
  const std::string bytes = ReadAll(path);
  fs::permissions(base_, fs::perms::all, fs::perm_options::replace);
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::permissions(path, fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
  auto open = [&] {
    controller_.OpenFile(path);
    if (BoxTitles() != std::vector<std::string>{"BDF structure updated failed"}) return 1;
    if (Boxes()[0].message.text != "Unable to update internal structure of BDF") return 2;
    if (!session_.bdfPath.empty() || session_.bdfDoc) return 3;
    if (!window_.enabled || controller_.standBy().loaded()) return 4;
    return 0;
  };
  EXPECT_EQ(testing::RunWithoutRootRights(open), 0) << "1: boxes, 2: text, 3: left open, 4: window";
  fs::permissions(folder_.path(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST_F(ShellTest, CompactionRewritesThroughTheTextCopy) {
  // Besides Gone, a deleted folder that the file lists before the deleted template under it.
  const std::string path = WriteWithSiblings("compact.bdf", [](DefinitionsBuilder& builder) {
    FillTree(builder);
    builder.Add("GoneFolder", "DefaultBrowser", -1, "Deleted folder", "");
    builder.Add("GoneChild", "GoneFolder", -1, "Deleted child", "*gonechild*");
  });
  controller_.OpenFile(path);
  ASSERT_EQ(session_.deletedTypes, (std::vector<std::string>{"Gone", "GoneFolder", "GoneChild"}));
  session_.markDocumentChanged();
  ui_->ClearCalls();
  controller_.compactFile();
  EXPECT_EQ(BoxTitles(), std::vector<std::string>{"Save Changes Required"});
  EXPECT_EQ(Boxes()[0].message.text,
            "Please save the changes you have made to\r\nthis file before performing this operation.");
  session_.docChanged = false;

  ui_->ClearCalls();
  controller_.compactFile();
  ASSERT_EQ(BoxTitles(), std::vector<std::string>{"Compact completed"});
  EXPECT_TRUE(session_.deletedTypes.empty());
  EXPECT_FALSE(fs::exists(base_ + "/tmp.compact.bdf.dtx"));
  EXPECT_TRUE(session_.bdfDoc);
  EXPECT_EQ(session_.bdfDoc.Type("B").Description(), "Beta");
  ASSERT_TRUE(controller_.CloseFile());

  DefinitionDocument reopened = DefinitionDocument::Open(path);
  const std::vector<std::string> names = reopened.TypeNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Olden"), 1);
  EXPECT_EQ(reopened.Type("B").BaseType().Name(), "A");
  EXPECT_EQ(reopened.Filters().Rows().size(), 2u);
  // The deleted templates and folder are gone from the file.
  for (const char* gone : {"Gone", "GoneFolder", "GoneChild"})
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  EXPECT_EQ(std::count(names.begin(), names.end(), "A"), 1);
  reopened.Close();
}

TEST_F(ShellTest, BusyOperationRefusesCommandsAndClosing) {
  const std::string path = WriteWithSiblings("busy.bdf");
  controller_.OpenFile(path);
  session_.markDocumentChanged();
  int tries = 0;
  window_.onProcessEvents = [&] {
    ++tries;
    EXPECT_TRUE(controller_.Busy());
    EXPECT_FALSE(controller_.Dispatch("miFileClose"));
    EXPECT_FALSE(controller_.QueryUnload());
    EXPECT_EQ(session_.bdfPath, path);
  };
  controller_.SaveFile();
  window_.onProcessEvents = nullptr;
  EXPECT_GT(tries, 0);
  EXPECT_FALSE(controller_.Busy());
  EXPECT_FALSE(session_.docChanged);
  EXPECT_TRUE(controller_.Dispatch("miFileClose"));
  EXPECT_TRUE(session_.bdfPath.empty());
}

}  // namespace
}  // namespace qm::editor

namespace qm::editor {
namespace {

TEST_F(ShellTest, MergeFilesThatCannotBeMadeCloseTheDocument) {
  struct Case {
    const char* name;
    const char* blocked;  // made a folder, so that it cannot be opened as a file
    const char* title;
    const char* firstLine;
  };
  const Case cases[] = {
      {"merge file", "m.mrg", "Error opening/creating merge file", "Error #75 attempting to open or create the"},
      {"pending log", "install/merge.tmp", "Error creating temp merge file",
       "Error #75 attempting to create temp merge file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.file("m.bdf");
    testing::WriteDefinitionFile(path);
    WriteAll(folder_.file("m.bdd"), "d");
    fs::create_directories(folder_.file(c.blocked));
    ui_->ClearCalls();
    ui_->messageAnswers = {ui::kIdYes};  // create the merge file when it is asked for
    controller_.OpenFile(path);
    const std::vector<std::string> titles = BoxTitles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), c.title);
    const std::string text = Boxes().back().message.text;
    EXPECT_EQ(text.rfind(std::string(c.firstLine) + "\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nPath/File access error\r\nThe open BDF will now be closed."), std::string::npos) << text;
    EXPECT_TRUE(session_.bdfPath.empty());
    EXPECT_FALSE(session_.bdfDoc);
    fs::remove_all(folder_.file(c.blocked));
  }
}

}  // namespace
}  // namespace qm::editor

namespace qm::editor {
namespace {

TEST_F(ShellTest, CompactionThatCannotWriteBackKeepsItsCopy) {
  const std::string path = WriteWithSiblings("back.bdf");
  const std::string bytes = ReadAll(path);
  fs::permissions(base_, fs::perms::all, fs::perm_options::replace);
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::permissions(path, fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
  fs::permissions(folder_.file("back.mrg"), fs::perms::all, fs::perm_options::replace);
  const std::string copy = base_ + "/tmp.back.bdf.dtx";
  auto compact = [&] {
    controller_.OpenFile(path);
    if (session_.bdfPath != path) return 1;
    ui_->ClearCalls();
    controller_.compactFile();
    if (BoxTitles() != std::vector<std::string>{"Error compacting file"}) return 2;
    const std::string text = Boxes()[0].message.text;
    if (text.find("Its text copy is kept as " + copy + ".") == std::string::npos) return 3;
    if (!fs::exists(copy)) return 4;
    if (!session_.bdfDoc || session_.bdfDoc.DefaultBrowser().Description() != "Default Browser") return 5;
    return 0;
  };
  EXPECT_EQ(testing::RunWithoutRootRights(compact), 0)
      << "1: not opened, 2: boxes, 3: text, 4: no copy, 5: the original not bound again";
  fs::permissions(folder_.path(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(ReadAll(path), bytes);
}

}  // namespace
}  // namespace qm::editor
