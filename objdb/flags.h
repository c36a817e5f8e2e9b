// The flag words of the object database: property flags (OvPropFlags), type flags (OvTypeFlags)
// and value flags (OvValueFlags). Their keywords in .dtx text are defined once, in
// objdb/helpers/flag_keywords.cpp; here are only the bit values the libraries test.
#pragma once

#include "platform/base/wintypes.h"

namespace qm::objdb {

struct OvPropFlags {
  static constexpr DWORD TypeProperty = 0x10;
  static constexpr DWORD LocalStatic = 0x20;
  static constexpr DWORD MethodMember = 0x200;  // named by no keyword
  static constexpr DWORD Array = 0x400;
  static constexpr DWORD PPP = 0x800;
  static constexpr DWORD Parent = 0x1000;
  static constexpr DWORD NotifyParent = 0x4000;
  static constexpr DWORD Public = 0x10000;
  static constexpr DWORD Protected = 0x20000;
  static constexpr DWORD Hidden = 0x40000;
  static constexpr DWORD Internal = 0x80000;
  static constexpr DWORD Locked = 0x100000;
  static constexpr DWORD Inline = 0x200000;
  static constexpr DWORD System = 0x400000;
  static constexpr DWORD Parameter = 0x800000;
  static constexpr DWORD Indirect = 0x1000000;
  static constexpr DWORD Unique = 0x2000000;
  static constexpr DWORD NotifyOnSet = 0x4000000;
  static constexpr DWORD Pointer = 0x8000000;
  static constexpr DWORD Flagged = 0x10000000;
  static constexpr DWORD Static = 0x20000000;
  static constexpr DWORD Virtual = 0x40000000;
  static constexpr DWORD Deleted = 0x80000000;
};

struct OvTypeFlags {
  static constexpr DWORD Unitialized = 0x1;
  static constexpr DWORD Container = 0x2;  // carried by array and interface-pointer kinds
  static constexpr DWORD OLE = 0x4;
  static constexpr DWORD Simple = 0x8;  // Integer, Float, Double
  static constexpr DWORD Object = 0x80;
  static constexpr DWORD Function = 0x200;
  static constexpr DWORD Array = 0x400;
  static constexpr DWORD PPP = 0x800;
  static constexpr DWORD ReadOnly = 0x2000;
  static constexpr DWORD Parameter = 0x8000;
  static constexpr DWORD Public = 0x10000;
  static constexpr DWORD Protected = 0x20000;
  static constexpr DWORD Hidden = 0x40000;
  static constexpr DWORD Locked = 0x100000;
  static constexpr DWORD Inline = 0x200000;
  static constexpr DWORD System = 0x400000;
  static constexpr DWORD Static = 0x20000000;
  static constexpr DWORD Virtual = 0x40000000;
  static constexpr DWORD Deleted = 0x80000000;
};

struct OvValueFlags {
  static constexpr BYTE Read = 0x01;
  static constexpr BYTE Write = 0x02;
  static constexpr BYTE Local = 0x08;
  static constexpr BYTE Default = 0x10;
};

}  // namespace qm::objdb
