// Small ASCII text helpers of the web host: case-blind comparison and URL path decoding.
// HTTP names are ASCII, so no locale is involved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::http {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

constexpr bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Decodes %XX escapes ('+' stays '+': it means a space only in query strings). nullopt when an
// escape is malformed.
std::optional<std::string> percentDecodePath(std::string_view raw);

}  // namespace qm::http
