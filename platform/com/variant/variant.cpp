// VARIANT lifetime: init, clear, copy and copy-through-reference, and the Variant owner class.
// Conversions between types are in variant_convert.cpp.
#include "platform/com/variant/variant.h"

#include "platform/com/core/bstr.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/safearray.h"

#include <cstring>

namespace {
// Tags a VARIANT may hold by value (besides VT_ARRAY combinations).
bool IsValueTag(VARTYPE vt) {
  // Compares the whole tag, so a tag with VT_ARRAY or VT_BYREF set is not a value tag.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// VT_VARIANT is allowed as an element type although it is no value tag, while VT_EMPTY and VT_NULL
// are value tags that no array can hold.
bool IsArrayElementTag(VARTYPE base) {
  return base != VT_EMPTY && base != VT_NULL && (IsValueTag(base) || base == VT_VARIANT);
}

// VariantClear and the copy functions ask this before they touch the union, because the tag
// decides which member is read and released.
bool IsKnownTag(VARTYPE vt) {
  VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_BYREF) {
    if (vt & VT_ARRAY) return IsArrayElementTag(base) && !(vt & ~(VT_BYREF | VT_ARRAY | VT_TYPEMASK));
    return (IsValueTag(base) && base != VT_EMPTY && base != VT_NULL) || base == VT_VARIANT;
  }
  if (vt & VT_ARRAY) return IsArrayElementTag(base) && !(vt & ~(VT_ARRAY | VT_TYPEMASK));
  // Tests the full tag rather than the masked base, so a by-value tag with stray flag bits is
  // refused. A plain VT_VARIANT is refused too, as it exists just by reference or as an array
  // element.
  return IsValueTag(vt);
}
}  // namespace

static_assert(VT_EMPTY == 0, "a VARIANT of zero bytes is VT_EMPTY");

void VariantInit(VARIANT* v) {
  if (!v) return;
  // Whatever the variant held is forgotten, not released, which makes this right for fresh memory
  // and a leak for a variant that owns something.
  std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // Most variants cleared hold nothing: emptied as below, without the tag's checks.
  if (v->vt == VT_EMPTY) {
    std::memset(v, 0, sizeof *v);
    return S_OK;
  }
  // With an unknown tag nothing can be released correctly, so the variant is left untouched.
  if (!IsKnownTag(v->vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant owns nothing: the pointer is dropped and the caller's data stays as it
  // is.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        // A locked array cannot be destroyed, and the variant then keeps it so that it can be
        // cleared later.
        if (FAILED(hr)) return hr;
      }
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_DISPATCH:
          if (v->pdispVal) v->pdispVal->Release();
          break;
        case VT_UNKNOWN:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  // Wiping the whole structure, not just the tag, leaves no stale pointer behind.
  std::memset(v, 0, sizeof *v);
  return S_OK;
}

namespace {
// Copies a by-value variant into a zeroed destination.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src) {
  // The bitwise copy already carries scalars, a DECIMAL and by-reference pointers. The cases below
  // just replace or add a reference to what the new variant must own.
  VARIANT tmp = *src;
  if (src->vt & VT_BYREF) {
    *dest = tmp;
    return S_OK;
  }
  if (src->vt & VT_ARRAY) {
    // Cleared first so that tmp never shares the source's array; a null array stays null under the
    // same tag.
    tmp.parray = nullptr;
    if (src->parray) {
      HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
      if (FAILED(hr)) return hr;
    }
  } else {
    switch (src->vt) {
      case VT_BSTR:
        if (src->bstrVal) {
          // The byte length preserves embedded nulls. A null BSTR is not allocated and stays a
          // null VT_BSTR.
          tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
          if (!tmp.bstrVal) return E_OUTOFMEMORY;
        }
        break;
      case VT_DISPATCH:
        // tmp already holds the same pointer, and this reference makes it an owner of its own.
        if (src->pdispVal) src->pdispVal->AddRef();
        break;
      case VT_UNKNOWN:
        if (src->punkVal) src->punkVal->AddRef();
        break;
      default:
        break;
    }
  }
  *dest = tmp;
  return S_OK;
}

// The by-value variant a VT_BYREF variant points at, built without taking ownership.
HRESULT Dereference(const VARIANT* src, VARIANT* view) {
  // The view shares strings, arrays and interface pointers with the original. Clearing it would
  // release what someone else owns, and it is valid just as long as the data referred to.
  VariantInit(view);
  VARTYPE base = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  if (base == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    if (inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;  // no double indirection
    // This goes one level deeper at most, since an inner reference to another VARIANT was refused
    // above.
    if (inner->vt & VT_BYREF) return Dereference(inner, view);
    *view = *inner;
    return S_OK;
  }
  view->vt = base;
  if (base & VT_ARRAY) {
    // The reference holds the address of the array pointer, so this picks up whichever array is
    // stored there now.
    view->parray = *src->pparray;
    return S_OK;
  }
  // VariantCopyInd and QmVariantBorrowValue both depend on this list, so a type newly allowed by
  // reference in IsKnownTag needs a case here as well.
  switch (base) {
    case VT_I1:
      view->cVal = *src->pcVal;
      break;
    case VT_UI1:
      view->bVal = *src->pbVal;
      break;
    case VT_I2:
      view->iVal = *src->piVal;
      break;
    case VT_UI2:
      view->uiVal = *src->puiVal;
      break;
    case VT_BOOL:
      view->boolVal = *src->pboolVal;
      break;
    case VT_I4:
      view->lVal = *src->plVal;
      break;
    case VT_UI4:
      view->ulVal = *src->pulVal;
      break;
    case VT_INT:
      view->intVal = *src->pintVal;
      break;
    case VT_UINT:
      view->uintVal = *src->puintVal;
      break;
    case VT_ERROR:
      view->scode = *src->pscode;
      break;
    case VT_I8:
      view->llVal = *src->pllVal;
      break;
    case VT_UI8:
      view->ullVal = *src->pullVal;
      break;
    case VT_R4:
      view->fltVal = *src->pfltVal;
      break;
    case VT_R8:
      view->dblVal = *src->pdblVal;
      break;
    case VT_DATE:
      view->date = *src->pdate;
      break;
    case VT_CY:
      view->cyVal = *src->pcyVal;
      break;
    case VT_BSTR:
      view->bstrVal = *src->pbstrVal;
      break;
    case VT_UNKNOWN:
      view->punkVal = *src->ppunkVal;
      break;
    case VT_DISPATCH:
      view->pdispVal = *src->ppdispVal;
      break;
    case VT_DECIMAL:
      // A DECIMAL covers the whole VARIANT including its tag, so the tag set above is overwritten
      // and VariantSetDecimal writes it again.
      qm::com::VariantSetDecimal(view, *src->pdecVal);
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}
}  // namespace

namespace qm::com {

// Shared with variant_convert.cpp: the value a possibly-by-reference variant stands for
// (borrowed, never to be cleared).
HRESULT QmVariantBorrowValue(const VARIANT* src, VARIANT* view) {
  // The by-value case shares pointers with the source too, so the same borrowing rule holds on
  // both paths.
  if (!(src->vt & VT_BYREF)) {
    *view = *src;
    return S_OK;
  }
  return Dereference(src, view);
}

}  // namespace qm::com

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsKnownTag(src->vt)) return DISP_E_BADVARTYPE;
  // Comes after the tag check, so copying a variant with a bad tag onto itself still reports the
  // error.
  if (dest == src) return S_OK;
  // The copy is finished before the destination is cleared. A failure leaves the destination
  // intact, and a source living inside the destination, such as an element of its array, is read
  // before it is freed.
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = CopyValue(&copy, src);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // Clearing the destination fails when it holds a locked array or an unknown tag; the finished
    // copy would then leak without this.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsKnownTag(src->vt)) return DISP_E_BADVARTYPE;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  VARIANT view;
  // The view is borrowed and so is never cleared, not even on the error paths below.
  HRESULT hr = Dereference(src, &view);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  // The view no longer has VT_BYREF, so CopyValue makes real copies of strings and arrays instead
  // of copying a pointer.
  hr = CopyValue(&copy, &view);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

namespace qm::com {

DECIMAL VariantGetDecimal(const VARIANT* v) {
  static_assert(sizeof(DECIMAL) == sizeof(VARIANT), "a DECIMAL overlays the whole VARIANT");
  DECIMAL d;
  std::memcpy(&d, v, sizeof d);
  // This field lies where the VARIANT keeps its tag, so it would otherwise carry VT_DECIMAL into
  // the number.
  d.wReserved = 0;
  return d;
}

void VariantSetDecimal(VARIANT* v, const DECIMAL& value) {
  // The order matters: the copy overwrites the tag, so the tag is set afterwards. An earlier value
  // in v is not released.
  std::memcpy(v, &value, sizeof value);
  v->vt = VT_DECIMAL;
}

// Flags come first and then the base type, as in "VT_BYREF|VT_I4". A base that is not in the table
// is written as its number after "VT_".
std::string VarTypeName(VARTYPE vt) {
  static constexpr struct {
    VARTYPE vt;
    const char* name;
  } kNames[] = {
      {VT_EMPTY, "VT_EMPTY"},     {VT_NULL, "VT_NULL"},
      {VT_I2, "VT_I2"},           {VT_I4, "VT_I4"},
      {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
      {VT_CY, "VT_CY"},           {VT_DATE, "VT_DATE"},
      {VT_BSTR, "VT_BSTR"},       {VT_DISPATCH, "VT_DISPATCH"},
      {VT_ERROR, "VT_ERROR"},     {VT_BOOL, "VT_BOOL"},
      {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"},
      {VT_DECIMAL, "VT_DECIMAL"}, {VT_I1, "VT_I1"},
      {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
      {VT_UI4, "VT_UI4"},         {VT_I8, "VT_I8"},
      {VT_UI8, "VT_UI8"},         {VT_INT, "VT_INT"},
      {VT_UINT, "VT_UINT"},       {VT_VOID, "VT_VOID"},
      {VT_HRESULT, "VT_HRESULT"}, {VT_RECORD, "VT_RECORD"},
  };
  std::string out;
  if (vt & VT_BYREF) out += "VT_BYREF|";
  if (vt & VT_ARRAY) out += "VT_ARRAY|";
  VARTYPE base = vt & VT_TYPEMASK;
  for (const auto& n : kNames)
    if (n.vt == base) return out + n.name;
  return out + "VT_" + std::to_string(base);
}

// ---- Variant ----

// The copies below have no result to give: a copy that fails (no memory) leaves the Variant empty.
Variant::Variant(const Variant& other) {
  // Needed because VariantCopy clears its destination, and the new member would otherwise hold
  // stray bytes.
  VariantInit(&v_);
  (void)VariantCopy(&v_, &other.v_);
}

Variant::Variant(const VARIANT& v) {
  VariantInit(&v_);
  (void)VariantCopy(&v_, &v);
}

Variant::Variant(bool value) noexcept {
  VariantInit(&v_);
  v_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, with all bits set, so the C++ value 1 must not be stored directly.
  v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(int value) noexcept {
  VariantInit(&v_);
  v_.vt = VT_I4;
  v_.lVal = value;
}

Variant::Variant(LONG value, VARTYPE vt) noexcept {
  VariantInit(&v_);
  switch (vt) {
    case VT_I2:
      // The narrow types keep just the low bits: 65537 stored as VT_I2 becomes 1.
      v_.iVal = static_cast<SHORT>(value);
      break;
    case VT_UI2:
      v_.uiVal = static_cast<USHORT>(value);
      break;
    case VT_I1:
      v_.cVal = static_cast<CHAR>(value);
      break;
    case VT_UI1:
      v_.bVal = static_cast<BYTE>(value);
      break;
    case VT_BOOL:
      v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_ERROR:
      v_.scode = value;
      break;
    case VT_UI4:
    case VT_UINT:
      v_.ulVal = static_cast<ULONG>(value);
      break;
    case VT_I4:
    case VT_INT:
      v_.lVal = value;
      break;
    default:
      // A tag that cannot hold an integer falls back to VT_I4 instead of failing, which is why the
      // tag is stored last.
      vt = VT_I4;
      v_.lVal = value;
      break;
  }
  v_.vt = vt;
}

Variant::Variant(double value) noexcept {
  VariantInit(&v_);
  v_.vt = VT_R8;
  v_.dblVal = value;
}

Variant::Variant(std::u16string_view text) {
  VariantInit(&v_);
  v_.bstrVal = SysAllocStringView(text);
  // The tag is set just when the allocation worked, so running out of memory leaves VT_EMPTY and
  // not a null string.
  if (v_.bstrVal) v_.vt = VT_BSTR;
}

Variant::Variant(const OLECHAR* text) : Variant(std::u16string_view(text ? text : u"")) {}

// The temporary UTF-16 string lives until the delegated constructor has returned, so the view into
// it is still valid while the text is copied.
Variant::Variant(const char* utf8) : Variant(std::u16string_view(Utf8ToUtf16(utf8 ? utf8 : ""))) {}

Variant::Variant(const std::string& utf8) : Variant(std::u16string_view(Utf8ToUtf16(utf8))) {}

Variant Variant::FromUtf8(std::string_view text) {
  // Through the BSTR's own conversion, which widens ASCII straight into the string.
  Variant r;
  r.v_.bstrVal = SysAllocStringUtf8(text);
  if (r.v_.bstrVal) r.v_.vt = VT_BSTR;
  return r;
}

Variant Variant::I8(LONGLONG value) noexcept {
  Variant r;
  r.v_.vt = VT_I8;
  r.v_.llVal = value;
  return r;
}

Variant Variant::Date(DATE value) noexcept {
  Variant r;
  r.v_.vt = VT_DATE;
  r.v_.date = value;
  return r;
}

Variant Variant::Null() noexcept {
  Variant r;
  r.v_.vt = VT_NULL;
  return r;
}

Variant Variant::Missing() noexcept {
  // An error variant with this code is how Automation marks an optional argument that was left
  // out.
  return Error(DISP_E_PARAMNOTFOUND);
}

Variant Variant::Error(SCODE code) noexcept {
  Variant r;
  r.v_.vt = VT_ERROR;
  r.v_.scode = code;
  return r;
}

Variant Variant::Dispatch(IDispatch* value) noexcept {
  Variant r;
  r.v_.vt = VT_DISPATCH;
  r.v_.pdispVal = value;
  // The Variant takes a reference of its own and the caller keeps the one it had. Null is allowed
  // and gives a VT_DISPATCH with no object.
  if (value) value->AddRef();
  return r;
}

Variant Variant::Unknown(IUnknown* value) noexcept {
  Variant r;
  r.v_.vt = VT_UNKNOWN;
  r.v_.punkVal = value;
  if (value) value->AddRef();
  return r;
}

Variant Variant::ArrayOf(SAFEARRAY* adopted, VARTYPE elementVt) noexcept {
  Variant r;
  r.v_.vt = static_cast<VARTYPE>(VT_ARRAY | elementVt);
  // Takes ownership without copying, so the caller must not destroy the array afterwards. The
  // element type is not compared with the array's own.
  r.v_.parray = adopted;
  return r;
}

Variant Variant::Adopt(VARIANT* v) noexcept {
  Variant r;
  if (v) {
    r.v_ = *v;
    // The contents move without a new reference or copy, so the source must be emptied or both
    // would release them.
    VariantInit(v);
  }
  return r;
}

Variant& Variant::operator=(const Variant& other) {
  // If the copy fails, VariantCopy leaves the destination alone and the old value remains.
  if (this != &other) (void)VariantCopy(&v_, &other.v_);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    // Both sides hold the same pointers after the bitwise copy; emptying the source leaves a
    // single owner.
    VariantInit(&other.v_);
  }
  return *this;
}

VARIANT* Variant::ReleaseAndGetAddressOf() noexcept {
  // Emptied first because a callee that fills an out parameter overwrites it without releasing the
  // old value.
  VariantClear(&v_);
  return &v_;
}

void Variant::Detach(VARIANT* out) noexcept {
  // With no destination the value stays here and is still released by this Variant. What *out held
  // before is overwritten, not cleared.
  if (!out) return;
  *out = v_;
  VariantInit(&v_);
}

namespace {
// Converts `from` to `vt` and hands the converted VARIANT to `take` (which owns what it holds).
template <class Take>
HRESULT convertAndTake(const VARIANT& from, VARTYPE vt, Take take) {
  // The temporary is never cleared here, so `take` has to keep anything it owns. Numbers and
  // booleans need nothing, while ToBstr passes the string on.
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = VariantChangeType(&tmp, &from, 0, vt);
  if (SUCCEEDED(hr)) take(tmp);
  return hr;
}
}  // namespace

HRESULT Variant::ToInt32(LONG* out) const {
  // *out is written just on success, so a caller's default survives a failed conversion.
  return convertAndTake(v_, VT_I4, [&](const VARIANT& v) { *out = v.lVal; });
}

HRESULT Variant::ToDouble(double* out) const {
  return convertAndTake(v_, VT_R8, [&](const VARIANT& v) { *out = v.dblVal; });
}

HRESULT Variant::ToBool(bool* out) const {
  return convertAndTake(v_, VT_BOOL, [&](const VARIANT& v) { *out = v.boolVal != VARIANT_FALSE; });
}

HRESULT Variant::ToBstr(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The string made by the conversion goes to the caller, who frees it with SysFreeString; after a
  // failure it is null.
  return convertAndTake(v_, VT_BSTR, [&](const VARIANT& v) { *out = v.bstrVal; });
}

HRESULT Variant::ToUtf8(std::string* out) const {
  // Text is converted as it stands, without the copy that a change of type makes first.
  if (v_.vt == VT_BSTR) {
    *out = BstrToUtf8(v_.bstrVal);
    return S_OK;
  }
  BSTR b = nullptr;
  HRESULT hr = ToBstr(&b);
  if (SUCCEEDED(hr)) *out = BstrToUtf8(b);
  // Runs on both paths: after a failed conversion b is still null, which SysFreeString accepts.
  SysFreeString(b);
  return hr;
}

}  // namespace qm::com
