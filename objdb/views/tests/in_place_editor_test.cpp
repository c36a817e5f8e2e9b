// The in-place editor over a list cell, on values of the engine's own kinds: one commit per Enter or
// focus loss, Escape discarding, a refused text beeping and keeping the old value, the True/False
// list of a boolean, and the control gone afterwards.
#include "objdb/views/windows/in_place_editor.h"
#include "objdb/views/tests/editor_model.h"
#include "platform/ui/scripted_ui_services.h"

#include <QApplication>
#include <QFocusEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qm::objdb::views {
namespace {

using testing::EditorModel;

// InPlaceComboRect keeps top, left and right and moves only the bottom, to the top plus ten times
// the cell's height. The cell from 30 to 48 is 18 high, so the list ends at 30 + 180 = 210; a cell
// of no height stays empty, with its bottom at 7.
TEST(InPlaceCombo, IsTenCellHeightsHigh) {
  struct Case {
    engine::OvRect cell;
    LONG bottom;
  };
  const Case cases[] = {{{0, 0, 80, 15}, 150}, {{10, 30, 90, 48}, 210}, {{0, 7, 5, 7}, 7}};
  for (const Case& c : cases) {
    const engine::OvRect tall = InPlaceComboRect(c.cell);
    EXPECT_EQ(tall.bottom, c.bottom);
    EXPECT_EQ(tall.top, c.cell.top);
    EXPECT_EQ(tall.left, c.cell.left);
    EXPECT_EQ(tall.right, c.cell.right);
  }
}

class InPlace : public EditorModel {
 protected:
  void SetUp() override {
    EditorModel::SetUp();
    // The parent is shown because Qt counts a child as visible only when its parents are; under a
    // hidden parent the later check that the editor has gone from view would pass by itself.
    list = std::make_unique<QWidget>();
    list->resize(300, 200);
    list->show();
  }
  // Opens the editor over a cell through the engine (edit flags 4) and answers the control made.
  template <class Control>
  Control* Open(const char* property, int id = 1000) {
    // Answers null when no child of the list has both the name and the class asked for. The 77
    // handed to the engine names the boolean's list id77, while the text editor is found as
    // id1000, which is why callers can pass an id.
    EditorModel::Item item(Prop(property), Path());
    engine::OvRect cell{10, 20, 110, 35};
    DWORD_PTR word = 0;
    EXPECT_EQ(item.item.object->GetType()->EditInstance(Path(), &item.item, HandleOf(list.get()),
                                                        reinterpret_cast<DWORD_PTR>(&cell), 4, 77, &word),
              S_OK);
    return list->findChild<Control*>(QString("id%1").arg(id));
  }
  // Runs deferred deletions: the control deletes itself after it ends.
  static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // Sends the event straight to the control, so the test does not depend on a window system really
  // moving the focus.
  static void LoseFocus(QWidget* control) {
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(control, &out);
  }

  // Declared before the list so that it is destroyed after it, and controls still in the list go
  // first.
  ui::ScopedScriptedUi ui;
  std::unique_ptr<QWidget> list;
};

TEST_F(InPlace, EnterOrFocusLossCommitsOnceAndEscapeDiscards) {
  Set("Count", "4");
  enum class End { Enter, FocusLoss, Escape };
  struct Case {
    End end;
    const char* typed;
    const char* after;
  };
  // The cases share one stored value and run in order: Escape must leave the 23 that the focus
  // loss before it stored.
  const Case cases[] = {{End::Enter, "17", "17"}, {End::FocusLoss, "23", "23"}, {End::Escape, "99", "23"}};
  for (const Case& c : cases) {
    CInPlaceEdit* edit = Open<CInPlaceEdit>("Count");
    ASSERT_NE(edit, nullptr);
    // The cell's edges become a position and a size: 110 - 10 = 100 wide and 35 - 20 = 15 high.
    EXPECT_EQ(edit->geometry(), QRect(10, 20, 100, 15));
    EXPECT_EQ(edit->selectedText(), edit->text()) << "the whole text starts selected";
    // Turns null when the control is destroyed, which a plain pointer could not show.
    QPointer<CInPlaceEdit> alive(edit);
    edit->setText(c.typed);
    switch (c.end) {
      case End::Enter:
        QTest::keyClick(edit, Qt::Key_Return);
        break;
      case End::FocusLoss:
        LoseFocus(edit);
        break;
      case End::Escape:
        QTest::keyClick(edit, Qt::Key_Escape);
        break;
    }
    EXPECT_EQ(edit->Model().Commits(), c.end == End::Escape ? 0 : 1);
    // The destruction that follows takes the focus too, and commits nothing more.
    LoseFocus(edit);
    // The control has ended but still exists until Settle, so a second focus loss and a second
    // Enter can reach it; the count must not move.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->Model().Commits(), c.end == End::Escape ? 0 : 1);
    EXPECT_FALSE(edit->isVisible());
    // After this the plain pointer is dangling, so everything read from the control comes before
    // it.
    Settle();
    EXPECT_TRUE(alive.isNull()) << "the control deletes itself";
    EXPECT_EQ(TextOf("Count"), c.after);
  }
}

TEST_F(InPlace, ARefusedTextBeepsAndKeepsTheOldValue) {
  Set("Count", "6");
  CInPlaceEdit* edit = Open<CInPlaceEdit>("Count");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), "6");
  // Not a number, so the engine cannot turn it into a value for Count.
  edit->setText("six");
  QTest::keyClick(edit, Qt::Key_Return);
  Settle();
  EXPECT_EQ(ui->CallsOf(ui::UiCallKind::Beep).size(), 1u);
  EXPECT_EQ(TextOf("Count"), "6");
}

TEST_F(InPlace, ABooleanGetsATrueFalseListReadThroughTheEngine) {
  // Any non-zero word is true: 7 stored through automation's rule shows "True".
  IFPropertyDesc* flag = Prop("Flag");
  LONG seven = 7;
  ASSERT_EQ(flag->SetValue(Path(), reinterpret_cast<OvValue>(&seven), -1, 0, TRUE), S_OK);
  CInPlaceCombo* combo = Open<CInPlaceCombo>("Flag", 77);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0).toStdString(), "True");
  EXPECT_EQ(combo->itemText(1).toStdString(), "False");
  // The row follows from zero or non-zero, not from comparing with 1, so 7 selects row 0.
  EXPECT_EQ(combo->currentIndex(), 0);
  combo->setCurrentIndex(1);
  QTest::keyClick(combo, Qt::Key_Return);
  EXPECT_EQ(combo->Model().Commits(), 1);
  Settle();
  EXPECT_EQ(TextOf("Flag"), "False");

  combo = Open<CInPlaceCombo>("Flag", 77);
  ASSERT_NE(combo, nullptr);
  // The list opens on the stored value, now False, so choosing row 0 is a real change for Escape
  // to discard.
  EXPECT_EQ(combo->currentIndex(), 1);
  combo->setCurrentIndex(0);
  QTest::keyClick(combo, Qt::Key_Escape);
  Settle();
  EXPECT_EQ(TextOf("Flag"), "False");
}

TEST_F(InPlace, DatesAndStringsAreEditedInTheirCell) {
  Set("When", "12/14/2026");
  Set("Title", "old");
  struct Case {
    const char* property;
    const char* shown;
    const char* typed;
  };
  const Case cases[] = {{"When", "12/14/2026", "1/2/2027"}, {"Title", "old", "a new title"}};
  for (const Case& c : cases) {
    CInPlaceEdit* edit = Open<CInPlaceEdit>(c.property);
    ASSERT_NE(edit, nullptr) << c.property;
    EXPECT_EQ(edit->text().toStdString(), c.shown);
    edit->setText(c.typed);
    // Key_Enter is the keypad's key; the other tests press Key_Return, and both must commit.
    QTest::keyClick(edit, Qt::Key_Enter);
    Settle();
    // The text read back must equal the text typed, so the date comes back without padding zeros.
    EXPECT_EQ(TextOf(c.property), c.typed);
  }
}

}  // namespace
}  // namespace qm::objdb::views
