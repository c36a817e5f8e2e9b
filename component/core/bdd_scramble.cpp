// The definitions data file's scrambler and its three key tables (see bdd_scramble.h). Shared by the
// component's data-file reader and the editor's export; nothing here reads or writes files.
#include "component/core/bdd_scramble.h"

#include <limits>
#include <new>

namespace qm::component::core {

namespace {

// The multiplying and dividing bases of the derivation; with 2 for both, a step is a shift.
constexpr std::int64_t kMultiplyingBase = 2;
constexpr std::int64_t kDividingBase = 2;

constexpr std::array<std::int16_t, kScrambleKeyLength> kAddends = {
    5416,  28084, 28665, 24398, 3690,  26659, 23369, 9692,  26030, 22783, 7585,  12588, 12170, 19846, 21102, 15200,
    14917, 1374,  4781,  13653, 18146, 28865, 15592, 22204, 13011, 19902, 8031,  7071,  2593,  23545, 17937, 23140,
    25356, 26459, 24777, 25864, 21481, 8837,  26772, 979,   18928, 8034,  22542, 17883, 5295,  14553, 11854, 29130,
    4945,  8852,  3689,  24442, 5125,  14777, 15796, 8983,  13549, 14346, 25985, 26676, 12618, 12253, 15835, 29613,
    29576, 29165, 9966,  17978, 8092,  16244, 25380, 14200, 27903, 1826,  1994,  25130, 1589,  19127, 224,   6477,
    19881, 7886,  21045, 20137, 44,    21139, 11753, 26668, 14712, 6196,  4708,  17751, 7138,  22695, 29748, 20049,
    1621,  25082, 17456, 15176, 19205, 9090,  14775, 17771, 21143, 15564, 3442,  2104,  4013,  17032, 5880,  21205,
    12640, 20845, 16762, 1418,  17395, 8325,  682,   23092, 16007, 21248, 5910,  13995, 28603, 8080,  4944,  5271,
    24310, 5771,  3295,  12902, 4490,  29763, 14100, 22448, 16995, 20112, 9066,  9087,  28415, 25327, 14516, 15942,
    8885,  24560, 23171, 10020, 26643, 9336,  15526, 7923,  4527,  3096,  5969,  11120, 123,   5883,  2101,  19497,
    8408,  10718, 11416, 7367,  29630, 271,   19596, 17592, 27407, 10464, 19870, 23847, 24182, 7661,  5574,  7656,
    12038, 8460,  23127, 10957, 7450,  1938,  4507,  28313, 29987, 21731, 10249, 817,   26673, 4506,  4265,  18794,
    7227,  22441, 21219, 4782,  6993,  3438,  220,   13722, 29941, 22472, 971,   4957,  13281, 10560, 9079,  1647,
    24979, 6773,  4088,  24810, 20358, 18892, 15062, 5812,  10331, 1411,  13602, 19369, 22738, 2625,  2083,  26215,
    1145,  2520,  7059,  12075, 6331,  8982,  18920, 16663, 21219, 10513, 503,   1798,  5217,  19291, 8279,  5244,
    6093,  10402, 25631, 5312,  20961, 1988,  18534, 3595,  29949, 29810, 20758, 26958, 8878,
};
constexpr std::array<std::int16_t, kScrambleKeyLength> kLeftShifts = {
    2, 1, 3, 2, 3, 0, 0, 1, 3, 3, 0, 0, 2, 1, 1, 3, 3, 1, 3, 3, 0, 2, 3, 2, 0, 3, 0, 0, 3, 3, 3, 0, 1, 3, 1, 0, 2,
    0, 0, 0, 0, 2, 2, 2, 0, 2, 3, 1, 2, 1, 0, 2, 3, 3, 1, 3, 0, 2, 0, 0, 3, 0, 2, 0, 0, 2, 2, 0, 1, 3, 1, 0, 1, 3,
    2, 3, 3, 3, 3, 3, 2, 0, 3, 3, 3, 3, 1, 2, 1, 2, 2, 3, 1, 2, 2, 2, 2, 3, 0, 3, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1, 1,
    1, 1, 0, 0, 2, 1, 3, 1, 3, 3, 3, 0, 2, 0, 1, 1, 2, 1, 1, 3, 1, 2, 3, 2, 3, 3, 3, 0, 2, 2, 3, 2, 0, 3, 3, 0, 3,
    3, 2, 3, 1, 1, 0, 1, 0, 1, 1, 2, 0, 1, 2, 1, 1, 1, 3, 3, 3, 2, 0, 3, 1, 2, 0, 0, 3, 2, 2, 1, 3, 0, 2, 2, 1, 3,
    2, 2, 1, 3, 3, 0, 0, 0, 2, 3, 2, 1, 3, 1, 3, 3, 0, 0, 2, 0, 0, 1, 1, 1, 0, 1, 3, 3, 2, 1, 2, 0, 1, 1, 1, 1, 1,
    2, 2, 2, 3, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 0, 1, 1, 3, 1, 0, 2, 1, 0, 0, 0, 3, 2, 1, 3,
};
constexpr std::array<std::int16_t, kScrambleKeyLength> kRightShifts = {
    6, 7, 5, 9, 3, 8, 5, 8, 8, 5, 3, 2, 7, 3, 2, 2, 6, 1, 3, 3, 8, 6, 4, 0, 9, 6, 1, 6, 3, 2, 0, 1, 2, 6, 3, 6, 2,
    8, 7, 0, 5, 0, 5, 8, 3, 1, 3, 3, 1, 7, 5, 6, 2, 3, 9, 9, 5, 3, 4, 2, 7, 1, 1, 4, 9, 7, 8, 3, 0, 6, 5, 5, 7, 0,
    9, 5, 9, 0, 0, 0, 2, 3, 1, 3, 5, 7, 9, 7, 0, 9, 9, 0, 7, 9, 2, 8, 4, 4, 7, 9, 0, 1, 1, 2, 4, 3, 4, 6, 6, 1, 0,
    7, 5, 7, 5, 5, 7, 9, 6, 9, 4, 6, 4, 1, 1, 2, 5, 8, 8, 6, 8, 1, 6, 7, 9, 3, 1, 2, 7, 9, 1, 8, 4, 5, 6, 9, 1, 9,
    9, 2, 8, 4, 6, 4, 6, 1, 8, 9, 0, 9, 4, 5, 5, 3, 7, 8, 9, 4, 9, 2, 0, 5, 6, 0, 8, 2, 0, 1, 3, 2, 6, 6, 0, 9, 0,
    3, 9, 1, 3, 3, 0, 5, 0, 5, 8, 0, 4, 6, 9, 0, 2, 3, 0, 5, 7, 7, 7, 5, 4, 6, 4, 7, 7, 4, 0, 8, 2, 1, 3, 5, 0, 8,
    4, 4, 4, 4, 6, 3, 9, 3, 9, 9, 2, 3, 9, 8, 3, 6, 4, 3, 0, 2, 0, 3, 2, 9, 9, 6, 4, 2, 3, 4, 3,
};

constexpr std::int64_t power(std::int64_t base, int exponent) {
  std::int64_t result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

constexpr bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

template <class Byte>
std::int32_t scrambleBytes(std::span<Byte> data) {
  if (data.empty()) return kScrambleOk;
  ScrambleKey key;
  if (std::int32_t rc = buildScrambleKey(data.size(), key); rc != kScrambleOk) return rc;
  std::size_t k = 0;
  for (Byte& byte : data) {
    byte = static_cast<Byte>(static_cast<unsigned char>(byte) ^ static_cast<unsigned char>(key[k] & 0xFF));
    if (++k == kScrambleKeyLength) k = 0;
  }
  return kScrambleOk;
}

}  // namespace

std::int32_t buildScrambleKey(std::uint64_t length, ScrambleKey& key) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return kScrambleOverflow;
  ScrambleKey derived;
  for (std::size_t i = 0; i < kScrambleKeyLength; ++i) {
    std::int64_t v = static_cast<std::int64_t>(length) + kAddends[i];
    if (!fitsInt32(v)) return kScrambleOverflow;
    v *= power(kMultiplyingBase, kLeftShifts[i]);
    if (!fitsInt32(v)) return kScrambleOverflow;
    const std::int64_t divisor = power(kDividingBase, kRightShifts[i]);
    v = v >= 0 ? v / divisor : -((-v + divisor - 1) / divisor);  // rounded down
    const std::int64_t remainder = v % 256;
    if (remainder < 0) return kScrambleOverflow;
    derived[i] = byteToSigned(static_cast<unsigned char>(remainder));
  }
  key = derived;
  return kScrambleOk;
}

std::int32_t scrambleInPlace(std::span<unsigned char> data) {
  return scrambleBytes(data);
}
std::int32_t scrambleInPlace(std::span<char> data) {
  return scrambleBytes(data);
}

std::int32_t scrambleBuffer(std::span<const unsigned char> source, std::vector<unsigned char>& destination) {
  destination.clear();
  try {
    destination.assign(source.begin(), source.end());
  } catch (const std::bad_alloc&) {
    return kScrambleOutOfMemory;
  }
  if (std::int32_t rc = scrambleInPlace(std::span<unsigned char>(destination)); rc != kScrambleOk) {
    destination.clear();
    return rc;
  }
  return kScrambleOk;
}

}  // namespace qm::component::core
