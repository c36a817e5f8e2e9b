// DerivedTypeList: the types derived from a type, kept by the type so that properties added to,
// removed from or renamed in it reach every derived type's folder.
#pragma once

#include "objdb/interfaces.h"

#include <vector>

namespace qm::objdb::engine {

struct PropertyNotifyInfo;

class DerivedTypeList {
 public:
  explicit DerivedTypeList(IFType* owner) : owner_(owner) {}
  ~DerivedTypeList() { ReleaseAll(); }
  DerivedTypeList(const DerivedTypeList&) = delete;
  DerivedTypeList& operator=(const DerivedTypeList&) = delete;

  // Null: S_OK, nothing done; already listed: E_INVALIDARG.
  HRESULT AddDependentType(IFTypeDescRecord* record);
  // Null: S_OK; not listed: E_INVALIDARG.
  HRESULT RemoveDependentType(IFTypeDescRecord* record);
  // Each member's folder inherits the property; the first failure is returned.
  [[nodiscard]] HRESULT PropagateAddedProperty(OvStack* stack, IFPropertyDesc* property, OvValue value);
  // Each member's folder drops the link standing for the property; the last result.
  [[nodiscard]] HRESULT PropagateRemovedProperty(IFPropertyDesc* property);
  HRESULT ReleaseAll();
  // A property of the owner was renamed: each member's folder announces it (and forgets its name
  // index, since its links answer the new name), and so on down the derived types.
  HRESULT NameChanged(const PropertyNotifyInfo& info);

  const std::vector<IFTypeDescRecord*>& Members() const { return members_; }

 private:
  [[maybe_unused]] IFType* owner_;          // the type whose list this is; not referenced
  std::vector<IFTypeDescRecord*> members_;  // one reference each
};

}  // namespace qm::objdb::engine
