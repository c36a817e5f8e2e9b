// Scrambling of the definitions data file (BDD): every byte is XORed with one byte of a 253-byte key
// that is derived from the data's length alone. The editor's export scrambles its text with this module
// and the component's reader unscrambles the file with it; it knows nothing of the file's text layout.
//
// Key entry k for data length L: ((L + kAddends[k]) * 2^kLeftShifts[k]) / 2^kRightShifts[k], rounded
// down, on a signed 32-bit value; the entry's low eight bits are XORed into bytes k, k + 253, k + 506 ...
// The tables are part of the file format: changing them makes every shipped data file unreadable (the
// recorded test vector in component/tests/core/match_scramble_test.cpp guards them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm::component::core {

inline constexpr std::size_t kScrambleKeyLength = 253;

// Data of this many bytes or fewer always scrambles; the derivation overflows only far above it.
inline constexpr std::uint64_t kMaxScrambledLength = std::uint64_t{1} << 27;

// The failure numbers scrambleBuffer reports (the export shows them as "Error: <n> trying to export BDF.").
inline constexpr std::int32_t kScrambleOk = 0;
inline constexpr std::int32_t kScrambleOverflow = 6;     // a derivation step left the signed 32-bit range
inline constexpr std::int32_t kScrambleOutOfMemory = 7;  // the destination could not be allocated

// Each entry is a signed 8-bit value kept in 32 bits; its low eight bits are the XOR byte.
using ScrambleKey = std::array<std::int32_t, kScrambleKeyLength>;

// Derives the key for data of `length` bytes. Returns kScrambleOk or kScrambleOverflow.
std::int32_t buildScrambleKey(std::uint64_t length, ScrambleKey& key);

// Scrambles (or, the same step, unscrambles) the bytes in place with the key for data.size().
// Returns kScrambleOk, or kScrambleOverflow with the data left untouched. Empty data is a no-op.
std::int32_t scrambleInPlace(std::span<unsigned char> data);
std::int32_t scrambleInPlace(std::span<char> data);

// Makes `destination` a scrambled copy of `source` (same length). Returns kScrambleOk or a failure
// number; on failure `destination` is empty and must not be used.
std::int32_t scrambleBuffer(std::span<const unsigned char> source, std::vector<unsigned char>& destination);

// The signed view of a byte: 0..127 unchanged, 128..255 minus 256.
constexpr std::int32_t byteToSigned(unsigned char byte) {
  return byte > 127 ? byte - 256 : byte;
}
// The byte of a signed value: a negative value plus 256, any other unchanged (low eight bits kept).
constexpr unsigned char signedToByte(std::int16_t value) {
  return static_cast<unsigned char>(value < 0 ? value + 256 : value);
}

}  // namespace qm::component::core
