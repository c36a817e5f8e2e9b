// The engine's archive over a stream.
#include "objdb/engine/internal/persist/archive.h"

namespace qm::objdb::engine {

// One call must take the whole block: unlike Read, a partial write is not continued but reported.
// The stream is checked before the size, so a missing stream gives E_POINTER even for zero bytes,
// while an empty block on a real stream succeeds without a call.
HRESULT FArchive::Write(const void* data, ULONG size) {
  if (!stream_) return E_POINTER;
  if (size == 0) return S_OK;
  ULONG written = 0;
  const HRESULT hr = stream_->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_WRITEFAULT;
}

HRESULT FArchive::WriteWord(WORD value) {
  // Shifts give the low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
  const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
  return Write(bytes, sizeof bytes);
}

HRESULT FArchive::WriteDword(DWORD value) {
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
    // Each turn asks for only the rest: if 10 bytes are wanted and 4 arrive, the next call asks
    // for 6 at offset 4.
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
  // The caller's value is set only after both bytes have arrived, so a failed read leaves it as it
  // was.
  if (SUCCEEDED(hr)) *value = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  return hr;
}

HRESULT FArchive::ReadDword(DWORD* value) {
  BYTE bytes[4] = {};
  const HRESULT hr = Read(bytes, sizeof bytes);
  if (SUCCEEDED(hr)) {
    *value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) | (static_cast<DWORD>(bytes[2]) << 16) |
             (static_cast<DWORD>(bytes[3]) << 24);
  }
  return hr;
}

HRESULT FArchive::WriteCount(DWORD count) {
  // 0xFFFF is the mark of the long form, so 65534 is the largest count that fits the word; 65535
  // goes out as FF FF, then FF FF 00 00.
  if (count < 0xFFFF) return WriteWord(static_cast<WORD>(count));
  const HRESULT hr = WriteWord(0xFFFF);
  return FAILED(hr) ? hr : WriteDword(count);
}

HRESULT FArchive::ReadCount(DWORD* count) {
  WORD small = 0;
  const HRESULT hr = ReadWord(&small);
  if (FAILED(hr)) return hr;
  if (small != 0xFFFF) {
    *count = small;
    return S_OK;
  }
  return ReadDword(count);
}

HRESULT FArchive::WriteString(std::string_view text) {
  // The longest form has a 32-bit length, so the size is checked before the cast below could cut
  // it.
  if (text.size() > 0xFFFFFFFFu) return E_INVALIDARG;
  const auto length = static_cast<DWORD>(text.size());
  HRESULT hr = S_OK;
  // A length of 254 is the single byte FE; 255 would look like the mark, so it becomes FF, then FF
  // 00.
  if (length < 0xFF) {
    const BYTE byte = static_cast<BYTE>(length);
    hr = Write(&byte, 1);
  } else {
    const BYTE mark = 0xFF;
    hr = Write(&mark, 1);
    // 0xFFFE is kept out of the word form because ReadString refuses that word. A length of 65534
    // is therefore written as FF, FF FF, FE FF 00 00.
    if (SUCCEEDED(hr) && length < 0xFFFE) {
      hr = WriteWord(static_cast<WORD>(length));
    } else if (SUCCEEDED(hr)) {
      hr = WriteWord(0xFFFF);
      if (SUCCEEDED(hr)) hr = WriteDword(length);
    }
  }
  if (FAILED(hr)) return hr;
  return Write(text.data(), length);
}

HRESULT FArchive::ReadString(std::string* text) {
  BYTE byte = 0;
  HRESULT hr = Read(&byte, 1);
  if (FAILED(hr)) return hr;
  DWORD length = byte;
  if (byte == 0xFF) {
    WORD word = 0;
    hr = ReadWord(&word);
    if (FAILED(hr)) return hr;
    length = word;
    if (word == 0xFFFE) return STG_E_INVALIDHEADER;
    if (word == 0xFFFF) {
      hr = ReadDword(&length);
      if (FAILED(hr)) return hr;
    }
  }
  std::string read;
  constexpr DWORD kPiece = 65536;
  // The buffer grows by one piece only after the previous one was filled: a length of 70000 is
  // read as 65536 and then 4464 bytes. The text collects in a local, so a failure midway leaves
  // the caller's string unchanged.
  for (DWORD done = 0; done < length;) {
    const DWORD piece = length - done < kPiece ? length - done : kPiece;
    read.resize(done + piece);
    hr = Read(read.data() + done, piece);
    if (FAILED(hr)) return hr;
    done += piece;
  }
  *text = std::move(read);
  return S_OK;
}

}  // namespace qm::objdb::engine
