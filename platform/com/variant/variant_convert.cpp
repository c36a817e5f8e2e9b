// VariantChangeType(Ex): conversions between Automation types. Text is read in the invariant ("C")
// locale unless VariantChangeTypeEx names a locale whose separators differ. Numbers go through one
// intermediate (exact integer, double, currency or exact decimal text) so that each target has one
// range check; values round half to even when they become integers, as Automation does.
// Objects convert through their default member (DISPID_VALUE) unless VARIANT_NOVALUEPROP is set.
#include "platform/com/variant/variant.h"

#include "platform/com/core/bstr.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/safearray.h"
#include "platform/base/ascii.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace qm::com {

HRESULT QmVariantBorrowValue(const VARIANT* src, VARIANT* view);  // variant.cpp

}  // namespace qm::com

namespace {

constexpr int kMaxDefaultValueDepth = 8;

// An exact decimal: value = (negative ? -1 : 1) * digits * 10^exp10, digits without leading zeros
// ("" for zero). Text and DECIMAL values travel in this form so that CY, I8, UI8 and DECIMAL
// targets get every digit, and doubles are read from it with correct rounding.
struct Dec {
  bool negative = false;
  std::string digits;
  int exp10 = 0;
};

struct Num {
  enum Kind { Int, UInt, Real, Cy, Exact } kind = Int;
  LONGLONG i = 0;
  ULONGLONG u = 0;
  double d = 0;
  Dec x;
};

__extension__ typedef __int128 Int128;  // exact integers up to 38 digits
__extension__ typedef unsigned __int128 UInt128;

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t c = a[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    char d = qm::text::asciiLower(b[i]);
    if (c != static_cast<char16_t>(d)) return false;
  }
  return true;
}

// The separators a locale writes numbers with. The locale id's primary language picks them; other
// languages, LOCALE_INVARIANT and the default ids read "1,234.5" (the system runs in the "C" locale).
struct NumberSeparators {
  char16_t decimal = u'.';
  char16_t thousands = u',';
};

NumberSeparators SeparatorsOf(LCID lcid) {
  switch (lcid & 0x3FF) {
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x0A:
    case 0x10:
    case 0x13:
    case 0x16:
    case 0x1F:
    case 0x21:
      return {u',', u'.'};  // Danish, German, Greek, Spanish, Italian, Dutch, Portuguese, Turkish, Indonesian
    case 0x05:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0x14:
    case 0x15:
    case 0x19:
    case 0x1D:
    case 0x22:
      return {u',', 0xA0};  // Czech, Finnish, French, Hungarian, Norwegian, Polish, Russian, Swedish, Ukrainian
    default:
      return {};
  }
}

bool IsCurrencySymbol(char16_t c) {
  return c == u'$' || c == 0x20AC || c == 0xA3 || c == 0xA5;
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Text to number with the standard parse flags (NUMPRS_STD of VarParseNumFromStr): blanks around,
// a leading or trailing sign, parentheses for a negative, one currency symbol before or after the
// number, the locale's thousands separator between digits and its decimal separator, an exponent,
// and "&H" hex or "&O" octal. DISP_E_TYPEMISMATCH when the text is not a number.
HRESULT ParseNumber(std::u16string_view text, LCID lcid, Num* out) {
  std::u16string_view s = Trim(text);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
    // One width rule for hex and octal: up to 32 bits the digits are a signed 32-bit number
    // (&HFFFFFFFF and &O37777777777 are -1), up to 64 bits a signed 64-bit number, beyond
    // that the text overflows.
    unsigned base = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
    ULONGLONG value = 0;
    for (std::size_t i = 2; i < s.size(); ++i) {
      char16_t c = s[i];
      unsigned digit;
      if (IsDigit(c))
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        return DISP_E_TYPEMISMATCH;
      if (digit >= base) return DISP_E_TYPEMISMATCH;
      if (value > (std::numeric_limits<ULONGLONG>::max() - digit) / base) return DISP_E_OVERFLOW;
      value = value * base + digit;
    }
    out->kind = Num::Int;
    if (value <= 0xFFFFFFFFull)
      out->i = static_cast<LONG>(static_cast<ULONG>(value));
    else
      out->i = static_cast<LONGLONG>(value);
    return S_OK;
  }
  const NumberSeparators sep = SeparatorsOf(lcid);
  auto isThousands = [&](char16_t c) { return c == sep.thousands || (sep.thousands == 0xA0 && c == u' '); };
  bool negative = false, signSeen = false, currencySeen = false;
  std::size_t i = 0, end = s.size();
  if (s[0] == u'(' && s[end - 1] == u')') {
    negative = signSeen = true;  // a sign inside the parentheses is one too many
    ++i, --end;
  }
  // Leading sign and currency symbol, in either order, blanks between them allowed.
  for (;;) {
    while (i < end && IsSpace(s[i])) ++i;
    if (i < end && !signSeen && (s[i] == u'+' || s[i] == u'-')) {
      negative = s[i] == u'-';
      signSeen = true;
      ++i;
    } else if (i < end && !currencySeen && IsCurrencySymbol(s[i])) {
      currencySeen = true;
      ++i;
    } else {
      break;
    }
  }
  // Trailing sign and currency symbol, likewise.
  for (;;) {
    while (end > i && IsSpace(s[end - 1])) --end;
    if (end > i && !signSeen && (s[end - 1] == u'+' || s[end - 1] == u'-')) {
      negative = s[end - 1] == u'-';
      signSeen = true;
      --end;
    } else if (end > i && !currencySeen && IsCurrencySymbol(s[end - 1])) {
      currencySeen = true;
      --end;
    } else {
      break;
    }
  }
  std::string mantissa;  // every digit in order, the point left out
  int fractionDigits = 0;
  bool digits = false;
  // Group separators only where the locale puts them: one to three digits before the first,
  // three between two and after the last. Anything else is refused rather than read as a
  // different number ("1.5" under a locale whose decimal separator is "," is not 15).
  std::size_t groupDigits = 0;
  bool grouped = false;
  for (; i < end; ++i) {
    char16_t c = s[i];
    if (IsDigit(c)) {
      mantissa.push_back(static_cast<char>(c));
      digits = true;
      ++groupDigits;
    } else if (isThousands(c) && digits && i + 1 < end && IsDigit(s[i + 1])) {
      if (grouped ? groupDigits != 3 : groupDigits > 3) return DISP_E_TYPEMISMATCH;
      grouped = true;
      groupDigits = 0;
    } else {
      break;
    }
  }
  if (grouped && groupDigits != 3) return DISP_E_TYPEMISMATCH;
  if (i < end && s[i] == sep.decimal) {
    for (++i; i < end && IsDigit(s[i]); ++i) {
      mantissa.push_back(static_cast<char>(s[i]));
      ++fractionDigits;
      digits = true;
    }
  }
  if (!digits) return DISP_E_TYPEMISMATCH;
  long exponent = 0;
  if (i < end && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool expNegative = false;
    if (i < end && (s[i] == u'+' || s[i] == u'-')) expNegative = s[i++] == u'-';
    bool expDigits = false;
    for (; i < end && IsDigit(s[i]); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
      expDigits = true;
    }
    if (!expDigits) return DISP_E_TYPEMISMATCH;
    if (expNegative) exponent = -exponent;
  }
  if (i != end) return DISP_E_TYPEMISMATCH;
  // Normalise: no leading zeros, trailing zeros moved into the exponent.
  std::size_t first = mantissa.find_first_not_of('0');
  Dec x;
  x.negative = negative;
  if (first != std::string::npos) {
    x.digits = mantissa.substr(first);
    long e = exponent - fractionDigits;
    while (x.digits.size() > 1 && x.digits.back() == '0') {
      x.digits.pop_back();
      ++e;
    }
    if (e > 400000 || e < -400000) e = e > 0 ? 400000 : -400000;
    x.exp10 = static_cast<int>(e);
  } else {
    x.negative = false;
  }
  out->kind = Num::Exact;
  out->x = std::move(x);
  return S_OK;
}

std::string DigitsOf(UInt128 v) {
  if (v == 0) return "";
  std::string s;
  while (v) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {s.rbegin(), s.rend()};
}

Dec DecFromScaled(bool negative, UInt128 mantissa, int scale) {
  Dec x;
  x.digits = DigitsOf(mantissa);
  x.exp10 = -scale;
  x.negative = negative && !x.digits.empty();
  while (x.digits.size() > 1 && x.digits.back() == '0') {
    x.digits.pop_back();
    ++x.exp10;
  }
  return x;
}

// The exact value rounded half to even to an integer; false when its magnitude needs more than
// 127 bits.
bool DecToInt(const Dec& x, Int128* out) {
  if (x.digits.empty()) {
    *out = 0;
    return true;
  }
  const auto len = static_cast<long>(x.digits.size());
  const long intLen = len + x.exp10;  // digits before the point
  if (intLen > 38) return false;
  UInt128 mag = 0;
  for (long k = 0; k < intLen; ++k)
    mag = mag * 10 + (k < len ? static_cast<unsigned>(x.digits[static_cast<std::size_t>(k)] - '0') : 0u);
  if (intLen < len) {
    // The first dropped digit decides, ties go to the even neighbour.
    long at = intLen < 0 ? -1 : intLen;
    int dropped = at < 0 ? 0 : x.digits[static_cast<std::size_t>(at)] - '0';
    bool rest = at < 0 ? true : x.digits.find_first_not_of('0', static_cast<std::size_t>(at) + 1) != std::string::npos;
    if (at >= 0 && (dropped > 5 || (dropped == 5 && (rest || (mag & 1))))) ++mag;
  }
  *out = x.negative ? -static_cast<Int128>(mag) : static_cast<Int128>(mag);
  return true;
}

// Read with correct rounding straight into the target type (so the shortest text of an R4 reads
// back as the same R4, with no detour through double).
template <class F>
F DecToReal(const Dec& x, bool* overflow) {
  *overflow = false;
  if (x.digits.empty()) return 0;
  std::string text = (x.negative ? "-" : "") + x.digits + "e" + std::to_string(x.exp10);
  F value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large is an error.
    if (static_cast<long>(x.digits.size()) + x.exp10 > 0) *overflow = true;
    return 0;
  }
  if (!std::isfinite(value)) *overflow = true;
  return value;
}

// The exact value of a double: its shortest round-trip digits, as Automation reads doubles.
Dec DecFromDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  Num n;
  std::u16string text(buf, r.ptr);
  ParseNumber(text, LOCALE_INVARIANT, &n);
  return n.x;
}

Dec DecOf(const Num& n) {
  switch (n.kind) {
    case Num::Int:
      return DecFromScaled(n.i < 0,
                           static_cast<UInt128>(n.i < 0 ? -static_cast<Int128>(n.i) : static_cast<Int128>(n.i)), 0);
    case Num::UInt:
      return DecFromScaled(false, n.u, 0);
    case Num::Cy:
      return DecFromScaled(n.i < 0,
                           n.i < 0 ? static_cast<UInt128>(-static_cast<Int128>(n.i)) : static_cast<UInt128>(n.i), 4);
    case Num::Real:
      return DecFromDouble(n.d);
    case Num::Exact:
      return n.x;
  }
  return {};
}

constexpr ULONGLONG kDecimalHiMax = 0xFFFFFFFFull;

// DECIMAL: a 96-bit magnitude, a scale of 0 to 28 and a sign.
Dec DecFromDecimal(const DECIMAL& dec) {
  UInt128 mag = (static_cast<UInt128>(dec.Hi32) << 64) | dec.Lo64;
  return DecFromScaled((dec.sign & 0x80) != 0, mag, dec.scale);
}

HRESULT DecimalFromDec(const Dec& in, DECIMAL* out) {
  Dec x = in;
  const UInt128 kMax = (static_cast<UInt128>(kDecimalHiMax) << 64) | ~0ull;
  // Round at the 28th decimal place at most, then away further digits until the magnitude fits
  // 96 bits.
  int scale = x.exp10 < 0 ? (-x.exp10 > 28 ? 28 : -x.exp10) : 0;
  for (;;) {
    UInt128 mag = 0;
    Dec scaled = x;
    scaled.negative = false;
    if (!scaled.digits.empty()) scaled.exp10 += scale;
    Int128 v = 0;
    bool fits = DecToInt(scaled, &v) && static_cast<UInt128>(v) <= kMax;
    mag = static_cast<UInt128>(v);
    if (fits) {
      std::memset(out, 0, sizeof *out);
      out->scale = static_cast<BYTE>(scale);
      out->sign = x.negative && mag ? 0x80 : 0;
      out->Hi32 = static_cast<ULONG>(mag >> 64);
      out->Lo64 = static_cast<ULONGLONG>(mag);
      return S_OK;
    }
    if (scale == 0) return DISP_E_OVERFLOW;
    --scale;
  }
}

// The intermediate number of a by-value source (objects already resolved).
HRESULT ToNum(const VARIANT& v, LCID lcid, Num* out) {
  switch (v.vt) {
    case VT_EMPTY:
      out->kind = Num::Int;
      out->i = 0;
      return S_OK;
    case VT_I1:
      out->kind = Num::Int;
      out->i = v.cVal;
      return S_OK;
    case VT_I2:
      out->kind = Num::Int;
      out->i = v.iVal;
      return S_OK;
    case VT_I4:
      out->kind = Num::Int;
      out->i = v.lVal;
      return S_OK;
    case VT_INT:
      out->kind = Num::Int;
      out->i = v.intVal;
      return S_OK;
    case VT_I8:
      out->kind = Num::Int;
      out->i = v.llVal;
      return S_OK;
    // A BOOL converts through VT_I2: whatever 16-bit value it holds (VARIANT_TRUE is -1).
    case VT_BOOL:
      out->kind = Num::Int;
      out->i = v.boolVal;
      return S_OK;
    case VT_UI1:
      out->kind = Num::UInt;
      out->u = v.bVal;
      return S_OK;
    case VT_UI2:
      out->kind = Num::UInt;
      out->u = v.uiVal;
      return S_OK;
    case VT_UI4:
      out->kind = Num::UInt;
      out->u = v.ulVal;
      return S_OK;
    case VT_UINT:
      out->kind = Num::UInt;
      out->u = v.uintVal;
      return S_OK;
    case VT_UI8:
      out->kind = Num::UInt;
      out->u = v.ullVal;
      return S_OK;
    case VT_R4:
      out->kind = Num::Real;
      out->d = v.fltVal;
      return S_OK;
    case VT_R8:
      out->kind = Num::Real;
      out->d = v.dblVal;
      return S_OK;
    case VT_DATE:
      out->kind = Num::Real;
      out->d = v.date;
      return S_OK;
    case VT_CY:
      out->kind = Num::Cy;
      out->i = v.cyVal.int64;
      return S_OK;
    case VT_DECIMAL:
      out->kind = Num::Exact;
      out->x = DecFromDecimal(qm::com::VariantGetDecimal(&v));
      return S_OK;
    case VT_BSTR:
      return ParseNumber(qm::com::BstrView(v.bstrVal), lcid, out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Round half to even.
double RoundEven(double d) {
  return d - std::remainder(d, 1.0);
}

// The number rounded half to even to an integer within [lo, hi]; DISP_E_OVERFLOW outside.
HRESULT NumToInt(const Num& n, Int128 lo, Int128 hi, Int128* out) {
  Int128 r = 0;
  switch (n.kind) {
    case Num::Int:
      r = n.i;
      break;
    case Num::UInt:
      r = n.u;
      break;
    case Num::Cy: {
      LONGLONG whole = n.i / 10000;
      LONGLONG frac = n.i % 10000;
      if (frac > 5000 || frac < -5000 || ((frac == 5000 || frac == -5000) && (whole & 1))) whole += frac > 0 ? 1 : -1;
      r = whole;
      break;
    }
    case Num::Real: {
      if (!std::isfinite(n.d) || std::fabs(n.d) >= 1e38) return DISP_E_OVERFLOW;
      r = static_cast<Int128>(RoundEven(n.d));
      break;
    }
    case Num::Exact:
      if (!DecToInt(n.x, &r)) return DISP_E_OVERFLOW;
      break;
  }
  if (r < lo || r > hi) return DISP_E_OVERFLOW;
  *out = r;
  return S_OK;
}

HRESULT NumToDouble(const Num& n, double* out) {
  switch (n.kind) {
    case Num::Int:
      *out = static_cast<double>(n.i);
      return S_OK;
    case Num::UInt:
      *out = static_cast<double>(n.u);
      return S_OK;
    case Num::Cy:
      *out = static_cast<double>(n.i) / 10000.0;
      return S_OK;
    case Num::Real:
      *out = n.d;
      return S_OK;
    case Num::Exact: {
      bool overflow = false;
      *out = DecToReal<double>(n.x, &overflow);
      return overflow ? DISP_E_OVERFLOW : S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT NumToCy(const Num& n, CY* out) {
  constexpr Int128 kLo = std::numeric_limits<LONGLONG>::min();
  constexpr Int128 kHi = std::numeric_limits<LONGLONG>::max();
  Int128 scaled = 0;
  switch (n.kind) {
    case Num::Cy:
      out->int64 = n.i;
      return S_OK;
    case Num::Int:
      scaled = static_cast<Int128>(n.i) * 10000;
      break;
    case Num::UInt:
      scaled = static_cast<Int128>(n.u) * 10000;
      break;
    case Num::Real: {
      // Scaled in long double so that large values stay finite; NaN fails the range test.
      long double s = static_cast<long double>(n.d) * 10000.0L;
      s -= std::remainder(s, 1.0L);
      if (!(s >= -9.2233720368547758e18L && s < 9.2233720368547758e18L)) return DISP_E_OVERFLOW;
      out->int64 = static_cast<LONGLONG>(s);
      return S_OK;
    }
    case Num::Exact: {
      Dec x = n.x;
      if (!x.digits.empty()) x.exp10 += 4;
      if (!DecToInt(x, &scaled)) return DISP_E_OVERFLOW;
      break;
    }
  }
  if (scaled < kLo || scaled > kHi) return DISP_E_OVERFLOW;
  out->int64 = static_cast<LONGLONG>(scaled);
  return S_OK;
}

// digits: the significant digits (no point), the value being d1.d2d3... * 10^exp10.
// The layout follows Automation's: fixed notation while it needs at most `maxDigits` digit
// positions (counting the zeros after the point and at most maxDigits significant digits),
// scientific ("1.5E+21", "1.234567E-10") beyond.
std::string FormatExponentForm(std::string_view digits, int exp10, bool negative, int maxDigits) {
  std::string out;
  if (negative) out.push_back('-');
  const int significant = static_cast<int>(digits.size()) < maxDigits ? static_cast<int>(digits.size()) : maxDigits;
  const bool scientific = exp10 >= maxDigits || (exp10 < 0 && (-exp10 - 1) + significant > maxDigits);
  if (scientific) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('E');
    out.push_back(exp10 < 0 ? '-' : '+');
    int e = exp10 < 0 ? -exp10 : exp10;
    if (e < 10) out.push_back('0');
    out += std::to_string(e);
    return out;
  }
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out.append(digits);
    return out;
  }
  auto intLen = static_cast<std::size_t>(exp10 + 1);
  if (digits.size() <= intLen) {
    out.append(digits);
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits.substr(0, intLen));
    out.push_back('.');
    out.append(digits.substr(intLen));
  }
  return out;
}

// Scientific text from to_chars ("-1.2500e+03") in Automation's layout.
std::string LayoutScientific(std::string_view sci, int maxDigits) {
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  return FormatExponentForm(digits, exp10, negative, maxDigits);
}

template <class F>
std::string FormatShortest(F value, int maxDigits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return LayoutScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), maxDigits);
}

HRESULT ParseBool(std::u16string_view text, LCID lcid, bool* out) {
  std::u16string_view s = Trim(text);
  if (EqualsNoCase(s, "true") || EqualsNoCase(s, "#true#")) {
    *out = true;
    return S_OK;
  }
  if (EqualsNoCase(s, "false") || EqualsNoCase(s, "#false#")) {
    *out = false;
    return S_OK;
  }
  Num n;
  HRESULT hr = ParseNumber(s, lcid, &n);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  *out = n.kind == Num::Int ? n.i != 0 : !n.x.digits.empty();
  return S_OK;
}

HRESULT MakeBstr(std::string_view utf8, VARIANT* out) {
  BSTR b = qm::com::SysAllocStringUtf8(utf8);
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// Plain positional text of an exact decimal ("-12.05"), used for DECIMAL.
std::string FormatDec(const Dec& x) {
  if (x.digits.empty()) return "0";
  std::string out = x.negative ? "-" : "";
  if (x.exp10 >= 0) return out + x.digits + std::string(static_cast<std::size_t>(x.exp10), '0');
  auto frac = static_cast<std::size_t>(-x.exp10);
  if (x.digits.size() > frac)
    return out + x.digits.substr(0, x.digits.size() - frac) + "." + x.digits.substr(x.digits.size() - frac);
  return out + "0." + std::string(frac - x.digits.size(), '0') + x.digits;
}

// A number's text with the locale's decimal separator in place of the point (numbers are
// written without group separators).
HRESULT MakeNumberBstr(std::string text, LCID lcid, VARIANT* out) {
  const NumberSeparators sep = SeparatorsOf(lcid);
  std::u16string wide(text.begin(), text.end());
  if (sep.decimal != u'.')
    for (char16_t& c : wide)
      if (c == u'.') c = sep.decimal;
  BSTR b = qm::com::SysAllocStringView(wide);
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// By-value source (not an object) to text, numbers with the locale's decimal separator.
HRESULT ToText(const VARIANT& v, LCID lcid, VARIANT* out) {
  switch (v.vt) {
    case VT_EMPTY:
      return MakeBstr("", out);
    // Without VARIANT_ALPHABOOL as with it: "True" and "False" (the documentation names no
    // other form, and every caller here wants the words).
    case VT_BOOL:
      return MakeBstr(v.boolVal ? "True" : "False", out);
    case VT_R4:
      return MakeNumberBstr(qm::com::FormatFloatAutomation(v.fltVal), lcid, out);
    case VT_R8:
      return MakeNumberBstr(qm::com::FormatDoubleAutomation(v.dblVal), lcid, out);
    case VT_DATE:
      // A value outside the documented range has no text.
      if (!qm::com::IsValidOleDate(v.date)) return DISP_E_OVERFLOW;
      return MakeBstr(qm::com::FormatOleDate(v.date), out);
    case VT_CY:
      return MakeNumberBstr(qm::com::FormatCurrency(v.cyVal), lcid, out);
    case VT_DECIMAL:
      return MakeNumberBstr(FormatDec(DecFromDecimal(qm::com::VariantGetDecimal(&v))), lcid, out);
    case VT_BSTR: {
      BSTR b = v.bstrVal ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(v.bstrVal), SysStringByteLen(v.bstrVal))
                         : SysAllocStringLen(u"", 0);
      if (!b) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = b;
      return S_OK;
    }
    default: {
      Num n;
      if (v.vt == VT_NULL || v.vt == VT_ERROR || FAILED(ToNum(v, LOCALE_INVARIANT, &n))) return DISP_E_TYPEMISMATCH;
      return MakeBstr(n.kind == Num::Int ? std::to_string(n.i) : std::to_string(n.u), out);
    }
  }
}

bool IsScalarTarget(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_BOOL:
    case VT_BSTR:
    case VT_ERROR:
    case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

bool IsKnownScalarSource(VARTYPE vt) {
  return IsScalarTarget(vt) || vt == VT_EMPTY || vt == VT_NULL || vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

template <class T>
HRESULT PutInt(const Num& n, T* field) {
  Int128 r = 0;
  HRESULT hr = NumToInt(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &r);
  if (SUCCEEDED(hr)) *field = static_cast<T>(r);
  return hr;
}

// An error code from a number that fits 32 bits (signed or not); texts and Empty are no error codes.
HRESULT ToErrorCode(const VARIANT& v, LCID lcid, VARIANT* out) {
  if (v.vt == VT_ERROR) {
    *out = v;
    return S_OK;
  }
  if (v.vt == VT_BSTR || v.vt == VT_EMPTY) return DISP_E_TYPEMISMATCH;
  Num n;
  HRESULT hr = ToNum(v, lcid, &n);
  if (FAILED(hr)) return hr;
  Int128 r = 0;
  hr = NumToInt(n, std::numeric_limits<LONG>::min(), std::numeric_limits<ULONG>::max(), &r);
  if (FAILED(hr)) return hr;
  out->vt = VT_ERROR;
  out->scode = static_cast<SCODE>(static_cast<ULONG>(static_cast<LONGLONG>(r)));
  return S_OK;
}

// A boolean from its text ("True", "False", a number) or from any number: zero is False.
HRESULT ToBoolean(const VARIANT& v, LCID lcid, VARIANT* out) {
  bool b = false;
  if (v.vt == VT_BSTR) {
    HRESULT hr = ParseBool(qm::com::BstrView(v.bstrVal), lcid, &b);
    if (FAILED(hr)) return hr;
  } else {
    Num n;
    HRESULT hr = ToNum(v, lcid, &n);
    if (FAILED(hr)) return hr;
    b = n.kind == Num::Int     ? n.i != 0
        : n.kind == Num::UInt  ? n.u != 0
        : n.kind == Num::Cy    ? n.i != 0
        : n.kind == Num::Exact ? !n.x.digits.empty()
                               : n.d != 0;
  }
  out->vt = VT_BOOL;
  out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// A number stored as the numeric type `vt` (integers, reals, date, currency, decimal), with the
// overflow rules of each.
HRESULT StoreNumber(const Num& n, VARTYPE vt, VARIANT* out) {
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I1:
      hr = PutInt(n, &out->cVal);
      break;
    case VT_UI1:
      hr = PutInt(n, &out->bVal);
      break;
    case VT_I2:
      hr = PutInt(n, &out->iVal);
      break;
    case VT_UI2:
      hr = PutInt(n, &out->uiVal);
      break;
    case VT_I4:
      hr = PutInt(n, &out->lVal);
      break;
    case VT_INT:
      hr = PutInt(n, &out->intVal);
      break;
    case VT_UI4:
      hr = PutInt(n, &out->ulVal);
      break;
    case VT_UINT:
      hr = PutInt(n, &out->uintVal);
      break;
    case VT_I8:
      hr = PutInt(n, &out->llVal);
      break;
    case VT_UI8:
      hr = PutInt(n, &out->ullVal);
      break;
    case VT_R4: {
      if (n.kind == Num::Exact) {
        bool overflow = false;
        float f = DecToReal<float>(n.x, &overflow);
        if (overflow) return DISP_E_OVERFLOW;
        out->fltVal = f;
        break;
      }
      double d = 0;
      hr = NumToDouble(n, &d);
      // Values that round to FLT_MAX are still singles; beyond, the single overflows.
      if (SUCCEEDED(hr) && std::isinf(static_cast<float>(d))) hr = DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8:
      hr = NumToDouble(n, &out->dblVal);
      break;
    case VT_DATE: {
      double d = 0;
      hr = NumToDouble(n, &d);
      if (SUCCEEDED(hr) && !(std::isfinite(d) && qm::com::IsValidOleDate(d))) hr = DISP_E_OVERFLOW;
      out->date = d;
      break;
    }
    case VT_CY:
      hr = NumToCy(n, &out->cyVal);
      break;
    case VT_DECIMAL: {
      // NaN and the infinities have no decimal value: they overflow, as for the other types.
      if (n.kind == Num::Real && !std::isfinite(n.d)) return DISP_E_OVERFLOW;
      DECIMAL dec;
      hr = DecimalFromDec(DecOf(n), &dec);
      if (FAILED(hr)) return hr;
      qm::com::VariantSetDecimal(out, dec);
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  out->vt = vt;
  return S_OK;
}

HRESULT ConvertScalar(const VARIANT& v, VARTYPE vt, LCID lcid, VARIANT* out) {
  if (vt == VT_BSTR) return ToText(v, lcid, out);
  if (v.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (vt == VT_ERROR) return ToErrorCode(v, lcid, out);
  if (v.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BOOL) return ToBoolean(v, lcid, out);
  if (vt == VT_DATE && v.vt == VT_BSTR) {
    auto d = qm::com::ParseOleDate(qm::com::BstrToUtf8(v.bstrVal));
    if (!d) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DATE;
    out->date = *d;
    return S_OK;
  }
  Num n;
  HRESULT hr = ToNum(v, lcid, &n);
  if (FAILED(hr)) return hr;
  return StoreNumber(n, vt, out);
}

// Reads an object's default member.
HRESULT DefaultValue(IUnknown* unk, bool isDispatch, VARIANT* out, int depth) {
  if (!unk) return DISP_E_TYPEMISMATCH;
  if (depth >= kMaxDefaultValueDepth) return DISP_E_TYPEMISMATCH;
  IDispatch* disp = nullptr;
  if (isDispatch) {
    disp = static_cast<IDispatch*>(unk);
    disp->AddRef();
  } else if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp) {
    return DISP_E_TYPEMISMATCH;
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(out);
  HRESULT hr =
      disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
  disp->Release();
  if (FAILED(hr)) {
    VariantClear(out);
    return (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) ? DISP_E_TYPEMISMATCH : hr;
  }
  return S_OK;
}

// Converts into `result` (initialised, owned by the caller) from a source that may be by reference.
HRESULT ChangeTypeImpl(VARIANT* result, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE vt, int depth) {
  VARIANT v;
  HRESULT hr = qm::com::QmVariantBorrowValue(source, &v);
  if (FAILED(hr)) return hr;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  // VT_VARIANT names a VARIANT*, never the type of a VARIANT's value: no value can become one.
  if ((vt & VT_TYPEMASK) == VT_VARIANT && !(vt & VT_ARRAY)) return DISP_E_BADVARTYPE;
  VARTYPE srcBase = v.vt & VT_TYPEMASK;
  if ((v.vt & VT_ARRAY) == 0 && !IsKnownScalarSource(v.vt)) return DISP_E_BADVARTYPE;

  if (vt == v.vt) return VariantCopy(result, &v);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (v.vt == VT_EMPTY) {
      result->vt = VT_NULL;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (vt & VT_ARRAY) {
    // Arrays of one type are not converted to arrays of another; text becomes its bytes.
    if (v.vt == VT_BSTR && (vt & VT_TYPEMASK) == VT_UI1) {
      UINT bytes = SysStringByteLen(v.bstrVal);
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, bytes);
      if (!a) return E_OUTOFMEMORY;
      if (bytes) std::memcpy(a->pvData, v.bstrVal, bytes);
      result->vt = vt;
      result->parray = a;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (v.vt & VT_ARRAY) {
    if (vt == VT_BSTR && srcBase == VT_UI1 && v.parray && SafeArrayGetDim(v.parray) == 1) {
      ULONG bytes = qm::com::SafeArrayElementCount(v.parray);
      BSTR b = SysAllocStringByteLen(static_cast<LPCSTR>(v.parray->pvData), bytes);
      if (!b) return E_OUTOFMEMORY;
      result->vt = VT_BSTR;
      result->bstrVal = b;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_DISPATCH) {
    if (v.vt == VT_UNKNOWN) {
      // An object without IDispatch cannot be coerced: DISP_E_TYPEMISMATCH, one of the
      // codes VariantChangeType documents.
      IDispatch* disp = nullptr;
      if (v.punkVal) {
        hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
        if (FAILED(hr) || !disp) return DISP_E_TYPEMISMATCH;
      }
      result->vt = VT_DISPATCH;
      result->pdispVal = disp;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_UNKNOWN) {
    if (v.vt == VT_DISPATCH) {
      if (v.pdispVal) v.pdispVal->AddRef();
      result->vt = VT_UNKNOWN;
      result->punkVal = v.pdispVal;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (!IsScalarTarget(vt)) return DISP_E_BADVARTYPE;
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
    if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
    VARIANT value;
    hr = DefaultValue(v.punkVal, v.vt == VT_DISPATCH, &value, depth);
    if (FAILED(hr)) return hr;
    hr = ChangeTypeImpl(result, &value, lcid, flags, vt, depth + 1);
    VariantClear(&value);
    return hr;
  }
  return ConvertScalar(v, vt, lcid, result);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = ChangeTypeImpl(&result, src, lcid, flags, vt, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // dest may be src: clear only after the conversion has read it.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_INVARIANT, flags, vt);
}

namespace qm::com {

std::string FormatDoubleAutomation(double value) {
  return FormatShortest(value, 15);
}
std::string FormatFloatAutomation(float value) {
  return FormatShortest(value, 7);
}
std::string FormatSignificant(double value, int digits) {
  if (std::isnan(value) || std::isinf(value) || value == 0 || digits < 1 || digits > 17)
    return FormatDoubleAutomation(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
  return LayoutScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), digits);
}

std::string FormatCurrency(CY value) {
  LONGLONG v = value.int64;
  bool negative = v < 0;
  ULONGLONG mag = negative ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
  std::string out = negative ? "-" : "";
  out += std::to_string(mag / 10000);
  ULONGLONG frac = mag % 10000;
  if (frac) {
    std::string f = std::to_string(frac);
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace qm::com

namespace {
template <class T>
HRESULT ConvertOut(const VARIANT& in, LCID lcid, VARTYPE vt, T VARIANT::*field, T* out) {
  if (!out) return E_POINTER;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeTypeEx(&r, &in, lcid, 0, vt);
  if (SUCCEEDED(hr)) *out = r.*field;
  return hr;
}
VARIANT BorrowedText(const OLECHAR* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = const_cast<OLECHAR*>(text);
  return v;
}
}  // namespace

// The text functions accept any zero-terminated text (not only a BSTR), so they go through a copy.
HRESULT VarI4FromStr(const OLECHAR* text, LCID lcid, ULONG, LONG* out) {
  if (!text) return E_INVALIDARG;
  qm::com::Bstr copy(text);
  return ConvertOut(BorrowedText(copy.Get()), lcid, VT_I4, &VARIANT::lVal, out);
}
HRESULT VarR8FromStr(const OLECHAR* text, LCID lcid, ULONG, DOUBLE* out) {
  if (!text) return E_INVALIDARG;
  qm::com::Bstr copy(text);
  return ConvertOut(BorrowedText(copy.Get()), lcid, VT_R8, &VARIANT::dblVal, out);
}
HRESULT VarBoolFromStr(const OLECHAR* text, LCID lcid, ULONG, VARIANT_BOOL* out) {
  if (!text) return E_INVALIDARG;
  qm::com::Bstr copy(text);
  return ConvertOut(BorrowedText(copy.Get()), lcid, VT_BOOL, &VARIANT::boolVal, out);
}
HRESULT VarI8FromStr(const OLECHAR* text, LCID lcid, ULONG, LONGLONG* out) {
  if (!text) return E_INVALIDARG;
  qm::com::Bstr copy(text);
  return ConvertOut(BorrowedText(copy.Get()), lcid, VT_I8, &VARIANT::llVal, out);
}
HRESULT VarCyFromStr(const OLECHAR* text, LCID lcid, ULONG, CY* out) {
  if (!text) return E_INVALIDARG;
  qm::com::Bstr copy(text);
  return ConvertOut(BorrowedText(copy.Get()), lcid, VT_CY, &VARIANT::cyVal, out);
}
HRESULT VarDateFromStr(const OLECHAR* text, LCID lcid, ULONG, DATE* out) {
  if (!text) return E_INVALIDARG;
  qm::com::Bstr copy(text);
  return ConvertOut(BorrowedText(copy.Get()), lcid, VT_DATE, &VARIANT::date, out);
}

namespace {
// The text of one typed value, as VariantChangeType gives it.
template <class T>
HRESULT TextOf(VARTYPE vt, T VARIANT::*field, T value, LCID lcid, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  VARIANT in;
  VariantInit(&in);
  in.vt = vt;
  in.*field = value;
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = VariantChangeTypeEx(&r, &in, lcid, 0, VT_BSTR);
  if (SUCCEEDED(hr)) *out = r.bstrVal;
  return hr;
}
}  // namespace

HRESULT VarBstrFromI4(LONG value, LCID lcid, ULONG, BSTR* out) {
  return TextOf(VT_I4, &VARIANT::lVal, value, lcid, out);
}
HRESULT VarBstrFromR8(DOUBLE value, LCID lcid, ULONG, BSTR* out) {
  return TextOf(VT_R8, &VARIANT::dblVal, value, lcid, out);
}
HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID lcid, ULONG, BSTR* out) {
  return TextOf(VT_BOOL, &VARIANT::boolVal, value, lcid, out);
}
HRESULT VarBstrFromDate(DATE value, LCID lcid, ULONG, BSTR* out) {
  return TextOf(VT_DATE, &VARIANT::date, value, lcid, out);
}
HRESULT VarBstrFromCy(CY value, LCID lcid, ULONG, BSTR* out) {
  return TextOf(VT_CY, &VARIANT::cyVal, value, lcid, out);
}
