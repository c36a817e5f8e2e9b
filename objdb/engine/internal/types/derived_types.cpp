// DerivedTypeList (see derived_types.h).
#include "objdb/engine/internal/types/derived_types.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"

#include <algorithm>

namespace qm::objdb::engine {

namespace {

// Null for a null record, for a type AsTypeBase gives null for, and for a type without a folder;
// the propagating methods pass over such members.
PropertyFolder* FolderOf(IFTypeDescRecord* record) {
  FTypeBase* type = record ? AsTypeBase(record->GetType()) : nullptr;
  return type ? type->Folder() : nullptr;
}

}  // namespace

HRESULT DerivedTypeList::AddDependentType(IFTypeDescRecord* record) {
  if (!record) return S_OK;
  // Compared by record pointer, not by the type the record describes.
  if (std::find(members_.begin(), members_.end(), record) != members_.end()) return E_INVALIDARG;
  record->AddRef();
  members_.push_back(record);
  return S_OK;
}

HRESULT DerivedTypeList::RemoveDependentType(IFTypeDescRecord* record) {
  if (!record) return S_OK;
  auto it = std::find(members_.begin(), members_.end(), record);
  if (it == members_.end()) return E_INVALIDARG;
  // The entry goes before the reference, so the list never holds a record it has already released.
  members_.erase(it);
  record->Release();
  return S_OK;
}

HRESULT DerivedTypeList::PropagateAddedProperty(OvStack* stack, IFPropertyDesc* property, OvValue value) {
  // A copy: a folder that inherits may derive nothing new, but a failing member must not shift
  // the walk.
  const std::vector<IFTypeDescRecord*> members = members_;
  for (IFTypeDescRecord* record : members)
    if (PropertyFolder* folder = FolderOf(record)) {
      HRESULT hr = folder->AddInheritedProperty(stack, property, value);
      // Members earlier in the list keep what they inherited; later ones are not visited.
      if (FAILED(hr)) return hr;
    }
  return S_OK;
}

HRESULT DerivedTypeList::PropagateRemovedProperty(IFPropertyDesc* property) {
  HRESULT hr = S_OK;
  const std::vector<IFTypeDescRecord*> members = members_;
  // A failure does not stop the walk, and each folder's result replaces the one before: E_FAIL
  // followed by S_OK answers S_OK.
  for (IFTypeDescRecord* record : members)
    if (PropertyFolder* folder = FolderOf(record)) hr = folder->RemoveInheritedProperty(property);
  return hr;
}

// Also run by the destructor; after an explicit call the list is empty and the second run does
// nothing.
HRESULT DerivedTypeList::ReleaseAll() {
  for (IFTypeDescRecord* record : members_) record->Release();
  members_.clear();
  return S_OK;
}

HRESULT DerivedTypeList::NameChanged(const PropertyNotifyInfo& info) {
  for (IFTypeDescRecord* record : members_) {
    FTypeBase* type = AsTypeBase(record->GetType());
    PropertyFolder* folder = type ? type->Folder() : nullptr;
    if (!folder) continue;
    // Dropped before the announcement, so a sink that looks a name up during its call does not
    // meet the old index.
    folder->DropSortedIndex();
    // Notify hands sinks a writable pointer; a fresh copy per member keeps a sink's changes from
    // reaching the next folder.
    PropertyNotifyInfo copy = info;
    // With value handle 0 only direct sinks are called; a matching dispatch sink that is disabled
    // is just marked pending.
    if (FAdviseHolder* holder = folder->AdviseHolder())
      holder->Notify(kNotifyPropertyRenamed, 1, 0, &copy, sizeof copy);
    if (DerivedTypeList* further = type->Dependents()) further->NameChanged(info);
  }
  return S_OK;
}

}  // namespace qm::objdb::engine
