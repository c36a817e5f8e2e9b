// The Methods pages on a real document whose type holds script methods of the engine's own kinds:
// Invoke runs a JScript method and shows its result, listing and selecting run no method (a
// VBScript one that appends a line to a file each time it runs, through an object its script
// creates), and a deleted method is gone from the saved and reopened document; the same on the
// Methods tabs of the type and instance sheets that the engine's EditType and EditInstance open.
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/views/windows/edit_sheets.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/method_pages.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/class_factory.h"
#include "platform/registry/registry.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <strings.h>
#include <vector>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;

// "QmTest.Appender": one method, Append(text), which appends the text and a line feed to the file
// `path`; made through the class table as a script's CreateObject makes it.
constexpr CLSID kAppenderClass = *com::ParseGuid("{5B1C2E40-7A9D-4F0E-9C61-2D8E4B7A1F05}");

class Appender final : public IDispatch {
 public:
  static inline std::string path;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (!names || !ids) return E_INVALIDARG;
    const std::string name =
        com::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(names[0]), com::OleStrLen(names[0])));
    if (strcasecmp(name.c_str(), "Append") != 0) return DISP_E_UNKNOWNNAME;
    *ids = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
    std::ofstream(path, std::ios::app) << com::Utf16ToUtf8(com::BstrView(text.bstrVal)) << "\n";
    VariantClear(&text);
    return S_OK;
  }

 private:
  ~Appender() = default;
  ULONG refs_ = 0;
};

class AppenderFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* made = new Appender();
    made->AddRef();
    const HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class MethodsOnADocument : public testing::SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    // An object type with a palette of its own, where its methods live.
    com::ComPtr<IFType> type(new engine::FParamObjectType(static_cast<IFType*>(nullptr)));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(doc->OwnPalette()->AddType(type.Get(), "Shape", &shape), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "Width", "Integer"), S_OK);
  }
  void AddMethod(int kind, const char* name, const char* script, const char* returnType) {
    SheetDocument::AddMethod(shape.Get(), kind, name, script, returnType);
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
  com::ComPtr<IFTypeDescRecord> shape;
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

// Filling the list, selecting each method and refilling read only the declarations: the method
// that appends a line to a file each time it runs leaves the file as it was until Invoke.
TEST_F(MethodsOnADocument, ListingAndSelectingRunNoMethodInvokeRunsOnce) {
  static AppenderFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kAppenderClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  ASSERT_EQ(registry::writeString(registry::Hive::ClassesRoot, "QmTest.Appender\\CLSID", "",
                                  com::GuidToString(kAppenderClass)),
            ERROR_SUCCESS);
  Appender::path = File("runs.txt");
  AddMethod(30, "Note", "Dim file\nSet file = CreateObject(\"QmTest.Appender\")\nfile.Append \"ran\"\nNote = 1",
            "Integer");
  AddMethod(31, "Area", "Area = 6 * 7;", "Integer");
  auto runs = [] {
    std::ifstream in(Appender::path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line == "ran" ? 1 : 100;
    return count;
  };
  {
    CMethodDlg page(nullptr, shape->GetType());
    ASSERT_TRUE(page.Create(nullptr));
    EXPECT_EQ(page.RefreshMethods(), 1);
    EXPECT_EQ(Rows(page.MethodList()), (std::vector<std::string>{"Note", "Area"}));
    for (const char* name : {"Note", "Area", "Note"}) {
      ASSERT_TRUE(SelectRow(page.MethodList(), name));
      page.RefreshMethods();
    }
    EXPECT_EQ(runs(), 0) << "listing, selecting and refilling run no method";
    ASSERT_TRUE(SelectRow(page.MethodList(), "Note"));
    page.InvokeClicked();
    EXPECT_EQ(runs(), 1);
    const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(sink.messages);
    EXPECT_EQ(boxes[0].message.text, "Method Note of return Type Integer returned 1")
        << ::testing::PrintToString(sink.messages);
  }
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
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
  com::ComPtr<IFTypeDescRecord> size = AddObjectType("Size");
  EXPECT_EQ(doc->OwnPalette()->CanDeleteType(size.Get()), 0);
  ASSERT_EQ(AddProperty(shape.Get(), "Dims", "Size"), S_OK);
  EXPECT_EQ(doc->OwnPalette()->CanDeleteType(size.Get()), 1);

  const std::string text = SaveText();
  EXPECT_EQ(text.find("Area"), std::string::npos) << text;
  EXPECT_NE(text.find("Perimeter"), std::string::npos) << text;
  com::ComPtr<engine::FRootObjectType> again = Reopen();
  com::ComPtr<IFTypeDescRecord> reopened = Find("Shape", again.Get());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(MethodMembers(reopened->GetType()), std::vector<std::string>{"Perimeter"});
  com::ComPtr<IFTypeDescRecord> gone;
  com::ComPtr<IFTypePalette> palette = PaletteOf(reopened->GetType());
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(FAILED(palette->FindType("Area", &gone)) || !gone);
  again->Close();
}

// ---- The Methods pages inside the sheets the engine opens ------------------------------------------

// The type sheet that EditType opens: Invoke on the Methods tab runs the JScript method and shows
// its result; Delete there removes the method from the saved and reopened document.
TEST_F(MethodsOnADocument, TheTypeSheetsMethodsTabInvokesAndDeletes) {
  AddMethod(31, "Area", "Area = 6 * 7;", "Integer");
  AddMethod(30, "Perimeter", "Perimeter = 4 * Width", "Integer");
  bool driven = false;
  drive::WhenModal([&](QWidget* sheet) {
    driven = true;
    SelectTab(sheet, "Methods");
    auto* page = dynamic_cast<CMethodDlg*>(drive::Find(sheet, "id174"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    EXPECT_EQ(Rows(page->MethodList()), (std::vector<std::string>{"Area", "Perimeter"}));
    ASSERT_TRUE(SelectRow(page->MethodList(), "Area"));
    drive::Click(page, "id1142");
    const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(sink.messages);
    EXPECT_EQ(boxes[0].message.text, "Method Area of return Type Integer returned 42");
    ASSERT_TRUE(SelectRow(page->MethodList(), "Area"));
    drive::Click(page, "id1122");
    EXPECT_EQ(ui->CallsOf(ui::UiCallKind::MessageBox).size(), 1u) << "no refusal";
    EXPECT_EQ(Rows(page->MethodList()), std::vector<std::string>{"Perimeter"});
    static_cast<QDialog*>(sheet)->accept();
  });
  EXPECT_EQ(EditType(shape->GetType()), S_OK);
  EXPECT_TRUE(driven);
  SaveText();
  com::ComPtr<engine::FRootObjectType> again = Reopen();
  com::ComPtr<IFTypeDescRecord> reopened = Find("Shape", again.Get());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(MethodMembers(reopened->GetType()), std::vector<std::string>{"Perimeter"});
  again->Close();
}

// The instance sheet that EditInstance opens on Holder's Item (a Shape): a width typed on its
// Properties tab is written at once, and Invoke on its Methods tab runs the method on that value,
// not on the type's default.
TEST_F(MethodsOnADocument, TheInstanceSheetsMethodsTabRunsTheMethodOnTheEditedValue) {
  AddMethod(31, "Twice", "Twice = 2 * this.Width;", "Integer");
  com::ComPtr<IFTypeDescRecord> holder = AddObjectType("Holder");
  ASSERT_EQ(AddProperty(holder.Get(), "Item", "Shape"), S_OK);
  auto* folder = engine::AsTypeBase(holder->GetType())->Folder();
  IFPropertyDesc* itemProperty = folder->GetAt(folder->FindByName("Item"));
  ASSERT_NE(itemProperty, nullptr);
  bool driven = false;
  drive::WhenModal([&](QWidget* sheet) {
    driven = true;
    auto* properties = dynamic_cast<CInstPropDlg*>(drive::Find(sheet, "id164"));
    ASSERT_NE(properties, nullptr);
    ASSERT_TRUE(SelectRow(properties->PropertyList(), "Width"));
    drive::WhenModal([&](QWidget* editor) {
      drive::Type(editor, "id1001", "5");
      drive::Click(editor, "id1");
    });
    drive::Click(properties, "id1062");
    SelectTab(sheet, "Methods");
    auto* page = dynamic_cast<CInstMethodDlg*>(drive::Find(sheet, "id186"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Rows(page->MethodList()), std::vector<std::string>{"Twice"});
    ASSERT_TRUE(SelectRow(page->MethodList(), "Twice"));
    drive::Click(page, "id1142");
    const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(sink.messages);
    EXPECT_EQ(boxes[0].message.text, "Method Twice of return Type Integer returned 10");
    static_cast<QDialog*>(sheet)->reject();
  });
  OvValue root = 0;
  holder->GetType()->GetDefaultValue(&root);
  OvStack path{};
  ASSERT_EQ(ovobj::ovInitStack(&path, holder->GetType(), 1, root), S_OK);
  OvValue value = 0;
  ASSERT_EQ(itemProperty->GetValue(&path, &value, -1, 0), S_OK);
  OvStackItem item{itemProperty, value, -1, 0, 0};
  DWORD_PTR out = 0;
  EXPECT_EQ(itemProperty->GetType()->EditInstance(&path, &item, 0, 0, 2, 0, &out), S_OK);
  itemProperty->ReleaseValue(&path, value);
  ovobj::ovClearStack(&path);
  EXPECT_TRUE(driven);
}

}  // namespace
}  // namespace qm::objdb::views
