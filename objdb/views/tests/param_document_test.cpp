// The Edit Parameter dialog over a whole document read from a .dtx file through the engine: the
// type "User" with the properties a, b, its VBScript method Calc (one Integer parameter, arg; a
// method of User's own palette, so a static member) and later, and "Holder" with a User property u.
// What the dialog stores survives saving and reopening; under Xvfb the dialog over the document is
// saved as a PNG.
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/tests/param_model.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::TypePath;

class ParamDocument : public testing::SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    std::filesystem::copy_file(std::string(QM_TEST_SOURCE_DIR) + "/objdb/views/tests/data/user_document.dtx",
                               File("user.dtx"));
    loaded = Reopen("user.dtx");
    ASSERT_TRUE(loaded);
  }
  void TearDown() override {
    if (loaded) loaded->Close();
    if (again) again->Close();
    loaded.Reset();
    again.Reset();
    SheetDocument::TearDown();
  }
  static IFPropertyDesc* Member(IFType* type, const char* name) {
    engine::PropertyFolder* folder = engine::AsTypeBase(type)->Folder();
    const INT at = folder ? folder->FindByName(name) : -1;
    return at >= 0 ? folder->GetAt(at) : nullptr;
  }
  IFType* TypeIn(engine::FRootObjectType* root, const char* name) {
    com::ComPtr<IFTypeDescRecord> record = Find(name, root);
    return record ? record->GetType() : nullptr;
  }
  // Saves `root` as .dtx text and reads it back into `again`.
  void SaveAndReopen(engine::FRootObjectType* root, const char* name) {
    ASSERT_EQ(root->SaveFile(File(name).c_str(), FALSE), S_OK);
    if (again) again->Close();
    again = Reopen(name);
    ASSERT_TRUE(again);
  }
  // The parameter row of Calc on the path: name, type, value, indirect target.
  std::vector<std::string> ArgRow(IFType* user, OvStack* path) {
    CParamListCtrl list;
    list.InitColumns();
    EXPECT_EQ(list.FillParameters(Member(user, "Calc"), path), 1);
    if (list.Rows().Rows().size() != 1) return {};
    return list.Rows().Rows()[0].cells;
  }

  com::ComPtr<engine::FRootObjectType> loaded, again;
};

TEST_F(ParamDocument, TheTypeContextStoresAConstantThenAnIndirectTargetThatSurviveReopening) {
  IFType* user = TypeIn(loaded.Get(), "User");
  ASSERT_NE(user, nullptr);
  IFPropertyDesc* calc = Member(user, "Calc");
  ASSERT_NE(calc, nullptr);
  IFPropertyDesc* arg = Member(calc->GetType(), "arg");
  ASSERT_NE(arg, nullptr);
  {
    TypePath page(user);
    CParamListCtrl list;
    list.InitColumns();
    ASSERT_EQ(list.FillParameters(calc, page.get()), 1);
    bool driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_EQ(dialog->objectName().toStdString(), "id172");
      EXPECT_EQ(drive::TextOf(dialog, "id1109"), "arg");
      EXPECT_EQ(drive::TextOf(dialog, "id1110"), "Integer");
      EXPECT_TRUE(drive::IsChecked(dialog, "id1111"));
      EXPECT_EQ(drive::EntriesOf(dialog, "id1118"), (std::vector<std::string>{"a", "b"}))
          << "the Integer properties before Calc";
      drive::Type(dialog, "id1113", "12");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(list.EditParameter(arg), 1);
    ASSERT_TRUE(driven);
  }
  SaveAndReopen(loaded.Get(), "constant.dtx");
  IFType* reopened = TypeIn(again.Get(), "User");
  ASSERT_NE(reopened, nullptr);
  {
    TypePath page(reopened);
    EXPECT_EQ(ArgRow(reopened, page.get()), (std::vector<std::string>{"arg", "Integer", "12", ""}));
  }

  // On the reopened document: Indirect to b, saved and reopened again.
  com::ComPtr<engine::FRootObjectType> second = again;
  {
    TypePath page(reopened);
    CParamListCtrl list;
    list.InitColumns();
    ASSERT_EQ(list.FillParameters(Member(reopened, "Calc"), page.get()), 1);
    drive::WhenModal([&](QWidget* dialog) {
      EXPECT_EQ(drive::TextOf(dialog, "id1113"), "12") << "the stored constant";
      drive::Click(dialog, "id1112");
      EXPECT_TRUE(drive::Choose(dialog, "id1118", "b"));
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(list.EditParameter(Member(Member(reopened, "Calc")->GetType(), "arg")), 1);
  }
  SaveAndReopen(second.Get(), "indirect.dtx");
  second->Close();
  IFType* third = TypeIn(again.Get(), "User");
  ASSERT_NE(third, nullptr);
  TypePath page(third);
  const std::vector<std::string> row = ArgRow(third, page.get());
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row[3], "b") << "the indirect target";
}

TEST_F(ParamDocument, TheInstanceContextStoresOnlyAConstantThatSurvivesReopening) {
  IFType* user = TypeIn(loaded.Get(), "User");
  IFType* holder = TypeIn(loaded.Get(), "Holder");
  ASSERT_TRUE(user && holder);
  IFPropertyDesc* u = Member(holder, "u");
  ASSERT_NE(u, nullptr);
  // The path into Holder's u: two items once Calc is reached, the instance context.
  auto inHolder = [&](IFType* holderType, std::function<void(OvStack*)> run) {
    TypePath page(holderType);
    IFPropertyDesc* member = Member(holderType, "u");
    OvValue held = 0;
    ASSERT_EQ(member->GetValueDirect(page.get(), &held, -1, 0), S_OK);
    OvStackItem item{member, held, -1, 0, 0};
    ASSERT_EQ(ovobj::ovPushStack(page.get(), &item), S_OK);
    run(page.get());
  };
  inHolder(holder, [&](OvStack* path) {
    CParamListCtrl list;
    list.InitColumns();
    ASSERT_EQ(list.FillParameters(Member(user, "Calc"), path), 1);
    ASSERT_NE(list.Rows().CurrentPath(), nullptr);
    EXPECT_EQ(list.Rows().CurrentPath()->count, 2);
    bool driven = false;
    drive::WhenModal([&](QWidget* dialog) {
      driven = true;
      EXPECT_TRUE(drive::IsChecked(dialog, "id1111"));
      EXPECT_FALSE(drive::IsEnabled(dialog, "id1112")) << "no indirect target in an instance";
      drive::Type(dialog, "id1113", "33");
      drive::Click(dialog, "id1");
    });
    EXPECT_EQ(list.EditParameter(Member(Member(user, "Calc")->GetType(), "arg")), 1);
    EXPECT_TRUE(driven);
  });
  SaveAndReopen(loaded.Get(), "instance.dtx");
  IFType* reopenedHolder = TypeIn(again.Get(), "Holder");
  IFType* reopenedUser = TypeIn(again.Get(), "User");
  ASSERT_TRUE(reopenedHolder && reopenedUser);
  inHolder(reopenedHolder, [&](OvStack* path) {
    const std::vector<std::string> row = ArgRow(reopenedUser, path);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[2], "33");
  });
}

// On a virtual X server: the dialog over the document read from its file, as a PNG in the build tree.
TEST_F(ParamDocument, XvfbScreenshotOfTheDialogOverTheDocument) {
  if (!drive::OnXServer()) GTEST_SKIP() << "runs on the Xvfb runner";
  IFType* user = TypeIn(loaded.Get(), "User");
  ASSERT_NE(user, nullptr);
  IFPropertyDesc* calc = Member(user, "Calc");
  TypePath page(user);
  CParamListCtrl list;
  ASSERT_EQ(list.FillParameters(calc, page.get()), 1);
  std::string saved;
  drive::WhenModal([&](QWidget* dialog) {
    drive::Click(dialog, "id1112");
    QTest::qWait(200);
    saved = drive::SaveScreenshot(dialog, "edit-parameter-document");
    drive::Click(dialog, "id2");
  });
  EXPECT_EQ(list.EditParameter(Member(calc->GetType(), "arg")), 2);
  ASSERT_FALSE(saved.empty());
  EXPECT_GT(std::filesystem::file_size(saved), 1000u);
}

}  // namespace
}  // namespace qm::objdb::views
