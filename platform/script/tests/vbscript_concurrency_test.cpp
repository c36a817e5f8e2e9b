// Script engines run pages concurrently: separate VBScript engines on separate threads share
// nothing (built and run under ThreadSanitizer too).
#include "platform/script/script_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"

namespace {

using qm::script::RunResult;
using qm::script::ScriptError;

// Separate engines on separate threads share nothing.
TEST(VBScriptEngine, EnginesRunOnSeparateThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      auto engine = qm::script::createVBScriptEngine();
      std::string code = "s = 0\nFor i = 1 To 2000\ns = s + i Mod 7\nNext\nr = s & \"-\" & " + std::to_string(t);
      ScriptError error;
      if (engine->run(code, "thread", &error) != RunResult::Completed) return;
      qm::com::Variant r;
      engine->getGlobal("r", r.Get());
      (void)r.ToUtf8(&results[t]);
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], "6000-" + std::to_string(t));
}

}  // namespace
