// The code generator's fixtures: a fixed clock and the three sets of inputs that the golden files
// pin, shared by the generator's tests and the runs of the generated pages.
#pragma once

#include "editor/codegen/page_code.h"
#include "platform/com/variant/ole_date.h"

#include <array>
#include <ctime>
#include <string>

namespace qm::editor::testing {

// 12/15/2026 1:02:03 PM.
class FixedPageClock final : public PageClock {
 public:
  DATE Now() const override {
    std::tm civil{};
    civil.tm_year = 2026 - 1900;
    civil.tm_mon = 11;
    civil.tm_mday = 15;
    civil.tm_hour = 13;
    civil.tm_min = 2;
    civil.tm_sec = 3;
    return com::OleDateFromTm(civil).value_or(0);
  }
};

struct PageLanguageCase {
  PageLanguage language;
  const char* file;  // the golden file's stem
  const char* extension;
};

inline constexpr std::array<PageLanguageCase, 6> kPageLanguages = {{
    {PageLanguage::ClassicASP, "classic", "asp"},
    {PageLanguage::ASPVBNET, "vbnet", "aspx"},
    {PageLanguage::ASPCSharp, "csharp", "aspx"},
    {PageLanguage::CFMX, "cfmx", "cfm"},
    {PageLanguage::JSP, "jsp", "jsp"},
    {PageLanguage::Servlets, "servlet", "java"},
}};

struct PageFixture {
  const char* name;
  std::string extPropList;
  PageCodeInputs inputs;
};

inline std::array<PageFixture, 3> PageFixtures() {
  PageCodeInputs plain;
  plain.propertiesToLog = "Browser,Version";
  plain.serviceUrl = "http://stats.example.com/vrws/";

  PageCodeInputs triggers = plain;
  triggers.propertiesToLog = "Plugin_Custom,OpenPorts,FontsInstalled,JavaVersion,Country";
  triggers.countrySelected = true;

  PageCodeInputs red = plain;
  red.propertiesToLog = "Width,Height";
  red.color = "red";
  red.title = "Say \"hi\" #1";
  red.message = "<b>One moment</b>, please \\ wait";

  return {{{"plain", "", plain},
           {"triggers", "Plugin_Custom, OpenPorts, FontsInstalled, JavaVersion", triggers},
           {"red", "Width, Height", red}}};
}

}  // namespace qm::editor::testing
