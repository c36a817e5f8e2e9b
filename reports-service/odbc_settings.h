// Settings of server databases (provider types 0 and 2): the ODBC connection string built from the
// options key, the table owner, the TLS requirement and the password file. The password of a SQL
// login never sits in the options key: the key names a file that only the service's user can read.
// Not for the embedded database's settings (db_command.cpp).
#pragma once

#include <string>
#include <string_view>

#include "reports-service/options.h"
#include "reports-service/schema/server_connection.h"

namespace qm::reports {

// Values of the options key read for server databases, besides those of the original layout.
inline constexpr std::string_view kPasswordFileValue = "vrwsPasswordFile";  // string: path of the password file
inline constexpr std::string_view kRequireTlsValue = "vrwsRequireTLS";      // DWORD: non-zero = encrypted link
inline constexpr std::string_view kOdbcDriverValue = "vrwsOdbcDriver";      // string: driver for type 0
inline constexpr std::string_view kDefaultSqlServerDriver = schema::kDefaultSqlServerDriver;

struct ServerSettings {
  std::string connectionString;  // "Provider=ODBC;..." for openConnection, password included
  std::string owner;             // table owner; empty for the bare names
  bool requireTls = false;
};

// Reads the settings of provider type 0 (server and database) or 2 (a whole ODBC connection
// string). Raises win32::CException for a missing value and std::runtime_error for a setting that
// cannot be used (integrated security, a password in the connection string, an unsafe password file).
ServerSettings ReadServerSettings(RegistryKey& key, int providerType);

// The first line of a password file that belongs to this process's user and that no one else can
// read or write (mode 0600 or stricter). Raises std::runtime_error otherwise.
std::string ReadPasswordFile(const std::string& path);

}  // namespace qm::reports
