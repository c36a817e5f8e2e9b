// Registry store: what one option read costs when the hive has not changed (the detection component
// reads options at every definitions load), what one write costs, what creating 10,000 keys costs, and
// what a write into a 10 MB hive costs.
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char kOptions[] = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";

// A store in a temporary folder with an options key of a realistic size.
class Store {
 public:
  Store() {
    for (int i = 0; i < 60; ++i) {
      qm::registry::writeString(qm::registry::Hive::LocalMachine, kOptions, "option" + std::to_string(i), "value");
    }
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, kOptions, "perfMode", 1);
  }

 private:
  qm::testing::RegistryStore store_{"qmreg-bench"};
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

// Creates 10,000 keys side by side under one parent, each through its own handle.
void BM_Create10000Keys(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Store store;
      state.ResumeTiming();
      for (int i = 0; i < 10000; ++i) {
        HKEY key = nullptr;
        std::string name = "SOFTWARE\\Quelmar\\Bench\\key" + std::to_string(i);
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
          state.SkipWithError("create failed");
          break;
        }
        RegCloseKey(key);
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["keys/s"] =
      benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Create10000Keys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sets values in a hive file of about 10 MB (20,000 keys with two 100-byte values each), written in
// the plain file format before the run. The first write, untimed, may convert the file.
void BM_SetValueIn10MBHive(benchmark::State& state) {
  Store store;
  {
    std::string text = "QMREG 1\nK \n";
    std::string hex;
    for (int b = 0; b < 100; ++b) hex += "a5";
    for (int i = 0; i < 20000; ++i) {
      text += "K SOFTWARE\\Big\\key" + std::to_string(i) + "\nV 3 " + hex + " first\nV 3 " + hex + " second\n";
    }
    text += "E\n";
    std::ofstream(qm::registry::hiveFile(qm::registry::Hive::LocalMachine), std::ios::trunc) << text;
    state.counters["hive MB"] = static_cast<double>(text.size()) / 1e6;
  }
  DWORD n = 0;
  if (qm::registry::writeDword(qm::registry::Hive::LocalMachine, "SOFTWARE\\Big\\key0", "counter", n) !=
      ERROR_SUCCESS) {
    state.SkipWithError("first write failed");
  }
  for (auto _ : state) {
    ++n;
    std::string path = "SOFTWARE\\Big\\key" + std::to_string((n * 7919) % 20000);
    if (qm::registry::writeDword(qm::registry::Hive::LocalMachine, path, "counter", n) != ERROR_SUCCESS) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_SetValueIn10MBHive)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteDword(benchmark::State& state) {
  Store store;
  DWORD n = 0;
  for (auto _ : state) {
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, kOptions, "perfMode", ++n);
  }
}
BENCHMARK(BM_WriteDword);

// A write made durable at once: RegFlushKey after each.
void BM_WriteDwordFlushed(benchmark::State& state) {
  Store store;
  DWORD n = 0;
  for (auto _ : state) {
    qm::registry::writeDword(qm::registry::Hive::LocalMachine, kOptions, "perfMode", ++n);
    RegFlushKey(HKEY_LOCAL_MACHINE);
  }
}
BENCHMARK(BM_WriteDwordFlushed);

}  // namespace

BENCHMARK_MAIN();
