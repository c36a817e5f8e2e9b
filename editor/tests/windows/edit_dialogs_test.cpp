// The edit dialogs and the hit tester's window driven as a user would, offscreen, with scripted message
// boxes: the property dialog's Boolean switch and refusals, the dialogs keeping their values, Cancel and
// the close box. Against the shipped definitions: a template added under a folder through the
// new-browser dialog is what the hit tester answers at once, and after the save a fresh process's
// detection component names it for the agent from the data file beside the definition file. On the
// Xvfb runner the same run and the dialogs save their screenshots.
#include "editor/windows/edit_dialogs.h"
#include "editor/windows/editor_app.h"
#include "editor/windows/main_window.h"
#include "editor/documents/edit_operations.h"
#include "editor/documents/editing_support.h"
#include "editor/windows/hit_tester_window.h"
#include "editor/tests/definitions_fixture.h"
#include "editor/tests/edit_window_fixture.h"
#include "editor/tests/installation_fixture.h"
#include "platform/com/runtime/activation.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

// This program loads the detection component with dlopen, and the main thread then reaches the
// component's thread_local data through blocks of dynamic TLS that the C library takes from malloc.
// The leak checker of the address sanitizer shipped with GCC 12 sizes such a block by reading a header
// that only the C library of 2014 put before it; when malloc happens to place the block 16 bytes past a
// page boundary it reads the allocator's own chunk header instead, scans from a near-null address and
// its tracer dies with signal 11 at exit, after every test passed. Without that interception the
// blocks are still scanned, as heap blocks reachable from the thread's vector of TLS blocks.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

namespace qm::editor {
namespace {

namespace drive = qm::ui::testing;
using testing::DefinitionsBuilder;
using testing::FakeEditWindow;
using testing::TempFolder;

class EditDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.SetVersion(4, 2, 3, "12/14/2026");
    builder_.Declare("Browser", "String", "Default");
    builder_.Declare("tables", "Integer", "0");
    Doc().DefaultBrowser().SetParamDefValue("i__description", com::Variant("Default Browser"));
    builder_.Add("A", "DefaultBrowser", 0, "Alpha", "*alpha/*");
    window_.AddTreeNode("DefaultBrowser", "", "Default Browser");
    window_.AddTreeNode("A", "DefaultBrowser", "Alpha");
    session_.shared.baseDir = folder_.path();
    ASSERT_TRUE(session_.mergeLog.Start(session_.shared.baseDir));
    session_.bdfDoc = Doc();
  }
  void TearDown() override { session_.mergeLog.End(); }
  const DefinitionDocument& Doc() { return builder_.Document(); }
  std::vector<ui::UiCall> Messages() const { return ui_->CallsOf(ui::UiCallKind::MessageBox); }

  // Runs `operation`, which shows one dialog modally, with `play` as the user.
  void Play(const std::function<void()>& operation, const std::function<void(QWidget*)>& play) {
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      play(dialog);
    });
    operation();
    EXPECT_TRUE(played);
  }

  TempFolder folder_{"edit_dialogs"};
  DefinitionsBuilder builder_;
  mutable ui::ScopedScriptedUi ui_;
  FakeEditWindow window_;
  QtFormHost host_;
  EditorSession session_{&window_};
  EditOperations ops_{session_, window_, host_};
};

TEST_F(EditDialogsTest, ThePropertyDialogSwitchesToBooleanRefusesBadNamesAndKeepsItsValues) {
  window_.selected = "A";
  window_.rows = {{"Browser", "Default", false}, {"tables", "0", false}};
  Play([&] { ops_.addProperty(); },
       [&](QWidget* dialog) {
         EXPECT_EQ(dialog->windowTitle().toStdString(), "Add New Property");
         EXPECT_EQ(drive::EntriesOf(dialog, "comboDataType"),
                   (std::vector<std::string>{"String", "Boolean", "Integer", "Single", "Double", "DateTime"}));
         EXPECT_EQ(drive::TextOf(dialog, "comboDataType"), "String");
         EXPECT_FALSE(drive::IsShown(dialog, "cbValue"));
         EXPECT_FALSE(drive::IsEnabled(dialog, "chkApply"));
         drive::Type(dialog, "txPropName", "TABLES");
         drive::Type(dialog, "txInitialValue", "true");
         EXPECT_EQ(drive::TextOf(dialog, "comboDataType"), "Boolean") << "typing true chooses Boolean";
         EXPECT_TRUE(drive::IsShown(dialog, "cbValue"));
         EXPECT_FALSE(drive::IsShown(dialog, "txInitialValue"));
         drive::Click(dialog, "OKButton");
         EXPECT_TRUE(dialog->isVisible()) << "a taken name keeps the dialog open";
         ASSERT_EQ(Messages().size(), 1u);
         EXPECT_EQ(Messages()[0].message.title, "Invalid Property Name");
         drive::Type(dialog, "txPropName", "Cookies");
         drive::Click(dialog, "OKButton");
       });
  EXPECT_EQ(Doc().DefaultBrowser().PropertyType("Cookies"), "Boolean");
  EXPECT_EQ(ValueText(*Doc().PathValue("A.Cookies").Get()), "True");

  // The next use opens on the type chosen last; the close box cancels.
  Play([&] { ops_.addProperty(); },
       [&](QWidget* dialog) {
         EXPECT_EQ(drive::TextOf(dialog, "comboDataType"), "Boolean");
         EXPECT_EQ(drive::TextOf(dialog, "cbValue"), "True");
         EXPECT_EQ(drive::TextOf(dialog, "txPropName"), "");
         drive::Type(dialog, "txPropName", "Other");
         dialog->close();
       });
  EXPECT_TRUE(ops_.propForm.Canceled);
  for (const std::string& name : Doc().DefaultBrowser().PropertyNames()) EXPECT_NE(name, "Other");
}

TEST_F(EditDialogsTest, TheFilterDialogOpensOnUserAgentAndPriorityOne) {
  Play([&] { ops_.addFilter(); },
       [&](QWidget* dialog) {
         EXPECT_EQ(dialog->windowTitle().toStdString(), "Add New Filter");
         EXPECT_EQ(drive::EntriesOf(dialog, "cbBasedOn"),
                   (std::vector<std::string>{"Browser user agent", "Server environment variable", "Cookie value",
                                             "Client certificate"}));
         EXPECT_EQ(drive::TextOf(dialog, "cbBasedOn"), "Browser user agent");
         EXPECT_EQ(drive::TextOf(dialog, "txPriority"), "1");
         EXPECT_FALSE(drive::IsEnabled(dialog, "txData"));
         EXPECT_EQ(drive::TextOf(dialog, "cbProperty"), "Browser");
         EXPECT_EQ(drive::TextOf(dialog, "lblDataType"), "(String)");
         drive::Choose(dialog, "cbBasedOn", "Cookie value");
         EXPECT_TRUE(drive::IsEnabled(dialog, "txData"));
         drive::Type(dialog, "txMatchCond", "*x*");
         drive::Type(dialog, "txValueToSet", "Cookie browser");
         drive::Type(dialog, "txData", "visit");
         drive::Click(dialog, "btnOK");
       });
  ASSERT_EQ(Doc().Filters().Rows().size(), 1u);
  const FilterRow row = Doc().Filters().Rows()[0];
  EXPECT_EQ(row.propToSet, "Browser");
  EXPECT_EQ(row.matchStr, "*x*");
  EXPECT_EQ(row.filterType, 1);
  EXPECT_EQ(row.dataField, "visit");
  EXPECT_TRUE(Messages().empty());
}

// --- The shipped definitions ------------------------------------------------------------------------------

// The value the detection component answers for a property once it has read an agent from a data
// file, in this process.
std::string AnsweredValue(const std::string& dataFile, const std::string& agent, const std::string& property) {
  com::ComPtr<IDispatch> object;
  if (FAILED(com::CreateInstanceByProgId(kDetectionProgId, IID_PPV_ARGS(&object)))) return "<no object>";
  const DocumentObject browser(object);
  browser.Call("DataFile", {com::Variant(dataFile)});
  browser.Call("Initialize", {com::Variant(agent)});
  std::string value;
  (void)browser.Get(property).ToUtf8(&value);
  return value;
}

// The template the detection component names for an agent.
std::string MatchedTemplate(const std::string& dataFile, const std::string& agent) {
  return AnsweredValue(dataFile, agent, "InternalName");
}

// Run by the end-to-end test as a fresh process: writes the template the component names into the
// file the test reads back, and on the next line the value of QM_FRESH_PROPERTY when it is set;
// skipped when run on its own.
TEST(FreshProcess, NamesTheTemplateForTheAgent) {
  const char* dataFile = std::getenv("QM_FRESH_BDD");
  if (!dataFile) GTEST_SKIP() << "runs as the end-to-end test's fresh process";
  std::ofstream out(std::getenv("QM_FRESH_OUT"));
  out << MatchedTemplate(dataFile, std::getenv("QM_FRESH_AGENT"));
  if (const char* property = std::getenv("QM_FRESH_PROPERTY"))
    out << "\n" << AnsweredValue(dataFile, std::getenv("QM_FRESH_AGENT"), property);
}

// Types a text key by key into whatever control of the window has the focus, as a user at the keyboard.
void TypeKeys(QWidget* window, const std::string& text) {
  for (char c : text) {
    QWidget* focused = window->focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, c);
  }
}

// What the component of a fresh process answers for the agent from the data file: the template it names,
// then the property's value when a property is given. `answer` is the file the process writes.
std::vector<std::string> FreshProcessAnswers(const std::string& answer, const std::string& bdd,
                                             const std::string& agent, const std::string& property) {
  std::string child = "QM_FRESH_BDD='" + bdd + "' QM_FRESH_AGENT='" + agent + "' QM_FRESH_OUT='" + answer + "' ";
  if (!property.empty()) child += "QM_FRESH_PROPERTY='" + property + "' ";
  child += "QT_QPA_PLATFORM=offscreen /proc/" + std::to_string(::getpid()) +
           "/exe --gtest_filter=FreshProcess.NamesTheTemplateForTheAgent";
  EXPECT_EQ(std::system(child.c_str()), 0) << child;
  std::ifstream in(answer);
  std::vector<std::string> lines(2);
  std::getline(in, lines[0]);
  std::getline(in, lines[1]);
  return lines;
}

// The detection component registered in the test's registry store, and the engine's kinds.
void RegisterComponent() {
  const std::string regsvr = std::string(QM_REGSVR_PATH) + " -s " + QM_COMPONENT_PATH;
  ASSERT_EQ(std::system(regsvr.c_str()), 0);
  ASSERT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
}

class ShippedDefinitionsTest : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    RegisterComponent();
    std::filesystem::create_directories(folder_.file("install"));
    bdf_ = folder_.file("maindefs.bdf");
    std::filesystem::copy_file(std::string(QM_TEST_BINARY_DIR) + "/data/maindefs.bdf", bdf_);
    std::filesystem::copy_file(std::string(QM_TEST_BINARY_DIR) + "/bin/maindefs.bdd", folder_.file("maindefs.bdd"));
    session_.shared.baseDir = folder_.file("install");
    ASSERT_TRUE(session_.OpenDocument(bdf_));
    for (const std::string& name : session_.bdfDoc.TypeNames()) {
      if (!isUserType(name)) continue;
      const DocumentType type = session_.bdfDoc.Type(name);
      const std::int32_t kind = type.TemplateKind();
      if (kind == -1) continue;
      const std::string parent = name == "DefaultBrowser" ? std::string() : type.BaseType().Name();
      window_.AddTreeNode(name, parent, type.Description());
      if (kind == 2 && folder_description_.empty()) folder_description_ = type.Description();
    }
  }

  void TearDown() override {
    session_.CloseDocument();
    RegistryStoreTest::TearDown();
  }

  // The script: a test, the template added under a folder, a test at once, the save; then the fresh
  // process. Screenshots when `shots`.
  void AddTestAndSave(bool shots) {
    ASSERT_FALSE(folder_description_.empty()) << "the shipped definitions hold a folder";
    const std::string agent = "Mozilla/5.0 TestBrowser/1.0";
    HitTester tester(session_, window_, "help@example.com");
    tester.Load();
    CHitTestWindow testForm(tester);
    testForm.show();
    testForm.Refresh();
    auto* combo = testForm.findChild<QComboBox*>("cbUserAgents");
    ASSERT_NE(combo, nullptr);
    combo->setEditText(QString::fromStdString(agent));
    testForm.dispatchToolCommand("miTest");
    ASSERT_TRUE(Messages().empty()) << Messages()[0].message.title << ": " << Messages()[0].message.text;
    ASSERT_FALSE(tester.lastMatch.empty());
    const auto firstTest = std::chrono::steady_clock::now();

    QtFormHost host;
    EditOperations ops(session_, window_, host);
    window_.selected = "DefaultBrowser";
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      EXPECT_EQ(dialog->windowTitle().toStdString(), " Add New Browser");
      drive::Type(dialog, "txDescription", "Test Browser");
      drive::Type(dialog, "txUserAgent", "*testbrowser/1*");
      EXPECT_TRUE(drive::Choose(dialog, "cbParent", folder_description_));
      if (shots) {
        EXPECT_FALSE(drive::SaveScreenshot(dialog, "editor-browform").empty());
      }
      drive::Click(dialog, "OKButton");
    });
    ops.addBrowser();
    ASSERT_TRUE(played);
    const std::string made = ops.browForm.txGeneratedName.text;
    ASSERT_FALSE(made.empty());

    testForm.dispatchToolCommand("miTest");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstTest).count();
    RecordProperty("secondsBetweenTests", std::to_string(seconds));
    EXPECT_TRUE(Messages().empty()) << Messages()[0].message.title << ": " << Messages()[0].message.text;
    EXPECT_EQ(tester.lastMatch, made) << "the test after the edit answers from the new definitions";
    EXPECT_EQ(drive::TextOf(&testForm, "lblMatch"), "Test Browser");
    EXPECT_EQ(drive::TextOf(&testForm, "lblMatchString"), "*testbrowser/1*");
    EXPECT_EQ(window_.selected, made) << "the tree selects the template";
    EXPECT_GT(testForm.findChild<QTreeWidget*>("lvTestView")->topLevelItemCount(), 0);
    if (shots) {
      EXPECT_FALSE(drive::SaveScreenshot(&testForm, "editor-hit-tester").empty());
    }

    const std::string bdd = SaveAndExport();
    ASSERT_FALSE(bdd.empty());

    EXPECT_EQ(FreshProcessAnswers(bdd, agent, "").at(0), made)
        << "a fresh process's component names the new template from the saved data file";
    tester.Unload();
    EXPECT_FALSE(std::filesystem::exists(tester.TempPath()));
  }

  // Changes the value of a property of the selected template through the property dialog, typed at the
  // keyboard.
  void ChangeValue(EditOperations& ops, const std::string& property, const std::string& value) {
    window_.rows.clear();
    for (const std::string& name : session_.bdfDoc.DefaultBrowser().PropertyNames())
      window_.rows.push_back(
          {name, ValueText(*session_.bdfDoc.PathValue(window_.selected + "." + name).Get()), name == property});
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      EXPECT_EQ(dialog->focusWidget(), drive::Find(dialog, "txInitialValue")) << property;
      EXPECT_FALSE(drive::TextOf(dialog, "comboDataType").empty()) << "the dialog knows the type of " << property;
      TypeKeys(dialog, value);
      EXPECT_EQ(drive::TextOf(dialog, "txInitialValue"), value) << property;
      drive::Click(dialog, "OKButton");
      EXPECT_FALSE(dialog->isVisible()) << property << " = " << value << " is accepted";
    });
    ops.changePropertyValue();
    EXPECT_TRUE(played) << property;
  }

  // Saves as the main window does (sort, save, merge data) and exports the data file beside the
  // definition file: its path, or empty when the export failed.
  std::string SaveAndExport() {
    session_.sortFilters(session_.bdfDoc);
    session_.bdfDoc.Save();
    EXPECT_TRUE(session_.appendMergeData());
    const std::string bdd = folder_.file("maindefs.bdd");
    return session_.exportFile(bdd, nullptr, false) ? bdd : std::string();
  }

  std::vector<std::string> FreshProcessAnswers(const std::string& bdd, const std::string& agent,
                                               const std::string& property) {
    return editor::FreshProcessAnswers(folder_.file("fresh.txt"), bdd, agent, property);
  }

  std::vector<ui::UiCall> Messages() const { return ui_->CallsOf(ui::UiCallKind::MessageBox); }

  TempFolder folder_{"shipped_definitions"};
  std::string bdf_;
  std::string folder_description_;
  mutable ui::ScopedScriptedUi ui_;
  FakeEditWindow window_;
  EditorSession session_{&window_};
};

TEST_F(ShippedDefinitionsTest, ATemplateAddedUnderAFolderIsTestedAtOnceAndSurvivesTheSave) {
  AddTestAndSave(false);
}

TEST_F(ShippedDefinitionsTest, XvfbATemplateAddedUnderAFolderWithScreenshots) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  AddTestAndSave(true);
}

// The maintainer's task: a browser added under a folder, its Browser, Majorver and Version (a Double)
// set in the property dialog at the keyboard, a new property added by typing, the document saved and
// exported, the hit tester answering the new browser; then a fresh process's component reads the
// exported file and answers Version 3.2 for the agent (not the 9.9 the agent carries).
TEST_F(ShippedDefinitionsTest, TheMaintainersTaskEndsInTheComponentAnsweringTheNewVersion) {
  ASSERT_EQ(session_.bdfDoc.DefaultBrowser().PropertyType("Version"), "Double");
  QtFormHost host;
  EditOperations ops(session_, window_, host);
  window_.selected = "DefaultBrowser";
  bool played = false;
  drive::WhenModal([&](QWidget* dialog) {
    played = true;
    TypeKeys(dialog, "Test Browser");
    drive::Type(dialog, "txUserAgent", "*testbrowser/*");
    EXPECT_TRUE(drive::Choose(dialog, "cbParent", folder_description_));
    drive::Click(dialog, "OKButton");
  });
  ops.addBrowser();
  ASSERT_TRUE(played);
  const std::string made = ops.browForm.txGeneratedName.text;
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(window_.selected, made);

  ChangeValue(ops, "Browser", "TestBrowser");
  ChangeValue(ops, "Majorver", "3");
  ChangeValue(ops, "Version", "3.2");
  EXPECT_TRUE(Messages().empty()) << Messages()[0].message.title << ": " << Messages()[0].message.text;

  // A new property typed key by key: the name, then a click into the value box and its value.
  window_.rows.clear();
  played = false;
  drive::WhenModal([&](QWidget* dialog) {
    played = true;
    // The list opens on the type chosen last (Double); with no name yet, choosing sends the focus
    // back to the name box.
    EXPECT_TRUE(drive::Choose(dialog, "comboDataType", "String"));
    EXPECT_EQ(dialog->focusWidget(), drive::Find(dialog, "txPropName"));
    TypeKeys(dialog, "ZebraStripes");
    drive::Find(dialog, "txInitialValue")->setFocus(Qt::MouseFocusReason);
    TypeKeys(dialog, "abc");
    EXPECT_EQ(drive::TextOf(dialog, "txPropName"), "ZebraStripes") << "the focus stayed in the value box";
    EXPECT_EQ(drive::TextOf(dialog, "txInitialValue"), "abc");
    drive::Click(dialog, "OKButton");
  });
  ops.addProperty();
  ASSERT_TRUE(played);
  EXPECT_EQ(ValueText(*session_.bdfDoc.PathValue(made + ".ZebraStripes").Get()), "abc");

  const std::string bdd = SaveAndExport();
  ASSERT_FALSE(bdd.empty());
  EXPECT_TRUE(Messages().empty()) << Messages()[0].message.title << ": " << Messages()[0].message.text;

  const std::string agent = "Mozilla/5.0 TestBrowser/9.9";
  HitTester tester(session_, window_, "help@example.com");
  tester.Load();
  CHitTestWindow testForm(tester);
  testForm.show();
  testForm.Refresh();
  testForm.findChild<QComboBox*>("cbUserAgents")->setEditText(QString::fromStdString(agent));
  testForm.dispatchToolCommand("miTest");
  EXPECT_EQ(tester.lastMatch, made);
  tester.Unload();

  const std::vector<std::string> answers = FreshProcessAnswers(bdd, agent, "Version");
  EXPECT_EQ(answers.at(0), made);
  EXPECT_EQ(answers.at(1), "3.2");
}

TEST_F(EditDialogsTest, XvfbScreenshotsOfThePropertyAndFilterDialogs) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  window_.selected = "A";
  window_.rows = {{"Browser", "Default", false}, {"tables", "0", true}};
  Play([&] { ops_.changePropertyValue(); },
       [&](QWidget* dialog) {
         EXPECT_FALSE(drive::SaveScreenshot(dialog, "editor-propform").empty());
         drive::Click(dialog, "CancelButton");
       });
  Play([&] { ops_.addFilter(); },
       [&](QWidget* dialog) {
         drive::Type(dialog, "txMatchCond", "*Mozilla/5.0*");
         drive::Type(dialog, "txValueToSet", "Modern");
         EXPECT_FALSE(drive::SaveScreenshot(dialog, "editor-filterform").empty());
         drive::Click(dialog, "btnCancel");
       });
}

// The same task through the program itself: the editor started on an installation folder, every step a
// command of its main window (menu actions, clicks into its views), every question answered in its own
// dialogs, the file chosen in its file dialogs; then a fresh process's component reads the exported file.
class MaintainerProgramTest : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    RegisterComponent();
    install_ = folder_.file("install");
    testing::PrepareInstallation(install_);
    work_ = folder_.file("work");
    std::filesystem::create_directories(work_);
    std::filesystem::copy_file(std::string(QM_TEST_BINARY_DIR) + "/data/maindefs.bdf", work_ + "/maindefs.bdf");
  }

  // A step that answers a file dialog titled `title` with `path` chosen, then its Open or Save button;
  // `replace` answers Yes to the dialog's question whether to replace the file.
  static std::function<void(QWidget*)> ChooseFile(const std::string& title, const std::string& path,
                                                  bool replace = false) {
    return [title, path, replace](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_NE(files, nullptr) << "a file dialog: " << title;
      EXPECT_EQ(files->windowTitle().toStdString(), title);
      // As a user does: the folder opened where the dialog does not show it already, the name typed into
      // the dialog's name box. The dialog lists its folder in a thread of its own and may then put the
      // name it proposed back into the box (a loaded machine holds that thread up for seconds): folder and
      // name are set again until the dialog holds the choice with its folder listed. Typing is by the
      // box's text, not by its selection calls, which leave the box alone while it has the focus.
      const std::filesystem::path chosen(path);
      const QString folderPath = QString::fromStdString(chosen.parent_path().string());
      const QString typed = QString::fromStdString(chosen.filename().string());
      auto* model = files->findChild<QFileSystemModel*>();
      auto* nameBox = files->findChild<QLineEdit*>("fileNameEdit");
      auto* buttons = files->findChild<QDialogButtonBox*>("buttonBox");
      QAbstractButton* accept = nullptr;
      for (QAbstractButton* button : buttons ? buttons->buttons() : QList<QAbstractButton*>{})
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = button;
      const bool held = model && nameBox && accept &&
                        QTest::qWaitFor(
                            [&] {
                              if (files->directory().absolutePath() != folderPath) files->setDirectory(folderPath);
                              if (nameBox->text() != typed) nameBox->setText(typed);
                              QTest::qWait(20);
                              return model->rowCount(model->index(folderPath)) > 0 &&
                                     files->selectedFiles() == QStringList{QString::fromStdString(path)} &&
                                     accept->isEnabled();
                            },
                            60000);
      if (!held) {
        const QString shown = files->directory().absolutePath();
        ADD_FAILURE() << title << ": the dialog does not take " << path << " (holds "
                      << files->selectedFiles().join(", ").toStdString() << "; shows " << shown.toStdString()
                      << " with " << (model ? model->rowCount(model->index(shown)) : -1) << " rows; "
                      << (accept ? (accept->isEnabled() ? "its button enabled" : "its button disabled")
                                 : "no accept button")
                      << ")";
        files->reject();
        return;
      }
      if (replace)
        drive::WhenModal([path](QWidget* box) {
          auto* question = qobject_cast<QMessageBox*>(box);
          ASSERT_NE(question, nullptr) << "asked to replace " << path;
          EXPECT_NE(question->text().toStdString().find("already exists"), std::string::npos);
          question->button(QMessageBox::Yes)->click();
        });
      QTest::mouseClick(accept, Qt::LeftButton);
    };
  }

  // A step that answers a message box titled `title` with its button `button` ("id6" Yes, "id1" OK).
  static std::function<void(QWidget*)> Answer(const std::string& title, const char* button) {
    return [title, button](QWidget* dialog) {
      EXPECT_EQ(dialog->windowTitle().toStdString(), title);
      EXPECT_TRUE(drive::Click(dialog, button)) << title << ": " << button;
    };
  }

  // Clicks the row of the view whose first column reads `text`; false when there is none.
  static bool ClickRow(QTreeWidget* view, const std::string& text) {
    const QList<QTreeWidgetItem*> found =
        view->findItems(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    view->scrollToItem(found.front());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(found.front()).center());
    QApplication::processEvents();  // the window follows the click
    return view->currentItem() == found.front();
  }

  // Runs the main window's command, whose one dialog `play` answers.
  static void Command(CMainWindow& window, const char* action, std::function<void(QWidget*)> play) {
    ASSERT_NE(window.Action(action), nullptr) << action;
    ASSERT_TRUE(window.Action(action)->isEnabled()) << action;
    bool played = false;
    drive::WhenModal([&](QWidget* dialog) {
      played = true;
      play(dialog);
    });
    window.Action(action)->trigger();
    EXPECT_TRUE(played) << action;
  }

  // Changes the value of a property of the selected template: its row clicked, Properties > Change, the
  // value typed at the keyboard into the dialog.
  static void ChangeValue(CMainWindow& window, const std::string& property, const std::string& value) {
    ASSERT_TRUE(ClickRow(window.PropertyList(), property)) << property;
    Command(window, "miPropertiesChange", [&](QWidget* dialog) {
      EXPECT_EQ(dialog->focusWidget(), drive::Find(dialog, "txInitialValue")) << property;
      TypeKeys(dialog, value);
      // A refusal names its reason in a box while OK runs: the test fails with it, the dialog is cancelled.
      auto pressingOk = std::make_shared<bool>(true);
      drive::WhenModal(
          [pressingOk, property, value](QWidget* box) {
            if (!*pressingOk || !qobject_cast<QMessageBox*>(box)) return;  // a later command's dialog
            ADD_FAILURE() << property << " = " << value << " is refused: " << drive::TextOf(box, "qt_msgbox_label");
            drive::Click(box, "id1");
          },
          2000, drive::Dialog::Optional);
      drive::Click(dialog, "OKButton");
      *pressingOk = false;
      EXPECT_FALSE(dialog->isVisible()) << property << " = " << value << " is accepted";
      if (dialog->isVisible()) drive::Click(dialog, "CancelButton");
    });
  }

  TempFolder folder_{"maintainer_program"};
  std::string install_, work_;
};

TEST_F(MaintainerProgramTest, TheTaskThroughTheMainWindowEndsInTheComponentAnsweringTheNewVersion) {
  EditorApplication editor(folder_.file("settings.ini"));
  editor.startup().randomFraction = [] { return 0.0; };
  ASSERT_TRUE(editor.Start(""));
  CMainWindow& window = editor.mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::string bdf = work_ + "/maindefs.bdf";

  // File > Open; the program offers to make the data file and the merge file the folder lacks.
  {
    drive::ModalScript answers({ChooseFile("Select BDF to open", bdf), Answer("Export BDF to BDD?", "id6"),
                                Answer("No merge file found", "id6")});
    window.Action("miFileOpen")->trigger();
    EXPECT_EQ(answers.played(), 3u);
  }
  ASSERT_EQ(editor.session().bdfPath, bdf);
  ASSERT_GT(window.Tree()->topLevelItemCount(), 0);
  std::string folder;
  for (const TreeNode& node : editor.model().tree)
    if (node.image == "folder" && folder.empty()) folder = node.text;
  ASSERT_FALSE(folder.empty()) << "the shipped definitions hold a folder";

  // Browsers > Add, in the new-browser dialog: the description typed, the parent folder chosen.
  Command(window, "miBrowsersAdd", [&](QWidget* dialog) {
    TypeKeys(dialog, "Test Browser");
    drive::Type(dialog, "txUserAgent", "*testbrowser/*");
    EXPECT_TRUE(drive::Choose(dialog, "cbParent", folder));
    drive::Click(dialog, "OKButton");
  });
  const std::string made = editor.model().selectedNode;
  ASSERT_NE(made, "DefaultBrowser");
  ASSERT_NE(window.Tree()->currentItem(), nullptr);
  EXPECT_EQ(window.Tree()->currentItem()->text(0).toStdString(), "Test Browser");

  ChangeValue(window, "Browser", "TestBrowser");
  ChangeValue(window, "Majorver", "3");
  ChangeValue(window, "Version", "3.2");

  // Properties > Add: the name typed, a click into the value box, its value typed.
  Command(window, "miPropertiesAdd", [&](QWidget* dialog) {
    EXPECT_TRUE(drive::Choose(dialog, "comboDataType", "String"));
    TypeKeys(dialog, "ZebraStripes");
    drive::Find(dialog, "txInitialValue")->setFocus(Qt::MouseFocusReason);
    TypeKeys(dialog, "abc");
    drive::Click(dialog, "OKButton");
  });
  ASSERT_TRUE(ClickRow(window.PropertyList(), "ZebraStripes"));
  EXPECT_EQ(window.PropertyList()->currentItem()->text(1).toStdString(), "abc");

  // File > Save, then File > Export to the data file it proposes, made when the document was opened.
  window.Action("miFileSave")->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(window.Action("miFileSave")->isEnabled()) << "saved";
  const std::string bdd = work_ + "/maindefs.bdd";
  // The box that tells the export is done opens once the file dialog has gone: its answer is armed after
  // the file dialog's button is clicked.
  bool told = false;
  drive::WhenModal([&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->directory().absolutePath().toStdString(), work_) << "the document's folder";
    ChooseFile("Export BDF To", bdd, true)(dialog);
    drive::WhenModal([&](QWidget* box) {
      told = true;
      Answer("Export completed", "id1")(box);
    });
  });
  window.Action("miFileExport")->trigger();
  EXPECT_TRUE(told);
  ASSERT_TRUE(std::filesystem::exists(bdd));

  // View > Hit Test: the agent typed into its box and Enter.
  window.Action("miViewHitTest")->trigger();
  QWidget* tester = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "TestForm" && top->isVisible()) tester = top;
  ASSERT_NE(tester, nullptr);
  auto* agents = tester->findChild<QComboBox*>("cbUserAgents");
  ASSERT_NE(agents, nullptr);
  const std::string agent = "Mozilla/5.0 TestBrowser/9.9";
  agents->lineEdit()->setFocus();
  agents->lineEdit()->clear();
  QTest::keyClicks(agents->lineEdit(), QString::fromStdString(agent));
  QTest::keyClick(agents->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(drive::TextOf(tester, "lblMatch"), "Test Browser");

  const std::vector<std::string> answers =
      editor::FreshProcessAnswers(folder_.file("fresh.txt"), bdd, agent, "Version");
  EXPECT_EQ(answers.at(0), made);
  EXPECT_EQ(answers.at(1), "3.2");
}

}  // namespace
}  // namespace qm::editor
