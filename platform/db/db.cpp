// Backend-independent parts of the database layer: connection strings, the backend table, the
// error list texts and the transient-error rule. Backends live in their own files.
#include "platform/db/db.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/base/ascii.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/sqlite_backend.h"

namespace qm::db {

std::string dateTimeText(const DateTime& v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                v.second);
  std::string out(buffer);
  if (v.fraction) {
    std::snprintf(buffer, sizeof buffer, ".%09u", static_cast<unsigned>(v.fraction));
    std::string fraction(buffer);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out;
}

namespace {

using qm::text::equalsNoCase;

std::string_view trim(std::string_view s) {
  while (!s.empty() && qm::text::isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && qm::text::isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

struct BackendTable {
  qm::Mutex lock;
  std::vector<std::pair<std::string, BackendFactory>> backends GUARDED_BY(lock);
};

BackendTable& backendTable() {
  static BackendTable table;
  return table;
}

}  // namespace

std::string ErrorList::text() const {
  std::string out;
  for (const DbError& e : errors_) {
    if (!out.empty()) out += "; ";
    out += "[" + e.source + "] " + e.description;
  }
  return out;
}

bool isTransient(const DbError& error) {
  std::string_view state = error.sqlState;
  if (state.size() < 2) return false;
  static constexpr std::string_view transientClasses[] = {"08", "40", "53", "57", "58", "HYT"};
  for (std::string_view c : transientClasses) {
    if (state.substr(0, c.size()) == c) return true;
  }
  // 55P03: a lock not granted in time.
  return state == "25006" || state == "XX001" || state == "HY008" || state == "55P03";
}

bool isTransient(const ErrorList& errors) {
  return std::any_of(errors.begin(), errors.end(), [](const DbError& e) { return isTransient(e); });
}

bool Statement::bind(int index, const Value& value) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return bindNull(index);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return bindInt64(index, v);
        else if constexpr (std::is_same_v<T, double>)
          return bindDouble(index, v);
        else
          return bindText(index, v);
      },
      value);
}

bool Statement::bind(int index, const Cell& value) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return bindNull(index);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return bindInt64(index, v);
        else if constexpr (std::is_same_v<T, double>)
          return bindDouble(index, v);
        else if constexpr (std::is_same_v<T, std::string>)
          return bindText(index, v);
        else if constexpr (std::is_same_v<T, DateTime>)
          return bindDateTime(index, v);
        else
          return bindBytes(index, v);
      },
      value);
}

bool Statement::columnInfo(int column, ColumnInfo& out) const {
  if (column < 0 || column >= columnCount()) return false;
  out = ColumnInfo{};
  out.name = columnName(column);
  return true;
}

Cell Statement::cell(int column) const {
  return std::visit([](const auto& v) -> Cell { return v; }, this->column(column));
}

bool Connection::execute(std::string_view sql, std::span<const Value> params) {
  std::unique_ptr<Statement> st = prepare(sql);
  if (!st) return false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!st->bind(static_cast<int>(i + 1), params[i])) return false;
  }
  return st->execute();
}

bool Connection::query(std::string_view sql, std::span<const Value> params, std::vector<Row>& rows,
                       std::vector<std::string>* names) {
  std::unique_ptr<Statement> st = prepare(sql);
  if (!st) return false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!st->bind(static_cast<int>(i + 1), params[i])) return false;
  }
  if (names) {
    names->clear();
    for (int c = 0; c < st->columnCount(); ++c) names->push_back(st->columnName(c));
  }
  while (st->next()) {
    Row row;
    row.reserve(static_cast<std::size_t>(st->columnCount()));
    for (int c = 0; c < st->columnCount(); ++c) row.push_back(st->column(c));
    rows.push_back(std::move(row));
  }
  return errors().empty();
}

ConnectionString::ConnectionString(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eq = text.find('=', pos);
    std::size_t semi = text.find(';', pos);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      pos = semi == std::string_view::npos ? text.size() : semi + 1;
      continue;
    }
    std::string key(trim(text.substr(pos, eq - pos)));
    std::size_t valueStart = eq + 1;
    while (valueStart < text.size() && qm::text::isAsciiSpace(text[valueStart])) ++valueStart;
    std::string value;
    if (valueStart < text.size() && text[valueStart] == '{') {
      std::size_t close = valueStart + 1;
      for (;; ++close) {
        if (close >= text.size()) break;
        if (text[close] != '}') {
          value += text[close];
        } else if (close + 1 < text.size() && text[close + 1] == '}') {
          value += '}';
          ++close;
        } else {
          break;
        }
      }
      semi = text.find(';', close);
    } else {
      semi = text.find(';', valueStart);
      value = std::string(
          trim(text.substr(valueStart, semi == std::string_view::npos ? std::string_view::npos : semi - valueStart)));
    }
    if (!key.empty()) pairs_.emplace_back(std::move(key), std::move(value));
    pos = semi == std::string_view::npos ? text.size() : semi + 1;
  }
}

std::string ConnectionString::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (equalsNoCase(k, key)) return v;
  }
  return {};
}

bool ConnectionString::has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return equalsNoCase(p.first, key); });
}

void registerBackend(std::string_view provider, BackendFactory factory) {
  BackendTable& table = backendTable();
  qm::MutexLock guard(table.lock);
  for (auto& [name, f] : table.backends) {
    if (equalsNoCase(name, provider)) {
      f = std::move(factory);
      return;
    }
  }
  table.backends.emplace_back(std::string(provider), std::move(factory));
}

std::unique_ptr<Connection> openConnection(std::string_view connectionString, ErrorList& errors) {
  errors.clear();
  ConnectionString cs(connectionString);
  std::string provider = cs.get("Provider");
  if (equalsNoCase(provider, "SQLite")) return openSqlite(cs, errors);
  BackendFactory factory;
  {
    BackendTable& table = backendTable();
    qm::MutexLock guard(table.lock);
    for (const auto& [name, f] : table.backends) {
      if (equalsNoCase(name, provider)) factory = f;
    }
  }
  if (!factory) {
    errors.add({0, "Provider '" + provider + "' is not available", "qm_db", "IM002"});
    return nullptr;
  }
  return factory(cs, errors);
}

}  // namespace qm::db
