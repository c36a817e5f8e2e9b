// VBScript's built-in functions and named constants, its run-time error texts and the mapping
// of COM failures to the language's error numbers. Conversions go through VariantChangeType and
// the Automation operators, so the built-ins follow the same rules as the operators.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/variant/variant_arith.h"
#include "platform/script/vbscript/vbscript_ast.h"
#include "platform/script/runtime_objects.h"
#include "platform/script/vbscript/vbscript_class.h"
#include "platform/script/vbscript/vbscript_internal.h"

namespace qm::script::vb {

// Gives the fixed text for a run-time error number; raise puts it before the detail and raiseHr
// falls back on it when a COM server sends no description. A number that is not listed still gets
// a text, so the result is not empty for any input.
std::string errorText(int number) {
  switch (number) {
    case 5:
      return "Invalid procedure call or argument";
    case 6:
      return "Overflow";
    case 7:
      return "Out of memory";
    case 9:
      return "Subscript out of range";
    case 10:
      return "This array is fixed or temporarily locked";
    case 11:
      return "Division by zero";
    case 13:
      return "Type mismatch";
    case 28:
      return "Out of stack space";
    case 91:
      return "Object variable not set";
    case 92:
      return "For loop not initialized";
    case 94:
      return "Invalid use of Null";
    case 424:
      return "Object required";
    case 429:
      return "ActiveX component can't create object";
    case 432:
      return "File name or class name not found during Automation operation";
    case 438:
      return "Object doesn't support this property or method";
    case 449:
      return "Argument not optional";
    case 450:
      return "Wrong number of arguments or invalid property assignment";
    case 451:
      return "Object not a collection";
    case 500:
      return "Variable is undefined";
    case 501:
      return "Illegal assignment";
    case 457:
      return "This key is already associated with an element of this collection";
    case 506:
      return "Class not defined";
    case 32811:
      return "Element not found";
  }
  return "Unknown runtime error";
}

// Throws on each path, and callers lean on that: intervalOf and formatDateTime end with a call to
// it and return nothing after it. The detail goes in quotes after the fixed text, so number 13
// with detail x reads "Type mismatch: 'x'"; an empty detail leaves the fixed text alone.
void raise(int number, std::string detail) {
  RuntimeError e;
  e.number = number;
  e.hr = hresultOf(number);
  e.description = errorText(number);
  if (!detail.empty()) e.description += ": '" + detail + "'";
  throw e;
}

// Turns a failed COM call into a thrown RuntimeError, trying the sources from most to least
// specific: the server's own EXCEPINFO, then the table of known codes, then the 0x800A range that
// carries a script number, and last the raw HRESULT. `info` may be null, in which case
// DISP_E_EXCEPTION is handled like any other code.
void raiseHr(HRESULT hr, std::string detail, const EXCEPINFO* info) {
  if (hr == DISP_E_EXCEPTION && info) {
    RuntimeError e;
    // A full scode wins over the 16-bit wCode, and E_FAIL stands in when the server filled
    // neither, so the error does not end up carrying a success code of 0.
    HRESULT code = info->scode ? info->scode : info->wCode ? hresultOf(info->wCode) : E_FAIL;
    e.hr = code;
    // Codes of the form 0x800Annnn hold a script error number in their low word: 0x800A000D
    // becomes 13. Other codes are kept whole and show up as a negative number, so E_FAIL
    // (0x80004005) is -2147467259.
    e.number = (static_cast<unsigned>(code) & 0xFFFF0000u) == 0x800A0000u ? static_cast<int>(code & 0xFFFF)
                                                                          : static_cast<int>(code);
    e.description = com::BstrToUtf8(info->bstrDescription);
    e.source = com::BstrToUtf8(info->bstrSource);
    e.helpFile = com::BstrToUtf8(info->bstrHelpFile);
    e.helpContext = static_cast<LONG>(info->dwHelpContext);
    // Runs after the number is settled, because the fallback text is looked up by it.
    if (e.description.empty()) e.description = errorText(e.number);
    throw e;
  }
  struct Map {
    HRESULT hr;
    int number;
  };
  // Several codes may share one script number: an unknown name and a missing member are both 438,
  // and both parameter codes are 449. A code listed here gets the language's own text, and the COM
  // error text read further down is not consulted for it.
  static const Map known[] = {{DISP_E_TYPEMISMATCH, 13},
                              {DISP_E_OVERFLOW, 6},
                              {DISP_E_DIVBYZERO, 11},
                              {DISP_E_UNKNOWNNAME, 438},
                              {DISP_E_MEMBERNOTFOUND, 438},
                              {DISP_E_BADPARAMCOUNT, 450},
                              {DISP_E_PARAMNOTOPTIONAL, 449},
                              {DISP_E_PARAMNOTFOUND, 449},
                              {DISP_E_BADINDEX, 9},
                              {E_INVALIDARG, 5},
                              {E_OUTOFMEMORY, 7},
                              {DISP_E_NOTACOLLECTION, 451},
                              {DISP_E_ARRAYISLOCKED, 10}};
  // The loop needs no break, since raise throws at the first match.
  for (const Map& m : known)
    if (m.hr == hr) raise(m.number, detail);
  // The same low-word rule as for EXCEPINFO, for codes returned directly: 0x800A01B6 has 0x1B6 in
  // its low word and is raised as 438.
  if ((static_cast<unsigned>(hr) & 0xFFFF0000u) == 0x800A0000u) raise(static_cast<int>(hr & 0xFFFF), detail);
  RuntimeError e;
  e.hr = hr;
  e.number = static_cast<int>(hr);
  // Reached only for codes with no script number. The text left by the COM call is preferred;
  // without one the code itself is shown in hexadecimal.
  com::ComErrorText text = com::TakeComError();
  char buffer[64];
  // The longest result is 29 characters, as in "Automation error (0x80004005)", so the 64-byte
  // buffer does not cut it.
  std::snprintf(buffer, sizeof buffer, "Automation error (0x%08X)", static_cast<unsigned>(hr));
  e.description = text.present && !text.description.empty() ? text.description : buffer;
  e.source = text.present ? text.source : std::string();
  if (!detail.empty()) e.description += ": '" + detail + "'";
  throw e;
}

// Follows a chain of by-reference VARIANTs to the value at its end. Other by-reference kinds, such
// as a reference to an array, come back as they are, which is why arrayOf still tests VT_BYREF.
// The result refers to storage that the argument owns or points at, so it must not be kept longer
// than that storage.
const VARIANT& deref(const VARIANT& v) {
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return deref(*v.pvarVal);
  return v;
}

namespace {

// The one conversion path behind textOf, doubleOf, longOf, boolOf and the C... functions. Null is
// refused with error 94 for each target type, so a built-in that answers Null with Null must test
// isNull before it converts. The rest goes to VariantChangeTypeEx in the script's locale, apart
// from the two cases handled first. VARIANT_ALPHABOOL makes a Boolean read as True or False in
// words instead of -1 or 0.
com::Variant convert(const VARIANT& in, VARTYPE vt) {
  const VARIANT& v = deref(in);
  if (v.vt == VT_NULL && vt != VT_BSTR) raise(94);
  if (v.vt == VT_NULL) raise(94);
  // Floating values take their text from floatingText and not from the Automation conversion
  // below.
  if (vt == VT_BSTR && isFloating(v)) return floatingText(v);
  // Texts that dateFromMonthName can read are settled before the locale conversion gets to see
  // them; the others fall through to it.
  if (vt == VT_DATE && v.vt == VT_BSTR) {
    DATE named;
    if (dateFromMonthName(com::BstrView(v.bstrVal), &named)) return com::Variant::Date(named);
  }
  com::Variant out;
  check(VariantChangeTypeEx(out.Get(), &v, scriptLocale(), VARIANT_ALPHABOOL, vt));
  return out;
}

}  // namespace

// Gives an owned copy of the text. Empty counts as "", while Null ends in convert's error 94.
// Where a large string only has to be read, TextArg avoids this copy.
std::u16string textOf(const VARIANT& in) {
  const VARIANT& v = deref(in);
  if (v.vt == VT_BSTR) return std::u16string(com::BstrView(v.bstrVal));
  if (v.vt == VT_EMPTY) return {};
  com::Variant t = convert(v, VT_BSTR);
  return std::u16string(com::BstrView(t->bstrVal));
}
// Empty converts to 0 and text is read in the script's locale; Null raises 94 by way of convert.
double doubleOf(const VARIANT& v) {
  return convert(v, VT_R8)->dblVal;
}
// The short cuts look at `v` itself without following references; a by-reference VARIANT matches
// none of them and is followed inside convert. Fractions are rounded by the Automation rule, to
// the nearest even number at a half: 2.5 gives 2 and 3.5 gives 4.
LONG longOf(const VARIANT& v) {
  // The whole kinds that are already Longs' values need no conversion.
  if (v.vt == VT_I2) return v.iVal;
  if (v.vt == VT_I4) return v.lVal;
  if (v.vt == VT_UI1) return v.bVal;
  return convert(v, VT_I4)->lVal;
}
// A true VARIANT_BOOL is -1, not 1, hence the comparison with 0.
bool boolOf(const VARIANT& v) {
  return convert(v, VT_BOOL)->boolVal != 0;
}

// Makes an array that starts at 0. SafeArrayPutElement copies each value, so the caller's span
// stays its own. No values give an array without elements, whose LBound is 0 and UBound is -1.
com::Variant makeArray(std::span<com::Variant> values) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  if (!a) raise(kOutOfMemory);
  // The Variant is put around the array before it is filled, so a raise from the loop does not
  // leave a bare SAFEARRAY pointer behind.
  com::Variant array = com::Variant::ArrayOf(a, VT_VARIANT);
  for (LONG k = 0; k < static_cast<LONG>(values.size()); ++k)
    if (FAILED(SafeArrayPutElement(a, &k, values[static_cast<std::size_t>(k)].Get()))) raise(kOutOfMemory);
  return array;
}

namespace {

using Args = std::span<com::Variant>;

// Looks through references first, as a variable passed by reference may hold the Null.
bool isNull(const com::Variant& v) {
  return deref(*v.Get()).vt == VT_NULL;
}
// An optional argument can be absent in two ways: the list is shorter, or the place was left blank
// between commas. In Replace(s, x, y, , 1) the list has five entries, yet given(a, 3) is false and
// the default start is used.
bool given(Args a, std::size_t k) {
  return a.size() > k && !a[k].IsMissing();
}
com::Variant text(std::u16string_view s) {
  return com::Variant(s);
}
// str, lng and dbl are the short forms for arguments. Null raises 94 in each of them, so the order
// in which a built-in calls them decides which error a script sees when several arguments are bad.
std::u16string str(const com::Variant& v) {
  return textOf(*v.Get());
}
LONG lng(const com::Variant& v) {
  return longOf(*v.Get());
}
double dbl(const com::Variant& v) {
  return doubleOf(*v.Get());
}
// Maps a-z only; accented and non-Latin letters come back unchanged. UCase and the case-blind
// comparison in matchesAt both use it, so they agree on what counts as the same letter.
char16_t upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}
// The counterpart of upper, with the same limit to A-Z. It also folds interval names in
// intervalOf.
char16_t lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Counts the work of a built-in's loop (characters compared or copied, elements visited) and
// asks the host's time check after each few thousand units (a look at a coarse clock), so that a
// call on huge inputs stops with the run's time budget.
class Meter {
 public:
  // Keeps a reference to the host, so a Meter is made as a local of one call and must not outlive
  // the host.
  explicit Meter(BuiltinHost& host) : host_(host) {}
  // Units add up across calls until they reach kEvery; then the count restarts from 0 and whatever
  // exceeded it is dropped. With 10000 units spent twice, the second call asks the host once.
  // checkTime may be unset, and it stops a built-in by throwing, so whatever the caller holds at
  // this point must be released by destructors.
  void spend(std::size_t units) {
    spent_ += units;
    if (spent_ < kEvery) return;
    spent_ = 0;
    if (host_.checkTime) host_.checkTime();
  }

 private:
  // 16384 units. Callers choose what a unit is, so a loop with cheap steps should add a fixed
  // amount per step to be counted at all.
  static constexpr std::size_t kEvery = std::size_t{1} << 14;
  BuiltinHost& host_;
  std::size_t spent_ = 0;
};

// The text of an argument without copying a string: a view of its BSTR, or its value converted.
class TextArg {
 public:
  // For a string argument the view points straight into the argument's BSTR, so the Variant must
  // stay alive and unchanged while the view is in use. Any other value is converted into own_
  // first, which raises 94 for Null.
  explicit TextArg(const com::Variant& v) {
    const VARIANT& x = deref(*v.Get());
    if (x.vt == VT_BSTR) {
      view_ = com::BstrView(x.bstrVal);
    } else {
      own_ = textOf(x);
      view_ = own_;
    }
  }
  // Copying is ruled out because view_ may point into own_; a copy's view would still refer to the
  // buffer of the object it was copied from.
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  std::u16string_view view() const { return view_; }

 private:
  std::u16string own_;
  std::u16string_view view_;
};

// A new text of `length` characters, written by `fill(out, from, to)` part by part: between the
// parts the run's limits are asked, so a built-in that makes a text of tens of millions of
// characters (UCase, Mid, String, ...) ends with the budget or the stop inside its work.
template <class Fill>
com::Variant writtenText(BuiltinHost& h, std::size_t length, Fill fill) {
  // Both limits are tested before anything is allocated. The memory limit counts two bytes per
  // character, and the upper bound on the length keeps the cast to UINT below from losing bits.
  if (length * 2 > h.memoryLimit || length > 0x7FFFFFF0u) raise(kOutOfMemory);
  BSTR out = com::SysAllocStringForWriting(static_cast<UINT>(length));
  if (!out) raise(kOutOfMemory);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = out;
  // The Variant takes the string before the first part is written, so when meter.spend throws half
  // way, unwinding frees it.
  com::Variant result = com::Variant::Adopt(&v);
  // 65536 characters a part is more than Meter's threshold, so each full part leads to one time
  // check. A text of 150000 characters is written as 0-65536, 65536-131072 and 131072-150000. With
  // length 0 the loop is skipped and the result is an empty string.
  constexpr std::size_t kPart = std::size_t{1} << 16;
  Meter meter(h);
  for (std::size_t at = 0; at < length; at += kPart) {
    const std::size_t to = std::min(length, at + kPart);
    // `fill` receives the start of the whole buffer with absolute positions, not the start of the
    // part. It must write exactly the range [at, to), since nothing else sets those characters.
    fill(reinterpret_cast<char16_t*>(out), at, to);
    meter.spend(to - at);
  }
  return result;
}
// The part of `s` from `at`, `n` characters long, as a new text.
com::Variant partOf(BuiltinHost& h, std::u16string_view s, std::size_t at, std::size_t n) {
  // The caller must make sure that at + n does not pass the end of `s`, as nothing is tested here.
  // The pointer also needs the source text to live until the copy is done, which holds because
  // writtenText calls the lambda before it returns.
  const char16_t* from = s.data() + at;
  return writtenText(h, n,
                     [from](char16_t* out, std::size_t a, std::size_t b) { std::copy(from + a, from + b, out + a); });
}
// `s` with each character mapped.
template <class Map>
com::Variant mappedText(BuiltinHost& h, std::u16string_view s, Map map) {
  // One character in gives one out, so the length is known beforehand. A mapping that changes the
  // length of a text cannot be done with this.
  return writtenText(h, s.size(), [&](char16_t* out, std::size_t a, std::size_t b) {
    for (std::size_t k = a; k < b; ++k) out[k] = map(s[k]);
  });
}

// Whether `what` is at `at` of `in`, case-blind when `textCompare`.
bool matchesAt(std::u16string_view in, std::u16string_view what, std::size_t at, bool textCompare) {
  // Rules out a match that would run past the end, which also makes the indexing in the loop below
  // valid.
  if (at + what.size() > in.size()) return false;
  if (!textCompare) return in.compare(at, what.size(), what) == 0;
  for (std::size_t j = 0; j < what.size(); ++j)
    if (upper(in[at + j]) != upper(what[j])) return false;
  return true;
}

// Position of `what` in `in` from `from` (0-based), case-blind when `textCompare`. The search
// goes window by window, each worth about a million character comparisons at worst.
std::size_t find(std::u16string_view in, std::u16string_view what, std::size_t from, bool textCompare, Meter& meter) {
  // An empty text is found at the starting position itself, the end of `in` included; past the end
  // it is not found.
  if (what.empty()) return from <= in.size() ? from : std::u16string_view::npos;
  // The window shrinks as the searched text grows, so that start positions times length stay near
  // 2^20: a text of 1000 characters gives 1048 positions per window. The minimum of 1 keeps the
  // loop moving when the text is longer than 2^20.
  const std::size_t step = std::max<std::size_t>(1, (std::size_t{1} << 20) / what.size());
  for (std::size_t k = from; k + what.size() <= in.size(); k += step) {
    // The cap is the number of places where the whole text still fits. For 10 characters searched
    // for 3 it is 8, so positions 0 to 7 are tried.
    const std::size_t last = std::min(k + step, in.size() - what.size() + 1);  // positions [k, last)
    if (!textCompare) {
      // The input is cut after the last character that a match starting at last - 1 would need. A
      // match that straddles two windows is therefore still found, and the search cannot run on
      // into later windows without a time check.
      const std::size_t at = in.substr(0, last - 1 + what.size()).find(what, k);
      if (at != std::u16string_view::npos) return at;
    } else {
      for (std::size_t at = k; at < last; ++at)
        if (matchesAt(in, what, at, true)) return at;
    }
    // Charged after a window without a match. A hit returns before this line, so callers that
    // search in a loop, such as replace and split, charge for the part they consume.
    meter.spend((last - k) * what.size());
  }
  return std::u16string_view::npos;
}

// Hands out the SAFEARRAY inside the argument without copying it; the argument still owns it, so
// it must not be destroyed here or by callers. A value that is no array is a type mismatch, and an
// array variable with no storage yet is a subscript error.
SAFEARRAY* arrayOf(const com::Variant& v) {
  const VARIANT& x = deref(*v.Get());
  if (!(x.vt & VT_ARRAY)) raise(kTypeMismatch);
  SAFEARRAY* a = (x.vt & VT_BYREF) ? *x.pparray : x.parray;
  if (!a) raise(kSubscriptOutOfRange);
  return a;
}

// Accepts all that convert can turn into a date: numbers as day counts, and texts including those
// with month names.
com::Variant dateOf(const com::Variant& v) {
  return convert(*v.Get(), VT_DATE);
}
// Splits a value into calendar fields. Values that are not dates fail in dateOf with the
// conversion's error, and a date outside the calendar's range gives error 5.
SYSTEMTIME partsOf(const com::Variant& v) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(dateOf(v)->date, &st)) raise(kInvalidProcedureCall);
  return st;
}

// Months and days outside their usual range carry over into the neighbouring year or month. Month
// 14 of 2023 has m0 = 13, which adds one year and leaves 1, February 2024; month 0 has m0 = -1,
// which takes one year off and leaves 11, December.
DATE dateFromParts(double year, double month, double day) {
  double m0 = month - 1;
  year += std::floor(m0 / 12);
  m0 -= 12 * std::floor(m0 / 12);
  // Tested after the month's carry, as that may move the year out of range, and before the casts
  // to WORD.
  if (year < 0 || year > 9999) raise(kInvalidProcedureCall);
  if (year < 100) year += 2000 - (year >= 30 ? 100 : 0);  // two-digit years: 0-29 are 20xx
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(m0 + 1);
  // The calendar conversion is given the first of the month, which exists in each month, and the
  // day is added as a plain offset afterwards. Year 2024, month 3, day 0 is thus 1 March minus one
  // day, 29 February.
  st.wDay = 1;
  double d = 0;
  if (!SystemTimeToVariantTime(&st, &d)) raise(kInvalidProcedureCall);
  d += day - 1;
  // The range of OLE dates: -657434 is 1 January 100, and 2958466 is the day after 31 December
  // 9999. Repeated after the day offset, which can leave the range although year and month were
  // fine.
  if (d < -657434.0 || d >= 2958466.0) raise(kInvalidProcedureCall);
  return d;
}

// Range check for dates that come out of arithmetic, as in DateAdd and TimeSerial, so that an
// impossible date becomes error 5 and not a Variant that later calls fail on.
com::Variant dateValue(double d) {
  if (d < -657434.0 || d >= 2958466.0) raise(kInvalidProcedureCall);
  return com::Variant::Date(d);
}

// The day count and the time of day of an OLE date (times before 1899 count back from day 0).
double dayPart(double d) {
  // Rounds toward zero, since before day 0 the fraction still counts forward in its day: -1.25 is
  // day -1 at 6:00, where floor would give day -2.
  return d < 0 ? std::ceil(d) : std::floor(d);
}
// The absolute value makes the time positive on both sides of day 0: -1.25 gives 0.25, which is
// 6:00.
double timePart(double d) {
  return std::fabs(d - dayPart(d));
}

// Indexed by month minus 1. MonthName's short form is the first three letters of these, so
// changing an entry changes both.
const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                   u"July",    u"August",   u"September", u"October", u"November", u"December"};
// Starts with Sunday to match wDayOfWeek, which is 0 for Sunday.
const char16_t* const kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

// Digits and the minus sign are ASCII, so each char widens to the same UTF-16 character.
std::u16string number(long v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}
// For minutes, seconds and the 24-hour clock: 5 becomes "05" and 12 stays as it is. Expects a
// value that is not negative.
std::u16string two(int v) {
  return (v < 10 ? u"0" : u"") + number(v);
}

// Turns an interval name into its place in the list, and dateAdd and dateDiff switch on that
// number: 0 yyyy, 1 q, 2 m, 3 y, 4 d, 5 w, 6 ww, 7 h, 8 n, 9 s. Reordering the list would silently
// change both functions. Minutes are n because m is taken by months. Case is ignored, and an
// unknown name is error 5.
int intervalOf(const com::Variant& v) {
  std::u16string i = str(v);
  for (auto& c : i) c = lower(c);
  static const char16_t* const names[] = {u"yyyy", u"q", u"m", u"y", u"d", u"w", u"ww", u"h", u"n", u"s"};
  for (int k = 0; k < 10; ++k)
    if (i == names[k]) return k;
  raise(kInvalidProcedureCall);
}

com::Variant typeName(const VARIANT& in) {
  const VARIANT& v = deref(in);
  // Tested before the switch because an array's type is a flag combined with its element type,
  // which none of the cases below would match. Arrays of each element type get the same name.
  if (v.vt & VT_ARRAY) return com::Variant("Variant()");
  switch (v.vt) {
    case VT_EMPTY:
      return com::Variant("Empty");
    case VT_NULL:
      return com::Variant("Null");
    case VT_I2:
      return com::Variant("Integer");
    case VT_I4:
      return com::Variant("Long");
    case VT_R4:
      return com::Variant("Single");
    case VT_R8:
      return com::Variant("Double");
    case VT_CY:
      return com::Variant("Currency");
    case VT_DATE:
      return com::Variant("Date");
    case VT_BSTR:
      return com::Variant("String");
    case VT_BOOL:
      return com::Variant("Boolean");
    case VT_ERROR:
      return com::Variant("Error");
    case VT_DECIMAL:
      return com::Variant("Decimal");
    case VT_UI1:
      return com::Variant("Byte");
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // Goes from the most to the least specific name: the class declared in the script, as it is
      // written there, then a name known for runtime objects, then the general one. A null pointer
      // passes through the first two look-ups as well, so both have to accept it. punkVal also
      // reads a VT_DISPATCH value, as an IDispatch pointer is an IUnknown pointer.
      if (ClassInstance* object = ClassInstance::from(v.punkVal)) return com::Variant(object->decl().name);
      if (const char* name = runtimeTypeName(v.punkVal)) return com::Variant(name);
      return com::Variant(v.punkVal ? "Object" : "Nothing");
    default:
      return com::Variant("Unknown");
  }
}

com::Variant hexOrOct(const com::Variant& v, int base) {
  if (isNull(v)) return com::Variant::Null();
  const VARIANT& x = deref(*v.Get());
  LONG n = longOf(x);
  // Unsigned, so that a negative number shows its two's complement bits and the division below
  // ends at 0.
  std::uint32_t u = static_cast<std::uint32_t>(n);
  // Negative values of the short kinds are shown in 16 bits and others in 32: the Integer -1 gives
  // FFFF, the Long -1 gives FFFFFFFF. The kind is read from the argument itself, because `n` is a
  // Long by now.
  if (n < 0 && (x.vt == VT_I2 || x.vt == VT_UI1 || x.vt == VT_BOOL)) u &= 0xFFFF;
  std::u16string out;
  // Digits come out lowest first and are put in front: 26 in base 16 gives A, then 1, so "1A". The
  // test stands at the end so that 0 still yields one digit.
  do {
    int d = static_cast<int>(u % static_cast<unsigned>(base));
    out.insert(out.begin(), static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10));
    u /= static_cast<unsigned>(base);
  } while (u);
  return text(out);
}

// Tells from the type alone for all but strings. Empty and Booleans count as numbers; Null, dates,
// objects and arrays do not.
bool isNumeric(const VARIANT& in) {
  const VARIANT& v = deref(in);
  switch (v.vt) {
    case VT_EMPTY:
    case VT_BOOL:
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
    case VT_I8:
      return true;
    case VT_BSTR: {
      // Read as CDbl reads it: in the script's locale (SetLocale).
      VARIANT out;
      VariantInit(&out);
      // The conversion is only a trial: its result is cleared at once and just its success counts.
      bool ok = SUCCEEDED(VariantChangeTypeEx(&out, &v, scriptLocale(), 0, VT_R8));
      VariantClear(&out);
      return ok;
    }
    default:
      return false;
  }
}

com::Variant replace(BuiltinHost& host, Args a) {
  Meter meter(host);
  // Null in any of the three required arguments is an error here, unlike in Left or Trim, which
  // answer Null with Null.
  if (isNull(a[0]) || isNull(a[1]) || isNull(a[2])) raise(94);
  const TextArg sArg(a[0]), whatArg(a[1]), withArg(a[2]);
  const std::u16string_view s = sArg.view(), what = whatArg.view(), with = withArg.view();
  long start = given(a, 3) ? lng(a[3]) : 1;
  // -1 stands for no limit; a count of 0 makes no replacement and lets the text from `start`
  // through.
  long count = given(a, 4) ? lng(a[4]) : -1;
  bool textCompare = given(a, 5) && lng(a[5]) == 1;
  if (start < 1 || count < -1) raise(kInvalidProcedureCall);
  if (static_cast<std::size_t>(start) > s.size() + 1) return text(u"");
  // The result begins at `start` and the characters before it are dropped: Replace("abcabc", "a",
  // "x", 4) is "xbc". A start one past the end is accepted and gives an empty text.
  const std::u16string_view in = s.substr(static_cast<std::size_t>(start - 1));
  std::u16string out;
  // Must come before the loop: an empty text is found at each position without moving `pos`, so
  // the loop would not advance.
  if (what.empty()) return text(in);
  std::size_t pos = 0;
  for (long done = 0; count < 0 || done < count; ++done) {
    std::size_t at = find(in, what, pos, textCompare, meter);
    if (at == std::u16string::npos) break;
    // Checked before appending, so the output does not grow past the limit first. Twice the
    // length, as a character takes two bytes.
    if ((out.size() + (at - pos) + with.size()) * 2 > host.memoryLimit) raise(kOutOfMemory);
    out.append(in.substr(pos, at - pos));
    out += with;
    meter.spend(at - pos + with.size());
    // Searching goes on behind the match in the source, so inserted text is not searched again and
    // matches do not overlap: replacing "aa" with "b" in "aaa" gives "ba".
    pos = at + what.size();
  }
  if ((out.size() + (in.size() - pos)) * 2 > host.memoryLimit) raise(kOutOfMemory);
  out.append(in.substr(pos));
  return text(out);
}

// Cuts the text at each delimiter from left to right and returns the pieces as an array from 0.
// The delimiter defaults to one space, and an empty one leaves the whole text as a single piece.
com::Variant split(BuiltinHost& host, Args a) {
  Meter meter(host);
  const TextArg sArg(a[0]);
  const std::u16string_view s = sArg.view();
  std::u16string delim = given(a, 1) ? str(a[1]) : u" ";
  long count = given(a, 2) ? lng(a[2]) : -1;
  bool textCompare = given(a, 3) && lng(a[3]) == 1;
  std::vector<com::Variant> parts;
  // An empty text gives an array with no elements, UBound -1, and not one empty piece.
  if (!s.empty()) {
    std::size_t pos = 0;
    for (;;) {
      // With a positive count the splitting stops one piece early, so that the last piece takes
      // the rest uncut: Split("a,b,c", ",", 2) gives "a" and "b,c". A negative count sets no
      // limit.
      if (count >= 0 && static_cast<long>(parts.size()) == count - 1) break;
      std::size_t at = delim.empty() ? std::u16string::npos : find(s, delim, pos, textCompare, meter);
      if (at == std::u16string::npos) break;
      // Each part is a VARIANT besides its text.
      if ((parts.size() + 1) * sizeof(VARIANT) + s.size() * 2 > host.memoryLimit) raise(kOutOfMemory);
      parts.push_back(text(s.substr(pos, at - pos)));
      // The extra 16 units stand for the work of making a piece, so that a text of many tiny
      // pieces is counted too.
      meter.spend(at - pos + 16);
      pos = at + delim.size();
    }
    if (count != 0) parts.push_back(text(s.substr(pos)));
  }
  return makeArray(parts);
}

com::Variant join(BuiltinHost& host, Args a) {
  Meter meter(host);
  SAFEARRAY* sa = arrayOf(a[0]);
  if (SafeArrayGetDim(sa) != 1) raise(kTypeMismatch);
  std::u16string delim = given(a, 1) ? str(a[1]) : u" ";
  // These bounds describe an empty array, so the loop is skipped if the calls below do not set
  // them.
  LONG lo = 0, hi = -1;
  (void)SafeArrayGetLBound(sa, 1, &lo);
  (void)SafeArrayGetUBound(sa, 1, &hi);
  std::u16string out;
  for (LONG k = lo; k <= hi; ++k) {
    // A fresh Variant for each turn, as SafeArrayGetElement writes a copy into it that is released
    // at the end of the turn.
    com::Variant item;
    check(SafeArrayGetElement(sa, &k, item.Get()));
    // Compared with `lo` and not with 0, so that the delimiter stands between elements whatever
    // the lower bound is. Joining an array without elements gives "".
    if (k > lo) out += delim;
    // Numbers and dates are joined as their texts and an Empty element adds nothing, but a Null
    // element ends the call with error 94.
    out += textOf(*item.Get());
    if (out.size() * 2 > host.memoryLimit) raise(kOutOfMemory);
    meter.spend(delim.size() + 16);
  }
  return text(out);
}

// Filter(strings, value[, include[, compare]]): the texts of a one-dimensional array that hold
// `value` (or, with include False, those that do not), as a new array from 0.
com::Variant filter(BuiltinHost& host, Args a) {
  Meter meter(host);
  if (isNull(a[0]) || isNull(a[1])) raise(94);
  SAFEARRAY* sa = arrayOf(a[0]);
  if (SafeArrayGetDim(sa) != 1) raise(kTypeMismatch);
  const TextArg whatArg(a[1]);
  const std::u16string_view what = whatArg.view();
  // Leaving the argument out means True, to keep the texts that match.
  const bool include = !given(a, 2) || boolOf(deref(*a[2].Get()));
  const bool textCompare = given(a, 3) && lng(a[3]) == 1;
  LONG lo = 0, hi = -1;
  (void)SafeArrayGetLBound(sa, 1, &lo);
  (void)SafeArrayGetUBound(sa, 1, &hi);
  VARTYPE type = VT_EMPTY;
  // The element type decides how elements are read below: only an array of VARIANTs can be viewed
  // in place.
  check(SafeArrayGetVartype(sa, &type));
  std::vector<com::Variant> kept;
  std::size_t bytes = 0;
  for (LONG k = lo; k <= hi; ++k) {
    com::Variant item;
    if (type == VT_VARIANT) {
      void* at = nullptr;  // a view of the element, no copy
      check(SafeArrayPtrOfIndex(sa, &k, &at));
      // The item only refers to the element, so its destructor leaves the array's value alone. The
      // view holds while the array is neither resized nor freed, and it is used within this turn
      // only.
      item->vt = VT_BYREF | VT_VARIANT;
      item->pvarVal = static_cast<VARIANT*>(at);
    } else {
      check(SafeArrayGetElement(sa, &k, item.Get()));
    }
    const TextArg sArg(item);
    const std::u16string_view s = sArg.view();
    // Drops the element when found and wanted differ, which covers both settings of `include`. An
    // empty search text is found in each element, so with include True all are kept.
    if ((find(s, what, 0, textCompare, meter) != std::u16string::npos) != include) continue;
    // Only kept elements count toward the limit: each takes a VARIANT and two bytes per character
    // in the new array.
    bytes += sizeof(VARIANT) + s.size() * 2;
    if (bytes > host.memoryLimit) raise(kOutOfMemory);
    kept.push_back(text(s));
    meter.spend(16);
  }
  return makeArray(kept);
}

com::Variant bound(Args a, bool upperBound) {
  SAFEARRAY* sa = arrayOf(a[0]);
  LONG dim = given(a, 1) ? lng(a[1]) : 1;
  // Dimensions count from 1, and one that the array lacks is a subscript error: UBound(a, 2) on a
  // one-dimensional array raises 9. Testing dim < 1 first keeps a negative number from turning
  // into a huge unsigned one.
  if (dim < 1 || static_cast<UINT>(dim) > SafeArrayGetDim(sa)) raise(kSubscriptOutOfRange);
  LONG v = 0;
  check(upperBound ? SafeArrayGetUBound(sa, static_cast<UINT>(dim), &v)
                   : SafeArrayGetLBound(sa, static_cast<UINT>(dim), &v));
  return com::Variant(static_cast<int>(v));
}

// Works in two ways: years, quarters and months are calendar steps of differing length and are
// computed on the date's fields, while all other intervals are a fixed number of days or a
// fraction of one and are simply added.
com::Variant dateAdd(Args a) {
  int interval = intervalOf(a[0]);
  double n = dbl(a[1]);
  double d = dateOf(a[2])->date;
  if (interval <= 3 && interval != 3) {
    SYSTEMTIME st = partsOf(a[2]);
    // All three become months, so one calculation serves them: 2 quarters are 6 months and 2 years
    // are 24. The fraction is then cut off toward zero, 1.9 to 1 and -1.9 to -1.
    double months = interval == 0 ? n * 12 : interval == 1 ? n * 3 : n;
    months = std::trunc(months);
    double y = st.wYear, m = st.wMonth + months;
    // `m` may lie outside 1 to 12, and floor carries it both ways. November 2023 plus 3 months has
    // m = 14: one year on, month 2. January minus 1 month has m = 0: one year back, month 12.
    double yy = y + std::floor((m - 1) / 12);
    double mm = m - 12 * std::floor((m - 1) / 12);
    // The day is clipped to the last day of the month reached (Jan 31 + 1 month is Feb 28/29).
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The carry above leaves `mm` between 1 and 12, which this index depends on.
    int last = lengths[static_cast<int>(mm) - 1];
    int year = static_cast<int>(yy);
    if (mm == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) last = 29;
    double day = std::min<double>(st.wDay, last);
    if (yy < 100 || yy > 9999) raise(kInvalidProcedureCall);
    SYSTEMTIME out{};
    out.wYear = static_cast<WORD>(yy);
    out.wMonth = static_cast<WORD>(mm);
    out.wDay = static_cast<WORD>(day);
    double base = 0;
    SystemTimeToVariantTime(&out, &base);
    double t = timePart(d);
    // Puts the time of day back, which the calendar step left out. Before day 0 the time is stored
    // as a fraction away from zero, so it is subtracted: day -1 at 6:00 is -1.25.
    return dateValue(base >= 0 ? base + t : base - t);
  }
  // Counts are cut to whole units first and then turned into days: 36 hours are 1.5 days and 2
  // weeks are 14. The names y, d and w all mean one day here.
  double days = interval == 3 || interval == 4 || interval == 5 ? std::trunc(n)
                : interval == 6                                 ? std::trunc(n) * 7
                : interval == 7                                 ? std::trunc(n) / 24
                : interval == 8                                 ? std::trunc(n) / 1440
                                                                : std::trunc(n) / 86400;
  return dateValue(d + days);
}

// For most intervals this counts boundaries crossed, not time elapsed: from 31 December 2023 to 1
// January 2024 is one year, one quarter, one month and one day. The result is negative when the
// second date is the earlier one.
com::Variant dateDiff(Args a) {
  int interval = intervalOf(a[0]);
  com::Variant d1 = dateOf(a[1]), d2 = dateOf(a[2]);
  SYSTEMTIME s1 = partsOf(d1), s2 = partsOf(d2);
  double x = d1->date, y = d2->date;
  // The count is a Long: one past its range (seconds across more than 68 years) is an overflow.
  long long v = 0;
  switch (interval) {
    case 0:
      v = s2.wYear - s1.wYear;
      break;
    case 1:
      // Numbers the quarters in one running sequence, four to a year: the last of 2023 is 8095 and
      // the first of 2024 is 8096, a difference of 1.
      v = (s2.wYear * 4 + (s2.wMonth - 1) / 3) - (s1.wYear * 4 + (s1.wMonth - 1) / 3);
      break;
    case 2:
      v = (s2.wYear * 12 + s2.wMonth) - (s1.wYear * 12 + s1.wMonth);
      break;
    case 3:
    case 4:
      // Only the day numbers are compared, so the times of day do not matter: one minute across
      // midnight is a day.
      v = static_cast<long long>(dayPart(y) - dayPart(x));
      break;
    case 5:
      // Whole spans of seven days, cut toward zero: 13 days are 1.
      v = static_cast<long long>((dayPart(y) - dayPart(x)) / 7);
      break;
    case 6: {
      // Sundays crossed
      double sx = dayPart(x) - ((static_cast<long long>(dayPart(x)) % 7 + 7 + 6) % 7);
      double sy = dayPart(y) - ((static_cast<long long>(dayPart(y)) % 7 + 7 + 6) % 7);
      v = static_cast<long long>((sy - sx) / 7);
      break;
    }
    case 7:
      // Counts full hours passed on the clock: 1:59 to 2:01 is 1. An hour stored as a fraction of
      // a day can come out a hair below the whole number, and the small addition keeps floor from
      // giving the hour before.
      v = static_cast<long long>(std::floor(y * 24 + 1e-7) - std::floor(x * 24 + 1e-7));
      break;
    case 8:
      v = static_cast<long long>(std::floor(y * 1440 + 1e-6) - std::floor(x * 1440 + 1e-6));
      break;
    default:
      // Rounded and not floored, as a second is the finest step used here and its stored fraction
      // may lie slightly to either side.
      v = static_cast<long long>(std::llround(y * 86400) - std::llround(x * 86400));
      break;
  }
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) raise(kOverflow);
  return com::Variant(static_cast<int>(v));
}

com::Variant formatDateTime(Args a) {
  if (isNull(a[0])) raise(94);
  long format = given(a, 1) ? lng(a[1]) : 0;
  com::Variant d = dateOf(a[0]);
  SYSTEMTIME st = partsOf(d);
  // Midnight and noon are 12 on the 12-hour clock, and 13 becomes 1.
  int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
  std::u16string ampm = st.wHour < 12 ? u"AM" : u"PM";
  // The named formats use fixed English words and month-first order, apart from 0, which
  // FormatOleDate handles. For 5 March 2024, 14:05:09: format 1 is "Tuesday, March 5, 2024", 2 is
  // "3/5/2024", 3 is "2:05:09 PM" and 4 is "14:05". Any other number is error 5.
  switch (format) {
    case 0:
      return com::Variant(com::FormatOleDate(d->date));
    case 1:
      return text(std::u16string(kDays[st.wDayOfWeek]) + u", " + kMonths[st.wMonth - 1] + u" " + number(st.wDay) +
                  u", " + number(st.wYear));
    case 2:
      return text(number(st.wMonth) + u"/" + number(st.wDay) + u"/" + number(st.wYear));
    case 3:
      return text(number(hour12) + u":" + two(st.wMinute) + u":" + two(st.wSecond) + u" " + ampm);
    case 4:
      return text(two(st.wHour) + u":" + two(st.wMinute));
  }
  raise(kInvalidProcedureCall);
}

// Adapts the Automation functions that return an HRESULT and write through a pointer, so Fix, Int
// and Abs share one form. The result's type is whatever the function chose.
com::Variant varResult(HRESULT (*op)(const VARIANT*, VARIANT*), const com::Variant& in) {
  com::Variant out;
  check(op(in.Get(), out.Get()));
  return out;
}

// Makes an Integer unless told otherwise, which is the kind scripts see in TypeName(Month(d)) and
// for most named flags.
com::Variant vt(LONG v, VARTYPE t = VT_I2) {
  return com::Variant(v, t);
}

// CreateObject(progId): a new object from the engine's way of making them, or error 429.
com::Variant newObject(BuiltinHost& h, const std::u16string& progId) {
  IDispatch* d = nullptr;
  // Without a way to create objects, the call fails like an unknown class and the script sees the
  // same error 429.
  HRESULT hr = h.createObject ? h.createObject(com::Utf16ToUtf8(progId), &d) : E_NOTIMPL;
  if (FAILED(hr) || !d) raise(kCannotCreateObject, com::Utf16ToUtf8(progId));
  com::Variant out = com::Variant::Dispatch(d);
  // Gives back the reference that createObject handed over; the Variant holds one of its own from
  // the line above, so the object lives on with it.
  d->Release();
  return out;
}

// For functions that do not need the host. The variable argument list lets a body contain commas,
// which would otherwise split it into several macro arguments.
#define QM_STR_FN(...) [](BuiltinHost&, Args a) -> qm::com::Variant { __VA_ARGS__ }

// Each entry holds the name in lower case, the least and greatest number of arguments, and the
// function. The functions read their required arguments without checking that they are there, so
// the lower count must match what the body uses, and each argument above it must go through given
// or a test of a.size(). Functions whose work grows with the input take the host, for its limits.
const Builtin kBuiltins[] = {
    // conversion
    {"cint", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_I2);)},
    {"clng", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_I4);)},
    {"cdbl", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_R8);)},
    {"csng", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_R4);)},
    {"cstr", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_BSTR);)},
    {"cbool", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_BOOL);)},
    {"cbyte", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_UI1);)},
    {"cdate", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_DATE);)},
    {"ccur", 1, 1, QM_STR_FN(return convert(*a[0].Get(), VT_CY);)},
    {"round", 1, 2, QM_STR_FN({
       com::Variant out;
       check(VarRound(a[0].Get(), given(a, 1) ? static_cast<int>(lng(a[1])) : 0, out.Get()));
       return out;
     })},
    {"fix", 1, 1, QM_STR_FN(return varResult(VarFix, a[0]);)},
    {"int", 1, 1, QM_STR_FN(return varResult(VarInt, a[0]);)},
    {"abs", 1, 1, QM_STR_FN(return varResult(VarAbs, a[0]);)},
    {"sgn", 1, 1, QM_STR_FN({
       if (isNull(a[0])) raise(94);
       double d = dbl(a[0]);
       return vt(d > 0 ? 1 : d < 0 ? -1 : 0);
     })},
    {"hex", 1, 1, QM_STR_FN(return hexOrOct(a[0], 16);)},
    {"oct", 1, 1, QM_STR_FN(return hexOrOct(a[0], 8);)},
    // text
    {"len", 1, 1, QM_STR_FN({
       if (isNull(a[0])) return com::Variant::Null();
       return com::Variant(static_cast<int>(TextArg(a[0]).view().size()));
     })},
    {"left", 2, 2,
     [](BuiltinHost& h, Args a) -> com::Variant {
       // Comes before the count is looked at, so a Null text gives Null even when the count is
       // invalid.
       if (isNull(a[0])) return com::Variant::Null();
       LONG n = lng(a[1]);
       if (n < 0) raise(kInvalidProcedureCall);
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       // A count beyond the end is clipped to the whole text and not refused.
       return partOf(h, s, 0, std::min<std::size_t>(s.size(), static_cast<std::size_t>(n)));
     }},
    {"right", 2, 2,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       LONG n = lng(a[1]);
       if (n < 0) raise(kInvalidProcedureCall);
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       // Clipped first, so that the start s.size() - k cannot wrap below 0.
       std::size_t k = std::min<std::size_t>(s.size(), static_cast<std::size_t>(n));
       return partOf(h, s, s.size() - k, k);
     }},
    {"mid", 2, 3,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       LONG start = lng(a[1]);
       // -1 marks an omitted length and means up to the end. A script that passes -1 itself is
       // caught on the next line, because the argument counts as given.
       LONG n = given(a, 2) ? lng(a[2]) : -1;
       if (start < 1 || (given(a, 2) && n < 0)) raise(kInvalidProcedureCall);
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       if (static_cast<std::size_t>(start) > s.size()) return text(u"");
       const std::size_t at = static_cast<std::size_t>(start - 1);
       const std::size_t rest = s.size() - at;
       // Mid("hello", 2, 3) has at = 1 and rest = 4, and takes 3 characters: "ell". A length past
       // the end is cut to the rest.
       return partOf(h, s, at, n < 0 ? rest : std::min(rest, static_cast<std::size_t>(n)));
     }},
    {"instr", 2, 4,
     [](BuiltinHost& h, Args a) -> com::Variant {
       Meter meter(h);
       std::size_t k = 0;
       LONG start = 1;
       // The optional start comes first, so the argument count decides the layout: with three or
       // four arguments the two texts move up by one place, which `k` records. A comparison mode
       // can therefore be given only together with a start.
       if (a.size() >= 3) {
         if (isNull(a[0])) raise(94);
         start = lng(a[0]);
         k = 1;
       }
       if (start < 1) raise(kInvalidProcedureCall);
       if (isNull(a[k]) || isNull(a[k + 1])) return com::Variant::Null();
       const TextArg sArg(a[k]), whatArg(a[k + 1]);
       const std::u16string_view s = sArg.view(), what = whatArg.view();
       bool textCompare = a.size() == 4 && given(a, 3) && lng(a[3]) == 1;
       // Tested before the search, so a start behind the last character gives 0 even for an empty
       // search text.
       if (static_cast<std::size_t>(start) > s.size()) return com::Variant(0);
       std::size_t at = find(s, what, static_cast<std::size_t>(start - 1), textCompare, meter);
       // Script positions count from 1, which leaves 0 free to mean not found.
       return com::Variant(at == std::u16string::npos ? 0 : static_cast<int>(at + 1));
     }},
    {"instrrev", 2, 4,
     [](BuiltinHost& h, Args a) -> com::Variant {
       Meter meter(h);
       if (isNull(a[0]) || isNull(a[1])) return com::Variant::Null();
       const TextArg sArg(a[0]), whatArg(a[1]);
       const std::u16string_view s = sArg.view(), what = whatArg.view();
       LONG start = given(a, 2) ? lng(a[2]) : -1;
       if (start == 0 || start < -1) raise(kInvalidProcedureCall);
       bool textCompare = given(a, 3) && lng(a[3]) == 1;
       // The start bounds where a match may end, not where it begins: only the first `limit`
       // characters are looked at. InStrRev("abcabc", "c", 5) ignores the last c and returns 3.
       std::size_t limit = start < 0 ? s.size() : std::min<std::size_t>(s.size(), static_cast<std::size_t>(start));
       if (what.size() > limit) return com::Variant(0);
       // Walks down to and including position 0: the test reads `k` before lowering it, so the
       // unsigned index does not wrap inside the body. The check above keeps the subtraction from
       // going below 0.
       for (std::size_t k = limit - what.size() + 1; k-- > 0;) {
         if (matchesAt(s, what, k, textCompare)) return com::Variant(static_cast<int>(k + 1));
         meter.spend(what.size());
       }
       return com::Variant(0);
     }},
    {"lcase", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       const TextArg sArg(a[0]);
       return mappedText(h, sArg.view(), lower);
     }},
    {"ucase", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       const TextArg sArg(a[0]);
       return mappedText(h, sArg.view(), upper);
     }},
    {"trim", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       // Only the space character is removed; tabs and line breaks stay. Both searches fail
       // together when the text is empty or all spaces. For "  ab " they give 2 and 3, so two
       // characters are kept.
       std::size_t b = s.find_first_not_of(u' '), e = s.find_last_not_of(u' ');
       return b == std::u16string_view::npos ? text(u"") : partOf(h, s, b, e - b + 1);
     }},
    {"ltrim", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       std::size_t b = s.find_first_not_of(u' ');
       return b == std::u16string_view::npos ? text(u"") : partOf(h, s, b, s.size() - b);
     }},
    {"rtrim", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       if (isNull(a[0])) return com::Variant::Null();
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       std::size_t e = s.find_last_not_of(u' ');
       return e == std::u16string_view::npos ? text(u"") : partOf(h, s, 0, e + 1);
     }},
    {"replace", 3, 6, [](BuiltinHost& h, Args a) -> com::Variant { return replace(h, a); }},
    {"space", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       LONG n = lng(a[0]);
       if (n < 0) raise(kInvalidProcedureCall);
       return writtenText(h, static_cast<std::size_t>(n), [](char16_t* out, std::size_t from, std::size_t to) {
         std::fill(out + from, out + to, u' ');
       });
     }},
    {"string", 2, 2,
     [](BuiltinHost& h, Args a) -> com::Variant {
       LONG n = lng(a[0]);
       if (n < 0) raise(kInvalidProcedureCall);
       if (static_cast<std::size_t>(n) * 2 > h.memoryLimit) raise(kOutOfMemory);
       const VARIANT& c = deref(*a[1].Get());
       // Only the first character of a string is used, and an empty string is an error; the space
       // after the comma just gives the expression its type, as raise does not return. Any other
       // value is taken as a character code, so 65 repeats "A".
       char16_t ch = c.vt == VT_BSTR ? (SysStringLen(c.bstrVal) ? c.bstrVal[0] : (raise(kInvalidProcedureCall), u' '))
                                     : static_cast<char16_t>(longOf(c) & 0xFFFF);
       return writtenText(h, static_cast<std::size_t>(n), [ch](char16_t* out, std::size_t from, std::size_t to) {
         std::fill(out + from, out + to, ch);
       });
     }},
    {"strreverse", 1, 1,
     [](BuiltinHost& h, Args a) -> com::Variant {
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       return writtenText(h, s.size(), [&s](char16_t* out, std::size_t from, std::size_t to) {
         // Reads the source from its end: for "abc", position 0 takes s[2]. It works on UTF-16
         // units, so the two halves of a surrogate pair change places. A Null argument raises 94
         // when TextArg converts it.
         for (std::size_t k = from; k < to; ++k) out[k] = s[s.size() - 1 - k];
       });
     }},
    {"asc", 1, 1, QM_STR_FN({
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       if (s.empty()) raise(kInvalidProcedureCall);
       return vt(s[0]);
     })},
    {"ascw", 1, 1, QM_STR_FN({
       const TextArg sArg(a[0]);
       const std::u16string_view s = sArg.view();
       if (s.empty()) raise(kInvalidProcedureCall);
       return vt(static_cast<SHORT>(s[0]));
     })},
    {"chr", 1, 1, QM_STR_FN({
       LONG n = lng(a[0]);
       if (n < 0 || n > 255) raise(kInvalidProcedureCall);  // ChrW takes the rest of Unicode
       return text(std::u16string(1, static_cast<char16_t>(n)));
     })},
    {"chrw", 1, 1, QM_STR_FN({
       LONG n = lng(a[0]);
       if (n < -32768 || n > 65535) raise(kInvalidProcedureCall);
       return text(std::u16string(1, static_cast<char16_t>(n & 0xFFFF)));
     })},
    {"strcomp", 2, 3, QM_STR_FN({
       if (isNull(a[0]) || isNull(a[1])) return com::Variant::Null();
       ULONG flags = given(a, 2) && lng(a[2]) == 1 ? NORM_IGNORECASE : 0;
       // Texts compared where they are; other values as their texts.
       com::Variant xText, yText;
       const VARIANT* x = &deref(*a[0].Get());
       const VARIANT* y = &deref(*a[1].Get());
       if (x->vt != VT_BSTR) xText = text(str(a[0])), x = xText.Get();
       if (y->vt != VT_BSTR) yText = text(str(a[1])), y = yText.Get();
       HRESULT c = VarCmp(x, y, 0, flags);
       return vt(c == VARCMP_LT ? -1 : c == VARCMP_GT ? 1 : 0);
     })},
    // tests
    {"isempty", 1, 1, QM_STR_FN(return com::Variant(deref(*a[0].Get()).vt == VT_EMPTY);)},
    {"isnull", 1, 1, QM_STR_FN(return com::Variant(isNull(a[0]));)},
    {"isnumeric", 1, 1, QM_STR_FN(return com::Variant(isNumeric(*a[0].Get()));)},
    {"isarray", 1, 1, QM_STR_FN(return com::Variant((deref(*a[0].Get()).vt & VT_ARRAY) != 0);)},
    {"isobject", 1, 1, QM_STR_FN({
       VARTYPE t = deref(*a[0].Get()).vt;
       return com::Variant(t == VT_DISPATCH || t == VT_UNKNOWN);
     })},
    {"isdate", 1, 1, QM_STR_FN({
       const VARIANT& v = deref(*a[0].Get());
       if (v.vt == VT_DATE) return com::Variant(true);
       if (v.vt != VT_BSTR) return com::Variant(false);
       com::Variant out;
       DATE named;
       if (dateFromMonthName(com::BstrView(v.bstrVal), &named)) return com::Variant(true);
       return com::Variant(SUCCEEDED(VariantChangeType(out.Get(), &v, 0, VT_DATE)));
     })},
    {"typename", 1, 1, QM_STR_FN(return typeName(*a[0].Get());)},
    {"vartype", 1, 1, QM_STR_FN({
       const VARIANT& v = deref(*a[0].Get());
       return vt(static_cast<LONG>((v.vt & VT_ARRAY) ? (VT_ARRAY | VT_VARIANT) : v.vt));
     })},
    // arrays
    {"array", 0, 1 << 16, QM_STR_FN(return makeArray(a);)},
    {"ubound", 1, 2, QM_STR_FN(return bound(a, true);)},
    {"lbound", 1, 2, QM_STR_FN(return bound(a, false);)},
    {"split", 1, 4, [](BuiltinHost& h, Args a) -> com::Variant { return split(h, a); }},
    {"join", 1, 2, [](BuiltinHost& h, Args a) -> com::Variant { return join(h, a); }},
    {"filter", 2, 4, [](BuiltinHost& h, Args a) -> com::Variant { return filter(h, a); }},
    // dates
    {"now", 0, 0, QM_STR_FN(return com::Variant::Date(std::floor(com::OleDateNow() * 86400.0) / 86400.0);)},
    {"date", 0, 0, QM_STR_FN(return com::Variant::Date(std::floor(com::OleDateNow()));)},
    {"time", 0, 0, QM_STR_FN({
       double n = com::OleDateNow();
       return com::Variant::Date(std::floor((n - std::floor(n)) * 86400.0) / 86400.0);
     })},
    // Seconds since midnight as a Single, as the reference gives them.
    {"timer", 0, 0, QM_STR_FN({
       com::Variant out;
       out->vt = VT_R4;
       out->fltVal = static_cast<float>(secondsSinceMidnight());
       return out;
     })},
    {"year", 1, 1, QM_STR_FN(return isNull(a[0]) ? com::Variant::Null() : vt(partsOf(a[0]).wYear);)},
    {"month", 1, 1, QM_STR_FN(return isNull(a[0]) ? com::Variant::Null() : vt(partsOf(a[0]).wMonth);)},
    {"day", 1, 1, QM_STR_FN(return isNull(a[0]) ? com::Variant::Null() : vt(partsOf(a[0]).wDay);)},
    {"hour", 1, 1, QM_STR_FN(return isNull(a[0]) ? com::Variant::Null() : vt(partsOf(a[0]).wHour);)},
    {"minute", 1, 1, QM_STR_FN(return isNull(a[0]) ? com::Variant::Null() : vt(partsOf(a[0]).wMinute);)},
    {"second", 1, 1, QM_STR_FN(return isNull(a[0]) ? com::Variant::Null() : vt(partsOf(a[0]).wSecond);)},
    {"weekday", 1, 2, QM_STR_FN({
       if (isNull(a[0])) return com::Variant::Null();
       LONG first = given(a, 1) ? lng(a[1]) : 1;
       if (first < 0 || first > 7) raise(kInvalidProcedureCall);
       if (first == 0) first = 1;
       return vt((partsOf(a[0]).wDayOfWeek + 1 - first + 7) % 7 + 1);
     })},
    {"monthname", 1, 2, QM_STR_FN({
       LONG m = lng(a[0]);
       if (m < 1 || m > 12) raise(kInvalidProcedureCall);
       std::u16string name = kMonths[m - 1];
       if (given(a, 1) && boolOf(*a[1].Get())) name = name.substr(0, 3);
       return text(name);
     })},
    {"dateserial", 3, 3, QM_STR_FN(return com::Variant::Date(dateFromParts(dbl(a[0]), dbl(a[1]), dbl(a[2])));)},
    {"timeserial", 3, 3, QM_STR_FN({
       double t = (dbl(a[0]) * 3600 + dbl(a[1]) * 60 + dbl(a[2])) / 86400.0;
       return dateValue(t);
     })},
    {"dateadd", 3, 3, QM_STR_FN(return dateAdd(a);)},
    {"datediff", 3, 5, QM_STR_FN(return dateDiff(a);)},
    {"formatdatetime", 1, 2, QM_STR_FN(return formatDateTime(a);)},
    // numbers
    {"sqr", 1, 1, QM_STR_FN({
       double d = dbl(a[0]);
       if (d < 0) raise(kInvalidProcedureCall);
       return com::Variant(std::sqrt(d));
     })},
    {"exp", 1, 1, QM_STR_FN({
       double r = std::exp(dbl(a[0]));
       if (!std::isfinite(r)) raise(kOverflow);
       return com::Variant(r);
     })},
    {"log", 1, 1, QM_STR_FN({
       double d = dbl(a[0]);
       if (d <= 0) raise(kInvalidProcedureCall);
       return com::Variant(std::log(d));
     })},
    {"sin", 1, 1, QM_STR_FN(return com::Variant(std::sin(dbl(a[0])));)},
    {"cos", 1, 1, QM_STR_FN(return com::Variant(std::cos(dbl(a[0])));)},
    {"tan", 1, 1, QM_STR_FN(return com::Variant(std::tan(dbl(a[0])));)},
    {"atn", 1, 1, QM_STR_FN(return com::Variant(std::atan(dbl(a[0])));)},
    {"rnd", 0, 1,
     [](BuiltinHost& h, Args a) -> com::
                                    Variant {
                                      // The generator is told whether an argument was given, as
                                      // Rnd(0) and Rnd both pass the number 0. Its state sits in
                                      // the host, so successive calls carry on one sequence.
                                      bool hasArgument = given(a, 0);
                                      com::Variant out;
                                      out->vt = VT_R4;
                                      out->fltVal = h.random.next(hasArgument ? dbl(a[0]) : 0, hasArgument);
                                      return out;
                                    }},
    // objects
    {"createobject", 1, 2, [](BuiltinHost& h, Args a) -> com::Variant { return newObject(h, str(a[0])); }},
    // GetObject("", class) makes a new object of the class, as CreateObject does. There is no
    // table of running objects and no file moniker a script may open here: GetObject(, class)
    // finds no active object (429) and a path names nothing that can be resolved (432).
    {"getobject", 0, 2,
     [](BuiltinHost& h, Args a) -> com::
                                    Variant {
                                      // A passed "" counts as a path, but an omitted argument or
                                      // an Empty variable does not; the tests below depend on this
                                      // difference.
                                      const bool hasPath = given(a, 0) && deref(*a[0].Get()).vt != VT_EMPTY;
                                      const std::u16string path = hasPath ? str(a[0]) : std::u16string();
                                      const std::u16string progId = given(a, 1) ? str(a[1]) : std::u16string();
                                      if (!hasPath && progId.empty()) raise(kInvalidProcedureCall, "GetObject");
                                      if (hasPath && !path.empty()) raise(kFileOrClassNotFound, com::Utf16ToUtf8(path));
                                      if (hasPath) return newObject(h, progId);
                                      raise(kCannotCreateObject, com::Utf16ToUtf8(progId));
                                    }},
};

#undef QM_STR_FN

}  // namespace

const Builtin* findBuiltin(const std::string& lname) {
  // Built at the first call and then only read; C++ makes that first construction thread-safe. It
  // stores pointers into the tables, so those from the other three functions must stay in place
  // for the life of the process. emplace keeps an existing entry, so a name that occurs twice
  // resolves to the table listed first.
  static const std::unordered_map<std::string, const Builtin*> index = [] {
    std::unordered_map<std::string, const Builtin*> m;
    for (const Builtin& b : kBuiltins) m.emplace(b.name, &b);
    for (const Builtin& b : formattingBuiltins()) m.emplace(b.name, &b);
    for (const Builtin& b : byteBuiltins()) m.emplace(b.name, &b);
    for (const Builtin& b : localeBuiltins()) m.emplace(b.name, &b);
    return m;
  }();
  // The name must already be in lower case, as the look-up is exact; an unknown name gives null.
  auto it = index.find(lname);
  return it == index.end() ? nullptr : it->second;
}

bool findConstant(const std::string& lname, com::Variant* out) {
  // All constants begin with vb, so most other names are turned away here without a walk through
  // the tables. `*out` is written only when the result is true.
  if (lname.size() < 3 || lname[0] != 'v' || lname[1] != 'b') return false;
  struct Named {
    const char* name;
    LONG value;
    VARTYPE vt;
  };
  // The type is part of the constant, since scripts can see it through TypeName: flags are
  // Integers, while colours and vbobjecterror need a Long to fit. The cast on the last entry keeps
  // the bits of 0x80040000, which read as a Long are -2147221504.
  static const Named numbers[] = {{"vbtrue", -1, VT_I2},
                                  {"vbfalse", 0, VT_I2},
                                  {"vbempty", 0, VT_I2},
                                  {"vbnull", 1, VT_I2},
                                  {"vbinteger", 2, VT_I2},
                                  {"vblong", 3, VT_I2},
                                  {"vbsingle", 4, VT_I2},
                                  {"vbdouble", 5, VT_I2},
                                  {"vbcurrency", 6, VT_I2},
                                  {"vbdate", 7, VT_I2},
                                  {"vbstring", 8, VT_I2},
                                  {"vbobject", 9, VT_I2},
                                  {"vberror", 10, VT_I2},
                                  {"vbboolean", 11, VT_I2},
                                  {"vbvariant", 12, VT_I2},
                                  {"vbdataobject", 13, VT_I2},
                                  {"vbdecimal", 14, VT_I2},
                                  {"vbbyte", 17, VT_I2},
                                  {"vbarray", 8192, VT_I2},
                                  {"vbbinarycompare", 0, VT_I2},
                                  {"vbtextcompare", 1, VT_I2},
                                  {"vbsunday", 1, VT_I2},
                                  {"vbmonday", 2, VT_I2},
                                  {"vbtuesday", 3, VT_I2},
                                  {"vbwednesday", 4, VT_I2},
                                  {"vbthursday", 5, VT_I2},
                                  {"vbfriday", 6, VT_I2},
                                  {"vbsaturday", 7, VT_I2},
                                  {"vbgeneraldate", 0, VT_I2},
                                  {"vblongdate", 1, VT_I2},
                                  {"vbshortdate", 2, VT_I2},
                                  {"vblongtime", 3, VT_I2},
                                  {"vbshorttime", 4, VT_I2},
                                  {"vbusedefault", -2, VT_I2},
                                  {"vbusesystem", 0, VT_I2},
                                  {"vbusesystemdayofweek", 0, VT_I2},
                                  {"vbfirstjan1", 1, VT_I2},
                                  {"vbfirstfourdays", 2, VT_I2},
                                  {"vbfirstfullweek", 3, VT_I2},
                                  {"vbblack", 0, VT_I4},
                                  {"vbred", 0xFF, VT_I4},
                                  {"vbgreen", 0xFF00, VT_I4},
                                  {"vbyellow", 0xFFFF, VT_I4},
                                  {"vbblue", 0xFF0000, VT_I4},
                                  {"vbmagenta", 0xFF00FF, VT_I4},
                                  {"vbcyan", 0xFFFF00, VT_I4},
                                  {"vbwhite", 0xFFFFFF, VT_I4},
                                  {"vbokonly", 0, VT_I2},
                                  {"vbokcancel", 1, VT_I2},
                                  {"vbabortretryignore", 2, VT_I2},
                                  {"vbyesnocancel", 3, VT_I2},
                                  {"vbyesno", 4, VT_I2},
                                  {"vbretrycancel", 5, VT_I2},
                                  {"vbcritical", 16, VT_I2},
                                  {"vbquestion", 32, VT_I2},
                                  {"vbexclamation", 48, VT_I2},
                                  {"vbinformation", 64, VT_I2},
                                  {"vbdefaultbutton1", 0, VT_I2},
                                  {"vbdefaultbutton2", 256, VT_I2},
                                  {"vbdefaultbutton3", 512, VT_I2},
                                  {"vbdefaultbutton4", 768, VT_I2},
                                  {"vbapplicationmodal", 0, VT_I2},
                                  {"vbsystemmodal", 4096, VT_I2},
                                  {"vbok", 1, VT_I2},
                                  {"vbcancel", 2, VT_I2},
                                  {"vbabort", 3, VT_I2},
                                  {"vbretry", 4, VT_I2},
                                  {"vbignore", 5, VT_I2},
                                  {"vbyes", 6, VT_I2},
                                  {"vbno", 7, VT_I2},
                                  {"vbobjecterror", static_cast<LONG>(0x80040000u), VT_I4}};
  for (const Named& n : numbers)
    if (lname == n.name) {
      *out = com::Variant(n.value, n.vt);
      return true;
    }
  // These texts end at their first NUL, which is why the constant that consists of one is handled
  // apart.
  static const std::pair<const char*, const char16_t*> texts[] = {
      {"vbcrlf", u"\r\n"}, {"vbnewline", u"\r\n"}, {"vbcr", u"\r"},       {"vblf", u"\n"},
      {"vbtab", u"\t"},    {"vbnullstring", u""},  {"vbformfeed", u"\f"}, {"vbverticaltab", u"\v"}};
  for (const auto& [name, value] : texts)
    if (lname == name) {
      *out = com::Variant(std::u16string_view(value));
      return true;
    }
  // The length is given explicitly: a view made from the pointer alone would stop at the NUL and
  // be empty.
  if (lname == "vbnullchar") {
    *out = com::Variant(std::u16string_view(u"\0", 1));
    return true;
  }
  return false;
}

}  // namespace qm::script::vb
