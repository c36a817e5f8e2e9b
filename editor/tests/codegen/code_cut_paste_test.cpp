// The code generator's dialog driven as a user would, offscreen: the extended list and the country
// note from the properties to log, regeneration on a language click and on leaving a field, copy and
// save with their warnings, and a screenshot with generated code on the Xvfb runner.
#include "editor/options/options_model.h"
#include "editor/tests/options_fixture.h"
#include "editor/tests/codegen/page_code_fixture.h"
#include "editor/windows/code_cut_paste_dialog.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace qm::editor::testing {
namespace {

namespace drive = qm::ui::testing;
namespace fs = std::filesystem;

constexpr const char kWarningTitle[] = "Please choose your language first";
constexpr const char kWarningText[] =
    "You must first click on one of the language choices on this form to generate the code.";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CodeCutPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("code-cut-paste");
    dir_ = temp_->path();
  }
  void TearDown() override {
    dialog_.reset();
    temp_.reset();
  }

  // The dialog over the built-in list (no component), shown as the opener shows it.
  QWidget* Open(const std::string& tag) {
    model_ = std::make_unique<CodeCutPasteModel>(clock_, [] { return ExtPropertyQuery(); });
    model_->Tag = tag;
    model_->txtVrwsLoc = "http://stats.example.com/vrws/";
    dialog_ = std::make_unique<CCodeCutPasteDialog>(*model_);
    dialog_->Refresh();
    dialog_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    return dialog_.get();
  }
  std::string Code() { return drive::TextOf(dialog_.get(), "Text1"); }
  // The code in the box with the program's CR LF line ends.
  std::string CodeCrLf() {
    std::string text;
    for (char c : Code()) {
      if (c == '\n') text += '\r';
      text += c;
    }
    return text;
  }
  // The field loses the focus.
  void Leave(const char* name) {
    QFocusEvent event(QEvent::FocusOut);
    QApplication::sendEvent(drive::Find(dialog_.get(), name), &event);
  }

  FixedPageClock clock_;
  std::optional<qm::testing::TempFolder> temp_;
  fs::path dir_;
  qm::ui::ScopedScriptedUi ui_;
  std::unique_ptr<CodeCutPasteModel> model_;
  std::unique_ptr<CCodeCutPasteDialog> dialog_;
};

TEST_F(CodeCutPasteTest, ShowsItsDesignBeforeALanguageIsChosen) {
  QWidget* dialog = Open("Width");
  EXPECT_EQ(dialog->windowTitle().toStdString(), " Cut/paste statistics capture code");
  auto* frame = qobject_cast<QGroupBox*>(drive::Find(dialog, "Frame1"));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->title().toStdString(), "Generate code in this language:");
  const std::pair<const char*, const char*> options[] = {{"optionClassicASP", "Classic ASP"},
                                                         {"OptionVBNet", "ASP.NET (VB.NET)"},
                                                         {"OptionCSharp", "ASP.NET (C#)"},
                                                         {"OptionCFMX", "ColdFusion MX"},
                                                         {"OptionJSP", "JSP"},
                                                         {"OptionServlets", "Servlets"}};
  for (const auto& [name, caption] : options) {
    EXPECT_EQ(drive::TextOf(dialog, name), caption);
    EXPECT_FALSE(drive::IsChecked(dialog, name)) << name;
  }
  EXPECT_EQ(drive::TextOf(dialog, "txtBrowserTitle"), "Please wait...");
  EXPECT_EQ(drive::TextOf(dialog, "txtBrowserMessage"), "Please wait while your browser is checked...");
  EXPECT_EQ(drive::TextOf(dialog, "txtBrowserColor"), "#FFFFFF");
  EXPECT_EQ(Code().rfind("** After filling out the fields below and picking your language, the generated code will "
                         "appear in this window.",
                         0),
            0u);
  EXPECT_EQ(drive::TextOf(dialog, "Command2"), "&Copy code to Clipboard");
  EXPECT_EQ(drive::TextOf(dialog, "Command3"), "&Save code to file...");
  EXPECT_EQ(drive::TextOf(dialog, "Command1"), "C&lose");
  // Leaving a field with no language chosen changes nothing.
  Leave("txtBrowserTitle");
  EXPECT_EQ(Code().rfind("** After filling out", 0), 0u);
}

TEST_F(CodeCutPasteTest, ExtendedListAndCountryNoteFollowTheProperties) {
  Open("Width,Browser,Country,Plugin_Flash");
  EXPECT_EQ(model_->extPropList(), "Width, Plugin_Flash");
  ASSERT_TRUE(drive::Click(dialog_.get(), "optionClassicASP"));
  EXPECT_TRUE(model_->languageChosen());
  EXPECT_NE(Code().find("vnObj.SetExtProperties \"Width, Plugin_Flash\", false\n"), std::string::npos) << Code();
  EXPECT_NE(Code().find("'Note: You have selected to log country information."), std::string::npos);

  Open("Width,Browser,country,Plugin_Flash");
  ASSERT_TRUE(drive::Click(dialog_.get(), "OptionJSP"));
  EXPECT_NE(Code().find("options.addProperties(\"Width, Plugin_Flash\");"), std::string::npos);
  EXPECT_EQ(Code().find("country information"), std::string::npos) << "\"country\" is not \"Country\"";
}

TEST_F(CodeCutPasteTest, ALanguageClickAndLeavingAFieldGenerateAgain) {
  Open("Width,Country");
  ASSERT_TRUE(drive::Click(dialog_.get(), "OptionCSharp"));
  const PageCodeInputs inputs = [&] {
    PageCodeInputs in;
    in.propertiesToLog = "Width,Country";
    in.serviceUrl = "http://stats.example.com/vrws/";
    in.countrySelected = true;
    return in;
  }();
  EXPECT_EQ(CodeCrLf(), generateASPCSharp("Width", inputs, clock_));

  // A hand edit lasts until the next regeneration; a language switch replaces it.
  ASSERT_TRUE(drive::Type(dialog_.get(), "Text1", "my own edits"));
  EXPECT_EQ(model_->Text1, "my own edits");
  ASSERT_TRUE(drive::Click(dialog_.get(), "OptionVBNet"));
  EXPECT_EQ(CodeCrLf(), generateASPVBNET("Width", inputs, clock_));

  // Typing alone does not regenerate; leaving the field does.
  ASSERT_TRUE(drive::Type(dialog_.get(), "txtBrowserColor", "red"));
  EXPECT_EQ(Code().find("BGCOLOR=red"), std::string::npos);
  Leave("txtBrowserColor");
  EXPECT_NE(Code().find("extOptions.BodyTag = \"BGCOLOR=red\"\n"), std::string::npos);
  ASSERT_TRUE(drive::Type(dialog_.get(), "txtBrowserTitle", "Say \"hi\""));
  Leave("txtBrowserTitle");
  EXPECT_NE(Code().find("extOptions.PageTitle = \"Say \"\"hi\"\"\"\n"), std::string::npos);
  EXPECT_TRUE(drive::IsChecked(dialog_.get(), "OptionVBNet"));
}

TEST_F(CodeCutPasteTest, CopyAndSaveWithoutALanguageWarn) {
  QApplication::clipboard()->setText("earlier clipboard");
  Open("Width");
  ASSERT_TRUE(drive::Click(dialog_.get(), "Command2"));
  ASSERT_TRUE(drive::Click(dialog_.get(), "Command3"));
  const auto boxes = ui_->CallsOf(qm::ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.message.title, kWarningTitle);
    EXPECT_EQ(box.message.text, kWarningText);
    EXPECT_EQ(box.message.icon, qm::ui::Icon::Warning);
    EXPECT_EQ(box.message.buttons, qm::ui::Buttons::Ok);
  }
  EXPECT_TRUE(ui_->CallsOf(qm::ui::UiCallKind::PromptSaveFile).empty());
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "earlier clipboard");
}

TEST_F(CodeCutPasteTest, CopyPutsTheCodeAsUtf8TextOnTheClipboard) {
  Open("Width");
  ASSERT_TRUE(drive::Type(dialog_.get(), "txtBrowserTitle", "Einen Moment \xE2\x80\xA6"));
  ASSERT_TRUE(drive::Click(dialog_.get(), "OptionServlets"));
  ASSERT_TRUE(drive::Click(dialog_.get(), "Command2"));
  const std::string copied = QApplication::clipboard()->text().toUtf8().toStdString();
  EXPECT_NE(copied.find("options.setPageTitle(\"Einen Moment \xE2\x80\xA6\");"), std::string::npos) << copied;
  EXPECT_EQ(copied, model_->Text1);
  EXPECT_TRUE(ui_->CallsOf(qm::ui::UiCallKind::MessageBox).empty());
}

TEST_F(CodeCutPasteTest, SaveWritesTheCodeWithOneMoreCrLf) {
  Open("Width,FontsInstalled");
  model_->saveFolder = dir_.string();
  ASSERT_TRUE(drive::Click(dialog_.get(), "OptionCFMX"));
  const std::string file = (dir_ / "capture.cfm").string();
  ui_->fileAnswers.push_back(file);
  ASSERT_TRUE(drive::Click(dialog_.get(), "Command3"));
  const auto prompts = ui_->CallsOf(qm::ui::UiCallKind::PromptSaveFile);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.title, "Save File As");
  EXPECT_EQ(prompts[0].prompt.initialName, "");
  EXPECT_EQ(prompts[0].prompt.initialFolder, dir_.string()) << "the folder the opener gives, not the working folder";
  ASSERT_EQ(prompts[0].prompt.filters.size(), 1u);
  EXPECT_EQ(prompts[0].prompt.filters[0].text, "Source code (*.asp, *.aspx, *.cfm, *.jsp, *.java)");
  EXPECT_EQ(prompts[0].prompt.filters[0].pattern, "*.asp;*.aspx;*.cfm;*.jsp;*.java");
  EXPECT_EQ(prompts[0].prompt.flags, qm::ui::kOfnHideReadOnly | qm::ui::kOfnOverwritePrompt);

  const std::string saved = ReadFile(file);
  EXPECT_EQ(saved, CodeCrLf() + "\r\n");
  const std::string ending = "</BODY></HTML>\r\n\r\n";
  ASSERT_GE(saved.size(), ending.size());
  EXPECT_EQ(saved.substr(saved.size() - ending.size()), ending);
  EXPECT_TRUE(ui_->CallsOf(qm::ui::UiCallKind::MessageBox).empty());
}

TEST_F(CodeCutPasteTest, ACancelledSaveWritesNothingAndAFailedOneSaysWhy) {
  Open("Width");
  ASSERT_TRUE(drive::Click(dialog_.get(), "OptionJSP"));
  ui_->fileAnswers.push_back(std::nullopt);
  ASSERT_TRUE(drive::Click(dialog_.get(), "Command3"));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_TRUE(ui_->CallsOf(qm::ui::UiCallKind::MessageBox).empty());

  const std::string missing = (dir_ / "no-such-folder" / "capture.jsp").string();
  ui_->fileAnswers.push_back(missing);
  ASSERT_TRUE(drive::Click(dialog_.get(), "Command3"));
  const auto boxes = ui_->CallsOf(qm::ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.title, "Vantora");
  EXPECT_EQ(boxes[0].message.buttons, qm::ui::Buttons::Ok);
  EXPECT_EQ(boxes[0].message.text, "The following error occurred while trying to save the generated script to file " +
                                       missing + " - Error #: 2 Description: No such file or directory");
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_NE(Code().find("Generated language: JSP"), std::string::npos) << "the code stays";
}

// The options dialog opens the generator with its properties to log and its reports service URL.
TEST_F(OptionsTest, CodeGeneratorTakesTheOptionsDialogsPropertiesAndUrl) {
  model->Load();
  model->controls().btnRptSelectProp.text = "Browser,Width,OpenPorts";
  model->controls().txtURL.text = "http://stats.example.com/reports/";
  std::string code;
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(drive::TextOf(dialog, "txtVrwsLoc"), "http://stats.example.com/reports/");
    drive::Click(dialog, "OptionCSharp");
    code = drive::TextOf(dialog, "Text1");
    drive::Click(dialog, "Command1");
  });
  ShowCodeCutPaste(*model, nullptr, FixedPageClock());
  EXPECT_NE(code.find("extOptions.AddProperties(\"Width, OpenPorts\");"), std::string::npos) << code;
  EXPECT_NE(code.find("logOptions.PropertiesToLog = \"Browser,Width,OpenPorts\";"), std::string::npos);
  EXPECT_NE(code.find("logOptions.VrwsURL = \"http://stats.example.com/reports/quelmarVRWS.dll\";"), std::string::npos);
}

// On a virtual X server: the dialog with generated Classic ASP code.
TEST_F(CodeCutPasteTest, XvfbScreenshotWithGeneratedCode) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  QWidget* dialog = Open("Width,Height,Country,OpenPorts,FontsInstalled");
  ASSERT_TRUE(drive::Click(dialog, "optionClassicASP"));
  QTest::qWait(200);
  const std::string file = drive::SaveScreenshot(dialog, "code-cut-paste-classic-asp");
  ASSERT_FALSE(file.empty());
  EXPECT_GT(fs::file_size(file), 1000u);
}

}  // namespace
}  // namespace qm::editor::testing
