// The service methods: Country through the outside country component (missing, and a registered
// stand-in), ResolveIP, the download-time estimates and the members kept for compatibility.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "component/object/browser_obj_rules.h"
#include "component/object/browser_obj_surface.h"
#include "component/tests/object/surface_test_support.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/registry/registry.h"

namespace qm::component::object {

using namespace surfacetest;

namespace {
using namespace surfacetest;

class Service : public ::testing::Test {
 protected:
  Runtime runtime;
  com::ComPtr<CBrowserObj> object = runtime.object(kChrome);
  IDispatch* d = dispatchOf(object);

  std::string fileOf(std::size_t bytes) {
    const std::string path = runtime.root().file("payload_" + std::to_string(bytes));
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'z');
    return path;
  }
};

TEST_F(Service, CountryWithoutTheCountryComponent) {
  Outcome got = get(d, "Country");
  EXPECT_EQ(got.hr, E_FAIL);
  EXPECT_EQ(got.source, "Quelmar.browserObj.1");
  EXPECT_EQ(
      got.message,
      "Unable to create instance of Quelmar.CountryObj (class not registered error). It appears that the Landmora "
      "component (available separately from Vantora) is not installed. To use the Country property, be sure that "
      "you have the Quelmar Landmora product (available from www.quelmar.com) properly installed, then retry.");
}

TEST_F(Service, CountryWhoseLibraryCannotBeLoaded) {
  ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::ClassesRoot,
                                      "CLSID\\{AE7D124F-7357-4B9E-8305-17CEE047932C}\\InprocServer32", "",
                                      runtime.root().file("no-such-library.so")),
            ERROR_SUCCESS);
  Outcome got = get(d, "Country");
  EXPECT_EQ(got.hr, E_FAIL);
  EXPECT_EQ(got.message,
            "While trying to create an instance of the Landmora component to obtain the visitor's country code, the "
            "following error was encountered with Landmora (not Vantora): \"\".");
}

TEST_F(Service, CountryThroughARegisteredCountryComponent) {
  void* library = dlopen(QM_COUNTRY_STUB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<com::PfnDllRegisterServer>(dlsym(library, "DllRegisterServer"));
  ASSERT_EQ(registerServer(), S_OK);

  qm::pages::FakePage page;
  page.userAgent(std::string(kChrome)).serverVariable("REMOTE_ADDR", "81.2.69.160");
  com::ComPtr<CBrowserObj> visitor = runtime.object();
  visitor->Values.edit().IPAddr = "81.2.69.160";
  Outcome got = get(dispatchOf(visitor), "Country");
  EXPECT_EQ(got.hr, S_OK);
  EXPECT_EQ(text(got.value), "GB");

  visitor->Values.edit().IPAddr = "10.0.0.1";
  got = get(dispatchOf(visitor), "Country");
  EXPECT_EQ(got.hr, E_INVALIDARG) << "the country component's failure code is passed on";
  EXPECT_EQ(
      got.message,
      "While trying to call the Initialize method of the Landmora component to obtain the visitor's country code, "
      "the following error was encountered with Landmora (not Vantora): \"No country for a private address\".");

  visitor->Values.edit().IPAddr = "";
  got = get(dispatchOf(visitor), "Country");
  EXPECT_EQ(got.hr, E_INVALIDARG);
  auto unregisterServer = reinterpret_cast<com::PfnDllUnregisterServer>(dlsym(library, "DllUnregisterServer"));
  EXPECT_EQ(unregisterServer(), S_OK);
  dlclose(library);
  CoFreeUnusedLibraries();
}

TEST_F(Service, ResolveIpOfAnAddressAnswersANameOrTheAddressItself) {
  // No argument, the number 0 and the empty text all look up the visitor's own address; a documentation
  // address has no reverse record, so the answer is that address itself.
  object->Values.edit().IPAddr = "192.0.2.77";
  const std::pair<const char*, std::vector<com::Variant>> forms[] = {
      {"no argument", {}}, {"the number 0", {com::Variant(0)}}, {"the empty text", {com::Variant("")}}};
  for (const auto& [form, args] : forms) {
    Outcome got = method(d, "ResolveIP", args);
    ASSERT_EQ(got.hr, S_OK) << form;
    EXPECT_EQ(text(got.value), "192.0.2.77") << form;
  }
  // A documentation address has no reverse record; the answer is the address (also when the name server
  // is slow or unreachable: the look-up is bounded in time).
  Outcome doc = method(d, "ResolveIP", {com::Variant("192.0.2.55")});
  ASSERT_EQ(doc.hr, S_OK);
  EXPECT_EQ(text(doc.value), "192.0.2.55");
  Outcome garbage = method(d, "ResolveIP", {com::Variant("not an address")});
  ASSERT_EQ(garbage.hr, S_OK);
  EXPECT_EQ(text(garbage.value), "255.255.255.255") << "an unparsable text is the all-ones address";
}

TEST_F(Service, ReverseLookupWithoutTimeAnswersTheAddress) {
  surface::HostNameResult host = surface::ResolveHostName("192.0.2.1", std::chrono::milliseconds(0));
  EXPECT_EQ(host.error, 0);
  EXPECT_EQ(host.host, "192.0.2.1");
}

TEST_F(Service, EstimatesNeedTheConnectionTest) {
  for (const char* name : {"EstDownloadTimeSec", "EstDownloadTimeDesc"}) {
    Outcome got = method(d, name, {com::Variant(fileOf(10))});
    EXPECT_EQ(got.hr, E_FAIL) << name;
    EXPECT_EQ(got.message,
              "You must call GetExtPropertiesEx to test the connection speed prior to calling this method.");
  }
}

TEST_F(Service, DownloadTimeEstimates) {
  object->ExtendedCall = true;
  struct Case {
    std::size_t bytes;
    std::int32_t speed;
    std::int32_t seconds;
    const char* description;
  };
  const Case cases[] = {
      {125000, 1000000, 1, "< 1 minute"},
      {125000, 56000, 18, "< 1 minute"},
      {10, 56000, 1, "< 1 minute"},
      {10, 0, 0, "N/A"},
      {0, 56000, 0, "N/A"},
      {7500000, 1000000, 60, "1 minute"},
  };
  for (const Case& c : cases) {
    object->Values.edit().ConnectionSpeed = c.speed;
    const std::string file = fileOf(c.bytes);
    Outcome seconds = method(d, "EstDownloadTimeSec", {com::Variant(file)});
    ASSERT_EQ(seconds.hr, S_OK);
    EXPECT_EQ(seconds.value->lVal, c.seconds) << c.bytes << " bytes at " << c.speed;
    Outcome description = method(d, "EstDownloadTimeDesc", {com::Variant(file)});
    EXPECT_EQ(text(description.value), c.description) << c.bytes << " bytes at " << c.speed;
  }
}

TEST_F(Service, DownloadTimeDescriptions) {
  struct Case {
    std::int32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "N/A"},
      {-5, "N/A"},
      {1, "< 1 minute"},
      {59, "< 1 minute"},
      {60, "1 minute"},
      {89, "1 minute"},
      {90, "2 minutes"},
      {3599, "60 minutes"},
      {3600, "1 hour, 0 minutes"},
      {3660, "1 hour, 1 minute"},
      {7170, "2 hours, 0 minutes"},
      {86399, "24 hours, 0 minutes"},
      {86400, "> 1 day"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeDownloadTime(c.seconds), c.text) << c.seconds;
}

TEST_F(Service, EstimatesOfFilesThatCannotBeRead) {
  object->ExtendedCall = true;
  object->Values.edit().ConnectionSpeed = 56000;
  const std::string missing = runtime.root().file("missing.bin");
  Outcome seconds = method(d, "EstDownloadTimeSec", {com::Variant(missing)});
  EXPECT_EQ(seconds.hr, S_OK);
  EXPECT_EQ(seconds.value->lVal, 0);
  Outcome description = method(d, "EstDownloadTimeDesc", {com::Variant(missing)});
  EXPECT_EQ(description.hr, S_OK);
  EXPECT_EQ(description.value.Type(), VT_EMPTY) << "no text; the message is left as error info";
  com::ComErrorText left = com::TakeComError();
  EXPECT_EQ(left.description, "N/A: Can not find \"" + missing + "\"");

  EXPECT_EQ(GetFileSizeChecked(runtime.root().file("nofolder/x.bin"), 1).message,
            "N/A: Path specified in \"" + runtime.root().file("nofolder/x.bin") + "\" is not valid.");
  EXPECT_EQ(GetFileSizeChecked(runtime.root().path(), 1).message,
            "N/A: Inadequate permissions to read file \"" + runtime.root().path() +
                "\".  Be sure the IUSR_xxx account has read permissions this file and try again.");
  std::filesystem::create_symlink(runtime.root().file("loop"), runtime.root().file("loop"));
  EXPECT_EQ(GetFileSizeChecked(runtime.root().file("loop"), 1).message,
            "N/A:\tError 40 trying to access " + runtime.root().file("loop"));
  Outcome empty = method(d, "EstDownloadTimeSec", {com::Variant("")});
  EXPECT_EQ(empty.hr, E_INVALIDARG);
  EXPECT_EQ(empty.message, "The argument specified for the file name may not be null.");
}

TEST_F(Service, MembersKeptForCompatibilityReportThatTheyAreGone) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"CookieDetector",
       "The CookieDetector was deprecated and no longer available. Use the GetExtPropertiesEx and CookiesEnabled "
       "property instead."},
      {"GetExtProperties",
       "The GetExtProperties was deprecated and no longer available. Use the GetExtPropertiesEx method instead."},
      {"SpeedDetector",
       "The SpeedDetector was deprecated and no longer available. Use the GetExtPropertiesEx and ConnectionSpeed or "
       "Broadband methods instead."},
      {"ResetPerfmonStats",
       "You are using a Vantora build without support for performance monitoring (only available under Windows "
       "NT/2000).  Therefore this method is unavailable."},
  };
  for (const Case& c : cases) {
    Outcome got = method(d, c.name, {});
    EXPECT_EQ(got.hr, E_FAIL) << c.name;
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.source, "Quelmar.browserObj.1");
  }
  EXPECT_EQ(method(d, "GetExtProperties",
                   {com::Variant("<body>"), com::Variant("t"), com::Variant(3), com::Variant(true), com::Variant("m")})
                .hr,
            E_FAIL);
}

}  // namespace

}  // namespace qm::component::object
