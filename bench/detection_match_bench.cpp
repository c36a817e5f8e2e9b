// Matching real user agents against browser templates: the plain walk (WildcardMatch on every template
// in order) against TemplateMatcher's fast walk, and the load time of the definitions data file. The
// templates are generated as the editor would export them: about 1,000 templates of today's browser
// families by version and platform, crawlers and HTTP clients, old families and a catch-all.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "component/core/bdd_scramble.h"
#include "component/core/definitions_reader.h"
#include "component/core/template_match.h"

using namespace qm::component::core;

namespace {

struct GeneratedTemplate {
  std::string name;
  std::string matchString;  // as written in the file (escaped brackets as "\[" and "\]")
  std::string browser;
  std::string versionMarker;
  std::string platform;
  bool crawler = false;
};

std::vector<GeneratedTemplate> generateTemplates() {
  std::vector<GeneratedTemplate> templates;
  auto add = [&](std::string name, std::string match, std::string browser, std::string marker, std::string platform,
                 bool crawler = false) {
    templates.push_back(
        {std::move(name), std::move(match), std::move(browser), std::move(marker), std::move(platform), crawler});
  };
  const struct {
    const char* pattern;
    const char* platform;
  } desktops[] = {
      {"windows nt 10.0*", "Win10"}, {"windows nt 6.1*", "Win7"}, {"macintosh*", "MacOSX"}, {"x11; linux*", "Linux"}};
  for (int v = 70; v <= 140; ++v) {
    const std::string version = std::to_string(v);
    for (const auto& os : desktops) {
      add("Chrome " + version + " " + os.platform,
          std::string("Mozilla/5.0 (") + os.pattern + ") AppleWebKit/* Chrome/" + version + ".* Safari/*", "Chrome",
          "chrome/", os.platform);
    }
    add("Chrome " + version + " Android",
        "Mozilla/5.0 (Linux; Android*) AppleWebKit/* Chrome/" + version + ".* Mobile Safari/*", "Chrome", "chrome/",
        "Android");
  }
  for (int v = 79; v <= 140; ++v) {
    const std::string version = std::to_string(v);
    add("Edge " + version + " Windows",
        "Mozilla/5.0 (Windows NT 10.0*) AppleWebKit/* Chrome/* Safari/* Edg/" + version + ".*", "Edge", "edg/",
        "Win10");
    add("Edge " + version + " Mac", "Mozilla/5.0 (Macintosh*) AppleWebKit/* Chrome/* Safari/* Edg/" + version + ".*",
        "Edge", "edg/", "MacOSX");
  }
  for (int v = 60; v <= 140; ++v) {
    const std::string version = std::to_string(v);
    add("Firefox " + version + " Windows", "Mozilla/5.0 (Windows NT 10.0*; rv:*) Gecko/* Firefox/" + version + ".*",
        "Firefox", "firefox/", "Win10");
    add("Firefox " + version + " Mac", "Mozilla/5.0 (Macintosh*; rv:*) Gecko/* Firefox/" + version + ".*", "Firefox",
        "firefox/", "MacOSX");
    add("Firefox " + version + " Linux", "Mozilla/5.0 (X11; *Linux*; rv:*) Gecko/* Firefox/" + version + ".*",
        "Firefox", "firefox/", "Linux");
    add("Firefox " + version + " Android", "Mozilla/5.0 (Android *; Mobile; rv:*) Gecko/* Firefox/" + version + ".*",
        "Firefox", "firefox/", "Android");
  }
  for (int v = 60; v <= 116; ++v) {
    const std::string version = std::to_string(v);
    add("Opera " + version, "Mozilla/5.0 (Windows NT 10.0*) AppleWebKit/* Chrome/* Safari/* OPR/" + version + ".*",
        "Opera", "opr/", "Win10");
  }
  for (int v = 10; v <= 18; ++v) {
    const std::string version = std::to_string(v);
    add("Safari " + version + " Mac",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X *) AppleWebKit/* Version/" + version + ".* Safari/*", "Safari",
        "version/", "MacOSX");
    add("Safari " + version + " iPhone",
        "Mozilla/5.0 (iPhone; CPU iPhone OS *) AppleWebKit/* Version/" + version + ".* Mobile/* Safari/*", "Safari",
        "version/", "iOS");
    add("Safari " + version + " iPad",
        "Mozilla/5.0 (iPad; CPU OS *) AppleWebKit/* Version/" + version + ".* Mobile/* Safari/*", "Safari", "version/",
        "iOS");
  }
  for (int v = 10; v <= 27; ++v) {
    const std::string version = std::to_string(v);
    add("Samsung Internet " + version,
        "Mozilla/5.0 (Linux; Android*) AppleWebKit/* SamsungBrowser/" + version + ".* Chrome/*", "Samsung Internet",
        "samsungbrowser/", "Android");
  }
  for (int v = 100; v <= 131; ++v) {
    add("Chrome iOS " + std::to_string(v), "Mozilla/5.0 (iPhone; *) AppleWebKit/* CriOS/" + std::to_string(v) + ".*",
        "Chrome", "crios/", "iOS");
  }
  for (int v = 120; v <= 133; ++v) {
    add("Firefox iOS " + std::to_string(v), "Mozilla/5.0 (iPhone; *) AppleWebKit/* FxiOS/" + std::to_string(v) + ".*",
        "Firefox", "fxios/", "iOS");
  }
  for (int v = 120; v <= 131; ++v) {
    add("Edge iOS " + std::to_string(v), "Mozilla/5.0 (iPhone; *) AppleWebKit/* EdgiOS/" + std::to_string(v) + ".*",
        "Edge", "edgios/", "iOS");
  }
  const struct {
    const char* name;
    const char* match;
    const char* platform;
  } apps[] = {
      {"Facebook iOS", "*FBAN/FBIOS*", "iOS"},
      {"Facebook Android", "*FB_IAB/FB4A*", "Android"},
      {"Instagram", "*Instagram *", ""},
      {"TikTok", "*musical_ly*", "iOS"},
      {"TikTok Android", "*trill_*", "Android"},
      {"LinkedIn", "*\\[LinkedInApp\\]*", "iOS"},
      {"Snapchat", "*Snapchat/*", ""},
      {"WeChat", "*MicroMessenger/*", ""},
      {"Line", "* Line/*", ""},
      {"Pinterest app", "*Pinterest/*", ""},
      {"Twitter app", "*Twitter for iPhone*", "iOS"},
      {"Android WebView", "Mozilla/5.0 (Linux; Android*; wv) *Chrome/*", "Android"},
      {"Yandex", "*YaBrowser/*", ""},
      {"Vivaldi", "*Vivaldi/*", ""},
      {"UC Browser", "*UCBrowser/*", ""},
      {"Whale", "*Whale/*", ""},
      {"Huawei Browser", "*HuaweiBrowser/*", "Android"},
      {"MIUI Browser", "*MiuiBrowser/*", "Android"},
      {"Edge Android", "*EdgA/*", "Android"},
      {"DuckDuckGo", "*DuckDuckGo/*", ""},
      {"Edge Legacy", "*Edge/1#.*", "Win10"},
  };
  for (const auto& app : apps) add(app.name, app.match, app.name, "", app.platform);
  const char* crawlers[] = {
      "*Googlebot/2.1*",
      "Googlebot-Image/*",
      "Googlebot-Video/*",
      "*Google-InspectionTool/*",
      "AdsBot-Google*",
      "Mediapartners-Google*",
      "APIs-Google*",
      "FeedFetcher-Google*",
      "*bingbot/2.0*",
      "*adidxbot/*",
      "*YandexBot/*",
      "*YandexImages/*",
      "*YandexMobileBot/*",
      "*Baiduspider*",
      "DuckDuckBot/*",
      "*DuckDuckBot-Https/*",
      "*Applebot/*",
      "facebookexternalhit/*",
      "meta-externalagent/*",
      "*Yahoo! Slurp*",
      "Twitterbot/*",
      "LinkedInBot/*",
      "Slackbot*",
      "Slack-ImgProxy*",
      "*Discordbot/*",
      "TelegramBot*",
      "WhatsApp/*",
      "Pinterestbot/*",
      "*AhrefsBot/*",
      "*SemrushBot/*",
      "*MJ12bot/*",
      "*DotBot/*",
      "*PetalBot*",
      "*SeznamBot/*",
      "Sogou web spider/*",
      "*GPTBot/*",
      "*ChatGPT-User/*",
      "*OAI-SearchBot/*",
      "*ClaudeBot/*",
      "*PerplexityBot/*",
      "CCBot/*",
      "*Bytespider*",
      "*Amazonbot/*",
      "*archive.org_bot*",
      "*UptimeRobot/*",
      "*Pingdom.com_bot*",
      "*Qwantify/*",
      "*coccocbot*",
      "*MojeekBot/*",
      "*HeadlessChrome/*",
      "*PhantomJS/*",
  };
  for (const char* crawler : crawlers) add(std::string("Crawler ") + crawler, crawler, "Crawler", "", "", true);
  const char* clients[] = {
      "curl/*",
      "Wget/*",
      "python-requests/*",
      "Python-urllib/*",
      "python-httpx/*",
      "aiohttp/*",
      "Go-http-client/*",
      "okhttp/*",
      "Java/*",
      "Apache-HttpClient/*",
      "axios/*",
      "node-fetch*",
      "libwww-perl/*",
      "PostmanRuntime/*",
      "Scrapy/*",
      "GuzzleHttp/*",
      "Dart/*",
      "undici",
      "node",
      "Ruby",
      "Faraday v*",
      "insomnia/*",
  };
  for (const char* client : clients) add(std::string("Client ") + client, client, "HTTP client", "", "", true);
  const struct {
    const char* name;
    const char* match;
    const char* marker;
  } legacy[] = {
      {"IE 11", "Mozilla/5.0 (Windows NT *; Trident/7.0; rv:11.0) like Gecko", "rv:"},
      {"IE 10", "Mozilla/5.0 (compatible; MSIE 10.0*", "msie"},
      {"IE 9", "Mozilla/5.0 (compatible; MSIE 9.0*", "msie"},
      {"IE 8", "Mozilla/4.0 (compatible; MSIE 8.0*", "msie"},
      {"IE 7", "Mozilla/4.0 (compatible; MSIE 7.0*", "msie"},
      {"IE 6", "Mozilla/4.0 (compatible; MSIE 6.0*", "msie"},
      {"IE 4 to 5.5", "Mozilla/4.0 (compatible; MSIE #.#*", "msie"},
      {"Opera Presto", "Opera/9.80 (*) Presto/*", "version/"},
      {"Netscape 8", "*Netscape/8*", "netscape/"},
      {"Netscape Navigator 9", "*Navigator/9*", "navigator/"},
      {"Netscape 4", "Mozilla/4.7# \\[*\\]*", "mozilla/"},
  };
  for (const auto& old : legacy) add(old.name, old.match, old.name, old.marker, "");
  add("Default", "", "Default", "", "");
  return templates;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return text;
}

// The data-file text of the templates, in the layout the editor exports.
std::string definitionsText(const std::vector<GeneratedTemplate>& templates) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\r\n<BrowserInfo>\r\n";
  for (const GeneratedTemplate& item : templates) {
    out << "<BrowserTemplate name=\"" << item.name << "\">\r\n";
    out << "<matchString>" << lower(item.matchString) << "</matchString>\r\n";
    out << "<parentID>None</parentID>\r\n";
    out << "<Browser>" << item.browser << "</Browser>\r\n";
    out << "<Majorver>" << (item.versionMarker.empty() ? 0 : -1) << "</Majorver>\r\n";
    out << "<Versionpos>0</Versionpos>\r\n<Versionposx>0</Versionposx>\r\n";
    out << "<Versionposstr>" << item.versionMarker << "</Versionposstr>\r\n";
    out << "<Platform>" << item.platform << "</Platform>\r\n";
    const char* flag = item.crawler ? "False" : "True";
    out << "<Frames>" << flag << "</Frames>\r\n<Tables>" << flag << "</Tables>\r\n<Cookies>" << flag
        << "</Cookies>\r\n<JavaScript>" << flag << "</JavaScript>\r\n<StyleSheets>" << flag
        << "</StyleSheets>\r\n<Crawler>" << (item.crawler ? "True" : "False") << "</Crawler>\r\n";
    out << "</BrowserTemplate>\r\n";
  }
  out << "<BDDInfo>\r\n<BDDVersion>bench</BDDVersion>\r\n<BDDDate>2026-12-14</BDDDate>\r\n</BDDInfo>\r\n";
  out << "</BrowserInfo>\r\n";
  return out.str();
}

std::vector<std::string> loadUserAgents() {
  const std::string path = std::string(QM_BENCH_DATA_DIR) + "/user_agents.txt";
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(1);
  }
  std::vector<std::string> agents;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '#') continue;
    agents.push_back(line);
  }
  return agents;
}

// A generated data file on disk, removed at exit.
class GeneratedDataFile {
 public:
  GeneratedDataFile() {
    const std::vector<GeneratedTemplate> templates = generateTemplates();
    const std::string text = definitionsText(templates);
    std::vector<unsigned char> scrambled;
    if (scrambleBuffer({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, scrambled) != 0) {
      std::cerr << "cannot scramble the generated definitions\n";
      std::exit(1);
    }
    path_ =
        (std::filesystem::temp_directory_path() / ("qm_detection_bench_" + std::to_string(getpid()) + ".bdd")).string();
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(scrambled.data()), static_cast<std::streamsize>(scrambled.size()));
    bytes_ = scrambled.size();
  }
  ~GeneratedDataFile() { std::filesystem::remove(path_); }

  const std::string& path() const { return path_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::string path_;
  std::size_t bytes_ = 0;
};

struct Fixture {
  std::string path;
  std::shared_ptr<const DefinitionsSnapshot> definitions;
  std::unique_ptr<TemplateMatcher> matcher;
  std::vector<std::string> agents;
};

Fixture makeFixture(const std::string& path) {
  Fixture fixture;
  fixture.path = path;
  const DefinitionsLoad load = loadDefinitionsFile(path);
  if (load.code != 0 || !load.definitions) {
    std::cerr << "cannot load " << path << " (code " << load.code << ")\n";
    std::exit(1);
  }
  fixture.definitions = load.definitions;
  fixture.matcher = std::make_unique<TemplateMatcher>(fixture.definitions->BrowserList, &dbBrowsers::MatchString);
  fixture.agents = loadUserAgents();

  // The fast walk is only worth measuring if it answers what the plain walk answers.
  std::size_t specific = 0;
  for (const std::string& agent : fixture.agents) {
    UserAgentTestCopy copy;
    makeTestCopy(agent, copy);
    const std::size_t fast = fixture.matcher->firstMatch(copy);
    if (fast != fixture.matcher->firstMatchNaive(copy)) {
      std::cerr << "fast and plain walk disagree on \"" << agent << "\"\n";
      std::exit(1);
    }
    specific += fast != kNoTemplateMatch && !fixture.matcher->matchString(fast).empty() &&
                fixture.matcher->matchString(fast) != "*";
  }
  std::cerr << path << ": " << fixture.matcher->size() << " templates, " << fixture.agents.size() << " agents, "
            << specific << " matched by a template other than the catch-all\n";
  return fixture;
}

void matchAll(benchmark::State& state, const Fixture& fixture, bool fast) {
  UserAgentTestCopy copy;
  for (auto _ : state) {
    for (const std::string& agent : fixture.agents) {
      makeTestCopy(agent, copy);
      const std::size_t index = fast ? fixture.matcher->firstMatch(copy) : fixture.matcher->firstMatchNaive(copy);
      benchmark::DoNotOptimize(index);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fixture.agents.size()));
  state.SetLabel(std::to_string(fixture.matcher->size()) + " templates");
}

void loadFile(benchmark::State& state, const std::string& path) {
  std::size_t templates = 0;
  for (auto _ : state) {
    const DefinitionsLoad load = loadDefinitionsFile(path);
    templates = load.definitions ? load.definitions->BrowserList.size() : 0;
    benchmark::DoNotOptimize(templates);
  }
  state.SetLabel(std::to_string(templates) + " templates, " + std::to_string(std::filesystem::file_size(path)) +
                 " bytes");
}

void buildMatcher(benchmark::State& state, const Fixture& fixture) {
  for (auto _ : state) {
    TemplateMatcher matcher(fixture.definitions->BrowserList, &dbBrowsers::MatchString);
    benchmark::DoNotOptimize(matcher.size());
  }
}

void registerSet(const std::string& label, const std::shared_ptr<Fixture>& fixture) {
  benchmark::RegisterBenchmark(("LoadDataFile/" + label).c_str(), [fixture](benchmark::State& s) {
    loadFile(s, fixture->path);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("BuildMatcher/" + label).c_str(), [fixture](benchmark::State& s) {
    buildMatcher(s, *fixture);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("MatchPlainWalk/" + label).c_str(), [fixture](benchmark::State& s) {
    matchAll(s, *fixture, false);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("MatchFastWalk/" + label).c_str(), [fixture](benchmark::State& s) {
    matchAll(s, *fixture, true);
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const GeneratedDataFile generated;
  // QM_BENCH_SAVE_DEFINITIONS=<path> keeps a copy of the generated data file for inspection.
  if (const char* save = std::getenv("QM_BENCH_SAVE_DEFINITIONS")) {
    std::filesystem::copy_file(generated.path(), save, std::filesystem::copy_options::overwrite_existing);
  }
  registerSet("generated", std::make_shared<Fixture>(makeFixture(generated.path())));
  if (std::filesystem::exists(QM_SHIPPED_DEFINITIONS)) {
    registerSet("maindefs", std::make_shared<Fixture>(makeFixture(QM_SHIPPED_DEFINITIONS)));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
