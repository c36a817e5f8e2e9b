// The binary forms of a type: the descriptor record and the property folder with its descriptors
// and folder tree, against golden bytes built by hand from the field tables, read back to the same
// model; and corrupt streams (cut short, counts and lengths past the end, unknown ids, a base that
// leads back to the type), each refused with its message and nothing loaded.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/persist/type_persist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

using BinaryPersist = ModelTest;

constexpr DWORD kIntFlags = OvTypeFlags::Inline | OvTypeFlags::Simple;    // 0x200008
constexpr DWORD kPropFlags = OvPropFlags::Flagged | OvPropFlags::Inline;  // 0x10200000

void SetInlineDefault(IFType* type, std::uint32_t value) {
  auto* block = static_cast<std::uint32_t*>(CoTaskMemAlloc(4));
  *block = value;
  ASSERT_EQ(type->SetDefaultValue(reinterpret_cast<OvValue>(block)), S_OK);
}

// ---- The type descriptor ------------------------------------------------------------------------

TEST_F(BinaryPersist, InlineTypeDescriptorMatchesTheFieldTableAndReadsBack) {
  auto integer = AddInt("Integer");
  FTypeBase* type = AsTypeBase(integer->GetType());
  type->SetVersion(0x10002, nullptr);
  type->StaticLayout() = ValueLayout{1, 4, 12};
  type->ParamLayout() = ValueLayout{2, 4, 16};
  type->InstanceLayout() = ValueLayout{0, 0, 4};
  SetInlineDefault(type, 5);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(type->SaveDescriptor(stream.Get()), S_OK);
  const Bytes golden = ByteBuilder()
                           .U32(0x10002)  // version
                           .U32(0x10000)  // format
                           .U16(1)
                           .U16(4)
                           .U32(12)  // static layout
                           .U16(2)
                           .U16(4)
                           .U32(16)  // parameter layout
                           .U16(0)
                           .U16(0)
                           .U32(4)          // instance layout
                           .U32(kIntFlags)  // flags
                           .U32(0)          // no base
                           .U32(4)
                           .U32(5)  // Inline default: byte count, bytes
                           .bytes;
  EXPECT_EQ(Hex(AllOf(stream.Get())), Hex(golden));

  com::ComPtr<IntType> copy(new IntType(root.Get()));
  ASSERT_EQ(copy->Init(), S_OK);
  ASSERT_EQ(copy->LoadDescriptor(StreamOf(golden).Get()), S_OK);
  DWORD version = 0;
  copy->GetVersion(&version);
  EXPECT_EQ(version, 0x10002u);
  EXPECT_EQ(copy->StaticLayout().count, 1);
  EXPECT_EQ(copy->StaticLayout().blockSize, 12u);
  EXPECT_EQ(copy->ParamLayout().blockSize, 16u);
  EXPECT_EQ(copy->InstanceLayout().blockSize, 4u);
  EXPECT_EQ(copy->GetFlags(), kIntFlags);  // a writable stream: no read-only bit
  OvValue value = 0;
  ASSERT_EQ(copy->GetDefaultValue(&value), S_OK);
  ASSERT_NE(value, 0u);
  EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(value), 5u);
  CoTaskMemFree(reinterpret_cast<void*>(value));
  copy->Close();
}

TEST_F(BinaryPersist, InlineTypeWithoutDefaultWritesACountOfZero) {
  // Initialised but never given a default (it is in no palette).
  com::ComPtr<IntType> type(new IntType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(type->SaveDescriptor(stream.Get()), S_OK);
  const Bytes bytes = AllOf(stream.Get());
  ASSERT_EQ(bytes.size(), 40u + 4u);
  EXPECT_EQ(Hex(Bytes(bytes.end() - 4, bytes.end())), "00 00 00 00");
  com::ComPtr<IntType> copy(new IntType(root.Get()));
  ASSERT_EQ(copy->Init(), S_OK);
  ASSERT_EQ(copy->LoadDescriptor(StreamOf(bytes).Get()), S_OK);
  OvValue value = 1;
  ASSERT_EQ(copy->GetDefaultValue(&value), S_OK);
  EXPECT_EQ(value, 0u);
  copy->Close();
  type->Close();
}

TEST_F(BinaryPersist, DerivedObjectTypeDescriptorNamesItsBaseByIdAndReadsBackTheRecord) {
  auto base = AddObject("Base");
  com::ComPtr<IFType> derivedType;
  ASSERT_EQ(base->GetType()->DeriveType("Derived", 0, Palette(), &derivedType), S_OK);
  DWORD baseId = 0;
  ASSERT_EQ(Palette()->DescToId(base.Get(), &baseId), S_OK);
  FTypeBase* derived = AsTypeBase(derivedType.Get());
  derived->SetVersion(0x10005, nullptr);
  derived->InstanceLayout() = ValueLayout{8, 8, 8};
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(derived->SaveDescriptor(stream.Get()), S_OK);
  const Bytes golden = ByteBuilder()
                           .U32(0x10005)
                           .U32(0x10000)
                           .U16(0)
                           .U16(0)
                           .U32(0)
                           .U16(0)
                           .U16(0)
                           .U32(0)
                           .U16(8)
                           .U16(8)
                           .U32(8)
                           .U32(OvTypeFlags::Object)
                           .U32(baseId)
                           .U32(1)  // the default value number: an object type's first value
                           .bytes;
  EXPECT_EQ(Hex(AllOf(stream.Get())), Hex(golden));

  com::ComPtr<FObjectType> copy(new FObjectType(root.Get(), 0));
  ASSERT_EQ(copy->Init(), S_OK);
  ASSERT_EQ(copy->LoadDescriptor(StreamOf(golden).Get()), S_OK);
  EXPECT_EQ(copy->GetBaseType(), base.Get());
  EXPECT_EQ(copy->BaseTypeObject(), AsTypeBase(base->GetType()));
  DWORD version = 0;
  copy->GetVersion(&version);
  EXPECT_EQ(version, 0x10005u);
  copy->Close();
}

TEST_F(BinaryPersist, DescriptorFromAReadOnlyStreamGetsTheReadOnlyBit) {
  auto integer = AddInt("Integer");
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage), S_OK);
  {
    com::ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(u"T", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
    ASSERT_EQ(integer->GetType()->SaveDescriptor(stream.Get()), S_OK);
  }
  com::ComPtr<IStream> readOnly;
  ASSERT_EQ(storage->OpenStream(u"T", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &readOnly), S_OK);
  com::ComPtr<IntType> copy(new IntType(root.Get()));
  ASSERT_EQ(copy->Init(), S_OK);
  ASSERT_EQ(copy->LoadDescriptor(readOnly.Get()), S_OK);
  EXPECT_EQ(copy->GetFlags(), kIntFlags | OvTypeFlags::ReadOnly);
  copy->Close();
}

TEST_F(BinaryPersist, AValueTypeCannotNameADefaultByNumber) {
  // A value type keeps its default in a block of its own: a descriptor without Inline that names a
  // default value number is refused (the number would be taken for a block).
  auto integer = AddInt("Integer");
  FTypeBase* type = AsTypeBase(integer->GetType());
  const DWORD flags = type->GetFlags();
  const Bytes bytes = ByteBuilder()
                          .U32(0x10000)
                          .U32(0x10000)
                          .U32(0)
                          .U32(0)
                          .U32(0)
                          .U32(0)
                          .U32(0)
                          .U32(0)
                          .U32(OvTypeFlags::Simple)
                          .U32(0)
                          .U32(5)
                          .bytes;
  Messages();
  EXPECT_TRUE(FAILED(type->LoadDescriptor(StreamOf(bytes).Get())));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unable to load the descriptor of type Integer\n",
                                                  "The type names default value 5 but keeps no values by number\n"}));
  EXPECT_EQ(type->GetFlags(), flags);
}

TEST_F(BinaryPersist, CorruptDescriptorsFailWithTheirMessageAndLeaveTheTypeAsItWas) {
  auto base = AddObject("Base");
  auto self = AddObject("Self");
  DWORD baseId = 0, selfId = 0;
  Palette()->DescToId(base.Get(), &baseId);
  Palette()->DescToId(self.Get(), &selfId);
  // Base derives from Self; Self may not then derive from Base.
  ASSERT_EQ(base->GetType()->SetBaseType(self.Get()), S_OK);
  auto head = [](DWORD flags, DWORD baseType) {
    return ByteBuilder()
        .U32(0x10009)
        .U32(0x10000)
        .U16(0)
        .U16(0)
        .U32(0)
        .U16(0)
        .U16(0)
        .U32(0)
        .U16(8)
        .U16(8)
        .U32(8)
        .U32(flags)
        .U32(baseType);
  };
  const Bytes whole = head(OvTypeFlags::Object, 0).U32(0).bytes;
  struct Case {
    std::string what;
    Bytes bytes;
    std::vector<std::string> messages;
  };
  std::vector<Case> cases;
  for (std::size_t n = 0; n < whole.size(); ++n)
    cases.push_back({"cut at " + std::to_string(n), Bytes(whole.begin(), whole.begin() + n), {}});
  cases.push_back({"an Inline default past the end",
                   head(OvTypeFlags::Object | OvTypeFlags::Inline, 0).U32(0xFFFFFFF0).U32(1).bytes,
                   {"Unable to load the descriptor of type Self\n",
                    "The default value of 4294967280 bytes runs past the end of the stream\n"}});
  cases.push_back({"an unknown base id",
                   head(OvTypeFlags::Object, 77).U32(0).bytes,
                   {"Unable to find base type 77 of type Self\n"}});
  cases.push_back({"the type itself as its base",
                   head(OvTypeFlags::Object, selfId).U32(0).bytes,
                   {"Type Self cannot derive from Self: the base leads back to the type\n"}});
  cases.push_back({"a base derived from the type",
                   head(OvTypeFlags::Object, baseId).U32(0).bytes,
                   {"Type Self cannot derive from Base: the base leads back to the type\n"}});
  FTypeBase* type = AsTypeBase(self->GetType());
  Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(FAILED(type->LoadDescriptor(StreamOf(c.bytes).Get())));
    const auto messages = Messages();
    if (!c.messages.empty()) {
      EXPECT_EQ(messages, c.messages);
    } else {
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[0], "Unable to load the descriptor of type Self\n");
      EXPECT_EQ(messages[1].rfind("The stream ends inside ", 0), 0u) << messages[1];
    }
    DWORD version = 0;
    type->GetVersion(&version);
    EXPECT_NE(version, 0x10009u);
    EXPECT_EQ(type->GetBaseType(), nullptr);
    EXPECT_EQ(type->GetFlags() & OvTypeFlags::Inline, 0u);
  }
}

// ---- The property folder ------------------------------------------------------------------------

class FolderFixture : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    owner = AddObject("Shape");
    Palette()->DescToId(integer.Get(), &integerId);
    PropertyFolder* folder = FolderOf(owner.Get());
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(AddProperty(owner.Get(), name, integer.Get()), S_OK);
    folder->GetAt(2)->SetDescription("third one");
    ASSERT_EQ(folder->DeleteProperty(1), S_OK);
    // Places chosen here, after the delete has moved the values, so that the golden bytes do not
    // depend on the value layout.
    const DWORD offsets[] = {0x20, 0, 0x28};
    for (int i : {0, 2}) {
      auto* p = static_cast<FPropertyDesc*>(folder->GetAt(i));
      p->SetValueOffset(offsets[i]);
      p->statusOffset = 8 + static_cast<DWORD>(i);
      p->valueSize = 4;
    }
    IFFolder* rootFolder = folder->RootFolder();
    com::ComPtr<IFFolder> group;
    ASSERT_EQ(rootFolder->AddFolder("Group", 0, &group), S_OK);
    ASSERT_EQ(group->AddItem(folder->GetAt(2)), S_OK);
    ASSERT_EQ(group->AddItem(folder->GetAt(0)), S_OK);
    com::ComPtr<IFFolder> inner;
    ASSERT_EQ(group->AddFolder("Inner", 0, &inner), S_OK);
  }

  Bytes Golden() const {
    return ByteBuilder()
        .U32(8193)  // next key
        .U32(0)     // no static block
        .U32(3)     // slots, the empty one included
        .U32(1)
        .Text("a")
        .U32(0)
        .U32(kPropFlags)
        .U32(4)
        .U32(0x20)
        .U32(8)
        .U32(0)
        .U32(8190)
        .U32(integerId)
        .U32(0)
        .U32(0)
        .U32(1)
        .Text("c")
        .Text("third one")
        .U32(kPropFlags)
        .U32(4)
        .U32(0x28)
        .U32(10)
        .U32(0)
        .U32(8192)
        .U32(integerId)
        .U32(0)
        // The tree: Root, no members, one subfolder Group with members 3 and 1 and one subfolder.
        .Name32("Root")
        .U32(0)
        .U32(0)
        .U32(1)
        .Name32("Group")
        .U32(0)
        .U32(2)
        .U32(3)
        .U32(1)
        .U32(1)
        .Name32("Inner")
        .U32(0)
        .U32(0)
        .U32(0)
        .bytes;
  }

  com::ComPtr<FObjectType> FreshOwner() {
    com::ComPtr<FObjectType> type(new FObjectType(root.Get(), 0));
    EXPECT_EQ(type->Init(), S_OK);
    // The descriptor, read before the folder, lays out a block that holds the golden's places:
    // status bytes up to the first value, then the two values.
    type->InstanceLayout() = ValueLayout{3, static_cast<WORD>(kGoldenBlock - 8), kGoldenBlock};
    return type;
  }

  static constexpr DWORD kGoldenBlock = 0x2C;  // value c at 0x28 is the last
  com::ComPtr<IFTypeDescRecord> integer, owner;
  DWORD integerId = 0;
};

using PropertyFolderBinary = FolderFixture;

TEST_F(PropertyFolderBinary, FolderWithAnEmptySlotAndATreeMatchesTheFieldTablesAndReadsBack) {
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(owner->GetType()->SavePropertyDescs(stream.Get()), S_OK);
  EXPECT_EQ(Hex(AllOf(stream.Get())), Hex(Golden()));

  auto copy = FreshOwner();
  ASSERT_EQ(copy->LoadPropertyDescs(StreamOf(Golden()).Get()), S_OK);
  PropertyFolder* folder = copy->Folder();
  ASSERT_EQ(folder->GetCount(), 3);
  EXPECT_EQ(folder->GetAt(1), nullptr);
  IFPropertyDesc* ids[] = {folder->GetAt(0), folder->GetAt(2)};
  ASSERT_NE(ids[0], nullptr);
  ASSERT_NE(ids[1], nullptr);
  EXPECT_STREQ(ids[0]->GetName(), "a");
  EXPECT_STREQ(ids[1]->GetName(), "c");
  EXPECT_EQ(ids[0]->GetDescription(), nullptr);
  EXPECT_STREQ(ids[1]->GetDescription(), "third one");
  EXPECT_EQ(ids[1]->GetKey(), 8192u);
  EXPECT_EQ(ids[1]->GetFlags(), kPropFlags);
  EXPECT_EQ(static_cast<FPropertyDesc*>(ids[1])->ValueOffset(), 0x28u);
  EXPECT_EQ(static_cast<FPropertyDesc*>(ids[1])->statusOffset, 10u);
  com::ComPtr<IFTypeDescRecord> typeRef;
  ASSERT_EQ(ids[1]->GetTypeRef(nullptr, &typeRef), S_OK);
  EXPECT_EQ(typeRef.Get(), integer.Get());
  FFolderBase* group = folder->RootFolder()->Subfolder("Group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->MemberIds(), (std::vector<DWORD>{3, 1}));
  ASSERT_EQ(group->Subfolders().size(), 1u);
  EXPECT_STREQ(group->Subfolders()[0]->GetName(), "Inner");
  // Written again, the same bytes; a new property takes the next key.
  auto again = StreamOf(Bytes{});
  ASSERT_EQ(copy->SavePropertyDescs(again.Get()), S_OK);
  EXPECT_EQ(Hex(AllOf(again.Get())), Hex(Golden()));
  IFPropertyDesc* added = nullptr;
  ASSERT_EQ(folder->AddProperty(&added, "d", integer.Get(), 0, 0), S_OK);
  EXPECT_EQ(added->GetKey(), 8193u);
  added->Release();
  copy->Close();
}

// The stream tells an empty description from none, and a name of the longest length is kept whole.
TEST_F(PropertyFolderBinary, NamesAndDescriptionsReadBackAsWritten) {
  PropertyFolder* folder = FolderOf(owner.Get());
  const std::string longest = "w" + std::string(30, '9');
  ASSERT_EQ(folder->GetAt(0)->SetName(longest.c_str()), S_OK);
  const std::string wide(300, 'd');
  struct Case {
    const char* what;
    const char* description;  // set before the save; none for the first case
    Bytes fields;             // the name and the description as the stream holds them
  };
  // In this order: a description once set cannot be taken away.
  const Case cases[] = {
      {"no description", nullptr, ByteBuilder().Text(longest).U32(0).bytes},
      {"an empty description", "", ByteBuilder().Text(longest).Text("").bytes},
      {"a long description", wide.c_str(), ByteBuilder().Text(longest).Text(wide).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HRESULT set = c.description ? folder->GetAt(0)->SetDescription(c.description) : S_OK;
    ASSERT_EQ(set, S_OK);
    auto stream = StreamOf(Bytes{});
    ASSERT_EQ(owner->GetType()->SavePropertyDescs(stream.Get()), S_OK);
    const Bytes written = AllOf(stream.Get());
    const Bytes expected = ByteBuilder().U32(8193).U32(0).U32(3).U32(1).Raw(c.fields).bytes;
    ASSERT_GE(written.size(), expected.size());
    EXPECT_EQ(Hex(Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(expected.size()))),
              Hex(expected));
    auto copy = FreshOwner();
    ASSERT_EQ(copy->LoadPropertyDescs(StreamOf(written).Get()), S_OK);
    IFPropertyDesc* read = copy->Folder()->GetAt(0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read->GetName()), longest);
    if (c.description) {
      ASSERT_NE(read->GetDescription(), nullptr);
      EXPECT_EQ(std::string(read->GetDescription()), c.description);
    } else {
      EXPECT_EQ(read->GetDescription(), nullptr);
    }
    copy->Close();
  }
}

TEST_F(PropertyFolderBinary, CorruptFoldersFailWithTheirMessageAndLeaveTheFolderAsItWas) {
  const Bytes whole = Golden();
  struct Case {
    std::string what;
    Bytes bytes;
    std::string message;  // the second message; the first names the type
  };
  std::vector<Case> cases;
  for (std::size_t n = 0; n < whole.size(); n += (n < 64 ? 1 : 7))
    cases.push_back({"cut at " + std::to_string(n), Bytes(whole.begin(), whole.begin() + n), ""});
  auto patched = [&](std::size_t at, std::uint32_t value) {
    Bytes b = whole;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  cases.push_back({"a static block past the end", patched(4, 0x7FFFFFFF),
                   "The static block of 2147483647 bytes runs past the end of the stream\n"});
  cases.push_back({"a slot count past the end", patched(8, 0xFFFFFFFF),
                   "A slot count of 4294967295 runs past the end of the stream\n"});
  cases.push_back({"a presence word of 2", patched(12, 2), "The presence word of slot 1 is 2, neither 0 nor 1\n"});
  cases.push_back({"a name length past the end", patched(16, 0x10000000),
                   "a property name of 268435456 bytes runs past the end of the stream\n"});
  Bytes noZero = whole;
  noZero[21] = 'x';  // "a\0" becomes "ax"
  cases.push_back({"a name without its zero", noZero, "a property name is not one zero-terminated text\n"});
  const std::size_t treeAt = whole.size() - (32 + 12) - (32 + 4 + 4 + 8 + 4) - (32 + 12);
  cases.push_back({"a member that does not exist", patched(treeAt + 44 + 40, 9),
                   "Folder Group lists member 9, which does not exist\n"});
  cases.push_back({"subfolders past the end", patched(treeAt + 40, 0x01000000),
                   "Folder Root: 16777216 subfolders run past the end of the stream\n"});
  Bytes longName = ByteBuilder().U32(1).U32(0).U32(1).U32(1).Text(std::string(32, 'n')).bytes;
  cases.push_back({"a name of 32 characters", longName, "The name of property 1 has more than 31 characters\n"});
  // A value or status byte past the type's block: every copy of a block would reach beyond it.
  for (const auto& [what, at, value] :
       std::vector<std::tuple<std::string, std::size_t, std::uint32_t>>{{"a value past the block", 34, 0x2A},
                                                                        {"a value offset that wraps", 34, 0xFFFFFFFF},
                                                                        {"a status byte past the block", 38, 0x2C}})
    cases.push_back({what, patched(at, value), "Property a lies outside the 44-byte value block of its type\n"});

  auto targetRecord = AddObject("Target");
  FObjectType* target = Object(targetRecord.Get());
  PropertyFolder* folder = target->Folder();
  ASSERT_EQ(folder->AddProperty(nullptr, "keep", integer.Get(), 0, 0), S_OK);
  const DWORD ownBlock = target->InstanceLayout().blockSize;
  ASSERT_LE(ownBlock, kGoldenBlock);
  target->InstanceLayout().blockSize = kGoldenBlock;
  Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(FAILED(target->LoadPropertyDescs(StreamOf(c.bytes).Get())));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Unable to load the properties of type Target\n");
    if (c.message.empty())
      EXPECT_TRUE(messages[1].rfind("The stream ends inside ", 0) == 0 ||
                  messages[1].find(" past the end of the stream\n") != std::string::npos)
          << messages[1];
    else
      EXPECT_EQ(messages[1], c.message);
    ASSERT_EQ(folder->GetCount(), 1);
    EXPECT_STREQ(folder->GetAt(0)->GetName(), "keep");
    EXPECT_TRUE(folder->RootFolder()->Subfolders().empty());
  }
  // A type id the root does not know stops the load before anything changes.
  Bytes unknownType = whole;
  for (int i = 0; i < 4; ++i) unknownType[16 + 6 + 4 + 24 + i] = static_cast<std::uint8_t>(99 >> (8 * i));
  EXPECT_EQ(target->LoadPropertyDescs(StreamOf(unknownType).Get()), E_FAIL);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unable to find type for property a\n"}));
  EXPECT_STREQ(folder->GetAt(0)->GetName(), "keep");
  target->InstanceLayout().blockSize = ownBlock;
}

// Sizes the folder's values cannot need: every new block of the type, or every copy of the value,
// would take them; and an inline value smaller than its type's, which the type would read past.
TEST_F(PropertyFolderBinary, BlocksOrInlineValuesLargerThanTheValuesNeedAreRefused) {
  auto record = AddObject("Wide");
  FObjectType* wide = Object(record.Get());
  const ValueLayout own = wide->InstanceLayout();
  Bytes widened = Golden();
  widened[30] = 8;  // property a, an Integer of 4 bytes, said to hold 8
  Bytes narrowed = Golden();
  narrowed[30] = 2;  // ... or 2, which its type would read past
  const struct {
    ValueLayout layout;
    const Bytes bytes;
    const char* message;
  } cases[] = {
      {ValueLayout{8, 8, 0x80000064}, Golden(),
       "The type lays out 2147483748-byte value blocks for 24 bytes of values\n"},
      {ValueLayout{3, static_cast<WORD>(kGoldenBlock - 8), kGoldenBlock}, widened,
       "Property a holds 8 bytes; its type's values take 4\n"},
      {ValueLayout{3, static_cast<WORD>(kGoldenBlock - 8), kGoldenBlock}, narrowed,
       "Property a holds 2 bytes; its type's values take 4\n"},
  };
  Messages();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    wide->InstanceLayout() = c.layout;
    EXPECT_EQ(wide->LoadPropertyDescs(StreamOf(c.bytes).Get()), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Unable to load the properties of type Wide\n", c.message}));
    EXPECT_EQ(wide->Folder()->GetCount(), 0);
  }
  wide->InstanceLayout() = own;
}

TEST_F(PropertyFolderBinary, ALinkWhoseBasePropertyIsGoneIsDroppedAndTheLoadGoesOn) {
  // A derived type's folder: one own property, one link standing for base property number 5.
  auto base = AddObject("Base");
  com::ComPtr<IFType> derived;
  ASSERT_EQ(base->GetType()->DeriveType("Derived", 0, Palette(), &derived), S_OK);
  const Bytes bytes = ByteBuilder()
                          .U32(8192)
                          .U32(0)
                          .U32(2)
                          .U32(1)
                          .Text("own")
                          .U32(0)
                          .U32(kPropFlags)
                          .U32(4)
                          .U32(8)
                          .U32(8)
                          .U32(0)
                          .U32(8190)
                          .U32(integerId)
                          .U32(0)
                          .U32(1)
                          .U32(0)
                          .U32(0)
                          .U32(kPropFlags)
                          .U32(4)
                          .U32(12)
                          .U32(9)
                          .U32(0)
                          .U32(8191)
                          .U32(integerId)
                          .U32(5)
                          .Name32("Root")
                          .U32(0)
                          .U32(0)
                          .U32(0)
                          .bytes;
  AsTypeBase(derived.Get())->InstanceLayout().blockSize = 16;  // as its descriptor lays it out
  Messages();
  ASSERT_EQ(derived->LoadPropertyDescs(StreamOf(bytes).Get()), S_OK);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unable to find baseproperty for property #2\n"}));
  PropertyFolder* folder = AsTypeBase(derived.Get())->Folder();
  ASSERT_EQ(folder->GetCount(), 2);
  EXPECT_STREQ(folder->GetAt(0)->GetName(), "own");
  EXPECT_EQ(folder->GetAt(1), nullptr);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// ---- The bounded reader -------------------------------------------------------------------------

ULONGLONG PositionOf(IStream* stream) {
  ULARGE_INTEGER at{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

// The reader reads ahead, yet fields come back in order across its pieces and large fields, and
// the stream stands right after the last field taken once the reader settles or goes; the end
// of the stream is still the end of what it will take.
TEST(StreamReaderTest, FieldsComeInOrderAndTheStreamStandsAfterTheLastOne) {
  Bytes bytes(10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 256);
  auto stream = StreamOf(bytes);
  auto dwordAt = [&](std::size_t at) {
    return static_cast<DWORD>(bytes[at]) | (static_cast<DWORD>(bytes[at + 1]) << 8) |
           (static_cast<DWORD>(bytes[at + 2]) << 16) | (static_cast<DWORD>(bytes[at + 3]) << 24);
  };
  {
    StreamReader r(stream.Get());
    DWORD first = 0;
    ASSERT_EQ(r.Dword(&first, "first"), S_OK);
    EXPECT_EQ(first, dwordAt(0));
    r.Settle();
    EXPECT_EQ(PositionOf(stream.Get()), 4u);
    // Small fields across the end of a piece, a field larger than a piece, then small ones again.
    Bytes small(4090), large(5000);
    ASSERT_EQ(r.Bytes(small.data(), static_cast<ULONG>(small.size()), "small"), S_OK);
    DWORD across = 0;
    ASSERT_EQ(r.Dword(&across, "across"), S_OK);
    ASSERT_EQ(r.Bytes(large.data(), static_cast<ULONG>(large.size()), "large"), S_OK);
    WORD after = 0;
    ASSERT_EQ(r.Word(&after, "after"), S_OK);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), bytes.begin() + 4));
    EXPECT_EQ(across, dwordAt(4094));
    EXPECT_TRUE(std::equal(large.begin(), large.end(), bytes.begin() + 4098));
    EXPECT_EQ(after, static_cast<WORD>(bytes[9098] | (bytes[9099] << 8)));
    EXPECT_EQ(r.Remaining(), 900u);
  }
  EXPECT_EQ(PositionOf(stream.Get()), 9100u) << "the reader gave back what it read ahead";
  StreamReader rest(stream.Get());
  Bytes tail(901);
  EXPECT_EQ(rest.Bytes(tail.data(), 901, "the tail"), STG_E_READFAULT);
  EXPECT_EQ(rest.Failure(), "The stream ends inside the tail\n");
  ASSERT_EQ(rest.Bytes(tail.data(), 900, "the tail"), S_OK);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 900, bytes.begin() + 9100));
  EXPECT_EQ(rest.Remaining(), 0u);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
