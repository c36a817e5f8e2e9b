// The client test page as text: the test chain and what each test calls next, the page frame for each
// browser class, the collecting function's result list, and outside text (referrer, query string) that
// must stay inside the string, attribute or address it lands in.
#include <gtest/gtest.h>

#include <regex>

#include "component/clienttest/client_checks.h"
#include "component/clienttest/test_chain.h"
#include "component/clienttest/test_page.h"
#include "component/beacon/ext_properties.h"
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

std::string build(PageFixture& f) {
  std::string html;
  BeaconStatus s = BuildTestPage(f.page, html);
  EXPECT_FALSE(s.failed()) << s.message;
  return html;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The call that ends a script: what comes right after the given function's opening, up to the end.
std::string section(const std::string& text, std::string_view from, std::string_view to) {
  std::size_t b = text.find(from);
  if (b == std::string::npos) return {};
  std::size_t e = text.find(to, b + from.size());
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

TEST(ClientTestChain, OrderAndNextCalls) {
  struct Case {
    const char* name;
    std::uint64_t a, b;
    std::string first;
    std::vector<std::pair<std::string, std::string>> nextOf;  // script start, call it must hold
  } cases[] = {
      {"javascript only", extBit(JavaScriptEnabled), 0, "vantoTest();", {}},
      {"ports then pop-up",
       extBit(Firewall) | extBit(PopupsBlocked),
       0,
       "portTest();",
       {{"function waitForPortTest", "vantoPopTest();"}, {"function vantoPopTest", "vantoTest();"}}},
      {"every chain test for a modern browser",
       extBit(Firewall) | extBit(PopupsBlocked) | extBit(JavaVersion) | extBit(ConnectionSpeed),
       extBit(B::OSBitSize) | extBit(B::Broadband) | extBit(B::UploadConnectionSpeed),
       "portTest();",
       {{"function waitForPortTest", "vantoPopTest();"},
        {"function vantoPopTest", "vn_writeflash();"},
        {"function vn_writeflash", "prepJavaTest();"},
        {"function prepJavaTest", "vantoBBTest();"},
        {"function spwait", "vantoCSTest()"},
        {"function vantoCSTest", "vantoUSTest();"},
        {"function vantoUSTest", "vantoTest();"}}},
  };
  for (const Case& c : cases) {
    PageFixture f(VisitorNamed("Chrome 120 Linux"));
    f.options.SpeedCheckType = 1;
    f.options.SupportFilesRoot = "http://files.example.com/";
    f.select(c.a, c.b);
    TestBlocks blocks;
    ASSERT_FALSE(BuildTestBlocks(f.page, blocks).failed()) << c.name;
    EXPECT_EQ(blocks.firstCall, c.first) << c.name;
    const std::string html = build(f);
    for (const auto& [start, next] : c.nextOf) {
      const std::string script = section(html, start, "</script>");
      EXPECT_TRUE(contains(script, next)) << c.name << ": " << start << " should run " << next << "\n" << script;
    }
    for (const std::string& slot : blocks.chain) EXPECT_EQ(slot, "") << c.name << ": every call was taken";
  }
}

// The watchdog waits for the longest time the chain's tests may take, after the body's delay.
TEST(ClientTestChain, WatchdogLimit) {
  PageFixture f(VisitorNamed("Chrome 120 Linux"));
  f.options.ExtPropFWTimeout = 1500;
  f.options.ExtPropBackDelay = 100;
  f.select(extBit(Firewall) | extBit(PopupsBlocked));
  TestBlocks blocks;
  ASSERT_FALSE(BuildTestBlocks(f.page, blocks).failed());
  EXPECT_EQ(blocks.chainLimitMs, 1500 + 200 + 5000 + 2000);
  const std::string html = build(f);
  EXPECT_TRUE(contains(html, "window.setTimeout(function() {vantoTest();}, 8800);")) << html;
  EXPECT_TRUE(contains(html, "function vantoTest() {\n  if (vntestran) return;\n  vntestran = true;\n"));
}

TEST(ClientTestChain, PortsProbesAndResultLines) {
  PageFixture f(VisitorNamed("Firefox 115 Mac"));
  f.options.PortsToCheck = "80, 443,8080";
  f.options.PortCheckURL = "http://check.example.com/probe/";
  f.select(extBit(OpenPorts) | extBit(Firewall) | extBit(SSLEnabled) | extBit(ImagesEnabled));
  TestBlocks blocks;
  ASSERT_FALSE(BuildTestBlocks(f.page, blocks).failed());
  EXPECT_TRUE(contains(blocks.portScript, "if (portcnt >= 6 || new Date().getTime() - portstart > 3000) vantoTest();"));
  EXPECT_TRUE(contains(blocks.portScript, "IDo8080.src='http://check.example.com:8080/probe/vantop1.gif?p=1234567';"))
      << blocks.portScript;
  EXPECT_TRUE(contains(blocks.portScript, "  o80=false; var IDo80 = new Image();")) << "a silent probe is not open";
  EXPECT_TRUE(contains(blocks.portResultLines, "  vnop = vnop + (o443?\",443\":\"\")\n"));
  EXPECT_TRUE(contains(blocks.portResultLines, "  vnop = escape(vnop);\n"));
  EXPECT_EQ(PortProbeAddress("http://[::1]:9000/x", "80", 7), "http://[::1]:80/x/vantop1.gif?p=7");
  EXPECT_EQ(PortProbeAddress("http://host", "16771", 7), "http://host:16771/vantop1.gif?p=7");
}

TEST(ClientTestChain, FlashWaitAndBitSize) {
  struct Case {
    const char* visitor;
    std::uint64_t a, b;
    bool movie;
    std::string wait;
  } cases[] = {
      {"Chrome 120 Linux", 0, extBit(B::OSBitSize), false, ""},
      {"Chrome 120 Linux", 0, extBit(B::Plugin_FlashBlocked), true, "2500"},
      {"Firefox 115 Mac", 0, extBit(B::Plugin_FlashBlocked), true, "3500"},
      {"Firefox 115 Mac", extBit(JavaVersion), extBit(B::Plugin_FlashBlocked), true, "7000"},
      {"IE 8 Windows 64", 0, extBit(B::OSBitSize), false, ""},
  };
  for (const Case& c : cases) {
    PageFixture f(VisitorNamed(c.visitor));
    f.select(c.a, c.b);
    TestBlocks blocks;
    ASSERT_FALSE(BuildTestBlocks(f.page, blocks).failed());
    EXPECT_EQ(contains(blocks.flashScript, "vantocap.swf"), c.movie) << c.visitor;
    if (c.movie) {
      EXPECT_TRUE(contains(blocks.flashScript, ", " + c.wait + ");")) << c.visitor << blocks.flashScript;
    }
  }
}

TEST(ClientTestPage, FrameForEachBrowserClass) {
  struct Case {
    const char* visitor;
    int route;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  } cases[] = {
      {"Chrome 120 Linux",
       2,
       {"<HTML><HEAD>", "<noscript><meta http-equiv=\"refresh\" content=\"0; url='/site/test.asp?vnjs=0'\">",
        // a phone lays the page out at its own width, so the window size measured is the phone's
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<script>document.write('<body onLoad=\"vantoTest();\" ",
        "window.location.replace('/site/test.asp?' + rs + hash);",
        // where the written body's load handler does not fire, a load listener starts the chain
        "window.addEventListener('load', function() {\n  vnStartWatch();\n  if (!document.body || "
        "!document.body.getAttribute('onload')) {vantoTest();}\n}, false);"},
       {"clientCaps", "vantoform"}},
      {"IE 6 Windows",
       3,
       {"<HTML xmlns:VANTO>", "<VANTO:clientCaps ID=\"caps\" />",
        "<form name='vantoform' method='post' action=\"/site/test.asp\">",
        "<input type=\"hidden\" name=\"vn_is\" value=\"1\">", "try {document.vantoform.submit();} catch (e)"},
       {"window.location.replace"}},
      {"Mac IE 5", 2, {"<meta http-equiv=\"refresh\" content=\"5; url=/site/test.asp?vnjs=0\">"}, {"<noscript><meta"}},
      {"Netscape 4", 3, {"  document.vantoform.submit();"}, {"try {document.vantoform.submit();}"}},
      {"Opera 6", 3, {"  document.vantoform.vantosubmitbtn.click();"}, {}},
      {"Firefox 3 Windows",
       1,
       {"document.cookie.indexOf('vnCookieSess=1')", "window.location.replace('/site/test.asp?vncp=1' + hash);"},
       {}},
  };
  for (const Case& c : cases) {
    PageFixture f(VisitorNamed(c.visitor), c.route);
    f.select(extBit(Width) | extBit(Height));
    const std::string html = build(f);
    for (const std::string& part : c.has)
      EXPECT_TRUE(contains(html, part)) << c.visitor << " lacks " << part << "\n" << html;
    for (const std::string& part : c.hasNot) EXPECT_FALSE(contains(html, part)) << c.visitor << " has " << part;
  }
}

TEST(ClientTestPage, TimeoutBackDelayAndHighSecurityLink) {
  PageFixture mac(VisitorNamed("Mac IE 5"));
  mac.select(extBit(ConnectionSpeed));
  build(mac);
  EXPECT_EQ(mac.options.ExtPropTimeout, 15) << "resolved and kept";

  PageFixture opera5(VisitorNamed("Opera 6"));
  opera5.values.Version = 5.0;
  opera5.select(extBit(Width));
  EXPECT_TRUE(contains(build(opera5), "onLoad=\"window.setTimeout('vantoTest();',950);\""));

  PageFixture f(VisitorNamed("Chrome 120 Linux"));
  f.options.ExtPropBackDelay = 250;
  f.options.HighSecurityLink = "CALCULATED";
  f.page.queryString = "a=1";
  f.select(extBit(Width));
  const std::string html = build(f);
  EXPECT_TRUE(contains(html, "onLoad=\"window.setTimeout('vantoTest();',250);\"")) << html;
  EXPECT_TRUE(contains(html, "<a href=\"/site/test.asp?vnjs=-1&a=1\">Please click here to continue</a>"));
}

TEST(ClientTestPage, ResultListAndRs) {
  PageFixture f(VisitorNamed("Firefox 3 Windows"), 2);
  f.select(extBit(Plugin_Flash));
  TestBlocks blocks;
  ASSERT_FALSE(BuildTestBlocks(f.page, blocks).failed());
  CollectingFunction cf;
  ASSERT_FALSE(BuildCollectingFunction(f.page, blocks, cf).failed());
  // Each line runs guarded, and a variable its line left unset is not sent (the property reads as not
  // tested): an exception in one property's line cannot stop the post-back.
  EXPECT_EQ(
      cf.resultList,
      "+(typeof(vnfv) == 'undefined' ? \"\" : \"&vnfv=\"+vnfv)+(typeof(vnfx) == 'undefined' ? \"\" : \"&vnfx=\"+vnfx)");
  EXPECT_TRUE(contains(
      cf.body, "  try {var vnfx = plugV('Flash', 2);} catch (e) {}\n  try {var vnfv = testFl();} catch (e) {}\n"))
      << cf.body;
  EXPECT_TRUE(contains(build(f), "  var rs = \"vnjs=1\"+(typeof(vnfv) == 'undefined' ? \"\" : \"&vnfv=\"+vnfv)+"));

  PageFixture js(VisitorNamed("Chrome 120 Linux"), 2);
  js.select(extBit(JavaScriptEnabled));
  const std::string html = build(js);
  EXPECT_TRUE(contains(html, "  try {var vnjs=1;} catch (e) {}\n"));
  EXPECT_TRUE(contains(html, "  var rs = \"vnjs=1\";\n"));

  PageFixture form(VisitorNamed("Chrome 120 Linux"), 3);
  form.select(extBit(Plugin_Flash));
  const std::string formHtml = build(form);
  EXPECT_TRUE(contains(formHtml, "  var f = document.vantoform;\n"));
  EXPECT_TRUE(contains(formHtml, "  if (typeof(vnfv) != 'undefined') f.vn_fv.value=vnfv;\n"));
  EXPECT_TRUE(contains(formHtml, "<input type=hidden name=vn_fv><input type=hidden name=vn_fx>"));

  // A browser without try and catch gets the plain forms.
  PageFixture old(VisitorNamed("Netscape 4"), 2);
  old.select(extBit(Width));
  EXPECT_TRUE(contains(build(old), "  var rs = \"vnsw=\"+vnsw;\n"));
}

TEST(ClientTestPage, CollectingFunctionRefusals) {
  struct Case {
    const char* name;
    std::uint64_t a;
    std::string plugin, fonts;
    std::string message;
  } cases[] = {
      {"custom plug-in without its id", extBit(Plugin_Custom), "", "", "No value set for ExtPropCustomPluginID"},
      {"fonts without a list", extBit(FontsInstalled), "", "", "You must set the FontsToCheck property"},
      {"a blank font name", extBit(FontsInstalled), "", "Arial, ,Verdana", "One or more specified font names"},
  };
  for (const Case& c : cases) {
    PageFixture f(VisitorNamed("IE 6 Windows"));
    f.options.ExtPropCustomPluginID = c.plugin;
    f.options.FontsToCheck = c.fonts;
    f.select(c.a);
    std::string html;
    BeaconStatus s = BuildTestPage(f.page, html);
    EXPECT_EQ(s.hr, E_INVALIDARG) << c.name;
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << c.name << ": " << s.message;
  }
  std::vector<std::string> fonts;
  EXPECT_TRUE(SplitFontList("Arial,,Verdana", fonts));
  EXPECT_EQ(fonts, (std::vector<std::string>{"Arial", "Verdana"}));
  std::string progId, name;
  SplitCustomPluginId("ShockwaveFlash.ShockwaveFlash , Shockwave Flash", progId, name);
  EXPECT_EQ(progId, "ShockwaveFlash.ShockwaveFlash");
  EXPECT_EQ(name, "Shockwave Flash");
}

// Outside text never closes the script element, the string or the attribute it lands in.
TEST(ClientTestPage, HostileReferrerAndQueryStayInside) {
  struct Case {
    const char* name;
    std::string referrer;
    std::string query;
  } cases[] = {
      {"quote in the referrer", "http://a.example.com/?q=\"x';alert(1)//", ""},
      {"backslash at the end of the referrer", "http://a.example.com/x\\", ""},
      {"closing script tag in the referrer", "http://a.example.com/</script><script>alert(1)</script>", ""},
      {"quote and tag in the query", "", "a='\"><script>alert(1)</script>"},
      {"backslash at the end of the query", "", "a=\\"},
      {"line break in the query", "", "a=1\n2\r\u2028"},
  };
  for (const Case& c : cases) {
    for (int route = 1; route <= 3; ++route) {
      PageFixture f(VisitorNamed("Chrome 120 Linux"), route);
      f.select(extBit(Width) | extBit(Referrer));
      f.page.referrer = c.referrer;
      f.page.referrerEncoded = c.referrer.empty() ? "" : "http%3A%2F%2Fa%2Eexample%2Ecom%2F";
      f.page.queryString = c.query;
      const std::string html = build(f);
      EXPECT_FALSE(contains(html, "alert(1)</script>")) << c.name << ", route " << route;
      std::size_t opens = 0, closes = 0;
      for (std::size_t p = 0; (p = html.find("<script", p)) != std::string::npos; ++p) ++opens;
      for (std::size_t p = 0; (p = html.find("</script>", p)) != std::string::npos; ++p) ++closes;
      EXPECT_EQ(opens, closes) << c.name << ", route " << route << "\n" << html;
      if (testing::NodeAvailable()) {
        EXPECT_EQ(testing::CheckJavaScript(testing::JavaScriptBlocks(html), c.name), "") << "route " << route;
      }
    }
  }
}

}  // namespace
}  // namespace qm::component::clienttest
