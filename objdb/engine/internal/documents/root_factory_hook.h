// What the class factory needs from the root document: a new, initialised root answering `iid`.
// The root's own file defines these; until it is linked in, weak defaults in the class factory
// answer CLASS_E_CLASSNOTAVAILABLE so that every other kind is still served.
#pragma once

#include "platform/com/core/unknown.h"

namespace qm::objdb::engine {

// CLSID_UserRootObjType (kind 9, and kind 100 before its file is loaded). A non-null outer object
// is refused by the caller before this is reached.
[[nodiscard]] __attribute__((visibility("default"))) HRESULT CreateRootObject(IUnknown* outer, REFIID iid, void** out);
// The library root (kind 21).
[[nodiscard]] __attribute__((visibility("default"))) HRESULT CreateLibraryRootObject(IUnknown* outer, REFIID iid,
                                                                                     void** out);

}  // namespace qm::objdb::engine
