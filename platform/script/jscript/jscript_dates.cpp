// Dates as JScript pages read and write them: the text forms of Date's toString, toDateString,
// toTimeString, toUTCString and the locale forms (United States English), and Date.parse (and new
// Date(text)) of the forms the language's reference lists beside ISO 8601. Duktape calls these
// through its date hooks (see CMakeLists.txt); toISOString and toJSON keep the ISO form.
#include <duktape.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace {

constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The year as the reference writes it: years before 1 as "N B.C.".
std::string yearText(int year) {
  return year > 0 ? std::to_string(year) : std::to_string(1 - year) + " B.C.";
}

// The time zone as the reference names it: "UTC", or "UTC" and the offset as +hhmm / -hhmm.
std::string zoneText(int offsetSeconds) {
  if (offsetSeconds == 0) return "UTC";
  const int minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "UTC%c%02d%02d", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return buffer;
}

std::string shortName(const char* name) {
  return std::string(name, 3);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The fields of a date text, as the reference reads them.
struct DateText {
  int year = -1, month = -1, day = -1;
  int hour = -1, minute = 0, second = 0;
  int yearDigits = 0;
  int meridiem = 0;  // 1 AM, 2 PM
  bool zone = false;
  int offsetMinutes = 0;
  bool beforeChrist = false;
};

bool startsWord(std::string_view word, std::string_view name) {
  if (word.size() < 2 || word.size() > name.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (word[i] != std::tolower(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool readWord(std::string_view word, DateText& t) {
  if (word == "am" || word == "a") return t.meridiem == 0 && (t.meridiem = 1);
  if (word == "pm" || word == "p") return t.meridiem == 0 && (t.meridiem = 2);
  if (word == "bc") return !t.beforeChrist && (t.beforeChrist = true);
  if (word == "ad") return true;
  static const struct {
    std::string_view name;
    int hours;
  } zones[] = {{"utc", 0},  {"gmt", 0},  {"ut", 0},   {"z", 0},    {"est", -5}, {"edt", -4},
               {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  for (const auto& z : zones)
    if (word == z.name) {
      if (t.zone) return false;
      t.zone = true;
      t.offsetMinutes = z.hours * 60;
      return true;
    }
  // Month names of two letters or more; a prefix of several months is the last of them ("Ju" is July).
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (startsWord(word, kMonths[m])) month = m + 1;
  if (month > 0) {
    if (t.month >= 0) return false;
    t.month = month;
    return true;
  }
  // The day of the week is read and left aside, right or wrong.
  for (const char* day : kDays)
    if (startsWord(word, day)) return true;
  return false;
}

bool parse(std::string_view s, DateText& t) {
  std::size_t i = 0;
  const auto digitAt = [&](std::size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
  const auto number = [&](int* out, int* count) {
    long long n = 0;
    int c = 0;
    while (digitAt(i) && c < 9) n = n * 10 + (s[i++] - '0'), ++c;
    if (digitAt(i)) return false;
    *out = static_cast<int>(n);
    if (count) *count = c;
    return c > 0;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '(') {
      int depth = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) break;
      }
      if (i == s.size()) return false;
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      int n = 0, count = 0;
      if (!number(&n, &count)) return false;
      if (i < s.size() && s[i] == ':') {
        if (t.hour >= 0) return false;
        t.hour = n;
        ++i;
        if (digitAt(i)) {
          if (!number(&t.minute, nullptr)) return false;
          if (i < s.size() && s[i] == ':') {
            ++i;
            if (digitAt(i) && !number(&t.second, nullptr)) return false;
          }
        }
      } else if (i < s.size() && (s[i] == '/' || s[i] == '-') && digitAt(i + 1)) {
        // month/day/year, with "/" or "-".
        if (t.month >= 0 || t.day >= 0 || t.year >= 0) return false;
        const char separator = s[i++];
        t.month = n;
        if (!number(&t.day, nullptr)) return false;
        if (i >= s.size() || s[i] != separator || !digitAt(i + 1)) return false;
        ++i;
        if (!number(&t.year, &t.yearDigits)) return false;
      } else if (count >= 3 || n > 31 || (t.day >= 0 && t.year < 0)) {
        if (t.year >= 0) return false;
        t.year = n;
        t.yearDigits = count;
      } else if (t.day < 0) {
        t.day = n;
      } else {
        return false;
      }
    } else if ((c == '+' || c == '-') && digitAt(i + 1) && (t.zone || t.hour >= 0)) {
      ++i;
      int n = 0, count = 0;
      if (!number(&n, &count)) return false;
      const int minutes = count <= 2 ? n * 60 : (n / 100) * 60 + n % 100;
      t.offsetMinutes = (t.zone ? t.offsetMinutes : 0) + (c == '-' ? -minutes : minutes);
      t.zone = true;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      std::string word;
      while (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
        if (s[i] != '.') word += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        ++i;
      }
      if (!readWord(word, t)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The time value (milliseconds since 1970 UTC) of a date text, or false when the text is none.
bool timeValue(std::string_view s, double* out) {
  DateText t;
  if (!parse(s, t) || t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return false;
  int year = t.year;
  if (t.yearDigits <= 2) {
    if (year < 70) return false;  // two digits name the years 1970 to 1999
    year += 1900;
  }
  if (t.beforeChrist) year = 1 - year;
  int hour = t.hour < 0 ? 0 : t.hour;
  if (hour > 23 || t.minute > 59 || t.second > 59) return false;
  if (t.meridiem) {
    if (hour > 12) return false;
    if (t.meridiem == 1 && hour == 12) hour = 0;
    if (t.meridiem == 2 && hour < 12) hour += 12;
  }
  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  double value = (static_cast<double>(days) * 86400.0 + hour * 3600.0 + t.minute * 60.0 + t.second) * 1000.0;
  if (t.zone) {
    value -= t.offsetMinutes * 60000.0;
  } else {
    // Local time: the zone's offset at that moment, as the C library knows it.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    if (at != static_cast<std::time_t>(-1)) {
      std::tm utc{};
      gmtime_r(&at, &utc);
      const std::int64_t utcDays =
          daysFromCivil(utc.tm_year + 1900, static_cast<unsigned>(utc.tm_mon + 1), static_cast<unsigned>(utc.tm_mday));
      const double asUtc =
          (static_cast<double>(utcDays) * 86400.0 + utc.tm_hour * 3600.0 + utc.tm_min * 60.0 + utc.tm_sec) * 1000.0;
      std::tm back{};
      localtime_r(&at, &back);
      const std::int64_t localDays = daysFromCivil(back.tm_year + 1900, static_cast<unsigned>(back.tm_mon + 1),
                                                   static_cast<unsigned>(back.tm_mday));
      const double asLocal =
          (static_cast<double>(localDays) * 86400.0 + back.tm_hour * 3600.0 + back.tm_min * 60.0 + back.tm_sec) *
          1000.0;
      value -= asLocal - asUtc;
    }
  }
  *out = value;
  return true;
}

}  // namespace

// DUK_USE_DATE_PARSE_STRING: pushes the time value and answers 1, or pushes nothing and answers 0.
extern "C" duk_bool_t qm_duk_parse_date(duk_context* ctx, const char* text) {
  double value = 0;
  if (!text || !timeValue(text, &value)) return 0;
  duk_push_number(ctx, value);
  return 1;
}

// DUK_USE_DATE_FORMAT_STRING, asked for every text form but the ISO one: pushes the text and
// answers 1. `parts` are the date's year, month (1-12), day (1-31), hours, minutes, seconds,
// milliseconds and weekday (0 Sunday), in local time for the local forms; `offset` the zone's
// offset in seconds.
extern "C" duk_bool_t qm_duk_format_date(duk_context* ctx, duk_int_t* parts, duk_int_t offset, duk_small_uint_t flags) {
  if (flags & DUK_DATE_FLAG_SEP_T) return 0;
  const int year = parts[DUK_DATE_IDX_YEAR], month = parts[DUK_DATE_IDX_MONTH], day = parts[DUK_DATE_IDX_DAY];
  const int hour = parts[DUK_DATE_IDX_HOUR], minute = parts[DUK_DATE_IDX_MINUTE];
  const int second = parts[DUK_DATE_IDX_SECOND], weekday = parts[DUK_DATE_IDX_WEEKDAY];
  if (month < 1 || month > 12 || weekday < 0 || weekday > 6) return 0;
  const bool date = (flags & DUK_DATE_FLAG_TOSTRING_DATE) != 0, time = (flags & DUK_DATE_FLAG_TOSTRING_TIME) != 0;
  const bool local = (flags & DUK_DATE_FLAG_LOCALTIME) != 0;
  char clock[16];
  std::string text;
  if (flags & DUK_DATE_FLAG_TOSTRING_LOCALE) {
    // "Sunday, January 02, 2000 12:00:00 AM"
    char buffer[32];
    if (date) {
      std::snprintf(buffer, sizeof buffer, " %02d, ", day);
      text = std::string(kDays[weekday]) + ", " + kMonths[month - 1] + buffer + yearText(year);
    }
    if (time) {
      const int twelve = hour % 12 == 0 ? 12 : hour % 12;
      std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", twelve, minute, second, hour < 12 ? "AM" : "PM");
      text += (text.empty() ? "" : " ") + std::string(buffer);
    }
  } else if (!local) {
    // toUTCString: "Sun, 2 Jan 2000 00:00:00 UTC"
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
    text = shortName(kDays[weekday]) + ", " + std::to_string(day) + " " + shortName(kMonths[month - 1]) + " " +
           yearText(year) + " " + clock + " UTC";
  } else {
    // toString "Sun Jan 2 00:00:00 UTC 2000", toDateString "Sun Jan 2 2000", toTimeString "00:00:00 UTC"
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
    const std::string dayText =
        shortName(kDays[weekday]) + " " + shortName(kMonths[month - 1]) + " " + std::to_string(day);
    if (date && time)
      text = dayText + " " + clock + " " + zoneText(offset) + " " + yearText(year);
    else if (date)
      text = dayText + " " + yearText(year);
    else
      text = std::string(clock) + " " + zoneText(offset);
  }
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}
