// The member table row of GetExtPropertiesEx; the browser object's member table appends it. The handler
// is in browser_obj_clienttest.cpp.
#pragma once

#include <vector>

#include "component/object/browser_obj.h"

namespace qm::component::object {

void AppendClientTestMembers(std::vector<com::DispMember<CBrowserObj>>& rows);

}  // namespace qm::component::object
