// Opening documents by file name with a stand-in document class registered for the document
// extensions: one object per path through the running object table, the search for a missing file
// (beside its neighbour, then the configured folders; never the current folder or PATH), and the
// classes ovCoCreateInstance agrees to create.
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/class_factory.h"
#include "platform/com/runtime/moniker.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// A type object of an engine class, made through the class table.
using CreatedTypeBase = qm::objdb::testing::TypeStub<qm::objdb::IFType>;
QM_INTERFACE_IID(CreatedTypeBase, qm::objdb::IID_IFType);

namespace qm::ovobj {
namespace {

namespace fs = std::filesystem;
using registry::Hive;

// Stands in for the engine's root document: Load registers it in the running object table under
// its path, as the engine's documents do.
struct DocumentLog {
  // Counts constructions, so a test can tell one shared object from two objects loaded for the
  // same file.
  int created = 0;
  std::vector<std::string> loaded;
  // One cookie per successful registration. Each stands for a reference the running object table
  // holds, which TearDown must revoke.
  std::vector<DWORD> cookies;
};
// Global because the class factory creates documents without any link to the running test; SetUp
// resets it so that counts do not carry over.
DocumentLog gLog;

class StandInDocument : public com::ComObject<StandInDocument, IPersistFile> {
 public:
  StandInDocument() { ++gLog.created; }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = objdb::CLSID_UserRootObjType;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  // The existence check comes first, so a missing file leaves neither a log entry nor a
  // registration. The path is logged before registering, and a failed registration still answers
  // S_OK; such a document would then live only as long as its callers hold it.
  HRESULT Load(LPCOLESTR name, DWORD) override {
    const std::string path = com::Utf16ToUtf8(name);
    if (!fs::is_regular_file(path)) return STG_E_FILENOTFOUND;
    gLog.loaded.push_back(path);
    com::ComPtr<IMoniker> moniker;
    com::ComPtr<IRunningObjectTable> table;
    if (SUCCEEDED(CreateFileMoniker(name, &moniker)) && SUCCEEDED(GetRunningObjectTable(0, &table))) {
      DWORD cookie = 0;
      // The keep-alive flag makes the table hold a strong reference, so the document outlives the
      // pointers of the test that opened it until its cookie is revoked.
      if (SUCCEEDED(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, GetUnknown(), moniker.Get(), &cookie)))
        gLog.cookies.push_back(cookie);
    }
    return S_OK;
  }
  HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
};

// Shared by every object and factory made here; its lock count is the leak check at the end of
// TearDown.
com::ComModule gModule;
HRESULT CreateStandIn(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComObjectFor<StandInDocument>(gModule, outer, riid, ppv);
}

class OpenRoot : public ::testing::Test {
 protected:
  // Builds the chain from file name to object: the extension names a program id, the program id
  // names a CLSID, and the CLSID has a class object registered in this process. The writes reach
  // the private store because store_ is constructed before SetUp runs.
  void SetUp() override {
    if (const char* old = std::getenv("PATH")) savedPath_ = old;
    savedCwd_ = fs::current_path();
    for (const char* ext : {".dtl", ".dtx"})
      ASSERT_EQ(registry::writeString(Hive::ClassesRoot, ext, "", "Dynamic Type Library"), 0);
    ASSERT_EQ(registry::writeString(Hive::ClassesRoot, "Dynamic Type Library\\CLSID", "",
                                    com::GuidToString(objdb::CLSID_UserRootObjType)),
              0);
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(com::CreateClassFactory(gModule, CreateStandIn, &factory), S_OK);
    // Multiple use lets this one registration serve every document a test opens. The class table
    // keeps its own reference, so the local factory pointer may go at the end of SetUp.
    ASSERT_EQ(CoRegisterClassObject(objdb::CLSID_UserRootObjType, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &classCookie_),
              S_OK);
    gLog = DocumentLog{};
  }
  // The order matters: documents are released by revoking their cookies, then the class object
  // goes, and only then can the module's lock count be expected to be 0.
  void TearDown() override {
    com::ComPtr<IRunningObjectTable> table;
    (void)GetRunningObjectTable(0, &table);
    for (DWORD cookie : gLog.cookies) table->Revoke(cookie);
    EXPECT_EQ(CoRevokeClassObject(classCookie_), S_OK);
    fs::current_path(savedCwd_);
    setenv("PATH", savedPath_.c_str(), 1);
    EXPECT_EQ(gModule.LockCount(), 0) << "a document was not freed after its registration was revoked";
  }
  std::string MakeFile(const fs::path& relative) {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "Begin Root\r\nEnd\r\n";
    return path.string();
  }

  // A private folder; the registry store is its "registry" subfolder.
  ::qm::testing::RegistryStore store_{"qm_ovobj_docs", "registry"};
  // Initialised from store_, so it has to stay declared after it.
  const fs::path dir_ = store_.folder().path();
  std::string savedPath_;
  fs::path savedCwd_;
  DWORD classCookie_ = 0;
};

TEST_F(OpenRoot, OnePathBoundTwiceGivesOneObjectAndSFalse) {
  const std::string path = MakeFile("docs/main.dtl");
  com::ComPtr<IUnknown> first, second, third;
  ASSERT_EQ(ovOpenRoot(path.c_str(), IID_IUnknown, &first), S_OK);
  // The detour through ".." names the same file in other words; S_FALSE with one construction
  // shows that the path is normalised before the running object table is asked.
  const std::string otherSpelling = (dir_ / "docs" / ".." / "docs" / "main.dtl").string();
  ASSERT_EQ(ovOpenRoot(otherSpelling.c_str(), IID_IUnknown, &second), S_FALSE);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(gLog.created, 1);
  // With both pointers dropped, only the table's reference is left, so the S_FALSE below depends
  // on the keep-alive registration.
  first = nullptr;
  second = nullptr;
  ASSERT_EQ(ovOpenRoot(path.c_str(), IID_IPersistFile, &third), S_FALSE)
      << "the running object table keeps the document alive";
  EXPECT_EQ(gLog.created, 1);
  EXPECT_EQ(gLog.loaded, std::vector<std::string>{fs::weakly_canonical(path).string()});
}

TEST_F(OpenRoot, GetDispatchObjectBindsInThisProcess) {
  const std::string path = MakeFile("docs/plain.dtl");
  EXPECT_EQ(ovGetDispatchObject("otherhost", (dir_ / "docs/missing.dtl").c_str()), nullptr);
  // The null result alone cannot tell a failed load from a missing interface; the log checked next
  // shows that the load itself took place.
  EXPECT_EQ(ovGetDispatchObject("otherhost", path.c_str()), nullptr) << "the stand-in answers no IDispatch";
  EXPECT_EQ(gLog.loaded, std::vector<std::string>{fs::weakly_canonical(path).string()})
      << "the document was loaded here, whatever machine was named";
}

TEST_F(OpenRoot, AMissingLibraryIsFoundBesideItsNeighbourThenInTheConfiguredFolders) {
  const std::string neighbour = MakeFile("project/main.dtl");
  const std::string beside = MakeFile("project/base.dtl");
  com::ComPtr<IUnknown> doc;
  // A Windows-made document names its library by a drive path.
  ASSERT_EQ(ovOpenRootEx("C:\\Old Place\\libs\\base.dtl", IID_IUnknown, &doc, neighbour.c_str()), S_OK);
  ASSERT_EQ(gLog.loaded.size(), 1u);
  EXPECT_EQ(gLog.loaded[0], fs::weakly_canonical(beside).string());

  const std::string configured = MakeFile("shared/extra.dtx");
  // Three entries are tried in turn: a relative folder, which does not count, an absolute one that
  // does not exist, and the one holding extra.dtx. The first two must not end the search.
  ASSERT_EQ(registry::writeString(Hive::LocalMachine, "SOFTWARE\\Tessomar\\Tessomar Quillory", "LibraryPath",
                                  "relative/folder;" + (dir_ / "nothing").string() + ";" + (dir_ / "shared").string()),
            0);
  com::ComPtr<IUnknown> extra;
  // No extra.dtx lies in the neighbour's folder "project", so this open can only succeed through
  // the configured folders.
  ASSERT_EQ(ovOpenRootEx("/gone/extra.dtx", IID_IUnknown, &extra, neighbour.c_str()), S_OK);
  EXPECT_EQ(gLog.loaded.back(), fs::weakly_canonical(configured).string());
}

TEST_F(OpenRoot, NeitherTheCurrentFolderNorPathIsSearched) {
  const std::string neighbour = MakeFile("project/main.dtl");
  MakeFile("cwd/lib.dtl");
  MakeFile("bin/lib.dtl");
  // Both places hold a real lib.dtl, so a search that strayed into either would succeed and show
  // up in the log.
  fs::current_path(dir_ / "cwd");
  setenv("PATH", (dir_ / "bin").c_str(), 1);
  com::ComPtr<IUnknown> doc;
  EXPECT_EQ(ovOpenRootEx("Z:\\nowhere\\lib.dtl", IID_IUnknown, &doc, neighbour.c_str()), STG_E_FILENOTFOUND);
  EXPECT_EQ(ovOpenRootEx("lib.dtl", IID_IUnknown, &doc, neighbour.c_str()), STG_E_FILENOTFOUND)
      << "a relative path named by a document is relative to that document";
  EXPECT_EQ(gLog.loaded.size(), 0u);
  EXPECT_EQ(ovOpenRoot("lib.dtl", IID_IUnknown, &doc), S_OK)
      << "a relative path a user gives without a document is opened as given";
  EXPECT_EQ(gLog.loaded, std::vector<std::string>{fs::weakly_canonical(dir_ / "cwd/lib.dtl").string()});
  // Starts non-empty to show that a failed search clears the text instead of leaving the old one.
  std::string found = "x";
  EXPECT_EQ(ovFindCorrectPath("C:\\any\\lib.dtl", &found), 0);
  EXPECT_EQ(found, "");
}

TEST_F(OpenRoot, OnlyTheEnginesClassesAndRegisteredUserTypesAreCreated) {
  com::ComPtr<IUnknown> object;
  EXPECT_EQ(ovCoCreateInstance(objdb::CLSID_UserRootObjType, nullptr, 0, IID_IUnknown, &object), S_OK);
  EXPECT_TRUE(object);

  // A class that the process could create, but that is neither the engine's nor a user type.
  const CLSID foreign = *com::ParseGuid("{5D2C0A11-7E43-4C1B-9A6E-0C1F2B3D4E5F}");
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateClassFactory(gModule, CreateStandIn, &factory), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(foreign, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory = nullptr;
  // The class object is registered, so this refusal comes from the library's own check and not
  // from a missing factory. The pointer held a document from the first call and must now be empty.
  EXPECT_EQ(ovCoCreateInstance(foreign, nullptr, 0, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(object);

  // The same class once a .dtl file defines it as a user type (kind 100).
  ASSERT_EQ(registry::writeString(Hive::ClassesRoot, "CLSID\\" + com::GuidToString(foreign) + "\\DTLFile", "",
                                  MakeFile("types/user.dtl")),
            0);
  EXPECT_EQ(ovCoCreateInstance(foreign, nullptr, 0, IID_IUnknown, &object), S_OK);
  object = nullptr;
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

  // An engine class passes that check but has no factory here, so the answer is E_FAIL, distinct
  // from the REGDB_E_CLASSNOTREG of a refused class.
  const CLSID engineButAbsent = objdb::kOvKinds[0].clsid;  // CLSID_Int: no engine in this process
  EXPECT_EQ(ovCoCreateInstance(engineButAbsent, nullptr, 0, IID_IUnknown, &object), E_FAIL);
}

class CreatedType : public com::ComObject<CreatedType, CreatedTypeBase> {};
HRESULT CreateType(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComObjectFor<CreatedType>(gModule, outer, riid, ppv);
}

// A palette that keeps what is added to it.
struct AddingPalette : objdb::testing::FakePalette {
  // Holds raw pointers, each with a reference taken in AddType; the test has to release them
  // itself.
  std::vector<std::pair<IFType*, std::string>> added;
  objdb::testing::FakeRecord record{"New", nullptr};
  // The record goes out with a reference of its own, which the caller of ovCreateType releases.
  HRESULT AddType(IFType* type, const char* name, IFTypeDescRecord** out) override {
    type->AddRef();
    added.emplace_back(type, name);
    record.AddRef();
    *out = &record;
    return S_OK;
  }
};

TEST_F(OpenRoot, CreateTypeAddsANewObjectOfTheClassToTheOwnersPalette) {
  const CLSID objType = *com::ParseGuid("{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}");
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateClassFactory(gModule, CreateType, &factory), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(objType, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory = nullptr;
  objdb::testing::FakeType owner{7};
  AddingPalette palette;
  owner.palette = static_cast<objdb::IFTypePalette*>(&palette);
  IFTypeDescRecord* record = nullptr;
  ASSERT_EQ(ovCreateType(objType, "Browser", &owner, &record), S_OK);
  EXPECT_EQ(record, &palette.record);
  ASSERT_EQ(palette.added.size(), 1u);
  EXPECT_EQ(palette.added[0].second, "Browser");
  // A result of 0 shows that ovCreateType gave up its creating reference after the palette took
  // one. This call also frees the object, so the stored pointer must not be used afterwards.
  EXPECT_EQ(palette.added[0].first->Release(), 0u) << "the palette's reference is the only one left";
  record->Release();
  EXPECT_EQ(ovCreateType(*com::ParseGuid("{5D2C0A11-7E43-4C1B-9A6E-0C1F2B3D4E50}"), "X", &owner, &record),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The count is back at its starting 1, so neither the successful call nor the refused one kept a
  // reference to the owner's palette.
  EXPECT_EQ(palette.refs, 1u);
}

TEST(PathTexts, FileNamesSplitAtBothSlashes) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"C:\\data\\defs.bdf", "defs.bdf"},
               {"/srv/data/intdata.dtl", "intdata.dtl"},
               {"mixed/dir\\file.dtx", "file.dtx"},
               {"plain", "plain"},
               {"ends\\", ""}};
  for (const Case& c : cases) {
    // The old text must be replaced, not appended to: "ends\" has nothing after its last separator
    // and has to give an empty name. For "mixed/dir\file.dtx" the later separator, the backslash,
    // decides.
    std::string name = "old";
    ovFileNameFromPath(c.path, &name);
    EXPECT_EQ(name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace qm::ovobj
