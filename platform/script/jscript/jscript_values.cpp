// Values crossing between Duktape and Automation: UTF-16 text as Duktape's internal form, and
// VARIANTs as script values and back. COM objects themselves are wrapped in jscript_host_objects.cpp.
#include "platform/script/jscript/jscript_internal.h"
#include "platform/base/ascii.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// In the patched Duktape source (see platform/script/CMakeLists.txt).
extern "C" void qm_duk_mark_vardate(duk_context* ctx, duk_idx_t idx);
extern "C" void qm_duk_mark_safearray(duk_context* ctx, duk_idx_t idx);
// Added there too: replaces the `count` values on top of the stack with an array of them.
extern "C" void qm_duk_pack(duk_context* ctx, duk_idx_t count);

namespace qm::script::detail {

namespace {
constexpr LONGLONG kMaxExactInteger = 9007199254740992LL;  // 2^53
}  // namespace

void markVarDate(duk_context* ctx, duk_idx_t idx) {
  qm_duk_mark_vardate(ctx, idx);
}

// --- text ---------------------------------------------------------------------------------------

namespace {

// Writes `text` in Duktape's internal form at `out` (room for three bytes a unit): every code unit,
// surrogates included, as its own 1-3 byte sequence (CESU-8), so string lengths and charCodeAt
// match JavaScript's view. Answers the end of what it wrote.
char* putCesu8(std::u16string_view text, char* out) {
  for (char16_t u : text) {
    unsigned c = u;
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// UTF-16 as Duktape's internal form.
std::string toCesu8(std::u16string_view text) {
  std::size_t size = 0;
  for (char16_t u : text) size += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  std::string out(size, '\0');
  putCesu8(text, out.data());
  return out;
}

// Duktape's internal form back to UTF-16: 1-3 byte sequences give one unit each, 4-byte ones
// (standard UTF-8 that reached the heap unconverted) a surrogate pair; bad bytes U+FFFD.
std::u16string fromCesu8(const char* data, std::size_t size) {
  std::u16string out;
  out.reserve(size);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  for (std::size_t i = 0; i < size;) {
    unsigned c = byte(i);
    auto cont = [&](std::size_t k) { return i + k < size && (byte(i + k) & 0xC0) == 0x80; };
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && cont(1)) {
      out += static_cast<char16_t>(((c & 0x1F) << 6) | (byte(i + 1) & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      out += static_cast<char16_t>(((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
      i += 3;
    } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      unsigned cp =
          ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        out += u'\uFFFD';
      }
      i += 4;
    } else {
      out += u'\uFFFD';
      i += 1;
    }
  }
  return out;
}

void pushText(duk_context* ctx, std::u16string_view text) {
  // Short text (what objects answer, mostly) is made on the stack: no allocation of its own.
  constexpr std::size_t kUnitsOnStack = 128;
  if (text.size() <= kUnitsOnStack) {
    char bytes[3 * kUnitsOnStack];
    duk_push_lstring(ctx, bytes, static_cast<duk_size_t>(putCesu8(text, bytes) - bytes));
    return;
  }
  std::string cesu = toCesu8(text);
  duk_push_lstring(ctx, cesu.data(), cesu.size());
}

std::u16string textAt(duk_context* ctx, duk_idx_t idx) {
  duk_size_t size = 0;
  const char* data = duk_safe_to_lstring(ctx, idx, &size);
  return fromCesu8(data, size);
}

// UTF-8 text of a Duktape string (for messages).
std::string utf8At(duk_context* ctx, duk_idx_t idx) {
  return com::Utf16ToUtf8(textAt(ctx, idx));
}

// --- values -------------------------------------------------------------------------------------

namespace {

// Duktape's form of a text as a VT_BSTR: ASCII text (as most is), the same in UTF-8, straight into
// the BSTR; other text through UTF-16 (its form keeps a surrogate pair's halves apart).
com::Variant textVariant(const char* data, std::size_t size) {
  const std::string_view text(data, size);
  if (qm::text::isAllAscii(text)) return com::Variant::FromUtf8(text);
  return com::Variant(std::u16string_view(fromCesu8(data, size)));
}

}  // namespace

void pushVariant(duk_context* ctx, const VARIANT& in) {
  // A by-value variant is read where it is (arrays may be large); a reference is copied out.
  com::Variant value;
  if ((in.vt & VT_BYREF) && FAILED(VariantCopyInd(value.Get(), &in))) {
    duk_push_undefined(ctx);
    return;
  }
  const VARIANT& v = (in.vt & VT_BYREF) ? *value.Get() : in;
  switch (v.vt) {
    case VT_EMPTY:
      duk_push_undefined(ctx);
      return;
    case VT_NULL:
      duk_push_null(ctx);
      return;
    case VT_I1:
      duk_push_int(ctx, v.cVal);
      return;
    case VT_I2:
      duk_push_int(ctx, v.iVal);
      return;
    case VT_I4:
      duk_push_int(ctx, v.lVal);
      return;
    case VT_INT:
      duk_push_int(ctx, v.intVal);
      return;
    case VT_UI1:
      duk_push_uint(ctx, v.bVal);
      return;
    case VT_UI2:
      duk_push_uint(ctx, v.uiVal);
      return;
    case VT_UI4:
      duk_push_uint(ctx, v.ulVal);
      return;
    case VT_UINT:
      duk_push_uint(ctx, v.uintVal);
      return;
    // Script numbers are doubles: integers beyond 2^53 would silently lose digits.
    case VT_I8:
      if (v.llVal > kMaxExactInteger || v.llVal < -kMaxExactInteger)
        raiseRangeError(ctx, "The 64-bit integer " + std::to_string(v.llVal) + " has no exact script number.");
      duk_push_number(ctx, static_cast<double>(v.llVal));
      return;
    case VT_UI8:
      if (v.ullVal > static_cast<ULONGLONG>(kMaxExactInteger))
        raiseRangeError(ctx, "The 64-bit integer " + std::to_string(v.ullVal) + " has no exact script number.");
      duk_push_number(ctx, static_cast<double>(v.ullVal));
      return;
    case VT_DECIMAL: {
      com::Variant real;
      if (FAILED(VariantChangeType(real.Get(), &v, 0, VT_R8))) {
        duk_push_undefined(ctx);
        return;
      }
      duk_push_number(ctx, real->dblVal);
      return;
    }
    case VT_R4:
      duk_push_number(ctx, v.fltVal);
      return;
    case VT_R8:
      duk_push_number(ctx, v.dblVal);
      return;
    case VT_CY:
      duk_push_number(ctx, static_cast<double>(v.cyVal.int64) / 10000.0);
      return;
    case VT_BOOL:
      duk_push_boolean(ctx, v.boolVal != VARIANT_FALSE);
      return;
    case VT_ERROR:
      if (v.scode == DISP_E_PARAMNOTFOUND)
        duk_push_undefined(ctx);
      else
        duk_push_int(ctx, v.scode);
      return;
    case VT_BSTR:
      pushText(ctx, com::BstrView(v.bstrVal));
      return;
    case VT_DATE: {
      auto millis = com::UnixMillisFromOleDate(v.date);
      if (!millis) {
        duk_push_undefined(ctx);
        return;
      }
      double ms = *millis;
      duk_get_global_string(ctx, "Date");
      duk_push_number(ctx, ms);
      duk_new(ctx, 1);
      markVarDate(ctx, -1);
      return;
    }
    case VT_DISPATCH:
      if (v.pdispVal)
        pushDispatch(ctx, v.pdispVal);
      else
        duk_push_null(ctx);
      return;
    case VT_UNKNOWN: {
      com::ComPtr<IDispatch> disp;
      if (v.punkVal && SUCCEEDED(v.punkVal->QueryInterface(IID_PPV_ARGS(&disp))))
        pushDispatch(ctx, disp.Get());
      else
        duk_push_null(ctx);
      return;
    }
    default:
      break;
  }
  if ((v.vt & VT_ARRAY) && v.parray) {
    VARTYPE element = v.vt & VT_TYPEMASK;
    if (element == VT_UI1) {
      com::SafeArrayAccess access(v.parray);
      ULONG count = access ? access.Count() : 0;
      void* buffer = duk_push_fixed_buffer(ctx, count);
      if (count) std::memcpy(buffer, access.Data<BYTE>(), count);
      duk_push_buffer_object(ctx, -1, 0, count, DUK_BUFOBJ_UINT8ARRAY);
      duk_remove(ctx, -2);
      qm_duk_mark_safearray(ctx, -1);
      return;
    }
    // Other arrays become a script array of their elements (all dimensions, first fastest).
    ULONG count = com::SafeArrayElementCount(v.parray);
    if (!duk_check_stack(ctx, 8)) raiseRangeError(ctx, "The array is nested too deeply.");
    // A short array's elements are pushed in turn and become the array at once; a longer one's are
    // put into it one by one.
    constexpr ULONG kPackedElements = 256;
    const bool packed =
        count > 0 && count <= kPackedElements && duk_check_stack(ctx, static_cast<duk_idx_t>(count) + 8);
    duk_idx_t array = 0;
    if (!packed) {
      array = duk_push_array(ctx);
      qm_duk_mark_safearray(ctx, array);
    }
    UINT dims = SafeArrayGetDim(v.parray);
    std::vector<LONG> index(dims), lower(dims), upper(dims);
    for (UINT d = 0; d < dims; ++d) {
      (void)SafeArrayGetLBound(v.parray, d + 1, &lower[d]);
      (void)SafeArrayGetUBound(v.parray, d + 1, &upper[d]);
      index[d] = lower[d];
    }
    for (ULONG n = 0; n < count; ++n) {
      com::Variant item;
      void* slot = nullptr;
      if (element == VT_VARIANT) {
        // Read in place: the element stays the array's.
        if (SUCCEEDED(SafeArrayPtrOfIndex(v.parray, index.data(), &slot)))
          pushVariant(ctx, *static_cast<const VARIANT*>(slot));
        else
          duk_push_undefined(ctx);
        if (!packed) duk_put_prop_index(ctx, array, n);
      } else if (element == VT_BSTR) {
        // A text is read in place too.
        VARIANT text;
        VariantInit(&text);
        if (SUCCEEDED(SafeArrayPtrOfIndex(v.parray, index.data(), &slot))) {
          text.vt = VT_BSTR;
          text.bstrVal = *static_cast<BSTR*>(slot);
        }
        pushVariant(ctx, text);
        if (!packed) duk_put_prop_index(ctx, array, n);
      } else {
        if (SUCCEEDED(SafeArrayPtrOfIndex(v.parray, index.data(), &slot))) {
          VARIANT ref;
          VariantInit(&ref);
          ref.vt = static_cast<VARTYPE>(element | VT_BYREF);
          ref.byref = slot;
          (void)VariantCopyInd(item.Get(), &ref);
        }
        pushVariant(ctx, *item.Get());
        if (!packed) duk_put_prop_index(ctx, array, n);
      }
      for (UINT d = 0; d < dims; ++d) {
        if (++index[d] <= upper[d]) break;
        index[d] = lower[d];
      }
    }
    if (packed) {
      qm_duk_pack(ctx, static_cast<duk_idx_t>(count));
      array = duk_get_top_index(ctx);
      qm_duk_mark_safearray(ctx, array);
    }
    if (dims > 1 || (dims == 1 && lower[0] != 0)) {
      duk_push_array(ctx);
      for (UINT d = 0; d < dims; ++d) {
        duk_push_int(ctx, lower[d]);
        duk_put_prop_index(ctx, -2, 2 * d);
        duk_push_int(ctx, upper[d]);
        duk_put_prop_index(ctx, -2, 2 * d + 1);
      }
      duk_put_prop_string(ctx, array, kArrayBoundsKey);
    }
    return;
  }
  duk_push_undefined(ctx);
}

bool isInstanceOf(duk_context* ctx, duk_idx_t idx, const char* constructor) {
  idx = duk_normalize_index(ctx, idx);
  duk_get_global_string(ctx, constructor);
  bool result = duk_is_object(ctx, -1) && duk_instanceof(ctx, idx, -1);
  duk_pop(ctx);
  return result;
}

namespace {
// Nesting deeper than this is taken for an array that holds itself.
constexpr int kMaxArrayDepth = 64;

void toVariantAt(duk_context* ctx, duk_idx_t idx, com::Variant& out, int depth);
}  // namespace

// The script value at idx as a VARIANT the caller owns.
void toVariant(duk_context* ctx, duk_idx_t idx, com::Variant& out) {
  toVariantAt(ctx, idx, out, 0);
}

namespace {
void toVariantAt(duk_context* ctx, duk_idx_t idx, com::Variant& out, int depth) {
  idx = duk_normalize_index(ctx, idx);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
      out = com::Variant();
      return;
    case DUK_TYPE_NULL:
      out = com::Variant::Null();
      return;
    case DUK_TYPE_BOOLEAN:
      out = com::Variant(static_cast<bool>(duk_get_boolean(ctx, idx)));
      return;
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, idx);
      if (std::isfinite(d) && d == std::floor(d) && d >= std::numeric_limits<LONG>::min() &&
          d <= std::numeric_limits<LONG>::max() && !(d == 0 && std::signbit(d)))
        out = com::Variant(static_cast<int>(d));
      else
        out = com::Variant(d);
      return;
    }
    case DUK_TYPE_STRING: {
      duk_size_t size = 0;
      const char* data = duk_get_lstring(ctx, idx, &size);
      out = textVariant(data, size);
      return;
    }
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_OBJECT:
      break;
    default:
      out = com::Variant();
      return;
  }
  if (IDispatch* disp = dispatchOf(ctx, idx)) {
    out = com::Variant::Dispatch(disp);
    return;
  }
  if (duk_is_buffer_data(ctx, idx)) {
    duk_size_t size = 0;
    void* data = duk_get_buffer_data(ctx, idx, &size);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (array && size) {
      com::SafeArrayAccess access(array);
      if (access) std::memcpy(access.Data<BYTE>(), data, size);
    }
    out = com::Variant::ArrayOf(array, VT_UI1);
    return;
  }
  if (isInstanceOf(ctx, idx, "Date")) {
    duk_get_prop_string(ctx, idx, "getTime");
    duk_dup(ctx, idx);
    if (duk_pcall_method(ctx, 0) == DUK_EXEC_SUCCESS) {
      auto date = com::OleDateFromUnixMillis(duk_get_number(ctx, -1));
      if (date) {
        out = com::Variant::Date(*date);
        duk_pop(ctx);
        return;
      }
    }
    duk_pop(ctx);
  }
  if (duk_is_array(ctx, idx)) {
    if (depth >= kMaxArrayDepth || !duk_check_stack(ctx, 4))
      raiseRangeError(ctx, "The array is nested too deeply or holds itself.");
    // The elements live outside the engine's heap but count against its budget: a sparse
    // array of millions of holes is refused before any of it is made.
    duk_size_t length = duk_get_length(ctx, idx);
    if (length > std::numeric_limits<LONG>::max() || !chargeHeap(ctx, length * sizeof(VARIANT)))
      raiseRangeError(ctx,
                      "Out of memory: the array of " + std::to_string(length) + " elements is too large to pass on.");
    com::Variant result =
        com::Variant::ArrayOf(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(length)), VT_VARIANT);
    if (!result->parray) raiseRangeError(ctx, "Out of memory");
    for (duk_size_t i = 0; i < length; ++i) {
      duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
      com::Variant element;
      toVariantAt(ctx, -1, element, depth + 1);
      duk_pop(ctx);
      LONG at = static_cast<LONG>(i);
      if (FAILED(SafeArrayPutElement(result->parray, &at, element.Get()))) raiseRangeError(ctx, "Out of memory");
    }
    out = std::move(result);
    return;
  }
  out = com::Variant(std::u16string_view(textAt(ctx, idx)));
}
}  // namespace

}  // namespace qm::script::detail
