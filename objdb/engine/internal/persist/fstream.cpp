// FStream and the storage access mode (see fstream.h).
#include "objdb/engine/internal/persist/fstream.h"

#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"

#include <utility>

namespace qm::objdb::engine {

DWORD GetStorageMode(IStorage* storage) {
  if (!storage) return STGM_READ;
  STATSTG stat{};
  if (FAILED(storage->Stat(&stat, STATFLAG_NONAME))) return STGM_READ;
  if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);
  // Only the two access bits are kept: a mode of 0x12, exclusive sharing with read and write,
  // gives 2.
  return stat.grfMode & 3;
}

FStream* CreateFStream() {
  auto* stream = new (std::nothrow) FStream();
  // The count starts at 0, so this AddRef makes the caller's reference. A failed allocation
  // returns null.
  if (stream) stream->AddRef();
  return stream;
}

FStream::~FStream() {
  Close();
}

HRESULT FStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IFStream)) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IFStream*>(this);
  return S_OK;
}

ULONG FStream::Release() {
  // The new count is kept in a local because the member is gone once the object has deleted
  // itself.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT FStream::Open(IStorage* storage, const char* name) {
  if (!storage || !name) return E_INVALIDARG;
  // The old stream and the saved ones go first, so a failed open leaves the object closed and not
  // on its former stream.
  Close();
  const std::u16string wide = com::Utf8ToUtf16(name);
  const DWORD mode = GetStorageMode(storage);
  IStream* stream = nullptr;
  // Opening is tried before creating because STGM_CREATE would replace an existing stream and lose
  // its data.
  HRESULT hr = storage->OpenStream(wide.c_str(), nullptr, mode | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) {
    stream = nullptr;
    hr = storage->CreateStream(wide.c_str(), mode | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) stream = nullptr;
  }
  current_ = stream;
  depth_ = 0;
  return hr;
}

void FStream::ReleaseSavedFrom(std::size_t index) {
  // Pop leaves null slots behind, so each slot is tested. Slots below index keep their streams.
  for (std::size_t i = index; i < saved_.size(); ++i)
    if (saved_[i]) saved_[i]->Release();
  if (index < saved_.size()) saved_.resize(index);
}

HRESULT FStream::Close() {
  ReleaseSavedFrom(0);
  if (current_) std::exchange(current_, nullptr)->Release();
  depth_ = 0;
  return S_OK;
}

HRESULT FStream::Rewind() {
  if (!current_) return E_FAIL;
  return current_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
}

HRESULT FStream::Push() {
  // The existing stream object goes into the stack with its position and the clone becomes
  // current, so later seeks and writes do not move the saved place. Until the clone exists nothing
  // has changed, and a failure leaves the stack as it was.
  if (!current_) return E_FAIL;
  IStream* clone = nullptr;
  const HRESULT hr = current_->Clone(&clone);
  if (FAILED(hr) || !clone) return FAILED(hr) ? hr : E_FAIL;
  // After a pop the vector can be longer than the depth: two pushes and one pop leave size 2 and
  // depth 1, and the next push reuses slot 1.
  if (depth_ < saved_.size()) {
    if (saved_[depth_]) saved_[depth_]->Release();
    saved_[depth_] = current_;
  } else {
    saved_.push_back(current_);
  }
  current_ = clone;
  ++depth_;
  return hr;
}

HRESULT FStream::Mark() {
  // Slots above the depth are dropped first, so the Push that follows appends to the vector.
  ReleaseSavedFrom(depth_);
  return Push();
}

HRESULT FStream::Pop() {
  if (depth_ == 0 || depth_ > saved_.size() || !saved_[depth_ - 1]) return E_FAIL;
  if (current_) current_->Release();
  // The reference moves from the slot to current_. The slot stays in the vector as null, which is
  // why size and depth can differ.
  current_ = std::exchange(saved_[depth_ - 1], nullptr);
  --depth_;
  return S_OK;
}

HRESULT FStream::PopPair() {
  // Both pops run even when the first fails; neither result cuts the other short.
  const bool first = SUCCEEDED(Pop());
  const bool second = SUCCEEDED(Pop());
  return first && second ? 0 : 1;
}

HRESULT FStream::Append() {
  HRESULT hr = Push();
  if (FAILED(hr)) return hr;
  return current_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, nullptr);
}

HRESULT FStream::Compact() {
  if (saved_.size() < 2) return S_OK;
  // With at most one saved place there is nothing to move down: the stream is cut at the current
  // position and slots above the depth are released.
  if (depth_ <= 1) {
    if (current_) {
      ULARGE_INTEGER here{};
      HRESULT hr = current_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &here);
      if (SUCCEEDED(hr)) hr = current_->SetSize(here);
      if (FAILED(hr)) return hr;
    }
    ReleaseSavedFrom(depth_);
    return S_OK;
  }
  IStream* first = saved_[0];
  IStream* last = depth_ <= saved_.size() ? saved_[depth_ - 1] : nullptr;
  if (!first || !last) return E_FAIL;
  // The saved streams are clones over the same data: read from the last saved place on and write
  // at the start, block by block (the writes never overtake the reads).
  ULARGE_INTEGER from{};
  HRESULT hr = last->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &from);
  if (FAILED(hr)) return hr;
  // Reading needs a position of its own because first is the writer. With the last saved place at
  // 6000 in a stream of 10000 bytes, bytes 6000 to 9999 move to 0 and the size becomes 4000.
  IStream* reader = nullptr;
  hr = first->Clone(&reader);
  if (FAILED(hr) || !reader) return FAILED(hr) ? hr : E_FAIL;
  hr = reader->Seek(LARGE_INTEGER{static_cast<LONGLONG>(from.QuadPart)}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = first->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ULONGLONG copied = 0;
  char block[4096];
  while (SUCCEEDED(hr)) {
    ULONG got = 0;
    hr = reader->Read(block, sizeof block, &got);
    if (FAILED(hr) || got == 0) break;
    ULONG written = 0;
    hr = first->Write(block, got, &written);
    if (SUCCEEDED(hr) && written != got) hr = STG_E_WRITEFAULT;
    copied += written;
  }
  reader->Release();
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER size{};
  size.QuadPart = copied;
  hr = first->SetSize(size);
  if (FAILED(hr)) return hr;
  IStream* clone = nullptr;
  // The new current stream is made before the old one is released, so a failed clone leaves
  // current_ usable. Slot 0 remains as the single saved stream, hence a depth of 1.
  hr = first->Clone(&clone);
  if (FAILED(hr) || !clone) return FAILED(hr) ? hr : E_FAIL;
  clone->Seek(LARGE_INTEGER{static_cast<LONGLONG>(copied)}, STREAM_SEEK_SET, nullptr);
  if (current_) current_->Release();
  current_ = clone;
  ReleaseSavedFrom(1);
  depth_ = 1;
  return S_OK;
}

}  // namespace qm::objdb::engine
