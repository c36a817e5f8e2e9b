// The instance stream of an instance palette: golden bytes built from the stream's table (value
// slots with an empty one, parameter slots), reading back into another document, a stream from
// before a property was added or removed, a stream from a later version, and corrupt streams
// (short, wrong marks, counts and sizes past the end) that fail whole and change nothing.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

constexpr DWORD kIntFlags = OvPropFlags::Inline | OvPropFlags::Flagged;

class InstanceStream : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    shape = AddObject("Shape");
    ASSERT_EQ(AddProperty(shape.Get(), "width", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "height", integer.Get()), S_OK);
    type = AsTypeBase(shape->GetType());
  }
  IFPropertyDesc* Prop(const char* name) {
    PropertyFolder* folder = FolderOf(shape.Get());
    const INT index = folder->FindByName(name);
    return index >= 0 ? folder->GetAt(index) : nullptr;
  }
  // Sets an integer property of value `number` in document `docId`.
  HRESULT SetInt(const char* name, DWORD docId, OvValue number, LONG value) {
    OvStack stack{};
    EXPECT_EQ(ovobj::ovInitStack(&stack, type, 1, number), S_OK);
    stack.rootDocId = docId;
    HRESULT hr = Prop(name)->SetValue(&stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE);
    ovobj::ovClearStack(&stack);
    return hr;
  }
  Bytes BlockBytes(DWORD docId, DWORD number) {
    FInstancePalette* palette = type->InstancePaletteFor(docId, false);
    BYTE* block = palette ? palette->ValueBlock(number) : nullptr;
    return block ? Bytes(block, block + type->GetValueSize(2)) : Bytes{};
  }
  // Every slot of a palette, as bytes (empty for an empty slot).
  std::vector<Bytes> Slots(DWORD docId) {
    std::vector<Bytes> slots;
    FInstancePalette* palette = type->InstancePaletteFor(docId, false);
    if (!palette) return slots;
    for (DWORD n = 1; n <= palette->Values().SlotCount(); ++n) slots.push_back(BlockBytes(docId, n));
    return slots;
  }
  Bytes Saved(DWORD docId) {
    auto stream = StreamOf(Bytes{});
    EXPECT_EQ(type->InstancePaletteFor(docId)->SaveValues(stream.Get()), S_OK);
    return AllOf(stream.Get());
  }
  HRESULT Load(DWORD docId, const Bytes& bytes) {
    auto stream = StreamOf(bytes);
    return type->InstancePaletteFor(docId)->LoadValues(stream.Get());
  }
  // Values 2 and 3 besides the default (1), with 2 freed again: slots 1 and 3 present.
  void MakeValues() {
    ASSERT_EQ(SetInt("width", 1, type->DefaultValueWord(), 640), S_OK);
    OvStackItem second{nullptr, 0, -1, 0, 1}, third{nullptr, 0, -1, 0, 1};
    ASSERT_EQ(type->NewValue(nullptr, &second), S_OK);
    ASSERT_EQ(type->NewValue(nullptr, &third), S_OK);
    ASSERT_EQ(second.data, 2u);
    ASSERT_EQ(third.data, 3u);
    ASSERT_EQ(SetInt("height", 1, 3, 480), S_OK);
    ASSERT_EQ(type->FreeValue(nullptr, &second), S_OK);
  }
  DWORD Version() {
    DWORD version = 0;
    type->GetVersion(&version);
    return version;
  }

  com::ComPtr<IFTypeDescRecord> integer, shape;
  FTypeBase* type = nullptr;
};

// An object block: the cached-instance word and the kept word, four status bytes, width, height.
Bytes ShapeBlock(std::initializer_list<BYTE> status, DWORD width, DWORD height) {
  ByteBuilder b;
  b.U32(0).U32(0);
  for (BYTE s : status) b.bytes.push_back(s);
  b.U32(width).U32(height);
  return b.bytes;
}

TEST_F(InstanceStream, GoldenValueSlotsWithAnEmptyOneReadBackElsewhere) {
  MakeValues();
  DWORD integerId = 0;
  ASSERT_EQ(type->DescToId(1, &integerId, integer.Get(), 0), S_OK);
  ASSERT_EQ(integerId, 1u) << "the first type of the document's palette";
  ByteBuilder golden;
  golden.U32(Version()).U32(type->PropertyFormat()).U16(2);
  // The table: key, value type id, value offset, status offset, flags. An object block's offsets
  // count from its start, the two header words included.
  golden.U32(8190).U32(1).U32(12).U32(8).U32(kIntFlags);
  golden.U32(8191).U32(1).U32(16).U32(9).U32(kIntFlags);
  golden.U32(20).U16(3);
  // The default: width set (0xFF & 0x2F | 0x20), height new.
  golden.U16(1).Raw(ShapeBlock({0x2F, 0xFF, 0, 0}, 640, 0));
  golden.U16(0);
  // A copy of the default (its values marked inherited), height set.
  golden.U16(1).Raw(ShapeBlock({0x3F, 0x2F, 0, 0}, 640, 480));
  golden.U16(0);  // no parameter blocks
  EXPECT_EQ(Hex(Saved(1)), Hex(golden.bytes));

  ASSERT_EQ(Load(2, golden.bytes), S_OK);
  EXPECT_EQ(Slots(2), (std::vector<Bytes>{ShapeBlock({0x2F, 0xFF, 0, 0}, 640, 0), Bytes{},
                                          ShapeBlock({0x3F, 0x2F, 0, 0}, 640, 480)}));
  // The next value takes the empty slot.
  OvStackItem next{nullptr, 0, -1, 0, 2};
  ASSERT_EQ(type->NewValue(nullptr, &next), S_OK);
  EXPECT_EQ(next.data, 2u);
  // Loading a shorter stream over it cuts the slots.
  ByteBuilder one;
  one.U32(Version()).U32(type->PropertyFormat()).U16(0).U32(20).U16(1).U16(1).Raw(ShapeBlock({1, 2, 0, 0}, 5, 6));
  one.U16(0);
  ASSERT_EQ(Load(2, one.bytes), S_OK);
  EXPECT_EQ(Slots(2), (std::vector<Bytes>{ShapeBlock({1, 2, 0, 0}, 5, 6)}));
}

TEST_F(InstanceStream, ValuesSavedBeforeAPropertyWasAddedKeepThemAndTakeTheNewDefault) {
  MakeValues();
  const Bytes old = Saved(1);
  LONG seven = 7;
  ASSERT_EQ(FolderOf(shape.Get())->AddProperty(nullptr, "depth", integer.Get(), 0, reinterpret_cast<OvValue>(&seven)),
            S_OK);
  ASSERT_GT(Version(), 0u);
  ASSERT_EQ(type->GetValueSize(2), 24u);
  ASSERT_EQ(Load(2, old), S_OK);
  // Width, height and their status bytes from the stream; depth from the type's default.
  auto block = [](std::initializer_list<BYTE> status, DWORD w, DWORD h, DWORD d) {
    Bytes b = ShapeBlock(status, w, h);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(d >> (8 * i)));
    return b;
  };
  const auto slots = Slots(2);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(Hex(slots[0]), Hex(block({0x2F, 0xFF, 0xFF | 0x10, 0}, 640, 0, 7)));
  EXPECT_TRUE(slots[1].empty());
  EXPECT_EQ(Hex(slots[2]), Hex(block({0x3F, 0x2F, 0xFF, 0}, 640, 480, 7)));

  // A property removed since: its saved value is dropped, the others move.
  const Bytes withDepth = Saved(1);
  ASSERT_EQ(FolderOf(shape.Get())->DeleteProperty(FolderOf(shape.Get())->FindByName("width")), S_OK);
  ASSERT_EQ(Load(3, withDepth), S_OK);
  const auto after = Slots(3);
  ASSERT_EQ(after.size(), 3u);
  ByteBuilder expected;
  expected.U32(0).U32(0).Raw({0x2F, 0xFF, 0, 0}).U32(480).U32(7);
  EXPECT_EQ(Hex(after[2]), Hex(expected.bytes));
}

TEST_F(InstanceStream, AStreamFromALaterVersionIsRefusedAndChangesNothing) {
  MakeValues();
  Bytes later = Saved(1);
  const DWORD version = Version() + 1;
  for (int i = 0; i < 4; ++i) later[i] = static_cast<BYTE>(version >> (8 * i));
  const auto before = Slots(1);
  Messages();
  EXPECT_EQ(Load(1, later), E_FAIL);
  EXPECT_EQ(Slots(1), before);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Unable to load the instances of type Shape\n");
  EXPECT_NE(messages[1].find("later version"), std::string::npos) << messages[1];
}

TEST_F(InstanceStream, CorruptStreamsFailWholeWithTheirMessage) {
  MakeValues();
  const Bytes good = Saved(1);
  const auto before = Slots(1);
  auto patched = [&](std::size_t at, std::initializer_list<BYTE> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const std::size_t table = 10, sizeAt = table + 40, slotsAt = sizeAt + 4;
  struct Case {
    std::string what;
    Bytes bytes;
    HRESULT result;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, 1, ""},
      {"only the version", Bytes(good.begin(), good.begin() + 4), E_FAIL, "The stream ends inside the format word\n"},
      {"a table of 65535 rows", patched(8, {0xFF, 0xFF}), E_FAIL,
       "The property table of 65535 rows runs past the end of the stream\n"},
      {"ends inside the table", Bytes(good.begin(), good.begin() + 30), E_FAIL,
       "The property table of 2 rows runs past the end of the stream\n"},
      {"ends before the slots", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sizeAt)), 1, ""},
      {"another block size", patched(sizeAt, {21}), E_FAIL, "The value blocks are 21 bytes long; the type's are 20\n"},
      {"65535 slots", patched(slotsAt, {0xFF, 0xFF}), E_FAIL, "65535 value slots run past the end of the stream\n"},
      {"a presence word of 2", patched(slotsAt + 2, {2}), E_FAIL, "Slot 1 has the presence word 2\n"},
      {"ends inside a block", Bytes(good.begin(), good.end() - 10), E_FAIL,
       "Value block 3 of 20 bytes runs past the end of the stream\n"},
      {"no parameter mark", Bytes(good.begin(), good.end() - 2), E_FAIL, "The stream ends inside the parameter mark\n"},
      {"a parameter mark of 3", patched(good.size() - 2, {3}), E_FAIL, "The parameter mark is 3, not 0 or 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages();
    EXPECT_EQ(Load(1, c.bytes), c.result);
    EXPECT_EQ(Slots(1), before);
    const auto messages = Messages();
    if (c.result == 1) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Unable to load the instances of type Shape\n");
    EXPECT_EQ(messages[1], c.message);
  }
}

// Parameter slots: the type's default block and the local blocks of the properties of its type.
TEST_F(InstanceStream, ParameterSlotsRoundTrip) {
  com::ComPtr<FObjectType> call(new FObjectType(root.Get(), OvTypeFlags::Parameter));
  ASSERT_EQ(call->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> callRecord;
  ASSERT_EQ(Palette()->AddTypeEx(call.Get(), "Call", 0, &callRecord, FALSE), S_OK);
  LONG width = 640;
  ASSERT_EQ(
      FolderOf(callRecord.Get())
          ->AddProperty(nullptr, "Width", integer.Get(), OvPropFlags::Parameter, reinterpret_cast<OvValue>(&width)),
      S_OK);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(call->InstancePaletteFor(1)->SaveValues(stream.Get()), S_OK);
  const Bytes saved = AllOf(stream.Get());
  // The tail: the mark, the parameter size (status 4, width 4), two slots of 8 bytes.
  ByteBuilder tail;
  tail.U16(1).U32(8).U16(2);
  tail.U16(1).Raw({0xFF, 0, 0, 0}).U32(640);
  tail.U16(1).Raw({0xFF, 0, 0, 0}).U32(640);
  ASSERT_GE(saved.size(), tail.bytes.size());
  EXPECT_EQ(Hex(Bytes(saved.end() - static_cast<std::ptrdiff_t>(tail.bytes.size()), saved.end())), Hex(tail.bytes));
  auto again = StreamOf(saved);
  ASSERT_EQ(call->InstancePaletteFor(2)->LoadValues(again.Get()), S_OK);
  FInstancePalette* loaded = call->InstancePaletteFor(2, false);
  ASSERT_NE(loaded->ParamBlock(2), nullptr);
  EXPECT_EQ(Bytes(loaded->ParamBlock(2), loaded->ParamBlock(2) + 8), (Bytes{0xFF, 0, 0, 0, 0x80, 2, 0, 0}));
}

// The instance stream lies in the storage it is given, named after the type; saving in place
// rewrites it (shorter now), SaveCompleted moves the palette to another storage, Load reads it back.
TEST_F(InstanceStream, TheStorageProtocolKeepsTheStreamNamedAfterTheType) {
  MakeValues();
  com::ComPtr<IStorage> storage, other;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage), S_OK);
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &other), S_OK);
  auto streamIn = [](IStorage* s) {
    com::ComPtr<IStream> stream;
    if (FAILED(s->OpenStream(u"Shape", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) return Bytes{};
    return AllOf(stream.Get());
  };
  FInstancePalette* palette = type->InstancePaletteFor(1);
  ASSERT_EQ(palette->InitNew(storage.Get()), S_OK);
  ASSERT_EQ(palette->Save(storage.Get(), TRUE), S_OK);
  // The palette holds its stream open; it lets go to be read from outside.
  ASSERT_EQ(palette->HandsOffStorage(), S_OK);
  const Bytes full = Saved(1);
  EXPECT_EQ(Hex(streamIn(storage.Get())), Hex(full));
  ASSERT_EQ(palette->SaveCompleted(storage.Get()), S_OK);
  // Fewer values: the stream in place is cut to its new length.
  OvStackItem third{nullptr, 3, -1, 0, 1};
  ASSERT_EQ(type->FreeValue(nullptr, &third), S_OK);
  ASSERT_EQ(palette->Save(storage.Get(), TRUE), S_OK);
  ASSERT_EQ(palette->HandsOffStorage(), S_OK);
  const Bytes shorter = Saved(1);
  ASSERT_LT(shorter.size(), full.size());
  EXPECT_EQ(Hex(streamIn(storage.Get())), Hex(shorter));
  // Saved into another storage, then moved there.
  ASSERT_EQ(palette->Save(other.Get(), FALSE), S_OK);
  EXPECT_EQ(Hex(streamIn(other.Get())), Hex(shorter));
  ASSERT_EQ(palette->SaveCompleted(other.Get()), S_OK);
  ASSERT_EQ(palette->HandsOffStorage(), S_OK);
  // Another document's palette loads it.
  ASSERT_EQ(type->InstancePaletteFor(2)->Load(other.Get()), S_OK);
  EXPECT_EQ(Slots(2), Slots(1));
  // A storage without the stream loads nothing and answers S_OK.
  com::ComPtr<IStorage> empty;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &empty), S_OK);
  ASSERT_EQ(type->InstancePaletteFor(3)->Load(empty.Get()), S_OK);
  EXPECT_TRUE(Slots(3).empty());
}

// Persistent objects of an instance palette (here another type's instance palette of the same
// document) are initialised in its instance storage, saved, completed, let go and closed with it.
TEST_F(InstanceStream, StorageObjectsFollowThePalettesStorage) {
  MakeValues();
  auto label = AddObject("Label");
  ASSERT_EQ(AddProperty(label.Get(), "size", integer.Get()), S_OK);
  FTypeBase* labelType = AsTypeBase(label->GetType());
  {
    OvStack stack{};
    ASSERT_EQ(ovobj::ovInitStack(&stack, labelType, 1, labelType->DefaultValueWord()), S_OK);
    LONG size = 12;
    IFPropertyDesc* prop = FolderOf(label.Get())->GetAt(0);
    ASSERT_EQ(prop->SetValue(&stack, reinterpret_cast<OvValue>(&size), -1, 0, TRUE), S_OK);
    ovobj::ovClearStack(&stack);
  }
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage), S_OK);
  FInstancePalette* palette = type->InstancePaletteFor(1);
  FInstancePalette* labels = labelType->InstancePaletteFor(1);
  com::ComPtr<IUnknown> labelsFace(static_cast<IFInstancePalette*>(labels));
  // Not yet in a storage: nothing to initialise the object in.
  EXPECT_EQ(palette->AddStorageObject(labelsFace.Get()), E_FAIL);
  ASSERT_EQ(palette->InitNew(storage.Get()), S_OK);
  ASSERT_EQ(palette->AddStorageObject(labelsFace.Get()), S_OK);

  struct Case {
    const char* what;
    IUnknown* object;
  };
  com::ComPtr<IUnknown> otherDocument(static_cast<IFInstancePalette*>(labelType->InstancePaletteFor(2)));
  const Case refused[] = {
      {"none", nullptr},
      {"already in the list", labelsFace.Get()},
      {"another document's", otherDocument.Get()},
      {"no document id", label.Get()},
  };
  for (const Case& c : refused) EXPECT_EQ(palette->AddStorageObject(c.object), E_FAIL) << c.what;

  // A save in place saves the object too; the stream named after its type holds its values.
  auto streamIn = [&](const char16_t* name) {
    com::ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) return Bytes{};
    return AllOf(stream.Get());
  };
  ASSERT_EQ(palette->Save(storage.Get(), TRUE), S_OK);
  ASSERT_EQ(palette->HandsOffStorage(), S_OK);  // the object lets go of its stream as well
  auto labelBytes = StreamOf(Bytes{});
  ASSERT_EQ(labels->SaveValues(labelBytes.Get()), S_OK);
  EXPECT_EQ(Hex(streamIn(u"Label")), Hex(AllOf(labelBytes.Get())));
  EXPECT_EQ(Hex(streamIn(u"Shape")), Hex(Saved(1)));
  ASSERT_EQ(palette->SaveCompleted(storage.Get()), S_OK);

  // A palette loaded from the storage loads the object it is given.
  FInstancePalette* loaded = type->InstancePaletteFor(3);
  com::ComPtr<IFInstancePalette> loadedLabels(labelType->InstancePaletteFor(3));
  ASSERT_EQ(palette->HandsOffStorage(), S_OK);
  ASSERT_EQ(loaded->Load(storage.Get()), S_OK);
  ASSERT_EQ(loaded->AddStorageObject(loadedLabels.Get()), S_OK);
  const BlockSlots& read = AsInstancePalette(loadedLabels.Get())->Values();
  ASSERT_EQ(read.SlotCount(), labels->Values().SlotCount());
  const DWORD size = labelType->GetValueSize(2);
  EXPECT_EQ(Hex(Bytes(read.At(1), read.At(1) + size)), Hex(Bytes(labels->ValueBlock(1), labels->ValueBlock(1) + size)));

  // Removing: another document's object and one not in the list are refused.
  EXPECT_EQ(palette->RemoveStorageObject(otherDocument.Get()), E_FAIL);
  EXPECT_EQ(palette->RemoveStorageObject(labelsFace.Get()), S_OK);
  EXPECT_EQ(palette->RemoveStorageObject(labelsFace.Get()), E_FAIL);
  // Closing the palette closes its objects.
  ASSERT_NE(loadedLabels->GetType(), nullptr);
  ASSERT_EQ(loaded->Close(), S_OK);
  EXPECT_EQ(loadedLabels->GetType(), nullptr);
}

// The instance stream counts a type's value slots in 16 bits: the edit that would make value 65,536
// is refused with a message, not the save that follows it; a freed number is taken again.
TEST_F(InstanceStream, TheValueAfterTheLast16BitSlotIsRefusedAtTheEdit) {
  constexpr DWORD kSlots = 65535;
  ASSERT_EQ(SetInt("width", 1, type->DefaultValueWord(), 7), S_OK);
  for (DWORD n = 2; n <= kSlots; ++n) {
    OvStackItem item{nullptr, 0, -1, 0, 1};
    ASSERT_EQ(type->NewValue(nullptr, &item), S_OK) << n;
    ASSERT_EQ(item.data, n);
  }
  EXPECT_TRUE(Messages().empty());
  OvStackItem past{nullptr, 0, -1, 0, 1};
  EXPECT_EQ(type->NewValue(nullptr, &past), STG_E_DOCFILETOOLARGE);
  EXPECT_EQ(past.data, 0u);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Shape"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("65535"), std::string::npos) << messages[0];
  OvStackItem copy{nullptr, 0, -1, 0, 1};
  OvStackItem from{nullptr, 2, -1, 0, 1};
  EXPECT_EQ(type->CopyValue(nullptr, &from, nullptr, &copy, TRUE), STG_E_DOCFILETOOLARGE) << "a copy into a new slot";
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(type->InstancePaletteFor(1)->Values().SlotCount(), kSlots);

  // Everything there is saved; a freed number is given again.
  EXPECT_EQ(Saved(1).empty(), false);
  OvStackItem freed{nullptr, 300, -1, 0, 1};
  ASSERT_EQ(type->FreeValue(nullptr, &freed), S_OK);
  OvStackItem again{nullptr, 0, -1, 0, 1};
  EXPECT_EQ(type->NewValue(nullptr, &again), S_OK);
  EXPECT_EQ(again.data, 300u);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
