// Building the statistics hit and the page-load-time script, per request: "StatisticsQuery" logs the
// editor's usual default list (24 properties, texts encoded through Server.URLEncode of a page object),
// "StatisticsQueryLocalEncode" the same with the encoding done in-process (what the hit costs beyond the
// page object's calls), "PltHeadScript" builds the whole timing script with a state cookie.
#include <benchmark/benchmark.h>

#include "component/beacon/plt_script.h"
#include "component/beacon/stats_hit.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/pages/url_codec.h"

using namespace qm::component::core;
using namespace qm::component::state;
using namespace qm::component::beacon;

namespace {

constexpr std::string_view kList =
    "browser majorver minorver version platform osname osversion osdetails javascript javascriptenabled "
    "cookies cookiesenabled frames tables width height colordepth language langUser timezonediff "
    "connectiontype referrer devicename mobiledevice";

CPropvalues visitor() {
  CPropvalues v;
  v.Browser = "Chrome";
  v.Majorver = 120;
  v.Version = 120.0;
  v.Platform = "Win10";
  v.OSDetails = "Windows 10";
  v.JavaScript = kTrueFlag;
  v.Cookies = kTrueFlag;
  v.Width = 1920;
  v.Height = 1080;
  v.ColorDepth = 24;
  v.Language = "en-US";
  v.TimeZoneDiff = -1;
  v.Referrer = "https://www.example.com/search?q=browser statistics&lang=en";
  return v;
}

void run(benchmark::State& state, StatsHitSources& sources) {
  StatsHitArgs args;
  args.userData[0] = "campaign 7";
  args.userId = "user-123";
  std::string query;
  for (auto _ : state) {
    if (BuildStatisticsQuery(kList, sources, args, query).failed()) {
      state.SkipWithError("the statistics query could not be built");
      break;
    }
    benchmark::DoNotOptimize(query.data());
  }
}

void StatisticsQuery(benchmark::State& state) {
  qm::pages::FakePage page;
  IServer* server = page.server();
  const CPropvalues values = visitor();
  StatsHitSources sources;
  sources.values = &values;
  sources.urlEncode = [server](std::string_view text) {
    std::string out;
    static_cast<void>(UrlEncode(server, text, out));  // as the object does: a text it cannot encode is empty
    return out;
  };
  run(state, sources);
}
BENCHMARK(StatisticsQuery);

void StatisticsQueryLocalEncode(benchmark::State& state) {
  const CPropvalues values = visitor();
  StatsHitSources sources;
  sources.values = &values;
  sources.urlEncode = [](std::string_view text) { return qm::pages::urlEncode(text); };
  run(state, sources);
}
BENCHMARK(StatisticsQueryLocalEncode);

void PltHeadScript(benchmark::State& state) {
  PltSettings settings;
  settings.PLTExtraInt1 = 3;
  settings.PLTExtraInt1Set = true;
  settings.PLTExtraString1 = "page+1";
  std::string script;
  for (auto _ : state) {
    BuildPltHeadScript(script, settings, "user-123", "S-42", "https://stats.example/vrws/quelmarVRWS.dll",
                       "plt_state=transitional&plt_stm=1700000000000&plt_url=https%3A%2F%2Fwww.example.com%2F");
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(PltHeadScript);

}  // namespace

BENCHMARK_MAIN();
