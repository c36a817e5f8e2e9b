// Small helpers of the built-in kinds' automation members: arguments read as text, booleans and
// integers (a string, a string by reference, or any variant converted), and boolean results.
#pragma once

#include "platform/com/variant.h"

#include <string>

namespace qm::objdb::engine {

// The argument as text; the conversion's error when it cannot be one.
HRESULT ArgumentText(const VARIANT& argument, std::string* out);
HRESULT ArgumentBool(const VARIANT& argument, bool* out);
HRESULT ArgumentLong(const VARIANT& argument, LONG* out);
HRESULT ArgumentShort(const VARIANT& argument, SHORT* out);
// VT_BOOL into `result` with S_OK; without a result, S_OK for true and S_FALSE for false.
HRESULT BoolResult(bool value, VARIANT* result);

}  // namespace qm::objdb::engine
