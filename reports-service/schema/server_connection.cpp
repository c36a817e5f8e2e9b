// Connection strings of server databases and the embedded database's file.
#include "reports-service/schema/server_connection.h"

#include <filesystem>

#include "platform/base/ascii.h"
#include "platform/db/odbc_backend.h"

namespace qm::reports::schema {

namespace {

// Builds what is needed to open a reports database: an ODBC string for a server, or a file path
// for the embedded one. serverConnectionString settles the driver name first, because that text
// also selects, through kindOfDriver and driverPairs, the TLS and logging pairs that end the
// string. No state is kept between calls.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = qm::text::asciiLower(c);
  return out;
}

}  // namespace

DriverKind kindOfDriver(std::string_view driver) {
  std::string d = Lower(driver);
  if (d.find("postgres") != std::string::npos) return DriverKind::Postgres;
  // The default "FreeTDS" lowers to "freetds", which contains "tds", so it counts as SQL Server.
  if (d.find("tds") != std::string::npos || d.find("sql server") != std::string::npos) return DriverKind::SqlServer;
  return DriverKind::Unknown;
}

std::string driverPairs(DriverKind kind, bool requireTls, const qm::db::ConnectionString& given) {
  std::string out;
  if (requireTls) {
    // Each test excludes only the other product, so an Unknown driver gets both TLS pairs.
    if (kind != DriverKind::SqlServer) out += "SSLmode=require;";
    if (kind != DriverKind::Postgres) out += "Encryption=require;";
  }
  if (kind == DriverKind::Postgres) {
    if (!given.has("CommLog")) out += "CommLog=0;";
    if (!given.has("Debug")) out += "Debug=0;";
  }
  return out;
}

std::string serverConnectionString(const ServerLogin& login) {
  using qm::db::connectionPair;
  std::string driver = login.driver.empty() ? std::string(kDefaultSqlServerDriver) : login.driver;
  // "host,port" and "host\instance" are the usual ways to name a server; the driver takes the port apart.
  std::string server = login.server;
  std::string port;
  // "db1,1433" becomes server "db1" and port "1433"; "db1," leaves the port empty and no Port pair
  // is written.
  if (std::size_t comma = server.find(','); comma != std::string::npos) {
    port = server.substr(comma + 1);
    server.resize(comma);
  }
  std::string cs = "Provider=ODBC;" + connectionPair("Driver", driver) + ";" + connectionPair("Server", server) + ";";
  if (!port.empty()) cs += connectionPair("Port", port) + ";";
  cs += connectionPair("Database", login.database) + ";" + connectionPair("UID", login.user) + ";" +
        connectionPair("PWD", login.password) + ";";
  qm::db::ConnectionString none("");
  cs += driverPairs(kindOfDriver(driver), login.requireTls, none);
  return cs;
}

std::string embeddedDatabaseFile(const std::string& configured, std::string_view installationDirectory) {
  std::filesystem::path p(configured);
  if (p.extension() == ".mdb" || p.extension() == ".MDB" || p.extension() == ".accdb") p.replace_extension(".db");
  // Under "/opt/app", "data/reports.mdb" becomes "/opt/app/data/reports.db"; an absolute path
  // keeps its folder.
  if (p.is_relative()) p = std::filesystem::path(installationDirectory) / p;
  return p.string();
}

}  // namespace qm::reports::schema
