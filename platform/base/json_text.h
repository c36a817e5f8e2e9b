// JSON string literals for the pages and tools that answer JSON or hand it to a script runner.
#pragma once

#include <string>
#include <string_view>

namespace qm::text {

// Whether '<', '>' and '&' are written as \u escapes too, so the JSON can sit inside HTML or a
// <script> block without ending it.
enum class JsonMarkup { Plain, Escaped };

// `text` (UTF-8, passed through byte for byte) as a quoted JSON string appended to `out`: the quote and
// backslash escaped, \n \r \t by name, every other control character as \u00XX.
void appendJsonString(std::string& out, std::string_view text, JsonMarkup markup = JsonMarkup::Plain);

inline std::string jsonString(std::string_view text, JsonMarkup markup = JsonMarkup::Plain) {
  std::string out;
  appendJsonString(out, text, markup);
  return out;
}

}  // namespace qm::text
