// The Automation operators on VARIANTs: arithmetic, concatenation, comparison, logic and the
// rounding functions, with their Empty and Null rules, type promotion and overflow. Script
// engines use these for their operators; conversions come from VariantChangeType (variant.h).
//
// Failures: DISP_E_TYPEMISMATCH (an operand that is no number, or an object without a value),
// DISP_E_OVERFLOW (a result past the widest type the operation may give), DISP_E_DIVBYZERO,
// E_INVALIDARG (a negative number to a fractional power). The result is untouched on failure.
// The platform's own names only: global, as the platform's headers have them.
#pragma once

#include "platform/com/variant/variant.h"

// VarCmp answers one of these.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;
// VarCmp's flag for text compared without regard to case.
constexpr ULONG NORM_IGNORECASE = 0x00000001;

// Integer results that overflow their type move to the next wider one (Byte to Integer to Long to
// Double); Double results past its range are DISP_E_OVERFLOW. Null in gives Null out.
[[nodiscard]] HRESULT VarAdd(const VARIANT* left, const VARIANT* right, VARIANT* result);  // two texts concatenate
[[nodiscard]] HRESULT VarSub(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarMul(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarDiv(const VARIANT* left, const VARIANT* right, VARIANT* result);   // Double unless Single
[[nodiscard]] HRESULT VarIdiv(const VARIANT* left, const VARIANT* right, VARIANT* result);  // operands rounded first
[[nodiscard]] HRESULT VarMod(const VARIANT* left, const VARIANT* right, VARIANT* result);   // sign of the dividend
[[nodiscard]] HRESULT VarPow(const VARIANT* left, const VARIANT* right, VARIANT* result);   // always Double
// Both sides as text; Null only when both are Null.
[[nodiscard]] HRESULT VarCat(const VARIANT* left, const VARIANT* right, VARIANT* result);
// VARCMP_LT, VARCMP_EQ, VARCMP_GT or VARCMP_NULL (either side Null); a failure HRESULT otherwise.
// A number is less than any text; Empty is 0 beside a number and "" beside a text.
[[nodiscard]] HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags);

// Bitwise on integers, logical on Booleans (both Boolean gives Boolean), with the three-valued Null
// rules of the language (False And Null is False, True Or Null is True, ...).
[[nodiscard]] HRESULT VarAnd(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarOr(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarXor(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarEqv(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarImp(const VARIANT* left, const VARIANT* right, VARIANT* result);
[[nodiscard]] HRESULT VarNot(const VARIANT* in, VARIANT* result);

[[nodiscard]] HRESULT VarNeg(const VARIANT* in, VARIANT* result);
[[nodiscard]] HRESULT VarAbs(const VARIANT* in, VARIANT* result);
[[nodiscard]] HRESULT VarFix(const VARIANT* in, VARIANT* result);  // toward zero, type kept
[[nodiscard]] HRESULT VarInt(const VARIANT* in, VARIANT* result);  // toward minus infinity, type kept
// Rounds to `decimals` places, halves to the even neighbour (banker's rounding).
[[nodiscard]] HRESULT VarRound(const VARIANT* in, int decimals, VARIANT* result);
