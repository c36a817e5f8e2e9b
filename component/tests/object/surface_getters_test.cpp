// The read-only properties: the member table against the core's table of built-in properties, typed
// answers through IDispatch, the computed getters (XMLHttpRequest, WinInstallerMinVer, FontsInstalled),
// FontInstalled, CompareVersions, DataFile, the cache counters and the version block, and the request
// pass that a getter of a request-filtered property starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "component/object/browser_obj_members.h"
#include "component/object/browser_obj_rules.h"
#include "component/object/component_messages.h"
#include "component/tests/object/surface_test_support.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::object {

using namespace core;
using namespace surfacetest;

namespace {
using namespace surfacetest;

// ---- The member table ----

TEST(MemberTable, EveryBuiltinPropertyWithAFieldHasItsGetterUnderItsOwnName) {
  std::set<std::int32_t> listed;
  for (const FieldGetterRow& row : kFieldGetters) EXPECT_TRUE(listed.insert(row.propertyId).second) << row.propertyId;
  const std::set<std::int32_t> computed = {PropId::FontsInstalled, PropId::XMLHttpRequest};
  for (const BuiltinProperty& property : kBuiltinProperties) {
    const bool expected =
        property.kind != PropKind::None && !isHiddenFromPropertyNames(property.id) && !computed.contains(property.id);
    EXPECT_EQ(listed.contains(property.id), expected) << property.name;
  }
  // Every name of the enumeration reaches a member of the table, and Versionpos and its siblings too.
  const auto& index = CBrowserObj::DispatchMembers().Index();
  for (const BuiltinProperty& property : kBuiltinProperties) {
    const std::u16string name = com::Utf8ToUtf16(property.name);
    EXPECT_TRUE(index.HasName(name.c_str())) << property.name;
  }
}

TEST(MemberTable, EveryIdOfTheInterfaceRangeIsTakenOnce) {
  const auto& index = CBrowserObj::DispatchMembers().Index();
  for (DISPID id = BrowserDispid::FirstInterfaceId; id <= BrowserDispid::LastInterfaceId; ++id) {
    const bool reserved = id == BrowserDispid::SetExtProperties || id == BrowserDispid::IsExtProperty ||
                          id == BrowserDispid::GetExtPropertiesEx || id == BrowserDispid::Translate ||
                          id == BrowserDispid::LogData || id == BrowserDispid::PltHead;
    if (reserved && !index.HasId(id)) continue;  // members of the client test and the statistics
    EXPECT_TRUE(index.HasId(id)) << "DISPID 0x" << std::hex << id;
  }
  // Translate, LogData and PltHead keep their fixed ids; the eleven other methods without ids of their
  // own take the free ones in the interface's order.
  const std::pair<const char16_t*, DISPID> methods[] = {
      {u"Initialize", 0x5},
      {u"ResolveIP", 0x2e},
      {u"EstDownloadTimeSec", 0x2f},
      {u"EstDownloadTimeDesc", 0x32},
      {u"ResetPerfmonStats", 0x38},
      {u"CookieDetector", 0x5d},
      {u"GetExtProperties", 0x5e},
      {u"SpeedDetector", 0x5f},
      {u"SetExtProperties", 0x84},
      {u"IsExtProperty", 0x95},
      {u"GetExtPropertiesEx", 0x96},
      {u"Translate", 91},
      {u"LogData", 127},
      {u"PltHead", 186},
  };
  for (const auto& [name, id] : methods) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID found = 0;
    ASSERT_EQ(index.GetIDsOfNames(names, 1, &found), S_OK);
    EXPECT_EQ(found, id);
  }
}

// Every member with a fixed DISPID in the interface's documentation answers that DISPID by name. The
// pairs are copied from the documentation's tables (testdata/member_dispids.tsv), not from the table
// the dispatch index is built from.
TEST(MemberTable, EachDocumentedMemberAnswersItsDocumentedDispid) {
  std::ifstream in(std::string(QM_TEST_SOURCE_DIR) + "/component/tests/testdata/member_dispids.tsv");
  ASSERT_TRUE(in) << "member_dispids.tsv";
  const auto& index = CBrowserObj::DispatchMembers().Index();
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, number, kind;
    ASSERT_TRUE(std::getline(fields, name, '\t') && std::getline(fields, number, '\t') && std::getline(fields, kind))
        << line;
    const DISPID expected = static_cast<DISPID>(std::stol(number, nullptr, 0));
    const std::u16string wide = com::Utf8ToUtf16(name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
    DISPID found = 0;
    EXPECT_EQ(index.GetIDsOfNames(names, 1, &found), S_OK) << name;
    EXPECT_EQ(found, expected) << name << " (" << kind << ")";
    EXPECT_TRUE(index.HasId(expected)) << name;
    ++rows;
  }
  // 161 read-only properties, three methods, the 59 settable options.
  EXPECT_EQ(rows, 223);
}

// ---- Typed answers ----

class Getters : public ::testing::Test {
 protected:
  Runtime runtime;
};

TEST_F(Getters, FieldsAnswerWithTheirTypes) {
  com::ComPtr<CBrowserObj> object = runtime.object(kChrome);
  IDispatch* d = dispatchOf(object);
  struct Case {
    const char* name;
    VARTYPE vt;
    std::string value;
  };
  const Case cases[] = {
      {"Browser", VT_BSTR, "Chrome"},
      {"Majorver", VT_I4, "120"},
      {"Version", VT_R8, "120"},
      {"Fullversion", VT_BSTR, "120.0.6099.109"},
      {"Frames", VT_BOOL, "True"},
      {"Beta", VT_BOOL, "False"},
      {"ColorDepth", VT_I4, "24"},
      {"Minorverlet", VT_BSTR, ""},
      {"TimeZoneDiff", VT_R8, "-99"},
      {"ConnectionSpeed", VT_I4, "-2"},
      {"Versionpos", VT_I4, "1"},
      {"Versionposstr", VT_BSTR, "chrome/"},
      {"WebKitVersion", VT_BSTR, "537.36"},
      {"OSName", VT_BSTR, "Windows"},
  };
  for (const Case& c : cases) {
    Outcome got = get(d, c.name);
    ASSERT_EQ(got.hr, S_OK) << c.name;
    EXPECT_EQ(got.value.Type(), c.vt) << c.name;
    EXPECT_EQ(text(got.value), c.value) << c.name;
  }
  EXPECT_EQ(get(d, "Frames").value->boolVal, VARIANT_TRUE);
  EXPECT_EQ(text(get(dispatchOf(runtime.object("Mozilla/5.0 (compatible; Googlebot/2.1)")), "Minorverlet").value), "b");
}

TEST_F(Getters, NamesOfTheirOwnAnswerTheirProperty) {
  com::ComPtr<CBrowserObj> object = runtime.object(kChrome);
  IDispatch* d = dispatchOf(object);
  // Versionposstr's property id (220) is DeviceName's DISPID; the name answers its own value.
  DISPID id = 0;
  ASSERT_EQ(com::GetDispId(d, "versionposstr", &id), S_OK);
  EXPECT_NE(id, 0xdc);
  EXPECT_EQ(text(call(d, "Item", DISPATCH_PROPERTYGET, {com::Variant("Versionposstr")}).value), "chrome/");
  EXPECT_EQ(text(call(d, "Item", DISPATCH_PROPERTYGET, {com::Variant("VERSIONPOS")}).value), "1");
}

TEST_F(Getters, XmlHttpRequestRules) {
  struct Case {
    const char* what;
    const char* browser;
    std::int32_t major;
    double version;
    const char* platform;
    const char* full;
    bool supported;
  };
  const Case cases[] = {
      {"firefox 0.8 in any case", "FireFox", 0, 0.8, "", "", true},
      {"firefox 0.7", "firefox", 0, 0.7, "", "", false},
      {"ie 6 on windows", "IE", 6, 6, "WinXP", "", true},
      {"ie 6 elsewhere", "ie", 6, 6, "Mac", "", false},
      {"ie 4 on windows", "ie", 4, 4, "Win98", "", false},
      {"chrome always", "Chrome", 0, 0, "", "", true},
      {"netscape 6", "Netscape", 6, 6.2, "", "", false},
      {"mozilla 1", "Mozilla", 1, 1, "", "", true},
      {"nautilus by its full version", "Nautilus", 1, 1.0, "", "1.0.4", true},
      {"nautilus 1.0.3", "Nautilus", 1, 1.0, "", "1.0.3", false},
      {"a browser no rule names", "Edge", 120, 120, "Win10", "", false},
  };
  for (const Case& c : cases) {
    CPropvalues values;
    values.Browser = c.browser;
    values.Majorver = c.major;
    values.Version = c.version;
    values.Platform = c.platform;
    values.Fullversion = c.full;
    EXPECT_EQ(XmlHttpRequestSupported(values), c.supported) << c.what;
  }
}

TEST_F(Getters, XmlHttpRequestSetsTheFieldOnlyWhenSupported) {
  com::ComPtr<CBrowserObj> object = runtime.object(kFirefox);
  object->Values.edit().Version = 0.8;
  EXPECT_EQ(get(dispatchOf(object), "XMLHttpRequest").value->boolVal, VARIANT_TRUE);
  EXPECT_EQ(object->Values->XMLHttpRequest, kTrueFlag);

  com::ComPtr<CBrowserObj> ie = runtime.object(kIe6);
  ie->Values.edit().Platform = "Mac";
  EXPECT_EQ(get(dispatchOf(ie), "XMLHttpRequest").value->boolVal, VARIANT_FALSE);
  ie->Values.edit().XMLHttpRequest = kTrueFlag;  // as the client test found it
  EXPECT_EQ(get(dispatchOf(ie), "XMLHttpRequest").value->boolVal, VARIANT_TRUE) << "the field is answered unchanged";

  // The record the cache shares is not written by one object's getter.
  com::ComPtr<CBrowserObj> again = runtime.object(kFirefox);
  EXPECT_EQ(again->Values->XMLHttpRequest, kFalseFlag);
}

TEST_F(Getters, WinInstallerMinVer) {
  struct Case {
    const char* platform;
    bool netClr;
    double expected;
  };
  const Case cases[] = {
      {"Mac", true, 2.0},
      {"winxp", false, 2.0},
      {"Windows Vista", false, 4.0},
      {"WINME", false, 1.2},
      {"windows 7", false, 5.0},
      {"windows server 2003", false, 2.0},
      {"Windows 2003 Server", false, 2.0},
      {"win10", false, 0.0},
      {"", false, 0.0},
  };
  for (const Case& c : cases) {
    CPropvalues values;
    values.Platform = c.platform;
    values.NETCLRInstalled = c.netClr ? kTrueFlag : kFalseFlag;
    EXPECT_EQ(WinInstallerMinVersion(values), c.expected) << c.platform;
  }
  EXPECT_EQ(get(dispatchOf(runtime.object(kIe6)), "WinInstallerMinVer").value->dblVal, 2.0);
}

TEST_F(Getters, FontsInstalledWalksTheFontsToCheck) {
  struct Case {
    const char* raw;
    const char* fonts;
    const char* expected;
  };
  const Case cases[] = {
      {"101", "Arial, Verdana,,Tahoma", "Arial,Tahoma"},
      {"1", "Arial, Verdana,,Tahoma", ""},
      {"111", "all", "111"},
      {"010", "Arial,Verdana,Tahoma", "Verdana"},
      {"0", "Arial", ""},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FontsInstalledText(c.raw, c.fonts).value_or("(refused)"), c.expected) << c.raw << " " << c.fonts;
  EXPECT_FALSE(FontsInstalledText("1", std::string(4097, 'a')).has_value());

  com::ComPtr<CBrowserObj> object = runtime.object(kChrome);
  object->Values.edit().FontsInstalled = "101";
  object->Options.edit().FontsToCheck = "Arial, Verdana,,Tahoma";
  EXPECT_EQ(text(get(dispatchOf(object), "FontsInstalled").value), "Arial,Tahoma");
  object->Options.edit().FontsToCheck = std::string(4097, 'a');
  Outcome tooLong = get(dispatchOf(object), "FontsInstalled");
  EXPECT_EQ(tooLong.hr, E_INVALIDARG);
  EXPECT_EQ(tooLong.message, "FontsToCheck property exceeds maximum size of 4096 bytes.");
}

TEST_F(Getters, FontInstalled) {
  com::ComPtr<CBrowserObj> object = runtime.object(kChrome);
  IDispatch* d = dispatchOf(object);
  object->Values.edit().FontsInstalled = "101";
  object->Options.edit().FontsToCheck = "Arial, Verdana,,Tahoma";
  Outcome early = method(d, "FontInstalled", {com::Variant("Arial")});
  EXPECT_EQ(early.hr, E_FAIL);
  EXPECT_EQ(early.message, "You must call GetExtPropertiesEx to test fonts before calling this method.");

  object->ExtendedCall = true;
  const std::string badName =
      "Font name to check cannot be blank, must be less than 100 characters, and cannot contain commas. Only one font "
      "name should be passed into this method.";
  struct Case {
    std::string font;
    HRESULT hr;
    bool installed;
  };
  const Case cases[] = {
      {"aRIAL", S_OK, true},
      {"Ari", S_OK, false},
      {"Verdana", S_OK, false},
      {"tahoma", S_OK, true},
      {"Arial,Tahoma", E_INVALIDARG, false},
      {"", E_INVALIDARG, false},
      {std::string(99, 'x'), S_OK, false},
      {std::string(100, 'x'), E_INVALIDARG, false},
  };
  for (const Case& c : cases) {
    Outcome got = method(d, "FontInstalled", {com::Variant(c.font)});
    EXPECT_EQ(got.hr, c.hr) << c.font;
    if (FAILED(c.hr)) {
      EXPECT_EQ(got.message, badName);
      continue;
    }
    EXPECT_EQ(got.value->boolVal, c.installed ? VARIANT_TRUE : VARIANT_FALSE) << c.font;
  }
}

TEST_F(Getters, CompareVersions) {
  com::ComPtr<CBrowserObj> object = runtime.object();
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {{"1.0", "1.0.0", 0}, {"2.0", "10.0", -1}, {"1.2b", "1.2", 1}, {"", "", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(method(dispatchOf(object), "CompareVersions", {com::Variant(c.a), com::Variant(c.b)}).value->lVal,
              c.expected)
        << c.a << " vs " << c.b;
}

TEST_F(Getters, DataFileChecksTheNameAndKeepsThePathOnFailure) {
  com::ComPtr<CBrowserObj> object = runtime.object();
  IDispatch* d = dispatchOf(object);
  const std::string current = runtime.dataFile();
  const std::string folder = runtime.root().path();
  std::filesystem::create_directories(folder + "/locked");
  std::filesystem::create_symlink(folder + "/loop", folder + "/loop");
  struct Case {
    const char* what;
    std::optional<std::string> name;  // nothing: no argument
    HRESULT hr;
    std::string message;
  };
  const Case cases[] = {
      {"no argument answers the path", std::nullopt, S_OK, ""},
      {"one character changes nothing", "x", S_OK, ""},
      {"a missing file", folder + "/missing.bdd", E_FAIL,
       "Can not find specified browser definition data file " + folder + "/missing.bdd"},
      {"a missing folder", folder + "/nofolder/x.bdd", E_FAIL, "Path for " + folder + "/nofolder/x.bdd not found."},
      {"a folder", folder + "/locked", E_FAIL, "Inadequate permissions to read " + folder + "/locked"},
      {"a link to itself", folder + "/loop", E_FAIL, "Error 40 when trying to validate " + folder + "/loop ."},
      {"a name of 260", std::string(260, 'n'), E_FAIL,
       "The file name passed is greater than the maximum allowable size (_MAX_PATH)."},
  };
  for (const Case& c : cases) {
    Outcome got = c.name ? method(d, "DataFile", {com::Variant(*c.name)}) : method(d, "DataFile", {});
    EXPECT_EQ(got.hr, c.hr) << c.what;
    EXPECT_EQ(got.message, c.message) << c.what;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(text(got.value), current) << c.what;
    }
    EXPECT_EQ(runtime.get().DataFilePath(), current) << c.what;
  }
  const std::string other = folder + "/other.bdd";
  objtest::writeDataFile(other, fixtureText());
  Outcome changed = method(d, "DataFile", {com::Variant(other)});
  EXPECT_EQ(changed.hr, S_OK);
  EXPECT_EQ(text(changed.value), other);
  EXPECT_FALSE(runtime.get().LastFileCheckTime().has_value()) << "the next Initialize looks at the file at once";
}

TEST_F(Getters, CacheCountersVersionBlockAndInternalName) {
  com::ComPtr<CBrowserObj> fresh = runtime.object();
  EXPECT_EQ(text(get(dispatchOf(fresh), "DLLVersion").value), "Not initialized");
  EXPECT_EQ(text(get(dispatchOf(fresh), "BDDVersion").value), "");
  EXPECT_EQ(get(dispatchOf(fresh), "i__cacheHits").value->lVal, 0);

  com::ComPtr<CBrowserObj> first = runtime.object(kChrome);
  com::ComPtr<CBrowserObj> second = runtime.object(kChrome);
  IDispatch* d = dispatchOf(second);
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"InternalName", "Chrome"},    {"BDDVersion", "7.25"},      {"BDDDate", "12/14/2026"},
      {"i__cacheEnabled", "True"},   {"i__cacheHits", "1"},       {"i__totalOverallHits", "2"},
      {"i__cacheCount", "1"},        {"i__cacheSize", "1500"},    {"i__cacheSizeMax", "1500"},
      {"i__cacheMaximum", "450000"}, {"i__cacheCleanTotal", "0"}, {"DLLVersion", std::string(kComponentFileVersion)},
  };
  for (const Case& c : cases) EXPECT_EQ(text(get(d, c.name).value), c.value) << c.name;
  EXPECT_EQ(get(d, "i__cacheStart").value.Type(), VT_DATE);
  EXPECT_GT(get(d, "i__cacheStart").value->date, 0.0);
}

TEST_F(Getters, NullOutPointersAreRefused) {
  com::ComPtr<CBrowserObj> object = runtime.object(kChrome);
  EXPECT_EQ(object->get_FontsInstalled(nullptr), E_POINTER);
  EXPECT_EQ(object->get_IPAddr(nullptr), E_POINTER);
  EXPECT_EQ(object->get_Country(nullptr), E_POINTER);
  EXPECT_EQ(object->get_WinInstallerMinVer(nullptr), E_POINTER);
  EXPECT_EQ(object->get_XMLHttpRequest(nullptr), E_POINTER);
  EXPECT_EQ(object->GetPropertyValue(0x1, nullptr), E_POINTER);
  DISPID id = 0;
  EXPECT_EQ(dispatchOf(object)->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Browser")};
  EXPECT_EQ(dispatchOf(object)->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
}

// A getter of a property that a request filter sets runs the request pass first, so its answer does not
// depend on what the page read before; reading a custom property never starts the pass.
TEST_F(Getters, RequestFilteredPropertiesRunTheRequestPassFirst) {
  qm::pages::FakePage page;
  page.userAgent(std::string(kChrome)).header("Accept-Language", "de-CH");
  com::ComPtr<CBrowserObj> object = runtime.object();
  ASSERT_EQ(object->OnStartPage(page.context()), S_OK);
  IDispatch* d = dispatchOf(object);
  EXPECT_EQ(text(get(d, "Engine").value), "Blink & V8");
  EXPECT_EQ(text(get(d, "Browser").value), "Chrome") << "no filter sets Browser from the request";
  EXPECT_FALSE(object->Refreshed);
  EXPECT_EQ(text(call(d, "Item", DISPATCH_PROPERTYGET, {com::Variant("language")}).value), "de-CH");
  EXPECT_TRUE(object->Refreshed);
  EXPECT_EQ(page.calls("ServerVariables.Item"), 3) << "the user agent, then the two filters' variables";
  EXPECT_EQ(text(get(d, "Language").value), "de-CH");
  EXPECT_EQ(page.calls("ServerVariables.Item"), 3) << "the pass runs once per object";
  object->OnEndPage();
}

// ProxyString is set by a request filter although its getter was not among those that looked at the
// request first; its answer must not depend on whether the page read another property before.
TEST_F(Getters, EveryRequestFilteredPropertyRunsThePassWhateverWasReadBefore) {
  qm::pages::FakePage page;
  page.userAgent(std::string(kChrome)).header("Via", "1.1 proxy.example.com");
  com::ComPtr<CBrowserObj> object = runtime.object();
  ASSERT_EQ(object->OnStartPage(page.context()), S_OK);
  EXPECT_EQ(text(get(dispatchOf(object), "ProxyString").value), "1.1 proxy.example.com");
  EXPECT_TRUE(object->Refreshed);
  object->OnEndPage();
}

}  // namespace

}  // namespace qm::component::object
