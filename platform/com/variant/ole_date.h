// OLE DATE: days since 1899-12-30 00:00 as a double, the fraction being the time of day (for days
// before 1899-12-30 the fraction still counts forward from midnight). Conversions to and from the
// broken-down local time and time_t, and the Automation text form.
#pragma once

#include "platform/com/core/oletypes.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qm::com {

// The documented range runs from 1 January 100 to 31 December 9999, both days whole. Since the
// fraction of a day before the epoch counts forward from midnight, the first day spans
// (-657435, -657434] and the last [2958465, 2958466): a DATE is valid when
// kMinOleDate < date < kMaxOleDate.
constexpr DATE kMinOleDate = -657435.0;  // just before 0100-01-01 23:59:59.999
constexpr DATE kMaxOleDate = 2958466.0;  // just after 9999-12-31 23:59:59.999
inline bool IsValidOleDate(DATE date) {
  return date > kMinOleDate && date < kMaxOleDate;
}

// Civil date and time <-> DATE; fields as in struct tm (tm_year from 1900, tm_mon 0-11).
// Out-of-range input gives nullopt. Seconds are rounded to the nearest.
std::optional<DATE> OleDateFromTm(const std::tm& civil);
std::optional<std::tm> TmFromOleDate(DATE date);
// time_t (UTC seconds) <-> DATE in the process's local time zone.
std::optional<DATE> OleDateFromTimeT(std::time_t t);
std::optional<std::time_t> TimeTFromOleDate(DATE date);
// JavaScript time (milliseconds since 1970-01-01 UTC) <-> DATE in the local time zone, keeping
// milliseconds both ways.
std::optional<DATE> OleDateFromUnixMillis(double ms);
std::optional<double> UnixMillisFromOleDate(DATE date);
// The current local time as DATE.
DATE OleDateNow();

}  // namespace qm::com

// The Win32 broken-down time and its conversions (TRUE on success, milliseconds ignored).
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DOUBLE* date);
INT VariantTimeToSystemTime(DOUBLE date, SYSTEMTIME* st);

namespace qm::com {

// "12/14/2026 2:07:51 PM"; date only when the time is midnight, time only on day 0. Empty for a
// date outside the valid range (callers that hand the text on report that as an error).
std::string FormatOleDate(DATE date);
// Accepts "M/D/YYYY", "YYYY-MM-DD", either followed by "h:mm[:ss] [AM|PM]", and a time alone.
std::optional<DATE> ParseOleDate(std::string_view text);

}  // namespace qm::com
