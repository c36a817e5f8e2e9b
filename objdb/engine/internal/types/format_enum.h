// The one-format enumerator that every EnumFormatEtc of the engine hands out: a copy of the formats
// it was made with and a position.
#pragma once

#include "platform/com/runtime/persist.h"
#include "platform/com/core/unknown.h"

#include <vector>

namespace qm::objdb::engine {

class CEnumFormatEtc final : public com::ComObject<CEnumFormatEtc, IEnumFORMATETC> {
 public:
  // Copies `count` records (their target-device pointers are shared, not copied).
  CEnumFormatEtc(ULONG count, const FORMATETC* formats);

  // S_FALSE when it holds nothing, for a null array, and at the end; E_POINTER without a place for
  // the fetched count unless one record is asked for. Otherwise S_OK, even when fewer came.
  HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) override;
  // S_FALSE, the position unchanged, when the skip would reach or pass the end.
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  // A new enumerator over a copy of the records at the same position.
  HRESULT Clone(IEnumFORMATETC** out) override;

 private:
  ULONG position_ = 0;
  std::vector<FORMATETC> formats_;
};

// A new enumerator with one reference in `*out`; E_OUTOFMEMORY when it cannot be made.
[[nodiscard]] HRESULT CreateFormatEnumerator(ULONG count, const FORMATETC* formats, IEnumFORMATETC** out);

}  // namespace qm::objdb::engine
