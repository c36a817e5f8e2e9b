// OLE DATE: days since 1899-12-30 00:00 as a double, the fraction being the time of day (for days
// before 1899-12-30 the fraction still counts forward from midnight). Conversions to and from the
// broken-down local time and time_t, and the Automation text form.
#pragma once

#include "platform/com/oletypes.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

constexpr DATE kMinOleDate = -657434.0;  // 0100-01-01
constexpr DATE kMaxOleDate = 2958465.99999999;  // 9999-12-31 23:59:59

// Civil date and time <-> DATE; fields as in struct tm (tm_year from 1900, tm_mon 0-11).
// Out-of-range input gives nullopt. Seconds are rounded to the nearest.
std::optional<DATE> OleDateFromTm(const std::tm& civil);
std::optional<std::tm> TmFromOleDate(DATE date);
// time_t (UTC seconds) <-> DATE in the process's local time zone.
std::optional<DATE> OleDateFromTimeT(std::time_t t);
std::optional<std::time_t> TimeTFromOleDate(DATE date);
// The current local time as DATE.
DATE OleDateNow();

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

// "12/14/2026 2:07:51 PM"; date only when the time is midnight, time only on day 0.
std::string FormatOleDate(DATE date);
// Accepts "M/D/YYYY", "YYYY-MM-DD", either followed by "h:mm[:ss] [AM|PM]", and a time alone.
std::optional<DATE> ParseOleDate(std::string_view text);
