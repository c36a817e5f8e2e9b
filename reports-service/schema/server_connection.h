// How the reports service and the editor reach a reports database: the ODBC connection string of a
// server named by its settings (driver, server, database, SQL login), the pairs each driver needs
// beside them, and the embedded database's file for a configured path. One module, so the editor
// tests and initialises the very database the service writes to.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace qm::reports::schema {

// The driver of a server database when vrwsOdbcDriver names none.
inline constexpr std::string_view kDefaultSqlServerDriver = "FreeTDS";

enum class DriverKind { SqlServer, Postgres, Unknown };
DriverKind kindOfDriver(std::string_view driver);

// Pairs a driver needs beyond the administrator's: TLS when required, and no driver logging (which
// would write the statements, and their values, to files of the driver's own).
std::string driverPairs(DriverKind kind, bool requireTls, const qm::db::ConnectionString& given);

struct ServerLogin {
  std::string driver;  // empty: kDefaultSqlServerDriver
  std::string server;  // "host", "host,port"
  std::string database;
  std::string user;
  std::string password;
  bool requireTls = false;
};

// "Provider=ODBC;Driver=...;Server=...;[Port=...;]Database=...;UID=...;PWD=...;" and the driver's
// pairs. Every value is written as one connection value (in braces where it needs them), so no
// setting can add a pair of its own.
std::string serverConnectionString(const ServerLogin& login);

// The embedded database's file for the configured path: the extension .db in place of .mdb or
// .accdb; a relative path is taken from the installation directory.
std::string embeddedDatabaseFile(const std::string& configured, std::string_view installationDirectory);

}  // namespace qm::reports::schema
