// The speed tests' data files and probe images: exact sizes, well-formed GIF and JPEG structure that a
// browser decodes as a 1x1 picture, and a payload whose whole text and first half are valid script.
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "component/speed/speed_data_files.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::speed {

namespace {

// Walks a GIF's blocks; the error, or "" when it is one 1x1 image ended by the trailer at the last byte.
std::string gifProblem(const Bytes& b) {
  if (b.size() < 13 || std::string(b.begin(), b.begin() + 6) != "GIF89a") return "no GIF89a header";
  if (b[6] != 1 || b[7] != 0 || b[8] != 1 || b[9] != 0) return "not 1x1";
  std::size_t at = 13 + ((b[10] & 0x80) ? 3u * (2u << (b[10] & 7)) : 0u);
  int images = 0;
  auto subBlocks = [&]() {
    while (at < b.size() && b[at] != 0) at += 1 + b[at];
    ++at;
  };
  while (at < b.size()) {
    const unsigned char kind = b[at];
    if (kind == 0x3B) return at + 1 == b.size() ? (images == 1 ? "" : "image count") : "data after the trailer";
    if (kind == 0x21) {
      at += 2;
      subBlocks();
    } else if (kind == 0x2C) {
      at += 10 + 1;  // descriptor, LZW code size
      subBlocks();
      ++images;
    } else {
      return "unknown block " + std::to_string(kind) + " at " + std::to_string(at);
    }
  }
  return "no trailer";
}

// Walks a JPEG's segments; the error, or "" for SOI, segments, one scan and EOI at the end.
std::string jpegProblem(const Bytes& b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return "no SOI";
  std::size_t at = 2;
  bool frame = false;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return "marker expected at " + std::to_string(at);
    const unsigned char marker = b[at + 1];
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    if (length < 2) return "short segment";
    if (marker == 0xC0) frame = true;
    at += 2 + length;
    if (marker == 0xDA) {
      // The scan runs to EOI; a 0xFF inside it would need stuffing.
      while (at < b.size() && b[at] != 0xFF) ++at;
      if (at + 2 != b.size() || b[at + 1] != 0xD9) return "scan not ended by EOI at the end";
      return frame ? "" : "no frame header";
    }
  }
  return "no scan";
}

TEST(SpeedDataFiles, GifsHaveTheirExactSize) {
  for (std::size_t size :
       {MinimalGifSize(), MinimalGifSize() + 5, MinimalGifSize() + 6, MinimalGifSize() + 258, MinimalGifSize() + 259,
        MinimalGifSize() + 260, std::size_t{1024}, std::size_t{15 * 1024}, std::size_t{1953 * 1024}}) {
    const Bytes gif = MakeGif(size);
    EXPECT_EQ(gif.size(), size);
    EXPECT_EQ(gifProblem(gif), "") << size;
  }
  EXPECT_EQ(MakeGif(0).size(), MinimalGifSize());
  EXPECT_EQ(gifProblem(MakeGif(0)), "");
}

TEST(SpeedDataFiles, JpegsHaveTheirExactSize) {
  for (std::size_t size :
       {MinimalJpegSize(), MinimalJpegSize() + 4, MinimalJpegSize() + 65537, MinimalJpegSize() + 65538,
        MinimalJpegSize() + 65540, MinimalJpegSize() + 65541, std::size_t{3000 * 1024}}) {
    const Bytes jpeg = MakeJpeg(size);
    EXPECT_EQ(jpeg.size(), size);
    EXPECT_EQ(jpegProblem(jpeg), "") << size;
  }
}

TEST(SpeedDataFiles, ProbeImagesAsThePageNamesThem) {
  const int expected[] = {0, 15, 45, 135, 180, 255, 405, 690, 976, 1953, 3000, 4000, 5000, 7500, 10000, 20000};
  ASSERT_EQ(ProbeSizesKb().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(ProbeSizesKb()[i], expected[i]);
  EXPECT_EQ(ProbeFileName(0), "img0.gif");
  EXPECT_EQ(ProbeFileName(1953), "img1953.gif");
  EXPECT_EQ(ProbeFileName(3000), "img3000.jpg");
  EXPECT_EQ(MakeProbeImage(405).size(), 405U * 1024);
  EXPECT_EQ(gifProblem(MakeProbeImage(405)), "");
  EXPECT_EQ(jpegProblem(MakeProbeImage(3000)), "");
}

TEST(SpeedDataFiles, PayloadIsScriptCommentsInWholeLines) {
  const std::string payload = MakeSpeedPayload(10);
  ASSERT_EQ(payload.size(), 10 * kPayloadLineBytes);
  for (std::size_t line = 0; line < 10; ++line) {
    const std::string_view text = std::string_view(payload).substr(line * kPayloadLineBytes, kPayloadLineBytes);
    EXPECT_TRUE(text.starts_with("//")) << line;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(2, kPayloadLineBytes - 3)
                  .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string_view::npos);
  }
  // The in-page test without adjustment sends the first half: whole lines when the line count is even.
  EXPECT_EQ(payload[payload.size() / 2 - 1], '\n');
}

TEST(SpeedDataFiles, DemoFilesAreWritten) {
  const qm::testing::TempFolder temp("qm-speed-files");
  const std::filesystem::path folder = temp.path();
  WriteSpeedDataFiles(folder);
  WriteProbeImages(folder / "probes", 500);
  EXPECT_EQ(std::filesystem::file_size(folder / "vanto_sp.dat"), kDemoPayloadLines * kPayloadLineBytes);
  EXPECT_EQ(std::filesystem::file_size(folder / "vanto_bb.dat"), kDemoBroadbandBytes);
  EXPECT_EQ(std::filesystem::file_size(folder / "probes" / "img405.gif"), 405U * 1024);
  EXPECT_TRUE(std::filesystem::exists(folder / "probes" / "img0.gif"));
  EXPECT_FALSE(std::filesystem::exists(folder / "probes" / "img690.gif"));
}

}  // namespace

}  // namespace qm::component::speed
