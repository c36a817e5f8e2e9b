// The database layer: connections, prepared statements with bound parameters, transactions and the
// provider's error list. It knows no schema and no product tables; the backend (SQLite built in,
// others registered at start) is chosen by the "Provider" key of the connection string.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::db {

// One error as the provider reported it. number is the provider's native code, sqlState the
// five-character SQLSTATE (ODBC style), source names the provider ("SQLite", the ODBC driver ...).
struct DbError {
  long number = 0;
  std::string description;
  std::string source;
  std::string sqlState;
};

// The errors of the last failed call on a connection, in the order the provider gave them.
class ErrorList {
 public:
  void clear() { errors_.clear(); }
  void add(DbError error) { errors_.push_back(std::move(error)); }
  bool empty() const { return errors_.empty(); }
  std::size_t size() const { return errors_.size(); }
  const DbError& operator[](std::size_t i) const { return errors_[i]; }
  const std::vector<DbError>& items() const { return errors_; }
  auto begin() const { return errors_.begin(); }
  auto end() const { return errors_.end(); }
  // "[source] description" of each entry, joined by "; ".
  std::string text() const;

 private:
  std::vector<DbError> errors_;
};

// True when the error says the database or the connection is unavailable for now (lost link,
// time-out, busy or locked, read-only, disk full, I/O) rather than that the statement is wrong.
bool isTransient(const DbError& error);
bool isTransient(const ErrorList& errors);

// A parameter or column value. Text is UTF-8.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

// The SQL type codes of ODBC that column descriptions carry, for callers that cannot include the
// driver manager's headers beside their own Windows-style types.
namespace sql_type {
inline constexpr int Char = 1;
inline constexpr int Numeric = 2;
inline constexpr int Decimal = 3;
inline constexpr int Integer = 4;
inline constexpr int SmallInt = 5;
inline constexpr int Float = 6;
inline constexpr int Real = 7;
inline constexpr int Double = 8;
inline constexpr int Date = 9;  // ODBC 2; ODBC 3 codes below
inline constexpr int Time = 10;
inline constexpr int Timestamp = 11;
inline constexpr int VarChar = 12;
inline constexpr int TypeDate = 91;
inline constexpr int TypeTime = 92;
inline constexpr int TypeTimestamp = 93;
inline constexpr int LongVarChar = -1;
inline constexpr int Binary = -2;
inline constexpr int VarBinary = -3;
inline constexpr int LongVarBinary = -4;
inline constexpr int BigInt = -5;
inline constexpr int TinyInt = -6;
inline constexpr int Bit = -7;
inline constexpr int WChar = -8;
inline constexpr int WVarChar = -9;
inline constexpr int WLongVarChar = -10;
}  // namespace sql_type

// A column's description as the provider gives it: name, SQL type (the ODBC SQL_* code, ODBC 3
// codes for dates and times; 0 when the backend does not say), size, decimal digits and nullability.
// With typed columns on, also where the column's values come from as the provider tells it: the
// schema, table and column of the table (empty when the value is computed, comes from a union, or
// the provider does not say).
struct ColumnInfo {
  std::string name;
  int sqlType = 0;
  std::uint64_t size = 0;
  int digits = 0;
  bool nullable = true;
  std::string baseSchema;
  std::string baseTable;
  std::string baseColumn;
};

// A date and time as a database holds it; fraction in nanoseconds. A time of day alone (a TIME
// column's value) has year, month and day 0.
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t fraction = 0;
  bool operator==(const DateTime&) const = default;
};
// "yyyy-mm-dd hh:mm:ss[.fraction]", the text ODBC converts a timestamp to (the fraction's trailing
// zeros dropped, no point when it is 0).
std::string dateTimeText(const DateTime& value);
using Bytes = std::vector<std::uint8_t>;

// A value with dates and binary data kept apart from text, for callers that read and bind by the
// columns' SQL types (typed fetching, see Statement::setTypedColumns).
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, DateTime, Bytes>;

// A prepared statement. Parameters are numbered from 1. A statement belongs to the connection that
// prepared it and must not outlive it; it reports failures into that connection's errors().
class Statement {
 public:
  virtual ~Statement() = default;
  virtual int parameterCount() const = 0;
  virtual bool bindNull(int index) = 0;
  virtual bool bindInt64(int index, std::int64_t value) = 0;
  virtual bool bindDouble(int index, double value) = 0;
  virtual bool bindText(int index, std::string_view value) = 0;
  // Binds text without copying it: the caller keeps it unchanged until the statement has run
  // (execute() returned, or next() returned false), and binds the parameter again before the
  // statement runs another time. Backends that must copy anyway may do so.
  virtual bool bindTextRef(int index, std::string_view value) { return bindText(index, value); }
  bool bind(int index, const Value& value);
  // Dates and binary data; backends without them answer false.
  virtual bool bindDateTime(int, const DateTime&) { return false; }
  virtual bool bindBytes(int, std::span<const std::uint8_t>) { return false; }
  bool bind(int index, const Cell& value);
  // A date, a time of day or a timestamp bound as the column's own SQL type (a sql_type date or time
  // code), in that type's text form: "yyyy-mm-dd", "hh:mm:ss[.fraction]" or both, so that a database
  // that keeps dates as text keeps each in its column's form. Other types bind as bindDateTime does.
  virtual bool bindTemporal(int index, const DateTime& value, int sqlType) { return bindDateTime(index, value); }
  // Runs a statement that returns no rows, then makes it ready to run again (bindings stay).
  virtual bool execute() = 0;
  // The rows the last execute() inserted, changed or deleted; -1 when the backend cannot tell.
  virtual std::int64_t affectedRows() const { return -1; }
  // Steps a query: true with a row current, false at the end or on failure (errors() says which).
  virtual bool next() = 0;
  virtual int columnCount() const = 0;
  virtual std::string columnName(int column) const = 0;  // from 0
  virtual Value column(int column) const = 0;
  // The column's description; false when the column does not exist. The base gives the name alone.
  virtual bool columnInfo(int column, ColumnInfo& out) const;
  // With typed columns on, rows read dates as DateTime and binary columns as Bytes (cell()); false
  // when the backend cannot. Set before the first next().
  virtual bool setTypedColumns(bool) { return false; }
  // The column's value of the current row; as column() unless typed columns are on.
  virtual Cell cell(int column) const;
  // The same, handed over: a long text or binary value moves rather than being copied. The
  // column reads as empty afterwards until the next row.
  virtual Cell takeCell(int column) { return cell(column); }
  // Ends a query early and clears the bindings.
  virtual void reset() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool isOpen() const = 0;
  virtual void close() = 0;
  // Seconds a statement may run (or wait for a lock) before it fails with a time-out; 0 = none.
  virtual void setCommandTimeout(int seconds) = 0;
  virtual int commandTimeout() const = 0;
  // A flag another thread may set to end the connection's work at once: while it is set, the
  // statement running (or waiting for a lock) and every later one fail as interrupted (a transient
  // error) instead of running on to the time-out. Backends that cannot stop a statement from outside
  // ignore it.
  virtual void setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag) {}
  // Runs one statement that returns no rows.
  virtual bool execute(std::string_view sql) = 0;
  bool execute(std::string_view sql, std::span<const Value> params);
  // Runs a query and appends its rows; column names go to names when given.
  bool query(std::string_view sql, std::span<const Value> params, std::vector<Row>& rows,
             std::vector<std::string>* names = nullptr);
  // nullptr on failure.
  virtual std::unique_ptr<Statement> prepare(std::string_view sql) = 0;
  virtual bool begin() = 0;
  virtual bool commit() = 0;
  virtual bool rollback() = 0;
  virtual bool inTransaction() const = 0;
  // Transactions begun through begin() are numbered from 1, so that one who made changes inside one
  // can learn later whether they stand. Unknown once a later transaction has ended too.
  enum class TransactionOutcome { Open, Committed, RolledBack, Unknown };
  std::uint64_t transactionSerial() const { return serial_; }
  TransactionOutcome transactionOutcome(std::uint64_t serial) const {
    if (serial == 0) return TransactionOutcome::Unknown;
    if (serial == ended_) return endedCommitted_ ? TransactionOutcome::Committed : TransactionOutcome::RolledBack;
    if (serial == serial_ && inTransaction()) return TransactionOutcome::Open;
    return TransactionOutcome::Unknown;
  }
  // The errors of the last call that failed; cleared by every call that starts work.
  virtual const ErrorList& errors() const = 0;
  // The backend's name, as the Provider key names it ("SQLite", "ODBC" ...).
  virtual std::string_view provider() const = 0;
  // The database product the connection reaches ("SQLite", "PostgreSQL", "Microsoft SQL Server" ...).
  virtual std::string dbmsName() const { return std::string(provider()); }
  // The data source takes no changes (ODBC's SQL_DATA_SOURCE_READ_ONLY, or opened read-only).
  virtual bool isReadOnly() const { return false; }
  // The connection can run transactions (ODBC's SQL_TXN_CAPABLE is not SQL_TC_NONE).
  virtual bool supportsTransactions() const { return true; }
  // The character that quotes an identifier in SQL (ODBC's SQL_IDENTIFIER_QUOTE_CHAR); empty when
  // the database has none.
  virtual std::string identifierQuote() const { return "\""; }

 protected:
  // Backends call these as a transaction of begin() starts and ends.
  void transactionBegun() { ++serial_; }
  void transactionEnded(bool committed) {
    ended_ = serial_;
    endedCommitted_ = committed;
  }

 private:
  std::uint64_t serial_ = 0;
  std::uint64_t ended_ = 0;
  bool endedCommitted_ = false;
};

// Connection strings are "key=value" pairs joined by ";"; keys compare without regard to case;
// a value may be wrapped in {braces} to hold ";" characters ("}}" inside braces is one "}").
class ConnectionString {
 public:
  explicit ConnectionString(std::string_view text);
  // Empty when missing.
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// A backend makes connections for one provider. It fills errors and returns nullptr on failure.
using BackendFactory = std::function<std::unique_ptr<Connection>(const ConnectionString&, ErrorList& errors)>;

// Adds or replaces the backend for a provider name (compared without regard to case).
void registerBackend(std::string_view provider, BackendFactory factory);

// Opens a connection for the connection string's Provider (the SQLite backend is always there:
// "Provider=SQLite;Data Source=/path/file.db[;Mode=ReadWrite|ReadWriteCreate|ReadOnly]
// [;Page Size=512..65536][;Journal Mode=WAL|DELETE|TRUNCATE|PERSIST][;Synchronous=OFF|NORMAL|FULL]
// [;Background Checkpoint=PAGES]"; the page size takes only on a file not yet written; WAL, once set, is
// kept in the file for every later connection; Background Checkpoint copies a writing WAL connection's
// log into the file on a thread of its own, see sqlite_backend.h).
// Returns nullptr with errors filled when the provider is unknown or the open fails.
std::unique_ptr<Connection> openConnection(std::string_view connectionString, ErrorList& errors);

}  // namespace qm::db
