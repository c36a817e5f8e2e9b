// FPropertyDesc: a property of a type and the link standing for a base type's property (see
// property_desc.h).
#include "objdb/engine/internal/types/property_desc.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/descriptor_pool.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"

#include <algorithm>
#include <cstring>

namespace qm::objdb::engine {

namespace {

// The flags of the property's type (for an Indirect property, those of the named property's type).
DWORD TypeFlagsOf(IFPropertyDesc* typeRef, bool indirect) {
  if (!typeRef) return 0;
  if (indirect) {
    // Here `typeRef` is another property, whose type may be missing; the flags then count as none.
    IFType* type = typeRef->GetType();
    return type ? type->GetFlags() : 0;
  }
  return typeRef->GetFlags();
}

}  // namespace

void* FPropertyDesc::operator new(std::size_t size) {
  void* block = descriptor_pool::Take(size);
  // A throwing operator new may not return null, so the pool's null becomes an exception here. The
  // nothrow form passes the null on, and the new expression then yields null without running the
  // constructor.
  if (!block) throw std::bad_alloc();
  return block;
}

void* FPropertyDesc::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return descriptor_pool::Take(size);
}

void FPropertyDesc::operator delete(void* block, std::size_t size) noexcept {
  descriptor_pool::Give(block, size);
}

// Runs only when a constructor throws inside a nothrow new. No size is passed to this form; sizeof
// is right because the class is final.
void FPropertyDesc::operator delete(void* block, const std::nothrow_t&) noexcept {
  descriptor_pool::Give(block, sizeof(FPropertyDesc));
}

DWORD FPropertyDesc::WithTypeFlags(DWORD typeFlags, DWORD flags) {
  if (typeFlags & OvTypeFlags::Inline) flags |= OvPropFlags::Inline;
  if (typeFlags & OvTypeFlags::PPP) flags |= OvPropFlags::PPP;
  if (typeFlags & OvTypeFlags::Function) flags |= OvPropFlags::MethodMember;
  return flags;
}

FPropertyDesc::FPropertyDesc(FTypeBase* owner, const char* name, IFPropertyDesc* typeRef, DWORD flags)
    : owner_(owner), typeRef_(typeRef) {
  // A TypeProperty never keeps the name it is given, so GetName answers with its type's name.
  if (!(flags & OvPropFlags::TypeProperty) && name) KeepName(name);
  const bool indirect = (flags & OvPropFlags::Indirect) != 0;
  const DWORD typeFlags = TypeFlagsOf(typeRef, indirect);
  flags_ = WithTypeFlags(typeFlags, flags);
  // A value is held inline exactly when its type's values are: flags read from a text cannot make
  // a word-held value inline.
  if (typeRef && (!indirect || typeRef->GetType()) && !(typeFlags & OvTypeFlags::Inline))
    flags_ &= ~OvPropFlags::Inline;
  countsUse_ = !(flags_ & OvPropFlags::TypeProperty);
  if (typeRef_) {
    typeRef_->AddRef();
    if (countsUse_) typeRef_->AdjustUseCount(1);
    // valueSize stays 0 when the reference leads to no type.
    if (IFType* type = typeRef_->GetType()) valueSize = type->GetValueSize(1);
  }
  if ((flags_ & OvPropFlags::Parameter) && owner_) owner_->AdjustParamCount(1);
}

// The link takes its type record, sizes and offset from the base as they are now. Name, flags and
// description are asked of the base chain at each call, so later changes there show through.
FPropertyDesc::FPropertyDesc(FTypeBase* owner, IFPropertyDesc* base) : base_(base), owner_(owner) {
  base_->AddRef();
  IFTypeDescRecord* record = nullptr;
  if (SUCCEEDED(base_->GetTypeRef(nullptr, &record)) && record) {
    typeRef_ = record;  // the reference GetTypeRef took
    typeRef_->AdjustUseCount(1);
  }
  if (auto* own = dynamic_cast<FPropertyDesc*>(base)) {
    statusOffset = own->statusOffset;
    valueSize = own->valueSize;
    // Skips the links between: if C links to B and B links to A, both have A as origin_. When the
    // chain ends in a descriptor of another class, origin_ stays null and the calls go through
    // base_ instead.
    origin_ = own->base_ ? own->origin_ : own;
    if (origin_) origin_->AddRef();
  }
  flags_ = base_->GetFlags();
  // The base's place, until the owner's layout gives the link its own.
  if (auto* own = dynamic_cast<FPropertyDesc*>(base)) SetValueOffset(own->ValueOffset());
}

void FPropertyDesc::KeepName(const char* name) {
  const std::size_t length = std::min<std::size_t>(std::strlen(name), kMaxNameLength);
  std::memcpy(name_, name, length);
  name_[length] = '\0';
  hasName_ = true;
}

// After Close the owner and the references are null, so nothing is given back twice.
FPropertyDesc::~FPropertyDesc() {
  if (owner_ && (flags_ & OvPropFlags::Parameter) && !base_) owner_->AdjustParamCount(-1);
  if (typeRef_) {
    // The use is taken back before the reference, since Release may end the object that holds the
    // count.
    if (countsUse_) typeRef_->AdjustUseCount(0);
    typeRef_->Release();
  }
  if (base_) base_->Release();
  if (origin_) origin_->Release();
}

HRESULT FPropertyDesc::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFPropertyDesc)) {
    AddRef();
    *out = static_cast<IFPropertyDesc*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG FPropertyDesc::Release() {
  // The count starts at 0, so a new descriptor needs an AddRef from its maker. `left` is a local
  // because the object is gone after Destroy.
  const ULONG left = --refCount_;
  if (left == 0) Destroy();
  return left;
}

PropertyFolder* FPropertyDesc::Folder() const {
  return owner_ ? owner_->Folder() : nullptr;
}

void FPropertyDesc::Notify(DWORD code, const PropertyNotifyInfo& info, bool toOwnerToo) {
  // The holders get a pointer to this copy, not to the caller's record. Words that carry text
  // point to strings the caller keeps only for the time of the call.
  PropertyNotifyInfo copy = info;
  if (PropertyFolder* folder = Folder())
    if (FAdviseHolder* holder = folder->AdviseHolder()) holder->Notify(code, 1, 0, &copy, sizeof copy);
  if (toOwnerToo && owner_)
    if (FAdviseHolder* holder = owner_->AdviseHolder()) holder->Notify(code, 1, 0, &copy, sizeof copy);
}

const char* FPropertyDesc::GetName() {
  if (base_) return origin_ ? origin_->GetName() : base_->GetName();
  if (hasName_) return name_;
  return typeRef_ ? typeRef_->GetName() : "";
}

// The answer is null, not an empty text, when no description was ever set.
const char* FPropertyDesc::GetDescription() {
  if (base_) return origin_ ? origin_->GetDescription() : base_->GetDescription();
  return OwnDescription();
}

IFType* FPropertyDesc::GetOwner() {
  return owner_;
}

// Renaming a link renames the base property, once the link's own owner is found writable. A
// property without a name of its own passes the new name to its type instead.
HRESULT FPropertyDesc::SetName(const char* name) {
  if (!owner_ || !IsTypeWritable(owner_)) return E_FAIL;
  if (base_) return base_->SetName(name);
  if (flags_ & (OvPropFlags::System | OvPropFlags::Locked)) return E_FAIL;
  if (!name) {
    ReportMessage(owner_, "%s", "Invalid Argument\n");
    return E_INVALIDARG;
  }
  if (!owner_->IsNameValid(name)) {
    ReportMessage(owner_, "%s is an invalid name\n", name);
    return E_FAIL;
  }
  // Copied, because GetName may point into name_, which KeepName overwrites.
  const std::string old = GetName();
  if (hasName_) {
    if (owner_->IsNameUsed(name)) {
      ReportMessage(owner_, "%s is already used\n", name);
      return E_INVALIDARG;
    }
    // A property of a function type must also not take the name of a type in the owner's
    // collection.
    if (typeRef_ && (typeRef_->GetFlags() & OvTypeFlags::Function)) {
      com::ComPtr<IUnknown> collection;
      com::ComPtr<IFTypePalette> palette;
      if (SUCCEEDED(owner_->GetCollection(1, &collection, 0, 0)) && collection &&
          SUCCEEDED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf())))) {
        com::ComPtr<IFTypeDescRecord> found;
        if (SUCCEEDED(palette->FindTypeDesc(name, &found)) && found) {
          ReportMessage(owner_, "Name %s already in use\n", name);
          ReportMessage(owner_, "name %s is already in use\n", name);
          return E_INVALIDARG;
        }
      }
    }
    KeepName(name);
  } else {
    if (!typeRef_ || FAILED(typeRef_->SetName(name))) return E_FAIL;
  }
  // Read back rather than taken from the argument, so that listeners get the name as it was kept.
  const std::string now = GetName();
  PropertyNotifyInfo info{{0, reinterpret_cast<DWORD_PTR>(static_cast<IFPropertyDesc*>(this)), 0,
                           reinterpret_cast<DWORD_PTR>(old.c_str()), reinterpret_cast<DWORD_PTR>(now.c_str())}};
  Notify(kNotifyPropertyRenamed, info, true);
  // The sorted index goes by name, so it is out of date after a rename.
  if (PropertyFolder* folder = Folder()) folder->DropSortedIndex();
  // The links of derived types answer the new name: their folders hear of it too.
  if (DerivedTypeList* dependents = owner_->Dependents()) dependents->NameChanged(info);
  return S_OK;
}

// Public, Protected, Locked and Unique are replaced, Public winning when both access flags are
// given. Hidden and Deleted can be set here but not cleared, and other flags are ignored: Public
// given to Protected, Locked and Hidden leaves Public and Hidden.
HRESULT FPropertyDesc::SetFlags(DWORD flags) {
  if (!owner_ || !IsTypeWritable(owner_)) return E_FAIL;
  if (base_) return base_->SetFlags(flags);
  // Compares the flags as given, before the ignored ones are dropped, so a request differing only
  // in those still notifies.
  if (flags == flags_) return S_FALSE;
  const DWORD old = flags_;
  DWORD next = flags_ & ~(OvPropFlags::Public | OvPropFlags::Protected | OvPropFlags::Locked | OvPropFlags::Unique);
  if (flags & OvPropFlags::Public)
    next |= OvPropFlags::Public;
  else if (flags & OvPropFlags::Protected)
    next |= OvPropFlags::Protected;
  next |= flags & (OvPropFlags::Locked | OvPropFlags::Unique | OvPropFlags::Hidden | OvPropFlags::Deleted);
  flags_ = next;
  Notify(kNotifyPropertyFlagsChanged, PropertyNotifyInfo{{0, 0, 0, old, next}}, false);
  return S_OK;
}

HRESULT FPropertyDesc::SetFlagsRaw(DWORD flags) {
  if (!owner_) return E_FAIL;
  const DWORD old = flags_;
  // Flags of another kind of value leave the value where it was.
  const DWORD at = ValueOffset();
  flags_ = flags;
  SetValueOffset(at);
  Notify(kNotifyPropertyFlagsChanged, PropertyNotifyInfo{{0, 0, 0, old, flags}}, false);
  return S_OK;
}

HRESULT FPropertyDesc::SetDescription(const char* text) {
  if (!owner_) return E_FAIL;
  if (base_) return base_->SetDescription(text);
  if (flags_ & OvPropFlags::System) return E_FAIL;
  if (!text) return E_INVALIDARG;
  // The old text is held until the function ends, because the notification carries a pointer to
  // it.
  const std::unique_ptr<std::string> old = std::exchange(description_, std::make_unique<std::string>(text));
  Notify(kNotifyPropertyDescriptionChanged,
         PropertyNotifyInfo{{0, reinterpret_cast<DWORD_PTR>(static_cast<IFPropertyDesc*>(this)), 0,
                             reinterpret_cast<DWORD_PTR>(old ? old->c_str() : ""),
                             reinterpret_cast<DWORD_PTR>(description_->c_str())}},
         false);
  return S_OK;
}

HRESULT FPropertyDesc::Close() {
  // This must come first, since it needs the owner and, for a link, the base's flags. With 4
  // status bytes and a place 12 past them, 16 is stored, and ValueOffset still answers 16 once the
  // owner is gone.
  pastStatus_ = ValueOffset();  // without an owner, the place is kept whole
  if (typeRef_) {
    if (countsUse_) typeRef_->AdjustUseCount(0);
    // The field is null before Release runs, so code reached from there finds no reference about
    // to be dropped.
    std::exchange(typeRef_, nullptr)->Release();
  }
  if (base_) std::exchange(base_, nullptr)->Release();
  if (origin_) std::exchange(origin_, nullptr)->Release();
  if (owner_ && (flags_ & OvPropFlags::Parameter)) owner_->AdjustParamCount(-1);
  owner_ = nullptr;
  return S_OK;
}

IFType* FPropertyDesc::GetType() {
  if (!owner_ || !typeRef_) return nullptr;
  return typeRef_->GetType();
}

BOOL FPropertyDesc::IsTypeUnloaded() {
  return typeRef_ ? typeRef_->IsTypeUnloaded() : 1;
}

HRESULT FPropertyDesc::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  return typeRef_ ? typeRef_->GetClassID(out) : E_FAIL;
}

// The record is returned without a reference for the caller; GetTypeRef is the form that adds one.
IFTypeDescRecord* FPropertyDesc::GetValueTypeDesc() {
  if (!owner_ || !typeRef_) return nullptr;
  if (GetFlags() & OvPropFlags::Indirect) return typeRef_->GetValueTypeDesc();
  return dynamic_cast<IFTypeDescRecord*>(typeRef_);
}

HRESULT FPropertyDesc::GetTypeRef(OvStack*, IFTypeDescRecord** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!owner_ || !typeRef_) return E_FAIL;
  IFTypeDescRecord* record = dynamic_cast<IFTypeDescRecord*>(typeRef_);
  // For an Indirect property typeRef_ is another property, not a record, so that property is asked
  // for the record of its value.
  if (!record) record = typeRef_->GetValueTypeDesc();
  if (!record) return E_FAIL;
  record->AddRef();
  *out = record;
  return S_OK;
}

// Zero lowers the count by one; it does not clear it.
LONG FPropertyDesc::AdjustUseCount(BOOL raise) {
  useCount_ += raise ? 1 : -1;
  return useCount_;
}

BOOL FPropertyDesc::CanDelete() {
  return typeRef_ ? typeRef_->CanDelete() : 0;
}

HRESULT FPropertyDesc::GetLocalBlockNo(DWORD* out) {
  if (!out) return E_POINTER;
  *out = localBlockNo_;
  return S_OK;
}

HRESULT FPropertyDesc::SetLocalBlockNo(DWORD blockNo) {
  localBlockNo_ = blockNo;
  return S_OK;
}

HRESULT FPropertyDesc::GetExtent(DWORD* a, DWORD* b) {
  if (a) *a = 1;
  if (b) *b = 1;
  return S_OK;
}

}  // namespace qm::objdb::engine
