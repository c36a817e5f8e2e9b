// A cache miss of the browser object beside uap-cpp's full parse, in one process on the same user
// agents, and the agreement of each with uap-core's test agents. uap-cpp is a public C++ user-agent
// parser over uap-core's regular expressions (Debian's package uap-core installs them); it is not part
// of this project and is built only for this comparison (see uap_compare.cmake).
//
//   uap_compare_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Benchmarks, each on the benchmark corpus (bench/data/user_agents.txt) and on uap-core's test agents:
//   DetectMiss   Initialize on one object with the result cache off: every call a full detection
//                (template match, version, user-agent filters, derivations), CPU time per agent
//   UapCppParse  uap-cpp's UserAgentParser::parse (device, operating system and browser), CPU time per agent
// The context names, for both, how many of uap-core's test agents get the file's family and major version:
// the family equal without regard to case, the major equal to the file's (or the file gives none). The
// detection component's corpora test counts ours again with the names the two spell differently.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <UaParser.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/object/ua_detection.h"
#include "component/tests/corpus_reader.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

using namespace qm::component::object;
namespace corpus = qm::component::corpus;

namespace {

std::vector<std::string> benchAgents() {
  std::vector<std::string> agents;
  std::ifstream in(std::string(QM_BENCH_DATA_DIR) + "/user_agents.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') agents.push_back(line);
  return agents;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Setup {
  qm::testing::RegistryStore registryStore{"qm-uap-compare"};
  std::unique_ptr<ComponentRuntime> uncached;
  std::unique_ptr<uap_cpp::UserAgentParser> uap;
  std::vector<corpus::UapCase> cases = corpus::readUapCases(corpus::uapTestFile());
  std::vector<std::string> corpusAgents = benchAgents();
  std::vector<std::string> testAgents;

  Setup() {
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options",
                             "perfMode", 0);
    uncached = std::make_unique<ComponentRuntime>();
    uncached->setDataFilePath(QM_SHIPPED_DEFINITIONS);
    if (FAILED(uncached->CheckDataFile())) std::abort();
    uap = std::make_unique<uap_cpp::UserAgentParser>(QM_UAP_REGEXES);
    for (const corpus::UapCase& c : cases) testAgents.push_back(c.agent);
  }

  // Agents of uap-core's test file given the file's family and major: ours, uap-cpp's.
  std::pair<std::size_t, std::size_t> agreement() const {
    const auto definitions = uncached->current();
    std::size_t ours = 0;
    std::size_t theirs = 0;
    for (const corpus::UapCase& c : cases) {
      const auto record = detectUserAgent(*definitions, userAgentKeyCopy(c.agent));
      ours += sameIgnoringCase(record->Browser, c.family) &&
              (c.major.empty() || c.major == std::to_string(record->Majorver));
      const uap_cpp::UserAgent parsed = uap->parse(c.agent);
      theirs +=
          sameIgnoringCase(parsed.browser.family, c.family) && (c.major.empty() || c.major == parsed.browser.major);
    }
    return {ours, theirs};
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void detectMiss(benchmark::State& state, const std::vector<std::string>& agents) {
  auto object = qm::com::MakeComObject<CBrowserObj>(*setup().uncached);
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(object->InitializeText(agents[next++ % agents.size()]));
  state.SetItemsProcessed(state.iterations());
}

void uapCppParse(benchmark::State& state, const std::vector<std::string>& agents) {
  const uap_cpp::UserAgentParser& parser = *setup().uap;
  std::size_t next = 0;
  for (auto _ : state) {
    const uap_cpp::UserAgent parsed = parser.parse(agents[next++ % agents.size()]);
    benchmark::DoNotOptimize(parsed.browser.family.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup& s = setup();
  for (const auto& [label, agents] :
       {std::pair{"corpus", &s.corpusAgents}, std::pair{"uap-core tests", &s.testAgents}}) {
    if (agents->empty()) continue;
    const std::vector<std::string>& set = *agents;
    benchmark::RegisterBenchmark((std::string("DetectMiss/") + label).c_str(),
                                 [&set](benchmark::State& state) { detectMiss(state, set); });
    benchmark::RegisterBenchmark((std::string("UapCppParse/") + label).c_str(),
                                 [&set](benchmark::State& state) { uapCppParse(state, set); });
  }
  if (!s.cases.empty()) {
    const auto [ours, theirs] = s.agreement();
    const auto share = [&](std::size_t n) {
      return std::to_string(n) + " of " + std::to_string(s.cases.size()) + " (" +
             std::to_string(100.0 * static_cast<double>(n) / static_cast<double>(s.cases.size())) + "%)";
    };
    benchmark::AddCustomContext("family+major agreement, detection", share(ours));
    benchmark::AddCustomContext("family+major agreement, uap-cpp", share(theirs));
  }
  benchmark::AddCustomContext("corpus agents", std::to_string(s.corpusAgents.size()));
  benchmark::AddCustomContext("uap-core test agents", std::to_string(s.testAgents.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
