// The engine's name rule for types, properties and folders, the names the engine keeps for its own
// storage elements, and the case rule by which names compare. Reporting a refusal is the caller's
// business: the rule only says why.
#pragma once

#include "platform/base/wintypes.h"

#include <string>
#include <string_view>

namespace qm::objdb::engine {

inline constexpr std::size_t kMaxNameLength = 31;  // characters; the stored field holds 32 with the terminator

// True when the name is 1 to 31 characters, a letter first, then letters, digits and "_", and not a
// word that ends or hides a text block ("begin" and "end" in any letter case, "ASSERT"). The reason
// for a refusal, one message line, goes to `reason` when given.
bool IsValidName(const char* name, std::string* reason = nullptr);

// The names of the engine's own storage elements ("Root", "Types", "TypeDescriptors", any case),
// which a type may not take.
bool IsReservedTypeName(std::string_view name);

// Names compare without regard to case by ASCII rules.
bool NamesEqual(std::string_view a, std::string_view b);
int CompareNames(std::string_view a, std::string_view b);

// Copies at most 31 characters of the name into a 32-byte field.
void CopyName(char (&field)[32], const char* name);

}  // namespace qm::objdb::engine
