// Initialize per second: a new browser object per request, as a page creates it, initialised with a
// real user agent ("InitializeOnly": one object per thread, Initialize alone). "Hit" runs with the result cache on and
// warmed (one look-up and a shared reference per request); "Miss" with the cache off (template match, version, filters
// and derivations every time). Each runs on one thread and on every core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

using namespace qm::component::object;

namespace {

std::vector<std::string> loadAgents() {
  std::vector<std::string> agents;
  std::ifstream in(std::string(QM_BENCH_DATA_DIR) + "/user_agents.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') agents.push_back(line);
  return agents;
}

std::string definitionsPath() {
  if (std::filesystem::exists(QM_SHIPPED_DEFINITIONS)) return QM_SHIPPED_DEFINITIONS;
  return QM_FIXTURE_DEFINITIONS;
}

struct Setup {
  qm::testing::RegistryStore registryStore{"qm-object-bench"};
  std::vector<std::string> agents = loadAgents();
  std::unique_ptr<ComponentRuntime> cached;
  std::unique_ptr<ComponentRuntime> uncached;

  Setup() {
    const std::string options = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, options, "perfMode", 0);
    uncached = load();
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, options, "perfMode", 1);
    cached = load();
    for (const std::string& agent : agents)
      if (FAILED(qm::com::MakeComObject<CBrowserObj>(*cached)->InitializeText(agent))) std::abort();
  }

  std::unique_ptr<ComponentRuntime> load() {
    auto runtime = std::make_unique<ComponentRuntime>();
    runtime->setDataFilePath(definitionsPath());
    if (FAILED(runtime->CheckDataFile())) std::abort();
    return runtime;
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void runInitialize(benchmark::State& state, ComponentRuntime& runtime) {
  const auto& agents = setup().agents;
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
  for (auto _ : state) {
    auto object = qm::com::MakeComObject<CBrowserObj>(runtime);
    benchmark::DoNotOptimize(object->InitializeText(agents[next++ % agents.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}

// Initialize alone: one object per thread, initialised again and again.
void runInitializeOnly(benchmark::State& state, ComponentRuntime& runtime) {
  const auto& agents = setup().agents;
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
  auto object = qm::com::MakeComObject<CBrowserObj>(runtime);
  for (auto _ : state) benchmark::DoNotOptimize(object->InitializeText(agents[next++ % agents.size()]));
  state.SetItemsProcessed(state.iterations());
}

void BM_InitializeHit(benchmark::State& state) {
  runInitialize(state, *setup().cached);
}
void BM_InitializeMiss(benchmark::State& state) {
  runInitialize(state, *setup().uncached);
}
void BM_InitializeOnlyHit(benchmark::State& state) {
  runInitializeOnly(state, *setup().cached);
}
void BM_InitializeOnlyMiss(benchmark::State& state) {
  runInitializeOnly(state, *setup().uncached);
}

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_InitializeHit)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_InitializeMiss)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_InitializeOnlyHit)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_InitializeOnlyMiss)->Threads(1)->Threads(kCores)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::AddCustomContext("definitions", definitionsPath());
  benchmark::AddCustomContext("templates", std::to_string(setup().cached->current()->core->BrowserList.size()));
  benchmark::AddCustomContext("user agents", std::to_string(setup().agents.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
