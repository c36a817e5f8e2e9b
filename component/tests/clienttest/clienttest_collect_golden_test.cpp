// The collecting function vantoTest as text, pinned in a golden file for a set of visitors, routes,
// selections and options: its lines, the result list or the form's fields, the font-test elements and
// the helpers it asks for. Each browser class with everything selected, the routes, each test alone for
// an IE on Windows, a modern and an old browser, and the options that change the lines.
// QM_UPDATE_GOLDEN=1 rewrites component/tests/golden/collecting_function.txt for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "component/beacon/ext_properties.h"
#include "component/clienttest/client_checks.h"
#include "component/clienttest/test_chain.h"
#include "component/tests/clienttest/clienttest_support.h"

namespace qm::component::clienttest {

using namespace state;
using namespace beacon;
using namespace clienttest::testing;
namespace {

using testing::PageFixture;
using testing::VisitorNamed;
using namespace ExtBitA;
namespace B = ExtBitB;

constexpr std::uint64_t kAllA = (std::uint64_t{1} << 59) - 1;
constexpr std::uint64_t kAllB = (std::uint64_t{1} << 22) - 1;

struct GoldenCase {
  std::string name;
  std::string visitor;
  int route;
  std::uint64_t a, b;
  std::function<void(PageFixture&)> tweak;
};

std::vector<GoldenCase> Cases() {
  std::vector<GoldenCase> cases;
  for (const testing::Visitor& v : testing::Visitors())
    cases.push_back({"everything", v.name, 2, kAllA, kAllB, nullptr});
  for (const char* visitor : {"Chrome 120 Linux", "IE 6 Windows", "Netscape 4", "Opera 6", "Mac IE 4"}) {
    cases.push_back({"everything", visitor, 1, kAllA, kAllB, nullptr});
    cases.push_back({"everything", visitor, 3, kAllA, kAllB, nullptr});
  }
  for (const char* visitor : {"IE 6 Windows", "Chrome 120 Linux", "Netscape 4"}) {
#define QM_ONE_A(bit, name, text) cases.push_back({"A " text, visitor, 2, extBit(bit), 0, nullptr});
    QM_EXT_TESTS_A(QM_ONE_A)
#undef QM_ONE_A
#define QM_ONE_B(bit, name, text) cases.push_back({"B " text, visitor, 2, 0, extBit(bit), nullptr});
    QM_EXT_TESTS_B(QM_ONE_B)
#undef QM_ONE_B
  }
  cases.push_back({"javascript only", "Chrome 120 Linux", 2, extBit(JavaScriptEnabled), 0, nullptr});
  cases.push_back({"javascript only", "Netscape 4", 2, extBit(JavaScriptEnabled), 0, nullptr});
  cases.push_back({"javascript only, route 3", "Chrome 120 Linux", 3, extBit(JavaScriptEnabled), 0, nullptr});
  cases.push_back({"plugin_acrobatverex alone", "IE 6 Windows", 2, extBit(Plugin_AcrobatVerEx), 0, nullptr});
  cases.push_back({"plugin_flash alone", "Firefox 3 Windows", 2, extBit(Plugin_Flash), 0, nullptr});
  cases.push_back({"plugin_flash, route 3", "Firefox 3 Windows", 3, extBit(Plugin_Flash), 0, nullptr});
  for (const char* visitor : {"IE 6 Windows", "Mac IE 5"})
    cases.push_back({"all fonts, route 3", visitor, 3, extBit(FontsInstalled), 0,
                     [](PageFixture& f) { f.options.FontsToCheck = "ALL"; }});
  cases.push_back({"container values known on the server", "IE 6 Windows", 2, 0,
                   extBit(B::ContainerBrowser) | extBit(B::ContainerVersion) | extBit(B::ContainerFullversion),
                   [](PageFixture& f) {
                     f.values.ContainerBrowser = "Windows Media Player";
                     f.values.ContainerVersion = 9;
                     f.values.ContainerFullversion = "9.0.0.4503";
                   }});
  cases.push_back({"screen of Netscape 3 on Windows 3.1", "Netscape 3", 2,
                   extBit(Width) | extBit(Height) | extBit(ColorDepth), 0,
                   [](PageFixture& f) { f.values.Platform = "Win16"; }});
  cases.push_back({"Java rows for Safari 1.1", "Safari 3", 2, extBit(JavaVersion), extBit(B::OSName),
                   [](PageFixture& f) { f.values.Version = 1.1; }});
  cases.push_back(
      {"Java rows for Mozilla on Mac under AOL", "Mozilla 1 Linux", 2, extBit(JavaVersion), 0, [](PageFixture& f) {
         f.values.Platform = "MacPPC";
         f.values.AOL = 1;
         f.page.classes = ComputeBrowserClasses(f.values);
       }});
  cases.push_back({"media player version for Netscape 7.0", "Netscape 7", 2, extBit(Plugin_MediaPlayerVerEx), 0,
                   [](PageFixture& f) { f.values.Version = 7.0; }});
  cases.push_back({"bit sizes on a 64-bit Windows agent", "IE 8 Windows 64", 3, 0,
                   extBit(B::OSBitSize) | extBit(B::BrowserBitSize) | extBit(B::Plugin_FlashBlocked), nullptr});
  cases.push_back({"referrer on route 1", "Firefox 115 Mac", 1, extBit(Referrer) | extBit(Width), 0, nullptr});
  cases.push_back({"time zone east of the server", "Chrome 120 Linux", 2, extBit(TimeZoneDiff), 0,
                   [](PageFixture& f) { f.page.serverBiasMinutes = 300; }});
  return cases;
}

std::string HelperNames(const HelperFlags& h) {
  std::string names;
  auto add = [&](bool on, const char* name) {
    if (on) names += std::string(" ") + name;
  };
  add(h.vantoGetVer, "vantoGetVer");
  add(h.vantoGetFlashVer, "vantoGetFlashVer");
  add(h.testFl, "testFl");
  add(h.testReal, "testReal");
  add(h.isHere, "isHere");
  add(h.getRPv, "getRPv");
  add(h.testRPv, "testRPv");
  add(h.plugV, "plugV");
  add(h.checkPlug, "checkPlug");
  add(h.getsilverver, "getsilverver");
  add(h.isJavaHere, "isJavaHere");
  add(h.vnVBver, "vnVBver");
  add(h.acrobat, "acrobat");
  add(h.getQTv, "getQTv");
  add(h.testDir, "testDir");
  add(h.vantoGetSPver, "vantoGetSPver");
  add(h.vantoGetMPver, "vantoGetMPver");
  return names;
}

// One case as the golden file writes it.
std::string Emit(const GoldenCase& c) {
  PageFixture f(VisitorNamed(c.visitor), c.route);
  f.options.PortsToCheck = "80, 443,8080";
  f.options.FontsToCheck = "Arial,Verdana";
  f.options.ExtPropCustomPluginID = "ShockwaveFlash.ShockwaveFlash , Shockwave Flash";
  f.page.serverBiasMinutes = -120;
  if (c.a & extBit(Referrer)) {
    f.page.referrer = "http://example.com/a?b='c\"d";
    f.page.referrerEncoded = "http%3A%2F%2Fexample%2Ecom%2Fa%3Fb%3D%27c%22d";
  }
  f.select(c.a, c.b);
  if (c.tweak) c.tweak(f);
  std::string text = "=== " + c.visitor + ", route " + std::to_string(c.route) + ", " + c.name + "\n";
  TestBlocks blocks;
  BeaconStatus status = BuildTestBlocks(f.page, blocks);
  CollectingFunction cf;
  if (!status.failed()) status = BuildCollectingFunction(f.page, blocks, cf);
  if (status.failed()) return text + "--- failed: " + status.message + "\n";
  text += "--- helpers:" + HelperNames(cf.helpers) + "\n";
  text += "--- result list\n" + cf.resultList + "\n";
  text += "--- hidden inputs\n" + cf.hiddenInputs + "\n";
  text += "--- font elements\n" + cf.fontElements + "\n";
  text += "--- body\n" + cf.body + "\n";
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits the golden text at its case headers, so a difference is reported for its case.
std::vector<std::string> SplitCases(const std::string& text) {
  std::vector<std::string> cases;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = text.find("\n=== ", start);
    std::size_t end = next == std::string::npos ? text.size() : next + 1;
    cases.push_back(text.substr(start, end - start));
    start = end;
  }
  return cases;
}

TEST(CollectingFunctionGolden, LinesListsAndHelpersAsPinned) {
  std::string actual;
  std::vector<std::string> actualCases;
  for (const GoldenCase& c : Cases()) {
    actualCases.push_back(Emit(c));
    actual += actualCases.back();
  }
  const std::string path = std::string(QM_TEST_SOURCE_DIR) + "/component/tests/golden/collecting_function.txt";
  if (std::getenv("QM_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << path;
  }
  const std::vector<std::string> pinned = SplitCases(ReadFile(path));
  ASSERT_EQ(pinned.size(), actualCases.size()) << "the cases of " << path << " differ from the test's";
  for (std::size_t i = 0; i < pinned.size(); ++i) EXPECT_EQ(actualCases[i], pinned[i]);
}

}  // namespace
}  // namespace qm::component::clienttest
