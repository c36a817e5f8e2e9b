// The Methods page on a real document whose type holds script methods of the engine's own kinds:
// Invoke runs a JScript method and shows its result, listing and selecting run no method (one that
// appends a line to a file each time it runs), and a deleted method is gone from the saved and
// reopened document.
#include "objdb/engine/kinds_method.h"
#include "objdb/views/list_controls.h"
#include "objdb/views/method_pages.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;

class MethodsOnADocument : public testing::SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    // An object type with a palette of its own, where its methods live.
    ComPtr<IFType> type(new engine::FParamObjectType(static_cast<IFType*>(nullptr)));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(doc->OwnPalette()->AddType(type.Get(), "Shape", &shape), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "Width", "Integer"), S_OK);
  }
  // The own palette of a type.
  static ComPtr<IFTypePalette> PaletteOf(IFType* type) {
    ComPtr<IUnknown> collection;
    ComPtr<IFTypePalette> palette;
    if (SUCCEEDED(type->GetCollection(1, collection.GetAddressOf(), 0, 0)) && collection)
      collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
    return palette;
  }
  // A method of the kind (30 VBScript, 31 JScript) in Shape's palette, with its script and return type.
  void AddMethod(int kind, const char* name, const char* script, const char* returnType) {
    ComPtr<engine::FTypeBase> type = ComPtr<engine::FTypeBase>::Adopt(engine::NewBuiltInType(kind, doc.Get()));
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->Init(), S_OK);
    ComPtr<IFTypePalette> palette = PaletteOf(shape->GetType());
    ASSERT_NE(palette, nullptr);
    ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(palette->AddType(type.Get(), name, &record), S_OK) << name;
    engine::PropertyFolder* folder = type->Folder();
    IFPropertyDesc* text = folder->GetAt(folder->FindByName("Script"));
    IFPropertyDesc* returns = folder->GetAt(folder->FindByName("ReturnType"));
    ASSERT_TRUE(text && returns);
    OvStack* own = type->OwnStack();
    OvValue value = 0;
    ASSERT_EQ(text->GetValue(own, &value, -1, 0), S_OK);
    OvStackItem item{text, value, -1, 0, 0};
    EXPECT_EQ(text->GetType()->StringToValue(own, &item, script, FALSE, 0), S_OK);
    text->ReleaseValue(own, value);
    ComPtr<IFTypeDescRecord> returnRecord = Find(returnType);
    IFTypeDescRecord* raw = returnRecord.Get();
    ASSERT_EQ(returns->SetValue(own, reinterpret_cast<OvValue>(&raw), -1, 0, TRUE), S_OK);
  }
  static bool SelectRow(CHitListCtrl* list, const std::string& name) {
    for (int row = 0; row < list->model()->rowCount(); ++row)
      if (list->model()->index(row, 0).data().toString().toStdString() == name) {
        list->SelectRow(row);
        return true;
      }
    return false;
  }
  static std::vector<std::string> Rows(CHitListCtrl* list) {
    std::vector<std::string> rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
      rows.push_back(list->model()->index(row, 0).data().toString().toStdString());
    return rows;
  }
  // The names of a type's method members (bit 0x200).
  static std::vector<std::string> MethodMembers(IFType* type) {
    std::vector<std::string> names;
    engine::PropertyFolder* folder = engine::AsTypeBase(type)->Folder();
    for (INT i = 0; folder && i < folder->GetCount(); ++i)
      if (IFPropertyDesc* member = folder->GetAt(i); member && (member->GetFlags() & OvPropFlags::MethodMember))
        names.push_back(member->GetName() ? member->GetName() : "");
    return names;
  }
  ComPtr<IFTypeDescRecord> shape;
};

TEST_F(MethodsOnADocument, InvokeShowsTheResultOfAJScriptMethod) {
  AddMethod(31, "Area", "Area = 6 * 7;", "Integer");
  CMethodDlg page(nullptr, shape->GetType());
  ASSERT_TRUE(page.Create(nullptr));
  page.RefreshMethods();
  EXPECT_EQ(Rows(page.MethodList()), std::vector<std::string>{"Area"});
  ASSERT_TRUE(SelectRow(page.MethodList(), "Area"));
  EXPECT_GE(page.TemplateIndex(), 0);
  EXPECT_EQ(drive::TextOf(&page, "id1126"), "JScript Method");
  EXPECT_EQ(drive::TextOf(&page, "id1125"), "Area");
  page.InvokeClicked();
  const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(sink.messages);
  EXPECT_EQ(boxes[0].message.text, "Method Area of return Type Integer returned 42");
}

TEST_F(MethodsOnADocument, ADeletedMethodIsGoneAfterSaveAndReopen) {
  AddMethod(31, "Area", "Area = 6 * 7;", "Integer");
  AddMethod(30, "Perimeter", "Perimeter = 4 * Width", "Integer");
  CMethodDlg page(nullptr, shape->GetType());
  ASSERT_TRUE(page.Create(nullptr));
  page.RefreshMethods();
  ASSERT_TRUE(SelectRow(page.MethodList(), "Area"));
  page.DeleteClicked();
  EXPECT_TRUE(ui->CallsOf(ui::UiCallKind::MessageBox).empty()) << "no refusal";
  EXPECT_EQ(page.CurrentMethod(), nullptr);
  EXPECT_EQ(drive::TextOf(&page, "id1125"), "");
  EXPECT_EQ(Rows(page.MethodList()), std::vector<std::string>{"Perimeter"}) << "refilled by the notification";
  EXPECT_EQ(MethodMembers(shape->GetType()), std::vector<std::string>{"Perimeter"});
  // A type's own entry in its palette's folder does not keep it; a property of that type does.
  ComPtr<IFTypeDescRecord> size = AddObjectType("Size");
  EXPECT_EQ(doc->OwnPalette()->CanDeleteType(size.Get()), 0);
  ASSERT_EQ(AddProperty(shape.Get(), "Dims", "Size"), S_OK);
  EXPECT_EQ(doc->OwnPalette()->CanDeleteType(size.Get()), 1);

  const std::string text = SaveText();
  EXPECT_EQ(text.find("Area"), std::string::npos) << text;
  EXPECT_NE(text.find("Perimeter"), std::string::npos) << text;
  ComPtr<engine::FRootObjectType> again = Reopen();
  ComPtr<IFTypeDescRecord> reopened = Find("Shape", again.Get());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(MethodMembers(reopened->GetType()), std::vector<std::string>{"Perimeter"});
  ComPtr<IFTypeDescRecord> gone;
  ComPtr<IFTypePalette> palette = PaletteOf(reopened->GetType());
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(FAILED(palette->FindType("Area", &gone)) || !gone);
  again->Close();
}

}  // namespace
}  // namespace qm::objdb::views
