// SQLite connections and statements: the command time-out is the lock wait (busy timeout) plus a
// progress handler that interrupts a statement running past its deadline; errors carry the
// extended result code, SQLite's message and an SQLSTATE that isTransient understands.
#include "platform/db/sqlite_backend.h"

#include "platform/base/thread_annotations.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace qm::db {

namespace {

using Clock = std::chrono::steady_clock;

std::string sqlStateFor(int extendedCode, const char* message) {
  std::string_view text = message ? message : "";
  switch (extendedCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_INTERRUPT:
      return "HYT00";
    case SQLITE_READONLY:
      return "25006";
    case SQLITE_IOERR:
      return "58030";
    case SQLITE_FULL:
      return "53100";
    case SQLITE_NOMEM:
      return "53200";
    case SQLITE_CANTOPEN:
      return "08001";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "08004";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "XX001";
    case SQLITE_CONSTRAINT:
      return "23000";
    case SQLITE_MISMATCH:
      return "22018";
    case SQLITE_TOOBIG:
      return "22001";
    case SQLITE_RANGE:
      return "07009";
    case SQLITE_MISUSE:
      return "HY010";
    case SQLITE_ERROR:
      if (text.find("no such table") != std::string_view::npos) return "42S02";
      if (text.find("no column") != std::string_view::npos || text.find("no such column") != std::string_view::npos)
        return "42S22";
      if (text.find("syntax error") != std::string_view::npos) return "42000";
      return "HY000";
    default:
      return "HY000";
  }
}

// Copies a writer's write-ahead log into the database file on a thread and a connection of its own,
// so that the writer goes on appending while the pages are copied and the file is synced. The
// writer asks for a pass after a commit once the log holds `pages` pages (request). At four times
// that the log is copied on the writer's own connection (catchUp), after any pass under way has
// ended: a writer that outruns the passes thus still finds the log copied in full and starts it
// again from its beginning, and the log stays bounded.
class Checkpointer {
 public:
  // nullptr when the second connection cannot be opened; the writer then copies the log itself.
  static std::unique_ptr<Checkpointer> start(const std::string& path, int pages) {
    sqlite3* db = nullptr;
    // Reading the schema once opens the log on this connection, so that its passes find it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    auto checkpointer = std::unique_ptr<Checkpointer>(new Checkpointer(db, pages));
    try {
      checkpointer->thread_ = std::thread(&Checkpointer::run, checkpointer.get());
    } catch (const std::system_error&) {
      return nullptr;
    }
    return checkpointer;
  }
  ~Checkpointer() {
    {
      qm::MutexLock guard(lock_);
      stop_ = true;
    }
    wake_.NotifyAll();
    if (thread_.joinable()) thread_.join();
    sqlite3_close_v2(db_);
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // The writer's log hook: called after each commit with the pages the log holds.
  static int onCommit(void* self, sqlite3* writer, const char* schema, int pages) {
    auto* c = static_cast<Checkpointer*>(self);
    if (pages >= c->pages_ * 4) {
      c->catchUp(writer, schema);
    } else if (pages >= c->pages_) {
      {
        qm::MutexLock guard(c->lock_);
        c->requested_ = true;
      }
      c->wake_.NotifyOne();
    }
    return SQLITE_OK;
  }

 private:
  Checkpointer(sqlite3* db, int pages) : db_(db), pages_(pages) {}

  void catchUp(sqlite3* writer, const char* schema) EXCLUDES(lock_) {
    qm::MutexLock guard(lock_);
    idle_.Wait(lock_, [&]() REQUIRES(lock_) { return !busy_; });
    requested_ = false;
    sqlite3_wal_checkpoint_v2(writer, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  void run() {
    qm::MutexLock guard(lock_);
    for (;;) {
      wake_.Wait(lock_, [&]() REQUIRES(lock_) { return requested_ || stop_; });
      if (stop_) return;
      requested_ = false;
      busy_ = true;
      guard.Unlock();
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      guard.Lock();
      busy_ = false;
      idle_.NotifyAll();
    }
  }

  sqlite3* db_;
  const int pages_;
  std::thread thread_;
  qm::Mutex lock_;
  qm::CondVar wake_;
  qm::CondVar idle_;
  bool requested_ GUARDED_BY(lock_) = false;
  bool busy_ GUARDED_BY(lock_) = false;
  bool stop_ GUARDED_BY(lock_) = false;
};

class SqliteConnection;

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(SqliteConnection& owner, sqlite3_stmt* stmt) : owner_(owner), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  int parameterCount() const override { return sqlite3_bind_parameter_count(stmt_); }
  bool bindNull(int index) override { return check(sqlite3_bind_null(stmt_, index)); }
  bool bindInt64(int index, std::int64_t value) override { return check(sqlite3_bind_int64(stmt_, index, value)); }
  bool bindDouble(int index, double value) override { return check(sqlite3_bind_double(stmt_, index, value)); }
  bool bindText(int index, std::string_view value) override {
    return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  bool bindTextRef(int index, std::string_view value) override {
    return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  bool execute() override;
  std::int64_t affectedRows() const override { return affected_; }
  bool next() override;
  int columnCount() const override { return sqlite3_column_count(stmt_); }
  std::string columnName(int column) const override {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }
  Value column(int column) const override {
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, column);
      case SQLITE_NULL:
        return std::monostate{};
      default: {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        return std::string(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const unsigned char*>("")),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
      }
    }
  }
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    stepping_ = false;
  }

 private:
  bool check(int rc);

  SqliteConnection& owner_;
  sqlite3_stmt* stmt_;
  bool stepping_ = false;
  std::int64_t affected_ = -1;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {
    sqlite3_progress_handler(db_, 1000, &SqliteConnection::progress, this);
    sqlite3_busy_handler(db_, &SqliteConnection::busy, this);
    setCommandTimeout(30);
  }
  ~SqliteConnection() override { close(); }

  bool isOpen() const override { return db_ != nullptr; }
  void close() override {
    if (db_) {
      if (checkpointer_) {
        sqlite3_wal_hook(db_, nullptr, nullptr);
        checkpointer_.reset();
      }
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
  }
  void setCommandTimeout(int seconds) override { timeout_ = seconds < 0 ? 0 : seconds; }
  int commandTimeout() const override { return timeout_; }
  void setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag) override { cancel_ = std::move(flag); }

  bool execute(std::string_view sql) override {
    std::unique_ptr<Statement> st = prepare(sql);
    return st && st->execute();
  }
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    errors_.clear();
    if (!notOpen()) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      addError(rc);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (!stmt) {
      errors_.add({SQLITE_MISUSE, "The statement is empty", "SQLite", "HY010"});
      return nullptr;
    }
    return std::make_unique<SqliteStatement>(*this, stmt);
  }
  bool begin() override {
    if (!execute("BEGIN IMMEDIATE")) return false;
    transactionBegun();
    return true;
  }
  bool commit() override {
    if (execute("COMMIT")) {
      transactionEnded(true);
      return true;
    }
    // A commit that failed leaves the transaction open; end it so the connection stays usable.
    ErrorList kept = errors_;
    if (inTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    errors_ = std::move(kept);
    transactionEnded(false);
    return false;
  }
  bool rollback() override {
    errors_.clear();
    if (!db_ || sqlite3_get_autocommit(db_)) return true;
    // Never cancelled: it ends the work a cancel is for.
    rollingBack_ = true;
    const bool done = execute("ROLLBACK");
    rollingBack_ = false;
    transactionEnded(false);
    return done;
  }
  bool inTransaction() const override { return db_ && !sqlite3_get_autocommit(db_); }
  const ErrorList& errors() const override { return errors_; }
  std::string_view provider() const override { return "SQLite"; }

  // Log pages are copied into the file by a thread of their own from `pages` on (see Checkpointer);
  // false when that thread cannot be had, and SQLite's own copying on the writer stays.
  bool startCheckpointer(const std::string& path, int pages) {
    checkpointer_ = Checkpointer::start(path, pages);
    if (!checkpointer_) return false;
    sqlite3_wal_hook(db_, &Checkpointer::onCommit, checkpointer_.get());  // replaces the automatic copying
    return true;
  }

  // Used by statements.
  void clearErrors() { errors_.clear(); }
  void addError(int rc) {
    int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
    if ((extended & 0xff) != (rc & 0xff)) extended = rc;
    const char* message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_INTERRUPT && deadlinePassed_) message = "Query timeout expired";
    if ((rc & 0xff) == SQLITE_INTERRUPT && cancelled()) message = "Operation cancelled";
    errors_.add({extended, message ? message : sqlite3_errstr(rc), "SQLite", sqlStateFor(extended, message)});
  }
  // False when the connection's work is cancelled: the statement does not start.
  bool startClock() {
    if (cancelled()) return false;
    deadlinePassed_ = false;
    deadline_ = timeout_ > 0 ? Clock::now() + std::chrono::seconds(timeout_) : Clock::time_point::max();
    return true;
  }
  bool notOpen() {
    if (db_) return true;
    errors_.add({SQLITE_MISUSE, "The connection is closed", "SQLite", "08003"});
    return false;
  }

 private:
  bool cancelled() const { return !rollingBack_ && cancel_ && cancel_->load(std::memory_order_relaxed); }

  // The lock wait: up to the command time-out, in short sleeps, so that a cancel ends it at once.
  static int busy(void* self, int count) {
    auto* c = static_cast<SqliteConnection*>(self);
    const Clock::time_point now = Clock::now();
    if (count == 0) c->busySince_ = now;
    if (c->cancelled()) return 0;
    if (c->timeout_ > 0 && now - c->busySince_ >= std::chrono::seconds(c->timeout_)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? count + 1 : 10));
    return c->cancelled() ? 0 : 1;
  }

  static int progress(void* self) {
    auto* c = static_cast<SqliteConnection*>(self);
    if (c->cancelled()) return 1;
    if (Clock::now() > c->deadline_) {
      c->deadlinePassed_ = true;
      return 1;
    }
    return 0;
  }

  sqlite3* db_;
  int timeout_ = 30;
  Clock::time_point busySince_{};
  std::shared_ptr<const std::atomic<bool>> cancel_;
  bool rollingBack_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool deadlinePassed_ = false;
  ErrorList errors_;
  std::unique_ptr<Checkpointer> checkpointer_;
};

bool SqliteStatement::check(int rc) {
  if (rc == SQLITE_OK) return true;
  owner_.clearErrors();
  owner_.addError(rc);
  return false;
}

bool SqliteStatement::execute() {
  owner_.clearErrors();
  if (!owner_.startClock()) {
    owner_.addError(SQLITE_INTERRUPT);
    return false;
  }
  int rc;
  do {
    rc = sqlite3_step(stmt_);
  } while (rc == SQLITE_ROW);
  if (rc != SQLITE_DONE) owner_.addError(rc);
  // A statement that changes nothing leaves the connection's count of the last change in place.
  affected_ = rc != SQLITE_DONE ? 0 : sqlite3_stmt_readonly(stmt_) ? 0 : sqlite3_changes64(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  stepping_ = false;
  return rc == SQLITE_DONE;
}

bool SqliteStatement::next() {
  if (!stepping_) {
    owner_.clearErrors();
    if (!owner_.startClock()) {
      owner_.addError(SQLITE_INTERRUPT);
      return false;
    }
    stepping_ = true;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) owner_.addError(rc);
  sqlite3_reset(stmt_);
  stepping_ = false;
  return false;
}

}  // namespace

std::unique_ptr<Connection> openSqlite(const ConnectionString& cs, ErrorList& errors) {
  std::string path = cs.get("Data Source");
  if (path.empty()) {
    errors.add({SQLITE_CANTOPEN, "The connection string names no Data Source", "SQLite", "08001"});
    return nullptr;
  }
  std::string mode = cs.get("Mode");
  int flags = SQLITE_OPEN_READWRITE;
  if (mode == "ReadWriteCreate")
    flags |= SQLITE_OPEN_CREATE;
  else if (mode == "ReadOnly")
    flags = SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    std::string text = std::string(message ? message : "unable to open database file") + ": " + path;
    // Without Mode=ReadWriteCreate a missing file is not made; say so rather than "unable to open".
    std::error_code ec;
    if (!(flags & SQLITE_OPEN_CREATE) && !std::filesystem::exists(path, ec) && !ec)
      text = "The database file does not exist: " + path;
    errors.add({rc, std::move(text), "SQLite", sqlStateFor(rc, message)});
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 30000);  // the default command time-out, until the caller sets its own
  // Reading the schema proves the file is a database (a damaged or foreign file fails here, not
  // at the first insert).
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const char* message = sqlite3_errmsg(db);
    errors.add({sqlite3_extended_errcode(db), std::string(message) + ": " + path, "SQLite", sqlStateFor(rc, message)});
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto connection = std::make_unique<SqliteConnection>(db);
  // The page size of a database not yet written (it is fixed once the first page is, and turning
  // to WAL writes it); a power of two from 512 to 65536.
  std::string pageSize = cs.get("Page Size");
  if (!pageSize.empty() && pageSize.size() <= 5 && pageSize.find_first_not_of("0123456789") == std::string::npos) {
    int size = std::stoi(pageSize);
    if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0) connection->execute("PRAGMA page_size=" + pageSize);
  }
  // The journal mode comes next: what synchronous means depends on it. A mode the file cannot
  // take (a read-only file cannot turn to WAL) leaves the one it has; the connection still works.
  std::string journal = cs.get("Journal Mode");
  bool wal = false;
  if (journal == "WAL" || journal == "DELETE" || journal == "TRUNCATE" || journal == "PERSIST") {
    std::vector<Row> journalRows;
    wal = connection->query("PRAGMA journal_mode=" + journal, {}, journalRows) && !journalRows.empty() &&
          !journalRows[0].empty() && journalRows[0][0] == Value(std::string("wal"));
  }
  // A writer's log copied into the file from a second connection on a thread of its own.
  std::string background = cs.get("Background Checkpoint");
  if (wal && flags != SQLITE_OPEN_READONLY && !background.empty() && background.size() <= 6 &&
      background.find_first_not_of("0123456789") == std::string::npos) {
    int pages = std::stoi(background);
    if (pages > 0) connection->startCheckpointer(path, pages);
  }
  std::string sync = cs.get("Synchronous");
  if (!sync.empty() && (sync == "OFF" || sync == "NORMAL" || sync == "FULL")) {
    connection->execute("PRAGMA synchronous=" + sync);
  }
  return connection;
}

}  // namespace qm::db
