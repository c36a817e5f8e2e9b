// Parameter values: a property of a Parameter-kind type gets a local block of parameter values, a
// path step with a parameter list gets a block of its own (set by the list, copied with the stack,
// freed with it), a derived type's link reads the base's binding until it has its own; the hook
// paths of Internal and Virtual properties; instance references by key.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::objdb::engine::testing {
namespace {

// A stack rooted at a type's own default value.
class RootedStack {
 public:
  explicit RootedStack(IFTypeDescRecord* record) {
    FTypeBase* type = AsTypeBase(record->GetType());
    EXPECT_EQ(ovobj::ovInitStack(&stack_, type, 1, type->DefaultValueWord()), S_OK);
    stack_.reserved2 = 1;
  }
  ~RootedStack() { ovobj::ovClearStack(&stack_); }
  RootedStack(const RootedStack&) = delete;
  RootedStack& operator=(const RootedStack&) = delete;
  OvStack* get() { return &stack_; }

 private:
  OvStack stack_{};
};

DWORD CountParamBlocks(FTypeBase* type, DWORD docId) {
  FInstancePalette* palette = type->InstancePaletteFor(docId, false);
  DWORD count = 0;
  if (palette && palette->Params()) palette->Params()->ForEach([&](DWORD, BYTE*&) { ++count; });
  return count;
}

class ParamValues : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    text = AddString("Text");
    // The method-like type whose values are its parameters.
    com::ComPtr<FObjectType> call(new FObjectType(root.Get(), OvTypeFlags::Parameter));
    ASSERT_EQ(call->Init(), S_OK);
    ASSERT_EQ(Palette()->AddTypeEx(call.Get(), "Call", 0, &callRecord, FALSE), S_OK);
    callType = call.Get();
    LONG width = 640;
    ASSERT_EQ(FolderOf(callRecord.Get())
                  ->AddProperty(nullptr, "Width", integer.Get(), OvPropFlags::Parameter | OvPropFlags::Flagged,
                                reinterpret_cast<OvValue>(&width)),
              S_OK);
    ASSERT_EQ(FolderOf(callRecord.Get())->AddProperty(nullptr, "Label", text.Get(), OvPropFlags::Parameter, 0), S_OK);
    page = AddObject("Page");
    // The type's own default block and the root's property of the type have their blocks.
    initialBlocks = CountParamBlocks(callType, 1);
    ASSERT_EQ(initialBlocks, 2u);
    ASSERT_EQ(FolderOf(page.Get())->AddProperty(nullptr, "view", callRecord.Get(), 0, 0), S_OK);
    ASSERT_EQ(CountParamBlocks(callType, 1), initialBlocks + 1);
  }
  IFPropertyDesc* Prop(IFTypeDescRecord* owner, const char* name) {
    PropertyFolder* folder = FolderOf(owner);
    const INT index = folder->FindByName(name);
    return index >= 0 ? folder->GetAt(index) : nullptr;
  }
  // Width and Label as the stack's top item answers them.
  std::pair<LONG, std::string> Read(OvStack* stack) {
    LONG width = -1;
    std::string label = "?";
    OvValue value = 0;
    IFPropertyDesc* w = Prop(callRecord.Get(), "Width");
    if (SUCCEEDED(w->GetValue(stack, &value, -1, 0)) && value) {
      width = *reinterpret_cast<const LONG*>(value);
      w->ReleaseValue(stack, value);
    }
    IFPropertyDesc* l = Prop(callRecord.Get(), "Label");
    value = 0;
    if (SUCCEEDED(l->GetValue(stack, &value, -1, 0))) {
      OvStackItem item{l, value, -1, 0, 0};
      text->GetType()->ValueToString(stack, &item, &label, 0);
    }
    return {width, label};
  }
  // Resolves `path` from the root type of the stack.
  HRESULT Resolve(OvStack* stack, const char* path) {
    const char* end = nullptr;
    return stack->root->ResolvePath(stack, path, &end, 0);
  }

  com::ComPtr<IFTypeDescRecord> integer, text, callRecord, page;
  FObjectType* callType = nullptr;
  DWORD initialBlocks = 0;
};

TEST_F(ParamValues, APropertyOfAParameterTypeGetsALocalBlockCopiedFromTheDefaults) {
  DWORD local = 0;
  ASSERT_EQ(Prop(page.Get(), "view")->GetLocalBlockNo(&local), S_OK);
  EXPECT_EQ(local, initialBlocks + 1) << "the next free number";
  RootedStack stack(page.Get());
  ASSERT_EQ(Resolve(stack.get(), "view"), S_OK);
  EXPECT_EQ(stack.get()->top->valueNo, 0u);
  EXPECT_EQ(Read(stack.get()), (std::pair<LONG, std::string>{640, ""}));
}

TEST_F(ParamValues, APathWithAListSetsItsOwnValuesAndLeavesTheDefaults) {
  {
    RootedStack stack(page.Get());
    ASSERT_EQ(Resolve(stack.get(), "view(7, 'wide')"), S_OK);
    ASSERT_NE(stack.get()->top, nullptr);
    const DWORD own = stack.get()->top->valueNo;
    EXPECT_NE(own, 0u) << "the path has a parameter value of its own";
    EXPECT_EQ(Read(stack.get()), (std::pair<LONG, std::string>{7, "wide"}));
    EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 2);
    {
      RootedStack plain(page.Get());
      ASSERT_EQ(Resolve(plain.get(), "view"), S_OK);
      EXPECT_EQ(Read(plain.get()), (std::pair<LONG, std::string>{640, ""})) << "the defaults stay";
    }

    // A copy of the stack gets its own number; freeing it leaves the original.
    OvStack copy{};
    ASSERT_EQ(ovobj::ovCopyStack(stack.get(), &copy), S_OK);
    ASSERT_NE(copy.top, nullptr);
    EXPECT_NE(copy.top->valueNo, 0u);
    EXPECT_NE(copy.top->valueNo, own);
    EXPECT_EQ(Read(&copy), (std::pair<LONG, std::string>{7, "wide"}));
    LONG changed = 8;
    ASSERT_EQ(Prop(callRecord.Get(), "Width")->SetValue(&copy, reinterpret_cast<OvValue>(&changed), -1, 0, TRUE), S_OK);
    EXPECT_EQ(Read(&copy).first, 8);
    EXPECT_EQ(Read(stack.get()).first, 7);
    EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 3);
    ovobj::ovClearStack(&copy);
    EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 2);
    EXPECT_EQ(Read(stack.get()), (std::pair<LONG, std::string>{7, "wide"}));
  }
  // The stack gave its value back; the property's defaults are untouched.
  EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 1);
  RootedStack plain(page.Get());
  ASSERT_EQ(Resolve(plain.get(), "view"), S_OK);
  EXPECT_EQ(Read(plain.get()), (std::pair<LONG, std::string>{640, ""}));
}

TEST_F(ParamValues, NamedAndFailingListsOnAPath) {
  RootedStack stack(page.Get());
  ASSERT_EQ(Resolve(stack.get(), "view(Label = \"x y\", Width = 12)"), S_OK);
  EXPECT_EQ(Read(stack.get()), (std::pair<LONG, std::string>{12, "x y"}));
  RootedStack bad(page.Get());
  EXPECT_EQ(Resolve(bad.get(), "view(abc)"), E_FAIL);
  RootedStack notANumber(page.Get());
  EXPECT_EQ(Resolve(notANumber.get(), "view(12x)"), E_FAIL);
}

TEST_F(ParamValues, ADerivedTypeReadsTheBaseBindingUntilItsPathSetsItsOwn) {
  // Page's own default for view.Width.
  RootedStack base(page.Get());
  LONG five = 5;
  ASSERT_EQ(Prop(callRecord.Get(), "Width")
                ->SetParameter(base.get(), Prop(page.Get(), "view"), TRUE, reinterpret_cast<OvValue>(&five), nullptr),
            S_OK);
  com::ComPtr<IFType> derived;
  ASSERT_EQ(page->GetType()->CreateDerivedType("SubPage", 0, Palette(), &derived), S_OK);
  IFTypeDescRecord* sub = derived->GetTypeDesc();
  ASSERT_NE(sub, nullptr);
  DWORD local = 0;
  ASSERT_EQ(Prop(sub, "view")->GetLocalBlockNo(&local), S_OK);
  EXPECT_NE(local, 0u) << "the link has a local block of its own";
  RootedStack stack(sub);
  ASSERT_EQ(Resolve(stack.get(), "view"), S_OK);
  EXPECT_EQ(Read(stack.get()).first, 5) << "inherited from the base's binding";
  RootedStack own(sub);
  ASSERT_EQ(Resolve(own.get(), "view(9)"), S_OK);
  EXPECT_EQ(Read(own.get()).first, 9);
  RootedStack again(sub);
  ASSERT_EQ(Resolve(again.get(), "view"), S_OK);
  EXPECT_EQ(Read(again.get()).first, 5);
}

TEST_F(ParamValues, FreeAndCopyAnswerTheirCodes) {
  FTypeBase* plain = AsTypeBase(integer->GetType());
  OvStackItem item{Prop(page.Get(), "view"), 0, -1, 0, 1};
  OvStackItem target{Prop(page.Get(), "view"), 0, -1, 0, 0};
  EXPECT_EQ(plain->NewParamValue(nullptr, nullptr), S_FALSE) << "not a Parameter-kind type";
  EXPECT_EQ(plain->FreeParamValue(nullptr, &item), S_FALSE);
  EXPECT_EQ(plain->CopyParamValue(nullptr, &item, nullptr, &target, 1), S_FALSE);
  EXPECT_EQ(callType->FreeParamValue(nullptr, &item), S_FALSE) << "no value number";
  // From the property's local block into a new number.
  RootedStack stack(page.Get());
  ASSERT_EQ(callType->CopyParamValue(stack.get(), &item, stack.get(), &target, 1), S_OK);
  EXPECT_NE(target.valueNo, 0u);
  EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 2);
  ASSERT_EQ(callType->FreeParamValue(stack.get(), &target), S_OK);
  EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 1);
  // A property without a local block has nothing to copy.
  ASSERT_EQ(FolderOf(page.Get())->AddProperty(nullptr, "other", integer.Get(), 0, 0), S_OK);
  OvStackItem none{Prop(page.Get(), "other"), 0, -1, 0, 1};
  OvStackItem to{Prop(page.Get(), "other"), 0, -1, 0, 0};
  EXPECT_EQ(callType->CopyParamValue(stack.get(), &none, stack.get(), &to, 1), S_FALSE);
  EXPECT_EQ(to.valueNo, 0u);
}

TEST_F(ParamValues, DeletingThePropertyGivesItsLocalBlockBack) {
  ASSERT_EQ(FolderOf(page.Get())->AddProperty(nullptr, "second", callRecord.Get(), 0, 0), S_OK);
  EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 2);
  ASSERT_EQ(FolderOf(page.Get())->DeleteProperty(FolderOf(page.Get())->FindByName("second")), S_OK);
  EXPECT_EQ(CountParamBlocks(callType, 1), initialBlocks + 1);
}

// ---- Hook paths ---------------------------------------------------------------------------------

// An owner type whose value hook serves its Internal properties from a field.
class HookedType : public FObjectType {
 public:
  explicit HookedType(IFType* root) : FObjectType(root, 0) {}
  HRESULT OnPropertySet(DWORD kind, OvValue data) override {
    const auto* record = reinterpret_cast<const ValueHookRecord*>(data);
    kinds.push_back(kind);
    if (kind == kHookReadInternal) {
      *reinterpret_cast<OvValue*>(record->value) = reinterpret_cast<OvValue>(&held);
      return S_OK;
    }
    if (kind == kHookWriteInternal) {
      held = record->value ? *reinterpret_cast<const LONG*>(record->value) : 0;
      return S_OK;
    }
    return S_OK;
  }
  LONG held = 3;
  std::vector<DWORD> kinds;
};

// A computed type: its values (four bytes, like an integer's) answer through IFProperty, which
// records the stored value it was handed.
class ComputedType : public IntType {
 public:
  explicit ComputedType(IFType* root) : IntType(root, OvTypeFlags::Virtual), face_(this) {}
  std::vector<std::pair<std::string, LONG>> calls;
  LONG answer = 42;

 protected:
  HRESULT QueryFace(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IFProperty)) {
      AddRef();
      *out = static_cast<IFProperty*>(&face_);
      return S_OK;
    }
    return IntType::QueryFace(iid, out);
  }

 private:
  static LONG Bytes(OvValue value) { return value ? *reinterpret_cast<const LONG*>(value) : -1; }
  struct Face final : IFProperty {
    ComputedType* self;
    explicit Face(ComputedType* s) : self(s) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
    ULONG AddRef() override { return self->AddRef(); }
    ULONG Release() override { return self->Release(); }
    HRESULT GetVirtualType(OvStack*, IFPropertyDesc*, OvValue, IFTypeDescRecord**) override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT GetPropertyValue(OvStack*, IFPropertyDesc*, OvValue stored, OvValue* out, INT, DWORD) override {
      self->calls.emplace_back("get", Bytes(stored));
      *out = reinterpret_cast<OvValue>(&self->answer);
      return S_OK;
    }
    HRESULT SetPropertyValue(OvStack*, IFPropertyDesc*, OvValue stored, OvValue value, INT, DWORD, BOOL) override {
      self->calls.emplace_back("set", Bytes(stored));
      self->answer = Bytes(value);
      return S_OK;
    }
    HRESULT ResetPropertyValue(OvStack*, IFPropertyDesc*, OvValue stored, INT, DWORD) override {
      self->calls.emplace_back("reset", Bytes(stored));
      return S_FALSE;
    }
    HRESULT ReleasePropertyValue(OvStack*, OvValue value) override {
      self->calls.emplace_back("release", Bytes(value));
      return S_OK;
    }
    HRESULT CallProperty(OvStack*, IFPropertyDesc*, OvValue, VARIANT*, INT, DWORD) override { return E_NOTIMPL; }
  };
  Face face_;
};

TEST_F(ParamValues, InternalPropertiesGoThroughTheOwnersHook) {
  com::ComPtr<HookedType> type(new HookedType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddTypeEx(type.Get(), "Hooked", 0, &record, FALSE), S_OK);
  ASSERT_EQ(FolderOf(record.Get())->AddProperty(nullptr, "Secret", integer.Get(), OvPropFlags::Internal, 0), S_OK);
  IFPropertyDesc* secret = Prop(record.Get(), "Secret");
  type->kinds.clear();
  RootedStack stack(record.Get());
  OvValue value = 0;
  ASSERT_EQ(secret->GetValue(stack.get(), &value, -1, 0), S_OK);
  EXPECT_EQ(*reinterpret_cast<const LONG*>(value), 3);
  ASSERT_EQ(secret->ReleaseValue(stack.get(), value), S_OK);
  LONG seven = 7;
  ASSERT_EQ(secret->SetValue(stack.get(), reinterpret_cast<OvValue>(&seven), -1, 0, TRUE), S_OK);
  EXPECT_EQ(type->held, 7);
  EXPECT_EQ(type->kinds, (std::vector<DWORD>{kHookReadInternal, kHookReleaseInternal, kHookWriteInternal}));
}

TEST_F(ParamValues, VirtualPropertiesGoThroughTheirTypesFace) {
  com::ComPtr<ComputedType> computed(new ComputedType(root.Get()));
  ASSERT_EQ(computed->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> computedRecord;
  ASSERT_EQ(Palette()->AddType(computed.Get(), "Computed", &computedRecord), S_OK);
  auto owner = AddObject("Holder");
  ASSERT_EQ(FolderOf(owner.Get())->AddProperty(nullptr, "Total", computedRecord.Get(), 0, 0), S_OK);
  IFPropertyDesc* total = Prop(owner.Get(), "Total");
  EXPECT_TRUE(total->GetFlags() & OvPropFlags::Virtual);
  EXPECT_TRUE(total->GetFlags() & OvPropFlags::Static);
  RootedStack stack(owner.Get());
  // The stored bytes are written in the static block without asking the type.
  LONG stored = 11;
  ASSERT_EQ(total->StoreValue(stack.get(), reinterpret_cast<OvValue>(&stored), -1, 0), S_OK);
  EXPECT_TRUE(computed->calls.empty());
  OvValue direct = 0;
  ASSERT_EQ(total->GetValueDirect(stack.get(), &direct, -1, 0), S_OK);
  EXPECT_EQ(*reinterpret_cast<const LONG*>(direct), 11);
  stack.get()->allocator->Free(reinterpret_cast<void*>(direct));  // a copy of the stored bytes
  OvValue value = 0;
  ASSERT_EQ(total->GetValue(stack.get(), &value, -1, 0), S_OK);
  EXPECT_EQ(*reinterpret_cast<const LONG*>(value), 42);
  total->ReleaseValue(stack.get(), value);
  LONG nine = 9;
  ASSERT_EQ(total->SetValue(stack.get(), reinterpret_cast<OvValue>(&nine), -1, 0, TRUE), S_OK);
  EXPECT_EQ(computed->answer, 9);
  EXPECT_EQ(total->ResetValue(stack.get(), -1, 0), S_FALSE);
  const std::vector<std::pair<std::string, LONG>> expected{{"get", 11}, {"release", 42}, {"set", 11}, {"reset", 11}};
  EXPECT_EQ(computed->calls, expected);
}

TEST_F(ParamValues, InstanceReferencesByAKeyFindTheInstance) {
  auto keyed = AddObject("Keyed");
  FTypeBase* type = AsTypeBase(keyed->GetType());
  ASSERT_EQ(FolderOf(keyed.Get())->AddProperty(nullptr, "Code", text.Get(), OvPropFlags::Unique, 0), S_OK);
  IFPropertyDesc* code = Prop(keyed.Get(), "Code");
  auto* texts = dynamic_cast<StringType*>(text->GetType());
  // Two instances besides the default, with the codes "ab" and "cd".
  std::vector<OvValue> numbers;
  for (const char* key : {"ab", "cd"}) {
    OvStackItem item{nullptr, 0, -1, 0, 1};
    ASSERT_EQ(type->NewValue(nullptr, &item), S_OK);
    numbers.push_back(item.data);
    RootedStack stack(keyed.Get());
    stack.get()->rootValue = item.data;
    OvStackItem made{code, 0, -1, 0, 0};
    ASSERT_EQ(texts->StringToValue(stack.get(), &made, key, TRUE, 0), S_OK);
    ASSERT_EQ(code->SetValue(stack.get(), made.data, -1, 0, FALSE), S_OK);
  }
  struct Case {
    const char* text;
    HRESULT result;
    OvValue number;
  };
  const Case cases[] = {
      {"cd", S_OK, numbers[1]}, {"ab", S_OK, numbers[0]}, {"zz", E_FAIL, 0}, {"", S_OK, type->DefaultValueWord()}};
  for (const Case& c : cases) {
    OvValue found = 0;
    EXPECT_EQ(ParseInstanceRef(type, nullptr, &found, c.text), c.result) << c.text;
    if (c.result != S_OK) continue;
    EXPECT_EQ(found, c.number) << c.text;
    std::string back;
    {
      EXPECT_EQ(FormatInstanceRef(type, nullptr, found, &back), S_OK);
      EXPECT_EQ(back, c.text);
    }
  }
  // With two keys the whole text is read by each key's type: an integer key never reads "ab 12".
  ASSERT_EQ(FolderOf(keyed.Get())->AddProperty(nullptr, "Number", integer.Get(), OvPropFlags::Unique, 0), S_OK);
  OvValue found = 0;
  EXPECT_EQ(ParseInstanceRef(type, nullptr, &found, "ab"), E_FAIL);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
