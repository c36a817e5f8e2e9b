// Value storage: block layouts byte for byte as properties come and go (static, instance and
// parameter blocks), reads inherited through three levels, writes with the NotifyOnSet undo,
// resets, the Inline write-back, handles instead of pointers, value slots and instance references.
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/test_allocators.h"
#include "objdb/engine/internal/values/value_handles.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/helpers/ovobj.h"
#include "platform/storage/storage.h"
#include "platform/com/core/task_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

using Bytes = std::vector<BYTE>;

// Little-endian bytes of a 32-bit word.
void Put(Bytes& bytes, DWORD word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(word >> (8 * i)));
}

Bytes Golden(std::initializer_list<BYTE> status, std::initializer_list<DWORD> values, std::size_t header = 0) {
  Bytes bytes(header, 0);
  bytes.insert(bytes.end(), status);
  for (DWORD value : values) Put(bytes, value);
  return bytes;
}

Bytes Read(const BYTE* block, std::size_t size) {
  return block ? Bytes(block, block + size) : Bytes{};
}

// An object type that can hold Parameter properties and frees its parameter blocks.
class ParamObjectType : public FObjectType {
 public:
  explicit ParamObjectType(IFType* root) : FObjectType(root, OvTypeFlags::Parameter) {}
  void FreeParamBlock(OvStack*, OvStackItem*, void* block, DWORD) override { CoTaskMemFree(block); }
};

// An object type whose NotifyOnSet hook may refuse a write and records what it heard.
class GuardedType : public FObjectType {
 public:
  explicit GuardedType(IFType* root) : FObjectType(root, 0) {}
  HRESULT OnPropertySet(DWORD kind, OvValue data) override {
    const auto* record = reinterpret_cast<const ValueHookRecord*>(data);
    kinds.push_back(kind);
    if (record && record->value) newValues.push_back(*reinterpret_cast<const LONG*>(record->value));
    if (record && record->oldValue) oldValues.push_back(*reinterpret_cast<const LONG*>(record->oldValue));
    return refuse ? E_ACCESSDENIED : S_OK;
  }
  bool refuse = false;
  std::vector<DWORD> kinds;
  std::vector<LONG> newValues;
  std::vector<LONG> oldValues;
};

// An Inline record type: its values are blocks that lie in the blocks of the types that use it.
class InlineRecordType : public FValueType {
 public:
  explicit InlineRecordType(IFType* root) : FValueType(root, OvTypeFlags::Inline) {}
  DWORD GetExtraSize() override { return 0; }
  HRESULT GetClassID(CLSID* out) override {
    *out = ClassOfKind(6);
    return S_OK;
  }
};

// A stack rooted at a type's own default value, resolving inherited values.
class TypeStack {
 public:
  explicit TypeStack(IFTypeDescRecord* record, DWORD resolve = 1) {
    FTypeBase* type = AsTypeBase(record->GetType());
    EXPECT_EQ(ovobj::ovInitStack(&stack_, type, 1, type->DefaultValueWord()), S_OK);
    stack_.reserved2 = resolve;
  }
  ~TypeStack() { ovobj::ovClearStack(&stack_); }
  OvStack* operator&() { return &stack_; }
  OvStack* get() { return &stack_; }

 private:
  OvStack stack_{};
};

class ValueStorage : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    text = AddString("Text");
  }
  IFPropertyDesc* Prop(IFTypeDescRecord* owner, const char* name) {
    PropertyFolder* folder = FolderOf(owner);
    const INT index = folder->FindByName(name);
    return index >= 0 ? folder->GetAt(index) : nullptr;
  }
  HRESULT AddIntProperty(IFTypeDescRecord* owner, const char* name, LONG value, DWORD flags = 0) {
    return FolderOf(owner)->AddProperty(nullptr, name, integer.Get(), flags, reinterpret_cast<OvValue>(&value));
  }
  static LONG Int(OvValue value) { return value ? *reinterpret_cast<const LONG*>(value) : -1; }
  // Reads an Integer property; the Inline copy goes back.
  std::pair<HRESULT, LONG> GetInt(IFPropertyDesc* property, OvStack* stack) {
    OvValue value = 0;
    HRESULT hr = property->GetValue(stack, &value, -1, 0);
    const LONG result = SUCCEEDED(hr) ? Int(value) : -1;
    if (SUCCEEDED(hr)) property->ReleaseValue(stack, value);
    return {hr, result};
  }
  HRESULT SetInt(IFPropertyDesc* property, OvStack* stack, LONG value) {
    return property->SetValue(stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE);
  }
  BYTE StatusOf(IFPropertyDesc* property, OvStack* stack) {
    DWORD status = 0;
    EXPECT_EQ(property->GetValueStatus(stack, &status, -1, 0), S_OK);
    return static_cast<BYTE>(status);
  }
  com::ComPtr<IFTypeDescRecord> Derive(IFTypeDescRecord* base, const char* name) {
    IFType* derived = nullptr;
    EXPECT_EQ(base->GetType()->CreateDerivedType(name, 0, Palette(), &derived), S_OK) << name;
    if (!derived) return {};
    com::ComPtr<IFTypeDescRecord> record(derived->GetTypeDesc());
    derived->Release();
    return record;
  }
  static BYTE* DefaultBlock(IFTypeDescRecord* record) {
    FTypeBase* type = AsTypeBase(record->GetType());
    DWORD docId = 0;
    type->GetDocId(&docId);
    return type->ValueBlockOf(docId, type->DefaultValueWord());
  }

  com::ComPtr<IFTypeDescRecord> integer;
  com::ComPtr<IFTypeDescRecord> text;
};

// The static block of a type, built by hand from the layout rule: a status byte per property in an
// area that grows by four, the values after it.
TEST_F(ValueStorage, StaticBlockGrowsByFoursAndKeepsItsStatusSizeOnDelete) {
  auto type = AddObject("Statics");
  FTypeBase* owner = AsTypeBase(type->GetType());
  constexpr DWORD S = OvPropFlags::Static;
  const DWORD values[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
  const char* names[] = {"A", "B", "C", "D", "E", "F"};
  ASSERT_EQ(AddIntProperty(type.Get(), names[0], values[0], S), S_OK);
  auto* first = static_cast<FPropertyDesc*>(Prop(type.Get(), "A"));
  EXPECT_EQ(first->statusOffset, 0u);
  EXPECT_EQ(first->ValueOffset(), 4u);
  EXPECT_EQ(Read(owner->Folder()->StaticBlock(), 8), Golden({0xFF, 0, 0, 0}, {values[0]}));
  for (int i = 1; i < 4; ++i) ASSERT_EQ(AddIntProperty(type.Get(), names[i], values[i], S), S_OK);
  EXPECT_EQ(owner->StaticLayout().statusSize, 4);
  EXPECT_EQ(Read(owner->Folder()->StaticBlock(), 20),
            Golden({0xFF, 0xFF, 0xFF, 0xFF}, {values[0], values[1], values[2], values[3]}));
  // The fifth: the status area becomes 8 bytes and every value moves up by 4.
  ASSERT_EQ(AddIntProperty(type.Get(), names[4], values[4], S), S_OK);
  EXPECT_EQ(owner->StaticLayout().statusSize, 8);
  EXPECT_EQ(owner->StaticLayout().blockSize, 28u);
  EXPECT_EQ(first->ValueOffset(), 8u);
  EXPECT_EQ(Read(owner->Folder()->StaticBlock(), 28),
            Golden({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}, {values[0], values[1], values[2], values[3], values[4]}));
  // Deleting B keeps the status size; the later status bytes and values move down.
  ASSERT_EQ(FolderOf(type.Get())->DeleteProperty(FolderOf(type.Get())->FindByName("B")), S_OK);
  EXPECT_EQ(owner->StaticLayout().statusSize, 8);
  EXPECT_EQ(owner->StaticLayout().count, 4);
  EXPECT_EQ(Read(owner->Folder()->StaticBlock(), 24),
            Golden({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {values[0], values[2], values[3], values[4]}));
  // The next one takes status byte 4 and does not grow the area.
  ASSERT_EQ(AddIntProperty(type.Get(), names[5], values[5], S), S_OK);
  auto* sixth = static_cast<FPropertyDesc*>(Prop(type.Get(), "F"));
  EXPECT_EQ(sixth->statusOffset, 4u);
  EXPECT_EQ(owner->StaticLayout().statusSize, 8);
  EXPECT_EQ(Read(owner->Folder()->StaticBlock(), 28),
            Golden({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}, {values[0], values[2], values[3], values[4], values[5]}));
}

// An object value block: the 8-byte header first (count, status size and size 8), then the same rule.
TEST_F(ValueStorage, ObjectBlockKeepsItsHeaderAndGrowsTheSameWay) {
  auto type = AddObject("Record");
  FTypeBase* owner = AsTypeBase(type->GetType());
  const DWORD values[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  ASSERT_EQ(AddIntProperty(type.Get(), "P1", values[0]), S_OK);
  EXPECT_EQ(Read(DefaultBlock(type.Get()), 16), Golden({0xFF, 0, 0, 0}, {values[0]}, 8));
  for (int i = 1; i < 4; ++i)
    ASSERT_EQ(AddIntProperty(type.Get(), ("P" + std::to_string(i + 1)).c_str(), values[i]), S_OK);
  EXPECT_EQ(owner->InstanceLayout().statusSize, 12);
  ASSERT_EQ(AddIntProperty(type.Get(), "P5", values[4]), S_OK);
  EXPECT_EQ(owner->InstanceLayout().statusSize, 16);
  EXPECT_EQ(owner->InstanceLayout().blockSize, 36u);
  EXPECT_EQ(Read(DefaultBlock(type.Get()), 36), Golden({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0},
                                                       {values[0], values[1], values[2], values[3], values[4]}, 8));
  // A second value of the type is laid out alike and starts as a copy of the default.
  OvStackItem item{nullptr, 0, -1, 0, 1};
  TypeStack stack(type.Get());
  ASSERT_EQ(owner->NewValue(&stack, &item), S_OK);
  EXPECT_EQ(item.data, 2u);
  EXPECT_EQ(Read(owner->ValueBlockOf(1, item.data), 36), Read(DefaultBlock(type.Get()), 36));
  ASSERT_EQ(FolderOf(type.Get())->DeleteProperty(FolderOf(type.Get())->FindByName("P1")), S_OK);
  EXPECT_EQ(Read(owner->ValueBlockOf(1, item.data), 32),
            Golden({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {values[1], values[2], values[3], values[4]}, 8));
  owner->FreeValue(&stack, &item);
}

TEST_F(ValueStorage, ParameterBlocksGrowAndShrinkWithTheirProperties) {
  com::ComPtr<ParamObjectType> type(new ParamObjectType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddTypeEx(type.Get(), "Call", 0, &record, FALSE), S_OK);
  FInstancePalette* palette = type->InstancePaletteFor(1);
  ASSERT_NE(palette, nullptr);
  // Two calls' blocks, made while the type has no parameters (4 bytes).
  std::vector<DWORD> numbers;
  for (int i = 0; i < 2; ++i) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(4));
    std::memset(block, 0, 4);
    numbers.push_back(palette->AddParamBlock(block, FALSE));
  }
  // After the type's default block and the root's property's block.
  EXPECT_EQ(numbers, (std::vector<DWORD>{3, 4}));
  constexpr DWORD P = OvPropFlags::Parameter;
  ASSERT_EQ(AddIntProperty(record.Get(), "Width", 640, P), S_OK);
  ASSERT_EQ(AddIntProperty(record.Get(), "Height", 480, P), S_OK);
  EXPECT_EQ(type->ParamLayout().blockSize, 12u);
  for (DWORD n : numbers) EXPECT_EQ(Read(palette->ParamBlock(n), 12), Golden({0xFF, 0xFF, 0, 0}, {640, 480})) << n;
  // The instance blocks do not change.
  EXPECT_EQ(type->InstanceLayout().blockSize, 8u);
  ASSERT_EQ(FolderOf(record.Get())->DeleteProperty(FolderOf(record.Get())->FindByName("Width")), S_OK);
  EXPECT_EQ(type->ParamLayout().blockSize, 8u);
  EXPECT_EQ(type->ParamLayout().statusSize, 4);
  for (DWORD n : numbers) EXPECT_EQ(Read(palette->ParamBlock(n), 8), Golden({0xFF, 0, 0, 0}, {480})) << n;
  EXPECT_EQ(palette->RemoveParamBlock(nullptr, 1), S_OK);
  EXPECT_EQ(palette->ParamBlock(1), nullptr);
  EXPECT_NE(palette->ParamBlock(2), nullptr);
}

// Three levels: the base's default is seen below, an override hides it, a reset brings it back.
TEST_F(ValueStorage, ThreeLevelsInheritOverrideAndReset) {
  auto base = AddObject("Browser");
  ASSERT_EQ(AddIntProperty(base.Get(), "Major", 4), S_OK);
  ASSERT_EQ(FolderOf(base.Get())->AddProperty(nullptr, "Name", text.Get(), 0, 0), S_OK);
  auto middle = Derive(base.Get(), "Netscape");
  auto bottom = Derive(middle.Get(), "Navigator4");
  ASSERT_TRUE(middle && bottom);
  TypeStack atBase(base.Get()), atMiddle(middle.Get()), atBottom(bottom.Get());
  IFPropertyDesc* major[] = {Prop(base.Get(), "Major"), Prop(middle.Get(), "Major"), Prop(bottom.Get(), "Major")};
  OvStack* stacks[] = {atBase.get(), atMiddle.get(), atBottom.get()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetInt(major[i], stacks[i]).second, 4) << i;
    EXPECT_EQ(StatusOf(major[i], stacks[i]), 0xFF) << i;
  }
  // A value set in the base reaches both derived types while they inherit.
  ASSERT_EQ(SetInt(major[0], stacks[0], 5), S_OK);
  EXPECT_EQ(StatusOf(major[0], stacks[0]), 0x2F);
  EXPECT_EQ(GetInt(major[0], stacks[0]), (std::pair<HRESULT, LONG>{S_OK, 5}));
  EXPECT_EQ(GetInt(major[2], stacks[2]).second, 5);
  // Without the resolve flag a derived type answers the copy its own block holds.
  TypeStack plain(bottom.Get(), 0);
  EXPECT_EQ(GetInt(major[2], plain.get()).second, 4);
  // An override in the middle hides the base below it.
  ASSERT_EQ(SetInt(major[1], stacks[1], 6), S_OK);
  EXPECT_EQ(GetInt(major[1], stacks[1]), (std::pair<HRESULT, LONG>{S_OK, 6}));
  EXPECT_EQ(GetInt(major[2], stacks[2]).second, 6);
  EXPECT_EQ(GetInt(major[0], stacks[0]).second, 5);
  // A reset gives the middle back its inherited value: marked inherited and written.
  ASSERT_EQ(major[1]->ResetValue(stacks[1], -1, 0), S_OK);
  EXPECT_EQ(StatusOf(major[1], stacks[1]), 0x3F);
  EXPECT_EQ(GetInt(major[1], stacks[1]).second, 5);
  EXPECT_EQ(GetInt(major[2], stacks[2]).second, 5);
  // A text follows the same way, held by number in the Text type's palette.
  IFPropertyDesc* name[] = {Prop(base.Get(), "Name"), Prop(middle.Get(), "Name"), Prop(bottom.Get(), "Name")};
  auto* texts = dynamic_cast<StringType*>(text->GetType());
  auto setText = [&](int level, const char* value) {
    OvStackItem made{name[level], 0, -1, 0, 0};
    EXPECT_EQ(texts->StringToValue(stacks[level], &made, value, TRUE, 0), S_OK);
    EXPECT_EQ(name[level]->SetValue(stacks[level], made.data, -1, 0, FALSE), S_OK);
  };
  auto getText = [&](int level) {
    OvValue number = 0;
    std::string value;
    if (FAILED(name[level]->GetValue(stacks[level], &number, -1, 0))) return std::string("(failed)");
    OvStackItem item{name[level], number, -1, 0, 0};
    texts->ValueToString(stacks[level], &item, &value, 0);
    return value;
  };
  setText(0, "Mozilla");
  EXPECT_EQ(getText(2), "Mozilla");
  setText(1, "Netscape");
  EXPECT_EQ(getText(2), "Netscape");
  EXPECT_EQ(getText(0), "Mozilla");
  ASSERT_EQ(name[1]->ResetValue(stacks[1], -1, 0), S_OK);
  EXPECT_EQ(getText(2), "Mozilla");
}

// A derived type's status area grows with its own properties: the link's value moves in the derived
// type's blocks (header 8, status 8, then Major) while the base keeps it where it was (header 8,
// status 4, then Major), and each reads and writes its own place.
TEST_F(ValueStorage, ALinkMovesWithItsOwnTypesStatusArea) {
  auto base = AddObject("Browser");
  ASSERT_EQ(AddIntProperty(base.Get(), "Major", 4), S_OK);
  auto derived = Derive(base.Get(), "Netscape");
  ASSERT_TRUE(derived);
  auto* own = static_cast<FPropertyDesc*>(Prop(base.Get(), "Major"));
  auto* link = static_cast<FPropertyDesc*>(Prop(derived.Get(), "Major"));
  ASSERT_TRUE(own && link);
  EXPECT_EQ(link->ValueOffset(), 12u);
  const LONG added[] = {21, 22, 23, 24};
  const char* names[] = {"D1", "D2", "D3", "D4"};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(AddIntProperty(derived.Get(), names[i], added[i]), S_OK);
  EXPECT_EQ(AsTypeBase(derived->GetType())->InstanceLayout().statusSize, 16);
  EXPECT_EQ(AsTypeBase(base->GetType())->InstanceLayout().statusSize, 12);
  EXPECT_EQ(own->ValueOffset(), 12u);
  EXPECT_EQ(link->ValueOffset(), 16u);
  TypeStack atBase(base.Get()), atDerived(derived.Get(), 0);
  ASSERT_EQ(SetInt(link, atDerived.get(), 7), S_OK);
  EXPECT_EQ(LoadWord(DefaultBlock(derived.Get()) + 16), 7u);
  EXPECT_EQ(LoadWord(DefaultBlock(base.Get()) + 12), 4u);
  EXPECT_EQ(GetInt(own, atBase.get()).second, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetInt(Prop(derived.Get(), names[i]), atDerived.get()).second, added[i]) << i;
}

// A property of an interface-pointer type held as a pointer: its value lies in the block (the type
// is Inline), so each read hands out a copy that the caller gives back with ReleaseValue.
TEST_F(ValueStorage, AReadOfAPointerHeldInlineGivesBackItsCopy) {
  com::ComPtr<FPPPType> ppp(new FPPPType(root.Get(), IID_IDispatch));
  ASSERT_EQ(ppp->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> pppRecord;
  ASSERT_EQ(Palette()->AddType(ppp.Get(), "Reference", &pppRecord), S_OK);
  auto owner = AddObject("Page");
  ASSERT_EQ(FolderOf(owner.Get())->AddProperty(nullptr, "target", pppRecord.Get(), OvPropFlags::Pointer, 0), S_OK);
  IFPropertyDesc* target = Prop(owner.Get(), "target");
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->GetFlags() & (OvPropFlags::Inline | OvPropFlags::Pointer),
            OvPropFlags::Inline | OvPropFlags::Pointer);
  static CountingAllocator counting;  // a pool of small blocks may hold it until the thread ends
  TypeStack stack(owner.Get());
  IMalloc* allocator = stack.get()->allocator;
  stack.get()->allocator = &counting;
  for (int i = 0; i < 3; ++i) {
    OvValue value = 0;
    ASSERT_EQ(target->GetValue(stack.get(), &value, -1, 0), S_OK);
    ASSERT_NE(value, 0u) << "a copy of the value's 8 bytes";
    EXPECT_EQ(counting.live, 1);
    EXPECT_EQ(target->ReleaseValue(stack.get(), value), S_OK);
    EXPECT_EQ(counting.live, 0) << "read " << i << ": the copy was not given back";
  }
  stack.get()->allocator = allocator;
}

TEST_F(ValueStorage, RefusedNotifyOnSetLeavesValueAndStatus) {
  com::ComPtr<GuardedType> type(new GuardedType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddTypeEx(type.Get(), "Guarded", 0, &record, FALSE), S_OK);
  ASSERT_EQ(AddIntProperty(record.Get(), "Level", 3, OvPropFlags::NotifyOnSet), S_OK);
  IFPropertyDesc* level = Prop(record.Get(), "Level");
  TypeStack stack(record.Get());
  type->refuse = true;
  EXPECT_EQ(SetInt(level, stack.get(), 9), E_ACCESSDENIED);
  EXPECT_EQ(GetInt(level, stack.get()).second, 3);
  EXPECT_EQ(StatusOf(level, stack.get()), 0xFF);
  EXPECT_EQ(level->ResetValue(stack.get(), -1, 0), E_ACCESSDENIED);
  EXPECT_EQ(GetInt(level, stack.get()).second, 3);
  EXPECT_EQ(StatusOf(level, stack.get()), 0xFF);
  type->refuse = false;
  EXPECT_EQ(SetInt(level, stack.get(), 9), S_OK);
  EXPECT_EQ(GetInt(level, stack.get()).second, 9);
  EXPECT_EQ(StatusOf(level, stack.get()), 0x2F);
  // The hook heard kind 0 each time, with the new and the old value.
  EXPECT_EQ(type->kinds, (std::vector<DWORD>{0, 0, 0}));
  EXPECT_EQ(type->newValues.front(), 9);
  EXPECT_EQ(type->oldValues, (std::vector<LONG>{3, 3, 3}));
}

TEST_F(ValueStorage, StatusBitsGateReadsAndWrites) {
  auto type = AddObject("Gate");
  ASSERT_EQ(AddIntProperty(type.Get(), "Value", 1), S_OK);
  ASSERT_EQ(AddIntProperty(type.Get(), "Fixed", 2, OvPropFlags::Locked), S_OK);
  IFPropertyDesc* value = Prop(type.Get(), "Value");
  TypeStack stack(type.Get());
  ValueLocation at;
  ASSERT_EQ(LocateValue(static_cast<FPropertyDesc*>(value), stack.get(), &at), S_OK);
  *at.status = static_cast<BYTE>(0xFF & ~ValueStatus::Readable);
  EXPECT_EQ(GetInt(value, stack.get()).first, E_FAIL);
  EXPECT_EQ(SetInt(value, stack.get(), 3), S_OK);
  *at.status = static_cast<BYTE>(0xFF & ~ValueStatus::Writable);
  EXPECT_EQ(SetInt(value, stack.get(), 4), E_FAIL);
  EXPECT_EQ(GetInt(value, stack.get()).second, 3);
  // SetValueStatus changes only the inherited and direct bits.
  ASSERT_EQ(value->SetValueStatus(stack.get(), 0, -1, 0), S_OK);
  EXPECT_EQ(StatusOf(value, stack.get()), 0xFF & ~(ValueStatus::Writable | 0x18));
  // A locked property refuses writes and resets; an element index refuses reads.
  EXPECT_EQ(SetInt(Prop(type.Get(), "Fixed"), stack.get(), 5), E_FAIL);
  EXPECT_EQ(Prop(type.Get(), "Fixed")->ResetValue(stack.get(), -1, 0), E_FAIL);
  OvValue out = 0;
  EXPECT_EQ(value->GetValue(stack.get(), &out, 1, 0), E_FAIL);
  // A read-only root refuses writes.
  AsTypeBase(type->GetType())->SetRawFlags(type->GetType()->GetFlags() | OvTypeFlags::ReadOnly);
  *at.status = 0xFF;
  EXPECT_EQ(SetInt(value, stack.get(), 6), E_FAIL);
}

// Setting a property of an Inline record inside an object writes the record back into the object.
TEST_F(ValueStorage, InlineValueIsWrittenBackIntoItsEnclosingBlock) {
  com::ComPtr<InlineRecordType> point(new InlineRecordType(root.Get()));
  ASSERT_EQ(point->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> pointRecord;
  ASSERT_EQ(Palette()->AddType(point.Get(), "Point", &pointRecord), S_OK);
  ASSERT_EQ(AddIntProperty(pointRecord.Get(), "X", 1), S_OK);
  ASSERT_EQ(AddIntProperty(pointRecord.Get(), "Y", 2), S_OK);
  auto shape = AddObject("Shape");
  ASSERT_EQ(FolderOf(shape.Get())->AddProperty(nullptr, "Origin", pointRecord.Get(), 0, 0), S_OK);
  IFPropertyDesc* origin = Prop(shape.Get(), "Origin");
  ASSERT_TRUE(origin->GetFlags() & OvPropFlags::Inline);
  TypeStack stack(shape.Get(), 0);
  OvValue block = 0;
  ASSERT_EQ(origin->GetValueDirect(stack.get(), &block, -1, 0), S_OK);
  OvStackItem item{origin, block, -1, 0, 0};
  ASSERT_EQ(ovobj::ovPushStackEx(stack.get(), &item, FALSE), S_OK);
  IFPropertyDesc* x = Prop(pointRecord.Get(), "X");
  EXPECT_EQ(GetInt(x, stack.get()).second, 1);
  ASSERT_EQ(SetInt(x, stack.get(), 42), S_OK);
  ovobj::ovPopStack(stack.get(), TRUE);
  // Read again from the object's own block.
  ASSERT_EQ(origin->GetValueDirect(stack.get(), &block, -1, 0), S_OK);
  OvStackItem again{origin, block, -1, 0, 0};
  ASSERT_EQ(ovobj::ovPushStackEx(stack.get(), &again, FALSE), S_OK);
  EXPECT_EQ(GetInt(x, stack.get()).second, 42);
  EXPECT_EQ(GetInt(Prop(pointRecord.Get(), "Y"), stack.get()).second, 2);
  ovobj::ovPopStack(stack.get(), TRUE);
}

TEST_F(ValueStorage, HandlesResolveOnlyForTheirDocumentAndGeneration) {
  int target = 0, other = 0;
  const DWORD handle = ValueHandles::Register(7, &target);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ValueHandles::Resolve(7, handle), &target);
  EXPECT_EQ(ValueHandles::Resolve(8, handle), nullptr);  // a foreign document
  EXPECT_EQ(ValueHandles::Resolve(7, handle ^ 0x00100000), nullptr);
  EXPECT_EQ(ValueHandles::Register(7, nullptr), 0u);
  ValueHandles::Release(7, handle);
  EXPECT_EQ(ValueHandles::Resolve(7, handle), nullptr);  // stale
  const DWORD next = ValueHandles::Register(7, &other);
  EXPECT_NE(next, handle);
  EXPECT_EQ(ValueHandles::Resolve(7, handle), nullptr);
  EXPECT_EQ(ValueHandles::Resolve(7, next), &other);
  ValueHandles::ReleaseDocument(7);
  EXPECT_EQ(ValueHandles::Resolve(7, next), nullptr);
  EXPECT_EQ(ValueHandles::LiveCount(7), 0u);
}

// A Pointer property keeps a handle in its block word; a block read back from a stream has it
// cleared, as has the cached-instance word of the header.
TEST_F(ValueStorage, PointerWordsAreHandlesAndComeBackFromFilesEmpty) {
  auto node = AddObject("Node");
  ASSERT_EQ(FolderOf(node.Get())->AddProperty(nullptr, "Next", integer.Get(), OvPropFlags::Pointer, 0), E_INVALIDARG);
  auto holder = AddObject("Holder");
  ASSERT_EQ(FolderOf(holder.Get())->AddProperty(nullptr, "Link", node.Get(), OvPropFlags::Pointer, 0), S_OK);
  IFPropertyDesc* link = Prop(holder.Get(), "Link");
  TypeStack stack(holder.Get());
  int pointee = 0;
  ASSERT_EQ(link->SetValue(stack.get(), reinterpret_cast<OvValue>(&pointee), -1, 0, FALSE), S_OK);
  OvValue back = 0;
  ASSERT_EQ(link->GetValue(stack.get(), &back, -1, 0), S_OK);
  EXPECT_EQ(back, reinterpret_cast<OvValue>(&pointee));
  ValueLocation at;
  ASSERT_EQ(LocateValue(static_cast<FPropertyDesc*>(link), stack.get(), &at), S_OK);
  DWORD word = 0;
  std::memcpy(&word, at.value, 4);
  EXPECT_NE(word, 0u);
  EXPECT_NE(static_cast<OvValue>(word), reinterpret_cast<OvValue>(&pointee) & 0xFFFFFFFF);
  EXPECT_EQ(ValueHandles::Resolve(1, word), &pointee);
  EXPECT_EQ(ValueHandles::Resolve(2, word), nullptr);
  // Saved and loaded: the word comes back as nothing.
  FTypeBase* type = AsTypeBase(holder->GetType());
  const DWORD size = type->InstanceLayout().blockSize;
  std::memcpy(at.block, &word, 4);  // a cached-instance word in the header too
  com::ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  type->SaveValueBlock(stream.Get(), at.block);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  Bytes loaded(size, 0xEE);
  std::memset(loaded.data() + 4, 0x5A, 4);
  type->LoadValueBlock(stream.Get(), loaded.data());
  DWORD header = 1, kept = 0, loadedWord = 1;
  std::memcpy(&header, loaded.data(), 4);
  std::memcpy(&kept, loaded.data() + 4, 4);
  std::memcpy(&loadedWord, loaded.data() + static_cast<FPropertyDesc*>(link)->ValueOffset(), 4);
  EXPECT_EQ(header, 0u);
  EXPECT_EQ(kept, 0x5A5A5A5Au);
  EXPECT_EQ(loadedWord, 0u);
  std::memset(at.block, 0, 4);
}

TEST_F(ValueStorage, ValueSlotsReuseTheLowestFreeNumber) {
  auto type = AddObject("Item");
  FTypeBase* owner = AsTypeBase(type->GetType());
  TypeStack stack(type.Get());
  std::vector<OvStackItem> items(5, OvStackItem{nullptr, 0, -1, 0, 1});
  for (auto& item : items) ASSERT_EQ(owner->NewValue(stack.get(), &item), S_OK);
  // Value 1 is the type's default.
  EXPECT_EQ(items.front().data, 2u);
  EXPECT_EQ(items.back().data, 6u);
  owner->FreeValue(stack.get(), &items[3]);  // 5
  owner->FreeValue(stack.get(), &items[1]);  // 3
  FInstancePalette* palette = owner->InstancePaletteFor(1);
  com::ComPtr<IFEnumValues> values;
  ASSERT_EQ(palette->EnumValues(&values), S_OK);
  DWORD numbers[8] = {};
  ULONG fetched = 0;
  EXPECT_EQ(values->Next(2, numbers, &fetched), S_OK);
  EXPECT_EQ((std::vector<DWORD>(numbers, numbers + fetched)), (std::vector<DWORD>{1, 2}));
  com::ComPtr<IFEnumValues> clone;
  ASSERT_EQ(values->Clone(&clone), S_OK);
  EXPECT_EQ(values->Next(8, numbers, &fetched), S_FALSE);
  EXPECT_EQ((std::vector<DWORD>(numbers, numbers + fetched)), (std::vector<DWORD>{4, 6}));
  EXPECT_EQ(clone->Next(8, numbers, &fetched), S_FALSE);
  EXPECT_EQ((std::vector<DWORD>(numbers, numbers + fetched)), (std::vector<DWORD>{4, 6}));
  EXPECT_EQ(values->Next(0, numbers, &fetched), E_INVALIDARG);
  values->Reset();
  EXPECT_EQ(values->Skip(3), S_OK);
  EXPECT_EQ(values->Skip(2), S_FALSE);
  // The lowest free numbers come first.
  OvStackItem next{nullptr, 0, -1, 0, 1}, after{nullptr, 0, -1, 0, 1};
  ASSERT_EQ(owner->NewValue(stack.get(), &next), S_OK);
  ASSERT_EQ(owner->NewValue(stack.get(), &after), S_OK);
  EXPECT_EQ(next.data, 3u);
  EXPECT_EQ(after.data, 5u);
}

TEST_F(ValueStorage, InstanceReferencesByUniqueValues) {
  auto plain = AddObject("Plain");
  FTypeBase* plainType = AsTypeBase(plain->GetType());
  std::string ref;
  EXPECT_EQ(FormatInstanceRef(plainType, nullptr, 1, &ref), S_FALSE);
  EXPECT_EQ(ref, "1");
  EXPECT_EQ(FormatInstanceRef(plainType, nullptr, 0, &ref), E_FAIL);
  OvValue found = 0;
  EXPECT_EQ(ParseInstanceRef(plainType, nullptr, &found, "1"), S_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(ParseInstanceRef(plainType, nullptr, &found, "9"), E_FAIL);

  auto keyed = AddObject("Keyed");
  FTypeBase* keyedType = AsTypeBase(keyed->GetType());
  ASSERT_EQ(FolderOf(keyed.Get())->AddProperty(nullptr, "Code", text.Get(), OvPropFlags::Unique, 0), S_OK);
  ASSERT_EQ(AddIntProperty(keyed.Get(), "Number", 12, OvPropFlags::Unique), S_OK);
  TypeStack stack(keyed.Get());
  auto* texts = dynamic_cast<StringType*>(text->GetType());
  OvStackItem made{Prop(keyed.Get(), "Code"), 0, -1, 0, 0};
  ASSERT_EQ(texts->StringToValue(stack.get(), &made, "ab", TRUE, 0), S_OK);
  ASSERT_EQ(Prop(keyed.Get(), "Code")->SetValue(stack.get(), made.data, -1, 0, FALSE), S_OK);
  EXPECT_EQ(FormatInstanceRef(keyedType, stack.get(), keyedType->DefaultValueWord(), &ref), S_OK);
  EXPECT_EQ(ref, "ab 12");
}

// Get and put by member id through the property folder, as automation reaches a property.
TEST_F(ValueStorage, AutomationReadsAndWritesByMemberId) {
  auto type = AddObject("Template");
  ASSERT_EQ(AddIntProperty(type.Get(), "Width", 800), S_OK);
  ASSERT_EQ(FolderOf(type.Get())->AddProperty(nullptr, "Title", text.Get(), 0, 0), S_OK);
  PropertyFolder* folder = FolderOf(type.Get());
  TypeStack stack(type.Get());
  DISPID width = 0, title = 0;
  ASSERT_EQ(folder->GetIdOfName("WIDTH", &width), S_OK);
  ASSERT_EQ(folder->GetIdOfName("title", &title), S_OK);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(folder->InvokeId(stack.get(), nullptr, width, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 800);
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = SysAllocString(u"Quelmar");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&argument, &named, 1, 1};
  ASSERT_EQ(folder->InvokeId(stack.get(), nullptr, title, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  VariantClear(&argument);
  ASSERT_EQ(folder->InvokeId(stack.get(), nullptr, title, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"Quelmar");
  VariantClear(&result);
}

// A system property's default text is the value every block starts with.
TEST_F(ValueStorage, SystemPropertyStartsWithItsDefaultText) {
  auto type = AddObject("Described");
  FTypeBase* owner = AsTypeBase(type->GetType());
  com::ComPtr<IFPropertyDesc> label;
  ASSERT_EQ(owner->AddSystemProperty(&label, "Label", "Text", 0, "Untitled"), S_OK);
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->GetFlags() & OvPropFlags::System);
  TypeStack stack(type.Get());
  OvValue number = 0;
  // Not set here, so the own descriptor answers the block's value as a default.
  ASSERT_EQ(label->GetValue(stack.get(), &number, -1, 0), S_FALSE);
  OvStackItem item{label.Get(), number, -1, 0, 0};
  std::string value;
  ASSERT_EQ(text->GetType()->ValueToString(stack.get(), &item, &value, 0), S_OK);
  EXPECT_EQ(value, "Untitled");
  // The converted value was the blocks' to copy: the Text type keeps only the block's copy and
  // its own default.
  FInstancePalette* texts = AsTypeBase(text->GetType())->InstancePaletteFor(1);
  DWORD live = 0;
  texts->Values().ForEach([&](DWORD, BYTE*&) { ++live; });
  EXPECT_EQ(live, 2u);
}

// A member read answers inherited values whatever the caller's stack asked for.
TEST_F(ValueStorage, AutomationReadsAnswerInheritedValues) {
  auto base = AddObject("Base");
  ASSERT_EQ(AddIntProperty(base.Get(), "Width", 640), S_OK);
  auto derived = Derive(base.Get(), "Derived");
  TypeStack atBase(base.Get());
  ASSERT_EQ(SetInt(Prop(base.Get(), "Width"), atBase.get(), 1024), S_OK);
  TypeStack plain(derived.Get(), 0);
  PropertyFolder* folder = FolderOf(derived.Get());
  DISPID width = 0;
  ASSERT_EQ(folder->GetIdOfName("Width", &width), S_OK);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(folder->InvokeId(plain.get(), nullptr, width, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.lVal, 1024);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
