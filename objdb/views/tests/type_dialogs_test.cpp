// Add Inherited Type and Select Type on a document of the engine's own kinds: the rules of OK as a
// table, and both dialogs driven as a user would (offscreen).
#include "objdb/views/tests/editor_model.h"
#include "objdb/views/windows/type_dialogs.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::EditorModel;

class TypeDialogs : public EditorModel {
 protected:
  void SetUp() override {
    EditorModel::SetUp();
    // Added before the Kind property, which needs its record. Kind is the value that the Select
    // Type test edits.
    Add<engine::FAnyType>("AnyType");
    com::ComPtr<IFTypeDescRecord> any;
    ASSERT_EQ(Palette()->FindType("AnyType", &any), S_OK);
    ASSERT_EQ(AddProperty(templ.Get(), "Kind", any.Get()), S_OK);
    // The base of the derivations: a type of its own (deriving copies the base's values, and an
    // "AnyType" value is not copied cleanly by the engine yet).
    shape = AddObject("Shape");
    ASSERT_EQ(AddProperty(shape.Get(), "Sides", Find("Integer").Get()), S_OK);
    // The result is dropped on purpose: what set-up posted must not count in the tests that look
    // at the messages.
    Messages();
  }
  // The result code is ignored: an unknown name leaves the pointer null, and the tests compare
  // against that.
  com::ComPtr<IFTypeDescRecord> Find(const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    Palette()->FindType(name, &record);
    return record;
  }
  com::ComPtr<IFTypeDescRecord> shape;
  ui::ScopedScriptedUi ui;
};

TEST_F(TypeDialogs, AddInheritedTypeRefusesEmptyAndExistingNamesAndMakesTheRest) {
  com::ComPtr<IFTypeDescRecord> integer = Find("Integer");
  struct Case {
    const char* name;
    IFTypeDescRecord* base;
    bool close;
    const char* status;
    bool made;
  };
  // A bad name keeps the dialog open with a status text, and existing names match without regard
  // to case. A null base closes it quietly and makes nothing. The rows share one palette, so a
  // type made by one row is there for the next.
  const Case cases[] = {
      {"", shape.Get(), false, kEnterTypeNameText, false},
      {"Shape", shape.Get(), false, kTypeExistsText, false},
      {"sHAPE", shape.Get(), false, kTypeExistsText, false},
      {"NoBase", nullptr, true, "", false},
      {"Derived", shape.Get(), true, "", true},
  };
  for (const Case& c : cases) {
    com::ComPtr<IFType> made;
    const AddInheritedOutcome outcome = AddInheritedType(root.Get(), c.name, c.base, &made);
    EXPECT_EQ(outcome.close, c.close) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(made != nullptr, c.made) << c.name;
    // Only the existing type and the one made are in the palette.
    com::ComPtr<IFTypeDescRecord> record = Find(c.name);
    // For "sHAPE" the lookup finds the existing Shape, so a record is expected although nothing
    // was made; for "" and "NoBase" there must be none.
    EXPECT_EQ(record != nullptr, c.made || std::string(c.status) == kTypeExistsText) << c.name;
    if (c.made) {
      ASSERT_NE(record, nullptr);
      // The type handed back is the very object in the palette, not a copy.
      EXPECT_EQ(record->GetType(), made.Get());
      EXPECT_TRUE(made->IsDerivedFrom(shape->GetType()));
    }
  }
  // Refused names are told through the status text alone; nothing is posted as a message.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TypeDialogs, ARefusedDerivationIsReportedAndMakesNoType) {
  // A value kind cannot be derived from: the engine refuses, the dialog closes and says why.
  com::ComPtr<IFType> made;
  // Unlike a bad name, this refusal closes the dialog, so the caller must test the made type
  // rather than the close flag.
  const AddInheritedOutcome outcome = AddInheritedType(root.Get(), "FromInteger", Find("Integer").Get(), &made);
  EXPECT_TRUE(outcome.close);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(Find("FromInteger"), nullptr);
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  // Only the last message is compared, so earlier ones, if there are any, do not matter.
  EXPECT_EQ(messages.back(), kCannotInheritText);
}

TEST_F(TypeDialogs, AddInheritedTypeDialogMakesTheTypeOnlyOnOk) {
  // A marker that is never dereferenced: being neither null nor a real type, it shows whether
  // Cancel wrote to the result.
  IFType* result = reinterpret_cast<IFType*>(static_cast<DWORD_PTR>(0x10));
  // The driver is set up before the call because the dialog is modal: the call returns only after
  // the lambda has closed it.
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id155");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Add Inherited Type ");
    // Here id1 is OK and id2 is Cancel. OK with an empty name must leave the dialog open, or the
    // steps after it would have nothing to act on.
    drive::Click(dialog, "id1");
    EXPECT_EQ(drive::TextOf(dialog, "id1079"), kEnterTypeNameText);
    drive::Type(dialog, "id1000", "Kept");
    drive::Click(dialog, "id2");
  });
  // Cancel answers S_OK as well, so the code alone does not tell whether a type was made.
  EXPECT_EQ(AddInheritedTypeDlg(root.Get(), &result), S_OK);
  EXPECT_EQ(result, reinterpret_cast<IFType*>(static_cast<DWORD_PTR>(0x10))) << "Cancel leaves the result alone";
  EXPECT_EQ(Find("Kept"), nullptr);

  drive::WhenModal([&](QWidget* dialog) {
    // Object types only: the value kinds are not offered.
    const auto offered = drive::EntriesOf(dialog, "id1149");
    EXPECT_NE(std::find(offered.begin(), offered.end(), "Shape"), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), "Integer"), offered.end());
    drive::Type(dialog, "id1000", "Child");
    EXPECT_TRUE(drive::Choose(dialog, "id1149", "Shape"));
    drive::Click(dialog, "id1");
  });
  // The marker is cleared, so a non-null result can only come from the dialog.
  result = nullptr;
  EXPECT_EQ(AddInheritedTypeDlg(root.Get(), &result), S_OK);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsDerivedFrom(shape->GetType()));
  EXPECT_EQ(Find("Child")->GetType(), result);
  // The dialog hands its result out with a reference, which the caller has to release.
  result->Release();
}

TEST_F(TypeDialogs, SelectTypeStoresThePickAsTheValueAndPreselectsIt) {
  // Proves that the dialog opened; if it did not, the checks inside the lambda would simply never
  // run.
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id168");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Select Type");
    EXPECT_FALSE(drive::IsShown(dialog, "id1148"));
    EXPECT_TRUE(drive::Choose(dialog, "id1149", "Currency"));
    drive::Click(dialog, "id1");
  });
  {
    // No type yet: nothing to read.
    EditorModel::Item kind(Prop("Kind"), Path(), false);
    EXPECT_EQ(kind.Edit(), S_OK);
  }
  EXPECT_TRUE(driven);
  EXPECT_EQ(TextOf("Kind"), "Currency");

  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(drive::TextOf(dialog, "id1149"), "Currency");
    // The chooser also lists Virtual types; the engine refuses them as a value.
    EXPECT_TRUE(drive::Choose(dialog, "id1149", "PathToProperty"));
    drive::Click(dialog, "id1");
    // A refused pick keeps the dialog open, so Cancel is needed for the edit to return.
    EXPECT_TRUE(dialog->isVisible());
    drive::Click(dialog, "id2");
  });
  {
    EditorModel::Item kind(Prop("Kind"), Path());
    EXPECT_EQ(kind.Edit(), S_OK);
  }
  const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.title, "Error");
  EXPECT_EQ(boxes[0].message.text, "Unable to set type");
  EXPECT_EQ(TextOf("Kind"), "Currency");
}

TEST_F(TypeDialogs, TypeModeHandsThePickBackAndCancelGivesNone) {
  com::ComPtr<IFTypeDescRecord> integer = Find("Integer");
  // On entry this is the type to preselect, and integer keeps it alive. On return it has been
  // overwritten with the pick.
  IFTypeDescRecord* result = integer.Get();
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Change Type of Property");
    EXPECT_EQ(drive::TextOf(dialog, "id1149"), "Integer");
    EXPECT_TRUE(drive::Choose(dialog, "id1149", "String"));
    drive::Click(dialog, "id1");
  });
  // With no item to edit, the dialog works on a type instead of a value: it has another title and
  // stores the pick in result. The return value is 0 for OK and Cancel alike.
  EXPECT_EQ(EditAnyType(nullptr, Path(), 0, &result), 0u);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result, Find("String").Get());
  // The pick comes with a reference of its own. The pointer stays in result, so the second opening
  // starts from a non-null value and the null after Cancel is a real change.
  result->Release();

  drive::WhenModal([&](QWidget* dialog) { drive::Click(dialog, "id2"); });
  EXPECT_EQ(EditAnyType(nullptr, Path(), 0, &result), 0u);
  // Cancel clears the result here, whereas Add Inherited Type leaves it as it was.
  EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace qm::objdb::views
