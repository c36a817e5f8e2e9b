// Engine messages on their way to the outside sink in the running object table, and the edit
// operations of types reaching the view services with their modes and titles.
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/view_services.h"
#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

using Messages511 = ModelTest;

TEST_F(Messages511, ReachTheOutsideSinkCutAt511Characters) {
  auto type = AddObject("Browser");
  struct Case {
    const char* what;
    std::size_t length;
    std::size_t delivered;
  };
  const Case cases[] = {
      {"a short message", 40, 40},
      {"exactly 511 characters", 511, 511},
      {"512 characters", 512, 511},
      {"700 characters", 700, 511},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    ReportMessage(type->GetType(), "%s", text.c_str());
    ASSERT_EQ(sink.messages.size(), 1u) << c.what;
    EXPECT_EQ(sink.messages[0], std::string(c.delivered, 'x')) << c.what;
    EXPECT_EQ(sink.lengths[0], c.delivered) << c.what;
    sink.messages.clear();
    sink.lengths.clear();
  }
}

TEST_F(Messages511, WalkUpToTheDocumentRoot) {
  auto integer = AddInt("Integer");
  // The root itself, a type of its palette, and a property's owner all reach the same sink.
  ReportMessage(root.Get(), "from the root %d\n", 1);
  ReportMessage(integer->GetType(), "from a type %s\n", "Integer");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"from the root 1\n", "from a type Integer\n"}));
  // A type in no palette has no document: its messages are dropped.
  com::ComPtr<IntType> loose(new IntType(nullptr));
  ReportMessage(loose.Get(), "nobody hears this");
  ReportMessage(nullptr, "nor this");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Messages511, MessageListsAreTextNotFormats) {
  const char* texts[] = {"Current buffer: %s\n", "100% sure\n", "third"};
  FormatMessageList(root.Get(), 3, texts);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Current buffer: %s\n", "100% sure\n", "third"}));
}

TEST(MessagesWithoutSink, AreDroppedUntilASinkIsRegistered) {
  com::ComPtr<TestRoot> root(new TestRoot(1));
  ASSERT_EQ(root->Init(), S_OK);
  ReportMessage(root.Get(), "lost");
  RecordingSink late;
  ReportMessage(root.Get(), "found %s", "later");
  EXPECT_EQ(late.messages, (std::vector<std::string>{"found later"}));
  root->Close();
  root = nullptr;  // lets go of the sink it found before the sink goes
}

class Editing : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    GetHeadlessViewServices().ClearCalls();
  }
  const std::vector<ViewCall>& Calls() { return GetHeadlessViewServices().Calls(); }
};

TEST_F(Editing, EditTypeOpensTheTypeSheetWithItsTitle) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  com::ComPtr<IntType> loose(new IntType(nullptr));
  com::ComPtr<FObjectType> looseObject(new FObjectType(nullptr, 0));
  struct Case {
    const char* what;
    IFType* type;
    DWORD mode;
    bool shown;
    const char* title;
  };
  const Case cases[] = {
      {"a value type in mode 2", integer->GetType(), 2, true, "Edit Integer"},
      {"a value type in mode 4", integer->GetType(), 4, true, "Edit Integer"},
      {"a value type in mode 1 shows nothing", integer->GetType(), 1, false, ""},
      {"a value type without a record", loose.Get(), 2, true, "Edit Type"},
      {"an object type", browser->GetType(), 2, true, "Edit Browser"},
      {"an object type without a record", looseObject.Get(), 4, true, "Edit Object Type"},
      {"the document root", root.Get(), 2, true, "Edit Object Type"},
  };
  for (const Case& c : cases) {
    GetHeadlessViewServices().ClearCalls();
    DWORD_PTR out = 99;
    EXPECT_EQ(c.type->EditType(7, 0, c.mode, 0, &out), S_OK) << c.what;
    EXPECT_EQ(out, 0u) << c.what;
    ASSERT_EQ(Calls().size(), c.shown ? 1u : 0u) << c.what;
    if (!c.shown) continue;
    EXPECT_EQ(Calls()[0].service, ViewService::CreateTypePropertySheet) << c.what;
    EXPECT_EQ(Calls()[0].mode, c.mode) << c.what;
    EXPECT_EQ(Calls()[0].title, c.title) << c.what;
    EXPECT_EQ(Calls()[0].parent, 7u) << c.what;
    EXPECT_EQ(Calls()[0].object, static_cast<IUnknown*>(c.type)) << c.what;
  }
}

TEST_F(Editing, EditTypeWithTheBrowserFlagMakesATypeBrowser) {
  auto browser = AddObject("Browser");
  GetHeadlessViewServices().SetScript(ViewService::CreateTypeBrowser, [](ViewCall& call) { call.window = 0x4242; });
  OvRect rect{0, 0, 200, 100};
  DWORD_PTR out = 0;
  EXPECT_EQ(browser->GetType()->EditType(7, reinterpret_cast<DWORD_PTR>(&rect), 0x10, 0, &out), S_OK);
  GetHeadlessViewServices().ClearScripts();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].service, ViewService::CreateTypeBrowser);
  EXPECT_EQ(out, 0x4242u);
}

TEST_F(Editing, EditInstanceOpensThePropertySheetWithItsTitle) {
  auto integer = AddInt("Integer");
  auto browser = AddObject("Browser");
  IFPropertyDesc* width = nullptr;
  ASSERT_EQ(AddProperty(browser.Get(), "Width", integer.Get(), 0, &width), S_OK);
  com::ComPtr<IFPropertyDesc> held = com::ComPtr<IFPropertyDesc>::Adopt(width);
  OvStack stack{};
  ASSERT_EQ(ovobj::ovInitStack(&stack, browser->GetType(), 2, 0), S_OK);
  OvStackItem withProperty{width, 0, -1, 0, 1};
  OvStackItem withoutProperty{nullptr, 0, -1, 0, 1};
  struct Case {
    const char* what;
    OvStackItem* item;
    DWORD mode;
    bool shown;
    const char* title;
  };
  const Case cases[] = {
      {"an item with its property", &withProperty, 2, true, "Edit Property Width"},
      {"an item without a property", &withoutProperty, 2, true, "Edit Property"},
      {"mode 4 shows nothing", &withProperty, 4, false, ""},
  };
  for (const Case& c : cases) {
    GetHeadlessViewServices().ClearCalls();
    EXPECT_EQ(integer->GetType()->EditInstance(&stack, c.item, 7, 0, c.mode, 0, nullptr), S_OK) << c.what;
    ASSERT_EQ(Calls().size(), c.shown ? 1u : 0u) << c.what;
    if (!c.shown) continue;
    EXPECT_EQ(Calls()[0].service, ViewService::CreateInstancePropertySheet) << c.what;
    EXPECT_EQ(Calls()[0].mode, c.mode) << c.what;
    EXPECT_EQ(Calls()[0].title, c.title) << c.what;
    EXPECT_EQ(Calls()[0].stack, &stack) << c.what;
    EXPECT_EQ(Calls()[0].item, c.item) << c.what;
  }
  ovobj::ovClearStack(&stack);
  // The edit face forwards to the same operations.
  com::ComPtr<IFEdit> edit;
  ASSERT_EQ(integer->GetType()->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf())), S_OK);
  GetHeadlessViewServices().ClearCalls();
  edit->EditType(0, 0, 2, 0, nullptr);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].title, "Edit Integer");
  EXPECT_EQ(edit->IsModifiable(), 1);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
