// UTF-8 <-> UTF-16 for the platform layers that hand UTF-16 text to their callers or peers (the
// registry's W functions, ODBC wide text, BSTRs, "%u" escapes), and cutting UTF-8 text to a byte limit.
// Conversion only: no normalisation, no case rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::text {

// One code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// The same, appended to `out` (whose room is reused).
void appendUtf16AsUtf8(std::string& out, std::u16string_view text);
// The same, written to `out`, which has room for three bytes per unit of `text`; the bytes written.
std::size_t utf16ToUtf8Into(std::u16string_view text, char* out);

// The code point of the UTF-8 sequence at `at` (which is inside `text`) and, in `length`, its bytes: a
// byte that starts no valid sequence (broken, overlong, a surrogate, beyond U+10FFFF) is U+FFFD of
// length 1.
char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

// Every byte that starts no valid sequence (broken, overlong, a surrogate, beyond U+10FFFF)
// becomes one U+FFFD and decoding goes on at the next byte.
std::u16string utf8ToUtf16(std::string_view text);

// Stored text that programs of either kind wrote: a valid UTF-8 sequence is its character, and a
// byte that starts none (text a Windows program wrote in its code page) is read as Windows-1252, so
// such text shows as it was meant and is never turned into replacement characters.
std::u16string narrowToUtf16(std::string_view text);

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary: limits that
// are counted in characters count bytes, and a cut backs up to the start of the character it would split.
inline std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace qm::text
