// What the database itself says about a record set's records: its own name of each record read
// (PostgreSQL's table and place, SQLite's rowid), which tables its plan reads and how often, the
// SQLite views a statement names, and a record read back after a change (see recordset_engine.h).
#include "objdb/engine/internal/data/recordset_engine.h"

#include "objdb/engine/internal/data/recordset_statement.h"

#include "platform/base/ascii.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qm::objdb::engine {

namespace {

using qm::db::Cell;

// The number a COUNT(*) gives, as a number or as its text.
std::int64_t CountOf(const Cell& cell) {
  if (auto* i = std::get_if<std::int64_t>(&cell)) return *i;
  if (auto* t = std::get_if<std::string>(&cell)) return std::atoll(t->c_str());
  return -1;
}

// The cell as a whole number's digits (a leading minus allowed); empty when it is none.
std::string Digits(const Cell& cell) {
  if (auto* i = std::get_if<std::int64_t>(&cell)) return std::to_string(*i);
  const auto* text = std::get_if<std::string>(&cell);
  if (!text || text->empty() || text->size() > 20) return {};
  const std::size_t start = (*text)[0] == '-' ? 1 : 0;
  if (start == text->size()) return {};
  for (std::size_t i = start; i < text->size(); ++i)
    if (!qm::text::isAsciiDigit((*text)[i])) return {};
  return *text;
}

// A PostgreSQL tid as the server writes it, "(block,offset)"; empty when the cell is not one.
std::string Tid(const Cell& cell) {
  const auto* text = std::get_if<std::string>(&cell);
  if (!text || text->size() < 5 || text->size() > 24 || text->front() != '(' || text->back() != ')') return {};
  int commas = 0;
  for (std::size_t i = 1; i + 1 < text->size(); ++i) {
    if ((*text)[i] == ',') {
      ++commas;
    } else if (!qm::text::isAsciiDigit((*text)[i])) {
      return {};
    }
  }
  return commas == 1 ? *text : std::string();
}

// Every "Relation Name" of a plan PostgreSQL gives as JSON.
std::vector<std::string> PlanRelations(const std::string& plan) {
  std::vector<std::string> names;
  const std::string key = "\"Relation Name\": \"";
  for (std::size_t at = plan.find(key); at != std::string::npos; at = plan.find(key, at)) {
    at += key.size();
    std::string name;
    while (at < plan.size() && plan[at] != '"') {
      if (plan[at] == '\\' && at + 1 < plan.size()) ++at;
      name += plan[at++];
    }
    names.push_back(std::move(name));
  }
  return names;
}

// The cell of column `column` of the current row as text; empty when it is not text.
std::string TextAt(const qm::db::Statement& st, int column) {
  const Cell cell = st.cell(column);
  const auto* text = std::get_if<std::string>(&cell);
  return text ? *text : std::string();
}

std::string Trimmed(std::string statement) {
  while (!statement.empty() && (statement.back() == ';' || qm::text::isAsciiSpace(statement.back())))
    statement.pop_back();
  return statement;
}

}  // namespace

bool CCDBRecordSet::IsPostgres() const {
  return connection_ && qm::text::asciiLowered(connection_->dbmsName()).starts_with("postgresql");
}

bool CCDBRecordSet::IsSqlite() const {
  return connection_ && qm::text::asciiLowered(connection_->dbmsName()).starts_with("sqlite");
}

bool CCDBRecordSet::Probe(const std::function<bool()>& probe) {
  // A failed statement ends a PostgreSQL transaction: inside the caller's, it fails within a
  // savepoint that is then undone.
  const bool guarded = IsPostgres() && connection_->inTransaction();
  if (guarded && !connection_->execute("SAVEPOINT qm_probe")) return false;
  const bool ok = probe();
  if (guarded) {
    if (!ok) connection_->execute("ROLLBACK TO SAVEPOINT qm_probe");
    connection_->execute("RELEASE SAVEPOINT qm_probe");
  }
  return ok;
}

std::string CCDBRecordSet::WithRowNames(const std::string& statement, std::size_t* count) const {
  *count = 0;
  const char* names = IsPostgres() ? "tableoid, ctid" : IsSqlite() ? "rowid, _rowid_, oid" : nullptr;
  if (!names) return {};
  // Records that stand for several, or come from several statements, have no one name.
  const StatementShape shape = ReadStatementShape(statement);
  if (shape.grouped || shape.compound) return {};
  const std::size_t at = SelectListEnd(statement);
  if (at == std::string::npos) return {};
  *count = IsPostgres() ? 2 : 3;
  return statement.substr(0, at) + ", " + names + "\n" + statement.substr(at);
}

std::string CCDBRecordSet::RowNameCondition(const std::vector<Cell>& names) {
  if (table_.empty()) return {};
  if (IsPostgres() && names.size() == 2) {
    const std::string oid = Digits(names[0]), tid = Tid(names[1]);
    if (oid.empty() || tid.empty()) return {};
    return "tableoid = " + oid + " AND ctid = '" + tid + "'";
  }
  if (IsSqlite() && names.size() == 3) {
    // The one of rowid, _rowid_ and oid that no user column of the table takes.
    const std::string name = RowIdentity();
    static const char* const kNames[] = {"rowid", "_rowid_", "oid"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (name != kNames[i]) continue;
      const std::string value = Digits(names[i]);
      return value.empty() ? std::string() : name + " = " + value;
    }
  }
  return {};
}

void CCDBRecordSet::KeepRowNames(std::vector<std::vector<Cell>> names) {
  rowNames_.assign(rows_.size(), std::string());
  const std::string kept = lastError_;
  for (std::size_t r = 0; r < rows_.size() && r < names.size(); ++r)
    if (!names[r].empty()) rowNames_[r] = RowNameCondition(names[r]);
  lastError_ = kept;
}

std::string CCDBRecordSet::ReadMoreThanOnce(const std::string& table) {
  if (!IsPostgres()) return {};
  const std::string kept = lastError_;
  // The table and every partition and child of it, by name.
  std::vector<std::string> family;
  std::string plan;
  const bool asked = Probe([&] {
    std::unique_ptr<qm::db::Statement> st = connection_->prepare(
        "WITH RECURSIVE f(o) AS (SELECT CAST(CAST(? AS text) AS regclass)::oid UNION ALL "
        "SELECT i.inhrelid FROM pg_inherits i JOIN f ON i.inhparent = f.o) "
        "SELECT CAST(c.relname AS text) FROM pg_class c JOIN f ON c.oid = f.o");
    if (!st || !st->bind(1, Cell{table})) return false;
    st->setTypedColumns(true);
    while (st->next()) family.push_back(TextAt(*st, 0));
    if (!connection_->errors().empty()) return false;
    // A view (or another relation that is not a plain table) cannot hand back the record an INSERT
    // added.
    st = connection_->prepare(
        "SELECT CAST(relkind AS text) FROM pg_class WHERE oid = CAST(CAST(? AS text) AS regclass)");
    if (!st || !st->bind(1, Cell{table})) return false;
    st->setTypedColumns(true);
    noReturning_ = !st->next() || (TextAt(*st, 0) != "r" && TextAt(*st, 0) != "p");
    st->reset();
    st = connection_->prepare("EXPLAIN (FORMAT JSON) " + Trimmed(Statement()));
    if (!st) return false;
    for (std::size_t i = 0; i < params_.size(); ++i) {
      Cell value = EntryCell(params_[i].second);
      if (auto* date = std::get_if<qm::db::DateTime>(&value)) date->fraction = 0;
      if (!st->bind(static_cast<int>(i + 1), value)) return false;
    }
    st->setTypedColumns(true);
    while (st->next()) plan += TextAt(*st, 0);
    return connection_->errors().empty() && !plan.empty();
  });
  std::string reason;
  if (!asked || family.empty()) {
    reason = "The record set is read-only: the database does not say which tables its statement reads (" +
             (connection_->errors().empty() ? std::string("no plan") : connection_->errors().text()) + ")";
  } else {
    std::map<std::string, int> reads;
    for (const std::string& name : PlanRelations(plan))
      if (std::find(family.begin(), family.end(), name) != family.end() && ++reads[name] > 1 && reason.empty())
        reason = "The record set is read-only: its statement reads " + name +
                 " more than once (a self-join, or the table again in a subquery), and a change could not tell "
                 "which of its records a column shows";
  }
  lastError_ = kept;
  return reason;
}

std::string CCDBRecordSet::WriteRefused(const std::string& table) {
  if (table.empty()) return {};
  const std::string kept = lastError_;
  // Asked without a change or a lock: a write probe would wait behind another writer's transaction.
  std::string why;
  if (IsPostgres()) {
    static_cast<void>(Probe([&] {
      std::unique_ptr<qm::db::Statement> st = connection_->prepare(
          "SELECT CAST(current_setting('transaction_read_only') AS text), "
          "CAST(has_any_column_privilege(CAST(CAST(? AS text) AS regclass), 'UPDATE') AS text)");
      if (!st || !st->bind(1, Cell{table})) return false;
      st->setTypedColumns(true);
      if (!st->next()) return false;
      if (TextAt(*st, 0) == "on")
        why = "the session is read-only";
      else if (TextAt(*st, 1) == "false")
        why = "the role may not update the table";
      return true;
    }));
  } else if (IsSqlite()) {
    if (std::unique_ptr<qm::db::Statement> st =
            connection_->prepare("SELECT CAST(query_only AS text) FROM pragma_query_only")) {
      st->setTypedColumns(true);
      if (st->next() && TextAt(*st, 0) == "1") why = "the connection is read-only (query_only)";
      st->reset();
    }
    // A file this process may not write is opened read-only by SQLite.
    if (why.empty())
      if (std::unique_ptr<qm::db::Statement> st = connection_->prepare("PRAGMA database_list")) {
        st->setTypedColumns(true);
        while (st->next())
          if (TextAt(*st, 1) == "main" && !TextAt(*st, 2).empty() && ::access(TextAt(*st, 2).c_str(), W_OK) != 0)
            why = "the database file cannot be written by this process";
        st->reset();
      }
  }
  lastError_ = kept;
  if (why.empty()) return {};
  return "The record set is read-only: the database does not let this connection change " + table + " (" + why + ")";
}

std::string CCDBRecordSet::SqliteViewNamed() {
  if (!IsSqlite()) return {};
  const std::string kept = lastError_;
  std::vector<std::string> schemas;
  if (std::unique_ptr<qm::db::Statement> st = connection_->prepare("PRAGMA database_list")) {
    st->setTypedColumns(true);
    while (st->next()) schemas.push_back(TextAt(*st, 1));
    st->reset();
  }
  std::vector<std::string> views;
  for (const std::string& schema : schemas) {
    const std::string quoted = Quoted(schema);
    if (quoted.empty()) continue;
    const std::string master = schema == "temp" ? "sqlite_temp_master" : quoted + ".sqlite_master";
    std::unique_ptr<qm::db::Statement> st = connection_->prepare("SELECT name FROM " + master + " WHERE type = 'view'");
    if (!st) continue;
    st->setTypedColumns(true);
    while (st->next()) views.push_back(qm::text::asciiLowered(TextAt(*st, 0)));
    st->reset();
  }
  lastError_ = kept;
  for (const std::string& name : StatementNames(Statement()))
    if (std::find(views.begin(), views.end(), name) != views.end()) return name;
  return {};
}

std::string CCDBRecordSet::RowIdentity() {
  if (identityKnown_) return identity_;
  identityKnown_ = true;
  identity_.clear();
  const std::string dbms = qm::text::asciiLowered(connection_ ? connection_->dbmsName() : std::string());
  if (table_.empty()) return identity_;
  if (dbms.starts_with("postgresql")) {
    // A ctid is unique only within one table: a partition or an inheriting child has its own.
    identity_ = "(tableoid, ctid)";
  } else if (dbms.starts_with("sqlite")) {
    // rowid, _rowid_ and oid all name the record unless the table has a column of that name; a
    // table WITHOUT ROWID has none of them.
    const std::string kept = lastError_;
    std::vector<std::string> columns;
    if (std::unique_ptr<qm::db::Statement> st = connection_->prepare("SELECT * FROM " + table_ + " WHERE 1 = 0")) {
      st->next();
      for (int c = 0; c < st->columnCount(); ++c) columns.push_back(qm::text::asciiLowered(st->columnName(c)));
      st->reset();
    }
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
      if (columns.empty() || std::find(columns.begin(), columns.end(), name) != columns.end()) continue;
      std::unique_ptr<qm::db::Statement> st =
          connection_->prepare(std::string("SELECT ") + name + " FROM " + table_ + " WHERE 1 = 0");
      if (!st) continue;
      st->next();
      const bool works = connection_->errors().empty();
      st->reset();
      if (works) {
        identity_ = name;
        break;
      }
    }
    lastError_ = kept;
  }
  return identity_;
}

std::string CCDBRecordSet::SqliteDatabasesHolding(const std::string& table) {
  std::vector<std::string> schemas;
  if (std::unique_ptr<qm::db::Statement> st = connection_->prepare("PRAGMA database_list")) {
    while (st->next()) {
      const Cell name = st->cell(1);
      if (auto* text = std::get_if<std::string>(&name)) schemas.push_back(*text);
    }
    st->reset();
  }
  std::string literal = "'";
  for (char c : table) literal += c == '\'' ? std::string("''") : std::string(1, c);
  literal += "'";
  std::string holders;
  for (const std::string& schema : schemas) {
    const std::string quoted = Quoted(schema);
    if (quoted.empty()) continue;
    std::unique_ptr<qm::db::Statement> st =
        connection_->prepare("SELECT COUNT(*) FROM " + quoted + ".sqlite_master WHERE type IN ('table', 'view') AND " +
                             "name = " + literal + " COLLATE NOCASE");
    if (!st) continue;
    if (st->next() && CountOf(st->cell(0)) > 0) holders += (holders.empty() ? "" : ", ") + schema;
    st->reset();
  }
  return holders;
}

bool CCDBRecordSet::ReadAddedRow(std::vector<Cell>& row) {
  // The database's own name of the record last added on this connection, where it has one.
  if (qm::text::asciiLowered(connection_->dbmsName()).starts_with("sqlite") && !RowIdentity().empty()) {
    const std::string kept = lastError_;
    std::vector<std::size_t> read;
    std::unique_ptr<qm::db::Statement> st = ReadTableRow(RowIdentity() + " = last_insert_rowid()", {}, false, &read);
    bool found = st && st->next();
    if (found)
      for (std::size_t i = 0; i < read.size(); ++i) row[read[i]] = st->takeCell(static_cast<int>(i));
    if (st) st->reset();
    lastError_ = kept;
    if (found) return true;
  }
  return RefreshRow(row);
}

bool CCDBRecordSet::RefreshRow(std::vector<Cell>& row, const std::string& rowName) {
  // The record as the table now holds it, found by its key (or, without one, by the database's own
  // name of it), so that the next change compares against what the database made of the values
  // written and what it computed from them.
  const std::string kept = lastError_;
  std::vector<std::size_t> read;
  std::unique_ptr<qm::db::Statement> st;
  if (keyField_.empty()) {
    if (rowName.empty()) return false;
    st = ReadTableRow(rowName, {}, false, &read);
  } else {
    // A key the new record does not have (one the database gives) finds nothing.
    const int key = GetFieldIndex(keyField_);
    if (key < 0 || std::holds_alternative<std::monostate>(row[key])) return false;
    std::string where;
    Markers keyValues;
    bool everyColumn = false;
    if (KeyCondition(row, &where, &keyValues, &everyColumn)) st = ReadTableRow(where, keyValues, false, &read);
  }
  bool found = st && st->next();
  if (found)
    for (std::size_t i = 0; i < read.size(); ++i) row[read[i]] = st->takeCell(static_cast<int>(i));
  // The key, or the database's own name, names one record only.
  if (found && st->next()) found = false;
  if (st) st->reset();
  lastError_ = kept;
  return found;
}

}  // namespace qm::objdb::engine
