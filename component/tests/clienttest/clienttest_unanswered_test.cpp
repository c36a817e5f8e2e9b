// A chain test that did not answer sends nothing, in every browser class: the test page for each older
// class (and a modern one beside them) runs in node over a stand-in browser with a clock of its own. The
// chain runs to its end, stops in the Java test, or never starts; the watchdog then runs vantoTest, and
// the post-back (query string or form) is read for the pop-up, broadband and Java answers.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "component/beacon/ext_properties.h"
#include "component/clienttest/test_page.h"
#include "component/tests/clienttest/clienttest_support.h"
#include "platform/base/json_text.h"

namespace qm::component::clienttest {

using namespace state;
using namespace beacon;
using namespace clienttest::testing;
namespace {

using testing::PageFixture;
using testing::VisitorNamed;
using namespace ExtBitA;
namespace B = ExtBitB;

// The browser: timers on a clock that only moves when the next timer runs (setTimeout with text or a
// function; a call named in __drop never runs, which stands for a test that hangs), a pop-up that opens,
// images that load 50 ms after their address is set, a Java plug-in whose applet answers, and a page
// address and form that record what vantoTest sends.
constexpr std::string_view kBrowser = R"(
var window = this;
var __now = 0, __timers = [], __posted = [], __fields = {}, __fieldOrder = [];
window.setTimeout = function(f, ms) {
  if (f === __drop) return 0;
  __timers.push({at: __now + (ms || 0), f: f});
  return __timers.length;
};
window.clearTimeout = function(id) { if (id > 0 && __timers[id - 1]) __timers[id - 1].f = null; };
function __runTimers(until) {
  for (;;) {
    var next = null;
    for (var i = 0; i < __timers.length; i++)
      if (__timers[i].f && (next == null || __timers[i].at < next.at)) next = __timers[i];
    if (next == null || next.at > until) return;
    __now = next.at;
    var f = next.f;
    next.f = null;
    if (typeof f == 'string') (0, eval)(f); else f();
  }
}
var __RealDate = Date;
Date = function() { return new __RealDate(1700000000000 + __now); };
window.open = function() { return {close: function() {}}; };
function Image() { this.onload = null; this.onerror = null; }
Object.defineProperty(Image.prototype, 'src', {
  get: function() { return this._src; },
  set: function(v) {
    this._src = v;
    var img = this;
    if (v) window.setTimeout(function() { if (img.onload) img.onload(); }, 50);
  }
});
var navigator = {javaEnabled: function() { return true; }, mimeTypes: {}, language: 'en',
                 plugins: [{name: 'Java Plug-in 1.4.2', description: 'Java Plug-in 1.4.2 for Netscape', length: 0}]};
navigator.plugins.refresh = function() {};
// Internet Explorer's isHere is VBScript, which does not run here: every object exists.
function isHere() { return 1; }
var location = {href: 'http://www.example.com/site/test.asp',
                replace: function(u) { __posted.push(String(u).substring(String(u).indexOf('?') + 1)); }};
var __form = new Proxy({}, {
  get: function(t, name) {
    var send = function() {
      var pairs = [];
      for (var i = 0; i < __fieldOrder.length; i++)
        if (__fields[__fieldOrder[i]].value !== '') pairs.push(__fieldOrder[i] + '=' + __fields[__fieldOrder[i]].value);
      __posted.push(pairs.join('&'));
    };
    if (name == 'submit') return send;
    if (name == 'vantosubmitbtn') return {click: send};
    if (name == 'action') return '/site/test.asp';
    if (typeof name == 'string' && name.indexOf('vn') == 0) {
      if (!__fields[name]) { __fields[name] = {value: ''}; __fieldOrder.push(name); }
      return __fields[name];
    }
    return undefined;
  },
  set: function() { return true; }
});
var document = {cookie: '', body: null, vantoform: __form, write: function() {},
                getElementById: function() { return null; },
                createElement: function() { return {appendChild: function() {}, style: {}}; },
                vnjvmd: {getJavaVersion: function() { return '1.4.2_19'; },
                         getJavaVendor: function() { return 'Sun Microsystems Inc.'; },
                         getOSName: function() { return 'Windows NT'; }, getOSVersion: function() { return '5.1'; },
                         getOSArch: function() { return 'x86'; }}};
)";

// After the page: the scenario, the clock run well past the watchdog, and the answers of interest in a
// fixed order (query keys vnpb, form fields vn_pb) from the one post-back.
constexpr std::string_view kReadPostBack = R"(
__runTimers(10 * 60 * 1000);
var __answers = [];
if (__posted.length != 1) {
  __answers.push(__posted.length + ' post-backs');
} else {
  var __pairs = __posted[0].split('&');
  var __keys = ['pb', 'bb', 'jm', 'on'];
  for (var k = 0; k < __keys.length; k++)
    for (var i = 0; i < __pairs.length; i++) {
      var eq = __pairs[i].indexOf('=');
      var key = __pairs[i].substring(0, eq).replace(/^vn_?/, '');
      if (key == __keys[k]) __answers.push(key + '=' + __pairs[i].substring(eq + 1));
    }
}
print(__answers.join(' '));
)";

// Nothing: the chain never starts. ToTheEnd: every test answers. JavaHangs: the applet is never asked.
// WithoutTry: an engine that refuses every script element holding try and catch (Netscape 4, IE 4).
enum class Run { Nothing, ToTheEnd, JavaHangs, WithoutTry };

std::string PostBack(const char* visitor, const std::function<void(PageFixture&)>& tweak, int route, Run run) {
  PageFixture f(VisitorNamed(visitor), route);
  if (tweak) tweak(f);
  f.select(extBit(PopupsBlocked) | extBit(JavaVersion), extBit(B::Broadband) | extBit(B::OSName));
  std::string html;
  const BeaconStatus status = BuildTestPage(f.page, html);
  EXPECT_FALSE(status.failed()) << status.message;
  std::smatch onLoad;
  if (!std::regex_search(html, onLoad, std::regex("onLoad=\"([^\"]*)\""))) return "no onLoad in the page";
  std::string scenario = "var __drop = " + std::string(run == Run::JavaHangs ? "'javaTest();'" : "null") + ";\n";
  // The body's load handler; where it calls a function that was never defined, the chain does not start.
  const std::string start =
      run == Run::Nothing ? "" : "try {(0, eval)(" + qm::text::jsonString(onLoad[1].str()) + ");} catch (e) {}\n";
  std::string probe = start + std::string(kReadPostBack);
  std::vector<std::string> blocks = testing::JavaScriptBlocks(html);
  if (run == Run::WithoutTry)
    std::erase_if(blocks,
                  [](const std::string& block) { return std::regex_search(block, std::regex("\\btry\\s*\\{")); });
  return testing::RunJavaScript(blocks, scenario + std::string(kBrowser), probe);
}

TEST(ClientTestUnanswered, EachBrowserClassSendsOnlyTheAnswersItGot) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  const auto ie401 = [](PageFixture& f) { f.values.Version = 4.01; };
  // Answers as the tests give them: the pop-up opened (0, not blocked), the broadband image loaded in
  // time ("1"), the applet's Java version and operating system name, escaped. Old Opera, Mac IE,
  // Netscape 3 and IE 4.0 have no Java rows at all.
  const std::string all = "pb=0 bb=1 jm=1.4.2_19 on=Windows%20NT";
  struct Case {
    const char* visitor;
    std::function<void(PageFixture&)> tweak;
    std::string toTheEnd, javaHangs;
    bool withoutTry = true;  // the class's own engines may know no try and catch
  } cases[] = {
      {"Netscape 4", nullptr, all, "pb=0"},
      {"Netscape 3", nullptr, "pb=0 bb=1", "pb=0"},
      {"Opera 6", nullptr, "pb=0 bb=1", "pb=0"},
      // Old Mac IE has no way to find a Java plug-in: its Java test answers at once.
      {"Mac IE 4", nullptr, "pb=0 bb=1", "pb=0 bb=1"},
      {"IE 4 Windows", nullptr, "pb=0 bb=1", "pb=0"},
      {"IE 4 Windows", ie401, all, "pb=0"},
      {"Firefox 3 Windows", nullptr, all, "pb=0", false},
  };
  for (const Case& c : cases) {
    for (int route : {2, 3}) {
      const std::string label =
          std::string(c.visitor) + (c.tweak ? " (4.01)" : "") + ", route " + std::to_string(route);
      EXPECT_EQ(PostBack(c.visitor, c.tweak, route, Run::Nothing), "") << label << ": the chain never started";
      EXPECT_EQ(PostBack(c.visitor, c.tweak, route, Run::ToTheEnd), c.toTheEnd) << label << ": every test answered";
      EXPECT_EQ(PostBack(c.visitor, c.tweak, route, Run::JavaHangs), c.javaHangs) << label << ": the Java test hung";
      if (c.withoutTry) {
        EXPECT_EQ(PostBack(c.visitor, c.tweak, route, Run::WithoutTry), "")
            << label << ": an engine without try and catch still posts back, without those answers";
      }
    }
  }
}

}  // namespace
}  // namespace qm::component::clienttest
