// The Automation operators (see variant_arith.h). Every operand is first reduced to a small
// numeric form (its kind and an integer or a double), the result type picked from the two kinds,
// the operation done in 64-bit integers or doubles, and the result narrowed to that type or
// promoted when it does not fit.
#include "platform/com/variant/variant_arith.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/com/core/bstr.h"
#include "platform/com/variant/dispatch.h"

namespace qm::com {

// The view this fills is treated here as borrowed: no code below clears it. The source operand
// must stay alive and unchanged until the view has been read for the last time.
HRESULT QmVariantBorrowValue(const VARIANT* src, VARIANT* view);  // variant.cpp

}  // namespace qm::com

namespace {

// The kinds in the order of promotion; Bool and Empty act as Integer in arithmetic.
enum Kind { kEmpty, kBool, kByte, kInt2, kInt4, kInt8, kSingle, kDouble, kCurrency, kDate, kDecimal };

// A plain value that owns nothing, so it stays usable after the operand it was read from is
// cleared. Integers and Currency stay in i so that they can be computed exactly; 12.5 as Currency
// is i = 125000.
struct Num {
  Kind kind = kEmpty;
  bool real = false;  // d holds the value, else i (Currency: i scaled by 10 000)
  std::int64_t i = 0;
  double d = 0;
  // Undoes the Currency scale, so i = 125000 gives 12.5. Code that mixes kinds must come through
  // here, since d is 0 whenever real is false.
  double asDouble() const {
    if (real) return d;
    return kind == kCurrency ? static_cast<double>(i) / 10000.0 : static_cast<double>(i);
  }
};

// An operand read through VT_BYREF and an object's default value. `holder` keeps what was fetched.
HRESULT valueOf(const VARIANT* in, qm::com::Variant& holder, VARIANT* view) {
  HRESULT hr = qm::com::QmVariantBorrowValue(in, view);
  if (FAILED(hr)) return hr;
  if (view->vt == VT_DISPATCH || view->vt == VT_UNKNOWN) {
    // punkVal and pdispVal share the union, so this one test covers a null pointer under either
    // tag.
    if (!view->punkVal) return DISP_E_TYPEMISMATCH;
    // The text form is the fallback. It is kept when the object is a plain IUnknown, or when the
    // untyped read below fails or yields another object.
    hr = VariantChangeType(holder.Get(), view, 0, VT_BSTR);
    // The default value keeps its own type: fetch it untyped where the object answers.
    if (view->vt == VT_DISPATCH) {
      // A local receives the result, so a failed Invoke, or one that returns an object, leaves the
      // text already in holder untouched.
      qm::com::Variant value;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (SUCCEEDED(view->pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                           value.Get(), nullptr, nullptr)) &&
          value.Type() != VT_DISPATCH && value.Type() != VT_UNKNOWN) {
        holder = std::move(value);
        hr = S_OK;
      }
    }
    // From here the view is a bitwise copy of holder's content, not a second owner. The caller
    // must therefore keep holder alive for as long as it reads the view.
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    *view = *holder.Get();
  }
  return S_OK;
}

// Reduces a value to its kind and number, writing the output only on success. VT_NULL lands in the
// default branch as a type mismatch, so callers deal with Null before calling this.
HRESULT toNum(const VARIANT& v, Num* out) {
  Num n;
  switch (v.vt) {
    case VT_EMPTY:
      n.kind = kEmpty;
      break;
    case VT_BOOL:
      // Any nonzero boolVal counts as True and becomes -1, all bits set, so the bitwise operators
      // below give logical results on Booleans.
      n.kind = kBool, n.i = v.boolVal ? -1 : 0;
      break;
    case VT_UI1:
      n.kind = kByte, n.i = v.bVal;
      break;
    case VT_I1:
      n.kind = kInt2, n.i = v.cVal;
      break;
    case VT_I2:
      n.kind = kInt2, n.i = v.iVal;
      break;
    case VT_UI2:
      n.kind = kInt4, n.i = v.uiVal;
      break;
    case VT_I4:
      n.kind = kInt4, n.i = v.lVal;
      break;
    case VT_INT:
      n.kind = kInt4, n.i = v.intVal;
      break;
    case VT_UI4:
      // Unsigned 32-bit values can exceed a LONG (4294967295, for instance), so they take the
      // 64-bit kind, and a sum of two VT_UI4 values comes out as VT_I8.
      n.kind = kInt8, n.i = v.ulVal;
      break;
    case VT_UINT:
      n.kind = kInt8, n.i = v.uintVal;
      break;
    case VT_I8:
      n.kind = kInt8, n.i = v.llVal;
      break;
    case VT_UI8:
      // Values above the signed 64-bit maximum cannot be held in i, so they continue as doubles
      // and lose exactness beyond 53 bits.
      if (v.ullVal > static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max())) {
        n.kind = kDouble, n.real = true, n.d = static_cast<double>(v.ullVal);
      } else {
        n.kind = kInt8, n.i = static_cast<std::int64_t>(v.ullVal);
      }
      break;
    case VT_R4:
      n.kind = kSingle, n.real = true, n.d = v.fltVal;
      break;
    case VT_R8:
      n.kind = kDouble, n.real = true, n.d = v.dblVal;
      break;
    case VT_DATE:
      n.kind = kDate, n.real = true, n.d = v.date;
      break;
    case VT_CY:
      n.kind = kCurrency, n.i = v.cyVal.int64;
      break;
    case VT_DECIMAL:
    case VT_BSTR: {
      VARIANT r;
      VariantInit(&r);
      // Decimals and text are both computed as doubles. Text then counts as Double, so "12" + 1
      // gives 13 as VT_R8, while a Decimal keeps its kind so that the result can be turned back
      // into one.
      HRESULT hr = VariantChangeType(&r, &v, 0, VT_R8);
      // Only overflow keeps its own code; every other conversion failure is reported as a type
      // mismatch.
      if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
      n.kind = v.vt == VT_DECIMAL ? kDecimal : kDouble, n.real = true, n.d = r.dblVal;
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  *out = n;
  return S_OK;
}

// Both operands as numbers; S_FALSE when either is Null (the result is then Null).
HRESULT readPair(const VARIANT* left, const VARIANT* right, Num* a, Num* b, VARIANT* lv = nullptr,
                 VARIANT* rv = nullptr) {
  // The holders die on return. That is harmless for a and b, which are plain numbers by then.
  qm::com::Variant lh, rh;
  VARIANT l, r;
  HRESULT hr = valueOf(left, lh, &l);
  if (SUCCEEDED(hr)) hr = valueOf(right, rh, &r);
  if (FAILED(hr)) return hr;
  // S_FALSE passes SUCCEEDED, so a caller has to test for it separately after FAILED; a and b have
  // not been filled in that case.
  if (l.vt == VT_NULL || r.vt == VT_NULL) return S_FALSE;
  if (lv) *lv = l;
  if (rv) *rv = r;
  hr = toNum(l, a);
  if (SUCCEEDED(hr)) hr = toNum(r, b);
  return hr;
}

// The result must already be a valid VARIANT, because its old content is freed before the new tag
// is set. The same holds for the other functions here that store a result.
void setNull(VARIANT* result) {
  VariantClear(result);
  result->vt = VT_NULL;
}

// Relies on the order of Kind: everything up to kInt8, including Empty and Bool, keeps its value
// in i.
bool isIntKind(Kind k) {
  return k <= kInt8;
}

// Stores an integer result in `kind` or the next wider type that holds it (Long overflows to
// Double).
HRESULT putInt(std::int64_t value, Kind kind, VARIANT* result) {
  VariantClear(result);
  // Each test needs both a kind no wider than the target and a value in range, so a misfit falls
  // through to the next type. Byte 200 + 100 gives 300 as VT_I2, Byte 3 - 5 gives -2 as VT_I2, and
  // Long 2147483647 + 1 ends as VT_R8. A kInt8 value stays VT_I8 however small it is.
  if (kind <= kByte && value >= 0 && value <= 255) {
    result->vt = VT_UI1, result->bVal = static_cast<BYTE>(value);
  } else if (kind <= kInt2 && value >= -32768 && value <= 32767) {
    result->vt = VT_I2, result->iVal = static_cast<SHORT>(value);
  } else if (kind <= kInt4 && value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max()) {
    result->vt = VT_I4, result->lVal = static_cast<LONG>(value);
  } else if (kind == kInt8) {
    result->vt = VT_I8, result->llVal = value;
  } else {
    result->vt = VT_R8, result->dblVal = static_cast<double>(value);
  }
  return S_OK;
}

HRESULT putReal(double value, Kind kind, VARIANT* result) {
  // Catches infinities and NaN for every kind. The failure checks in this function all come before
  // VariantClear, so an error leaves the result as it was.
  if (!std::isfinite(value)) return DISP_E_OVERFLOW;
  // A Single too large for a float matches none of the later branches and is stored as VT_R8 at
  // the end.
  if (kind == kSingle && std::fabs(value) <= std::numeric_limits<float>::max()) {
    VariantClear(result);
    result->vt = VT_R4, result->fltVal = static_cast<float>(value);
    return S_OK;
  }
  if (kind == kDate) {
    // Day numbers of 1 January 100 and, exclusive, of the day after 31 December 9999, so any time
    // on the last day is still accepted.
    if (value < -657434.0 || value >= 2958466.0) return DISP_E_OVERFLOW;
    VariantClear(result);
    result->vt = VT_DATE, result->date = value;
    return S_OK;
  }
  if (kind == kCurrency) {
    // Rounds to four decimals, a half going to the even digit in the default rounding mode. The
    // limit below must be tested before the cast, as casting a double outside the 64-bit range is
    // undefined.
    double scaled = std::nearbyint(value * 10000.0);
    if (std::fabs(scaled) >= 9.2233720368547758e18) return DISP_E_OVERFLOW;
    VariantClear(result);
    result->vt = VT_CY, result->cyVal.int64 = static_cast<std::int64_t>(scaled);
    return S_OK;
  }
  if (kind == kDecimal) {
    VARIANT r;
    r.vt = VT_R8, r.dblVal = value;
    VARIANT d;
    VariantInit(&d);
    // Converted into a local first, so a value that a Decimal cannot hold fails before the result
    // is cleared. The local is then handed over bit by bit.
    HRESULT hr = VariantChangeType(&d, &r, 0, VT_DECIMAL);
    if (FAILED(hr)) return hr;
    VariantClear(result);
    *result = d;
    return S_OK;
  }
  VariantClear(result);
  result->vt = VT_R8, result->dblVal = value;
  return S_OK;
}

// The result kind of +, - and * on two kinds.
Kind arithmeticKind(Kind a, Kind b) {
  auto norm = [](Kind k) { return k == kEmpty || k == kBool ? kInt2 : k; };
  // Empty takes the type of the other side, so Empty + Byte stays Byte, whereas Bool + Byte
  // becomes Integer because Bool counts as kInt2. Two Empties give an Integer 0.
  if (a == kEmpty && b == kEmpty) return kInt2;
  if (a == kEmpty) return norm(b) == kByte ? kByte : norm(b);
  if (b == kEmpty) return norm(a) == kByte ? kByte : norm(a);
  Kind x = norm(a), y = norm(b);
  // The order of these tests is the precedence: Decimal wins over Date, Date over Currency, and
  // Currency over the rest, except that Currency with a Single or Double gives Double.
  if (x == kDecimal || y == kDecimal) return kDecimal;
  if (x == kDate || y == kDate) return kDate;
  if (x == kCurrency || y == kCurrency) {
    Kind other = x == kCurrency ? y : x;
    return other == kSingle || other == kDouble ? kDouble : kCurrency;
  }
  if (x == kDouble || y == kDouble) return kDouble;
  if (x == kSingle || y == kSingle) {
    Kind other = x == kSingle ? y : x;
    // A Single has 24 bits of precision and cannot hold every Long exactly, so that pair moves up
    // to Double. With Byte or Integer it stays Single.
    return other == kInt4 || other == kInt8 ? kDouble : kSingle;
  }
  return x > y ? x : y;
}

enum class Op { Add, Sub, Mul };

HRESULT arithmetic(Op op, const VARIANT* left, const VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  qm::com::Variant lh, rh;
  VARIANT l, r;
  HRESULT hr = valueOf(left, lh, &l);
  if (SUCCEEDED(hr)) hr = valueOf(right, rh, &r);
  if (FAILED(hr)) return hr;
  if (l.vt == VT_NULL || r.vt == VT_NULL) {
    setNull(result);
    return S_OK;
  }
  // Plus joins text only when both sides are text or one is Empty: "1" + "2" is "12", but "1" + 2
  // falls through to numbers and gives 3.
  if (op == Op::Add && (l.vt == VT_BSTR || r.vt == VT_BSTR) && (l.vt == r.vt || l.vt == VT_EMPTY || r.vt == VT_EMPTY)) {
    return VarCat(&l, &r, result);
  }
  Num a, b;
  hr = toNum(l, &a);
  if (SUCCEEDED(hr)) hr = toNum(r, &b);
  if (FAILED(hr)) return hr;
  Kind kind = arithmeticKind(a.kind, b.kind);
  // The difference of two dates is a number of days, not a date. A date plus or minus a number
  // keeps the Date kind.
  if (op == Op::Sub && a.kind == kDate && b.kind == kDate) kind = kDouble;
  if (op == Op::Mul && kind == kDate) kind = kDouble;
  // An integer result kind means that both operands were of integer kinds, so i is valid on each
  // side.
  if (isIntKind(kind)) {
    std::int64_t v = 0;
    bool overflow = false;
    switch (op) {
      case Op::Add:
        overflow = __builtin_add_overflow(a.i, b.i, &v);
        break;
      case Op::Sub:
        overflow = __builtin_sub_overflow(a.i, b.i, &v);
        break;
      case Op::Mul:
        overflow = __builtin_mul_overflow(a.i, b.i, &v);
        break;
    }
    // On 64-bit overflow v holds a wrapped value, so the operation is done again in doubles and
    // stored as VT_R8.
    if (overflow) {
      double x = static_cast<double>(a.i), y = static_cast<double>(b.i);
      return putReal(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y, kDouble, result);
    }
    return putInt(v, kind, result);
  }
  if (kind == kCurrency && !a.real && !b.real) {
    // Puts both sides on the Currency scale: 12.5 + 2 becomes 125000 + 20000 = 145000, which is
    // 14.5 with no rounding on the way.
    std::int64_t x = a.kind == kCurrency ? a.i : a.i * 10000, y = b.kind == kCurrency ? b.i : b.i * 10000;
    std::int64_t v = 0;
    // Multiplying two scaled values would scale the product by 10 000 twice, so Mul reports
    // overflow on purpose and takes the path through doubles, where putReal rounds to four
    // decimals.
    bool overflow = op == Op::Add   ? __builtin_add_overflow(x, y, &v)
                    : op == Op::Sub ? __builtin_sub_overflow(x, y, &v)
                                    : true;
    if (!overflow) {
      VariantClear(result);
      result->vt = VT_CY, result->cyVal.int64 = v;
      return S_OK;
    }
  }
  double x = a.asDouble(), y = b.asDouble();
  double v = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
  if (kind == kSingle && std::fabs(v) > std::numeric_limits<float>::max()) kind = kDouble;
  return putReal(v, kind, result);
}

// Rounds half to even, as every conversion of a real to an integer in Automation does.
double roundEven(double d) {
  // For an exact half this picks the even neighbour: 2.5 gives 2 * floor(1.75) = 2, 3.5 gives 2 *
  // floor(2.25) = 4, and -2.5 gives 2 * floor(-0.75) = -2.
  return d - std::floor(d) == 0.5 ? 2.0 * std::floor(d / 2.0 + 0.5) : std::round(d);
}

// An operand as an integer for \, Mod and the logical operators; its integer kind in `kind`.
HRESULT toInteger(const Num& n, std::int64_t* out, Kind* kind) {
  if (isIntKind(n.kind)) {
    *out = n.i;
    *kind = n.kind == kEmpty || n.kind == kBool ? kInt2 : n.kind;
    return S_OK;
  }
  double d = n.kind == kCurrency ? static_cast<double>(n.i) / 10000.0 : n.d;
  double r = roundEven(d);
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well,
  // before the cast.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) return DISP_E_OVERFLOW;
  *out = static_cast<std::int64_t>(r);
  *kind = r >= std::numeric_limits<LONG>::min() && r <= std::numeric_limits<LONG>::max() ? kInt4 : kInt8;
  // A value that was not an integer to begin with must fit a Long after rounding: 3000000000.0
  // overflows here, while the same number as VT_I8 was accepted above.
  if (*kind == kInt8) return DISP_E_OVERFLOW;
  return S_OK;
}

HRESULT integerDivision(bool modulo, const VARIANT* left, const VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  Num a, b;
  HRESULT hr = readPair(left, right, &a, &b);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    setNull(result);
    return S_OK;
  }
  std::int64_t x, y;
  Kind ka, kb;
  hr = toInteger(a, &x, &ka);
  if (SUCCEEDED(hr)) hr = toInteger(b, &y, &kb);
  if (FAILED(hr)) return hr;
  // Tested on the rounded divisor, so 0.4 also counts as zero.
  if (y == 0) return DISP_E_DIVBYZERO;
  Kind kind = ka > kb ? ka : kb;
  if (y == -1) return putInt(modulo ? 0 : -x, kind, result);  // no INT64_MIN / -1 trap
  return putInt(modulo ? x % y : x / y, kind, result);
}

enum class Logic { And, Or, Xor, Eqv, Imp };

HRESULT logical(Logic op, const VARIANT* left, const VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  qm::com::Variant lh, rh;
  VARIANT l, r;
  HRESULT hr = valueOf(left, lh, &l);
  if (SUCCEEDED(hr)) hr = valueOf(right, rh, &r);
  if (FAILED(hr)) return hr;
  bool lnull = l.vt == VT_NULL, rnull = r.vt == VT_NULL;
  Num a, b;
  std::int64_t x = 0, y = 0;
  Kind ka = kEmpty, kb = kEmpty;
  if (!lnull) {
    hr = toNum(l, &a);
    if (SUCCEEDED(hr)) hr = toInteger(a, &x, &ka);
    if (FAILED(hr)) return hr;
  }
  if (!rnull) {
    hr = toNum(r, &b);
    if (SUCCEEDED(hr)) hr = toInteger(b, &y, &kb);
    if (FAILED(hr)) return hr;
  }
  // The result is a Boolean only if no operand of another type takes part; True And 3 is the
  // Integer 3. Beside a single Null, the known side alone sets the type.
  bool boolean = (lnull || l.vt == VT_BOOL) && (rnull || r.vt == VT_BOOL);
  Kind kind = lnull ? kb : rnull ? ka : (ka > kb ? ka : kb);
  if (kind == kEmpty) kind = kInt2;
  auto put = [&](std::int64_t v) {
    if (boolean) {
      VariantClear(result);
      result->vt = VT_BOOL, result->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    // Complements set the high bits of the 64-bit value, which would push a Byte result out of
    // range. Byte 5 Eqv 5 gives -1, masked to 255.
    if (kind == kByte) v &= 0xFF;
    return putInt(v, kind, result);
  };
  if (lnull || rnull) {
    std::int64_t known = lnull ? y : x;
    // The documented three-valued rules: a known side that decides the result alone wins.
    switch (op) {
      case Logic::And:
        if (known == 0) return put(0);
        break;
      case Logic::Or:
        // All bits set decides Or whatever the Null might be: -1 for signed kinds, 255 for a Byte.
        // False Or Null remains Null.
        if (known == -1 || (kind == kByte && known == 0xFF)) return put(known);
        break;
      case Logic::Imp:
        // Null Imp True and False Imp Null are both True, since neither depends on the unknown
        // side.
        if ((lnull && !rnull && y == -1) || (!lnull && rnull && x == 0)) return put(-1);
        break;
      default:
        break;
    }
    setNull(result);
    return S_OK;
  }
  switch (op) {
    case Logic::And:
      return put(x & y);
    case Logic::Or:
      return put(x | y);
    case Logic::Xor:
      return put(x ^ y);
    case Logic::Eqv:
      return put(~(x ^ y));
    case Logic::Imp:
      return put(~x | y);
  }
  return E_FAIL;
}

enum class Unary { Neg, Abs, Fix, Int };

HRESULT unary(Unary op, const VARIANT* in, VARIANT* result) {
  if (!in || !result) return E_INVALIDARG;
  qm::com::Variant holder;
  VARIANT v;
  HRESULT hr = valueOf(in, holder, &v);
  if (FAILED(hr)) return hr;
  if (v.vt == VT_NULL) {
    setNull(result);
    return S_OK;
  }
  Num n;
  hr = toNum(v, &n);
  if (FAILED(hr)) return hr;
  Kind kind = n.kind == kEmpty || n.kind == kBool ? kInt2 : n.kind;
  if (isIntKind(kind)) {
    std::int64_t x = n.i;
    if (op == Unary::Neg || (op == Unary::Abs && x < 0)) {
      // The smallest 64-bit integer has no positive counterpart, so its negation is produced as a
      // double.
      if (x == std::numeric_limits<std::int64_t>::min()) return putReal(-static_cast<double>(x), kDouble, result);
      x = -x;
      // A negated Byte becomes an Integer even when the value is 0, which putInt would otherwise
      // store as VT_UI1.
      if (kind == kByte && op == Unary::Neg) kind = kInt2;
    }
    // Fix and Int get here with the value unchanged, though Empty and Bool come out as VT_I2:
    // Int(True) is -1. Negating Integer -32768 gives 32768, which putInt widens to VT_I4.
    return putInt(x, kind, result);
  }
  if (kind == kCurrency) {
    std::int64_t x = n.i;
    switch (op) {
      case Unary::Neg:
        x = -x;
        break;
      case Unary::Abs:
        x = x < 0 ? -x : x;
        break;
      case Unary::Fix:
        // Integer division drops the four decimal digits toward zero: -12.5 is -125000, which
        // becomes -120000, or -12.
        x = x / 10000 * 10000;
        break;
      case Unary::Int:
        // A negative amount with a fraction goes one whole unit lower: -125000 gives (-12 - 1) *
        // 10000, or -13. Without the remainder test, an exact -12 would also drop to -13.
        x = (x >= 0 || x % 10000 == 0) ? x / 10000 * 10000 : (x / 10000 - 1) * 10000;
        break;
    }
    VariantClear(result);
    result->vt = VT_CY, result->cyVal.int64 = x;
    return S_OK;
  }
  double d = n.d;
  switch (op) {
    case Unary::Neg:
      d = -d;
      break;
    case Unary::Abs:
      d = std::fabs(d);
      break;
    case Unary::Fix:
      d = std::trunc(d);
      break;
    case Unary::Int:
      d = std::floor(d);
      break;
  }
  // The range checks of the kind still apply: negating a date late in the year 9999 falls below
  // the earliest date and returns DISP_E_OVERFLOW.
  return putReal(d, kind, result);
}

}  // namespace

HRESULT VarAdd(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return arithmetic(Op::Add, left, right, result);
}
HRESULT VarSub(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return arithmetic(Op::Sub, left, right, result);
}
HRESULT VarMul(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return arithmetic(Op::Mul, left, right, result);
}

HRESULT VarDiv(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  Num a, b;
  HRESULT hr = readPair(left, right, &a, &b);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    setNull(result);
    return S_OK;
  }
  double x = a.asDouble(), y = b.asDouble();
  // 0 / 0 is reported as overflow and any other number over zero as division by zero. Nothing has
  // been written to the result yet.
  if (y == 0) return x == 0 || std::isnan(x) ? DISP_E_OVERFLOW : DISP_E_DIVBYZERO;
  Kind kind = kDouble;
  auto small = [](Kind k) { return k <= kInt2 || k == kSingle; };
  // A quotient is Single only when one side is Single and the other is no wider than an Integer.
  // Single / Long, Currency and Date give Double, and so do two integers: 7 / 2 is 3.5.
  if ((a.kind == kSingle || b.kind == kSingle) && small(a.kind) && small(b.kind)) kind = kSingle;
  if (a.kind == kDecimal || b.kind == kDecimal) kind = kDecimal;
  return putReal(x / y, kind, result);
}

HRESULT VarIdiv(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return integerDivision(false, left, right, result);
}
HRESULT VarMod(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return integerDivision(true, left, right, result);
}

HRESULT VarPow(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  Num a, b;
  HRESULT hr = readPair(left, right, &a, &b);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    setNull(result);
    return S_OK;
  }
  double x = a.asDouble(), y = b.asDouble();
  // A negative base with a fractional exponent has no real result, so it is refused before
  // std::pow could return NaN. Whole exponents pass: (-2) ^ 3 is -8.
  if (x < 0 && y != std::trunc(y)) return E_INVALIDARG;
  if (x == 0 && y < 0) return DISP_E_DIVBYZERO;
  // A power too large for a double arrives as infinity, which putReal turns into DISP_E_OVERFLOW.
  return putReal(std::pow(x, y), kDouble, result);
}

HRESULT VarCat(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  if (!left || !right || !result) return E_INVALIDARG;
  qm::com::Variant lh, rh;
  VARIANT l, r;
  HRESULT hr = valueOf(left, lh, &l);
  if (SUCCEEDED(hr)) hr = valueOf(right, rh, &r);
  if (FAILED(hr)) return hr;
  // Only two Nulls give Null; a single Null joins as empty text, unlike in the arithmetic
  // operators.
  if (l.vt == VT_NULL && r.vt == VT_NULL) {
    setNull(result);
    return S_OK;
  }
  auto text = [](const VARIANT& v, qm::com::Variant& out) -> HRESULT {
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
      out = qm::com::Variant(u"");
      return S_OK;
    }
    // S_FALSE tells the code below to take the BSTR from the borrowed view instead of from the
    // holder, which saves a copy.
    if (v.vt == VT_BSTR) return S_FALSE;  // used as it is
    return VariantChangeType(out.Get(), &v, VARIANT_ALPHABOOL, VT_BSTR);
  };
  qm::com::Variant lt, rt;
  hr = text(l, lt);
  if (FAILED(hr)) return hr;
  HRESULT hr2 = text(r, rt);
  if (FAILED(hr2)) return hr2;
  // Joined by their bytes, so texts of an odd byte count (byte strings) join as they are.
  BSTR a = hr == S_FALSE ? l.bstrVal : lt->bstrVal;
  BSTR b = hr2 == S_FALSE ? r.bstrVal : rt->bstrVal;
  const UINT aBytes = SysStringByteLen(a), bBytes = SysStringByteLen(b);
  // With a null source the buffer is allocated but its content is not set, so the two copies below
  // have to fill all of it.
  BSTR joined = SysAllocStringByteLen(nullptr, aBytes + bBytes);
  if (!joined) return E_OUTOFMEMORY;
  if (aBytes) std::memcpy(joined, a, aBytes);
  if (bBytes) std::memcpy(reinterpret_cast<char*>(joined) + aBytes, b, bBytes);
  // Cleared only after both texts have been copied, so the result may be the same VARIANT as an
  // operand.
  VariantClear(result);
  result->vt = VT_BSTR, result->bstrVal = joined;
  return S_OK;
}

// The locale is ignored: text is compared by UTF-16 code unit, and NORM_IGNORECASE is the only
// flag that has an effect.
HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID, ULONG flags) {
  if (!left || !right) return E_INVALIDARG;
  qm::com::Variant lh, rh;
  VARIANT l, r;
  HRESULT hr = valueOf(left, lh, &l);
  if (SUCCEEDED(hr)) hr = valueOf(right, rh, &r);
  if (FAILED(hr)) return hr;
  if (l.vt == VT_NULL || r.vt == VT_NULL) return VARCMP_NULL;
  bool ls = l.vt == VT_BSTR, rs = r.vt == VT_BSTR;
  if (ls || rs) {
    // Text against a number is not converted: text ranks higher whatever it says, so "1" is
    // greater than 2. Empty against text is compared as an empty string.
    if (ls != rs && l.vt != VT_EMPTY && r.vt != VT_EMPTY) return ls ? VARCMP_GT : VARCMP_LT;
    std::u16string_view a = ls ? qm::com::BstrView(l.bstrVal) : std::u16string_view{};
    std::u16string_view b = rs ? qm::com::BstrView(r.bstrVal) : std::u16string_view{};
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
      char16_t x = a[k], y = b[k];
      if (flags & NORM_IGNORECASE) {
        // Folds only the ASCII letters a to z; accented letters still differ by case.
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
      }
      if (x != y) return x < y ? VARCMP_LT : VARCMP_GT;
    }
    // When one text is a prefix of the other, the shorter one sorts first.
    return a.size() == b.size() ? VARCMP_EQ : a.size() < b.size() ? VARCMP_LT : VARCMP_GT;
  }
  Num a, b;
  hr = toNum(l, &a);
  if (SUCCEEDED(hr)) hr = toNum(r, &b);
  if (FAILED(hr)) return hr;
  // Two integers, or two Currency values on the same scale, are compared exactly in 64 bits. A
  // Currency beside an integer must go through asDouble, because 2 is stored as 20000 in one and
  // as 2 in the other.
  if (!a.real && !b.real && (a.kind == kCurrency) == (b.kind == kCurrency))
    return a.i == b.i ? VARCMP_EQ : a.i < b.i ? VARCMP_LT : VARCMP_GT;
  double x = a.asDouble(), y = b.asDouble();
  return x == y ? VARCMP_EQ : x < y ? VARCMP_LT : VARCMP_GT;
}

HRESULT VarAnd(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return logical(Logic::And, left, right, result);
}
HRESULT VarOr(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return logical(Logic::Or, left, right, result);
}
HRESULT VarXor(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return logical(Logic::Xor, left, right, result);
}
HRESULT VarEqv(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return logical(Logic::Eqv, left, right, result);
}
HRESULT VarImp(const VARIANT* left, const VARIANT* right, VARIANT* result) {
  return logical(Logic::Imp, left, right, result);
}

HRESULT VarNot(const VARIANT* in, VARIANT* result) {
  if (!in || !result) return E_INVALIDARG;
  qm::com::Variant holder;
  VARIANT v;
  HRESULT hr = valueOf(in, holder, &v);
  if (FAILED(hr)) return hr;
  if (v.vt == VT_NULL) {
    setNull(result);
    return S_OK;
  }
  // Handled apart because putInt has no Boolean form and would return VT_I2.
  if (v.vt == VT_BOOL) {
    VARIANT_BOOL b = v.boolVal ? VARIANT_FALSE : VARIANT_TRUE;
    VariantClear(result);
    result->vt = VT_BOOL, result->boolVal = b;
    return S_OK;
  }
  Num n;
  std::int64_t x;
  Kind kind;
  hr = toNum(v, &n);
  if (SUCCEEDED(hr)) hr = toInteger(n, &x, &kind);
  if (FAILED(hr)) return hr;
  // The mask keeps a Byte a Byte: Not 5 is 250, while for an Integer it is -6. Not Empty gives -1
  // as VT_I2.
  return putInt(kind == kByte ? (~x & 0xFF) : ~x, kind, result);
}

HRESULT VarNeg(const VARIANT* in, VARIANT* result) {
  return unary(Unary::Neg, in, result);
}
HRESULT VarAbs(const VARIANT* in, VARIANT* result) {
  return unary(Unary::Abs, in, result);
}
// Drops the fraction toward zero, so -2.5 gives -2.
HRESULT VarFix(const VARIANT* in, VARIANT* result) {
  return unary(Unary::Fix, in, result);
}
// Goes down to the next whole number, so -2.5 gives -3; it differs from VarFix only for negative
// values with a fraction.
HRESULT VarInt(const VARIANT* in, VARIANT* result) {
  return unary(Unary::Int, in, result);
}

HRESULT VarRound(const VARIANT* in, int decimals, VARIANT* result) {
  if (!in || !result) return E_INVALIDARG;
  if (decimals < 0) return E_INVALIDARG;
  qm::com::Variant holder;
  VARIANT v;
  HRESULT hr = valueOf(in, holder, &v);
  if (FAILED(hr)) return hr;
  if (v.vt == VT_NULL) {
    setNull(result);
    return S_OK;
  }
  Num n;
  hr = toNum(v, &n);
  if (FAILED(hr)) return hr;
  Kind kind = n.kind == kEmpty || n.kind == kBool ? kInt2 : n.kind;
  // Integers have no decimals to round, so they are stored back unchanged, with Empty and Bool as
  // VT_I2.
  if (isIntKind(kind)) return putInt(n.i, kind, result);
  double d = n.asDouble();
  // 10 to the power 22 is the largest power of ten that a double holds exactly. Beyond that the
  // value is returned without rounding.
  if (decimals > 22) return putReal(d, kind, result);
  double scale = std::pow(10.0, decimals);
  double scaled = d * scale;
  // A product that lands a hair off a half because of binary fractions still rounds as the
  // decimal digits say (2.5 stays a half; 0.285 * 100 = 28.499999999999996 is meant as 28.5).
  double nearHalf = std::floor(scaled) + 0.5;
  if (std::fabs(scaled - nearHalf) <= std::fabs(scaled) * 4 * std::numeric_limits<double>::epsilon()) scaled = nearHalf;
  // For 0.285 with two decimals, scaled is now 28.5, which rounds to the even 28 and gives 0.28.
  // The result keeps the operand's kind, so a Currency is stored as Currency again.
  return putReal(roundEven(scaled) / scale, kind, result);
}
