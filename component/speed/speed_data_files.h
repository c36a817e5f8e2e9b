// The files the connection speed tests need, made by this system for its demo and tests: the payload
// text vanto_sp.dat of the in-page test, the broadband image vanto_bb.dat, and the probe images of the
// progressive download test (img0.gif for latency, img15.gif .. img20000.jpg holding their size in KB).
// Every image is a valid 1x1 picture padded to its exact size with comment data a browser skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qm::component::speed {

using Bytes = std::vector<unsigned char>;

// A 1x1 GIF of exactly `size` bytes (the smallest GIF when `size` is below it), padded with
// pseudo-random comment blocks from `seed`.
Bytes MakeGif(std::size_t size, std::uint32_t seed = 1);
// A 1x1 baseline JPEG of exactly `size` bytes (the smallest when `size` is below it), padded with
// pseudo-random comment segments.
Bytes MakeJpeg(std::size_t size, std::uint32_t seed = 1);
// The smallest sizes these make.
std::size_t MinimalGifSize();
std::size_t MinimalJpegSize();

// The payload of the in-page test: `lines` lines of 100 bytes, each a JavaScript line comment of letters
// and digits, so the whole text and its first half are both valid script.
inline constexpr std::size_t kPayloadLineBytes = 100;
std::string MakeSpeedPayload(std::size_t lines);

// The probe images' sizes in KB and file names ("img" + size + ".gif" below 2000 KB, else ".jpg").
std::span<const int> ProbeSizesKb();
std::string ProbeFileName(int sizeKb);
Bytes MakeProbeImage(int sizeKb);

// The demo's data files: vanto_sp.dat (1000 payload lines) and vanto_bb.dat (a 50 KB GIF).
inline constexpr std::size_t kDemoPayloadLines = 1000;
inline constexpr std::size_t kDemoBroadbandBytes = 50 * 1024;
void WriteSpeedDataFiles(const std::filesystem::path& folder);
// Every probe image up to `maxKb` into `folder`.
void WriteProbeImages(const std::filesystem::path& folder, int maxKb = 20000);

}  // namespace qm::component::speed
