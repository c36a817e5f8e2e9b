// One answer per property: a data file in the editor's export layout whose templates hold values other
// than the defaults, then Initialize (user-agent filter and derivations), the request filters and a client
// test post-back, and every reader of the object (typed getter by name, Item, Translate, LogData) gives
// the same value. The precedence is client test, request filter, derivation in step order, template,
// default.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "component/object/browser_obj.h"
#include "component/tests/object/object_test_support.h"
#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/registry/registry.h"

namespace qm::component::object {

namespace {

using qm::pages::FakePage;

// A data file as the editor's export writes it: the 16 header lines, three lines per declared property
// (built-in ones included), every template flat with every declared property, filters indented by two
// blanks, and the closing block.
struct ExportTemplate {
  std::string name, match, parent, description;
  std::map<std::string, std::string> values;  // by declared name; a name not given is written empty
};
struct ExportFilter {
  std::string priority, property, condition, valueToSet, type, dataField;
};

std::string exportText(const std::vector<std::pair<std::string, int>>& declared,
                       const std::vector<ExportTemplate>& templates, const std::vector<ExportFilter>& filters) {
  std::string text =
      "<?xml version=\"1.0\"?>\n\n<!--\nnotice 1\nnotice 2\nnotice 3\nnotice 4\nnotice 5\n\nnotice 6\n\n-->\n\n"
      "<!-- filler text of the export -->\n\n<BrowserInfo>\n";
  for (const auto& [name, type] : declared)
    text += "<Property name=\"" + name + "\">\n<type>" + std::to_string(type) + "</type>\n</Property>\n";
  for (const ExportTemplate& t : templates) {
    text += "<BrowserTemplate name=\"" + t.name + "\">\n";
    text += "<matchString>" + t.match + "</matchString>\n<parentID>" + t.parent + "</parentID>\n<desc>" +
            t.description + "</desc>\n";
    for (const auto& [name, type] : declared) {
      auto it = t.values.find(name);
      text += "<" + name + ">" + (it == t.values.end() ? std::string() : it->second) + "</" + name + ">\n";
    }
    text += "</BrowserTemplate>\n";
  }
  int id = 1;
  for (const ExportFilter& f : filters) {
    text += "<filter id=\"K" + std::to_string(id++) + "\">\n";
    text += "  <priority>" + f.priority + "</priority>\n  <property>" + f.property + "</property>\n";
    text += "  <condition>" + f.condition + "</condition>\n  <valueToSet>" + f.valueToSet + "</valueToSet>\n";
    text += "  <type>" + f.type + "</type>\n  <dataField>" + f.dataField + "</dataField>\n</filter>\n";
  }
  text += "<BDDInfo>\n<BDDVersion>4.02</BDDVersion>\n<BDDDate>12/14/2026</BDDDate>\n</BDDInfo>\n</BrowserInfo>\n";
  return text;
}

// The statistics hit's values are URL-encoded by the server object.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

constexpr std::string_view kChromeOnWindows7 =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

class OneValue : public ::testing::Test, protected objtest::RuntimeFixture {
 protected:
  OneValue() {
    auto key = qm::registry::Key::create(qm::registry::Hive::LocalMachine, std::string(objtest::kOptionsPath));
    key->setString("vrwsURL", "http://stats.example/vrws/");
    const std::vector<std::pair<std::string, int>> declared = {{"Browser", 4},        {"Majorver", 1},
                                                               {"Platform", 4},       {"JavaScript", 2},
                                                               {"OSName", 4},         {"OSVersion", 4},
                                                               {"CookiesEnabled", 2}, {"JavaScriptEnabled", 2},
                                                               {"WebKitVersion", 4},  {"ContainerBrowser", 4},
                                                               {"TimeZoneDiff", 4},   {"Plugin_Flash", 1},
                                                               {"ConnectionType", 4}, {"Team", 4}};
    // The root answers the component's defaults; the Chrome template differs from them in every one of
    // the properties the readers are asked about.
    ExportTemplate defaults{"DefaultBrowser",
                            "*",
                            "None",
                            "Default Browser",
                            {{"Browser", "Default"},
                             {"Majorver", "0"},
                             {"JavaScript", "False"},
                             {"CookiesEnabled", "False"},
                             {"JavaScriptEnabled", "False"},
                             {"TimeZoneDiff", "-99"},
                             {"Plugin_Flash", "-1"}}};
    ExportTemplate chrome{"Chrome0000001",
                          "*chrome/*",
                          "DefaultBrowser",
                          "Chrome",
                          {{"Browser", "Chrome"},
                           {"Majorver", "120"},
                           {"Platform", "Win7"},
                           {"JavaScript", "True"},
                           {"OSName", "TemplateOS"},
                           {"OSVersion", "9.9"},
                           {"CookiesEnabled", "True"},
                           {"JavaScriptEnabled", "False"},
                           {"WebKitVersion", "1.0"},
                           {"ContainerBrowser", "TemplateShell"},
                           {"TimeZoneDiff", "2"},
                           {"Plugin_Flash", "7"},
                           {"ConnectionType", "Modem"},
                           {"Team", "blue"}}};
    const std::vector<ExportFilter> filters = {
        {"10", "WebKitVersion", "*chrome/*", "999.9", "UA", ""},
        {"10", "Plugin_Flash", "*", "11", "ENV", "HTTP_X_FLASH"},
        {"10", "ConnectionType", "*", "*", "ENV", "HTTP_X_CONNECTION"},
    };
    useDefinitions(exportText(declared, {defaults, chrome}, filters));
  }

  static IDispatch* dispatch(const com::ComPtr<CBrowserObj>& object) { return static_cast<IBrowserObj*>(object.Get()); }
  static std::string text(const com::Variant& value) {
    com::Variant copy(value);
    std::string out;
    EXPECT_EQ(copy.ToUtf8(&out), S_OK);
    return out;
  }
  static std::string getter(IDispatch* d, std::string_view name) {
    com::Variant value;
    EXPECT_EQ(com::GetProperty(d, name, &value), S_OK) << name;
    return text(value);
  }
  static std::string item(IDispatch* d, std::string_view name) {
    com::Variant value;
    EXPECT_EQ(com::CallMethod(d, "Item", {com::Variant(std::string(name))}, &value), S_OK) << name;
    return text(value);
  }
  static std::string translate(IDispatch* d, std::string_view name) {
    com::Variant value;
    EXPECT_EQ(com::CallMethod(d, "Translate", {com::Variant(std::string(name))}, &value), S_OK) << name;
    return text(value);
  }
  // The pairs of the statistics hit that LogData returns for the listed properties.
  static std::map<std::string, std::string> logged(IDispatch* d, std::string_view properties) {
    EXPECT_EQ(com::PutProperty(d, "LogDataProperties", com::Variant(std::string(properties))), S_OK);
    com::Variant tag;
    EXPECT_EQ(com::CallMethod(d, "LogData", {com::Variant(2)}, &tag), S_OK);
    const std::string html = text(tag);
    const std::size_t start = html.find('?');
    const std::size_t end = html.find('"', start);
    std::map<std::string, std::string> pairs;
    if (start == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "no query in " << html;
      return pairs;
    }
    const std::string query = html.substr(start + 1, end - start - 1);
    for (std::size_t at = 0; at <= query.size();) {
      std::size_t amp = query.find('&', at);
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(at, amp - at);
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) pairs[pair.substr(0, eq)] = percentDecoded(pair.substr(eq + 1));
      at = amp + 1;
    }
    return pairs;
  }
};

TEST_F(OneValue, EveryReaderAgreesOnEveryPropertyTheSourcesSet) {
  FakePage page;
  page.userAgent(std::string(kChromeOnWindows7))
      .serverVariable("HTTP_X_FLASH", "on")
      .serverVariable("HTTP_X_CONNECTION", "LAN")
      .query("vnjs=1&vnct=Cable");  // the post-back: scripts ran, the connection test answered; no cookies came back
  auto object = com::MakeComObject<CBrowserObj>(runtime);
  ASSERT_EQ(object->OnStartPage(page.context()), S_OK);
  IDispatch* d = dispatch(object);
  ASSERT_EQ(com::CallMethod(d, "SetExtProperties", {com::Variant("cookiesenabled,connectiontype")}), S_OK);
  ASSERT_EQ(com::CallMethod(d, "GetExtPropertiesEx", {com::Variant(2)}), S_OK);
  ASSERT_EQ(page.body(), "") << "a post-back writes no test page";

  struct Case {
    std::string_view name;
    std::string value;            // as the getter and Item answer it, as text
    std::string_view statKey;     // its pair in the statistics hit
    std::string logged;           // the pair's value
    std::string_view translated;  // Translate's text; empty when Translate has no row for the name
    std::string_view why;
  };
  const Case cases[] = {
      {"OSName", "Windows", "vnon", "Windows", "Windows", "the derivation outranks the template's TemplateOS"},
      {"OSVersion", "6.1", "vnov", "6.1", "6.1", "the derivation outranks the template's 9.9"},
      {"WebKitVersion", "537.36", "vnwe", "537.36", "", "the derivation (step 15) comes after the UA filter (step 9)"},
      {"ContainerBrowser", "TemplateShell", "vnwb", "TemplateShell", "", "no derivation applies: the template's value"},
      {"TimeZoneDiff", "2", "vntz", "2", "You are 2 hours ahead", "the template outranks the default -99"},
      {"Plugin_Flash", "11", "vnfv", "11", "Version 11 (version Not tested or result unavailable)",
       "the request filter outranks the template's 7"},
      {"ConnectionType", "Cable", "vnct", "Cable", "Cable",
       "the client test outranks the request filter's LAN, which ran after the post-back was read"},
      {"CookiesEnabled", "False", "vnce", "0", "", "the cookie test found no cookies: the template's True loses"},
      {"JavaScriptEnabled", "True", "vnjs", "1", "", "the post-back says scripts ran: the template's False loses"},
  };
  // Read in this order so that the request pass runs after the post-back was stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + std::string(c.why));
    EXPECT_EQ(getter(d, c.name), c.value);
    EXPECT_EQ(item(d, c.name), c.value);
    if (!c.translated.empty()) {
      EXPECT_EQ(translate(d, c.name), c.translated);
    }
  }
  EXPECT_EQ(translate(d, "Cookies"), "Disabled");
  EXPECT_EQ(item(d, "Team"), "blue") << "a custom property reads its template value";

  const auto pairs = logged(d,
                            "OSName,OSVersion,WebKitVersion,ContainerBrowser,TimeZoneDiff,Plugin_Flash,ConnectionType,"
                            "CookiesEnabled,JavaScriptEnabled");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = pairs.find(std::string(c.statKey));
    ASSERT_NE(it, pairs.end()) << c.statKey;
    EXPECT_EQ(it->second, c.logged);
  }
}

// The request pass that runs before the post-back is read cannot hide the client test's answer either.
TEST_F(OneValue, ClientTestOutranksARequestFilterThatRanFirst) {
  FakePage page;
  page.userAgent(std::string(kChromeOnWindows7)).serverVariable("HTTP_X_CONNECTION", "LAN").query("vnjs=1&vnct=Cable");
  auto object = com::MakeComObject<CBrowserObj>(runtime);
  ASSERT_EQ(object->OnStartPage(page.context()), S_OK);
  IDispatch* d = dispatch(object);
  EXPECT_EQ(getter(d, "ConnectionType"), "LAN") << "the request pass runs at the first read";
  ASSERT_EQ(com::CallMethod(d, "SetExtProperties", {com::Variant("connectiontype")}), S_OK);
  ASSERT_EQ(com::CallMethod(d, "GetExtPropertiesEx", {com::Variant(2)}), S_OK);
  EXPECT_EQ(getter(d, "ConnectionType"), "Cable");
  EXPECT_EQ(translate(d, "ConnectionType"), "Cable");
  EXPECT_EQ(logged(d, "ConnectionType")["vnct"], "Cable");
}

// Without a post-back, a property the template sets answers the template's value everywhere, also one
// whose value the file format keeps apart from the record's fields.
TEST_F(OneValue, TemplateValuesReachEveryReaderWithoutAClientTest) {
  FakePage page;
  page.userAgent(std::string(kChromeOnWindows7));
  auto object = com::MakeComObject<CBrowserObj>(runtime);
  ASSERT_EQ(object->OnStartPage(page.context()), S_OK);
  IDispatch* d = dispatch(object);
  EXPECT_EQ(getter(d, "CookiesEnabled"), "True");
  EXPECT_EQ(translate(d, "Cookies"), "Enabled");
  EXPECT_EQ(logged(d, "CookiesEnabled")["vnce"], "1");
  EXPECT_EQ(getter(d, "Plugin_Flash"), "7") << "no server variable: the filter does not match";
  EXPECT_EQ(item(d, "ConnectionType"), "Modem");
  EXPECT_EQ(translate(d, "OSName"), "Windows");
  EXPECT_EQ(getter(d, "OSName"), "Windows");
}

}  // namespace

}  // namespace qm::component::object
