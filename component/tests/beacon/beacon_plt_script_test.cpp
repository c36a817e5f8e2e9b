// The page-load-time script's behaviour, run in node against a simulated page: the visit classes, the
// latency and intra times, the debug string, the hit's address, the state cookie and its domain. Each
// case builds the script as PltHead does, with the state cookie the server saw, and drives the handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "component/beacon/plt_script.h"
#include "platform/base/json_text.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::beacon {

using namespace state;

namespace {

// The simulated page: document (cookie jar for "vantoplt", domain, location), window's event handlers,
// Image (records its address) and a clock the case sets. Prints one line per case: name, tab, JSON.
constexpr std::string_view kHarness = R"JS(
const fs = require('fs');
const vm = require('vm');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
for (const c of cases) {
  const clock = { now: c.start };
  let jar = c.cookie;        // the value of vantoplt as the browser holds it (null: none)
  let domainAttr = '';
  const handlers = {};
  const images = [];
  const elements = {};
  const document = {
    domain: c.domain,
    location: { href: 'http://' + c.domain + '/page', protocol: c.protocol },
    get cookie() { return jar == null ? 'other=1' : 'other=1; vantoplt=' + jar; },
    set cookie(text) {
      if (c.cookieless) return;
      const m = /^vantoplt=([^;]*)(.*)$/.exec(text);
      if (!m) return;
      jar = m[1];
      const d = /; domain=([^;]*)/.exec(m[2]);
      domainAttr = d ? d[1] : '';
    },
    getElementById(id) { return id === 'plt_hittype' ? (elements[id] = elements[id] || {}) : null; },
  };
  const window = { addEventListener(type, fn) { (handlers[type] = handlers[type] || []).push(fn); } };
  function Image() { images.push(this); }
  class FakeDate { constructor() { this.t = clock.now; } getTime() { return this.t; } }
  const fire = (type) => (handlers[type] || []).forEach((fn) => fn());
  vm.runInNewContext(c.script, { document, window, Image, Date: FakeDate, Math, Number, String,
                                 encodeURIComponent, decodeURIComponent });
  for (const step of c.steps) {
    if (step.at !== undefined) clock.now = step.at;
    fire(step.event);
  }
  const hit = images.length ? images[0].src : 'none';
  console.log(c.name + '\t' + JSON.stringify({ hit, cookie: jar, domain: domainAttr,
                                               shown: elements.plt_hittype ? elements.plt_hittype.innerHTML : '' }));
}
)JS";

using qm::text::jsonString;

struct Step {
  std::string event;
  long long at = -1;  // the clock before the event; -1 keeps it
};

struct Case {
  std::string name;
  std::string serverCookie;   // the state cookie as the request carried it (decoded)
  std::string browserCookie;  // vantoplt as the browser holds it when the script starts; "-" for none
  long long start = 10000;    // the clock when the script starts
  std::vector<Step> steps;
  std::string expectedHit;          // the query after "?", or "none"
  std::string expectedCookie = "";  // when not empty, the final cookie value
  std::string domain = "www.example.com";
  std::string protocol = "http:";
  bool cookieless = false;
  int debugLevel = 0;
  std::string expectedDomain = ".example.com";
};

std::string scriptBody(const Case& c) {
  PltSettings settings;
  settings.PLTDebugLevel = c.debugLevel;
  std::string script;
  BuildPltHeadScript(script, settings, "u 1", "", "http://h/quelmarVRWS.dll", c.serverCookie);
  const std::string head = "<script language='JavaScript'>\n";
  return script.substr(head.size(), script.size() - head.size() - std::string("\n</script>").size());
}

TEST(PltScriptInTheBrowser, VisitClassesTimesAndTheStateCookie) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const std::string page = "&u=u%201&p=http%3A%2F%2Fwww.example.com%2Fpage&pltver=104";
  const std::vector<Case> cases = {
      {"entry",
       "",
       "-",
       10000,
       {{"load", 10250}},
       "hittype=Entry&intra=250" + page,
       "plt_state=entered&plt_stm=null&plt_url=null"},
      {"click",
       "plt_state=transitional&plt_stm=9000",
       "plt_state=exited&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=Click&latency=1000&intra=300" + page},
      {"cached",
       "plt_state=transitional&plt_stm=9000",
       "plt_state=exited&plt_stm=9500&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=Cached&intra=300" + page},
      {"tested",
       "plt_state=tested&plt_stm=9000",
       "plt_state=stale&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=Tested&latency=1000&intra=300" + page},
      {"come back",
       "plt_state=exited&plt_stm=9000",
       "plt_state=exited&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=ComeBack&intra=300" + page},
      {"intra only",
       "plt_state=entered&plt_stm=9000",
       "plt_state=entered&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=IntraOnly&intra=300" + page},
      {"no stamp seen by the server",
       "",
       "plt_state=exited&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=Cached&intra=300" + page},
      {"clock skew",
       "plt_state=transitional&plt_stm=9000",
       "plt_state=exited&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 9990}},
       "hittype=ClockSkew" + page},
      {"debug string",
       "plt_state=transitional&plt_stm=9000",
       "plt_state=exited&plt_stm=9000&plt_url=x",
       10000,
       {{"load", 10300}},
       "hittype=Click&debugstr=transitional:exited:entering:false&latency=1000&intra=300" + page,
       "",
       "www.example.com",
       "http:",
       false,
       1},
      {"local file sends nothing",
       "",
       "-",
       10000,
       {{"load", 10250}},
       "none",
       "plt_state=entered&plt_stm=null&plt_url=null",
       "www.example.com",
       "file:"},
      {"leaving and unloading",
       "",
       "-",
       10000,
       {{"load", 10100}, {"beforeunload", 20000}, {"unload", 20001}},
       "hittype=Entry&intra=100" + page,
       "plt_state=exited&plt_stm=20000&plt_url=http%3A%2F%2Fwww.example.com%2Fpage"},
      {"two leavings in 500 ms",
       "",
       "-",
       10000,
       {{"load", 10100}, {"beforeunload", 20000}, {"beforeunload", 20400}},
       "hittype=Entry&intra=100" + page,
       "plt_state=doubled&plt_stm=20400&plt_url=null"},
      {"cookieless",
       "",
       "-",
       10000,
       {{"load", 10100}},
       "hittype=Cookieless&intra=100" + page,
       "",
       "www.example.com",
       "http:",
       true},
      {"two-part country suffix",
       "",
       "-",
       10000,
       {{"load", 10100}},
       "",
       "",
       "shop.example.co.uk",
       "http:",
       false,
       0,
       ".example.co.uk"},
      {"host without a known suffix", "", "-", 10000, {{"load", 10100}}, "", "", "localhost", "http:", false, 0, ""},
  };

  std::string json = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string steps = "[";
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      steps += (s ? "," : "") + std::string("{\"event\":") + jsonString(c.steps[s].event);
      if (c.steps[s].at >= 0) steps += ",\"at\":" + std::to_string(c.steps[s].at);
      steps += "}";
    }
    steps += "]";
    json += (i ? "," : "") + std::string("{\"name\":") + jsonString(c.name) +
            ",\"script\":" + jsonString(scriptBody(c)) +
            ",\"cookie\":" + (c.browserCookie == "-" ? "null" : jsonString(c.browserCookie)) +
            ",\"start\":" + std::to_string(c.start) + ",\"steps\":" + steps + ",\"domain\":" + jsonString(c.domain) +
            ",\"protocol\":" + jsonString(c.protocol) + ",\"cookieless\":" + (c.cookieless ? "true" : "false") + "}";
  }
  json += "]";

  const qm::testing::TempFolder temp("beacon_plt_run");
  const std::filesystem::path dir = temp.path();
  std::ofstream(dir / "cases.json") << json;
  std::ofstream(dir / "harness.js") << kHarness;
  const std::string command = "node " + (dir / "harness.js").string() + " " + (dir / "cases.json").string() + " > " +
                              (dir / "out.txt").string() + " 2>&1";
  const int rc = std::system(command.c_str());
  std::ifstream outFile(dir / "out.txt");
  std::stringstream out;
  out << outFile.rdbuf();
  ASSERT_EQ(rc, 0) << out.str();

  std::map<std::string, std::string> results;
  std::string line;
  while (std::getline(out, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) results[line.substr(0, tab)] = line.substr(tab + 1);
  }
  for (const Case& c : cases) {
    ASSERT_TRUE(results.contains(c.name)) << c.name << "\n" << out.str();
    const std::string& result = results[c.name];
    if (!c.expectedHit.empty()) {
      const std::string hit =
          c.expectedHit == "none" ? "\"hit\":\"none\"" : "\"hit\":\"http://h/quelmarVRWS.dll?" + c.expectedHit + "\"";
      EXPECT_NE(result.find(hit), std::string::npos) << c.name << ": expected " << hit << "\n got " << result;
    }
    if (!c.expectedCookie.empty()) {
      EXPECT_NE(result.find("\"cookie\":\"" + c.expectedCookie + "\""), std::string::npos) << c.name << ": " << result;
    }
    if (!c.cookieless) {
      EXPECT_NE(result.find("\"domain\":\"" + c.expectedDomain + "\""), std::string::npos) << c.name << ": " << result;
    }
  }
}

}  // namespace

}  // namespace qm::component::beacon
