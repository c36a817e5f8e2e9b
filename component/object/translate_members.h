// The member table row of Translate; the browser object's member table appends it. The member itself is
// in translate_member.cpp.
#pragma once

#include <vector>

#include "component/object/browser_obj.h"

namespace qm::component::object {

void AppendTranslateMembers(std::vector<com::DispMember<CBrowserObj>>& rows);

}  // namespace qm::component::object
