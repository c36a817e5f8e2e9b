// The engine's archive over a stream.
#include "objdb/engine/archive.h"

namespace qm::objdb::engine {

// Moves bytes and little-endian words between memory and a stream it does not own, turning short
// transfers into failures. The word methods split or join values by shifts, so the stored form
// does not depend on the host's byte order, and they go through Write or Read, which reject a null
// stream. Neither tests the storing flag, so the caller picks the direction.
HRESULT FArchive::Write(const void* data, ULONG size) {
  if (!stream_) return E_POINTER;
  if (size == 0) return S_OK;
  ULONG written = 0;
  const HRESULT hr = stream_->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_WRITEFAULT;
}

HRESULT FArchive::WriteWord(WORD value) {
  const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
  return Write(bytes, sizeof bytes);
}

HRESULT FArchive::WriteDword(DWORD value) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return Write(bytes, sizeof bytes);
}

HRESULT FArchive::Read(void* data, ULONG size) {
  if (!stream_) return E_POINTER;
  auto* bytes = static_cast<BYTE*>(data);
  ULONG done = 0;
  // A stream may hand out less than asked before its end; only a read of nothing is the end.
  while (done < size) {
    ULONG got = 0;
    const HRESULT hr = stream_->Read(bytes + done, size - done, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return STG_E_READFAULT;
    done += got;
  }
  return S_OK;
}

HRESULT FArchive::ReadWord(WORD* value) {
  BYTE bytes[2] = {};
  const HRESULT hr = Read(bytes, sizeof bytes);
  if (SUCCEEDED(hr)) *value = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  return hr;
}

HRESULT FArchive::ReadDword(DWORD* value) {
  BYTE bytes[4] = {};
  const HRESULT hr = Read(bytes, sizeof bytes);
  // On failure the caller's value is left as it was.
  if (SUCCEEDED(hr)) {
    *value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) | (static_cast<DWORD>(bytes[2]) << 16) |
             (static_cast<DWORD>(bytes[3]) << 24);
  }
  return hr;
}

}  // namespace qm::objdb::engine
