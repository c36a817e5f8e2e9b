// The objects the script runtime makes itself (see createRuntimeObject in script_engine.h), one
// file each: the Dictionary (script_dictionary.cpp) and RegExp (script_regexp.cpp).
#pragma once

#include <functional>
#include <string_view>

#include "platform/com/com.h"

namespace qm::script {

HRESULT createDictionary(IDispatch** out);
// What CreateObject (VBScript) and ActiveXObject (JScript) make: the runtime's own objects
// (createRuntimeObject), else the host's factory's when it has one, else the COM registry's.
HRESULT createScriptObject(std::string_view progId,
                           const std::function<HRESULT(std::string_view progId, IDispatch** out)>& factory,
                           IDispatch** out);
HRESULT createRegExp(IDispatch** out);

}  // namespace qm::script
