// SQLite's ODBC driver, reached without any DSN or odbcinst.ini entry: the driver's file by path.
#pragma once

#include <filesystem>
#include <string>

namespace qm::db::testing {

// The driver library's path; empty when the package is not installed.
inline std::string sqliteOdbcDriver() {
  const char* candidates[] = {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                              "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib64/libsqlite3odbc.so",
                              "/usr/lib/odbc/libsqlite3odbc.so", "/usr/local/lib/libsqlite3odbc.so"};
  for (const char* c : candidates) {
    if (std::filesystem::exists(c)) return c;
  }
  return {};
}

// "Driver=<path>;Database=<file>" for a database file.
inline std::string sqliteOdbc(const std::string& file) {
  return "Driver=" + sqliteOdbcDriver() + ";Database=" + file + ";";
}

}  // namespace qm::db::testing
