// The Qt UI services, driven as a user would by the window harness: the message box's buttons by
// their answers' names, Help leaving the box open, the save prompt adding its default extension.
#include "platform/testing/temp_folder.h"
#include "platform/ui/qt/qt_ui_services.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace qm::ui {
namespace {

using testing::Click;
using testing::WhenModal;

TEST(QtUi, MessageBoxAnswersTheButtonPressed) {
  QtUiServices services;
  struct Case {
    Buttons buttons;
    const char* press;
    int expected;
  };
  const Case cases[] = {
      {Buttons::Ok, "id1", kIdOk},           {Buttons::OkCancel, "id2", kIdCancel},   {Buttons::YesNo, "id7", kIdNo},
      {Buttons::YesNoCancel, "id6", kIdYes}, {Buttons::RetryCancel, "id4", kIdRetry},
  };
  for (const Case& c : cases) {
    std::string title, text;
    bool pressed = false;
    WhenModal([&](QWidget* box) {
      title = box->windowTitle().toStdString();
      text = testing::TextOf(box, "qt_msgbox_label");
      pressed = Click(box, c.press);
    });
    EXPECT_EQ(services.MessageBox({"Caption", "The text", Icon::Warning, c.buttons, 0, 0}), c.expected) << c.press;
    EXPECT_TRUE(pressed) << c.press;
    EXPECT_EQ(title, "Caption");
    EXPECT_EQ(text, "The text");
  }
}

// A message quotes what a user typed, and a value such as "a <b> tag" is shown as typed, with the rest
// of the message: the box and the input box take their texts as plain text, never as markup.
TEST(QtUi, MessagesShowTagLikeTextAsTyped) {
  QtUiServices services;
  const std::string text = "The value \"a <b> tag\" can not be used: it holds \"<\".";
  const auto plain = [](QLabel* label) {
    return label && (label->textFormat() == Qt::PlainText ||
                     (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())));
  };
  bool shownPlain = false;
  std::string shown;
  WhenModal([&](QWidget* box) {
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    shownPlain = plain(label);
    shown = testing::TextOf(box, "qt_msgbox_label");
    Click(box, "id1");
  });
  EXPECT_EQ(services.MessageBox({"Invalid Value", text, Icon::Warning, Buttons::Ok, 0, 0}), kIdOk);
  EXPECT_TRUE(shownPlain) << "the box takes its text as markup";
  EXPECT_EQ(shown, text);

  bool promptPlain = false;
  WhenModal([&](QWidget* dialog) {
    bool all = true, found = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text().toStdString() != text) continue;
      found = true;
      all = all && plain(label);
    }
    promptPlain = found && all;
    static_cast<QDialog*>(dialog)->reject();
  });
  EXPECT_EQ(services.InputBox(text, "Input", ""), std::nullopt);
  EXPECT_TRUE(promptPlain) << "the input box takes its prompt as markup";
}

TEST(QtUi, HelpShowsTheTopicAndKeepsTheBoxOpen) {
  QtUiServices services;
  // The help program is `true`, which starts and exits at once.
  services.SetOpenProgram("true");
  services.SetHelpLocation("help.html#topic-%d");
  int presses = 0;
  WhenModal([&](QWidget* box) {
    ++presses;
    Click(box, "idHelp");
    // Still open after Help: answer it.
    WhenModal([&](QWidget* again) {
      ++presses;
      Click(again, "id2");
    });
  });
  EXPECT_EQ(services.MessageBox({"C", "T", Icon::None, Buttons::OkCancel, kIdOk, 12}), kIdCancel);
  EXPECT_EQ(presses, 2);
}

TEST(QtUi, NoHelpWithoutALocation) {
  QtUiServices services;
  EXPECT_FALSE(services.ShowHelpTopic(3));
}

TEST(QtUi, SavePromptAddsTheDefaultExtension) {
  QtUiServices services;
  const qm::testing::TempFolder temp("qm_ui_qt_test");
  const std::filesystem::path folder = temp.path();
  FilePrompt prompt;
  prompt.title = "Save As";
  prompt.filters = {{"Text Files (*.txt)", "*.txt"}, {"All Files (*.*)", "*.*"}};
  prompt.defaultExtension = "txt";
  prompt.flags = kOfnOverwritePrompt | kOfnPathMustExist;
  std::vector<std::string> filters;
  WhenModal([&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    for (const QString& f : files->nameFilters()) filters.push_back(f.toStdString());
    files->setDirectory(QString::fromStdString(folder.string()));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("report");
    QMetaObject::invokeMethod(files, "accept");
  });
  const auto chosen = services.PromptSaveFile(prompt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (folder / "report.txt").string());
  EXPECT_EQ(filters, (std::vector<std::string>{"Text Files (*.txt)", "All Files (*.*)"}));
}

TEST(QtUi, CancelledPromptGivesNothing) {
  QtUiServices services;
  WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  EXPECT_EQ(services.PromptOpenFile({}), std::nullopt);
}

TEST(WindowHarness, ARequiredDialogThatNeverOpensFailsTheTest) {
  bool driven = false;
  EXPECT_NONFATAL_FAILURE(
      {
        WhenModal([&](QWidget*) { driven = true; }, 50);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      },
      "no modal dialog opened");
  EXPECT_FALSE(driven);
}

TEST(WindowHarness, AnUnopenedDialogFailsAtTheLineOfItsRequest) {
  ::testing::TestPartResultArray results;
  const int line = __LINE__ + 4;  // the line of the request below, as the formatter lays it out
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    WhenModal([](QWidget*) {}, 50);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results.GetTestPartResult(0).line_number(), line);
  EXPECT_TRUE(std::string(results.GetTestPartResult(0).file_name()).ends_with("qt_ui_test.cpp"))
      << results.GetTestPartResult(0).file_name();
}

TEST(WindowHarness, AnOptionalDialogMayStayShutAndDrivesTheNextDialogNoLater) {
  bool driven = false;
  WhenModal([&](QWidget*) { driven = true; }, 50, testing::Dialog::Optional);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The dropped request does not take the box that opens now.
  QtUiServices services;
  bool answered = false;
  WhenModal([&](QWidget* box) { answered = Click(box, "id1"); });
  EXPECT_EQ(services.MessageBox({"C", "T", Icon::None, Buttons::Ok, 0, 0}), kIdOk);
  EXPECT_TRUE(answered);
  EXPECT_FALSE(driven);
}

TEST(QtUi, FilterTextsForTheToolkit) {
  EXPECT_EQ(QtFilterText({"Common Files (*.dtl;*.dtx)", "*.dtl;*.dtx"}), "Common Files (*.dtl *.dtx)");
  EXPECT_EQ(QtFilterText({"All Files", "*.*"}), "All Files (*.*)");
}

}  // namespace
}  // namespace qm::ui
