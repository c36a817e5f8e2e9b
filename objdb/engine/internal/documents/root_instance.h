// RootInstance: the automation object of a document. Its own members (close, save, Initialize,
// InitializeFrom, AttachLibrary, RevokeFromROT) come first; every other name is an instance member
// of the root's value.
#pragma once

#include "objdb/engine/internal/values/instance.h"

namespace qm::objdb::engine {

class FRootObjectType;

enum RootDispId : DISPID {
  kDispRootClose = 0x5FFF,
  kDispRootSave = 0x5FFE,
  kDispRootInitialize = 0x5FFD,
  kDispRootInitializeFrom = 0x5FFC,
  kDispRootAttachLibrary = 0x5FFB,
  kDispRootRevokeFromROT = 0x5FFA,
};

// The DISPID of a root member name (compared without regard to case), or DISPID_UNKNOWN.
DISPID RootDispIdOf(const char* name);

// Whether `id` is one of the root members' DISPIDs.
bool IsRootMember(DISPID id);

// The root members' calls, shared by the root instance and by the root's own IDispatch while the
// document has no root instance yet.
[[nodiscard]] HRESULT InvokeRootMember(FRootObjectType* root, DISPID id, DISPPARAMS* params, VARIANT* result);

class RootInstance final : public FInstance {
 public:
  RootInstance(FRootObjectType* root, OvValue value);

  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

 private:
  ~RootInstance() override = default;
  FRootObjectType* root_;  // not referenced beyond the instance's own type reference
};

}  // namespace qm::objdb::engine
