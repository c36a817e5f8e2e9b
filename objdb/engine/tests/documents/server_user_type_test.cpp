// A user type defined by a registered document file (a class id the engine does not know, with a
// DTLFile key): the class factory hands the root a private copy of the file and removes the copy.
// The root document is a stand-in here, put in place of the engine's through the factory's hook
// (this program defines CreateRootObject, which the dynamic linker prefers to the library's), so
// what is checked is the factory's part: which file the root is asked to load, in which mode, and
// that nothing is left behind.
#include "objdb/engine/internal/documents/root_factory_hook.h"
#include "objdb/engine/server.h"
#include "objdb/ids.h"

#include "platform/base/utf8.h"
#include "platform/com/com.h"
#include "platform/com/runtime/persist.h"
#include "platform/com/runtime/storage.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct LoadSeen {
  std::string name;
  std::string content;
  DWORD mode = 0xFFFFFFFF;
  int live = 0;
};
LoadSeen g_seen;

// Loads by reading the named file; a file whose content is "refuse" fails the load.
class StandInRoot : public qm::com::ComObject<StandInRoot, IPersistFile> {
 public:
  StandInRoot() { ++g_seen.live; }
  ~StandInRoot() override { --g_seen.live; }
  HRESULT GetClassID(CLSID* out) override {
    *out = qm::objdb::CLSID_UserRootObjType;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(LPCOLESTR name, DWORD mode) override {
    g_seen.name = qm::text::utf16ToUtf8(reinterpret_cast<const char16_t*>(name));
    g_seen.mode = mode;
    std::ifstream in(g_seen.name, std::ios::binary);
    if (!in) return STG_E_FILENOTFOUND;
    std::ostringstream text;
    text << in.rdbuf();
    g_seen.content = text.str();
    return g_seen.content == "refuse" ? STG_E_INVALIDHEADER : S_OK;
  }
  HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
};

}  // namespace

namespace qm::objdb::engine {
HRESULT CreateRootObject(IUnknown* outer, REFIID iid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return StandInRoot::MakeInstance(iid, out);
}
}  // namespace qm::objdb::engine

namespace qm::objdb::engine::testing {
namespace {

namespace fs = std::filesystem;
using qm::registry::Hive;

class UserType : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    temp_ = fs::path(root()) / "tmp";
    fs::create_directories(temp_);
    if (const char* old = std::getenv("TMPDIR")) savedTemp_ = old;
    ::setenv("TMPDIR", temp_.c_str(), 1);
    g_seen = LoadSeen{};
  }
  void TearDown() override {
    if (savedTemp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", savedTemp_.c_str(), 1);
    RegistryStoreTest::TearDown();
  }
  // Registers the user type's document `name` holding `content`.
  std::string Define(const std::string& name, const std::string& content) {
    const std::string path = root() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(
        qm::registry::writeString(Hive::ClassesRoot, "CLSID\\" + com::GuidToString(kUser) + "\\DTLFile", "", path), 0);
    return path;
  }
  HRESULT Create(com::ComPtr<IPersistFile>* out) {
    com::ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(kUser, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(out->GetAddressOf()));
  }
  bool TempIsEmpty() const { return fs::is_empty(temp_); }

  static constexpr CLSID kUser = com::MakeGuid("{7C1D0E11-2B3A-4C5D-8E9F-A0B1C2D3E4F5}");
  fs::path temp_;
  std::string savedTemp_;
};

TEST_F(UserType, TheRootLoadsAPrivateCopyReadOnlyAndTheCopyIsRemoved) {
  for (const char* file : {"user.dtl", "user.dtx", "user"}) {
    SCOPED_TRACE(file);
    const std::string registered = Define(file, std::string("doc\0ument", 9));
    com::ComPtr<IPersistFile> document;
    ASSERT_EQ(Create(&document), S_OK);
    EXPECT_EQ(g_seen.content, std::string("doc\0ument", 9)) << "the copy holds every byte";
    EXPECT_NE(g_seen.name, registered) << "the registered file itself is never opened by the document";
    const fs::path copy(g_seen.name);
    EXPECT_EQ(copy.parent_path(), temp_);
    EXPECT_EQ(copy.filename().string().rfind("ov", 0), 0u) << copy;
    const std::string extension = fs::path(file).extension().string();
    EXPECT_EQ(copy.extension().string(), extension.empty() ? ".tmp" : extension)
        << "the copy opens as the same file kind";
    EXPECT_EQ(g_seen.mode, STGM_READ | STGM_SHARE_DENY_WRITE);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(TempIsEmpty());
    EXPECT_TRUE(fs::exists(registered));
    EXPECT_EQ(g_seen.live, 1);
    document.Reset();
    EXPECT_EQ(g_seen.live, 0);
  }
}

TEST_F(UserType, AFailingLoadReturnsItsResultAndLeavesNoObjectAndNoCopy) {
  Define("bad.dtl", "refuse");
  com::ComPtr<IPersistFile> document;
  EXPECT_EQ(Create(&document), STG_E_INVALIDHEADER);
  EXPECT_EQ(document.Get(), nullptr);
  EXPECT_EQ(g_seen.live, 0);
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(UserType, AFileThatCannotBeCopiedMakesNoDocument) {
  const std::string registered = Define("gone.dtl", "x");
  fs::remove(registered);
  com::ComPtr<IPersistFile> document;
  EXPECT_EQ(Create(&document), E_FAIL);
  EXPECT_EQ(g_seen.live, 0) << "nothing was made";
  EXPECT_TRUE(TempIsEmpty());
  // A temporary folder that cannot be written fails the same way.
  Define("here.dtl", "x");
  ::setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
  EXPECT_EQ(Create(&document), E_FAIL);
  EXPECT_EQ(g_seen.live, 0);
}

}  // namespace
}  // namespace qm::objdb::engine::testing
