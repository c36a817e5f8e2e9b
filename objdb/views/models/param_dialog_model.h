// The Edit Parameter dialog's model: the earlier properties that may be passed to a parameter as an
// indirect reference. The dialog lies in objdb/views/windows/param_dialog.h.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "platform/com/core/unknown.h"

#include <optional>
#include <vector>

namespace qm::objdb::views {

// The properties that may be passed to `parameter` of `owner`: members of the owner's declaring type
// that come before the owner, are not the owner, are not methods, and whose type is the parameter's
// type; in folder order. Nothing when the owner's type has no property folder.
std::optional<std::vector<com::ComPtr<IFPropertyDesc>>> IndirectCandidates(OvStack* path, IFPropertyDesc* parameter,
                                                                           IFPropertyDesc* owner);

}  // namespace qm::objdb::views
