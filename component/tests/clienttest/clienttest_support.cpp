// Shared pieces of the client test's tests.
#include "component/tests/clienttest/clienttest_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "component/beacon/browser_classes.h"
#include "platform/base/json_text.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::clienttest::testing {

using namespace core;
using namespace state;

const std::vector<Visitor>& Visitors() {
  static const std::vector<Visitor> visitors = {
      {"Chrome 120 Linux", "Chrome", "Linux", 120, 120.0,
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"},
      {"Firefox 3 Windows", "Firefox", "WinXP", 3, 3.0, "Mozilla/5.0 (Windows; U; Windows NT 5.1) Gecko Firefox/3.0"},
      {"Firefox 115 Mac", "Firefox", "MacOSX", 115, 115.0,
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:109.0) Gecko/20100101 Firefox/115.0"},
      {"IE 6 Windows", "IE", "WinXP", 6, 6.0, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
      {"IE 8 Windows 64", "IE", "WinVista", 8, 8.0, "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0; Win64; x64)"},
      {"IE 5 Windows", "IE", "Win98", 5, 5.0, "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)"},
      {"IE 4 Windows", "IE", "Win95", 4, 4.0, "Mozilla/4.0 (compatible; MSIE 4.0; Windows 95)"},
      {"Mac IE 5", "IE", "MacPPC", 5, 5.2, "Mozilla/4.0 (compatible; MSIE 5.2; Mac_PowerPC)"},
      {"Mac IE 4", "IE", "MacPPC", 4, 4.5, "Mozilla/4.0 (compatible; MSIE 4.5; Mac_PowerPC)"},
      {"Netscape 3", "Netscape", "Win95", 3, 3.01, "Mozilla/3.01 (Win95; I)"},
      {"Netscape 4", "Netscape", "WinNT", 4, 4.7, "Mozilla/4.7 [en] (WinNT; I)"},
      {"Netscape 7", "Netscape", "WinXP", 7, 7.1, "Mozilla/5.0 (Windows; U; Windows NT 5.1) Netscape/7.1"},
      {"Opera 6", "Opera", "Win2000", 6, 6.0, "Opera/6.0 (Windows 2000; U)"},
      {"Opera 9", "Opera", "Linux", 9, 9.8, "Opera/9.80 (X11; Linux x86_64)"},
      {"Safari 3", "Safari", "MacOSX", 3, 3.1, "Mozilla/5.0 (Macintosh) AppleWebKit/525 Version/3.1 Safari/525"},
      {"Safari 17", "Safari", "MacOSX", 17, 17.0, "Mozilla/5.0 (Macintosh) AppleWebKit/605 Version/17.0 Safari/605"},
      {"Mozilla 1 Linux", "Mozilla", "Linux", 1, 1.7, "Mozilla/5.0 (X11; Linux i686; rv:1.7) Gecko/20040616"},
  };
  return visitors;
}

const Visitor& VisitorNamed(std::string_view name) {
  for (const Visitor& v : Visitors())
    if (v.name == name) return v;
  throw std::invalid_argument("no visitor " + std::string(name));
}

PageFixture::PageFixture(const Visitor& visitor, int route) {
  values.Browser = visitor.browser;
  values.Platform = visitor.platform;
  values.Majorver = visitor.majorver;
  values.Version = visitor.version;
  values.Minorver = visitor.version - visitor.majorver;
  page.route = route;
  page.values = &values;
  page.options = &options;
  page.classes = ComputeBrowserClasses(values);
  page.userAgent = visitor.userAgent;
  page.pageUrl = "/site/test.asp";
  page.bddVersion = "1.0";
  page.nowSeconds = 1234567;
  auto data = std::make_shared<SpeedTestData>();
  data->BroadbandImage = {'G', 'I', 'F', '8', '9', 'a'};
  data->BroadbandImageSize = "6";
  data->BroadbandImageLoaded = true;
  data->SpeedTestPayload = "payload";
  data->SpeedTestDataLoaded = true;
  page.speedData = data;
}

void PageFixture::select(std::uint64_t a, std::uint64_t b) {
  page.maskA = a;
  page.maskB = b;
}

namespace {
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
}  // namespace

std::vector<std::string> JavaScriptBlocks(const std::string& html) {
  std::vector<std::string> blocks;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t tagEnd = low.find('>', pos);
    if (tagEnd == std::string::npos) break;
    const std::string tag = low.substr(pos, tagEnd - pos);
    std::size_t close = low.find("</script>", tagEnd);
    if (close == std::string::npos) break;
    const bool vb = tag.find("vbscript") != std::string::npos;
    const bool external = tag.find(" src=") != std::string::npos;
    if (!vb && !external) blocks.push_back(html.substr(tagEnd + 1, close - tagEnd - 1));
    pos = close + 9;
  }
  return blocks;
}

bool NodeAvailable() {
#ifdef QM_NODE_PATH
  return std::filesystem::exists(QM_NODE_PATH);
#else
  return false;
#endif
}

namespace {
using qm::text::jsonString;
}  // namespace

std::string CheckJavaScript(const std::vector<std::string>& blocks, const std::string& label) {
#ifdef QM_NODE_PATH
  // One node process compiles every block as a classic script (what a browser does with a script
  // element, and what `node --check` does with a file) without running it.
  namespace fs = std::filesystem;
  const qm::testing::TempFolder folder("qm-clienttest");
  const fs::path dir = folder.path();
  {
    std::ofstream json(dir / "blocks.json");
    json << "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) json << (i ? ",\n" : "") << jsonString(blocks[i]);
    json << "]";
    std::ofstream(dir / "check.js")
        << "const vm = require('vm');\n"
           "const blocks = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
           "let bad = 0;\n"
           "blocks.forEach((b, i) => { try { new vm.Script(b, {filename: 'block' + i + '.js'}); }\n"
           "  catch (e) { bad++; console.log('block ' + i + ': ' + e.message + '\\n' + b + '\\n'); } });\n"
           "process.exit(bad ? 1 : 0);\n";
  }
  const std::string command =
      std::string(QM_NODE_PATH) + " " + (dir / "check.js").string() + " " + (dir / "blocks.json").string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pipe ? ::pclose(pipe) : -1;
  return status == 0 ? std::string() : label + ":\n" + output;
#else
  (void)blocks;
  (void)label;
  return {};
#endif
}

std::string RunJavaScript(const std::vector<std::string>& blocks, const std::string& browserGlobals,
                          const std::string& probe) {
#ifdef QM_NODE_PATH
  namespace fs = std::filesystem;
  const qm::testing::TempFolder folder("qm-clienttest-run");
  const fs::path dir = folder.path();
  {
    // The blocks run as one classic script in a fresh context whose global object stands in for window.
    std::string program = browserGlobals + "\n";
    for (const std::string& block : blocks) program += block + "\n";
    program += probe + "\n";
    std::ofstream(dir / "program.js") << program;
    std::ofstream(dir / "run.js") << "const vm = require('vm');\n"
                                     "const code = require('fs').readFileSync(process.argv[2], 'utf8');\n"
                                     "const out = [];\n"
                                     "const context = vm.createContext({print: (x) => out.push(String(x))});\n"
                                     "try { vm.runInContext(code, context); } catch (e) { out.push('threw: ' + e); }\n"
                                     "console.log(out.join('|'));\n";
  }
  const std::string command =
      std::string(QM_NODE_PATH) + " " + (dir / "run.js").string() + " " + (dir / "program.js").string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pipe) ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
#else
  (void)blocks;
  (void)browserGlobals;
  (void)probe;
  return {};
#endif
}

}  // namespace qm::component::clienttest::testing
