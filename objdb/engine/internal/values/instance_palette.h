// FInstancePalette: the values one stored type has in one document, in memory: value blocks in
// numbered slots (from 1), the parameter blocks of its Parameter properties, the advise holder that
// announces added and removed values, and CPaletteEnum over the occupied value numbers. A freed slot
// is reused first, lowest number first, found through a heap of free numbers rather than a scan.
// In a binary document the palette keeps its values in a storage named after its type, holding the
// instance stream of that name (read whole and checked before any slot changes). Persistent objects
// stored beside the values belong to the document files and answer E_NOTIMPL.
#pragma once

#include "objdb/engine/internal/types/faces.h"
#include "objdb/interfaces.h"

#include <functional>
#include <memory>
#include <queue>
#include <vector>

namespace qm::objdb::engine {

class FAdviseHolder;
class FTypeBase;
struct IFStream;

// The enumerator of occupied value numbers.
struct IFEnumValues : IUnknown {
  virtual HRESULT Next(ULONG count, DWORD* numbers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IFEnumValues** out) = 0;

 protected:
  ~IFEnumValues() = default;
};

struct IFInstancePalette : IUnknown {
  virtual const char* GetName() = 0;  // 3: "Instances"
  virtual HRESULT Close() = 0;
  virtual IFType* GetType() = 0;  // 5: borrowed
  virtual DWORD GetKind() = 0;    // 512
  virtual HRESULT EnumValues(IFEnumValues** out) = 0;
  virtual HRESULT AddStorageObject(IUnknown* object) = 0;
  virtual HRESULT RemoveStorageObject(IUnknown* object) = 0;
  virtual HRESULT GetDocId(DWORD* out) = 0;  // 10
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT InitNew(IStorage* parent) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;  // 15
  virtual HRESULT Load(IStorage* parent) = 0;
  virtual HRESULT Save(IStorage* parent, BOOL sameAsLoad) = 0;
  virtual const char* GetTypeName() = 0;
  virtual HRESULT SaveValues(IStream* stream) = 0;
  virtual HRESULT LoadValues(IStream* stream) = 0;  // 20
  virtual HRESULT Reserved21() = 0;

 protected:
  ~IFInstancePalette() = default;
};

// Numbered slots, lowest free number first. Slot n (from 1) is entry n - 1.
class BlockSlots {
 public:
  DWORD Add(BYTE* block);
  // The block taken out of slot n (null when empty or out of range); the slot becomes free.
  BYTE* Take(DWORD number);
  BYTE* At(DWORD number) const { return number >= 1 && number <= blocks_.size() ? blocks_[number - 1] : nullptr; }
  void Put(DWORD number, BYTE* block);  // fills or replaces slot n, growing the array
  DWORD SlotCount() const { return static_cast<DWORD>(blocks_.size()); }
  // The numbers a document file keeps of one type (its instance stream counts slots in 16 bits).
  static constexpr DWORD kMaxNumber = 0xFFFF;
  // Whether every number up to kMaxNumber is taken, so that Add would give one past it.
  bool Full() const;
  // Each occupied slot: (number, block by reference, so a caller may reallocate it).
  template <class F>
  void ForEach(F&& f) {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
      if (blocks_[i]) f(static_cast<DWORD>(i + 1), blocks_[i]);
  }
  void Clear();
  // Drops the slots after the first `count` (they must be empty by now).
  void CutTo(DWORD count);

 private:
  std::vector<BYTE*> blocks_;
  std::priority_queue<DWORD, std::vector<DWORD>, std::greater<>> free_;  // free numbers, lowest on top
};

class FInstancePalette final : public IFInstancePalette {
 public:
  FInstancePalette(FTypeBase* type, DWORD docId);
  FInstancePalette(const FInstancePalette&) = delete;
  FInstancePalette& operator=(const FInstancePalette&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  const char* GetName() override { return "Instances"; }
  HRESULT Close() override;
  IFType* GetType() override;
  DWORD GetKind() override { return 512; }
  HRESULT EnumValues(IFEnumValues** out) override;
  HRESULT AddStorageObject(IUnknown* object) override;
  HRESULT RemoveStorageObject(IUnknown* object) override;
  HRESULT GetDocId(DWORD* out) override;
  HRESULT Reserved12() override { return E_FAIL; }
  HRESULT InitNew(IStorage* parent) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;
  HRESULT Load(IStorage* parent) override;
  HRESULT Save(IStorage* parent, BOOL sameAsLoad) override;
  const char* GetTypeName() override;
  HRESULT SaveValues(IStream* stream) override;
  HRESULT LoadValues(IStream* stream) override;
  HRESULT Reserved21() override { return E_FAIL; }

  // The block slots, called by the stored-type level.
  // S_OK when a value (a parameter block) can be added; else E_FAIL, with a message through the
  // type: the document file could not keep it. Asked before an edit makes its block.
  [[nodiscard]] HRESULT RoomForValue() const { return RoomIn(values_, "values"); }
  [[nodiscard]] HRESULT RoomForParamBlock() const { return params_ ? RoomIn(*params_, "parameter blocks") : S_OK; }
  DWORD AddValue(BYTE* block);
  [[nodiscard]] HRESULT RemoveValue(OvStack* stack, DWORD number);
  DWORD AddParamBlock(BYTE* block, BOOL byReference);
  [[nodiscard]] HRESULT RemoveParamBlock(OvStack* stack, DWORD number);
  BYTE* ValueBlock(DWORD number) const { return values_.At(number); }
  BYTE* ParamBlock(DWORD number) const { return params_ ? params_->At(number) : nullptr; }
  BlockSlots& Values() { return values_; }
  BlockSlots* Params() { return params_.get(); }
  DWORD DocId() const { return docId_; }
  FAdviseHolder* AdviseHolder() const { return adviseHolder_.get(); }
  FTypeBase* TypeObject() const { return type_; }
  // The format word read with the values (the type's at the time they were saved).
  DWORD StoredFormat() const { return storedFormat_; }
  // Whether the last LoadValues read the value slots (a stream that ends before them loads
  // nothing and still counts as loaded).
  bool ReadValueSlots() const { return readSlots_; }

 private:
  ~FInstancePalette();
  [[nodiscard]] HRESULT RoomIn(const BlockSlots& slots, const char* what) const;
  void NotifyList(DWORD code, DWORD number);
  enum class Open { Create, OpenOrCreate, OpenOnly };
  // The instance storage in `parent` (the parent itself for a type without storage of its own) and
  // the instance stream in it, into `storage` and `stream`.
  [[nodiscard]] HRESULT OpenInstanceStorage(IStorage* parent, Open mode, IStorage** storage, IFStream** stream);
  void ReleaseStorage();
  std::vector<com::ComPtr<IUnknown>>::iterator FindStorageObject(IUnknown* object);
  void ForEachStorageObject(const std::function<void(IPersistStorage*)>& call);

  FTypeBase* type_;  // not referenced
  BlockSlots values_;
  std::unique_ptr<BlockSlots> params_;
  std::vector<bool> paramOwned_;  // false for a block added by reference
  DWORD docId_;
  ULONG refCount_ = 0;
  bool closing_ = false;
  std::unique_ptr<FAdviseHolder> adviseHolder_;
  std::unique_ptr<AdviseFaceOf<FInstancePalette>> adviseFace_;
  struct PersistFace;  // IPersistStorage over the storage operations
  std::unique_ptr<PersistFace> persistFace_;
  std::vector<com::ComPtr<IUnknown>> storageObjects_;
  DWORD storedFormat_ = 0;
  bool readSlots_ = false;
  IStorage* storage_ = nullptr;        // the instance storage; one reference
  IStorage* parentStorage_ = nullptr;  // one reference
  IFStream* stream_ = nullptr;         // the instance stream; one reference
  WORD state_ = 0;                     // 0x10 made new; 2 saving, 6 saving in place, 8 handed off
};

FInstancePalette* AsInstancePalette(IUnknown* palette);

}  // namespace qm::objdb::engine

QM_INTERFACE_IID(qm::objdb::engine::IFInstancePalette, qm::objdb::IID_IFInstancePalette);
