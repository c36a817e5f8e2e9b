// The Edit Parameter dialog's model.
#include "objdb/views/models/param_dialog_model.h"

#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/views/models/engine_access.h"

namespace qm::objdb::views {

std::optional<std::vector<com::ComPtr<IFPropertyDesc>>> IndirectCandidates(OvStack* path, IFPropertyDesc* parameter,
                                                                           IFPropertyDesc* owner) {
  if (!parameter || !owner) return std::nullopt;
  IFType* ownerType = owner->GetOwner();
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(ownerType);
  if (!folder) return std::nullopt;
  std::vector<com::ComPtr<IFPropertyDesc>> candidates;
  IFType* parameterType = parameter->GetType();
  DWORD ownerId = 0;
  ownerType->DescToId(2, &ownerId, owner, 0);
  for (com::ComPtr<IFPropertyDesc>& member : PropertiesOf(folder.Get())) {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(member->GetTypeRef(path, &record)) || !record) continue;
    // Methods are never passed as parameters.
    if (record->GetFlags() & OvTypeFlags::Function) continue;
    IFType* memberType = record->GetType();
    DWORD memberId = 0;
    ownerType->DescToId(2, &memberId, member.Get(), 0);
    if (member.Get() != owner && memberType == parameterType && memberId < ownerId)
      candidates.push_back(std::move(member));
  }
  return candidates;
}

}  // namespace qm::objdb::views
