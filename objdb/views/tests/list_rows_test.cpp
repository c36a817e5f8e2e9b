// The property and parameter lists' rows, read from an engine model built in memory.
#include "objdb/views/models/list_rows.h"

#include "objdb/views/windows/param_dialog.h"
#include "objdb/views/tests/param_model.h"
#include "objdb/views/models/engine_access.h"

#include <gtest/gtest.h>

namespace qm::objdb::views {
namespace {

using testing::ParamModel;
using testing::SealedType;
using testing::SetInt;
using testing::SetText;
using testing::TypePath;

class ListModel : public ParamModel {};

std::vector<std::vector<std::string>> CellsOf(const std::vector<ListRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  for (const ListRow& row : rows) cells.push_back(row.cells);
  return cells;
}

TEST_F(ListModel, PropertyRowsShowValuesWholeWithTypeAndFlags) {
  auto holder = AddObject("Holder");
  ASSERT_EQ(AddProperty(user.Get(), "ptr", holder.Get(), OvPropFlags::Pointer), S_OK);
  // A method member is not listed.
  ASSERT_EQ(AddProperty(user.Get(), "run", integer.Get(), OvPropFlags::MethodMember), S_OK);
  {
    TypePath page(user->GetType());
    SetInt(Prop(user.Get(), "a"), page.get(), 42);
    // A value of more than 1,023 bytes is shown whole.
    SetText(text->GetType(), Prop(user.Get(), "s"), page.get(), std::string(1500, 'x') + "END");
  }
  PropertyRows rows;
  rows.AttachType(user->GetType(), nullptr);
  ASSERT_EQ(rows.FillProperties(), 1);
  const std::vector<std::vector<std::string>> expected = {
      {"a", "42", "Integer", "Inline,Flagged"},
      {"s", std::string(1500, 'x') + "END", "String", "Flagged"},
      {"b", "0", "Integer", "Inline,Flagged"},
      {"call", "", "Method", "Flagged"},
      {"later", "0", "Integer", "Inline,Flagged"},
      // A pointer that points nowhere has no value; a value that cannot be read is an error.
      {"ptr", "Uninitialized", "Holder", "Pointer,Flagged"},
  };
  EXPECT_EQ(CellsOf(rows.Rows()), expected);
  EXPECT_EQ(rows.Rows()[0].property, Prop(user.Get(), "a"));
  // No property to select: the first row is current.
  EXPECT_EQ(rows.CurrentRow(), 0);

  // A value that cannot be read is an error.
  com::ComPtr<SealedType> sealed(new SealedType(root.Get()));
  ASSERT_EQ(sealed->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> sealedRecord;
  ASSERT_EQ(Palette()->AddType(sealed.Get(), "Sealed", &sealedRecord), S_OK);
  ASSERT_EQ(AddProperty(sealedRecord.Get(), "hidden", integer.Get(), OvPropFlags::Internal), S_OK);
  rows.AttachType(sealed.Get(), nullptr);
  ASSERT_EQ(rows.FillProperties(), 1);
  ASSERT_EQ(rows.Rows().size(), 1u);
  EXPECT_EQ(rows.Rows()[0].cells, (std::vector<std::string>{"hidden", "error", "Integer", "Inline,Flagged,Internal"}));
}

TEST_F(ListModel, PropertyWithoutTypeRecordShowsUnknown) {
  com::ComPtr<engine::FPropertyDesc> detached(
      new engine::FPropertyDesc(engine::AsTypeBase(user->GetType()), "loose", nullptr, 0));
  EXPECT_EQ(ValueTypeName(detached.Get(), kCellUnknown), "unknown");
  EXPECT_EQ(ValueTypeName(Prop(user.Get(), "a"), kCellUnknown), "Integer");
  detached->Close();
}

TEST_F(ListModel, TypeWithoutPropertiesListsNothingAndNoFolderKeepsRows) {
  auto empty = AddObject("Empty");
  PropertyRows rows;
  rows.AttachType(user->GetType(), nullptr);
  ASSERT_EQ(rows.FillProperties(), 1);
  ASSERT_FALSE(rows.Rows().empty());
  rows.AttachType(empty->GetType(), nullptr);
  EXPECT_EQ(rows.FillProperties(), 1);
  EXPECT_TRUE(rows.Rows().empty());
  // A bare type that was never initialised has no folder: the rows stay as they were.
  rows.AttachType(user->GetType(), nullptr);
  ASSERT_EQ(rows.FillProperties(), 1);
  const std::size_t before = rows.Rows().size();
  com::ComPtr<engine::testing::IntType> bare(new engine::testing::IntType(root.Get()));
  rows.AttachType(bare.Get(), nullptr);
  EXPECT_EQ(rows.FillProperties(), 0);
  EXPECT_EQ(rows.Rows().size(), before);
  bare->Close();
}

TEST_F(ListModel, ParameterRowsListParametersOnly) {
  TypePath page(user->GetType());
  ParameterRows params;
  ASSERT_EQ(params.FillParameters(Prop(user.Get(), "call"), page.get()), 1);
  // LocalStatic parameters and properties without the Parameter flag are not listed.
  const std::vector<std::vector<std::string>> expected = {{"arg", "Integer", "0", ""}, {"label", "String", "", ""}};
  EXPECT_EQ(CellsOf(params.Rows()), expected);
  ASSERT_NE(params.CurrentPath(), nullptr);
  EXPECT_EQ(params.CurrentPath()->count, 1);
  EXPECT_EQ(params.CurrentPath()->top->object, Prop(user.Get(), "call"));
  // A property whose type takes no parameters: an empty list.
  ASSERT_EQ(params.FillParameters(Prop(user.Get(), "a"), page.get()), 1);
  EXPECT_TRUE(params.Rows().empty());
}

// Plays the Edit Parameter dialog: confirms the given choice.
ParamDialogRunner Choose(int mode, std::string text, IFPropertyDesc* target = nullptr) {
  return [=](OvStack*, IFPropertyDesc*, IFPropertyDesc*, ParamChoice* choice) {
    choice->mode = mode;
    choice->text = text;
    choice->target = com::ComPtr<IFPropertyDesc>(target);
    return 1;
  };
}

TEST_F(ListModel, EditParameterStoresConstantAndIndirect) {
  TypePath page(user->GetType());
  SetInt(Prop(user.Get(), "b"), page.get(), 7);
  ParameterRows params;
  IFPropertyDesc* call = Prop(user.Get(), "call");
  IFPropertyDesc* arg = Prop(method.Get(), "arg");
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  EXPECT_EQ(params.EditParameter(arg, Choose(1, "12")), 1);
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  EXPECT_EQ(params.Rows()[0].cells, (std::vector<std::string>{"arg", "Integer", "12", ""}));
  // Indirect: the row shows the target's value and name.
  EXPECT_EQ(params.EditParameter(arg, Choose(0, "", Prop(user.Get(), "b"))), 1);
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  EXPECT_EQ(params.Rows()[0].cells, (std::vector<std::string>{"arg", "Integer", "7", "b"}));
  // Cancel stores nothing.
  auto cancel = [](OvStack*, IFPropertyDesc*, IFPropertyDesc*, ParamChoice*) { return 2; };
  EXPECT_EQ(params.EditParameter(arg, cancel), 2);
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  EXPECT_EQ(params.Rows()[0].cells[3], "b");
}

TEST_F(ListModel, PointerParameterRefusesAConstant) {
  ASSERT_EQ(AddProperty(method.Get(), "where", text.Get(), OvPropFlags::Parameter | OvPropFlags::Pointer), S_OK);
  TypePath page(user->GetType());
  ParameterRows params;
  ASSERT_EQ(params.FillParameters(Prop(user.Get(), "call"), page.get()), 1);
  Messages();
  EXPECT_EQ(params.EditParameter(Prop(method.Get(), "where"), Choose(1, "5")), 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Warning: Pointer parameter cannot be a constant."});
}

// The paths kept per listed property: found again whatever the case of the name, and dropped on
// removal and on rename, so that a new property with an old name never reuses a stale path.
TEST_F(ListModel, ParameterPathsByNameWithoutCaseAndDroppedOnRename) {
  TypePath page(user->GetType());
  ParameterRows params;
  IFPropertyDesc* call = Prop(user.Get(), "call");
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  OvStack* first = params.CurrentPath();
  EXPECT_EQ(params.PathCount(), 1u);
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  EXPECT_EQ(params.CurrentPath(), first);
  EXPECT_EQ(params.PathCount(), 1u);
  // Renamed to another name: its path is dropped by the property, and a new property under the old
  // name gets a path of its own.
  params.ForgetProperty(call);
  EXPECT_EQ(params.PathCount(), 0u);
  EXPECT_EQ(params.CurrentPath(), nullptr);
  ASSERT_EQ(call->SetName("invoke"), S_OK);
  ASSERT_EQ(AddProperty(user.Get(), "call", method.Get()), S_OK);
  IFPropertyDesc* fresh = Prop(user.Get(), "call");
  ASSERT_NE(fresh, call);
  fresh->SetLocalBlockNo(callBlock);
  ASSERT_EQ(params.FillParameters(fresh, page.get()), 1);
  EXPECT_EQ(params.CurrentPath()->top->object, fresh);
  // Forgetting by name; a name with no path only clears the current path.
  params.ForgetProperty("Call");
  EXPECT_EQ(params.PathCount(), 0u);
  params.ForgetProperty("nothing");
  EXPECT_EQ(params.CurrentPath(), nullptr);
}

// Which properties the Edit Parameter dialog offers for an indirect value.
TEST_F(ListModel, IndirectCandidatesComeBeforeTheOwnerAndShareTheType) {
  auto function = AddInt("IntFunction", OvTypeFlags::Function);
  ASSERT_EQ(AddProperty(user.Get(), "c", integer.Get()), S_OK);  // after call
  TypePath page(user->GetType());
  ParameterRows params;
  IFPropertyDesc* call = Prop(user.Get(), "call");
  ASSERT_EQ(params.FillParameters(call, page.get()), 1);
  struct Case {
    const char* parameter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"arg", {"a", "b"}},  // Integer members before call, in folder order
      {"label", {"s"}},     // String
  };
  for (const Case& c : cases) {
    auto found = IndirectCandidates(params.CurrentPath(), Prop(method.Get(), c.parameter), call);
    ASSERT_TRUE(found) << c.parameter;
    std::vector<std::string> names;
    for (auto& p : *found) names.push_back(p->GetName());
    EXPECT_EQ(names, c.expected) << c.parameter;
  }
  // An owner whose type has no property folder: nothing at all.
  EXPECT_FALSE(IndirectCandidates(params.CurrentPath(), Prop(method.Get(), "arg"), nullptr));
  (void)function;
}

}  // namespace
}  // namespace qm::objdb::views
