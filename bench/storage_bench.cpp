// Structured storage at document scale: commit a compound file of 2,000 streams (0 to 64 KiB,
// about 40 MB), then open it and read every stream; beside it, the same bytes through plain files
// (write, fsync, rename; then open and read). Peak memory above the phase's start is reported as
// a multiple of the file size ("peak_x_file").
#include "platform/storage/storage.h"
#include "platform/testing/temp_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kStreams = 2000;
constexpr std::size_t kMaxStream = 64 * 1024;

// Sizes from 0 to 64 KiB, skewed toward small ones so that they add up to about 40 MB.
const std::vector<std::size_t>& Sizes() {
  static const std::vector<std::size_t> sizes = [] {
    std::vector<std::size_t> s(kStreams);
    for (int i = 0; i < kStreams; ++i) {
      int j = (i * 769) % kStreams;  // a fixed shuffle
      s[i] = static_cast<std::size_t>(kMaxStream * std::pow(j / double(kStreams - 1), 2.2));
    }
    return s;
  }();
  return sizes;
}

std::size_t TotalBytes() {
  std::size_t total = 0;
  for (auto s : Sizes()) total += s;
  return total;
}

const std::vector<std::uint8_t>& Payload() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kMaxStream);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return b;
  }();
  return bytes;
}

// The run's files, in a temporary folder removed at exit.
struct BenchFolder {
  qm::testing::TempFolder folder{"qmstg-bench"};
  BenchFolder() { std::filesystem::create_directories(folder.file("plain")); }
} g_folder;

const std::string& Folder() {
  return g_folder.folder.path();
}

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}
std::u16string StreamName(int i) {
  return Wide("stream " + std::to_string(i));
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// Resets the peak-RSS mark so that a phase's peak can be read on its own.
long StartPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS:");
}

void ReportPeak(benchmark::State& state, long startKb, std::size_t fileBytes) {
  long peak = StatusKb("VmHWM:") - startKb;
  state.counters["peak_x_file"] = static_cast<double>(peak) * 1024.0 / static_cast<double>(fileBytes);
}

void CommitDocfile() {
  qm::com::ComPtr<IStorage> root;
  std::u16string path = Wide(Folder() + "/bench.cfb");
  if (FAILED(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, 0,
                              &root)))
    std::abort();
  const auto& sizes = Sizes();
  for (int i = 0; i < kStreams; ++i) {
    qm::com::ComPtr<IStream> s;
    if (FAILED(
            root->CreateStream(StreamName(i).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s)))
      std::abort();
    if (FAILED(s->Write(Payload().data(), static_cast<ULONG>(sizes[i]), nullptr))) std::abort();
  }
  if (FAILED(root->Commit(STGC_DEFAULT))) std::abort();
}

void BM_CommitCompoundFile(benchmark::State& state) {
  Payload();
  long start = StartPeak();
  for (auto _ : state) CommitDocfile();
  ReportPeak(state, start, TotalBytes());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_CommitCompoundFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void WritePlain(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) std::abort();
}

// The same bytes as one plain file: write, fsync, rename.
void BM_CommitPlainFile(benchmark::State& state) {
  std::vector<std::uint8_t> all;
  for (auto s : Sizes()) all.insert(all.end(), Payload().begin(), Payload().begin() + static_cast<std::ptrdiff_t>(s));
  for (auto _ : state) WritePlain(Folder() + "/plain.bin", all.data(), all.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_CommitPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same bytes as 2,000 plain files, each written, synced and renamed.
void BM_CommitPlainFiles(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kStreams; ++i)
      WritePlain(Folder() + "/plain/" + std::to_string(i), Payload().data(), Sizes()[i]);
    int dir = ::open((Folder() + "/plain").c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_CommitPlainFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_OpenAndReadCompoundFile(benchmark::State& state) {
  CommitDocfile();
  std::u16string path = Wide(Folder() + "/bench.cfb");
  std::size_t fileBytes = std::filesystem::file_size(Folder() + "/bench.cfb");
  std::vector<std::uint8_t> buffer(kMaxStream);
  long start = StartPeak();
  for (auto _ : state) {
    qm::com::ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root)))
      std::abort();
    for (int i = 0; i < kStreams; ++i) {
      qm::com::ComPtr<IStream> s;
      if (FAILED(root->OpenStream(StreamName(i).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s)))
        std::abort();
      ULONG got = 0;
      if (FAILED(s->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) || got != Sizes()[i]) std::abort();
    }
  }
  ReportPeak(state, start, fileBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_OpenAndReadCompoundFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void ReadPlain(const std::string& path, std::uint8_t* out, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, out, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

void BM_ReadPlainFile(benchmark::State& state) {
  std::vector<std::uint8_t> all(TotalBytes());
  for (auto _ : state) ReadPlain(Folder() + "/plain.bin", all.data(), all.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_ReadPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ReadPlainFiles(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kMaxStream);
  for (auto _ : state)
    for (int i = 0; i < kStreams; ++i) ReadPlain(Folder() + "/plain/" + std::to_string(i), buffer.data(), Sizes()[i]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes()));
}
BENCHMARK(BM_ReadPlainFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
BENCHMARK_MAIN();
