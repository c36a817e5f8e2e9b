// The server backend of the database layer: connections through the unixODBC driver manager
// (PostgreSQL through psqlODBC, SQL Server through FreeTDS). Registered as the provider "ODBC":
// "Provider=ODBC;Driver={...};Server=...;..." passes everything but Provider to the driver.
// Not for the embedded database (sqlite_backend.h) and not for any knowledge of product tables.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace qm::db {

// The drivers the driver manager knows (its list of installed drivers, odbcinst.ini), by name, in
// its order; empty when there is none or no driver manager.
std::vector<std::string> installedOdbcDrivers();

// Keys of the layer's own that are not passed to the driver.
inline constexpr std::string_view kOdbcLoginTimeoutKey = "Connect Timeout";  // seconds, default 20

// Opens a connection with a whole ODBC connection string. The connection's dbmsName() is the
// server's own product name (SQLGetInfo SQL_DBMS_NAME), so callers pick their SQL dialect from the
// server that answered rather than from the text they were given.
std::unique_ptr<Connection> openOdbc(std::string_view odbcConnectionString, ErrorList& errors,
                                     int loginTimeoutSeconds = 20);

struct OdbcOpenOptions {
  int loginTimeoutSeconds = 20;
  // Asks the driver for a read-only session; the connection's isReadOnly() answers true.
  bool readOnly = false;
};
std::unique_ptr<Connection> openOdbc(std::string_view odbcConnectionString, ErrorList& errors,
                                     const OdbcOpenOptions& options);

// A connect string as documents keep it ("ODBC;DSN=...;UID=..." or the pairs alone): opened whole,
// without the leading "ODBC;", and never with a driver's prompt.
std::unique_ptr<Connection> openOdbcDatabase(std::string_view connectString, bool readOnly, ErrorList& errors);
std::string_view withoutOdbcPrefix(std::string_view connectString);

// True when the connection string holds a non-empty password (PWD, Password).
bool hasPassword(std::string_view connectionString);

// The connection string with the values of password keys (PWD, Password) replaced by "****", for
// every text that may reach a log.
std::string maskPasswords(std::string_view connectionString);

// Writes one key=value pair as a connection string holds it: the value in braces when it contains
// ";", "{", "}" or outer blanks, with "}" doubled inside the braces.
std::string connectionPair(std::string_view key, std::string_view value);

}  // namespace qm::db
