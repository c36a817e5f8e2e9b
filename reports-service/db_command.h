// CDBCommand: the service's way into the reports database. It reads the connection settings from
// the options key, connects through the database layer (platform/db), creates the layout where it
// is missing, turns hits into rows with bound values through cached prepared statements, keeps the
// provider's errors for the reports, and runs the known-good test rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/db/db.h"
#include "reports-service/buffer.h"
#include "reports-service/hit_fields.h"
#include "reports-service/work_item.h"
#include "reports-service/schema/dialect.h"

namespace qm::reports {

inline constexpr std::uint32_t kDBCommandTag = 32896;
inline constexpr int kConnectionTimeoutSeconds = 20;
inline constexpr int kCommandTimeoutSeconds = 60;

struct DbSettings {
  int providerType = 1;
  std::string connectionString;
  std::string databasePath;  // provider type 1: the embedded database file
  std::string owner;         // provider types 0 and 2: the table owner, empty for the bare names
};

class CDBCommand {
 public:
  CDBCommand();
  ~CDBCommand();
  CDBCommand(const CDBCommand&) = delete;
  CDBCommand& operator=(const CDBCommand&) = delete;

  // Raises std::runtime_error or win32::CException on a missing or wrong setting.
  DbSettings ReadSettings();
  // Opens the connection; settings errors are raised, provider errors are kept: false.
  bool TryConnect();
  bool Disconnect();
  // From any thread, for a stop that cannot wait: the statement in hand (one waiting for a lock, say)
  // and every later one end at once as interrupted, for good. What they held stays unstored.
  void Cancel() { cancel_->store(true); }
  // The work was cancelled (a stop): a failure now is the cancel's, no fault of the database.
  bool Cancelled() const { return cancel_->load(); }
  bool IsConnected() const { return connection_ && connection_->isOpen(); }
  // Creates whatever of the layout is missing. False with the error kept.
  bool EnsureSchema();
  // Finds the schema level and brings an older database to the current one; what it does is
  // written to the log file and reported as information events (db_command_upgrade.cpp).
  // False when an upgrade was needed and failed: the caller retries it as it retries a lost
  // connection, and stores no hit meanwhile.
  bool UpgradeSchema();

  // Splits the item into column values; reports and returns false when nothing can be stored.
  bool BuildInsert(const WorkItem& item, HitFields& fields);
  // The same for any thread: it touches nothing of a command, so hits can be split ahead of the
  // thread that inserts them (with the dialect the command had then; see SharedDialect).
  static bool BuildHit(const WorkItem& item, HitFields& fields, const qm::reports::schema::Dialect& dialect);
  // Forgets which keys' values stored as NULL were reported (at the service's start).
  static void ResetDroppedReports();
  // Inserts one built hit (inside the caller's transaction, if any). False with the error kept.
  bool ExecuteHit(const HitFields& fields);
  // Inserts the built hits whose pending flag is set. The hits are grouped by type and columns
  // across the whole span and each group goes in through statements of several rows where the
  // database takes them: rows keep their order within a group, not across groups. False with
  // the error kept at the first failure, without saying which hit failed (ExecuteHit one by one
  // tells).
  bool ExecuteHits(std::span<const HitFields> fields, std::span<const char> pending);
  bool Begin();
  bool Commit();
  // The last record of the hit journal journalId that the tables hold; for a journal not seen before
  // its row is made with ifNew. nullopt with the error kept.
  std::optional<std::uint64_t> JournalStoredSeq(std::string_view journalId, std::uint64_t ifNew);
  // Inside the caller's transaction: the tables hold the journal's records up to seq.
  bool MarkJournalStored(std::string_view journalId, std::uint64_t seq);
  // The embedded database's file that the connection has open, where the file the options name is
  // another now (removed, or replaced by another file), else empty: rows stored through the
  // connection would go to a file no one will open again. While the file is still the one named, the
  // write-ahead log and shared-memory files beside it are noted as its own.
  std::string OpenedFileReplaced();

  // What the database itself says it is: a number the service keeps in its journal-mark table (under
  // a name no journal has), made once, the first time a service reaches the database. It names the
  // database whatever the options call it (another path to the same file, another spelling of the
  // same server), so that a journal's records find it. nullopt with the error kept.
  std::optional<std::uint64_t> DatabaseId();
  void Rollback();

  // Inserts and deletes again the known-good row of a type. False with the error kept.
  bool InsertTestRecord(HitType type);

  // Error texts: context, then the provider's errors (or "No ADO err info available."), then the
  // hit's query and the statement.
  std::string DatabaseErrorText(const qm::db::ErrorList* errors, std::string_view context);
  std::string SavedErrorText(std::string_view context);
  void ReportSavedError(std::string_view context, HitType type);
  bool HasKeptError() const { return !kept_.empty(); }
  bool KeptErrorTransient() const { return qm::db::isTransient(kept_); }
  // True when the kept error is about the row's own values (a constraint, a conversion, a value
  // too long), not about the database taking rows at all.
  bool KeptErrorIsRowsFault() const;
  const qm::db::ErrorList& KeptErrors() const { return kept_; }

  const qm::reports::schema::Dialect& Dialect() const { return *dialect_; }
  // The dialect of the current connection; a new one replaces it when a connection reaches
  // another database product.
  std::shared_ptr<const qm::reports::schema::Dialect> SharedDialect() const { return dialect_; }

 private:
  struct StatementKey {
    HitType type;
    ColumnMask columns;
    std::size_t rows;
    bool operator==(const StatementKey&) const = default;
  };
  struct StatementKeyHash {
    std::size_t operator()(const StatementKey& k) const {
      std::size_t h = static_cast<std::size_t>(k.type) * 64 + k.rows;
      for (std::uint64_t b : k.columns.bits) h = h * 1000003u ^ std::hash<std::uint64_t>()(b);
      return h;
    }
  };
  qm::db::Statement* StatementFor(const HitFields& fields, std::size_t rows);
  // The statement that inserts any number of rows of these columns from one array per column.
  qm::db::Statement* ArrayStatementFor(const HitFields& fields);
  qm::db::Statement* Cached(const StatementKey& key);  // most recently used from now on
  qm::db::Statement* Prepared(const StatementKey& key, const std::string& sql);
  bool ExecuteArrayRun(std::span<const HitFields> fields, const std::vector<std::size_t>& run);
  // Narrows the dialect's text widths to those the database's catalogue reports.
  void ApplyCatalogueWidths();
  void Keep(const qm::db::ErrorList& errors);
  void KeepText(std::string_view description, std::string_view sqlState);
  static void ReportDropped(const WorkItem& item, const HitFields& fields);

  std::uint32_t tag_ = kDBCommandTag;
  int providerType_ = 1;
  std::string owner_;
  // The embedded database's file as the connection opened it (empty for a server): its path, device
  // and inode.
  std::string openedFile_;
  std::uint64_t openedDevice_ = 0;
  std::uint64_t openedInode_ = 0;
  // The "-wal" and "-shm" files beside it while it was the file the options name (0 where there was none).
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  static constexpr const char* kLogSuffixes[] = {"-wal", "-shm"};
  FileId openedLogs_[std::size(kLogSuffixes)];
  static FileId IdOf(const std::string& path);
  bool upgradeFailed_ = false;  // set by UpgradeSchema until the next start
  std::shared_ptr<const qm::reports::schema::Dialect> dialect_;
  std::unique_ptr<qm::db::Connection> connection_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  // Prepared statements by hit type, column set and rows, the least recently used evicted first.
  struct CachedStatement {
    std::unique_ptr<qm::db::Statement> statement;
    std::list<StatementKey>::iterator use;
  };
  std::unordered_map<StatementKey, CachedStatement, StatementKeyHash> statements_;
  std::list<StatementKey> statementUse_;  // most recently used first
  qm::db::ErrorList kept_;
  Buffer<6144> query_;
  Buffer<14336> sql_;
  std::vector<std::string> arrays_;  // the array texts of a run, kept from run to run
};

}  // namespace qm::reports
