// The Methods page on a real document whose type holds script methods of the engine's own kinds:
// Invoke runs a JScript method and shows its result, listing and selecting run no method (a
// VBScript one that appends a line to a file each time it runs, through an object its script
// creates), and a deleted method is gone from the saved and reopened document.
#include "objdb/engine/kinds_method.h"
#include "objdb/views/list_controls.h"
#include "objdb/views/method_pages.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"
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
constexpr CLSID kAppenderClass = *ParseGuid("{5B1C2E40-7A9D-4F0E-9C61-2D8E4B7A1F05}");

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
        Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(names[0]), OleStrLen(names[0])));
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
    std::ofstream(path, std::ios::app) << Utf16ToUtf8(BstrView(text.bstrVal)) << "\n";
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

// Filling the list, selecting each method and refilling read only the declarations: the method
// that appends a line to a file each time it runs leaves the file as it was until Invoke.
TEST_F(MethodsOnADocument, ListingAndSelectingRunNoMethodInvokeRunsOnce) {
  static AppenderFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kAppenderClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  ASSERT_EQ(
      registry::writeString(registry::Hive::ClassesRoot, "QmTest.Appender\\CLSID", "", GuidToString(kAppenderClass)),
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
  CoRevokeClassObject(cookie);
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
