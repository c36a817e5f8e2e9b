// Shared set-up of the automation surface's tests: a private runtime (registry store and folder of its
// own, a clock moved by hand) loaded with the surface's fixture definitions, objects made on it, and
// late-bound reads and writes by name with the error they leave.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/tests/object/object_test_support.h"
#include "platform/com/com.h"
#include "platform/testing/call_by_name.h"

namespace qm::component::surfacetest {

inline std::string fixtureText() {
  std::ifstream in(std::string(QM_TEST_SOURCE_DIR) + "/component/tests/testdata/surface_defs.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline constexpr std::string_view kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.109 "
    "Safari/537.36";
inline constexpr std::string_view kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
inline constexpr std::string_view kIe6 = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

class Runtime {
 public:
  Runtime() : runtime_(settings()) {
    objtest::writeDataFile(dataFile(), fixtureText());
    runtime_.setDataFilePath(dataFile());
  }
  object::ComponentRuntime& get() { return runtime_; }
  std::string dataFile() const { return root_.file("surface.bdd"); }
  const objtest::TempRoot& root() const { return root_; }

  // A new object on this runtime, initialised with the user agent unless it is empty.
  com::ComPtr<object::CBrowserObj> object(std::string_view userAgent = {}) {
    com::ComPtr<object::CBrowserObj> made = com::MakeComObject<object::CBrowserObj>(runtime_);
    // Refused only without definitions; the tests look at what the object answers, which shows it.
    if (made && !userAgent.empty()) static_cast<void>(made->InitializeText(userAgent));
    return made;
  }

 private:
  object::RuntimeSettings settings() {
    object::RuntimeSettings s;
    s.clock = clock_.clock();
    s.moduleDirectory = root_.path() + "/";
    return s;
  }
  objtest::TempRoot root_;
  objtest::ManualClock clock_;
  object::ComponentRuntime runtime_;
};

inline IDispatch* dispatchOf(const com::ComPtr<object::CBrowserObj>& object) {
  return static_cast<object::IBrowserObj*>(object.Get());
}

// The outcome of one late-bound call: its code, its value, and the error info it left.
struct Outcome {
  HRESULT hr = S_OK;
  com::Variant value;
  std::string source;
  std::string message;
};

inline Outcome call(IDispatch* object, std::string_view name, WORD flags, const std::vector<com::Variant>& args) {
  Outcome out;
  EXCEPINFO error{};
  out.hr = ::qm::testing::CallByName(object, name, flags, args, out.value.ReleaseAndGetAddressOf(), &error);
  if (out.hr == DISP_E_EXCEPTION) {
    out.hr = error.scode;
    out.source = com::BstrToUtf8(error.bstrSource);
    out.message = com::BstrToUtf8(error.bstrDescription);
    com::ClearExcepInfo(&error);
  }
  return out;
}
inline Outcome get(IDispatch* object, std::string_view name) {
  return call(object, name, DISPATCH_PROPERTYGET, {});
}
inline Outcome put(IDispatch* object, std::string_view name, com::Variant value) {
  return call(object, name, DISPATCH_PROPERTYPUT, {std::move(value)});
}
inline Outcome method(IDispatch* object, std::string_view name, const std::vector<com::Variant>& args) {
  return call(object, name, DISPATCH_METHOD, args);
}
inline std::string text(const com::Variant& v) {
  std::string out;
  (void)v.ToUtf8(&out);
  return out;
}

}  // namespace qm::component::surfacetest
