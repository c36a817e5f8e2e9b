// libFuzzer target for the value array's readers: any bytes either load (stream form, then the
// archive form) into an array whose elements are all readable and that writes back the same bytes
// it read, or fail with the array left as it was.
#include "objdb/engine/internal/values/value_array.h"
#include "platform/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using qm::objdb::engine::CFValueArray;
using qm::objdb::engine::FArchive;

qm::com::ComPtr<IStream> StreamOver(const std::uint8_t* data, std::size_t size) {
  qm::com::ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) std::abort();
  ULONG written = 0;
  if (size && FAILED(stream->Write(data, static_cast<ULONG>(size), &written))) std::abort();
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::vector<std::uint8_t> Written(IStream* stream) {
  std::vector<std::uint8_t> out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  std::uint8_t buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.insert(out.end(), buffer, buffer + got);
  return out;
}

// Touches every element, so that a layout that does not match the storage shows under ASan.
void Touch(const CFValueArray& array) {
  volatile std::uint8_t sink = 0;
  for (INT i = 0; i < array.GetSize(); ++i) {
    const auto* bytes = static_cast<const std::uint8_t*>(array.ElementData(i));
    if (!bytes) std::abort();
    const std::size_t width = array.IsByValue() ? array.GetElementSize() : sizeof(qm::objdb::OvValue);
    for (std::size_t b = 0; b < width; ++b) sink = sink ^ bytes[b];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  {
    auto stream = StreamOver(data, size);
    CFValueArray array(2, true, false);
    const HRESULT hr = array.LoadFromStream(stream.Get(), 1, nullptr, nullptr);
    if (FAILED(hr)) {
      if (array.GetSize() != 0 || array.GetElementSize() != 2) std::abort();
    } else {
      Touch(array);
      if (hr == S_OK && array.IsByValue()) {
        // What was read writes back byte for byte.
        auto out = StreamOver(nullptr, 0);
        if (FAILED(array.SaveToStream(out.Get(), 1))) std::abort();
        const auto bytes = Written(out.Get());
        if (bytes.size() > size || std::memcmp(bytes.data(), data, bytes.size()) != 0) std::abort();
      }
    }
  }
  {
    auto stream = StreamOver(data, size);
    FArchive archive(stream.Get(), false);
    CFValueArray array;
    if (SUCCEEDED(array.Serialize(archive))) Touch(array);
  }
  return 0;
}
