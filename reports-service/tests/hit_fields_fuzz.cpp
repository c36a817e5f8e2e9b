// Any query text, for any hit type, splits into column values without failing, and every value
// it keeps fits its column.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reports-service/hit_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto dialect = qm::reports::schema::makeSqliteDialect();
  static qm::reports::HitFields fields;
  std::string_view query(reinterpret_cast<const char*>(data), size);
  for (qm::reports::HitType type = 0; type < qm::reports::kHitTypeCount; ++type) {
    qm::reports::SplitHit(query, type, *dialect, fields);
    const auto& table = qm::reports::schema::tableFor(type);
    for (const qm::reports::HitValue& v : fields.values) {
      if (v.column >= table.columns.size()) __builtin_trap();
      if (v.kind == qm::reports::HitValue::Kind::Text) {
        std::size_t chars = 0;
        if (!qm::reports::Utf8Length(fields.TextOf(v), chars)) __builtin_trap();
        int capacity = dialect->textCapacity(table.columns[v.column]);
        if (capacity >= 0 && chars > static_cast<std::size_t>(capacity)) __builtin_trap();
        if (fields.TextOf(v).find('\0') != std::string_view::npos) __builtin_trap();
      }
    }
  }
  return 0;
}
