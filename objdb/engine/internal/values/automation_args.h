// Small helpers of the built-in kinds' automation members: arguments read as text, booleans and
// integers (a string, a string by reference, or any variant converted), and boolean results. The one
// reader of an argument as text for the engine's automation members.
#pragma once

#include "platform/com/variant/variant.h"

#include <string>

namespace qm::objdb::engine {

// The argument as UTF-8 text: a string, read through its reference (VT_BYREF|VT_BSTR, or a VARIANT by
// reference), or any other VARIANT converted. Unpaired surrogates become U+FFFD, as in every UTF-16
// conversion of the platform. DISP_E_TYPEMISMATCH when the argument cannot be made text (E_OUTOFMEMORY
// when memory runs out).
[[nodiscard]] HRESULT ArgumentText(const VARIANT& argument, std::string* out);
// Whether the argument is a string (by value, by reference, or in a VARIANT by reference, as a
// script passes its variables): members that take only strings ask this before ArgumentText.
bool IsTextArgument(const VARIANT& argument);
[[nodiscard]] HRESULT ArgumentBool(const VARIANT& argument, bool* out);
[[nodiscard]] HRESULT ArgumentLong(const VARIANT& argument, LONG* out);
[[nodiscard]] HRESULT ArgumentShort(const VARIANT& argument, SHORT* out);
// VT_BOOL into `result` with S_OK; without a result, S_OK for true and S_FALSE for false.
[[nodiscard]] HRESULT BoolResult(bool value, VARIANT* result);

}  // namespace qm::objdb::engine
