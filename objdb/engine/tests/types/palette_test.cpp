// Type palettes: slot ids and their reuse, the limit of 4095 types, ids across the base-library
// chain, the name index against a plain scan, the order of AddTypeEx's refusals, records of every
// kind with the lazy kind 3, deleting types with the running-object scan, and enumeration.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/model_fixture.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"

#include <gtest/gtest.h>

#include <random>

namespace qm::objdb::engine::testing {
namespace {

using Palettes = ModelTest;

DWORD IdOf(IFTypePalette* palette, IFTypeDescRecord* record) {
  DWORD id = 0;
  EXPECT_EQ(palette->DescToId(record, &id), S_OK);
  return id;
}

TEST_F(Palettes, SlotsAreReusedLowestFirst) {
  std::vector<com::ComPtr<IFTypeDescRecord>> records;
  for (const char* name : {"T1", "T2", "T3", "T4", "T5"}) records.push_back(AddObject(name, TRUE));
  for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(IdOf(Palette(), records[i].Get()), i + 1);
  ASSERT_EQ(Palette()->DeleteType(records[1].Get()), S_OK);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Warning: Deleting type T2",
                                                  "Warning: Files that are not currently open may still depend on "
                                                  "this type.",
                                                  "Warning: Such files will be rendered un-openable."}));
  IFTypeDescRecord* gone = nullptr;
  EXPECT_EQ(Palette()->IdToDesc(&gone, 2), E_FAIL);
  auto next = AddObject("T6", TRUE);
  EXPECT_EQ(IdOf(Palette(), next.Get()), 2u);
  EXPECT_EQ(IdOf(Palette(), records[4].Get()), 5u) << "other ids stay";
  // Deleting the last entry cuts the slot array behind the last live one.
  ASSERT_EQ(Palette()->DeleteType(records[4].Get()), S_OK);
  EXPECT_EQ(Palette()->SlotCount(), 4u);
}

TEST_F(Palettes, HoldsAtMost4095Types) {
  for (int i = 1; i <= 4095; ++i) {
    com::ComPtr<IntType> type(new IntType(root.Get()));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(Palette()->AddTypeEx(type.Get(), ("T" + std::to_string(i)).c_str(), 0, nullptr, TRUE), S_OK) << i;
  }
  com::ComPtr<IntType> extra(new IntType(root.Get()));
  ASSERT_EQ(extra->Init(), S_OK);
  EXPECT_EQ(Palette()->AddTypeEx(extra.Get(), "T4096", 0, nullptr, TRUE), E_OUTOFMEMORY);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Cannot have more than 0xFFF types in a palette\n"}));
  EXPECT_TRUE(extra->IsClosed()) << "a refused type is closed";
  com::ComPtr<IFTypeDescRecord> last;
  ASSERT_EQ(Palette()->IdToDesc(&last, 4095), S_OK);
  EXPECT_STREQ(last->GetName(), "T4095");
  // A freed slot takes a type again.
  com::ComPtr<IFTypeDescRecord> t7;
  ASSERT_EQ(Palette()->FindType("t7", &t7), S_OK);
  ASSERT_EQ(Palette()->DeleteType(t7.Get()), S_OK);
  com::ComPtr<IntType> again(new IntType(root.Get()));
  ASSERT_EQ(again->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddTypeEx(again.Get(), "Again", 0, &record, TRUE), S_OK);
  EXPECT_EQ(IdOf(Palette(), record.Get()), 7u);
}

TEST_F(Palettes, IdsAcrossTheBaseLibraryChain) {
  com::ComPtr<TestRoot> library(new TestRoot(2));
  ASSERT_EQ(library->Init(), S_OK);
  com::ComPtr<TestRoot> inner(new TestRoot(3));
  ASSERT_EQ(inner->Init(), S_OK);
  std::vector<com::ComPtr<IFTypeDescRecord>> kept;
  for (int i = 1; i <= 5; ++i) {
    com::ComPtr<FObjectType> type(new FObjectType(library.Get(), 0));
    type->Init();
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(library->Palette()->AddTypeEx(type.Get(), ("L" + std::to_string(i)).c_str(), 0, &record, TRUE), S_OK);
    kept.push_back(record);
  }
  com::ComPtr<FObjectType> deep(new FObjectType(inner.Get(), 0));
  deep->Init();
  com::ComPtr<IFTypeDescRecord> deepRecord;
  ASSERT_EQ(inner->Palette()->AddTypeEx(deep.Get(), "Deep", 0, &deepRecord, TRUE), S_OK);
  Palette()->SetBasePalette(library->Palette());
  library->Palette()->SetBasePalette(inner->Palette());

  struct Case {
    const char* what;
    DWORD id;
    const char* name;  // null: no type
  };
  const Case cases[] = {
      {"slot 5 of the first base library", 4101, "L5"},
      {"slot 1 of the first base library", 4097, "L1"},
      {"slot 1 of the second base library", 8193, "Deep"},
      {"a multiple of 4096", 4096, nullptr},
      {"past the slots of the first base library", 4102, nullptr},
      {"id 0", 0, nullptr},
  };
  for (const Case& c : cases) {
    com::ComPtr<IFTypeDescRecord> record;
    const HRESULT hr = Palette()->IdToDesc(&record, c.id);
    if (c.name) {
      ASSERT_EQ(hr, S_OK) << c.what;
      EXPECT_STREQ(record->GetName(), c.name) << c.what;
      EXPECT_EQ(IdOf(Palette(), record.Get()), c.id) << c.what;
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.what;
      EXPECT_FALSE(record) << c.what;
    }
  }
  // Names are found along the chain; properties may take the chain's types.
  com::ComPtr<IFTypeDescRecord> found;
  ASSERT_EQ(Palette()->FindType("deep", &found), S_OK);
  EXPECT_EQ(found.Get(), deepRecord.Get());
  auto owner = AddObject("Browser");
  EXPECT_EQ(AddProperty(owner.Get(), "Engine", kept[4].Get()), S_OK);
  inner->Close();
  library->Close();
}

TEST_F(Palettes, NameIndexAgreesWithAPlainScan) {
  std::mt19937 random(4095);
  std::vector<std::string> names;
  while (names.size() < 400) {
    std::string name = "T";
    for (int i = 0, n = 1 + static_cast<int>(random() % 10); i < n; ++i)
      name += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789"[random() % 63];
    com::ComPtr<IntType> type(new IntType(root.Get()));
    type->Init();
    if (Palette()->AddTypeEx(type.Get(), name.c_str(), 0, nullptr, TRUE) == S_OK) names.push_back(name);
  }
  Messages();
  for (const std::string& name : names) {
    std::string asked = name;
    for (char& c : asked)
      if (random() % 2)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    com::ComPtr<IFTypeDescRecord> indexed, scanned;
    const HRESULT a = Palette()->FindTypeDesc(asked.c_str(), &indexed);
    const HRESULT b = Palette()->FindTypeDescLinear(asked.c_str(), &scanned);
    EXPECT_EQ(a, S_OK) << asked;
    EXPECT_EQ(a, b) << asked;
    EXPECT_EQ(indexed.Get(), scanned.Get()) << asked;
  }
  EXPECT_TRUE(Palette()->HasNameIndex());
  com::ComPtr<IFTypeDescRecord> none;
  EXPECT_EQ(Palette()->FindTypeDesc("NoSuchType", &none), E_FAIL);
  // An add keeps the index up to date rather than dropping it; names land before, among and after
  // the others ("T..." all).
  for (const char* name : {"Aaa", "Zzz", "Tm_new", "T"}) {
    com::ComPtr<IntType> type(new IntType(root.Get()));
    type->Init();
    ASSERT_EQ(Palette()->AddTypeEx(type.Get(), name, 0, nullptr, TRUE), S_OK) << name;
    EXPECT_TRUE(Palette()->HasNameIndex()) << name;
    names.push_back(name);
  }
  for (const std::string& name : names) {
    com::ComPtr<IFTypeDescRecord> indexed, scanned;
    EXPECT_EQ(Palette()->FindTypeDesc(name.c_str(), &indexed), S_OK) << name;
    EXPECT_EQ(Palette()->FindTypeDescLinear(name.c_str(), &scanned), S_OK) << name;
    EXPECT_EQ(indexed.Get(), scanned.Get()) << name;
  }
  // A rename frees the index; the renamed type is found under its new name only.
  com::ComPtr<IFTypeDescRecord> first;
  ASSERT_EQ(Palette()->FindTypeDesc(names[0].c_str(), &first), S_OK);
  ASSERT_EQ(first->SetName("Renamed"), S_OK);
  EXPECT_FALSE(Palette()->HasNameIndex());
  EXPECT_EQ(Palette()->FindTypeDesc(names[0].c_str(), &none), E_FAIL);
  EXPECT_EQ(Palette()->FindTypeDesc("RENAMED", &none), S_OK);
}

TEST_F(Palettes, AddTypeRefusalsInOrder) {
  auto taken = AddObject("Taken");
  Messages();
  struct Case {
    const char* what;
    const char* name;
    HRESULT result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"an invalid name", "9x", E_INVALIDARG, {"First character should be an alphabet.\n"}},
      {"a used name in another case", "TAKEN", E_INVALIDARG, {"Name TAKEN already in use\n"}},
      {"a reserved word", "END", E_INVALIDARG, {"End is a reserved name\n"}},
      {"the root storage's name", "root", E_INVALIDARG, {"root is a reserved name\n"}},
      {"the palette's storage name", "Types", E_INVALIDARG, {"Types is a reserved name\n"}},
      {"the descriptor table's name", "TYPEDESCRIPTORS", E_INVALIDARG, {"TYPEDESCRIPTORS is a reserved name\n"}},
  };
  for (const Case& c : cases) {
    com::ComPtr<FObjectType> type(new FObjectType(root.Get(), 0));
    type->Init();
    EXPECT_EQ(Palette()->AddType(type.Get(), c.name, nullptr), c.result) << c.what;
    EXPECT_EQ(Messages(), c.messages) << c.what;
    EXPECT_TRUE(type->IsClosed()) << c.what;
  }
  // A type held by a palette is refused and stays as it is there.
  EXPECT_EQ(Palette()->AddType(taken->GetType(), "Twice", nullptr), E_FAIL);
  EXPECT_EQ(
      Messages(),
      (std::vector<std::string>{"Type belongs to a TypePalette already. Cannot add to a palette more than once.\n"}));
  EXPECT_FALSE(AsTypeBase(taken->GetType())->IsClosed());
  EXPECT_NE(FolderOf(taken.Get()), nullptr);
  // A locked document takes no types.
  root->SetRawFlags(root->GetFlags() | OvTypeFlags::Locked);
  com::ComPtr<FObjectType> late(new FObjectType(root.Get(), 0));
  late->Init();
  EXPECT_EQ(Palette()->AddType(late.Get(), "Late", nullptr), E_FAIL);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Cannot add types to system or locked types\n"}));
  root->SetRawFlags(root->GetFlags() & ~OvTypeFlags::Locked);
}

TEST_F(Palettes, AddTypeGivesTheRecordOfItsKindAndAnnounces) {
  CodeSink heard;
  DWORD cookie = 0;
  ASSERT_EQ(Palette()->AdviseHolder()->Advise(0x200000E, 0, &heard, &cookie), S_OK);
  DWORD before = 0;
  root->GetVersion(&before);
  auto integer = AddInt("Integer");
  auto text = AddString("Text");
  auto object = AddObject("Browser");
  struct Case {
    IFTypeDescRecord* record;
    DWORD kind;
  };
  for (const Case& c : {Case{integer.Get(), 4}, Case{text.Get(), 4}, Case{object.Get(), 3}})
    EXPECT_EQ(c.record->GetKind(), c.kind) << c.record->GetName();
  CLSID clsid{};
  integer->GetClassID(&clsid);
  EXPECT_TRUE(IsEqualCLSID(clsid, ClassOfKind(1)));
  EXPECT_EQ(integer->GetType()->GetRoot(), static_cast<IFType*>(root.Get()));
  EXPECT_EQ(integer->GetType()->GetTypeDesc(), integer.Get());
  // Each type stands as a property named after it in the owner's folder.
  PropertyFolder* rootFolder = root->Folder();
  const INT at = rootFolder->FindByName("browser");
  ASSERT_GE(at, 0);
  EXPECT_TRUE(rootFolder->GetAt(at)->GetFlags() & OvPropFlags::TypeProperty);
  DWORD after = 0;
  root->GetVersion(&after);
  EXPECT_GT(after, before);
  EXPECT_EQ(heard.heard.size(), 3u);
  EXPECT_EQ(heard.heard[0], (std::pair<DWORD, DWORD>{0x2000002, 1}));
  EXPECT_EQ(Palette()->AdviseHolder()->Unadvise(cookie), S_OK);
}

TEST_F(Palettes, StoredNameOfAnObjectTypeStaysTaken) {
  auto object = AddObject("Original");
  ASSERT_EQ(object->SetName("Renamed"), S_OK);
  EXPECT_STREQ(object->GetName(), "Renamed");
  EXPECT_STREQ(AsTypeDescRecord(object.Get())->GetStorageName(), "Original");
  com::ComPtr<FObjectType> newcomer(new FObjectType(root.Get(), 0));
  newcomer->Init();
  Messages();
  EXPECT_EQ(Palette()->AddType(newcomer.Get(), "original", nullptr), E_INVALIDARG);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Name original already in use\n"}));
  // Renaming to another entry's name in another case is refused.
  auto integer = AddInt("Integer");
  EXPECT_EQ(integer->SetName("RENAMED"), E_INVALIDARG);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Name RENAMED already in use\n", "Name RENAMED is already in use\n"}));
  EXPECT_EQ(object->SetName("INTEGER"), E_FAIL) << "a kind-3 entry fails plainly";
}

TEST_F(Palettes, DeletingATypeHeldByAProperty) {
  auto integer = AddInt("Integer");
  auto owner = AddObject("Browser");
  ASSERT_EQ(AddProperty(owner.Get(), "Major", integer.Get()), S_OK);
  EXPECT_EQ(integer->CanDelete(), 0);
  EXPECT_EQ(Palette()->CanDeleteType(integer.Get()), 1);
  EXPECT_EQ(Palette()->DeleteType(integer.Get()), E_FAIL);
  EXPECT_TRUE(Messages().empty()) << "refused before the warnings";
  ASSERT_EQ(FolderOf(owner.Get())->DeleteProperty(0), S_OK);
  // The type's own property in the document still holds it; removing that property deletes it.
  PropertyFolder* rootFolder = root->Folder();
  ASSERT_EQ(rootFolder->DeleteProperty(rootFolder->FindByName("Integer")), S_OK);
  com::ComPtr<IFTypeDescRecord> none;
  EXPECT_EQ(Palette()->FindType("Integer", &none), E_FAIL);
}

// A derived type names its base in every file it is written to: the base stays while it exists.
TEST_F(Palettes, ABaseStaysWhileATypeDerivesFromIt) {
  auto base = AddObject("Base", TRUE);
  com::ComPtr<IFType> derived;
  ASSERT_EQ(base->GetType()->DeriveType("Derived", 0, Palette(), &derived), S_OK);
  EXPECT_EQ(Palette()->CanDeleteType(base.Get()), 1);
  EXPECT_EQ(Palette()->DeleteType(base.Get()), E_FAIL);
  com::ComPtr<IFTypeDescRecord> found;
  ASSERT_EQ(Palette()->FindType("Base", &found), S_OK);
  // The derived type's own property in the document holds it; removing that property deletes it.
  derived.Reset();
  PropertyFolder* rootFolder = root->Folder();
  ASSERT_EQ(rootFolder->DeleteProperty(rootFolder->FindByName("Derived")), S_OK);
  ASSERT_EQ(Palette()->FindType("Derived", &found), E_FAIL);
  EXPECT_EQ(Palette()->CanDeleteType(base.Get()), 0);
  EXPECT_EQ(Palette()->DeleteType(base.Get()), S_OK);
  EXPECT_EQ(Palette()->FindType("Base", &found), E_FAIL);
}

// A document in the running object table that holds the type stops its deletion and hears why.
TEST_F(Palettes, RunningDocumentsThatDependOnATypeStopItsDeletion) {
  auto shared = AddObject("Shared", TRUE);
  com::ComPtr<TestRoot> user(new TestRoot(2));
  ASSERT_EQ(user->Init(), S_OK);
  user->Palette()->SetBasePalette(Palette());
  ASSERT_EQ(user->Folder()->AddProperty(nullptr, "Uses", shared.Get(), 0, 0), S_OK);
  com::ComPtr<IRunningObjectTable> table;
  com::ComPtr<IMoniker> moniker;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  ASSERT_EQ(CreateFileMoniker(u"/tmp/user-document.dtl", &moniker), S_OK);
  DWORD registration = 0;
  ASSERT_EQ(table->Register(0, static_cast<IFType*>(user.Get()), moniker.Get(), &registration), S_OK);
  Messages();
  EXPECT_EQ(Palette()->CanDeleteType(shared.Get()), 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"/tmp/user-document.dtl is dependent on Shared"}));
  EXPECT_EQ(Palette()->DeleteType(shared.Get()), E_FAIL);
  Messages();
  table->Revoke(registration);
  EXPECT_EQ(Palette()->CanDeleteType(shared.Get()), 1) << "its property still uses it";
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(user->Folder()->DeleteProperty(user->Folder()->FindByName("Uses")), S_OK);
  EXPECT_EQ(Palette()->CanDeleteType(shared.Get()), 0);
  user->Close();
}

TEST_F(Palettes, EnumeratesSnapshotsAndNames) {
  auto a = AddObject("Alpha", TRUE);
  com::ComPtr<FObjectType> hiddenType(new FObjectType(root.Get(), 0));
  hiddenType->Init();
  com::ComPtr<IFTypeDescRecord> hidden;
  ASSERT_EQ(Palette()->AddPrivateType(hiddenType.Get(), "Private", 0, &hidden), S_OK);
  auto b = AddObject("Beta", TRUE);
  auto names = [&](DWORD flags) {
    com::ComPtr<IUnknown> unknown;
    EXPECT_EQ(Palette()->EnumTypeDescs(flags, &unknown), S_OK);
    auto* e = static_cast<IFEnumTypeDescs*>(static_cast<IFEnumItems*>(unknown.Get()));
    VARIANT all;
    EXPECT_EQ(e->GetNames(&all), S_OK);
    std::vector<std::string> out;
    LONG upper = -1;
    EXPECT_EQ(SafeArrayGetUBound(all.parray, 1, &upper), S_OK);
    for (LONG i = 0; i <= upper; ++i) {
      VARIANT name;
      VariantInit(&name);
      (void)SafeArrayGetElement(all.parray, &i, &name);
      out.push_back(com::Utf16ToUtf8(name.bstrVal));
      VariantClear(&name);
    }
    VariantClear(&all);
    return out;
  };
  EXPECT_EQ(names(0), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(names(1 | 0x8000), (std::vector<std::string>{"Alpha", "Private", "Beta"}));
  com::ComPtr<IFTypeDescRecord> found;
  EXPECT_EQ(Palette()->FindPrivateType("PRIVATE", &found), 1);
  EXPECT_EQ(found.Get(), hidden.Get());
  // A snapshot keeps its entries when the palette changes.
  com::ComPtr<IUnknown> unknown;
  ASSERT_EQ(Palette()->EnumTypeDescs(1, &unknown), S_OK);
  auto* e = static_cast<IFEnumItems*>(unknown.Get());
  ASSERT_EQ(Palette()->DeleteType(a.Get()), S_OK);
  IUnknown* items[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) items[i]->Release();
  EXPECT_EQ(e->Next(0, items, &fetched), E_INVALIDARG);
  EXPECT_EQ(e->Skip(1), S_FALSE);
}

// Records read from a document make their type on first use (kind 3) or when the palette loads.
HRESULT MakeLoadableObjectType(REFCLSID, IFType** out) {
  struct Loadable : FObjectType {
    HRESULT LoadFromStorage(IStorage*) override { return S_OK; }
  };
  auto* type = new Loadable();
  type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

TEST_F(Palettes, KindThreeRecordsMakeTheirTypeOnFirstUse) {
  TypeMaker old = SetTypeMaker(MakeLoadableObjectType);
  com::ComPtr<FTypeDescRecord> record(
      new FTypeDescRecord(Palette(), "Loaded", ClassOfKind(6), OvTypeFlags::Object, 3, "Loaded"));
  ASSERT_EQ(Palette()->PlaceRecord(record.Get(), 3), S_OK);
  EXPECT_EQ(record->IsTypeUnloaded(), 1);
  IFType* type = record->GetType();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(record->IsTypeUnloaded(), 0);
  EXPECT_EQ(type->GetTypeDesc(), static_cast<IFTypeDescRecord*>(record.Get()));
  EXPECT_EQ(type->GetRoot(), static_cast<IFType*>(root.Get()));
  EXPECT_EQ(record->GetType(), type) << "made once";
  // An entry of an older document, neither Inline nor Object, moves into the type data as kind 5.
  com::ComPtr<FTypeDescRecord> older(new FTypeDescRecord(Palette(), "Older", ClassOfKind(1), 0, 3, "Older"));
  EXPECT_EQ(older->GetKind(), 5u);
  // A maker that fails leaves no type and says so.
  SetTypeMaker([](REFCLSID, IFType** out) -> HRESULT {
    *out = nullptr;
    return REGDB_E_CLASSNOTREG;
  });
  com::ComPtr<FTypeDescRecord> missing(
      new FTypeDescRecord(Palette(), "Missing", ClassOfKind(6), OvTypeFlags::Object, 3, "Missing"));
  ASSERT_EQ(Palette()->PlaceRecord(missing.Get(), 4), S_OK);
  Messages();
  EXPECT_EQ(missing->GetType(), nullptr);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"ovCoCreateInstance Failed in TypeDesc for type Missing.\n"}));
  SetTypeMaker(old);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// The palette's data face offers its text on a stream, and says which part of a request it refuses.
TEST_F(Palettes, DataFaceOffersTextOnAStream) {
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(Palette()->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  struct Case {
    const char* what;
    FORMATETC format;
    HRESULT result;
  };
  const Case cases[] = {
      {"text on a stream", {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, S_OK},
      {"another aspect first", {2, nullptr, 4, 0, 1}, DV_E_DVASPECT},
      {"another format", {2, nullptr, DVASPECT_CONTENT, 0, 1}, DV_E_FORMATETC},
      {"another lindex", {CF_TEXT, nullptr, DVASPECT_CONTENT, 0, 1}, DV_E_LINDEX},
      {"another medium", {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, 1}, DV_E_TYMED},
  };
  for (Case c : cases) EXPECT_EQ(data->QueryGetData(&c.format), c.result) << c.what;
  com::ComPtr<IEnumFORMATETC> formats;
  ASSERT_EQ(data->EnumFormatEtc(1, &formats), S_OK);
  FORMATETC got[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(formats->Next(2, got, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0].cfFormat, CF_TEXT);
  EXPECT_EQ(got[0].lindex, -1);
  EXPECT_EQ(got[0].tymed, TYMED_ISTREAM);
  EXPECT_EQ(data->DAdvise(nullptr, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  FORMATETC in{CF_TEXT, nullptr, DVASPECT_CONTENT, 3, TYMED_ISTREAM}, out{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DV_E_LINDEX);
  in.lindex = -1;
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DATA_S_SAMEFORMATETC);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
