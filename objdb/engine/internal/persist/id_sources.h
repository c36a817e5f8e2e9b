// Where the engine takes the values that make saved files differ from run to run: new GUIDs (a
// document's own GUID, long-string terminators) and the millisecond tick count (the names of a new
// document's instance-data and externs storages). Both can be replaced, so that a tool or a test
// writes the same bytes twice.
#pragma once

#include "platform/com/core/guid.h"

#include <functional>

namespace qm::objdb::engine {

using GuidSource = std::function<GUID()>;
using TickSource = std::function<DWORD()>;

// A new GUID: from the installed source, else random (libuuid).
GUID NewEngineGuid();
// Milliseconds of a monotonic clock, cut to 32 bits: from the installed source, else the system's.
DWORD EngineTickCount();

// Install a source; an empty function restores the default. Each returns the previous one.
GuidSource SetGuidSource(GuidSource source);
TickSource SetTickSource(TickSource source);

// A source counting up from `first`: {first, 0, 0, {0...}} then first + 1 and so on.
GuidSource CountingGuidSource(DWORD first);

}  // namespace qm::objdb::engine
