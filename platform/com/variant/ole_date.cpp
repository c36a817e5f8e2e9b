// OLE DATE arithmetic: civil dates by day number (proleptic Gregorian), local time through the
// C library, and the Automation text form in the invariant locale.
#include "platform/com/variant/ole_date.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>

namespace {
// Days since 1970-01-01 of a civil date (any year).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end. That keeps the month formula below free of leap-year cases.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and a year of era of 399, which keeps the unsigned cast valid.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. For 30 December the month index is 9, (153 * 9 + 2) / 5
  // is 275, and the result is 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: it finds the era, the year in it, the March-based month and then
// the day, using the same constants. The two must change together.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out before dividing by 365. Day 1460, the leap day closing the first
  // four years, gives 1459 / 365 = 3, where a plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// This is -25569, so subtracting it turns days since 1970 into DATE days: 1970-01-01 becomes
// 25569.
const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool DaysInMonthOk(std::int64_t y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table.
  if (m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  unsigned limit = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= limit;
}

// SystemTimeToVariantTime, OleDateFromTm and dated text all build their DATE here, so the range
// checks on their fields live in this one place.
std::optional<DATE> Compose(std::int64_t y, unsigned mon, unsigned day, unsigned h, unsigned min, unsigned s) {
  if (y < 100 || y > 9999 || !DaysInMonthOk(y, mon, day) || h > 23 || min > 59 || s > 59) return std::nullopt;
  std::int64_t days = DaysFromCivil(y, mon, day) - kEpochDays;
  double time = (h * 3600.0 + min * 60.0 + s) / 86400.0;
  // The time is added in magnitude, away from zero: 1899-12-29 06:00 is day -1 with a quarter,
  // stored as -1.25 and not -0.75.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

struct Split {
  std::int64_t year;
  unsigned month, day, hour, minute, second, weekday;
  std::int64_t dayNumber;  // days since 1899-12-30
  long secondsOfDay;
};

// Takes a DATE apart for TmFromOleDate, VariantTimeToSystemTime and FormatOleDate, rounding to the
// nearest second.
std::optional<Split> SplitDate(DATE date) {
  if (!std::isfinite(date) || !qm::com::IsValidOleDate(date)) return std::nullopt;
  // Truncating toward zero finds the day on both sides of the epoch: -1.25 gives day -1 and a
  // fraction of 0.25, so 06:00 on 1899-12-29.
  double whole = std::trunc(date);
  auto day = static_cast<std::int64_t>(whole);
  long secs = std::lround(std::fabs(date - whole) * 86400.0);
  // Rounding can reach a full day: 1.999999 is 86399.91 seconds into day 1, which rounds to 86400
  // and becomes midnight of day 2. Without the carry the hour would be 24.
  if (secs >= 86400) {
    secs -= 86400;
    day += 1;
  }
  Split s{};
  s.dayNumber = day;
  s.secondsOfDay = secs;
  CivilFromDays(day + kEpochDays, &s.year, &s.month, &s.day);
  s.hour = static_cast<unsigned>(secs / 3600);
  s.minute = static_cast<unsigned>(secs / 60 % 60);
  s.second = static_cast<unsigned>(secs % 60);
  std::int64_t unixDays = day + kEpochDays;  // 1970-01-01 was a Thursday
  // The remainder runs from -6 to 6, and adding 11 makes it positive before the second modulo.
  // Sunday is 0: day 0 gives 11 % 7 = 4, and day -1 gives 3, a Wednesday.
  s.weekday = static_cast<unsigned>(((unixDays % 7) + 11) % 7);
  return s;
}
}  // namespace

namespace qm::com {

std::optional<DATE> OleDateFromTm(const std::tm& t) {
  // Signs are checked before the casts to unsigned; the upper limits are left to Compose.
  if (t.tm_mon < 0 || t.tm_mday < 1 || t.tm_hour < 0 || t.tm_min < 0 || t.tm_sec < 0) return std::nullopt;
  // A leap second reads as the last second of the minute.
  unsigned sec = static_cast<unsigned>(t.tm_sec > 59 ? 59 : t.tm_sec);
  return Compose(static_cast<std::int64_t>(t.tm_year) + 1900, static_cast<unsigned>(t.tm_mon) + 1,
                 static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
                 sec);
}

std::optional<std::tm> TmFromOleDate(DATE date) {
  auto s = SplitDate(date);
  if (!s) return std::nullopt;
  std::tm t{};
  t.tm_year = static_cast<int>(s->year - 1900);
  t.tm_mon = static_cast<int>(s->month - 1);
  t.tm_mday = static_cast<int>(s->day);
  t.tm_hour = static_cast<int>(s->hour);
  t.tm_min = static_cast<int>(s->minute);
  t.tm_sec = static_cast<int>(s->second);
  t.tm_wday = static_cast<int>(s->weekday);
  // Counted from 0, as struct tm wants it: 1 January gives 0, and 1 March of a leap year gives 60.
  t.tm_yday = static_cast<int>(DaysFromCivil(s->year, s->month, s->day) - DaysFromCivil(s->year, 1, 1));
  // A negative value makes mktime work out for itself whether daylight saving time applies, which
  // TimeTFromOleDate relies on.
  t.tm_isdst = -1;
  return t;
}

std::optional<DATE> OleDateFromTimeT(std::time_t t) {
  std::tm local{};
  // The DATE carries local wall-clock time with no zone recorded, so the same time_t gives
  // different DATEs in different time zones.
  if (!localtime_r(&t, &local)) return std::nullopt;
  return OleDateFromTm(local);
}

std::optional<std::time_t> TimeTFromOleDate(DATE date) {
  auto t = TmFromOleDate(date);
  if (!t) return std::nullopt;
  // mktime reads the fields as local time and also normalises them in place, so the test below
  // sees the adjusted fields.
  std::time_t r = std::mktime(&*t);
  if (r == static_cast<std::time_t>(-1) && !(t->tm_year == 69 && t->tm_mon == 11 && t->tm_mday == 31))
    return std::nullopt;
  return r;
}

std::optional<DATE> OleDateFromUnixMillis(double ms) {
  if (!std::isfinite(ms)) return std::nullopt;
  // Rounding down keeps the remainder non-negative: -1 ms becomes second -1 plus 999 ms.
  double seconds = std::floor(ms / 1000.0);
  // Keeps the value within what a 64-bit integer holds before the cast, since converting an
  // out-of-range double is undefined.
  if (seconds < -1e15 || seconds > 1e15) return std::nullopt;
  auto whole = OleDateFromTimeT(static_cast<std::time_t>(seconds));
  if (!whole) return std::nullopt;
  double fraction = (ms - seconds * 1000.0) / 86400000.0;
  // Before the epoch the fraction counts forward from midnight, away from zero.
  DATE date = *whole < 0 ? *whole - fraction : *whole + fraction;
  if (!IsValidOleDate(date)) return std::nullopt;
  return date;
}

std::optional<double> UnixMillisFromOleDate(DATE date) {
  if (!std::isfinite(date) || !IsValidOleDate(date)) return std::nullopt;
  double whole = std::trunc(date);
  // Rounding to whole milliseconds removes the error a double leaves in the day fraction. The
  // seconds are then split off, because SplitDate would round 1.6 seconds up to 2 and the
  // milliseconds would be added on top.
  double msOfDay = std::round(std::fabs(date - whole) * 86400000.0);
  double second = std::floor(msOfDay / 1000.0);
  // The whole seconds through the calendar, the milliseconds added back.
  DATE atSecond = date < 0 ? whole - second / 86400.0 : whole + second / 86400.0;
  auto t = TimeTFromOleDate(atSecond);
  if (!t) return std::nullopt;
  return static_cast<double>(*t) * 1000.0 + (msOfDay - second * 1000.0);
}

DATE OleDateNow() {
  // If the clock cannot be converted the result is 0.0, which is midnight on 1899-12-30.
  return OleDateFromTimeT(std::time(nullptr)).value_or(0.0);
}

}  // namespace qm::com

// Returns 1 or 0, not an HRESULT. The weekday and milliseconds are not read, and *date keeps its
// old value on failure.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DOUBLE* date) {
  if (!st || !date) return 0;
  auto d = Compose(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond);
  if (!d) return 0;
  *date = *d;
  return 1;
}

INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* st) {
  if (!st) return 0;
  auto s = SplitDate(date);
  if (!s) return 0;
  st->wYear = static_cast<WORD>(s->year);
  st->wMonth = static_cast<WORD>(s->month);
  st->wDayOfWeek = static_cast<WORD>(s->weekday);
  st->wDay = static_cast<WORD>(s->day);
  st->wHour = static_cast<WORD>(s->hour);
  st->wMinute = static_cast<WORD>(s->minute);
  st->wSecond = static_cast<WORD>(s->second);
  // SplitDate has already rounded to the nearest second, so there is no remainder to report.
  st->wMilliseconds = 0;
  return 1;
}

namespace qm::com {

std::string FormatOleDate(DATE date) {
  auto s = SplitDate(date);
  if (!s) return {};
  // Written digit by digit: this runs for every date a document writes.
  char text[48];
  char* at = text;
  char* const end = text + sizeof text;
  // Appends at the shared write position. The buffer is far larger than the longest text, so the
  // result of to_chars is not checked.
  auto number = [&](long long value, bool twoDigits) {
    if (twoDigits && value < 10) *at++ = '0';
    at = std::to_chars(at, end, value).ptr;
  };
  const bool withDate = s->dayNumber != 0;
  // Midnight on day 0 still prints its time, or the text would be empty: 0.0 gives "12:00:00 AM",
  // 1.0 gives "12/31/1899" and 1.5 gives "12/31/1899 12:00:00 PM".
  const bool withTime = s->secondsOfDay != 0 || s->dayNumber == 0;
  if (withDate) {
    number(s->month, false);
    *at++ = '/';
    number(s->day, false);
    *at++ = '/';
    number(static_cast<long long>(s->year), false);
    if (withTime) *at++ = ' ';
  }
  if (withTime) {
    // Hours 0 and 12 both print as 12, and 13 prints as 1.
    const unsigned h12 = s->hour % 12 == 0 ? 12 : s->hour % 12;
    number(h12, false);
    *at++ = ':';
    number(s->minute, true);
    *at++ = ':';
    number(s->second, true);
    *at++ = ' ';
    *at++ = s->hour < 12 ? 'A' : 'P';
    *at++ = 'M';
  }
  return std::string(text, at);
}

namespace {
// A read position over borrowed text. A method that finds no match leaves the position where it
// was, so the caller can try another form.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  void SkipSpaces() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool Number(unsigned* out, int* digits) {
    unsigned v = 0;
    int n = 0;
    // Nine digits at most, so the value fits 32 bits; further digits stay unread for the next step
    // to meet.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 9) {
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      ++i, ++n;
    }
    *out = v;
    if (digits) *digits = n;
    return n > 0;
  }
  bool Eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool Done() const { return i == s.size(); }
};

// "h:mm[:ss] [AM|PM]" at the cursor.
bool ParseTime(Cursor& c, unsigned* h, unsigned* m, unsigned* sec) {
  if (!c.Number(h, nullptr) || !c.Eat(':') || !c.Number(m, nullptr)) return false;
  *sec = 0;
  if (c.Eat(':')) {
    if (!c.Number(sec, nullptr)) return false;
    if (c.Eat('.')) {
      unsigned frac;
      // A fraction of a second is read past and dropped.
      c.Number(&frac, nullptr);
    }
  }
  c.SkipSpaces();
  if (c.i + 1 < c.s.size() + 1 && c.i < c.s.size()) {
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, so "pm" and "PM" both
    // match.
    char a = static_cast<char>(c.s[c.i] & ~0x20);
    if ((a == 'A' || a == 'P') && c.i + 1 < c.s.size() && (c.s[c.i + 1] & ~0x20) == 'M') {
      // With a marker the hour must be 1 to 12; 12 AM becomes 0, 12 PM stays 12 and 2 PM becomes
      // 14. Minutes and seconds are left for the caller to check.
      if (*h < 1 || *h > 12) return false;
      if (a == 'A' && *h == 12) *h = 0;
      if (a == 'P' && *h != 12) *h += 12;
      c.i += 2;
    }
  }
  return true;
}
}  // namespace

std::optional<DATE> ParseOleDate(std::string_view text) {
  Cursor c{text};
  c.SkipSpaces();
  std::size_t start = c.i;
  unsigned a, b, y;
  int aDigits = 0;
  unsigned h = 0, m = 0, sec = 0;
  bool haveDate = false;
  std::int64_t year = 1899;
  unsigned month = 12, day = 30;
  if (c.Number(&a, &aDigits) && (c.Eat('/') || c.Eat('-'))) {
    // The second separator must equal the first, so "1/2-2026" is refused.
    char sep = text[c.i - 1];
    int yDigits = 0;
    if (!c.Number(&b, nullptr) || !c.Eat(sep) || !c.Number(&y, &yDigits)) return std::nullopt;
    // Four digits in front mean year first, whichever separator is used; otherwise the order is
    // month, day, year.
    if (aDigits == 4) {
      year = a, month = b, day = y;
    } else {
      // Two-digit years pivot at 30: 29 is 2029 and 30 is 1930.
      if (yDigits <= 2) y += y < 30 ? 2000 : 1900;
      year = y, month = a, day = b;
    }
    haveDate = true;
    if (!c.Eat('T')) c.SkipSpaces();
    if (!c.Done() && !ParseTime(c, &h, &m, &sec)) return std::nullopt;
  } else {
    // The number already read may have been the hour, as in "10:30", so the time is parsed again
    // from the start.
    c.i = start;
    if (!ParseTime(c, &h, &m, &sec)) return std::nullopt;
  }
  c.SkipSpaces();
  if (!c.Done()) return std::nullopt;
  if (!haveDate) {
    // A time alone does not go through Compose, so its ranges are checked here; "6:00" gives 0.25.
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return (h * 3600.0 + m * 60.0 + sec) / 86400.0;
  }
  return Compose(year, month, day, h, m, sec);
}

}  // namespace qm::com
