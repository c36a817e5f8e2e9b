// Text conversions of the value kinds, 1,000,000 values per iteration: Double values to text and
// back through the Double kind's ValueToString and StringToValue, beside std::to_chars and
// std::from_chars on the same values; dates the same way through the DateTime kind, beside
// std::to_chars/std::from_chars of the same doubles (the floor a date text could reach). Compare the
// kind's time with its neighbour's in the same run.
#include "objdb/engine/internal/kinds/kinds_simple.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;

constexpr int kCount = 1'000'000;

std::vector<double> Doubles() {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> spread(-1e6, 1e6);
  std::vector<double> values(kCount);
  for (double& v : values) v = spread(random);
  return values;
}

std::vector<double> Dates() {
  std::mt19937_64 random(7);
  // Whole seconds between 1950 and 2050.
  std::uniform_int_distribution<long> seconds(18264L * 86400, 54789L * 86400);
  std::vector<double> values(kCount);
  for (double& v : values) v = static_cast<double>(seconds(random)) / 86400.0;
  return values;
}

template <class Kind>
void ThroughKind(benchmark::State& state, const std::vector<double>& values) {
  qm::com::ComPtr<Kind> type(new Kind(nullptr));
  type->Init();
  double block = 0;
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(&block), -1, 0, 0};
  std::string text;
  double sum = 0;
  for (auto _ : state) {
    for (double v : values) {
      block = v;
      type->ValueToString(nullptr, &item, &text, 0);
      type->StringToValue(nullptr, &item, text.c_str(), FALSE, 0);
      sum += block;
    }
  }
  benchmark::DoNotOptimize(sum);
  type->Close();
  state.SetItemsProcessed(state.iterations() * static_cast<long>(values.size()));
}

void ThroughCharconv(benchmark::State& state, const std::vector<double>& values) {
  char buffer[64];
  double sum = 0;
  for (auto _ : state) {
    for (double v : values) {
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, v);
      double back = 0;
      std::from_chars(buffer, written.ptr, back);
      sum += back;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(values.size()));
}

void BM_DoubleKind(benchmark::State& state) {
  static const std::vector<double> values = Doubles();
  ThroughKind<FDoubleType>(state, values);
}
void BM_DoubleCharconv(benchmark::State& state) {
  static const std::vector<double> values = Doubles();
  ThroughCharconv(state, values);
}
void BM_DateKind(benchmark::State& state) {
  static const std::vector<double> values = Dates();
  ThroughKind<FDateTimeType>(state, values);
}
void BM_DateCharconv(benchmark::State& state) {
  static const std::vector<double> values = Dates();
  ThroughCharconv(state, values);
}

BENCHMARK(BM_DoubleKind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleCharconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateKind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateCharconv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
