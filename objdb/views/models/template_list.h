// The registered type and method templates that the Types and Methods pages offer: one subkey per
// template under HKLM "SOFTWARE\Tessomar\Tessomar Quillory\Types" (kind 0) or "...\Methods" (any other
// kind), named with the template's display name and holding its class id in the string value
// "CLASSID".
#pragma once

#include "objdb/interfaces.h"

#include <string>
#include <vector>

namespace qm::objdb::views {

inline constexpr const char* kTypeTemplatesKey = "SOFTWARE\\Tessomar\\Tessomar Quillory\\Types";
inline constexpr const char* kMethodTemplatesKey = "SOFTWARE\\Tessomar\\Tessomar Quillory\\Methods";
inline constexpr std::size_t kTemplateNameMax = 255;

struct OvTemplateEntry {
  std::string name;  // the display name, at most 255 characters
  CLSID classId{};
};

struct OvTemplateList {
  std::vector<OvTemplateEntry> entries;  // the valid entries; empty until a load completes
  LONG kind = 0;                         // 0: type templates; any other value: method templates
};

// An empty list of the kind.
void InitTemplateList(OvTemplateList* list, LONG kind);
// Reads the key of the list's kind, in the store's order. TRUE when every subkey was read. A missing
// key, or one subkey without a valid "CLASSID" (the registry text form in braces), fails the load and
// leaves the list as it was (empty after InitTemplateList).
BOOL LoadTemplateList(OvTemplateList* list);
void FreeTemplateList(OvTemplateList* list);

// A new type of the template's class, added under `name` to the palette of `owner`. Only classes of
// the engine's in-process class table are made; any other class id (the store may name anything)
// answers REGDB_E_CLASSNOTREG and loads nothing.
[[nodiscard]] HRESULT CreateTemplateType(const OvTemplateEntry& entry, const char* name, IFType* owner,
                                         IFTypeDescRecord** out);

}  // namespace qm::objdb::views
