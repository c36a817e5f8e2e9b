// FValueType, FStoredType and FObjectType (see type_levels.h).
#include "objdb/engine/internal/types/type_levels.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/ids.h"

namespace qm::objdb::engine {

namespace {

// Evaluated during compilation, as constexpr demands. GetClassID answers this id for an object
// type, and SetBaseType takes a base only when both class ids are equal. The assertion below ties
// the GUID to kind 6, so changing either without the other stops the build.
constexpr CLSID kClsidObjType = *com::ParseGuid("{0A2E6C65-BDBD-11CE-B473-CAB837A117FF}");
static_assert(OvKindOf(kClsidObjType) == 6);

}  // namespace

// ---- FValueType ---------------------------------------------------------------------------------

struct FValueType::StreamFace final : IPersistStreamInit {
  // Plain pointer without a reference. The type owns the face through a unique_ptr and the face
  // passes AddRef and Release on to the type, so a counted pointer here would keep the type alive
  // for good.
  FValueType* self;
  explicit StreamFace(FValueType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetClassID(CLSID* out) override { return self->GetClassID(out); }
  // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED would take a
  // clean type for a dirty one.
  HRESULT IsDirty() override { return self->IsDirty() ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override { return self->Load(stream); }
  HRESULT Save(IStream* stream, BOOL clearDirty) override { return self->Save(stream, clearDirty); }
  HRESULT GetSizeMax(ULARGE_INTEGER* out) override { return self->GetSizeMax(out); }
  HRESULT InitNew() override { return self->InitDefaultValue(nullptr); }
};

FValueType::FValueType() = default;
FValueType::FValueType(IFType* root, DWORD flags) : FTypeBase(root, flags) {}
FValueType::FValueType(FTypeBase* base) : FTypeBase(base) {}
FValueType::~FValueType() = default;

HRESULT FValueType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IPersistStreamInit)) {
    if (!streamFace_) streamFace_ = std::make_unique<StreamFace>(this);
    // The reference is taken on the type because the face's Release comes back to the type. Later
    // queries find streamFace_ set and get the same pointer.
    AddRef();
    *out = streamFace_.get();
    return S_OK;
  }
  return FTypeBase::QueryFace(iid, out);
}

HRESULT FValueType::GetSizeMax(ULARGE_INTEGER* out) {
  if (!out) return E_POINTER;
  // For an object type whose layout still has its starting values this is 0 + 8 + 32 = 40 bytes:
  // GetExtraSize answers 0 and GetValueSize(2) answers the block size.
  out->QuadPart = GetExtraSize() + GetValueSize(2) + 32;
  return S_OK;
}

HRESULT FValueType::Load(IStream* stream) {
  // The order must match Save, which writes the descriptor and then the property descriptions to
  // the same stream. Changing one method alone would make the other start at the wrong place.
  HRESULT hr = LoadDescriptor(stream);
  return FAILED(hr) ? hr : LoadPropertyDescs(stream);
}

HRESULT FValueType::Save(IStream* stream, BOOL clearDirty) {
  if (clearDirty) dirty_ &= ~1u;
  HRESULT hr = SaveDescriptor(stream);
  return FAILED(hr) ? hr : SavePropertyDescs(stream);
}

// ---- FStoredType --------------------------------------------------------------------------------

struct FStoredType::StorageFace final : IPersistStorage {
  FStoredType* self;
  explicit StorageFace(FStoredType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetClassID(CLSID* out) override { return self->GetClassID(out); }
  // Dirtiness here is bit 0 of storageState_, apart from the dirty_ bit that StreamFace reports
  // for the same type.
  HRESULT IsDirty() override { return (self->storageState_ & 1) ? S_OK : S_FALSE; }
  HRESULT InitNew(IStorage* storage) override { return self->InitDefaultValue(storage); }
  HRESULT Load(IStorage* storage) override { return self->LoadFromStorage(storage); }
  HRESULT Save(IStorage* storage, BOOL same) override { return self->SaveToStorage(storage, same); }
  HRESULT SaveCompleted(IStorage* storage) override { return self->SaveCompleted(storage); }
  HRESULT HandsOffStorage() override { return self->HandsOffStorage(); }
};

FStoredType::FStoredType() = default;
FStoredType::FStoredType(IFType* root, DWORD flags) : FValueType(root, flags) {}
FStoredType::FStoredType(FTypeBase* base) : FValueType(base) {}
// The stream lies inside storage_, so it is closed before the storage is given up. After Close
// storage_ is null and its reference is not given back twice.
FStoredType::~FStoredType() {
  CloseTypeStream();
  if (storage_) storage_->Release();
}

HRESULT FStoredType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IPersistStorage)) {
    // Stored types without the Object flag refuse this interface. FTypePalette::AddTypeEx relies
    // on the answer: a refusal makes it try IPersistStreamInit next and record kind 4 instead of
    // 3.
    if (!(flags_ & OvTypeFlags::Object)) return E_NOINTERFACE;
    if (!storageFace_) storageFace_ = std::make_unique<StorageFace>(this);
    AddRef();
    *out = storageFace_.get();
    return S_OK;
  }
  return FValueType::QueryFace(iid, out);
}

HRESULT FStoredType::GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) {
  // Kind 512 is answered from instancePalettes_ with `id` as the key, so the meaning of `id`
  // depends on `kind`.
  if (kind == 512) return GetInstanceById(out, id, flag);
  return FValueType::GetCollection(kind, out, id, flag);
}

HRESULT FStoredType::Close() {
  CloseTypeStream();
  // The member is null before the release runs, so anything the release calls back into finds no
  // storage rather than one on its way out.
  if (storage_) std::exchange(storage_, nullptr)->Release();
  return FValueType::Close();
}

HRESULT FStoredType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_DISPATCH;
  return S_OK;
}

// The storage protocol (LoadFromStorage to HandsOffStorage, OpenTypeStorage, LoadTypes and
// SaveTypes) lives in stored_type_storage.cpp.
HRESULT FStoredType::GetInstanceById(IUnknown** out, DWORD id, BOOL) {
  // This lookup creates no palette, whatever the last argument says. Id 0 and an entry holding a
  // null palette both count as missing and answer E_FAIL.
  if (out) *out = nullptr;
  if (id == 0) return E_FAIL;
  auto it = instancePalettes_.find(id);
  if (it == instancePalettes_.end() || !it->second) return E_FAIL;
  it->second->AddRef();
  *out = it->second;
  return S_OK;
}

// ---- FObjectType --------------------------------------------------------------------------------

FObjectType::FObjectType() : FObjectType(nullptr, 0) {}

// The Object bit is added on the way to the base constructor; QueryFace offers IPersistStorage by
// it.
FObjectType::FObjectType(IFType* root, DWORD flags) : FStoredType(root, flags | OvTypeFlags::Object) {
  instanceLayout_ = ValueLayout{8, 8, 8};
}

FObjectType::FObjectType(FObjectType* base) : FStoredType(static_cast<FTypeBase*>(base)) {
  // The constructor used here takes no flags, so the Object bit is set afterwards. Without it a
  // derived type would not offer IPersistStorage.
  flags_ |= OvTypeFlags::Object;
  instanceLayout_ = ValueLayout{8, 8, 8};
}

FObjectType::~FObjectType() {
  if (ownPalette_) ownPalette_->Release();
}

HRESULT FObjectType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidObjType;
  return S_OK;
}

HRESULT FObjectType::Init() {
  // The base level is set up before the palette hook runs, so an override of CreateOwnPalette can
  // count on an initialised type.
  HRESULT hr = FStoredType::Init();
  return FAILED(hr) ? hr : CreateOwnPalette();
}

HRESULT FObjectType::CreateOwnPalette() {
  // No palette is made at this level. ownPalette_ stays null unless an override sets it, and
  // requests of kind 1 then go on to FStoredType.
  return S_OK;
}

FObjectType* FObjectType::NewDerivedObject(DWORD) {
  // Gives null when memory runs out, which CreateDerivedType turns into E_OUTOFMEMORY. A subclass
  // overrides this to have its derived types made as its own class.
  return new (std::nothrow) FObjectType(this);
}

HRESULT FObjectType::OnDerived() {
  // CreateDerivedType calls this hook last, when the new type has its record and its inherited
  // properties, and does not look at the result.
  return S_OK;
}

HRESULT FObjectType::IdToDesc(DWORD kind, IUnknown** out, DWORD id) {
  if (kind == 1 && ownPalette_) {
    if (!out) return E_POINTER;
    // Starts null so that a failed lookup hands null to the caller. On success the reference taken
    // by the palette passes to the caller unchanged.
    IFTypeDescRecord* record = nullptr;
    HRESULT hr = ownPalette_->IdToDesc(&record, id);
    *out = record;
    return hr;
  }
  return FStoredType::IdToDesc(kind, out, id);
}

HRESULT FObjectType::DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) {
  if (kind == 1 && ownPalette_) {
    if (!id) return E_POINTER;
    *id = 0;
    // The palette searches for the record interface, while callers come with an IUnknown, so the
    // pointer is converted first. `id` is already 0 by then, which is what a failure leaves
    // behind.
    com::ComPtr<IFTypeDescRecord> record;
    if (!desc || FAILED(desc->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))))
      return E_INVALIDARG;
    return ownPalette_->DescToId(record.Get(), id);
  }
  return FStoredType::DescToId(kind, id, desc, flag);
}

HRESULT FObjectType::GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) {
  if (kind == 1 && ownPalette_) {
    if (!out) return E_POINTER;
    ownPalette_->AddRef();
    *out = ownPalette_;
    return S_OK;
  }
  return FStoredType::GetCollection(kind, out, id, flag);
}

HRESULT FObjectType::Close() {
  // The type leaves its base's list first, while baseType_ and typeDesc_ are still at hand.
  // Staying in the list would make FTypePalette::CanDeleteType refuse to delete the base.
  if (baseType_ && typeDesc_)
    if (DerivedTypeList* list = baseType_->Dependents()) list->RemoveDependentType(typeDesc_);
  HRESULT hr = FStoredType::Close();
  if (ownPalette_) {
    // The nested palette is closed even when the base Close failed. Close empties it although
    // others may still hold references, and the member is already null while the nested types go
    // down.
    IFTypePalette* palette = std::exchange(ownPalette_, nullptr);
    palette->Close();
    palette->Release();
  }
  return hr;
}

DWORD FObjectType::GetValueSize(DWORD kind) {
  if (kind == 1) return 4;
  // Follows the layout, so the answer changes with it, and GetSizeMax builds on this kind. Kind 1
  // is a fixed 4 bytes; an unknown kind answers 0 rather than an error.
  if (kind == 2) return instanceLayout_.blockSize;
  return 0;
}

HRESULT FObjectType::CheckWriteAccess(OvStack*, OvStackItem*, DWORD) {
  return IsTypeWritable(this) ? S_OK : E_FAIL;
}

// Adds the nested types to `next` for the caller to visit instead of descending itself. A refusal
// from the base level ends the step before anything nested is added; empty slots and records
// without a type are passed over.
bool FObjectType::ContainmentStep(IFType* other, std::vector<IFType*>* next) {
  if (!FStoredType::ContainmentStep(other, next)) return false;
  // The types made inside this one are asked too (a nested type that is `other` itself is no
  // refusal).
  if (FTypePalette* palette = AsTypePalette(ownPalette_))
    for (std::size_t i = 0; i < palette->SlotCount(); ++i)
      if (FTypeDescRecord* record = palette->Slot(i))
        if (IFType* nested = static_cast<IFTypeDescRecord*>(record)->GetType())
          if (nested != static_cast<IFType*>(this)) next->push_back(nested);
  return true;
}

HRESULT FObjectType::SetBaseType(IFTypeDescRecord* record) {
  if (record) {
    // A type that has a base must have it cleared with a null record before it can take another.
    if (baseTypeDesc_ || !propertyFolder_) return E_FAIL;
    DWORD id = 0;
    // The id itself is not used. The call tests that this type can reach the record, since a base
    // outside its reach could not be named by an id.
    if (FAILED(DescToId(1, &id, record, 0))) return E_FAIL;
    IFType* type = record->GetType();
    FTypeBase* base = AsTypeBase(type);
    CLSID mine{}, theirs{};
    if (!base || FAILED(GetClassID(&mine)) || FAILED(type->GetClassID(&theirs)) || !IsEqualCLSID(mine, theirs))
      return E_FAIL;
    // A base whose own chain reaches this type would make every inherited read loop.
    if (type->IsDerivedFrom(this)) {
      ReportMessage(this, "Cannot derive %s from %s: %s already derives from it\n", GetTypeName(), record->GetName(),
                    record->GetName());
      return E_FAIL;
    }
    // Link, registration with the base and copied properties are made in this order, and the
    // failure branch below undoes them in reverse. A base without a folder has nothing to copy and
    // counts as success.
    TakeBase(record, base);
    if (DerivedTypeList* list = base->Dependents()) list->AddDependentType(typeDesc_);
    HRESULT hr = base->Folder() ? propertyFolder_->CopyInheritedProperties(base->Folder()) : S_OK;
    if (FAILED(hr)) {
      propertyFolder_->DetachInheritedProperties();
      if (DerivedTypeList* list = base->Dependents()) list->RemoveDependentType(typeDesc_);
      DropBase();
      return hr;
    }
    NotifyType(kNotifyBaseTypeSet, 1, reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(this)), 0,
               reinterpret_cast<DWORD_PTR>(type));
    return S_OK;
  }
  if (!baseTypeDesc_) return E_FAIL;
  // Inherited properties go while the base is still linked, and the base's list is updated before
  // DropBase because it is reached through baseType_.
  if (propertyFolder_) propertyFolder_->DetachInheritedProperties();
  if (baseType_)
    if (DerivedTypeList* list = baseType_->Dependents()) list->RemoveDependentType(typeDesc_);
  DropBase();
  NotifyType(kNotifyBaseTypeCleared, 1, reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(this)), 0, 0);
  return S_OK;
}

HRESULT FObjectType::DeriveType(const char* name, DWORD flags, IFTypePalette* palette, IFType** out) {
  // A type without a list of dependents cannot be derived from by this entry. CreateDerivedType
  // itself copes with a missing list.
  if (!dependents_) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  return CreateDerivedType(name, flags, palette, out);
}

HRESULT FObjectType::CreateDerivedType(const char* name, DWORD, IFTypePalette* palette, IFType** out) {
  if (out) *out = nullptr;
  // The palette's root must know this type: a document's palette asks its root, which also knows
  // the types of its attached libraries by their extern ids; a nested palette asks its owner. A
  // type without a record (a document's root) is known to none.
  DWORD id = 0;
  IFType* owner = palette ? palette->GetOwner() : nullptr;
  const HRESULT known = !palette || !typeDesc_ ? E_INVALIDARG
                        : owner                ? owner->DescToId(1, &id, typeDesc_, 0)
                                               : palette->DescToId(typeDesc_, &id);
  if (FAILED(known)) {
    ReportText(this, "Error: Derived type does not have access to base type from specified palette\n");
    return E_FAIL;
  }
  com::ComPtr<FObjectType> derived(NewDerivedObject(0));
  if (!derived) return E_OUTOFMEMORY;
  HRESULT hr = derived->Init();
  if (FAILED(hr)) {
    // The new type is in no palette yet, so closing it falls to this method. Once AddType has been
    // called, a refusal there does the closing.
    derived->Close();
    return hr;
  }
  com::ComPtr<IFTypeDescRecord> record;
  hr = palette->AddType(derived.Get(), name, &record);
  if (FAILED(hr)) return hr;  // a refused add has closed the type
  // Registered before the properties are copied, so a failed copy has to take the record out of
  // this list and out of the palette again.
  if (dependents_) dependents_->AddDependentType(record.Get());
  hr = derived->Folder() && propertyFolder_ ? derived->Folder()->CopyInheritedProperties(propertyFolder_) : S_OK;
  if (FAILED(hr)) {
    if (dependents_) dependents_->RemoveDependentType(record.Get());
    if (FTypePalette* target = AsTypePalette(palette))
      static_cast<void>(target->RemoveRecord(record.Get()));  // the record was added just above
    return hr;
  }
  derived->OnDerived();
  // Hands the local reference to the caller; without `out` it is dropped on return.
  if (out) *out = derived.Detach();
  return hr;
}

HRESULT FObjectType::EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) {
  if (mode & kEditBrowser) {
    // In browser mode `a` is read as a pointer to a rectangle, while the property sheet below gets
    // it as a plain number. Both branches answer S_OK whatever the view services return, so
    // callers must look at `out`.
    const OvWindow window = GetViewServices().ovCreateTypeBrowser(static_cast<IFType*>(this), parent,
                                                                  reinterpret_cast<const OvRect*>(a), mode, b);
    if (out) *out = window;
    return S_OK;
  }
  const std::string title = typeDesc_ ? std::string("Edit ") + typeDesc_->GetName() : std::string("Edit Object Type");
  const DWORD_PTR result = GetViewServices().ovCreateTypePropertySheet(this, parent, a, mode, b, title.c_str());
  if (out) *out = result;
  return S_OK;
}

}  // namespace qm::objdb::engine
