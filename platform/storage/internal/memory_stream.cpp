// CreateStreamOnHGlobal: a seekable, growable stream over one HGLOBAL block. Clones share the
// block and see each other's writes; each keeps its own seek pointer.
//
// Writes grow the block geometrically, so a stream written line by line costs amortised constant
// time per byte instead of a reallocation and copy per write. The stream's own size stays exact
// (Stat, Seek from the end, reads); the block may be larger while the stream writes, and is cut
// to the stream's size when it is handed out (GetHGlobalFromStream) or left to its owner.
#include "platform/storage/storage.h"
#include "platform/storage/internal/seek.h"

#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace qm::storage {
namespace {

inline constexpr IID IID_CHGlobalStream = com::MakeGuid("{5A1C6E3E-8E7B-4C53-9D51-2C0E6B0F4A11}");

struct SharedBlock {
  HGLOBAL block = nullptr;
  std::uint64_t size = 0;  // the stream's size; the block holds at least this many bytes
  bool deleteOnRelease = false;

  // Cuts the block to the stream's size.
  void Trim() {
    if (GlobalSize(block) != size) GlobalReAlloc(block, static_cast<SIZE_T>(size), 0);
  }

  ~SharedBlock() {
    if (deleteOnRelease)
      GlobalFree(block);
    else
      Trim();
  }
};

// Smallest block a growing stream asks for.
constexpr std::uint64_t kFirstCapacity = 256;

class CHGlobalStream final : public com::ComObject<CHGlobalStream, IStream> {
 public:
  CHGlobalStream(std::shared_ptr<SharedBlock> shared, std::uint64_t position = 0)
      : shared_(std::move(shared)), position_(position) {}

  HGLOBAL block() const { return shared_->block; }
  std::uint64_t position() const { return position_; }
  SharedBlock& shared() const { return *shared_; }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::uint64_t size = shared_->size;
    std::size_t n = position_ >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - position_));
    if (n) {
      auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block()));
      std::memcpy(pv, bytes + position_, n);
      GlobalUnlock(block());
    }
    position_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    std::uint64_t end = position_ + cb;
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    if (end > kLimit) return STG_E_MEDIUMFULL;
    if (end > GlobalSize(block())) {
      const std::uint64_t grown = std::min(kLimit, std::max({end, kFirstCapacity, GlobalSize(block()) * 2}));
      if (!GlobalReAlloc(block(), static_cast<SIZE_T>(grown), 0) &&
          !GlobalReAlloc(block(), static_cast<SIZE_T>(end), 0))
        return STG_E_MEDIUMFULL;
    }
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block()));
    // A write past the end fills the gap with zeros (the spare bytes may hold cut-off data).
    if (position_ > shared_->size) std::memset(bytes + shared_->size, 0, position_ - shared_->size);
    std::memcpy(bytes + position_, pv, cb);
    GlobalUnlock(block());
    position_ = end;
    shared_->size = std::max(shared_->size, end);
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    if (HRESULT hr = SeekPosition(position_, shared_->size, move, origin, position_); FAILED(hr)) return hr;
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > std::numeric_limits<std::uint32_t>::max()) return STG_E_MEDIUMFULL;
    const std::uint64_t old = shared_->size;
    if (!GlobalReAlloc(block(), static_cast<SIZE_T>(size.QuadPart), 0)) return STG_E_MEDIUMFULL;
    if (size.QuadPart > old) {
      auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block()));
      std::memset(bytes + old, 0, size.QuadPart - old);
      GlobalUnlock(block());
    }
    shared_->size = size.QuadPart;
    return S_OK;
  }

  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!dest) return STG_E_INVALIDPOINTER;
    std::uint64_t size = shared_->size;
    std::uint64_t n = position_ >= size ? 0 : std::min<std::uint64_t>(cb.QuadPart, size - position_);
    // Through a copy, so a clone of this stream as destination cannot move the bytes under us.
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(n));
    ULONG got = 0;
    if (HRESULT hr = Read(copy.data(), static_cast<ULONG>(n), &got); FAILED(hr)) return hr;
    if (pcbRead) pcbRead->QuadPart = got;
    ULONG put = 0;
    HRESULT hr = dest->Write(copy.data(), got, &put);
    if (pcbWritten) pcbWritten->QuadPart = put;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = shared_->size;
    st->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    auto clone = com::MakeComObject<CHGlobalStream>(shared_, position_);
    if (!clone) return STG_E_INSUFFICIENTMEMORY;
    *out = clone.Detach();
    return S_OK;
  }

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    // Lets GetHGlobalFromStream recognise its own streams without a cast on faith.
    if (IsEqualIID(riid, IID_CHGlobalStream)) {
      AddRef();
      *ppv = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  std::shared_ptr<SharedBlock> shared_;
  std::uint64_t position_;
};

}  // namespace
}  // namespace qm::storage

using namespace qm::storage;

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  auto shared = std::make_shared<SharedBlock>();
  if (hGlobal) {
    if (!GlobalLock(hGlobal)) return E_INVALIDARG;
    GlobalUnlock(hGlobal);
    shared->block = hGlobal;
    shared->size = GlobalSize(hGlobal);
  } else if (!(shared->block = GlobalAlloc(GMEM_MOVEABLE, 0))) {
    return E_OUTOFMEMORY;
  }
  shared->deleteOnRelease = fDeleteOnRelease != FALSE;
  auto stream = qm::com::MakeComObject<CHGlobalStream>(std::move(shared));
  if (!stream) return E_OUTOFMEMORY;
  *ppstm = stream.Detach();
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  if (!pstm) return E_INVALIDARG;
  void* own = nullptr;
  if (FAILED(pstm->QueryInterface(IID_CHGlobalStream, &own))) return E_INVALIDARG;
  auto* stream = static_cast<CHGlobalStream*>(static_cast<IStream*>(own));
  // The caller reads the handle's size as the stream's.
  stream->shared().Trim();
  *phglobal = stream->block();
  stream->Release();
  return S_OK;
}

HRESULT qm::storage::PeekMemoryStream(IStream* stream, std::string_view* rest) {
  if (!rest) return E_INVALIDARG;
  *rest = {};
  if (!stream) return E_INVALIDARG;
  void* own = nullptr;
  if (FAILED(stream->QueryInterface(IID_CHGlobalStream, &own))) return E_INVALIDARG;
  auto* memory = static_cast<CHGlobalStream*>(static_cast<IStream*>(own));
  const std::uint64_t size = memory->shared().size;
  const std::uint64_t at = memory->position();
  // The block stays where it is while no one writes: its bytes are read without a lock count.
  const auto* bytes = static_cast<const char*>(GlobalLock(memory->block()));
  GlobalUnlock(memory->block());
  if (bytes && at < size) *rest = std::string_view(bytes + at, static_cast<std::size_t>(size - at));
  memory->Release();
  return S_OK;
}
