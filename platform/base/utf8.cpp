// UTF-8 <-> UTF-16 conversions (see utf8.h).
#include "platform/base/utf8.h"

#include <cstdint>
#include <cstring>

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

void appendUtf16AsUtf8(std::string& out, std::u16string_view text) {
    // ASCII runs (nearly every user agent, header and name) are copied eight units at a time into room
    // made once; only the first unit outside ASCII falls back to one code point at a time.
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* write = out.data() + start;
    const char16_t* read = text.data();
    const char16_t* const end = read + text.size();
    for (;;) {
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
        if (read == end) {
            out.resize(static_cast<std::size_t>(write - out.data()));
            return;
        }
        // A unit outside ASCII: the rest is written as code points, runs of ASCII again taking the fast
        // loop once room is made for them.
        out.resize(static_cast<std::size_t>(write - out.data()));
        char32_t c = *read++;
        if (c >= 0xD800 && c <= 0xDBFF && read != end && *read >= 0xDC00 && *read <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*read - 0xDC00);
            ++read;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
        const std::size_t written = out.size();
        out.resize(written + static_cast<std::size_t>(end - read));
        write = out.data() + written;
    }
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    appendUtf16AsUtf8(out, text);
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        std::size_t length = 1;
        std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 9;
        if (extra == 0) {
            c = lead;
        } else if (extra <= 3 && i + extra < text.size()) {
            char32_t value = lead & (0x3F >> extra);
            bool ok = true;
            for (std::size_t k = 1; ok && k <= extra; ++k) {
                unsigned char next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) ok = false;
                value = (value << 6) | (next & 0x3F);
            }
            if (ok && value >= kMinimum[extra] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
                c = value;
                length = extra + 1;
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

}  // namespace qm::text
