// GUIDs: the 128-bit identifiers of interfaces (IID) and classes (CLSID), their registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and comparison. Interface ids of our own interfaces live
// with the interfaces; this file holds only the type and the null id.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/com/core/hresult.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) {
  return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return IsEqualGUID(a, b);
}
constexpr bool operator==(REFGUID a, REFGUID b) {
  return IsEqualGUID(a, b);
}
constexpr bool operator<(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
  return false;
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

namespace qm::com {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case; the braces may be
// left off). Usable at compile time: `constexpr GUID g = *ParseGuid("{...}")`.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint64_t parts[5] = {0, 0, 0, 0, 0};
  constexpr int widths[5] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (int p = 0; p < 5; ++p) {
    if (p > 0) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    for (int i = 0; i < widths[p]; ++i, ++pos) {
      int d = hex(text[pos]);
      if (d < 0) return std::nullopt;
      parts[p] = (parts[p] << 4) | static_cast<unsigned>(d);
    }
  }
  GUID g{static_cast<DWORD>(parts[0]), static_cast<WORD>(parts[1]), static_cast<WORD>(parts[2]), {}};
  g.Data4[0] = static_cast<BYTE>(parts[3] >> 8);
  g.Data4[1] = static_cast<BYTE>(parts[3]);
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(parts[4] >> (8 * (5 - i)));
  return g;
}

// A GUID from a literal known to be well formed; a malformed literal fails to compile when used
// in a constant expression.
consteval GUID MakeGuid(std::string_view text) {
  auto g = ParseGuid(text);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// "{473B24EE-2658-11D3-B026-9E8D4D000000}": upper-case hex in braces, the registry form.
std::string GuidToString(REFGUID guid);
std::u16string GuidToU16String(REFGUID guid);

}  // namespace qm::com
// A new random (version 4) GUID; S_OK.
[[nodiscard]] HRESULT CoCreateGuid(GUID* out);

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t h =
        g.Data1 | (static_cast<std::uint64_t>(g.Data2) << 32) | (static_cast<std::uint64_t>(g.Data3) << 48);
    for (BYTE b : g.Data4) h = (h ^ b) * 0x100000001B3ull;
    return static_cast<std::size_t>(h);
  }
};
