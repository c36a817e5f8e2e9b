// Fuzzes the text conversions that take outside input: UTF-8 <-> UTF-16, text to numbers, booleans
// and dates, and numbers back to text. Every number that text converts to turns into text that
// reads back as the same number.
#include "platform/com/com.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
bool SameBits(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_R4:
      return a.fltVal == b.fltVal || (a.fltVal != a.fltVal && b.fltVal != b.fltVal);
    case VT_R8:
      return a.dblVal == b.dblVal || (a.dblVal != a.dblVal && b.dblVal != b.dblVal);
    case VT_I1:
    case VT_UI1:
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_ERROR:
      return a.lVal == b.lVal;
    case VT_DECIMAL: {  // the same value: 1.50 reads back as 1.5
      qm::com::Variant x, y;
      return SUCCEEDED(VariantChangeType(x.Get(), &a, 0, VT_BSTR)) &&
             SUCCEEDED(VariantChangeType(y.Get(), &b, 0, VT_BSTR)) &&
             qm::com::BstrView(x->bstrVal) == qm::com::BstrView(y->bstrVal);
    }
    default:
      return a.llVal == b.llVal;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string utf8(reinterpret_cast<const char*>(data), size);
  std::u16string wide = qm::com::Utf8ToUtf16(utf8);
  std::string back = qm::com::Utf16ToUtf8(wide);
  // Whatever came in, the text that comes back is valid and converts back unchanged.
  if (qm::com::Utf8ToUtf16(back) != wide) std::abort();

  static constexpr VARTYPE kTargets[] = {
      VT_I1, VT_UI1, VT_I2, VT_UI2,  VT_I4,   VT_UI4,   VT_I8,      VT_UI8,
      VT_R4, VT_R8,  VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL, VT_ARRAY | VT_UI1};
  qm::com::Variant text(std::u16string_view{wide});
  qm::com::Variant raw = qm::com::Variant::Adopt(nullptr);
  raw->vt = VT_BSTR;
  raw->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(data), static_cast<UINT>(size));
  for (VARTYPE vt : kTargets) {
    for (const qm::com::Variant* source : {&text, &raw}) {
      qm::com::Variant out;
      if (SUCCEEDED(VariantChangeType(out.Get(), source->Get(), 0, vt))) {
        qm::com::Variant again;
        HRESULT hr = VariantChangeType(again.Get(), out.Get(), 0, VT_BSTR);
        if (vt == VT_ERROR || (vt & VT_ARRAY)) continue;
        if (FAILED(hr)) std::abort();  // every value a text gave has a text
        qm::com::Variant roundTrip;
        if (FAILED(VariantChangeType(roundTrip.Get(), again.Get(), 0, vt))) std::abort();
        // Date text keeps whole seconds; the other types come back bit for bit.
        if (vt == VT_DATE ? std::fabs(roundTrip->date - out->date) > 0.6 / 86400
                          : !SameBits(*roundTrip.Get(), *out.Get()))
          std::abort();
      }
    }
  }
  if (auto date = qm::com::ParseOleDate(utf8)) qm::com::FormatOleDate(*date);
  return 0;
}
