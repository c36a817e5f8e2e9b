// The resource library editors' model: a library's resource libraries (one locale library per
// language, and common libraries with small ids) and the resource ids a library offers, read from and
// written to the engine. The dialogs lie in objdb/views/windows/resource_dialogs.h.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::views {

// The kinds of resources OfferedIds lists.
inline constexpr DWORD kStringResources = 6;
inline constexpr DWORD kBitmapResources = 2;

// A library name as the engine hands it (task-allocated UTF-16, freed here), in UTF-8.
std::string TakeLibraryName(LPOLESTR text);
// The id of the common library of that name, or nothing.
std::optional<DWORD> CommonIdOf(IFResourceDlls* dlls, const std::string& name);
// Library names and languages sort by text without regard to case.
bool LessNoCaseName(const std::string& a, const std::string& b);

// The common library names, in the list's order.
std::vector<std::string> CommonDllNames(IFResourceDlls* dlls);
// One entry of the language list: "%s - %s" with the language's library, else the language alone.
struct LocaleEntry {
  std::string text;
  WORD langId = 0;
};
// The entries of the 60 languages, sorted by text without regard to case.
std::vector<LocaleEntry> LocaleEntries(IFResourceDlls* dlls);
// A library name as typed: nothing for an empty text or one of blanks only.
std::optional<std::string> LibraryName(const std::string& text);
// The resource id of the text (its leading digits; 0 without any), or nothing above 65535.
std::optional<WORD> ResourceIdOf(const std::string& text);
// One id a resource library offers, with what it names (a string's text; empty for a bitmap).
struct OfferedId {
  WORD id = 0;
  std::string text;
};
// The ids of the resources of `resourceType` (6 strings, 2 bitmaps) that library `libraryId` (0: the
// locale library) holds; none when it cannot be read.
std::vector<OfferedId> OfferedIds(IFResourceDlls* dlls, DWORD libraryId, DWORD resourceType);
// The library's resource list object: from the type that declares the property, up the roots of
// the same document.
com::ComPtr<IFResourceDlls> ResourceDllsOf(IFPropertyDesc* property);

}  // namespace qm::objdb::views
