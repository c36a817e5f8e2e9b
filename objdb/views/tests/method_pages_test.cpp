// The Methods pages over a type whose method the engine resolves through a stand-in: listing and
// selecting read only the declarations, Invoke runs the method once and shows its result, and
// the page's refusals. (The engine's script and DLL methods come with their own kinds.)
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/method_pages.h"
#include "platform/ui/qt/testing/modal_driver.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;

// An object type whose method "Area" answers 42 when resolved, counting its runs; "Broken" cannot
// be resolved.
class MethodHost : public engine::FParamObjectType {
 public:
  explicit MethodHost(IFType* root) : FParamObjectType(root) {}
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override {
    if (text && std::strcmp(text, "Broken") == 0) return E_FAIL;
    if (!text || std::strcmp(text, "Area") != 0) return FParamObjectType::ResolvePath(stack, text, end, flag);
    ++runs;
    auto* folder = Folder();
    IFPropertyDesc* member = folder->GetAt(folder->FindByName("Area"));
    auto* block = static_cast<LONG*>(stack->allocator->Alloc(sizeof(LONG)));
    *block = 42;
    OvStackItem item{member, reinterpret_cast<OvValue>(block), -1, 0, 0};
    if (end) *end = text + std::strlen(text);
    return ovobj::ovPushStack(stack, &item);
  }
  int runs = 0;
};

class MethodsPage : public engine::testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    host = com::ComPtr<MethodHost>(new MethodHost(root.Get()));
    ASSERT_EQ(host->Init(), S_OK);
    ASSERT_EQ(Palette()->AddType(host.Get(), "Shape", &hostRecord), S_OK);
    ASSERT_EQ(AddProperty(hostRecord.Get(), "Width", integer.Get()), S_OK);
    // The methods' types live in the type's own palette; each has its member in the type's folder.
    com::ComPtr<IUnknown> collection;
    ASSERT_EQ(host->GetCollection(1, &collection, 0, 0), S_OK);
    ASSERT_EQ(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(hostPalette.GetAddressOf())),
              S_OK);
    for (const char* name : {"Area", "Broken"}) {
      com::ComPtr<engine::testing::IntType> kind(new engine::testing::IntType(root.Get(), OvTypeFlags::Function));
      ASSERT_EQ(kind->Init(), S_OK);
      com::ComPtr<IFTypeDescRecord> record;
      ASSERT_EQ(hostPalette->AddType(kind.Get(), name, &record), S_OK) << name;
      if (host->Folder()->FindByName(name) < 0) {
        ASSERT_EQ(AddProperty(hostRecord.Get(), name, record.Get()), S_OK);
      }
      (std::strcmp(name, "Area") == 0 ? areaKind : brokenKind) = record;
    }
  }
  std::vector<std::string> Rows(CHitListCtrl* list) {
    std::vector<std::string> rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
      rows.push_back(list->model()->index(row, 0).data().toString().toStdString());
    return rows;
  }
  com::ComPtr<IFTypeDescRecord> integer, areaKind, brokenKind, hostRecord;
  com::ComPtr<IFTypePalette> hostPalette;
  com::ComPtr<MethodHost> host;
  ui::ScopedScriptedUi ui;
};

TEST_F(MethodsPage, ListingAndSelectingRunNothingAndInvokeRunsOnce) {
  CMethodDlg page(nullptr, host.Get());
  ASSERT_TRUE(page.Create(nullptr));
  EXPECT_EQ(page.RefreshMethods(), 1);
  EXPECT_EQ(Rows(page.MethodList()), (std::vector<std::string>{"Area", "Broken"})) << "methods only";
  EXPECT_FALSE(drive::IsEnabled(&page, "id1121"));
  EXPECT_FALSE(drive::IsEnabled(&page, "id1142"));
  EXPECT_FALSE(drive::IsEnabled(&page, "id1123")) << "Add stays disabled";
  page.MethodList()->SelectRow(0);
  ASSERT_NE(page.CurrentMethod(), nullptr);
  EXPECT_STREQ(page.CurrentMethod()->GetName(), "Area");
  page.RefreshMethods();
  EXPECT_EQ(host->runs, 0) << "listing, selecting and refilling run no method";
  // A method of no registered template.
  EXPECT_EQ(page.TemplateIndex(), -1);
  EXPECT_EQ(drive::TextOf(&page, "id1127"), "Cannot edit this item ");
  EXPECT_EQ(drive::TextOf(&page, "id1125"), "");
  EXPECT_TRUE(drive::IsEnabled(&page, "id1142"));

  page.InvokeClicked();
  EXPECT_EQ(host->runs, 1);
  auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.text, "Method Area of return Type Area returned 42");
  EXPECT_EQ(boxes[0].message.icon, ui::Icon::Information);
  EXPECT_EQ(ui->WaitDepth(), 0);

  page.MethodList()->SelectRow(1);
  page.InvokeClicked();
  boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].message.text, "Method Failed.\n Check the Messages Window for details.");
  EXPECT_EQ(host->runs, 1);
}

// An Inline type answers its default as a fresh copy; the page's path takes it and gives it back
// (a leak here is reported by LeakSanitizer in the sanitizer build).
TEST_F(MethodsPage, APageOverAnInlineTypeGivesItsDefaultCopyBack) {
  IFType* type = integer->GetType();
  auto* block = static_cast<LONG*>(CoTaskMemAlloc(sizeof(LONG)));
  ASSERT_NE(block, nullptr);
  *block = 7;
  ASSERT_EQ(type->SetDefaultValue(reinterpret_cast<OvValue>(block)), S_OK);
  CMethodDlg page(nullptr, type);
  ASSERT_TRUE(page.Create(nullptr));
  EXPECT_EQ(page.RefreshMethods(), 1);
  EXPECT_EQ(Rows(page.MethodList()), std::vector<std::string>{}) << "an integer has no methods";
}

TEST_F(MethodsPage, ADeleteThePaletteRefusesSaysSoAndKeepsTheMethod) {
  CMethodDlg page(nullptr, host.Get());
  ASSERT_TRUE(page.Create(nullptr));
  page.RefreshMethods();
  page.MethodList()->SelectRow(0);
  ASSERT_NE(page.CurrentMethod(), nullptr);
  // A record in use (here as the return type of a method that runs) is kept by the palette; the
  // member that stands for the type in its owner's folder is no use of it.
  EXPECT_EQ(hostPalette->CanDeleteType(areaKind.Get()), 0);
  areaKind->AdjustUseCount(TRUE);
  EXPECT_EQ(hostPalette->CanDeleteType(areaKind.Get()), 1);
  page.DeleteClicked();
  const auto boxes = ui->CallsOf(ui::UiCallKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.text, "Unable to delete; May be it has references");
  EXPECT_NE(page.CurrentMethod(), nullptr);
  EXPECT_EQ(Rows(page.MethodList()), (std::vector<std::string>{"Area", "Broken"}));
  EXPECT_EQ(host->runs, 0);
  areaKind->AdjustUseCount(FALSE);
}

}  // namespace
}  // namespace qm::objdb::views
