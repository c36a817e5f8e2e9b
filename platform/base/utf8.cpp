// UTF-8 <-> UTF-16 conversions (see utf8.h).
#include "platform/base/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm::text {

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf16ToUtf8Into(std::u16string_view text, char* out) {
  // ASCII runs (nearly every user agent, header and name) are copied sixteen or eight units at a time;
  // a unit outside ASCII is written as its code point and the runs go on after it.
  char* write = out;
  const char16_t* read = text.data();
  const char16_t* const end = read + text.size();
  while (read != end) {
#if defined(__SSE2__)
    // All sixteen units are below 0x80 when none has a bit above the lowest seven; packing them to
    // bytes then keeps each unchanged.
    while (end - read >= 16) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read + 8));
      const __m128i high = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(static_cast<short>(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(write), _mm_packus_epi16(first, second));
      read += 16;
      write += 16;
    }
#endif
    while (end - read >= 8) {
      std::uint64_t low = 0;
      std::uint64_t high = 0;
      std::memcpy(&low, read, 8);
      std::memcpy(&high, read + 4, 8);
      if (((low | high) & 0xFF80FF80FF80FF80ull) != 0) break;
      for (int k = 0; k < 8; ++k) write[k] = static_cast<char>(read[k]);
      read += 8;
      write += 8;
    }
    while (read != end && *read < 0x80) *write++ = static_cast<char>(*read++);
    if (read == end) break;
    char32_t c = *read++;
    if (c >= 0xD800 && c <= 0xDBFF && read != end && *read >= 0xDC00 && *read <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (*read - 0xDC00);
      ++read;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *write++ = static_cast<char>(0xC0 | (c >> 6));
      *write++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *write++ = static_cast<char>(0xE0 | (c >> 12));
      *write++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *write++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *write++ = static_cast<char>(0xF0 | (c >> 18));
      *write++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *write++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *write++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<std::size_t>(write - out);
}

void appendUtf16AsUtf8(std::string& out, std::u16string_view text) {
  const std::size_t start = out.size();
  out.resize(start + 3 * text.size());
  out.resize(start + utf16ToUtf8Into(text, out.data() + start));
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  appendUtf16AsUtf8(out, text);
  return out;
}

char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  length = 1;
  if (lead < 0x80) return lead;
  const std::size_t extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 9;
  if (extra > 3 || at + extra >= text.size()) return 0xFFFD;  // not a lead byte, or cut short
  char32_t value = lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  length = extra + 1;
  return value;
}

namespace {

// Appends `c` to `out` as one UTF-16 unit, or as a surrogate pair past U+FFFF.
void appendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    char32_t c = decodeUtf8(text, i, length);
    appendUtf16(out, c);
    i += length;
  }
  return out;
}

std::u16string narrowToUtf16(std::string_view text) {
  // Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined read as the C1 controls, as
  // Windows reads them. From 0xA0 on the code page is Latin-1.
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    char32_t c = decodeUtf8(text, i, length);
    if (c == 0xFFFD && length == 1) {
      const auto byte = static_cast<unsigned char>(text[i]);
      c = byte < 0xA0 ? kHigh[byte - 0x80] : byte;
    }
    appendUtf16(out, c);
    i += length;
  }
  return out;
}

}  // namespace qm::text
