// The MSAccess and SQLServer modules and SQLServerDMO.
#include "editor/options/reports_database.h"

#include "editor/messages.h"
#include "platform/db/odbc_backend.h"
#include "reports-service/schema/dialect.h"
#include "reports-service/schema/server_connection.h"
#include "reports-service/schema/server_dialects.h"

#include <filesystem>

namespace qm::editor {

namespace {

namespace schema = qm::reports::schema;

// The embedded database's page size, as the reports service makes its file.
constexpr const char kEmbeddedPageSize[] = "65536";

// The dialect of the server a connection reached; raised when the reports database cannot live there.
std::unique_ptr<schema::Dialect> DialectOf(const SQLConnection& connection, const std::string& owner) {
  // The dialect follows the product name that the connected server reports, not the configured
  // driver name, so the connection must already be open. The owner goes in here because the
  // dialect qualifies table and view names with it.
  std::unique_ptr<schema::Dialect> dialect = schema::makeDialect(connection.DbmsName(), owner);
  // No dialect means the layout has no SQL for this product. For a product called X the message
  // ends in: the database product 'X'.
  if (!dialect) {
    throw RaisedError(kErrSqlConnection, kSqlConnectionSource,
                      std::string(text::kUnsupportedProduct) + "'" + connection.DbmsName() + "'");
  }
  return dialect;
}

// The table test, as the reports service writes: a row into each of VNSTATS and VNPLT under the
// columns that the hit keys brow and hittype name, read back through the views VNS and PLT by those
// keys, and deleted again. All in a transaction that is rolled back, so that no test row stays and
// no visitor's row that looks like one is ever deleted.
void RunTableTest(SQLConnection& connection, const schema::Dialect& dialect, const std::string& browser) {
  // The table is held by reference and the value is finished SQL text, quotes included, because it
  // is joined into the statements as it stands.
  struct Probe {
    const schema::TableDef& table;
    std::string_view key;
    std::string value;
  };
  // The indexes depend on the order of kTables: entry 0 must have a view column for brow and entry
  // 1 one for hittype, since the loop dereferences the lookup without a check.
  const Probe probes[] = {{schema::kTables[0], "brow", schema::sqlLiteral(browser)},
                          {schema::kTables[1], "hittype", "'sql-test'"}};
  // Begin stays outside the try block: if it raises, there is no transaction to roll back.
  connection.Begin();
  try {
    for (const Probe& probe : probes) {
      // The base table's column name can differ from the view's, so the insert and the delete use
      // this name while the select asks the dialect for the view's.
      const std::string column(schema::findViewColumn(probe.table, probe.key)->name);
      const std::string table = dialect.qualify(probe.table.table);
      connection.Execute("INSERT INTO " + table + " (" + column + ") VALUES(" + probe.value + ")");
      connection.Query("SELECT count(*) FROM " + dialect.qualify(probe.table.view) + " WHERE " +
                       std::string(dialect.viewColumn(*schema::findViewColumn(probe.table, probe.key))) + "=" +
                       probe.value);
      connection.Execute("DELETE FROM " + table + " WHERE " + column + "=" + probe.value);
    }
  } catch (...) {
    connection.Rollback();
    throw;
  }
  connection.Rollback();
}

// Runs the statements in the order the dialect lists them. Errors are suppressed only for those
// marked mayFail; any other failure raises and leaves the rest unrun. No transaction is opened
// here.
void RunRecreate(SQLConnection& connection, const schema::Dialect& dialect) {
  for (const schema::Dialect::LayoutStatement& statement : dialect.recreateStatements()) {
    if (statement.mayFail) {
      connection.ExecuteSuppressErrors(statement.sql);
    } else {
      connection.Execute(statement.sql);
    }
  }
}

}  // namespace

// The owner becomes part of the SQL text as a name, where no value can be bound, so its form is
// checked first.
void CheckTableOwner(const std::string& owner) {
  if (!schema::isPlainIdentifier(owner))
    throw RaisedError(kErrNoDataObjects, kSetupSource, std::string(text::kOwnerNotIdentifier));
}

namespace MSAccess {

std::string ConnectionString(const std::string& path, const std::string& baseDir, bool create) {
  const std::string file = schema::embeddedDatabaseFile(path, baseDir);
  std::string cs = "Provider=SQLite;" + qm::db::connectionPair("Data Source", file) + ";";
  // The page size is given only on creation, because SQLite fixes it when the database is first
  // written.
  if (create) return cs + "Mode=ReadWriteCreate;Page Size=" + kEmbeddedPageSize + ";";
  return cs + "Mode=ReadWrite;";
}

void TestConnection(const std::string& path, const std::string& baseDir) {
  SQLConnection connection;
  connection.Connect(ConnectionString(path, baseDir));
  connection.Disconnect();
}

void TestTables(const std::string& path, const std::string& baseDir) {
  SQLConnection connection;
  connection.Connect(ConnectionString(path, baseDir));
  RunTableTest(connection, *schema::makeSqliteDialect(), "VRWS Test Record");
  connection.Disconnect();
}

void CreateTables(const std::string& path, const std::string& baseDir) {
  // The same mapping as in ConnectionString, so the folder made here is the one the file is opened
  // in.
  const std::filesystem::path file = schema::embeddedDatabaseFile(path, baseDir);
  std::error_code ec;
  // SQLite creates a missing file but not a missing folder. A failure here is left in ec, and the
  // open below then reports the problem. A bare file name has no parent and skips the step.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  SQLConnection connection;
  connection.Connect(ConnectionString(path, baseDir, true));
  RunRecreate(connection, *schema::makeSqliteDialect());
  connection.Disconnect();
}

}  // namespace MSAccess

namespace SQLServer {

std::string ConnectionString(const ServerDatabase& s) {
  if (s.integrated) {
    throw RaisedError(
        kErrSqlConnection, kSqlConnectionSource,
        "Unable to connect to database\r[" + std::string(kSetupSource) + "] " + std::string(text::kIntegratedRefused));
  }
  // The owner is not part of the connection; it only qualifies names later, through DialectOf.
  return schema::serverConnectionString({s.driver, s.server, s.database, s.user, s.password, s.requireTls});
}

void TestConnection(const ServerDatabase& settings) {
  SQLConnection connection;
  connection.Connect(ConnectionString(settings));
  connection.Disconnect();
}

void TestTables(const ServerDatabase& settings) {
  // An empty owner is allowed and means bare names, so only a given one is checked. This happens
  // before connecting, so a bad name costs no login.
  if (!settings.owner.empty()) CheckTableOwner(settings.owner);
  SQLConnection connection;
  connection.Connect(ConnectionString(settings));
  RunTableTest(connection, *DialectOf(connection, settings.owner), "Test Record");
  connection.Disconnect();
}

void CreateTables(const ServerDatabase& settings) {
  if (!settings.owner.empty()) CheckTableOwner(settings.owner);
  SQLConnection connection;
  connection.Connect(ConnectionString(settings));
  RunRecreate(connection, *DialectOf(connection, settings.owner));
  connection.Disconnect();
}

}  // namespace SQLServer

void SQLServerDMO::Connect(const std::string& server, bool integrated, const std::string& user,
                           const std::string& password) {
  // The old connection goes first, so a failed login leaves none rather than the previous
  // server's.
  Disconnect();
  // The catalogue is read in the server's maintenance database.
  std::string database;
  // An empty driver is replaced by the default only to choose the database name; the settings
  // below still carry driver_ as it was set.
  switch (schema::kindOfDriver(driver_.empty() ? std::string(schema::kDefaultSqlServerDriver) : driver_)) {
    case schema::DriverKind::Postgres:
      database = "postgres";
      break;
    case schema::DriverKind::SqlServer:
      database = "master";
      break;
    case schema::DriverKind::Unknown:
      break;
  }
  // Filled by position, so the order must match the fields of ServerDatabase; the {} is the owner,
  // which reading the catalogue does not need.
  ServerDatabase settings{server, database, integrated, user, password, {}, driver_, requireTls_};
  auto connection = std::make_unique<SQLConnection>();
  connection->Connect(SQLServer::ConnectionString(settings));
  // Stored only after the login succeeded, so connection_ is either null or was connected once.
  connection_ = std::move(connection);
}

// The destructor calls this too, where an escaping exception would end the program. The pointer is
// reset even when closing fails.
void SQLServerDMO::Disconnect() {
  if (!connection_) return;
  try {
    connection_->Disconnect();
  } catch (...) {
  }
  connection_.reset();
}

bool SQLServerDMO::ShowServers(Control& combo, const std::string& include) {
  combo.items.clear();
  combo.items.push_back(include.empty() ? std::string(text::kTypeServerName) : include);
  return false;
}

// Without a live connection, or with a product of unknown kind, the list stays empty, listIndex is
// -1 and the text is left as it was.
void SQLServerDMO::ShowDatabases(Control& combo) {
  combo.items.clear();
  combo.listIndex = -1;
  if (connection_ && connection_->connected()) {
    const std::string product = connection_->DbmsName();
    std::string sql;
    // The kind is taken from the product that answered, as DialectOf does, and not from driver_.
    if (schema::kindOfDriver(product) == schema::DriverKind::Postgres) {
      // Templates and databases that refuse connections are left out; the maintenance database
      // postgres is neither by default, so it can appear in the list.
      sql = "SELECT datname FROM pg_database WHERE NOT datistemplate AND datallowconn ORDER BY datname";
    } else if (schema::kindOfDriver(product) == schema::DriverKind::SqlServer) {
      sql = "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name";  // 1 to 4: the system's own
    }
    if (!sql.empty()) {
      for (const qm::db::Row& row : connection_->Query(sql)) {
        if (!row.empty())
          if (const auto* name = std::get_if<std::string>(&row[0])) combo.items.push_back(*name);
      }
    }
  }
  // The first name in the query's ORDER BY becomes the selection, and the text is set to match it.
  if (!combo.items.empty()) {
    combo.listIndex = 0;
    combo.text = combo.items[0];
  }
}

}  // namespace qm::editor
