// ODBC connections and statements over unixODBC. Text travels as UTF-16 (SQL_C_WCHAR) so the
// drivers' Unicode paths carry it unchanged; statements themselves are plain ASCII SQL. The command
// time-out is the statement's query time-out; transactions switch auto-commit off for their span.
// Errors carry the driver's SQLSTATE, native code and message; a failed connect adds the connection
// string with its passwords masked.
#include "platform/db/odbc_backend.h"

#include "platform/base/ascii.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/utf8.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>

namespace qm::db {

namespace {

// Drivers set the process locale while they open and close a session (psqlODBC does), and setlocale
// is not safe from two threads at once: sessions open and close one at a time.
qm::Mutex& driverSessionMutex() {
  // Built on first use, so code that runs during static initialisation can take it too. openOdbc
  // and OdbcConnection::close share this one lock.
  static qm::Mutex mutex;
  return mutex;
}

}  // namespace

namespace {

using qm::text::equalsNoCase;

enum class TransactionEnd { None, Commit, Rollback };

// Whether a statement ends the open transaction: COMMIT, END, ROLLBACK or ABORT (a ROLLBACK TO a
// savepoint and a COMMIT PREPARED do not).
TransactionEnd transactionEndOf(std::string_view sql) {
  // At most four words are collected, enough for "ROLLBACK WORK TO SAVEPOINT a", where "to" is the
  // third. Words past the fourth are not looked at.
  std::vector<std::string> words;
  std::string word;
  for (char c : sql) {
    if (qm::text::isAsciiAlpha(c) || c == '_') {
      word += qm::text::asciiLower(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
      if (words.size() == 4) break;
    }
    // The scan stops at the first semicolon or other punctuation. "COMMIT PREPARED 'x'" yields
    // commit and prepared and stops at the quote, while a text that starts with "--" or "(" yields
    // no word and counts as None.
    if (c == ';' || (!qm::text::isAsciiAlnum(c) && c != '_' && !qm::text::isAsciiSpace(c))) break;
  }
  // A statement that runs to the end of the text, such as a bare "COMMIT", leaves its last word
  // here, since nothing followed it to push it.
  if (!word.empty() && words.size() < 4) words.push_back(std::move(word));
  if (words.empty()) return TransactionEnd::None;
  // The search starts after the first word, so words must not be empty here; the return above sees
  // to that.
  auto has = [&](const char* w) { return std::find(words.begin() + 1, words.end(), w) != words.end(); };
  if ((words[0] == "commit" || words[0] == "end") && !has("prepared")) return TransactionEnd::Commit;
  if ((words[0] == "rollback" || words[0] == "abort") && !has("to") && !has("prepared"))
    return TransactionEnd::Rollback;
  return TransactionEnd::None;
}

// maskPasswords and hasPassword share this test, so a key added here is both masked in messages
// and counted as a password.
bool isPasswordKey(std::string_view key) {
  return equalsNoCase(key, "PWD") || equalsNoCase(key, "Password");
}

bool succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The process's one ODBC environment; unixODBC serialises what needs it.
SQLHENV environment(ErrorList& errors) {
  // The initialiser runs once, even when several threads arrive together. A failed allocation is
  // remembered as well: later calls get the null handle again and add the error to their own list.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
    // The version must be set before a connection is allocated on the environment; the driver
    // manager refuses the allocation otherwise.
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  if (env == SQL_NULL_HENV) errors.add({0, "Unable to allocate the ODBC environment", "ODBC", "HY001"});
  return env;
}

// Must run before another ODBC call on the same handle, because that call replaces the handle's
// diagnostic records. The records are appended, so what the list already holds stays.
void collectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view source, ErrorList& errors) {
  // Records are numbered from 1. The loop ends at the first number without a record, and after 19
  // at the latest, so a driver that keeps answering cannot hold it.
  for (SQLSMALLINT record = 1; record < 20; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    // A message longer than the buffer comes back cut with SQL_SUCCESS_WITH_INFO, which counts as
    // success, so its first 1023 bytes are kept.
    SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
    if (!succeeded(rc)) break;
    std::string text(reinterpret_cast<char*>(message));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    errors.add({native, std::move(text), std::string(source), reinterpret_cast<char*>(state)});
  }
}

class OdbcConnection;

// Drivers may report the ODBC 2 codes or the ODBC 3 ones (SQL_TYPE_...), so both sets are tested.
// Times of day are included: fetchRow has to sort them out before it asks this.
bool isDateType(int type) {
  return type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE ||
         type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}

bool isBinaryType(int type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// A prepared statement and its parameter buffers. Parameters are bound by 1-based index; then
// execute() runs it for its row count, or repeated next() calls run it and read one row at a time
// into row_, from which the column getters answer by 0-based index. Its errors go into the owning
// connection's list, which the connection's other calls clear and fill as well.
class OdbcStatement final : public Statement {
 public:
  OdbcStatement(OdbcConnection& owner, SQLHSTMT handle, int parameters);
  ~OdbcStatement() override { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }

  int parameterCount() const override { return static_cast<int>(params_.size()); }
  bool bindNull(int index) override;
  bool bindInt64(int index, std::int64_t value) override;
  bool bindDouble(int index, double value) override;
  bool bindText(int index, std::string_view value) override;
  // ASCII text is bound where it lies, as the narrow characters it already is; any other text is
  // converted as bindText converts it.
  bool bindTextRef(int index, std::string_view value) override;
  bool bindDateTime(int index, const DateTime& value) override;
  bool bindTemporal(int index, const DateTime& value, int sqlType) override;
  bool bindBytes(int index, std::span<const std::uint8_t> value) override;
  bool execute() override;
  std::int64_t affectedRows() const override { return affected_; }
  bool next() override;
  int columnCount() const override;
  std::string columnName(int column) const override;
  Value column(int column) const override;
  bool columnInfo(int column, ColumnInfo& out) const override;
  // Switches fetchRow to typed cells for dates, times, binary data and decimals, and describe() to
  // asking for base table names. Set it before the first next(): that call drops the cached
  // description and builds it anew with this setting.
  bool setTypedColumns(bool on) override {
    typed_ = on;
    return true;
  }
  // Moves the cell out of the current row, which spares copying long text or bytes. Take a column
  // once per row; a later read of the same column finds a moved-from cell. An index out of range
  // gives a default Cell.
  Cell takeCell(int column) override {
    Cell out;
    if (column >= 0 && static_cast<std::size_t>(column) < row_.size())
      out = std::move(row_[static_cast<std::size_t>(column)]);
    return out;
  }
  // Copies the cell, so the same column can be read again, unlike with takeCell.
  Cell cell(int column) const override {
    Cell out;
    if (column >= 0 && static_cast<std::size_t>(column) < row_.size()) out = row_[static_cast<std::size_t>(column)];
    return out;
  }
  void reset() override {
    // The cursor is closed and the driver's parameter bindings are dropped before the buffers they
    // point to are emptied. The statement stays prepared, and the next next() runs it again.
    SQLFreeStmt(handle_, SQL_CLOSE);
    SQLFreeStmt(handle_, SQL_RESET_PARAMS);
    for (Param& p : params_) p = Param{};
    fetching_ = false;
    row_.clear();
  }

 private:
  // The storage behind one bound parameter. The driver keeps the addresses of the value and of the
  // indicator and reads them when the statement runs, so neither may move or die between the bind
  // and the run.
  struct Param {
    std::int64_t integer = 0;
    double real = 0;
    std::u16string text;
    SQL_TIMESTAMP_STRUCT timestamp{};
    std::string narrow;
    Bytes bytes;
    // Either SQL_NULL_DATA or the value's length in bytes. It starts as null, so every bind of a
    // real value has to overwrite it.
    SQLLEN indicator = SQL_NULL_DATA;
  };
  Param* slot(int index);
  bool bound(int index, SQLRETURN rc);
  bool run();
  void describe() const;
  // A text field of a column's description; empty when the driver has none.
  std::string textAttribute(SQLSMALLINT column, SQLUSMALLINT field) const;
  bool fetchRow();
  bool fetchText(SQLUSMALLINT col);
  bool fetchTime(SQLUSMALLINT col);
  bool fetchBytes(SQLUSMALLINT col);
  void fail();

  // The connection must outlive the statement, which reaches it for errors, the time-out and the
  // cancellable run.
  OdbcConnection& owner_;
  SQLHSTMT handle_;
  // Sized once in the constructor and not resized after that: growing it would move the buffers
  // whose addresses the driver holds.
  std::vector<Param> params_;
  // True while a cursor is open. next() uses it to decide between running the statement and
  // fetching a further row.
  bool fetching_ = false;
  // The description is a cache filled by const getters, hence mutable. next() clears this flag
  // after a run so that the columns are read afresh.
  mutable bool described_ = false;
  mutable std::vector<ColumnInfo> columns_;
  bool typed_ = false;
  std::vector<Cell> row_;
  // -1 stands for unknown: before a run, after a failed one, and when the driver gives no count.
  std::int64_t affected_ = -1;
};

// Owns the connection handle and the error list that its statements share. Calls that run SQL go
// through Run(), which publishes the statement handle so that the watcher thread can cancel it.
// begin() switches auto-commit off, and endTransaction() is the common way back, for commit(),
// rollback() and a COMMIT or ROLLBACK sent as plain SQL.
class OdbcConnection final : public Connection {
 public:
  OdbcConnection(SQLHDBC dbc, std::string dbms, std::string quote, bool readOnly, bool transactions)
      : dbc_(dbc), dbms_(std::move(dbms)), quote_(std::move(quote)), readOnly_(readOnly), transactions_(transactions) {
    // SQLite's driver keeps text as UTF-8 and hands it out as it is for SQL_C_CHAR: reading that
    // saves the driver a conversion to UTF-16 at every SQLGetData call, and us one back.
    narrowUtf8_ = dbms_.rfind("SQLite", 0) == 0;
  }
  ~OdbcConnection() override {
    close();
    StopWatcher();
  }

  // A connection the server ended (a restart, a terminated session) is closed, though its handle
  // is still held: the driver learns of it at the first call that fails.
  bool isOpen() const override { return dbc_ != SQL_NULL_HDBC && !Dead(); }
  // Reads an attribute that the driver keeps. A driver that does not support the attribute fails
  // the call, and the connection then counts as alive.
  bool Dead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
  }
  void close() override {
    // The watcher goes first, so that no SQLCancel can still be under way while the connection is
    // taken down.
    StopWatcher();
    if (dbc_ == SQL_NULL_HDBC) return;
    // SQLDisconnect fails with SQLSTATE 25000 while a transaction is open, so the open work is
    // rolled back first.
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    {
      qm::MutexLock lock(driverSessionMutex());
      SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    // The null handle marks the connection as closed. A second close(), such as the destructor's,
    // returns early, and later calls stop at checkOpen().
    dbc_ = SQL_NULL_HDBC;
    inTransaction_ = false;
  }
  // Zero means no limit in ODBC, and negative values are taken as zero. Statements already
  // prepared follow a change too, because run() sets the time-out again before it executes.
  void setCommandTimeout(int seconds) override { timeout_ = seconds < 0 ? 0 : seconds; }
  int commandTimeout() const override { return timeout_; }
  // A driver call cannot ask the flag itself: a watcher thread asks it while a statement runs and
  // cancels the statement (SQLCancel, which the driver answers with HY008) once it is set.
  void setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag) override {
    // The old watcher reads cancel_, so it has to be gone before the pointer is replaced. A null
    // flag therefore simply ends the watching.
    StopWatcher();
    cancel_ = std::move(flag);
    if (!cancel_ || dbc_ == SQL_NULL_HDBC) return;
    {
      qm::MutexLock lock(watchMutex_);
      // StopWatcher left this set. Without clearing it the new thread would return at once.
      watchStop_ = false;
    }
    watcher_ = std::thread(&OdbcConnection::Watch, this);
  }
  // Runs one driver call on h, which the watcher may cancel. A set flag fails it before it starts.
  template <typename Call>
  bool Run(SQLHSTMT h, Call call, SQLRETURN& rc) {
    // Nothing has been sent yet at this point, and rc is left untouched, so callers must look at
    // it only when Run returns true.
    if (cancel_ && cancel_->load()) {
      errors_.add({0, "Operation cancelled", dbms_, "HY008"});
      return false;
    }
    {
      qm::MutexLock lock(watchMutex_);
      running_ = h;
    }
    // Wakes the watcher, which sleeps without polling while no statement runs.
    watchChanged_.NotifyAll();
    rc = call();
    // The watcher holds this lock during SQLCancel, so clearing running_ under it waits for a
    // cancel in progress. Once Run returns, the caller may free the handle.
    qm::MutexLock lock(watchMutex_);
    running_ = SQL_NULL_HSTMT;
    return true;
  }

  // Runs SQL directly on a statement handle of its own, which is freed before the return. The
  // outcome is the return value and the error list; rows are not kept.
  bool execute(std::string_view sql) override {
    errors_.clear();
    SQLHSTMT h = allocate();
    if (h == SQL_NULL_HSTMT) return false;
    std::string text(sql);
    SQLRETURN rc = SQL_ERROR;
    if (!Run(
            h,
            [&] {
              return SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
            },
            rc)) {
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      return false;
    }
    // SQL_NO_DATA is what an UPDATE or DELETE that matched no row returns, and it is no failure.
    bool ok = succeeded(rc) || rc == SQL_NO_DATA;
    // The diagnostics belong to the handle and are gone once it is freed, so they are collected
    // first.
    if (!ok) statementFailed(h);
    // Steps over the remaining results of a batch such as "INSERT ...; INSERT ..." before the
    // handle is freed.
    while (ok && succeeded(SQLMoreResults(h))) {
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    // A transaction of begin() ended by the caller's own COMMIT or ROLLBACK statement is ended here
    // too, so that its outcome is known and the connection commits by itself again.
    if (ok && inTransaction_) {
      const TransactionEnd end = transactionEndOf(sql);
      if (end != TransactionEnd::None) {
        // endTransaction() clears the list and may add errors of its own. The statement itself
        // succeeded, so the list is put back as it was.
        const ErrorList kept = errors_;
        // SQLite's driver keeps its own note of the transaction it began and ends it only once it
        // sees one open: give it one to end.
        if (qm::text::asciiLowered(dbms_).starts_with("sqlite")) {
          SQLHSTMT b = allocate();
          if (b != SQL_NULL_HSTMT) {
            std::string begin = "BEGIN";
            SQLExecDirect(b, reinterpret_cast<SQLCHAR*>(begin.data()), static_cast<SQLINTEGER>(begin.size()));
            SQLFreeHandle(SQL_HANDLE_STMT, b);
          }
        }
        // The server has already ended the transaction. This call brings the driver and
        // inTransaction_ into line, turns auto-commit on again and reports the outcome through
        // transactionEnded().
        endTransaction(end == TransactionEnd::Commit ? SQL_COMMIT : SQL_ROLLBACK);
        errors_ = kept;
      }
    }
    return ok;
  }
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    errors_.clear();
    SQLHSTMT h = allocate();
    if (h == SQL_NULL_HSTMT) return nullptr;
    std::string text(sql);
    SQLRETURN rc = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    SQLSMALLINT parameters = 0;
    // The marker count fixes the size of the statement's parameter storage, and with it the range
    // of indexes the bind methods accept.
    if (succeeded(rc)) rc = SQLNumParams(h, &parameters);
    if (!succeeded(rc)) {
      statementFailed(h);
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      return nullptr;
    }
    // The statement takes over the handle and frees it in its destructor. It also keeps a
    // reference to this connection.
    return std::make_unique<OdbcStatement>(*this, h, parameters);
  }
  bool begin() override {
    errors_.clear();
    if (!checkOpen()) return false;
    if (inTransaction_) {
      errors_.add({0, "A transaction is already open", source(), "25000"});
      return false;
    }
    // No BEGIN is sent from here: with auto-commit off, the driver opens the transaction when the
    // first statement runs.
    if (!check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      return false;
    inTransaction_ = true;
    transactionBegun();
    return true;
  }
  bool commit() override { return endTransaction(SQL_COMMIT); }
  bool rollback() override {
    errors_.clear();
    // With nothing to undo, or on a closed connection, this succeeds, so clean-up code can call it
    // without asking first. commit() in the same state is an error.
    if (!inTransaction_ || dbc_ == SQL_NULL_HDBC) return true;
    return endTransaction(SQL_ROLLBACK);
  }
  bool inTransaction() const override { return inTransaction_; }
  const ErrorList& errors() const override { return errors_; }
  std::string_view provider() const override { return "ODBC"; }
  std::string dbmsName() const override { return dbms_; }
  bool isReadOnly() const override { return readOnly_; }
  bool supportsTransactions() const override { return transactions_; }
  std::string identifierQuote() const override { return quote_; }

  // Used by statements.
  ErrorList& errorList() { return errors_; }
  const std::string& source() const { return dbms_; }
  bool narrowTextIsUtf8() const { return narrowUtf8_; }
  // Call it straight after the failed call, before h is used again or freed. If the statement has
  // no record the connection is asked, and if that has none either a general HY000 entry is added,
  // so the list is not empty afterwards.
  void statementFailed(SQLHSTMT h) {
    collectDiagnostics(SQL_HANDLE_STMT, h, dbms_, errors_);
    if (errors_.empty()) collectDiagnostics(SQL_HANDLE_DBC, dbc_, dbms_, errors_);
    if (errors_.empty()) errors_.add({0, "The driver reported a failure without a diagnostic", dbms_, "HY000"});
  }
  bool checkOpen() {
    if (dbc_ != SQL_NULL_HDBC) return true;
    errors_.add({0, "The connection is closed", "ODBC", "08003"});
    return false;
  }

 private:
  // Gives a null handle when the connection is closed or the allocation fails, with the reason
  // already in errors_. The caller owns the handle it gets.
  SQLHSTMT allocate() {
    if (!checkOpen()) return SQL_NULL_HSTMT;
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h))) return SQL_NULL_HSTMT;
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_)), 0);
    return h;
  }
  // For calls made on the connection handle; statementFailed() is the counterpart for calls made
  // on a statement.
  bool check(SQLRETURN rc) {
    if (succeeded(rc)) return true;
    collectDiagnostics(SQL_HANDLE_DBC, dbc_, dbms_, errors_);
    if (errors_.empty()) errors_.add({0, "The driver reported a failure without a diagnostic", dbms_, "HY000"});
    return false;
  }
  // Whatever the driver answers, an open transaction is over for this object afterwards:
  // auto-commit is on again and inTransaction_ is false. The return value tells whether the
  // requested end worked.
  bool endTransaction(SQLSMALLINT how) {
    errors_.clear();
    if (!checkOpen()) return false;
    if (!inTransaction_) {
      if (how == SQL_ROLLBACK) return true;
      errors_.add({0, "No transaction is open", source(), "25000"});
      return false;
    }
    bool ok = check(SQLEndTran(SQL_HANDLE_DBC, dbc_, how));
    if (!ok && how == SQL_COMMIT) {
      // A commit that failed must not leave the work half-open: end it so the connection stays usable.
      ErrorList kept = errors_;
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      errors_ = std::move(kept);
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    inTransaction_ = false;
    // Reports true for a commit that went through, and false for a rollback as well as for a
    // failed commit.
    transactionEnded(ok && how == SQL_COMMIT);
    return ok;
  }

  void StopWatcher() {
    // Without a running thread there is nothing to do, so close(), the destructor and
    // setCancelFlag() can call this in any state.
    if (!watcher_.joinable()) return;
    {
      // Setting the flag under the lock keeps the watcher from missing it between testing its
      // condition and going to sleep.
      qm::MutexLock lock(watchMutex_);
      watchStop_ = true;
    }
    watchChanged_.NotifyAll();
    watcher_.join();
  }
  void Watch() {
    qm::MutexLock lock(watchMutex_);
    // The handle cancelled last. The flag stays set after the cancel, and without this note the
    // same call would be cancelled again at every round until it returned.
    SQLHSTMT cancelled = SQL_NULL_HSTMT;
    for (;;) {
      // Sleeps until a statement runs or the watcher is told to stop. Waiting releases the lock,
      // which is what lets Run() publish its handle.
      watchChanged_.Wait(watchMutex_, [&]() REQUIRES(watchMutex_) { return watchStop_ || running_ != SQL_NULL_HSTMT; });
      if (watchStop_) return;
      // The handle stays allocated while it is running_: the call that runs it clears it under the lock.
      if (cancel_->load() && running_ != cancelled) {
        SQLCancel(running_);
        cancelled = running_;
      }
      // Setting the flag wakes nobody, so it is looked at every 20 ms while a statement runs. A
      // stop request ends the wait at once.
      watchChanged_.WaitFor(watchMutex_, std::chrono::milliseconds(20),
                            [&]() REQUIRES(watchMutex_) { return watchStop_; });
    }
  }

  // Shared ownership keeps the flag alive while the watcher reads it, even if the caller lets go
  // of its own pointer.
  std::shared_ptr<const std::atomic<bool>> cancel_;
  std::thread watcher_;
  qm::Mutex watchMutex_;
  qm::CondVar watchChanged_;
  SQLHSTMT running_ GUARDED_BY(watchMutex_) = SQL_NULL_HSTMT;
  bool watchStop_ GUARDED_BY(watchMutex_) = false;

  SQLHDBC dbc_;
  // The database's name as the driver reports it. It also serves as the source in most of this
  // connection's errors and selects the SQLite special cases.
  std::string dbms_;
  std::string quote_;
  bool narrowUtf8_ = false;
  bool readOnly_;
  bool transactions_;
  int timeout_ = 30;
  bool inTransaction_ = false;
  ErrorList errors_;
};

OdbcStatement::OdbcStatement(OdbcConnection& owner, SQLHSTMT handle, int parameters)
    : owner_(owner), handle_(handle), params_(static_cast<std::size_t>(parameters < 0 ? 0 : parameters)) {}

OdbcStatement::Param* OdbcStatement::slot(int index) {
  // Every bind starts here, so each one clears the errors of the call before it. Check the result
  // of a bind before making the next.
  owner_.errorList().clear();
  if (index >= 1 && static_cast<std::size_t>(index) <= params_.size())
    return &params_[static_cast<std::size_t>(index - 1)];
  owner_.errorList().add(
      {0, "Parameter index " + std::to_string(index) + " is out of range", owner_.source(), "07009"});
  return nullptr;
}

bool OdbcStatement::bound(int index, SQLRETURN rc) {
  if (succeeded(rc)) return true;
  owner_.statementFailed(handle_);
  return false;
}

bool OdbcStatement::bindNull(int index) {
  Param* p = slot(index);
  if (!p) return false;
  p->indicator = SQL_NULL_DATA;
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR,
                                       SQL_VARCHAR, 1, 0, nullptr, 0, &p->indicator));
}

bool OdbcStatement::bindInt64(int index, std::int64_t value) {
  Param* p = slot(index);
  if (!p) return false;
  p->integer = value;
  // Overwrites a SQL_NULL_DATA left by the initial state or by an earlier bindNull. For fixed-size
  // types the driver does not use the number as a length.
  p->indicator = 0;
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                       SQL_BIGINT, 0, 0, &p->integer, 0, &p->indicator));
}

bool OdbcStatement::bindDouble(int index, double value) {
  Param* p = slot(index);
  if (!p) return false;
  p->real = value;
  p->indicator = 0;
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_DOUBLE,
                                       SQL_DOUBLE, 0, 0, &p->real, 0, &p->indicator));
}

bool OdbcStatement::bindText(int index, std::string_view value) {
  Param* p = slot(index);
  if (!p) return false;
  p->text = qm::text::utf8ToUtf16(value);
  // The indicator counts bytes and the column size counts UTF-16 units: "abc" gives an indicator
  // of 6, a column size of 3 and, with the terminator, a buffer of 8 bytes.
  p->indicator = static_cast<SQLLEN>(p->text.size() * sizeof(char16_t));
  // An empty text has the indicator 0 but a declared size of 1, as a zero-length column type is
  // not valid everywhere.
  SQLULEN chars = std::max<SQLULEN>(1, p->text.size());
  SQLSMALLINT sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
  // A pointer into an empty string would be null for some drivers; the text always holds its terminator.
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType,
                                       chars, 0, const_cast<char16_t*>(p->text.c_str()),
                                       p->indicator + static_cast<SQLLEN>(sizeof(char16_t)), &p->indicator));
}

bool OdbcStatement::bindTextRef(int index, std::string_view value) {
  // Bytes 1 to 127 read the same in every narrow encoding a driver may take them in; an empty
  // text or one holding a zero byte goes the general way.
  bool ascii = !value.empty() && std::all_of(value.begin(), value.end(),
                                             [](char c) { return static_cast<unsigned char>(c) - 1u < 127u; });
  // The test above relies on unsigned wrap-around: a zero byte minus 1 becomes the largest
  // unsigned value and fails, 127 gives 126 and passes, and 128 gives 127 and fails.
  if (!ascii) return bindText(index, value);
  Param* p = slot(index);
  if (!p) return false;
  p->text.clear();
  p->indicator = static_cast<SQLLEN>(value.size());
  SQLSMALLINT sqlType = value.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
  // The driver gets the address of the caller's own bytes, not of a copy. They must stay in place
  // and unchanged until the statement has run, and for every further run with the same binding.
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR, sqlType,
                                       value.size(), 0, const_cast<char*>(value.data()), p->indicator, &p->indicator));
}

bool OdbcStatement::bindDateTime(int index, const DateTime& value) {
  Param* p = slot(index);
  if (!p) return false;
  p->timestamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(value.year),
                                      static_cast<SQLUSMALLINT>(value.month),
                                      static_cast<SQLUSMALLINT>(value.day),
                                      static_cast<SQLUSMALLINT>(value.hour),
                                      static_cast<SQLUSMALLINT>(value.minute),
                                      static_cast<SQLUSMALLINT>(value.second),
                                      value.fraction};
  p->indicator = sizeof p->timestamp;
  // "yyyy-mm-dd hh:mm:ss" is 19 characters; a fraction adds the point and nine digits.
  SQLULEN size = value.fraction ? 29 : 19;
  // The fraction is in billionths of a second, hence nine digits.
  SQLSMALLINT digits = value.fraction ? 9 : 0;
  return bound(index,
               SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                SQL_TYPE_TIMESTAMP, size, digits, &p->timestamp, sizeof p->timestamp, &p->indicator));
}

// Sends the value as text declared with the column's own type, so a date column is given a date
// and not a timestamp. Types other than date, time and timestamp go to bindDateTime.
bool OdbcStatement::bindTemporal(int index, const DateTime& value, int sqlType) {
  const bool date = sqlType == SQL_TYPE_DATE || sqlType == SQL_DATE;
  const bool time = sqlType == SQL_TYPE_TIME || sqlType == SQL_TIME;
  const bool timestamp = sqlType == SQL_TYPE_TIMESTAMP || sqlType == SQL_TIMESTAMP;
  if (!date && !time && !timestamp) return bindDateTime(index, value);
  Param* p = slot(index);
  if (!p) return false;
  const std::string full = dateTimeText(value);
  // "yyyy-mm-dd" is the first 10 characters, the time of day what follows the blank.
  p->narrow = date ? full.substr(0, 10) : time ? full.substr(11) : full;
  p->indicator = static_cast<SQLLEN>(p->narrow.size());
  // The declared precision is the number of digits after the point: "12:30:45.250" has 12
  // characters with the point at 8, which gives 12 - 8 - 1 = 3. A date has no point and gets 0.
  const std::size_t point = p->narrow.find('.');
  const SQLSMALLINT digits =
      point == std::string::npos ? SQLSMALLINT(0) : static_cast<SQLSMALLINT>(p->narrow.size() - point - 1);
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR,
                                       date   ? SQL_TYPE_DATE
                                       : time ? SQL_TYPE_TIME
                                              : SQL_TYPE_TIMESTAMP,
                                       p->narrow.size(), digits, p->narrow.data(), p->indicator, &p->indicator));
}

bool OdbcStatement::bindBytes(int index, std::span<const std::uint8_t> value) {
  Param* p = slot(index);
  if (!p) return false;
  p->bytes.assign(value.begin(), value.end());
  // A pointer to an empty buffer may be null: keep one byte of room.
  if (p->bytes.capacity() == 0) p->bytes.reserve(1);
  // The true length, 0 for empty data, goes into the indicator, while the declared size below is
  // at least 1. Empty bytes thus stay distinct from NULL.
  p->indicator = static_cast<SQLLEN>(p->bytes.size());
  SQLULEN size = std::max<SQLULEN>(1, p->bytes.size());
  SQLSMALLINT sqlType = size > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
  return bound(index, SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_BINARY,
                                       sqlType, size, 0, p->bytes.data(), p->indicator, &p->indicator));
}

void OdbcStatement::fail() {
  // The diagnostics are read before the cursor is closed, because closing is itself a call on the
  // handle and would discard them.
  owner_.statementFailed(handle_);
  SQLFreeStmt(handle_, SQL_CLOSE);
  fetching_ = false;
}

bool OdbcStatement::run() {
  owner_.errorList().clear();
  if (!owner_.checkOpen()) return false;
  // prepare() set the time-out that held at that moment; the connection's current one is applied
  // here for this run.
  SQLSetStmtAttr(handle_, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(owner_.commandTimeout())), 0);
  SQLRETURN rc = SQL_ERROR;
  // False means that the cancel flag was already set: the error is in the list and the statement
  // was not started, so there are no diagnostics to collect.
  if (!owner_.Run(
          handle_, [&] { return SQLExecute(handle_); }, rc))
    return false;
  if (succeeded(rc) || rc == SQL_NO_DATA) return true;
  fail();
  return false;
}

bool OdbcStatement::execute() {
  // A cursor left open by an unfinished next() loop would make SQLExecute fail with an invalid
  // cursor state.
  SQLFreeStmt(handle_, SQL_CLOSE);
  fetching_ = false;
  affected_ = -1;
  if (!run()) return false;
  SQLLEN count = -1;
  // The count is that of the first result, so it is read before SQLMoreResults moves on to the
  // next one.
  if (succeeded(SQLRowCount(handle_, &count))) affected_ = count;
  while (succeeded(SQLMoreResults(handle_))) {
  }
  SQLFreeStmt(handle_, SQL_CLOSE);
  return true;
}

std::string OdbcStatement::textAttribute(SQLSMALLINT column, SQLUSMALLINT field) const {
  // SQLColAttributeW takes the buffer's size in bytes, hence sizeof. The copy loop below stops at
  // the terminator or after 255 units, whichever comes first.
  SQLWCHAR text[256] = {};
  SQLSMALLINT length = 0;
  if (!succeeded(
          SQLColAttributeW(handle_, static_cast<SQLUSMALLINT>(column), field, text, sizeof text, &length, nullptr)))
    return {};
  std::u16string wide;
  for (const SQLWCHAR* p = text; *p && p < text + 255; ++p) wide += static_cast<char16_t>(*p);
  return qm::text::utf16ToUtf8(wide);
}

void OdbcStatement::describe() const {
  if (described_) return;
  SQLSMALLINT count = 0;
  // A statement without a result set has no columns; a failed call is treated the same way, and
  // that answer is cached too.
  if (!succeeded(SQLNumResultCols(handle_, &count))) count = 0;
  columns_.clear();
  for (SQLSMALLINT c = 1; c <= count; ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(handle_, static_cast<SQLUSMALLINT>(c), name, sizeof name, &nameLength, &type, &size, &digits,
                   &nullable);
    ColumnInfo info;
    info.name = reinterpret_cast<char*>(name);
    info.sqlType = type;
    info.size = size;
    info.digits = digits;
    // A driver that does not know reports SQL_NULLABLE_UNKNOWN, which counts as nullable here.
    info.nullable = nullable != SQL_NO_NULLS;
    // These are further driver calls for each column, so they are made only when typed columns
    // were asked for.
    if (typed_) {
      info.baseSchema = textAttribute(c, SQL_DESC_SCHEMA_NAME);
      info.baseTable = textAttribute(c, SQL_DESC_BASE_TABLE_NAME);
      info.baseColumn = textAttribute(c, SQL_DESC_BASE_COLUMN_NAME);
    }
    columns_.push_back(std::move(info));
  }
  described_ = true;
}

int OdbcStatement::columnCount() const {
  describe();
  return static_cast<int>(columns_.size());
}

std::string OdbcStatement::columnName(int column) const {
  describe();
  return column >= 0 && static_cast<std::size_t>(column) < columns_.size()
             ? columns_[static_cast<std::size_t>(column)].name
             : std::string();
}

bool OdbcStatement::columnInfo(int column, ColumnInfo& out) const {
  describe();
  if (column < 0 || static_cast<std::size_t>(column) >= columns_.size()) return false;
  out = columns_[static_cast<std::size_t>(column)];
  return true;
}

// The plain view of a cell for callers that do not use the typed ones: a DateTime becomes its
// text, bytes become a string of the same bytes, and other contents pass through. An index out of
// range gives a default Value.
Value OdbcStatement::column(int column) const {
  if (column < 0 || static_cast<std::size_t>(column) >= row_.size()) return Value{};
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DateTime>)
          return dateTimeText(v);
        else if constexpr (std::is_same_v<T, Bytes>)
          return std::string(v.begin(), v.end());
        else
          return v;
      },
      row_[static_cast<std::size_t>(column)]);
}

// Reads the columns once each, from left to right, because many drivers let SQLGetData go forward
// only. On false row_ may hold part of the row; next() then reports the failure.
bool OdbcStatement::fetchRow() {
  describe();
  row_.clear();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    SQLUSMALLINT col = static_cast<SQLUSMALLINT>(c + 1);
    SQLLEN indicator = 0;
    int type = columns_[c].sqlType;
    // A driver hands a time of day as a timestamp on today's date, some without its fraction: its
    // text is read instead.
    if (typed_ && (type == SQL_TYPE_TIME || type == SQL_TIME)) {
      if (!fetchTime(col)) return false;
      continue;
    }
    // Times of day were handled just above and must stay ahead of this test, since isDateType is
    // true for them as well. Without typed columns, dates fall through to the default case and are
    // read as text.
    if (typed_ && isDateType(type)) {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!succeeded(SQLGetData(handle_, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))) return false;
      if (indicator == SQL_NULL_DATA)
        row_.emplace_back(std::monostate{});
      else
        row_.emplace_back(DateTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction});
      continue;
    }
    if (typed_ && isBinaryType(type)) {
      if (!fetchBytes(col)) return false;
      continue;
    }
    // A double holds 15 to 17 digits; DECIMAL and NUMERIC keep every digit as the server's text.
    if (typed_ && (type == SQL_DECIMAL || type == SQL_NUMERIC)) {
      if (!fetchText(col)) return false;
      continue;
    }
    switch (type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: {
        std::int64_t v = 0;
        // The buffer length is 0 because the C type fixes the size. The indicator has to be tested
        // before v is used: on NULL the driver leaves v as it was.
        if (!succeeded(SQLGetData(handle_, col, SQL_C_SBIGINT, &v, 0, &indicator))) return false;
        if (indicator == SQL_NULL_DATA)
          row_.emplace_back(std::monostate{});
        else
          row_.emplace_back(v);
        break;
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_DECIMAL:
      case SQL_NUMERIC: {
        double v = 0;
        if (!succeeded(SQLGetData(handle_, col, SQL_C_DOUBLE, &v, 0, &indicator))) return false;
        if (indicator == SQL_NULL_DATA)
          row_.emplace_back(std::monostate{});
        else
          row_.emplace_back(v);
        break;
      }
      default:
        // Types without a case of their own are read as text, including binary data and dates when
        // typed columns are off.
        if (!fetchText(col)) return false;
        break;
    }
  }
  return true;
}

// Long data arrives in one call when the driver tells the length, else in pieces that double, each
// written straight after the last: a driver that converts the whole value at every call (SQLite's
// does) converts it a few times rather than once per small piece.
template <typename Unit, typename Buffer>
bool getLongData(SQLHSTMT handle, SQLUSMALLINT col, SQLSMALLINT cType, Buffer& out, bool& isNull) {
  // A character buffer keeps room for the terminator the driver writes.
  constexpr std::size_t terminator = std::is_same_v<Unit, std::uint8_t> ? 0 : 1;
  out.resize(1024);
  // Units received so far, terminator not counted. Each further call writes at this position, over
  // the terminator of the piece before.
  std::size_t have = 0;
  isNull = false;
  for (;;) {
    // The data units that fit in this call. The first call for text has 1024 - 0 - 1 = 1023.
    const std::size_t space = out.size() - have - terminator;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(handle, col, cType, reinterpret_cast<Unit*>(out.data()) + have,
                              static_cast<SQLLEN>((out.size() - have) * sizeof(Unit)), &indicator);
    // The previous pieces had already delivered the whole value.
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) return false;
    if (indicator == SQL_NULL_DATA) {
      isNull = have == 0;
      break;
    }
    const bool total = indicator != SQL_NO_TOTAL;
    // The driver tells the bytes left before this call, not the bytes it wrote: 3000 bytes of
    // UTF-16 text are 1500 units.
    const std::size_t rest = total ? static_cast<std::size_t>(indicator) / sizeof(Unit) : 0;
    // SQL_SUCCESS_WITH_INFO can also carry a warning other than truncation. When the rest fits in
    // the space, the value is complete all the same.
    if (rc == SQL_SUCCESS || (total && rest <= space)) {
      have += total ? std::min(rest, space) : space;
      break;
    }
    // For 3000 narrow characters the first call brings 1023, and the buffer grows to 1023 + 1977 +
    // 1 = 3001 units, so a second call brings the rest. Without a known length it doubles to 2048,
    // which leaves room for 1024 more.
    have += space;
    // The rest when the driver tells it, else twice the room.
    out.resize(total ? have + (rest - space) + terminator : out.size() * 2);
  }
  // Cuts off the terminator and the unused room. For NULL or an empty value nothing is left, and
  // isNull tells the two apart.
  out.resize(have);
  return true;
}

// On success exactly one cell is added to row_, either the text as UTF-8 or the null state; on
// failure none. fetchTime relies on this.
bool OdbcStatement::fetchText(SQLUSMALLINT col) {
  bool isNull = false;
  if (owner_.narrowTextIsUtf8()) {
    std::string narrow;
    if (!getLongData<char>(handle_, col, SQL_C_CHAR, narrow, isNull)) return false;
    if (isNull)
      row_.emplace_back(std::monostate{});
    else
      row_.emplace_back(std::move(narrow));
    return true;
  }
  std::u16string text;
  if (!getLongData<char16_t>(handle_, col, SQL_C_WCHAR, text, isNull)) return false;
  if (isNull)
    row_.emplace_back(std::monostate{});
  else
    row_.emplace_back(qm::text::utf16ToUtf8(text));
  return true;
}

// "hh:mm:ss[.fraction]", alone or after a date and a blank, as a time of day; false otherwise.
bool parseTimeOfDay(std::string_view text, DateTime& out) {
  // The last blank counts, so "2024-05-01 12:30:45" leaves "12:30:45".
  const std::size_t blank = text.rfind(' ');
  if (blank != std::string_view::npos) text.remove_prefix(blank + 1);
  // Reads exactly count digits from position at, and fails rather than reading past the end of the
  // text.
  auto digits = [&](std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!qm::text::isAsciiDigit(text[i])) return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  out = DateTime{};
  // The order of the tests matters: the length is checked before text[2] and text[5] are read.
  // Second 60 is accepted for a leap second.
  if (!digits(0, 2, out.hour) || text.size() < 8 || text[2] != ':' || !digits(3, 2, out.minute) || text[5] != ':' ||
      !digits(6, 2, out.second) || out.hour > 23 || out.minute > 59 || out.second > 60)
    return false;
  if (text.size() == 8) return true;
  // What follows the seconds must be a point and one to nine digits. "12:30:45." and "12:30:45+02"
  // are refused, and fetchTime then leaves them as text.
  if (text[8] != '.' || text.size() == 9 || text.size() > 18) return false;
  std::uint32_t fraction = 0;
  // Missing digits count as zeros, so the result is always in billionths: ".25" becomes 250000000.
  // Nine digits give at most 999999999, which fits in 32 bits.
  for (std::size_t i = 9; i < 18; ++i) {
    const char c = i < text.size() ? text[i] : '0';
    if (!qm::text::isAsciiDigit(c)) return false;
    fraction = fraction * 10 + static_cast<std::uint32_t>(c - '0');
  }
  out.fraction = fraction;
  return true;
}

bool OdbcStatement::fetchTime(SQLUSMALLINT col) {
  if (!fetchText(col)) return false;
  // A text that is no time of day stays text rather than becoming another time.
  if (auto* text = std::get_if<std::string>(&row_.back())) {
    DateTime time;
    // The text being parsed lies in the very cell that is replaced. The assignment comes after the
    // parse and takes a separate value, so nothing still reads the old string.
    if (parseTimeOfDay(*text, time)) row_.back() = time;
  }
  return true;
}

bool OdbcStatement::fetchBytes(SQLUSMALLINT col) {
  Bytes bytes;
  bool isNull = false;
  if (!getLongData<std::uint8_t>(handle_, col, SQL_C_BINARY, bytes, isNull)) return false;
  if (isNull)
    row_.emplace_back(std::monostate{});
  else
    row_.emplace_back(std::move(bytes));
  return true;
}

// Returns false both at the end of the rows and on failure; the end adds nothing to the
// connection's error list, a failure does. As the end also clears fetching_, a further call runs
// the statement again from the start.
bool OdbcStatement::next() {
  if (!fetching_) {
    SQLFreeStmt(handle_, SQL_CLOSE);
    if (!run()) return false;
    fetching_ = true;
    // Some drivers describe a result only once it exists: take the description of the real one.
    described_ = false;
    describe();
  }
  SQLRETURN rc = SQLFetch(handle_);
  if (succeeded(rc)) {
    if (fetchRow()) return true;
    // Covers a column that could not be read. The cursor is closed, so the rest of the rows is
    // given up.
    fail();
    return false;
  }
  if (rc != SQL_NO_DATA) {
    fail();
    return false;
  }
  SQLFreeStmt(handle_, SQL_CLOSE);
  fetching_ = false;
  return false;
}

std::unique_ptr<Connection> openFromPairs(const ConnectionString& cs, ErrorList& errors) {
  std::string odbc;
  for (const auto& [key, value] : cs.pairs()) {
    // These two keys are meant for this program and not for the driver, so they are left out of
    // the string it gets.
    if (equalsNoCase(key, "Provider") || equalsNoCase(key, kOdbcLoginTimeoutKey)) continue;
    odbc += connectionPair(key, value);
    odbc += ';';
  }
  int timeout = 20;
  std::string configured = cs.get(kOdbcLoginTimeoutKey);
  // Digits only and at most five of them, so std::stoi can neither throw nor overflow. "45" gives
  // 45 seconds, while "-1", "10s" or "100000" keep the default of 20.
  if (!configured.empty() && std::all_of(configured.begin(), configured.end(), qm::text::isAsciiDigit) &&
      configured.size() < 6)
    timeout = std::stoi(configured);
  return openOdbc(odbc, errors, timeout);
}

// Registration happens as a side effect of initialising this constant. openOdbc mentions the name
// so that it counts as used.
const bool registered = [] {
  registerBackend("ODBC", openFromPairs);
  return true;
}();

}  // namespace

std::string connectionPair(std::string_view key, std::string_view value) {
  // Semicolons and braces would be read as syntax, and blanks at either end could be trimmed, so
  // such values are put in braces.
  bool braces = value.find_first_of(";{}") != std::string_view::npos ||
                (!value.empty() && (qm::text::isAsciiSpace(value.front()) || qm::text::isAsciiSpace(value.back())));
  std::string out(key);
  out += '=';
  if (!braces) return out + std::string(value);
  out += '{';
  // A closing brace inside braces is doubled: the key PWD with the value a;b}c becomes
  // PWD={a;b}}c}.
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

// Parses the string and writes it anew, so a password in braces that contains a semicolon is
// replaced as a whole. The other values are quoted again by connectionPair, and the result may
// differ from the input in form.
std::string maskPasswords(std::string_view connectionString) {
  ConnectionString parsed(connectionString);
  std::string out;
  for (const auto& [key, value] : parsed.pairs()) {
    if (!out.empty()) out += ';';
    out += isPasswordKey(key) ? key + "=****" : connectionPair(key, value);
  }
  return out;
}

// The result points into the argument, which has to outlive it. "odbc;DSN=x" gives "DSN=x", as the
// prefix is matched without regard to case.
std::string_view withoutOdbcPrefix(std::string_view connectString) {
  if (connectString.size() >= 5 && equalsNoCase(connectString.substr(0, 5), "ODBC;")) return connectString.substr(5);
  return connectString;
}

// An empty value, as in "PWD=", does not count as a password.
bool hasPassword(std::string_view connectionString) {
  ConnectionString parsed(connectionString);
  return std::any_of(parsed.pairs().begin(), parsed.pairs().end(),
                     [](const auto& p) { return isPasswordKey(p.first) && !p.second.empty(); });
}

std::unique_ptr<Connection> openOdbcDatabase(std::string_view connectString, bool readOnly, ErrorList& errors) {
  OdbcOpenOptions options;
  options.readOnly = readOnly;
  return openOdbc(withoutOdbcPrefix(connectString), errors, options);
}

std::unique_ptr<Connection> openOdbc(std::string_view odbcConnectionString, ErrorList& errors,
                                     int loginTimeoutSeconds) {
  OdbcOpenOptions options;
  options.loginTimeoutSeconds = loginTimeoutSeconds;
  return openOdbc(odbcConnectionString, errors, options);
}

// Failure to get the environment gives an empty list without an error. Names keep the driver
// manager's order, and repeated ones are listed once.
std::vector<std::string> installedOdbcDrivers() {
  std::vector<std::string> drivers;
  ErrorList ignored;
  SQLHENV env = environment(ignored);
  if (env == SQL_NULL_HENV) return drivers;
  SQLCHAR name[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST; succeeded(SQLDrivers(
           env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes, &attributesLength));
       direction = SQL_FETCH_NEXT) {
    std::string driver(reinterpret_cast<const char*>(name));
    if (!driver.empty() && std::find(drivers.begin(), drivers.end(), driver) == drivers.end())
      drivers.push_back(std::move(driver));
  }
  return drivers;
}

std::unique_ptr<Connection> openOdbc(std::string_view odbcConnectionString, ErrorList& errors,
                                     const OdbcOpenOptions& options) {
  int loginTimeoutSeconds = options.loginTimeoutSeconds;
  (void)registered;
  SQLHENV env = environment(errors);
  if (env == SQL_NULL_HENV) return nullptr;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    collectDiagnostics(SQL_HANDLE_ENV, env, "ODBC", errors);
    if (errors.empty()) errors.add({0, "Unable to allocate an ODBC connection", "ODBC", "HY001"});
    return nullptr;
  }
  // Negative values become 0, which ODBC takes as waiting without a limit.
  SQLULEN timeout = static_cast<SQLULEN>(loginTimeoutSeconds < 0 ? 0 : loginTimeoutSeconds);
  // The login time-out and the access mode have to be set before connecting, as they guide the
  // connect itself.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  if (options.readOnly)
    SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  // A copy of our own: the ODBC call takes a non-const pointer, settings may be added below, and
  // the text is overwritten after the connect.
  std::string text(odbcConnectionString);
  // Debian's PostgreSQL driver entries turn its communication log on (CommLog=1): a file in /tmp per
  // process that holds every statement and value. Off unless the string itself asks for it.
  if (const ConnectionString given(text);
      qm::text::asciiLowered(given.get("Driver")).find("postgres") != std::string::npos) {
    // Keeps the added settings apart from the last pair: "Driver=PostgreSQL" becomes
    // "Driver=PostgreSQL;CommLog=0;Debug=0;".
    if (!text.empty() && text.back() != ';') text += ';';
    if (!given.has("CommLog")) text += "CommLog=0;";
    if (!given.has("Debug")) text += "Debug=0;";
  }
  SQLCHAR completed[2048];
  SQLSMALLINT completedLength = 0;
  SQLRETURN rc;
  {
    qm::MutexLock lock(driverSessionMutex());
    // The length parameter is a 16-bit signed number, hence the cap at 32767. SQL_DRIVER_NOPROMPT
    // makes missing details an error instead of a dialog.
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                          static_cast<SQLSMALLINT>(std::min<std::size_t>(text.size(), 32767)), completed,
                          sizeof completed, &completedLength, SQL_DRIVER_NOPROMPT);
  }
  // The completed string holds the password: it is not kept.
  std::fill(std::begin(completed), std::end(completed), SQLCHAR(0));
  // text is blank from here on, which is why the failure message below is built from the caller's
  // string.
  std::fill(text.begin(), text.end(), '\0');
  if (!succeeded(rc)) {
    // The records must be read before the handle is freed further down.
    collectDiagnostics(SQL_HANDLE_DBC, dbc, "ODBC", errors);
    if (errors.empty()) errors.add({0, "Unable to connect", "ODBC", "08001"});
    errors.add({0, "Connection string: " + maskPasswords(odbcConnectionString), "ODBC", "08001"});
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }
  SQLCHAR dbms[256] = {};
  SQLSMALLINT dbmsLength = 0;
  // These questions about the database are optional: a driver that fails one gets a default
  // instead of a failed open. An empty name also means that text is read as UTF-16.
  if (!succeeded(SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLength))) dbms[0] = 0;
  SQLCHAR readOnlyAnswer[8] = {};
  SQLSMALLINT answerLength = 0;
  if (!succeeded(SQLGetInfo(dbc, SQL_DATA_SOURCE_READ_ONLY, readOnlyAnswer, sizeof readOnlyAnswer, &answerLength)))
    readOnlyAnswer[0] = 0;
  SQLUSMALLINT txn = SQL_TC_NONE;
  if (!succeeded(SQLGetInfo(dbc, SQL_TXN_CAPABLE, &txn, sizeof txn, nullptr))) txn = SQL_TC_NONE;
  // A blank answer means the database quotes no identifier.
  SQLCHAR quote[8] = {};
  SQLSMALLINT quoteLength = 0;
  if (!succeeded(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &quoteLength))) quote[0] = 0;
  std::string quoteText(reinterpret_cast<char*>(quote));
  if (quoteText == " ") quoteText.clear();
  // Read-only if the caller asked for it or if the data source says so of itself.
  bool readOnly = options.readOnly || readOnlyAnswer[0] == 'Y';
  // From here the connection object owns dbc, and its close() disconnects and frees it.
  return std::make_unique<OdbcConnection>(dbc, std::string(reinterpret_cast<char*>(dbms)), std::move(quoteText),
                                          readOnly, txn != SQL_TC_NONE);
}

}  // namespace qm::db
