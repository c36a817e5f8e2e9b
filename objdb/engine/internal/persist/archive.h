// The archive that engine classes serialise themselves through: one direction (storing or
// loading) over an IStream, little-endian words, and a short read reported as a failure.
#pragma once

#include "platform/com/runtime/storage.h"

#include <string>
#include <string_view>

namespace qm::objdb::engine {

class FArchive {
 public:
  FArchive(IStream* stream, bool storing) : stream_(stream), storing_(storing) {}

  bool IsStoring() const { return storing_; }
  bool IsLoading() const { return !storing_; }
  IStream* GetStream() const { return stream_; }

  // STG_E_WRITEFAULT when fewer bytes were written.
  [[nodiscard]] HRESULT Write(const void* data, ULONG size);
  [[nodiscard]] HRESULT WriteWord(WORD value);
  [[nodiscard]] HRESULT WriteDword(DWORD value);
  // STG_E_READFAULT when the stream ends first.
  [[nodiscard]] HRESULT Read(void* data, ULONG size);
  [[nodiscard]] HRESULT ReadWord(WORD* value);
  [[nodiscard]] HRESULT ReadDword(DWORD* value);

  // Element counts: a u16, or 0xFFFF followed by a u32 when the count is 0xFFFF or more.
  [[nodiscard]] HRESULT WriteCount(DWORD count);
  [[nodiscard]] HRESULT ReadCount(DWORD* count);
  // Counted narrow strings: the length in one byte when below 0xFF; else 0xFF and a u16 when below
  // 0xFFFE; else 0xFF, 0xFFFF and a u32; then the bytes, no terminator. A u16 of 0xFFFE (the mark
  // of a wide string, which this engine never writes) reads as STG_E_INVALIDHEADER. Long strings
  // are read in pieces, so a damaged length cannot allocate more than the stream holds.
  [[nodiscard]] HRESULT WriteString(std::string_view text);
  [[nodiscard]] HRESULT ReadString(std::string* text);

 private:
  IStream* stream_;
  bool storing_;
};

}  // namespace qm::objdb::engine
