// The beacon members of the browser object, called late-bound by name as pages call them: LogData,
// PltHead, SetExtProperties and IsExtProperty over a fake page, with the reports options read from the
// registry store at the first load of the definitions.
#include <gtest/gtest.h>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/beacon/ext_properties.h"
#include "component/beacon/plt_script.h"
#include "component/beacon/stats_hit.h"
#include "component/tests/object/object_test_support.h"
#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/registry/registry.h"

namespace qm::component::beacon {

using namespace core;
using namespace object;

namespace {

using qm::pages::FakePage;

std::string templateBlock(std::string_view name, std::string_view match, std::string_view fields) {
  return "<BrowserTemplate name=\"" + std::string(name) + "\">\n<matchString>" + std::string(match) +
         "</matchString>\n" + std::string(fields) + "</BrowserTemplate>\n";
}

constexpr std::string_view kChrome = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0 Safari/537.36";
constexpr std::string_view kIe6 = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
constexpr std::string_view kBot = "ExampleBot/1.0";

class BeaconObject : public ::testing::Test, protected objtest::RuntimeFixture {
 protected:
  BeaconObject() {
    auto key = qm::registry::Key::create(qm::registry::Hive::LocalMachine, std::string(objtest::kOptionsPath));
    key->setString("rptProperties", "Browser,MajorVer");
    key->setString("vrwsURL", "http://Stats.Example/vrws/");
    useDefinitions(definitions());
  }
  static std::string definitions() {
    return objtest::definitionsText(
        "<Property name=\"Team\">\n<type>4</type>\n</Property>\n" +
        templateBlock("Chrome", "*chrome/*", "<Browser>Chrome</Browser>\n<Majorver>120</Majorver>\n<Team>x</Team>\n") +
        templateBlock("IE6", "*msie 6*",
                      "<Browser>IE</Browser>\n<Majorver>6</Majorver>\n<Platform>WinXP</Platform>\n") +
        templateBlock("Bot", "*bot*", "<Browser>Bot</Browser>\n<Crawler>True</Crawler>\n"));
  }
  // A started object on a page with that user agent.
  com::ComPtr<CBrowserObj> started(FakePage& page, std::string_view userAgent) {
    page.userAgent(std::string(userAgent));
    auto object = com::MakeComObject<CBrowserObj>(runtime);
    EXPECT_EQ(object->OnStartPage(page.context()), S_OK);
    return object;
  }
  static IDispatch* dispatch(const com::ComPtr<CBrowserObj>& object) { return static_cast<IBrowserObj*>(object.Get()); }
};

TEST_F(BeaconObject, LogDataWithoutArgumentsWritesTheDefaultList) {
  FakePage page;
  auto object = started(page, kChrome);
  com::Variant tag;
  ASSERT_EQ(com::CallMethod(dispatch(object), "LogData", {}, &tag), S_OK);
  const std::string expected =
      "<img src=\"http://stats.example/vrws/quelmarVRWS.dll?brow=Chrome&vm=120\" width='1' height='1' alt='' />";
  std::string text;
  ASSERT_EQ(tag.ToUtf8(&text), S_OK);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(page.body(), expected) << "logMethod missing means 0: written into the page";
}

TEST_F(BeaconObject, LogDataOwnListUserDataIdentifiersAndWrapper) {
  FakePage page;
  page.cookies("sid=abc%20d; uid=U\"1");
  auto object = started(page, kIe6);
  ASSERT_EQ(
      com::PutProperty(dispatch(object), "LogDataProperties", com::Variant("Browser, MAJORVER, team, sslciphersuite")),
      S_OK);
  ASSERT_EQ(com::PutProperty(dispatch(object), "LogDataSessionIDFromCookie", com::Variant("sid")), S_OK);
  ASSERT_EQ(com::PutProperty(dispatch(object), "LogDataUserIDFromCookie", com::Variant("uid")), S_OK);
  com::Variant tag;
  ASSERT_EQ(com::CallMethod(dispatch(object), "LogData",
                            {com::Variant(1), com::Variant("A B"), com::Variant(""), com::Variant("c"),
                             com::Variant(""), com::Variant(""), com::Variant(0), com::Variant(7)},
                            &tag),
            S_OK);
  std::string text;
  ASSERT_EQ(tag.ToUtf8(&text), S_OK);
  // The request object hands the session cookie over decoded ("abc d"); the identifier is URL-encoded.
  EXPECT_EQ(text,
            "<span id='vnRptSpan' style='visibility: hidden'><img src=\"http://stats.example/vrws/quelmarVRWS.dll?"
            "brow=IE&vm=6&vnud=A+B&vnu3=c&udi1=0&udi2=7&s=abc+d&u=U%221\" width='1' height='1' alt='' /></span>");
  EXPECT_EQ(page.body(), "") << "logMethod 1 only returns the tag";
}

TEST_F(BeaconObject, LogDataRefusesNamesThatCannotBeLogged) {
  FakePage page;
  auto object = started(page, kChrome);
  ASSERT_EQ(com::PutProperty(dispatch(object), "LogDataProperties", com::Variant("browser Versionpos")), S_OK);
  com::Variant tag;
  EXPECT_EQ(object->LogData(0, StatsHitArgs{}, nullptr), E_INVALIDARG);
  const com::ComErrorText error = com::TakeComError();
  EXPECT_EQ(error.source, "Quelmar.browserObj.1");
  EXPECT_EQ(error.description, "\"versionpos\" is not recognized as a property available for logging.");
  EXPECT_EQ(page.body(), "");
  EXPECT_TRUE(object->Refreshed) << "the request pass ran before the list was read";
}

TEST_F(BeaconObject, LogDataWithoutAWritableResponseFails) {
  FakePage page;
  auto object = started(page, kChrome);
  page.failOn("Response.Write", E_ACCESSDENIED);
  BSTR tag = nullptr;
  EXPECT_EQ(object->LogData(0, StatsHitArgs{}, &tag), E_ACCESSDENIED);
  EXPECT_EQ(com::TakeComError().description, beacon::msg::kStatsWriteFailed);
  EXPECT_NE(tag, nullptr) << "the result already holds the tag";
  SysFreeString(tag);
}

TEST_F(BeaconObject, SelectionByNameAndItsErrors) {
  FakePage page;
  auto object = started(page, kChrome);
  ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("Width, plugin_flashverex")}), S_OK);
  EXPECT_EQ(object->TestMaskA,
            extBit(ExtBitA::Width) | extBit(ExtBitA::Plugin_FlashVerEx) | extBit(ExtBitA::Plugin_Flash));
  ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("width"), com::Variant(true)}), S_OK);
  EXPECT_EQ(object->TestMaskA, extBit(ExtBitA::Plugin_FlashVerEx) | extBit(ExtBitA::Plugin_Flash));
  ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("browserbitsize")}), S_OK);
  EXPECT_EQ(object->TestMaskB, extBit(ExtBitB::BrowserBitSize)) << "Win64 agent: no OSArch";

  EXPECT_EQ(object->SetExtProperties("nonsense", false), E_INVALIDARG);
  EXPECT_EQ(com::TakeComError().source, "Quelmar.browserObj.1");

  com::Variant answer;
  ASSERT_EQ(com::CallMethod(dispatch(object), "IsExtProperty", {com::Variant("Referer")}, &answer), S_OK);
  EXPECT_EQ(answer->vt, VT_BOOL);
  EXPECT_NE(answer->boolVal, VARIANT_FALSE);
  ASSERT_EQ(com::CallMethod(dispatch(object), "IsExtProperty", {com::Variant("Browser")}, &answer), S_OK);
  EXPECT_EQ(answer->boolVal, VARIANT_FALSE);
}

TEST(BeaconObjectUnloaded, NothingLoadedYet) {
  objtest::TempRoot root;
  RuntimeSettings settings;
  settings.moduleDirectory = root.path();
  ComponentRuntime runtime(settings);
  auto object = com::MakeComObject<CBrowserObj>(runtime);
  EXPECT_FALSE(object->IsExtProperty("width"));
  EXPECT_EQ(object->SetExtProperties("width", false), E_FAIL);
  EXPECT_EQ(com::TakeComError().description, beacon::msg::kNotInitialized);
  EXPECT_EQ(object->PltHead(1, nullptr), E_FAIL);
  EXPECT_EQ(com::TakeComError().description, beacon::msg::kPltNotInitialized);
}

TEST_F(BeaconObject, PltHeadForEligibleAndOtherBrowsers) {
  FakePage page;
  page.cookies("vantoplt=plt_state%3Dtransitional%26plt_stm%3D1700000000000%26plt_url%3Dnull; sid=S9")
      .serverVariable("HTTPS", "on");
  auto object = started(page, kChrome);
  ASSERT_EQ(com::PutProperty(dispatch(object), "PLTSessionIDCookieName", com::Variant("sid")), S_OK);
  ASSERT_EQ(com::PutProperty(dispatch(object), "PLTExtraString1", com::Variant("a b")), S_OK);
  com::Variant script;
  ASSERT_EQ(com::CallMethod(dispatch(object), "PltHead", {}, &script), S_OK);
  std::string text;
  ASSERT_EQ(script.ToUtf8(&text), S_OK);
  EXPECT_EQ(page.body(), text);
  EXPECT_NE(text.find("var plt_ss=\"transitional\";"), std::string::npos);
  EXPECT_NE(text.find("var plt_fs=1700000000000;"), std::string::npos);
  EXPECT_NE(text.find("'https://stats.example/vrws/quelmarVRWS.dll'"), std::string::npos);
  EXPECT_NE(text.find("var s='S9';"), std::string::npos);
  EXPECT_NE(text.find("&uds1=a+b"), std::string::npos);
  com::Variant extra;
  ASSERT_EQ(com::GetProperty(dispatch(object), "PLTExtraString1", &extra), S_OK);
  std::string encoded;
  ASSERT_EQ(extra.ToUtf8(&encoded), S_OK);
  EXPECT_EQ(encoded, "a+b") << "the setting keeps its encoded text";

  FakePage botPage;
  auto bot = started(botPage, kBot);
  com::Variant none;
  ASSERT_EQ(com::CallMethod(dispatch(bot), "PltHead", {com::Variant(0)}, &none), S_OK);
  std::string empty = "x";
  ASSERT_EQ(none.ToUtf8(&empty), S_OK);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(botPage.body(), "");
}

TEST_F(BeaconObject, CookieTestThroughTheObject) {
  FakePage first;
  auto writer = started(first, kIe6);
  ASSERT_EQ(writer->SetExtProperties("cookie_both", false), S_OK);
  ASSERT_EQ(writer->WriteCookieTest(true), S_OK);
  EXPECT_EQ(writer->Values->CookieCheckType, 3);
  EXPECT_NE(first.answer().findCookie("vnCookiePerm"), nullptr);

  FakePage second;
  second.cookies("vnCookieSaveSess=1");
  auto reader = started(second, kIe6);
  ASSERT_EQ(reader->SetExtProperties("cookie_both", false), S_OK);
  ASSERT_EQ(reader->ReadCookieTest(true, false, false), S_OK);
  EXPECT_EQ(reader->Values->CookiesEnabled, kFalseFlag);
  EXPECT_EQ(reader->Values->CookieCheckType, 1) << "the permanent cookie failed";
  ASSERT_EQ(com::PutProperty(dispatch(reader), "LogDataProperties", com::Variant("cookiesenabled")), S_OK);
  BSTR tag = nullptr;
  ASSERT_EQ(reader->LogData(1, StatsHitArgs{}, &tag), S_OK);
  EXPECT_NE(com::BstrToUtf8(tag).find("?vnce=1&vncf=0\""), std::string::npos) << com::BstrToUtf8(tag);
  SysFreeString(tag);
}

}  // namespace

}  // namespace qm::component::beacon
