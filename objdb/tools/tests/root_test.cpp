// Root documents in one process: file kinds, the running object table, read-only files, saving
// under the name of a running document, the document's lifetime, the root's members and damaged
// files.
#include "objdb/tools/tests/root_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

TEST_F(RootTest, FileKindsFollowTheExtension) {
  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {
      {"a.DTX", FileKind::Text},     {"a.Dsx", FileKind::Text},
      {"a.DTL", FileKind::Storage},  {"a.bdf", FileKind::Storage},
      {"a.dat", FileKind::Storage},  {"a.abx", FileKind::Text},
      {"a.ABX", FileKind::Storage},  {"a.tlb", FileKind::TypeLibrary},
      {"readme", FileKind::None},    {"c:\\old.dir\\file", FileKind::Storage},
      {"intmp.dtx", FileKind::Text}, {"intdata.dtl", FileKind::Storage},
  };
  for (const auto& c : cases) EXPECT_EQ(FileKindOf(c.name), c.kind) << c.name;
}

TEST_F(RootTest, APicturesDefaultValueComesBackFromText) {
  // A picture type writes its id's integer text as the default value line; that line must read back.
  std::ofstream(Path("picture.dtx"), std::ios::binary)
      << "Begin Type Logo using {8FFAC1A6-61D6-11D0-AE2E-000000000000} Inline\r\n"
         "\tDefault Value = 26\r\n"
         "End Type Logo\r\n\r\n";
  for (const char* name : {"picture.dtx", "again.dtx"}) {
    SCOPED_TRACE(name);
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(Path(name), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(doc);
    com::ComPtr<IFTypeDescRecord> logo;
    ASSERT_EQ(doc->OwnPalette()->FindType("Logo", &logo), S_OK);
    auto* type = AsTypeBase(logo->GetType());
    ASSERT_NE(type, nullptr);
    OvStackItem item{logo.Get(), type->DefaultValueWord(), -1, 0, 0};
    std::string text;
    EXPECT_EQ(type->ValueToString(type->OwnStack(), &item, &text, 0), S_OK);
    EXPECT_EQ(text, "26");
    if (std::string(name) == "picture.dtx") {
      EXPECT_EQ(doc->SaveFile(Path("again.dtx").c_str(), FALSE), S_OK);
    }
    doc->Close();
  }
}

TEST_F(RootTest, AFileTypeOfAnotherKindUnderAnOleObjectSavesAndReadsBack) {
  // A text may make "File" a type of another kind; the OLE object's Filename property and the
  // document's own File property then hold that kind's values, which a save must write so that
  // they read back: the Any kind's stored 4-byte type id, an enumeration's element name, and an
  // enumeration value that names no element (the document's own File value, made before the
  // type's elements were read), which is written empty and read back as no change.
  const std::string ole =
      "Begin Type OleType using {8EE981A5-BDBD-11D0-AE2E-000000000000} Hidden,System,OLE\r\n"
      "\tDefault Value = \r\n"
      "End Type OleType\r\n\r\n"
      "Begin Type OleObject using {8EE981A6-BDBD-11D0-AE2E-000000000000} Object,Parameter,Locked,System,OLE\r\n"
      "\tBegin Property Filename of type File Public,System,Flagged \r\n"
      "\tEnd Property Filename\r\n"
      "\tBegin Property Object of type OleType Public,System,Flagged \r\n"
      "\tEnd Property Object\r\n"
      "End Type OleObject\r\n\r\n"
      "Begin Property File of type File System,Flagged,TypeProperty \r\n"
      "End Property File\r\n\r\n"
      "Begin Property OleObject of type OleObject System,Flagged,TypeProperty \r\n"
      "\tBegin parameters\r\n"
      "\tEnd parameters\r\n"
      "End Property OleObject\r\n\r\n";
  const struct {
    const char* kind;
    std::string fileType;
    const char* written;  // a line the first save must hold
  } cases[] = {
      {"Any",
       "Begin Type File using {0A2E6C77-BDBD-11CE-B473-CAB837A117FF} System\r\n"
       "\tDefault Value = unknown\r\n"
       "End Type File\r\n\r\n",
       "\tBegin Property Filename of type File Public,Inline,System,Flagged \r\n"},
      {"static enumeration",
       "Begin Type File using {8FFAC1A8-61D6-11D0-AE2E-000000000000} System\r\n"
       "\tSize of Static Enumerator list = 1\r\n"
       "\t1 One\r\n"
       "\tDefault Value = One\r\n"
       "End Type File\r\n\r\n",
       "\t\tFilename = One\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::ofstream(Path("kind.dtx"), std::ios::binary) << c.fileType << ole;
    std::string texts[2];
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      HRESULT hr = S_OK;
      com::ComPtr<FRootObjectType> doc = Open(Path(round == 0 ? "kind.dtx" : "again.dtx"), &hr);
      ASSERT_EQ(hr, S_OK);
      ASSERT_TRUE(HasType(doc.Get(), "OleObject"));
      ASSERT_EQ(doc->SaveFile(Path(round == 0 ? "again.dtx" : "third.dtx").c_str(), FALSE), S_OK);
      doc->RevokeFromROT(1);
      texts[round] = ReadAll(Path(round == 0 ? "again.dtx" : "third.dtx"));
    }
    EXPECT_NE(texts[0].find(c.written), std::string::npos);
    EXPECT_EQ(texts[1], texts[0]);
  }
}

TEST_F(RootTest, RunningDocumentIsFoundAgainUntilRevoked) {
  const std::string name = Path("a.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    AddType(doc.Get(), "Shape");
    ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
    EXPECT_TRUE(doc->IsRegistered());
    EXPECT_STREQ(doc->GetDisplayName(), name.c_str());
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> again = Open(name, &hr);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(again.Get(), doc.Get());
    EXPECT_EQ(doc->RevokeFromROT(1), S_OK);
    EXPECT_EQ(doc->RevokeFromROT(1), S_FALSE);
  }
  // Revoked and released: the document is gone, a new open makes a new one from the file.
  EXPECT_EQ(LiveRootCount(), live_);
  HRESULT hr = E_FAIL;
  com::ComPtr<FRootObjectType> reopened = Open(name, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(HasType(reopened.Get(), "Shape"));
  EXPECT_EQ(reopened->RevokeFromROT(1), S_OK);
}

TEST_F(RootTest, SavingUnderTheNameOfARunningDocumentIsRefused) {
  const std::string name = Path("a.dtl");
  com::ComPtr<FRootObjectType> first = NewDocument();
  ASSERT_EQ(first->SaveFile(name.c_str(), TRUE), S_OK);
  const std::string before = ReadAll(name);
  com::ComPtr<FRootObjectType> second = NewDocument();
  AddType(second.Get(), "Other");
  sink.messages.clear();
  EXPECT_EQ(second->SaveFile(name.c_str(), TRUE), E_FAIL);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Cannot save to " + name +
                                                    " because it is already registered as a running object\n"});
  EXPECT_EQ(ReadAll(name), before);
  // Its own name never counts as another document's.
  EXPECT_EQ(first->SaveFile(name.c_str(), TRUE), S_OK);
  first->RevokeFromROT(1);
}

TEST_F(RootTest, SaveFailuresAndCopies) {
  com::ComPtr<FRootObjectType> doc = NewDocument();
  EXPECT_EQ(doc->SaveFile(nullptr, TRUE), E_FAIL);  // a new document has no name to save to
  sink.messages.clear();
  EXPECT_EQ(doc->SaveFile(Path("readme").c_str(), TRUE), E_FAIL);
  EXPECT_EQ(doc->SaveFile(Path("a.tlb").c_str(), TRUE), E_FAIL);
  EXPECT_EQ(sink.messages, (std::vector<std::string>{"Unknown file extension\n", "Save as TLB failed\n"}));
  EXPECT_FALSE(fs::exists(Path("readme")));
  // A copy leaves the name and the registration as they were.
  ASSERT_EQ(doc->SaveFile(Path("copy.dtx").c_str(), FALSE), S_OK);
  EXPECT_TRUE(fs::exists(Path("copy.dtx")));
  EXPECT_STREQ(doc->GetDisplayName(), "Untitled");
  EXPECT_FALSE(doc->IsRegistered());
}

TEST_F(RootTest, ReadOnlyFileOpensForReadingAndRefusesSaves) {
  const std::string name = Path("ro.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    AddType(doc.Get(), "Shape");
    ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  const std::string before = ReadAll(name);
  HRESULT hr = E_FAIL;
  com::ComPtr<FRootObjectType> doc = Open(name, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(HasType(doc.Get(), "Shape"));
  EXPECT_EQ(doc->SaveFile(nullptr, TRUE), E_FAIL);
  EXPECT_EQ(ReadAll(name), before);
  doc->RevokeFromROT(1);
}

TEST_F(RootTest, MissingFileFailsWithItsError) {
  com::ComPtr<IFType> type;
  ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
  EXPECT_EQ(AsRoot(type.Get())->LoadFile(Path("missing.dtl").c_str()), STG_E_FILENOTFOUND);
  sink.messages.clear();
  com::ComPtr<IFType> other;
  ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(other.GetAddressOf())), S_OK);
  EXPECT_EQ(AsRoot(other.Get())->LoadFile(Path("noextension").c_str()), E_FAIL);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Cannot load this file format\n"});
}

TEST_F(RootTest, AFileHeldByAnotherProcessFailsApartFromAMissingOne) {
  const std::string name = Path("held.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  // Another process holds the file open with an exclusive lock until it is ended.
  FILE* holder = ::popen(("/usr/bin/python3 -c \"import fcntl,os,sys,time\n"
                          "f = open(sys.argv[1], 'rb+')\n"
                          "fcntl.flock(f, fcntl.LOCK_EX)\n"
                          "print(os.getpid(), flush=True)\n"
                          "time.sleep(60)\" '" +
                          name + "'")
                             .c_str(),
                         "r");
  ASSERT_NE(holder, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  const pid_t pid = static_cast<pid_t>(std::atoi(line));
  ASSERT_GT(pid, 0);
  HRESULT held = S_OK;
  com::ComPtr<FRootObjectType> doc = Open(name, &held);
  ::kill(pid, SIGTERM);
  ::pclose(holder);
  EXPECT_FALSE(doc);
  EXPECT_EQ(held, STG_E_SHAREVIOLATION);
  HRESULT missing = S_OK;
  EXPECT_FALSE(Open(Path("missing.dtl"), &missing));
  EXPECT_EQ(missing, STG_E_FILENOTFOUND);
  // Once the other process has let go, the file opens.
  HRESULT again = E_FAIL;
  com::ComPtr<FRootObjectType> reopened = Open(name, &again);
  EXPECT_EQ(again, S_OK);
  if (reopened) reopened->RevokeFromROT(1);
}

TEST_F(RootTest, ReleasingTheLastReferenceFreesTheDocument) {
  const LONG before = LiveRootCount();
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();  // given a storage: the root's parts hold it too
    AddType(doc.Get(), "Shape");
    EXPECT_EQ(LiveRootCount(), before + 1);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live document keeps the library";
  }
  EXPECT_EQ(LiveRootCount(), before);
  if (before == 0) {
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
  {
    com::ComPtr<IFType> bare;  // never given a storage
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(bare.GetAddressOf())), S_OK);
    EXPECT_EQ(bare->Close(), S_OK);
    EXPECT_EQ(bare->Close(), S_OK);  // a second close is harmless
  }
  EXPECT_EQ(LiveRootCount(), before);
}

TEST_F(RootTest, RootMembersByName) {
  com::ComPtr<IDispatch> doc;
  ASSERT_EQ(CreateRootObject(nullptr, IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf())), S_OK);
  auto id = [&](const char16_t* name) {
    std::u16string text = name;
    LPOLESTR names[] = {text.data()};
    DISPID found = 0;
    const HRESULT hr = doc->GetIDsOfNames(IID_NULL, names, 1, 0, &found);
    return SUCCEEDED(hr) ? found : static_cast<DISPID>(hr);
  };
  EXPECT_EQ(id(u"SAVE"), 0x5FFE);
  EXPECT_EQ(id(u"initialize"), 0x5FFD);
  VARIANT arg;
  arg.vt = VT_I2;
  arg.iVal = 1;
  DISPPARAMS one{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(doc->Invoke(0x5FFD, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), S_OK);
  // With the root instance the instance members answer too.
  EXPECT_EQ(id(u"close"), 0x5FFF);
  EXPECT_EQ(id(u"Name"), 0x7FFD);
  EXPECT_EQ(id(u"NoSuchMember"), DISP_E_UNKNOWNNAME);
  FRootObjectType* root = AsRoot(doc.Get());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(HasType(root, "Integer"));
  EXPECT_TRUE(HasType(root, "OleObject"));
  // "save" of a document never saved: the result value says it failed.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(&result);
  EXPECT_EQ(doc->Invoke(0x5FFE, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  // "AttachLibrary" without exactly one string argument.
  EXPECT_EQ(doc->Invoke(0x5FFB, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(doc->Invoke(0x5FFF, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
}

// The root member table: each name, in any case, gives its DISPID, before the document has a root
// instance and after.
TEST_F(RootTest, TheRootMembersAnswerTheirIdsInAnyCase) {
  const struct {
    const char16_t* name;
    DISPID id;
  } members[] = {
      {u"CLOSE", 0x5FFF},          {u"Save", 0x5FFE},          {u"initialize", 0x5FFD},
      {u"INITIALIZEFROM", 0x5FFC}, {u"attachlibrary", 0x5FFB}, {u"revokefromrot", 0x5FFA},
  };
  com::ComPtr<IDispatch> doc;
  ASSERT_EQ(CreateRootObject(nullptr, IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf())), S_OK);
  for (const bool withInstance : {false, true}) {
    if (withInstance) {
      ASSERT_EQ(CallByName(doc.Get(), "Initialize", DISPATCH_METHOD, {com::Variant(0)}, nullptr), S_OK);
    }
    for (const auto& member : members) {
      std::u16string text = member.name;
      LPOLESTR names[] = {text.data()};
      DISPID found = 0;
      EXPECT_EQ(doc->GetIDsOfNames(IID_NULL, names, 1, 0, &found), S_OK);
      EXPECT_EQ(found, member.id) << withInstance;
    }
  }
  EXPECT_EQ(CallByName(doc.Get(), "close", DISPATCH_METHOD, {}, nullptr), S_OK);
}

// A type is derived into a palette whose document knows the base: a type of an attached library
// derives into the document (it has an extern id there), and the base link survives save and
// reopen in both file forms, also when the base was set later (as the type sheet does). A
// document's root type has no record, so no palette knows it and deriving from it is refused,
// whether the palette is the document's own or its first library's.
TEST_F(RootTest, DerivingNeedsABaseTheTargetDocumentKnows) {
  const std::string library = Path("L.dtl");
  {
    com::ComPtr<FRootObjectType> shared = NewDocument();
    AddType(shared.Get(), "Shared");
    ASSERT_EQ(shared->SaveFile(library.c_str(), TRUE), S_OK);
    shared->RevokeFromROT(1);
  }
  for (const bool derive : {true, false}) {
    const std::string files[] = {Path(derive ? "D.dtl" : "B.dtl"), Path(derive ? "D.dtx" : "B.dtx")};
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      ASSERT_EQ(doc->SetBaseRoot(library.c_str()), S_OK);
      IFType* lib = doc->GetRoot();
      ASSERT_NE(lib, nullptr);
      com::ComPtr<IFTypePalette> libraryTypes;
      ASSERT_EQ(lib->GetCollection(1, reinterpret_cast<IUnknown**>(libraryTypes.GetAddressOf()), 0, 0), S_OK);
      com::ComPtr<IFTypeDescRecord> base;
      ASSERT_EQ(doc->OwnPalette()->FindType("Shared", &base), S_OK);

      IFType* made = nullptr;
      if (derive) {
        ASSERT_EQ(base->GetType()->DeriveType("SharedPlus", OvTypeFlags::Public, doc->OwnPalette(), &made), S_OK);
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->IsDerivedFrom(base->GetType()));
        made->Release();
      } else {
        AddType(doc.Get(), "SharedPlus");
        com::ComPtr<IFTypeDescRecord> plus;
        ASSERT_EQ(doc->OwnPalette()->FindTypeDesc("SharedPlus", &plus), S_OK);
        ASSERT_EQ(plus->GetType()->SetBaseType(base.Get()), S_OK);
      }
      for (IFTypePalette* target : {doc->OwnPalette(), libraryTypes.Get()}) {
        sink.messages.clear();
        made = reinterpret_cast<IFType*>(1);
        EXPECT_EQ(doc->DeriveType("FromRoot", OvTypeFlags::Public, target, &made), E_FAIL);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(sink.messages, std::vector<std::string>{
                                     "Error: Derived type does not have access to base type from specified palette\n"});
        com::ComPtr<IFTypeDescRecord> stray;
        EXPECT_NE(target->FindTypeDesc("FromRoot", &stray), S_OK);
      }
      com::ComPtr<IFTypeDescRecord> stray;
      EXPECT_NE(libraryTypes->FindTypeDesc("SharedPlus", &stray), S_OK) << "the library got nothing";
      for (const std::string& file : files) ASSERT_EQ(doc->SaveFile(file.c_str(), FALSE), S_OK);
    }
    for (const std::string& file : files) {
      sink.messages.clear();
      com::ComPtr<FRootObjectType> again = Open(file);
      ASSERT_TRUE(again) << file << ::testing::PrintToString(sink.messages);
      com::ComPtr<IFTypeDescRecord> plus, base, own;
      ASSERT_EQ(again->OwnPalette()->FindTypeDesc("SharedPlus", &plus), S_OK) << file;
      ASSERT_EQ(again->OwnPalette()->FindType("Shared", &base), S_OK) << file;
      EXPECT_TRUE(plus->GetType()->IsDerivedFrom(base->GetType())) << file;
      EXPECT_NE(again->OwnPalette()->FindTypeDesc("Shared", &own), S_OK) << "still the library's own type";
      again->RevokeFromROT(1);
    }
  }
}

TEST_F(RootTest, ExternIdsOutOfRangeFailTheOpen) {
  const std::string a = Path("A.dtl"), b = Path("B.dtl");
  {
    com::ComPtr<FRootObjectType> libA = NewDocument();
    AddType(libA.Get(), "Shared");
    ASSERT_EQ(libA->SaveFile(a.c_str(), TRUE), S_OK);
    libA->RevokeFromROT(1);
  }
  {
    com::ComPtr<FRootObjectType> docB = NewDocument();
    ASSERT_EQ(docB->SetBaseRoot(a.c_str()), S_OK);
    com::ComPtr<IFTypeDescRecord> shared;
    ASSERT_EQ(docB->OwnPalette()->FindType("Shared", &shared), S_OK);
    ASSERT_EQ(docB->Folder()->AddProperty(nullptr, "Part", shared.Get(), 0, 0), S_OK);
    ASSERT_EQ(docB->SaveFile(b.c_str(), TRUE), S_OK);
    docB->RevokeFromROT(1);
  }
  // The extern list: a count, then per extern id the library slot (high word) and the type's id
  // in that library (low word). Damaged: a slot no library fills, and a list too short for the
  // property's type id 0x1001.
  const struct {
    const char* name;
    std::function<void(std::string*)> edit;
    const char* message;
  } cases[] = {
      {"slot.dtl",
       [](std::string* bytes) {
         ASSERT_GE(bytes->size(), 8u);
         const DWORD ref = (7u << 16) | 1u;
         std::memcpy(bytes->data() + 4, &ref, 4);
       },
       "Extern reference 1 names library slot 7, which is not attached\n"},
      {"short.dtl", [](std::string* bytes) { *bytes = std::string(4, '\0'); },
       "Unable to find type for property Part\n"},
      {"count.dtl",
       [](std::string* bytes) {
         const DWORD huge = 0x10000000;
         std::memcpy(bytes->data(), &huge, 4);
       },
       "The extern reference count 268435456 is more than the stream holds\n"},
  };
  for (const auto& c : cases) {
    const std::string path = Path(c.name);
    fs::copy_file(b, path);
    tools::testing::EditStream(path, tools::testing::StorageBeginningWith(path, u"Externs_"), u"Externs", c.edit);
    const std::string before = ReadAll(path);
    sink.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    EXPECT_TRUE(FAILED(hr)) << c.name;
    EXPECT_FALSE(doc) << c.name;
    EXPECT_EQ(ReadAll(path), before) << c.name;
    EXPECT_NE(std::find(sink.messages.begin(), sink.messages.end(), c.message), sink.messages.end()) << c.name;
  }
  // The library stays usable and the undamaged file opens.
  HRESULT hr = E_FAIL;
  com::ComPtr<FRootObjectType> good = Open(b, &hr);
  ASSERT_EQ(hr, S_OK);
  good->RevokeFromROT(1);
}

// Hostile text files made from the reviewed definitions document: counts beyond what follows,
// broken nesting, a cut file. Each open fails with its message and leaves the file as it was; the
// lines the reader does not rely on (the element type's comment line, an element's number) leave
// the rows readable.
TEST_F(RootTest, HostileTextFilesFailCleanly) {
  const std::string good = ReadAll(fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden/definitions.dtx");
  ASSERT_FALSE(good.empty());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string deep = "\t\tBegin [1]\r\n";
  for (int i = 0; i < 5000; ++i) deep += "Begin X\r\n";
  const struct {
    const char* name;
    std::string text;
    bool opens;
  } cases[] = {
      {"huge-count.dtx", replaced("Number of elements = 2", "Number of elements = 99999999"), false},
      {"negative-count.dtx", replaced("Number of elements = 2", "Number of elements = -1"), false},
      {"fewer-count.dtx", replaced("Number of elements = 2", "Number of elements = 1"), false},
      {"enum-count.dtx", replaced("Size of Static Enumerator list = 3", "Size of Static Enumerator list = 1000000"),
       false},
      {"unbalanced.dtx", replaced("\t\tEnd [1]\r\n", ""), false},
      {"deep.dtx", replaced("\t\tBegin [1]\r\n", deep), false},
      {"nested-type.dtx",
       replaced("End Type Filters",
                "Begin Type Filters using {0A2E6C76-BDBD-11CE-B473-CAB837A117FF} Object,Parameter\r\nEnd Type "
                "Filters\r\nEnd Type Filters"),
       false},
      {"cut.dtx", good.substr(0, good.size() / 2), false},
      {"element-number.dtx", replaced("Begin [2]", "Begin [7]"), true},
      {"element-comment.dtx", replaced("elements of type Filters", "elements of type Missing"), true},
  };
  for (const auto& c : cases) {
    const std::string path = Path(c.name);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.text;
    }
    sink.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    EXPECT_EQ(ReadAll(path), c.text) << c.name;
    if (!c.opens) {
      EXPECT_TRUE(FAILED(hr)) << c.name;
      EXPECT_FALSE(doc) << c.name;
      EXPECT_FALSE(sink.messages.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(doc) << c.name;
    com::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf())), S_OK);
    com::Variant rows, values;
    ASSERT_EQ(com::CallMethod(dispatch.Get(), "FiltersArray", {}, &rows), S_OK) << c.name;
    ASSERT_EQ(rows.Type(), VT_DISPATCH) << c.name;
    ASSERT_EQ(com::CallMethod(rows->pdispVal, "valuearray", {}, &values), S_OK) << c.name;
    EXPECT_EQ(tools::VariantText(*values.Get()),
              "((Browser, *MSIE*, IE, 7, 1234, 0, ), (Platform, *Win*, Windows, 1, 9, 2, HTTP_USER_AGENT))")
        << c.name;
    doc->RevokeFromROT(1);
  }
}

TEST_F(RootTest, DamagedFilesFailAndStayAsTheyWere) {
  const std::string good = Path("good.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    AddType(doc.Get(), "Shape");
    ASSERT_EQ(doc->SaveFile(good.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  // Damaged copies made through the storage interfaces: the root descriptor's stream cut short, an
  // attached library count far beyond the stream, a name length out of range.
  auto damage = [&](const char* name, const std::function<void(std::string*)>& edit) {
    const std::string path = Path(name);
    fs::copy_file(good, path);
    tools::testing::EditRootStream(path, edit);
    return path;
  };
  // GUID (16), name length and name, name length and name, reserved, slot count.
  auto slotCountAt = [](const std::string& bytes) {
    DWORD first = 0, second = 0;
    std::memcpy(&first, bytes.data() + 16, 4);
    std::memcpy(&second, bytes.data() + 20 + first, 4);
    return 24 + first + second + 4;
  };
  const std::vector<std::string> damaged = {
      damage("short.dtl", [](std::string* b) { b->resize(30); }),
      damage("slots.dtl",
             [&](std::string* b) {
               const DWORD huge = 0x7FFFFFFF;
               std::memcpy(b->data() + slotCountAt(*b), &huge, 4);
             }),
      damage("name.dtl",
             [](std::string* b) {
               const DWORD huge = 0xFFFFFFF0;
               std::memcpy(b->data() + 16, &huge, 4);
             }),
  };
  for (const std::string& path : damaged) {
    const std::string before = ReadAll(path);
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    EXPECT_TRUE(FAILED(hr)) << path;
    EXPECT_FALSE(doc) << path;
    EXPECT_EQ(ReadAll(path), before) << path;
  }
}

}  // namespace
}  // namespace qm::objdb::engine
