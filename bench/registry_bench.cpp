// Registry store: what one option read costs when the hive has not changed (the detection component
// reads options at every definitions load), and what one durable write costs.
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char kOptions[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";

// A store in a temporary folder with an options key of a realistic size.
class Store {
 public:
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmreg-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root_ = pattern;
    ::setenv("QM_REGISTRY_ROOT", root_.c_str(), 1);
    for (int i = 0; i < 60; ++i) {
      qm::registry::writeString(qm::registry::Hive::LocalMachine, kOptions, "option" + std::to_string(i), "value");
    }
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, kOptions, "perfMode", 1);
  }
  ~Store() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
};

void BM_ReadDwordWin32(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0;
    DWORD size = sizeof value;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, KEY_READ, &key);
    RegQueryValueExA(key, "perfMode", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadDwordWin32);

void BM_ReadDwordKeyApi(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qm::registry::readDword(qm::registry::Hive::LocalMachine, kOptions, "perfMode"));
  }
}
BENCHMARK(BM_ReadDwordKeyApi);

void BM_WriteDword(benchmark::State& state) {
  Store store;
  DWORD n = 0;
  for (auto _ : state) {
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, kOptions, "perfMode", ++n);
  }
}
BENCHMARK(BM_WriteDword);

}  // namespace

BENCHMARK_MAIN();
