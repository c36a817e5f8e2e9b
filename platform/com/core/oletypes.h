// The scalar types of OLE Automation: wide text, locale and member ids, variant tags and values.
// Behaviour lives in bstr.h, variant/variant.h and variant/dispatch.h; this file only names the types.
// The platform's own names only: global, as the platform's headers have them.
#pragma once

#include "platform/base/wintypes.h"

#include <cstddef>

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// Length-prefixed UTF-16 text: the 4-byte byte length sits just before the pointer, the text is
// zero-terminated, and a null BSTR reads as the empty text.
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DATE = double;  // days since 1899-12-30 00:00, the fraction is the time of day
using FLOAT = float;
using DOUBLE = double;
using SIZE_T = std::size_t;
using PVOID = void*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_INVARIANT = 0x007F;

// Currency: a 64-bit integer scaled by 10 000.
struct CY {
  LONGLONG int64;
};
using CURRENCY = CY;

// 96-bit decimal: value = (sign & 0x80 ? -1 : 1) * (Hi32 * 2^64 + Lo64) / 10^scale, scale 0 to 28.
struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};
