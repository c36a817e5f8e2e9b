// The same program in VBScript and in JScript: a loop with arithmetic, text building and calls of
// a script function, run in a fresh engine each time (as a page does). Compare the two figures of
// one run.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"

namespace {

constexpr const char* kVBScript = R"(
Function NextValue(x, i)
  NextValue = (x * 3 + i) Mod 1000
End Function
s = ""
x = 1
For i = 1 To 20000
  x = NextValue(x, i)
  If i Mod 100 = 0 Then s = s & Left(CStr(x), 2)
Next
r = Len(s) + x
)";

constexpr const char* kJScript = R"(
function step(x, i) { return (x * 3 + i) % 1000; }
var s = '';
var x = 1;
for (var i = 1; i <= 20000; i++) {
  x = step(x, i);
  if (i % 100 == 0) s = s + String(x).substring(0, 2);
}
var r = s.length + x;
)";

void run(benchmark::State& state, bool vb) {
  for (auto _ : state) {
    auto engine = vb ? qm::script::createVBScriptEngine() : qm::script::createJScriptEngine();
    qm::script::ScriptError error;
    if (engine->run(vb ? kVBScript : kJScript, "bench", &error) != qm::script::RunResult::Completed) {
      state.SkipWithError(error.message.c_str());
      return;
    }
    qm::com::Variant r;
    engine->getGlobal("r", r.Get());
    benchmark::DoNotOptimize(r);
  }
}

void BM_VBScriptProgram(benchmark::State& state) {
  run(state, true);
}
void BM_JScriptProgram(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_VBScriptProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JScriptProgram)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
