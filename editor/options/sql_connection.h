// SQLConnection: one connection to the reports database for one operation of the reports setup
// (connect, run statements, disconnect), on the database layer. Its failures are raised as
// RaisedError with the source "SQLConnection" and a readable description: the operation's own line,
// then one "[source] description" line per error the provider gave.
#pragma once

#include "platform/db/db.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qm::editor {

// An error the editor raises itself: a number from 0x80040000 upward, the raiser's name as source
// ("SQLConnection", "Setup") and a description that may span several lines (joined by "\r").
class RaisedError : public std::runtime_error {
 public:
  RaisedError(long number, std::string source, std::string description)
      : std::runtime_error(description),
        number_(number),
        source_(std::move(source)),
        description_(std::move(description)) {}
  long number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }
  // "[source] description", as messages show an error's details.
  std::string Details() const { return "[" + source_ + "] " + description_; }

 private:
  long number_;
  std::string source_;
  std::string description_;
};

inline constexpr long kErrNoDataObjects = static_cast<long>(0x80040000);
inline constexpr long kErrSqlConnection = static_cast<long>(0x80040001);
inline constexpr long kErrCloseConnection = static_cast<long>(0x80040003);
inline constexpr const char kSqlConnectionSource[] = "SQLConnection";
inline constexpr const char kSetupSource[] = "Setup";

class SQLConnection {
 public:
  // Command and login time-out of every connection, in seconds.
  static constexpr int kTimeoutSeconds = 30;

  SQLConnection() = default;
  // Disconnects, ignoring a failure.
  ~SQLConnection();
  SQLConnection(const SQLConnection&) = delete;
  SQLConnection& operator=(const SQLConnection&) = delete;

  // Opens the connection string (a database-layer string: "Provider=SQLite;..." or "Provider=ODBC;...").
  // Raises 0x80040000 when the provider is not available, 0x80040001 when the open fails.
  void Connect(const std::string& connectionString);
  // Closes a connection that is open; raises 0x80040003 when that fails.
  void Disconnect();
  // Runs one statement that returns no rows; raises 0x80040001 ("Unable to execute: ", its first 25
  // characters and "...").
  void Execute(const std::string& statement);
  // The same, with every failure ignored.
  void ExecuteSuppressErrors(const std::string& statement);
  // A query's rows; raises as Execute does.
  std::vector<qm::db::Row> Query(const std::string& statement);
  // A transaction around statements that are to leave nothing behind: Begin, then Rollback (which
  // never raises).
  void Begin();
  void Rollback();

  bool connected() const { return connected_; }
  // The product the connection reached ("SQLite", "PostgreSQL", "Microsoft SQL Server").
  std::string DbmsName() const;

 private:
  [[noreturn]] void Raise(long number, std::string message, const qm::db::ErrorList& errors) const;

  std::unique_ptr<qm::db::Connection> connection_;
  bool connected_ = false;
  std::string password_;  // kept out of every description
};

// The description of a failure: the message, then "\r[source] description" for each provider error
// (or the one error being handled when the provider gave none). Occurrences of `secret` (3
// characters or more) are written as "****".
std::string ErrorText(std::string message, const qm::db::ErrorList& errors, std::string_view secret);

}  // namespace qm::editor
