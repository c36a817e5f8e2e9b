// The answer to every hit: a 58-byte GIF89a of one transparent pixel (two-entry colour table black
// and white, a graphic control extension marking entry 1 transparent, one image block whose pixel
// is entry 1, an application extension without data, the trailer). Kept in the library's constant
// data; nothing loads or copies it at run time.
#pragma once

#include <array>
#include <cstdint>

namespace qm::reports {

inline constexpr std::array<std::uint8_t, 58> kTransparentGif = {
    'G',  'I',  'F',  '8',  '9',  'a',                           // signature and version
    0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,                    // 1x1, global colour table of 2 entries
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,                          // black, white
    0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00,              // graphic control: entry 1 transparent
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // image descriptor
    0x02, 0x02, 0x4C, 0x01, 0x00,                                // LZW: clear, 1, end
    0x21, 0xFF, 0x0B, 'Q',  'U',  'E',  'L',  'M',  'A',  'R',  'V', 'R', 'W', 'S', 0x00,  // application extension
    0x3B,                                                                                  // trailer
};

}  // namespace qm::reports
