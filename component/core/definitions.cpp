// The definitions snapshot's containers, their sorting, and the text rules of template and filter values
// (see definitions.h).
#include "component/core/definitions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

namespace qm::component::core {

bool DefinitionsSnapshot::isRequestFiltered(std::int32_t id) const {
  return std::binary_search(RequestFilteredProperties.begin(), RequestFilteredProperties.end(), id);
}

void MarkRequestFiltered(DefinitionsSnapshot& definitions, std::int32_t propertyId) {
  auto& ids = definitions.RequestFilteredProperties;
  auto it = std::lower_bound(ids.begin(), ids.end(), propertyId);
  if (it == ids.end() || *it != propertyId) ids.insert(it, propertyId);
}

void AddToFilterList(DefinitionsSnapshot& definitions, dbFilters filter) {
  if (filter.Type == kFilterUserAgent) {
    definitions.UaFilters.push_back(std::move(filter));
  } else {
    MarkRequestFiltered(definitions, filter.PropertyId);
    definitions.OtherFilters.push_back(std::move(filter));
  }
}

void SortBrowserList(std::vector<dbBrowsers>& browsers) {
  std::stable_sort(browsers.begin(), browsers.end(), [](const dbBrowsers& a, const dbBrowsers& b) {
    return a.MatchString.size() > b.MatchString.size();
  });
}

void SortFilterLists(DefinitionsSnapshot& definitions) {
  auto byPriority = [](const dbFilters& a, const dbFilters& b) { return a.Priority > b.Priority; };
  std::stable_sort(definitions.UaFilters.begin(), definitions.UaFilters.end(), byPriority);
  std::stable_sort(definitions.OtherFilters.begin(), definitions.OtherFilters.end(), byPriority);
}

std::string ConvertBracketEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '[' || text[i + 1] == ']')) {
      out.push_back(text[i + 1] == '[' ? '~' : '`');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::int32_t TextToFlag(char first) {
  return (first == 'T' || first == 't') ? kTrueFlag : kFalseFlag;
}

std::string decodeTemplateValue(std::string_view value) {
  constexpr std::string_view kAmp = "&amp;";
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (value.compare(i, kAmp.size(), kAmp) == 0) {
      out.push_back('&');
      i += kAmp.size();
    } else {
      out.push_back(value[i++]);
    }
  }
  return out;
}

namespace {
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::int32_t readDecimalInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = std::min(value * 10 + (text[i] - '0'), kLimit);
    ++i;
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

double readDecimalDouble(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  (void)end;
  // Out-of-range, infinite and NaN texts read as 0: no version or size the editor writes is one of them.
  if (error != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

int filterTypeOf(std::string_view word) {
  if (word == "UA") return kFilterUserAgent;
  if (word == "Cookie") return kFilterCookie;
  if (word == "ENV") return kFilterEnv;
  if (word == "Cert") return kFilterCert;
  return -1;
}

bool setFieldFromText(CPropvalues& record, std::int32_t id, std::string_view text) {
  const BuiltinProperty* property = findBuiltinProperty(id);
  if (!property) return false;
  const char first = text.empty() ? '\0' : text.front();
  return visitPropertyField(record, id, [&](auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>)
      field.assign(text);
    else if constexpr (std::is_same_v<T, double>)
      field = readDecimalDouble(text);
    else if constexpr (std::is_same_v<T, char>)
      field = first;
    else
      field = property->kind == PropKind::Boolean ? TextToFlag(first) : readDecimalInteger(text);
  });
}

std::string fieldValueText(const CPropvalues& record, std::int32_t id) {
  const BuiltinProperty* property = findBuiltinProperty(id);
  std::string text;
  if (!property) return text;
  visitPropertyField(record, id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>) {
      text = field;
    } else if constexpr (std::is_same_v<T, double>) {
      char buffer[32];
      auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, field);
      if (error == std::errc{}) text.assign(buffer, end);
    } else if constexpr (std::is_same_v<T, char>) {
      if (field) text.assign(1, field);
    } else if (property->kind == PropKind::Boolean) {
      text = field ? "True" : "False";
    } else {
      text = std::to_string(field);
    }
  });
  return text;
}

}  // namespace qm::component::core
