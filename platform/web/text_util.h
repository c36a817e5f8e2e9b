// Small ASCII text helpers of the web host: case-blind comparison and URL path decoding.
// HTTP names are ASCII, so no locale is involved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"

namespace qm::http {

using qm::text::asciiLower;
using qm::text::equalsNoCase;

constexpr bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Decodes %XX escapes ('+' stays '+': it means a space only in query strings). nullopt when an
// escape is malformed.
std::optional<std::string> percentDecodePath(std::string_view raw);

}  // namespace qm::http
