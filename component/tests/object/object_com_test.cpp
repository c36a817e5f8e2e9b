// The component as a page and the editor reach it: registered with qmregsvr into a private registry
// store, created by its ProgID through COM activation, initialised from a fake page's user agent, and
// read through IDispatch by member name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "component/object/browser_obj.h"
#include "component/object/ua_detection.h"
#include "component/tests/object/object_test_support.h"
#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/registry/registry.h"

namespace qm::component::object {

using namespace core;

namespace {

using qm::registry::Hive;

constexpr const char* kClassKey = "CLSID\\{473B24EE-2658-11D3-B026-9E8D4D000000}";

std::string readText(IDispatch* object, std::string_view name) {
  com::Variant value;
  EXPECT_EQ(com::GetProperty(object, name, &value), S_OK) << name;
  std::string text;
  (void)value.ToUtf8(&text);
  return text;
}

int regsvr(const std::string& flags) {
  const std::string command = std::string(QM_REGSVR_PATH) + " -s " + flags + QM_COMPONENT_PATH;
  return std::system(command.c_str());
}

TEST(ComponentServer, RegisteredCreatedByProgIdAndReadByName) {
  objtest::TempRoot root;
  objtest::writeDataFile(root.file("maindefs.bdd"), objtest::smallDefinitionsText());
  qm::registry::writeString(Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor\\1.0", "basedir", root.path());

  ASSERT_EQ(regsvr(""), 0);
  struct Expected {
    std::string key;
    std::string name;
    std::string value;
  };
  const Expected keys[] = {
      {"Quelmar.browserObj.1", "", "BrowserObj Class"},
      {"Quelmar.browserObj.1\\CLSID", "", "{473B24EE-2658-11D3-B026-9E8D4D000000}"},
      {"Quelmar.browserObj\\CurVer", "", "Quelmar.browserObj.1"},
      {std::string(kClassKey) + "\\InprocServer32", "", QM_COMPONENT_PATH},
      {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Both"},
      {std::string(kClassKey) + "\\BaseLocation", "", QM_COMPONENT_PATH},
      {std::string(kClassKey) + "\\ProgID", "", "Quelmar.browserObj.1"},
      {std::string(kClassKey) + "\\VersionIndependentProgID", "", "Quelmar.browserObj"},
      {std::string(kClassKey) + "\\TypeLib", "", "{473B24E1-2658-11D3-B026-9E8D4D000000}"},
  };
  for (const Expected& e : keys)
    EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, e.key, e.name).value_or("(missing)"), e.value) << e.key;
  EXPECT_TRUE(qm::registry::Key::exists(Hive::ClassesRoot, std::string(kClassKey) + "\\Programmable"));

  {
    com::ComPtr<IDispatch> object;
    ASSERT_EQ(com::CreateInstanceByProgId("Quelmar.browserObj", IID_PPV_ARGS(&object)), S_OK);
    com::ComPtr<IBrowserObj> browser;
    ASSERT_EQ(object.As(&browser), S_OK);

    qm::pages::FakePage page;
    page.userAgent(
        "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.71 "
        "Mobile Safari/537.36");
    ASSERT_EQ(browser->OnStartPage(page.context()), S_OK);
    EXPECT_EQ(readText(object.Get(), "Browser"), "Chrome");
    EXPECT_EQ(readText(object.Get(), "Majorver"), "5") << "the fixture's template reads the first version number";
    EXPECT_EQ(readText(object.Get(), "OSDetails"), "Android 13");
    auto* self = static_cast<CBrowserObj*>(browser.Get());
    EXPECT_EQ(builtinDynamicText(self->Values.get(), PropId::OSName), "Android");
    EXPECT_EQ(readText(object.Get(), "OSName"), "Android");
    EXPECT_EQ(readText(object.Get(), "WebKitVersion"), "537.36");
    EXPECT_EQ(readText(object.Get(), "WebKit"), "True");
    EXPECT_EQ(readText(object.Get(), "MobileDevice"), "False");
    EXPECT_EQ(readText(object.Get(), "DeviceType"), "");
    EXPECT_EQ(browser->OnEndPage(), S_OK);

    // Initialize by name, as the editor's hit tester calls it.
    com::Variant ignored;
    ASSERT_EQ(com::CallMethod(object.Get(), "Initialize",
                              {com::Variant("Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) "
                                            "AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
                                            "Mobile/15E148 Safari/604.1")},
                              &ignored),
              S_OK);
    EXPECT_EQ(readText(object.Get(), "Browser"), "Safari");
    EXPECT_EQ(readText(object.Get(), "OSDetails"), "iOS 17.1");
  }

  ASSERT_EQ(regsvr("-u "), 0);
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, kClassKey));
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "Quelmar.browserObj"));
  EXPECT_TRUE(qm::registry::Key::exists(Hive::ClassesRoot, "CLSID")) << "the CLSID key itself stays";
}

}  // namespace

}  // namespace qm::component::object
