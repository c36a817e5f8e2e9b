// PropertyFolder and the property folder classes (see property_folder.h).
#include "objdb/engine/internal/types/property_folder.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/document_walk.h"
#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_paths.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qm::objdb::engine {

namespace {

// Used by CheckAdd and by AddProperty's branch for a null type, so both refusals read the same.
constexpr const char* kCannotAdd =
    "Unable to add property. The file may be read-only or the type may be locked or uninitialized\n";

}  // namespace

// ---- The advise face ----------------------------------------------------------------------------

// ---- PropertyFolder -----------------------------------------------------------------------------

PropertyFolder* AsPropertyFolder(IUnknown* folder) {
  // A null argument, or an object that is no PropertyFolder, gives null. The result carries no
  // reference of its own, so the caller's pointer has to keep the object alive.
  return dynamic_cast<PropertyFolder*>(folder);
}

// Construction leaves the reference count at 0 and the folder tree and advise holder unset. Until
// CreateFolderTree has run, IFFolder is refused, names resolve to properties only, and
// notifications are dropped.
PropertyFolder::PropertyFolder(FTypeBase* owner)
    : adviseFace_(std::make_unique<AdviseFaceOf<PropertyFolder>>(this)), owner_(owner) {}

// Close empties the slots and the root pointer as it releases them, so this gives up only the
// references that are still held and none twice.
PropertyFolder::~PropertyFolder() {
  for (FPropertyDesc* property : slots_)
    if (property) property->Release();
  if (root_) root_->Release();
}

HRESULT PropertyFolder::CreateFolderTree() {
  // The root folder points back here without a reference. A counted pointer would form a cycle
  // with root_ and neither object would ever go; in exchange, Close has to cut the pointer with
  // Detach.
  root_ = new PropertyRootFolder(this);
  root_->AddRef();
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

FFolderBase* PropertyFolder::RootFolder() const {
  return root_;
}

HRESULT PropertyFolder::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFPropertyFolder)) {
    AddRef();
    *out = static_cast<IFPropertyFolder*>(this);
    return S_OK;
  }
  // The root folder answers for IFFolder, so the reference handed out is one the root gives.
  // PropertyRootFolder::QueryInterface sends IFPropertyFolder back here, which lets a client move
  // between the two in both directions.
  if (IsEqualIID(iid, IID_IFFolder)) {
    if (!root_) return E_NOINTERFACE;
    return root_->QueryInterface(iid, out);
  }
  // The face is a member that dies with the folder, so it is the folder's count that is raised
  // here.
  if (IsEqualIID(iid, IID_IFAdvise)) {
    AddRef();
    *out = adviseFace_.get();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG PropertyFolder::Release() {
  // The count is copied first because refCount_ no longer exists once the object has deleted
  // itself.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

void PropertyFolder::FreeStaticValues() {
  if (!staticBlock_ || !owner_) return;
  // The size comes from the owner's current static layout. It bounds every slot below, so a
  // property whose value or status lies outside the block is passed over instead of being read
  // from foreign memory.
  const DWORD size = LayoutOf(owner_, ValueKind::Static).blockSize;
  const DWORD docId = DocIdOf(owner_);
  for (FPropertyDesc* property : slots_) {
    if (!property || KindOfValue(property->GetFlags()) != ValueKind::Static) continue;
    if (property->GetFlags() & (OvPropFlags::Virtual | OvPropFlags::Internal)) continue;
    if ((property->GetFlags() & OvPropFlags::Flagged) && property->statusOffset >= size) continue;
    // The sum is made in 64 bits so that a large offset cannot wrap round and appear to fit. With
    // a block of 24 bytes, an 8-byte slot at offset 16 is freed, while one at offset 20 would end
    // at 28 and is skipped.
    if (ULONGLONG{property->ValueOffset()} + SlotSize(property) <= size)
      FreeSlotValue(staticBlock_, property, docId, nullptr);
  }
}

HRESULT PropertyFolder::Close() {
  // Values go first: freeing them needs the descriptors, their types and the block, all of which
  // are given up further down. A second Close finds the slots and pointers already null and does
  // nothing more.
  FreeStaticValues();
  for (FPropertyDesc*& property : slots_) {
    if (!property) continue;
    property->Close();
    // The slot is emptied before the release, so code that runs during the release finds no
    // pointer to a dying descriptor. The slot vector keeps its length.
    std::exchange(property, nullptr)->Release();
  }
  if (root_) {
    // Others may still hold the root folder after this release, so it must lose its pointer to
    // this folder first.
    root_->Detach();
    std::exchange(root_, nullptr)->Release();
  }
  if (staticBlock_) CoTaskMemFree(std::exchange(staticBlock_, nullptr));
  if (adviseHolder_) {
    adviseHolder_->ReleaseAll();
    adviseHolder_.reset();
  }
  sortedIndex_.reset();
  return S_OK;
}

IFType* PropertyFolder::GetOwner() {
  return owner_;
}

// Gives the property in the lowest slot that has the Parent flag, without adding a reference.
IFPropertyDesc* PropertyFolder::FindParentProperty() {
  for (FPropertyDesc* property : slots_)
    if (property && (property->GetFlags() & OvPropFlags::Parent)) return property;
  return nullptr;
}

// An index out of range and an emptied slot both give null. No reference is added, unlike
// GetByNumber, whose caller has to release the result.
IFPropertyDesc* PropertyFolder::GetAt(INT index) {
  if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) return nullptr;
  return slots_[static_cast<std::size_t>(index)];
}

INT PropertyFolder::IndexOf(IFPropertyDesc* property) {
  if (!property) return -1;
  // A linear search by identity; the cast makes both sides the same interface pointer, so that
  // equal addresses mean the same descriptor.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && static_cast<IFPropertyDesc*>(slots_[i]) == property) return static_cast<INT>(i);
  return -1;
}

HRESULT PropertyFolder::NumberOf(IFPropertyDesc* property, DWORD* number) {
  if (!number) return E_POINTER;
  const INT index = IndexOf(property);
  // Numbers are slot indexes plus one: the property in slot 0 has number 1, and 0 never stands for
  // a property. On failure the caller's variable is left untouched.
  if (index < 0) return E_INVALIDARG;
  *number = static_cast<DWORD>(index) + 1;
  return S_OK;
}

HRESULT PropertyFolder::GetByNumber(IFPropertyDesc** out, DWORD number) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A number that has no slot is E_INVALIDARG, while one whose property was deleted is E_FAIL. The
  // limit holds even if the slot exists: with 5000 slots, 4095 is accepted and 4096 refused.
  if (number < 1 || number > kPropertyNumberLimit || number > slots_.size()) return E_INVALIDARG;
  FPropertyDesc* property = slots_[number - 1];
  if (!property) return E_FAIL;
  property->AddRef();
  *out = property;
  return S_OK;
}

HRESULT PropertyFolder::SetName(const char* name) {
  if (!name) return E_FAIL;
  CopyName(name_, name);
  return S_OK;
}

HRESULT PropertyFolder::EnumProperties(IFEnumItems** out) {
  if (!out) return E_POINTER;
  // The enumerator gets a list of its own, so adding or deleting properties while it is in use
  // does not disturb it. Only the Deleted flag filters here; descriptors hidden through Hide are
  // still listed.
  std::vector<com::ComPtr<IUnknown>> items;
  for (FPropertyDesc* property : slots_)
    if (property && !(property->GetFlags() & OvPropFlags::Deleted)) items.emplace_back(property);
  *out = ObjectEnum::Snapshot(std::move(items));
  return S_OK;
}

// ---- Names --------------------------------------------------------------------------------------

void PropertyFolder::BuildSortedIndex() {
  // The index maps names to slot indexes, not to property numbers. It leaves out empty and hidden
  // slots, and replaces the old index only once it is complete and sorted.
  auto index = std::make_unique<NameIndex>();
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && !IsHidden(slots_[i])) index->Add(slots_[i]->GetName(), static_cast<INT>(i));
  index->Sort();
  sortedIndex_ = std::move(index);
}

INT PropertyFolder::FindByNameLinear(const char* name) {
  if (!name) return -1;
  // When several visible properties share a name, the lowest slot wins.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && !IsHidden(slots_[i]) && NamesEqual(slots_[i]->GetName(), name)) return static_cast<INT>(i);
  return -1;
}

INT PropertyFolder::FindByName(const char* name) {
  if (!name) return -1;
  // Emptied slots count towards the threshold: a folder with 7 slots is scanned, one with 8 gets
  // an index at its first look-up. Once present the index is believed without question, so code
  // that changes slots, names or hiding must update it or drop it.
  if (!sortedIndex_ && slots_.size() >= 8) BuildSortedIndex();
  if (!sortedIndex_) return FindByNameLinear(name);
  return sortedIndex_->Find(name);
}

bool PropertyFolder::IsNameUsed(const char* name) {
  // Hidden descriptors do not count as users of a name, so a replacement can take the name of the
  // one it hides. A hit is reported to the user, so this is more than a silent query.
  if (FindByName(name) < 0) return false;
  ReportMessage(owner_, "Name %s already in use\n", name);
  return true;
}

// ---- Adding and removing ------------------------------------------------------------------------

void PropertyFolder::NotifyList(DWORD code, DWORD param, FPropertyDesc* property) {
  if (!adviseHolder_) return;
  // The interface pointers travel as plain words and no reference is added for them here.
  PropertyNotifyInfo info{{reinterpret_cast<DWORD_PTR>(static_cast<IFPropertyFolder*>(this)),
                           reinterpret_cast<DWORD_PTR>(static_cast<IFPropertyDesc*>(property)), 0, 0, 0}};
  adviseHolder_->Notify(code, param, 0, &info, sizeof info);
}

// The flags are completed step by step and the later tests read the completed set, so the order
// matters. They may have changed even when the answer is a refusal. Example: a Virtual type added
// as LocalStatic gains Virtual, then Static, then Parameter; if the owner supports Parameter
// properties, it is then refused for being both Static and Parameter.
AddRefusal PropertyFolder::CheckAdd(const char* name, const PropertyTypeView& type, DWORD* flags) {
  FTypeBase* owner = owner_;
  if (!owner) return {E_FAIL, nullptr};
  if (!IsTypeWritable(owner) || FAILED(owner->CheckWriteAccess(nullptr, nullptr, 0))) return {E_FAIL, kCannotAdd};
  const bool typeProperty = (*flags & OvPropFlags::TypeProperty) != 0;
  // A TypeProperty may come without a name. It also skips the owner's own checks and the name rule
  // at the end.
  if (!name && !typeProperty) return {E_INVALIDARG, nullptr};
  if (!typeProperty)
    if (const HRESULT hr = owner->CheckPropertyAdd(name, *flags); FAILED(hr)) return {hr, nullptr};
  const DWORD typeFlags = type.flags;
  if ((typeFlags & OvTypeFlags::Unitialized) && !typeProperty)
    return {E_FAIL, "Cannot create properties of an uninitialized type\n"};
  if (typeFlags & OvTypeFlags::Virtual) {
    // The interface is only asked for as a test; the smart pointer gives it back at the end of the
    // block.
    com::ComPtr<IUnknown> face;
    if (!type.valueType ||
        FAILED(type.valueType->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf()))))
      return {E_INVALIDARG, "Virtual Types should support IFProperty interface\n"};
    *flags |= OvPropFlags::Virtual;
  }
  if (*flags & OvPropFlags::Parent) *flags |= OvPropFlags::Pointer;
  if (*flags & OvPropFlags::Virtual) *flags |= OvPropFlags::Static;
  if (*flags & OvPropFlags::LocalStatic) *flags |= OvPropFlags::Parameter;
  // An instance property's value lies in every value of the owner: a type whose values are no
  // property blocks (a string) would have them overwritten or reallocated as if they were.
  if (!(*flags & (OvPropFlags::Parameter | OvPropFlags::Static)) && !owner->ValuesHoldPropertySlots())
    return {E_FAIL, nullptr};
  if (*flags & OvPropFlags::Parameter) {
    if (!(owner->GetFlags() & OvTypeFlags::Parameter))
      return {E_INVALIDARG, "Type does not support Parameter properties.\n"};
    if (*flags & OvPropFlags::Static)
      return {E_INVALIDARG, "Static Property cannot be a LocalStatic or Parameter property.\n"};
    if (!typeProperty)
      if (const HRESULT hr = owner->CheckPropertyKind(name, type.valueType, *flags); FAILED(hr)) return {hr, nullptr};
  }
  if ((typeFlags & OvTypeFlags::Inline) && (*flags & OvPropFlags::Pointer) && !(typeFlags & OvTypeFlags::PPP))
    return {E_INVALIDARG, "Cannot add a property of Inline type as a pointer.\n"};
  // A value held in place makes its type part of the owner, so a type that contains the owner
  // would nest without end. CanContain decides that, and pointers are exempt.
  if (!(*flags & OvPropFlags::Pointer) && type.valueType && !type.valueType->CanContain(owner))
    return {E_INVALIDARG, "Circular dependencies not allowed\n"};
  // A pointer refers to a value held elsewhere, so a type may point to values of its own type.
  if (type.live && !(*flags & (OvPropFlags::Static | OvPropFlags::Pointer)) &&
      AnyWithinDocument(owner, [&](IFType* level) {
        // The test is for the very same descriptor, not for an equal name: it fails the addition
        // when one of the levels visited has the requested type as its own record.
        IFTypeDescRecord* record = level->GetTypeDesc();
        return record && static_cast<IFPropertyDesc*>(record) == type.live;
      }))
    return {E_INVALIDARG, "Recursive definition not allowed\n"};
  // A property planned into this folder has a number there once it is added.
  DWORD id = 0;
  // Only success matters here, and the id is dropped. A planned property has no live descriptor
  // yet and skips the test.
  if (type.live && FAILED(owner->DescToId((*flags & OvPropFlags::Indirect) ? 2 : 1, &id, type.live, 0)))
    return {E_INVALIDARG, "Type Descriptor is inaccessible to the Type Palette.\n"};
  // The name's form is tested last, so the other refusals take precedence. The third member marks
  // this case, letting AddProperty ask the owner for its own explanation.
  if (!typeProperty && !IsValidName(name))
    return {E_INVALIDARG, "Name may contain invalid characters or it may have more than 32 characters", true};
  return {S_OK, nullptr};
}

HRESULT PropertyFolder::AddProperty(IFPropertyDesc** out, const char* name, IFPropertyDesc* type, DWORD flags,
                                    OvValue value) {
  if (out) *out = nullptr;
  FTypeBase* owner = owner_;
  if (!owner) return E_FAIL;
  if (!type) {
    // Write access is tested even though the call must fail anyway, so a locked owner is reported
    // as such and the missing type comes second.
    if (!IsTypeWritable(owner) || FAILED(owner->CheckWriteAccess(nullptr, nullptr, 0))) {
      ReportText(owner, kCannotAdd);
      return E_FAIL;
    }
    return E_INVALIDARG;
  }
  // CheckAdd receives the address of the local flags, so the descriptor below is made with the
  // completed set and not with what the caller passed.
  const AddRefusal refusal = CheckAdd(name, PropertyTypeView{type->GetFlags(), type->GetType(), type}, &flags);
  if (refusal.message) {
    // The owner's own name rule gives its reason first.
    if (refusal.badName) owner->IsNameValid(name);
    // Some refusal texts end in a line break and some do not, so the break is added to a copy
    // where it is missing.
    std::string message = refusal.message;
    if (message.back() != '\n') message += '\n';
    ReportText(owner, message.c_str());
  }
  if (FAILED(refusal.code)) return refusal.code;
  if (!(flags & OvPropFlags::TypeProperty) && owner->IsNameUsed(name)) return E_INVALIDARG;
  auto* property = new FPropertyDesc(owner, name, type, flags | OvPropFlags::Flagged);
  // This reference becomes the slot's when the insertion succeeds. InsertProperty takes its slot
  // away again on failure without releasing, so the failure branch below has to give the reference
  // up.
  property->AddRef();
  HRESULT hr = InsertProperty(nullptr, property, value, TRUE);
  if (FAILED(hr)) {
    property->Close();
    property->Release();
    return hr;
  }
  if (out) {
    // A second reference, for the caller; the first now belongs to the slot.
    property->AddRef();
    *out = property;
  }
  return S_OK;
}

HRESULT PropertyFolder::AddInheritedProperty(OvStack* stack, IFPropertyDesc* base, OvValue value) {
  if (!base || !owner_) return E_INVALIDARG;
  // A link is a descriptor made from the base property, where AddProperty makes one from a name
  // and a type. The reference is handled as there: the slot keeps it on success, and this method
  // drops it on failure.
  auto* link = new (std::nothrow) FPropertyDesc(owner_, base);
  if (!link) {
    ReportMessage(owner_, "%s", "Memory Error.\n");
    return E_OUTOFMEMORY;
  }
  link->AddRef();
  HRESULT hr = InsertProperty(stack, link, value, TRUE);
  if (FAILED(hr)) {
    link->Close();
    link->Release();
  }
  return hr;
}

HRESULT PropertyFolder::InsertProperty(OvStack* stack, FPropertyDesc* property, OvValue value, BOOL copy) {
  // The key is spent even if the insertion fails later: when the property with key 8190 is rolled
  // back, the next one gets 8191. TrimSlots is the way to set the counter back.
  property->SetKey(nextKey_++);
  // New properties go at the end and emptied slots are not filled again, so a number is not passed
  // on to another property. The rollback below relies on this slot being the last one.
  slots_.push_back(property);  // takes the caller's reference
  // A property of a Parameter-kind type gets its local block of parameter values in the owner's
  // document.
  if (IFType* type = property->GetType(); type && (type->GetFlags() & OvTypeFlags::Parameter)) {
    OvStackItem item{property, 0, -1, 0, 0};
    type->NewParamValue(owner_->OwnStack(), &item);
  }
  // The owner's own blocks get room first, then the derived types. A failure in either leads to
  // the same rollback, so a property is present in the whole family or in none of it.
  HRESULT hr = ValueSlots::Open(owner_, property, stack, value, copy);
  if (SUCCEEDED(hr))
    if (DerivedTypeList* dependents = owner_->Dependents())
      hr = dependents->PropagateAddedProperty(stack, property, value);
  if (FAILED(hr)) {
    // Leave the folder as it was: the slot goes again, its number is never handed out.
    // Each derived folder removes the slot it finds itself (a wrong slot is its only refusal).
    if (DerivedTypeList* dependents = owner_->Dependents())
      static_cast<void>(dependents->PropagateRemovedProperty(property));
    // This also runs when Open itself failed, so Close has to cope with a slot that was opened
    // only in part.
    ValueSlots::Close(owner_, property);
    DWORD block = 0;
    // The descriptor is still intact here, so its type can free the local block. Block number 0
    // means there is none, and it is set back to 0 so that the block is not freed again.
    if (IFType* type = property->GetType(); type && SUCCEEDED(property->GetLocalBlockNo(&block)) && block) {
      DWORD docId = 0;
      owner_->GetDocId(&docId);
      OvStackItem item{property, 0, -1, block, docId};
      type->FreeParamValue(nullptr, &item);
      property->SetLocalBlockNo(0);
    }
    slots_.pop_back();
    sortedIndex_.reset();
    return hr;
  }
  if (!(property->GetFlags() & OvPropFlags::System)) {
    owner_->RaiseVersion();
    // Listeners run inside this call and might change the list. That is why the index takes the
    // property only if it is still in the last slot; otherwise the whole index is dropped.
    NotifyList(kNotifyPropertyAdded, 1, property);
  }
  // A loaded type adds its properties one by one: the name index takes each in place instead of
  // being rebuilt and sorted at the next look-up.
  if (sortedIndex_ && !slots_.empty() && slots_.back() == property && !IsHidden(property))
    sortedIndex_->Insert(property->GetName(), static_cast<INT>(slots_.size() - 1));
  else
    sortedIndex_.reset();
  return S_OK;
}

// The checks here guard deletion on request. RemoveProperty does not repeat them, so that
// inherited links can be removed when their base property goes or the inheritance ends.
HRESULT PropertyFolder::DeleteProperty(INT index) {
  FTypeBase* owner = owner_;
  if (!owner) return E_FAIL;
  if (!IsTypeWritable(owner)) {
    ReportText(owner, "Cannot delete properties from system or locked types\n");
    return E_FAIL;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) return E_INVALIDARG;
  FPropertyDesc* property = slots_[static_cast<std::size_t>(index)];
  // Deleting a number whose slot is already empty is no error, but S_FALSE tells the caller that
  // nothing was done.
  if (!property) return S_FALSE;
  if (property->GetFlags() & OvPropFlags::System) {
    ReportText(owner, "Cannot delete system property\n");
    return E_FAIL;
  }
  if (property->IsLink()) {
    ReportText(owner, "Cannot delete derived property\n");
    return E_FAIL;
  }
  // A property another property names as its type stays; nobody hears of a deletion that does not
  // happen, and the caller learns that it failed.
  if (property->UseCount() > 0) {
    ReportMessage(owner, "couldn't delete property %s, it is still being used\n", property->GetName());
    return E_FAIL;
  }
  // Listeners hear of a deletion twice: with 0 here, while the property is still in its slot, and
  // with 1 from RemoveProperty after the slot has been emptied.
  NotifyList(kNotifyPropertyDeleted, 0, property);
  // Parameter bindings to the property are rebound to values of their own by the value storage.
  return RemoveProperty(property, index);
}

void PropertyFolder::TrimSlots(std::size_t count, DWORD nextKey) {
  while (slots_.size() > count && !slots_.back()) slots_.pop_back();
  // The key goes back only when the cut reached exactly `count`. Cutting 10 slots to 7 while index
  // 8 is in use stops at 9 slots, and the counter stays, since a property added later still holds
  // its key.
  if (slots_.size() == count) nextKey_ = nextKey;
  sortedIndex_.reset();
}

bool PropertyFolder::IsHidden(FPropertyDesc* property) const {
  return !hidden_.empty() && hidden_.count(property) != 0;
}

// A merge hides and shows descriptors one at a time: the name index follows each change in place.
void PropertyFolder::Hide(FPropertyDesc* property, bool on) {
  // A call that changes nothing ends here; otherwise showing a visible property would enter its
  // name in the index twice.
  if (on ? !hidden_.insert(property).second : hidden_.erase(property) == 0) return;
  if (!sortedIndex_) return;
  // A property that has left its slot has no place in the index. RemoveProperty depends on this:
  // it empties the slot before it calls Hide, so the name is not put back.
  const auto it = std::find(slots_.begin(), slots_.end(), property);
  if (it == slots_.end()) return;
  const INT slot = static_cast<INT>(it - slots_.begin());
  // If the index does not know a name it should hold, it no longer matches the slots and is
  // dropped, to be rebuilt when needed.
  if (on && !sortedIndex_->Remove(property->GetName(), slot))
    sortedIndex_.reset();
  else if (!on)
    sortedIndex_->Insert(property->GetName(), slot);
}

HRESULT PropertyFolder::RemoveProperty(FPropertyDesc* property, INT index, bool dropOwnType) {
  // Property and index must belong together. This is the method's only refusal and comes before
  // any change, which is why callers that took both from the same slot may ignore the result.
  if (!property || index < 0 || static_cast<std::size_t>(index) >= slots_.size() ||
      slots_[static_cast<std::size_t>(index)] != property)
    return E_INVALIDARG;
  // The value storage lets go while the descriptor is still open and in its slot.
  ValueSlots::Close(owner_, property);
  // Each derived folder removes the slot it finds itself (a wrong slot is its only refusal).
  if (DerivedTypeList* dependents = owner_->Dependents())
    static_cast<void>(dependents->PropagateRemovedProperty(property));
  slots_[static_cast<std::size_t>(index)] = nullptr;
  if (root_) root_->ForgetId(static_cast<DWORD>(index) + 1);
  // The slot is already empty for listeners that look, but the descriptor is neither closed nor
  // released yet, so the pointer they receive is still good.
  NotifyList(kNotifyPropertyDeleted, 1, property);
  DWORD block = 0;
  if (SUCCEEDED(property->GetLocalBlockNo(&block)) && block) {
    if (IFType* type = property->GetType()) {
      DWORD docId = 0;
      owner_->GetDocId(&docId);
      OvStackItem item{property, 0, -1, block, docId};
      type->FreeParamValue(nullptr, &item);
    }
    property->SetLocalBlockNo(0);
  }
  com::ComPtr<IFTypeDescRecord> ownType;
  if (dropOwnType && (property->GetFlags() & OvPropFlags::TypeProperty) && !property->IsLink()) {
    // The type record is held by a reference of its own, because closing the property below ends
    // the property's hold on it. Links are left out: the type they show belongs to the base
    // property.
    property->GetTypeRef(nullptr, &ownType);
    // Another own property standing for the same type (one a text load put in its place) keeps it.
    for (FPropertyDesc* other : slots_)
      if (other && !other->IsLink() && (other->GetFlags() & OvPropFlags::TypeProperty) &&
          other->TypeRef() == property->TypeRef()) {
        // The removed property cannot match itself, since its slot is null by now. Any match is
        // therefore a different property that still needs the type.
        ownType.Reset();
        break;
      }
  }
  // The hidden set holds bare addresses. An entry left behind would make a later descriptor
  // allocated at the same address invisible to name look-ups.
  Hide(property, false);
  property->Close();
  property->Release();
  // The palette is asked to delete the type only after the property has been closed and released,
  // so this property no longer stands in the way.
  if (ownType) {
    com::ComPtr<IUnknown> collection;
    com::ComPtr<IFTypePalette> palette;
    if (SUCCEEDED(owner_->GetCollection(1, &collection, 0, 0)) && collection &&
        SUCCEEDED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))))
      palette->DeleteType(ownType.Get());
  }
  owner_->RaiseVersion();
  sortedIndex_.reset();
  return S_OK;
}

HRESULT PropertyFolder::CopyInheritedProperties(PropertyFolder* baseFolder) {
  if (!baseFolder) return E_INVALIDARG;
  // A snapshot: inheriting never changes the base folder, but it keeps the walk independent of it.
  std::vector<com::ComPtr<IFPropertyDesc>> base;
  for (FPropertyDesc* property : baseFolder->slots_)
    if (property) base.emplace_back(property);
  for (auto& property : base) {
    // Empty base slots are skipped, so numbers can differ between the folders: base properties 1
    // and 3 become 1 and 2 in a new derived folder. The first failure ends the copy, and links
    // made before it stay.
    HRESULT hr = AddInheritedProperty(nullptr, property.Get(), 0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT PropertyFolder::DetachInheritedProperties() {
  // Removal only sets a slot to null and shifts nothing, so the loop can go on counting while it
  // removes.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && slots_[i]->IsLink())
      static_cast<void>(RemoveProperty(slots_[i], static_cast<INT>(i)));  // refuses only a wrong slot
  return S_OK;
}

HRESULT PropertyFolder::RemoveInheritedProperty(IFPropertyDesc* base) {
  // The link is found through its base descriptor, because its number here need not be the base
  // property's number.
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && slots_[i]->GetBase() == base) return RemoveProperty(slots_[i], static_cast<INT>(i));
  return S_FALSE;
}

// ---- Paths and automation -----------------------------------------------------------------------

HRESULT PropertyFolder::ResolveName(const char* name, OvStack* stack, const char* rest, const char** end) {
  if (end) *end = rest;
  // Properties come before folders, so a subfolder with the same name as a property cannot be
  // reached this way. S_FALSE means neither was found, with `end` still at the unread rest.
  const INT index = FindByName(name);
  if (index >= 0) return slots_[static_cast<std::size_t>(index)]->ResolvePathFrom(stack, rest, end, 0);
  // The cast below holds because PropertySubfolder::CreateFolder makes the folders of this tree,
  // and it makes them of that class.
  if (FFolderBase* folder = root_ ? root_->Subfolder(name) : nullptr)
    return static_cast<PropertySubfolder*>(folder)->ResolvePath(stack, rest, end);
  return S_FALSE;
}

DISPID PropertyFolder::PropertyMemberId(DWORD number) {
  const auto id = static_cast<DISPID>(number);
  // Number 999 keeps its value as id, while 1000 would run into the folder range and becomes 65536
  // + 1000 = 66536. InvokeId reverses this.
  return id < kFolderIdBase ? id : kWidePropertyIdBase + id;
}

DISPID PropertyFolder::FolderMemberId(DISPID folderId) {
  // Folder id 999 becomes 1999, the last in the narrow range; folder id 1000 moves to 0x20000000 +
  // 1000.
  return folderId + kFolderIdBase < kFolderIdEnd ? folderId + kFolderIdBase : kWideFolderIdBase + folderId;
}

HRESULT PropertyFolder::GetIdOfName(const char* name, DISPID* id) {
  if (!id) return E_POINTER;
  *id = 0;
  if (!name) return E_INVALIDARG;
  const INT index = FindByName(name);
  if (index >= 0) {
    *id = PropertyMemberId(static_cast<DWORD>(index) + 1);
    return S_OK;
  }
  if (!root_) return DISP_E_UNKNOWNNAME;
  DISPID folderId = 0;
  // The root folder numbers its own members, and the result is shifted into the folder range: its
  // "count", id 1, becomes 1001, and its first subfolder, id 10, becomes 1010.
  HRESULT hr = root_->GetIdOfName(name, &folderId);
  if (FAILED(hr)) return hr;
  *id = FolderMemberId(folderId);
  return S_OK;
}

HRESULT PropertyFolder::InvokeId(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  // The wide folder range has to be tested before the wide property range, because its ids also
  // lie above kWidePropertyIdBase and would be taken for huge property numbers.
  if (id >= kWideFolderIdBase || (id >= kFolderIdBase && id < kFolderIdEnd)) {
    if (!root_) return DISP_E_MEMBERNOTFOUND;
    const DISPID folderId = id >= kWideFolderIdBase ? id - kWideFolderIdBase : id - kFolderIdBase;
    return root_->Invoke(stack, item, folderId, lcid, flags, params, result, excepInfo, argErr);
  }
  // Zero stays for ids that fit no range, such as negative ones or those from 2000 to 0xFFFF, and
  // the test below then answers that there is no such member.
  DWORD number = 0;
  if (id >= kWidePropertyIdBase)
    number = static_cast<DWORD>(id - kWidePropertyIdBase);
  else if (id >= 1 && id < kFolderIdBase)
    number = static_cast<DWORD>(id);
  if (number < 1 || number > slots_.size() || !slots_[number - 1]) return DISP_E_MEMBERNOTFOUND;
  return slots_[number - 1]->InvokeMember(stack, item, id, lcid, flags, params, result, excepInfo, argErr);
}

// ---- Property folders of the tree ---------------------------------------------------------------

HRESULT PropertySubfolder::FindItem(const char* name, DWORD, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The pointer is null once Detach has cut this folder off from its properties.
  if (!properties_) return E_FAIL;
  const INT index = properties_->FindByName(name);
  // An unknown name is S_FALSE, while a property that exists in the type but is not listed in this
  // folder is E_FAIL.
  if (index < 0) return S_FALSE;
  const DWORD number = static_cast<DWORD>(index) + 1;
  if (std::find(memberIds_.begin(), memberIds_.end(), number) == memberIds_.end()) return E_FAIL;
  // GetByNumber adds the reference, which passes on to the caller. The null start value keeps the
  // result null if it fails.
  IFPropertyDesc* property = nullptr;
  HRESULT hr = properties_->GetByNumber(&property, number);
  *out = property;
  return hr;
}

HRESULT PropertySubfolder::ResolvePath(OvStack* stack, const char* path, const char** end) {
  if (end) *end = path;
  if (!path) return E_FAIL;
  std::string name;
  const char* rest = ScanIdentifier(path, &name);
  if (!rest) {
    // A name in parentheses: "('Name')", "(\"Name\")" or "(Name)".
    const char* open = std::strchr(path, '(');
    // For "('Width').x" the quote is skipped, the name read is "Width" and the rest is ".x". A
    // blank, a quote, a closing parenthesis or the 32nd character ends the name, and what lies
    // between it and the closing parenthesis is ignored.
    if (!open) return E_FAIL;
    const char* p = open + 1;
    if (*p == '\'' || *p == '"') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\'' && *p != '"' && *p != ')' && p - start < 32) ++p;
    name.assign(start, static_cast<std::size_t>(p - start));
    const char* close = std::strchr(p, ')');
    if (name.empty() || !close) return E_FAIL;
    rest = close + 1;
  }
  // Subfolders win over members of the same name, and each step down reads one more name from the
  // path.
  if (FFolderBase* folder = Subfolder(name.c_str()))
    return static_cast<PropertySubfolder*>(folder)->ResolvePath(stack, rest, end);
  return ResolveMember(name.c_str(), stack, rest, end);
}

HRESULT PropertySubfolder::ResolveMember(const char* name, OvStack* stack, const char* rest, const char** end) {
  if (end) *end = rest;
  com::ComPtr<IUnknown> member;
  // S_FALSE counts as success for the FAILED macro, so a name that was not found is caught only by
  // comparing with S_OK.
  if (FindItem(name, 0, member.GetAddressOf()) != S_OK || !member) return E_FAIL;
  auto* property = dynamic_cast<FPropertyDesc*>(member.Get());
  if (!property) return E_FAIL;
  const char* more = rest ? rest : "";
  while (*more == ' ' || *more == '\t') ++more;
  if (*more) return property->ResolvePathFrom(stack, rest, end, 0);
  // The end of the path: the member is pushed with its value. A method's type runs the method
  // as the path steps onto it; a plain value is not fetched again only to be dropped.
  const char* ignored = nullptr;
  // The callee gets an end pointer of its own, since it would otherwise point the caller's `end`
  // into this empty literal. The caller's stays at `rest`, as set at the start.
  const HRESULT hr = property->ResolvePathFrom(stack, "", &ignored, 0);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT PropertySubfolder::ItemToId(IUnknown* member, DWORD* id) {
  if (!id) return E_POINTER;
  *id = 0;
  if (!properties_ || !member) return E_INVALIDARG;
  com::ComPtr<IFPropertyDesc> property;
  // Asking for the interface gives the pointer form that IndexOf compares. The number is the one
  // within the whole type; whether the property is listed in this folder is not tested.
  if (FAILED(member->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))))
    return E_INVALIDARG;
  return properties_->NumberOf(property.Get(), id);
}

HRESULT PropertySubfolder::IdToItem(IUnknown** out, DWORD id) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!properties_) return E_FAIL;
  IFPropertyDesc* property = nullptr;
  HRESULT hr = properties_->GetByNumber(&property, id);
  *out = property;
  return hr;
}

FFolderBase* PropertySubfolder::CreateFolder(const char* name, DWORD flags, FFolderBase* parent) {
  // Subfolders work on the same property list as their parent. Null is returned when memory runs
  // out.
  return new (std::nothrow) PropertySubfolder(name, flags, parent, properties_);
}

// These ids are positions, not property numbers, and shift when subfolders or members are added.
// With two subfolders and the members 7 and 3, property 3 is at position 1 and gets 10 + 2 + 1 =
// 13. "count" comes first and hides anything else of that name.
HRESULT PropertySubfolder::GetIdOfName(const char* name, DISPID* id) {
  if (!id || !name) return E_INVALIDARG;
  if (NamesEqual(name, "count")) {
    *id = 1;
    return S_OK;
  }
  for (std::size_t p = 0; p < subfolders_.size(); ++p)
    if (NamesEqual(subfolders_[p]->GetName(), name)) {
      *id = static_cast<DISPID>(10 + p);
      return S_OK;
    }
  if (properties_) {
    const INT index = properties_->FindByName(name);
    if (index >= 0) {
      auto it = std::find(memberIds_.begin(), memberIds_.end(), static_cast<DWORD>(index) + 1);
      if (it != memberIds_.end()) {
        *id = static_cast<DISPID>(10 + subfolders_.size() + static_cast<std::size_t>(it - memberIds_.begin()));
        return S_OK;
      }
    }
  }
  return E_FAIL;
}

HRESULT PropertyRootFolder::QueryInterface(REFIID iid, void** out) {
  // The counterpart of PropertyFolder's answer for IFFolder. After Detach there is no property
  // folder to ask, and the request goes to the base class.
  if (out && properties_ && IsEqualIID(iid, IID_IFPropertyFolder)) return properties_->QueryInterface(iid, out);
  return PropertySubfolder::QueryInterface(iid, out);
}

HRESULT PropertyRootFolder::EnumItems(DWORD, IFEnumItems** out) {
  if (!out) return E_POINTER;
  std::vector<com::ComPtr<IUnknown>> items;
  // The root lists the type's slots directly and ignores its own member list. Once detached it
  // gives an empty enumeration and still succeeds.
  if (properties_)
    for (INT i = 0; i < properties_->GetCount(); ++i) {
      IFPropertyDesc* property = properties_->GetAt(i);
      if (property && !(property->GetFlags() & OvPropFlags::Hidden)) items.emplace_back(property);
    }
  *out = ObjectEnum::Snapshot(std::move(items));
  return S_OK;
}

}  // namespace qm::objdb::engine
