// The simple value kinds (see kinds_simple.h).
#include "objdb/engine/internal/kinds/kinds_simple.h"

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/ids.h"
#include "objdb/interfaces.h"
#include "platform/base/utf8.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/variant.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace qm::objdb::engine {

namespace {

// Implements value types whose value is a plain block of four or eight bytes: integer, single,
// double, date, currency and boolean. FSimpleValueType does the shared work of checking,
// allocating and storing, and calls the kind's ParseText, FormatText, ToVariant and FromVariant
// for the conversion. Text goes through the simple_text rules, and automation input is first
// brought to the kind's variant type by VariantOfType. Kinds move values with memcpy, so the byte
// count they copy must agree with the size given to the constructor.
constexpr CLSID kClsidInt = *com::ParseGuid("{0A2E6C60-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidFloat = *com::ParseGuid("{0A2E6C61-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidDouble = *com::ParseGuid("{0A2E6C62-BDBD-11CE-B473-CAB837A117FF}");
constexpr CLSID kClsidDateTime = *com::ParseGuid("{8EE981A4-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidCurrency = *com::ParseGuid("{8EE981A5-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidBool = *com::ParseGuid("{0A2E6C73-BDBD-11CE-B473-CAB837A117FF}");
static_assert(OvKindOf(kClsidInt) == 1 && OvKindOf(kClsidFloat) == 2 && OvKindOf(kClsidDouble) == 3);
static_assert(OvKindOf(kClsidDateTime) == 27 && OvKindOf(kClsidCurrency) == 28 && OvKindOf(kClsidBool) == 20);

// Skips blanks but not tabs; a leading tab is left in place and then refused by the number
// parsers. Text made of blanks alone becomes empty.
std::string_view SkipSpaces(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// Leaving out other letters keeps "inf" and "nan" from reaching from_chars, which would accept
// them.
bool IsRealChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'D' || c == 'E' || c == 'd' || c == 'e';
}

// After leading spaces and an optional sign, every character must belong to a number; a 'D'
// exponent marker is read as 'e' (in a copy, made only then).
template <class Real>
HRESULT ParseReal(std::string_view text, Real* out) {
  // Blank text or a lone sign reads as zero. Trailing blanks are refused, since only leading ones
  // are skipped. `out` is written only on success.
  text = SkipSpaces(text);
  // The sign is taken off by hand because from_chars doesn't accept a leading plus. "-1.5D3" is
  // remembered as negative, becomes "1.5D3" and then "1.5e3", and ends as -1500.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A second sign right after the first is no number.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return E_INVALIDARG;
  bool marker = false;
  for (char c : text) {
    if (!IsRealChar(c)) return E_INVALIDARG;
    marker = marker || c == 'D' || c == 'd';
  }
  // Declared outside the branch because `text` may point into it until from_chars has finished.
  std::string copy;
  if (marker) {
    copy.assign(text);
    for (char& c : copy)
      if (c == 'D' || c == 'd') c = 'e';
    text = copy;
  }
  Real value = 0;
  if (!text.empty()) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Each character may be allowed while the whole is still no number: "1.2.3" stops at the
    // second point and is refused here. So is a number out of range for the type.
    if (ec != std::errc() || ptr != end) return E_INVALIDARG;
  }
  *out = negative ? -value : value;
  return S_OK;
}

// to_chars without a precision gives the shortest text that reads back as the same value of the
// same type. A single holding 0.1 therefore prints as "0.1" and not with the digits of its double
// expansion.
template <class Real>
std::string FormatReal(Real value) {
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

// The word must be given in lower-case letters, since setting bit 0x20 folds only the text's side.
// A match anywhere in the text counts.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && (text[i + j] | 0x20) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// The value a variant holds when it is of the wanted type, directly or by reference; else the
// standard conversion into `converted`.
HRESULT VariantOfType(const VARIANT* in, VARTYPE vt, VARIANT* converted, const VARIANT** use) {
  // `use` ends up pointing at either `in` or `converted`, so both must outlive it. The caller must
  // have initialised `converted`, and clears it after use.
  if (in->vt == vt) {
    *use = in;
    return S_OK;
  }
  // A by-reference variant of the right type is read through its pointer without any conversion. A
  // null pointer falls through to VariantChangeType.
  if (in->vt == (vt | VT_BYREF) && in->byref) {
    converted->vt = vt;
    switch (vt) {
      case VT_I4:
        converted->lVal = *static_cast<LONG*>(in->byref);
        break;
      case VT_R4:
        converted->fltVal = *static_cast<FLOAT*>(in->byref);
        break;
      case VT_R8:
      // A DATE is a double and shares its place in the variant's union, so one copy serves both
      // types.
      case VT_DATE:
        converted->dblVal = *static_cast<DOUBLE*>(in->byref);
        break;
      case VT_CY:
        converted->cyVal = *static_cast<CY*>(in->byref);
        break;
      case VT_BOOL:
        converted->boolVal = *static_cast<VARIANT_BOOL*>(in->byref);
        break;
      default:
        return DISP_E_TYPEMISMATCH;
    }
    *use = converted;
    return S_OK;
  }
  const HRESULT hr = VariantChangeType(converted, in, 0, vt);
  if (FAILED(hr)) return hr;
  *use = converted;
  return S_OK;
}

}  // namespace

// ---- Text rules ---------------------------------------------------------------------------------

namespace simple_text {

// Accepts leading blanks, one sign and decimal digits, nothing else. Empty text or a lone sign
// gives 0. `out` is untouched on failure.
HRESULT ParseInteger(std::string_view text, LONG* out) {
  text = SkipSpaces(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return E_INVALIDARG;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps `value` far from overflowing its 64 bits on long input. The
    // limit is one above the largest LONG so that -2147483648 can still be read.
    if (value > 2147483648LL) return E_INVALIDARG;
  }
  if (negative) value = -value;
  // Refuses a positive 2147483648, which passes the check in the loop: only its negative fits a
  // LONG.
  if (value > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
  *out = static_cast<LONG>(value);
  return S_OK;
}

HRESULT ParseDouble(std::string_view text, double* out) {
  return ParseReal(text, out);
}

HRESULT ParseSingle(std::string_view text, float* out) {
  return ParseReal(text, out);
}

std::string FormatDouble(double value) {
  return FormatReal(value);
}

std::string FormatSingle(float value) {
  return FormatReal(value);
}

// Empty text stands for date zero, and FormatDate turns zero back into empty text, so an unset
// date survives a round trip.
HRESULT ParseDate(std::string_view text, DATE* out) {
  if (text.empty()) {
    *out = 0;
    return S_OK;
  }
  const std::optional<DATE> date = com::ParseOleDate(text);
  if (!date) return E_INVALIDARG;
  *out = *date;
  return S_OK;
}

// Zero is shown as no date, although as an OLE date it is midnight on 30 December 1899.
std::string FormatDate(DATE value) {
  if (value == 0) return {};
  return com::FormatOleDate(value);
}

// A CY counts ten-thousandths, so 12.5 is held as 125000. Empty text gives zero without a
// conversion, and other refusals are all reported as E_INVALIDARG.
HRESULT ParseCurrency(std::string_view text, CY* out) {
  if (text.empty()) {
    out->int64 = 0;
    return S_OK;
  }
  // The conversion function needs terminated 16-bit text; the string object has to stay alive
  // while it reads.
  const std::u16string wide = qm::text::utf8ToUtf16(text);
  CY value{};
  if (FAILED(VarCyFromStr(reinterpret_cast<const OLECHAR*>(wide.c_str()), 0, 0, &value))) return E_INVALIDARG;
  *out = value;
  return S_OK;
}

std::string FormatCurrencyText(CY value) {
  return com::FormatCurrency(value);
}

// The words are searched for inside the text, "true" first, so " TRUE " gives 1. Text with neither
// word is read as an integer and keeps its number: "5" stores 5, and empty text stores 0.
HRESULT ParseBoolean(std::string_view text, LONG* out) {
  if (ContainsNoCase(text, "true")) {
    *out = 1;
    return S_OK;
  }
  if (ContainsNoCase(text, "false")) {
    *out = 0;
    return S_OK;
  }
  return ParseInteger(text, out);
}

}  // namespace simple_text

// ---- The level ----------------------------------------------------------------------------------

FSimpleValueType::FSimpleValueType(IFType* root, DWORD flags, DWORD valueSize)
    : FValueType(root, flags | OvTypeFlags::Inline), valueSize_(valueSize) {}

HRESULT FSimpleValueType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD) {
  if (!text || !item) return E_INVALIDARG;
  // The text is read before anything is made, so a refused text leaves everything as it was.
  alignas(8) BYTE value[8] = {};
  // Kinds write four or eight bytes here, so the eight-byte buffer holds the largest of them.
  const HRESULT parsed = ParseText(text, value);
  if (FAILED(parsed)) return parsed;
  if (newBlock) {
    const HRESULT hr = NewValue(stack, item);
    if (FAILED(hr)) return hr;
  }
  // Without `newBlock` the item must already have its storage; nothing is allocated for it here.
  if (!item->data) return E_FAIL;
  // Copies just the kind's own size. A four-byte kind must not write eight, as its block may be no
  // larger.
  std::memcpy(reinterpret_cast<void*>(item->data), value, valueSize_);
  return S_OK;
}

// The text is cleared before the item is checked, so a missing value gives E_FAIL with empty text
// and not a stale one.
HRESULT FSimpleValueType::ValueToString(OvStack*, OvStackItem* item, std::string* text, DWORD) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!item || !item->data) return E_FAIL;
  *text = FormatText(reinterpret_cast<const void*>(item->data));
  return S_OK;
}

HRESULT FSimpleValueType::InvokeGetImpl(OvStack*, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                        EXCEPINFO*) {
  if (!item || !item->data || !result) return E_FAIL;
  // Frees a string or object the variant may still hold; ToVariant overwrites its type and content
  // directly and would lose it.
  VariantClear(result);
  ToVariant(reinterpret_cast<const void*>(item->data), result);
  return S_OK;
}

// Converts the first argument to the kind's type and writes it over the existing value. A refused
// argument leaves the value unchanged.
HRESULT FSimpleValueType::InvokePutImpl(OvStack*, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                        EXCEPINFO*, UINT* argErr, DWORD) {
  if (!item || !params || params->cArgs < 1 || !params->rgvarg) return E_INVALIDARG;
  VARIANT converted;
  // Must come before VariantOfType, which may pass this variant on as the destination of a
  // conversion.
  VariantInit(&converted);
  const VARIANT* use = nullptr;
  const HRESULT hr = VariantOfType(&params->rgvarg[0], VariantType(), &converted, &use);
  if (FAILED(hr)) {
    // Only the first argument is used, so it is the one named as wrong.
    if (argErr) *argErr = 0;
    return hr;
  }
  if (!item->data) {
    VariantClear(&converted);
    return E_FAIL;
  }
  // `use` may point at `converted`, so the value is copied out before that variant is cleared.
  FromVariant(use, reinterpret_cast<void*>(item->data));
  VariantClear(&converted);
  return S_OK;
}

HRESULT FSimpleValueType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  // Integer answers the 16-bit code (what the browser's editors read), its automation face is VT_I4.
  *out = VariantType() == VT_I4 ? static_cast<VARTYPE>(VT_I2) : VariantType();
  return S_OK;
}

HRESULT FSimpleValueType::GetReserved(DWORD* out) {
  if (!out) return E_POINTER;
  *out = OdbcType();
  return S_OK;
}

// In-place editing needs both the mode bit and a property that isn't virtual; other cases open the
// property editor, and then `out` is not written.
HRESULT FSimpleValueType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                       DWORD_PTR b, DWORD_PTR* out) {
  const bool virtualProperty = item && item->object && (item->object->GetFlags() & OvPropFlags::Virtual);
  if ((mode & kEditInPlace) && !virtualProperty)
    return GetViewServices().ovInPlaceEditValue(stack, item, parent, a, mode, b, out);
  return GetViewServices().ovEditProperty(stack, item);
}

HRESULT FSimpleValueType::Init() {
  dependents_ = std::make_unique<DerivedTypeList>(this);
  adviseHolder_ = std::make_unique<FAdviseHolder>(this);
  return S_OK;
}

// Default for kinds without an ordering: any two values compare as equal. FDoubleType supplies a
// real comparison.
int FSimpleValueType::Compare(const void*, const void*) {
  return 0;
}

// ---- Integer ------------------------------------------------------------------------------------

FIntType::FIntType(IFType* root, DWORD flags) : FSimpleValueType(root, flags, 4) {}

HRESULT FIntType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidInt;
  return S_OK;
}

// The number is copied out only when the whole text was accepted. The other kinds follow the same
// pattern, each with its own rule and size.
HRESULT FIntType::ParseText(const char* text, void* value) {
  LONG number = 0;
  const HRESULT hr = simple_text::ParseInteger(text, &number);
  if (SUCCEEDED(hr)) std::memcpy(value, &number, 4);
  return hr;
}

// The value comes as untyped bytes, so it is copied into a local instead of being read through a
// cast pointer, which would demand alignment.
std::string FIntType::FormatText(const void* value) {
  LONG number;
  std::memcpy(&number, value, 4);
  return std::to_string(number);
}

// Sets type and content without freeing anything, so the variant must be empty on entry;
// InvokeGetImpl clears it first.
void FIntType::ToVariant(const void* value, VARIANT* out) {
  out->vt = VT_I4;
  std::memcpy(&out->lVal, value, 4);
}

// Reads the union member without looking at the type, relying on VariantOfType to have delivered
// the right one.
void FIntType::FromVariant(const VARIANT* in, void* value) {
  std::memcpy(value, &in->lVal, 4);
}

// ---- Single -------------------------------------------------------------------------------------

FFloatType::FFloatType(IFType* root) : FSimpleValueType(root, 0x400008, 4) {}

HRESULT FFloatType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidFloat;
  return S_OK;
}

// Parses as a float from the start, so the range is that of a single: "1e39" is refused here but
// accepted by the double kind.
HRESULT FFloatType::ParseText(const char* text, void* value) {
  float number = 0;
  const HRESULT hr = simple_text::ParseSingle(text, &number);
  if (SUCCEEDED(hr)) std::memcpy(value, &number, 4);
  return hr;
}

std::string FFloatType::FormatText(const void* value) {
  float number;
  std::memcpy(&number, value, 4);
  return simple_text::FormatSingle(number);
}

void FFloatType::ToVariant(const void* value, VARIANT* out) {
  out->vt = VT_R4;
  std::memcpy(&out->fltVal, value, 4);
}

void FFloatType::FromVariant(const VARIANT* in, void* value) {
  std::memcpy(value, &in->fltVal, 4);
}

// ---- Double -------------------------------------------------------------------------------------

FDoubleType::FDoubleType(IFType* root) : FSimpleValueType(root, 0x400008, 8) {}

HRESULT FDoubleType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidDouble;
  return S_OK;
}

// Returns the sign of the order: 2.5 against 1.0 gives 1, the reverse -1. If either value is NaN,
// both tests fail and the result is -1.
int FDoubleType::Compare(const void* a, const void* b) {
  double x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x > y) return 1;
  if (x == y) return 0;
  return -1;
}

HRESULT FDoubleType::ParseText(const char* text, void* value) {
  double number = 0;
  const HRESULT hr = simple_text::ParseDouble(text, &number);
  if (SUCCEEDED(hr)) std::memcpy(value, &number, 8);
  return hr;
}

std::string FDoubleType::FormatText(const void* value) {
  double number;
  std::memcpy(&number, value, 8);
  return simple_text::FormatDouble(number);
}

void FDoubleType::ToVariant(const void* value, VARIANT* out) {
  out->vt = VT_R8;
  std::memcpy(&out->dblVal, value, 8);
}

void FDoubleType::FromVariant(const VARIANT* in, void* value) {
  std::memcpy(value, &in->dblVal, 8);
}

// ---- DateTime -----------------------------------------------------------------------------------

FDateTimeType::FDateTimeType(IFType* root) : FDoubleType(root) {}

HRESULT FDateTimeType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidDateTime;
  return S_OK;
}

// Unlike the base, this edits in place on the mode bit alone and does not ask whether the property
// is virtual. Otherwise the date editor opens.
HRESULT FDateTimeType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                    DWORD_PTR b, DWORD_PTR* out) {
  if (mode & kEditInPlace) return GetViewServices().ovInPlaceEditValue(stack, item, parent, a, mode, b, out);
  return GetViewServices().ovEditDateProperty(stack, item);
}

// Dates are stored as doubles, so size and ordering come from FDoubleType; the text and the
// variant type differ.
HRESULT FDateTimeType::ParseText(const char* text, void* value) {
  DATE date = 0;
  const HRESULT hr = simple_text::ParseDate(text, &date);
  if (SUCCEEDED(hr)) std::memcpy(value, &date, 8);
  return hr;
}

std::string FDateTimeType::FormatText(const void* value) {
  DATE date;
  std::memcpy(&date, value, 8);
  return simple_text::FormatDate(date);
}

// The bytes are the same as for a double, but VT_DATE makes automation clients treat the number as
// a date.
void FDateTimeType::ToVariant(const void* value, VARIANT* out) {
  out->vt = VT_DATE;
  std::memcpy(&out->date, value, 8);
}

void FDateTimeType::FromVariant(const VARIANT* in, void* value) {
  std::memcpy(value, &in->date, 8);
}

// ---- Currency -----------------------------------------------------------------------------------

FCurrencyType::FCurrencyType(IFType* root) : FSimpleValueType(root, 0x400000, 8) {}

HRESULT FCurrencyType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidCurrency;
  return S_OK;
}

// Follows the date kind's rule, with the currency editor as the alternative to editing in place.
HRESULT FCurrencyType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                    DWORD_PTR b, DWORD_PTR* out) {
  if (mode & kEditInPlace) return GetViewServices().ovInPlaceEditValue(stack, item, parent, a, mode, b, out);
  return GetViewServices().ovEditCurrencyProperty(stack, item);
}

// Works on the scaled 64-bit integer throughout, so the stored value doesn't pass through a double
// in this class.
HRESULT FCurrencyType::ParseText(const char* text, void* value) {
  CY number{};
  const HRESULT hr = simple_text::ParseCurrency(text, &number);
  if (SUCCEEDED(hr)) std::memcpy(value, &number, 8);
  return hr;
}

std::string FCurrencyType::FormatText(const void* value) {
  CY number;
  std::memcpy(&number, value, 8);
  return simple_text::FormatCurrencyText(number);
}

void FCurrencyType::ToVariant(const void* value, VARIANT* out) {
  out->vt = VT_CY;
  std::memcpy(&out->cyVal, value, 8);
}

void FCurrencyType::FromVariant(const VARIANT* in, void* value) {
  std::memcpy(value, &in->cyVal, 8);
}

// ---- Boolean ------------------------------------------------------------------------------------

FBoolType::FBoolType(IFType* root) : FSimpleValueType(root, 0x400000, 4) {}

HRESULT FBoolType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidBool;
  return S_OK;
}

// The value is a four-byte integer and not a single bit: "true" stores 1, while a numeric text
// stores its own number.
HRESULT FBoolType::ParseText(const char* text, void* value) {
  LONG number = 0;
  const HRESULT hr = simple_text::ParseBoolean(text, &number);
  if (SUCCEEDED(hr)) std::memcpy(value, &number, 4);
  return hr;
}

// Any number but zero is true, so the 1 stored from text and the -1 stored from automation both
// print as "True". Reading that text back gives 1.
std::string FBoolType::FormatText(const void* value) {
  LONG number;
  std::memcpy(&number, value, 4);
  return number ? "True" : "False";
}

// Whatever nonzero number is stored, automation sees VARIANT_TRUE, which is -1; a stored 5
// therefore goes out as -1.
void FBoolType::ToVariant(const void* value, VARIANT* out) {
  LONG number;
  std::memcpy(&number, value, 4);
  out->vt = VT_BOOL;
  out->boolVal = number ? VARIANT_TRUE : VARIANT_FALSE;
}

void FBoolType::FromVariant(const VARIANT* in, void* value) {
  // The 16-bit value widened with its sign: true from automation is -1.
  const LONG number = static_cast<SHORT>(in->boolVal);
  // All four bytes are written, although the variant's member has two; copying just those would
  // leave half of the old value behind.
  std::memcpy(value, &number, 4);
}

}  // namespace qm::objdb::engine
