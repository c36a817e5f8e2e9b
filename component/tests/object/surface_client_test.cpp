// The browser object as a late-bound client sees it, the way the editor's hit tester drives it: the
// server library registered through its own DllRegisterServer into a temporary registry store, the
// object created by ProgID, pointed at a fixture data file with DataFile, initialised with a user agent,
// its property names enumerated and each read through Item. The answers are compared with golden files
// (component/tests/golden/hit_*.txt); QM_UPDATE_GOLDEN=1 rewrites them for review.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "component/tests/core/model_bdd_text.h"
#include "platform/com/com.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::object {

using namespace bddtext;

namespace {

std::string SourcePath(std::string_view relative) {
  return std::string(QM_TEST_SOURCE_DIR) + "/" + std::string(relative);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// One value as the golden files write it: its type, then its text.
std::string Describe(const com::Variant& value) {
  std::string text;
  switch (value.Type()) {
    case VT_BSTR:
      return "text \"" + com::BstrToUtf8(value->bstrVal) + "\"";
    case VT_I4:
      return "long " + std::to_string(value->lVal);
    case VT_R8:
      return "double " + com::FormatDoubleAutomation(value->dblVal);
    case VT_BOOL:
      return value->boolVal ? "flag True" : "flag False";
    default:
      return "other " + com::VarTypeName(value.Type());
  }
}

class SurfaceClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = std::make_unique<::qm::testing::RegistryStore>("qm-surface-client", "registry");
    root_ = store_->folder().path();
    // Registration as an installer does it: the library's own entry point.
    void* library = dlopen(QM_COMPONENT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<com::PfnDllRegisterServer>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    dlclose(library);
    dataFile_ = root_ + "/surface.bdd";
    writeDefinitionsFile(dataFile_, ReadFile(SourcePath("component/tests/testdata/surface_defs.txt")));
  }
  static void TearDownTestSuite() { store_.reset(); }

  static com::ComPtr<IDispatch> NewObject() {
    com::ComPtr<IDispatch> object;
    EXPECT_EQ(com::CreateInstanceByProgId("Quelmar.browserObj", IID_PPV_ARGS(&object)), S_OK);
    return object;
  }

  // What the hit tester prints for one user agent.
  static std::string HitTest(const std::string& userAgent) {
    com::ComPtr<IDispatch> object = NewObject();
    if (!object) return "no object";
    com::Variant path;
    EXPECT_EQ(com::CallMethod(object.Get(), "DataFile", {com::Variant(dataFile_)}, &path), S_OK);
    EXPECT_EQ(com::CallMethod(object.Get(), "Initialize", {com::Variant(userAgent)}), S_OK);
    std::string out = "UserAgent: " + userAgent + "\n";
    for (const char* header : {"InternalName", "BDDVersion", "BDDDate"}) {
      com::Variant value;
      EXPECT_EQ(com::GetProperty(object.Get(), header, &value), S_OK) << header;
      out += std::string(header) + ": " + Describe(value) + "\n";
    }
    com::Variant enumerator;
    EXPECT_EQ(com::GetProperty(object.Get(), "_NewEnum", &enumerator), S_OK);
    com::ComPtr<IEnumVARIANT> names;
    if (enumerator.Type() != VT_UNKNOWN || FAILED(enumerator->punkVal->QueryInterface(IID_PPV_ARGS(&names))))
      return out + "no enumerator\n";
    com::Variant count;
    EXPECT_EQ(com::GetProperty(object.Get(), "Count", &count), S_OK);
    out += "Count: " + Describe(count) + "\n";
    VARIANT name;
    VariantInit(&name);
    ULONG fetched = 0;
    while (names->Next(1, &name, &fetched) == S_OK && fetched == 1) {
      com::Variant held = com::Variant::Adopt(&name);
      const std::string text = com::BstrToUtf8(held->bstrVal);
      com::Variant value;
      EXCEPINFO error{};
      const HRESULT hr =
          com::InvokeByName(object.Get(), "Item", DISPATCH_PROPERTYGET, std::span<const VARIANT>(held.Get(), 1),
                            value.ReleaseAndGetAddressOf(), &error);
      if (FAILED(hr)) {
        out += text + " = failed " + HresultText(hr == DISP_E_EXCEPTION ? error.scode : hr) + " from " +
               com::BstrToUtf8(error.bstrSource) + "\n";
        com::ClearExcepInfo(&error);
      } else {
        out += text + " = " + Describe(value) + "\n";
      }
    }
    return out;
  }

  static inline std::unique_ptr<::qm::testing::RegistryStore> store_;
  static std::string root_;
  static std::string dataFile_;
};
std::string SurfaceClient::root_;
std::string SurfaceClient::dataFile_;

struct GoldenCase {
  const char* file;
  const char* userAgent;
};
constexpr GoldenCase kGoldenCases[] = {
    {"hit_chrome_windows.txt",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.109 "
     "Safari/537.36"},
    {"hit_edge_filter.txt",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36 Edg/120.0.2210.91"},
    {"hit_firefox_linux.txt", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"},
    {"hit_ie6_xp.txt", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)"},
    {"hit_googlebot.txt", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"},
    {"hit_unknown.txt", "curl/8.5.0"},
};

TEST_F(SurfaceClient, HitTesterOutputMatchesGoldenFiles) {
  const bool update = std::getenv("QM_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase& c : kGoldenCases) {
    const std::string actual = HitTest(c.userAgent);
    const std::string path = SourcePath(std::string("component/tests/golden/") + c.file);
    if (update) {
      std::ofstream(path, std::ios::binary) << actual;
      continue;
    }
    EXPECT_EQ(actual, ReadFile(path)) << "hit test of " << c.userAgent << " differs from " << path;
  }
}

TEST_F(SurfaceClient, ObjectsOfOneProcessShareTheDataFileChoice) {
  com::ComPtr<IDispatch> first = NewObject();
  ASSERT_EQ(com::CallMethod(first.Get(), "DataFile", {com::Variant(dataFile_)}), S_OK);
  com::ComPtr<IDispatch> second = NewObject();
  com::Variant path;
  ASSERT_EQ(com::CallMethod(second.Get(), "DataFile", {}, &path), S_OK) << "no argument: only answers the path";
  EXPECT_EQ(com::BstrToUtf8(path->bstrVal), dataFile_);
}

TEST_F(SurfaceClient, FailuresCarryTheComponentsSourceThroughExcepInfo) {
  com::ComPtr<IDispatch> object = NewObject();
  EXCEPINFO error{};
  com::Variant value;
  com::Variant tooLong(std::string(300, 'x'));
  const HRESULT hr =
      com::InvokeByName(object.Get(), "DataFile", DISPATCH_METHOD, std::span<const VARIANT>(tooLong.Get(), 1),
                        value.ReleaseAndGetAddressOf(), &error);
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(error.scode, E_FAIL);
  EXPECT_EQ(com::BstrToUtf8(error.bstrSource), "Quelmar.browserObj.1");
  EXPECT_EQ(com::BstrToUtf8(error.bstrDescription),
            "The file name passed is greater than the maximum allowable size (_MAX_PATH).");
  com::ClearExcepInfo(&error);
}

}  // namespace

}  // namespace qm::component::object
