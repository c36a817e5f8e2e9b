// Fuzzes the VBScript parser and interpreter with outside text: any input compiles or is refused
// with a compile error, and runs within a small memory budget and a time limit (so loops without
// end and huge values stop) without crashing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/script/script_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::script::VBScriptOptions options;
  options.memoryLimit = 1u << 20;
  auto engine = qm::script::createVBScriptEngine(options);
  engine->setTimeBudget([] { return std::chrono::milliseconds(100); });
  qm::script::ScriptError error;
  (void)engine->run(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", &error);
  return 0;
}
