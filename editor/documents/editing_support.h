// The questions every edit of a definition document asks (is this a system property, a valid name, a
// valid value for its type, one of the document's own types; does a template descend from another, does
// a description exist), the filter type words, giving a new property its value on every template, and
// the file name of a path.
#pragma once

#include "editor/documents/definition_document.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::editor {

// The six version properties, compared without regard to case.
bool isVersionProperty(std::string_view name);
// A version property, or a name whose first three characters are "i__" in any case.
bool isSystemProperty(std::string_view name);
// Letters, digits and underscores, a letter first; not empty.
bool isValidPropertyName(std::string_view name);
// The value fits the data type ("String", "Boolean", "Integer", "Single", "Double", "DateTime", any
// case): a 32-bit whole number, a finite number within single or double precision's range; the empty
// value fits every type, and an unknown type takes no other.
bool isValidValueForType(std::string_view value, std::string_view typeName);
// A typed text as a message quotes it: whole up to 60 characters, else its first and last 28 around
// "...", so that a long value neither runs off the message box nor hides which one it was.
std::string quotedInMessage(std::string_view text);
// False for the document's built-in type names (any case): the ten of the editor's documents, the array
// type of the filter rows and the engine's system types; true for every other name.
bool isUserType(std::string_view typeName);

// The data file's word of a filter type code ("UA", "Cookie", "ENV", "Cert") and its display name;
// an empty word and no display name for any other code.
struct FilterTypeName {
  std::string word;
  std::optional<std::string> displayName;
};
FilterTypeName filterTypeName(std::int32_t code);

// The text after the last "/" (the whole text when it has none).
std::string fileNameFromPath(std::string_view path);

// Whether the type descends from the ancestor, walking base types up to DefaultBrowser.
bool inheritsFrom(std::string_view ancestor, std::string_view typeName, const DefinitionDocument& document);
// Whether a live user type (i__type not -1) has the description, compared without regard to case.
bool descriptionExists(std::string_view description, const DefinitionDocument& document);
// Stores the property's value on every user type: the initial value on the template and its
// descendants (every type when the template is DefaultBrowser), the default value on the others.
void setPropertyOnAllTypes(std::string_view templateName, std::string_view property, std::string_view defaultValue,
                           std::string_view initialValue, const DefinitionDocument& document);

}  // namespace qm::editor
