// GetExtPropertiesEx through the browser object, called late-bound by name as a page calls it: the first
// request gets the client test page, the post-back fills the properties, and refusals carry the
// component's error info.
#include <gtest/gtest.h>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/tests/object/object_test_support.h"
#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::clienttest {

using namespace object;

namespace {

using qm::pages::FakePage;

constexpr std::string_view kChrome = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36";

class ClientTestObject : public ::testing::Test, protected objtest::RuntimeFixture {
 protected:
  ClientTestObject() {
    const std::string body =
        "<BrowserTemplate name=\"Chrome\">\n<matchString>*chrome/*</matchString>\n<Browser>Chrome</Browser>\n"
        "<Majorver>120</Majorver>\n<Platform>Linux</Platform>\n<Width>640</Width>\n"
        "<JavaScriptEnabled>True</JavaScriptEnabled>\n<CookiesEnabled>True</CookiesEnabled>\n</BrowserTemplate>\n";
    useDefinitions(objtest::definitionsText(body));
  }
  com::ComPtr<CBrowserObj> started(FakePage& page) {
    page.userAgent(std::string(kChrome));
    auto object = com::MakeComObject<CBrowserObj>(runtime);
    EXPECT_EQ(object->OnStartPage(page.context()), S_OK);
    return object;
  }
  static IDispatch* dispatch(const com::ComPtr<CBrowserObj>& object) { return static_cast<IBrowserObj*>(object.Get()); }
  static std::int32_t readInt(IDispatch* d, std::string_view name) {
    com::Variant value;
    EXPECT_EQ(com::GetProperty(d, name, &value), S_OK) << name;
    LONG n = 0;
    (void)value.ToInt32(&n);
    return n;
  }
};

TEST_F(ClientTestObject, FirstRequestGetsThePageAndThePostBackFillsTheValues) {
  {
    FakePage page;
    auto object = started(page);
    ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("width,height")}), S_OK);
    ASSERT_EQ(com::CallMethod(dispatch(object), "GetExtPropertiesEx", {com::Variant(2)}), S_OK);
    EXPECT_NE(page.body().find("function vantoTest()"), std::string::npos);
    EXPECT_TRUE(page.ended());
    EXPECT_EQ(readInt(dispatch(object), "Width"), 640) << "nothing measured yet";
  }
  {
    FakePage page;
    page.query("vnsw=1920&vnsh=1080");
    auto object = started(page);
    ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("width,height")}), S_OK);
    ASSERT_EQ(com::CallMethod(dispatch(object), "GetExtPropertiesEx", {com::Variant(2)}), S_OK);
    EXPECT_EQ(page.body(), "");
    EXPECT_EQ(readInt(dispatch(object), "Width"), 1920);
    EXPECT_EQ(readInt(dispatch(object), "Height"), 1080);
    com::Variant js;
    ASSERT_EQ(com::GetProperty(dispatch(object), "JavaScriptEnabled", &js), S_OK);
    bool enabled = false;
    (void)js.ToBool(&enabled);
    EXPECT_TRUE(enabled);
  }
}

// What the browser reported replaces what the definitions say, also for the values the record keeps
// apart from its fields.
TEST_F(ClientTestObject, MeasuredValuesReplaceTheDefinitions) {
  FakePage page;
  page.query("vnjs=0");
  auto object = started(page);
  auto flag = [&](std::string_view name) {
    com::Variant value;
    EXPECT_EQ(com::GetProperty(dispatch(object), name, &value), S_OK) << name;
    bool on = false;
    (void)value.ToBool(&on);
    return on;
  };
  EXPECT_TRUE(flag("JavaScriptEnabled")) << "the definitions' value before the test";
  ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("javascriptenabled,cookie_sess")}),
            S_OK);
  ASSERT_EQ(com::CallMethod(dispatch(object), "GetExtPropertiesEx", {com::Variant(2)}), S_OK);
  EXPECT_FALSE(flag("JavaScriptEnabled"));
  EXPECT_FALSE(flag("CookiesEnabled")) << "the session cookie did not come back";
}

// A missing requestType is 0: the route follows the request's method, exactly as when 0 is passed.
TEST_F(ClientTestObject, MissingRequestTypeChoosesTheRouteLikeZero) {
  struct Case {
    const char* method;
    const char* routeMark;  // in the page or its cookies
  } cases[] = {
      {"GET", "vnCookieSess="},        // route 1: the results cookie and the session cookie test
      {"POST", "document.vantoform"},  // route 3: the posted form
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int passZero = 0; passZero < 2; ++passZero) {
      FakePage page;
      page.method(c.method);
      auto object = started(page);
      ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("width")}), S_OK);
      const HRESULT hr = passZero ? com::CallMethod(dispatch(object), "GetExtPropertiesEx", {com::Variant(0)})
                                  : com::CallMethod(dispatch(object), "GetExtPropertiesEx", {});
      ASSERT_EQ(hr, S_OK) << c.method;
      answers[passZero] = page.body();
      for (const std::string& cookie : page.setCookies()) answers[passZero] += "\nSet-Cookie: " + cookie;
    }
    EXPECT_EQ(answers[0], answers[1]) << c.method << ": missing and 0 differ";
    EXPECT_NE(answers[0].find(c.routeMark), std::string::npos) << c.method << ": " << answers[0];
  }
}

TEST_F(ClientTestObject, RefusalsCarryTheComponentsErrorInfo) {
  FakePage page;
  auto object = started(page);
  EXPECT_EQ(com::CallMethod(dispatch(object), "GetExtPropertiesEx", {}), E_FAIL);
  com::ComErrorText error = com::TakeComError();
  EXPECT_EQ(error.source, "Quelmar.browserObj.1");
  EXPECT_EQ(error.description.rfind("Before calling the GetExtPropertiesEx method", 0), 0u) << error.description;

  ASSERT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("width")}), S_OK);
  EXPECT_EQ(com::CallMethod(dispatch(object), "GetExtPropertiesEx", {com::Variant(9)}), E_INVALIDARG);
  EXPECT_EQ(com::TakeComError().description,
            "Invalid requestType parameter specified. A value of 0, 1, 2, or 3 must be specified.");
  EXPECT_EQ(com::CallMethod(dispatch(object), "SetExtProperties", {com::Variant("height")}), E_FAIL)
      << "selection is closed once GetExtPropertiesEx has run";
}

}  // namespace

}  // namespace qm::component::clienttest
