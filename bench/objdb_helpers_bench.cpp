// .dtx line reading through ovReadLineNoBlanks beside std::getline over the same 20 MB, and the
// cost of pushing, copying and clearing a ten-item path-item stack (with the allocations counted).
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace qm::objdb::testing;
using namespace qm::ovobj;

// About 20 MB of nested Begin/End blocks with property lines, as a saved document looks.
const std::string& DtxText() {
  static const std::string text = [] {
    std::string out;
    out.reserve(21 << 20);
    for (int n = 0; out.size() < (20u << 20); ++n) {
      out += "Begin Type Browser" + std::to_string(n) + "\r\n";
      out += "\tFlags=Public,Inline,System\r\n\tBase=DefaultBrowser\r\n";
      out += "\tBegin Property majorver\r\n\t\tType=Integer\r\n\t\tValue=" + std::to_string(n % 97) + "\r\n";
      out += "\t\tDescription=The major version of the browser, as the user agent gives it\r\n\tEnd\r\n";
      out += "End\r\n";
    }
    return out;
  }();
  return text;
}

void BM_ReadLineNoBlanks(benchmark::State& state) {
  MemoryStream stream(DtxText());
  std::string line;
  for (auto _ : state) {
    stream.position = 0;
    std::size_t lines = 0;
    for (ovReadLineNoBlanks(&stream, &line); !line.empty(); ovReadLineNoBlanks(&stream, &line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DtxText().size()));
}
BENCHMARK(BM_ReadLineNoBlanks)->Unit(benchmark::kMillisecond);

void BM_StdGetline(benchmark::State& state) {
  std::istringstream in(DtxText());
  std::string line;
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    std::size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DtxText().size()));
}
BENCHMARK(BM_StdGetline)->Unit(benchmark::kMillisecond);

// Push ten items onto a stack whose array has grown, copy it, clear the copy, pop the ten.
void BM_StackPushCopyClear(benchmark::State& state) {
  FakeType root{1};
  FakeType type{1};
  FakeRecord record{"Integer", &type};
  FakeProp prop{"P", &record, 0, &root};
  CountingMalloc allocator;
  int64_t allocations = 0;
  int64_t pushes = 0;
  OvStack stack;
  if (FAILED(ovInitStack(&stack, &root, 4, 0))) std::abort();
  stack.allocator->Release();
  stack.allocator = &allocator;
  allocator.AddRef();
  for (auto _ : state) {
    const std::size_t before = allocator.allocations;
    for (int i = 0; i < 10; ++i) {
      OvStackItem item{&prop, OvValue(i), -1, 0, 0};
      if (FAILED(ovPushStack(&stack, &item))) std::abort();
    }
    pushes += 10;
    allocations += int64_t(allocator.allocations - before);
    OvStack copy;
    if (FAILED(ovCopyStack(&stack, &copy))) std::abort();
    ovClearStack(&copy);
    while (stack.count) ovPopStack(&stack, 1);
  }
  ovClearStack(&stack);
  state.counters["allocs/push"] = double(allocations) / double(pushes ? pushes : 1);
}
BENCHMARK(BM_StackPushCopyClear);

}  // namespace

BENCHMARK_MAIN();
