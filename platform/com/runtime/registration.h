// Writing and removing the registry keys of an in-process class under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                 (default) description
//     InprocServer32              (default) library path, ThreadingModel
//     ProgID, VersionIndependentProgID, TypeLib, and any extra subkeys
//   <ProgID>                      (default) description; CLSID (default) {clsid}
//   <VersionIndependentProgID>    (default) description; CLSID; CurVer (default) <ProgID>
// Uses the registry layer; the CLSID key itself is never removed.
#pragma once

#include "platform/com/runtime/class_factory.h"

#include <string>

namespace qm::com {

// `%MODULE%` in any text of info is replaced by libraryPath.
[[nodiscard]] HRESULT RegisterInprocClass(const ClassRegistrationInfo& info, const std::string& libraryPath);
// Removes CLSID\{clsid} whole and both ProgID keys when they point at this class.
[[nodiscard]] HRESULT UnregisterInprocClass(const ClassRegistrationInfo& info);

}  // namespace qm::com
