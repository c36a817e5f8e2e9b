// FStream: the engine's stream object. It opens a named stream in a storage (creating it when it
// is missing) and keeps a stack of saved positions, each a clone of the stream, so that a writer can
// come back to an earlier place; Compact folds the stack back into one stream.
#pragma once

#include "objdb/ids.h"
#include "platform/com/runtime/storage.h"

#include <vector>

namespace qm::objdb::engine {

struct IFStream : IUnknown {
  // Opens the stream of that name with the storage's access mode, or creates it.
  virtual HRESULT Open(IStorage* storage, const char* name) = 0;  // 3
  virtual HRESULT Close() = 0;
  virtual HRESULT Rewind() = 0;      // 5
  virtual IStream* GetStream() = 0;  // borrowed
  virtual HRESULT Mark() = 0;        // 7
  virtual HRESULT Reserved8() = 0;
  // Saves the current stream and goes on with a clone at the same place.
  virtual HRESULT Push() = 0;  // 9
  virtual HRESULT Reserved10() = 0;
  // Two pops; 1 when either has nothing to go back to, else 0.
  virtual HRESULT PopPair() = 0;  // 11
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Compact() = 0;  // 13
  // Push, then on at the end of the stream.
  virtual HRESULT Append() = 0;  // 14

 protected:
  ~IFStream() = default;
};

class FStream final : public IFStream {
 public:
  FStream() = default;
  FStream(const FStream&) = delete;
  FStream& operator=(const FStream&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  HRESULT Open(IStorage* storage, const char* name) override;
  HRESULT Close() override;
  HRESULT Rewind() override;
  IStream* GetStream() override { return current_; }
  HRESULT Mark() override;
  HRESULT Reserved8() override { return 0; }
  HRESULT Push() override;
  HRESULT Reserved10() override { return 0; }
  HRESULT PopPair() override;
  HRESULT Reserved12() override { return 0; }
  HRESULT Compact() override;
  HRESULT Append() override;

  // Engine-internal.
  DWORD Depth() const { return depth_; }
  std::size_t SavedSlots() const { return saved_.size(); }
  // One pop: the last saved stream becomes current again; E_FAIL when nothing is saved.
  [[nodiscard]] HRESULT Pop();

 private:
  ~FStream();
  void ReleaseSavedFrom(std::size_t index);

  IStream* current_ = nullptr;   // one reference
  std::vector<IStream*> saved_;  // one reference each; a slot may be null after a pop
  DWORD depth_ = 0;
  ULONG refCount_ = 0;
};

// The access part of a storage's mode (STGM_READ, STGM_WRITE or STGM_READWRITE); read when the
// storage cannot tell.
DWORD GetStorageMode(IStorage* storage);

// A new closed FStream with one reference.
FStream* CreateFStream();

}  // namespace qm::objdb::engine

QM_INTERFACE_IID(qm::objdb::engine::IFStream, qm::objdb::IID_IFStream);
