// FTypeBase: common behaviour of every type (see type_base.h).
#include "objdb/engine/internal/types/type_base.h"

#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/document_walk.h"
#include "objdb/engine/internal/types/engine_cast.h"
#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace qm::objdb::engine {

namespace {

// One of these bits on one level is enough to make IsTypeWritable say no. IsModifiable looks at
// fewer: it ignores ReadOnly.
constexpr DWORD kProtectedTypeFlags = OvTypeFlags::System | OvTypeFlags::Locked | OvTypeFlags::ReadOnly;

// A null result means the COM task allocator to the value methods below. A block must go back
// through the same kind of stack, or none, that it was allocated with.
IMalloc* AllocatorOf(OvStack* stack) {
  return stack ? stack->allocator : nullptr;
}

}  // namespace

// Only a type that answers IID_IFRoot can stand at the border of a document, so other types are
// inside without their ids being compared. A null on either side counts as leaving, which ends a
// walk upwards. A root type with id 3 under a type with id 1 leaves; with id 1 on both sides it
// stays.
bool LeavesDocument(IFType* type, IFType* up) {
  if (!type || !up) return true;
  com::ComPtr<IUnknown> root;
  if (FAILED(type->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root.GetAddressOf()))) || !root) return false;
  DWORD own = 0, theirs = 0;
  type->GetDocId(&own);
  up->GetDocId(&theirs);
  return own != theirs;
}

// Gives null at the top of the document, so a caller can loop until null. The test against the
// type itself stops a type that is its own root from being visited forever. No reference is added
// to the result here.
IFType* RootWithinDocument(IFType* type) {
  IFType* up = type ? type->GetRoot() : nullptr;
  return up && up != type && !LeavesDocument(type, up) ? up : nullptr;
}

bool IsTypeWritable(IFType* type) {
  return !AnyWithinDocument(type, [](IFType* level) { return (level->GetFlags() & kProtectedTypeFlags) != 0; });
}

FTypeBase* AsTypeBase(IUnknown* type) {
  return EngineCast<FTypeBase>(type);
}

// ---- Interface records --------------------------------------------------------------------------

struct FTypeBase::PersistFace final : IPersist {
  // Not counted: the type owns this face through a unique_ptr, and a counted pointer back would
  // keep both alive forever. AddRef and Release on the face count the type itself.
  FTypeBase* self;
  explicit PersistFace(FTypeBase* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetClassID(CLSID* out) override { return self->GetClassID(out); }
};

// QueryInterface goes back to the type, so each face leads to the same IUnknown, as COM identity
// demands.
struct FTypeBase::EditFace final : IFEdit {
  FTypeBase* self;
  explicit EditFace(FTypeBase* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override {
    return self->EditType(parent, a, mode, b, out);
  }
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override {
    return self->EditInstance(stack, item, parent, a, mode, b, out);
  }
  BOOL IsModifiable() override { return self->IsModifiable(); }
};

// Lets the type be registered as a listener with other objects; what it does with a notice is
// decided by the type's own OnNotify.
struct FTypeBase::SinkFace final : IFAdviseSink {
  FTypeBase* self;
  explicit SinkFace(FTypeBase* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void* info, DWORD size) override {
    return self->OnNotify(code, param, cookie, info, size);
  }
};

// ---- Construction -------------------------------------------------------------------------------

void FTypeBase::MakeFaces() {
  // The value size that GetValueSize answers until another size is set for the kind.
  instanceLayout_.blockSize = 4;
  // The faces are built in each constructor, since QueryInterface calls AddRef on them without
  // testing for null.
  persistFace_ = std::make_unique<PersistFace>(this);
  editFace_ = std::make_unique<EditFace>(this);
  dataFace_ = std::make_unique<DataFaceOf<FTypeBase>>(this);
  adviseFace_ = std::make_unique<AdviseFaceOf<FTypeBase>>(this);
  sinkFace_ = std::make_unique<SinkFace>(this);
}

FTypeBase::FTypeBase() {
  MakeFaces();
}

// The root is kept without a reference, here and in SetRoot, so it has to outlive its use by this
// type.
FTypeBase::FTypeBase(IFType* root, DWORD flags) : root_(root), flags_(flags) {
  MakeFaces();
}

// With a null base the result is a plain type without root or flags taken over. Otherwise the base
// and its record are each counted once, and DropBase gives both references back.
FTypeBase::FTypeBase(FTypeBase* base) {
  MakeFaces();
  if (!base) return;
  root_ = base->GetRoot();
  // Locked and System stay with the base: a type derived from a locked one can still be modified,
  // while its other flags are taken over.
  flags_ = base->GetFlags() & ~(OvTypeFlags::Locked | OvTypeFlags::System);
  baseTypeDesc_ = base->GetTypeDesc();
  if (baseTypeDesc_) baseTypeDesc_->AddRef();
  baseType_ = base;
  baseType_->AddRef();
}

// Releases none of the references held as raw pointers, such as the base and the property folder.
// Close does that, and has to run before the last Release.
FTypeBase::~FTypeBase() = default;

// ---- IUnknown -----------------------------------------------------------------------------------

HRESULT FTypeBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* face = nullptr;
  // Both ids must give the very same pointer, because COM clients compare IUnknown pointers to
  // tell objects apart.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFType))
    face = static_cast<IFType*>(this);
  else if (IsEqualIID(iid, IID_IPersist))
    face = persistFace_.get();
  else if (IsEqualIID(iid, IID_IFEdit))
    face = editFace_.get();
  else if (IsEqualIID(iid, IID_IDataObject))
    face = dataFace_.get();
  else if (IsEqualIID(iid, IID_IFAdvise))
    face = adviseFace_.get();
  else if (IsEqualIID(iid, IID_IFAdviseSink))
    face = sinkFace_.get();
  else
    return QueryFace(iid, out);
  // Reached only for the ids listed above. QueryFace returns directly, so an override of it has to
  // set the pointer and count the reference itself.
  face->AddRef();
  *out = face;
  return S_OK;
}

// The out pointer is already null when this is called, as QueryInterface clears it first.
HRESULT FTypeBase::QueryFace(REFIID, void**) {
  return E_NOINTERFACE;
}

ULONG FTypeBase::AddRef() {
  return ++refCount_;
}

ULONG FTypeBase::Release() {
  // The count is kept in a local because Destroy may delete this object, after which no member may
  // be read.
  const ULONG left = --refCount_;
  if (left == 0) Destroy(TRUE);
  return left;
}

// With FALSE only the destructor runs and the memory stays with whoever provided it. The object is
// gone either way.
void FTypeBase::Destroy(BOOL freeMemory) {
  if (freeMemory)
    delete this;
  else
    this->~FTypeBase();
}

// ---- Identity and flags -------------------------------------------------------------------------

HRESULT FTypeBase::SetRoot(IFType* root) {
  root_ = root;
  return S_OK;
}

HRESULT FTypeBase::SetTypeDesc(IFTypeDescRecord* record) {
  // Kept without a reference, unlike the base's record in TakeBase.
  typeDesc_ = record;
  return S_OK;
}

void FTypeBase::NotifyType(DWORD code, DWORD param, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) {
  // Without a holder, before Init or after Close, notices are dropped silently.
  if (!adviseHolder_) return;
  // The info is a local: a listener that needs the values after its call returns must copy them.
  TypeNotifyInfo info{{a, b, c}};
  adviseHolder_->Notify(code, param, 0, &info, sizeof info);
}

HRESULT FTypeBase::SetFlags(DWORD flags) {
  // The levels from the root upwards within the document decide, not this type's own flags, unless
  // it is its own root. A locked type can therefore be unlocked here.
  if (root_ && !IsTypeWritable(root_)) return E_FAIL;
  const DWORD old = flags_;
  // The mask clears bits 16, 17, 18 and 20 and keeps all others, bit 19 included. Only Public,
  // Protected, Locked and Hidden are then taken from the argument; other bits passed in are
  // ignored.
  DWORD next = flags_ & 0xFFE8FFFF;
  // The two exclude each other and Public wins: a call with both sets Public only.
  if (flags & OvTypeFlags::Public)
    next |= OvTypeFlags::Public;
  else if (flags & OvTypeFlags::Protected)
    next |= OvTypeFlags::Protected;
  next |= flags & (OvTypeFlags::Locked | OvTypeFlags::Hidden);
  flags_ = next;
  // Sent even when old and new flags are equal, so a listener that cares has to compare the two.
  NotifyType(kNotifyTypeFlagsChanged, 1, 0, old, next);
  return S_OK;
}

namespace {

// How many times any type's base was taken or dropped, from 1. A type made from a base (the
// constructor) counts no change: no type can derive from one that is only being made.
std::atomic<std::uint64_t> baseChanges{1};

// Raising the count makes each remembered chain top stale at once, in all chains, so no type has
// to be told of the change.
void CountBaseChange() {
  baseChanges.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Finds the topmost base and remembers it along the way. With C derived from B and B from A, and a
// count of 5, asking C climbs to A and stamps all three with 5. A new type D made from C then
// climbs one step only, to C, and takes A from there.
FTypeBase* FTypeBase::ChainTop() {
  const std::uint64_t now = baseChanges.load(std::memory_order_relaxed);
  // Up to the first type that still knows its top, or to the top itself; then each type on the
  // way remembers it.
  FTypeBase* known = this;
  while (known->chainTopAt_ != now && known->baseType_) known = known->baseType_;
  // The climb stopped either at a type with a current stamp, whose remembered top is used, or at
  // one without a base, which is the top itself.
  FTypeBase* const top = known->chainTopAt_ == now ? known->chainTop_ : known;
  for (FTypeBase* type = this;; type = type->baseType_) {
    type->chainTop_ = top;
    type->chainTopAt_ = now;
    if (type == known) break;
  }
  return top;
}

// A type counts as derived from itself, and null is never a base. Types are compared as IFType
// pointers, by identity and not by name.
BOOL FTypeBase::IsDerivedFrom(IFType* type) {
  if (!type) return 0;
  if (type == static_cast<IFType*>(this)) return 1;
  if (!baseType_) return 0;
  // Every base of this type shares its chain's top: a type of another chain is none of them, so
  // the walk is needed only within the chain (a type of a long chain asked about its document).
  if (FTypeBase* other = AsTypeBase(type); other && other->ChainTop() != ChainTop()) return 0;
  // Also reached by a type that AsTypeBase does not recognise, as it has no chain top to compare.
  for (FTypeBase* base = baseType_; base; base = base->baseType_)
    if (type == static_cast<IFType*>(base)) return 1;
  return 0;
}

BOOL FTypeBase::IsSameType(IFType* type) {
  return type == static_cast<IFType*>(this) ? 1 : 0;
}

// Looks at this type's own flags alone; the levels above it are the business of IsTypeWritable.
BOOL FTypeBase::IsModifiable() {
  return (flags_ & (OvTypeFlags::Locked | OvTypeFlags::System)) ? 0 : 1;
}

// A type without a record goes by the fixed name "Root".
const char* FTypeBase::GetTypeName() {
  return typeDesc_ ? typeDesc_->GetName() : "Root";
}

HRESULT FTypeBase::GetDocId(DWORD* out) {
  if (!out) return E_POINTER;
  *out = docId_;
  return S_OK;
}

HRESULT FTypeBase::GetVersion(DWORD* out) {
  if (!out) return E_POINTER;
  *out = version_;
  return S_OK;
}

// The new version is stored even when it is lower; S_FALSE only reports the step back. Going from
// 7 to 5 leaves 5, hands out 7 as the old version and returns S_FALSE.
HRESULT FTypeBase::SetVersion(DWORD version, DWORD* old) {
  const DWORD before = version_;
  version_ = version;
  if (old) *old = before;
  return version < before ? S_FALSE : S_OK;
}

void FTypeBase::RaiseVersion() {
  ++version_;
}

HRESULT FTypeBase::GetReserved(DWORD* out) {
  if (out) *out = 0;
  return S_OK;
}

// The common type has no automation type: it answers 0 along with the failure, and subclasses with
// one have to say so themselves.
HRESULT FTypeBase::GetVarType(VARTYPE* out) {
  if (out) *out = 0;
  return E_FAIL;
}

// ---- Ids and collections ------------------------------------------------------------------------

HRESULT FTypeBase::IdToDesc(DWORD kind, IUnknown** out, DWORD id) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Kind 1 is passed up from root to root. A type that is its own root stops here, since asking
  // itself would recurse without end.
  if (kind == 1) return root_ && root_ != this ? root_->IdToDesc(1, out, id) : E_FAIL;
  if (kind == 2) {
    if (!propertyFolder_) return E_FAIL;
    IFPropertyDesc* property = nullptr;
    // Kind 2 numbers count within this type's own property folder, so an id means nothing without
    // its type.
    HRESULT hr = propertyFolder_->GetByNumber(&property, id);
    *out = property;
    return hr;
  }
  return E_FAIL;
}

HRESULT FTypeBase::DescToId(DWORD kind, DWORD* id, IUnknown* desc, DWORD flag) {
  if (!id) return E_POINTER;
  *id = 0;
  // Same split as in IdToDesc, so that an id from here can be turned back there with the same
  // kind.
  if (kind == 1) return root_ && root_ != this ? root_->DescToId(1, id, desc, flag) : E_FAIL;
  if (kind == 2) {
    if (!propertyFolder_) return E_FAIL;
    com::ComPtr<IFPropertyDesc> property;
    // The object must answer as a property description; null or another object is a bad argument,
    // not a property that was not found.
    if (!desc || FAILED(desc->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))))
      return E_INVALIDARG;
    return propertyFolder_->NumberOf(property.Get(), id);
  }
  return E_FAIL;
}

HRESULT FTypeBase::GetCollection(DWORD kind, IUnknown** out, DWORD id, DWORD flag) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (kind == 1) {
    // The common type has no collection of kind 1 itself. A nonzero flag allows the search to go
    // up to the root; with flag 0 the answer is E_NOTIMPL at once.
    if (flag && root_ && root_ != this) return root_->GetCollection(1, out, id, flag);
    return E_NOTIMPL;
  }
  if (kind == 2) {
    if (!propertyFolder_) return E_FAIL;
    // The caller receives a reference of its own and has to release it.
    propertyFolder_->AddRef();
    *out = static_cast<IFPropertyFolder*>(propertyFolder_);
    return S_OK;
  }
  return E_NOTIMPL;
}

// ---- Life -------------------------------------------------------------------------------------

HRESULT FTypeBase::Init() {
  // The folder arrives without a reference taken for this type. The AddRef below takes it, and
  // Close releases it.
  auto* folder = CreatePropertyFolder();
  if (!folder) return E_OUTOFMEMORY;
  propertyFolder_ = AsPropertyFolder(folder);
  propertyFolder_->AddRef();
  // This list and the advise holder exist only between Init and Close, so code using them has to
  // allow for null.
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

IUnknown* FTypeBase::CreatePropertyFolder() {
  auto* folder = new PropertyFolder(this);
  // A folder whose tree cannot be built is ended through its own reference count, by the AddRef
  // and Release pair, instead of a direct delete.
  if (FAILED(folder->CreateFolderTree())) {
    folder->AddRef();
    folder->Release();
    return nullptr;
  }
  return static_cast<IFPropertyFolder*>(folder);
}

void FTypeBase::DropBase() {
  // Counted before the base goes, so no type goes on using a chain top found through it.
  if (baseType_) CountBaseChange();
  if (baseTypeDesc_) std::exchange(baseTypeDesc_, nullptr)->Release();
  // The member is cleared before Release runs, since that may destroy the base and call back into
  // code that looks at this type.
  if (baseType_) std::exchange(baseType_, nullptr)->Release();
}

// Neither argument may be null. The pointers are simply overwritten, so an earlier base has to go
// through DropBase first.
void FTypeBase::TakeBase(IFTypeDescRecord* record, FTypeBase* base) {
  CountBaseChange();
  record->AddRef();
  baseTypeDesc_ = record;
  base->AddRef();
  baseType_ = base;
}

// The order matters: the default value is freed while the own stack and its allocator still exist,
// and the stack is cleared last. Has to be called while the whole object is alive, since the test
// for a stored type looks at its real class.
HRESULT FTypeBase::Close() {
  DropBase();
  CloseInstancePalettes();
  // A default held in a block of its own (not by number in a palette) goes with the type.
  if (defaultValue_ && ((flags_ & OvTypeFlags::Inline) || !dynamic_cast<FStoredType*>(this))) {
    // Not reached for a stored type without Inline: its default is a number in a palette, not a
    // block to free.
    OvStackItem item{nullptr, defaultValue_, -1, 0, docId_};
    // InitDefaultValue makes the default with the own stack, so it returns to that stack's
    // allocator.
    OvStack* stack = ownStackReady_ ? &ownStack_ : nullptr;
    // An Inline default is a block of its own even on a kind that keeps values by number (a descriptor
    // read from a file names the flags), so it goes back as a block, not as a value number.
    if ((flags_ & OvTypeFlags::Inline) && dynamic_cast<FStoredType*>(this))
      FTypeBase::FreeValue(stack, &item);
    else
      FreeValue(stack, &item);
    defaultValue_ = 0;
  }
  if (propertyFolder_) {
    // Taken out of the member first, so that calls back into the type while the folder closes find
    // no folder.
    PropertyFolder* folder = std::exchange(propertyFolder_, nullptr);
    folder->Close();
    folder->Release();
  }
  if (dependents_) {
    dependents_->ReleaseAll();
    dependents_.reset();
  }
  if (adviseHolder_) {
    adviseHolder_->ReleaseAll();
    adviseHolder_.reset();
  }
  if (ownStackReady_) {
    ovobj::ovClearStack(&ownStack_);
    ownStackReady_ = false;
  }
  closed_ = true;
  return S_OK;
}

HRESULT FTypeBase::SetBaseType(IFTypeDescRecord*) {
  return E_FAIL;
}

// ---- Values -------------------------------------------------------------------------------------
// The common forms only; kinds with value blocks of their own override them.

DWORD FTypeBase::GetValueSize(DWORD) {
  return instanceLayout_.blockSize;
}

HRESULT FTypeBase::CheckValue(OvStack*, OvStackItem*) {
  // S_FALSE passes the SUCCEEDED test; a caller has to compare with S_OK to tell the two apart.
  return S_FALSE;
}

// With a default, the new value is a copy of it; without one, a block of zeros. InitDefaultValue
// relies on the second way to make the default itself. Whatever the item held before is
// overwritten, not freed.
HRESULT FTypeBase::NewValue(OvStack* stack, OvStackItem* item) {
  if (!item) return E_INVALIDARG;
  if (defaultValue_) {
    OvStackItem source{nullptr, defaultValue_, -1, 0, docId_};
    // The default is read through the own stack, whose allocator knows its block size, while the
    // copy is allocated from the caller's stack.
    return CopyValue(ownStackReady_ ? &ownStack_ : stack, &source, stack, item, TRUE);
  }
  IMalloc* allocator = AllocatorOf(stack);
  const DWORD size = GetValueSize(2);
  // A size of 0 still asks for one byte, so that a null block can only mean lack of memory.
  void* block = allocator ? allocator->Alloc(size ? size : 1) : CoTaskMemAlloc(size ? size : 1);
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, size ? size : 1);
  item->data = reinterpret_cast<OvValue>(block);
  return S_OK;
}

HRESULT FTypeBase::FreeValue(OvStack* stack, OvStackItem* item) {
  // An empty item is no error, and data is set to 0 after freeing, so a second call on the same
  // item does nothing.
  if (!item || !item->data) return S_OK;
  void* block = reinterpret_cast<void*>(item->data);
  if (IMalloc* allocator = AllocatorOf(stack))
    allocator->Free(block);
  else
    CoTaskMemFree(block);
  item->data = 0;
  return S_OK;
}

// Copies bytes only: pointers inside the block are shared, not duplicated. Kinds whose values own
// something need their own version.
HRESULT FTypeBase::CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                             BOOL newBlock) {
  if (!sourceItem || !targetItem || !sourceItem->data) return E_INVALIDARG;
  void* from = reinterpret_cast<void*>(sourceItem->data);
  IMalloc* sourceAllocator = AllocatorOf(source);
  // The allocator's figure for the real block comes first, as it may be larger than the type's
  // value size. Without an allocator, or when it answers -1, the type's size is used.
  SIZE_T size = sourceAllocator ? sourceAllocator->GetSize(from) : GetValueSize(2);
  if (size == static_cast<SIZE_T>(-1)) size = GetValueSize(2);
  if (newBlock) {
    IMalloc* targetAllocator = AllocatorOf(target);
    void* block = targetAllocator ? targetAllocator->Alloc(size ? size : 1) : CoTaskMemAlloc(size ? size : 1);
    if (!block) return E_OUTOFMEMORY;
    targetItem->data = reinterpret_cast<OvValue>(block);
  }
  // Without newBlock the target's own block is overwritten. It must be at least as large as the
  // source: a source block of 12 bytes needs 12 there, even if GetValueSize says 4.
  if (!targetItem->data) return E_INVALIDARG;
  std::memcpy(reinterpret_cast<void*>(targetItem->data), from, size);
  return S_OK;
}

// Ownership depends on the flags. For an Inline type the caller gets a copy that it has to free;
// otherwise it gets the type's own default, which it must leave alone.
HRESULT FTypeBase::GetDefaultValue(OvValue* out) {
  if (!out) return E_POINTER;
  *out = 0;
  if ((flags_ & OvTypeFlags::Inline) && defaultValue_) {
    OvStackItem source{nullptr, defaultValue_, -1, 0, docId_};
    OvStackItem copy{nullptr, 0, -1, 0, docId_};
    // The copy comes from the own stack's allocator when that is ready, else from the task
    // allocator, and has to be freed the same way.
    OvStack* stack = ownStackReady_ ? &ownStack_ : nullptr;
    HRESULT hr = CopyValue(stack, &source, stack, &copy, TRUE);
    if (FAILED(hr)) return hr;
    *out = copy.data;
    return S_OK;
  }
  *out = defaultValue_;
  return S_OK;
}

HRESULT FTypeBase::SetDefaultValue(OvValue value) {
  if (value) {
    // Setting the value already held must not free it, as it stays in use.
    if (defaultValue_ && defaultValue_ != value) {
      OvStackItem old{nullptr, defaultValue_, -1, 0, docId_};
      FreeValue(nullptr, &old);
    }
    // The value is kept as it is, not copied, so the caller gives it up to the type.
    defaultValue_ = value;
  } else {
    defaultValue_ = 0;
  }
  NotifyType(kNotifyTypeDefaultChanged, 0, reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(this)), defaultValue_,
             value);
  return S_OK;
}

// Can be called again: the stack is set up once, and an existing default is kept. Inline alone
// leads to the second branch; no Inline, or Inline together with Parameter, leads to the first.
HRESULT FTypeBase::InitDefaultValue(IStorage*) {
  // Comes first because the palette and each stack item below use the document id.
  if (root_ && root_ != this) root_->GetDocId(&docId_);
  if (!ownStackReady_) {
    if (FAILED(ovobj::ovInitStack(&ownStack_, this, 1, 1))) return E_OUTOFMEMORY;
    ownStackReady_ = true;
  }
  // A value kept in an instance palette has its default there, in the type's own document.
  if ((!(flags_ & OvTypeFlags::Inline) || (flags_ & OvTypeFlags::Parameter)) && !defaultValue_) {
    InstancePaletteFor(docId_);
    OvStackItem item{nullptr, 0, -1, 0, docId_};
    // Holds the type while NewValue runs, so a paired AddRef and Release inside cannot bring the
    // count to 0 and destroy it. It is lowered directly, not by Release, so that Destroy is never
    // started here.
    ++refCount_;
    HRESULT hr = NewValue(&ownStack_, &item);
    --refCount_;
    if (FAILED(hr)) return hr;
    defaultValue_ = item.data;
    // Set before NewParamValue, which works on the same stack.
    ownStack_.rootValue = defaultValue_;
    if (flags_ & OvTypeFlags::Parameter) NewParamValue(&ownStack_, nullptr);
    return S_OK;
  }
  // An Inline value's default lives in a block of its own.
  if ((flags_ & OvTypeFlags::Inline) && !(flags_ & OvTypeFlags::Parameter) && !defaultValue_) {
    OvStackItem item{nullptr, 0, -1, 0, docId_};
    ++refCount_;
    HRESULT hr = NewValue(&ownStack_, &item);
    --refCount_;
    if (FAILED(hr)) return hr;
    defaultValue_ = item.data;
  }
  return S_OK;
}

HRESULT FTypeBase::StringToValue(OvStack*, OvStackItem*, const char*, BOOL, DWORD) {
  return E_FAIL;
}

HRESULT FTypeBase::ValueToString(OvStack*, OvStackItem*, std::string* text, DWORD) {
  // Cleared even though the call fails, so the caller cannot show text left from an earlier value.
  if (text) text->clear();
  return E_FAIL;
}

HRESULT FTypeBase::OnPropertySet(DWORD flag, OvValue data) {
  // An Internal value that no type's hook takes back is the copy a parameter read hands out of its
  // block (an Inline value, from the stack's allocator): it goes back there.
  const auto* record = reinterpret_cast<const ValueHookRecord*>(data);
  // The flag is tested before the record is read, because with other flags the data need not be a
  // record.
  if (flag == kHookReleaseInternal && record && record->value && record->property &&
      (record->property->GetFlags() & OvPropFlags::Inline)) {
    void* value = reinterpret_cast<void*>(record->value);
    if (IMalloc* allocator = AllocatorOf(record->stack))
      allocator->Free(value);
    else
      CoTaskMemFree(value);
  }
  return S_OK;
}

// Common values carry no per-property storage, so a new property needs no change in existing
// values.
HRESULT FTypeBase::AddPropertyToValues(IUnknown*, IFPropertyDesc*, OvValue, DWORD, DWORD, DWORD) {
  return S_OK;
}

HRESULT FTypeBase::CheckWriteAccess(OvStack*, OvStackItem*, DWORD) {
  return S_OK;
}

// The path, parameter, automation and value-block operations below answer their common defaults;
// the kinds and the value storage give them their meaning.
HRESULT FTypeBase::DeriveType(const char*, DWORD, IFTypePalette*, IFType** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT FTypeBase::GetInstanceObject(OvStack*, OvStackItem*, REFIID, void** out) {
  if (out) *out = nullptr;
  return E_FAIL;
}
HRESULT FTypeBase::ResolveMember(OvStack*, const char*, const char** end, DWORD) {
  if (end) *end = nullptr;
  return S_OK;
}
HRESULT FTypeBase::CreateDerivedType(const char*, DWORD, IFTypePalette*, IFType** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
// The persistence bodies live in type_persist.cpp and property_persist.cpp.
HRESULT FTypeBase::SaveDescriptor(IStream* stream) {
  return TypePersistence::SaveDescriptor(this, stream);
}
HRESULT FTypeBase::LoadDescriptor(IStream* stream) {
  return TypePersistence::LoadDescriptor(this, stream);
}
HRESULT FTypeBase::GetData(FORMATETC* format, STGMEDIUM* medium) {
  return TypePersistence::GetData(this, format, medium);
}
HRESULT FTypeBase::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  return TypePersistence::GetDataHere(this, format, medium);
}
HRESULT FTypeBase::QueryGetData(FORMATETC* format) {
  // The type is not passed along: which formats are offered does not depend on it.
  return TypePersistence::QueryGetData(format);
}
HRESULT FTypeBase::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  return TypePersistence::GetCanonicalFormatEtc(in, out);
}
HRESULT FTypeBase::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  return TypePersistence::SetData(this, format, medium, release);
}
HRESULT FTypeBase::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  return TypePersistence::EnumFormatEtc(direction, out);
}
void FTypeBase::FreeValueArray(void*, DWORD) {}
// No block is made here, and the matching free, copy, save and load below do nothing. A kind that
// overrides one has to keep the others in step.
void* FTypeBase::NewValueBlock(OvStack*, OvStackItem*) {
  return nullptr;
}
void FTypeBase::FreeValueBlock(OvStack*, OvStackItem*, void*, DWORD) {}
HRESULT FTypeBase::CheckValueBlock(OvStack*, OvStackItem*, void*) {
  return S_FALSE;
}
void FTypeBase::CopyValueBlock(OvStack*, OvStackItem*, void*, OvStack*, OvStackItem*, void*, BOOL) {}
void FTypeBase::SaveValueBlock(IStream*, void*) {}
void FTypeBase::LoadValueBlock(IStream*, void*) {}
// By default the extra layout argument is ignored and the stream is read as if it had the current
// form.
void FTypeBase::LoadValueBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block, const void*) {
  LoadValueBlock(stream, block);
}
void FTypeBase::BlockToString(OvStack*, OvStackItem*, void*, std::string*, DWORD) {}
void FTypeBase::StringToBlock(OvStack*, OvStackItem*, void*, const char*, DWORD) {}
HRESULT FTypeBase::OnNotify(DWORD, DWORD, DWORD, void*, DWORD) {
  return E_FAIL;
}
HRESULT FTypeBase::InvokeGetImpl(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*) {
  return E_FAIL;
}
HRESULT FTypeBase::InvokePutImpl(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*,
                                 DWORD) {
  return E_FAIL;
}
HRESULT FTypeBase::LoadPropertyDescs(IStream* stream) {
  // Without a folder nothing is read and the stream does not move. Saving without one writes
  // nothing either, so the two stay matched.
  return propertyFolder_ ? PropertyPersistence::LoadFolder(propertyFolder_, stream) : S_OK;
}
HRESULT FTypeBase::SavePropertyDescs(IStream* stream) {
  return propertyFolder_ ? PropertyPersistence::SaveFolder(propertyFolder_, stream) : S_OK;
}
HRESULT FTypeBase::SaveAsText(IStream*) {
  return S_OK;
}
HRESULT FTypeBase::LoadAsText(IStream*) {
  return S_OK;
}

// ---- Containment --------------------------------------------------------------------------------

BOOL FTypeBase::CanContain(IFType* other) {
  // Answers 0 as soon as the search meets the other type, or one derived from it, among the types
  // held by value. If A holds B and B holds C, asking A about C queues B in the first step and
  // finds C in the second.
  if (!other) return 1;
  // Whether a type holds `other` depends on the type alone: each type reached is asked once.
  std::vector<IFType*> pending{static_cast<IFType*>(this)};
  // Keeps types that lead back to each other from looping, and a type held in many places from
  // being walked again.
  std::unordered_set<IFType*> seen{static_cast<IFType*>(this)};
  std::vector<IFType*> next;
  while (!pending.empty()) {
    IFType* type = pending.back();
    pending.pop_back();
    if (type == other) continue;  // a type may hold itself; what it holds is asked where it is held
    FTypeBase* engine = AsTypeBase(type);
    if (!engine) {
      // A type of another implementation cannot be opened here, so it answers for everything below
      // itself.
      if (!type->CanContain(other)) return 0;
      continue;
    }
    next.clear();
    if (!engine->ContainmentStep(other, &next)) return 0;
    for (IFType* held : next)
      if (seen.insert(held).second) pending.push_back(held);
  }
  return 1;
}

bool FTypeBase::ContainmentStep(IFType* other, std::vector<IFType*>* next) {
  // Holding a derived type means holding its base's properties too, so it counts like the type
  // itself.
  if (IsDerivedFrom(other)) return false;
  if (!propertyFolder_) return true;
  for (INT i = 0; i < propertyFolder_->GetCount(); ++i) {
    IFPropertyDesc* property = propertyFolder_->GetAt(i);
    // A pointer property refers to a value elsewhere and does not hold it, so it cannot make a
    // type contain itself.
    if (!property || (property->GetFlags() & OvPropFlags::Pointer)) continue;
    IFType* type = property->GetType();
    if (!type) continue;
    // Has to be caught here: if it were queued, CanContain would skip it as the type itself and
    // miss the containment.
    if (type == other) return false;
    next->push_back(type);
  }
  return true;
}

// ---- Names and properties -----------------------------------------------------------------------

BOOL FTypeBase::IsNameUsed(const char* name) {
  // Without a folder each name counts as used, so no name is offered while properties cannot be
  // added.
  return propertyFolder_ ? (propertyFolder_->IsNameUsed(name) ? 1 : 0) : 1;
}

// Not a silent test: each rejected name is reported with its reason, so call it only where a
// message is wanted.
BOOL FTypeBase::IsNameValid(const char* name) {
  std::string reason;
  if (IsValidName(name, &reason)) return 1;
  // Each reason is a message of its own, whatever message follows it.
  if (!reason.empty() && reason.back() != '\n') reason += '\n';
  ReportText(this, reason.c_str());
  return 0;
}

HRESULT FTypeBase::AddSystemProperty(IFPropertyDesc** out, const char* name, const char* typeName, DWORD flags,
                                     const char* defaultText) {
  if (out) *out = nullptr;
  if (!name || !typeName) return E_INVALIDARG;
  if (!propertyFolder_) return E_FAIL;
  com::ComPtr<IUnknown> collection;
  // The type's own collection is tried first; flag 1 then lets the search climb to the root.
  if (FAILED(GetCollection(1, &collection, 0, 0)) || !collection) GetCollection(1, &collection, 0, 1);
  com::ComPtr<IFTypePalette> palette;
  if (collection) collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
  com::ComPtr<IFTypeDescRecord> record;
  // An unknown type name is skipped with S_OK, and a failed AddProperty ends in S_OK as well. A
  // caller that needs the property has to test the out pointer, which stays null then.
  if (!palette || FAILED(palette->FindType(typeName, &record)) || !record) return S_OK;
  const DWORD typeFlags = record->GetFlags();
  // The order counts, since one flag brings the next: Virtual set here leads to Static two lines
  // on. Passing Parent for a virtual type ends with Parent, Pointer, Virtual and Static, plus the
  // two flags added to each property here.
  if (typeFlags & OvTypeFlags::Virtual) flags |= OvPropFlags::Virtual;
  if (flags & OvPropFlags::Parent) flags |= OvPropFlags::Pointer;
  if (flags & OvPropFlags::Virtual) flags |= OvPropFlags::Static;
  if (flags & OvPropFlags::LocalStatic) flags |= OvPropFlags::Parameter;
  flags |= OvPropFlags::Flagged | OvPropFlags::System;
  // The default text, read by the property's type, is the initial value of every block.
  IFType* valueType = record->GetType();
  OvStack* own = OwnStack();
  OvStackItem initial{nullptr, 0, -1, 0, docId_};
  // A text that cannot be read, or that gives a value of 0, is not an error; the property is then
  // added with 0 as its initial value.
  const bool converted = defaultText && *defaultText && valueType && own &&
                         SUCCEEDED(valueType->StringToValue(own, &initial, defaultText, TRUE, 0)) && initial.data;
  IFPropertyDesc* property = nullptr;
  if (SUCCEEDED(propertyFolder_->AddProperty(&property, name, record.Get(), flags, converted ? initial.data : 0)) &&
      property) {
    // The reference from AddProperty passes to the caller, or is released at once if the caller
    // did not ask for it.
    if (out)
      *out = property;
    else
      property->Release();
  }
  // The converted value still belongs to this method after AddProperty, whether that worked or
  // not, and goes back to the stack it was made with.
  if (converted) valueType->FreeValue(own, &initial);
  return S_OK;
}

HRESULT FTypeBase::FindProperty(IFPropertyDesc** out, const char* name) {
  if (!name || !out) return E_INVALIDARG;
  *out = nullptr;
  if (!propertyFolder_) return E_FAIL;
  const INT index = propertyFolder_->FindByName(name);
  if (index < 0) return E_FAIL;
  IFPropertyDesc* property = propertyFolder_->GetAt(index);
  if (!property) return E_FAIL;
  // The folder only lends the property, so the caller's reference is added here.
  property->AddRef();
  *out = property;
  return S_OK;
}

// ---- Editing ------------------------------------------------------------------------------------

HRESULT FTypeBase::EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) {
  const std::string title = typeDesc_ ? std::string("Edit ") + typeDesc_->GetName() : std::string("Edit Type");
  // What the sheet answers goes only into out; the return value is S_OK whatever the user did.
  const DWORD_PTR result = GetViewServices().ovCreateTypePropertySheet(this, parent, a, mode, b, title.c_str());
  if (out) *out = result;
  return S_OK;
}

HRESULT FTypeBase::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                DWORD_PTR b, DWORD_PTR* out) {
  // The name comes from the property the item belongs to; without an item, object or name the
  // title stays general.
  const char* name = item && item->object ? item->object->GetName() : nullptr;
  const std::string title = name ? std::string("Edit Property ") + name : std::string("Edit Property");
  const DWORD_PTR result =
      GetViewServices().ovCreateInstancePropertySheet(stack, item, parent, a, mode, b, title.c_str());
  if (out) *out = result;
  return S_OK;
}

}  // namespace qm::objdb::engine
