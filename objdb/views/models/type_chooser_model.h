// The type chooser's model: the Library entries (the start type's library document and every library
// attached to it, directly or through others) and the Type entries the chosen library entry offers,
// each list sorted by text without regard to case. The chooser window lies in
// objdb/views/windows/type_chooser.h.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

#include <string>
#include <vector>

namespace qm::objdb::views {

inline constexpr DWORD kChooseEveryType = 0x10000000;
inline constexpr DWORD kChooseObjectTypes = 0x1;

struct LibraryEntry {
  std::string text;
  IFType* type = nullptr;  // the library's root type, or the start type for its own library (borrowed)
};

struct TypeEntry {
  std::string text;
  IFTypeDescRecord* record = nullptr;  // borrowed: the palette keeps it
};

// The topmost object of the type's own library document (same document id up the GetRoot chain).
com::ComPtr<IFType> FindLibraryRoot(IFType* type);

// The Library entries for the start type, sorted: every attached library once by name (the walk
// visits each library once, so a cycle of attachments ends), then the start type's own library.
// `selected` receives the index of the start type's own entry.
std::vector<LibraryEntry> CollectLibraries(IFType* start, std::size_t* selected);

// The Type entries that the library entry offers, sorted: the entry type's own palette and those of
// the objects above it up to its library's root (below the root as "%s ( %s )" with the owner's path),
// without the entry type itself, methods, types the filter leaves out and, with skipVirtual, Virtual
// types. Without a selection, the first "Integer" becomes it. `selected` receives the index of the
// selection's entry, or -1.
std::vector<TypeEntry> CollectLibraryTypes(IFType* entryType, DWORD filter, bool skipVirtual,
                                           IFTypeDescRecord** selection, int* selected);

}  // namespace qm::objdb::views
