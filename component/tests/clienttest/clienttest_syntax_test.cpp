// Every script block the client test page can hold passes a JavaScript syntax check, for every browser
// class, every route and a range of selections (each test alone, everything at once).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "component/clienttest/get_ext_properties.h"
#include "component/clienttest/test_page.h"
#include "component/beacon/ext_properties.h"
#include "component/tests/clienttest/clienttest_support.h"
#ifdef QM_CLIENTTEST_WITH_SPEED
#include "component/speed/speed_tests.h"
#endif

namespace qm::component::clienttest {

using namespace state;
using namespace beacon;
using namespace clienttest::testing;
namespace {

using testing::PageFixture;

struct Selection {
  std::string name;
  std::uint64_t a;
  std::uint64_t b;
  int javaCheckType = 0;
  int speedCheckType = 0;
  bool realSpeedTests = false;
};

std::vector<Selection> Selections() {
  std::vector<Selection> list;
  const std::uint64_t allA = (std::uint64_t{1} << 59) - 1;
  const std::uint64_t allB = (std::uint64_t{1} << 22) - 1;
  list.push_back({"everything", allA, allB});
  list.push_back({"everything, applet inserted, progressive speed", allA, allB, 1, 1});
#ifdef QM_CLIENTTEST_WITH_SPEED
  list.push_back({"everything with the speed tests' scripts", allA, allB, 0, 1, true});
  list.push_back({"everything with the in-page speed test", allA, allB, 0, 0, true});
#endif
  list.push_back({"javascript only", extBit(ExtBitA::JavaScriptEnabled), 0});
#define QM_ONE_A(bit, name, text) list.push_back({"A " text, extBit(bit), 0});
  QM_EXT_TESTS_A(QM_ONE_A)
#undef QM_ONE_A
#define QM_ONE_B(bit, name, text) list.push_back({"B " text, 0, extBit(bit)});
  QM_EXT_TESTS_B(QM_ONE_B)
#undef QM_ONE_B
  return list;
}

TEST(ClientTestSyntax, EveryBlockForEveryBrowserClassParses) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  // All blocks are collected first and checked by one node run per block; identical blocks once.
  std::set<std::string> seen;
  std::vector<std::string> blocks;
  std::vector<std::string> labels;  // the first page that held each block
  for (const testing::Visitor& visitor : testing::Visitors()) {
    for (int route = 1; route <= 3; ++route) {
      for (const Selection& selection : Selections()) {
        PageFixture f(visitor, route);
        f.options.PortsToCheck = "80, 443,8080";
        f.options.FontsToCheck = "Arial,Verdana";
        f.options.ExtPropCustomPluginID = "Shockwave.Flash , Shockwave Flash";
        f.options.SupportFilesRoot = "http://files.example.com/speed/";
        f.options.JavaCheckType = selection.javaCheckType;
        f.options.SpeedCheckType = selection.speedCheckType;
        f.options.JVMCodeBase = "/java";
        f.page.referrer = "http://example.com/a?b='c\"d\\e</script>";
        f.page.referrerEncoded = "http%3A%2F%2Fexample%2Ecom";
        f.page.queryString = "x='1'&y=\\&z=</script>";
        f.page.pageMessage = "Hello 'visitor'\r\nwait</script>";
        f.select(selection.a, selection.b);
#ifdef QM_CLIENTTEST_WITH_SPEED
        if (selection.realSpeedTests) f.page.speed = &speed::ConnectionSpeedTests();
#endif
        std::string html;
        BeaconStatus status = BuildTestPage(f.page, html);
        ASSERT_FALSE(status.failed()) << visitor.name << " / " << selection.name << ": " << status.message;
        for (std::string& block : testing::JavaScriptBlocks(html)) {
          if (seen.insert(block).second) {
            blocks.push_back(block);
            labels.push_back(visitor.name + ", route " + std::to_string(route) + ", " + selection.name);
          }
        }
      }
    }
  }
  for (std::string& block : testing::JavaScriptBlocks(std::string(kPopupPage))) blocks.push_back(block);
#ifdef QM_CLIENTTEST_WITH_SPEED
  EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const std::string& b) {
    return b.find("uploadholder") != std::string::npos;
  })) << "the speed tests' own scripts are among the blocks";
#endif
  const std::string failures = testing::CheckJavaScript(blocks, "client test pages");
  EXPECT_EQ(failures, "") << "first pages of the blocks: block 0 from " << labels.front();
}

TEST(ClientTestSyntax, TheCheckFindsABrokenBlock) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(testing::CheckJavaScript({"<!--\nvar a = 1;\n// -->\n"}, "comment-wrapped"), "");
  EXPECT_NE(testing::CheckJavaScript({"function f() {\n  if (x) g()\n"}, "unclosed"), "");
  EXPECT_NE(testing::CheckJavaScript({"var s = 'a\\';"}, "string escaping its own quote"), "");
}

}  // namespace
}  // namespace qm::component::clienttest
