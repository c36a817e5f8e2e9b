// IEnumVARIANT, the enumerator behind For Each and _NewEnum, and a ready implementation over a
// snapshot of values. Clones share the snapshot and have their own position.
#pragma once

#include "platform/com/core/unknown.h"
#include "platform/com/variant/variant.h"

#include <vector>

inline constexpr IID IID_IEnumVARIANT = qm::com::MakeGuid("{00020404-0000-0000-C000-000000000046}");

struct IEnumVARIANT : IUnknown {
  // Copies up to celt values into rgVar; S_FALSE when fewer than celt were left.
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  // S_FALSE when fewer than celt were left to skip.
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

 protected:
  ~IEnumVARIANT() = default;
};
QM_INTERFACE_IID(IEnumVARIANT, IID_IEnumVARIANT);

namespace qm::com {

// An enumerator over copies of `values` (deep-copied here). `owner`, when given, is held for the
// enumerator's lifetime (the collection object the values came from).
[[nodiscard]] HRESULT CreateEnumVariant(const std::vector<VARIANT>& values, IUnknown* owner, IEnumVARIANT** out);
// The same, taking over values already owned (each left VT_EMPTY in the vector).
[[nodiscard]] HRESULT CreateEnumVariantFrom(std::vector<Variant> values, IUnknown* owner, IEnumVARIANT** out);

}  // namespace qm::com
