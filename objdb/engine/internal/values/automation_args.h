// Small helpers of the engine's automation members: arguments read as text, booleans and numbers,
// and boolean results. The one reader of an argument as text and the one reader of an argument as a
// number for the engine's automation members; which forms of number a member takes is data, a column
// of its member table.
#pragma once

#include "platform/com/variant/variant.h"

#include <cstdint>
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

// The forms in which a member takes a number argument, as bits.
using NumberForms = std::uint16_t;
namespace number_form {
inline constexpr NumberForms kI2 = 1u << 0;    // VT_I2
inline constexpr NumberForms kI4 = 1u << 1;    // VT_I4
inline constexpr NumberForms kInt = 1u << 2;   // VT_INT
inline constexpr NumberForms kBool = 1u << 3;  // VT_BOOL: -1 or 0
inline constexpr NumberForms kReal = 1u << 4;  // VT_R4 and VT_R8, truncated toward zero
// VT_BSTR read as a decimal number: leading blanks and a sign, digits up to the first other
// character; a text without digits reads as 0.
inline constexpr NumberForms kDecimalText = 1u << 5;
// Any type with one of the bits 0xB in its VARTYPE: the first 16 bits of its value, sign-extended.
inline constexpr NumberForms kFirst16Bits = 1u << 6;
inline constexpr NumberForms kByRef = 1u << 7;       // each type taken also by reference (VT_BYREF)
inline constexpr NumberForms kVariantRef = 1u << 8;  // a VARIANT by reference (a script's variable) followed
inline constexpr NumberForms kLow16 = 1u << 9;       // only the low 16 bits count (0 .. 65535)
// Whatever VariantChangeType makes a VT_I4 (VT_R8 rounded, numeric text, VT_EMPTY as 0) or a VT_I2 of;
// a failing conversion gives its own HRESULT.
inline constexpr NumberForms kConvertI4 = 1u << 10;
inline constexpr NumberForms kConvertI2 = 1u << 11;

// The sets the members use.
// Array indices and counts: integers by value, by reference, or in a script's variable.
inline constexpr NumberForms kInteger = kI2 | kI4 | kByRef | kVariantRef;
// Array free flags: the same or a Boolean.
inline constexpr NumberForms kIntegerOrBool = kInteger | kBool;
// Root members: an integer or Boolean, of which the low 16 bits count.
inline constexpr NumberForms kLow16Integer = kIntegerOrBool | kLow16;
// Instance system members: every number type, decimal text included.
inline constexpr NumberForms kAnyNumber = kIntegerOrBool | kInt | kReal | kDecimalText;
// The reset flag of IsAdvisePending.
inline constexpr NumberForms kFirst16BitsOfValue = kFirst16Bits | kVariantRef;
// Record set members: converted as VariantChangeType converts.
inline constexpr NumberForms kConvertedLong = kConvertI4 | kVariantRef;
inline constexpr NumberForms kConvertedShort = kConvertI2 | kVariantRef;
}  // namespace number_form

// The forms of a member's number arguments: `number` for its counts, indices, cookies, masks and
// modes, `flag` for an argument read as a truth value. A column of the member tables.
struct ArgumentForms {
  NumberForms number;
  NumberForms flag;
};
inline constexpr ArgumentForms kNoNumbers{0, 0};

// The argument as a number in one of `forms`: S_OK with the number; DISP_E_TYPEMISMATCH for a type
// the forms do not take (or a null reference); for a conversion, the conversion's failure.
[[nodiscard]] HRESULT ArgumentNumber(const VARIANT& argument, NumberForms forms, LONG* out);
// VT_BOOL into `result` with S_OK; without a result, S_OK for true and S_FALSE for false.
[[nodiscard]] HRESULT BoolResult(bool value, VARIANT* result);

}  // namespace qm::objdb::engine
