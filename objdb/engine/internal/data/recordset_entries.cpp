// The typed value entries of record set columns and parameters (see recordset_engine.h).
#include "objdb/engine/internal/data/recordset_engine.h"

#include "platform/com/core/bstr.h"
#include "platform/com/variant/ole_date.h"
#include "platform/com/variant/safearray.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace qm::objdb::engine {

namespace {

using qm::db::Cell;
namespace sql_type = qm::db::sql_type;

constexpr double kMsPerDay = 86400000.0;

// The value as an OLE date, to the millisecond (the fraction beyond cut off); false when it has
// none (years before 100 or after 9999).
bool DateValue(const qm::db::DateTime& d, double* value) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(d.year);
  st.wMonth = static_cast<WORD>(d.month);
  st.wDay = static_cast<WORD>(d.day);
  st.wHour = static_cast<WORD>(d.hour);
  st.wMinute = static_cast<WORD>(d.minute);
  st.wSecond = static_cast<WORD>(d.second);
  // A time alone (no date) counts from day 0.
  if (d.year == 0 && d.month == 0 && d.day == 0) {
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
  }
  DOUBLE result = 0;
  if (d.year < 0 || d.year > 0xFFFF || !SystemTimeToVariantTime(&st, &result)) return false;
  // Before 30 December 1899 the time of day counts away from zero, as the day does.
  const double ms = static_cast<double>(d.fraction / 1000000) / kMsPerDay;
  *value = result < 0 ? result - ms : result + ms;
  return true;
}

// Two OLE dates that fall in the same millisecond.
bool SameMillisecond(double a, double b) {
  return std::llround(a * kMsPerDay) == std::llround(b * kMsPerDay);
}

// "yyyy-mm-dd hh:mm:ss[.fraction]", or the time alone for a time of day: the form of a value that
// no OLE date holds.
std::string IsoText(const qm::db::DateTime& d) {
  const std::string text = qm::db::dateTimeText(d);
  return d.year || d.month || d.day ? text : text.substr(11);
}

// The entry filled from a cached cell of its column.
// The OLE date's day and time, to the millisecond.
qm::db::DateTime DateOf(DATE value) {
  double day = std::trunc(value);
  long long ms = std::llround(std::fabs(value - day) * kMsPerDay);
  if (ms >= 86400000) {
    ms -= 86400000;
    day += value < 0 ? -1 : 1;
  }
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(day, &st)) return {};
  return qm::db::DateTime{st.wYear,
                          st.wMonth,
                          st.wDay,
                          static_cast<int>(ms / 3600000),
                          static_cast<int>(ms / 60000 % 60),
                          static_cast<int>(ms / 1000 % 60),
                          static_cast<std::uint32_t>(ms % 1000) * 1000000u};
}

// A binary entry takes an array of bytes (VT_ARRAY|VT_UI1, or a reference to one); any other
// value would have to be made into bytes by a guess, and is refused.
HRESULT BytesOf(const VARIANT& value, FieldEntry* entry) {
  const VARIANT* from = &value;
  if (value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal) from = value.pvarVal;
  SAFEARRAY* array = nullptr;
  if (from->vt == (VT_ARRAY | VT_UI1)) array = from->parray;
  if (from->vt == (VT_ARRAY | VT_UI1 | VT_BYREF) && from->pparray) array = *from->pparray;
  if (!array) return DISP_E_TYPEMISMATCH;
  if (SafeArrayGetDim(array) != 1) return DISP_E_TYPEMISMATCH;
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)))
    return DISP_E_TYPEMISMATCH;
  qm::db::Bytes bytes(high >= low ? static_cast<std::size_t>(high - low + 1) : 0);
  void* data = nullptr;
  if (!bytes.empty()) {
    const HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) return hr;
    std::memcpy(bytes.data(), data, bytes.size());
    SafeArrayUnaccessData(array);
  }
  entry->bytes = std::move(bytes);
  entry->isNull = false;
  return S_OK;
}

enum class IsoDate { Parsed, NotIso, TooFine };

// "yyyy-mm-dd", "hh:mm:ss[.fraction]" or both, joined by a blank or "T", each part with exactly its
// digits; the fraction is kept to the nanosecond, more digits are TooFine. Any other text is NotIso
// (the OLE conversion reads it).
IsoDate ParseIsoDate(const std::string& text, qm::db::DateTime* out) {
  std::size_t at = 0;
  auto number = [&](std::size_t digits, int* value) {
    if (at + digits > text.size()) return false;
    int n = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    at += digits;
    *value = n;
    return true;
  };
  auto literal = [&](char c) { return at < text.size() && text[at] == c ? (++at, true) : false; };
  qm::db::DateTime d;
  const bool hasDate = text.size() >= 10 && text[4] == '-';
  if (hasDate) {
    if (!number(4, &d.year) || !literal('-') || !number(2, &d.month) || !literal('-') || !number(2, &d.day))
      return IsoDate::NotIso;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return IsoDate::NotIso;
    if (at == text.size()) {
      *out = d;
      return IsoDate::Parsed;
    }
    if (!literal(' ') && !literal('T')) return IsoDate::NotIso;
  }
  if (!number(2, &d.hour) || !literal(':') || !number(2, &d.minute) || !literal(':') || !number(2, &d.second))
    return IsoDate::NotIso;
  if (d.hour > 23 || d.minute > 59 || d.second > 59) return IsoDate::NotIso;
  if (literal('.')) {
    std::size_t digits = 0;
    std::uint64_t fraction = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits >= 9) {
        if (text[at] != '0') return IsoDate::TooFine;
        continue;
      }
      fraction = fraction * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    if (digits == 0) return IsoDate::NotIso;
    for (std::size_t i = std::min<std::size_t>(digits, 9); i < 9; ++i) fraction *= 10;
    d.fraction = static_cast<std::uint32_t>(fraction);
  }
  if (at != text.size()) return IsoDate::NotIso;
  *out = d;
  return IsoDate::Parsed;
}

}  // namespace

void FillEntry(FieldEntry* entry, const Cell& cell) {
  entry->isNull = std::holds_alternative<std::monostate>(cell);
  entry->integer = 0;
  entry->real = 0;
  entry->date = {};
  entry->text.clear();
  entry->bytes.clear();
  if (entry->isNull) return;
  switch (entry->kind) {
    case EntryKind::Bool:
    case EntryKind::Byte:
    case EntryKind::Short:
    case EntryKind::Long:
      if (auto* i = std::get_if<std::int64_t>(&cell)) entry->integer = static_cast<LONG>(*i);
      if (auto* r = std::get_if<double>(&cell)) entry->integer = static_cast<LONG>(*r);
      if (entry->kind == EntryKind::Bool) entry->integer = entry->integer != 0;
      if (entry->kind == EntryKind::Byte) entry->integer &= 0xFF;
      if (entry->kind == EntryKind::Short) entry->integer = static_cast<SHORT>(entry->integer);
      break;
    case EntryKind::Single:
    case EntryKind::Double:
      if (auto* r = std::get_if<double>(&cell)) entry->real = *r;
      if (auto* i = std::get_if<std::int64_t>(&cell)) entry->real = static_cast<double>(*i);
      if (entry->kind == EntryKind::Single) entry->real = static_cast<float>(entry->real);
      break;
    case EntryKind::Date:
      if (auto* d = std::get_if<qm::db::DateTime>(&cell)) entry->date = *d;
      // A value the database did not give as a date is kept as its text.
      if (auto* t = std::get_if<std::string>(&cell)) entry->text = *t;
      break;
    case EntryKind::String:
      if (auto* s = std::get_if<std::string>(&cell)) entry->text = *s;
      if (auto* i = std::get_if<std::int64_t>(&cell)) entry->text = std::to_string(*i);
      if (auto* r = std::get_if<double>(&cell)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", *r);
        entry->text = buffer;
      }
      break;
    case EntryKind::Binary:
      if (auto* b = std::get_if<qm::db::Bytes>(&cell)) entry->bytes = *b;
      if (auto* s = std::get_if<std::string>(&cell)) entry->bytes.assign(s->begin(), s->end());
      break;
    case EntryKind::Null:
      break;
  }
}

bool SameEntry(const FieldEntry& a, const FieldEntry& b) {
  if (a.isNull || b.isNull) return a.isNull == b.isNull;
  // Reals compare by their bits, so that a NaN read stays the same NaN.
  return a.integer == b.integer && std::memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.date == b.date &&
         a.text == b.text && a.bytes == b.bytes;
}

// ---- Entries ------------------------------------------------------------------------------------------

EntryKind EntryKindOfSqlType(int sqlType) {
  switch (sqlType) {
    case sql_type::Integer:
      return EntryKind::Long;
    case sql_type::SmallInt:
      return EntryKind::Short;
    case sql_type::Float:
    case sql_type::Double:
      return EntryKind::Double;
    case sql_type::Real:
      return EntryKind::Single;
    case sql_type::Bit:
      return EntryKind::Bool;
    case sql_type::TinyInt:
      return EntryKind::Byte;
    case sql_type::Binary:
    case sql_type::VarBinary:
    case sql_type::LongVarBinary:
      return EntryKind::Binary;
    default:
      return IsDateSqlType(sqlType) ? EntryKind::Date : EntryKind::String;
  }
}

std::string EntryText(const FieldEntry& entry) {
  if (entry.isNull) return {};
  char buffer[64];
  switch (entry.kind) {
    case EntryKind::Bool:
      return entry.integer ? "True" : "False";
    case EntryKind::Byte:
      std::snprintf(buffer, sizeof buffer, "0x%02hX", static_cast<unsigned short>(entry.integer & 0xFF));
      return buffer;
    case EntryKind::Short:
    case EntryKind::Long:
      return std::to_string(entry.integer);
    case EntryKind::Single:
    case EntryKind::Double:
      std::snprintf(buffer, sizeof buffer, "%e", entry.real);
      return buffer;
    case EntryKind::Date: {
      if (!entry.text.empty()) return entry.text;
      double value = 0;
      return DateValue(entry.date, &value) ? com::FormatOleDate(value) : IsoText(entry.date);
    }
    case EntryKind::String:
      return entry.text;
    case EntryKind::Null:
    case EntryKind::Binary:
      return {};
  }
  return {};
}

void EntryToVariant(const FieldEntry& entry, VARIANT* out) {
  VariantClear(out);
  if (entry.isNull || entry.kind == EntryKind::Null) {
    out->vt = VT_NULL;
    return;
  }
  switch (entry.kind) {
    case EntryKind::Bool:
      out->vt = VT_BOOL;
      out->boolVal = entry.integer ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case EntryKind::Byte:
      out->vt = VT_UI1;
      out->bVal = static_cast<BYTE>(entry.integer);
      return;
    case EntryKind::Short:
      out->vt = VT_I2;
      out->iVal = static_cast<SHORT>(entry.integer);
      return;
    case EntryKind::Long:
      out->vt = VT_I4;
      out->lVal = entry.integer;
      return;
    case EntryKind::Single:
      out->vt = VT_R4;
      out->fltVal = static_cast<FLOAT>(entry.real);
      return;
    case EntryKind::Double:
      out->vt = VT_R8;
      out->dblVal = entry.real;
      return;
    case EntryKind::Date: {
      // A value no OLE date holds (a year before 100) reads as its text, never as another date.
      double value = 0;
      if (entry.text.empty() && DateValue(entry.date, &value)) {
        out->vt = VT_DATE;
        out->date = value;
      } else {
        out->vt = VT_BSTR;
        out->bstrVal = com::SysAllocStringUtf8(entry.text.empty() ? IsoText(entry.date) : entry.text);
      }
      return;
    }
    case EntryKind::String:
      out->vt = VT_BSTR;
      out->bstrVal = com::SysAllocStringUtf8(entry.text);
      return;
    case EntryKind::Binary: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(entry.bytes.size()));
      if (!array) return;
      void* data = nullptr;
      if (!entry.bytes.empty() && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::memcpy(data, entry.bytes.data(), entry.bytes.size());
        SafeArrayUnaccessData(array);
      }
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = array;
      return;
    }
    case EntryKind::Null:
      return;
  }
}

HRESULT VariantToEntry(const VARIANT& value, FieldEntry* entry) {
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return S_OK;
  VARTYPE target = VT_EMPTY;
  switch (entry->kind) {
    case EntryKind::Bool:
      target = VT_BOOL;
      break;
    case EntryKind::Byte:
      target = VT_UI1;
      break;
    case EntryKind::Short:
      target = VT_I2;
      break;
    case EntryKind::Long:
      target = VT_I4;
      break;
    case EntryKind::Single:
      target = VT_R4;
      break;
    case EntryKind::Double:
      target = VT_R8;
      break;
    case EntryKind::Date:
      target = VT_DATE;
      break;
    case EntryKind::String:
      target = VT_BSTR;
      break;
    case EntryKind::Null:
      return S_OK;
    case EntryKind::Binary:
      return BytesOf(value, entry);
  }
  // A date, time or timestamp written as text keeps the fraction of a second it holds, which the
  // OLE date it would otherwise become cuts to milliseconds or drops.
  if (entry->kind == EntryKind::Date && (value.vt == VT_BSTR || value.vt == (VT_BSTR | VT_BYREF))) {
    const BSTR text = value.vt == VT_BSTR ? value.bstrVal : (value.pbstrVal ? *value.pbstrVal : nullptr);
    qm::db::DateTime parsed;
    switch (ParseIsoDate(com::BstrToUtf8(text), &parsed)) {
      case IsoDate::Parsed:
        entry->date = parsed;
        entry->text.clear();
        entry->isNull = false;
        return S_OK;
      case IsoDate::TooFine:
        return DISP_E_OVERFLOW;
      case IsoDate::NotIso:
        break;
    }
  }
  VARIANT converted;
  VariantInit(&converted);
  const VARIANT* from = &value;
  if (value.vt == (target | VT_BYREF)) {
    const HRESULT hr = VariantCopyInd(&converted, &value);
    if (FAILED(hr)) return hr;
  } else if (value.vt != target) {
    const HRESULT hr = VariantChangeType(&converted, from, 0, target);
    if (FAILED(hr)) return hr;
  } else {
    const HRESULT hr = VariantCopy(&converted, &value);
    if (FAILED(hr)) return hr;
  }
  switch (entry->kind) {
    case EntryKind::Bool:
      entry->integer = converted.boolVal;
      break;
    case EntryKind::Byte:
      entry->integer = converted.bVal;
      break;
    case EntryKind::Short:
      entry->integer = converted.iVal;
      break;
    case EntryKind::Long:
      entry->integer = converted.lVal;
      break;
    case EntryKind::Single:
      entry->real = converted.fltVal;
      break;
    case EntryKind::Double:
      entry->real = converted.dblVal;
      break;
    case EntryKind::Date: {
      // The value read, put back, stays the value read (an OLE date holds milliseconds, not what
      // lies beyond, and no time of day alone); any other value put replaces the whole value, its
      // fraction of a second too.
      double current = 0;
      if (!entry->isNull && entry->text.empty() && DateValue(entry->date, &current) &&
          SameMillisecond(current, converted.date))
        break;
      entry->date = DateOf(converted.date);
      entry->text.clear();
      break;
    }
    case EntryKind::String:
      entry->text = com::BstrToUtf8(converted.bstrVal);
      break;
    default:
      break;
  }
  entry->isNull = false;
  VariantClear(&converted);
  return S_OK;
}

Cell EntryCell(const FieldEntry& entry) {
  if (entry.isNull) return Cell{};
  switch (entry.kind) {
    case EntryKind::Bool:
    case EntryKind::Byte:
    case EntryKind::Short:
    case EntryKind::Long:
      return Cell{std::int64_t{entry.integer}};
    case EntryKind::Single:
    case EntryKind::Double:
      return Cell{entry.real};
    case EntryKind::Date:
      return entry.text.empty() ? Cell{entry.date} : Cell{entry.text};
    case EntryKind::String:
      return Cell{entry.text};
    case EntryKind::Binary:
      return Cell{entry.bytes};
    case EntryKind::Null:
      break;
  }
  return Cell{};
}

bool IsDateSqlType(int type) {
  return type == sql_type::Date || type == sql_type::Time || type == sql_type::Timestamp ||
         type == sql_type::TypeDate || type == sql_type::TypeTime || type == sql_type::TypeTimestamp;
}

}  // namespace qm::objdb::engine
