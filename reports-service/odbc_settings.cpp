// Connection strings of server databases from the options key, and the password file.
#include "reports-service/odbc_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/db/db.h"
#include "platform/db/odbc_backend.h"
#include "reports-service/messages.h"
#include "reports-service/reporting.h"
#include "platform/base/ascii.h"
#include "reports-service/schema/server_connection.h"

namespace qm::reports {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = qm::text::asciiLower(c);
  return out;
}

bool IsPasswordKey(std::string_view key) {
  return Lower(key) == "pwd" || Lower(key) == "password";
}

bool IsTlsKey(std::string_view key) {
  std::string k = Lower(key);
  return k == "sslmode" || k == "encryption" || k == "encrypt";
}

std::string Formatted(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

[[noreturn]] void Missing(std::string_view name) {
  win32::ThrowWin32Error(text::kUnableToReadValue, std::string(name).c_str());
}

std::string Required(RegistryKey& key, std::string_view name, unsigned room) {
  std::optional<std::string> value = key.ReadString(name, room);
  if (!value) Missing(name);
  return *value;
}

// The password from the file the options key names; "'Password' registry value missing" when no file
// is named.
std::string PasswordFromFile(RegistryKey& key) {
  std::optional<std::string> path = key.ReadString(kPasswordFileValue, 4096);
  if (!path || path->empty()) throw std::runtime_error(std::string(text::kPasswordMissing));
  return ReadPasswordFile(*path);
}

}  // namespace

std::string ReadPasswordFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(Formatted(text::kPasswordFileUnreadable, path));
  struct stat st {};
  bool safe = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  std::string text;
  if (safe) {
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
      text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) safe = false;
  }
  ::close(fd);
  if (!safe) throw std::runtime_error(Formatted(text::kPasswordFileUnsafe, path));
  std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

ServerSettings ReadServerSettings(RegistryKey& key, int providerType) {
  ServerSettings settings;
  std::optional<DWORD> tls = key.ReadDWORD(kRequireTlsValue);
  settings.requireTls = tls && *tls != 0;
  using qm::db::connectionPair;
  if (providerType == 2) {
    std::string given = Required(key, "vrwsConnectString", 2048);
    settings.owner = Required(key, "vrwsTableOwner", 260);
    qm::db::ConnectionString parsed(given);
    std::string cs = "Provider=ODBC;";
    for (const auto& [k, v] : parsed.pairs()) {
      if (Lower(k) == "provider") continue;
      if (IsPasswordKey(k)) throw std::runtime_error(std::string(text::kPasswordInConnectString));
      if (settings.requireTls && IsTlsKey(k)) continue;
      cs += connectionPair(k, v) + ";";
    }
    schema::DriverKind kind = schema::kindOfDriver(parsed.get("Driver"));
    cs += schema::driverPairs(kind, settings.requireTls, parsed);
    // The PostgreSQL driver's default wraps every statement in a savepoint of its own, so that an
    // error undoes that statement alone: two more round trips a statement. The service never goes
    // on after an error inside a transaction (it rolls the whole of it back and tries the hits
    // again), so the driver is told to roll back the transaction at an error instead.
    if (kind == schema::DriverKind::Postgres && !parsed.has("Protocol")) cs += "Protocol=7.4-1;";
    // A login password, when the string names a user, comes from the password file.
    if (std::optional<std::string> file = key.ReadString(kPasswordFileValue, 4096); file && !file->empty()) {
      cs += connectionPair("PWD", ReadPasswordFile(*file)) + ";";
    }
    settings.connectionString = std::move(cs);
    return settings;
  }
  // Provider type 0: a SQL Server by name, through the FreeTDS driver unless another is named.
  std::string server = Required(key, "vrwsServer", 260);
  std::string database = Required(key, "vrwsDatabase", 260);
  std::optional<DWORD> integrated = key.ReadDWORD("vrwsIntegratedSecurity");
  if (!integrated) Missing("vrwsIntegratedSecurity");
  if (*integrated != 0) throw std::runtime_error(std::string(text::kIntegratedSecurityRefused));
  std::string user = Required(key, "vrwsUsername", 260);
  std::string password = PasswordFromFile(key);
  settings.owner = Required(key, "vrwsTableOwner", 260);
  schema::ServerLogin login{
      std::string(kDefaultSqlServerDriver), server, database, user, password, settings.requireTls};
  if (std::optional<std::string> d = key.ReadString(kOdbcDriverValue, 260); d && !d->empty()) login.driver = *d;
  std::string cs = schema::serverConnectionString(login);
  settings.connectionString = std::move(cs);
  return settings;
}

}  // namespace qm::reports
