// Fuzzes the VBScript parser and interpreter with outside text: any input compiles or is refused
// with a compile error, and runs within a small memory budget and a time limit (so loops without
// end and huge values stop) without crashing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/script/script_engine.h"

// A script can make a dictionary hold itself (`d.Add k, d`), or two hold each other: reference
// counting never frees such a cycle, as in the classic runtime, so the leak checker is told to pass
// over dictionaries. The engine breaks the cycles of its own class objects when it goes; those are
// still checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:qm::script::createDictionary\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::script::VBScriptOptions options;
  options.memoryLimit = 1u << 20;
  auto engine = qm::script::createVBScriptEngine(options);
  engine->setTimeBudget([] { return std::chrono::milliseconds(100); });
  qm::script::ScriptError error;
  (void)engine->run(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", &error);
  return 0;
}
