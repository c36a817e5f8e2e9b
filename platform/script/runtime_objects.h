// The objects the script runtime makes itself (see createRuntimeObject in script_engine.h), one
// file each: the Dictionary (script_dictionary.cpp).
#pragma once

#include "platform/com/com.h"

namespace qm::script {

HRESULT createDictionary(IDispatch** out);

}  // namespace qm::script
