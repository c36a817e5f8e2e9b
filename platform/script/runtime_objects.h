// The objects the script runtime makes itself (see createRuntimeObject in script_engine.h), one
// file each: the Dictionary (script_dictionary.cpp) and RegExp (script_regexp.cpp).
#pragma once

#include "platform/com/com.h"

namespace qm::script {

HRESULT createDictionary(IDispatch** out);
HRESULT createRegExp(IDispatch** out);

}  // namespace qm::script
