// Helpers for the structured-storage tests: a temporary folder, UTF-16 names from UTF-8 text,
// writing and reading whole streams through the interfaces, and running a command for its output.
#pragma once

#include "platform/base/utf8.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/task_mem.h"
#include "platform/storage/storage.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

namespace qm::storage::test {

inline std::u16string W(std::string_view utf8) {
  return qm::text::utf8ToUtf16(utf8);
}

using Bytes = std::vector<std::uint8_t>;

// Bytes that differ per stream and per position, so a shifted or swapped sector shows.
inline Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes b(size);
  // The arithmetic wraps at 32 bits, and gsf_v4_writer.c repeats it, so a change here needs the
  // same change there. Bits 16 to 23 are used because the low byte of such a sequence repeats
  // after at most 256 steps, which would make the 512-byte sectors of a stream alike.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

// A file that cannot be opened comes back as no bytes, the same as an empty one.
inline Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

constexpr DWORD kRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// With STGM_CREATE an element or file of that name is replaced; with kRW alone, creating it again
// fails.
constexpr DWORD kCreateRW = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

inline HRESULT PutStream(IStorage* stg, std::u16string_view name, const Bytes& data) {
  com::ComPtr<IStream> s;
  HRESULT hr = stg->CreateStream(std::u16string(name).c_str(), kCreateRW, 0, 0, &s);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
  // A short write counts as a failure even if the stream reports success.
  if (SUCCEEDED(hr) && written != data.size()) hr = E_FAIL;
  return hr;
}

inline HRESULT GetStream(IStorage* stg, std::u16string_view name, Bytes& out,
                         DWORD mode = STGM_READ | STGM_SHARE_EXCLUSIVE) {
  com::ComPtr<IStream> s;
  HRESULT hr = stg->OpenStream(std::u16string(name).c_str(), nullptr, mode, 0, &s);
  if (FAILED(hr)) return hr;
  // Cleared only after the open succeeded, so a failed open leaves the caller's earlier bytes in
  // place.
  out.clear();
  // Not a multiple of the sector size, so reads begin and end inside sectors: the first stops 344
  // bytes into the fourteenth.
  std::uint8_t buffer[7000];
  for (;;) {
    ULONG got = 0;
    hr = s->Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return S_OK;
    out.insert(out.end(), buffer, buffer + got);
  }
}

inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  int rc = ::pclose(p);
  // This is the raw wait status from pclose, where 0 means that the command exited with 0.
  if (status) *status = rc;
  return out;
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A test with a fresh folder of its own, removed with everything in it afterwards.
class TempFolder : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.file(name); }
  std::u16string WPath(const std::string& name) const { return W(Path(name)); }

  ::qm::testing::TempFolder folder_{"qmstg-test"};
  // Must stay below folder_, because members are initialized in the order of their declaration.
  const std::string dir_ = folder_.path();
};

}  // namespace qm::storage::test
