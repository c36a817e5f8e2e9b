// What a JScript engine's heap holds, for hosts that run engines inside each other's runs and keep
// one memory limit for all of them.
#pragma once

#include "platform/script/script_engine.h"

#include <cstddef>

namespace qm::script {

// The bytes the heap of `engine` holds now: for engines that share their thread's heap, every
// engine's values on it. 0 for an engine that is not a JScript engine.
std::size_t jscriptHeapBytes(const ScriptEngine& engine);

}  // namespace qm::script
