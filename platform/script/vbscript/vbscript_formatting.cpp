// VBScript's number formatting and date-part functions (FormatNumber, FormatCurrency,
// FormatPercent, DatePart, DateValue, TimeValue, WeekdayName), RGB, Escape and Unescape,
// the ScriptEngine functions, and dates written with month names ("January 2, 2000") for CDate
// and IsDate. Texts follow the English (United
// States) conventions the engine uses everywhere: "," groups thousands, "." marks decimals, "$"
// is the currency. Not the other built-ins (vbscript_builtins.cpp).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/script/vbscript/vbscript_internal.h"

namespace qm::script::vb {
namespace {

using Args = std::span<com::Variant>;

constexpr LONG kUseDefault = -2;  // vbUseDefault
constexpr const char16_t* kMonthNames[] = {u"january", u"february", u"march",     u"april",   u"may",      u"june",
                                           u"july",    u"august",   u"september", u"october", u"november", u"december"};
constexpr const char16_t* kDayNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};

bool given(Args a, std::size_t k) {
  return a.size() > k && !a[k].IsMissing();
}
LONG tristate(Args a, std::size_t k) {
  return given(a, k) ? longOf(*a[k].Get()) : kUseDefault;
}
bool isNullArg(Args a, std::size_t k) {
  return deref(*a[k].Get()).vt == VT_NULL;
}

// |value| rounded half away from zero to `decimals` places, from its 15 significant digits (as
// the language writes it): the integer digits and the fraction's digits.
void roundDecimal(double value, int decimals, std::string* whole, std::string* fraction) {
  std::string digits = "0";
  int pointAt = 1;  // digits before the decimal point
  double magnitude = std::fabs(value);
  if (magnitude != 0 && std::isfinite(magnitude)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    digits.clear();
    for (char c : sci.substr(0, e))
      if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    pointAt = exp10 + 1;
    if (pointAt <= 0) {  // 0.00ddd: make the zeros after the point digits of their own
      digits.insert(0, static_cast<std::size_t>(1 - pointAt), '0');
      pointAt = 1;
    }
  }
  auto keep = static_cast<std::size_t>(pointAt + decimals);
  if (digits.size() < keep) digits.append(keep - digits.size(), '0');
  bool up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  for (std::size_t k = keep; up && k-- > 0;) {
    if (digits[k] == '9') {
      digits[k] = '0';
    } else {
      ++digits[k];
      up = false;
    }
  }
  if (up) {
    digits.insert(digits.begin(), '1');
    ++pointAt;
  }
  *whole = digits.substr(0, static_cast<std::size_t>(pointAt));
  *fraction = digits.substr(static_cast<std::size_t>(pointAt));
  std::size_t nonZero = whole->find_first_not_of('0');
  *whole = nonZero == std::string::npos ? "0" : whole->substr(nonZero);
}

// FormatNumber's layout, shared by FormatCurrency and FormatPercent: the number with `decimals`
// places (default 2), a leading zero and thousands groups unless refused, a negative number in
// parentheses when asked, between `before` and `after`.
com::Variant formatted(double value, Args a, std::size_t first, bool parensByDefault, const char* before,
                       const char* after) {
  LONG decimals = given(a, first) ? longOf(*a[first].Get()) : -1;
  if (decimals < -1 || decimals > 99) raise(kInvalidProcedureCall);
  if (decimals == -1) decimals = 2;
  LONG leading = tristate(a, first + 1), parens = tristate(a, first + 2), group = tristate(a, first + 3);
  std::string whole, fraction;
  roundDecimal(value, static_cast<int>(decimals), &whole, &fraction);
  bool negative = value < 0 && (whole != "0" || fraction.find_first_not_of('0') != std::string::npos);
  if (group != 0)
    for (int k = static_cast<int>(whole.size()) - 3; k > 0; k -= 3) whole.insert(static_cast<std::size_t>(k), ",");
  std::string number = (whole == "0" && leading == 0 && decimals > 0) ? "" : whole;
  if (decimals > 0) number += "." + fraction;
  number = before + number + after;
  bool inParens = parens == kUseDefault ? parensByDefault : parens != 0;
  if (negative) number = inParens ? "(" + number + ")" : "-" + number;
  return com::Variant::FromUtf8(number);
}

DATE dateArg(const com::Variant& v) {
  com::Variant d;
  const VARIANT& x = deref(*v.Get());
  if (x.vt == VT_BSTR) {
    DATE named;
    if (dateFromMonthName(com::BstrView(x.bstrVal), &named)) return named;
  }
  check(VariantChangeType(d.Get(), &x, 0, VT_DATE));
  return d->date;
}

SYSTEMTIME partsOfDate(DATE d) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) raise(kInvalidProcedureCall);
  return st;
}

// The week of the year of `d`, weeks starting on `firstDay` (1 Sunday .. 7 Saturday). Week 1 is
// the week of January 1 (rule 1), the first with four days of the new year (2), or the first
// full week (3); days before week 1 belong to the previous year's last week.
// January 1 of the year of `st`.
DATE yearStart(const SYSTEMTIME& st) {
  SYSTEMTIME jan1{};
  jan1.wYear = st.wYear;
  jan1.wMonth = 1;
  jan1.wDay = 1;
  double jan1Date = 0;
  if (!SystemTimeToVariantTime(&jan1, &jan1Date)) raise(kInvalidProcedureCall);
  return jan1Date;
}

LONG weekOfYear(DATE d, LONG firstDay, LONG rule) {
  SYSTEMTIME st = partsOfDate(d);
  DATE jan1Date = yearStart(st);
  int dayOfYear = static_cast<int>(std::floor(d) - jan1Date) + 1;
  SYSTEMTIME j = partsOfDate(jan1Date);
  int offset = (j.wDayOfWeek + 1 - static_cast<int>(firstDay) + 7) % 7;  // Jan 1's place in its week
  int week = (dayOfYear - 1 + offset) / 7 + 1;
  bool firstWeekCounts = rule == 1 || (rule == 2 && 7 - offset >= 4) || (rule == 3 && offset == 0);
  if (firstWeekCounts) return week;
  if (week > 1) return week - 1;
  return weekOfYear(jan1Date - 1, firstDay, rule);
}

// DatePart(interval, date[, firstdayofweek[, firstweekofyear]]).
com::Variant datePart(Args a) {
  std::u16string interval = textOf(*a[0].Get());
  for (char16_t& c : interval)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  if (isNullArg(a, 1)) return com::Variant::Null();
  DATE d = dateArg(a[1]);
  SYSTEMTIME st = partsOfDate(d);
  LONG firstDay = given(a, 2) ? longOf(*a[2].Get()) : 1;
  if (firstDay < 0 || firstDay > 7) raise(kInvalidProcedureCall);
  if (firstDay == 0) firstDay = 1;
  int dayOfYear = static_cast<int>(std::floor(d) - yearStart(st)) + 1;
  int weekday = (st.wDayOfWeek + 1 - static_cast<int>(firstDay) + 7) % 7 + 1;  // 1..7 from firstDay
  LONG value = 0;
  if (interval == u"yyyy") {
    value = st.wYear;
  } else if (interval == u"q") {
    value = (st.wMonth - 1) / 3 + 1;
  } else if (interval == u"m") {
    value = st.wMonth;
  } else if (interval == u"y") {
    value = dayOfYear;
  } else if (interval == u"d") {
    value = st.wDay;
  } else if (interval == u"w") {
    value = weekday;
  } else if (interval == u"ww") {
    LONG rule = given(a, 3) ? longOf(*a[3].Get()) : 1;
    if (rule < 0 || rule > 3) raise(kInvalidProcedureCall);
    value = weekOfYear(d, firstDay, rule == 0 ? 1 : rule);
  } else if (interval == u"h") {
    value = st.wHour;
  } else if (interval == u"n") {
    value = st.wMinute;
  } else if (interval == u"s") {
    value = st.wSecond;
  } else {
    raise(kInvalidProcedureCall);
  }
  return com::Variant(static_cast<int>(value));
}

// Escape: letters, digits and @*_+-./ stay; other characters below 256 become %XX, the rest %uXXXX.
std::u16string escaped(std::u16string_view in) {
  static const char hex[] = "0123456789ABCDEF";
  std::u16string out;
  for (char16_t c : in) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                 (c < 128 && std::char_traits<char>::find("@*_+-./", 7, static_cast<char>(c)));
    if (plain) {
      out += c;
    } else if (c < 256) {
      out += u'%';
      out += static_cast<char16_t>(hex[c >> 4]);
      out += static_cast<char16_t>(hex[c & 15]);
    } else {
      out += u"%u";
      for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char16_t>(hex[(c >> shift) & 15]);
    }
  }
  return out;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Unescape: %XX and %uXXXX back to their characters; anything else as written.
std::u16string unescaped(std::u16string_view in) {
  std::u16string out;
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (in[k] == u'%') {
      std::size_t digits = k + 1 < in.size() && in[k + 1] == u'u' ? 4 : 2;
      std::size_t from = k + 1 + (digits == 4 ? 1 : 0);
      if (from + digits <= in.size()) {
        int value = 0;
        bool ok = true;
        for (std::size_t d = 0; d < digits && ok; ++d) {
          int h = hexDigit(in[from + d]);
          ok = h >= 0;
          value = value * 16 + h;
        }
        if (ok) {
          out += static_cast<char16_t>(value);
          k = from + digits - 1;
          continue;
        }
      }
    }
    out += in[k];
  }
  return out;
}

#define QM_FN(...) [](BuiltinHost&, Args a) -> qm::com::Variant { __VA_ARGS__ }

const Builtin kFormattingBuiltins[] = {
    {"formatnumber", 1, 5, QM_FN({
       if (isNullArg(a, 0)) raise(94);
       return formatted(doubleOf(*a[0].Get()), a, 1, false, "", "");
     })},
    {"formatcurrency", 1, 5, QM_FN({
       if (isNullArg(a, 0)) raise(94);
       return formatted(doubleOf(*a[0].Get()), a, 1, true, "$", "");
     })},
    {"formatpercent", 1, 5, QM_FN({
       if (isNullArg(a, 0)) raise(94);
       return formatted(doubleOf(*a[0].Get()) * 100, a, 1, false, "", "%");
     })},
    {"datepart", 2, 4, QM_FN(return datePart(a);)},
    {"weekdayname", 1, 3, QM_FN({
       LONG day = longOf(*a[0].Get());
       LONG firstDay = given(a, 2) ? longOf(*a[2].Get()) : 1;
       if (day < 1 || day > 7 || firstDay < 0 || firstDay > 7) raise(kInvalidProcedureCall);
       if (firstDay == 0) firstDay = 1;
       std::u16string name = kDayNames[(day - 1 + firstDay - 1) % 7];
       if (given(a, 1) && boolOf(*a[1].Get())) name = name.substr(0, 3);
       return com::Variant(std::u16string_view(name));
     })},
    {"datevalue", 1, 1, QM_FN({
       if (isNullArg(a, 0)) return com::Variant::Null();
       return com::Variant::Date(std::trunc(dateArg(a[0])));
     })},
    {"timevalue", 1, 1, QM_FN({
       if (isNullArg(a, 0)) return com::Variant::Null();
       DATE d = dateArg(a[0]);
       return com::Variant::Date(std::fabs(d - std::trunc(d)));
     })},
    {"rgb", 3, 3, QM_FN({
       LONG rgb = 0;
       for (int k = 2; k >= 0; --k) {
         LONG part = longOf(*a[static_cast<std::size_t>(k)].Get());
         if (part < 0) raise(kInvalidProcedureCall);
         rgb = rgb * 256 + std::min<LONG>(part, 255);
       }
       return com::Variant(static_cast<int>(rgb));
     })},
    {"escape", 1, 1, QM_FN({
       if (isNullArg(a, 0)) return com::Variant::Null();
       return com::Variant(std::u16string_view(escaped(textOf(*a[0].Get()))));
     })},
    {"unescape", 1, 1, QM_FN({
       if (isNullArg(a, 0)) return com::Variant::Null();
       return com::Variant(std::u16string_view(unescaped(textOf(*a[0].Get()))));
     })},
    {"scriptengine", 0, 0, QM_FN(return com::Variant("VBScript");)},
    {"scriptenginemajorversion", 0, 0, QM_FN(return com::Variant(5);)},
    {"scriptengineminorversion", 0, 0, QM_FN(return com::Variant(8);)},
    {"scriptenginebuildversion", 0, 0, QM_FN(return com::Variant(16384);)},
};

#undef QM_FN

int monthOf(std::u16string_view word) {
  if (word.size() < 3) return 0;
  std::u16string lower(word);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  if (!lower.empty() && lower.back() == u'.') lower.pop_back();
  for (int m = 0; m < 12; ++m) {
    std::u16string_view name = kMonthNames[m];
    if (lower == name || (lower.size() == 3 && name.substr(0, 3) == lower)) return m + 1;
  }
  return 0;
}

}  // namespace

std::span<const Builtin> formattingBuiltins() {
  return kFormattingBuiltins;
}

bool dateFromMonthName(std::u16string_view text, DATE* out) {
  // Words of letters and numbers: "January 2, 2000", "2 January 2000", "Jan 2 2000".
  std::vector<std::u16string_view> words;
  std::size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && (text[k] == u' ' || text[k] == u',' || text[k] == u'\t')) ++k;
    std::size_t start = k;
    while (k < text.size() && text[k] != u' ' && text[k] != u',' && text[k] != u'\t') ++k;
    if (k > start) words.push_back(text.substr(start, k - start));
  }
  if (words.size() != 3) return false;
  auto number = [](std::u16string_view w, int* v) {
    if (w.empty() || w.size() > 4) return false;
    *v = 0;
    for (char16_t c : w) {
      if (c < u'0' || c > u'9') return false;
      *v = *v * 10 + (c - u'0');
    }
    return true;
  };
  int month = monthOf(words[0]), day = 0, year = 0;
  if (month) {
    if (!number(words[1], &day) || !number(words[2], &year)) return false;
  } else {
    month = monthOf(words[1]);
    if (!month || !number(words[0], &day) || !number(words[2], &year)) return false;
  }
  if (words[2].size() <= 2) year += year < 30 ? 2000 : 1900;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  double d = 0;
  if (day < 1 || day > 31 || year < 100 || year > 9999 || !SystemTimeToVariantTime(&st, &d)) return false;
  SYSTEMTIME check{};
  if (!VariantTimeToSystemTime(d, &check) || check.wDay != day) return false;  // "February 30"
  *out = d;
  return true;
}

}  // namespace qm::script::vb
