// A big generated page: ~10 MB of mixed statements (assignments, If/End If, procedure calls,
// For loops, built-in calls) in VBScript and its twin in JScript on Duktape. Each iteration
// compiles the text, then runs it in a fresh engine, as a page does. Reported beside the time:
//   compile_s, run_s      the two halves of the time
//   compiled_x            the bytes the compiled form holds (malloc's count, while it is held)
//                         per byte of source; for JScript only the bytecode kept less what
//                         Duktape gave back while compiling (its heap is counted in peak_x)
//   peak_x                the process's peak RSS during compile and run, above its RSS before,
//                         per byte of source
// QM_BIG_PAGE_BYTES sets the source's size (default 10 MB); QM_BIG_PAGE_SHORT=1 makes it of
// short assignments only (~10 bytes a statement). Run with --benchmark_filter to time
// one language per process; the peak is reset before each iteration (/proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/script/script_engine.h"

namespace {

// Few enough names that Duktape finds each one among the constants it already has (it looks
// back over the last 256), as a page reusing its variables does.
constexpr int kNames = 100;
constexpr long kPart = 1000;

// QM_BIG_PAGE_SHORT=1: blocks of short assignments only, instead of the mixed block.
bool shortStatements() {
  const char* env = std::getenv("QM_BIG_PAGE_SHORT");
  return env && *env == '1';
}

std::size_t targetBytes() {
  const char* env = std::getenv("QM_BIG_PAGE_BYTES");
  return env ? std::strtoull(env, nullptr, 10) : 10u << 20;
}

// The same program in both languages, block by block: `blocks` blocks, or (with -1) as many as
// make `bytes`; `blocks` then tells how many. `statements` counts what the blocks hold.
std::string makePage(bool vb, std::size_t bytes, long* blocks, long* statements) {
  std::string s;
  s.reserve(bytes + 4096);
  long count = 0;
  if (vb) {
    s += "Function Add3(a, b)\n  Add3 = a + b + 3\nEnd Function\n";
    s += "t = 0\ns = \"\"\ni = 0\nn = 0\nx = 0\ny = 0\nz = 0\n";
  } else {
    s += "function Add3(a, b) {\n  return a + b + 3;\n}\n";
    s += "var t = 0;\nvar s = \"\";\nvar i, n = 0, x = 0, y = 0, z = 0;\n";
  }
  for (int k = 0; k < kNames; ++k) {
    s += vb ? "v" + std::to_string(k) + " = 0\n" : "var v" + std::to_string(k) + " = 0;\n";
    s += vb ? "w" + std::to_string(k) + " = 0\n" : "var w" + std::to_string(k) + " = 0;\n";
    count += 2;
  }
  // Duktape compiles one function of 10 MB only so far ("register limit"), so the blocks come
  // in procedures of kPart blocks each, called as soon as they are declared; they work on the
  // global variables.
  long k = 0;
  for (; *blocks < 0 ? s.size() < bytes : k < *blocks; ++k) {
    const std::string part = "Part" + std::to_string(k / kPart);
    if (k % kPart == 0) s += vb ? "Sub " + part + "()\n" : "function " + part + "() {\n";
    const std::string v = "v" + std::to_string(k % kNames);
    const std::string u = "v" + std::to_string((k + 7) % kNames);
    const std::string w = "w" + std::to_string(k % kNames);
    const std::string n = std::to_string(k % 97);
    if (shortStatements()) {
      // Only short assignments: ~10 bytes a statement.
      const char* end = vb ? "\n" : ";\n";
      s += v + " = " + u + " + " + n + end + "x = " + v + end + "y = x * 2" + end + "z = y" + end;
      count += 4;
    } else if (vb) {
      s += v + " = " + u + " + " + n + "\n";
      s += "If " + v + " > 100 Then\n" + v + " = " + v + " - 90\nEnd If\n";
      s += w + " = Add3(" + v + ", " + n + ")\n";
      s += "For i = 1 To 2\nt = t + i\nNext\n";
      s += "s = Left(s & \"x\", 9)\n";
      s += "n = n + 1\nx = " + v + "\ny = x * 2\nz = y\n";
    } else {
      s += v + " = " + u + " + " + n + ";\n";
      s += "if (" + v + " > 100) {\n" + v + " = " + v + " - 90;\n}\n";
      s += w + " = Add3(" + v + ", " + n + ");\n";
      s += "for (i = 1; i <= 2; i++) {\nt = t + i;\n}\n";
      s += "s = (s + \"x\").substring(0, 9);\n";
      s += "n = n + 1;\nx = " + v + ";\ny = x * 2;\nz = y;\n";
    }
    if (!shortStatements()) count += 11;  // assignment, If and body, call, For and body, text, four more
    if (k % kPart == kPart - 1) s += vb ? "End Sub\n" + part + "\n" : "}\n" + part + "();\n";
  }
  if (k % kPart != 0) {
    const std::string part = "Part" + std::to_string(k / kPart);
    s += vb ? "End Sub\n" + part + "\n" : "}\n" + part + "();\n";
  }
  *blocks = k;
  s += vb ? "r = t + n + z + Len(s)\n" : "var r = t + n + z + s.length;\n";
  *statements = count + 1;
  return s;
}

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return 0;
}

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void run(benchmark::State& state, bool vb) {
  long blocks = -1, statements = 0;
  makePage(true, targetBytes(), &blocks, &statements);  // the VBScript page sets the size
  const std::string page = makePage(vb, 0, &blocks, &statements);
  long lines = 0;
  for (char c : page) lines += c == '\n';
  double compileTotal = 0, runTotal = 0, compiledX = 0, peakX = 0;
  for (auto _ : state) {
    malloc_trim(0);
    resetPeak();
    const long rssBefore = statusKb("VmRSS");
    const std::size_t heldBefore = mallinfo2().uordblks;
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<qm::script::ScriptEngine> engine;
    if (vb) {
      qm::script::VBScriptOptions options;
      options.memoryLimit = 1u << 30;
      engine = qm::script::createVBScriptEngine(options);
    } else {
      qm::script::JScriptOptions options;
      options.memoryLimit = 2u << 30;
      engine = qm::script::createJScriptEngine(options);
    }
    qm::script::ScriptError error;
    auto compiled = engine->compile(page, "big", &error);
    auto t1 = std::chrono::steady_clock::now();
    if (!compiled) {
      state.SkipWithError(("compile: " + error.message + " line " + std::to_string(error.line)).c_str());
      return;
    }
    const std::size_t heldCompiled = mallinfo2().uordblks;
    if (engine->runCompiled(*compiled, &error) != qm::script::RunResult::Completed) {
      state.SkipWithError(("run: " + error.message + " line " + std::to_string(error.line)).c_str());
      return;
    }
    auto t2 = std::chrono::steady_clock::now();
    qm::com::Variant r;
    engine->getGlobal("r", r.Get());
    benchmark::DoNotOptimize(r);
    compileTotal += seconds(t1 - t0);
    runTotal += seconds(t2 - t1);
    // The compiled form, less the text it keeps (both languages keep one copy of the source).
    compiledX += (static_cast<double>(heldCompiled) - static_cast<double>(heldBefore) - page.size()) /
                 static_cast<double>(page.size());
    peakX += (statusKb("VmHWM") - rssBefore) * 1024.0 / static_cast<double>(page.size());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["source_MB"] = static_cast<double>(page.size()) / 1e6;
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["compile_s"] = compileTotal / n;
  state.counters["run_s"] = runTotal / n;
  state.counters["compiled_x"] = compiledX / n;
  state.counters["peak_x"] = peakX / n;
}

void BM_VBScriptBigPage(benchmark::State& state) {
  run(state, true);
}
void BM_JScriptBigPage(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_VBScriptBigPage)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JScriptBigPage)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
