// The storage protocol of stored and object types: the type's stream named after it in the storage
// it is given (or, for a type with nested types, in a sub-storage named after it), saving into the
// storage it was loaded from, SaveCompleted moving to a new storage, HandsOffStorage letting go.
#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/persist_fixture.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

// An object type with a palette of nested types.
class NestingType : public FObjectType {
 public:
  explicit NestingType(IFType* root) : FObjectType(root, 0) {}
  HRESULT CreateOwnPalette() override { return CreateTypePalette(this, &ownPalette_, 0); }
};

class StorageProtocol : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage), S_OK);
    integer = AddInt("Integer");
    shape = AddObject("Shape");
    ASSERT_EQ(AddProperty(shape.Get(), "width", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "height", integer.Get()), S_OK);
  }
  // What the type writes into one stream: descriptor, then properties.
  static Bytes Image(IFType* type) {
    auto stream = StreamOf(Bytes{});
    EXPECT_EQ(type->SaveDescriptor(stream.Get()), S_OK);
    EXPECT_EQ(type->SavePropertyDescs(stream.Get()), S_OK);
    return AllOf(stream.Get());
  }
  static Bytes StreamIn(IStorage* s, const char16_t* name) {
    com::ComPtr<IStream> stream;
    if (FAILED(s->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) return {};
    return AllOf(stream.Get());
  }

  com::ComPtr<IStorage> storage;
  com::ComPtr<IFTypeDescRecord> integer, shape;
};

TEST_F(StorageProtocol, SaveLoadSaveAgainMoveAndLetGo) {
  FObjectType* type = Object(shape.Get());
  ASSERT_EQ(type->SaveToStorage(storage.Get(), FALSE), S_OK);
  EXPECT_EQ(Hex(StreamIn(storage.Get(), u"Shape")), Hex(Image(type)));
  EXPECT_EQ(type->Storage(), nullptr);  // saving elsewhere does not move the type

  // A type loaded from the storage reads the same descriptor and properties and keeps the stream.
  com::ComPtr<FObjectType> copy(new FObjectType(root.Get(), 0));
  ASSERT_EQ(copy->Init(), S_OK);
  copy->SetTypeDesc(shape.Get());  // named like the saved type
  ASSERT_EQ(copy->LoadFromStorage(storage.Get()), S_OK);
  EXPECT_EQ(copy->Storage(), storage.Get());
  ASSERT_NE(copy->TypeStream(), nullptr);
  ASSERT_EQ(copy->Folder()->GetCount(), 2);
  EXPECT_STREQ(copy->Folder()->GetAt(1)->GetName(), "height");

  // Saved into the same storage after a property went: the stream is rewritten and cut to size.
  ASSERT_EQ(copy->Folder()->DeleteProperty(1), S_OK);
  ASSERT_EQ(copy->SaveToStorage(nullptr, TRUE), S_OK);
  EXPECT_EQ(copy->StorageState(), 4);
  // (the type holds its stream open exclusively: read it through a clone)
  com::ComPtr<IStream> clone;
  ASSERT_EQ(copy->TypeStream()->GetStream()->Clone(&clone), S_OK);
  EXPECT_EQ(Hex(AllOf(clone.Get())), Hex(Image(copy.Get())));
  clone.Reset();

  // SaveCompleted with another storage moves the type there.
  com::ComPtr<IStorage> other;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &other), S_OK);
  ASSERT_EQ(copy->SaveCompleted(other.Get()), S_OK);
  EXPECT_EQ(copy->StorageState(), 0);
  EXPECT_EQ(copy->Storage(), other.Get());
  ASSERT_EQ(copy->HandsOffStorage(), S_OK);
  EXPECT_EQ(copy->StorageState() & 8, 8);
  EXPECT_EQ(copy->Storage(), nullptr);
  EXPECT_EQ(copy->TypeStream(), nullptr);
  copy->SetTypeDesc(nullptr);
  copy->Close();
}

TEST_F(StorageProtocol, ATypeLoadedFromAMissingStreamFailsAndSaysWhy) {
  com::ComPtr<FObjectType> copy(new FObjectType(root.Get(), 0));
  ASSERT_EQ(copy->Init(), S_OK);
  copy->SetTypeDesc(shape.Get());
  Messages();
  EXPECT_TRUE(FAILED(copy->LoadFromStorage(storage.Get())));
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "Unable to load the descriptor of type Shape\n");
  copy->SetTypeDesc(nullptr);
  copy->Close();
}

TEST_F(StorageProtocol, ATypeWithNestedTypesUsesASubStorageNamedAfterIt) {
  com::ComPtr<NestingType> nesting(new NestingType(root.Get()));
  ASSERT_EQ(nesting->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(nesting.Get(), "Library", &record), S_OK);
  Messages();
  com::ComPtr<IStorage> sub;
  EXPECT_TRUE(FAILED(nesting->OpenTypeStorage(storage.Get(), FALSE, &sub)));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unable to open storage for type: Library\n"}));
  ASSERT_EQ(nesting->OpenTypeStorage(storage.Get(), TRUE, &sub), S_OK);
  ASSERT_NE(sub.Get(), storage.Get());
  sub.Reset();
  com::ComPtr<IStorage> again;
  EXPECT_EQ(storage->OpenStorage(u"Library", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &again), S_OK);
  // A plain object type keeps its stream in the storage it is given.
  com::ComPtr<IStorage> same;
  ASSERT_EQ(Object(shape.Get())->OpenTypeStorage(storage.Get(), TRUE, &same), S_OK);
  EXPECT_EQ(same.Get(), storage.Get());
}

TEST_F(StorageProtocol, ARenamedObjectTypeKeepsItsElementsUnderItsFirstName) {
  FObjectType* type = Object(shape.Get());
  ASSERT_EQ(shape->SetName("Figure"), S_OK);
  ASSERT_EQ(type->SaveToStorage(storage.Get(), FALSE), S_OK);
  EXPECT_EQ(Hex(StreamIn(storage.Get(), u"Shape")), Hex(Image(type)));
  EXPECT_TRUE(StreamIn(storage.Get(), u"Figure").empty());
  // Loading looks under the first name.
  com::ComPtr<FObjectType> copy(new FObjectType(root.Get(), 0));
  ASSERT_EQ(copy->Init(), S_OK);
  copy->SetTypeDesc(shape.Get());
  ASSERT_EQ(copy->LoadFromStorage(storage.Get()), S_OK);
  EXPECT_EQ(copy->Folder()->GetCount(), 2);
  copy->SetTypeDesc(nullptr);
  copy->Close();
  // A storage that has the elements only under the current name is read from there.
  com::ComPtr<IStorage> other;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &other), S_OK);
  {
    const Bytes image = Image(type);
    com::ComPtr<IStream> named;
    ASSERT_EQ(other->CreateStream(u"Figure", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &named), S_OK);
    ASSERT_EQ(named->Write(image.data(), static_cast<ULONG>(image.size()), nullptr), S_OK);
  }
  com::ComPtr<FObjectType> again(new FObjectType(root.Get(), 0));
  ASSERT_EQ(again->Init(), S_OK);
  again->SetTypeDesc(shape.Get());
  ASSERT_EQ(again->LoadFromStorage(other.Get()), S_OK);
  EXPECT_EQ(again->Folder()->GetCount(), 2);
  EXPECT_TRUE(StreamIn(other.Get(), u"Shape").empty()) << "nothing made under the first name";
  again->SetTypeDesc(nullptr);
  again->Close();
}

TEST_F(StorageProtocol, ATypeNeverLoadedIsCopiedElementByElement) {
  // The elements of a kind-3 type: a sub-storage with a stream in it, or a single stream.
  com::ComPtr<IStorage> sub;
  ASSERT_EQ(storage->CreateStorage(u"Nested", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &sub), S_OK);
  {
    com::ComPtr<IStream> inner;
    ASSERT_EQ(sub->CreateStream(u"Nested", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &inner), S_OK);
    ASSERT_EQ(inner->Write("abc", 3, nullptr), S_OK);
    com::ComPtr<IStream> single;
    ASSERT_EQ(storage->CreateStream(u"Single", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &single),
              S_OK);
    ASSERT_EQ(single->Write("wxyz", 4, nullptr), S_OK);
  }
  sub.Reset();
  com::ComPtr<FTypeDescRecord> nested(
      new FTypeDescRecord(Palette(), "Nested", ClassOfKind(6), OvTypeFlags::Object, 3, "Nested"));
  com::ComPtr<FTypeDescRecord> single(
      new FTypeDescRecord(Palette(), "Renamed", ClassOfKind(6), OvTypeFlags::Object, 3, "Single"));
  com::ComPtr<FTypeDescRecord> inline_(
      new FTypeDescRecord(Palette(), "Single", ClassOfKind(6), OvTypeFlags::Object | OvTypeFlags::Inline, 3, "Single"));
  com::ComPtr<IStorage> target;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &target), S_OK);
  ASSERT_EQ(nested->CopyElement(storage.Get(), target.Get()), S_OK);
  ASSERT_EQ(single->CopyElement(storage.Get(), target.Get()), S_OK);
  com::ComPtr<IStorage> copied;
  ASSERT_EQ(target->OpenStorage(u"Nested", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &copied), S_OK);
  EXPECT_EQ(StreamIn(copied.Get(), u"Nested"), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(StreamIn(target.Get(), u"Single"), (Bytes{'w', 'x', 'y', 'z'})) << "under its stored name";
  // An Inline type keeps nothing of its own in the storage.
  com::ComPtr<IStorage> empty;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &empty), S_OK);
  ASSERT_EQ(inline_->CopyElement(storage.Get(), empty.Get()), S_OK);
  EXPECT_TRUE(StreamIn(empty.Get(), u"Single").empty());
}

}  // namespace
}  // namespace qm::objdb::engine::testing
