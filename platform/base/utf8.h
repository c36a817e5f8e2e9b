// UTF-8 <-> UTF-16 for the platform layers that hand UTF-16 text to their callers or peers (the
// registry's W functions, ODBC wide text, BSTRs, "%u" escapes). Conversion only: no normalisation,
// no case rules.
#pragma once

#include <string>
#include <string_view>

namespace qm::text {

// One code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// Every byte that starts no valid sequence (broken, overlong, a surrogate, beyond U+10FFFF)
// becomes one U+FFFD and decoding goes on at the next byte.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace qm::text
