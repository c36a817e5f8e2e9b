// The helper functions of the client test page: which forms a browser gets, and what they answer when
// run (in node, over a stand-in navigator with plug-ins and MIME types).
#include <gtest/gtest.h>

#include "component/clienttest/client_checks.h"
#include "component/clienttest/client_helpers.h"
#include "component/beacon/ext_properties.h"
#include "component/tests/clienttest/clienttest_support.h"

namespace qm::component::clienttest {

using namespace beacon;
using namespace clienttest::testing;
namespace {

using testing::PageFixture;
using testing::VisitorNamed;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(ClientTestHelpers, FormsByBrowser) {
  struct Case {
    const char* visitor;
    HelperFlags flags;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  HelperFlags isHere;
  isHere.isHere = true;
  HelperFlags real;
  real.testReal = real.isHere = real.getRPv = real.testRPv = real.plugV = true;
  HelperFlags plugV;
  plugV.plugV = true;
  const Case cases[] = {
      {"Firefox 3 Windows", isHere, {"if (!(mt && mt.enabledPlugin != false)) return 0;"}, {"VBScript"}},
      {"Opera 6", isHere, {"if (!(mt && mt.enabledPlugin)) return 0;"}, {}},
      {"Netscape 3", isHere, {"if (!(mt)) return 0;"}, {}},
      {"IE 6 Windows", isHere, {"<script language=\"VBScript\">", "Function isHere(chk)"}, {"navigator.mimeTypes"}},
      {"Mac IE 4", isHere, {}, {"isHere"}},
      {"Opera 6", real, {"function testReal(f)"}, {"testRPv(getRPv())", "function testRPv", "function getRPv"}},
      {"Netscape 3", plugV, {"function plugV(desc, t) {\n  return '';"}, {}},
      {"Chrome 120 Linux", plugV, {"if (desc == 'Acrobat')"}, {}},
  };
  for (const Case& c : cases) {
    PageFixture f(VisitorNamed(c.visitor));
    HelperFlags flags = c.flags;
    if (flags.testReal) {
      // As the RealPlayer row asks for them.
      f.select(extBit(ExtBitA::Plugin_RealPlayer));
      TestBlocks blocks;
      CollectingFunction cf;
      ASSERT_FALSE(BuildCollectingFunction(f.page, blocks, cf).failed());
      flags = cf.helpers;
    }
    const std::string text = BuildHelperFunctions(f.page, flags);
    for (const std::string& part : c.has)
      EXPECT_TRUE(contains(text, part)) << c.visitor << " lacks " << part << "\n" << text;
    for (const std::string& part : c.hasNot) EXPECT_FALSE(contains(text, part)) << c.visitor << " has " << part;
  }
}

// A stand-in navigator: plug-ins with names, descriptions and MIME types, as a browser lists them.
constexpr std::string_view kNavigator = R"(
var mk = function(name, description, types) {
  var p = {name: name, description: description, length: types.length};
  for (var i = 0; i < types.length; i++) p[i] = {type: types[i], enabledPlugin: p};
  return p;
};
var plugins = [mk('Java(TM) Platform SE 6 U20', 'Next Generation Java Plug-in 1.6.0_20 for Mozilla browsers',
                  ['application/x-java-applet;version=1.6', 'application/x-java-applet;version=1.6.0_20']),
               mk('RealPlayer Version Plugin', 'RealPlayer Version Plugin 6.0.12.1', ['audio/x-pn-realaudio-plugin']),
               mk('Shockwave Flash', 'Shockwave Flash 11.2 r202', ['application/x-shockwave-flash'])];
plugins.refresh = function() {};
var mimeTypes = {};
plugins.forEach(function(p) { for (var i = 0; i < p.length; i++) mimeTypes[p[i].type] = p[i]; });
var navigator = {plugins: plugins, mimeTypes: mimeTypes};
var escape = function(s) { return encodeURIComponent(s); };
var unescape = decodeURIComponent;
)";

TEST(ClientTestHelpers, AnswersInAScriptEngine) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  PageFixture f(VisitorNamed("Firefox 115 Mac"));
  HelperFlags flags;
  flags.checkPlug = flags.testRPv = flags.isHere = flags.plugV = flags.testFl = flags.testReal = flags.getRPv = true;
  const std::vector<std::string> blocks = testing::JavaScriptBlocks(BuildHelperFunctions(f.page, flags));
  struct Case {
    const char* name;
    std::string expression;
    std::string answer;
  } cases[] = {
      {"the Java plug-in version with the most parts", "checkPlug('^application\\\\/x-java.*version=(.*)','Java')",
       "1.6.0_20"},
      {"RealPlayer 6.0.7.790", "testRPv('6.0.7.790')", "8"},
      {"RealPlayer 6.0.12.1", "testRPv('6.0.12.1')", "10"},
      {"RealPlayer 6.0", "testRPv('6.0')", "0"},
      {"versions with trailing zero parts", "compareVersions('1.6', '1.6.0.0')", "0"},
      {"a longer version that is not all zeros", "compareVersions('1.6.0_20', '1.6')", "1"},
      {"a plug-in by name", "isHere('', 'Shockwave Flash', '')", "1"},
      {"a MIME type nobody handles", "isHere('video/quicktime', 'QuickTime', 'mov')", "0"},
      {"the Flash version from the description", "testFl()", "11"},
      {"the RealPlayer version through its plug-in", "testReal(1)", "10"},
      {"plugV of the Flash description", "unescape(plugV('Flash', 2))", "11.2 r202"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::RunJavaScript(blocks, std::string(kNavigator), "print(" + c.expression + ");"), c.answer)
        << c.name;
  }
}

}  // namespace
}  // namespace qm::component::clienttest
