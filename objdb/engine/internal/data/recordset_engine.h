// The record set engine: one query's result held in a client-side row cache, so that moves, the
// beginning and end flags, counts, bookmarks and the current index behave the same on every driver.
// Its columns are discovered at open: one typed entry per column, bound by lower-case name, holds
// the current record (SQL NULL reads as Null); a column is found by its exact name, or without
// regard to case when that names one column only. Parameters meet the statement's "?" markers in the
// order they are given. Edits, additions and deletions run as parameterised statements on the one
// table the driver names as the origin of the columns (never guessed from the statement's text; a
// record set whose columns come from no table or from several is read-only), with the driver's
// quoted names of the table's columns. The statement's text only ever makes a set read-only: one
// whose records are not records of one table instance (DISTINCT, GROUP BY, aggregates, windows,
// UNION and its kin, one table read twice, by its text or by the database's plan; a SQLite view,
// whose own triggers the driver's base table would go around) takes no changes. A record is found by
// the key field, or without one by the database's own name of it read with it (PostgreSQL's tableoid
// and ctid, SQLite's rowid) and only while it holds every value read; a record without such a name
// is not written. With a key, a record changed by another writer since it was read is not written. An edit writes
// only the fields that were set, and every change touches exactly one table record, checked by the
// statement's count inside its transaction, or none. Where the driver names a column's alias as its
// base column, each change is read back through the record set's own statement before it is
// committed, and undone unless the record set shows it as written. Changes made inside the caller's
// transaction are taken back from the cached records when the caller rolls it back.
#pragma once

#include "platform/com/variant/variant.h"
#include "platform/db/db.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qm::objdb::engine {

// The kinds of a field or parameter entry, numbered as the record sets number them.
enum class EntryKind : int { Null = 0, Bool, Byte, Short, Long, Single, Double, Date, String, Binary };

struct FieldEntry {
  EntryKind kind = EntryKind::Null;
  bool isNull = true;  // SQL NULL: reads as Null, text empty
  LONG integer = 0;    // bool, byte, short, long
  double real = 0;     // single, double
  qm::db::DateTime date;
  std::string text;
  qm::db::Bytes bytes;
};

// The entry kind a column of this SQL type gets.
EntryKind EntryKindOfSqlType(int sqlType);
// The SQL type is a date, a time of day or a timestamp.
bool IsDateSqlType(int sqlType);
// The entry filled from a cell of its column, as the entry's kind holds it (a date the database did
// not give as a date is kept as its text).
void FillEntry(FieldEntry* entry, const qm::db::Cell& cell);
// The entries hold the same value (reals compared by their bits, so that a NaN read stays the same).
bool SameEntry(const FieldEntry& a, const FieldEntry& b);
// "True"/"False", "0x%02hX", "%d", "%e", the fixed date form, the string; empty for null and binary.
std::string EntryText(const FieldEntry& entry);
// VT_NULL for SQL NULL or a null entry; VT_ARRAY|VT_UI1 for binary.
void EntryToVariant(const FieldEntry& entry, VARIANT* out);
// The entry keeps its kind; VT_NULL and VT_EMPTY change nothing; the conversion's error otherwise.
[[nodiscard]] HRESULT VariantToEntry(const VARIANT& value, FieldEntry* entry);
// The value a parameter entry binds.
qm::db::Cell EntryCell(const FieldEntry& entry);

class CCDBRecordSet {
 public:
  // Cursor kinds of the open.
  static constexpr int kDynaset = 0;
  static constexpr int kSnapshot = 1;
  static constexpr int kForwardOnly = 2;
  // Option bits of the open.
  static constexpr DWORD kReadOnly = 0x0004;
  static constexpr DWORD kAppendOnly = 0x0008;
  static constexpr DWORD kUseBookmarks = 0x0100;
  static constexpr DWORD kExecuteDirect = 0x2000;
  // Edit modes.
  static constexpr int kNoEdit = 0;
  static constexpr int kEditing = 1;
  static constexpr int kAdding = 2;

  using Parameters = std::vector<std::pair<std::string, FieldEntry>>;
  // Asked between records of a long scan; true stops it.
  using CancelHook = std::function<bool()>;

  CCDBRecordSet() = default;
  CCDBRecordSet(const CCDBRecordSet&) = delete;
  CCDBRecordSet& operator=(const CCDBRecordSet&) = delete;

  // Binds to a connection (null unbinds). An open record set is closed first. A shared connection
  // stays alive while the set is bound to it, so that a database closed or freed under an open set
  // leaves the set with a closed connection rather than a dangling one; a plain pointer is not
  // owned and must outlive the binding.
  void Bind(std::shared_ptr<qm::db::Connection> connection);
  void Bind(qm::db::Connection* connection);
  qm::db::Connection* Connection() const { return connection_.get(); }
  void SetFilter(std::string filter) { filter_ = std::move(filter); }
  void SetSort(std::string sort) { sort_ = std::move(sort); }
  void SetKeyField(std::string keyField) { keyField_ = std::move(keyField); }
  void SetCancelHook(CancelHook hook) { cancel_ = std::move(hook); }

  // Runs the query (a bare table name reads the whole table) and moves to the first record. False
  // without an open connection or when the statement fails (LastError() says why).
  bool Open(int openType, const std::string& sql, DWORD options, Parameters parameters);
  // Runs the same statement again with these parameter values and the current filter and sort. A
  // failure closes the record set (LastError() says why).
  bool Requery(Parameters parameters);
  void Close();

  bool IsOpen() const { return open_; }
  bool IsBOF() const { return bof_; }
  bool IsEOF() const { return eof_; }
  bool IsDeleted() const;
  int EditMode() const { return editMode_; }
  DWORD Options() const { return options_; }
  int OpenType() const { return openType_; }
  const std::string& Sql() const { return sql_; }
  const std::string& Filter() const { return filter_; }
  const std::string& Sort() const { return sort_; }
  const std::string& LastError() const { return lastError_; }
  bool CanUpdate() const;
  bool CanAppend() const;
  // Why the open record set takes no changes (options, a read-only database, or no one table the
  // driver names for its columns); empty when it takes them.
  std::string ReadOnlyReason() const;
  bool CanBookmark() const { return open_ && openType_ != kForwardOnly; }
  bool CanRestart() const { return !(options_ & kExecuteDirect); }
  // Records the cursor has reached so far (all of them once it has been at the last).
  LONG RecordCount() const { return seen_; }
  // Index of the current record from 0; -1 when there is none.
  LONG CurrentIndex() const;
  int LockingMode() const { return lockingMode_; }
  void SetLockingMode(int mode) { lockingMode_ = mode; }

  // Moves; false (nothing moved) when closed or when the move starts beyond the end it goes to.
  bool MoveNext();
  bool MovePrev();
  bool MoveFirst();
  bool MoveLast();
  bool Move(LONG rows);
  // Moves to record n (from 1); false when there is no such record.
  bool SetAbsolutePosition(LONG n);
  // The current record's bookmark (its place in the cache, from 1), and back.
  LONG Bookmark() const;
  bool SetBookmark(LONG bookmark);

  bool AddNew();
  bool Edit();
  // Stores the added or edited record; false with LastError() when the statement fails.
  bool Update();
  // Deletes the current record; false when it fails or there is none. `alreadyDeleted` tells why.
  bool Delete(bool* alreadyDeleted = nullptr);

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const qm::db::ColumnInfo* Column(int index) const;
  // Index of the column of exactly this name, else of the one column of this name without regard to
  // case; -1 when closed, when there is none, or when several differ from it only in case.
  int GetFieldIndex(const std::string& name) const;
  // The bound entry of the column GetFieldIndex finds; null when none.
  FieldEntry* Field(const std::string& name);
  FieldEntry* FieldAt(int index);
  // The lower-case names of the columns, in column order.
  std::vector<std::string> FieldNames() const;
  const Parameters& ParameterValues() const { return params_; }

  // The key field's text in every record, each followed by the separator; the current record is
  // kept. False when the scan was cancelled (the text holds what was read).
  bool KeyFieldValues(const std::string& keyField, const std::string& separator, std::string* out);
  // Moves to the first record whose key field's text equals `key` (case-insensitive).
  bool FindRecord(const std::string& keyField, const std::string& key, bool* cancelled = nullptr);

 private:
  bool Run();
  void LoadCurrent();
  void Seen();
  int NextLive(int from, int step) const;
  std::string Statement() const;
  // Values for a statement's "?" markers, each with the record set's column it belongs to, so that it
  // is bound as that column's SQL type.
  using Markers = std::vector<std::pair<std::size_t, qm::db::Cell>>;
  // Binds the markers from *index + 1 on; false with LastError() when the driver refuses one.
  bool BindMarkers(qm::db::Statement& st, const Markers& markers, int* index);
  // The value put fits the column: a time or timestamp column holds its fraction of a second
  // (false, with LastError(), when it would be rounded).
  bool FitsColumn(std::size_t column, const qm::db::Cell& value);
  bool KeyCondition(const std::vector<qm::db::Cell>& row, std::string* where, Markers* values, bool* everyColumn);
  // Runs `head` ("UPDATE t SET ..." with `values` for its markers, or "DELETE FROM t" with none) on
  // the one table record that `row` was read from; false, with nothing written, when that record is
  // gone or cannot be told apart from another, or when the record set does not show the change.
  bool ChangeOneRow(const std::string& head, const Markers& values, const std::vector<qm::db::Cell>& row);
  // What undoes a change that fails its check: the change's own transaction or, inside the
  // caller's, a savepoint.
  struct ChangeScope {
    bool own = false;
    bool savepoint = false;
  };
  // Opens the change's own transaction where none is open; with `undoable`, a savepoint inside the
  // caller's. False, with LastError(), when neither can be had.
  bool BeginChange(bool undoable, ChangeScope* scope);
  // Undoes the change and gives false with the text as LastError().
  bool UndoChange(const ChangeScope& scope, const std::string& text);
  bool KeepChange(const ChangeScope& scope);
  // The record set's own statement as a subquery, "SELECT <what> FROM (<statement>) q", restricted
  // by `where` on its columns; its parameters and then `values` bound. Null, with LastError(), when
  // it cannot be made.
  std::unique_ptr<qm::db::Statement> SelectRows(const std::string& what, const std::string& where,
                                                const Markers& values);
  bool CountRows(const std::string& where, const Markers& values, std::int64_t* count);
  // The condition that the record set's columns from the table (with `putOnly`, those not null;
  // with `only`, those it names) show the values of `row`. False, with LastError(), when a column's name cannot
  // be written.
  bool ShownCondition(const std::vector<qm::db::Cell>& row, bool putOnly, std::string* where, Markers* values,
                      const Markers* only = nullptr);
  // Every record the record set's statement shows under the key of `tableRow` (the record as the
  // table holds it) shows in each column what the table holds in the column the driver names; empty
  // when so (or when it shows none), else what differs.
  std::string ShownAsTable(const std::vector<qm::db::Cell>& tableRow);
  // A statement, bound and ready to run, that reads the table's columns of the record set from the
  // records the condition names (locking them while the transaction lasts, where the database can);
  // `read` gets the record set's column of each. Null, with LastError(), when it cannot be made.
  std::unique_ptr<qm::db::Statement> ReadTableRow(const std::string& where, const Markers& values, bool lock,
                                                  std::vector<std::size_t>* read);
  // Reads the record again by its key after a change (without a key field, by `rowName`, the
  // condition naming it); false when that finds no one record.
  bool RefreshRow(std::vector<qm::db::Cell>& row, const std::string& rowName = {});
  // Reads a record just added, by the name the database gave it or by its key; false when neither
  // finds it.
  bool ReadAddedRow(std::vector<qm::db::Cell>& row);
  // What names one record of the table on this connection's database, unique in the whole table
  // read ("(tableoid, ctid)" on PostgreSQL, where a ctid is unique only within a partition; on
  // SQLite whichever of rowid, _rowid_ and oid is not a column of the table); empty when there is
  // none. Found once per table.
  std::string RowIdentity();
  // SQLite: the name of the record `name` named before `written` was put to it. A column that stands
  // for the row's number (an INTEGER PRIMARY KEY) renames the record it changes; empty where the new
  // name cannot be found.
  std::string SqliteNameAfter(const std::string& name, const Markers& written);
  // The table to write and each column's name in it, from the origins the driver gives.
  void FindTable();
  // The statement with the database's own names of a record added after its columns, where it is a
  // plain SELECT of a database that has them; `count` gets how many were added (0: the statement
  // as it is).
  std::string WithRowNames(const std::string& statement, std::size_t* count) const;
  // Turns the names read with each record into the condition that names that record of table_; a
  // record without one gets an empty condition.
  void KeepRowNames(std::vector<std::vector<qm::db::Cell>> names);
  // The condition naming a record from the cells the database gave for it; empty when they name
  // none (a view's or a subquery's record, a name that is a user's column).
  std::string RowNameCondition(const std::vector<qm::db::Cell>& names);
  // Why a set over `table` takes no changes as the database plans its statement: the table (or one
  // of its partitions or children) read more than once, or a plan the database would not give;
  // empty when none. Also learns whether the table can hand back a record added (noReturning_).
  std::string ReadMoreThanOnce(const std::string& table);
  // Why the connection may not change `table` (a read-only session or file, a role without UPDATE
  // on it), as the database tells without a change or a lock; empty when it may.
  std::string WriteRefused(const std::string& table);
  // The first SQLite view the statement names; empty when it names none.
  std::string SqliteViewNamed();
  // Runs `probe` (a statement that may fail) so that its failure does not end the caller's
  // transaction: inside one, within a savepoint of its own.
  bool Probe(const std::function<bool()>& probe);
  bool IsPostgres() const;
  bool IsSqlite() const;
  // The names, joined by ", ", of the SQLite databases on the connection that hold a table or view
  // of this name.
  std::string SqliteDatabasesHolding(const std::string& table);
  // The identifier quoted with the database's quote character; empty when it cannot be written.
  std::string Quoted(const std::string& name) const;
  bool Fail(const std::string& text);

  std::shared_ptr<qm::db::Connection> connection_;
  bool open_ = false;
  int openType_ = kDynaset;
  DWORD options_ = 0;
  std::string sql_, filter_, sort_, keyField_;
  std::string table_;                     // quoted, with its schema; empty when there is no one table to write
  std::string tableName_;                 // as the driver names it, for messages
  std::vector<std::string> baseColumns_;  // by column: its quoted name in table_, empty when none
  std::string readOnlyReason_;
  // The driver gives an alias, not the table column it reads, as a column's base column: changes are
  // checked through the record set's statement.
  bool checkShown_ = false;
  std::string identity_;  // see RowIdentity()
  bool identityKnown_ = false;
  // By record: the condition naming the table record it was read from, for changes without a key
  // field; empty when the database gave no name for it.
  std::vector<std::string> rowNames_;
  // A PostgreSQL view or other relation that cannot hand back the record an INSERT added.
  bool noReturning_ = false;
  Parameters params_;
  std::vector<qm::db::ColumnInfo> columns_;
  std::vector<std::pair<std::string, FieldEntry>> fields_;  // by column; lower-case names
  std::vector<std::vector<qm::db::Cell>> rows_;
  std::vector<bool> deleted_;
  std::vector<bool> unread_;  // added records the table could not be asked for
  int current_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  LONG seen_ = 0;
  int editMode_ = kNoEdit;
  int lockingMode_ = 1;
  std::string lastError_;
  CancelHook cancel_;

  // Records as they were before changes made inside the caller's transaction, so that they show
  // what the table holds again when the caller rolls it back.
  struct Undo {
    std::size_t index;
    std::vector<qm::db::Cell> row;
    bool deleted;
    bool unread;
    std::string rowName;
  };
  std::vector<Undo> undo_;
  std::uint64_t undoSerial_ = 0;  // the caller's transaction they were made in
  // A transaction ended whose outcome the record set cannot learn: it may show changes undone.
  bool stale_ = false;
  // Keeps record `index` as it is, before a change inside the caller's transaction.
  void Remember(std::size_t index, bool added);
  // Applies the outcome of the caller's transaction, once it has ended, to the records changed in
  // it; `reload` loads the current record again when it is not being edited.
  void Settle(bool reload = true);
};

}  // namespace qm::objdb::engine
