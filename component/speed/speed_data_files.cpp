// Making the speed tests' data files and probe images. The padding is pseudo-random so that no layer
// between server and browser can shrink it.
#include "component/speed/speed_data_files.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace qm::component::speed {
namespace {

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9U) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  unsigned char byte() { return static_cast<unsigned char>(next() >> 24); }

 private:
  std::uint32_t state_;
};

void append(Bytes& out, std::initializer_list<unsigned char> bytes) {
  out.insert(out.end(), bytes);
}

// GIF pieces: header with a two-colour table, then (padding), then one 1x1 image and the trailer.
constexpr std::array<unsigned char, 19> kGifHead = {'G',  'I', 'F', '8', '9', 'a', 1,    0,    1,   0,
                                                    0x80, 0,   0,   0,   0,   0,   0xFF, 0xFF, 0xFF};
constexpr std::array<unsigned char, 16> kGifImage = {0x2C, 0, 0,    0,    0,    1,    0,    1,
                                                     0,    0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
constexpr std::size_t kGifCommentOverhead = 3;  // 0x21 0xFE ... 0x00

// JPEG pieces: one 8-bit grey component, one 8x8 block whose DC difference and AC run are both the
// table's single one-bit code "0" (so the scan is the bits 00 padded with ones).
Bytes jpegBody() {
  Bytes b;
  append(b, {0xFF, 0xDB, 0x00, 0x43, 0x00});
  b.insert(b.end(), 64, 1);
  append(b, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00});
  for (unsigned char tableClass : {0x00, 0x10}) {
    append(b, {0xFF, 0xC4, 0x00, 0x14, tableClass, 1});
    b.insert(b.end(), 15, 0);
    b.push_back(0x00);
  }
  append(b, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  b.push_back(0x3F);
  append(b, {0xFF, 0xD9});
  return b;
}

constexpr std::size_t kJpegSegmentMax = 2 + 65535;  // marker + largest length
constexpr std::size_t kJpegSegmentMin = 2 + 2;

constexpr int kProbeSizes[] = {0, 15, 45, 135, 180, 255, 405, 690, 976, 1953, 3000, 4000, 5000, 7500, 10000, 20000};

void writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::size_t MinimalGifSize() {
  return kGifHead.size() + kGifImage.size();
}

Bytes MakeGif(std::size_t size, std::uint32_t seed) {
  Noise noise(seed);
  Bytes out(kGifHead.begin(), kGifHead.end());
  out.reserve(std::max(size, MinimalGifSize()));
  // Sub-blocks of 1 + length bytes (length 1..255) must add up to what is left after the extension's
  // own three bytes; a rest of one byte is avoided by shortening the block before it.
  if (size >= MinimalGifSize() + kGifCommentOverhead + 2) {
    std::size_t left = size - MinimalGifSize() - kGifCommentOverhead;
    append(out, {0x21, 0xFE});
    while (left > 0) {
      std::size_t block = std::min<std::size_t>(256, left);
      if (left - block == 1) --block;
      out.push_back(static_cast<unsigned char>(block - 1));
      for (std::size_t i = 1; i < block; ++i) out.push_back(noise.byte());
      left -= block;
    }
    out.push_back(0x00);
  }
  out.insert(out.end(), kGifImage.begin(), kGifImage.end());
  return out;
}

std::size_t MinimalJpegSize() {
  return 2 + jpegBody().size();
}

Bytes MakeJpeg(std::size_t size, std::uint32_t seed) {
  Noise noise(seed);
  Bytes out = {0xFF, 0xD8};
  out.reserve(std::max(size, MinimalJpegSize()));
  if (size >= MinimalJpegSize() + kJpegSegmentMin) {
    std::size_t left = size - MinimalJpegSize();
    while (left > 0) {
      std::size_t segment = std::min(kJpegSegmentMax, left);
      if (left - segment > 0 && left - segment < kJpegSegmentMin) segment -= kJpegSegmentMin;
      const std::size_t length = segment - 2;
      append(out, {0xFF, 0xFE, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF)});
      for (std::size_t i = 2; i < length; ++i) out.push_back(noise.byte());
      left -= segment;
    }
  }
  const Bytes body = jpegBody();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string MakeSpeedPayload(std::size_t lines) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  Noise noise(0x5EED);
  std::string text;
  text.reserve(lines * kPayloadLineBytes);
  for (std::size_t line = 0; line < lines; ++line) {
    text += "//";
    for (std::size_t i = 3; i < kPayloadLineBytes; ++i) text += kAlphabet[noise.next() % (sizeof kAlphabet - 1)];
    text += '\n';
  }
  return text;
}

std::span<const int> ProbeSizesKb() {
  return kProbeSizes;
}

std::string ProbeFileName(int sizeKb) {
  return "img" + std::to_string(sizeKb) + (sizeKb >= 2000 ? ".jpg" : ".gif");
}

Bytes MakeProbeImage(int sizeKb) {
  const std::size_t bytes = static_cast<std::size_t>(sizeKb) * 1024;
  const auto seed = static_cast<std::uint32_t>(sizeKb) + 7;
  return sizeKb >= 2000 ? MakeJpeg(bytes, seed) : MakeGif(bytes, seed);
}

void WriteSpeedDataFiles(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string payload = MakeSpeedPayload(kDemoPayloadLines);
  writeFile(folder / "vanto_sp.dat", payload.data(), payload.size());
  const Bytes image = MakeGif(kDemoBroadbandBytes, 0xBB50);
  writeFile(folder / "vanto_bb.dat", image.data(), image.size());
}

void WriteProbeImages(const std::filesystem::path& folder, int maxKb) {
  std::filesystem::create_directories(folder);
  for (int size : kProbeSizes) {
    if (size > maxKb) continue;
    const Bytes image = MakeProbeImage(size);
    writeFile(folder / ProbeFileName(size), image.data(), image.size());
  }
}

}  // namespace qm::component::speed
