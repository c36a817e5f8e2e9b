// Query splitting, decoding and per-column value conversion for hits.
#include "reports-service/hit_fields.h"

#include "platform/base/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qm::reports {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hit key (ASCII letters and digits, at most 10) as a number: 6 bits a character, letters
// folded to lower case; 0 for anything that is not such a key.
std::uint64_t KeyCode(std::string_view key) {
  if (key.empty() || key.size() > 10) return 0;
  std::uint64_t code = 0;
  for (char c : key) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0') + 1;
    else if (c >= 'a' && c <= 'z')
      digit = static_cast<unsigned>(c - 'a') + 11;
    else if (c >= 'A' && c <= 'Z')
      digit = static_cast<unsigned>(c - 'A') + 11;
    else
      return 0;
    code = code << 6 | digit;
  }
  return code;
}

// The view columns of one table by key code, derived from the schema at first use: each
// column's own key, kept only where schema::findViewColumn agrees. Keys it does not hold (other
// spellings the schema accepts, unknown keys) are asked of findViewColumn itself.
class KeyTable {
 public:
  explicit KeyTable(const schema::TableDef& table) {
    for (const schema::ColumnDef& c : table.columns) {
      if (c.viewPosition == 0) continue;
      std::uint64_t code = KeyCode(c.viewColumn);
      if (code == 0 || schema::findViewColumn(table, c.viewColumn) != &c) continue;
      std::size_t i = Slot(code);
      while (slots_[i].code != 0) i = (i + 1) % kSlots;
      slots_[i] = {code, &c};
    }
  }
  const schema::ColumnDef* Find(std::uint64_t code) const {
    for (std::size_t i = Slot(code);; i = (i + 1) % kSlots) {
      if (slots_[i].code == code) return slots_[i].column;
      if (slots_[i].code == 0) return nullptr;
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;  // more than twice the widest table's columns
  static std::size_t Slot(std::uint64_t code) { return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> 55); }
  struct Entry {
    std::uint64_t code = 0;
    const schema::ColumnDef* column = nullptr;
  };
  std::array<Entry, kSlots> slots_{};
};

const schema::ColumnDef* FindColumn(const schema::TableDef& table, std::string_view key, std::uint64_t code) {
  static const std::vector<KeyTable> tables = [] {
    std::vector<KeyTable> out;
    for (const schema::TableDef& t : schema::kTables) out.emplace_back(t);
    return out;
  }();
  std::ptrdiff_t t = &table - schema::kTables;
  if (t >= 0 && t < static_cast<std::ptrdiff_t>(tables.size())) {
    if (const schema::ColumnDef* c = tables[static_cast<std::size_t>(t)].Find(code)) return c;
  }
  return schema::findViewColumn(table, key);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Plain decimal numbers only: sign, digits, fraction, exponent (no hex, inf or nan).
bool ParseDecimal(std::string_view s, double& real, bool& isInteger, std::int64_t& integer) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return false;
  bool digitsOnly = std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digitsOnly) {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    if (ec == std::errc() && p == body.data() + body.size() &&
        magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      isInteger = true;
      integer = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
      real = static_cast<double>(integer);
      return true;
    }
  }
  bool sawDigit = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c >= '0' && c <= '9')
      sawDigit = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
      return false;
  }
  if (!sawDigit) return false;
  double value = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(value)) return false;
  real = negative ? -value : value;
  isInteger = false;
  return true;
}

// Converts a decoded value for its column; false when the column cannot hold it.
bool Convert(const schema::Dialect& dialect, const schema::ColumnDef& column, std::string_view text, HitValue& v) {
  switch (column.kind) {
    case schema::ColumnKind::Text:
    case schema::ColumnKind::Memo: {
      std::size_t chars = 0;
      if (!Utf8Length(text, chars)) return false;
      int capacity = dialect.textCapacity(column);
      if (capacity >= 0 && chars > static_cast<std::size_t>(capacity)) return false;
      v.kind = HitValue::Kind::Text;
      return true;
    }
    case schema::ColumnKind::Byte:
    case schema::ColumnKind::Integer:
    case schema::ColumnKind::Numeric:
    case schema::ColumnKind::Double: {
      std::string_view t = Trim(text);
      if (t.empty()) {
        v.kind = HitValue::Kind::Null;
        return true;
      }
      double real = 0;
      bool isInteger = false;
      std::int64_t integer = 0;
      if (!ParseDecimal(t, real, isInteger, integer)) return false;
      if (column.kind == schema::ColumnKind::Double) {
        v.kind = HitValue::Kind::Real;
        v.real = real;
        return true;
      }
      // A whole-number column takes a whole number as written: a sign and digits, nothing around
      // them. An exponent, a fraction or a space is a bad number, refused as any other.
      if (!isInteger || t.size() != text.size()) return false;
      std::int64_t low = 0, high = 0;
      if (column.kind == schema::ColumnKind::Byte) {
        low = 0;
        high = 255;
      } else if (column.kind == schema::ColumnKind::Integer) {
        low = std::numeric_limits<std::int32_t>::min();
        high = std::numeric_limits<std::int32_t>::max();
      } else {
        low = -999999999999999999LL;
        high = 999999999999999999LL;
      }
      if (integer < low || integer > high) return false;
      v.kind = HitValue::Kind::Integer;
      v.integer = integer;
      return true;
    }
    case schema::ColumnKind::Identity:
    case schema::ColumnKind::DateTime:
      return false;
  }
  return false;
}

}  // namespace

namespace {

// Decodes raw into to, which has room for raw.size() bytes (decoding never lengthens a value);
// returns the bytes written.
std::size_t DecodeInto(std::string_view raw, char* out) {
  char* to = out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      *to++ = ' ';
    } else if (c == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
      char decoded = static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
      if (decoded != '\0') *to++ = decoded;
      i += 2;
    } else if (c != '\0') {
      *to++ = c;
    }
  }
  return static_cast<std::size_t>(to - out);
}

}  // namespace

void DecodeQueryValue(std::string_view raw, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + raw.size());
  out.resize(start + DecodeInto(raw, out.data() + start));
}

bool Utf8Length(std::string_view text, std::size_t& count) {
  count = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Eight ASCII characters at a time, the usual case.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        count += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      ++count;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    ++count;
  }
  return true;
}

void HitFields::Clear() {
  query = {};
  columns = ColumnMask{};
  values.clear();
  arena.clear();
  dropped.clear();
  droppedKeys = nulledValues = 0;
}

std::size_t SplitHit(std::string_view query, HitType type, const schema::Dialect& dialect, HitFields& fields) {
  fields.Clear();
  fields.type = type;
  fields.query = query;
  // Room for every decoded value at once; what is kept is counted in `used`.
  fields.arena.resize(query.size());
  std::size_t used = 0;
  const schema::TableDef& table = schema::tableFor(type);
  fields.columns.set(1);  // LastUpdate: the database's clock
  std::size_t filled = 0;
  std::size_t pieces = 0;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (name.size() == 4 && (name[0] | 0x20) == 'r' && (name[1] | 0x20) == 'a' && (name[2] | 0x20) == 'n' &&
        (name[3] | 0x20) == 'd') {
      continue;
    }
    auto drop = [&](DroppedField::Why why) {
      ++fields.droppedKeys;
      if (fields.dropped.size() < kMaxDroppedListed)
        fields.dropped.push_back({why, std::string(qm::text::utf8Prefix(name, 64))});
    };
    if (++pieces > kMaxPiecesPerHit) {
      // A hit has at most one piece per column; a hostile one of thousands is cut short here
      // and what is left of it counted as dropped keys, so its work and memory stay bounded.
      ++fields.droppedKeys;
      for (std::size_t at = amp; at < query.size();) {
        std::size_t next = std::min(query.find('&', at + 1), query.size());
        if (next > at + 1) ++fields.droppedKeys;
        at = next;
      }
      break;
    }
    std::uint64_t code = KeyCode(name);
    if (code == 0) {
      drop(DroppedField::Why::Malformed);
      continue;
    }
    const schema::ColumnDef* column = FindColumn(table, name, code);
    if (!column) {
      drop(DroppedField::Why::Unknown);
      continue;
    }
    std::size_t index = schema::columnIndex(table, *column);
    if (fields.columns.test(index)) {
      drop(DroppedField::Why::Repeated);
      continue;
    }
    fields.columns.set(index);
    HitValue v;
    v.column = static_cast<std::uint16_t>(index);
    std::size_t start = used;
    std::string_view text(fields.arena.data() + start, DecodeInto(raw, fields.arena.data() + start));
    if (!Convert(dialect, *column, text, v)) {
      v.kind = HitValue::Kind::Null;
      ++fields.nulledValues;
      if (fields.dropped.size() < kMaxDroppedListed)
        fields.dropped.push_back({DroppedField::Why::ValueNotHeld, std::string(name)});
    }
    if (v.kind == HitValue::Kind::Text) {
      v.offset = static_cast<std::uint32_t>(start);
      v.length = static_cast<std::uint32_t>(text.size());
      used += text.size();
    }
    fields.values.push_back(v);
    ++filled;
  }
  fields.arena.resize(used);
  std::sort(fields.values.begin(), fields.values.end(),
            [](const HitValue& a, const HitValue& b) { return a.column < b.column; });
  return filled;
}

}  // namespace qm::reports
