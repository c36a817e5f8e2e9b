// The view services the engine calls and the headless stand-in: which modes show something, what
// a cancelled dialog answers, and what a scripted user's answers store.
#include "objdb/engine/view_services.h"

#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qm::objdb::engine {
namespace {

using objdb::testing::FakeProp;
using objdb::testing::FakeRecord;
using objdb::testing::FakeType;

// A type whose values are texts held in the type itself, with a chosen variant type.
struct TextType : FakeType {
  std::string value = "old text";
  VARTYPE varType = VT_BSTR;
  std::vector<std::string> stored;
  HRESULT ValueToString(OvStack*, OvStackItem*, std::string* text, DWORD) override {
    *text += value;
    return S_OK;
  }
  HRESULT StringToValue(OvStack*, OvStackItem*, const char* text, BOOL, DWORD) override {
    stored.emplace_back(text);
    value = text;
    return S_OK;
  }
  HRESULT GetVarType(VARTYPE* out) override {
    *out = varType;
    return S_OK;
  }
};

// A property that records what SetValue is given.
struct ValueProp : FakeProp {
  struct Set {
    OvValue value;
    INT element;
    DWORD valueNo;
  };
  std::vector<Set> sets;
  HRESULT setResult = S_OK;
  using FakeProp::FakeProp;
  HRESULT SetValue(OvStack*, OvValue value, INT element, DWORD valueNo, BOOL) override {
    sets.push_back({value, element, valueNo});
    return setResult;
  }
};

class ViewServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless.ClearScripts();
    headless.ClearCalls();
    ASSERT_EQ(ovobj::ovInitStack(&stack, &root, 4, 0), S_OK);
    item = OvStackItem{&property, 0x55, 3, 2, 1};
  }
  void TearDown() override {
    ovobj::ovClearStack(&stack);
    headless.ClearScripts();
    headless.ClearCalls();
  }

  HeadlessViewServices& headless = GetHeadlessViewServices();
  FakeType root{1};
  TextType type;
  FakeRecord record{"Text", &type};
  ValueProp property{"Caption", &record};
  OvStack stack{};
  OvStackItem item{};
};

TEST_F(ViewServicesTest, EngineReachesTheHeadlessStandInUnlessOneIsInstalled) {
  EXPECT_EQ(&GetViewServices(), &headless);
  HeadlessViewServices other;
  EXPECT_EQ(SetViewServices(&other), nullptr);
  EXPECT_EQ(&GetViewServices(), &other);
  GetViewServices().ovEditProperty(&stack, &item);
  EXPECT_EQ(other.Calls().size(), 1u);
  EXPECT_TRUE(headless.Calls().empty());
  EXPECT_EQ(SetViewServices(nullptr), &other);
  EXPECT_EQ(&GetViewServices(), &headless);
}

TEST_F(ViewServicesTest, SheetsShowOnlyInTheirModes) {
  struct Case {
    DWORD mode;
    bool typeSheet;
    bool instanceSheet;
  };
  const Case cases[] = {{0, false, false}, {1, false, false}, {2, true, true},
                        {3, false, false}, {4, true, false},  {5, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    headless.ClearCalls();
    EXPECT_EQ(headless.ovCreateTypePropertySheet(&type, 77, 0, c.mode, 0, "Edit Text"), 0u);
    EXPECT_EQ(headless.ovCreateInstancePropertySheet(&stack, &item, 77, 0, c.mode, 0, "Edit Property Caption"), 0u);
    std::vector<ViewService> shown;
    for (const ViewCall& call : headless.Calls()) {
      shown.push_back(call.service);
      EXPECT_EQ(call.parent, 77u);
      EXPECT_EQ(call.mode, c.mode);
      if (call.service == ViewService::CreateTypePropertySheet) {
        EXPECT_EQ(call.title, "Edit Text");
        EXPECT_EQ(call.object, static_cast<IUnknown*>(&type));
      } else {
        EXPECT_EQ(call.title, "Edit Property Caption");
        EXPECT_EQ(call.item, &item);
      }
    }
    std::vector<ViewService> expected;
    if (c.typeSheet) expected.push_back(ViewService::CreateTypePropertySheet);
    if (c.instanceSheet) expected.push_back(ViewService::CreateInstancePropertySheet);
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(ViewServicesTest, TypeBrowserNeedsAnObject) {
  const OvRect rect{0, 0, 100, 50};
  EXPECT_EQ(headless.ovCreateTypeBrowser(nullptr, 9, &rect, 0, 0), 0u);
  EXPECT_TRUE(headless.Calls().empty());
  // Headless, no window is made.
  EXPECT_EQ(headless.ovCreateTypeBrowser(&type, 9, &rect, 0, 0), 0u);
  headless.SetScript(ViewService::CreateTypeBrowser, [](ViewCall& call) { call.window = 0x4242; });
  EXPECT_EQ(headless.ovCreateTypeBrowser(&type, 9, &rect, 0, 0), 0x4242u);
  ASSERT_EQ(headless.Calls().size(), 2u);
  EXPECT_EQ(headless.Calls()[1].object, static_cast<IUnknown*>(&type));
  EXPECT_EQ(headless.Calls()[1].parent, 9u);
}

TEST_F(ViewServicesTest, TypeChooserToTheOutPointer) {
  IFTypeDescRecord* out = reinterpret_cast<IFTypeDescRecord*>(0x1);
  EXPECT_EQ(headless.ovEditAnyType(&property, &stack, kChooseTypeToOut, &out), 0u);
  EXPECT_EQ(out, nullptr);  // Cancel writes null
  FakeType other;
  FakeRecord chosen{"Other", &other};
  headless.SetScript(ViewService::EditAnyType, [&](ViewCall& call) {
    call.confirmed = true;
    call.chosenType = &chosen;
  });
  EXPECT_EQ(headless.ovEditAnyType(&property, &stack, kChooseTypeToOut, &out), 0u);
  EXPECT_EQ(out, &chosen);
  EXPECT_EQ(chosen.refs, 2u);  // handed out with a reference
  out->Release();
  EXPECT_TRUE(property.sets.empty());
}

TEST_F(ViewServicesTest, TypeChooserStoresWithSetValue) {
  FakeType other;
  FakeRecord chosen{"Other", &other};
  ASSERT_EQ(ovobj::ovPushStack(&stack, &item), S_OK);
  // Cancelled: nothing stored.
  EXPECT_EQ(headless.ovEditAnyType(&property, &stack, kChooseTypeSetValue, nullptr), 0u);
  EXPECT_TRUE(property.sets.empty());
  headless.SetScript(ViewService::EditAnyType, [&](ViewCall& call) {
    EXPECT_EQ(call.property, &property);
    EXPECT_EQ(call.mode, kChooseTypeSetValue);
    call.confirmed = true;
    call.chosenType = &chosen;
  });
  EXPECT_EQ(headless.ovEditAnyType(&property, &stack, kChooseTypeSetValue, nullptr), 0u);
  ASSERT_EQ(property.sets.size(), 1u);
  EXPECT_EQ(property.sets[0].value, reinterpret_cast<OvValue>(&chosen));
  EXPECT_EQ(property.sets[0].element, 3);
  EXPECT_EQ(property.sets[0].valueNo, 2u);
  EXPECT_TRUE(headless.Messages().empty());
  // A store that fails shows the chooser's message.
  property.setResult = E_FAIL;
  EXPECT_EQ(headless.ovEditAnyType(&property, &stack, kChooseTypeSetValue, nullptr), 0u);
  EXPECT_EQ(headless.Messages(), (std::vector<std::string>{"Error: Unable to set type"}));
}

TEST_F(ViewServicesTest, StringEditorShowsAndStoresTheText) {
  std::string seen;
  headless.SetScript(ViewService::EditString, [&](ViewCall& call) { seen = call.text; });
  EXPECT_EQ(headless.ovEditString(&stack, &item), 0u);
  EXPECT_EQ(seen, "old text");
  EXPECT_TRUE(type.stored.empty());
  headless.SetScript(ViewService::EditString, [&](ViewCall& call) {
    call.confirmed = true;
    call.text = "line one\nline two";
  });
  EXPECT_EQ(headless.ovEditString(&stack, &item), 0u);
  EXPECT_EQ(type.stored, (std::vector<std::string>{"line one\nline two"}));
}

TEST_F(ViewServicesTest, DateAndCurrencyEditorsNeedTheDeclaredType) {
  for (const auto service : {ViewService::EditDateProperty, ViewService::EditCurrencyProperty}) {
    SCOPED_TRACE(static_cast<int>(service));
    headless.ClearCalls();
    auto edit = [&](OvStackItem* editItem) {
      return service == ViewService::EditDateProperty ? headless.ovEditDateProperty(&stack, editItem)
                                                      : headless.ovEditCurrencyProperty(&stack, editItem);
    };
    // A property without a type: E_FAIL, nothing shown.
    ValueProp untyped{"Loose", nullptr};
    OvStackItem looseItem{&untyped, 0, -1, 0, 1};
    EXPECT_EQ(edit(&looseItem), E_FAIL);
    EXPECT_EQ(edit(nullptr), E_FAIL);
    EXPECT_TRUE(headless.Calls().empty());
    // With a type: the editor runs over copies of the stack and the item, and the type is given back.
    ASSERT_EQ(ovobj::ovPushStack(&stack, &item), S_OK);
    OvStack* seenStack = nullptr;
    WORD seenCount = 0;
    OvStackItem seenItem{};
    headless.SetScript(service, [&](ViewCall& call) {
      seenStack = call.stack;
      seenCount = call.stack ? call.stack->count : 0;
      seenItem = *call.item;
      EXPECT_NE(call.item, &item);
    });
    EXPECT_EQ(edit(&item), S_OK);
    EXPECT_NE(seenStack, nullptr);
    EXPECT_NE(seenStack, &stack);
    EXPECT_EQ(seenCount, 1u);
    EXPECT_EQ(seenItem.object, &property);
    EXPECT_EQ(seenItem.data, 0x55u);
    EXPECT_EQ(record.refs, 1u);
    ASSERT_EQ(ovobj::ovPopStack(&stack, TRUE), S_OK);
  }
}

TEST_F(ViewServicesTest, ResourceChooserStoresTheChosenId) {
  EXPECT_EQ(headless.ovEditResourceId(&stack, &item), 0u);
  EXPECT_TRUE(property.sets.empty());
  headless.SetScript(ViewService::EditResourceId, [](ViewCall& call) {
    call.confirmed = true;
    call.resourceId = (3u << 16) | 7u;  // library 3, resource 7
  });
  EXPECT_EQ(headless.ovEditResourceId(&stack, &item), 0u);
  ASSERT_EQ(property.sets.size(), 1u);
  EXPECT_EQ(property.sets[0].value, 0x00030007u);
  EXPECT_EQ(property.sets[0].element, 3);
  EXPECT_EQ(property.sets[0].valueNo, 2u);
}

TEST_F(ViewServicesTest, ValueEditorsAnswerNothingChangedWhenCancelled) {
  EXPECT_EQ(headless.ovEditProperty(&stack, &item), S_FALSE);
  headless.SetScript(ViewService::EditProperty, [](ViewCall& call) {
    call.confirmed = true;
    call.result = S_OK;
  });
  EXPECT_EQ(headless.ovEditProperty(&stack, &item), S_OK);
  EXPECT_EQ(headless.ovEditArrayProperty(&property, nullptr, &stack, 0, 1), 0u);
  ASSERT_EQ(headless.Calls().size(), 3u);
  EXPECT_EQ(headless.Calls()[2].service, ViewService::EditArrayProperty);
  EXPECT_EQ(headless.Calls()[2].property, &property);
}

TEST_F(ViewServicesTest, InPlaceEditorKindFollowsTheVariantType) {
  struct Case {
    VARTYPE vt;
    bool trueFalse;
  };
  const Case cases[] = {{VT_BOOL, true}, {VT_I4, false}, {VT_BSTR, false}, {VT_I2, false}};
  for (const Case& c : cases) {
    headless.ClearCalls();
    type.varType = c.vt;
    const OvRect cell{1, 2, 3, 4};
    EXPECT_EQ(
        headless.ovInPlaceEditValue(&stack, &item, 5, reinterpret_cast<DWORD_PTR>(&cell), kEditInPlace, 0, nullptr),
        S_FALSE);
    ASSERT_EQ(headless.Calls().size(), 1u);
    EXPECT_EQ(headless.Calls()[0].trueFalseList, c.trueFalse) << c.vt;
    EXPECT_EQ(headless.Calls()[0].mode, kEditInPlace);
  }
}

// Texts in task-allocator memory, as the engine passes them.
char* TaskText(const char* text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

TEST_F(ViewServicesTest, ScriptEditorWritesBackOnlyWhenConfirmed) {
  FakeType returnType;
  FakeRecord current{"Long", &returnType};
  char* body = TaskText("x = 1");
  char* declaration = TaskText(" Long a");
  char* const originalBody = body;
  IFTypeDescRecord* chosen = nullptr;
  DWORD kind = kScriptVBScript;
  EXPECT_EQ(headless.ovEditScript(&stack, &item, &body, &current, &chosen, &kind, &declaration), kScriptCancelled);
  EXPECT_EQ(body, originalBody);
  EXPECT_STREQ(body, "x = 1");
  EXPECT_STREQ(declaration, " Long a");
  EXPECT_EQ(kind, kScriptVBScript);
  ASSERT_EQ(headless.Calls().size(), 1u);
  EXPECT_EQ(headless.Calls()[0].text, "x = 1");
  EXPECT_EQ(headless.Calls()[0].declaration, " Long a");
  EXPECT_EQ(headless.Calls()[0].kind, kScriptVBScript);
  EXPECT_EQ(headless.Calls()[0].currentType, &current);

  // Confirmed without choosing a return type: texts and kind change, the return type does not.
  headless.SetScript(ViewService::EditScript, [](ViewCall& call) {
    call.confirmed = true;
    call.text = "y = 2";
    call.declaration = " Long a, Long b";
    call.kind = kScriptJScript;
  });
  EXPECT_EQ(headless.ovEditScript(&stack, &item, &body, &current, &chosen, &kind, &declaration), kScriptConfirmed);
  EXPECT_STREQ(body, "y = 2");
  EXPECT_STREQ(declaration, " Long a, Long b");
  EXPECT_EQ(kind, kScriptJScript);
  EXPECT_EQ(chosen, nullptr);

  // Confirmed with a return type chosen.
  headless.SetScript(ViewService::EditScript, [&](ViewCall& call) {
    call.confirmed = true;  // the texts and kind as shown
    call.chosenType = &current;
  });
  EXPECT_EQ(headless.ovEditScript(&stack, &item, &body, &current, &chosen, &kind, &declaration), kScriptConfirmed);
  EXPECT_EQ(chosen, &current);
  EXPECT_EQ(current.refs, 2u);  // handed out with a reference, which the caller releases
  chosen->Release();
  EXPECT_STREQ(body, "y = 2");
  CoTaskMemFree(body);
  CoTaskMemFree(declaration);
}

}  // namespace
}  // namespace qm::objdb::engine
