// The binary form of a type palette: golden bytes built from the field tables (markers, descriptor
// table with an empty slot, folder tree, type data), reading back into a fresh palette and over live
// entries, the two streams of older documents, and corrupt tables that change nothing.
#include "objdb/engine/internal/persist/palette_persist.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/persist_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include <cstring>

namespace qm::objdb::engine::testing {
namespace {

// A document root whose descriptor says which palette layout it was saved in.
class FormatRoot final : public TestRoot {
 public:
  explicit FormatRoot(DWORD docId, DWORD format) : TestRoot(docId) { propertyFormat_ = format; }
};

// Makes the stand-in kinds by class id, as the class table does for the real ones.
HRESULT MakeStandIn(REFCLSID clsid, IFType** out) {
  FTypeBase* type = nullptr;
  if (IsEqualCLSID(clsid, ClassOfKind(1)))
    type = new IntType(nullptr);
  else if (IsEqualCLSID(clsid, ClassOfKind(6)))
    type = new FObjectType(nullptr, 0);
  else
    return REGDB_E_CLASSNOTREG;
  type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

Bytes Clsid(REFCLSID clsid) {
  Bytes b(sizeof(CLSID));
  std::memcpy(b.data(), &clsid, sizeof(CLSID));
  return b;
}

Bytes Marker(const char* text, std::size_t size) {
  return Bytes(text, text + size);
}

class PaletteBinary : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    oldMaker = SetTypeMaker(MakeStandIn);
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage), S_OK);
    integer = AddInt("Integer");
    com::ComPtr<IntType> goneType(new IntType(root.Get()));
    ASSERT_EQ(goneType->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> gone;
    ASSERT_EQ(Palette()->AddTypeEx(goneType.Get(), "Gone", 0, &gone, TRUE), S_OK);
    shape = AddObject("Shape");
    ASSERT_EQ(Palette()->DeleteType(gone.Get()), S_OK);
    com::ComPtr<IFFolder> numbers;
    ASSERT_EQ(Palette()->RootFolder()->AddFolder("Numbers", 0, &numbers), S_OK);
    ASSERT_EQ(numbers->AddItem(integer.Get()), S_OK);
  }
  void TearDown() override {
    SetTypeMaker(oldMaker);
    ModelTest::TearDown();
  }
  // What the Integer type writes as its own stream image.
  Bytes IntegerImage() {
    com::ComPtr<IPersistStreamInit> face;
    EXPECT_EQ(integer->GetType()->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(face.GetAddressOf())),
              S_OK);
    auto stream = StreamOf(Bytes{});
    EXPECT_EQ(face->Save(stream.Get(), FALSE), S_OK);
    return AllOf(stream.Get());
  }
  // The palette's whole stream with one slot, Integer's, and an empty root folder.
  Bytes IntegerOnly() {
    return ByteBuilder{}
        .Raw(Marker("TypeDescriptors", 16))
        .U32(1)      // current id
        .U32(0xFFF)  // id limit
        .U32(1)      // slots
        .U32(4)
        .U32(OvTypeFlags::Inline | OvTypeFlags::Simple)
        .Name32("Integer")
        .Raw(Clsid(ClassOfKind(1)))
        .Name32("Root")
        .U32(0)
        .U32(0)  // no members
        .U32(0)  // no subfolders
        .Raw(Marker("Types", 6))
        .Raw(IntegerImage())
        .bytes;
  }
  // The descriptor table and folder tree of the palette above, field by field.
  static Bytes Table() {
    return ByteBuilder{}
        .U32(1)      // current id
        .U32(0xFFF)  // id limit
        .U32(3)      // slots
        .U32(4)
        .U32(OvTypeFlags::Inline | OvTypeFlags::Simple)
        .Name32("Integer")
        .Raw(Clsid(ClassOfKind(1)))
        .U32(0)  // the deleted type's slot
        .U32(3)
        .U32(OvTypeFlags::Object)
        .Name32("Shape")
        .Raw(Clsid(ClassOfKind(6)))
        .Name32("Shape")  // stored name
        .Name32("Root")
        .U32(0)
        .U32(0)  // no members
        .U32(1)  // one subfolder
        .Name32("Numbers")
        .U32(0)
        .U32(1)
        .U32(1)  // member: type id 1
        .U32(0)
        .bytes;
  }
  Bytes Golden() {
    return ByteBuilder{}
        .Raw(Marker("TypeDescriptors", 16))
        .Raw(Table())
        .Raw(Marker("Types", 6))
        .Raw(IntegerImage())
        .bytes;
  }
  com::ComPtr<FormatRoot> NewRoot(DWORD format) {
    com::ComPtr<FormatRoot> other(new FormatRoot(2, format));
    EXPECT_EQ(other->Init(), S_OK);
    return other;
  }

  TypeMaker oldMaker = nullptr;
  com::ComPtr<IStorage> storage;
  com::ComPtr<IFTypeDescRecord> integer, shape;
};

TEST_F(PaletteBinary, OneStreamFormMatchesTheFieldTablesAndReadsBack) {
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(Palette()->Save(storage.Get(), stream.Get(), FALSE), S_OK);
  EXPECT_EQ(Palette()->State(), 2);
  EXPECT_EQ(Hex(AllOf(stream.Get())), Hex(Golden()));
  ASSERT_EQ(Palette()->SaveCompleted(nullptr), S_OK);
  EXPECT_EQ(Palette()->State(), 0);

  auto other = NewRoot(0x10000);
  FTypePalette* copy = other->Palette();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(copy->Load(storage.Get(), stream.Get()), S_OK);
  ULARGE_INTEGER end{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &end);
  EXPECT_EQ(end.QuadPart, Golden().size()) << "read to its end";
  ASSERT_EQ(copy->SlotCount(), 3u);
  FTypeDescRecord* first = copy->Slot(0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName(), "Integer");
  EXPECT_EQ(first->GetKind(), 4u);
  EXPECT_EQ(first->IsTypeUnloaded(), 0) << "stream types load with the palette";
  EXPECT_EQ(first->GetFlags(), static_cast<DWORD>(OvTypeFlags::Inline | OvTypeFlags::Simple));
  CLSID clsid{};
  first->GetClassID(&clsid);
  EXPECT_TRUE(IsEqualCLSID(clsid, ClassOfKind(1)));
  EXPECT_EQ(copy->Slot(1), nullptr) << "an emptied slot stays empty";
  FTypeDescRecord* third = copy->Slot(2);
  ASSERT_NE(third, nullptr);
  EXPECT_STREQ(third->GetName(), "Shape");
  EXPECT_EQ(third->GetKind(), 3u);
  EXPECT_STREQ(third->StoredName(), "Shape");
  EXPECT_EQ(third->IsTypeUnloaded(), 1) << "object types are made on first use";
  com::ComPtr<IFTypeDescRecord> found;
  ASSERT_EQ(copy->IdToDesc(&found, 3), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IFTypeDescRecord*>(third));
  FFolderBase* numbers = copy->RootFolder()->Subfolder("Numbers");
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->MemberIds(), (std::vector<DWORD>{1}));
  // Saved again, the copy writes the same table.
  auto again = StreamOf(Bytes{});
  ASSERT_EQ(copy->Save(nullptr, again.Get(), FALSE), S_OK);
  const Bytes saved = AllOf(again.Get());
  const Bytes head = ByteBuilder{}.Raw(Marker("TypeDescriptors", 16)).Raw(Table()).Raw(Marker("Types", 6)).bytes;
  ASSERT_GE(saved.size(), head.size());
  EXPECT_EQ(Hex(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(head.size()))), Hex(head));
  other->Close();
}

// Every stream under a storage, by its path ("Sub/Name").
void StreamsIn(IStorage* storage, const std::string& prefix, std::map<std::string, Bytes>* out) {
  com::ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG st{};
  ULONG fetched = 0;
  while (elements->Next(1, &st, &fetched) == S_OK && fetched == 1) {
    const std::u16string wide = st.pwcsName;
    CoTaskMemFree(st.pwcsName);
    const std::string name = prefix + com::Utf16ToUtf8(wide);
    if (st.type == STGTY_STREAM) {
      com::ComPtr<IStream> stream;
      ASSERT_EQ(storage->OpenStream(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
      (*out)[name] = AllOf(stream.Get());
    } else {
      com::ComPtr<IStorage> sub;
      ASSERT_EQ(storage->OpenStorage(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
      StreamsIn(sub.Get(), name + "/", out);
    }
  }
}

// The palette of a type with nested types, loaded from one storage and saved into another before
// its object types were ever used, carries their streams across unchanged; loaded from there, the
// types come back whole.
TEST_F(PaletteBinary, TypesNeverLoadedSurviveASaveIntoAnotherStorage) {
  // Types with no property of their own in the owner (whose descriptors would make them with the
  // owner's folder): Frame holds a Label.
  auto label = AddObject("Label", TRUE);
  ASSERT_EQ(AddProperty(label.Get(), "size", integer.Get()), S_OK);
  auto frame = AddObject("Frame", TRUE);
  ASSERT_EQ(AddProperty(frame.Get(), "label", label.Get()), S_OK);
  auto persist = [](IUnknown* owner) {
    com::ComPtr<IPersistStorage> face;
    EXPECT_EQ(owner->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    return face;
  };
  auto newStorage = [] {
    com::ComPtr<IStorage> made;
    EXPECT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &made), S_OK);
    return made;
  };
  ASSERT_EQ(persist(root.Get())->Save(storage.Get(), FALSE), S_OK);
  ASSERT_EQ(persist(root.Get())->SaveCompleted(nullptr), S_OK);
  std::map<std::string, Bytes> first;
  StreamsIn(storage.Get(), "", &first);
  auto named = [](const std::map<std::string, Bytes>& streams, const std::string& name) {
    for (const auto& [path, bytes] : streams)
      if (path == name || (path.size() > name.size() &&
                           path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0))
        return path;
    return std::string();
  };
  const std::string framePath = named(first, "Frame"), labelPath = named(first, "Label");
  ASSERT_FALSE(framePath.empty());
  ASSERT_FALSE(labelPath.empty());

  // Loaded, not used, saved elsewhere.
  auto loader = NewRoot(0x10000);
  ASSERT_EQ(persist(loader.Get())->Load(storage.Get()), S_OK);
  FTypePalette* loaded = loader->Palette();
  // Object types are made on first use.
  com::ComPtr<IFTypeDescRecord> loadedFrame, loadedLabel;
  ASSERT_EQ(loaded->FindTypeDesc("Frame", &loadedFrame), S_OK);
  ASSERT_EQ(loaded->FindTypeDesc("Label", &loadedLabel), S_OK);
  auto unloaded = [&] { return loadedFrame->IsTypeUnloaded() == 1 && loadedLabel->IsTypeUnloaded() == 1; };
  ASSERT_TRUE(unloaded());
  com::ComPtr<IStorage> other = newStorage();
  ASSERT_EQ(persist(loader.Get())->Save(other.Get(), FALSE), S_OK);
  ASSERT_EQ(persist(loader.Get())->SaveCompleted(nullptr), S_OK);
  EXPECT_TRUE(unloaded()) << "made by the save";
  std::map<std::string, Bytes> second;
  StreamsIn(other.Get(), "", &second);
  for (const std::string& path : {framePath, labelPath}) {
    ASSERT_TRUE(second.count(path)) << path;
    EXPECT_EQ(Hex(second[path]), Hex(first[path])) << path;
  }
  ASSERT_EQ(persist(loader.Get())->HandsOffStorage(), S_OK);
  loader->Close();

  // Read from the second storage, the types come back with their properties.
  auto reader = NewRoot(0x10000);
  ASSERT_EQ(persist(reader.Get())->Load(other.Get()), S_OK);
  FTypePalette* again = reader->Palette();
  com::ComPtr<IFTypeDescRecord> frameAgain, labelAgain;
  ASSERT_EQ(again->FindTypeDesc("Frame", &frameAgain), S_OK);
  ASSERT_EQ(again->FindTypeDesc("Label", &labelAgain), S_OK);
  ASSERT_NE(frameAgain->GetType(), nullptr);
  PropertyFolder* frameFolder = FolderOf(frameAgain.Get());
  ASSERT_EQ(frameFolder->GetCount(), 1);
  EXPECT_STREQ(frameFolder->GetAt(0)->GetName(), "label");
  com::ComPtr<IFTypeDescRecord> held;
  ASSERT_EQ(frameFolder->GetAt(0)->GetTypeRef(nullptr, &held), S_OK);
  EXPECT_EQ(held.Get(), labelAgain.Get());
  ASSERT_NE(labelAgain->GetType(), nullptr);
  ASSERT_EQ(FolderOf(labelAgain.Get())->GetCount(), 1);
  EXPECT_STREQ(FolderOf(labelAgain.Get())->GetAt(0)->GetName(), "size");
  ASSERT_EQ(persist(reader.Get())->HandsOffStorage(), S_OK);
  reader->Close();
}

TEST_F(PaletteBinary, ReloadingOverLiveEntriesKeepsTheRecords) {
  auto stream = StreamOf(Golden());
  auto other = NewRoot(0x10000);
  FTypePalette* copy = other->Palette();
  ASSERT_EQ(copy->Load(storage.Get(), stream.Get()), S_OK);
  FTypeDescRecord* first = copy->Slot(0);
  FTypeDescRecord* third = copy->Slot(2);
  IFType* firstType = first->GetType();
  // The same document again: records stay, and the stream is read to its end for every kind.
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(copy->Load(storage.Get(), stream.Get()), S_OK);
  ULARGE_INTEGER end{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &end);
  EXPECT_EQ(end.QuadPart, Golden().size());
  EXPECT_EQ(copy->Slot(0), first);
  EXPECT_EQ(copy->Slot(2), third);
  EXPECT_EQ(first->GetType(), firstType);
  EXPECT_FALSE(first->IsDeletedMark());
  EXPECT_FALSE(third->IsDeletedMark());
  // A table without the third entry marks it; SaveCompleted lets it go.
  Bytes shorter = IntegerOnly();
  auto shortStream = StreamOf(shorter);
  ASSERT_EQ(copy->Load(storage.Get(), shortStream.Get()), S_OK);
  EXPECT_TRUE(third->IsDeletedMark());
  ASSERT_EQ(copy->SaveCompleted(nullptr), S_OK);
  EXPECT_EQ(copy->Slot(2), nullptr);
  EXPECT_EQ(copy->Slot(0), first);
  other->Close();
}

TEST_F(PaletteBinary, IdsFollowAReloadThatBringsAnEntryBack) {
  // The table lists Integer in slot 1, an empty slot 2 and Shape in slot 3: ids are the slots.
  auto other = NewRoot(0x10000);
  FTypePalette* copy = other->Palette();
  auto expectIds = [&](const char* when) {
    for (const auto& [slot, name] : {std::pair<DWORD, const char*>{1, "Integer"}, {3, "Shape"}}) {
      FTypeDescRecord* record = copy->Slot(slot - 1);
      ASSERT_NE(record, nullptr) << when << ": " << name;
      EXPECT_STREQ(record->GetName(), name) << when;
      DWORD id = 0;
      EXPECT_EQ(copy->DescToId(record, &id), S_OK) << when << ": " << name;
      EXPECT_EQ(id, slot) << when << ": " << name;
    }
  };
  auto golden = StreamOf(Golden());
  ASSERT_EQ(copy->Load(storage.Get(), golden.Get()), S_OK);
  expectIds("loaded");
  // The same table without Shape, saved: Shape's record goes and its id with it.
  Bytes shorter = IntegerOnly();
  com::ComPtr<IFTypeDescRecord> oldShape(copy->Slot(2));
  ASSERT_EQ(copy->Load(storage.Get(), StreamOf(shorter).Get()), S_OK);
  ASSERT_EQ(copy->SaveCompleted(nullptr), S_OK);
  DWORD id = 0;
  EXPECT_EQ(copy->DescToId(oldShape.Get(), &id), E_INVALIDARG);
  // Read again: a new record for Shape in slot 3, which answers id 3.
  golden->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(copy->Load(storage.Get(), golden.Get()), S_OK);
  EXPECT_NE(copy->Slot(2), static_cast<FTypeDescRecord*>(oldShape.Get()));
  expectIds("read again");
  oldShape = nullptr;
  other->Close();
}

// What an older document holds: the table alone in "TypeDescriptors", the data in "Types".
void WriteTwoStreams(IStorage* storage, const Bytes& table, const Bytes& data) {
  for (auto [name, bytes] : {std::pair{u"TypeDescriptors", &table}, std::pair{u"Types", &data}}) {
    com::ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream), S_OK);
    ASSERT_EQ(stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), nullptr), S_OK);
  }
}

bool HasElement(IStorage* storage, const char16_t* name) {
  com::ComPtr<IStream> stream;
  return SUCCEEDED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream));
}

TEST_F(PaletteBinary, TheTwoStreamsOfOlderDocumentsLoadAndASameStorageSaveConvertsThem) {
  com::ComPtr<IStorage> old;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &old), S_OK);
  // The table above with a fourth entry of the older kind 3 (neither Inline nor Object), whose data
  // lies in a stream of its own named by its stored name.
  Bytes table = Table();
  const std::size_t folders = 12 + 56 + 4 + 88;
  table[8] = 4;
  const Bytes older =
      ByteBuilder{}.U32(3).U32(OvTypeFlags::Simple).Name32("Older").Raw(Clsid(ClassOfKind(1))).Name32("OldData").bytes;
  table.insert(table.begin() + static_cast<std::ptrdiff_t>(folders), older.begin(), older.end());
  WriteTwoStreams(old.Get(), table, IntegerImage());
  {
    com::ComPtr<IStream> own;
    ASSERT_EQ(old->CreateStream(u"OldData", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &own), S_OK);
    const Bytes image = IntegerImage();
    ASSERT_EQ(own->Write(image.data(), static_cast<ULONG>(image.size()), nullptr), S_OK);
  }
  auto other = NewRoot(0);
  FTypePalette* copy = other->Palette();
  ASSERT_EQ(copy->Load(old.Get(), nullptr), S_OK);
  ASSERT_EQ(copy->SlotCount(), 4u);
  EXPECT_STREQ(copy->Slot(0)->GetName(), "Integer");
  EXPECT_EQ(copy->Slot(0)->IsTypeUnloaded(), 0);
  EXPECT_STREQ(copy->Slot(2)->GetName(), "Shape");
  FTypeDescRecord* moved = copy->Slot(3);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->GetKind(), 5u);
  EXPECT_EQ(moved->IsTypeUnloaded(), 0) << "loaded from its own stream";
  // Saved into the same storage: the two streams and the entry's own stream go; the one stream
  // holds everything, the moved entry as kind 5 with its data after the Integer's.
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(copy->Save(old.Get(), stream.Get(), TRUE), S_OK);
  EXPECT_EQ(copy->State(), 6);
  EXPECT_FALSE(HasElement(old.Get(), u"TypeDescriptors"));
  EXPECT_FALSE(HasElement(old.Get(), u"Types"));
  EXPECT_FALSE(HasElement(old.Get(), u"OldData"));
  Bytes expectedTable = table;
  expectedTable[folders] = 5;
  // (the entry's flags are now its type's own)
  const DWORD flags = OvTypeFlags::Inline | OvTypeFlags::Simple;
  for (int i = 0; i < 4; ++i) expectedTable[folders + 4 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  const Bytes expected = ByteBuilder{}
                             .Raw(Marker("TypeDescriptors", 16))
                             .Raw(expectedTable)
                             .Raw(Marker("Types", 6))
                             .Raw(IntegerImage())
                             .Raw(IntegerImage())
                             .bytes;
  EXPECT_EQ(Hex(AllOf(stream.Get())), Hex(expected));
  other->Close();
}

TEST_F(PaletteBinary, CorruptTablesFailWithTheirMessageAndChangeNothing) {
  const Bytes table = Table();
  auto with = [&](std::size_t at, std::uint32_t word) {
    Bytes b = ByteBuilder{}.Raw(Marker("TypeDescriptors", 16)).Raw(table).Raw(Marker("Types", 6)).bytes;
    for (int i = 0; i < 4; ++i) b[16 + at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    return b;
  };
  const Bytes good = ByteBuilder{}.Raw(Marker("TypeDescriptors", 16)).Raw(table).Raw(Marker("Types", 6)).bytes;
  Bytes noZero = good;
  std::memset(noZero.data() + 16 + 20, 'x', 32);  // the first entry's name, no zero in 32 bytes
  Bytes wrongSecond = good;
  wrongSecond[wrongSecond.size() - 2] = 'z';
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"an empty stream", {}, "The stream ends inside the marker \"TypeDescriptors\"\n"},
      {"a wrong first marker", ByteBuilder{}.Raw(Marker("TypeDescriptorz", 16)).Raw(table).bytes,
       "The palette's marker \"TypeDescriptors\" is missing\n"},
      {"a short table", Bytes(good.begin(), good.begin() + 16 + 30),
       "The stream ends inside the name of a palette entry\n"},
      {"a slot count past the end", with(8, 4000), "The palette's 4000 slots run past the end of the stream\n"},
      {"more slots than a palette holds", with(8, 0x1000), "The palette has 4096 slots, more than 4095\n"},
      {"an unknown kind", with(12, 7), "Palette entry 1 has the unknown kind 7\n"},
      {"a name without its zero", noZero, "the name of a palette entry has no terminating zero within 32 bytes\n"},
      {"a member count past the end", with(196, 0x10000000),
       "the member ids of a folder: a count of 268435456 runs past the end of the stream\n"},
      {"a cut second marker", Bytes(good.begin(), good.end() - 2), "The stream ends inside the marker \"Types\"\n"},
      {"a wrong second marker", wrongSecond, "The palette's marker \"Types\" is missing\n"},
  };
  auto other = NewRoot(0x10000);
  FTypePalette* copy = other->Palette();
  ASSERT_EQ(copy->Load(storage.Get(), StreamOf(Golden()).Get()), S_OK);
  FTypeDescRecord* first = copy->Slot(0);
  Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(FAILED(copy->Load(storage.Get(), StreamOf(c.bytes).Get())));
    EXPECT_EQ(Messages(), (std::vector<std::string>{c.message}));
    ASSERT_EQ(copy->SlotCount(), 3u);
    EXPECT_EQ(copy->Slot(0), first);
    EXPECT_FALSE(first->IsDeletedMark());
    EXPECT_EQ(copy->Slot(1), nullptr);
    EXPECT_STREQ(copy->Slot(2)->GetName(), "Shape");
    EXPECT_NE(copy->RootFolder()->Subfolder("Numbers"), nullptr);
  }
  other->Close();
}

// A type whose folder has no link for a static property of its base (a damaged folder) gets the
// link back when it loads, its value laid out by the type's static layout. A layout that counts more
// values than status bytes, or more status bytes than its blocks hold, made that write past the
// static block; such a layout is refused, and the image with a whole layout loads with the link. So
// is a layout with more than status bytes for a type that has no static block (the block the link
// makes would take that size), and a type whose flags call it a method where its palette entry
// does not (the types read before it were checked against the entry's flags).
TEST_F(PaletteBinary, AStaticLayoutThatDisagreesWithItsBlockIsRefused) {
  auto measure = AddInt("Measure");
  ASSERT_EQ(AddProperty(measure.Get(), "Unit", integer.Get(), OvPropFlags::Static | OvPropFlags::Flagged), S_OK);
  auto length = AddInt("Length");
  DWORD measureId = 0;
  ASSERT_EQ(root->DescToId(1, &measureId, measure.Get(), 0), S_OK);
  com::ComPtr<IPersistStreamInit> face;
  ASSERT_EQ(length->GetType()->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(face.GetAddressOf())),
            S_OK);
  auto image = StreamOf(Bytes{});
  ASSERT_EQ(face->Save(image.Get(), FALSE), S_OK);
  const Bytes own = AllOf(image.Get());
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(Palette()->Save(storage.Get(), stream.Get(), FALSE), S_OK);
  const Bytes whole = AllOf(stream.Get());
  const auto at = std::find_end(whole.begin(), whole.end(), own.begin(), own.end());  // saved last
  ASSERT_NE(at, whole.end());
  // The palette with Length's descriptor naming Measure as its base (the word after the layouts and
  // the flags) and its static layout (the words after the version and the format word) set to
  // `count`, `status` and `size`.
  auto derivedWith = [&](std::uint16_t count, std::uint16_t status, std::uint32_t size, DWORD addedFlags = 0) {
    Bytes b = whole;
    const std::size_t from = static_cast<std::size_t>(at - whole.begin());
    const Bytes layout = ByteBuilder{}.U16(count).U16(status).U32(size).bytes;
    std::copy(layout.begin(), layout.end(), b.begin() + static_cast<std::ptrdiff_t>(from + 8));
    const std::size_t flagsAt = from + 32;
    const DWORD flags =
        (DWORD{b[flagsAt]} | DWORD{b[flagsAt + 1]} << 8 | DWORD{b[flagsAt + 2]} << 16 | DWORD{b[flagsAt + 3]} << 24) |
        addedFlags;
    const Bytes flagsAndBase = ByteBuilder{}.U32(flags).U32(measureId).bytes;
    std::copy(flagsAndBase.begin(), flagsAndBase.end(), b.begin() + static_cast<std::ptrdiff_t>(flagsAt));
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
    const char* refusal;  // the start of the message of a refused image, or null when it loads
  } cases[] = {
      {"the link lost, the layout as saved", derivedWith(0, 0, 0), nullptr},
      {"more values than status bytes", derivedWith(8, 4, 8), "The static layout counts"},
      {"more status bytes than the block holds", derivedWith(64, 64, 8), "The static layout counts"},
      {"status bytes that cannot grow", derivedWith(0xFFFC, 0xFFFC, 0x10000), "The static layout counts"},
      {"no static block and a layout of 200 MB", derivedWith(0, 4, 200000000), "The static block holds 0 bytes"},
      {"status bytes only", derivedWith(0, 4, 4), nullptr},
      {"a method by its flags only", derivedWith(0, 0, 0, OvTypeFlags::Function),
       "Type Length is listed as no method and read as one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = NewRoot(0x10000);
    Messages();
    const HRESULT hr = other->Palette()->Load(storage.Get(), StreamOf(c.bytes).Get());
    const std::vector<std::string> said = Messages();
    if (!c.refusal) {
      ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(said);
      com::ComPtr<IFTypeDescRecord> loaded;
      ASSERT_EQ(other->Palette()->FindType("Length", &loaded), S_OK);
      PropertyFolder* folder = FolderOf(loaded.Get());
      const INT unit = folder->FindByName("Unit");
      ASSERT_GE(unit, 0);
      EXPECT_NE(folder->GetAt(unit)->GetBase(), nullptr);
    } else {
      EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
      bool named = false;
      for (const std::string& text : said) named = named || text.find(c.refusal) == 0;
      EXPECT_TRUE(named) << ::testing::PrintToString(said);
    }
    other->Close();
  }
}

TEST_F(PaletteBinary, ATypeFlaggedDeletedIsNotAnEntryWithTheDeletedMark) {
  // The type flag Deleted and the entry's deleted mark share a bit: the type's flag must not make
  // the palette drop the entry's data.
  FTypeBase* type = AsTypeBase(integer->GetType());
  type->SetRawFlags(type->GetFlags() | OvTypeFlags::Deleted);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(Palette()->Save(storage.Get(), stream.Get(), FALSE), S_OK);
  EXPECT_FALSE(AsTypeDescRecord(integer.Get())->IsDeletedMark());
  const Bytes saved = AllOf(stream.Get());
  const Bytes image = IntegerImage();
  ASSERT_GE(saved.size(), image.size());
  EXPECT_EQ(Hex(Bytes(saved.end() - static_cast<std::ptrdiff_t>(image.size()), saved.end())), Hex(image));
  ASSERT_EQ(Palette()->SaveCompleted(nullptr), S_OK);
  EXPECT_EQ(Palette()->Slot(0), AsTypeDescRecord(integer.Get()));
}

TEST_F(PaletteBinary, AStreamTypeThatFailsToLoadFailsTheLoad) {
  // The Integer entry's data cut short: the type cannot read its image.
  const Bytes golden = Golden();
  auto other = NewRoot(0x10000);
  Messages();
  EXPECT_TRUE(FAILED(other->Palette()->Load(storage.Get(), StreamOf(Bytes(golden.begin(), golden.end() - 4)).Get())));
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Integer Type failed to load.\n");
  other->Close();
}

}  // namespace
}  // namespace qm::objdb::engine::testing
