// FTypeDescRecord: one palette entry (see type_desc_record.h).
#include "objdb/engine/internal/types/type_desc_record.h"

#include "objdb/engine/internal/persist/storage_copy.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"

namespace qm::objdb::engine {

namespace {

// Any one of these flags on the type keeps its record from being deleted (see CanDelete), whatever
// the use count says.
constexpr DWORD kProtected = OvTypeFlags::System | OvTypeFlags::Locked | OvTypeFlags::ReadOnly;

HRESULT MakeByClassTable(REFCLSID clsid, IFType** out) {
  return ovobj::ovCoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFType, reinterpret_cast<void**>(out));
}

// Shared by every record in the process: MakeType and MakeTypeOfClass both go through this
// pointer, so replacing it changes how all later types are made.
TypeMaker gTypeMaker = MakeByClassTable;

}  // namespace

// Returns the maker that was installed, so a caller can put it back afterwards. Passing null
// restores the class-table maker, so gTypeMaker is never null.
TypeMaker SetTypeMaker(TypeMaker maker) {
  TypeMaker old = gTypeMaker;
  gTypeMaker = maker ? maker : MakeByClassTable;
  return old;
}

HRESULT MakeTypeOfClass(REFCLSID clsid, IFType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return gTypeMaker(clsid, out);
}

// Gives null for a null pointer and for a record implemented by some other class, so callers must
// check the result.
FTypeDescRecord* AsTypeDescRecord(IUnknown* record) {
  return dynamic_cast<FTypeDescRecord*>(record);
}

// The record takes its own reference on the type and copies its flags at once. Its own reference
// count starts at 0, so the first holder must call AddRef before anything can call Release.
FTypeDescRecord::FTypeDescRecord(FTypePalette* palette, IFType* type, const char* name, DWORD kind)
    : type_(type), palette_(palette), kind_(kind) {
  if (type_) {
    type_->AddRef();
    flags_ = type_->GetFlags();
  }
  CopyName(name_, name);
  // The stored name is fixed here for kind 3. SetName changes name_ alone, so after a rename
  // GetStorageName still gives the name under which the type's element lies in the storage.
  if (kind_ == 3) CopyName(storedName_, name);
}

// Leaves type_ null: kind 3 gets its type from the first GetType, kinds 4 and 5 from LoadData. An
// entry read as kind 3 with neither Inline nor Object set becomes kind 5 with migrating_ on, so
// LoadData looks for its data under the stored name; with Object set it stays kind 3.
FTypeDescRecord::FTypeDescRecord(FTypePalette* palette, const char* name, REFCLSID clsid, DWORD flags, DWORD kind,
                                 const char* storedName)
    : flags_(flags), palette_(palette), clsid_(clsid), kind_(kind) {
  CopyName(name_, name);
  if (storedName) CopyName(storedName_, storedName);
  // A kind-3 entry of an older document (neither Inline nor Object) moves into the type data.
  if (kind_ == 3 && !(flags & (OvTypeFlags::Inline | OvTypeFlags::Object))) {
    kind_ = 5;
    migrating_ = true;
  }
}

// Drops the references without closing the type; an owner that wants the type shut down must call
// Close first.
FTypeDescRecord::~FTypeDescRecord() {
  if (persistFace_) persistFace_->Release();
  if (type_) type_->Release();
}

HRESULT FTypeDescRecord::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // One pointer can answer all three ids because IFTypeDescRecord is itself an IFPropertyDesc,
  // which lets a type stand where a property is expected, as on a path stack.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFTypeDescRecord) || IsEqualIID(iid, IID_IFPropertyDesc)) {
    AddRef();
    *out = static_cast<IFTypeDescRecord*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG FTypeDescRecord::Release() {
  const ULONG left = --refCount_;
  if (left == 0) Destroy();
  return left;
}

// The palette is a plain pointer that Detach clears, so a detached record answers null here
// instead of reaching into a palette that may be gone.
IFType* FTypeDescRecord::GetOwner() {
  return palette_ ? palette_->GetOwner() : nullptr;
}

DWORD FTypeDescRecord::GetFlags() {
  // The type's own flags never set the record's deleted mark, which shares their top bit.
  if (type_) flags_ = (type_->GetFlags() & ~kRecordDeleted) | (flags_ & kRecordDeleted);
  return flags_;
}

// The change goes to the type, which may refuse it; flags_ is not written here but catches up at
// the next GetFlags. For kind 3 this may load the type.
HRESULT FTypeDescRecord::SetFlags(DWORD flags) {
  if (!palette_ || palette_->OwnerLocked()) return E_FAIL;
  IFType* type = GetType();
  if (!type) return E_FAIL;
  return type->SetFlags(flags);
}

// Replaces the whole word, deleted mark included, with no lock check. If a type is loaded, the
// next GetFlags overwrites everything but that mark.
HRESULT FTypeDescRecord::SetFlagsRaw(DWORD flags) {
  flags_ = flags;
  return S_OK;
}

// Each field is cleared before the object behind it is called, so a call that comes back into the
// record during Close finds no half-closed type. The record itself lives on, and a later GetType
// on a kind-3 record makes and loads the type again.
HRESULT FTypeDescRecord::Close() {
  if (persistFace_) std::exchange(persistFace_, nullptr)->Release();
  if (type_) {
    IFType* type = std::exchange(type_, nullptr);
    type->Close();
    type->Release();
  }
  return S_OK;
}

// type_ is set only at the very end, so a failure leaves the record without a type and the next
// GetType or LoadData tries again.
HRESULT FTypeDescRecord::MakeType() {
  IFType* type = nullptr;
  HRESULT hr = gTypeMaker(clsid_, &type);
  // A maker that reports success but hands back null counts as a failure too, hence the E_FAIL.
  if (FAILED(hr) || !type) {
    ReportMessage(GetOwner(), "ovCoCreateInstance Failed in TypeDesc for type %s.\n", name_);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Root and record are set before Load runs, so the type can already reach its owner and its name
  // while it reads its data.
  type->SetRoot(GetOwner());
  type->SetTypeDesc(this);
  if (kind_ == 3) {
    IPersistStorage* face = nullptr;
    // Only an owner that is an FStoredType has a storage to offer; for any other owner Load is
    // called with null.
    auto* owner = dynamic_cast<FStoredType*>(palette_ ? palette_->OwnerType() : nullptr);
    if (FAILED(type->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&face))) ||
        FAILED(face->Load(owner ? owner->Storage() : nullptr))) {
      if (face) face->Release();
      ReportMessage(GetOwner(), "%s Type failed to load.\n", name_);
      type->Close();
      type->Release();
      return E_FAIL;
    }
    // The reference from QueryInterface passes to the field; SaveCompleted and HandsOffStorage use
    // it until Close or the destructor releases it.
    persistFace_ = face;
  }
  type_ = type;
  return S_OK;
}

// Returns a borrowed pointer: a caller that keeps it must AddRef. Kinds other than 3 are not made
// here and read as null until LoadData has run.
IFType* FTypeDescRecord::GetType() {
  if (!type_ && kind_ == 3) static_cast<void>(MakeType());  // a type that cannot be made reads as none
  return type_;
}

HRESULT FTypeDescRecord::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid_;
  return S_OK;
}

// Checks come first and nothing changes until all have passed. Listeners are then told, and the
// name indexes are dropped last, since they are ordered by the old name.
HRESULT FTypeDescRecord::SetName(const char* name) {
  if (flags_ & (OvTypeFlags::System | OvTypeFlags::Locked)) return E_FAIL;
  // Kind 3 may be renamed even when the palette's owner is locked; for the other kinds a locked
  // owner refuses.
  if (kind_ != 3 && (!palette_ || palette_->OwnerLocked())) return E_FAIL;
  if (!name || !palette_) return E_FAIL;
  bool used = false;
  HRESULT hr = palette_->CheckNewName(name, this, false, &used);
  if (FAILED(hr)) {
    if (kind_ == 3) return E_FAIL;
    if (used) {
      ReportMessage(GetOwner(), "Name %s is already in use\n", name);
      return E_INVALIDARG;
    }
    return E_FAIL;
  }
  // A function's name must also be free among the properties of the owner type, not just among the
  // types of the palette.
  if (GetFlags() & OvTypeFlags::Function) {
    FTypeBase* owner = palette_->OwnerType();
    if (owner && owner->Folder() && owner->Folder()->IsNameUsed(name)) {
      ReportMessage(GetOwner(), "Name %s is already in use\n", name);
      return E_INVALIDARG;
    }
  }
  char old[32];
  CopyName(old, name_);
  CopyName(name_, name);
  // The record is in word 1, the old name in word 3 and the new name in word 4. The old name is a
  // local buffer, so a listener must copy it if it needs it after Notify returns.
  PropertyNotifyInfo info{{0, reinterpret_cast<DWORD_PTR>(static_cast<IFTypeDescRecord*>(this)), 0,
                           reinterpret_cast<DWORD_PTR>(old), reinterpret_cast<DWORD_PTR>(name_)}};
  if (FAdviseHolder* holder = palette_->AdviseHolder()) holder->Notify(kNotifyTypeRenamed, 1, 0, &info, sizeof info);
  palette_->DropNameIndex();
  // The type's property, named after it, moved in its owner's name index too.
  if (FTypeBase* owner = palette_->OwnerType())
    if (owner->Folder()) owner->Folder()->DropSortedIndex();
  return S_OK;
}

BOOL FTypeDescRecord::NameMatches(const char* name, BOOL withStoredName) {
  if (!name) return 0;
  if (NamesEqual(name_, name)) return 1;
  // The stored name counts only for kinds 3 and 5 and when it is not empty. A kind-3 type added as
  // A and renamed to B matches B, and matches A only if withStoredName is set.
  return withStoredName && (kind_ == 3 || kind_ == 5) && storedName_[0] && NamesEqual(storedName_, name) ? 1 : 0;
}

// A type read as a property yields its default value; stack, element and value number play no
// part. Function types have no such value and fail with *out at 0.
HRESULT FTypeDescRecord::GetValue(OvStack*, OvValue* out, INT, DWORD) {
  if (!out) return E_POINTER;
  *out = 0;
  if (GetFlags() & OvTypeFlags::Function) return E_FAIL;
  IFType* type = GetType();
  if (!type) return E_FAIL;
  return type->GetDefaultValue(out);
}

HRESULT FTypeDescRecord::EvaluateValue(OvStack* stack, OvValue* out, INT element, DWORD valueNo) {
  return GetValue(stack, out, element, valueNo);
}

HRESULT FTypeDescRecord::GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD valueNo) {
  return GetValue(stack, out, element, valueNo);
}

HRESULT FTypeDescRecord::ReleaseValue(OvStack* stack, OvValue value) {
  // Only an Inline type's value is a pointer to a block; for other types the word is a number and
  // nothing is freed. The block must go back to the allocator it came from: the stack's if it has
  // one, else the COM task allocator.
  if ((GetFlags() & OvTypeFlags::Inline) && value) {
    void* block = reinterpret_cast<void*>(value);
    if (stack && stack->allocator)
      stack->allocator->Free(block);
    else
      CoTaskMemFree(block);
  }
  return S_OK;
}

HRESULT FTypeDescRecord::GetLocalBlockNo(DWORD* out) {
  if (out) *out = 1;
  return S_OK;
}

// The caller receives a reference of its own and must release it.
HRESULT FTypeDescRecord::GetTypeRef(OvStack*, IFTypeDescRecord** out) {
  if (!out) return E_POINTER;
  AddRef();
  *out = this;
  return S_OK;
}

// The count is signed and not held at zero, so an extra lowering shows as a negative number, which
// CanDelete treats like 0.
LONG FTypeDescRecord::AdjustUseCount(BOOL raise) {
  useCount_ += raise ? 1 : -1;
  return useCount_;
}

BOOL FTypeDescRecord::CanDelete() {
  return useCount_ <= 0 && !(GetFlags() & kProtected) ? 1 : 0;
}

HRESULT FTypeDescRecord::GetExtent(DWORD* a, DWORD* b) {
  if (a) *a = 1;
  if (b) *b = 1;
  return S_OK;
}

// A path step that names the type itself: the step stands on the type's value (its default value),
// and the type resolves the rest of the path from there.
HRESULT FTypeDescRecord::ResolveRecordPath(OvStack* stack, const char* text, const char** end) {
  // Set before any check, so a failure ahead of ResolvePath reports that none of the text was
  // consumed.
  if (end) *end = text;
  if (!stack) return E_INVALIDARG;
  OvValue value = 0;
  HRESULT hr = GetValue(stack, &value, -1, 0);
  if (FAILED(hr)) return hr;
  IFType* type = GetType();
  OvStackItem item{static_cast<IFPropertyDesc*>(this), value, -1, 0, 0};
  hr = type ? ovobj::ovPushStack(stack, &item) : E_FAIL;
  if (FAILED(hr)) {
    // The value is released here only because the push failed. Once pushed, the item stays on the
    // stack even if ResolvePath fails, and unwinding it is up to the caller.
    ReleaseValue(stack, value);
    return hr;
  }
  return type->ResolvePath(stack, text, end, 0);
}

// ---- Moving the type's data ---------------------------------------------------------------------

HRESULT FTypeDescRecord::InitNew(IStorage* storage, DWORD) {
  if (kind_ == 2) return S_OK;
  if (!type_) return E_FAIL;
  type_->SetTypeDesc(this);
  if (kind_ == 3) {
    com::ComPtr<IPersistStorage> face;
    HRESULT hr = type_->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(face.GetAddressOf()));
    if (FAILED(hr)) return hr;
    hr = face->InitNew(storage);
    if (FAILED(hr)) ReportText(GetOwner(), "StorageElement creation error. Try again with a different name\n");
    return hr;
  }
  com::ComPtr<IPersistStreamInit> face;
  HRESULT hr = type_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(face.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return face->InitNew();
}

IStorage* FTypeDescRecord::OwnerStorage() const {
  auto* owner = dynamic_cast<FStoredType*>(palette_ ? palette_->OwnerType() : nullptr);
  return owner ? owner->Storage() : nullptr;
}

// A stream type that fails to load fails the load, so that a document is never later saved with
// the type empty.
HRESULT FTypeDescRecord::LoadData(IStorage* storage, IStream* stream) {
  // Kind 2 has no data to read, and kind 3 loads itself in MakeType on first use.
  if (kind_ == 2 || kind_ == 3) return S_OK;
  if (!type_) {
    HRESULT hr = MakeType();
    if (FAILED(hr)) return hr;
  }
  com::ComPtr<IPersistStreamInit> face;
  if (FAILED(type_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(face.GetAddressOf())))) return S_OK;
  // Declared outside the block because stream borrows its pointer: the opened stream must stay
  // alive until Load has returned.
  com::ComPtr<IStream> own;
  if (migrating_ && storedName_[0]) {
    // An older document's entry keeps its data in a stream of its own.
    const std::u16string wide = com::Utf8ToUtf16(storedName_);
    // When the old stream is absent the type keeps its freshly made state and the load of the
    // document goes on.
    if (!storage || FAILED(storage->OpenStream(wide.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &own)))
      return S_OK;
    stream = own.Get();
  }
  HRESULT hr = face->Load(stream);
  if (FAILED(hr)) {
    ReportMessage(GetOwner(), "%s Type failed to load.\n", name_);
    return hr;
  }
  return S_OK;
}

HRESULT FTypeDescRecord::SaveData(IStorage* storage, IStream* stream, BOOL sameAsLoad) {
  if (kind_ == 2) return S_OK;
  if (kind_ == 3) {
    IStorage* source = OwnerStorage();
    // An unloaded kind-3 type is not loaded just to be saved. Saving in place needs no work, and
    // copying a storage onto itself is avoided by comparing it with the source.
    if (!type_) {
      // Never loaded (or failed to load): its elements go along unchanged.
      if (sameAsLoad || !storage || storage == source) return S_OK;
      return source ? CopyElement(source, storage) : S_OK;
    }
    com::ComPtr<IPersistStorage> face;
    HRESULT hr = type_->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(face.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return face->Save(storage, sameAsLoad);
  }
  if (!type_) return E_FAIL;
  com::ComPtr<IPersistStreamInit> face;
  HRESULT hr = type_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(face.GetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = face->Save(stream, sameAsLoad);
  // The old stream is destroyed only after the new save succeeded, so a failed save does not cost
  // the data. With migrating_ cleared, later loads read the stream handed to them.
  if (SUCCEEDED(hr) && migrating_ && storedName_[0] && storage) {
    storage->DestroyElement(com::Utf8ToUtf16(storedName_).c_str());
    migrating_ = false;
  }
  return hr;
}

HRESULT FTypeDescRecord::SaveCompleted(IStorage* storage) {
  // A kind-3 type that was never loaded has no interface here and nothing to be told, so the call
  // succeeds.
  if (kind_ == 3 && persistFace_) return persistFace_->SaveCompleted(storage);
  return S_OK;
}

HRESULT FTypeDescRecord::HandsOffStorage() {
  if (kind_ == 3 && persistFace_) return persistFace_->HandsOffStorage();
  return S_OK;
}

HRESULT FTypeDescRecord::CopyElement(IStorage* source, IStorage* target) {
  // Copies the element as a storage if one opens under the name, otherwise as a stream. If neither
  // opens, nothing is copied and the result is still success. Inline types are skipped.
  if (GetFlags() & OvTypeFlags::Inline) return S_OK;
  if (!source || !target) return E_INVALIDARG;
  const std::u16string name = com::Utf8ToUtf16(GetStorageName());
  com::ComPtr<IStorage> from;
  if (SUCCEEDED(source->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &from))) {
    com::ComPtr<IStorage> to;
    // STGM_CREATE replaces an element of that name already in the target, so saving twice to the
    // same target works.
    HRESULT hr = target->CreateStorage(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &to);
    if (FAILED(hr)) {
      ReportMessage(GetOwner(), "Unable to create storage for type: %s\n", GetStorageName());
      return hr;
    }
    return CopyStorageTree(from.Get(), to.Get(), nullptr, 0);
  }
  com::ComPtr<IStream> in;
  if (SUCCEEDED(source->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &in))) {
    com::ComPtr<IStream> out;
    HRESULT hr = target->CreateStream(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &out);
    if (FAILED(hr)) {
      ReportMessage(GetOwner(), "Unable to create stream for instance palette: %s\n", GetStorageName());
      return hr;
    }
    ULARGE_INTEGER all{};
    // CopyTo stops at the end of the source, so the largest possible count copies the whole stream
    // without asking for its size.
    all.QuadPart = ~0ULL;
    return in->CopyTo(out.Get(), all, nullptr, nullptr);
  }
  return S_OK;
}

}  // namespace qm::objdb::engine
