// Translate through the browser object, called late-bound by name as pages call it: the object's own
// values and test masks, the request pass that lets a filter on the request set SSLActive first, and the
// answers for names outside the table and for a missing result pointer.
#include <gtest/gtest.h>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/tests/object/object_test_support.h"
#include "component/translate/translate.h"
#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::translate {

using namespace object;

namespace {

using qm::pages::FakePage;

constexpr std::string_view kIe6 = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
constexpr std::string_view kOther = "Other/1.0";

class TranslateObject : public ::testing::Test, protected objtest::RuntimeFixture {
 protected:
  TranslateObject() { useDefinitions(definitions()); }
  static std::string definitions() {
    return objtest::definitionsText(
        "<BrowserTemplate name=\"IE6\">\n<matchString>*msie 6*</matchString>\n<Browser>IE</Browser>\n"
        "<Majorver>6</Majorver>\n<Version>6.0</Version>\n<Platform>WinXP</Platform>\n<JavaScript>True</JavaScript>\n"
        "</BrowserTemplate>\n"
        "<BrowserTemplate name=\"Other\">\n<matchString>*</matchString>\n<Browser>Other</Browser>\n"
        "</BrowserTemplate>\n"
        "<filter id=\"S\">\n<priority>1</priority>\n<property>SSLActive</property>\n<condition>on</condition>\n"
        "<valueToSet>True</valueToSet>\n<type>ENV</type>\n<dataField>HTTPS</dataField>\n</filter>\n");
  }
  com::ComPtr<CBrowserObj> started(FakePage& page, std::string_view userAgent) {
    page.userAgent(std::string(userAgent));
    auto object = com::MakeComObject<CBrowserObj>(runtime);
    EXPECT_EQ(object->OnStartPage(page.context()), S_OK);
    return object;
  }
  static std::string translate(const com::ComPtr<CBrowserObj>& object, std::string_view key) {
    com::Variant result;
    EXPECT_EQ(
        com::CallMethod(static_cast<IBrowserObj*>(object.Get()), "Translate", {com::Variant::FromUtf8(key)}, &result),
        S_OK)
        << key;
    std::string text;
    EXPECT_EQ(result.ToUtf8(&text), S_OK);
    return text;
  }
};

TEST_F(TranslateObject, AnswersFromTheObjectsValues) {
  FakePage page;
  auto object = started(page, kIe6);
  EXPECT_EQ(translate(object, "JavaEnabled"), kStatusNotDetectableNoScript);
  EXPECT_EQ(translate(object, "textsize"), kStatusNotTested) << "IE 6 on Windows, TextSize -1";
  EXPECT_EQ(translate(object, "PopupsBlocked"), "");
  EXPECT_EQ(translate(object, "Browser"), "");
  EXPECT_EQ(translate(object, ""), "");
}

TEST_F(TranslateObject, RequestedTestsComeFromSetExtProperties) {
  FakePage page;
  auto object = started(page, kIe6);
  EXPECT_EQ(translate(object, "fontsinstalled"), kStatusNotTested);
  ASSERT_EQ(com::CallMethod(static_cast<IBrowserObj*>(object.Get()), "SetExtProperties",
                            {com::Variant("fontsinstalled")}, nullptr),
            S_OK);
  EXPECT_EQ(translate(object, "fontsinstalled"), kStatusNotDetectableNoScript);
}

TEST_F(TranslateObject, RequestPassSetsSslActiveFirst) {
  const std::string plain =
      "This page must be accessed via HTTPS to check this property or you must perform an extended property check.";
  {
    FakePage page;
    auto object = started(page, kOther);
    EXPECT_EQ(translate(object, "sslkeysize"), plain);
  }
  {
    FakePage page;
    page.serverVariable("HTTPS", "on");
    auto object = started(page, kOther);
    EXPECT_FALSE(object->Refreshed);
    EXPECT_EQ(translate(object, "SSLKeySize"), "") << "SSLActive set by the filter on the request";
    EXPECT_TRUE(object->Refreshed);
  }
}

TEST_F(TranslateObject, WithoutResultPointerNothingHappens) {
  FakePage page;
  auto object = started(page, kOther);
  com::Bstr key(u"sslkeysize");
  EXPECT_EQ(object->Translate(key.Get(), nullptr), S_OK);
  EXPECT_FALSE(object->Refreshed);
  BSTR answer = nullptr;
  EXPECT_EQ(object->Translate(nullptr, &answer), S_OK);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(SysStringLen(answer), 0U);
  SysFreeString(answer);
}

}  // namespace

}  // namespace qm::component::translate
