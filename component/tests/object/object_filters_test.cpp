// Filters: SetPropertyFromText by property kind, the user-agent pass, and the request pass over a fake
// page's cookies, server variables and client certificate.
#include <gtest/gtest.h>

#include <string>

#include "component/core/definitions_reader.h"
#include "component/object/request_filters.h"
#include "component/tests/object/object_test_support.h"
#include "component/object/ua_detection.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::object {

using namespace core;

namespace {

std::string filterText(std::string_view id, int priority, std::string_view property, std::string_view condition,
                       std::string_view value, std::string_view type, std::string_view field) {
  return "<filter id=\"" + std::string(id) + "\">\n<priority>" + std::to_string(priority) + "</priority>\n<property>" +
         std::string(property) + "</property>\n<condition>" + std::string(condition) + "</condition>\n<valueToSet>" +
         std::string(value) + "</valueToSet>\n<type>" + std::string(type) + "</type>\n<dataField>" +
         std::string(field) + "</dataField>\n</filter>\n";
}

std::shared_ptr<const DefinitionsSnapshot> definitionsWith(const std::string& filters) {
  const std::string body =
      "<Property name=\"Speed\">\n<type>1</type>\n</Property>\n"
      "<BrowserTemplate name=\"Any\">\n<matchString>*</matchString>\n<Browser>Any</Browser>\n<Speed>7</Speed>\n"
      "</BrowserTemplate>\n" +
      filters;
  DefinitionsLoad load = loadDefinitionsText(objtest::definitionsText(body));
  EXPECT_EQ(load.code, 0);
  return load.definitions;
}

TEST(SetPropertyFromText, ConvertsByKind) {
  struct Case {
    const char* what;
    std::int32_t id;
    const char* text;
    std::string (*read)(const CPropvalues&);
    const char* expected;
  };
  auto majorver = [](const CPropvalues& r) { return std::to_string(r.Majorver); };
  auto version = [](const CPropvalues& r) { return std::to_string(r.Version); };
  auto letter = [](const CPropvalues& r) { return std::string(1, r.Minorverlet); };
  auto frames = [](const CPropvalues& r) { return std::to_string(r.Frames); };
  auto browser = [](const CPropvalues& r) { return r.Browser; };
  auto width = [](const CPropvalues& r) { return std::to_string(r.Width); };
  const Case cases[] = {
      {"integer from 2.5", PropId::Majorver, "2.5", majorver, "2"},
      {"integer with blanks and sign", PropId::Majorver, "  -12x", majorver, "-12"},
      {"integer without digits", PropId::Majorver, "abc", majorver, "0"},
      {"double from 2.5", PropId::Version, "2.5", version, "2.500000"},
      {"character", PropId::Minorverlet, "beta", letter, "b"},
      {"boolean true", PropId::Frames, "true", frames, "-1"},
      {"boolean True", PropId::Frames, "True", frames, "-1"},
      {"boolean T", PropId::Frames, "T", frames, "-1"},
      {"boolean 1 is false", PropId::Frames, "1", frames, "0"},
      {"boolean yes is false", PropId::Frames, "yes", frames, "0"},
      {"text", PropId::Browser, "Edge", browser, "Edge"},
      {"a property filters cannot set", PropId::Width, "800", width, "0"},
  };
  for (const Case& c : cases) {
    CPropvalues record;
    record.Frames = kTrueFlag;
    if (std::string(c.text) == "true" || std::string(c.text) == "True" || std::string(c.text) == "T") record.Frames = 0;
    SetPropertyFromText(record, c.id, c.text);
    EXPECT_EQ(c.read(record), c.expected) << c.what;
  }
}

TEST(SetPropertyFromText, CustomValueIsReplacedWithoutTouchingTheSharedMember) {
  auto definitions = definitionsWith("");
  const CPropvalues& templateValues = definitions->BrowserList.front().Values;
  const std::int32_t speed = definitions->Properties.FindPropertyId("speed");
  CPropvalues record;
  CopyBrowserRecord(record, templateValues);
  SetPropertyFromText(record, speed, "99");
  EXPECT_EQ(record.DynamicProps.find(speed)->PropertyValue, "99");
  EXPECT_EQ(templateValues.DynamicProps.find(speed)->PropertyValue, "7");
  SetPropertyFromText(record, 777, "x");  // an id the record has no value for
  EXPECT_EQ(record.DynamicProps.find(777), nullptr);
}

struct RequestCase {
  const char* what;
  std::string filters;
  void (*describe)(qm::pages::FakePage&);
  std::string expectedLanguage;
};

TEST(RequestFilters, EachTypeReadsItsOwnPartOfTheRequest) {
  const RequestCase cases[] = {
      {"ENV copies the server variable with *", filterText("F", 1, "Language", "*", "*", "ENV", "HTTP_ACCEPT_LANGUAGE"),
       [](qm::pages::FakePage& p) { p.header("Accept-Language", "de-CH"); }, "de-CH"},
      {"ENV with the server variable absent keeps the value",
       filterText("F", 1, "Language", "*", "*", "ENV", "HTTP_ACCEPT_LANGUAGE"), [](qm::pages::FakePage&) {}, "keep"},
      {"ENV: the later of two matching filters decides (lower priority)",
       filterText("F1", 9, "Language", "*", "high", "ENV", "HTTPS") +
           filterText("F2", 1, "Language", "*", "low", "ENV", "HTTPS"),
       [](qm::pages::FakePage& p) { p.serverVariable("HTTPS", "on"); }, "low"},
      {"a server value On does not match the condition on",
       filterText("F", 1, "Language", "on", "secure", "ENV", "HTTPS"),
       [](qm::pages::FakePage& p) { p.serverVariable("HTTPS", "On"); }, "keep"},
      {"Cookie matches the cookie named by its field", filterText("F", 1, "Language", "fr*", "*", "Cookie", "lang"),
       [](qm::pages::FakePage& p) { p.cookies("other=1; lang=fr-BE"); }, "fr-BE"},
      {"Cert reads the client certificate field", filterText("F", 1, "Language", "*", "*", "Cert", "SUBJECT"),
       [](qm::pages::FakePage& p) { p.clientCertificate("SUBJECT", "CN=x"); }, "CN=x"},
  };
  for (const RequestCase& c : cases) {
    auto definitions = definitionsWith(c.filters);
    qm::pages::FakePage page;
    c.describe(page);
    CPropvalues record;
    record.Language = "keep";
    applyRequestFilters(definitions->OtherFilters, page.request(), record);
    EXPECT_EQ(record.Language, c.expectedLanguage) << c.what;
  }
}

TEST(RequestFilters, ServerVariableIsReadOncePerPass) {
  auto definitions = definitionsWith(filterText("A", 2, "Language", "*", "*", "ENV", "HTTP_X_A") +
                                     filterText("B", 1, "Platform", "*", "*", "ENV", "HTTP_X_A"));
  qm::pages::FakePage page;
  page.header("X-A", "v");
  CPropvalues record;
  applyRequestFilters(definitions->OtherFilters, page.request(), record);
  EXPECT_EQ(record.Language, "v");
  EXPECT_EQ(record.Platform, "v");
  EXPECT_EQ(page.calls("ServerVariables.Item"), 1);
}

TEST(RequestFilters, MissingCollectionEndsThePassKeepingEarlierResults) {
  auto definitions = definitionsWith(filterText("A", 2, "Language", "*", "*", "ENV", "HTTP_X_A") +
                                     filterText("B", 1, "Platform", "*", "*", "Cookie", "c"));
  qm::pages::FakePage page;
  page.header("X-A", "v").cookies("c=1");
  page.failOn("Request.Cookies", E_FAIL);
  CPropvalues record;
  applyRequestFilters(definitions->OtherFilters, page.request(), record);
  EXPECT_EQ(record.Language, "v");
  EXPECT_EQ(record.Platform, "");
  applyRequestFilters(definitions->OtherFilters, nullptr, record);  // no request: nothing happens
}

TEST(UserAgentFilters, AllMatchingFiltersSetAndTheLastDecides) {
  auto definitions = definitionsWith(filterText("A", 9, "Browser", "*edg/*", "Edge", "UA", "") +
                                     filterText("B", 5, "Browser", "*edg/9*", "Old Edge", "UA", "") +
                                     filterText("C", 1, "Browser", "*", "*", "UA", ""));
  CPropvalues record;
  applyUserAgentFilters(definitions->UaFilters, "mozilla/5.0 edg/95.0", record);
  EXPECT_EQ(record.Browser, "Old Edge") << "a UA filter with value * sets nothing";
  applyUserAgentFilters(definitions->UaFilters, "", record);
  EXPECT_EQ(record.Browser, "Old Edge") << "an empty text matches nothing";
}

}  // namespace

namespace {

TEST(UserAgentFilters, RequiredLiteralOfACondition) {
  struct Case {
    const char* condition;
    const char* literal;
  };
  const Case cases[] = {
      {"*windows nt*", "windows nt"},
      {"*a*bcd?e#fg*", "bcd"},
      {"abc[de]fghij", "abc"},
      {"*", ""},
      {"", ""},
      {"mozilla/5.0 (*) gecko/*", "mozilla/5.0 ("},
  };
  for (const Case& c : cases) EXPECT_EQ(filterRequiredLiteral(c.condition), c.literal) << c.condition;
}

TEST(UserAgentFilters, LiteralPreCheckGivesTheSameAnswersAsMatchingEveryFilter) {
  auto definitions = objtest::loadedFromText(objtest::definitionsText(
      "<BrowserTemplate name=\"Any\">\n<matchString>*</matchString>\n<Browser>Any</Browser>\n</BrowserTemplate>\n" +
      filterText("A", 9, "Platform", "*windows nt*", "WinNT", "UA", "") +
      filterText("B", 8, "Platform", "*[x]11*", "X11", "UA", "") +
      filterText("C", 7, "Language", "mozilla/#.0 (*", "m", "UA", "")));
  for (const char* agent : {"mozilla/5.0 (windows nt 10.0)", "mozilla/5.0 (x11; linux)", "curl/8", "mozilla/x.0 ("}) {
    CPropvalues fast;
    CPropvalues plain;
    applyUserAgentFilters(definitions->core->UaFilters, agent, fast, &definitions->uaFilterLiterals);
    applyUserAgentFilters(definitions->core->UaFilters, agent, plain);
    EXPECT_EQ(fast.Platform, plain.Platform) << agent;
    EXPECT_EQ(fast.Language, plain.Language) << agent;
  }
}

}  // namespace

}  // namespace qm::component::object
