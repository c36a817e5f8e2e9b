// The editing questions and helpers over a definition document.
#include "editor/documents/editing_support.h"

#include "editor/documents/numeric_text.h"
#include "platform/base/ascii.h"
#include "platform/com/variant/ole_date.h"

#include <cmath>
#include <limits>

namespace qm::editor {

namespace {

// Folds only A to Z and works byte by byte, so the result does not depend on the locale and the
// bytes of a multi-byte UTF-8 character pass through unchanged. Two names differing only in the
// case of an accented letter therefore stay different.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

// The entries of this list and of kBuiltInTypes must be written in lower case: the lookups lower
// only the caller's name and then compare exactly, so an entry with a capital would never match.
constexpr std::string_view kVersionProperties[] = {"majorver", "minorver",    "minorverlet",
                                                   "version",  "fullversion", "versionpos"};
// The built-in types of a definition document: the ten the editor's documents name, the array type of
// the filter rows, and the system types every document of this engine holds.
constexpr std::string_view kBuiltInTypes[] = {
    "integer",       "string",    "boolean",     "single",         "double",     "datetime", "filters",
    "filtersarray",  "method",    "internals",   "filtersrows",    "longstring", "file",     "pathtoproperty",
    "anytype",       "currency",  "variant",     "oletype",        "oleobject",  "database", "rsopenmodeenum",
    "rsopenoptions", "recordset", "arraymember", "recordsetmember"};

// 1 January 1970 00:00 and 1 January 3000 00:00 as date serials.
constexpr double kFirstDate = 25569;
constexpr double kLastDate = 401769;

}  // namespace

bool isVersionProperty(std::string_view name) {
  const std::string lower = Lower(name);
  for (std::string_view version : kVersionProperties)
    if (lower == version) return true;
  return false;
}

bool isSystemProperty(std::string_view name) {
  if (isVersionProperty(name)) return true;
  return name.size() >= 3 && Lower(name.substr(0, 3)) == "i__";
}

bool isValidPropertyName(std::string_view name) {
  // This test comes first because name[0] is read next. After it, "a_1" passes, while "_a" and
  // "1a" fail on their first character.
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

std::string quotedInMessage(std::string_view text) {
  constexpr std::size_t kWhole = 60, kSide = 28;
  // Sizes here are in bytes, so a text with multi-byte characters reaches the limit with fewer
  // than 60 characters.
  if (text.size() <= kWhole) return std::string(text);
  // Cut between characters, never inside one's UTF-8 bytes.
  const auto isTail = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // The head moves back and the tail below moves forward when a cut falls on a UTF-8 continuation
  // byte (10xxxxxx), so each side can only shrink. A 61-byte ASCII text gives 28 + 3 + 28 = 59
  // bytes, which is also the longest shortened result.
  std::size_t head = kSide;
  while (head > 0 && isTail(head)) --head;
  std::size_t tail = text.size() - kSide;
  while (tail < text.size() && isTail(tail)) ++tail;
  return std::string(text.substr(0, head)) + "..." + std::string(text.substr(tail));
}

// Compares the type name without regard to case and answers from the first branch that matches. A
// type with no branch here reaches the final false, so it accepts nothing but the empty value.
bool isValidValueForType(std::string_view value, std::string_view typeName) {
  if (value.empty()) return true;
  const std::string type = Lower(typeName);
  if (type == "string") return true;
  if (type == "boolean") {
    const std::string lower = Lower(value);
    return lower == "true" || lower == "false";
  }
  // The numbers as the engine stores them: a 32-bit whole number, a single- or double-precision one.
  if (type == "integer") {
    // The floor comparison refuses fractions and the two limits refuse what 32 bits cannot hold:
    // 2147483647 passes, 2147483648 and 1.5 do not. The parsed number is a double, which holds
    // every 32-bit whole number exactly, so the comparisons lose nothing.
    const std::optional<double> number = NumberFromText(value);
    return number && std::floor(*number) == *number && *number >= std::numeric_limits<std::int32_t>::min() &&
           *number <= std::numeric_limits<std::int32_t>::max();
  }
  if (type == "single") {
    const std::optional<double> number = NumberFromText(value);
    // The range is tested on the double, before any narrowing: 1e39 is a finite double but lies
    // above the largest float (about 3.4e38), so it is refused here and accepted as "double".
    return number && std::isfinite(*number) && std::fabs(*number) <= std::numeric_limits<float>::max();
  }
  if (type == "double") {
    const std::optional<double> number = NumberFromText(value);
    return number && std::isfinite(*number);
  }
  if (type == "datetime") {
    const std::optional<DATE> date = com::ParseOleDate(value);
    // Both ends are included, but the last one only at midnight: serial 401769 passes and
    // 401769.5, noon of the same day, does not.
    return date && *date >= kFirstDate && *date <= kLastDate;
  }
  return false;
}

// Works by exclusion: whatever is not in kBuiltInTypes counts as the document's own type, so a new
// system type must be added to that list, or descriptionExists and setPropertyOnAllTypes will
// treat it as a template.
bool isUserType(std::string_view typeName) {
  const std::string lower = Lower(typeName);
  for (std::string_view builtIn : kBuiltInTypes)
    if (lower == builtIn) return false;
  return true;
}

FilterTypeName filterTypeName(std::int32_t code) {
  switch (code) {
    case 0:
      return {"UA", "Browser user agent"};
    case 1:
      return {"Cookie", "Cookie value"};
    case 2:
      return {"ENV", "Server environment variable"};
    case 3:
      return {"Cert", "Client certificate"};
    default:
      return {};
  }
}

// A path ending in "/" gives an empty name, and a backslash is an ordinary character: "a/b.txt"
// gives "b.txt".
std::string fileNameFromPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The walk begins at the type's base, so a type is not its own descendant, and DefaultBrowser, the
// root, descends from nothing. Names are compared exactly here, case included.
bool inheritsFrom(std::string_view ancestor, std::string_view typeName, const DefinitionDocument& document) {
  if (typeName == "DefaultBrowser") return false;
  DocumentType base = document.Type(typeName).BaseType();
  for (;;) {
    const std::string name = base.Name();
    // The ancestor is tested before the stop at the root; in the other order, asking for descent
    // from DefaultBrowser would answer false for every type.
    if (name == ancestor) return true;
    if (name == "DefaultBrowser") return false;
    base = base.BaseType();
  }
}

bool descriptionExists(std::string_view description, const DefinitionDocument& document) {
  for (const std::string& name : document.TypeNames()) {
    if (!isUserType(name)) continue;
    const DocumentType type = document.Type(name);
    if (type.TemplateKind() == -1) continue;
    if (EqualsNoCase(type.Description(), description)) return true;
  }
  return false;
}

void setPropertyOnAllTypes(std::string_view templateName, std::string_view property, std::string_view defaultValue,
                           std::string_view initialValue, const DefinitionDocument& document) {
  for (const std::string& name : document.TypeNames()) {
    if (!isUserType(name)) continue;
    // The template is matched by name as well because inheritsFrom does not count a type as its
    // own descendant. With A the base of B and C unrelated, setting on A gives A and B the initial
    // value and C the default.
    const bool initial = name == templateName || inheritsFrom(templateName, name, document);
    const std::string_view value = initial ? initialValue : defaultValue;
    document.Type(name).SetParamDefValue(property, com::Variant(std::string(value)));
  }
}

}  // namespace qm::editor
