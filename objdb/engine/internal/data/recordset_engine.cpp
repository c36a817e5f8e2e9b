// The record set engine (see recordset_engine.h).
#include "objdb/engine/internal/data/recordset_engine.h"

#include "objdb/engine/internal/data/recordset_statement.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qm::objdb::engine {

namespace {

using qm::db::Cell;

bool IsIdentifierChar(char c) {
  return qm::text::isAsciiAlnum(c) || c == '_' || c == '.' || c == '"' || c == '[' || c == ']' || c == '`';
}

// The position of a keyword standing as a word of its own (case-insensitive), or npos.
std::size_t FindWord(const std::string& lower, const char* word, std::size_t from = 0) {
  const std::size_t length = std::strlen(word);
  for (std::size_t at = lower.find(word, from); at != std::string::npos; at = lower.find(word, at + 1)) {
    const bool before = at == 0 || !IsIdentifierChar(lower[at - 1]);
    const bool after = at + length >= lower.size() || !IsIdentifierChar(lower[at + length]);
    if (before && after) return at;
  }
  return std::string::npos;
}

bool IsBareName(const std::string& sql) {
  return !sql.empty() && std::all_of(sql.begin(), sql.end(), IsIdentifierChar);
}

constexpr const char* kUnread =
    "The record was added, but the table does not say which of its records it became (set a key field "
    "and give the key's value, or Requery): it cannot be edited or deleted until the record set is read again";

// The value a parameter entry binds: a date in whole seconds.
Cell ParameterCell(const FieldEntry& entry) {
  Cell cell = EntryCell(entry);
  if (auto* date = std::get_if<qm::db::DateTime>(&cell)) date->fraction = 0;
  return cell;
}

// Cells read the same way compare equal; reals by their bits, so that a NaN read stays the same NaN.
bool SameCell(const Cell& a, const Cell& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<double>(&a)) return std::memcmp(x, &std::get<double>(b), sizeof *x) == 0;
  return a == b;
}

// The number a COUNT(*) gives, as a number or as its text.
std::int64_t CountOf(const Cell& cell) {
  if (auto* i = std::get_if<std::int64_t>(&cell)) return *i;
  if (auto* t = std::get_if<std::string>(&cell)) return std::atoll(t->c_str());
  return -1;
}

// Edit and Delete name the current record, which a record being added is not.
constexpr const char* kAddingPending =
    "A new record is being added: store it with Update, or drop it by moving to a record, before editing or "
    "deleting one. Nothing was changed";

constexpr const char* kStale =
    "A transaction of the database ended without the record set learning whether the changes it made in it were "
    "kept: Requery to read the table again";

constexpr const char* kNotShown =
    ". The database may give a column's alias as the table column it comes from, and the alias may be the name "
    "of another column. The change was undone: nothing was written";

}  // namespace

// ---- CCDBRecordSet ---------------------------------------------------------------------------------

void CCDBRecordSet::Bind(std::shared_ptr<qm::db::Connection> connection) {
  if (open_) Close();
  connection_ = std::move(connection);
}

void CCDBRecordSet::Bind(qm::db::Connection* connection) {
  // An alias that owns nothing.
  Bind(std::shared_ptr<qm::db::Connection>(std::shared_ptr<qm::db::Connection>(), connection));
}

bool CCDBRecordSet::Fail(const std::string& text) {
  lastError_ = text;
  return false;
}

std::string CCDBRecordSet::Statement() const {
  std::string sql = IsBareName(sql_) ? "SELECT * FROM " + sql_ : sql_;
  if (!filter_.empty()) {
    const bool hasWhere = FindWord(qm::text::asciiLowered(sql), "where") != std::string::npos;
    sql += hasWhere ? " AND (" + filter_ + ")" : " WHERE " + filter_;
  }
  if (!sort_.empty()) sql += " ORDER BY " + sort_;
  return sql;
}

bool CCDBRecordSet::Open(int openType, const std::string& sql, DWORD options, Parameters parameters) {
  lastError_.clear();
  if (open_) return Fail("The record set is already open");
  if (!connection_ || !connection_->isOpen()) return Fail("The database is not open");
  openType_ = openType;
  sql_ = sql;
  options_ = options;
  params_ = std::move(parameters);
  if (!Run()) {
    Close();
    return false;
  }
  return true;
}

bool CCDBRecordSet::Requery(Parameters parameters) {
  lastError_.clear();
  if (!open_ || !connection_ || !connection_->isOpen()) return Fail("The record set is not open");
  params_ = std::move(parameters);
  if (Run()) return true;
  // A query that fails leaves no old rows behind to serve as current.
  const std::string error = lastError_;
  Close();
  lastError_ = error;
  return false;
}

bool CCDBRecordSet::Run() {
  std::vector<std::vector<Cell>> rows;
  std::vector<qm::db::ColumnInfo> columns;
  auto read = [&](const std::string& sql) {
    rows.clear();
    columns.clear();
    std::unique_ptr<qm::db::Statement> st = connection_->prepare(sql);
    if (!st) return Fail(connection_->errors().text());
    for (std::size_t i = 0; i < params_.size(); ++i) {
      if (!st->bind(static_cast<int>(i + 1), ParameterCell(params_[i].second)))
        return Fail(connection_->errors().text());
    }
    st->setTypedColumns(true);
    bool described = false;
    auto describe = [&] {
      columns.clear();
      for (int c = 0; c < st->columnCount(); ++c) {
        qm::db::ColumnInfo info;
        st->columnInfo(c, info);
        columns.push_back(std::move(info));
      }
      described = true;
    };
    while (st->next()) {
      if (!described) describe();
      std::vector<Cell> row;
      row.reserve(columns.size());
      for (int c = 0; c < static_cast<int>(columns.size()); ++c) row.push_back(st->takeCell(c));
      rows.push_back(std::move(row));
    }
    if (!connection_->errors().empty()) return Fail(connection_->errors().text());
    if (!described) describe();
    return true;
  };
  // Without a key field a change names the record by the database's own name of it, read with it.
  std::size_t names = 0;
  const std::string named = keyField_.empty() ? WithRowNames(Statement(), &names) : std::string();
  bool withNames = false;
  if (names > 0) withNames = Probe([&] { return read(named) && columns.size() > names; });
  if (!withNames) {
    names = 0;
    if (!read(Statement())) return false;
    lastError_.clear();
  }
  // The names read are not columns of the record set.
  std::vector<std::vector<Cell>> nameCells(rows.size());
  if (names > 0) {
    columns.resize(columns.size() - names);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      nameCells[r].assign(std::make_move_iterator(rows[r].end() - static_cast<std::ptrdiff_t>(names)),
                          std::make_move_iterator(rows[r].end()));
      rows[r].resize(columns.size());
    }
  }
  columns_ = std::move(columns);
  rows_ = std::move(rows);
  deleted_.assign(rows_.size(), false);
  unread_.assign(rows_.size(), false);
  undo_.clear();
  stale_ = false;
  fields_.clear();
  for (const qm::db::ColumnInfo& column : columns_) {
    FieldEntry entry;
    entry.kind = EntryKindOfSqlType(column.sqlType);
    fields_.emplace_back(qm::text::asciiLowered(column.name), std::move(entry));
  }
  FindTable();
  KeepRowNames(std::move(nameCells));
  open_ = true;
  editMode_ = kNoEdit;
  seen_ = 0;
  current_ = -1;
  bof_ = eof_ = true;
  if (!rows_.empty()) {
    current_ = 0;
    bof_ = eof_ = false;
  }
  Seen();
  LoadCurrent();
  return true;
}

std::string CCDBRecordSet::Quoted(const std::string& name) const {
  const std::string quote = connection_ ? connection_->identifierQuote() : std::string();
  if (quote.empty()) {
    // Without a quote character only a plain name can be written as it is.
    const bool plain =
        !name.empty() && !qm::text::isAsciiDigit(name[0]) &&
        std::all_of(name.begin(), name.end(), [](char c) { return qm::text::isAsciiAlnum(c) || c == '_'; });
    return plain ? name : std::string();
  }
  std::string out = quote;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (name.compare(at, quote.size(), quote) == 0) {
      out += quote + quote;
      at += quote.size() - 1;
    } else {
      out += name[at];
    }
  }
  return out + quote;
}

void CCDBRecordSet::FindTable() {
  table_.clear();
  tableName_.clear();
  baseColumns_.assign(columns_.size(), std::string());
  readOnlyReason_.clear();
  checkShown_ = false;
  identity_.clear();
  identityKnown_ = false;
  noReturning_ = false;
  // The table to write is the one the driver names as the origin of the columns; the statement's
  // text is never read for it.
  std::vector<std::pair<std::string, std::string>> tables;
  for (const qm::db::ColumnInfo& column : columns_) {
    if (column.baseTable.empty()) continue;
    std::pair<std::string, std::string> table{column.baseSchema, column.baseTable};
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(std::move(table));
  }
  auto nameOf = [](const std::pair<std::string, std::string>& table) {
    return table.first.empty() ? table.second : table.first + "." + table.second;
  };
  // Records that are not records of one table instance take no changes, whatever the driver names.
  const StatementShape shape = ReadStatementShape(Statement());
  if (shape.grouped) {
    readOnlyReason_ =
        "The record set is read-only: its records are not records of a table (DISTINCT, GROUP BY, an aggregate or "
        "a window function makes one record of several or computes over them)";
    return;
  }
  if (shape.compound) {
    readOnlyReason_ =
        "The record set is read-only: its records come from several statements joined by UNION, INTERSECT or "
        "EXCEPT, and a change cannot tell which statement's table holds a record";
    return;
  }
  if (!shape.twice.empty()) {
    readOnlyReason_ = "The record set is read-only: it reads " + shape.twice +
                      " twice (a self-join), and the database does not say which of the two records a column "
                      "comes from";
    return;
  }
  if (tables.empty()) {
    readOnlyReason_ =
        "The record set is read-only: the database names no table its columns come from (they are computed, "
        "come from a union, or the driver does not say)";
    return;
  }
  if (tables.size() > 1) {
    std::string names;
    for (const auto& table : tables) names += (names.empty() ? "" : ", ") + nameOf(table);
    readOnlyReason_ = "The record set is read-only: its columns come from more than one table (" + names + ")";
    return;
  }
  // SQLite's driver names no database for a table: one of the same name in another attached
  // database (or the temporary one) could be the one the statement reads.
  if (tables[0].first.empty() && qm::text::asciiLowered(connection_->dbmsName()).starts_with("sqlite")) {
    const std::string holders = SqliteDatabasesHolding(tables[0].second);
    if (holders.find(',') != std::string::npos) {
      readOnlyReason_ = "The record set is read-only: a table named " + tables[0].second +
                        " is in more than one of the connection's databases (" + holders +
                        "), and the driver does not say which one the record set reads";
      return;
    }
  }
  // SQLite's driver names a view's base table, and a change written there would go around the
  // view's own triggers (those that refuse it, or write it elsewhere).
  if (const std::string view = SqliteViewNamed(); !view.empty()) {
    readOnlyReason_ = "The record set is read-only: it reads the view " + view +
                      ", and the driver names the view's base table, not the view, whose own triggers decide what a "
                      "change does";
    return;
  }
  std::string table = Quoted(tables[0].second);
  if (!tables[0].first.empty()) {
    const std::string schema = Quoted(tables[0].first);
    table = schema.empty() || table.empty() ? std::string() : schema + "." + table;
  }
  if (table.empty()) {
    readOnlyReason_ = "The record set is read-only: the name of table " + nameOf(tables[0]) +
                      " cannot be written in this database's SQL";
    return;
  }
  // The database's plan says which tables the statement reads: a table read twice (a self-join the
  // statement's text hides) shows records that are not records of it.
  if (std::string twice = ReadMoreThanOnce(table); !twice.empty()) {
    readOnlyReason_ = std::move(twice);
    return;
  }
  if (std::string refused = WriteRefused(table); !refused.empty()) {
    readOnlyReason_ = std::move(refused);
    return;
  }
  table_ = std::move(table);
  tableName_ = nameOf(tables[0]);
  std::string list;
  std::vector<std::size_t> named;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].baseTable.empty() || columns_[c].baseColumn.empty()) continue;
    baseColumns_[c] = Quoted(columns_[c].baseColumn);
    if (baseColumns_[c].empty()) continue;
    list += (list.empty() ? "" : ", ") + baseColumns_[c];
    named.push_back(c);
  }
  // Some drivers give a column's alias as its base column. The table's column of that name must
  // at least be of the column's SQL type; one that is not is not where the value came from. The
  // last column, an alias of the first, shows whether this driver does so: then a column's name
  // may be that of another table column of the same type, and every change is checked through the
  // record set's own statement.
  if (named.empty()) return;
  const std::string& probed = columns_[named[0]].baseColumn;
  std::unique_ptr<qm::db::Statement> st =
      connection_->prepare("SELECT " + list + ", " + baseColumns_[named[0]] + " AS " + Quoted(probed + "_") + " FROM " +
                           table_ + " WHERE 1 = 0");
  if (st) {
    st->setTypedColumns(true);
    st->next();
  }
  for (std::size_t i = 0; i < named.size(); ++i) {
    qm::db::ColumnInfo info;
    if (!st || !st->columnInfo(static_cast<int>(i), info) || info.sqlType != columns_[named[i]].sqlType)
      baseColumns_[named[i]].clear();
  }
  qm::db::ColumnInfo alias;
  checkShown_ = !st || !st->columnInfo(static_cast<int>(named.size()), alias) || alias.baseColumn != probed;
}

std::string CCDBRecordSet::ReadOnlyReason() const {
  if (!open_) return "The record set is not open";
  if (options_ & kReadOnly) return "The record set was opened read-only";
  if (!connection_ || !connection_->isOpen()) return "The database is not open";
  if (connection_->isReadOnly()) return "The database was opened read-only";
  return readOnlyReason_;
}

void CCDBRecordSet::Close() {
  open_ = false;
  table_.clear();
  tableName_.clear();
  baseColumns_.clear();
  readOnlyReason_.clear();
  checkShown_ = false;
  columns_.clear();
  fields_.clear();
  rows_.clear();
  deleted_.clear();
  unread_.clear();
  rowNames_.clear();
  undo_.clear();
  stale_ = false;
  params_.clear();
  current_ = -1;
  bof_ = eof_ = true;
  seen_ = 0;
  editMode_ = kNoEdit;
}

bool CCDBRecordSet::IsDeleted() const {
  return open_ && current_ >= 0 && current_ < static_cast<int>(rows_.size()) && deleted_[current_];
}

bool CCDBRecordSet::CanUpdate() const {
  return open_ && !(options_ & (kReadOnly | kAppendOnly)) && !table_.empty() && connection_ && connection_->isOpen() &&
         !connection_->isReadOnly();
}

bool CCDBRecordSet::CanAppend() const {
  return open_ && !(options_ & kReadOnly) && !table_.empty() && connection_ && connection_->isOpen() &&
         !connection_->isReadOnly();
}

LONG CCDBRecordSet::CurrentIndex() const {
  return open_ && !bof_ && !eof_ ? current_ : -1;
}

void CCDBRecordSet::Seen() {
  if (current_ >= 0 && current_ < static_cast<int>(rows_.size())) seen_ = std::max<LONG>(seen_, current_ + 1);
}

void CCDBRecordSet::LoadCurrent() {
  const bool onRecord = current_ >= 0 && current_ < static_cast<int>(rows_.size());
  for (std::size_t c = 0; c < fields_.size(); ++c)
    FillEntry(&fields_[c].second, onRecord ? rows_[current_][c] : Cell{});
}

int CCDBRecordSet::NextLive(int from, int step) const {
  for (int i = from; i >= 0 && i < static_cast<int>(rows_.size()); i += step)
    if (!deleted_[i]) return i;
  return step > 0 ? static_cast<int>(rows_.size()) : -1;
}

bool CCDBRecordSet::MoveNext() {
  Settle();
  if (!open_ || eof_) return false;
  editMode_ = kNoEdit;
  current_ = NextLive(current_ + 1, 1);
  eof_ = current_ >= static_cast<int>(rows_.size());
  bof_ = false;
  if (eof_ && NextLive(0, 1) >= static_cast<int>(rows_.size())) bof_ = true;
  Seen();
  LoadCurrent();
  return true;
}

bool CCDBRecordSet::MovePrev() {
  Settle();
  if (!open_ || bof_ || openType_ == kForwardOnly) return false;
  editMode_ = kNoEdit;
  current_ = NextLive(current_ - 1, -1);
  bof_ = current_ < 0;
  eof_ = false;
  if (bof_ && NextLive(0, 1) >= static_cast<int>(rows_.size())) eof_ = true;
  LoadCurrent();
  return true;
}

bool CCDBRecordSet::MoveFirst() {
  Settle();
  if (!open_) return false;
  if (openType_ == kForwardOnly && current_ > NextLive(0, 1)) return false;
  editMode_ = kNoEdit;
  current_ = NextLive(0, 1);
  eof_ = bof_ = current_ >= static_cast<int>(rows_.size());
  if (eof_) current_ = -1;
  Seen();
  LoadCurrent();
  return true;
}

bool CCDBRecordSet::MoveLast() {
  Settle();
  if (!open_) return false;
  editMode_ = kNoEdit;
  current_ = NextLive(static_cast<int>(rows_.size()) - 1, -1);
  eof_ = bof_ = current_ < 0;
  // The last record reached means every record has been seen.
  if (!eof_) seen_ = std::max<LONG>(seen_, static_cast<LONG>(rows_.size()));
  LoadCurrent();
  return true;
}

bool CCDBRecordSet::Move(LONG rows) {
  if (!open_) return false;
  if (rows == 0) {
    if (bof_ || eof_) return false;
    LoadCurrent();
    return true;
  }
  if (rows > 0 ? eof_ : bof_) return false;
  for (LONG i = 0; i < (rows > 0 ? rows : -rows); ++i) {
    if (!(rows > 0 ? MoveNext() : MovePrev())) return false;
    if (rows > 0 ? eof_ : bof_) break;
  }
  return true;
}

bool CCDBRecordSet::SetAbsolutePosition(LONG n) {
  Settle();
  if (!open_ || n < 1 || n > static_cast<LONG>(rows_.size()) || deleted_[n - 1]) return false;
  editMode_ = kNoEdit;
  current_ = static_cast<int>(n - 1);
  bof_ = eof_ = false;
  Seen();
  LoadCurrent();
  return true;
}

LONG CCDBRecordSet::Bookmark() const {
  return CurrentIndex() + 1;
}

bool CCDBRecordSet::SetBookmark(LONG bookmark) {
  return CanBookmark() && SetAbsolutePosition(bookmark);
}

const qm::db::ColumnInfo* CCDBRecordSet::Column(int index) const {
  return index >= 0 && index < static_cast<int>(columns_.size()) ? &columns_[index] : nullptr;
}

int CCDBRecordSet::GetFieldIndex(const std::string& name) const {
  if (!open_) return -1;
  // The column of exactly this name; otherwise the one column of this name without regard to
  // case. Two such ("Name" and name, asked for as NAME) name neither.
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (columns_[c].name == name) return static_cast<int>(c);
  int found = -1;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (!qm::text::equalsNoCase(columns_[c].name, name)) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(c);
  }
  return found;
}

FieldEntry* CCDBRecordSet::Field(const std::string& name) {
  return FieldAt(GetFieldIndex(name));
}

FieldEntry* CCDBRecordSet::FieldAt(int index) {
  Settle();
  return index >= 0 && index < static_cast<int>(fields_.size()) ? &fields_[index].second : nullptr;
}

std::vector<std::string> CCDBRecordSet::FieldNames() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : fields_) names.push_back(name);
  return names;
}

bool CCDBRecordSet::AddNew() {
  lastError_.clear();
  Settle();
  if (!CanAppend()) return Fail(ReadOnlyReason());
  editMode_ = kAdding;
  for (auto& [name, entry] : fields_) FillEntry(&entry, Cell{});
  return true;
}

bool CCDBRecordSet::Edit() {
  lastError_.clear();
  Settle();
  if (!CanUpdate()) {
    const std::string reason = ReadOnlyReason();
    return Fail(reason.empty() ? "The record set was opened to add records only" : reason);
  }
  if (editMode_ == kAdding) return Fail(kAddingPending);
  if (bof_ || eof_ || IsDeleted()) return Fail("There is no current record to edit");
  if (unread_[current_]) return Fail(kUnread);
  if (stale_) return Fail(kStale);
  editMode_ = kEditing;
  return true;
}

bool CCDBRecordSet::BindMarkers(qm::db::Statement& st, const Markers& markers, int* index) {
  for (const auto& [column, value] : markers) {
    const int sqlType = columns_[column].sqlType;
    const auto* date = std::get_if<qm::db::DateTime>(&value);
    if (!(date && IsDateSqlType(sqlType) ? st.bindTemporal(++*index, *date, sqlType) : st.bind(++*index, value)))
      return Fail(connection_->errors().text());
  }
  return true;
}

bool CCDBRecordSet::KeyCondition(const std::vector<Cell>& row, std::string* where, Markers* values, bool* everyColumn) {
  int key = keyField_.empty() ? -1 : GetFieldIndex(keyField_);
  if (!keyField_.empty() && key < 0) return Fail("The key field " + keyField_ + " is not a column of the record set");
  if (key >= 0 && baseColumns_[key].empty())
    return Fail("The key field " + keyField_ + " is not a column of table " + tableName_ + ". Nothing was written");
  *everyColumn = key < 0;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (key >= 0 && static_cast<int>(c) != key) continue;
    // A computed column is not in the table.
    if (baseColumns_[c].empty()) {
      *everyColumn = false;
      continue;
    }
    // Binary values do not compare reliably on every driver: they never key a record.
    if (key < 0 && EntryKindOfSqlType(columns_[c].sqlType) == EntryKind::Binary) {
      *everyColumn = false;
      continue;
    }
    if (!where->empty()) *where += " AND ";
    if (std::holds_alternative<std::monostate>(row[c])) {
      *where += baseColumns_[c] + " IS NULL";
    } else {
      *where += baseColumns_[c] + " = ?";
      values->emplace_back(c, row[c]);
    }
  }
  if (where->empty()) return Fail("The record set has no column of table " + tableName_ + " to key a record by");
  return true;
}

std::unique_ptr<qm::db::Statement> CCDBRecordSet::ReadTableRow(const std::string& where, const Markers& values,
                                                               bool lock, std::vector<std::size_t>* read) {
  std::string list;
  read->clear();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (baseColumns_[c].empty()) continue;
    list += (list.empty() ? "" : ", ") + baseColumns_[c];
    read->push_back(c);
  }
  std::string sql = "SELECT " + list + " FROM " + table_ + " WHERE " + where;
  // Holds the record until the change is written, so that no other writer comes in between.
  if (lock && qm::text::asciiLowered(connection_->dbmsName()).starts_with("postgresql")) sql += " FOR UPDATE";
  std::unique_ptr<qm::db::Statement> st = connection_->prepare(sql);
  if (!st) {
    Fail(connection_->errors().text());
    return nullptr;
  }
  int index = 0;
  if (!BindMarkers(*st, values, &index)) return nullptr;
  st->setTypedColumns(true);
  return st;
}

bool CCDBRecordSet::BeginChange(bool undoable, ChangeScope* scope) {
  *scope = {};
  scope->own = connection_->supportsTransactions() && !connection_->inTransaction();
  if (scope->own) return connection_->begin() || Fail(connection_->errors().text());
  if (!undoable) return true;
  if (!connection_->inTransaction())
    return Fail("The change cannot be checked: the database has no transaction to undo it in. Nothing was written");
  if (!connection_->execute("SAVEPOINT qm_record_change")) return Fail(connection_->errors().text());
  scope->savepoint = true;
  return true;
}

bool CCDBRecordSet::UndoChange(const ChangeScope& scope, const std::string& text) {
  if (scope.own) {
    connection_->rollback();
  } else if (scope.savepoint) {
    connection_->execute("ROLLBACK TO SAVEPOINT qm_record_change");
    connection_->execute("RELEASE SAVEPOINT qm_record_change");
  }
  return Fail(text);
}

bool CCDBRecordSet::KeepChange(const ChangeScope& scope) {
  if (scope.own && !connection_->commit()) return Fail(connection_->errors().text());
  if (scope.savepoint && !connection_->execute("RELEASE SAVEPOINT qm_record_change"))
    return Fail(connection_->errors().text());
  return true;
}

std::unique_ptr<qm::db::Statement> CCDBRecordSet::SelectRows(const std::string& what, const std::string& where,
                                                             const Markers& values) {
  // The statement on lines of its own, so that a comment closing it ends there, and without the
  // semicolon that may close it.
  std::string statement = Statement();
  while (!statement.empty() && (statement.back() == ';' || qm::text::isAsciiSpace(statement.back())))
    statement.pop_back();
  std::string sql = "SELECT " + what + " FROM (\n" + statement + "\n) q";
  if (!where.empty()) sql += " WHERE " + where;
  std::unique_ptr<qm::db::Statement> st = connection_->prepare(sql);
  if (!st) {
    Fail(connection_->errors().text());
    return nullptr;
  }
  int index = 0;
  for (const auto& [name, value] : params_) {
    if (!st->bind(++index, ParameterCell(value))) {
      Fail(connection_->errors().text());
      return nullptr;
    }
  }
  if (!BindMarkers(*st, values, &index)) return nullptr;
  st->setTypedColumns(true);
  return st;
}

bool CCDBRecordSet::CountRows(const std::string& where, const Markers& values, std::int64_t* count) {
  std::unique_ptr<qm::db::Statement> st = SelectRows("COUNT(*)", where, values);
  if (!st) return false;
  if (!st->next())
    return Fail(connection_->errors().empty() ? "The record set's statement counted nothing"
                                              : connection_->errors().text());
  *count = CountOf(st->cell(0));
  st->reset();
  return *count >= 0 || Fail("The record set's statement gave no count");
}

bool CCDBRecordSet::ShownCondition(const std::vector<Cell>& row, bool putOnly, std::string* where, Markers* values,
                                   const Markers* only) {
  where->clear();
  values->clear();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (only && std::none_of(only->begin(), only->end(), [c](const auto& put) { return put.first == c; })) continue;
    // Binary values count too (this check serves SQLite, which compares them exactly): an edit of
    // a binary column alone must show.
    if (baseColumns_[c].empty()) continue;
    const bool null = std::holds_alternative<std::monostate>(row[c]);
    if (putOnly && null) continue;
    const std::string name = Quoted(columns_[c].name);
    if (name.empty()) return Fail("The column name " + columns_[c].name + " cannot be written in this database's SQL");
    if (!where->empty()) *where += " AND ";
    if (null) {
      *where += "q." + name + " IS NULL";
    } else {
      *where += "q." + name + " = ?";
      values->emplace_back(c, row[c]);
    }
  }
  return true;
}

std::string CCDBRecordSet::ShownAsTable(const std::vector<Cell>& tableRow) {
  const int key = GetFieldIndex(keyField_);
  const std::string name = key < 0 ? std::string() : Quoted(columns_[key].name);
  if (name.empty() || std::holds_alternative<std::monostate>(tableRow[key]))
    return "The change cannot be read back by the key field " + keyField_ +
           ". The change was undone: nothing was "
           "written";
  std::unique_ptr<qm::db::Statement> st = SelectRows("*", "q." + name + " = ?", {{key, tableRow[key]}});
  if (!st) return lastError_;
  std::string differs;
  // None shown: the change took the record out of the statement's records (a filter, a limit).
  while (differs.empty() && st->next()) {
    for (std::size_t c = 0; c < columns_.size() && static_cast<int>(c) < st->columnCount(); ++c) {
      if (baseColumns_[c].empty()) continue;
      if (!SameCell(st->takeCell(static_cast<int>(c)), tableRow[c])) {
        differs = "Read back through the record set's statement, column " + columns_[c].name +
                  " does not show what column " + columns_[c].baseColumn + " of table " + tableName_ + " now holds" +
                  kNotShown;
        break;
      }
    }
  }
  if (differs.empty() && !connection_->errors().empty()) differs = connection_->errors().text();
  st->reset();
  return differs;
}

std::string CCDBRecordSet::SqliteNameAfter(const std::string& name, const Markers& written) {
  const std::string identity = RowIdentity();
  if (identity.empty() || name.empty()) return name;
  auto count = [&](const std::string& where) -> std::int64_t {
    std::unique_ptr<qm::db::Statement> st = connection_->prepare("SELECT COUNT(*) FROM " + table_ + " WHERE " + where);
    if (!st || !st->next()) return -1;
    const std::int64_t n = CountOf(st->cell(0));
    st->reset();
    return n;
  };
  if (count(name) != 0) return name;
  for (const auto& [column, value] : written) {
    std::string digits;
    if (const auto* i = std::get_if<std::int64_t>(&value)) digits = std::to_string(*i);
    if (const auto* t = std::get_if<std::string>(&value);
        t && !t->empty() && t->size() <= 18 && t->find_first_not_of("0123456789") == std::string::npos)
      digits = *t;
    if (digits.empty() || baseColumns_[column].empty()) continue;
    const std::string renamed = identity + " = " + digits;
    if (count(renamed + " AND " + baseColumns_[column] + " = " + digits) == 1) return renamed;
  }
  return {};
}

bool CCDBRecordSet::ChangeOneRow(const std::string& head, const Markers& values, const std::vector<Cell>& row) {
  std::string where;
  Markers keyValues;
  bool everyColumn = false;
  if (!KeyCondition(row, &where, &keyValues, &everyColumn)) return false;
  // Without a key field the record is the one the database named when it was read, and only while
  // it still holds every value read: never another that happens to show the same values.
  const bool named = keyField_.empty();
  if (named) {
    const std::string rowName =
        current_ >= 0 && current_ < static_cast<int>(rowNames_.size()) ? rowNames_[current_] : std::string();
    if (rowName.empty())
      return Fail("The database gave no name of its own for the record read from table " + tableName_ +
                  " (the record set reads a view or a subquery, the table has no row names, or the record was "
                  "added without one): set KeyField to a column that tells the records apart, or Requery. "
                  "Nothing was written");
    where = rowName + " AND " + where;
  }
  auto bindAll = [this](qm::db::Statement& st, const Markers& first, const Markers& second) {
    int index = 0;
    return BindMarkers(st, first, &index) && BindMarkers(st, second, &index);
  };
  const std::string gone =
      keyField_.empty()
          ? "The record read is no longer in table " + tableName_ +
                " as the record set read it: it was deleted, changed or moved since (or one of its values cannot "
                "be compared exactly). Requery to read it again, or set KeyField. Nothing was written"
          : "The record is no longer in the table as the record set read it: it was deleted or "
            "changed since. Nothing was written";
  // The check and the change are one transaction (unless the caller's own is open), so that what
  // was checked is what is changed.
  ChangeScope scope;
  if (!BeginChange(checkShown_ || connection_->supportsTransactions(), &scope)) return false;
  auto failed = [&](const std::string& text) { return UndoChange(scope, text); };
  // How many table records the condition names.
  std::unique_ptr<qm::db::Statement> count = connection_->prepare("SELECT COUNT(*) FROM " + table_ + " WHERE " + where);
  if (!count) return failed(connection_->errors().text());
  if (!bindAll(*count, keyValues, {})) return failed(lastError_);
  if (!count->next()) return failed(connection_->errors().empty() ? gone : connection_->errors().text());
  const std::int64_t matches = CountOf(count->cell(0));
  count->reset();
  if (matches <= 0) return failed(gone);
  const std::string& target = where;
  if (matches > 1) {
    const std::string others = std::to_string(matches - 1);
    if (!keyField_.empty())
      return failed("The key field " + keyField_ + " has the same value in " + others +
                    " other records of the table. Nothing was written");
    return failed("The record cannot be told apart from " + others +
                  " other records of the table; set KeyField. "
                  "Nothing was written");
  }
  if (!keyField_.empty()) {
    // Found by its key, the record must still hold every value the record set read from it:
    // otherwise another writer changed it since, and writing now would undo that change.
    std::vector<std::size_t> read;
    std::unique_ptr<qm::db::Statement> now = ReadTableRow(where, keyValues, true, &read);
    if (!now) return failed(lastError_);
    if (!now->next()) return failed(connection_->errors().empty() ? gone : connection_->errors().text());
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (!SameCell(now->takeCell(static_cast<int>(i)), row[read[i]]))
        return failed("The record in table " + tableName_ + " no longer holds what the record set read in column " +
                      columns_[read[i]].name +
                      ": another writer changed it since (or the driver names a table column that is not where "
                      "the value came from). Nothing was written; Requery to read it again");
    }
    now->reset();
  }
  // The record as the record set is to show it.
  const bool deleting = values.empty();
  std::vector<Cell> after = row;
  for (const auto& [column, value] : values) after[column] = value;
  // Without a key the record cannot be picked out of the statement's records: how many show the
  // values it is to show (for a deletion, those it shows now), and how many there are, before and
  // after the change.
  std::string shown;
  Markers shownValues;
  std::int64_t shownBefore = 0, allBefore = 0;
  if (checkShown_ && keyField_.empty()) {
    // An edit shows as the columns written (the database may compute others from them).
    if (!ShownCondition(deleting ? row : after, false, &shown, &shownValues, deleting ? nullptr : &values) ||
        !CountRows(shown, shownValues, &shownBefore) || !CountRows({}, {}, &allBefore))
      return failed(lastError_);
  }
  // PostgreSQL gives a record it changes a new place: the name it now has comes back with the change.
  const bool rename = named && !deleting && IsPostgres();
  std::unique_ptr<qm::db::Statement> st =
      connection_->prepare(head + " WHERE " + target + (rename ? " RETURNING tableoid, ctid" : ""));
  if (!st) return failed(connection_->errors().text());
  if (!bindAll(*st, values, keyValues)) return failed(lastError_);
  std::int64_t affected = 0;
  std::string newName;
  if (rename) {
    st->setTypedColumns(true);
    while (st->next()) {
      ++affected;
      newName = RowNameCondition({st->cell(0), st->cell(1)});
    }
    if (!connection_->errors().empty()) return failed(connection_->errors().text());
  } else {
    if (!st->execute()) return failed(connection_->errors().text());
    affected = st->affectedRows();
  }
  // The statement touched exactly the one record, or it is undone.
  if (affected == 0) return failed(gone);
  if (affected != 1)
    return failed(affected < 0 ? "The database does not say how many records of table " + tableName_ +
                                     " the change touched: it was undone. Nothing was written"
                               : "The change touched " + std::to_string(affected) + " records of table " + tableName_ +
                                     ", not one: it was undone. Nothing was written");
  st.reset();
  if (checkShown_) {
    const int key = GetFieldIndex(keyField_);
    if (key >= 0 && deleting) {
      // No record the statement shows has the key any more.
      std::int64_t left = 0;
      const std::string name = Quoted(columns_[key].name);
      if (name.empty() || !CountRows("q." + name + " = ?", {{key, row[key]}}, &left)) return failed(lastError_);
      if (left != 0)
        return failed("After the deletion from table " + tableName_ +
                      ", the record set's statement still shows a record with the key field " + keyField_ +
                      " of the one deleted" + kNotShown);
    } else if (key >= 0) {
      // The record as the table now holds it (what the database made of the values, what a
      // trigger changed) is what the statement shows, column by column.
      std::vector<Cell> now = after;
      if (!RefreshRow(now)) return failed("The record changed cannot be read back by its key" + std::string(kNotShown));
      const std::string differs = ShownAsTable(now);
      if (!differs.empty()) return failed(differs);
    } else {
      std::int64_t shownAfter = 0, allAfter = 0;
      if (!CountRows(shown, shownValues, &shownAfter) || !CountRows({}, {}, &allAfter)) return failed(lastError_);
      // A deletion takes one record that showed the values read; an edit makes one record show the
      // values written, or takes it out of the statement's records (a filter).
      const bool kept = deleting ? shownAfter < shownBefore
                                 : (shownAfter == shownBefore + 1 && allAfter == allBefore) ||
                                       (shownAfter == shownBefore && allAfter == allBefore - 1);
      if (!kept)
        return failed(deleting ? "Read back through the record set's statement, the record deleted from table " +
                                     tableName_ + " is not the one read" + kNotShown
                               : "Read back through the record set's statement, the record does not show the values "
                                 "written (a trigger changing another of its columns, or the change taking it past "
                                 "the statement's limit, also causes this: set a key field)" +
                                     std::string(kNotShown));
    }
  }
  // In SQLite a column that stands for the row's number renames the record it changes.
  bool renamed = rename;
  if (named && !deleting && IsSqlite()) {
    newName = SqliteNameAfter(rowNames_[current_], values);
    renamed = newName != rowNames_[current_];
  }
  if (!KeepChange(scope)) return false;
  if (renamed) {
    Remember(static_cast<std::size_t>(current_), false);
    rowNames_[current_] = newName;
  }
  return true;
}

bool CCDBRecordSet::FitsColumn(std::size_t column, const Cell& value) {
  const auto* date = std::get_if<qm::db::DateTime>(&value);
  // SQLite keeps the text put whatever the column's declared type.
  if (!date || date->fraction == 0 || qm::text::asciiLowered(connection_->dbmsName()).starts_with("sqlite"))
    return true;
  int digits = 9;
  for (std::uint32_t fraction = date->fraction; fraction % 10 == 0; fraction /= 10) --digits;
  if (digits <= columns_[column].digits) return true;
  return Fail("Column " + columns_[column].name + " holds " + std::to_string(columns_[column].digits) +
              " digits of a second, and the value put has " + std::to_string(digits) +
              ": the database would round it. Nothing was written");
}

bool CCDBRecordSet::Update() {
  lastError_.clear();
  Settle(false);
  if (!open_ || editMode_ == kNoEdit) return Fail("No record is being edited or added");
  std::vector<Cell> newRow;
  for (const auto& [name, entry] : fields_) newRow.push_back(EntryCell(entry));
  auto notInTable = [this](std::size_t c) {
    return Fail("The column " + columns_[c].name + " is not a column of table " + tableName_ +
                " (it is computed or the database does not say where it comes from) and cannot be written. "
                "Nothing was written");
  };
  if (editMode_ == kAdding) {
    if (table_.empty()) return Fail(ReadOnlyReason());
    std::string names, markers;
    Markers values;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (std::holds_alternative<std::monostate>(newRow[c])) continue;
      if (baseColumns_[c].empty()) return notInTable(c);
      if (!FitsColumn(c, newRow[c])) return false;
      names += (names.empty() ? "" : ", ") + baseColumns_[c];
      markers += markers.empty() ? "?" : ", ?";
      values.emplace_back(c, newRow[c]);
    }
    if (names.empty()) return Fail("The new record has no values");
    std::string insert = "INSERT INTO " + table_ + " (" + names + ") VALUES (" + markers + ")";
    // The record as the table holds it (its generated key and defaults included), so that it can be
    // edited and deleted like every other: PostgreSQL hands it back from the insert itself.
    std::string list;
    std::vector<std::size_t> read;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (baseColumns_[c].empty()) continue;
      list += (list.empty() ? "" : ", ") + baseColumns_[c];
      read.push_back(c);
    }
    // A view cannot hand the record back (its rules decide where it goes): it is read back by its key.
    const bool returning = IsPostgres() && !noReturning_ && !list.empty();
    if (returning) insert += " RETURNING " + list + ", tableoid, ctid";
    // Where the driver's names of the table's columns may be aliases, the record added is read back
    // through the record set's statement, and taken out again unless it shows the values put (or
    // is not among the statement's records at all).
    ChangeScope scope;
    if (checkShown_ && !BeginChange(true, &scope)) return false;
    auto failed = [&](const std::string& text) { return UndoChange(scope, text); };
    std::string shown;
    Markers shownValues;
    std::int64_t shownBefore = 0, allBefore = 0;
    if (checkShown_ && keyField_.empty()) {
      if (!ShownCondition(newRow, true, &shown, &shownValues) || !CountRows(shown, shownValues, &shownBefore) ||
          !CountRows({}, {}, &allBefore))
        return failed(lastError_);
    }
    std::unique_ptr<qm::db::Statement> st = connection_->prepare(insert);
    if (!st) return failed(connection_->errors().text());
    int index = 0;
    if (!BindMarkers(*st, values, &index)) return failed(lastError_);
    bool readBack = false;
    std::string newName;
    if (returning) {
      st->setTypedColumns(true);
      if (!st->next())
        return failed(connection_->errors().empty() ? "The database added no record" : connection_->errors().text());
      for (std::size_t i = 0; i < read.size(); ++i) newRow[read[i]] = st->takeCell(static_cast<int>(i));
      const int at = static_cast<int>(read.size());
      newName = RowNameCondition({st->cell(at), st->cell(at + 1)});
      st->reset();
      readBack = true;
    } else {
      if (!st->execute()) return failed(connection_->errors().text());
      // A view's rules may add the record through another statement, which the count does not show.
      if (st->affectedRows() != 1 && !(IsPostgres() && noReturning_)) return failed("The database added no record");
      if (IsSqlite() && !RowIdentity().empty()) {
        std::unique_ptr<qm::db::Statement> last = connection_->prepare("SELECT last_insert_rowid()");
        if (last) {
          last->setTypedColumns(true);
          if (last->next()) newName = RowNameCondition({last->cell(0), last->cell(0), last->cell(0)});
          last->reset();
        }
      }
      readBack = ReadAddedRow(newRow);
    }
    st.reset();
    if (checkShown_ && !keyField_.empty()) {
      if (!readBack) return failed("The record added cannot be read back by its key" + std::string(kNotShown));
      const std::string differs = ShownAsTable(newRow);
      if (!differs.empty()) return failed(differs);
    } else if (checkShown_) {
      std::int64_t shownAfter = 0, allAfter = 0;
      if (!CountRows(shown, shownValues, &shownAfter) || !CountRows({}, {}, &allAfter)) return failed(lastError_);
      if (!(shownAfter == shownBefore + 1 && allAfter == allBefore + 1) &&
          !(shownAfter == shownBefore && allAfter == allBefore))
        return failed("Read back through the record set's statement, the record added does not show the values put" +
                      std::string(kNotShown));
    }
    if (!KeepChange(scope)) return false;
    rows_.push_back(std::move(newRow));
    deleted_.push_back(false);
    unread_.push_back(!readBack);
    rowNames_.push_back(readBack ? newName : std::string());
    Remember(rows_.size() - 1, true);
    if (eof_ && bof_) {
      current_ = static_cast<int>(rows_.size()) - 1;
      eof_ = bof_ = false;
      Seen();
    }
  } else {
    // Only the fields set since the record was read are written: an entry that cannot hold its
    // column's value exactly must not write back what it made of it.
    std::vector<Cell>& old = rows_[current_];
    std::string set;
    Markers values;
    std::vector<std::size_t> changed;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      FieldEntry asRead;
      asRead.kind = fields_[c].second.kind;
      FillEntry(&asRead, old[c]);
      if (SameEntry(asRead, fields_[c].second)) continue;
      if (baseColumns_[c].empty()) return notInTable(c);
      if (!FitsColumn(c, newRow[c])) return false;
      set += (set.empty() ? "" : ", ") + baseColumns_[c] + " = ?";
      values.emplace_back(c, newRow[c]);
      changed.push_back(c);
    }
    if (!set.empty()) {
      if (!ChangeOneRow("UPDATE " + table_ + " SET " + set, values, old)) return false;
      Remember(static_cast<std::size_t>(current_), false);
      for (std::size_t c : changed) old[c] = newRow[c];
      RefreshRow(old, rowNames_[current_]);
    }
  }
  editMode_ = kNoEdit;
  LoadCurrent();
  return true;
}

bool CCDBRecordSet::Delete(bool* alreadyDeleted) {
  lastError_.clear();
  Settle();
  if (alreadyDeleted) *alreadyDeleted = false;
  if (!CanUpdate()) {
    const std::string reason = ReadOnlyReason();
    return Fail(reason.empty() ? "The record set was opened to add records only" : reason);
  }
  if (editMode_ == kAdding) return Fail(kAddingPending);
  if (bof_ || eof_) return Fail("There is no current record to delete");
  if (IsDeleted()) {
    if (alreadyDeleted) *alreadyDeleted = true;
    return false;
  }
  if (unread_[current_]) return Fail(kUnread);
  if (stale_) return Fail(kStale);
  if (!ChangeOneRow("DELETE FROM " + table_, {}, rows_[current_])) return false;
  Remember(static_cast<std::size_t>(current_), false);
  deleted_[current_] = true;
  editMode_ = kNoEdit;
  return true;
}

void CCDBRecordSet::Remember(std::size_t index, bool added) {
  if (!connection_ || !connection_->inTransaction()) return;
  Settle(false);
  const std::uint64_t serial = connection_->transactionSerial();
  if (!undo_.empty() && undoSerial_ != serial) undo_.clear();
  undoSerial_ = serial;
  for (const Undo& undo : undo_)
    if (undo.index == index) return;
  // A record added was not there before.
  undo_.push_back({index, rows_[index], added || deleted_[index], unread_[index],
                   index < rowNames_.size() ? rowNames_[index] : std::string()});
}

void CCDBRecordSet::Settle(bool reload) {
  if (undo_.empty() || !connection_) return;
  using Outcome = qm::db::Connection::TransactionOutcome;
  const Outcome outcome = connection_->transactionOutcome(undoSerial_);
  if (outcome == Outcome::Open) return;
  if (outcome == Outcome::RolledBack) {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) {
      if (undo->index >= rows_.size()) continue;
      rows_[undo->index] = std::move(undo->row);
      deleted_[undo->index] = undo->deleted;
      unread_[undo->index] = undo->unread;
      if (undo->index < rowNames_.size()) rowNames_[undo->index] = std::move(undo->rowName);
    }
    if (reload && editMode_ == kNoEdit) LoadCurrent();
  }
  if (outcome == Outcome::Unknown) stale_ = true;
  undo_.clear();
}

bool CCDBRecordSet::KeyFieldValues(const std::string& keyField, const std::string& separator, std::string* out) {
  out->clear();
  if (!open_) return false;
  const LONG kept = std::max<LONG>(CurrentIndex(), 0);
  const int key = GetFieldIndex(keyField);
  bool complete = true;
  for (int i = NextLive(0, 1); i < static_cast<int>(rows_.size()); i = NextLive(i + 1, 1)) {
    if (cancel_ && cancel_()) {
      complete = false;
      break;
    }
    if (key >= 0) {
      FieldEntry entry = fields_[key].second;
      FillEntry(&entry, rows_[i][key]);
      *out += EntryText(entry);
    }
    *out += separator;
  }
  seen_ = std::max<LONG>(seen_, static_cast<LONG>(rows_.size()));
  if (!SetAbsolutePosition(kept + 1)) MoveFirst();
  return complete;
}

bool CCDBRecordSet::FindRecord(const std::string& keyField, const std::string& key, bool* cancelled) {
  if (cancelled) *cancelled = false;
  if (!open_ || key.empty()) return false;
  const int column = GetFieldIndex(keyField);
  if (!MoveFirst()) return false;
  while (!eof_) {
    if (cancel_ && cancel_()) {
      if (cancelled) *cancelled = true;
      return false;
    }
    if (column >= 0 && qm::text::equalsNoCase(EntryText(fields_[column].second), key)) return true;
    MoveNext();
  }
  return false;
}

}  // namespace qm::objdb::engine
