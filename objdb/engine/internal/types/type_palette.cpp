// FTypePalette, its enumerator and FTypeFolder (see type_palette.h).
#include "objdb/engine/internal/types/type_palette.h"

#include "objdb/engine/internal/persist/palette_persist.h"
#include "objdb/engine/internal/types/document_walk.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine/internal/types/format_enum.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "platform/com/core/bstr.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"
#include "platform/storage/storage.h"

#include <algorithm>

namespace qm::objdb::engine {

namespace {

// One of these bits is enough for OwnerLocked to refuse adding and deleting.
constexpr DWORD kProtected = OvTypeFlags::System | OvTypeFlags::Locked | OvTypeFlags::ReadOnly;

// The snapshot enumerator of palette entries.
class TypeDescEnum final : public IFEnumTypeDescs {
 public:
  // The entries hold references, so the walk goes on undisturbed when records leave the palette
  // after the enumerator was made. The count starts at 0, so whoever creates one must call AddRef.
  explicit TypeDescEnum(std::vector<com::ComPtr<IFTypeDescRecord>> entries) : entries_(std::move(entries)) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Next(ULONG count, IUnknown** out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count == 0) return E_INVALIDARG;
    if (!out) return E_POINTER;
    ULONG n = 0;
    // A short batch is still delivered. With five entries, Next(3) gives three and S_OK, and a
    // second Next(3) gives two with S_FALSE and `fetched` set to 2. The caller owns one reference
    // on each record it gets.
    while (n < count && position_ < entries_.size()) {
      IFTypeDescRecord* record = entries_[position_++].Get();
      record->AddRef();
      out[n++] = record;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override { return SkipWithin(position_, count, entries_.size()); }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IFEnumItems** out) override {
    if (!out) return E_POINTER;
    auto* copy = new TypeDescEnum(entries_);
    copy->AddRef();
    *out = copy;
    return S_OK;
  }
  HRESULT GetNames(VARIANT* out) override {
    if (!out) return E_POINTER;
    SAFEARRAY* names = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(entries_.size()));
    if (!names) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(entries_.size()); ++i) {
      VARIANT name;
      VariantInit(&name);
      name.vt = VT_BSTR;
      name.bstrVal = com::SysAllocStringUtf8(entries_[static_cast<std::size_t>(i)]->GetName());
      // SafeArrayPutElement stores its own copy of the string, so the local variant is cleared
      // whether or not the call worked.
      const HRESULT hr = name.bstrVal ? SafeArrayPutElement(names, &i, &name) : E_OUTOFMEMORY;
      VariantClear(&name);
      if (FAILED(hr)) {
        // Destroying the array also frees the names already put into it.
        SafeArrayDestroy(names);
        return hr;
      }
    }
    // The output is written when the whole array is ready. VariantInit does not free earlier
    // contents, so the caller must pass a variant that holds nothing.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = names;
    return S_OK;
  }

 private:
  // Private so that the object dies through Release and cannot be put on the stack or deleted
  // directly.
  ~TypeDescEnum() = default;
  std::vector<com::ComPtr<IFTypeDescRecord>> entries_;
  std::size_t position_ = 0;
  ULONG refs_ = 0;
};

// The document (top root) a type belongs to: up the roots while the document id stays the same (a
// document's root answers the root of its first attached library above it).
IFType* DocumentRoot(IFType* type) {
  // The limit ends the climb if the roots should ever form a ring.
  for (int guard = 0; guard < 4096; ++guard) {
    IFType* up = RootWithinDocument(type);
    if (!up) return type;
    type = up;
  }
  return type;
}

}  // namespace

// ---- Life ---------------------------------------------------------------------------------------

FTypePalette* AsTypePalette(IUnknown* palette) {
  // Gives null for a null pointer and for a palette of another implementation, so callers test the
  // result before using slots.
  return dynamic_cast<FTypePalette*>(palette);
}

HRESULT CreateTypePalette(FTypeBase* owner, IFTypePalette** out, DWORD reserved) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (reserved) return E_FAIL;
  auto* palette = new (std::nothrow) FTypePalette(owner);
  if (!palette) return E_OUTOFMEMORY;
  // The first reference is taken before Init, so that the Release in the failure branch brings the
  // count to 0 and deletes the palette.
  palette->AddRef();
  HRESULT hr = palette->Init();
  if (FAILED(hr)) {
    palette->Release();
    return hr;
  }
  *out = palette;
  return S_OK;
}

// The constructor takes no reference on the owner and the destructor gives none back, so the owner
// has to outlive the palette's use of it.
FTypePalette::FTypePalette(FTypeBase* owner)
    : owner_(owner),
      dataFace_(std::make_unique<DataFaceOf<FTypePalette>>(this)),
      adviseFace_(std::make_unique<AdviseFaceOf<FTypePalette>>(this)) {}

FTypePalette::~FTypePalette() {
  for (FTypeDescRecord* record : slots_)
    if (record) {
      // The record is detached before the release because someone else may still hold it when this
      // palette is gone.
      record->Detach();
      record->Release();
    }
  if (rootPalette_) rootPalette_->Release();
  if (basePalette_) basePalette_->Release();
  if (rootFolder_) rootFolder_->Release();
}

HRESULT FTypePalette::Init() {
  // The root folder doubles as the mark that Init has run, so a second call changes nothing.
  if (rootFolder_) return S_OK;
  // The null parent makes this the root folder. FTypeFolder treats such a folder as listing the
  // whole palette instead of its own member ids.
  rootFolder_ = new FTypeFolder("Root", 0, nullptr, this);
  rootFolder_->AddRef();
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

HRESULT FTypePalette::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* face = nullptr;
  // The folder interface is answered by the root folder, and FTypeFolder::QueryInterface sends
  // requests for the palette interface back here. Once Close has dropped the folder, that
  // interface is refused.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFTypePalette))
    face = static_cast<IFTypePalette*>(this);
  else if (IsEqualIID(iid, IID_IFFolder))
    return rootFolder_ ? rootFolder_->QueryInterface(iid, out) : E_NOINTERFACE;
  else if (IsEqualIID(iid, IID_IDataObject))
    face = dataFace_.get();
  else if (IsEqualIID(iid, IID_IFAdvise))
    face = adviseFace_.get();
  else
    return E_NOINTERFACE;
  face->AddRef();
  *out = face;
  return S_OK;
}

ULONG FTypePalette::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT FTypePalette::Close() {
  // A static value's type may be a type of this palette closed before the one holding the value.
  for (FTypeDescRecord* record : slots_)
    if (record && !record->IsTypeUnloaded())
      if (FTypeBase* type = AsTypeBase(record->GetType()); type && type->Folder()) type->Folder()->FreeStaticValues();
  // The loop variable refers to the slot itself, so each slot is null before its record is
  // released, and code called from the closing of a later type finds the slot empty.
  for (FTypeDescRecord*& record : slots_) {
    if (!record) continue;
    record->Close();
    record->Detach();
    std::exchange(record, nullptr)->Release();
  }
  slots_.clear();
  // The table holds positions in slots_, so it has to be dropped together with them. The free hint
  // returns to 0 for the same reason.
  slotTable_.Drop();
  freeHint_ = 0;
  if (rootPalette_) std::exchange(rootPalette_, nullptr)->Release();
  if (basePalette_) std::exchange(basePalette_, nullptr)->Release();
  libraryFinder_ = nullptr;
  libraryPalettes_ = nullptr;
  if (rootFolder_) {
    // The folder is cut off from the palette first, since a caller may still hold it after this
    // release.
    rootFolder_->Detach();
    std::exchange(rootFolder_, nullptr)->Release();
  }
  if (adviseHolder_) {
    adviseHolder_->ReleaseAll();
    adviseHolder_.reset();
  }
  nameIndex_.reset();
  return S_OK;
}

IFType* FTypePalette::GetOwner() {
  return owner_;
}

void FTypePalette::SetBasePalette(IFTypePalette* palette) {
  // The new palette gets its reference before the old one loses its own, so setting the same
  // palette again cannot destroy it in between.
  if (palette) palette->AddRef();
  if (basePalette_) basePalette_->Release();
  basePalette_ = palette;
}

FTypePalette* FTypePalette::BasePalette() const {
  // A base palette of another implementation gives null here and so ends the walks along the base
  // chain.
  return AsTypePalette(basePalette_);
}

bool FTypePalette::OwnerLocked() const {
  return AnyWithinDocument(owner_, [](IFType* type) { return (type->GetFlags() & kProtected) != 0; });
}

void FTypePalette::NotifyPalette(DWORD code, IFTypeDescRecord* record) {
  // There is no holder before Init or after Close, and notifications at those times are dropped.
  if (!adviseHolder_) return;
  PropertyNotifyInfo info{
      {reinterpret_cast<DWORD_PTR>(static_cast<IFTypePalette*>(this)), reinterpret_cast<DWORD_PTR>(record), 0, 0, 0}};
  adviseHolder_->Notify(code, 1, 0, &info, sizeof info);
}

// ---- Slots --------------------------------------------------------------------------------------

DWORD FTypePalette::TakeFreeSlot(FTypeDescRecord* record) {
  // No slot below the hint is free, so the search starts there. With slots A, empty, C and hint 1
  // it stops at index 1 and answers id 2. The next call passes indexes 1 and 2, appends index 3
  // and answers id 4.
  std::size_t i = freeHint_;
  while (i < slots_.size() && slots_[i]) ++i;
  if (i == slots_.size()) {
    // Ids start at 1, so 0 can mean that the palette is full.
    if (slots_.size() >= idLimit_) return 0;
    slots_.push_back(nullptr);
  }
  slots_[i] = record;
  slotTable_.Placed(slots_, record, i);
  freeHint_ = static_cast<DWORD>(i);
  return static_cast<DWORD>(i) + 1;
}

void FTypePalette::FreeSlot(DWORD slot) {
  // Takes an id, not an index, and ignores one out of range. The record is neither detached nor
  // released here; that stays with the caller. Freeing id 3 while the hint is 5 moves the hint to
  // index 2.
  if (slot < 1 || slot > slots_.size()) return;
  slots_[slot - 1] = nullptr;
  if (freeHint_ > slot - 1) freeHint_ = slot - 1;
}

HRESULT FTypePalette::PlaceRecord(FTypeDescRecord* record, DWORD slot) {
  if (!record || slot < 1 || slot > idLimit_) return E_INVALIDARG;
  // Puts a record at a given id, leaving gaps where needed: with two slots, id 5 grows the vector
  // to five and leaves indexes 2 and 3 empty for TakeFreeSlot to fill later.
  if (slots_.size() < slot) slots_.resize(slot, nullptr);
  if (slots_[slot - 1]) return E_FAIL;
  // Takes a reference of its own, unlike TakeFreeSlot, which takes over the one its caller has
  // already made.
  record->AddRef();
  slots_[slot - 1] = record;
  slotTable_.Placed(slots_, record, slot - 1);
  nameIndex_.reset();
  return S_OK;
}

// ---- Names --------------------------------------------------------------------------------------

namespace {

const char* StoredNameOf(FTypeDescRecord* record) {
  // Null means the record has no separate stored name, which keeps it out of the storedNames
  // index. Kind 3 is what AddTypeEx gives to types that persist in a storage.
  const DWORD kind = record->GetKind();
  return (kind == 3 || kind == 5) && record->StoredName()[0] ? record->StoredName() : nullptr;
}

}  // namespace

void FTypePalette::BuildNameIndex() {
  auto index = std::make_unique<NameIndexes>();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    // The index keeps zero-based positions, one less than the id of the same record. Records
    // marked as deleted are included, and the lookup tells them apart afterwards.
    index->names.Add(slots_[i]->GetName(), static_cast<INT>(i));
    if (const char* stored = StoredNameOf(slots_[i])) index->storedNames.Add(stored, static_cast<INT>(i));
  }
  // The names are added unsorted and sorted once at the end; the index is put in place when it is
  // complete.
  index->names.Sort();
  index->storedNames.Sort();
  nameIndex_ = std::move(index);
}

HRESULT FTypePalette::FindTypeDescLinear(const char* name, IFTypeDescRecord** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name) return E_FAIL;
  for (FTypeDescRecord* record : slots_)
    if (record && NamesEqual(record->GetName(), name)) {
      record->AddRef();
      *out = record;
      // S_FALSE still delivers the record with a reference, but says that it is marked for
      // deletion. Callers that want live types must compare with S_OK.
      return record->IsDeletedMark() ? S_FALSE : S_OK;
    }
  return E_FAIL;
}

HRESULT FTypePalette::FindTypeDesc(const char* name, IFTypeDescRecord** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name) return E_FAIL;
  // Up to 7 slots are compared one by one; from 8 on an index is built at the first lookup. The
  // count includes empty slots.
  if (!nameIndex_ && slots_.size() > 7) BuildNameIndex();
  if (!nameIndex_) return FindTypeDescLinear(name, out);
  const INT slot = nameIndex_->names.Find(name);
  if (slot < 0) return E_FAIL;
  // The slot is used without a null test, so an index must not outlive the slots it points at.
  // This is why the methods that take records out reset nameIndex_.
  FTypeDescRecord* record = slots_[static_cast<std::size_t>(slot)];
  record->AddRef();
  *out = record;
  return record->IsDeletedMark() ? S_FALSE : S_OK;
}

HRESULT FTypePalette::FindType(const char* name, IFTypeDescRecord** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The nearest palette wins: this one, then its bases, then the libraries, then the palettes of
  // the roots above. A type here therefore hides one of the same name further out.
  for (FTypePalette* palette = this; palette; palette = palette->BasePalette()) {
    HRESULT hr = palette->FindTypeDesc(name, out);
    // S_FALSE passes this test too, so a record marked as deleted ends the search instead of
    // letting an outer type of that name show through.
    if (hr >= 0) return hr;
  }
  if (libraryFinder_) {
    HRESULT hr = libraryFinder_(name, out);
    if (hr >= 0) return hr;
  }
  if (libraryPalettes_) return E_FAIL;  // the finder has searched the attached libraries
  IFTypePalette* root = nullptr;
  if (GetRootPalette(-1, &root) && root) {
    // The root's palette repeats the whole search from its own place, so the lookup climbs one
    // nesting level with each call.
    HRESULT hr = root->FindType(name, out);
    root->Release();
    return hr;
  }
  return E_FAIL;
}

int FTypePalette::FindPrivateType(const char* name, IFTypeDescRecord** out) {
  // Answers 1 or 0, not an HRESULT. A public type of the same name is passed over, and base
  // palettes are not searched.
  if (out) *out = nullptr;
  for (FTypeDescRecord* record : slots_)
    if (record && (record->GetFlags() & kRecordPrivate) && NamesEqual(record->GetName(), name)) {
      if (out) {
        record->AddRef();
        *out = record;
      }
      return 1;
    }
  return 0;
}

HRESULT FTypePalette::CheckNewName(const char* name, FTypeDescRecord* except, bool storedNames, bool* used) {
  // An invalid, a reserved and a taken name give the same error code; `used` is how a caller
  // recognises the last.
  if (used) *used = false;
  if (!owner_ || !owner_->IsNameValid(name)) return E_INVALIDARG;
  // The engine's own storage elements carry these names; a type named so would collide with them.
  if (IsReservedTypeName(name)) {
    ReportMessage(owner_, "%s is a reserved name\n", name);
    return E_INVALIDARG;
  }
  bool taken = false;
  // A new type's name (no record excepted) is looked up in the name indexes, which a load keeps up
  // type by type, so that a palette of n types is not checked in n * n name comparisons.
  if (!except && !nameIndex_ && slots_.size() > 7) BuildNameIndex();
  if (!except && nameIndex_) {
    taken = nameIndex_->names.Find(name) >= 0 || (storedNames && nameIndex_->storedNames.Find(name) >= 0);
  } else {
    // Reached for small palettes and whenever a record is excepted, because the index cannot leave
    // out the record's own entry. Checking stored names as well keeps a new type from claiming the
    // storage element of a type that has since been renamed.
    for (std::size_t i = 0; !taken && i < slots_.size(); ++i) {
      FTypeDescRecord* record = slots_[i];
      taken = record && record != except && record->NameMatches(name, storedNames ? TRUE : FALSE);
    }
  }
  if (taken) {
    ReportMessage(owner_, "Name %s already in use\n", name);
    if (used) *used = true;
    return E_INVALIDARG;
  }
  return S_OK;
}

LONG FTypePalette::GetRootPalette(LONG position, IFTypePalette** out) {
  // Walks the outer palettes: the caller starts with -1 and passes each result back in. 0 means
  // that nothing follows. Since -1 can come back with a null palette when no library is found,
  // callers test the pointer as well as the result.
  if (!out) return 0;
  *out = nullptr;
  if (libraryPalettes_) {
    // A document's own palette: the palettes of its attached libraries, one per call.
    LONG next = -1;
    IFTypePalette* library = libraryPalettes_(position, &next);
    if (!library) return -1;
    library->AddRef();
    *out = library;
    return next;
  }
  if (position != -1) return 0;
  // The palette of the owner's root is looked up once and kept in rootPalette_ until Close. An
  // owner that is its own root has none, and a root that answers with this very palette is
  // refused, since searching it would never end.
  if (!rootPalette_ && owner_) {
    IFType* root = owner_->GetRoot();
    com::ComPtr<IUnknown> collection;
    if (root && root != static_cast<IFType*>(owner_) && SUCCEEDED(root->GetCollection(1, &collection, 0, 1)) &&
        collection) {
      IFTypePalette* palette = nullptr;
      if (SUCCEEDED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(&palette)))) {
        if (palette == static_cast<IFTypePalette*>(this))
          palette->Release();
        else
          rootPalette_ = palette;
      }
    }
  }
  if (!rootPalette_) return 0;
  // The caller gets a reference besides the cached one and must release it.
  rootPalette_->AddRef();
  *out = rootPalette_;
  return 1;
}

HRESULT FTypePalette::Reserved21() {
  IFTypePalette* palette = nullptr;
  // Called for its side effect: it fills rootPalette_ where the palette has no attached libraries.
  // The reference meant for a caller is given back at once.
  GetRootPalette(-1, &palette);
  if (palette) palette->Release();
  return S_OK;
}

// ---- Ids ----------------------------------------------------------------------------------------

HRESULT FTypePalette::IdToDesc(IFTypeDescRecord** out, DWORD id) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (id == 0) return E_FAIL;
  FTypePalette* palette = this;
  // An id carries its distance along the base chain: each step to the next base takes off one
  // kPaletteIdStride. kPaletteIdStride + 3 is thus slot 3 of the first base or, without a base, id
  // 3 as the owner's root knows it. DescToId builds ids the same way.
  while (id > idLimit_) {
    palette = palette->BasePalette();
    id -= kPaletteIdStride;
    if (!palette) {
      // A document's ids past its own palette are extern ids, which its root resolves.
      if (libraryPalettes_) return E_INVALIDARG;
      IFTypePalette* root = nullptr;
      if (!GetRootPalette(-1, &root) || !root) return E_INVALIDARG;
      // The root palette was fetched just to learn whether there is one. The lookup itself goes
      // through the owner's root type, which may resolve ids in its own way.
      root->Release();
      IFType* ownerRoot = owner_ ? owner_->GetRoot() : nullptr;
      if (!ownerRoot) return E_INVALIDARG;
      IUnknown* found = nullptr;
      HRESULT hr = ownerRoot->IdToDesc(1, &found, id);
      *out = static_cast<IFTypeDescRecord*>(static_cast<IFPropertyDesc*>(AsTypeDescRecord(found)));
      // An object that is not a type record cannot be handed out, so the reference that came with
      // it is dropped here.
      if (found && !*out) found->Release();
      return hr;
    }
  }
  // The subtraction can end at 0 or at a number past the last slot, so the range is checked again.
  if (id == 0 || id > palette->slots_.size()) return E_FAIL;
  FTypeDescRecord* record = palette->slots_[id - 1];
  if (!record) return E_FAIL;
  record->AddRef();
  *out = record;
  return S_OK;
}

DWORD FTypePalette::SlotNumberOf(IFTypeDescRecord* record) {
  // Turns the index into an id; 0 means that the record is not in this palette.
  const std::size_t index = slotTable_.Find(slots_, record);
  return index == TypeSlotTable::kNone ? 0 : static_cast<DWORD>(index) + 1;
}

HRESULT FTypePalette::DescToId(IFTypeDescRecord* record, DWORD* id) {
  if (!id) return E_POINTER;
  *id = 0;
  if (!record) return E_INVALIDARG;
  // Grows by one stride for each palette passed, so that IdToDesc can take the same steps back. A
  // record in slot 3 of the first base gets kPaletteIdStride + 3.
  DWORD base = 0;
  for (FTypePalette* palette = this; palette; palette = palette->BasePalette(), base += kPaletteIdStride) {
    if (const DWORD slot = palette->SlotNumberOf(record)) {
      *id = base + slot;
      return S_OK;
    }
  }
  IFTypePalette* root = nullptr;
  if (!libraryPalettes_ && GetRootPalette(-1, &root) && root) {
    IFType* rootOwner = root->GetOwner();
    // Releasing here is possible before rootOwner is used because rootPalette_ still holds the
    // root's palette.
    root->Release();
    DWORD found = 0;
    if (rootOwner && SUCCEEDED(rootOwner->DescToId(1, &found, record, 0))) {
      *id = base + found;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT FTypePalette::GetCurrentType(IFTypeDescRecord** out) {
  // The current type is kept as an id, not as a pointer, so it holds no reference; the call fails
  // when nothing has been set or the slot has been emptied.
  return IdToDesc(out, currentId_);
}

HRESULT FTypePalette::SetCurrentType(IFTypeDescRecord* record) {
  DWORD id = 0;
  HRESULT hr = DescToId(record, &id);
  // A record this palette cannot reach leaves the earlier choice in place.
  if (SUCCEEDED(hr)) currentId_ = id;
  return hr;
}

// ---- Adding -------------------------------------------------------------------------------------

HRESULT FTypePalette::AddType(IFType* type, const char* name, IFTypeDescRecord** out) {
  return AddTypeEx(type, name, 0, out, FALSE);
}

HRESULT FTypePalette::AddPrivateType(IFType* type, const char* name, DWORD extraFlags, IFTypeDescRecord** out) {
  if (!type) return E_INVALIDARG;
  // The flags from before the private mark are handed on as the record's extra flags. AddTypeEx
  // joins them with the type's new flags, so the record ends up private too.
  const DWORD previous = type->GetFlags();
  if (FTypeBase* base = AsTypeBase(type)) base->SetRawFlags(previous | extraFlags | kRecordPrivate);
  return AddTypeEx(type, name, previous, out, TRUE);
}

static_assert(kMaxTypeNesting + 1 == storage::kMaxStorageNesting, "a type's storage lies one below its level");

std::size_t FTypePalette::NestingLevel() const {
  std::size_t level = 1;
  // A palette whose owner has no record is level 1. The palette of a type held there is level 2:
  // the first round finds that type's record and moves to its palette, the second finds no record
  // and stops. Counting ends at kMaxTypeNesting + 1, enough for AddTypeEx to refuse.
  for (const FTypePalette* palette = this; palette && palette->owner_ && level <= kMaxTypeNesting; ++level) {
    const FTypeDescRecord* record = AsTypeDescRecord(palette->owner_->GetTypeDesc());
    if (!record) break;
    palette = record->Palette();
  }
  return level;
}

HRESULT FTypePalette::AddTypeEx(IFType* type, const char* name, DWORD flags, IFTypeDescRecord** out, BOOL noProperty) {
  if (!type) return E_INVALIDARG;
  if (OwnerLocked()) {
    ReportText(owner_, "Cannot add types to system or locked types\n");
    type->Close();
    return E_FAIL;
  }
  // A type already held by a palette stays as it is there: closing it would cut it out of that one.
  if (type->GetTypeDesc()) {
    ReportText(owner_, "Type belongs to a TypePalette already. Cannot add to a palette more than once.\n");
    return E_FAIL;
  }
  // A full vector is refused only when it has no empty slot, since TakeFreeSlot could still fill a
  // gap.
  if (slots_.size() >= idLimit_ && std::find(slots_.begin(), slots_.end(), nullptr) == slots_.end()) {
    ReportText(owner_, "Cannot have more than 0xFFF types in a palette\n");
    type->Close();
    return E_OUTOFMEMORY;
  }
  if (NestingLevel() > kMaxTypeNesting) {
    ReportMessage(owner_, "Cannot make type %s: types cannot be nested more than %u deep\n", name ? name : "",
                  static_cast<unsigned>(kMaxTypeNesting));
    type->Close();
    return E_FAIL;
  }
  if (out) *out = nullptr;
  // A refused type is closed in this and the other failing branches, so the caller must not go on
  // using it. The one exception is a type that a palette already holds.
  if (!name || FAILED(CheckNewName(name, nullptr, true, nullptr))) {
    type->Close();
    return E_INVALIDARG;
  }
  // A function type shares its names with the owner's properties, so a property of that name rules
  // it out.
  if ((type->GetFlags() & OvTypeFlags::Function) && owner_ && owner_->Folder() && owner_->Folder()->IsNameUsed(name)) {
    type->Close();
    return E_INVALIDARG;
  }
  DWORD kind = 0;
  com::ComPtr<IPersist> persist;
  // The richest interface decides the kind: storage gives 3, stream gives 4 and plain IPersist
  // gives 2. A type offering several must be asked in this order, or it would be recorded by a
  // poorer one.
  if (SUCCEEDED(type->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(persist.GetAddressOf()))))
    kind = 3;
  else if (SUCCEEDED(type->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(persist.GetAddressOf()))))
    kind = 4;
  else if (SUCCEEDED(type->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.GetAddressOf()))))
    kind = 2;
  if (!kind) {
    ReportMessage(owner_, "Unable to get Persist interface from Type: %s.\n", name);
    type->Close();
    return E_OUTOFMEMORY;
  }
  auto* record = new (std::nothrow) FTypeDescRecord(this, type, name, kind);
  if (!record) {
    ReportMessage(owner_, "Error in TypeDesc creation: %s\n", name);
    type->Close();
    return E_OUTOFMEMORY;
  }
  // This reference is the palette's own. TakeFreeSlot stores the pointer without adding another.
  record->AddRef();
  CLSID clsid{};
  if (FAILED(persist->GetClassID(&clsid))) {
    ReportMessage(owner_, "Unable to get Class ID for Type: %s\n", name);
    record->Release();
    type->Close();
    return E_OUTOFMEMORY;
  }
  record->SetClassId(clsid);
  record->SetRecordFlags(flags | type->GetFlags());
  const DWORD slot = TakeFreeSlot(record);
  // Keep the name index rather than dropping it: a load adds one type after another and looks each
  // name up in between.
  if (nameIndex_ && slot) {
    nameIndex_->names.Insert(record->GetName(), static_cast<INT>(slot) - 1);
    if (const char* stored = StoredNameOf(record)) nameIndex_->storedNames.Insert(stored, static_cast<INT>(slot) - 1);
  }
  // The root is set before InitNew, so the type can already reach its surroundings while it takes
  // its starting state. Owners that are not stored types, or have no storage yet, pass null to
  // InitNew.
  type->SetRoot(owner_);
  auto* storedOwner = dynamic_cast<FStoredType*>(owner_);
  if (FAILED(record->InitNew(storedOwner ? storedOwner->Storage() : nullptr, 0))) {
    ReportMessage(owner_, "InitNew failed for type: %s\n", name);
    record->Close();
    FreeSlot(slot);
    // The name went into the index a few steps above and its slot is empty again, so the index has
    // to go.
    nameIndex_.reset();
    record->Detach();
    record->Release();
    return E_OUTOFMEMORY;
  }
  // An array type not yet set up (before its element type) is so only for a moment: its own
  // property carries the flags the type keeps, as a text load gives them. Other types keep the bit
  // on their property until they are set up (a method type's parameters take their values then).
  const DWORD passing = (record->RawFlags() & OvTypeFlags::Array) ? OvTypeFlags::Unitialized : 0;
  // The owner gets an unnamed property that stands for the type; DiscardNewType and RemoveRecord
  // look for it by its TypeProperty flag. AddPrivateType asks for none.
  if (!noProperty && owner_ && owner_->Folder())
    owner_->Folder()->AddProperty(nullptr, "", record,
                                  (record->RawFlags() & ~(kRecordPrivate | passing)) | OvPropFlags::TypeProperty, 0);
  if (out) {
    record->AddRef();
    *out = record;
    if (owner_) {
      DWORD version = 0;
      owner_->GetVersion(&version);
      owner_->SetVersion(version + 1, nullptr);
    }
  }
  // Sent when slot, root and property are in place, so a listener can look the type up at once.
  NotifyPalette(kNotifyTypeAdded, record);
  return S_OK;
}

// ---- Deleting -----------------------------------------------------------------------------------

HRESULT FTypePalette::CanDeleteType(IFTypeDescRecord* record) {
  if (!record) return E_INVALIDARG;
  // 1 means no and 0 means yes, and both are success codes. FAILED would miss a refusal, so
  // DeleteType compares with 1.
  if (OwnerLocked()) return 1;
  IFType* type = record->GetType();
  // A base stays while types derive from it: they would be left without their base and written
  // to files that could not be read back.
  if (FTypeBase* base = AsTypeBase(type))
    if (DerivedTypeList* derived = base->Dependents(); derived && !derived->Members().empty()) return 1;
  // Another running document that holds the type (its own document holds it as the type's
  // property, which the deletion takes away).
  IFType* ownDocument = DocumentRoot(owner_);
  com::ComPtr<IRunningObjectTable> table;
  com::ComPtr<IEnumMoniker> monikers;
  // Without a usable table of running objects the answer rests on the record alone.
  if (!type || FAILED(GetRunningObjectTable(0, &table)) || FAILED(table->EnumRunning(&monikers)) || !monikers)
    return record->CanDelete() ? 0 : 1;
  com::ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    com::ComPtr<IUnknown> object;
    com::ComPtr<IFType> document;
    // Running objects that are not types are passed over, and so is the type's own document.
    if (FAILED(table->GetObject(moniker.Get(), &object)) || !object ||
        FAILED(object->QueryInterface(IID_IFType, reinterpret_cast<void**>(document.GetAddressOf()))) ||
        document.Get() == ownDocument)
      continue;
    // A document that cannot contain the type is taken to depend on it already, and one such
    // document is enough to refuse.
    if (!document->CanContain(type)) {
      std::string display;
      LPOLESTR name = nullptr;
      if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) {
        display = com::Utf16ToUtf8(name);
        // GetDisplayName allocates the string with the task allocator and leaves it to the caller
        // to free.
        CoTaskMemFree(name);
      }
      ReportMessage(document.Get(), "%s is dependent on %s", display.c_str(), record->GetName());
      return 1;
    }
  }
  return record->CanDelete() ? 0 : 1;
}

HRESULT FTypePalette::DeleteType(IFTypeDescRecord* record) {
  if (OwnerLocked()) {
    ReportText(owner_, "Cannot delete types from system or locked types\n");
    return E_FAIL;
  }
  if (!record) return E_INVALIDARG;
  // The warnings follow this test, so they appear for deletions that go ahead. DiscardNewType
  // makes none of these checks itself.
  if (CanDeleteType(record) == 1) return E_FAIL;
  ReportMessage(owner_, "Warning: Deleting type %s", record->GetName());
  ReportText(owner_, "Warning: Files that are not currently open may still depend on this type.");
  ReportText(owner_, "Warning: Such files will be rendered un-openable.");
  return DiscardNewType(record);
}

HRESULT FTypePalette::DiscardNewType(IFTypeDescRecord* record) {
  auto it = std::find(slots_.begin(), slots_.end(), AsTypeDescRecord(record));
  // A null record has to be refused by itself, because the search for null would stop at the first
  // empty slot.
  if (!record || it == slots_.end()) return E_INVALIDARG;
  const DWORD id = static_cast<DWORD>(it - slots_.begin()) + 1;
  // Keeps the record alive up to the notification, since the palette's own reference is released
  // in the loop below.
  com::ComPtr<IFTypeDescRecord> keep(record);
  // The owner's own property for the type goes with it: left behind it would name a purged record,
  // be saved so, and the file could not be read again.
  if (PropertyFolder* folder = owner_ ? owner_->Folder() : nullptr) {
    for (INT i = 0; i < folder->GetCount(); ++i) {
      auto* property = dynamic_cast<FPropertyDesc*>(folder->GetAt(i));
      if (property && !property->IsLink() && (property->GetFlags() & OvPropFlags::TypeProperty) &&
          property->TypeRef() == static_cast<IFPropertyDesc*>(*it)) {
        static_cast<void>(folder->RemoveProperty(property, i, false));  // refuses only a wrong slot
        break;
      }
    }
  }
  // Removing the property calls code outside this palette, which may have changed slots_, so the
  // earlier iterator is not trusted.
  it = std::find(slots_.begin(), slots_.end(), AsTypeDescRecord(record));
  if (it == slots_.end()) return E_INVALIDARG;
  (*it)->MarkDeleted(true);
  auto* storedOwner = dynamic_cast<FStoredType*>(owner_);
  // The sweep takes out each record that carries the mark, including one marked earlier, not just
  // the record passed in.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    FTypeDescRecord* marked = slots_[i];
    if (!marked || !marked->IsDeletedMark()) continue;
    if (storedOwner && storedOwner->Storage()) {
      // The element is found by the storage name, which can differ from the present name after a
      // rename. It is destroyed before the record closes, and a missing element is no error
      // because the result is not used.
      const std::u16string element = com::Utf8ToUtf16(marked->GetStorageName());
      storedOwner->Storage()->DestroyElement(reinterpret_cast<const OLECHAR*>(element.c_str()));
    }
    marked->Close();
    FreeSlot(static_cast<DWORD>(i) + 1);
    marked->Detach();
    marked->Release();
  }
  while (!slots_.empty() && !slots_.back()) slots_.pop_back();
  // TakeFreeSlot appends when its index equals the size, so a hint beyond the end would make it
  // write outside the vector.
  if (freeHint_ > slots_.size()) freeHint_ = static_cast<DWORD>(slots_.size());
  NotifyPalette(kNotifyTypeDeleted, record);
  if (rootFolder_) rootFolder_->ForgetId(id);
  if (owner_) owner_->RaiseVersion();
  nameIndex_.reset();
  return S_OK;
}

// The way back for an add that could not be completed, as in CreateDerivedType. Unlike
// DiscardNewType it leaves storage elements alone, sends no notification and does not raise the
// version.
HRESULT FTypePalette::RemoveRecord(IFTypeDescRecord* record) {
  auto it = std::find(slots_.begin(), slots_.end(), AsTypeDescRecord(record));
  if (!record || it == slots_.end()) return E_INVALIDARG;
  FTypeDescRecord* entry = *it;
  const DWORD id = static_cast<DWORD>(it - slots_.begin()) + 1;
  if (owner_ && owner_->Folder()) {
    PropertyFolder* folder = owner_->Folder();
    for (INT i = 0; i < folder->GetCount(); ++i) {
      auto* property = dynamic_cast<FPropertyDesc*>(folder->GetAt(i));
      if (property && !property->IsLink() && property->TypeRef() == static_cast<IFPropertyDesc*>(entry) &&
          (property->GetFlags() & OvPropFlags::TypeProperty)) {
        // Its removal would delete the type through this palette again; detach the record first.
        entry->AddRef();
        // With the slot empty, the removal of the property finds no such type in this palette. The
        // extra reference taken just before keeps the record alive meanwhile.
        FreeSlot(id);
        static_cast<void>(folder->RemoveProperty(property, i));  // refuses only a wrong slot
        entry->Close();
        entry->Detach();
        // Two releases: one for the reference taken in this branch and one for the slot's.
        entry->Release();
        entry->Release();
        nameIndex_.reset();
        return S_OK;
      }
    }
  }
  // Reached when the owner has no property for the type, as with private types; only the slot's
  // reference is given back.
  FreeSlot(id);
  entry->Close();
  entry->Detach();
  entry->Release();
  nameIndex_.reset();
  return S_OK;
}

// ---- Enumeration and paths ----------------------------------------------------------------------

HRESULT FTypePalette::EnumTypeDescs(DWORD flags, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Bit 1 asks for this palette, 2 for the base palettes, 4 for the outer ones and 0x8000 for
  // private types too. 0 becomes 4095, which has the first three but not 0x8000, so private types
  // are left out unless asked for.
  if (flags == 0) flags = 4095;
  std::vector<com::ComPtr<IFTypeDescRecord>> entries;
  auto take = [&](FTypePalette* palette) {
    for (FTypeDescRecord* record : palette->slots_) {
      if (!record || record->IsDeletedMark()) continue;
      if ((record->GetFlags() & kRecordPrivate) && !(flags & 0x8000)) continue;
      entries.emplace_back(record);
    }
  };
  if (flags & 1) take(this);
  if (flags & 2) {
    for (FTypePalette* palette = BasePalette(); palette; palette = palette->BasePalette()) take(palette);
    // A document's base libraries: the library its root answers (its first attached library), that
    // library's own first library, and so on.
    if (libraryPalettes_ && owner_) {
      IFType* library = owner_->GetRoot();
      for (int guard = 0; library && guard < 4096; ++guard, library = library->GetRoot()) {
        com::ComPtr<IUnknown> collection;
        // A library without a collection is skipped, and the walk goes on to its root; the guard
        // ends it if the roots form a ring.
        if (FAILED(library->GetCollection(1, &collection, 0, 1)) || !collection) continue;
        if (FTypePalette* palette = AsTypePalette(collection.Get())) take(palette);
      }
    }
  }
  if (flags & 4) {
    IFTypePalette* next = nullptr;
    // For an ordinary palette the first call gives the root's palette and 1, the second gives null
    // and 0, which ends the loop. A document gets its libraries one after another.
    LONG position = GetRootPalette(-1, &next);
    while (next) {
      com::ComPtr<IFTypePalette> held = com::ComPtr<IFTypePalette>::Adopt(next);
      com::ComPtr<IUnknown> inner;
      // The inner call asks for all sources, so each outer palette brings in the ones above it as
      // well.
      if (AsTypePalette(next) && SUCCEEDED(next->EnumTypeDescs((flags & 0x8000) ? 0xFFFF : 4095, &inner)) && inner) {
        // The enumerator answers no interface queries, so its pointer is cast directly;
        // EnumTypeDescs hands it out as the same base.
        auto* walk = static_cast<IFEnumItems*>(inner.Get());
        IUnknown* item = nullptr;
        while (walk->Next(1, &item, nullptr) == S_OK) {
          com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
          FTypeDescRecord* record = AsTypeDescRecord(item);
          if (record && !record->IsDeletedMark()) entries.emplace_back(static_cast<IFTypeDescRecord*>(record));
        }
      }
      next = nullptr;
      if (!position) break;
      position = GetRootPalette(position, &next);
    }
  }
  auto* e = new TypeDescEnum(std::move(entries));
  e->AddRef();
  *out = static_cast<IFEnumItems*>(e);
  return S_OK;
}

HRESULT FTypePalette::ResolveTypePath(const char* typeName, OvStack* stack, const char* text, const char** end) {
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(FindType(typeName, &record)) || !record) {
    // Pointing `end` at the start of the text says that none of it was used.
    if (end) *end = text;
    return E_FAIL;
  }
  return record->ResolveRecordPath(stack, text, end);
}

// ---- Persistence and text: the palette persistence's ------------------------------------------

HRESULT FTypePalette::Load(IStorage* storage, IStream* stream) {
  return PalettePersistence::Load(this, storage, stream);
}
HRESULT FTypePalette::Save(IStorage* storage, IStream* stream, BOOL sameAsLoad) {
  return PalettePersistence::Save(this, storage, stream, sameAsLoad);
}
HRESULT FTypePalette::SaveCompleted(IStorage* storage) {
  return PalettePersistence::SaveCompleted(this, storage);
}
HRESULT FTypePalette::HandsOffStorage() {
  return PalettePersistence::HandsOffStorage(this);
}
HRESULT FTypePalette::GetData(FORMATETC*, STGMEDIUM*) {
  return E_FAIL;
}
HRESULT FTypePalette::GetDataHere(FORMATETC*, STGMEDIUM*) {
  return E_FAIL;
}
HRESULT FTypePalette::GetTextHere(FORMATETC* format, STGMEDIUM* medium) {
  return PalettePersistence::GetTextHere(this, format, medium);
}
HRESULT FTypePalette::QueryGetData(FORMATETC* format) {
  // The first mismatch decides the error, so the caller learns which field to change. `tymed` is a
  // set of bits: a request that allows other media besides a stream is accepted.
  if (!format) return E_INVALIDARG;
  if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (format->cfFormat != CF_TEXT) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
  return S_OK;
}
HRESULT FTypePalette::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!out) return E_INVALIDARG;
  if (!in) return E_INVALIDARG;
  *out = *in;
  // The data does not depend on a target device, so the canonical form has none.
  out->ptd = nullptr;
  return in->lindex == -1 ? DATA_S_SAMEFORMATETC : DV_E_LINDEX;
}
HRESULT FTypePalette::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  return PalettePersistence::SetData(this, format, medium, release);
}
HRESULT FTypePalette::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  // This one format has to agree with what QueryGetData accepts. The direction argument is
  // ignored, so the same format is listed for getting and for setting.
  const FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  return CreateFormatEnumerator(1, &text, out);
}

// ---- Type folders -------------------------------------------------------------------------------

HRESULT FTypeFolder::QueryInterface(REFIID iid, void** out) {
  // The counterpart of the palette's answer for the folder interface. A folder without a palette
  // leaves the request to the base class.
  if (out && palette_ && IsEqualIID(iid, IID_IFTypePalette)) return palette_->QueryInterface(iid, out);
  return FFolderBase::QueryInterface(iid, out);
}

HRESULT FTypeFolder::ItemToId(IUnknown* member, DWORD* id) {
  if (!id) return E_POINTER;
  *id = 0;
  if (!palette_ || !member) return E_INVALIDARG;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(member->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))))
    return E_INVALIDARG;
  // Folder members are numbered by their palette ids, so an id from here can be passed to IdToItem
  // or to the palette itself.
  return palette_->DescToId(record.Get(), id);
}

HRESULT FTypeFolder::IdToItem(IUnknown** out, DWORD id) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!palette_) return E_FAIL;
  IFTypeDescRecord* record = nullptr;
  HRESULT hr = palette_->IdToDesc(&record, id);
  *out = record;
  return hr;
}

HRESULT FTypeFolder::FindItem(const char* name, DWORD, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!palette_) return E_FAIL;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(palette_->FindType(name, &record)) || !record) return E_FAIL;
  DWORD id = 0;
  if (FAILED(palette_->DescToId(record.Get(), &id))) return E_FAIL;
  // FindType also searches bases and outer palettes. The root folder accepts what it finds, while
  // a subfolder accepts a type only if its id is among the members.
  if (parent_ && std::find(memberIds_.begin(), memberIds_.end(), id) == memberIds_.end()) return E_FAIL;
  *out = record.Detach();
  return S_OK;
}

HRESULT FTypeFolder::EnumItems(DWORD mode, IFEnumItems** out) {
  // The root folder lists the slots of the palette itself, private types included, and ignores
  // `mode`. Subfolders list their members through the base class.
  if (parent_ || !palette_) return FFolderBase::EnumItems(mode, out);
  if (!out) return E_POINTER;
  std::vector<com::ComPtr<IUnknown>> items;
  for (std::size_t i = 0; i < palette_->SlotCount(); ++i)
    if (FTypeDescRecord* record = palette_->Slot(i))
      if (!record->IsDeletedMark()) items.emplace_back(static_cast<IFTypeDescRecord*>(record));
  *out = ObjectEnum::Snapshot(std::move(items));
  return S_OK;
}

FFolderBase* FTypeFolder::CreateFolder(const char* name, DWORD flags, FFolderBase* parent) {
  // The subfolder gets the same palette, so ids mean the same throughout the folder tree.
  return new (std::nothrow) FTypeFolder(name, flags, parent, palette_);
}

}  // namespace qm::objdb::engine
