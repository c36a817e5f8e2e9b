// The value editors driven as a user would (offscreen), on values of the engine's own kinds that the
// engine's EditInstance hands to them: Edit Property and the path editor, Edit String, the currency
// and date editors.
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/tests/editor_model.h"
#include "objdb/views/windows/value_editors.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::EditorModel;

// ---- Flag composition -----------------------------------------------------------------------------

TEST(ValueFlags, SetIsExactInEditPropertyAndOnlyAddsInEditString) {
  struct Case {
    FlagBoxes boxes;
    DWORD stored;
    DWORD exact;  // Edit Property: the boxes alone
    DWORD added;  // Edit String: the stored flags with the boxes added
  };
  // In the fifth row all three boxes give 0x01 | 0x02 | 0x10 = 0x13. Edit Property sends just that
  // and loses the stored 0x08; Edit String sends 0x08 | 0x13 = 0x1B. In the last row every bit is
  // already stored, so adding changes nothing.
  const Case cases[] = {
      {{false, false, false}, 0x13, 0x00, 0x13}, {{true, false, false}, 0x00, 0x01, 0x01},
      {{false, true, false}, 0x10, 0x02, 0x12},  {{false, false, true}, 0x01, 0x10, 0x11},
      {{true, true, true}, 0x08, 0x13, 0x1B},    {{true, false, true}, 0xFF, 0x11, 0xFF},
  };
  for (const Case& c : cases) {
    // A failure prints the stored flags in decimal, so 0x13 appears as 19.
    EXPECT_EQ(ExactFlags(c.boxes), c.exact) << c.stored;
    EXPECT_EQ(AddedFlags(c.stored, c.boxes), c.added) << c.stored;
  }
  EXPECT_EQ(BoxesOf(0x13), (FlagBoxes{true, true, true}));
  // 0x0C has only the bits 0x04 and 0x08, which belong to no box, so they are ignored.
  EXPECT_EQ(BoxesOf(0x0C), (FlagBoxes{false, false, false}));
}

// ---- Edit Property ----------------------------------------------------------------------------------

class EditProperty : public EditorModel {
 protected:
  // Records beeps and message boxes, and answers the boxes from a queue, so no real one waits for
  // a user. The fixtures below inherit it.
  ui::ScopedScriptedUi ui;
};

TEST_F(EditProperty, OkStoresTheTextAndCancelStoresNothing) {
  Set("Count", "5");
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id167");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Property");
    EXPECT_EQ(drive::TextOf(dialog, "id1001"), "5");
    // The flag group id1150 and the Set button id1135 appear for an ordinary property; the array
    // test further down expects them hidden.
    EXPECT_TRUE(drive::IsShown(dialog, "id1150"));
    EXPECT_TRUE(drive::IsShown(dialog, "id1135"));
    drive::Type(dialog, "id1001", "42");
    drive::Click(dialog, "id1");
  });
  {
    EditorModel::Item count(Prop("Count"), Path());
    EXPECT_EQ(count.Edit(), S_OK);
  }
  EXPECT_TRUE(driven);
  EXPECT_EQ(TextOf("Count"), "42");

  // Reset, so that the second opening has to prove itself too.
  driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(drive::TextOf(dialog, "id1001"), "42");
    drive::Type(dialog, "id1001", "7");
    drive::Click(dialog, "id2");
  });
  {
    // A new Item for the second opening, so the dialog shows what the first one stored.
    EditorModel::Item count(Prop("Count"), Path());
    EXPECT_EQ(count.Edit(), S_OK) << "Cancel answers S_OK too";
  }
  EXPECT_TRUE(driven);
  EXPECT_EQ(TextOf("Count"), "42");
}

TEST_F(EditProperty, SetStoresTheBoxesAtOnceAndCancelKeepsThem) {
  Set("Title", "first");
  const DWORD before = FlagsOf("Title");
  EXPECT_EQ(before & OvValueFlags::Default, 0u);
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_FALSE(drive::IsChecked(dialog, "id12015"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "id12015"));
    // Box id12015 stands for the Default flag. Clicking it changes nothing in the value until Set
    // is pressed.
    drive::Click(dialog, "id12015");
    drive::Click(dialog, "id1135");
    // Typed after Set and then cancelled, so the test can tell the flags, already written, from
    // the text, which waits for OK.
    drive::Type(dialog, "id1001", "second");
    drive::Click(dialog, "id2");
  });
  {
    EditorModel::Item title(Prop("Title"), Path());
    EXPECT_EQ(title.Edit(), S_OK);
  }
  EXPECT_NE(FlagsOf("Title") & OvValueFlags::Default, 0u) << "Set wrote the flags before Cancel";
  EXPECT_EQ(TextOf("Title"), "first") << "Cancel stored no text";

  // Opened again: the box shows the stored flag; clearing every box and Set sends 0.
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_TRUE(drive::IsChecked(dialog, "id12015"));
    drive::Click(dialog, "id12015");
    drive::Click(dialog, "id1135");
    drive::Click(dialog, "id2");
  });
  {
    EditorModel::Item title(Prop("Title"), Path());
    EXPECT_EQ(title.Edit(), S_OK);
  }
  // Edit Property replaces the flags, so a cleared box removes its flag. Edit String does not; see
  // SetOnlyAddsFlags.
  EXPECT_EQ(FlagsOf("Title") & OvValueFlags::Default, 0u);
}

TEST_F(EditProperty, ARefusedTextBeepsKeepsTheValueAndTheDialogOpen) {
  Set("Count", "3");
  bool stayed = false;
  drive::WhenModal([&](QWidget* dialog) {
    // Starts like a number but is not one as a whole: it must be refused, not stored as 4.
    drive::Type(dialog, "id1001", "4 2");
    drive::Click(dialog, "id1");
    // Noted while the dialog still exists; after Edit returns there is nothing left to ask.
    stayed = dialog->isVisible();
    EXPECT_EQ(drive::TextOf(dialog, "status"), kInvalidValueText);
    EXPECT_EQ(drive::TextOf(dialog, "id1001"), "4 2") << "the typed text is kept for correcting";
    drive::Click(dialog, "id2");
  });
  {
    EditorModel::Item count(Prop("Count"), Path());
    EXPECT_EQ(count.Edit(), S_OK);
  }
  EXPECT_TRUE(stayed);
  EXPECT_EQ(ui->CallsOf(ui::UiCallKind::Beep).size(), 1u);
  EXPECT_EQ(TextOf("Count"), "3");
}

TEST_F(EditProperty, AValueInsideAnArrayShowsNoFlags) {
  // A path whose last step holds an element of an array type.
  com::ComPtr<engine::FObjectType> arrayish(new engine::FObjectType(root.Get(), OvTypeFlags::Array));
  // The type carries the Array flag, and that flag on the containing type is what the editors go
  // by.
  ASSERT_EQ(arrayish->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> elements;
  ASSERT_EQ(Palette()->AddTypeEx(arrayish.Get(), "Elements", 0, &elements, FALSE), S_OK);
  ASSERT_EQ(AddProperty(templ.Get(), "rows", elements.Get()), S_OK);
  // Works on a copy, so the pushed step does not end up in the fixture's own path. The copy is
  // cleared at the end of the test.
  OvStack path{};
  ASSERT_EQ(ovobj::ovCopyStack(Path(), &path), S_OK);
  OvStackItem step{Prop("rows"), 0, -1, 0, 0};
  ASSERT_EQ(ovobj::ovPushStack(&path, &step), S_OK);
  // Checks the set-up itself: without the Array flag on the last step, the hidden controls below
  // would prove nothing.
  ASSERT_NE(ContainingType(&path)->GetFlags() & OvTypeFlags::Array, 0u);
  // The item points straight at this local, so it must outlive every model and the dialog.
  LONG element = 31;
  OvStackItem item{Prop("Count"), reinterpret_cast<OvValue>(&element), 2, 0, 0};
  // The Date editor also shows "31", because the text comes from the item's own type, Count being
  // an Integer, and not from the kind of editor.
  for (auto kind : {ValueEditorKind::Property, ValueEditorKind::String, ValueEditorKind::Date}) {
    ValueEditModel model(kind, &path, &item);
    model.Load();
    EXPECT_FALSE(model.ShowsFlags());
    EXPECT_EQ(model.Text(), "31");
  }
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(drive::TextOf(dialog, "id1001"), "31");
    for (const char* control : {"id1150", "id12013", "id12014", "id12015", "id1135"})
      EXPECT_FALSE(drive::IsShown(dialog, control)) << control;
    drive::Click(dialog, "id2");
  });
  // Called directly with the made-up path instead of through the engine. The qualifier is needed
  // because the fixture class EditProperty hides the function of the same name.
  EXPECT_EQ(views::EditProperty(&path, &item), S_OK);
  EXPECT_TRUE(driven);
  ovobj::ovClearStack(&path);
}

// ---- The path editor ---------------------------------------------------------------------------------

class PathEditor : public EditProperty {};

TEST_F(PathEditor, ANewPathShowsTheHintThenStoresTypeNameAndPath) {
  Set("Count", "8");
  // Taken before the dialog opens, to compare after the path has been resolved several times.
  const DWORD word = Path()->reserved1;
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id166");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit PathToProperty");
    EXPECT_EQ(drive::TextOf(dialog, "id12023"), kEnterPathText);
    auto* edit = qobject_cast<QLineEdit*>(drive::Find(dialog, "id12023"));
    ASSERT_NE(edit, nullptr);
    // The hint is selected, so the first key typed replaces it instead of adding to it.
    EXPECT_EQ(edit->selectedText().toStdString(), kEnterPathText);
    EXPECT_EQ(drive::TextOf(dialog, "id12005"), "");
    // Control id12025 is the status line; until something is refused it shows its initial text
    // "Static". Control id12005 holds the value the path leads to.
    EXPECT_EQ(drive::TextOf(dialog, "id12025"), "Static");

    // An empty path: nothing written, nothing said.
    drive::Type(dialog, "id12023", "");
    // Button id12021 stores the path; id12022, used further down, writes the value through it.
    drive::Click(dialog, "id12021");
    EXPECT_EQ(drive::TextOf(dialog, "id12025"), "Static");
    // A path that leads nowhere.
    drive::Type(dialog, "id12023", "Nope");
    drive::Click(dialog, "id12021");
    EXPECT_EQ(drive::TextOf(dialog, "id12025"), kNoSuchPropertyText);
    // A good one: the value it leads to shows at once.
    drive::Type(dialog, "id12023", "Count");
    drive::Click(dialog, "id12021");
    EXPECT_EQ(drive::TextOf(dialog, "id12005"), "8");
    // The value through the path.
    drive::Type(dialog, "id12005", "12");
    drive::Click(dialog, "id12022");
    drive::Type(dialog, "id12005", "x y");
    drive::Click(dialog, "id12022");
    // The refused text leaves the 12 written just before it, which the check of Count after the
    // dialog confirms.
    EXPECT_EQ(drive::TextOf(dialog, "id12025"), kInvalidValueText);
    drive::Click(dialog, "id1");
  });
  {
    EditorModel::Item link(Prop("Link"), Path(), false);
    EXPECT_EQ(link.Edit(), S_OK);
  }
  EXPECT_TRUE(driven);
  EXPECT_EQ(TextOf("Count"), "12");
  EXPECT_EQ(Path()->reserved1, word) << "the caller's default-resolution word is left as it was";
  // PathTextOf is called on the engine's class, so the type has to be cast to it first; a null
  // result means that Link is of another kind.
  auto* pathType = dynamic_cast<engine::FPathType*>(Prop("Link")->GetType());
  ASSERT_NE(pathType, nullptr);
  OvValue stored = 0;
  ASSERT_EQ(Prop("Link")->GetValueDirect(Path(), &stored, -1, 0), S_OK);
  // The stored text is the name of the target's type, a space and the path, though only "Count"
  // was typed.
  EXPECT_EQ(pathType->PathTextOf(Path(), Prop("Link"), stored), "Integer Count");
}

TEST_F(PathEditor, AStoredPathShowsWithoutItsTypeNameAndAnUnknownPathWritesNothing) {
  Set("Title", "shown");
  struct Case {
    const char* typed;
    const char* status;
    const char* stored;  // the path text afterwards
  };
  // The order of the rows matters because they work on the same Link: the second expects the path
  // stored by the first to survive its own refusal, and the last leaves "Integer Count" for the
  // checks after the loop.
  const Case cases[] = {
      {"Title", "", "String Title"},
      {"Missing", kNoSuchPropertyText, "String Title"},
      {"Count", "", "Integer Count"},
  };
  auto* pathType = dynamic_cast<engine::FPathType*>(Prop("Link")->GetType());
  ASSERT_NE(pathType, nullptr);
  for (const Case& c : cases) {
    EditorModel::Item link(Prop("Link"), Path(), false);
    // The model is used without a window. Load must come before SetPath, and each row loads what
    // the previous one stored.
    PathEditModel model(Path(), &link.item);
    ASSERT_TRUE(model.Load());
    // An empty status means that the path was stored; any other text is the reason for the
    // refusal.
    EXPECT_EQ(model.SetPath(c.typed), c.status) << c.typed;
    OvValue stored = 0;
    ASSERT_EQ(Prop("Link")->GetValueDirect(Path(), &stored, -1, 0), S_OK);
    EXPECT_EQ(pathType->PathTextOf(Path(), Prop("Link"), stored), c.stored) << c.typed;
  }
  // Opened on "Integer Count": the Path edit shows the path alone.
  EditorModel::Item link(Prop("Link"), Path(), false);
  PathEditModel model(Path(), &link.item);
  ASSERT_TRUE(model.Load());
  EXPECT_FALSE(model.PathIsHint());
  // The type name in front is dropped: "Integer Count" shows as "Count", the form in which a path
  // is typed.
  EXPECT_EQ(model.PathText(), "Count");
}

// ---- Edit String --------------------------------------------------------------------------------------

class EditString : public EditProperty {};

TEST_F(EditString, ALongTextWithLineBreaksComesBackWhole) {
  std::string text;
  for (int line = 0; text.size() < 100 * 1024; ++line)
    text += "line " + std::to_string(line) + (line % 3 == 0 ? "\r\n" : "\r\n\r\n");
  Set("Notes", text);
  // Makes sure that storing alone keeps the text, so a later difference must come from the dialog.
  ASSERT_EQ(TextOf("Notes"), text);
  // OK without an edit: the text comes back byte for byte.
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id173");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit String");
    // In this dialog the Default box only shows the flag and cannot be clicked, unlike in Edit
    // Property.
    EXPECT_FALSE(drive::IsEnabled(dialog, "id12015"));
    drive::Click(dialog, "id1");
  });
  {
    EditorModel::Item notes(Prop("Notes"), Path());
    EXPECT_EQ(notes.Edit(), S_OK);
  }
  EXPECT_EQ(TextOf("Notes"), text);
  // An edit keeps the text's CR LF line breaks.
  drive::WhenModal([&](QWidget* dialog) {
    drive::Type(dialog, "id1001", "one\ntwo\n\nthree");
    drive::Click(dialog, "id1");
  });
  {
    EditorModel::Item notes(Prop("Notes"), Path());
    EXPECT_EQ(notes.Edit(), S_OK);
  }
  // Each typed line feed becomes CR LF, so the empty line comes back as two pairs in a row.
  EXPECT_EQ(TextOf("Notes"), "one\r\ntwo\r\n\r\nthree");
}

TEST_F(EditString, SetOnlyAddsFlags) {
  Set("Notes", "x");
  // Set through the engine, since the user cannot tick the disabled box.
  ASSERT_EQ(Prop("Notes")->SetValueStatus(Path(), OvValueFlags::Default, -1, 0), S_OK);
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_TRUE(drive::IsChecked(dialog, "id12015"));
    // Every box cleared: the stored flags stay.
    for (const char* box : {"id12013", "id12014"})
      if (drive::IsChecked(dialog, box)) drive::Click(dialog, box);
    // A click does nothing on a disabled button, so the box is cleared by code. Set then sees no
    // box ticked at all.
    qobject_cast<QAbstractButton*>(drive::Find(dialog, "id12015"))->setChecked(false);
    drive::Click(dialog, "id1135");
    drive::Click(dialog, "id2");
  });
  {
    EditorModel::Item notes(Prop("Notes"), Path());
    EXPECT_EQ(notes.Edit(), S_OK);
  }
  // Adding no flags to the stored ones leaves them as they were, so Default survives.
  EXPECT_NE(FlagsOf("Notes") & OvValueFlags::Default, 0u);
}

// ---- Currency and date ------------------------------------------------------------------------------

class CurrencyAndDate : public EditProperty {};

TEST_F(CurrencyAndDate, OkStoresWhatTheTypeReadsAndARefusalSaysSoAndKeepsTheValue) {
  Set("Price", "12.5");
  Set("When", "12/14/2026");
  struct Case {
    const char* property;
    const char* shown;
    const char* refused;
    const char* refusal;
    const char* typed;
    const char* stored;
  };
  // The refusal texts differ by a trailing space and are compared exactly. The refused date has
  // neither a valid month nor a valid day.
  const Case cases[] = {
      {"Price", "12.5", "five", "Incorrect Values", "-3.25", "-3.25"},
      {"When", "12/14/2026", "13/45/2026", "Incorrect Values ", "1/2/2027", "1/2/2027"},
  };
  for (const Case& c : cases) {
    // Drops the calls of the previous row, so that exactly one message box can be expected in
    // each.
    ui->ClearCalls();
    // Queued before the dialog opens, because the box comes up while the dialog is still handling
    // OK and needs its answer then.
    ui->messageAnswers.push_back(ui::kIdOk);
    bool stayed = false;
    drive::WhenModal([&](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName().toStdString(), "id167");
      EXPECT_EQ(drive::TextOf(dialog, "id1001"), c.shown);
      drive::Type(dialog, "id1001", c.refused);
      drive::Click(dialog, "id1");
      stayed = dialog->isVisible();
      EXPECT_EQ(drive::TextOf(dialog, "id1001"), c.refused);
      // Leaves with Cancel, so the unchanged value checked below is due to the refusal and not to
      // a second OK.
      drive::Click(dialog, "id2");
    });
    {
      EditorModel::Item item(Prop(c.property), Path());
      EXPECT_EQ(item.Edit(), S_OK);
    }
    EXPECT_TRUE(stayed) << c.property;
    const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u) << c.property;
    EXPECT_EQ(boxes[0].message.text, c.refusal);
    EXPECT_EQ(TextOf(c.property), c.shown) << "a refused text is never stored as 0";

    // Opened afresh with a text the type can read; no answer is queued because no message box is
    // expected.
    drive::WhenModal([&](QWidget* dialog) {
      drive::Type(dialog, "id1001", c.typed);
      drive::Click(dialog, "id1");
    });
    {
      EditorModel::Item item(Prop(c.property), Path());
      EXPECT_EQ(item.Edit(), S_OK);
    }
    EXPECT_EQ(TextOf(c.property), c.stored);
  }
}

TEST_F(CurrencyAndDate, ADateOfZeroShowsAnEmptyField) {
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(drive::TextOf(dialog, "id1001"), "");
    // OK on the untouched empty field must be accepted and leave the date empty, not be refused as
    // a bad date.
    drive::Click(dialog, "id1");
  });
  {
    EditorModel::Item when(Prop("When"), Path());
    EXPECT_EQ(when.Edit(), S_OK);
  }
  EXPECT_TRUE(driven);
  EXPECT_EQ(TextOf("When"), "");
}

TEST_F(CurrencyAndDate, WithoutATypeRecordNoDialogOpensAndTheAnswerIsFail) {
  // Without a record the item has no type to read or write the text with. No driver is set up, so
  // a dialog opened here would have nothing to close it.
  OvStackItem none{nullptr, 0, -1, 0, 0};
  EXPECT_EQ(views::EditCurrencyProperty(Path(), &none), E_FAIL);
  EXPECT_EQ(views::EditDateProperty(Path(), &none), E_FAIL);
}

}  // namespace
}  // namespace qm::objdb::views
