// The bounded stream reader (see stream_reader.h).
#include "objdb/engine/internal/persist/stream_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qm::objdb::engine {

StreamReader::StreamReader(IStream* stream) : stream_(stream), remaining_(~ULONGLONG{0}) {
  if (!stream_) {
    remaining_ = 0;
    return;
  }
  ULARGE_INTEGER here{};
  STATSTG stat{};
  if (SUCCEEDED(stream_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &here)) &&
      SUCCEEDED(stream_->Stat(&stat, STATFLAG_NONAME)))
    remaining_ = stat.cbSize.QuadPart > here.QuadPart ? stat.cbSize.QuadPart - here.QuadPart : 0;
}

namespace {
constexpr ULONG kPiece = 4096;
}

StreamReader::~StreamReader() {
  Settle();
}

void StreamReader::Settle() {
  const std::size_t unread = ahead_.size() - taken_;
  if (stream_ && unread) {
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(unread);
    stream_->Seek(back, STREAM_SEEK_CUR, nullptr);
  }
  ahead_.clear();
  taken_ = 0;
}

ULONGLONG StreamReader::Remaining() const {
  return remaining_;
}

bool StreamReader::Holds(ULONGLONG count, ULONGLONG size) const {
  if (size == 0) return true;
  return count <= remaining_ / size;
}

HRESULT StreamReader::Fail(HRESULT hr, const char* format, ...) {
  if (failure_.empty()) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) failure_ = buffer;
  }
  return hr;
}

HRESULT StreamReader::Bytes(void* data, ULONG size, const char* what) {
  if (size == 0) return S_OK;
  if (!stream_ || size > remaining_) return Fail(STG_E_READFAULT, "The stream ends inside %s\n", what);
  auto* bytes = static_cast<unsigned char*>(data);
  ULONG done = 0;
  auto fromAhead = [&] {
    const std::size_t n = std::min<std::size_t>(size - done, ahead_.size() - taken_);
    if (n == 0) return;
    std::memcpy(bytes + done, ahead_.data() + taken_, n);
    taken_ += n;
    done += static_cast<ULONG>(n);
  };
  fromAhead();
  while (done < size) {
    const ULONG left = size - done;
    // A large field goes straight in; small ones come from a piece read ahead.
    const bool direct = left >= kPiece;
    ULONG want = left;
    if (!direct) {
      want = static_cast<ULONG>(std::min<ULONGLONG>(kPiece, remaining_ - done));
      ahead_.resize(want);
      taken_ = 0;
    }
    ULONG got = 0;
    const HRESULT hr = stream_->Read(direct ? bytes + done : ahead_.data(), want, &got);
    if (!direct) ahead_.resize(SUCCEEDED(hr) ? got : 0);
    if (FAILED(hr)) return Fail(hr, "Reading %s failed\n", what);
    if (got == 0) return Fail(STG_E_READFAULT, "The stream ends inside %s\n", what);
    if (direct)
      done += got;
    else
      fromAhead();
  }
  remaining_ -= size;
  return S_OK;
}

HRESULT StreamReader::Word(WORD* value, const char* what) {
  unsigned char b[2] = {};
  const HRESULT hr = Bytes(b, sizeof b, what);
  if (SUCCEEDED(hr)) *value = static_cast<WORD>(b[0] | (b[1] << 8));
  return hr;
}

HRESULT StreamReader::Dword(DWORD* value, const char* what) {
  unsigned char b[4] = {};
  const HRESULT hr = Bytes(b, sizeof b, what);
  if (SUCCEEDED(hr))
    *value = static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
             (static_cast<DWORD>(b[3]) << 24);
  return hr;
}

HRESULT StreamReader::Text(DWORD length, std::string* text, bool* present, const char* what) {
  text->clear();
  *present = length != 0;
  if (length == 0) return S_OK;
  if (!Holds(length, 1)) return Fail(STG_E_READFAULT, "%s of %u bytes runs past the end of the stream\n", what, length);
  text->resize(length);
  HRESULT hr = Bytes(text->data(), length, what);
  if (FAILED(hr)) return hr;
  if (text->back() != '\0' || std::memchr(text->data(), 0, length - 1))
    return Fail(STG_E_DOCFILECORRUPT, "%s is not one zero-terminated text\n", what);
  text->pop_back();
  return S_OK;
}

HRESULT StreamReader::Name32(char (&name)[32], const char* what) {
  HRESULT hr = Bytes(name, sizeof name, what);
  if (FAILED(hr)) return hr;
  if (!std::memchr(name, 0, sizeof name)) {
    name[31] = '\0';
    return Fail(STG_E_DOCFILECORRUPT, "%s has no terminating zero within 32 bytes\n", what);
  }
  return S_OK;
}

}  // namespace qm::objdb::engine
