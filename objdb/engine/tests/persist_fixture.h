// Helpers of the persistence tests: little-endian byte builders for golden streams, memory streams
// over bytes, and reading a stream back whole.
#pragma once

#include "objdb/engine/tests/model_fixture.h"
#include "platform/com/core/task_mem.h"
#include "platform/storage/storage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends fields in the order a table lists them.
struct ByteBuilder {
  Bytes bytes;
  ByteBuilder& U16(unsigned v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  ByteBuilder& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A length-prefixed text: its length with the terminating zero, then the text and the zero.
  ByteBuilder& Text(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size() + 1));
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return *this;
  }
  // A zero-padded 32-byte name.
  ByteBuilder& Name32(const std::string& s) {
    Bytes field(32, 0);
    std::copy(s.begin(), s.end(), field.begin());
    bytes.insert(bytes.end(), field.begin(), field.end());
    return *this;
  }
  ByteBuilder& Raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
};

inline com::ComPtr<IStream> StreamOf(const Bytes& bytes) {
  com::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

inline com::ComPtr<IStream> StreamOf(const std::string& text) {
  return StreamOf(Bytes(text.begin(), text.end()));
}

inline Bytes AllOf(IStream* stream) {
  Bytes out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  std::uint8_t buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.insert(out.end(), buffer, buffer + got);
  return out;
}

inline std::string TextOf(IStream* stream) {
  const Bytes b = AllOf(stream);
  return std::string(b.begin(), b.end());
}

inline std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += (i % 4 == 0) ? " | " : " ";
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// A stored type whose values cannot be made: adding a property of it fails inside the folder,
// after everything a text can be checked for.
class RefusingType final : public StringType {
 public:
  using StringType::StringType;
  HRESULT NewValue(OvStack* stack, OvStackItem* item) override {
    return refuse ? E_OUTOFMEMORY : StringType::NewValue(stack, item);
  }
  bool refuse = false;
};

}  // namespace qm::objdb::engine::testing
