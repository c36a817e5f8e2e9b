// The engine's format enumerator.
#include "objdb/engine/internal/types/format_enum.h"

#include <algorithm>
#include <new>

namespace qm::objdb::engine {

// Null formats or a count of 0 make an empty enumerator, whose `Next` answers S_FALSE at once.
CEnumFormatEtc::CEnumFormatEtc(ULONG count, const FORMATETC* formats) {
  if (formats && count) formats_.assign(formats, formats + count);
}

HRESULT CEnumFormatEtc::Next(ULONG count, FORMATETC* out, ULONG* fetched) {
  if (formats_.empty() || !out || position_ >= formats_.size()) {
    if (fetched) *fetched = 0;
    return S_FALSE;
  }
  // Without `fetched` a caller could not learn how many it got, so it may be null only when
  // exactly one is asked for.
  if (!fetched && count != 1) return E_POINTER;
  // Limits the copy to what is left: with 5 formats, position 3 and a count of 4, two are copied
  // and the position becomes 5.
  const ULONG copied = std::min<ULONG>(count, static_cast<ULONG>(formats_.size()) - position_);
  std::copy_n(formats_.begin() + position_, copied, out);
  position_ += copied;
  if (fetched) *fetched = copied;
  return S_OK;
}

HRESULT CEnumFormatEtc::Skip(ULONG count) {
  // Compared in 64 bits so that a huge count cannot wrap around.
  if (static_cast<ULONGLONG>(position_) + count >= formats_.size()) return S_FALSE;
  position_ += count;
  return S_OK;
}

HRESULT CEnumFormatEtc::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CEnumFormatEtc::Clone(IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  com::ComPtr<CEnumFormatEtc> clone;
  // The vector's allocation can throw, and an exception must not cross a COM interface, so it
  // becomes an error code.
  try {
    clone = com::MakeComObject<CEnumFormatEtc>(static_cast<ULONG>(formats_.size()), formats_.data());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!clone) return E_OUTOFMEMORY;
  // The constructor starts at the first format; this lets the clone go on from where the original
  // stands.
  clone->position_ = position_;
  *out = clone.Detach();
  return S_OK;
}

HRESULT CreateFormatEnumerator(ULONG count, const FORMATETC* formats, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  com::ComPtr<CEnumFormatEtc> made;
  try {
    made = com::MakeComObject<CEnumFormatEtc>(count, formats);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!made) return E_OUTOFMEMORY;
  *out = made.Detach();
  return S_OK;
}

}  // namespace qm::objdb::engine
