// The archive that engine classes serialise themselves through: one direction (storing or
// loading) over an IStream, little-endian words, and a short read reported as a failure.
#pragma once

#include "platform/com/storage.h"

namespace qm::objdb::engine {

class FArchive {
 public:
  FArchive(IStream* stream, bool storing) : stream_(stream), storing_(storing) {}

  bool IsStoring() const { return storing_; }
  bool IsLoading() const { return !storing_; }
  IStream* GetStream() const { return stream_; }

  // STG_E_WRITEFAULT when fewer bytes were written.
  HRESULT Write(const void* data, ULONG size);
  HRESULT WriteWord(WORD value);
  HRESULT WriteDword(DWORD value);
  // STG_E_READFAULT when the stream ends first.
  HRESULT Read(void* data, ULONG size);
  HRESULT ReadWord(WORD* value);
  HRESULT ReadDword(DWORD* value);

 private:
  IStream* stream_;
  bool storing_;
};

}  // namespace qm::objdb::engine
