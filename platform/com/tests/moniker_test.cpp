// File and item monikers and the running object table: canonical paths, strong references,
// duplicate registrations, enumeration and revocation; GetClassFile by registered extension.
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/core/task_mem.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct IThing : IUnknown {
 protected:
  ~IThing() = default;
};
inline constexpr IID IID_IThing = qm::com::MakeGuid("{3A9C7E21-5B64-4D0F-8E12-7C6A5B4D3E2F}");
}  // namespace
QM_INTERFACE_IID(IThing, IID_IThing);
namespace qm::com {
namespace {

class Thing : public ComObject<Thing, IThing> {};

std::u16string DisplayName(IMoniker* mk) {
  LPOLESTR text = nullptr;
  EXPECT_EQ(mk->GetDisplayName(nullptr, nullptr, &text), S_OK);
  std::u16string name = text ? text : u"";
  CoTaskMemFree(text);
  return name;
}

class Monikers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::canonical(folder_.path());
    saved_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(saved_); }
  ::qm::testing::TempFolder folder_{"qm_com_monikers"};
  fs::path dir_, saved_;
};

TEST_F(Monikers, FileMonikersNameTheCanonicalAbsolutePath) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  fs::current_path(dir_);
  struct Case {
    const char16_t* given;
    fs::path expected;
  } cases[] = {
      {u"a/./b/../doc.dtl", dir_ / "a/doc.dtl"},
      {u"link/doc.dtl", dir_ / "real/doc.dtl"},
      {u"real//x/../doc.dtl", dir_ / "real/doc.dtl"},
  };
  ComPtr<IMoniker> reference;
  ASSERT_EQ(CreateFileMoniker(Utf8ToUtf16((dir_ / "real/doc.dtl").string()).c_str(), &reference), S_OK);
  for (const Case& c : cases) {
    ComPtr<IMoniker> mk;
    ASSERT_EQ(CreateFileMoniker(c.given, &mk), S_OK);
    EXPECT_EQ(Utf16ToUtf8(DisplayName(mk.Get())), c.expected.string());
    EXPECT_EQ(mk->IsEqual(reference.Get()), c.expected == dir_ / "real/doc.dtl" ? S_OK : S_FALSE);
  }
  ComPtr<IMoniker> empty;
  EXPECT_EQ(CreateFileMoniker(u"", &empty), MK_E_SYNTAX);
  ComPtr<IMoniker> differentCase;
  ASSERT_EQ(CreateFileMoniker(Utf8ToUtf16((dir_ / "real/DOC.dtl").string()).c_str(), &differentCase), S_OK);
  EXPECT_EQ(differentCase->IsEqual(reference.Get()), S_FALSE) << "paths compare exactly";
}

TEST_F(Monikers, TheTableHoldsObjectsStronglyUntilRevoked) {
  ComPtr<IRunningObjectTable> table;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  auto thing = MakeComObject<Thing>();
  ComPtr<IMoniker> file, again, item, sameNameFile;
  ASSERT_EQ(CreateFileMoniker(Utf8ToUtf16((dir_ / "d.dtl").string()).c_str(), &file), S_OK);
  ASSERT_EQ(CreateFileMoniker(Utf8ToUtf16((dir_ / "x/../d.dtl").string()).c_str(), &again), S_OK);
  ASSERT_EQ(CreateItemMoniker(u"!", u"OvMessageSink", &item), S_OK);
  ASSERT_EQ(CreateFileMoniker(u"/!OvMessageSink", &sameNameFile), S_OK);

  EXPECT_EQ(table->IsRunning(file.Get()), S_FALSE);
  DWORD cookie = 0, second = 0, sinkCookie = 0;
  ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, thing->GetUnknown(), file.Get(), &cookie), S_OK);
  EXPECT_EQ(thing->RefCount(), 2u) << "a strong reference";
  EXPECT_EQ(table->Register(0, thing->GetUnknown(), again.Get(), &second), MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(second, cookie);
  ASSERT_EQ(table->Register(0, thing->GetUnknown(), item.Get(), &sinkCookie), S_OK);

  EXPECT_EQ(table->IsRunning(again.Get()), S_OK);
  EXPECT_EQ(table->IsRunning(sameNameFile.Get()), S_FALSE) << "a file and an item are different names";
  ComPtr<IUnknown> found;
  ASSERT_EQ(table->GetObject(item.Get(), &found), S_OK);
  EXPECT_EQ(found.Get(), thing->GetUnknown());
  found = nullptr;

  ComPtr<IEnumMoniker> running;
  ASSERT_EQ(table->EnumRunning(&running), S_OK);
  int listed = 0;
  for (ComPtr<IMoniker> mk; running->Next(1, &mk, nullptr) == S_OK;) {
    if (mk->IsEqual(item.Get()) == S_OK || mk->IsEqual(file.Get()) == S_OK) ++listed;
  }
  EXPECT_EQ(listed, 3);
  running = nullptr;

  EXPECT_EQ(table->Revoke(cookie), S_OK);
  EXPECT_EQ(table->IsRunning(file.Get()), S_OK) << "the second registration still stands";
  EXPECT_EQ(table->Revoke(second), S_OK);
  EXPECT_EQ(table->Revoke(sinkCookie), S_OK);
  EXPECT_EQ(table->Revoke(sinkCookie), E_INVALIDARG);
  EXPECT_EQ(table->IsRunning(file.Get()), S_FALSE);
  EXPECT_EQ(table->GetObject(file.Get(), &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(thing->RefCount(), 1u);
}

TEST_F(Monikers, ClassOfAFileByItsRegisteredExtension) {
  const char* old = std::getenv("QM_REGISTRY_ROOT");
  std::string savedRoot = old ? old : "";
  setenv("QM_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
  const CLSID doc = *ParseGuid("{7B1E4C22-9D35-4A61-B0F2-3E8D5C6A7B19}");
  using qm::registry::Hive;
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, ".qdoc", "", "Quelmar.TestDoc"), 0);
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "Quelmar.TestDoc\\CLSID", "", GuidToString(doc)), 0);
  CLSID clsid;
  EXPECT_EQ(GetClassFile(u"/any/where/file.qdoc", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, doc));
  EXPECT_EQ(GetClassFile(u"/any/where/file.unknown", &clsid), MK_E_INVALIDEXTENSION);
  SetDefaultFileClass(doc);
  EXPECT_EQ(GetClassFile(u"/no/extension", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, doc));
  SetDefaultFileClass(CLSID_NULL);
  if (old)
    setenv("QM_REGISTRY_ROOT", savedRoot.c_str(), 1);
  else
    unsetenv("QM_REGISTRY_ROOT");
}

}  // namespace
}  // namespace qm::com
