// CreateStreamOnHGlobal: a seekable, growable stream over one HGLOBAL block. Clones share the
// block and see each other's writes; each keeps its own seek pointer.
#include "platform/storage/storage.h"
#include "platform/storage/seek.h"

#include "platform/com/task_mem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace qm::storage {
namespace {

// Implements IStream directly on a global memory block, whose current size is the stream's size.
// Stream objects share the block through a SharedBlock and add a seek pointer of their own, so the
// size is asked for anew in each operation that depends on it. The block is locked only while
// bytes are copied. This private interface id lets GetHGlobalFromStream tell these streams from
// others by QueryInterface.
inline constexpr IID IID_CHGlobalStream = MakeGuid("{5A1C6E3E-8E7B-4C53-9D51-2C0E6B0F4A11}");

struct SharedBlock {
  HGLOBAL block = nullptr;
  bool deleteOnRelease = false;
  ~SharedBlock() {
    // Runs when the last of the stream and its clones goes. Without the flag the block outlives
    // them and belongs to the caller.
    if (deleteOnRelease) GlobalFree(block);
  }
};

class CHGlobalStream final : public ComObject<CHGlobalStream, IStream> {
 public:
  CHGlobalStream(std::shared_ptr<SharedBlock> shared, std::uint64_t position = 0)
      : shared_(std::move(shared)), position_(position) {}

  HGLOBAL block() const { return shared_->block; }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::size_t size = GlobalSize(block());
    // With 10 bytes and position 8, a request for 5 yields 2. Testing the position first keeps the
    // subtraction from wrapping after a seek past the end.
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
    if (end > std::numeric_limits<std::uint32_t>::max()) return STG_E_MEDIUMFULL;
    // The block grows only when the write ends past it, and the new part is zeroed. With 10 bytes
    // and position 20, writing 4 grows it to 24 and bytes 10 to 19 read as zero.
    if (end > GlobalSize(block()) && !GlobalReAlloc(block(), static_cast<SIZE_T>(end), GMEM_ZEROINIT))
      return STG_E_MEDIUMFULL;
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block()));
    std::memcpy(bytes + position_, pv, cb);
    GlobalUnlock(block());
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    // SeekPosition sets its result only on success, so a refused seek leaves the position alone.
    if (HRESULT hr = SeekPosition(position_, GlobalSize(block()), move, origin, position_); FAILED(hr)) return hr;
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > std::numeric_limits<std::uint32_t>::max()) return STG_E_MEDIUMFULL;
    // No seek pointer is adjusted, neither here nor in the clones; one left past the end reads
    // nothing.
    if (!GlobalReAlloc(block(), static_cast<SIZE_T>(size.QuadPart), GMEM_ZEROINIT)) return STG_E_MEDIUMFULL;
    return S_OK;
  }

  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!dest) return STG_E_INVALIDPOINTER;
    std::size_t size = GlobalSize(block());
    std::uint64_t n = position_ >= size ? 0 : std::min<std::uint64_t>(cb.QuadPart, size - position_);
    // Through a copy, so a clone of this stream as destination cannot move the bytes under us.
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(n));
    ULONG got = 0;
    if (HRESULT hr = Read(copy.data(), static_cast<ULONG>(n), &got); FAILED(hr)) return hr;
    // Set before writing, because the seek pointer has already moved even if the destination then
    // fails.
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
    // Leaves the name null, so the flags about it make no difference.
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = GlobalSize(block());
    st->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    // The shared pointer is copied, which puts off freeing the block until the clone goes as well.
    auto clone = MakeComObject<CHGlobalStream>(shared_, position_);
    if (!clone) return STG_E_INSUFFICIENTMEMORY;
    *out = clone.Detach();
    return S_OK;
  }

 protected:
  HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
    // Lets GetHGlobalFromStream recognise its own streams without a cast on faith.
    if (IsEqualIID(riid, IID_CHGlobalStream)) {
      // The pointer handed out carries its own reference; GetHGlobalFromStream releases it.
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
    // Locking tests whether the handle is usable. On failure deleteOnRelease is still false, so
    // the caller's handle is not freed.
    if (!GlobalLock(hGlobal)) return E_INVALIDARG;
    GlobalUnlock(hGlobal);
    shared->block = hGlobal;
  } else if (!(shared->block = GlobalAlloc(GMEM_MOVEABLE, 0))) {
    return E_OUTOFMEMORY;
  }
  shared->deleteOnRelease = fDeleteOnRelease != FALSE;
  auto stream = MakeComObject<CHGlobalStream>(std::move(shared));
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
  *phglobal = stream->block();
  // Gives back the reference from QueryInterface. The returned handle carries no ownership: the
  // stream may still free the block when it goes.
  stream->Release();
  return S_OK;
}
