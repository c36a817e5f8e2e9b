// For tests: calling a member of an automation object by its name, as a script does.
#pragma once

#include "platform/com/dispatch/dispatch_call.h"

#include <string_view>
#include <vector>

namespace qm::testing {

// Looks `name` up with GetIDsOfNames and invokes it with `args` in natural (first-to-last) order; a
// property put passes its last argument as the named DISPID_PROPERTYPUT (InvokeByName). `result` and
// `excepInfo` may be null.
HRESULT CallByName(IDispatch* on, std::string_view name, WORD flags, const std::vector<com::Variant>& args = {},
                   VARIANT* result = nullptr, EXCEPINFO* excepInfo = nullptr);

}  // namespace qm::testing
