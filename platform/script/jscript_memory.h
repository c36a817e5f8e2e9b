// What a JScript engine's heap holds, for hosts that run engines inside each other's runs and keep
// one memory limit for all of them.
#pragma once

#include "platform/script/script_engine.h"

#include <cstddef>

namespace qm::script {

// The bytes the heap of `engine` holds now: for engines that share their thread's heap, every
// engine's values on it. 0 for an engine that is not a JScript engine.
std::size_t jscriptHeapBytes(const ScriptEngine& engine);

// While it lives, `bytes` that the runs around the next runs of `engine` hold off its heap (the
// calls of another language it is nested in) count against the heap's limit. Nothing for an engine
// that is not a JScript engine.
class JScriptBytesHeldOutside {
 public:
  JScriptBytesHeldOutside(ScriptEngine& engine, std::size_t bytes);
  ~JScriptBytesHeldOutside();
  JScriptBytesHeldOutside(const JScriptBytesHeldOutside&) = delete;
  JScriptBytesHeldOutside& operator=(const JScriptBytesHeldOutside&) = delete;

 private:
  ScriptEngine& engine_;
  std::size_t outer_ = 0;
};

}  // namespace qm::script
