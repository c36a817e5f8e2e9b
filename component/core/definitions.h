// The definitions that one load of the data file produces: the browser templates (dbBrowsers), the
// filters (dbFilters), the property index with the custom declarations, and the file's version block,
// held together as one immutable DefinitionsSnapshot that the component publishes with a shared pointer.
// Also the small text rules that templates and filters share (bracket escapes, flags, numbers).
// Reading the file is definitions_reader.h; matching and filtering belong elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/core/property_records.h"

namespace qm::component::core {

// Limits of the data file's texts. Longer texts are cut (values) or refused (names, conditions) by the
// reader, which reports them.
inline constexpr std::size_t kMaxMatchStringLength = 75;  // cut, before the escape conversion
inline constexpr std::size_t kMaxConditionLength = 83;    // after the escape conversion
inline constexpr std::size_t kMaxTagLength = 99;
inline constexpr std::size_t kMaxValueLength = 99;          // values, version and date
inline constexpr std::size_t kMaxDeclaredNameLength = 199;  // custom property names
inline constexpr std::size_t kMaxTemplateNameLength = 200;

// One browser template: its values and its match string (lower case, escaped brackets converted).
struct dbBrowsers {
  std::string MatchString;
  CPropvalues Values;  // InternalName holds the template's name
};

enum FilterType : std::int16_t {
  kFilterUserAgent = 0,  // "UA"
  kFilterCookie = 1,     // "Cookie"
  kFilterEnv = 2,        // "ENV"
  kFilterCert = 3,       // "Cert"
};

// One filter: when its condition matches the request item it reads, it sets a property's value.
struct dbFilters {
  std::int16_t Type = kFilterUserAgent;
  std::string DataField;        // the request item the filter reads, as written
  std::string ValueToSet;       // as written
  std::string Condition;        // lower case, escaped brackets converted
  std::int32_t PropertyId = 0;  // 0 when the name is not a known property
  std::int32_t Priority = 0;    // higher applies first
};

struct DefinitionsSnapshot {
  PropertyRegistry Properties;                          // the built-ins, then the custom declarations (ids 600 up)
  std::vector<dbBrowsers> BrowserList;                  // longest match string first; equal lengths in file order
  std::vector<dbFilters> UaFilters;                     // type "UA", highest priority first, equal ones in file order
  std::vector<dbFilters> OtherFilters;                  // the other types, likewise
  std::vector<std::int32_t> RequestFilteredProperties;  // sorted: ids some non-UA filter sets
  // Absent when the file carries no version or date line; the previous load's text then stays.
  std::optional<std::string> BddVersion;
  std::optional<std::string> BddDate;

  bool isRequestFiltered(std::int32_t id) const;
};

// Appends the filter to UaFilters (type 0) or OtherFilters (any other), and marks its property as
// request-filtered when its type is not 0.
void AddToFilterList(DefinitionsSnapshot& definitions, dbFilters filter);
void MarkRequestFiltered(DefinitionsSnapshot& definitions, std::int32_t propertyId);
// Longest match string first; templates whose match strings are equally long keep their file order.
void SortBrowserList(std::vector<dbBrowsers>& browsers);
// Highest priority first; equal priorities keep their file order.
void SortFilterLists(DefinitionsSnapshot& definitions);

// "\[" becomes "~" and "\]" the grave accent; a backslash before any other character is kept. No length
// limit: callers cut or refuse.
std::string ConvertBracketEscapes(std::string_view text);
// -1 (true) for "T" or "t", 0 otherwise.
std::int32_t TextToFlag(char first);
// The one entity the editor's export writes into template values: "&amp;" back to "&" (single pass, so
// "&amp;amp;" gives "&amp;").
std::string decodeTemplateValue(std::string_view value);
// A decimal integer as the data file writes it: leading blanks and a sign allowed, reading stops at the
// first other character, 0 without digits; values beyond 32 bits saturate.
std::int32_t readDecimalInteger(std::string_view text);
// A decimal floating-point number (point, fraction and exponent allowed), 0 when there is none.
double readDecimalDouble(std::string_view text);
// Sets a built-in property's field from a text as the data file and the filters write values: integers
// by readDecimalInteger, doubles by readDecimalDouble, flags by TextToFlag, a character as the first one,
// texts whole. Returns false, changing nothing, for an id without a field.
bool setFieldFromText(CPropvalues& record, std::int32_t id, std::string_view text);
// The field's value as text (integers and doubles in decimal, flags as "True" or "False"); empty for an id
// without a field.
std::string fieldValueText(const CPropvalues& record, std::int32_t id);
// The filter type of a type word, compared exactly ("UA", "Cookie", "ENV", "Cert"); -1 for any other.
int filterTypeOf(std::string_view word);

}  // namespace qm::component::core
