// Where a document's resource libraries are read from, and which functions GetProcAddress hands out:
// resource data beside the document or in the allowed folders, functions only from shared objects in
// the method-library folders that declare them, never from a Windows library.
#include "objdb/engine/internal/documents/resource_dlls.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/base/utf8.h"
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

namespace qm::objdb::engine::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "SOFTWARE\\Tessomar\\Tessomar Quillory";

class ResourceLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    com::ComPtr<IFType> type;
    ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    doc_ = com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->InitDefaultValue(doc_->Null()), S_OK);
    docFolder_ = folder_.file("doc");
    pluginFolder_ = folder_.file("plugins");
    fs::create_directories(docFolder_);
    fs::create_directories(pluginFolder_);
    ASSERT_EQ(doc_->SaveFile((docFolder_ + "/doc.dtl").c_str(), TRUE), S_OK);
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kKey, "PluginPath", pluginFolder_), ERROR_SUCCESS);
    libraries_ = pe::testing::FixtureLibraries();
    ASSERT_FALSE(libraries_.empty());
  }
  void TearDown() override {
    if (doc_) {
      doc_->RevokeFromROT(1);
      doc_->Close();
    }
  }
  DWORD Add(const std::string& name) {
    DWORD id = 0;
    // S_FALSE: the name is in the list already, and its id is given.
    EXPECT_TRUE(
        SUCCEEDED(doc_->Resources().AddCommonDll(reinterpret_cast<LPCOLESTR>(text::utf8ToUtf16(name).c_str()), &id)));
    return id;
  }
  std::string String(DWORD id, DWORD stringId) {
    char buffer[1024] = {};
    (void)doc_->Resources().LoadString(id, stringId, buffer, sizeof buffer);  // empty when not found
    return buffer;
  }
  std::vector<std::string> Messages() { return std::exchange(sink_.messages, {}); }

  qm::testing::RegistryStore registry_;
  qm::testing::TempFolder folder_{"qm-resource-libraries"};
  Sink sink_;
  com::ComPtr<FRootObjectType> doc_;
  std::string docFolder_, pluginFolder_, libraries_;
};

TEST_F(ResourceLibraries, ARelativeNameIsLookedForBesideTheDocumentThenInTheAllowedFolders) {
  // Two different libraries of one name: the document's folder comes first.
  fs::copy_file(libraries_ + "/common.dll", docFolder_ + "/res.dll");
  fs::copy_file(libraries_ + "/locale.dll", pluginFolder_ + "/res.dll");
  EXPECT_EQ(FindResourceLibrary("res.dll", docFolder_ + "/doc.dtl"), docFolder_ + "/res.dll");
  EXPECT_EQ(FindResourceLibrary("res.dll", ""), pluginFolder_ + "/res.dll") << "a document without a file";
  EXPECT_EQ(FindResourceLibrary(pluginFolder_ + "/res.dll", docFolder_ + "/doc.dtl"), pluginFolder_ + "/res.dll");
  EXPECT_EQ(FindResourceLibrary("missing.dll", docFolder_ + "/doc.dtl"), "");
  EXPECT_EQ(FindResourceLibrary(folder_.file("missing.dll"), docFolder_ + "/doc.dtl"), "");

  const DWORD id = Add("res.dll");
  EXPECT_EQ(String(id, 3), "Common three") << "read beside the document";
  // Renamed to a library only the plugin folder holds: read from there.
  fs::copy_file(libraries_ + "/locale.dll", pluginFolder_ + "/other.dll");
  ASSERT_EQ(doc_->Resources().SetCommonDll(id, reinterpret_cast<LPCOLESTR>(u"other.dll")), S_OK);
  EXPECT_EQ(String(id, 17), "seventeen");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ResourceLibraries, FunctionsComeOnlyFromDeclaringSharedObjectsInTheMethodFolders) {
  fs::copy_file(QM_METHOD_SAMPLE, pluginFolder_ + "/libsample.so");
  fs::copy_file(QM_METHOD_PROBE, pluginFolder_ + "/libprobe.so");
  fs::copy_file(QM_METHOD_SAMPLE, docFolder_ + "/libbeside.so");
  fs::copy_file(libraries_ + "/locale.dll", pluginFolder_ + "/pics.dll");
  fs::copy_file(libraries_ + "/locale.dll", docFolder_ + "/texts.dll");
  ResourceDllList& list = doc_->Resources();

  void* address = nullptr;
  const DWORD sample = Add("sample.dll");
  ASSERT_EQ(list.GetProcAddress(sample, "Twice", &address), S_OK) << ::testing::PrintToString(Messages());
  void* handle = dlopen((pluginFolder_ + "/libsample.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the library the list loaded";
  EXPECT_EQ(address, dlsym(handle, "Twice"));
  dlclose(handle);

  const struct {
    const char* library;
    const char* function;
    const char* message;  // what the message names
  } refused[] = {
      {"sample.dll", "NoSuchFunction", "NoSuchFunction"},
      {"probe.dll", "Exit", "is not declared"},  // present, but not a declared method function
      {"beside.dll", "Twice", "not found"},      // a document's folder never gives code
      {"pics.dll", "Run", "Windows library"},    // a PE file: data only
      {"texts.dll", "Run", "not found"},
  };
  for (const auto& row : refused) {
    address = reinterpret_cast<void*>(1);
    EXPECT_EQ(list.GetProcAddress(Add(row.library), row.function, &address), E_FAIL) << row.library;
    EXPECT_EQ(address, nullptr) << row.library;
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u) << row.library << ::testing::PrintToString(messages);
    EXPECT_NE(messages[0].find(row.message), std::string::npos) << messages[0];
  }
  // texts.dll beside the document still gives its strings: reading data is safe.
  EXPECT_EQ(String(Add("texts.dll"), 17), "seventeen");
  EXPECT_EQ(list.GetProcAddress(999, "Twice", &address), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Dll Id not recognised\n"});
}

}  // namespace
}  // namespace qm::objdb::engine::testing
