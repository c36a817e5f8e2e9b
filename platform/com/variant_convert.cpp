// VariantChangeType: conversions between Automation types in the invariant ("C") locale.
// Numbers go through one intermediate (exact integer, double or currency) so that each target
// has one range check; doubles round half to even when they become integers, as Automation does.
// Objects convert through their default member (DISPID_VALUE) unless VARIANT_NOVALUEPROP is set.
#include "platform/com/variant.h"

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_date.h"
#include "platform/com/safearray.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

// Converts one VARIANT into a requested type and puts numbers, currency and dates into text.
// VariantChangeType drives it: ChangeTypeImpl gets a by-value view of the source, settles copies,
// arrays and interface pointers itself, and passes plain values to ConvertScalar. That step reads
// the source with ToNum into a Num and range-checks it for the target, or takes a text path
// through ToText, ParseBool or the date parser. Objects are replaced by their default value and
// sent through ChangeTypeImpl again with a depth count, and array elements take the same route one
// by one. The result is built apart from the destination, which changes once the conversion has
// succeeded. The Var...FromStr and VarBstrFrom... functions are thin wrappers over the same path.
HRESULT QmVariantBorrowValue(const VARIANT* src, VARIANT* view);  // variant.cpp

namespace {

// Bounds the chain of objects whose default value is again an object. Depth counts from 0, so
// eight objects in a row can be read and a ninth gives a type mismatch. Without it, an object that
// returns itself as its default value would recurse until the stack ran out.
constexpr int kMaxDefaultValueDepth = 8;

// The kind decides which field is valid: i for Int and Cy, u for UInt, d for Real. A Cy holds
// ten-thousandths, so 1.5 is stored as i = 15000. Code that reads a Num must branch on the kind
// first, since the other fields keep their old values.
struct Num {
    enum Kind { Int, UInt, Real, Cy } kind = Int;
    LONGLONG i = 0;
    ULONGLONG u = 0;
    double d = 0;
};

// 0xA0 is the no-break space, which is trimmed like an ordinary one.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Folds just A to Z on the wide side, so other letters have to match exactly and the result for
// the input text does not depend on a locale.
bool EqualsNoCase(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        char d = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (c != static_cast<char16_t>(d)) return false;
    }
    return true;
}

// Text to number: optional sign, digits with optional "," between them, optional fraction and
// exponent; or "&H" hex / "&O" octal. DISP_E_TYPEMISMATCH when the text is not a number.
HRESULT ParseNumber(std::u16string_view text, Num* out) {
    std::u16string_view s = Trim(text);
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    // The size test keeps a bare "&H" out of this branch; it then fails below for having no
    // digits. A sign before the "&" is not accepted either, so "-&H10" is a mismatch.
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
        unsigned base = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
        ULONGLONG value = 0;
        for (std::size_t i = 2; i < s.size(); ++i) {
            char16_t c = s[i];
            unsigned digit;
            if (c >= u'0' && c <= u'9') digit = c - u'0';
            else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
            else return DISP_E_TYPEMISMATCH;
            // Letters and the digits 8 and 9 pass the character test above but are refused here
            // for octal.
            if (digit >= base) return DISP_E_TYPEMISMATCH;
            // Tested before the multiplication, because an unsigned product would wrap silently.
            // The division form asks whether value * base + digit still fits in 64 bits.
            if (value > (std::numeric_limits<ULONGLONG>::max() - digit) / base) return DISP_E_OVERFLOW;
            value = value * base + digit;
        }
        // Hex literals of up to 32 bits are signed 32-bit values (&HFFFFFFFF is -1), as in scripts.
        out->kind = Num::Int;
        // The test is on the value and not on the count of digits: &HFFFF stays 65535, &HFFFFFFFF
        // becomes -1 and &H100000000 is 4294967296. Larger values take their 64-bit pattern as
        // signed, so sixteen F digits also give -1.
        if (value <= 0xFFFFFFFFull)
            out->i = static_cast<LONG>(static_cast<ULONG>(value));
        else
            out->i = static_cast<LONGLONG>(value);
        return S_OK;
    }
    // A narrow copy that std::from_chars can read: it accepts neither a leading "+" nor thousands
    // separators, so both are left out.
    std::string clean;
    clean.reserve(s.size());
    std::size_t i = 0;
    if (s[i] == u'+' || s[i] == u'-') {
        if (s[i] == u'-') clean.push_back('-');
        ++i;
    }
    bool digits = false;
    bool integral = true;
    // A comma is dropped only between two digits, so "1,234" gives 1234 while ",5" and "1," fail.
    // Group sizes are not checked: "1,2,3" reads as 123.
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            clean.push_back(static_cast<char>(c));
            digits = true;
        } else if (c == u',' && digits && i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') {
            continue;
        } else {
            break;
        }
    }
    // Digits may be absent on one side of the point: "5." and ".5" are numbers, but "." alone
    // leaves digits false and is refused below.
    if (i < s.size() && s[i] == u'.') {
        integral = false;
        clean.push_back('.');
        for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
            clean.push_back(static_cast<char>(s[i]));
            digits = true;
        }
    }
    if (!digits) return DISP_E_TYPEMISMATCH;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        integral = false;
        clean.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) clean.push_back(static_cast<char>(s[i++]));
        bool expDigits = false;
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
            clean.push_back(static_cast<char>(s[i]));
            expDigits = true;
        }
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are mismatches.
        if (!expDigits) return DISP_E_TYPEMISMATCH;
    }
    // Trailing characters make the whole text invalid; "12abc" does not read as 12.
    if (i != s.size()) return DISP_E_TYPEMISMATCH;
    const char* first = clean.data();
    const char* last = clean.data() + clean.size();
    // Whole numbers are tried as 64-bit integers first, because a double cannot hold all of them
    // exactly: 9007199254740993 would become 9007199254740992. Whole numbers too large for
    // LONGLONG fall through and are read as a double.
    if (integral) {
        LONGLONG v;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
            out->kind = Num::Int;
            out->i = v;
            return S_OK;
        }
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // from_chars reports the same error for too large and too small, so strtod is asked which it
    // was: it returns a huge value for overflow and one near zero for underflow.
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as 0; overflow is an error.
        if (std::fabs(std::strtod(clean.c_str(), nullptr)) > 1) return DISP_E_OVERFLOW;
        d = 0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        return DISP_E_TYPEMISMATCH;
    }
    if (!std::isfinite(d)) return DISP_E_OVERFLOW;
    out->kind = Num::Real;
    out->d = d;
    return S_OK;
}

// The words are tried first, then a number, where a nonzero value is true: "0.5" is true and "0"
// is false.
HRESULT ParseBool(std::u16string_view text, bool* out) {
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
    HRESULT hr = ParseNumber(s, &n);
    // A number too large to parse is reported as a mismatch here too, not as an overflow.
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    *out = n.kind == Num::Int ? n.i != 0 : n.d != 0;
    return S_OK;
}

// The intermediate number of a by-value source (objects already resolved).
HRESULT ToNum(const VARIANT& v, Num* out) {
    // Null, error codes, objects and arrays reach the default branch. An empty value counts as 0.
    switch (v.vt) {
        case VT_EMPTY: out->kind = Num::Int; out->i = 0; return S_OK;
        case VT_I1: out->kind = Num::Int; out->i = v.cVal; return S_OK;
        case VT_I2: out->kind = Num::Int; out->i = v.iVal; return S_OK;
        case VT_I4: out->kind = Num::Int; out->i = v.lVal; return S_OK;
        case VT_INT: out->kind = Num::Int; out->i = v.intVal; return S_OK;
        case VT_I8: out->kind = Num::Int; out->i = v.llVal; return S_OK;
        // Automation's True is -1, so True converted to VT_I4 gives -1 and not 1.
        case VT_BOOL: out->kind = Num::Int; out->i = v.boolVal ? -1 : 0; return S_OK;
        case VT_UI1: out->kind = Num::UInt; out->u = v.bVal; return S_OK;
        case VT_UI2: out->kind = Num::UInt; out->u = v.uiVal; return S_OK;
        case VT_UI4: out->kind = Num::UInt; out->u = v.ulVal; return S_OK;
        case VT_UINT: out->kind = Num::UInt; out->u = v.uintVal; return S_OK;
        case VT_UI8: out->kind = Num::UInt; out->u = v.ullVal; return S_OK;
        case VT_R4: out->kind = Num::Real; out->d = v.fltVal; return S_OK;
        case VT_R8: out->kind = Num::Real; out->d = v.dblVal; return S_OK;
        case VT_DATE: out->kind = Num::Real; out->d = v.date; return S_OK;
        // The raw scaled integer is kept, so currency to currency or to an integer never passes
        // through a double.
        case VT_CY: out->kind = Num::Cy; out->i = v.cyVal.int64; return S_OK;
        case VT_BSTR: return ParseNumber(BstrView(v.bstrVal), out);
        default: return DISP_E_TYPEMISMATCH;
    }
}

// Round half to even.
double RoundEven(double d) { return d - std::remainder(d, 1.0); }

// The number as an exact integer within [lo, hi]; DISP_E_OVERFLOW outside.
HRESULT NumToInt(const Num& n, long double lo, long double hi, LONGLONG* outSigned, ULONGLONG* outUnsigned, bool wantUnsigned) {
    switch (n.kind) {
        case Num::Int:
            if (static_cast<long double>(n.i) < lo || static_cast<long double>(n.i) > hi) return DISP_E_OVERFLOW;
            if (wantUnsigned) *outUnsigned = static_cast<ULONGLONG>(n.i);
            else *outSigned = n.i;
            return S_OK;
        case Num::UInt:
            // No test against lo is needed, since callers pass a lower bound of zero or less.
            if (static_cast<long double>(n.u) > hi) return DISP_E_OVERFLOW;
            if (wantUnsigned) *outUnsigned = n.u;
            else *outSigned = static_cast<LONGLONG>(n.u);
            return S_OK;
        case Num::Cy: {
            LONGLONG whole = n.i / 10000;
            LONGLONG frac = n.i % 10000;
            // Division truncates toward zero, so frac carries the sign of the amount and the step
            // goes away from zero. 2.5 is whole 2 with frac 5000 and stays 2, because 2 is even;
            // 3.5 becomes 4 and -1.5 becomes -2.
            if (frac > 5000 || frac < -5000 || ((frac == 5000 || frac == -5000) && (whole & 1))) whole += frac > 0 ? 1 : -1;
            Num w;
            w.kind = Num::Int;
            w.i = whole;
            return NumToInt(w, lo, hi, outSigned, outUnsigned, wantUnsigned);
        }
        case Num::Real: {
            // NaN has to be caught here, since it would pass both comparisons below and reach the
            // integer cast.
            if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
            // Rounding comes before the range test, so 255.4 fits a byte as 255, while 255.5
            // rounds to 256 and overflows.
            long double r = RoundEven(n.d);
            if (r < lo || r > hi) return DISP_E_OVERFLOW;
            if (wantUnsigned) *outUnsigned = static_cast<ULONGLONG>(r);
            else *outSigned = static_cast<LONGLONG>(r);
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

double NumToDouble(const Num& n) {
    switch (n.kind) {
        case Num::Int: return static_cast<double>(n.i);
        case Num::UInt: return static_cast<double>(n.u);
        case Num::Cy: return static_cast<double>(n.i) / 10000.0;
        case Num::Real: return n.d;
    }
    return 0;
}

HRESULT NumToCy(const Num& n, CY* out) {
    // The largest whole amount that can be multiplied by 10000 without leaving 64 bits:
    // 922337203685477. The integer cases compare against it before they scale.
    constexpr LONGLONG kLimit = std::numeric_limits<LONGLONG>::max() / 10000;
    switch (n.kind) {
        case Num::Cy: out->int64 = n.i; return S_OK;
        case Num::Int:
            if (n.i > kLimit || n.i < -kLimit) return DISP_E_OVERFLOW;
            out->int64 = n.i * 10000;
            return S_OK;
        case Num::UInt:
            if (n.u > static_cast<ULONGLONG>(kLimit)) return DISP_E_OVERFLOW;
            out->int64 = static_cast<LONGLONG>(n.u) * 10000;
            return S_OK;
        case Num::Real: {
            // Scaled in long double so that large values stay finite; NaN fails the range test.
            long double scaled = static_cast<long double>(n.d) * 10000.0L;
            // Rounds to a whole ten-thousandth, half to even. An infinity turns into NaN in this
            // step and is then refused with it.
            scaled -= std::remainder(scaled, 1.0L);
            // The upper bound is exclusive because the literal stands for 2^63, one more than the
            // largest LONGLONG.
            if (!(scaled >= -9.2233720368547758e18L && scaled < 9.2233720368547758e18L)) return DISP_E_OVERFLOW;
            out->int64 = static_cast<LONGLONG>(scaled);
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// digits: the significant digits (no point), the value being d1.d2d3... * 10^exp10.
// The layout follows Automation's: fixed notation while it needs at most `maxDigits` digit
// positions (counting the zeros after the point and at most maxDigits significant digits),
// scientific ("1.5E+21", "1.234567E-10") beyond.
std::string FormatExponentForm(std::string_view digits, int exp10, bool negative, int maxDigits) {
    std::string out;
    if (negative) out.push_back('-');
    // Digits beyond maxDigits are not cut off; the cap only keeps them from forcing scientific
    // notation.
    const int significant = static_cast<int>(digits.size()) < maxDigits ? static_cast<int>(digits.size()) : maxDigits;
    // With maxDigits 7, 0.0001234 has three zeros after the point plus four digits, which makes 7
    // and stays fixed. 0.00001234 needs 8 positions and becomes "1.234E-05".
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
        // The exponent has at least two digits, as in "1E-05".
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
    // exp10 is the place of the first digit, so the integer part has one digit more. Digits
    // "12345" with exp10 3 give "1234.5", and "12" with exp10 3 is filled up to "1200".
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

// Takes the shortest digits that read back to the same value of type F, then lets
// FormatExponentForm lay them out. Keeping F matters: 0.1 as a float prints "0.1", but widened to
// double first it would print the float's rounding error.
template <class F>
std::string FormatShortest(F value, int maxDigits) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Negative zero also compares equal to 0, so it prints without a sign. This also keeps zero
    // away from the digit and exponent code below.
    if (value == 0) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp10 = 0;
    // from_chars reads a minus sign but not a plus, so a "+" after the "e" is skipped.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    return FormatExponentForm(digits, exp10, negative, maxDigits);
}

// Sets the type only once the string exists, so a failed allocation leaves out as it was.
HRESULT MakeBstr(std::string_view utf8, VARIANT* out) {
    BSTR b = SysAllocStringUtf8(utf8);
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
}

// By-value source (not an object) to text.
HRESULT ToText(const VARIANT& v, VARIANT* out) {
    switch (v.vt) {
        case VT_EMPTY: return MakeBstr("", out);
        case VT_BOOL: return MakeBstr(v.boolVal ? "True" : "False", out);
        // Formatted straight from the float. Going through ToNum would widen it to double and
        // print extra digits.
        case VT_R4: return MakeBstr(FormatFloatAutomation(v.fltVal), out);
        case VT_R8: return MakeBstr(FormatDoubleAutomation(v.dblVal), out);
        case VT_DATE: return MakeBstr(FormatOleDate(v.date), out);
        case VT_CY: return MakeBstr(FormatCurrency(v.cyVal), out);
        case VT_BSTR: {
            BSTR b = v.bstrVal ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(v.bstrVal), SysStringByteLen(v.bstrVal))
                               : SysAllocStringLen(u"", 0);
            if (!b) return E_OUTOFMEMORY;
            out->vt = VT_BSTR;
            out->bstrVal = b;
            return S_OK;
        }
        // What remains here are the integer types, so the Num is Int or UInt and the choice
        // between i and u is complete.
        default: {
            Num n;
            if (v.vt == VT_NULL || v.vt == VT_ERROR || FAILED(ToNum(v, &n))) return DISP_E_TYPEMISMATCH;
            return MakeBstr(n.kind == Num::Int ? std::to_string(n.i) : std::to_string(n.u), out);
        }
    }
}

bool IsScalarTarget(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
        case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: case VT_CY: case VT_BOOL: case VT_BSTR:
        case VT_ERROR:
            return true;
        default:
            return false;
    }
}

// Tells a type that is unknown (bad variable type) from one that is known but does not convert to
// the target (type mismatch).
bool IsKnownScalarSource(VARTYPE vt) {
    return IsScalarTarget(vt) || vt == VT_EMPTY || vt == VT_NULL || vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// Expects a by-value source that is neither an object nor an array. The order of the tests
// matters: text targets go first because ToText has its own rules, and null is refused before the
// numeric paths.
HRESULT ConvertScalar(const VARIANT& v, VARTYPE vt, VARIANT* out) {
    if (vt == VT_BSTR) return ToText(v, out);
    if (v.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (vt == VT_ERROR) {
        if (v.vt == VT_ERROR) {
            *out = v;
            return S_OK;
        }
        // ToNum would accept both of these, but neither text nor an empty value becomes an error
        // code.
        if (v.vt == VT_BSTR || v.vt == VT_EMPTY) return DISP_E_TYPEMISMATCH;
        Num n;
        HRESULT hr = ToNum(v, &n);
        if (FAILED(hr)) return hr;
        LONGLONG s = 0;
        ULONGLONG u = 0;
        // The range spans signed and unsigned 32-bit values, so a code may be given either way:
        // 2147942487 and -2147024809 both give 0x80070057.
        hr = NumToInt(n, std::numeric_limits<LONG>::min(), std::numeric_limits<ULONG>::max(), &s, &u, false);
        if (FAILED(hr)) return hr;
        out->vt = VT_ERROR;
        out->scode = static_cast<SCODE>(static_cast<ULONG>(s));
        return S_OK;
    }
    // An error code converts to no other scalar type; it is not treated as a number.
    if (v.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BOOL) {
        if (v.vt == VT_BSTR) {
            bool b;
            HRESULT hr = ParseBool(BstrView(v.bstrVal), &b);
            if (FAILED(hr)) return hr;
            out->vt = VT_BOOL;
            out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        Num n;
        HRESULT hr = ToNum(v, &n);
        if (FAILED(hr)) return hr;
        // The value is tested unrounded, so 0.4 is true, and so is a currency amount of 0.0001.
        bool b = n.kind == Num::Int ? n.i != 0 : n.kind == Num::UInt ? n.u != 0 : n.kind == Num::Cy ? n.i != 0 : n.d != 0;
        out->vt = VT_BOOL;
        out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Text for a date goes to the date parser alone. Unlike the other numeric targets there is no
    // fallback to ParseNumber.
    if (vt == VT_DATE && v.vt == VT_BSTR) {
        auto d = ParseOleDate(BstrToUtf8(v.bstrVal));
        if (!d) return DISP_E_TYPEMISMATCH;
        out->vt = VT_DATE;
        out->date = *d;
        return S_OK;
    }
    Num n;
    HRESULT hr = ToNum(v, &n);
    if (FAILED(hr)) return hr;
    LONGLONG s = 0;
    ULONGLONG u = 0;
    switch (vt) {
        case VT_I1:
            hr = NumToInt(n, -128, 127, &s, &u, false);
            out->cVal = static_cast<CHAR>(s);
            break;
        case VT_UI1:
            hr = NumToInt(n, 0, 255, &s, &u, true);
            out->bVal = static_cast<BYTE>(u);
            break;
        case VT_I2:
            hr = NumToInt(n, -32768, 32767, &s, &u, false);
            out->iVal = static_cast<SHORT>(s);
            break;
        case VT_UI2:
            hr = NumToInt(n, 0, 65535, &s, &u, true);
            out->uiVal = static_cast<USHORT>(u);
            break;
        // VT_INT shares this case because intVal and lVal are the same 32 bits of the union.
        case VT_I4:
        case VT_INT:
            hr = NumToInt(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), &s, &u, false);
            out->lVal = static_cast<LONG>(s);
            break;
        case VT_UI4:
        case VT_UINT:
            hr = NumToInt(n, 0, std::numeric_limits<ULONG>::max(), &s, &u, true);
            out->ulVal = static_cast<ULONG>(u);
            break;
        case VT_I8:
            // Int and UInt sources are compared as integers here and for VT_UI8, so large values
            // do not depend on the precision of long double.
            if (n.kind == Num::Int) {
                s = n.i;
            } else if (n.kind == Num::UInt) {
                if (n.u > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())) hr = DISP_E_OVERFLOW;
                s = static_cast<LONGLONG>(n.u);
            } else {
                hr = NumToInt(n, -9223372036854775808.0L, 9223372036854775807.0L, &s, &u, false);
            }
            out->llVal = s;
            break;
        case VT_UI8:
            if (n.kind == Num::Int) {
                if (n.i < 0) hr = DISP_E_OVERFLOW;
                u = static_cast<ULONGLONG>(n.i);
            } else if (n.kind == Num::UInt) {
                u = n.u;
            } else {
                hr = NumToInt(n, 0, 18446744073709551615.0L, &s, &u, true);
            }
            out->ullVal = u;
            break;
        case VT_R4: {
            double d = NumToDouble(n);
            if (std::fabs(d) > FLT_MAX) hr = DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8:
            out->dblVal = NumToDouble(n);
            break;
        case VT_DATE: {
            double d = NumToDouble(n);
            // Written as a negated range test so that NaN fails it as well.
            if (!(d >= kMinOleDate && d <= kMaxOleDate + 1)) hr = DISP_E_OVERFLOW;
            out->date = d;
            break;
        }
        case VT_CY:
            hr = NumToCy(n, &out->cyVal);
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    // The cases above may already have written a payload, but vt is set only after success. A
    // failed conversion therefore leaves out with its old type, and clearing it afterwards
    // releases nothing by mistake.
    if (FAILED(hr)) return hr;
    out->vt = vt;
    return S_OK;
}

// Declared ahead because the recursion is mutual: ConvertArray calls it for elements, and it calls
// ConvertArray for arrays.
HRESULT ChangeTypeImpl(VARIANT* result, const VARIANT* source, USHORT flags, VARTYPE vt, int depth);

// Reads an object's default member.
HRESULT DefaultValue(IUnknown* unk, bool isDispatch, VARIANT* out, int depth) {
    if (!unk) return DISP_E_TYPEMISMATCH;
    if (depth >= kMaxDefaultValueDepth) return DISP_E_TYPEMISMATCH;
    IDispatch* disp = nullptr;
    if (isDispatch) {
        disp = static_cast<IDispatch*>(unk);
        // Matches the reference that QueryInterface returns on the other path, so the one Release
        // below is right for both. It also keeps the object alive during Invoke.
        disp->AddRef();
    } else if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp) {
        return DISP_E_TYPEMISMATCH;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(out);
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
    disp->Release();
    if (FAILED(hr)) {
        VariantClear(out);
        // An object without a default member is simply not convertible, hence a mismatch. Other
        // errors come from the object's own getter and are passed on.
        return (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) ? DISP_E_TYPEMISMATCH : hr;
    }
    return S_OK;
}

// Builds a new array with the same bounds and converts element by element; the first failure
// discards the whole result. A null source array succeeds and gives a null array.
HRESULT ConvertArray(SAFEARRAY* src, VARTYPE srcElem, VARTYPE dstElem, USHORT flags, int depth, SAFEARRAY** out) {
    *out = nullptr;
    if (!src) return S_OK;
    if (srcElem == dstElem) return SafeArrayCopy(src, out);
    UINT dims = SafeArrayGetDim(src);
    std::vector<SAFEARRAYBOUND> bounds(dims);
    for (UINT d = 0; d < dims; ++d) {
        LONG lo = 0, hi = 0;
        // Dimensions are numbered from 1 in the SafeArray functions, but from 0 in bounds and idx.
        SafeArrayGetLBound(src, d + 1, &lo);
        SafeArrayGetUBound(src, d + 1, &hi);
        bounds[d].lLbound = lo;
        // Widened first, because hi - lo can exceed a LONG. An empty dimension, such as lower
        // bound 1 and upper bound 0, gives 0 elements.
        bounds[d].cElements = static_cast<ULONG>(static_cast<LONGLONG>(hi) - lo + 1);
    }
    SAFEARRAY* dst = SafeArrayCreate(dstElem, dims, bounds.data());
    if (!dst) return DISP_E_BADVARTYPE;
    ULONG count = SafeArrayElementCount(src);
    std::vector<LONG> idx(dims);
    for (UINT d = 0; d < dims; ++d) idx[d] = bounds[d].lLbound;
    HRESULT hr = S_OK;
    for (ULONG k = 0; k < count && SUCCEEDED(hr); ++k) {
        VARIANT in, conv;
        VariantInit(&in);
        VariantInit(&conv);
        if (srcElem == VT_VARIANT) {
            hr = SafeArrayGetElement(src, idx.data(), &in);
        } else {
            void* p = nullptr;
            hr = SafeArrayPtrOfIndex(src, idx.data(), &p);
            if (SUCCEEDED(hr)) {
                VARIANT ref;
                VariantInit(&ref);
                // A typed element is wrapped as a by-reference variant, so VariantCopyInd makes
                // the copy for any element type and in owns its value, as it does after
                // SafeArrayGetElement.
                ref.vt = static_cast<VARTYPE>(VT_BYREF | srcElem);
                ref.byref = p;
                hr = VariantCopyInd(&in, &ref);
            }
        }
        if (SUCCEEDED(hr)) {
            if (dstElem == VT_VARIANT) {
                hr = SafeArrayPutElement(dst, idx.data(), &in);
            } else {
                // Depth is passed on unchanged: it counts nested default values, not array
                // elements.
                hr = ChangeTypeImpl(&conv, &in, flags, dstElem, depth);
                if (SUCCEEDED(hr)) {
                    // The scalar members share one address in the union, so this points at the
                    // value whatever its size. Strings and interface pointers are the exception,
                    // since SafeArrayPutElement takes the pointer itself for them.
                    const void* value = &conv.bVal;
                    if (dstElem == VT_BSTR) value = conv.bstrVal;
                    else if (dstElem == VT_UNKNOWN || dstElem == VT_DISPATCH) value = conv.punkVal;
                    hr = SafeArrayPutElement(dst, idx.data(), value);
                }
            }
        }
        // Runs on failure too, so neither temporary leaks when the loop stops early.
        VariantClear(&in);
        VariantClear(&conv);
        // Counts like an odometer with the first dimension fastest: two by three elements from 0
        // go (0,0), (1,0), (0,1) and so on. A dimension that reaches its end goes back to its
        // lower bound and carries into the next.
        for (UINT d = 0; d < dims; ++d) {
            if (++idx[d] < bounds[d].lLbound + static_cast<LONG>(bounds[d].cElements)) break;
            idx[d] = bounds[d].lLbound;
        }
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(dst);
        return hr;
    }
    *out = dst;
    return S_OK;
}

// Converts into `result` (initialised, owned by the caller) from a source that may be by reference.
HRESULT ChangeTypeImpl(VARIANT* result, const VARIANT* source, USHORT flags, VARTYPE vt, int depth) {
    VARIANT v;
    // The view v is never cleared here, because the source still owns what it points to. Anything
    // handed to result must therefore be a copy or carry its own reference.
    HRESULT hr = QmVariantBorrowValue(source, &v);
    if (FAILED(hr)) return hr;
    if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
    VARTYPE srcBase = v.vt & VT_TYPEMASK;
    if ((v.vt & VT_ARRAY) == 0 && !IsKnownScalarSource(v.vt)) return DISP_E_BADVARTYPE;

    // A VT_VARIANT target means no conversion. Equal types are also copied here, so the branches
    // below can assume that the types differ.
    if (vt == VT_VARIANT || vt == v.vt) return VariantCopy(result, &v);
    // Any known source may become empty; result is already in that state.
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (v.vt == VT_EMPTY) {
            result->vt = VT_NULL;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (vt & VT_ARRAY) {
        VARTYPE dstElem = vt & VT_TYPEMASK;
        if (v.vt & VT_ARRAY) {
            SAFEARRAY* converted = nullptr;
            hr = ConvertArray(v.parray, srcBase, dstElem, flags, depth, &converted);
            if (FAILED(hr)) return hr;
            result->vt = vt;
            result->parray = converted;
            return S_OK;
        }
        // Copies the raw bytes of the string with no change of encoding, so "AB" gives four bytes.
        // The VT_UI1 array branch below is the reverse and keeps an odd byte count.
        if (v.vt == VT_BSTR && dstElem == VT_UI1) {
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
            ULONG bytes = SafeArrayElementCount(v.parray);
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
            IDispatch* disp = nullptr;
            // A null pointer converts to a null VT_DISPATCH and is not an error.
            if (v.punkVal) {
                hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
                if (FAILED(hr)) return E_NOINTERFACE;
            }
            result->vt = VT_DISPATCH;
            result->pdispVal = disp;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_UNKNOWN) {
        if (v.vt == VT_DISPATCH) {
            // result gets a reference of its own, since the source keeps the one it has.
            if (v.pdispVal) v.pdispVal->AddRef();
            result->vt = VT_UNKNOWN;
            result->punkVal = v.pdispVal;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (!IsScalarTarget(vt)) return DISP_E_BADVARTYPE;
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
        // Checked after the interface targets above, so the flag stops reading of default values
        // but not a change between VT_UNKNOWN and VT_DISPATCH.
        if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
        VARIANT value;
        hr = DefaultValue(v.punkVal, v.vt == VT_DISPATCH, &value, depth);
        if (FAILED(hr)) return hr;
        hr = ChangeTypeImpl(result, &value, flags, vt, depth + 1);
        // Cleared only after the nested conversion, which reads from value through a borrowed
        // view.
        VariantClear(&value);
        return hr;
    }
    return ConvertScalar(v, vt, result);
}

}  // namespace

// The locale argument is ignored, as conversions are locale-independent.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
    return VariantChangeType(dest, src, flags, vt);
}

// dest must hold an initialised VARIANT, because its old value is cleared. If the conversion
// fails, dest is left untouched.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = ChangeTypeImpl(&result, src, flags, vt, 0);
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

// The second argument is the limit of digit positions before scientific notation: 15 for a double,
// 7 for a float. So 1E+15 is scientific as a double, and 1E+07 already as a float.
std::string FormatDoubleAutomation(double value) { return FormatShortest(value, 15); }
std::string FormatFloatAutomation(float value) { return FormatShortest(value, 7); }

std::string FormatCurrency(CY value) {
    LONGLONG v = value.int64;
    bool negative = v < 0;
    // Negated as unsigned, since the smallest LONGLONG has no positive counterpart. That amount
    // prints as "-922337203685477.5808".
    ULONGLONG mag = negative ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
    std::string out = negative ? "-" : "";
    out += std::to_string(mag / 10000);
    ULONGLONG frac = mag % 10000;
    if (frac) {
        std::string f = std::to_string(frac);
        // Restores the leading zeros lost by to_string before trailing ones are dropped: 10500 has
        // frac 500, padded to "0500" and cut to "05", giving "1.05".
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out;
}

namespace {
// Copies one member out of a local result that is never cleared, so it fits only types that own no
// memory. On failure *out keeps its old value.
template <class T>
HRESULT ConvertOut(const VARIANT& in, VARTYPE vt, T VARIANT::*field, T* out) {
    if (!out) return E_POINTER;
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = VariantChangeType(&r, &in, 0, vt);
    if (SUCCEEDED(hr)) *out = r.*field;
    return hr;
}
// The variant does not own the text and must not be cleared. The pointer has to be a real BSTR,
// with its length prefix, and must outlive the variant; the callers' local copy ensures both.
VARIANT BorrowedText(const OLECHAR* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = const_cast<OLECHAR*>(text);
    return v;
}
}  // namespace

// The text functions accept any zero-terminated text (not only a BSTR), so they go through a copy.
HRESULT VarI4FromStr(const OLECHAR* text, LCID, ULONG, LONG* out) {
    if (!text) return E_INVALIDARG;
    Bstr copy(text);
    return ConvertOut(BorrowedText(copy.Get()), VT_I4, &VARIANT::lVal, out);
}
HRESULT VarR8FromStr(const OLECHAR* text, LCID, ULONG, DOUBLE* out) {
    if (!text) return E_INVALIDARG;
    Bstr copy(text);
    return ConvertOut(BorrowedText(copy.Get()), VT_R8, &VARIANT::dblVal, out);
}
HRESULT VarBoolFromStr(const OLECHAR* text, LCID, ULONG, VARIANT_BOOL* out) {
    if (!text) return E_INVALIDARG;
    Bstr copy(text);
    return ConvertOut(BorrowedText(copy.Get()), VT_BOOL, &VARIANT::boolVal, out);
}
HRESULT VarDateFromStr(const OLECHAR* text, LCID, ULONG, DATE* out) {
    if (!text) return E_INVALIDARG;
    Bstr copy(text);
    return ConvertOut(BorrowedText(copy.Get()), VT_DATE, &VARIANT::date, out);
}

namespace {
// The text of one typed value, as VariantChangeType gives it.
template <class T>
HRESULT TextOf(VARTYPE vt, T VARIANT::*field, T value, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    VARIANT in;
    VariantInit(&in);
    in.vt = vt;
    in.*field = value;
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = VariantChangeType(&r, &in, 0, VT_BSTR);
    // Ownership of the string passes to the caller, which is why r is not cleared.
    if (SUCCEEDED(hr)) *out = r.bstrVal;
    return hr;
}
}  // namespace

HRESULT VarBstrFromI4(LONG value, LCID, ULONG, BSTR* out) { return TextOf(VT_I4, &VARIANT::lVal, value, out); }
HRESULT VarBstrFromR8(DOUBLE value, LCID, ULONG, BSTR* out) { return TextOf(VT_R8, &VARIANT::dblVal, value, out); }
HRESULT VarBstrFromBool(VARIANT_BOOL value, LCID, ULONG, BSTR* out) {
    return TextOf(VT_BOOL, &VARIANT::boolVal, value, out);
}
HRESULT VarBstrFromDate(DATE value, LCID, ULONG, BSTR* out) { return TextOf(VT_DATE, &VARIANT::date, value, out); }
HRESULT VarBstrFromCy(CY value, LCID, ULONG, BSTR* out) { return TextOf(VT_CY, &VARIANT::cyVal, value, out); }
