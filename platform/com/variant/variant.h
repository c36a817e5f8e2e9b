// VARIANT, the tagged value of Automation: its tags, the functions that initialise, copy, clear and
// convert it, and the Variant owner class. Conversions follow Automation's documented rules; text
// is read in the invariant ("C") locale unless VariantChangeTypeEx names another. Arrays live in
// safearray.h, OLE dates in ole_date.h.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/com/core/hresult.h"
#include "platform/com/core/oletypes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xFFFF,
  VT_ILLEGALMASKED = 0x0FFF,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    DECIMAL* pdecVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// Field access in the form Automation code uses.
#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)
#define V_I1(v) ((v)->cVal)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_UI2(v) ((v)->uiVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_CY(v) ((v)->cyVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ARRAY(v) ((v)->parray)
#define V_BYREF(v) ((v)->byref)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_I4REF(v) ((v)->plVal)

// Flags of VariantChangeType(Ex).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;     // do not read an object's default member
constexpr USHORT VARIANT_ALPHABOOL = 0x02;       // BOOL <-> "True"/"False" (also the form without it)
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;  // no effect: conversions use the invariant locale
constexpr USHORT VARIANT_LOCALBOOL = 0x10;       // no effect, as VARIANT_ALPHABOOL

void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, reference, array) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a tag this layer does not know; DISP_E_ARRAYISLOCKED for a locked array.
// Not [[nodiscard]]: like free(), it is called on the way out, where a failure leaves nothing to do.
HRESULT VariantClear(VARIANT* v);
// Deep copy (BSTR and array duplicated, interfaces AddRef'd); dest is cleared first.
[[nodiscard]] HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it points to.
[[nodiscard]] HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to vt into dest (dest may equal src). A VT_BYREF source is read through.
// DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_BADVARTYPE on failure, dest then untouched.
// - Text to number takes the standard parse flags: blanks, a leading or trailing sign, parentheses
//   for a negative, a currency symbol ($, EUR, GBP or YEN sign), thousands separators between
//   digits, a decimal separator, an exponent, "&H" hex and "&O" octal (up to 32 bits a signed
//   32-bit value, up to 64 bits a signed 64-bit value). CY, I8, UI8 and DECIMAL get the text's
//   digits exactly; R4 text is read straight into a single.
// - VariantChangeTypeEx's locale picks the separators: German, Spanish, Italian, Dutch and the
//   like read "1.234,5", French, Russian, Swedish and the like "1 234,5"; others "1,234.5".
// - Dates run from 1 January 100 to 31 December 9999; outside, to or from DATE is DISP_E_OVERFLOW.
// - Number to text: the shortest digits that read back as the same value (R4 as a single), fixed
//   notation while it fits 15 digit positions (7 for R4), else scientific. BOOL gives "True" or
//   "False" with or without VARIANT_ALPHABOOL.
// - A BOOL converts through VT_I2 (a BOOL holding 1 gives 1). Arrays are not converted to arrays of
//   another type (only text <-> VT_ARRAY|VT_UI1 bytes); VT_VARIANT is no target
//   (DISP_E_BADVARTYPE); an object without IDispatch gives DISP_E_TYPEMISMATCH.
[[nodiscard]] HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
[[nodiscard]] HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

namespace qm::com {

// VT_DECIMAL: the DECIMAL overlays the whole VARIANT, its wReserved being the tag, as in Automation.
DECIMAL VariantGetDecimal(const VARIANT* v);
void VariantSetDecimal(VARIANT* v, const DECIMAL& value);  // sets vt to VT_DECIMAL

}  // namespace qm::com

// The single-value conversions behind VariantChangeType, for callers that want them directly.
[[nodiscard]] HRESULT VarI4FromStr(const OLECHAR* text, LCID lcid, ULONG flags, LONG* out);
[[nodiscard]] HRESULT VarR8FromStr(const OLECHAR* text, LCID lcid, ULONG flags, DOUBLE* out);
[[nodiscard]] HRESULT VarBoolFromStr(const OLECHAR* text, LCID lcid, ULONG flags, VARIANT_BOOL* out);
[[nodiscard]] HRESULT VarDateFromStr(const OLECHAR* text, LCID lcid, ULONG flags, DATE* out);
[[nodiscard]] HRESULT VarI8FromStr(const OLECHAR* text, LCID lcid, ULONG flags, LONGLONG* out);
[[nodiscard]] HRESULT VarCyFromStr(const OLECHAR* text, LCID lcid, ULONG flags, CY* out);
[[nodiscard]] HRESULT VarBstrFromI4(LONG value, LCID lcid, ULONG flags, BSTR* out);
[[nodiscard]] HRESULT VarBstrFromR8(DOUBLE value, LCID lcid, ULONG flags, BSTR* out);
[[nodiscard]] HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID lcid, ULONG flags, BSTR* out);
[[nodiscard]] HRESULT VarBstrFromDate(DATE value, LCID lcid, ULONG flags, BSTR* out);
[[nodiscard]] HRESULT VarBstrFromCy(CY value, LCID lcid, ULONG flags, BSTR* out);

namespace qm::com {

// Text forms as UTF-8 (the same rules as VarBstrFromR8 and friends).
// Shortest digits that read back as the same value, laid out as Automation does: fixed notation
// while it fits 15 digit positions (7 for singles), else scientific. 1.5 -> "1.5",
// 1e21 -> "1E+21", 2.5e-7 -> "0.00000025", 1.234567e-10 -> "1.234567E-10".
std::string FormatDoubleAutomation(double value);
std::string FormatFloatAutomation(float value);
// Rounded to at most `digits` significant digits, then laid out as above: the text script
// languages of the VBScript family give doubles (15 digits: 0.1 + 0.2 -> "0.3",
// 1234567890123456 -> "1.23456789012346E+15") and singles (7 digits).
std::string FormatSignificant(double value, int digits);
std::string FormatCurrency(CY value);  // 12.5 -> "12.5"
// A readable name of a tag for messages: "VT_BSTR", "VT_ARRAY|VT_VARIANT", "VT_BYREF|VT_I4".
std::string VarTypeName(VARTYPE vt);

// Owns one VARIANT. Constructors make the usual Automation types from C++ values.
class Variant {
 public:
  // VariantInit's work written out (made and emptied here all the time): every byte zero is VT_EMPTY.
  Variant() noexcept { std::memset(&v_, 0, sizeof v_); }
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : v_(other.v_) { std::memset(&other.v_, 0, sizeof other.v_); }
  explicit Variant(const VARIANT& v);        // deep copy
  Variant(bool value) noexcept;              // VT_BOOL
  Variant(int value) noexcept;               // VT_I4
  Variant(LONG value, VARTYPE vt) noexcept;  // VT_I4, VT_ERROR, VT_I2, VT_UI1 ... from a 32-bit value
  Variant(double value) noexcept;            // VT_R8
  Variant(std::u16string_view text);         // VT_BSTR
  Variant(const OLECHAR* text);              // VT_BSTR (null gives an empty text)
  Variant(const char* utf8);                 // VT_BSTR from UTF-8 (null gives an empty text)
  Variant(const std::string& utf8);          // VT_BSTR from UTF-8
  // Other pointers would silently become VT_BOOL; objects go through Dispatch()/Unknown().
  template <class T>
  Variant(T*) = delete;
  static Variant FromUtf8(std::string_view text);  // VT_BSTR
  static Variant I8(LONGLONG value) noexcept;
  static Variant Date(DATE value) noexcept;
  static Variant Null() noexcept;
  static Variant Missing() noexcept;  // VT_ERROR DISP_E_PARAMNOTFOUND: an omitted optional argument
  static Variant Error(SCODE code) noexcept;
  static Variant Dispatch(IDispatch* value) noexcept;                      // AddRef'd
  static Variant Unknown(IUnknown* value) noexcept;                        // AddRef'd
  static Variant ArrayOf(SAFEARRAY* adopted, VARTYPE elementVt) noexcept;  // takes ownership
  // Takes over a VARIANT the caller owned, leaving the source VT_EMPTY.
  static Variant Adopt(VARIANT* v) noexcept;
  ~Variant() {
    if (v_.vt != VT_EMPTY) VariantClear(&v_);
  }

  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;

  VARIANT* Get() noexcept { return &v_; }
  const VARIANT* Get() const noexcept { return &v_; }
  VARIANT* operator->() noexcept { return &v_; }
  const VARIANT* operator->() const noexcept { return &v_; }
  VARTYPE Type() const noexcept { return v_.vt; }
  bool IsEmpty() const noexcept { return v_.vt == VT_EMPTY; }
  bool IsMissing() const noexcept { return v_.vt == VT_ERROR && v_.scode == DISP_E_PARAMNOTFOUND; }
  // Clears and returns the slot for an [out] VARIANT*.
  VARIANT* ReleaseAndGetAddressOf() noexcept;
  void Clear() noexcept { VariantClear(&v_); }
  // Moves the value into an [out] VARIANT the caller owns (not cleared first).
  void Detach(VARIANT* out) noexcept;
  [[nodiscard]] HRESULT CopyTo(VARIANT* out) const { return VariantCopy(out, &v_); }
  [[nodiscard]] HRESULT ChangeType(VARTYPE vt, USHORT flags = 0) { return VariantChangeType(&v_, &v_, flags, vt); }

  // Conversions that report failure through the HRESULT.
  [[nodiscard]] HRESULT ToInt32(LONG* out) const;
  [[nodiscard]] HRESULT ToDouble(double* out) const;
  [[nodiscard]] HRESULT ToBool(bool* out) const;
  [[nodiscard]] HRESULT ToUtf8(std::string* out) const;
  [[nodiscard]] HRESULT ToBstr(BSTR* out) const;

 private:
  VARIANT v_;
};

}  // namespace qm::com
