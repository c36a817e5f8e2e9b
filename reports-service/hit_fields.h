// Turning one hit's query text into checked column values: split at "&", decode, match each key to a
// column of the hit type's view, and convert each value to what its column holds. Pure functions:
// no database, no logging; the caller reports what was dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports-service/hit_counters.h"
#include "reports-service/schema/dialect.h"

namespace qm::reports {

// Decodes a query value: "+" → blank, "%HH" → that byte (a "%" without two hex digits stays as it
// is); NUL bytes, written or decoded, are removed. Appends to out.
void DecodeQueryValue(std::string_view raw, std::string& out);

// True when text is well-formed UTF-8; count receives its number of characters.
bool Utf8Length(std::string_view text, std::size_t& count);

struct HitValue {
  enum class Kind : std::uint8_t { Null, Integer, Real, Text };
  std::uint16_t column = 0;  // index in the table's columns
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::uint32_t offset = 0;  // Text: position of the text in HitFields::arena
  std::uint32_t length = 0;
};

// Which columns a hit fills: a bit per column of its table (at most 192 columns).
struct ColumnMask {
  std::array<std::uint64_t, 3> bits{};
  void set(std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
  bool test(std::size_t i) const { return (bits[i / 64] >> (i % 64)) & 1; }
  bool operator==(const ColumnMask&) const = default;
};

struct DroppedField {
  enum class Why : std::uint8_t { Malformed, Unknown, Repeated, ValueNotHeld } why;
  std::string key;
};

// Pieces ("key=value" between "&") of a hit looked at: more than any table has columns.
inline constexpr std::size_t kMaxPiecesPerHit = 256;
// Dropped keys and values named in a hit's report; more are counted only.
inline constexpr std::size_t kMaxDroppedListed = 16;

// One hit split into column values, reused from hit to hit so that its storage is kept.
struct HitFields {
  HitType type = kStatisticsHit;
  std::string_view query;             // the hit's text, for error reports (owned by the work item)
  ColumnMask columns;                 // includes LastUpdate, which the database stamps
  std::vector<HitValue> values;       // in column order, one per set column except LastUpdate
  std::string arena;                  // decoded texts
  std::vector<DroppedField> dropped;  // keys dropped and values stored as NULL
  unsigned droppedKeys = 0;
  unsigned nulledValues = 0;

  void Clear();
  std::string_view TextOf(const HitValue& v) const { return std::string_view(arena).substr(v.offset, v.length); }
};

// Fills fields from query for the table of type. Keys: ASCII letters and digits, at most 10, compared
// without regard to case with the view's columns; "rand" is skipped; a key that names no column, is
// malformed or repeats an earlier one (or names lu) is dropped. Values: empty in a number column is
// NULL; a value its column cannot hold (not a number, out of range, too long, not UTF-8) is NULL.
// Returns the number of columns filled from the hit.
std::size_t SplitHit(std::string_view query, HitType type, const qm::reports::schema::Dialect& dialect,
                     HitFields& fields);

}  // namespace qm::reports
