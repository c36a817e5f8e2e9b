// The dialect-independent helpers (view select lists, key look-up) and the SQLite dialect.
#include "reports-service/schema/dialect.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "reports-service/schema/server_dialects.h"
#include "platform/base/ascii.h"

namespace qm::reports::schema {

namespace {

// SQLite runs on the Dialect defaults where it can: parameters stay "?" and view columns keep
// their viewColumn names. Table owners have no place here, so qualify returns the name unchanged.
class SqliteDialect final : public Dialect {
 public:
  std::string_view name() const override { return "SQLite"; }
  std::string qualify(std::string_view n) const override { return std::string(n); }
  std::string columnType(const ColumnDef& c) const override {
    switch (c.kind) {
      case ColumnKind::Identity:
        // SQLite accepts AUTOINCREMENT on a primary key whose type is exactly INTEGER; "INT" would
        // make the CREATE TABLE fail.
        return "INTEGER";
      case ColumnKind::DateTime:
        return "DATETIME";
      case ColumnKind::Byte:
        return "TINYINT";
      case ColumnKind::Integer:
        return "INTEGER";
      case ColumnKind::Double:
        return "DOUBLE";
      case ColumnKind::Numeric:
        return "NUMERIC(18,0)";
      case ColumnKind::Text:
        // SQLite doesn't enforce this width, so a caller that must keep to it has to cut the text
        // to textCapacity itself.
        return "VARCHAR(" + std::to_string(c.textWidth) + ")";
      case ColumnKind::Memo:
        return "TEXT";
    }
    return "TEXT";
  }
  int textCapacity(const ColumnDef& c) const override {
    if (c.kind == ColumnKind::Text) return c.textWidth;
    return c.kind == ColumnKind::Memo ? -1 : 0;
  }
  std::string localTimeExpression() const override { return "datetime('now','localtime')"; }
  std::vector<std::string> createStatements() const override {
    std::vector<std::string> out;
    for (const TableDef& t : kTables)
      out.push_back(createTableIfMissing(t, t.accessKeyName, "PRIMARY KEY AUTOINCREMENT"));
    // Views follow all the tables they select from. IF NOT EXISTS leaves an old view as it is, so
    // a changed column list reaches an existing database through recreateStatements.
    for (const TableDef& t : kTables) {
      out.push_back("CREATE VIEW IF NOT EXISTS " + qualify(t.view) + " AS " + viewSelect(t));
    }
    return out;
  }
};

}  // namespace

// For SQLite this gives twelve statements: three view drops, three table drops and the six from
// createStatements. The drops may fail, the creates may not, since by then the old tables are
// gone.
std::vector<Dialect::LayoutStatement> Dialect::recreateStatements() const {
  std::vector<LayoutStatement> out;
  for (const TableDef& t : kTables) out.push_back({"DROP VIEW IF EXISTS " + qualify(t.view), true});
  for (const TableDef& t : kTables) out.push_back({"DROP TABLE IF EXISTS " + qualify(t.table), true});
  for (std::string& sql : createStatements()) out.push_back({std::move(sql), false});
  return out;
}

std::string Dialect::createJournalMarkTable() const {
  return "CREATE TABLE IF NOT EXISTS " + qualify(kJournalMarkTable) +
         " (JournalID VARCHAR(40) NOT NULL PRIMARY KEY, StoredSeq BIGINT NOT NULL)";
}

// The ranges are spelled out because isalpha depends on the locale. "dbo" and "_x1" pass; "1abc",
// "a-b" and an empty name do not.
bool isPlainIdentifier(std::string_view owner) {
  if (owner.empty() || owner.size() > 63) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(owner.front())) return false;
  return std::all_of(owner.begin(), owner.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// For VNPLT in SQLite the text starts "CREATE TABLE IF NOT EXISTS VNPLT (VNStatID INTEGER
// CONSTRAINT PK_KEY_VNPLT PRIMARY KEY AUTOINCREMENT, LastUpdate DATETIME, Latency INTEGER".
std::string Dialect::createTableIfMissing(const TableDef& table, std::string_view keyName,
                                          std::string_view keyWords) const {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + qualify(table.table) + " (";
  bool first = true;
  for (const ColumnDef& c : table.columns) {
    if (!first) sql += ", ";
    first = false;
    sql += std::string(c.name) + " " + columnType(c);
    if (c.kind == ColumnKind::Identity) sql += " CONSTRAINT " + std::string(keyName) + " " + std::string(keyWords);
  }
  return sql + ")";
}

std::string Dialect::viewSelect(const TableDef& table) const {
  std::vector<const ColumnDef*> inView;
  for (const ColumnDef& c : table.columns) {
    if (c.viewPosition > 0) inView.push_back(&c);
  }
  std::sort(inView.begin(), inView.end(),
            [](const ColumnDef* a, const ColumnDef* b) { return a->viewPosition < b->viewPosition; });
  std::string sql = "SELECT ";
  bool first = true;
  for (const ColumnDef* c : inView) {
    if (!first) sql += ", ";
    first = false;
    sql += c->name;
    std::string_view alias = viewColumn(*c);
    // The comparison heeds case: Beta with the alias "Beta" is written bare, but a dialect that
    // answers "beta" gets "Beta AS beta".
    if (alias != c->name) {
      sql += " AS ";
      sql += alias;
    }
  }
  sql += " FROM " + qualify(table.table);
  return sql;
}

namespace {

// Per table, the view columns by lower-case key, sorted, built once.
struct KeyIndex {
  std::vector<std::pair<std::string, const ColumnDef*>> keys;
};

// The static is filled on the first call, which C++ makes thread-safe, and is read without a lock
// afterwards. The index isn't checked here; findViewColumn does that first.
const KeyIndex& keyIndex(int tableIndex) {
  static const std::array<KeyIndex, kTableCount> indexes = [] {
    std::array<KeyIndex, kTableCount> out;
    for (int t = 0; t < kTableCount; ++t) {
      for (const ColumnDef& c : kTables[t].columns) {
        if (c.viewPosition == 0) continue;
        std::string key(c.viewColumn);
        for (char& ch : key) ch = qm::text::asciiLower(ch);
        out[t].keys.emplace_back(std::move(key), &c);
      }
      std::sort(out[t].keys.begin(), out[t].keys.end());
    }
    return out;
  }();
  return indexes[static_cast<std::size_t>(tableIndex)];
}

}  // namespace

const ColumnDef* findViewColumn(const TableDef& table, std::string_view key) {
  char lower[16];
  // The longest key in the tables has 8 characters, so 16 leave room and look-up needs no
  // allocation. A view column longer than 16 could never be found.
  if (key.empty() || key.size() > sizeof lower) return nullptr;
  for (std::size_t i = 0; i < key.size(); ++i) {
    lower[i] = qm::text::asciiLower(key[i]);
  }
  std::string_view k(lower, key.size());
  // The index comes from the address, so the caller must pass an element of kTables itself, not a
  // copy of one.
  int tableIndex = static_cast<int>(&table - kTables);
  if (tableIndex < 0 || tableIndex >= kTableCount) return nullptr;
  if (tableIndex == 0) {
    if (k == "vnbta")
      k = "beta";
    else if (k == "vnlng")
      k = "lang";
  }
  const auto& keys = keyIndex(tableIndex).keys;
  auto it = std::lower_bound(keys.begin(), keys.end(), k,
                             [](const auto& entry, std::string_view v) { return entry.first < v; });
  // lower_bound stops at the first key not less than k, which may be a different key or the end,
  // hence both tests.
  return it != keys.end() && it->first == k ? it->second : nullptr;
}

std::unique_ptr<Dialect> makeSqliteDialect() {
  return std::make_unique<SqliteDialect>();
}

std::unique_ptr<Dialect> makeDialect(std::string_view dbmsName, std::string_view tableOwner) {
  // The name must match exactly, case included; the table owner is ignored for SQLite.
  if (dbmsName == "SQLite") return makeSqliteDialect();
  return makeDialectForServer(dbmsName, std::string(tableOwner));
}

}  // namespace qm::reports::schema
