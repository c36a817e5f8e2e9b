// Settings, connection, layout creation, hit insertion and the error texts of CDBCommand.
#include "reports-service/db_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <optional>
#include <variant>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/base/utf8.h"
#include "reports-service/messages.h"
#include "reports-service/odbc_settings.h"
#include "reports-service/options.h"
#include "reports-service/reporting.h"
#include "reports-service/schema/server_dialects.h"
#include "platform/base/ascii.h"

namespace qm::reports {

namespace {

constexpr std::size_t kMaxCachedStatements = 256;
// The embedded database's pages: rows of the statistics table are wide and written in long runs,
// and large pages mean few log frames (and system calls) per row.
constexpr std::size_t kEmbeddedPageSize = 65536;
constexpr std::size_t kCheckpointBytes = std::size_t{16} << 20;
// Several hits of the same columns go in through one statement of several rows: the statement's
// own work (the table's sequence, opening and closing it) is done once for them all.
constexpr std::size_t kMaxRowsPerStatement = 32;
constexpr std::size_t kMaxParametersPerStatement = 999;
// A server database costs a round trip per statement: more rows go in each (within SQL Server's
// 2,100 parameters and PostgreSQL's 65,535).
constexpr std::size_t kMaxRowsPerServerStatement = 128;
constexpr std::size_t kMaxParametersPerServerStatement = 2000;
// PostgreSQL takes a run of rows as one array per column, unnested on the server: a statement of a
// few dozen parameters whatever its number of rows, and no expressions set up per row.
constexpr std::size_t kMaxRowsPerArrayStatement = 1024;
constexpr std::size_t kMaxArrayStatementBytes = std::size_t{4} << 20;
constexpr std::size_t kArrayStatementRows = ~std::size_t{0};  // the array statement's cache key

// A dialect whose text widths are those the database's catalogue reports where they are narrower
// than the layout's own (a database upgraded from an older release keeps its older widths).
class CatalogueWidths final : public schema::Dialect {
 public:
  CatalogueWidths(std::shared_ptr<const schema::Dialect> base, std::unordered_map<const schema::ColumnDef*, int> widths)
      : base_(std::move(base)), widths_(std::move(widths)) {}
  std::string_view name() const override { return base_->name(); }
  std::string qualify(std::string_view n) const override { return base_->qualify(n); }
  std::string columnType(const schema::ColumnDef& c) const override { return base_->columnType(c); }
  int textCapacity(const schema::ColumnDef& c) const override {
    int capacity = base_->textCapacity(c);
    auto it = widths_.find(&c);
    if (it == widths_.end() || capacity == 0) return capacity;
    return capacity < 0 ? it->second : std::min(capacity, it->second);
  }
  std::string_view viewColumn(const schema::ColumnDef& c) const override { return base_->viewColumn(c); }
  std::string localTimeExpression() const override { return base_->localTimeExpression(); }
  std::string parameter(int index) const override { return base_->parameter(index); }
  std::vector<std::string> createStatements() const override { return base_->createStatements(); }

 private:
  std::shared_ptr<const schema::Dialect> base_;
  std::unordered_map<const schema::ColumnDef*, int> widths_;
};

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return qm::text::asciiLower(x) == qm::text::asciiLower(y);
         });
}

std::optional<std::int64_t> AsInteger(const qm::db::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* t = std::get_if<std::string>(&v)) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), n);
    if (ec == std::errc()) return n;
  }
  return std::nullopt;
}

const std::string* AsText(const qm::db::Value& v) {
  return std::get_if<std::string>(&v);
}

}  // namespace

void CDBCommand::ApplyCatalogueWidths() {
  // Server databases only: the embedded database does not enforce widths.
  if (!connection_ || providerType_ == 1) return;
  std::string sql =
      "SELECT table_name, column_name, character_maximum_length FROM information_schema.columns "
      "WHERE character_maximum_length IS NOT NULL AND upper(table_name) IN ('VNSTATS', 'VNPLT', 'BROWSERERRORS')";
  std::vector<qm::db::Value> params;
  if (!owner_.empty()) {
    sql += " AND table_schema = ?";
    params.emplace_back(owner_);
  }
  std::vector<qm::db::Row> rows;
  if (!connection_->query(sql, params, rows)) return;  // the layout's own widths stay
  std::unordered_map<const schema::ColumnDef*, int> widths;
  for (const qm::db::Row& row : rows) {
    if (row.size() < 3) continue;
    const std::string* table = AsText(row[0]);
    const std::string* column = AsText(row[1]);
    std::optional<std::int64_t> width = AsInteger(row[2]);
    if (!table || !column || !width || *width <= 0 || *width > 1 << 30) continue;
    for (const schema::TableDef& t : schema::kTables) {
      if (!SameNoCase(t.table, *table)) continue;
      for (const schema::ColumnDef& c : t.columns) {
        if (!SameNoCase(c.name, *column)) continue;
        int w = static_cast<int>(*width);
        auto [it, added] = widths.emplace(&c, w);
        if (!added) it->second = std::min(it->second, w);  // the narrowest of several schemas
      }
    }
  }
  std::shared_ptr<const schema::Dialect> base = dialect_;
  if (dynamic_cast<const CatalogueWidths*>(base.get())) return;  // already applied
  bool narrower = false;
  for (const auto& [column, width] : widths) {
    int capacity = base->textCapacity(*column);
    if (capacity != 0 && (capacity < 0 || width < capacity)) narrower = true;
  }
  if (narrower) dialect_ = std::make_shared<CatalogueWidths>(std::move(base), std::move(widths));
}

CDBCommand::CDBCommand() : dialect_(schema::makeSqliteDialect()) {}

CDBCommand::~CDBCommand() {
  Disconnect();
}

DbSettings CDBCommand::ReadSettings() {
  RegistryKey key;
  if (!key.OpenOptions()) {
    win32::ThrowWin32Error(text::kUnableToOpenKey, std::string(kOptionsPath).c_str());
  }
  auto required = [&](std::string_view name) -> void {
    win32::ThrowWin32Error(text::kUnableToReadValue, std::string(name).c_str());
  };
  std::optional<DWORD> provider = key.ReadDWORD("vrwsProviderType");
  if (!provider) required("vrwsProviderType");
  std::optional<DWORD> truncated = key.ReadDWORD("vrwsLogOptionsTruncated");
  EventLog::Instance().SetTruncatedOption(truncated ? static_cast<int>(*truncated) : 1);

  DbSettings settings;
  settings.providerType = static_cast<int>(*provider);
  switch (settings.providerType) {
    case 1: {
      std::optional<std::string> path = key.ReadString("vrwsMDBPath", 260);
      if (!path) required("vrwsMDBPath");
      settings.databasePath = schema::embeddedDatabaseFile(*path, InstallationDirectory());
      // Write-ahead log with synchronous=NORMAL: a commit appends to the log without waiting for
      // the disk, and a committed batch survives a crash of the process (not a power cut, which
      // may take the last batches back; the file itself stays sound).
      // The log is copied into the file once it holds about 16 MiB, by a connection and thread of
      // the database layer's own while the worker goes on inserting; only a worker that outruns
      // the copying waits for it, at four times that.
      settings.connectionString = "Provider=SQLite;Data Source=" + settings.databasePath +
                                  ";Mode=ReadWriteCreate;Page Size=" + std::to_string(kEmbeddedPageSize) +
                                  ";Journal Mode=WAL;Synchronous=NORMAL;Background Checkpoint=" +
                                  std::to_string(kCheckpointBytes / kEmbeddedPageSize);
      break;
    }
    case 0:
    case 2: {
      ServerSettings server = ReadServerSettings(key, settings.providerType);
      settings.connectionString = std::move(server.connectionString);
      settings.owner = std::move(server.owner);
      break;
    }
    default:
      throw std::runtime_error(std::string(text::kInvalidProviderType));
  }
  key.Close();
  providerType_ = settings.providerType;
  owner_ = settings.owner;
  return settings;
}

bool CDBCommand::TryConnect() {
  if (tag_ != kDBCommandTag) throw std::runtime_error(std::string(text::kInvalidDBCommand));
  Disconnect();
  DbSettings settings = ReadSettings();
  if (settings.providerType == 1) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(settings.databasePath).parent_path(), ec);
    // A log or shared-memory file left where the database's file is gone (a file removed by hand
    // without them) belongs to no database: a new file would take its pages as its own.
    if (!std::filesystem::exists(settings.databasePath, ec) && !ec) {
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(settings.databasePath + suffix, ec);
    } else if (const FileId named = IdOf(settings.databasePath);
               settings.databasePath == openedFile_ && named.inode != 0 &&
               (named.device != openedDevice_ || named.inode != openedInode_)) {
      // The file the connection had open was replaced by another (a backup moved over it): SQLite
      // copies a log into its file and deletes it at the close only while the file is where it was,
      // so the log and shared memory of the file now gone are still beside the new one, which would
      // take the old file's pages as its own. Only those files go: a log some other program made
      // for the new file since is not the one noted.
      for (std::size_t i = 0; i < std::size(kLogSuffixes); ++i) {
        const std::string beside = openedFile_ + kLogSuffixes[i];
        const FileId now = IdOf(beside);
        if (now.inode != 0 && now.device == openedLogs_[i].device && now.inode == openedLogs_[i].inode)
          std::filesystem::remove(beside, ec);
      }
    }
  }
  qm::db::ErrorList errors;
  connection_ = qm::db::openConnection(settings.connectionString, errors);
  if (!connection_) {
    Keep(errors);
    return false;
  }
  connection_->setCommandTimeout(kCommandTimeoutSeconds);
  connection_->setCancelFlag(cancel_);
  openedFile_.clear();
  if (settings.providerType == 1) {
    struct stat opened {};
    if (::stat(settings.databasePath.c_str(), &opened) == 0) {
      openedFile_ = settings.databasePath;
      openedDevice_ = static_cast<std::uint64_t>(opened.st_dev);
      openedInode_ = static_cast<std::uint64_t>(opened.st_ino);
      for (std::size_t i = 0; i < std::size(kLogSuffixes); ++i) openedLogs_[i] = IdOf(openedFile_ + kLogSuffixes[i]);
    }
  }
  std::unique_ptr<schema::Dialect> dialect = schema::makeDialect(connection_->dbmsName(), settings.owner);
  if (!dialect) {
    std::string product = connection_->dbmsName();
    Disconnect();
    throw std::runtime_error("No SQL dialect for the database product '" + product + "'");
  }
  dialect_ = std::move(dialect);
  return true;
}

bool CDBCommand::Disconnect() {
  statements_.clear();
  statementUse_.clear();
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
  kept_.clear();
  return true;
}

bool CDBCommand::EnsureSchema() {
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return false;
  }
  // An older layout whose upgrade failed stays as it is: tables made here would stand in the way
  // of the steps that create them when the next start tries again.
  if (upgradeFailed_) return true;
  if (!connection_->begin()) {
    Keep(connection_->errors());
    return false;
  }
  std::vector<std::string> statements = dialect_->createStatements();
  statements.push_back(dialect_->createJournalMarkTable());
  for (const std::string& statement : statements) {
    if (!connection_->execute(statement)) {
      sql_.Empty();
      sql_.Append(std::string_view(statement).substr(0, sql_.capacity() - 1));
      Keep(connection_->errors());
      connection_->rollback();
      return false;
    }
  }
  if (!connection_->commit()) {
    Keep(connection_->errors());
    return false;
  }
  ApplyCatalogueWidths();
  return true;
}

std::optional<std::uint64_t> CDBCommand::JournalStoredSeq(std::string_view journalId, std::uint64_t ifNew) {
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return std::nullopt;
  }
  const std::string table = dialect_->qualify(schema::kJournalMarkTable);
  qm::db::Value id{std::string(journalId)};
  std::vector<qm::db::Row> rows;
  if (!connection_->query("SELECT StoredSeq FROM " + table + " WHERE JournalID = " + dialect_->parameter(1),
                          std::span(&id, 1), rows)) {
    Keep(connection_->errors());
    return std::nullopt;
  }
  if (!rows.empty() && !rows[0].empty()) {
    if (const auto* n = std::get_if<std::int64_t>(&rows[0][0]); n && *n >= 0) return static_cast<std::uint64_t>(*n);
    if (const auto* t = std::get_if<std::string>(&rows[0][0])) return std::strtoull(t->c_str(), nullptr, 10);
    return 0;
  }
  qm::db::Value params[] = {std::string(journalId), static_cast<std::int64_t>(ifNew)};
  if (!connection_->execute("INSERT INTO " + table + " (JournalID, StoredSeq) VALUES (" + dialect_->parameter(1) +
                                ", " + dialect_->parameter(2) + ")",
                            params)) {
    Keep(connection_->errors());
    return std::nullopt;
  }
  return ifNew;
}

CDBCommand::FileId CDBCommand::IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string CDBCommand::OpenedFileReplaced() {
  if (!connection_ || openedFile_.empty()) return {};
  struct stat named {};
  if (::stat(openedFile_.c_str(), &named) == 0 && named.st_nlink > 0 &&
      static_cast<std::uint64_t>(named.st_dev) == openedDevice_ &&
      static_cast<std::uint64_t>(named.st_ino) == openedInode_) {
    // A log, once there, keeps its file while the connection is open: only one not yet seen is looked for.
    for (std::size_t i = 0; i < std::size(kLogSuffixes); ++i)
      if (openedLogs_[i].inode == 0) openedLogs_[i] = IdOf(openedFile_ + kLogSuffixes[i]);
    return {};
  }
  return openedFile_;
}

std::optional<std::uint64_t> CDBCommand::DatabaseId() {
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return std::nullopt;
  }
  const std::string table = dialect_->qualify(schema::kJournalMarkTable);
  qm::db::Value name{std::string(schema::kDatabaseIdRow)};
  auto read = [&]() -> std::optional<std::uint64_t> {
    std::vector<qm::db::Row> rows;
    if (!connection_->query("SELECT StoredSeq FROM " + table + " WHERE JournalID = " + dialect_->parameter(1),
                            std::span(&name, 1), rows)) {
      Keep(connection_->errors());
      return std::nullopt;
    }
    if (rows.empty() || rows[0].empty()) return 0;
    if (const auto* n = std::get_if<std::int64_t>(&rows[0][0]); n && *n > 0) return static_cast<std::uint64_t>(*n);
    if (const auto* t = std::get_if<std::string>(&rows[0][0])) return std::strtoull(t->c_str(), nullptr, 10);
    return 0;
  };
  std::optional<std::uint64_t> id = read();
  if (!id || *id != 0) return id;
  // A number no other database is likely to have; two services that make it at once both read back
  // the one that the key let in.
  std::random_device random;
  const std::uint64_t made = ((std::uint64_t{random()} << 32 | random()) & 0x3fffffffffffffffull) | 1;
  qm::db::Value params[] = {std::string(schema::kDatabaseIdRow), static_cast<std::int64_t>(made)};
  (void)connection_->execute("INSERT INTO " + table + " (JournalID, StoredSeq) VALUES (" + dialect_->parameter(1) +
                                 ", " + dialect_->parameter(2) + ")",
                             params);
  id = read();
  if (id && *id == 0) {
    KeepText("The database's id could not be kept", "HY000");
    return std::nullopt;
  }
  return id;
}

bool CDBCommand::MarkJournalStored(std::string_view journalId, std::uint64_t seq) {
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return false;
  }
  qm::db::Value params[] = {static_cast<std::int64_t>(seq), std::string(journalId)};
  if (connection_->execute("UPDATE " + dialect_->qualify(schema::kJournalMarkTable) + " SET StoredSeq = " +
                               dialect_->parameter(1) + " WHERE JournalID = " + dialect_->parameter(2),
                           params))
    return true;
  Keep(connection_->errors());
  return false;
}

bool CDBCommand::KeptErrorIsRowsFault() const {
  if (kept_.empty() || qm::db::isTransient(kept_)) return false;
  // SQLSTATE class 22 (data exception: conversion, value too long) and 23 (a constraint).
  return std::all_of(kept_.begin(), kept_.end(), [](const qm::db::DbError& e) {
    return e.sqlState.starts_with("22") || e.sqlState.starts_with("23");
  });
}

void CDBCommand::Keep(const qm::db::ErrorList& errors) {
  kept_ = errors;
  if (kept_.empty()) KeepText("The operation failed without an error from the provider", "HY000");
}

void CDBCommand::KeepText(std::string_view description, std::string_view sqlState) {
  kept_.clear();
  kept_.add({0, std::string(description), "QuelmarVRWS", std::string(sqlState)});
}

bool CDBCommand::BuildInsert(const WorkItem& item, HitFields& fields) {
  if (tag_ != kDBCommandTag) {
    HitType type = item.Valid() ? item.Type() : kNoHitType;
    std::string context = std::string(text::kUnableToCreateSql) + ": " + std::string(text::kInvalidDBCommandObject);
    if (OutsideLineAllowed(OutsideLine::BadHit)) {
      ReportSavedError(context, type);
    } else {
      HitCounters::Add(Counters().errors, type);
    }
    return false;
  }
  query_.Empty();
  if (item.Valid()) query_.Append(qm::text::utf8Prefix(item.Text(), query_.capacity() - 1));
  sql_.Empty();
  return BuildHit(item, fields, *dialect_);
}

bool CDBCommand::BuildHit(const WorkItem& item, HitFields& fields, const schema::Dialect& dialect) {
  HitType type = item.Valid() ? item.Type() : kNoHitType;
  try {
    if (!item.Valid()) throw std::runtime_error(std::string(text::kInvalidWorkItem));
    if (item.Text().empty()) throw std::runtime_error(std::string(text::kQueryStringEmpty));
    std::size_t filled = SplitHit(item.Text(), item.Type(), dialect, fields);
    if (fields.droppedKeys || fields.nulledValues) ReportDropped(item, fields);
    if (filled == 0) throw std::runtime_error(std::string(text::kNoFields));
    return true;
  } catch (const std::exception& e) {
    if (!OutsideLineAllowed(OutsideLine::BadHit)) {
      HitCounters::Add(Counters().errors, type);
      return false;
    }
    // As SavedErrorText words it: no provider errors, the hit's query, no statement yet.
    std::string text = std::string(text::kUnableToCreateSql) + ": " + e.what();
    text += text::kHttpQueryLine;
    if (item.Valid()) text += qm::text::utf8Prefix(item.Text(), kMaxQueryLength);
    text += text::kSqlLine;
    LogHitError(text, type);
    EventLog::Instance().ReportError(text, kCategoryRequest);
    return false;
  }
}

namespace {

// The keys whose values were stored as NULL already reported in this run, by hit type: a page that
// sends a value its column cannot hold (a property's documented default, say) sends it with every
// hit, and one line says all there is to say.
class NulledKeysReported {
 public:
  // True the first time (type, key) is seen since the last Reset.
  bool First(HitType type, const std::string& key) {
    std::string lower(key);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    qm::MutexLock guard(lock_);
    if (seen_.size() >= kMostKeys) return false;  // hostile hits cannot make it grow without end
    return seen_.insert(std::to_string(TypeIndex(type)) + ":" + lower).second;
  }
  void Reset() {
    qm::MutexLock guard(lock_);
    seen_.clear();
  }

 private:
  static constexpr std::size_t kMostKeys = 4096;
  qm::Mutex lock_;
  std::set<std::string> seen_ GUARDED_BY(lock_);
};

NulledKeysReported& NulledKeys() {
  static NulledKeysReported reported;
  return reported;
}

}  // namespace

void CDBCommand::ResetDroppedReports() {
  NulledKeys().Reset();
}

void CDBCommand::ReportDropped(const WorkItem& item, const HitFields& fields) {
  HitType type = item.Type();
  for (unsigned i = 0; i < fields.droppedKeys; ++i) HitCounters::Add(Counters().droppedKeys, type);
  for (unsigned i = 0; i < fields.nulledValues; ++i) HitCounters::Add(Counters().nulledValues, type);
  // A value stored as NULL is reported once per key; the hit's line is written only when it says
  // something not said before.
  std::vector<const DroppedField*> told;
  for (const DroppedField& d : fields.dropped) {
    if (d.why != DroppedField::Why::ValueNotHeld || NulledKeys().First(type, d.key)) told.push_back(&d);
  }
  if (told.empty() && fields.droppedKeys == 0) return;
  if (!OutsideLineAllowed(OutsideLine::DroppedKey)) return;
  std::string text(text::kDroppedKeysHead);
  text += ":";
  for (const DroppedField* field : told) {
    const DroppedField& d = *field;
    switch (d.why) {
      case DroppedField::Why::Malformed:
        text += d.key.empty() ? std::string(" ") + std::string(text::kBlankFieldName)
                              : " " + std::string(text::kFieldNotAlnum) + d.key + "'";
        break;
      case DroppedField::Why::Unknown:
        text += " " + std::string(text::kUnknownField) + d.key + "'";
        break;
      case DroppedField::Why::Repeated:
        text += " " + std::string(text::kRepeatedField) + d.key + "'";
        break;
      case DroppedField::Why::ValueNotHeld:
        text += " " + std::string(text::kValueNotStored) + d.key + "'";
        break;
    }
  }
  text += text::kHttpQueryLine;
  text += qm::text::utf8Prefix(item.Text(), kMaxQueryLength);
  LogMessage(text);
}

qm::db::Statement* CDBCommand::StatementFor(const HitFields& fields, std::size_t rows) {
  StatementKey key{fields.type, fields.columns, rows};
  if (qm::db::Statement* cached = Cached(key)) return cached;
  const schema::TableDef& table = schema::tableFor(fields.type);
  std::string sql = "INSERT INTO " + dialect_->qualify(table.table) + " (";
  std::string values;
  int parameter = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    values += row == 0 ? "(" : ", (";
    bool first = true;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (!fields.columns.test(i)) continue;
      if (!first) {
        if (row == 0) sql += ", ";
        values += ", ";
      }
      first = false;
      if (row == 0) sql += table.columns[i].name;
      values += i == 1 ? dialect_->localTimeExpression() : dialect_->parameter(++parameter);
    }
    values += ")";
  }
  sql += ") VALUES ";
  sql += values;
  return Prepared(key, sql);
}

qm::db::Statement* CDBCommand::Cached(const StatementKey& key) {
  auto it = statements_.find(key);
  if (it == statements_.end()) return nullptr;
  statementUse_.splice(statementUse_.begin(), statementUse_, it->second.use);
  return it->second.statement.get();
}

qm::db::Statement* CDBCommand::Prepared(const StatementKey& key, const std::string& sql) {
  sql_.Empty();
  sql_.Append(std::string_view(sql).substr(0, sql_.capacity() - 1));
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return nullptr;
  }
  std::unique_ptr<qm::db::Statement> statement = connection_->prepare(sql);
  if (!statement) {
    Keep(connection_->errors());
    return nullptr;
  }
  while (statements_.size() >= kMaxCachedStatements && !statementUse_.empty()) {
    statements_.erase(statementUse_.back());
    statementUse_.pop_back();
  }
  statementUse_.push_front(key);
  return statements_.emplace(key, CachedStatement{std::move(statement), statementUse_.begin()})
      .first->second.statement.get();
}

namespace {

// The element type of a column's array: numbers travel as the widest of their kind and are
// narrowed by the insert itself, so a value out of a column's range fails as it would alone.
std::string_view ArrayType(const schema::ColumnDef& c) {
  switch (c.kind) {
    case schema::ColumnKind::Byte:
    case schema::ColumnKind::Integer:
      return "bigint[]";
    case schema::ColumnKind::Double:
      return "float8[]";
    case schema::ColumnKind::Numeric:
      return "numeric[]";
    default:
      return "text[]";
  }
}

// One element of an array's text form: NULL, a number, or a text in double quotes with its
// quotes and backslashes escaped.
void AppendArrayElement(std::string& out, const HitFields& fields, const HitValue& v) {
  switch (v.kind) {
    case HitValue::Kind::Null:
      out += "NULL";
      return;
    case HitValue::Kind::Integer: {
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.integer);
      out.append(digits, end);
      return;
    }
    case HitValue::Kind::Real: {
      if (std::isnan(v.real)) {
        out += "\"NaN\"";
      } else if (std::isinf(v.real)) {
        out += v.real > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else {
        char digits[40];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.real);  // the shortest exact form
        out.append(digits, end);
      }
      return;
    }
    case HitValue::Kind::Text:
      out += '"';
      for (char c : fields.TextOf(v)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
  }
}

}  // namespace

qm::db::Statement* CDBCommand::ArrayStatementFor(const HitFields& fields) {
  StatementKey key{fields.type, fields.columns, kArrayStatementRows};
  if (qm::db::Statement* cached = Cached(key)) return cached;
  const schema::TableDef& table = schema::tableFor(fields.type);
  // The arrays are unnested in the select list, side by side, one row per element: the server
  // hands each row straight on to the insert rather than first copying every array's elements
  // into a store of its own, as unnest in FROM does (about half the server's work per row).
  std::string sql = "INSERT INTO " + dialect_->qualify(table.table) + " (";
  std::string select;
  int parameter = 0;
  bool first = true;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (!fields.columns.test(i)) continue;
    if (!first) {
      sql += ", ";
      select += ", ";
    }
    first = false;
    sql += table.columns[i].name;
    if (i == 1) {
      select += dialect_->localTimeExpression();
      continue;
    }
    select +=
        "unnest(CAST(" + dialect_->parameter(++parameter) + " AS " + std::string(ArrayType(table.columns[i])) + "))";
  }
  sql += ") SELECT " + select;
  return Prepared(key, sql);
}

bool CDBCommand::ExecuteArrayRun(std::span<const HitFields> fields, const std::vector<std::size_t>& run) {
  const HitFields& first = fields[run.front()];
  qm::db::Statement* statement = ArrayStatementFor(first);
  if (!statement) return false;
  const std::size_t perRow = first.values.size();
  if (arrays_.size() < perRow) arrays_.resize(perRow);
  for (std::size_t k = 0; k < perRow; ++k) {
    std::string& text = arrays_[k];
    text.assign(1, '{');
    for (std::size_t r = 0; r < run.size(); ++r) {
      if (r) text += ',';
      AppendArrayElement(text, fields[run[r]], fields[run[r]].values[k]);
    }
    text += '}';
    if (!statement->bindTextRef(static_cast<int>(k + 1), text)) {
      Keep(connection_->errors());
      return false;
    }
  }
  if (statement->execute()) return true;
  Keep(connection_->errors());
  query_.Empty();
  query_.Append(first.query.substr(0, query_.capacity() - 1));
  return false;
}

namespace {

bool BindHit(qm::db::Statement& statement, const HitFields& fields, int& index) {
  for (const HitValue& v : fields.values) {
    ++index;
    bool ok = false;
    switch (v.kind) {
      case HitValue::Kind::Null:
        ok = statement.bindNull(index);
        break;
      case HitValue::Kind::Integer:
        ok = statement.bindInt64(index, v.integer);
        break;
      case HitValue::Kind::Real:
        ok = statement.bindDouble(index, v.real);
        break;
      case HitValue::Kind::Text:
        ok = statement.bindTextRef(index, fields.TextOf(v));
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool CDBCommand::ExecuteHit(const HitFields& fields) {
  qm::db::Statement* statement = StatementFor(fields, 1);
  if (!statement) return false;
  int index = 0;
  if (BindHit(*statement, fields, index) && statement->execute()) return true;
  Keep(connection_->errors());
  query_.Empty();
  query_.Append(fields.query.substr(0, query_.capacity() - 1));
  return false;
}

bool CDBCommand::ExecuteHits(std::span<const HitFields> fields, std::span<const char> pending) {
  // Every dialect here takes a VALUES list of several rows (SQLite, PostgreSQL, SQL Server).
  bool severalRows = connection_ != nullptr;
  std::vector<std::size_t> run;
  bool server = providerType_ != 1;
  const std::size_t maxRows = server ? kMaxRowsPerServerStatement : kMaxRowsPerStatement;
  const std::size_t maxParameters = server ? kMaxParametersPerServerStatement : kMaxParametersPerStatement;
  const bool arrays = server && dialect_->name() == schema::kPostgresDialectName;
  run.reserve(maxRows);
  // A batch's hits are grouped by type and columns wherever they stand in it, so that a mix of
  // shapes takes one statement per shape rather than one per change of shape. Within a group the
  // rows keep the order they came in.
  std::vector<char> taken(fields.size(), 0);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!pending[i] || taken[i]) continue;
    // The pending hits with the first one's columns, as many as one statement takes.
    const HitFields& first = fields[i];
    std::size_t perRow = first.values.size();
    bool asArrays = arrays && perRow > 0;
    std::size_t most = !severalRows ? 1
                       : asArrays   ? kMaxRowsPerArrayStatement
                                    : std::min(maxRows, maxParameters / std::max<std::size_t>(perRow, 1));
    run.clear();
    std::size_t bytes = 0;
    for (std::size_t next = i; next < fields.size() && run.size() < most && bytes < kMaxArrayStatementBytes; ++next) {
      if (!pending[next] || taken[next]) continue;
      if (fields[next].type != first.type || !(fields[next].columns == first.columns)) continue;
      run.push_back(next);
      taken[next] = 1;
      bytes += fields[next].arena.size() + 8 * perRow;
    }
    if (asArrays && run.size() > 1) {
      if (!ExecuteArrayRun(fields, run)) return false;
    } else if (run.size() == most && most > 1) {
      qm::db::Statement* statement = StatementFor(first, most);
      if (!statement) return false;
      int index = 0;
      for (std::size_t k : run) {
        if (!BindHit(*statement, fields[k], index)) break;
      }
      if (index != static_cast<int>(perRow * most) || !statement->execute()) {
        Keep(connection_->errors());
        query_.Empty();
        query_.Append(first.query.substr(0, query_.capacity() - 1));
        return false;
      }
    } else {
      for (std::size_t k : run) {
        if (!ExecuteHit(fields[k])) return false;
      }
    }
  }
  return true;
}

bool CDBCommand::Begin() {
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return false;
  }
  if (connection_->begin()) return true;
  Keep(connection_->errors());
  return false;
}

bool CDBCommand::Commit() {
  if (connection_ && connection_->commit()) return true;
  if (connection_) Keep(connection_->errors());
  return false;
}

void CDBCommand::Rollback() {
  if (connection_) connection_->rollback();
}

namespace {

// The known-good row carries its marker followed by a tag of its own, so that deleting it afterwards can
// never remove a visitor's row that happens to hold the bare marker text. The tag keeps the value within
// the narrowest marker column (25 characters).
std::string UniqueKnownGoodValue(int t) {
  static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(std::random_device{}())};
  char tag[10];
  std::snprintf(tag, sizeof tag, " %08x", next.fetch_add(0x9E3779B9u, std::memory_order_relaxed));
  return std::string(text::kKnownGoodValue[t]) + tag;
}

}  // namespace

bool CDBCommand::InsertTestRecord(HitType type) {
  int t = TypeIndex(type);
  const std::string markerValue = UniqueKnownGoodValue(t);
  std::string knownGood(text::kKnownGoodQuery[t]);
  const std::string markerPair = std::string(text::kKnownGoodKey[t]) + "=" + std::string(text::kKnownGoodValue[t]);
  if (std::size_t at = knownGood.find(markerPair); at != std::string::npos) {
    knownGood.replace(at, markerPair.size(), std::string(text::kKnownGoodKey[t]) + "=" + markerValue);
  }
  WorkItem item(knownGood, t);
  HitFields fields;
  if (!connection_) {
    KeepText("The connection is closed", "08003");
    return false;
  }
  query_.Empty();
  query_.Append(item.Text());
  if (SplitHit(item.Text(), t, *dialect_, fields) == 0) return false;
  bool ownTransaction = !connection_->inTransaction();
  if (ownTransaction && !Begin()) return false;
  if (!ExecuteHit(fields)) {
    qm::db::ErrorList errors = kept_;
    if (ownTransaction) Rollback();
    kept_ = std::move(errors);
    return false;
  }
  const schema::TableDef& table = schema::tableFor(t);
  const schema::ColumnDef* marker = schema::findViewColumn(table, text::kKnownGoodKey[t]);
  std::string deleteSql =
      "DELETE FROM " + dialect_->qualify(table.table) + " WHERE " + std::string(marker->name) + " = ?";
  qm::db::Value params[] = {markerValue};
  connection_->execute(deleteSql, params);
  if (ownTransaction && !Commit()) return false;
  return true;
}

std::string CDBCommand::DatabaseErrorText(const qm::db::ErrorList* errors, std::string_view context) {
  std::string text(context);
  if (errors && !errors->empty()) {
    bool first = true;
    for (const qm::db::DbError& e : *errors) {
      text += first ? ": [" : ":\r\n  [";
      first = false;
      text += e.source;
      text += "] ";
      text += e.description;
    }
  } else {
    text += text::kNoAdoErrInfo;
  }
  text += text::kHttpQueryLine;
  text += query_.view();
  text += text::kSqlLine;
  text += sql_.view();
  return text;
}

std::string CDBCommand::SavedErrorText(std::string_view context) {
  if (!kept_.empty()) {
    std::string text = DatabaseErrorText(&kept_, context);
    kept_.clear();
    return text;
  }
  std::string text(context);
  text += text::kHttpQueryLine;
  text += query_.view();
  text += text::kSqlLine;
  text += sql_.view();
  return text;
}

void CDBCommand::ReportSavedError(std::string_view context, HitType type) {
  std::string text = SavedErrorText(context);
  LogHitError(text, type);
  EventLog::Instance().ReportError(text, kCategoryRequest);
}

}  // namespace qm::reports
