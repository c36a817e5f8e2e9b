// Root documents in one process: file kinds, the running object table, read-only files, saving
// under the name of a running document, the document's lifetime, attached libraries and damaged
// files.
#include "objdb/array_faces.h"
#include "objdb/engine/internal/methods/kinds_method.h"
#include "objdb/engine/messages.h"
#include "objdb/tools/tests/message_sink.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/documents/root_instance.h"
#include "objdb/engine/server.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/read_members.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/base/testing/replace_steps.h"
#include "objdb/tools/tests/root_stream_edit.h"
#include "platform/storage/storage.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

namespace fs = std::filesystem;

using testing::Sink;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using ::qm::testing::CallByName;

// The object of a type's own value in a document.
com::ComPtr<IDispatch> TypeObject(FRootObjectType* root, const char* name) {
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(root->OwnPalette()->FindType(name, &record)) || !record) return {};
  return tools::testing::OwnValuesObject(record->GetType());
}

class RootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("root_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override {
    folder_.emplace("root_test");
    dir_ = folder_->path();
    live_ = LiveRootCount();
  }
  void TearDown() override {
    folder_.reset();
    EXPECT_EQ(LiveRootCount(), live_) << "a document was not freed";
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  // A new document with the system types.
  static com::ComPtr<FRootObjectType> NewDocument() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    FRootObjectType* root = AsRoot(type.Get());
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(root->InitDefaultValue(root->Null()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    return com::ComPtr<FRootObjectType>(root);
  }
  // Adds an object type with one Integer property.
  static void AddType(FRootObjectType* root, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    com::ComPtr<IFType> type(new FObjectType(nullptr, 0));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(root->OwnPalette()->AddType(type.Get(), name, &record), S_OK);
  }
  static com::ComPtr<FRootObjectType> Open(const std::string& name, HRESULT* result = nullptr) {
    com::ComPtr<IFType> type;
    const HRESULT hr = ovobj::ovOpenRoot(name.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()));
    if (result) *result = hr;
    return com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
  }
  static bool HasType(FRootObjectType* root, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    return SUCCEEDED(root->OwnPalette()->FindType(name, &record)) && record;
  }
  // "Thing", the array type "Things" of it made through the root's members (its object into
  // `arrayType`) and the root's property "List" of that type with two elements.
  static void AddListOfTwoThings(FRootObjectType* doc, com::Variant* arrayType) {
    AddType(doc, "Thing");
    com::ComPtr<IDispatch> rootObject;
    ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf())), S_OK);
    ASSERT_EQ(CallByName(rootObject.Get(), "AddArrayType", DISPATCH_METHOD,
                         {com::Variant("Things"), com::Variant("Thing")}, arrayType->Get()),
              S_OK);
    com::Variant added;
    ASSERT_EQ(CallByName(rootObject.Get(), "addproperty", DISPATCH_METHOD,
                         {com::Variant("List"), com::Variant("Things")}, added.Get()),
              S_OK);
    com::Variant list;
    ASSERT_EQ(CallByName(rootObject.Get(), "List", DISPATCH_PROPERTYGET, {}, list.Get()), S_OK);
    ASSERT_EQ(list.Type(), VT_DISPATCH);
    for (int i = 0; i < 2; ++i) {
      com::Variant index;
      ASSERT_EQ(CallByName(list->pdispVal, "Add", DISPATCH_METHOD, {}, index.Get()), S_OK);
    }
  }
  // The type object of "Holder", made through the root's members as derived from a new "Base".
  static com::Variant AddHolder(FRootObjectType* doc) {
    AddType(doc, "Base");
    com::ComPtr<IDispatch> rootObject;
    EXPECT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf())), S_OK);
    com::Variant holder;
    EXPECT_EQ(CallByName(rootObject.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("Holder"), com::Variant("Base")}, holder.Get()),
              S_OK);
    return holder;
  }

  // A new document with a Holder that has an Integer property Count, saved as `file` (not kept as the
  // document's file).
  static void SaveHolderWithCount(const std::string& file) {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    com::Variant added;
    ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                         {com::Variant("Count"), com::Variant("Integer")}, added.Get()),
              S_OK);
    ASSERT_EQ(doc->SaveFile(file.c_str(), FALSE), S_OK);
    doc->Close();
  }

  // A new document on `library` with `extraTypes` more types and a Holder whose Count is 17, saved as
  // `file`.
  static void SaveCountOnLibrary(const std::string& library, const std::string& file, int extraTypes = 0) {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    ASSERT_EQ(doc->SetBaseRoot(library.c_str()), S_OK);
    for (int i = 1; i <= extraTypes; ++i) AddType(doc.Get(), ("Extra" + std::to_string(i)).c_str());
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    com::Variant made;
    ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                         {com::Variant("Count"), com::Variant("Integer")}, made.Get()),
              S_OK);
    ASSERT_EQ(CallByName(holder->pdispVal, "Count", DISPATCH_PROPERTYPUT, {com::Variant(17)}, nullptr), S_OK);
    ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  // Opens `file` twice without a message: Count reads 17, then the 23 written and saved over the
  // file at the first opening. `check` looks at each opened document first.
  void ExpectCountThroughTwoSaves(const std::string& file, const std::function<void(FRootObjectType*)>& check = {}) {
    for (const int value : {17, 23}) {
      sink.messages.clear();
      HRESULT hr = E_FAIL;
      com::ComPtr<FRootObjectType> doc = Open(file, &hr);
      ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
      EXPECT_EQ(sink.messages, std::vector<std::string>{});
      if (check) check(doc.Get());
      com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
      ASSERT_TRUE(holder);
      com::Variant count;
      ASSERT_EQ(CallByName(holder.Get(), "Count", DISPATCH_PROPERTYGET, {}, count.Get()), S_OK);
      ASSERT_EQ(count.Type(), VT_I4);
      EXPECT_EQ(count->lVal, value);
      // Changed and saved again over itself: the reopened document writes its own values only.
      ASSERT_EQ(CallByName(holder.Get(), "Count", DISPATCH_PROPERTYPUT, {com::Variant(23)}, nullptr), S_OK);
      ASSERT_EQ(doc->SaveFile(file.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
  }

  Sink sink;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  LONG live_ = 0;
};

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

namespace qm::objdb::engine {
namespace {

com::Variant Cy(LONGLONG tenThousandths) {
  com::Variant v;
  v->vt = VT_CY;
  v->cyVal.int64 = tenThousandths;
  return v;
}

// A document with a property of every value kind, each set through automation from another kind
// of VARIANT, reads back the same from both file forms; a Variant value is not kept in the binary
// form and comes back from the text form as its text.
TEST_F(RootTest, EveryValueKindComesBackFromBothFileForms) {
  struct Case {
    const char* property;
    const char* kind;
    com::Variant put;
  };
  const std::string longText =
      "first line\n\nTerminator = {00000000-0000-0000-0000-000000000000}\n" + std::string(1500, 'x') + "\nlast line\n";
  const Case cases[] = {
      {"Count", "Integer", com::Variant("  -42")},
      {"Ratio", "Single", com::Variant(0.1)},
      {"Third", "Double", com::Variant("0.3333333333333333")},
      {"When", "DateTime", com::Variant::Date(46370.75)},
      {"Price", "Currency", Cy(-123456789)},
      {"Flag", "Boolean", com::Variant(1)},
      {"Title", "String", com::Variant(std::string(2000, 'z') + "\xC3\xA9")},
      {"Source", "File", com::Variant("/tmp/a b/c.dtl")},
      {"Notes", "LongString", com::Variant(longText)},
      {"Anything", "Variant", com::Variant(42)},
  };
  for (const char* file : {"kinds.dtl", "kinds.dtx"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    std::vector<com::Variant> before;
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      com::Variant holder = AddHolder(doc.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      for (const Case& c : cases) {
        com::Variant added;
        ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                             {com::Variant(c.property), com::Variant(c.kind)}, added.Get()),
                  S_OK)
            << c.property;
        ASSERT_EQ(CallByName(holder->pdispVal, c.property, DISPATCH_PROPERTYPUT, {c.put}, nullptr), S_OK) << c.property;
        com::Variant value;
        ASSERT_EQ(CallByName(holder->pdispVal, c.property, DISPATCH_PROPERTYGET, {}, value.Get()), S_OK);
        before.push_back(std::move(value));
      }
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    const bool binary = std::string(file).ends_with(".dtl");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      com::Variant after;
      ASSERT_EQ(CallByName(holder.Get(), c.property, DISPATCH_PROPERTYGET, {}, after.Get()), S_OK) << c.property;
      if (std::string(c.kind) == "Variant") {
        if (binary) {
          EXPECT_EQ(after.Type(), VT_EMPTY) << "nothing of a Variant is kept in the binary form";
        } else {
          ASSERT_EQ(after.Type(), VT_BSTR);
          std::string text;
          (void)after.ToUtf8(&text);
          EXPECT_EQ(text, "42");
        }
        continue;
      }
      ASSERT_EQ(after.Type(), before[i].Type()) << c.property;
      EXPECT_EQ(VarCmp(after.Get(), before[i].Get(), 0, 0), VARCMP_EQ) << c.property;
    }
    doc->RevokeFromROT(1);
  }
}

// A Variant that held a value when the binary form was saved is empty after the load, and stays a
// variant: it takes a new value, and the document saves in both forms with it (the text form keeps
// the value's text, the binary form an empty variant again).
TEST_F(RootTest, AVariantIsEmptyAndWritableAfterTheBinaryForm) {
  const std::string dtl = Path("variant.dtl"), dtx = Path("variant.dtx"), again = Path("again.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    for (const char* property : {"Anything", "Other"}) {
      com::Variant added;
      ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                           {com::Variant(property), com::Variant("Variant")}, added.Get()),
                S_OK);
    }
    ASSERT_EQ(CallByName(holder->pdispVal, "Anything", DISPATCH_PROPERTYPUT, {com::Variant(42)}, nullptr), S_OK);
    ASSERT_EQ(doc->SaveFile(dtl.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  for (const std::string& binary : {dtl, again}) {
    SCOPED_TRACE(binary);
    sink.messages.clear();
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(binary, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    for (const char* property : {"Anything", "Other"}) {
      com::Variant after;
      ASSERT_EQ(CallByName(holder.Get(), property, DISPATCH_PROPERTYGET, {}, after.Get()), S_OK) << property;
      EXPECT_EQ(after.Type(), VT_EMPTY) << property;
    }
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink.messages);
    ASSERT_EQ(CallByName(holder.Get(), "Other", DISPATCH_PROPERTYPUT, {com::Variant("seven")}, nullptr), S_OK);
    com::Variant other;
    ASSERT_EQ(CallByName(holder.Get(), "Other", DISPATCH_PROPERTYGET, {}, other.Get()), S_OK);
    std::string text;
    ASSERT_EQ(other.Type(), VT_BSTR);
    (void)other.ToUtf8(&text);
    EXPECT_EQ(text, "seven");
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink.messages);
    ASSERT_EQ(doc->SaveFile(again.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink.messages);
    doc->RevokeFromROT(1);
    doc = Open(dtx, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    other = com::Variant();
    ASSERT_EQ(CallByName(holder.Get(), "Other", DISPATCH_PROPERTYGET, {}, other.Get()), S_OK);
    ASSERT_EQ(other.Type(), VT_BSTR);
    (void)other.ToUtf8(&text);
    EXPECT_EQ(text, "seven");
    doc->RevokeFromROT(1);
  }
}

// The object AddArrayType answers for the new array type holds its document only while the caller
// holds the object: once both are let go, with the array used and saved meanwhile, the document
// is freed. (A result location is an out value: a caller that hands the same VARIANT to a second
// call without clearing it loses the first object and, with it, the document.)
TEST_F(RootTest, TheObjectAddArrayTypeAnswersLetsTheDocumentGo) {
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant arrayType;
    AddListOfTwoThings(doc.Get(), &arrayType);
    ASSERT_EQ(arrayType.Type(), VT_DISPATCH);
    ASSERT_EQ(doc->SaveFile(Path("things.dtl").c_str(), FALSE), S_OK);
    EXPECT_EQ(LiveRootCount(), live_ + 1);
    doc->Close();
  }
  EXPECT_EQ(LiveRootCount(), live_) << "the array type's object kept its document";
}

// A compound file whose instance data storage lost its name (one byte changed in the file) is
// refused as damaged; before, it opened with every value gone and reading an array of objects
// crashed.
TEST_F(RootTest, ADocumentWhoseInstanceDataIsGoneIsRefusedAsDamaged) {
  const std::string good = Path("good.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant arrayType;
    AddListOfTwoThings(doc.Get(), &arrayType);
    ASSERT_EQ(doc->SaveFile(good.c_str(), FALSE), S_OK);
    doc->Close();
  }
  // The good file reads back with its two elements.
  auto elements = [&](const std::string& file, HRESULT* opened) {
    com::ComPtr<FRootObjectType> doc = Open(file, opened);
    if (!doc) return -1L;
    com::ComPtr<IDispatch> rootObject;
    EXPECT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf())), S_OK);
    com::Variant list, values;
    EXPECT_EQ(CallByName(rootObject.Get(), "List", DISPATCH_PROPERTYGET, {}, list.Get()), S_OK);
    LONG count = -2;
    if (list.Type() == VT_DISPATCH && com::CallMethod(list->pdispVal, "valuearray", {}, &values) == S_OK &&
        values.Type() == (VT_ARRAY | VT_VARIANT)) {
      LONG upper = -1;
      EXPECT_EQ(SafeArrayGetUBound(values->parray, 1, &upper), S_OK);
      count = upper + 1;
    }
    doc->RevokeFromROT(1);
    return static_cast<long>(count);
  };
  HRESULT hr = E_FAIL;
  EXPECT_EQ(elements(good, &hr), 2);
  EXPECT_EQ(hr, S_OK);
  // One byte of the storage's name in the file's directory changed.
  std::string bytes = ReadAll(good);
  const std::string name("I\0n\0s\0t\0a\0n\0c\0e\0D\0a\0t\0a\0_\0", 26);
  const std::size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 18] = 'b';  // InstanceDbta_...
  const std::string damaged = Path("damaged.dtl");
  {
    std::ofstream out(damaged, std::ios::binary);
    out << bytes;
  }
  sink.messages.clear();
  hr = S_OK;
  EXPECT_EQ(elements(damaged, &hr), -1);
  EXPECT_TRUE(FAILED(hr));
  bool said = false;
  for (const std::string& text : sink.messages) said = said || text.find("damaged") != std::string::npos;
  EXPECT_TRUE(said) << ::testing::PrintToString(sink.messages);
}

// Long texts whose lines read like the text form's own keywords, and texts with every kind of line
// end or none at the end, come back byte for byte from both file forms and through .dtl, .dtx and
// .dtl again; a String holding the same words as one line does too.
TEST_F(RootTest, TextsThatLookLikeTheTextFormComeBackByteForByte) {
  const std::vector<std::string> texts = {
      "End",
      "  End",
      "End L1",
      "End Property L1",
      "Begin Foo",
      "Begin Foo\nEnd Foo\nEnd Property Notes\nEnd Type Holder\n\tEnd\n",
      "Terminator = {00000000-0000-0000-0000-000000000000}\nEnd",
      "",
      "\n",
      "no final line end",
      "windows\r\nlines\r\n",
      "old mac\rlines\r",
      "mixed\n\r\n\r\n\ttab = \"quoted\"\t\n\xC3\xA9t\xC3\xA9 ",
      "ASSERT this\nASSERT",
      " a = b\tc \"d\" 'e' = ",
  };
  const std::string dtl = Path("texts.dtl"), dtx = Path("texts.dtx"), again = Path("again.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = "Notes" + std::to_string(i);
      com::Variant added;
      ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                           {com::Variant(name), com::Variant("LongString")}, added.Get()),
                S_OK);
      ASSERT_EQ(CallByName(holder->pdispVal, name.c_str(), DISPATCH_PROPERTYPUT, {com::Variant(texts[i])}, nullptr),
                S_OK);
      if (texts[i].find_first_of("\r\n") != std::string::npos) continue;
      const std::string line = "Line" + std::to_string(i);
      ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                           {com::Variant(line), com::Variant("String")}, added.Get()),
                S_OK);
      ASSERT_EQ(CallByName(holder->pdispVal, line.c_str(), DISPATCH_PROPERTYPUT, {com::Variant(texts[i])}, nullptr),
                S_OK);
    }
    ASSERT_EQ(doc->SaveFile(dtl.c_str(), FALSE), S_OK);
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK);
    doc->Close();
  }
  {
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(dtx, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    ASSERT_EQ(doc->SaveFile(again.c_str(), FALSE), S_OK);
    doc->RevokeFromROT(1);
  }
  for (const std::string& file : {dtl, dtx, again}) {
    SCOPED_TRACE(file);
    sink.messages.clear();
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(file, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (const char* stem : {"Notes", "Line"}) {
        if (*stem == 'L' && texts[i].find_first_of("\r\n") != std::string::npos) continue;
        const std::string name = stem + std::to_string(i);
        com::Variant got;
        ASSERT_EQ(CallByName(holder.Get(), name.c_str(), DISPATCH_PROPERTYGET, {}, got.Get()), S_OK) << name;
        std::string text;
        (void)got.ToUtf8(&text);
        EXPECT_EQ(text, texts[i]) << name;
      }
    }
    doc->RevokeFromROT(1);
  }
}

// A text save killed at any step leaves the old document or the new one, whole, and the next save
// works.
TEST_F(RootTest, ATextSaveKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  const std::string dtx = Path("killed.dtx");
  ::qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& notes) {
        com::ComPtr<FRootObjectType> doc = NewDocument();
        com::Variant holder = AddHolder(doc.Get());
        ASSERT_EQ(holder.Type(), VT_DISPATCH);
        com::Variant added;
        ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                             {com::Variant("Notes"), com::Variant("LongString")}, added.Get()),
                  S_OK);
        ASSERT_EQ(CallByName(holder->pdispVal, "Notes", DISPATCH_PROPERTYPUT, {com::Variant(notes)}, nullptr), S_OK);
        (void)doc->SaveFile(dtx.c_str(), FALSE);
        doc->Close();
      },
      [&]() -> std::string {
        HRESULT hr = E_FAIL;
        com::ComPtr<FRootObjectType> doc = Open(dtx, &hr);
        if (hr != S_OK) return "not readable: " + ::testing::PrintToString(sink.messages);
        com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
        com::Variant got;
        std::string text = "no notes";
        if (holder && CallByName(holder.Get(), "Notes", DISPATCH_PROPERTYGET, {}, got.Get()) == S_OK)
          (void)got.ToUtf8(&text);
        doc->RevokeFromROT(1);
        return text;
      },
      std::string(3000, 'o'), std::string(5000, 'n'));
}

// A text file cut short, or holding nothing, is refused with a message that names the file and the
// line; a text file with a line no reader takes is refused too.
TEST_F(RootTest, CutAndEmptyTextFilesAreRefusedNamingTheLine) {
  const std::string whole = Path("whole.dtx");
  SaveHolderWithCount(whole);
  if (HasFatalFailure()) return;
  const std::string text = ReadAll(whole);
  const std::size_t holderAt = text.find("Begin Type Holder");
  ASSERT_NE(holderAt, std::string::npos);
  const std::size_t afterBegin = text.find('\n', holderAt) + 1;
  const auto lineOf = [&](std::size_t at) { return std::count(text.begin(), text.begin() + at, '\n'); };
  const auto replaced = [&](const std::string& what, const std::string& by) {
    std::string out = text;
    const std::size_t at = out.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? out : out.replace(at, what.size(), by);
  };
  const struct {
    const char* name;
    std::string text;
    std::string message;  // a part of the message
  } cases[] = {
      {"empty.dtx", "", "empty.dtx holds no document"},
      {"one.dtx", "\n", "one.dtx holds no document"},
      {"blank.dtx", "\r\n\t \r\n", "blank.dtx holds no document"},
      {"seven.dtx", "Begin T", "seven.dtx, line 1: \"Begin T\" is not understood here"},
      {"bare-begin.dtx", text.substr(0, holderAt) + "Begin\r\n",
       "bare-begin.dtx ends at line " + std::to_string(lineOf(holderAt) + 1) + " before the end of the document"},
      {"cut.dtx", text.substr(0, afterBegin),
       "cut.dtx ends at line " + std::to_string(lineOf(afterBegin)) + " before the end of the document"},
      {"extra.dtx", text.substr(text.find('\n') + 1) + "Begin Stray\r\n",
       "extra.dtx, line " + std::to_string(lineOf(text.size())) + ": \"Begin Stray\" is not understood here"},
      // A reader that refuses a line inside the text, also one that seeks back before it says so.
      {"no-base.dtx", replaced("derived from Base", "derived from Nowhere"),
       "no-base.dtx, line " + std::to_string(lineOf(text.find("derived from Base")) + 1) +
           ": the text is refused at \"Begin Type Holder derived from Nowhere\""},
      {"no-type.dtx", replaced("Count of type Integer", "Count of type Nowhere"),
       "no-type.dtx, line " + std::to_string(lineOf(text.find("Count of type Integer")) + 1) + ": "},
      {"bad-end.dtx", replaced("End Property Count", "End Proberty Count"),
       "bad-end.dtx, line " + std::to_string(lineOf(text.find("End Property Count")) + 1) +
           ": the text is refused at \"End Proberty Count\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.text;
    }
    sink.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(doc);
    bool named = false;
    for (const std::string& said : sink.messages) named = named || said.find(c.message) != std::string::npos;
    EXPECT_TRUE(named) << c.message << "\n" << ::testing::PrintToString(sink.messages);
  }
}

// Whichever line of a text is damaged, the text opens or its refusal names the file and a line at
// or after the damaged one, where the reading stopped.
TEST_F(RootTest, EveryRefusalOfADamagedLineNamesTheFileAndTheLine) {
  const std::string whole = Path("whole.dtx");
  SaveHolderWithCount(whole);
  if (HasFatalFailure()) return;
  const std::string text = ReadAll(whole);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  const std::string path = Path("damaged.dtx");
  int refused = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(" \t\r") == std::string::npos) continue;
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
    {
      std::ofstream out(path, std::ios::binary);
      for (std::size_t j = 0; j < lines.size(); ++j) out << (j == i ? "\tXyzzy plugh\r" : lines[j]) << "\n";
    }
    sink.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    if (SUCCEEDED(hr)) {
      ASSERT_TRUE(doc);
      doc->RevokeFromROT(1);
      continue;
    }
    ++refused;
    std::optional<unsigned long> named;
    for (const std::string& said : sink.messages)
      for (const std::string& prefix : {path + ", line ", path + " ends at line "})
        if (said.rfind(prefix, 0) == 0) named = std::stoul(said.substr(prefix.size()));
    ASSERT_TRUE(named.has_value()) << ::testing::PrintToString(sink.messages);
    EXPECT_GE(*named, i + 1) << ::testing::PrintToString(sink.messages);
    EXPECT_LE(*named, lines.size());
  }
  EXPECT_GT(refused, 0);
}

// A new document with the system types dumps alike from both file forms: the record set's option
// enumerations stand before the RecordSet type that uses them in the palette, as the text lists
// them, so reading the text gives every type the id it has in the binary form. A user's array type
// made before its element type is set keeps the same flags and member id in both forms too.
TEST_F(RootTest, ANewDocumentDumpsAlikeFromBothFileForms) {
  const struct {
    const char* name;
    bool withArray;
  } cases[] = {{"new", false}, {"array", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dtl = Path((std::string(c.name) + ".dtl").c_str());
    const std::string dtx = Path((std::string(c.name) + ".dtx").c_str());
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      if (c.withArray) {
        com::Variant arrayType;
        AddListOfTwoThings(doc.Get(), &arrayType);
      }
      ASSERT_EQ(doc->SaveFile(dtl.c_str(), FALSE), S_OK);
      ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK);
      doc->Close();
    }
    std::string dumps[2];
    for (int i = 0; i < 2; ++i) {
      sink.messages.clear();
      HRESULT hr = E_FAIL;
      com::ComPtr<FRootObjectType> doc = Open(i == 0 ? dtl : dtx, &hr);
      ASSERT_EQ(hr, S_OK);
      EXPECT_TRUE(sink.messages.empty()) << ::testing::PrintToString(sink.messages);
      dumps[i] = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
      doc->RevokeFromROT(1);
    }
    ASSERT_NE(dumps[0].find("rsOpenModeEnum"), std::string::npos);
    if (c.withArray) {
      ASSERT_NE(dumps[0].find(" Things : Things "), std::string::npos);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
  }
}

// What editors do to a text: strip trailing blanks (an empty file name's "Filename = " among them),
// or turn the indenting tabs into blanks. Either way the text opens as the document it was.
TEST_F(RootTest, ATextAnEditorReformattedOpensAsItWas) {
  auto eachLine = [](const std::string& text, const std::function<std::string(std::string)>& edit) {
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t end = text.find('\n', from);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(from, end - from);
      std::string ending;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        ending.insert(ending.begin(), line.back());
        line.pop_back();
      }
      out += edit(line) + ending;
      from = end;
    }
    return out;
  };
  const struct {
    const char* what;
    std::function<std::string(std::string)> edit;
  } edits[] = {
      {"trailing blanks stripped",
       [](std::string line) {
         while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
         return line;
       }},
      {"tabs turned into four blanks",
       [](std::string line) {
         std::string out;
         for (const char c : line) out += c == '\t' ? std::string(4, ' ') : std::string(1, c);
         return out;
       }},
  };
  for (const char* golden : {"changed.dtx", "definitions.dtx"}) {
    const fs::path source = fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden" / golden;
    const std::string text = ReadAll(source);
    ASSERT_NE(text.find("Filename = \r\n"), std::string::npos) << golden;
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> original = Open(source.string(), &hr);
    ASSERT_EQ(hr, S_OK) << golden;
    const std::string expected = tools::DumpDocument(static_cast<IFType*>(original.Get()));
    original->RevokeFromROT(1);
    original->Close();
    for (const auto& e : edits) {
      const std::string edited = eachLine(text, e.edit);
      ASSERT_NE(edited, text) << golden << ", " << e.what;
      const std::string path = Path("edited.dtx");
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << edited;
      }
      sink.messages.clear();
      com::ComPtr<FRootObjectType> doc = Open(path, &hr);
      ASSERT_EQ(hr, S_OK) << golden << ", " << e.what << ": " << ::testing::PrintToString(sink.messages);
      EXPECT_EQ(tools::DumpDocument(static_cast<IFType*>(doc.Get())), expected) << golden << ", " << e.what;
      doc->RevokeFromROT(1);
      doc->Close();
    }
  }
}

// Resource ids (a string's and a picture's) on a type's properties, in an array and as a parameter
// bound to a value: the string they name is not found here (no resource library is loaded), yet
// both file forms keep the ids.
TEST_F(RootTest, ResourceIdsComeBackFromBothFileForms) {
  // The library id in the high word, the resource id in the low one.
  const DWORD title = 0x0003000A, logo = 0x00010002, label = 0x00040001;
  const std::vector<DWORD> ids = {0x00020005, 0, 0x7FFF1234, 0xFFFF0001};
  auto typeOf = [](FRootObjectType* doc, const char* name) -> FTypeBase* {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(doc->OwnPalette()->FindType(name, &record)) || !record) return nullptr;
    return AsTypeBase(record->GetType());
  };
  auto holderOf = [&](FRootObjectType* doc) { return typeOf(doc, "Holder"); };
  auto descOf = [&](FRootObjectType* doc, const char* name, const char* typeName = "Holder") -> IFPropertyDesc* {
    FTypeBase* holder = typeOf(doc, typeName);
    PropertyFolder* folder = holder ? holder->Folder() : nullptr;
    const INT index = folder ? folder->FindByName(name) : -1;
    return index < 0 ? nullptr : folder->GetAt(index);
  };
  // The holder's own value of `name` (its type's default), as its four bytes.
  auto readId = [&](FRootObjectType* doc, const char* name) -> std::optional<DWORD> {
    IFPropertyDesc* desc = descOf(doc, name);
    if (!desc) return std::nullopt;
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    if (FAILED(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()))) return std::nullopt;
    OvValue value = 0;
    std::optional<DWORD> id;
    if (SUCCEEDED(desc->GetValue(&stack, &value, -1, 0)) && value) {
      DWORD bytes = 0;
      std::memcpy(&bytes, reinterpret_cast<const void*>(value), 4);
      id = bytes;
      desc->ReleaseValue(&stack, value);
    }
    ovobj::ovClearStack(&stack);
    return id;
  };
  auto writeId = [&](FRootObjectType* doc, const char* name, DWORD id) {
    IFPropertyDesc* desc = descOf(doc, name);
    ASSERT_NE(desc, nullptr) << name;
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    ASSERT_EQ(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()), S_OK);
    EXPECT_EQ(desc->SetValue(&stack, reinterpret_cast<OvValue>(&id), -1, 0, TRUE), S_OK) << name;
    ovobj::ovClearStack(&stack);
  };
  // The Label parameter of the holder's dialog, bound to a value of its own.
  auto bindLabel = [&](FRootObjectType* doc, DWORD id) {
    IFPropertyDesc* dialog = descOf(doc, "Dlg");
    IFPropertyDesc* parameter = descOf(doc, "Label", "Dialog");
    ASSERT_TRUE(dialog && parameter);
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    ASSERT_EQ(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()), S_OK);
    EXPECT_EQ(parameter->SetParameter(&stack, dialog, TRUE, reinterpret_cast<OvValue>(&id), nullptr), S_OK);
    ovobj::ovClearStack(&stack);
  };
  auto labelOf = [&](FRootObjectType* doc) -> std::optional<DWORD> {
    IFPropertyDesc* dialog = descOf(doc, "Dlg");
    IFPropertyDesc* parameter = descOf(doc, "Label", "Dialog");
    if (!dialog || !parameter) return std::nullopt;
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    if (FAILED(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()))) return std::nullopt;
    BOOL constant = FALSE;
    OvValue value = 0;
    IFPropertyDesc* target = nullptr;
    std::optional<DWORD> id;
    if (parameter->GetParameter(&stack, dialog, &constant, &value, &target) == S_OK && value && !target) {
      DWORD bytes = 0;
      std::memcpy(&bytes, reinterpret_cast<const void*>(value), 4);
      id = bytes;
    }
    if (value) parameter->ReleaseValue(&stack, value);
    if (target) target->Release();
    ovobj::ovClearStack(&stack);
    return id;
  };
  auto arrayOf = [](IDispatch* holder) -> com::ComPtr<IFArray> {
    com::Variant array;
    com::ComPtr<IFArray> face;
    if (SUCCEEDED(CallByName(holder, "Ids", DISPATCH_PROPERTYGET, {}, array.Get())) && array.Type() == VT_DISPATCH)
      array->pdispVal->QueryInterface(IID_IFArray, reinterpret_cast<void**>(face.GetAddressOf()));
    return face;
  };
  auto readIds = [](IFArray* array) {
    std::vector<DWORD> read;
    for (LONG i = 0; i < array->ElementCount(); ++i) {
      OvValue value = 0;
      if (FAILED(array->ElementAt(i, &value)) || !value) {
        read.push_back(0xDEADBEEF);
        continue;
      }
      DWORD bytes = 0;
      std::memcpy(&bytes, reinterpret_cast<const void*>(value), 4);
      read.push_back(bytes);
      CoTaskMemFree(reinterpret_cast<void*>(value));
    }
    return read;
  };
  for (const char* file : {"resources.dtx", "resources.dtl"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      com::ComPtr<IDispatch> document;
      ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(document.GetAddressOf())), S_OK);
      ASSERT_EQ(CallByName(document.Get(), "AddType", DISPATCH_METHOD,
                           {com::Variant("Caption"), com::Variant("CLSID_ResourceString")}, nullptr),
                S_OK);
      ASSERT_EQ(CallByName(document.Get(), "AddType", DISPATCH_METHOD,
                           {com::Variant("Picture"), com::Variant("CLSID_ResourcePicture")}, nullptr),
                S_OK);
      ASSERT_EQ(CallByName(document.Get(), "AddArrayType", DISPATCH_METHOD,
                           {com::Variant("Captions"), com::Variant("Caption")}, nullptr),
                S_OK);
      com::Variant dialog;
      ASSERT_EQ(CallByName(document.Get(), "AddType", DISPATCH_METHOD,
                           {com::Variant("Dialog"), com::Variant("CLSID_ParamObjType")}, dialog.Get()),
                S_OK);
      ASSERT_EQ(dialog.Type(), VT_DISPATCH);
      com::Variant parameterAdded;
      ASSERT_EQ(CallByName(dialog->pdispVal, "AddParameter", DISPATCH_METHOD,
                           {com::Variant("Label"), com::Variant("Caption")}, parameterAdded.Get()),
                S_OK);
      com::Variant holder = AddHolder(doc.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      const std::pair<const char*, const char*> properties[] = {
          {"Title", "Caption"}, {"Logo", "Picture"}, {"Ids", "Captions"}, {"Dlg", "Dialog"}};
      for (const auto& [added, kind] : properties)
        ASSERT_EQ(CallByName(holder->pdispVal, "AddProperty", DISPATCH_METHOD,
                             {com::Variant(added), com::Variant(kind)}, nullptr),
                  S_OK)
            << added;
      writeId(doc.Get(), "Title", title);
      writeId(doc.Get(), "Logo", logo);
      bindLabel(doc.Get(), label);
      ASSERT_EQ(labelOf(doc.Get()), label);
      com::ComPtr<IFArray> array = arrayOf(holder->pdispVal);
      ASSERT_TRUE(array);
      for (DWORD id : ids) {
        LONG at = -1;
        ASSERT_EQ(array->AppendElement(reinterpret_cast<OvValue>(&id), &at), S_OK);
      }
      ASSERT_EQ(readIds(array.Get()), ids);
      ASSERT_EQ(readId(doc.Get(), "Title"), title);
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (std::string(file).ends_with(".dtx")) {
      // A resource string's value is its object's "ResourceId" line; a picture's and an element's
      // line hold the id's number.
      const std::string text = ReadAll(name);
      for (const char* lines : {"\t\tBegin Title\r\n\t\t\tResourceId = 0x3000a\r\n\t\tEnd Title\r\n",
                                "\t\tLogo  = 65538\r\n", "\t\t\tLabel = 262145\r\n",
                                "\t\t\tNumber of elements = 4\r\n\t\t\t[1] = 131077\r\n\t\t\t[2] = 0\r\n"
                                "\t\t\t[3] = 2147422772\r\n\t\t\t[4] = -65535\r\n"})
        EXPECT_NE(text.find(lines), std::string::npos) << lines;
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(doc);
    EXPECT_EQ(readId(doc.Get(), "Title"), title);
    EXPECT_EQ(readId(doc.Get(), "Logo"), logo);
    EXPECT_EQ(labelOf(doc.Get()), label);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    com::ComPtr<IFArray> array = arrayOf(holder.Get());
    ASSERT_TRUE(array);
    EXPECT_EQ(readIds(array.Get()), ids);
    doc->RevokeFromROT(1);
  }
}

// A derived type's values that it inherits from its base, of the kinds whose value is an object with
// a text body (a long string, a method text, a database) and a plain string beside them, stay
// inherited through both file forms: the text form writes no value line for them, and a change of
// the base after reopening reaches the derived type. The values the derived type sets are its own.
TEST_F(RootTest, InheritedValuesFollowTheBaseAfterBothFileForms) {
  struct Case {
    const char* property;
    const char* kind;
    std::function<void(FRootObjectType*, IDispatch*, const std::string&)> set;
    std::function<std::string(FRootObjectType*, IDispatch*)> get;
  };
  auto setByName = [](const char* name) {
    return [name](FRootObjectType*, IDispatch* type, const std::string& text) {
      ASSERT_EQ(CallByName(type, name, DISPATCH_PROPERTYPUT, {com::Variant(text)}, nullptr), S_OK) << name;
    };
  };
  auto getByName = [](const char* name) {
    return [name](FRootObjectType*, IDispatch* type) {
      com::Variant value;
      if (FAILED(CallByName(type, name, DISPATCH_PROPERTYGET, {}, value.Get()))) return std::string("<unreadable>");
      std::string text;
      (void)value.ToUtf8(&text);
      // The text form ends a long text with a line feed (it gains one when it has none).
      if (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
  };
  // The method text as the script editor stores it, on the type named by the object's owner.
  auto methodProperty = [](FRootObjectType* doc, const char* typeName) -> IFPropertyDesc* {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(doc->OwnPalette()->FindType(typeName, &record)) || !record) return nullptr;
    PropertyFolder* folder = AsTypeBase(record->GetType())->Folder();
    const INT index = folder->FindByName("Area");
    return index < 0 ? nullptr : folder->GetAt(index);
  };
  auto methodKind = [](FRootObjectType* doc) -> FScriptType* {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(doc->OwnPalette()->FindType("Method", &record)) || !record) return nullptr;
    return dynamic_cast<FScriptType*>(record->GetType());
  };
  // The database's connection text, through the value's own object.
  auto connectOf = [](IDispatch* type, com::Variant* database) {
    return CallByName(type, "Db", DISPATCH_PROPERTYGET, {}, database->Get());
  };
  const Case cases[] = {
      {"Notes", "LongString", setByName("Notes"), getByName("Notes")},
      {"Title", "String", setByName("Title"), getByName("Title")},
      {"Mode", "rsOpenModeEnum", setByName("Mode"), getByName("Mode")},
      {"Area", "Method",
       [&](FRootObjectType* doc, IDispatch*, const std::string& text) {
         FScriptType* kind = methodKind(doc);
         ASSERT_NE(kind, nullptr);
         IFPropertyDesc* property = methodProperty(doc, "Base");
         ASSERT_NE(property, nullptr);
         OvStackItem item{property, 0, -1, 0, 0};
         com::ComPtr<IFTypeDescRecord> integer;
         ASSERT_EQ(doc->OwnPalette()->FindType("Integer", &integer), S_OK);
         ASSERT_EQ(kind->UpdateMethodValue(nullptr, &item, text, integer.Get(), kScriptVBScript, ""), S_OK);
       },
       [&](FRootObjectType* doc, IDispatch*) {
         FScriptType* kind = methodKind(doc);
         IFPropertyDesc* property = methodProperty(doc, "Holder");
         if (!kind || !property) return std::string("<no method>");
         OvStackItem item{property, 0, -1, 0, 0};
         std::string text;
         if (FAILED(kind->ReadMethodText(nullptr, &item, &text))) return std::string("<unreadable>");
         // The text form ends a long text with a line feed; the method's body is what counts here.
         if (!text.empty() && text.back() == '\n') text.pop_back();
         return text.substr(text.find('\n') + 1);
       }},
      {"Db", "Database",
       [&](FRootObjectType*, IDispatch* type, const std::string& text) {
         com::Variant database;
         ASSERT_EQ(connectOf(type, &database), S_OK);
         ASSERT_EQ(database.Type(), VT_DISPATCH);
         ASSERT_EQ(CallByName(database->pdispVal, "ConnectString", DISPATCH_PROPERTYPUT, {com::Variant(text)}, nullptr),
                   S_OK);
       },
       [&](FRootObjectType*, IDispatch* type) {
         com::Variant database, value;
         if (FAILED(connectOf(type, &database)) || database.Type() != VT_DISPATCH ||
             FAILED(CallByName(database->pdispVal, "ConnectString", DISPATCH_PROPERTYGET, {}, value.Get())))
           return std::string("<unreadable>");
         std::string text;
         (void)value.ToUtf8(&text);
         return text;
       }},
  };
  // An enumeration is set by the names of its elements and read as their numbers; the other kinds
  // read back the text they are given.
  auto enumeration = [](const Case& c) { return std::string(c.kind) == "rsOpenModeEnum"; };
  auto First = [&](const Case& c) { return enumeration(c) ? std::string("Snapshot") : std::string("first ") + c.kind; };
  auto Second = [&](const Case& c) {
    return enumeration(c) ? std::string("ForwardOnly") : std::string("second ") + c.kind;
  };
  auto FirstRead = [&](const Case& c) { return enumeration(c) ? std::string("1") : First(c); };
  auto SecondRead = [&](const Case& c) { return enumeration(c) ? std::string("2") : Second(c); };
  for (const char* file : {"inherits.dtl", "inherits.dtx"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      com::Variant holder = AddHolder(doc.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      com::ComPtr<IDispatch> base = TypeObject(doc.Get(), "Base");
      ASSERT_TRUE(base);
      for (const Case& c : cases) {
        com::Variant added;
        ASSERT_EQ(CallByName(base.Get(), "addproperty", DISPATCH_METHOD,
                             {com::Variant(c.property), com::Variant(c.kind)}, added.Get()),
                  S_OK)
            << c.property;
        c.set(doc.Get(), base.Get(), First(c));
        EXPECT_EQ(c.get(doc.Get(), holder->pdispVal), FirstRead(c)) << c.property;
      }
      // One value the derived type sets itself, which must stay its own.
      com::Variant added;
      ASSERT_EQ(CallByName(base.Get(), "addproperty", DISPATCH_METHOD,
                           {com::Variant("Own"), com::Variant("LongString")}, added.Get()),
                S_OK);
      ASSERT_EQ(CallByName(holder->pdispVal, "Own", DISPATCH_PROPERTYPUT, {com::Variant("mine")}, nullptr), S_OK);
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (std::string(file).ends_with(".dtx")) {
      // The derived type's block holds a value line for the value it set and none for the others.
      const std::string text = ReadAll(name);
      const std::size_t from = text.find("Begin Type Holder");
      const std::size_t to = text.find("End Type Holder");
      ASSERT_NE(from, std::string::npos);
      ASSERT_NE(to, std::string::npos);
      const std::string block = text.substr(from, to - from);
      EXPECT_NE(block.find("Begin Own"), std::string::npos) << block;
      for (const Case& c : cases) {
        EXPECT_EQ(block.find(std::string("Begin ") + c.property), std::string::npos) << block;
        EXPECT_EQ(block.find(std::string(c.property) + " "), std::string::npos) << block;
      }
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    com::ComPtr<IDispatch> base = TypeObject(doc.Get(), "Base");
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(base && holder);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.property);
      EXPECT_EQ(c.get(doc.Get(), holder.Get()), FirstRead(c));
      // Both forms keep the derived type's status: inherited, not set there.
      com::ComPtr<IFTypeDescRecord> record;
      ASSERT_EQ(doc->OwnPalette()->FindType("Holder", &record), S_OK);
      FTypeBase* derived = AsTypeBase(record->GetType());
      const INT index = derived->Folder()->FindByName(c.property);
      ASSERT_GE(index, 0);
      DWORD status = 0;
      ASSERT_EQ(derived->Folder()->GetAt(index)->GetValueStatus(derived->OwnStack(), &status, -1, 0), S_OK);
      EXPECT_NE(status & OvValueFlags::Default, 0u);
      c.set(doc.Get(), base.Get(), Second(c));
      EXPECT_EQ(c.get(doc.Get(), holder.Get()), SecondRead(c)) << "the change of the base";
    }
    com::Variant own;
    ASSERT_EQ(CallByName(base.Get(), "Own", DISPATCH_PROPERTYPUT, {com::Variant("the base's")}, nullptr), S_OK);
    ASSERT_EQ(CallByName(holder.Get(), "Own", DISPATCH_PROPERTYGET, {}, own.Get()), S_OK);
    std::string text;
    (void)own.ToUtf8(&text);
    EXPECT_EQ(text.substr(0, 4), "mine") << "the derived type's own value";
    base.Reset();
    holder.Reset();
    doc->RevokeFromROT(1);
  }
}

// An instance's values that it takes from its type's default, a long string and a string, stay so
// through both file forms: the instance's text body writes only what the instance set itself, and a
// change of the type's default after reopening reaches the instance.
TEST_F(RootTest, AnInstancesDefaultValuesFollowItsTypeAfterBothFileForms) {
  auto text = [](IDispatch* on, const char* name) {
    com::Variant value;
    if (FAILED(CallByName(on, name, DISPATCH_PROPERTYGET, {}, value.Get()))) return std::string("<unreadable>");
    std::string out;
    (void)value.ToUtf8(&out);
    // The text form ends a long text with a line feed (it gains one when it has none).
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto item = [](FRootObjectType* doc) {
    com::ComPtr<IDispatch> root;
    com::Variant value;
    if (FAILED(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf()))) ||
        FAILED(CallByName(root.Get(), "Item", DISPATCH_PROPERTYGET, {}, value.Get())) || value.Type() != VT_DISPATCH)
      return com::ComPtr<IDispatch>();
    return com::ComPtr<IDispatch>(value->pdispVal);
  };
  for (const char* file : {"instance.dtl", "instance.dtx"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      AddType(doc.Get(), "Shape");
      com::ComPtr<IDispatch> shape = TypeObject(doc.Get(), "Shape");
      ASSERT_TRUE(shape);
      for (const char* kind : {"LongString", "String"}) {
        com::Variant added;
        ASSERT_EQ(CallByName(shape.Get(), "addproperty", DISPATCH_METHOD, {com::Variant(kind), com::Variant(kind)},
                             added.Get()),
                  S_OK);
        ASSERT_EQ(
            CallByName(shape.Get(), kind, DISPATCH_PROPERTYPUT, {com::Variant(std::string("first ") + kind)}, nullptr),
            S_OK);
      }
      com::Variant added;
      ASSERT_EQ(CallByName(shape.Get(), "addproperty", DISPATCH_METHOD,
                           {com::Variant("Own"), com::Variant("LongString")}, added.Get()),
                S_OK);
      com::ComPtr<IDispatch> root;
      ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf())), S_OK);
      ASSERT_EQ(CallByName(root.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("Item"), com::Variant("Shape")},
                           added.Get()),
                S_OK);
      com::ComPtr<IDispatch> instance = item(doc.Get());
      ASSERT_TRUE(instance);
      EXPECT_EQ(text(instance.Get(), "LongString"), "first LongString");
      ASSERT_EQ(CallByName(instance.Get(), "Own", DISPATCH_PROPERTYPUT, {com::Variant("mine")}, nullptr), S_OK);
      instance.Reset();
      shape.Reset();
      root.Reset();
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (std::string(file).ends_with(".dtx")) {
      const std::string saved = ReadAll(name);
      const std::size_t from = saved.find("Begin Item");
      ASSERT_NE(from, std::string::npos) << "the instance's own value is written";
      const std::string body = saved.substr(from, saved.find("End Item", from) - from);
      EXPECT_NE(body.find("Begin Own"), std::string::npos) << body;
      EXPECT_EQ(body.find("LongString"), std::string::npos) << body;
      EXPECT_EQ(body.find("String "), std::string::npos) << body;
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    com::ComPtr<IDispatch> shape = TypeObject(doc.Get(), "Shape");
    com::ComPtr<IDispatch> instance = item(doc.Get());
    ASSERT_TRUE(shape && instance);
    for (const char* kind : {"LongString", "String"}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(text(instance.Get(), kind), std::string("first ") + kind);
      ASSERT_EQ(
          CallByName(shape.Get(), kind, DISPATCH_PROPERTYPUT, {com::Variant(std::string("second ") + kind)}, nullptr),
          S_OK);
      EXPECT_EQ(text(instance.Get(), kind), std::string("second ") + kind) << "the change of the type's default";
    }
    ASSERT_EQ(CallByName(shape.Get(), "Own", DISPATCH_PROPERTYPUT, {com::Variant("the type's")}, nullptr), S_OK);
    EXPECT_EQ(text(instance.Get(), "Own"), "mine");
    shape.Reset();
    instance.Reset();
    doc->RevokeFromROT(1);
  }
}

}  // namespace
}  // namespace qm::objdb::engine

namespace qm::objdb::engine {
namespace {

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
