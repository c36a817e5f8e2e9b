// Runs every row of user_agents.tsv through the built maindefs.bdd the way Initialize does: the
// component's reader loads the file, the matching walk picks the template for the lower-cased agent,
// version parsing fills the version when the template asks for it, and the user-agent filters set the
// platform and device. Each row must give the browser, major version, platform and crawler flag it names.
// The capability values of the families are checked against what those browsers really have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "component/core/definitions_reader.h"
#include "component/core/template_match.h"
#include "component/core/version_parse.h"
#include "component/core/wildcard_match.h"

using namespace qm::component::core;

namespace {

std::filesystem::path fromEnvironment(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? std::filesystem::path(value) : fallback;
}

std::filesystem::path maindefsPath() {
  return fromEnvironment("QM_BINARY_DIR", QM_TEST_BINARY_DIR) / "bin" / "maindefs.bdd";
}

std::filesystem::path tablePath() {
  return fromEnvironment("QM_SOURCE_DIR", QM_TEST_SOURCE_DIR) / "data" / "tests" / "user_agents.tsv";
}

struct AgentRow {
  std::size_t line = 0;
  std::string agent;
  std::string browser;
  int major = 0;
  std::string platform;
  bool crawler = false;
};

std::vector<AgentRow> readTable() {
  std::ifstream in(tablePath());
  std::vector<AgentRow> rows;
  std::string text;
  std::size_t line = 0;
  bool header = true;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty() || text.front() == '#') continue;
    if (header) {  // the column names
      header = false;
      continue;
    }
    std::vector<std::string> columns;
    std::stringstream split(text);
    for (std::string column; std::getline(split, column, '\t');) columns.push_back(column);
    if (columns.size() == 4) columns.emplace_back();  // getline drops an empty last column
    if (columns.size() != 5) {
      ADD_FAILURE() << "user_agents.tsv line " << line << " has " << columns.size() << " columns, not 5";
      continue;
    }
    AgentRow row;
    row.line = line;
    row.agent = columns[0];
    row.browser = columns[1];
    row.major = std::atoi(columns[2].c_str());
    row.platform = columns[3];
    row.crawler = columns[4] == "1";
    rows.push_back(std::move(row));
  }
  return rows;
}

// The user-agent pass of the filters (mode 1): every matching filter, in list order, sets its property.
void applyUserAgentFilters(const DefinitionsSnapshot& definitions, const UserAgentTestCopy& agent,
                           CPropvalues& values) {
  for (const dbFilters& filter : definitions.UaFilters) {
    if (WildcardMatch(agent.text, filter.Condition.c_str(), 1, 1) != 1) continue;
    if (filter.ValueToSet == "*") continue;  // the user-agent pass reads no data text
    const std::string& text = filter.ValueToSet;
    const bool isField = visitPropertyField(values, filter.PropertyId, [&](auto& field) {
      using Field = std::remove_reference_t<decltype(field)>;
      const PropKind kind = findBuiltinProperty(filter.PropertyId)->kind;
      if constexpr (std::is_same_v<Field, std::string>)
        field = text;
      else if constexpr (std::is_same_v<Field, double>)
        field = readDecimalDouble(text);
      else if constexpr (std::is_same_v<Field, char>)
        field = text.empty() ? '\0' : text.front();
      else if (kind == PropKind::Boolean)
        field = (!text.empty() && (text.front() == 'T' || text.front() == 't')) ? kTrueFlag : kFalseFlag;
      else
        field = readDecimalInteger(text);
    });
    if (isField) continue;
    if (const CDynamicProp* old = values.DynamicProps.find(filter.PropertyId)) {
      CDynamicProp changed = *old;
      changed.PropertyValue = text;
      values.DynamicProps.set(std::move(changed));
    }
  }
}

class ShippedDefinitions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    load_ = new DefinitionsLoad(loadDefinitionsFile(maindefsPath().string()));
    if (load_->definitions) matcher_ = new TemplateMatcher(load_->definitions->BrowserList, &dbBrowsers::MatchString);
  }
  static void TearDownTestSuite() {
    delete matcher_;
    delete load_;
    matcher_ = nullptr;
    load_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(load_->code, kDataFileLoaded) << "cannot load " << maindefsPath();
    ASSERT_TRUE(load_->definitions);
  }

  const DefinitionsSnapshot& definitions() const { return *load_->definitions; }

  // What Initialize answers for the agent before the operating-system and device derivations.
  struct Answer {
    std::size_t index = kNoTemplateMatch;
    CPropvalues values;
  };
  Answer detect(const std::string& agent) const {
    Answer answer;
    UserAgentTestCopy copy;
    makeTestCopy(agent, copy);
    answer.index = matcher_->firstMatch(copy);
    if (answer.index == kNoTemplateMatch) return answer;
    CPropvalues& values = answer.values;
    CopyBrowserRecord(values, definitions().BrowserList[answer.index].Values);
    if (values.Majorver == -1) {
      const std::string keyCopy = agent.substr(0, kUserAgentLimit);
      ParseVersion(keyCopy, values.Versionpos, values.Versionposx, values.Versionposstr, values.Majorver,
                   values.Minorver, values.Version, values.Minorverlet, values.Fullversion);
    }
    applyUserAgentFilters(definitions(), copy, values);
    return answer;
  }

  static DefinitionsLoad* load_;
  static TemplateMatcher* matcher_;
};

DefinitionsLoad* ShippedDefinitions::load_ = nullptr;
TemplateMatcher* ShippedDefinitions::matcher_ = nullptr;

TEST_F(ShippedDefinitions, LoadsWithoutProblems) {
  EXPECT_EQ(load_->problems, 0u);
  EXPECT_GT(definitions().BrowserList.size(), 150u);
  EXPECT_GT(definitions().UaFilters.size(), 40u);
  // The request filters: the visitor's address and languages, copied whole from two server variables.
  ASSERT_EQ(definitions().OtherFilters.size(), 2u);
  const std::pair<const char*, const char*> copied[] = {{"ipaddr", "REMOTE_ADDR"},
                                                        {"language", "HTTP_ACCEPT_LANGUAGE"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const dbFilters& filter = definitions().OtherFilters[i];
    EXPECT_EQ(filter.Type, kFilterEnv) << copied[i].first;
    EXPECT_EQ(filter.PropertyId, definitions().Properties.FindPropertyId(copied[i].first)) << copied[i].first;
    EXPECT_EQ(filter.DataField, copied[i].second);
    EXPECT_EQ(filter.Condition, "*");
    EXPECT_EQ(filter.ValueToSet, "*");
  }
  EXPECT_EQ(definitions().BddVersion.value_or(""), "4.02");
  for (const char* name : {"renderingengine", "botcategory", "inappbrowser", "headless"})
    EXPECT_GE(definitions().Properties.FindPropertyId(name), kFirstCustomId) << name;
  // The root template catches what nothing else does, and it is walked last.
  EXPECT_EQ(definitions().BrowserList.back().MatchString, "*");
  EXPECT_EQ(definitions().BrowserList.back().Values.Browser, "Default");
}

TEST_F(ShippedDefinitions, EveryTableAgentGivesItsBrowserVersionPlatformAndCrawlerFlag) {
  const std::vector<AgentRow> rows = readTable();
  ASSERT_GE(rows.size(), 300u) << "the table at " << tablePath() << " is too short";
  for (const AgentRow& row : rows) {
    const Answer answer = detect(row.agent);
    ASSERT_NE(answer.index, kNoTemplateMatch) << "line " << row.line << ": no template, not even the root";
    const CPropvalues& values = answer.values;
    const bool crawler = values.Crawler != 0;
    if (values.Browser != row.browser || values.Majorver != row.major || values.Platform != row.platform ||
        crawler != row.crawler) {
      ADD_FAILURE() << "user_agents.tsv line " << row.line << ": " << row.agent << "\n  expected " << row.browser << " "
                    << row.major << " on \"" << row.platform << "\" crawler " << row.crawler << "\n  got      "
                    << values.Browser << " " << values.Majorver << " on \"" << values.Platform << "\" crawler "
                    << crawler << " from template " << values.InternalName << " ("
                    << definitions().BrowserList[answer.index].MatchString << ")";
    }
  }
}

// Templates with equally long match strings are walked in an order the data file does not promise, so
// for no table agent may two of them match and answer differently.
TEST_F(ShippedDefinitions, NoTableAgentDependsOnTheOrderOfEquallyLongMatchStrings) {
  const auto& browsers = definitions().BrowserList;
  for (const AgentRow& row : readTable()) {
    UserAgentTestCopy copy;
    makeTestCopy(row.agent, copy);
    const std::size_t winner = matcher_->firstMatch(copy);
    ASSERT_NE(winner, kNoTemplateMatch);
    EXPECT_EQ(winner, matcher_->firstMatchNaive(copy)) << row.agent;
    for (std::size_t i = winner + 1; i < browsers.size(); ++i) {
      if (browsers[i].MatchString.size() != browsers[winner].MatchString.size()) break;
      if (WildcardMatch(copy.text, browsers[i].MatchString.c_str(), 1, 0) != 1) continue;
      const CPropvalues& a = browsers[winner].Values;
      const CPropvalues& b = browsers[i].Values;
      EXPECT_TRUE(a.Browser == b.Browser && a.Majorver == b.Majorver && a.Versionposstr == b.Versionposstr)
          << "line " << row.line << ": " << row.agent << "\n  matches " << browsers[winner].MatchString << " ("
          << a.Browser << ") and " << browsers[i].MatchString << " (" << b.Browser << ") of the same length";
    }
  }
}

TEST_F(ShippedDefinitions, DeviceFiltersTellPhonesTabletsAndDesktops) {
  struct Case {
    const char* what;
    const char* agent;
    bool mobile;
    const char* deviceType;
    const char* deviceName;
  };
  const Case cases[] = {
      {"Android phone",
       "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile "
       "Safari/537.36",
       true, "Handheld", ""},
      {"Android tablet",
       "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
       false, "Tablet", ""},
      {"Firefox on an Android tablet", "Mozilla/5.0 (Android 14; Tablet; rv:132.0) Gecko/132.0 Firefox/132.0", false,
       "Tablet", ""},
      {"iPhone",
       "Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 "
       "Mobile/15E148 Safari/604.1",
       true, "", "iPhone"},
      {"iPad",
       "Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
       "Mobile/15E148 Safari/604.1",
       false, "", "iPad"},
      {"Windows desktop",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36",
       false, "", ""},
      {"Opera Mini", "Opera/9.80 (J2ME/MIDP; Opera Mini/5.1.21214/28.2725; U; en) Presto/2.8.119 Version/11.10", true,
       "", ""},
  };
  for (const Case& c : cases) {
    const Answer answer = detect(c.agent);
    EXPECT_EQ(answer.values.MobileDevice != 0, c.mobile) << c.what;
    EXPECT_EQ(answer.values.DeviceType, c.deviceType) << c.what;
    EXPECT_EQ(answer.values.DeviceName, c.deviceName) << c.what;
  }
}

TEST_F(ShippedDefinitions, EveryBrowserOnIosRunsOnWebKit) {
  const std::int32_t engine = definitions().Properties.FindPropertyId("renderingengine");
  for (const char* agent : {
           "Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
           "CriOS/131.0.6778.73 Mobile/15E148 Safari/604.1",
           "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
           "Mobile/15E148 Instagram 309.1.1.28.108 (iPhone13,2; iOS 17_1_2; en_US; en; scale=3.00; 1170x2532; "
           "539170524)",
       }) {
    const Answer answer = detect(agent);
    const CDynamicProp* value = answer.values.DynamicProps.find(engine);
    ASSERT_NE(value, nullptr) << agent;
    EXPECT_EQ(value->PropertyValue, "WebKit") << agent;
  }
  const Answer onAndroid = detect(
      "Mozilla/5.0 (Linux; Android 13; SM-A536B Build/TP1A.220624.014; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Version/4.0 Chrome/119.0.6045.193 Mobile Safari/537.36 Instagram 309.0.0.40.113 Android (33/13; 420dpi; "
      "1080x2400; samsung; SM-A536B; a53x; s5e8825; en_US; 541635890)");
  const CDynamicProp* android = onAndroid.values.DynamicProps.find(engine);
  ASSERT_NE(android, nullptr);
  EXPECT_EQ(android->PropertyValue, "Blink");
}

// The capabilities each family really has: true only where the browser has the capability.
TEST_F(ShippedDefinitions, FamiliesCarryTheirRealCapabilities) {
  struct Capabilities {
    const char* family;
    const char* agent;
    bool frames, tables, cookies, javaScript, styleSheets, activeX, vbScript, javaApplets, backgroundSounds, cdf, xml,
        crawler;
  };
  const Capabilities families[] = {
      // family, agent                     frames tables cookies js    css    activex vbs   applets bgsound cdf   xml
      // crawler
      {"Chrome",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36",
       true, true, true, true, true, false, false, false, false, false, true, false},
      {"Edge",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36 Edg/131.0.0.0",
       true, true, true, true, true, false, false, false, false, false, true, false},
      {"Firefox", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:133.0) Gecko/20100101 Firefox/133.0", true, true, true,
       true, true, false, false, false, false, false, true, false},
      {"Safari",
       "Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 "
       "Mobile/15E148 Safari/604.1",
       true, true, true, true, true, false, false, false, false, false, true, false},
      {"Netscape 4", "Mozilla/4.79 [en] (Windows NT 5.1; U)", true, true, true, true, true, false, false, true, false,
       false, false, false},
      {"Netscape 3", "Mozilla/3.01 (Win95; I)", true, true, true, true, false, false, false, true, false, false, false,
       false},
      {"Opera 12", "Opera/9.80 (Windows NT 6.1; WOW64) Presto/2.12.388 Version/12.18", true, true, true, true, true,
       false, false, true, false, false, true, false},
      {"Googlebot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", true, true, false, true,
       true, false, false, false, false, false, true, true},
      {"GPTBot",
       "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.0; +https://openai.com/gptbot)", false,
       false, false, false, false, false, false, false, false, false, false, true},
      {"curl", "curl/8.4.0", false, false, false, false, false, false, false, false, false, false, false, true},
      {"unknown agent", "Mozilla/5.0", false, false, false, false, false, false, false, false, false, false, false,
       false},
  };
  for (const Capabilities& f : families) {
    const CPropvalues v = detect(f.agent).values;
    EXPECT_EQ(v.Frames != 0, f.frames) << f.family << " Frames";
    EXPECT_EQ(v.Tables != 0, f.tables) << f.family << " Tables";
    EXPECT_EQ(v.Cookies != 0, f.cookies) << f.family << " Cookies";
    EXPECT_EQ(v.JavaScript != 0, f.javaScript) << f.family << " JavaScript";
    EXPECT_EQ(v.StyleSheets != 0, f.styleSheets) << f.family << " StyleSheets";
    EXPECT_EQ(v.ActiveXControls != 0, f.activeX) << f.family << " ActiveXControls";
    EXPECT_EQ(v.VBScript != 0, f.vbScript) << f.family << " VBScript";
    EXPECT_EQ(v.JavaApplets != 0, f.javaApplets) << f.family << " JavaApplets";
    EXPECT_EQ(v.Backgroundsounds != 0, f.backgroundSounds) << f.family << " Backgroundsounds";
    EXPECT_EQ(v.CDF != 0, f.cdf) << f.family << " CDF";
    EXPECT_EQ(v.XML != 0, f.xml) << f.family << " XML";
    EXPECT_EQ(v.Crawler != 0, f.crawler) << f.family << " Crawler";
  }
}

// Internet Explorer's capabilities change with its version: channels from 4 to 6, XML from 5, no
// VBScript in IE 11's own mode, no ActiveX or VBScript on the Mac.
TEST_F(ShippedDefinitions, InternetExplorerVersionsDifferAsTheyShipped) {
  struct Case {
    const char* agent;
    int major;
    bool activeX, vbScript, cdf, xml;
  };
  const Case cases[] = {
      {"Mozilla/2.0 (compatible; MSIE 3.02; Windows 95)", 3, true, true, false, false},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)", 4, true, true, true, false},
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)", 5, true, true, true, true},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", 6, true, true, true, true},
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64; Trident/4.0; SLCC2; .NET CLR 2.0.50727)", 8, true,
       true, false, true},
      {"Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko", 11, true, false, false, true},
      {"Mozilla/4.0 (compatible; MSIE 5.23; Mac_PowerPC)", 5, false, false, false, false},
  };
  for (const Case& c : cases) {
    const CPropvalues values = detect(c.agent).values;
    EXPECT_EQ(values.Browser, "IE") << c.agent;
    EXPECT_EQ(values.Majorver, c.major) << c.agent;
    EXPECT_EQ(values.ActiveXControls != 0, c.activeX) << c.agent;
    EXPECT_EQ(values.VBScript != 0, c.vbScript) << c.agent;
    EXPECT_EQ(values.CDF != 0, c.cdf) << c.agent;
    EXPECT_EQ(values.XML != 0, c.xml) << c.agent;
  }
  EXPECT_EQ(detect("Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)").values.Minorver, 0.5);
}

}  // namespace
