// The two kinds of reports database the options dialog sets up, each a module of free operations
// that open their own SQLConnection: MSAccess, the embedded database (a SQLite file; provider type
// 1), and SQLServer, a database server reached through ODBC with a SQL login (provider type 0; the
// driver that vrwsOdbcDriver names, FreeTDS by default, PostgreSQL through psqlODBC). Each builds
// its connection string, tests the connection, tests the tables and creates them, in the SQL of the
// server that answers, from the reports service's own layout module. And SQLServerDMO, the server
// and database lists of the dialog.
#pragma once

#include "editor/options/options_model.h"
#include "editor/options/sql_connection.h"

#include <memory>
#include <string>

namespace qm::editor {

namespace MSAccess {

// The database-layer connection string of the file that the configured path names (as the reports
// service maps it: ".mdb" becomes ".db", a relative path starts at the installation folder). Only
// `create` lets the open make a missing file.
std::string ConnectionString(const std::string& path, const std::string& baseDir, bool create = false);
// Opens and closes the file; a missing file is an error that says so.
void TestConnection(const std::string& path, const std::string& baseDir);
// Writes a row through VNS and PLT and deletes it through VNSTATS and VNPLT, in a transaction that
// is rolled back: no row is left and no visitor's row is deleted.
void TestTables(const std::string& path, const std::string& baseDir);
// Makes the file (and its folder) when it is missing, drops the reports layout and creates it.
void CreateTables(const std::string& path, const std::string& baseDir);

}  // namespace MSAccess

struct ServerDatabase {
  std::string server;
  std::string database;
  bool integrated = false;
  std::string user;
  std::string password;
  std::string owner;   // table owner (SQL Server) or schema (PostgreSQL); empty for the bare names
  std::string driver;  // vrwsOdbcDriver; empty for the default
  bool requireTls = false;
};

namespace SQLServer {

// The ODBC connection string of the reports service for these settings. Integrated security is
// refused (raised), as the service refuses it.
std::string ConnectionString(const ServerDatabase& settings);
void TestConnection(const ServerDatabase& settings);
// As MSAccess::TestTables, with the names qualified by the owner. The owner is checked first.
void TestTables(const ServerDatabase& settings);
// Drops the reports layout and creates it in the owner's name (on PostgreSQL the owner is a schema,
// made when it is missing). The owner is checked before any statement.
void CreateTables(const ServerDatabase& settings);

}  // namespace SQLServer

// Raises 0x80040000 (source "Setup") unless the owner is a plain identifier.
void CheckTableOwner(const std::string& owner);

// The server and database lists. No server discovery runs here, so the server list is always the
// one line the dialog shows when it has none; the databases come from the server's catalogue.
class SQLServerDMO {
 public:
  SQLServerDMO() = default;
  ~SQLServerDMO() { Disconnect(); }

  // The driver and TLS requirement of the next Connect (the options key's vrwsOdbcDriver, vrwsRequireTLS).
  void SetDriver(std::string driver, bool requireTls) {
    driver_ = std::move(driver);
    requireTls_ = requireTls;
  }
  // Logs in to the server's maintenance database; errors reach the caller.
  void Connect(const std::string& server, bool integrated, const std::string& user, const std::string& password);
  // Every failure is ignored.
  void Disconnect();
  // Fills the list with its one line: `include`, or "<<Type server name or address>>". False: no list.
  bool ShowServers(Control& combo, const std::string& include);
  // Whether the database list can be asked for: the server's catalogue is read through the
  // database layer, which is always there.
  bool CanListDatabases() const { return true; }
  // Fills the list with the server's user databases and selects the first.
  void ShowDatabases(Control& combo);

 private:
  std::unique_ptr<SQLConnection> connection_;
  std::string driver_;
  bool requireTls_ = false;
};

}  // namespace qm::editor
