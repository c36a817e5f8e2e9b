// The member table rows of the statistics hit, the page-load-time script and the extended-property
// selection (LogData, PltHead, SetExtProperties, IsExtProperty). The browser object's member table
// appends them; their handlers are in browser_obj_beacon.cpp.
#pragma once

#include <vector>

#include "component/object/browser_obj.h"

namespace qm::component::object {

void AppendBeaconMembers(std::vector<com::DispMember<CBrowserObj>>& rows);

}  // namespace qm::component::object
