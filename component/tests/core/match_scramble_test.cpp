// The definitions data file scrambler: the recorded vector pins the key tables (a data file written by
// one build must read in every other), and the properties the reader and the export rely on.
#include "component/core/bdd_scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::component::core {

namespace {

const std::string kPlainFile =
    "<BrowserInfo>\r\n<BrowserTemplate name=\"Chrome\">\r\n<matchString>*chrome/*</matchString>\r\n"
    "</BrowserTemplate>\r\n</BrowserInfo>\r\n";

// kPlainFile as the export writes it. Never re-record this to make a test pass: a change here means
// every data file in the field stops loading.
const std::vector<unsigned char> kScrambledFile = {
    0x66, 0xfa, 0x6e, 0xd0, 0x93, 0x1b, 0xbb, 0x3e, 0x78, 0x30, 0xa5, 0x06, 0xbe, 0x8d, 0x7e, 0x88, 0x15, 0xaa,
    0x48, 0xb8, 0x34, 0x76, 0xc3, 0x8c, 0x7c, 0xaa, 0x9c, 0x1c, 0xfa, 0x92, 0x3d, 0x4f, 0xad, 0x9b, 0x3d, 0xf3,
    0x5e, 0x00, 0x91, 0x25, 0x21, 0x1f, 0x7c, 0x7c, 0x87, 0x98, 0xc5, 0x9b, 0xaa, 0xe1, 0x16, 0x8b, 0x9d, 0x5b,
    0x6d, 0xfa, 0xd9, 0x2b, 0x31, 0x4c, 0x22, 0x01, 0xc9, 0x2a, 0x48, 0xfc, 0xf0, 0xb3, 0x03, 0xd7, 0x05, 0x90,
    0xd8, 0x81, 0x64, 0xca, 0x72, 0xdb, 0xa4, 0x4a, 0x4a, 0x87, 0xdb, 0x1d, 0x24, 0x3a, 0x12, 0x6a, 0xa6, 0x43,
    0x4a, 0xff, 0x02, 0xd7, 0xdc, 0x6f, 0xd6, 0x57, 0xf9, 0x83, 0x1e, 0x8a, 0x7d, 0xf4, 0x3c, 0x5b, 0xe2, 0x0d,
    0x02, 0x70, 0x8b, 0x3a, 0x6e, 0xc6, 0x7d, 0x89, 0x7f, 0xe5, 0x76, 0x54, 0x8d, 0x65,
};

std::vector<unsigned char> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(Scrambler, RecordedVectorHolds) {
  std::vector<unsigned char> scrambled;
  ASSERT_EQ(scrambleBuffer(bytesOf(kPlainFile), scrambled), kScrambleOk);
  EXPECT_EQ(scrambled, kScrambledFile);

  std::string unscrambled(kScrambledFile.begin(), kScrambledFile.end());
  ASSERT_EQ(scrambleInPlace(std::span<char>(unscrambled)), kScrambleOk);
  EXPECT_EQ(unscrambled, kPlainFile);
}

struct KeyCase {
  std::uint64_t length;
  std::int32_t first, second, middle, last;  // entries 0, 1, 126 and 252
};

TEST(Scrambler, RecordedKeysHold) {
  const KeyCase cases[] = {
      {1, 82, -74, 53, -81},
      {253, 98, -70, 68, -85},
      {1000000, 118, -65, 89, -18},
  };
  for (const KeyCase& c : cases) {
    ScrambleKey key{};
    ASSERT_EQ(buildScrambleKey(c.length, key), kScrambleOk) << "length " << c.length;
    EXPECT_EQ(key[0], c.first) << "length " << c.length;
    EXPECT_EQ(key[1], c.second) << "length " << c.length;
    EXPECT_EQ(key[126], c.middle) << "length " << c.length;
    EXPECT_EQ(key[252], c.last) << "length " << c.length;
  }
}

TEST(Scrambler, KeyEntriesAreSignedBytes) {
  for (std::uint64_t length : {std::uint64_t{1}, std::uint64_t{77}, std::uint64_t{65536}, kMaxScrambledLength}) {
    ScrambleKey key{};
    ASSERT_EQ(buildScrambleKey(length, key), kScrambleOk) << "length " << length;
    for (std::int32_t entry : key) {
      ASSERT_GE(entry, -128);
      ASSERT_LE(entry, 127);
    }
  }
}

TEST(Scrambler, ScramblingTwiceGivesTheBytesBack) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 31 + 7);
  std::string copy = text;
  ASSERT_EQ(scrambleInPlace(std::span<char>(copy)), kScrambleOk);
  EXPECT_NE(copy, text);
  ASSERT_EQ(scrambleInPlace(std::span<char>(copy)), kScrambleOk);
  EXPECT_EQ(copy, text);
}

TEST(Scrambler, BytesOneKeyLengthApartShareTheirKeyEntry) {
  std::vector<unsigned char> zeros(3 * kScrambleKeyLength + 5, 0);
  ASSERT_EQ(scrambleInPlace(std::span<unsigned char>(zeros)), kScrambleOk);
  ScrambleKey key{};
  ASSERT_EQ(buildScrambleKey(zeros.size(), key), kScrambleOk);
  for (std::size_t n = 0; n < zeros.size(); ++n) {
    ASSERT_EQ(zeros[n], static_cast<unsigned char>(key[n % kScrambleKeyLength] & 0xFF)) << "byte " << n;
  }
}

TEST(Scrambler, EachLengthHasItsOwnKey) {
  std::vector<unsigned char> shorter(400, 'x');
  std::vector<unsigned char> longer(401, 'x');
  ASSERT_EQ(scrambleInPlace(std::span<unsigned char>(shorter)), kScrambleOk);
  ASSERT_EQ(scrambleInPlace(std::span<unsigned char>(longer)), kScrambleOk);
  int differing = 0;
  for (std::size_t i = 0; i < shorter.size(); ++i) differing += shorter[i] != longer[i];
  EXPECT_GT(differing, 0) << "lengths 400 and 401 scrambled the same";
}

TEST(Scrambler, OneByteUsesTheFirstKeyEntry) {
  unsigned char byte[] = {0x41};
  ASSERT_EQ(scrambleInPlace(std::span<unsigned char>(byte)), kScrambleOk);
  ScrambleKey key{};
  ASSERT_EQ(buildScrambleKey(1, key), kScrambleOk);
  EXPECT_EQ(byte[0], static_cast<unsigned char>(0x41 ^ (key[0] & 0xFF)));
}

TEST(Scrambler, EmptyDataIsLeftAlone) {
  std::vector<unsigned char> destination{1, 2, 3};
  EXPECT_EQ(scrambleBuffer({}, destination), kScrambleOk);
  EXPECT_TRUE(destination.empty());
}

TEST(Scrambler, LengthsBeyondTheSigned32BitRangeAreRefused) {
  ScrambleKey key{};
  key.fill(5);
  EXPECT_EQ(buildScrambleKey(std::uint64_t{1} << 31, key), kScrambleOverflow);
  EXPECT_EQ(buildScrambleKey(0x7fffffff, key), kScrambleOverflow);
  EXPECT_EQ(key[0], 5) << "a refused derivation must leave the key alone";
}

TEST(Scrambler, SignedByteConversions) {
  EXPECT_EQ(byteToSigned(0), 0);
  EXPECT_EQ(byteToSigned(127), 127);
  EXPECT_EQ(byteToSigned(128), -128);
  EXPECT_EQ(byteToSigned(255), -1);
  EXPECT_EQ(signedToByte(-1), 255);
  EXPECT_EQ(signedToByte(-128), 128);
  EXPECT_EQ(signedToByte(127), 127);
}

}  // namespace

}  // namespace qm::component::core
