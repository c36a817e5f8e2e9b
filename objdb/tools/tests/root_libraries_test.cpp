// Attached libraries: codes, library roots, walks that stop at the document, types and values of a
// library coming back with the document that uses them, and OLE values naming other documents.
#include "objdb/tools/tests/root_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

TEST_F(RootTest, LibrariesAttachWithCodesAndComeBackWithTheirDocument) {
  const std::string a = Path("A.dtl"), b = Path("B.dtl");
  {
    com::ComPtr<FRootObjectType> libA = NewDocument();
    AddType(libA.Get(), "Shared");
    ASSERT_EQ(libA->SaveFile(a.c_str(), TRUE), S_OK);
    libA->RevokeFromROT(1);
  }
  {
    com::ComPtr<FRootObjectType> docB = NewDocument();
    sink.messages.clear();
    EXPECT_EQ(docB->SetBaseRoot(Path("A.dtx").c_str()), 11);
    ASSERT_EQ(docB->SetBaseRoot(a.c_str()), S_OK);
    EXPECT_EQ(docB->SetBaseRoot(a.c_str()), 183);
    EXPECT_EQ(sink.messages,
              (std::vector<std::string>{"Could not attach to " + Path("A.dtx") + ", can only attach to .dtl files\n",
                                        "Could not attach to " + a + ", it is already attached\n"}));
    // The library's type is found by name and has an extern id.
    com::ComPtr<IFTypeDescRecord> shared;
    ASSERT_EQ(docB->OwnPalette()->FindType("Shared", &shared), S_OK);
    DWORD id = 0;
    ASSERT_EQ(docB->DescToId(1, &id, shared.Get(), 0), S_OK);
    EXPECT_EQ(id, 0x1001u);
    DWORD again = 0;
    EXPECT_EQ(docB->DescToId(1, &again, shared.Get(), 0), S_OK);
    EXPECT_EQ(again, id);
    com::ComPtr<IUnknown> back;
    ASSERT_EQ(docB->IdToDesc(1, &back, id), S_OK);
    EXPECT_EQ(AsTypeDescRecord(back.Get()), AsTypeDescRecord(shared.Get()));
    EXPECT_EQ(docB->IdToDesc(1, &back, 0x1000), E_FAIL);
    // A property of the library's type makes the document use it.
    ASSERT_EQ(docB->Folder()->AddProperty(nullptr, "Part", shared.Get(), 0, 0), S_OK);
    ASSERT_EQ(docB->SaveFile(b.c_str(), TRUE), S_OK);
    docB->RevokeFromROT(1);
  }
  EXPECT_EQ(LiveRootCount(), live_);
  {
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> docB = Open(b, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(docB->FindAttachedLibrary(a.c_str()), nullptr);
    com::ComPtr<IFPropertyDesc> part;
    ASSERT_EQ(docB->FindProperty(&part, "Part"), S_OK);
    ASSERT_TRUE(part->GetType());
    EXPECT_STREQ(part->GetType()->GetTypeName(), "Shared");
    // A cycle: A attaching B, which already reaches A.
    FRootObjectType* libA = AsRoot(docB->FindAttachedLibrary(a.c_str()));
    ASSERT_NE(libA, nullptr);
    EXPECT_EQ(libA->SetBaseRoot(b.c_str()), 23);
    docB->RevokeFromROT(1);
  }
  EXPECT_EQ(LiveRootCount(), live_);
  // A new document under A's name: B's recorded GUID no longer matches.
  {
    com::ComPtr<FRootObjectType> impostor = NewDocument();
    fs::remove(a);
    ASSERT_EQ(impostor->SaveFile(a.c_str(), TRUE), S_OK);
    impostor->RevokeFromROT(1);
  }
  sink.messages.clear();
  HRESULT hr = S_OK;
  com::ComPtr<FRootObjectType> broken = Open(b, &hr);
  EXPECT_FALSE(SUCCEEDED(hr));
  EXPECT_NE(std::find(sink.messages.begin(), sink.messages.end(), "Incompatible attachment\n"), sink.messages.end());
}

// The names `types` answers for a mask, in order.
std::vector<std::string> TypeNames(IDispatch* doc, std::optional<int> mask) {
  std::vector<com::Variant> args;
  if (mask) args.emplace_back(*mask);
  com::Variant result;
  if (FAILED(CallByName(doc, "types", DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result.Get())) ||
      result.Type() != (VT_ARRAY | VT_VARIANT))
    return {"<no list>"};
  SAFEARRAY* list = result->parray;
  LONG low = 0, high = -1;
  (void)SafeArrayGetLBound(list, 1, &low);
  EXPECT_EQ(SafeArrayGetUBound(list, 1, &high), S_OK);
  std::vector<std::string> names;
  for (LONG i = low; i <= high; ++i) {
    com::Variant name;
    (void)SafeArrayGetElement(list, &i, name.Get());
    std::string text;
    (void)name.ToUtf8(&text);
    names.push_back(text);
  }
  return names;
}

bool Lists(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The library root (its own class id): a root that creates no system types and attaches no
// library; its interfaces, members, files and lifetime are the root's.
TEST_F(RootTest, ALibraryRootHasNoSystemTypesAndAttachesNothing) {
  const std::string base = Path("Base.dtl");
  {
    com::ComPtr<FRootObjectType> library = NewDocument();
    AddType(library.Get(), "Shared");
    ASSERT_EQ(library->SaveFile(base.c_str(), TRUE), S_OK);
    library->RevokeFromROT(1);
  }
  const std::string saved = Path("Lib.dtl");
  {
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_LibraryRootObjType, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    com::ComPtr<IDispatch> doc;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf())), S_OK);
    FRootObjectType* root = AsRoot(doc.Get());
    ASSERT_NE(root, nullptr);
    CLSID clsid{};
    ASSERT_EQ(root->GetClassID(&clsid), S_OK);
    EXPECT_EQ(com::GuidToString(clsid), "{0A2E6C68-BDBD-11CE-B473-CAB837A117FF}");
    com::ComPtr<IPersistFile> file;
    ASSERT_EQ(doc->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf())), S_OK);
    clsid = {};
    ASSERT_EQ(file->GetClassID(&clsid), S_OK);
    EXPECT_EQ(com::GuidToString(clsid), "{0A2E6C68-BDBD-11CE-B473-CAB837A117FF}");

    // "Initialize" asking for the system types makes the storage and no type.
    com::Variant made;
    ASSERT_EQ(CallByName(doc.Get(), "Initialize", DISPATCH_METHOD, {com::Variant(1)}, made.Get()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    EXPECT_FALSE(HasType(root, "Integer"));
    EXPECT_FALSE(HasType(root, "Method"));
    EXPECT_EQ(TypeNames(doc.Get(), std::nullopt), std::vector<std::string>{});

    // Attaching fails with E_FAIL and no message, whatever the name (the root answers 11 for a
    // text file's name, S_OK for a library it can open).
    com::ComPtr<IFRoot> face;
    ASSERT_EQ(doc->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    sink.messages.clear();
    EXPECT_EQ(root->SetBaseRoot(base.c_str()), E_FAIL);
    EXPECT_EQ(root->SetBaseRoot(Path("Base.dtx").c_str()), E_FAIL);
    EXPECT_EQ(face->SetBaseRoot(base.c_str(), 0), E_FAIL);
    com::Variant attached;
    EXPECT_EQ(CallByName(doc.Get(), "AttachLibrary", DISPATCH_METHOD, {com::Variant(base.c_str())}, attached.Get()),
              E_FAIL);
    EXPECT_EQ(sink.messages, std::vector<std::string>{});
    EXPECT_EQ(root->FindAttachedLibrary(nullptr), nullptr);
    EXPECT_FALSE(HasType(root, "Shared"));

    // Its own types are kept and saved as a root's.
    AddType(root, "Part");
    ASSERT_EQ(root->SaveFile(saved.c_str(), TRUE), S_OK);
    root->RevokeFromROT(1);
  }
  // The last reference freed it (the fixture checks the live count); its file opens as a document.
  HRESULT hr = E_FAIL;
  com::ComPtr<FRootObjectType> reopened = Open(saved, &hr);
  ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
  EXPECT_TRUE(HasType(reopened.Get(), "Part"));
  reopened->RevokeFromROT(1);
}

TEST_F(RootTest, TheRootAnswersItsFirstLibraryAndWalksStopAtTheDocument) {
  const std::string a = Path("A.dtl"), c = Path("C.dtl");
  for (const auto& [file, type] : {std::pair{a, "Shared"}, std::pair{c, "Other"}}) {
    com::ComPtr<FRootObjectType> library = NewDocument();
    AddType(library.Get(), type);
    ASSERT_EQ(library->SaveFile(file.c_str(), TRUE), S_OK);
    library->RevokeFromROT(1);
  }
  com::ComPtr<FRootObjectType> doc = NewDocument();
  AddType(doc.Get(), "Mine");
  EXPECT_EQ(doc->GetRoot(), nullptr);  // nothing attached
  ASSERT_EQ(doc->SetBaseRoot(a.c_str()), S_OK);
  ASSERT_EQ(doc->SetBaseRoot(c.c_str()), S_OK);
  IFType* libA = doc->FindAttachedLibrary(a.c_str());
  IFType* libC = doc->FindAttachedLibrary(c.c_str());
  ASSERT_TRUE(libA && libC);
  EXPECT_EQ(doc->GetRoot(), libA);  // the first attached library's root
  EXPECT_EQ(libA->GetRoot(), nullptr);

  // Walks up the roots end at the document: its top type, its write access, its ids.
  com::ComPtr<IFTypeDescRecord> mine, shared;
  ASSERT_EQ(doc->OwnPalette()->FindType("Mine", &mine), S_OK);
  ASSERT_EQ(doc->OwnPalette()->FindType("Shared", &shared), S_OK);
  com::ComPtr<IFType> top;
  ASSERT_EQ(ovobj::ovGetRootType(mine->GetType(), &top), S_OK);
  EXPECT_EQ(top.Get(), static_cast<IFType*>(doc.Get()));
  top.Reset();
  ASSERT_EQ(ovobj::ovGetRootType(doc.Get(), &top), S_OK);
  EXPECT_EQ(top.Get(), static_cast<IFType*>(doc.Get()));
  // A locked library leaves the document's own types changeable.
  const DWORD libraryFlags = libA->GetFlags();
  ASSERT_EQ(libA->SetFlags(libraryFlags | OvTypeFlags::Locked), S_OK);
  ASSERT_NE(libA->GetFlags() & OvTypeFlags::Locked, 0u);
  EXPECT_TRUE(IsTypeWritable(mine->GetType()));
  EXPECT_EQ(doc->OwnPalette()->CanDeleteType(mine.Get()), S_OK);
  EXPECT_EQ(AsTypeBase(mine->GetType())->Folder()->AddProperty(nullptr, "Width", shared.Get(), 0, 0), S_OK);
  libA->SetFlags(libraryFlags);
  // The library's type has an extern id in the document, never one of the library's own ids.
  DWORD id = 0;
  EXPECT_EQ(doc->OwnPalette()->DescToId(shared.Get(), &id), E_INVALIDARG);
  ASSERT_EQ(doc->DescToId(1, &id, shared.Get(), 0), S_OK);
  EXPECT_EQ(id, 0x1001u);
  com::ComPtr<IFTypeDescRecord> none;
  EXPECT_EQ(doc->OwnPalette()->IdToDesc(&none, 0x1001), E_INVALIDARG);

  // `types`: bit 1 the document's own types, bit 2 those of its base library chain (the library
  // GetRoot answers, then that library's), bit 4 those of every attached library in table order.
  com::ComPtr<IDispatch> automation;
  ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(automation.GetAddressOf())), S_OK);
  const auto own = TypeNames(automation.Get(), 1);
  const auto base = TypeNames(automation.Get(), 2);
  const auto libraries = TypeNames(automation.Get(), 4);
  EXPECT_TRUE(Lists(own, "Mine") && Lists(own, "Integer"));
  EXPECT_FALSE(Lists(own, "Shared") || Lists(own, "Other"));
  EXPECT_TRUE(Lists(base, "Shared"));
  EXPECT_FALSE(Lists(base, "Other") || Lists(base, "Mine"));
  EXPECT_FALSE(Lists(libraries, "Mine"));
  ASSERT_TRUE(Lists(libraries, "Shared") && Lists(libraries, "Other"));
  EXPECT_LT(std::find(libraries.begin(), libraries.end(), "Shared"),
            std::find(libraries.begin(), libraries.end(), "Other"));
  EXPECT_EQ(std::count(libraries.begin(), libraries.end(), "Integer"), 2);  // each library has its own
  std::vector<std::string> all = own;
  all.insert(all.end(), base.begin(), base.end());
  all.insert(all.end(), libraries.begin(), libraries.end());
  EXPECT_EQ(TypeNames(automation.Get(), 7), all);
  EXPECT_EQ(TypeNames(automation.Get(), std::nullopt), all);
  std::vector<std::string> ownAndAttached = own;
  ownAndAttached.insert(ownAndAttached.end(), libraries.begin(), libraries.end());
  EXPECT_EQ(TypeNames(automation.Get(), 5), ownAndAttached);
  doc->RevokeFromROT(1);
}

// An OleObject value names a file; its `Object` member opens that document of this engine and hands
// out its root, which answers as any opened document does.
TEST_F(RootTest, AnOleObjectsObjectOpensTheDocumentItsFilenameNames) {
  const std::string linked = Path("linked.dtl");
  {
    com::ComPtr<FRootObjectType> other = NewDocument();
    AddType(other.Get(), "OnlyInLinked");
    ASSERT_EQ(other->SaveFile(linked.c_str(), TRUE), S_OK);
    other->RevokeFromROT(1);
  }
  com::ComPtr<FRootObjectType> doc = NewDocument();
  com::Variant holder = AddHolder(doc.Get());
  ASSERT_EQ(holder.Type(), VT_DISPATCH);
  com::Variant added;
  ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                       {com::Variant("Linked"), com::Variant("OleObject")}, added.Get()),
            S_OK);
  com::Variant value;
  ASSERT_EQ(CallByName(holder->pdispVal, "Linked", DISPATCH_PROPERTYGET, {}, value.Get()), S_OK);
  ASSERT_EQ(value.Type(), VT_DISPATCH);
  com::Variant opened;
  ASSERT_EQ(CallByName(value->pdispVal, "Object", DISPATCH_PROPERTYGET, {}, opened.Get()), S_OK);
  EXPECT_EQ(opened.Type(), VT_DISPATCH);
  EXPECT_EQ(opened->pdispVal, nullptr) << "no file named: no document";

  ASSERT_EQ(CallByName(value->pdispVal, "Filename", DISPATCH_PROPERTYPUT, {com::Variant(linked)}, nullptr), S_OK);
  ASSERT_EQ(CallByName(value->pdispVal, "Object", DISPATCH_PROPERTYGET, {}, opened.Get()), S_OK);
  ASSERT_EQ(opened.Type(), VT_DISPATCH);
  FRootObjectType* other = AsRoot(opened->pdispVal);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(HasType(other, "OnlyInLinked"));
  EXPECT_FALSE(HasType(doc.Get(), "OnlyInLinked"));
  // Asked again, the running document is handed out, not a second copy.
  com::Variant again;
  ASSERT_EQ(CallByName(value->pdispVal, "Object", DISPATCH_PROPERTYGET, {}, again.Get()), S_OK);
  ASSERT_EQ(again.Type(), VT_DISPATCH);
  EXPECT_EQ(AsRoot(again->pdispVal), other);
  // An opened document stays running until it is revoked, as every document opened by name does.
  other->RevokeFromROT(1);
}

// A document with an attached library keeps its own values and its root's record of its types
// through save and reopen in both file forms, and through a second save of the reopened document:
// the library's root has the same name as the document's own root, and the values of the document
// are the document's alone.
TEST_F(RootTest, ADocumentWithALibraryAndNewTypesReopensWithItsValues) {
  const std::string library = Path("L.dtl");
  {
    com::ComPtr<FRootObjectType> shared = NewDocument();
    ASSERT_EQ(shared->SaveFile(library.c_str(), TRUE), S_OK);
    shared->RevokeFromROT(1);
  }
  // The document's root rises by each type it adds; the library's stays at the version it had.
  for (const int added : {1, 2, 3}) {
    for (const char* kind : {"dtl", "dtx"}) {
      const std::string file = Path((std::to_string(added) + "." + kind).c_str());
      SCOPED_TRACE(file);
      ASSERT_NO_FATAL_FAILURE(SaveCountOnLibrary(library, file, added - 1));
      ASSERT_NO_FATAL_FAILURE(ExpectCountThroughTwoSaves(file, [&](FRootObjectType* doc) {
        EXPECT_NE(doc->FindAttachedLibrary(library.c_str()), nullptr);
        for (int i = 1; i < added; ++i) EXPECT_TRUE(HasType(doc, ("Extra" + std::to_string(i)).c_str()));
      }));
    }
  }
}

// A library's type may bear the name of one of the document's own types. Each keeps its own values
// in the document: the document's type reads back what it wrote, whether the library's type is of
// an earlier version (it would refuse the document's values and with them the whole document) or of
// a later one (it would read them as its own and write them back over the document's).
TEST_F(RootTest, ALibraryTypeNamedAsADocumentTypeLeavesTheDocumentsValues) {
  for (const int libraryProperties : {0, 3}) {
    SCOPED_TRACE(libraryProperties);
    const std::string library = Path(("L" + std::to_string(libraryProperties) + ".dtl").c_str());
    {
      com::ComPtr<FRootObjectType> shared = NewDocument();
      com::Variant holder = AddHolder(shared.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      for (int i = 0; i < libraryProperties; ++i) {
        com::Variant made;
        ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                             {com::Variant("Other" + std::to_string(i)), com::Variant("Integer")}, made.Get()),
                  S_OK);
      }
      ASSERT_EQ(shared->SaveFile(library.c_str(), TRUE), S_OK);
      shared->RevokeFromROT(1);
    }
    const std::string file = Path(("D" + std::to_string(libraryProperties) + ".dtl").c_str());
    ASSERT_NO_FATAL_FAILURE(SaveCountOnLibrary(library, file));
    ASSERT_NO_FATAL_FAILURE(ExpectCountThroughTwoSaves(file));
  }
}

// The names of the elements in the instance data storage of a .dtl file, or in the storage `nested`
// inside it.
std::vector<std::string> InstanceDataNames(const std::string& path, const std::string& nested = "") {
  com::ComPtr<IStorage> file, data, inner;
  std::vector<std::string> names;
  if (FAILED(
          StgOpenStorage(com::Utf8ToUtf16(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &file)))
    return {"<no file>"};
  auto list = [](IStorage* storage) {
    std::vector<std::pair<std::string, DWORD>> out;
    com::ComPtr<IEnumSTATSTG> elements;
    if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return out;
    STATSTG stat{};
    while (elements->Next(1, &stat, nullptr) == S_OK) {
      out.emplace_back(com::Utf16ToUtf8(stat.pwcsName ? stat.pwcsName : u""), stat.type);
      CoTaskMemFree(stat.pwcsName);
    }
    return out;
  };
  std::string dataName;
  for (const auto& [name, type] : list(file.Get()))
    if (type == STGTY_STORAGE && name.rfind("InstanceData", 0) == 0) dataName = name;
  if (dataName.empty() || FAILED(file->OpenStorage(com::Utf8ToUtf16(dataName).c_str(), nullptr,
                                                   STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &data)))
    return {"<no instance data>"};
  IStorage* target = data.Get();
  if (!nested.empty()) {
    if (FAILED(data->OpenStorage(com::Utf8ToUtf16(nested).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr,
                                 0, &inner)))
      return {"<no " + nested + ">"};
    target = inner.Get();
  }
  for (const auto& [name, type] : list(target)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Moves the elements of the storage `nested` inside the instance data storage of a .dtl file up
// beside the document's own and removes it: the form in which earlier builds kept a library's
// values in the document.
void FlattenLibraryValues(const std::string& path, const std::string& nestedName) {
  com::ComPtr<IStorage> file, data, nested;
  ASSERT_EQ(
      StgOpenStorage(com::Utf8ToUtf16(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &file),
      S_OK);
  com::ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(file->EnumElements(0, nullptr, 0, &elements), S_OK);
  std::u16string dataName;
  STATSTG stat{};
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    const std::u16string element = stat.pwcsName ? stat.pwcsName : u"";
    CoTaskMemFree(stat.pwcsName);
    if (stat.type == STGTY_STORAGE && element.rfind(u"InstanceData", 0) == 0) dataName = element;
  }
  ASSERT_FALSE(dataName.empty());
  ASSERT_EQ(file->OpenStorage(dataName.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &data),
            S_OK);
  const std::u16string wide = com::Utf8ToUtf16(nestedName);
  ASSERT_EQ(data->OpenStorage(wide.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &nested), S_OK);
  ASSERT_EQ(nested->CopyTo(0, nullptr, nullptr, data.Get()), S_OK);
  nested.Reset();
  ASSERT_EQ(data->DestroyElement(wide.c_str()), S_OK);
  ASSERT_EQ(data->Commit(0), S_OK);
  data.Reset();
  ASSERT_EQ(file->Commit(0), S_OK);
}

// The values a document keeps of a library's type (a root property of that type) come back from
// both file forms, and from a .dtl file in which an earlier build kept them beside the document's
// own values; saved again, that file takes the present form and still reads back.
TEST_F(RootTest, ValuesOfALibrarysTypeComeBackWithTheDocument) {
  const std::string library = Path("L.dtl");
  std::string nestedName;
  {
    com::ComPtr<FRootObjectType> shared = NewDocument();
    AddType(shared.Get(), "Shared");
    com::ComPtr<IDispatch> type = TypeObject(shared.Get(), "Shared");
    ASSERT_TRUE(type);
    com::Variant made;
    ASSERT_EQ(CallByName(type.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("Size"), com::Variant("Integer")},
                         made.Get()),
              S_OK);
    nestedName = shared->InstanceDataName();
    ASSERT_EQ(shared->SaveFile(library.c_str(), TRUE), S_OK);
    shared->RevokeFromROT(1);
  }
  auto part = [](FRootObjectType* doc) {
    com::ComPtr<IDispatch> automation;
    EXPECT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(automation.GetAddressOf())), S_OK);
    com::Variant value;
    EXPECT_EQ(CallByName(automation.Get(), "Part", DISPATCH_PROPERTYGET, {}, value.Get()), S_OK);
    return value;
  };
  struct Case {
    const char* file;
    bool earlier;
  };
  for (const Case& c : {Case{"D.dtl", false}, Case{"D.dtx", false}, Case{"E.dtl", true}}) {
    SCOPED_TRACE(c.file);
    const std::string file = Path(c.file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      ASSERT_EQ(doc->SetBaseRoot(library.c_str()), S_OK);
      com::ComPtr<IFTypeDescRecord> shared;
      ASSERT_EQ(doc->OwnPalette()->FindType("Shared", &shared), S_OK);
      ASSERT_EQ(doc->Folder()->AddProperty(nullptr, "Part", shared.Get(), 0, 0), S_OK);
      com::Variant value = part(doc.Get());
      ASSERT_EQ(value.Type(), VT_DISPATCH);
      ASSERT_EQ(CallByName(value->pdispVal, "Size", DISPATCH_PROPERTYPUT, {com::Variant(5)}, nullptr), S_OK);
      ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (c.earlier) FlattenLibraryValues(file, nestedName);
    for (const int expected : {5, 6}) {
      sink.messages.clear();
      HRESULT hr = E_FAIL;
      com::ComPtr<FRootObjectType> doc = Open(file, &hr);
      ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
      com::Variant value = part(doc.Get());
      ASSERT_EQ(value.Type(), VT_DISPATCH);
      com::Variant size;
      ASSERT_EQ(CallByName(value->pdispVal, "Size", DISPATCH_PROPERTYGET, {}, size.Get()), S_OK);
      ASSERT_EQ(size.Type(), VT_I4);
      EXPECT_EQ(size->lVal, expected);
      ASSERT_EQ(CallByName(value->pdispVal, "Size", DISPATCH_PROPERTYPUT, {com::Variant(6)}, nullptr), S_OK);
      ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    // The library's values are under its instance data name; an earlier copy beside the
    // document's own is gone.
    if (std::string(c.file).ends_with(".dtl")) {
      const std::vector<std::string> top = InstanceDataNames(file);
      EXPECT_TRUE(Lists(top, nestedName.c_str())) << ::testing::PrintToString(top);
      EXPECT_FALSE(Lists(top, "Shared")) << ::testing::PrintToString(top);
      EXPECT_EQ(InstanceDataNames(file, nestedName), std::vector<std::string>{"Shared"});
    }
  }
}

// Values written by a later version of their type refuse the document with the messages, the file
// stays as it was, and the library the open opened for the document does not stay running.
TEST_F(RootTest, ValuesOfALaterTypeVersionRefuseTheDocument) {
  const std::string library = Path("L.dtl"), file = Path("D.dtl");
  {
    com::ComPtr<FRootObjectType> shared = NewDocument();
    ASSERT_EQ(shared->SaveFile(library.c_str(), TRUE), S_OK);
    shared->RevokeFromROT(1);
  }
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    ASSERT_EQ(doc->SetBaseRoot(library.c_str()), S_OK);
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  tools::testing::EditStream(file, tools::testing::StorageBeginningWith(file, u"InstanceData"), u"Holder",
                             [](std::string* bytes) {
                               ASSERT_GE(bytes->size(), 4u);
                               (*bytes)[2] = 0x7F;  // version 0x7F....
                             });
  const std::string before = ReadAll(file);
  sink.messages.clear();
  HRESULT hr = S_OK;
  com::ComPtr<FRootObjectType> doc = Open(file, &hr);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(doc);
  ASSERT_GE(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0], "Unable to load the instances of type Holder\n");
  EXPECT_EQ(sink.messages[1].rfind("The instances were saved by a later version of the type (0x7f", 0), 0u)
      << sink.messages[1];
  EXPECT_EQ(ReadAll(file), before);
  // The library the open opened went with it (the fixture checks that nothing stays alive); one
  // that was running before stays running.
  HRESULT opened = E_FAIL;
  com::ComPtr<FRootObjectType> running = Open(library, &opened);
  ASSERT_EQ(opened, S_OK);
  EXPECT_FALSE(Open(file));
  com::ComPtr<FRootObjectType> again = Open(library);
  EXPECT_EQ(again.Get(), running.Get());
  running->RevokeFromROT(1);
}

}  // namespace
}  // namespace qm::objdb::engine
