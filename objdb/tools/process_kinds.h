// The engine's classes made available inside one process without a registered server: class
// objects for the document root and the type kinds the engine builds, and the ProgID keys that
// name them. For the document tool and its tests; an installed engine is registered instead.
#pragma once

#include "platform/com/core/unknown.h"

namespace qm::objdb::tools {

// Registers the class objects (once per process) and writes each kind's ProgID key (the CLSID
// value under the ProgID in the classes root) where it is missing, at every call, so that a registry
// store set up after the first call gets the keys too. S_OK, or the first failure.
[[nodiscard]] HRESULT RegisterProcessKinds();

}  // namespace qm::objdb::tools
