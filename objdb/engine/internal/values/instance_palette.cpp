// FInstancePalette and CPaletteEnum, the in-memory side (see instance_palette.h).
#include "objdb/engine/internal/values/instance_palette.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/messages.h"
#include "platform/com/runtime/storage.h"

#include <algorithm>

namespace qm::objdb::engine {

// ---- BlockSlots ---------------------------------------------------------------------------------

DWORD BlockSlots::Add(BYTE* block) {
  while (!free_.empty()) {
    const DWORD number = free_.top();
    free_.pop();
    // A number may have been filled again through Put since it was freed.
    if (number <= blocks_.size() && !blocks_[number - 1]) {
      blocks_[number - 1] = block;
      return number;
    }
  }
  blocks_.push_back(block);
  return static_cast<DWORD>(blocks_.size());
}

bool BlockSlots::Full() const {
  if (blocks_.size() < kMaxNumber) return false;
  return std::find(blocks_.begin(), blocks_.begin() + kMaxNumber, nullptr) == blocks_.begin() + kMaxNumber;
}

BYTE* BlockSlots::Take(DWORD number) {
  if (number < 1 || number > blocks_.size() || !blocks_[number - 1]) return nullptr;
  BYTE* block = std::exchange(blocks_[number - 1], nullptr);
  free_.push(number);
  return block;
}

void BlockSlots::Put(DWORD number, BYTE* block) {
  if (number < 1) return;
  while (blocks_.size() < number) {
    blocks_.push_back(nullptr);
    free_.push(static_cast<DWORD>(blocks_.size()));
  }
  blocks_[number - 1] = block;
}

void BlockSlots::Clear() {
  blocks_.clear();
  free_ = {};
}

// ---- CPaletteEnum -------------------------------------------------------------------------------

namespace {

class CPaletteEnum final : public IFEnumValues {
 public:
  CPaletteEnum(FInstancePalette* palette, DWORD position) : palette_(palette), position_(position) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const ULONG left = --refCount_;
    if (!left) delete this;
    return left;
  }
  HRESULT Next(ULONG count, DWORD* numbers, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!count || !numbers) return E_INVALIDARG;
    BlockSlots& slots = palette_->Values();
    ULONG given = 0;
    while (given < count && position_ < slots.SlotCount()) {
      ++position_;
      if (slots.At(position_)) numbers[given++] = position_;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    BlockSlots& slots = palette_->Values();
    while (count && position_ < slots.SlotCount()) {
      ++position_;
      if (slots.At(position_)) --count;
    }
    return count ? S_FALSE : S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IFEnumValues** out) override {
    if (!out) return E_POINTER;
    auto* clone = new (std::nothrow) CPaletteEnum(palette_.Get(), position_);
    if (!clone) return E_OUTOFMEMORY;
    clone->AddRef();
    *out = clone;
    return S_OK;
  }

 private:
  ~CPaletteEnum() = default;
  com::ComPtr<FInstancePalette> palette_;
  DWORD position_;  // slots before this one have been passed
  ULONG refCount_ = 0;
};

}  // namespace

// ---- FInstancePalette ---------------------------------------------------------------------------

FInstancePalette* AsInstancePalette(IUnknown* palette) {
  return dynamic_cast<FInstancePalette*>(palette);
}

FInstancePalette::FInstancePalette(FTypeBase* type, DWORD docId)
    : type_(type),
      docId_(docId),
      adviseHolder_(std::make_unique<FAdviseHolder>(this)),
      adviseFace_(std::make_unique<AdviseFaceOf<FInstancePalette>>(this)) {}

// IPersistStorage: GetClassID fails, IsDirty follows the state's bit 0x1, the rest are the
// palette's own storage operations.
struct FInstancePalette::PersistFace final : IPersistStorage {
  FInstancePalette* self;
  explicit PersistFace(FInstancePalette* owner) : self(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetClassID(CLSID*) override { return E_FAIL; }
  HRESULT IsDirty() override { return (self->state_ & 0x1) ? S_OK : S_FALSE; }
  HRESULT InitNew(IStorage* storage) override { return self->InitNew(storage); }
  HRESULT Load(IStorage* storage) override { return self->Load(storage); }
  HRESULT Save(IStorage* storage, BOOL sameAsLoad) override { return self->Save(storage, sameAsLoad); }
  HRESULT SaveCompleted(IStorage* storage) override { return self->SaveCompleted(storage); }
  HRESULT HandsOffStorage() override { return self->HandsOffStorage(); }
};

FInstancePalette::~FInstancePalette() {
  ReleaseStorage();
}

HRESULT FInstancePalette::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFInstancePalette)) {
    AddRef();
    *out = static_cast<IFInstancePalette*>(this);
    return S_OK;
  }
  if (IsEqualIID(iid, IID_IFAdvise)) {
    AddRef();
    *out = adviseFace_.get();
    return S_OK;
  }
  if (IsEqualIID(iid, IID_IPersistStorage)) {
    if (!persistFace_) persistFace_ = std::make_unique<PersistFace>(this);
    AddRef();
    *out = persistFace_.get();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG FInstancePalette::Release() {
  const ULONG left = --refCount_;
  if (!left) delete this;
  return left;
}

IFType* FInstancePalette::GetType() {
  return type_;
}

HRESULT FInstancePalette::GetDocId(DWORD* out) {
  if (!out) return E_POINTER;
  *out = docId_;
  return S_OK;
}

const char* FInstancePalette::GetTypeName() {
  return type_ ? type_->GetTypeName() : "Root";
}

void FInstancePalette::NotifyList(DWORD code, DWORD number) {
  if (!adviseHolder_) return;
  struct {
    DWORD_PTR palette;
    DWORD_PTR number;
  } info{reinterpret_cast<DWORD_PTR>(static_cast<IFInstancePalette*>(this)), number};
  adviseHolder_->Notify(code, 0, 0, &info, sizeof info);
}

HRESULT FInstancePalette::RoomIn(const BlockSlots& slots, const char* what) const {
  if (!slots.Full()) return S_OK;
  if (type_)
    ReportMessage(type_, "Type %s already holds %u %s, as many as a document file keeps of one type\n",
                  type_->GetTypeName(), static_cast<unsigned>(BlockSlots::kMaxNumber), what);
  return STG_E_DOCFILETOOLARGE;
}

DWORD FInstancePalette::AddValue(BYTE* block) {
  const DWORD number = values_.Add(block);
  NotifyList(kNotifyValueAdded, number);
  return number;
}

HRESULT FInstancePalette::RemoveValue(OvStack* stack, DWORD number) {
  BYTE* block = values_.At(number);
  if (!block) return E_FAIL;
  OvStackItem item{nullptr, number, -1, 0, docId_};
  if (type_) type_->FreeValueBlock(stack, &item, block, 1);
  values_.Take(number);
  NotifyList(kNotifyValueRemoved, number);
  return S_OK;
}

DWORD FInstancePalette::AddParamBlock(BYTE* block, BOOL byReference) {
  if (!params_) params_ = std::make_unique<BlockSlots>();
  const DWORD number = params_->Add(block);
  if (paramOwned_.size() < number) paramOwned_.resize(number, false);
  paramOwned_[number - 1] = !byReference;
  return number;
}

HRESULT FInstancePalette::RemoveParamBlock(OvStack* stack, DWORD number) {
  BYTE* block = ParamBlock(number);
  if (!block) return E_FAIL;
  OvStackItem item{nullptr, number, -1, 0, docId_};
  if (type_ && number <= paramOwned_.size() && paramOwned_[number - 1]) type_->FreeParamBlock(stack, &item, block, 1);
  params_->Take(number);
  if (number <= paramOwned_.size()) paramOwned_[number - 1] = false;
  return S_OK;
}

HRESULT FInstancePalette::EnumValues(IFEnumValues** out) {
  if (!out) return E_POINTER;
  auto* enumerator = new (std::nothrow) CPaletteEnum(this, 0);
  if (!enumerator) return E_OUTOFMEMORY;
  enumerator->AddRef();
  *out = enumerator;
  return S_OK;
}

HRESULT FInstancePalette::Close() {
  // The type may hold the last reference, which it gives up below.
  AddRef();
  closing_ = true;
  // Every persistent object is told to close and let go.
  std::vector<com::ComPtr<IUnknown>> objects = std::move(storageObjects_);
  storageObjects_.clear();
  for (const com::ComPtr<IUnknown>& object : objects) {
    com::ComPtr<IFInstancePalette> face;
    if (SUCCEEDED(object->QueryInterface(IID_IFInstancePalette, reinterpret_cast<void**>(face.GetAddressOf()))) && face)
      face->Close();
  }
  objects.clear();
  if (type_) {
    OvStack* stack = type_->OwnStack();
    values_.ForEach([&](DWORD number, BYTE*& block) {
      OvStackItem item{nullptr, number, -1, 0, docId_};
      type_->FreeValueBlock(stack, &item, block, 1);
      block = nullptr;
    });
    if (params_)
      params_->ForEach([&](DWORD number, BYTE*& block) {
        OvStackItem item{nullptr, number, -1, 0, docId_};
        if (number <= paramOwned_.size() && paramOwned_[number - 1]) type_->FreeParamBlock(stack, &item, block, 1);
        block = nullptr;
      });
  }
  values_.Clear();
  params_.reset();
  paramOwned_.clear();
  ReleaseStorage();
  if (adviseHolder_) adviseHolder_->ReleaseAll();
  FTypeBase* type = std::exchange(type_, nullptr);
  if (type) type->RemoveInstancePalette(static_cast<IFInstancePalette*>(this));
  closing_ = false;
  Release();
  return S_OK;
}

// ---- Persistent objects -------------------------------------------------------------------------

namespace {

// The object's document id, asked through its palette face; 0 when it has none.
DWORD DocIdOfObject(IUnknown* object) {
  com::ComPtr<IFInstancePalette> face;
  DWORD docId = 0;
  if (object &&
      SUCCEEDED(object->QueryInterface(IID_IFInstancePalette, reinterpret_cast<void**>(face.GetAddressOf()))) && face &&
      FAILED(face->GetDocId(&docId)))
    docId = 0;
  return docId;
}

}  // namespace

std::vector<com::ComPtr<IUnknown>>::iterator FInstancePalette::FindStorageObject(IUnknown* object) {
  com::ComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf()));
  return std::find_if(storageObjects_.begin(), storageObjects_.end(), [&](const com::ComPtr<IUnknown>& held) {
    com::ComPtr<IUnknown> other;
    held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(other.GetAddressOf()));
    return other.Get() == identity.Get();
  });
}

HRESULT FInstancePalette::AddStorageObject(IUnknown* object) {
  if (!object || DocIdOfObject(object) != docId_) return E_FAIL;
  if (FindStorageObject(object) != storageObjects_.end()) return E_FAIL;
  com::ComPtr<IPersistStorage> persist;
  if (FAILED(object->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(persist.GetAddressOf()))) || !persist)
    return E_FAIL;
  // Without an instance storage there is nothing to initialise the object in.
  if (!storage_) return E_FAIL;
  storageObjects_.emplace_back(object);
  return (state_ & 0x10) ? persist->InitNew(storage_) : persist->Load(storage_);
}

HRESULT FInstancePalette::RemoveStorageObject(IUnknown* object) {
  if (closing_) return S_OK;
  if (!object || DocIdOfObject(object) != docId_) return E_FAIL;
  auto it = FindStorageObject(object);
  if (it == storageObjects_.end()) return E_FAIL;
  storageObjects_.erase(it);
  return S_OK;
}

void FInstancePalette::ForEachStorageObject(const std::function<void(IPersistStorage*)>& call) {
  // A snapshot: an object may remove itself while it is told.
  std::vector<com::ComPtr<IUnknown>> objects = storageObjects_;
  for (const com::ComPtr<IUnknown>& object : objects) {
    com::ComPtr<IPersistStorage> persist;
    if (SUCCEEDED(object->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(persist.GetAddressOf()))) &&
        persist)
      call(persist.Get());
  }
}

}  // namespace qm::objdb::engine
