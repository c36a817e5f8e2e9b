// The upgrade steps as data, their SQL per dialect, level detection from the catalogue and the
// transaction that runs an upgrade.
#include "reports-service/schema/upgrade.h"

#include <algorithm>
#include <set>

#include "reports-service/schema/server_dialects.h"
#include "platform/base/ascii.h"

namespace qm::reports::schema {

namespace {

using T = StepType;

constexpr StepColumn kStep1[] = {
    {"UserData4", T::Text, 50},     {"UserData5", T::Text, 50},
    {"ServicePack", T::Text, 75},   {"Firewall", T::Byte, 0},
    {"OpenPorts", T::Text, 25},     {"ImagesEnabled", T::Byte, 0},
    {"SSLEnabled", T::Byte, 0},     {"Plugin_Custom", T::Int, 0},
    {"IFrames", T::Byte, 0},        {"NETCLRInstalled", T::Byte, 0},
    {"NETCLRVersion", T::Text, 25}, {"ProxyString", T::Text, 125},
    {"Gecko", T::Byte, 0},          {"GeckoBuildDate", T::Text, 8},
    {"Country", T::Char, 2},        {"WinInstallerMinVer", T::Double, 0},
};
constexpr StepColumn kStep2[] = {{"WinInstallerMinVer", T::Double, 0}};
constexpr StepColumn kStep3[] = {{"ServicePack", T::Text, 75}};
constexpr StepColumn kStep4[] = {{"Plugin_Custom", T::Int, 0}};
constexpr StepColumn kStep5[] = {{"TimeZoneDiff", T::Double, 0}};
constexpr StepColumn kStep6[] = {{"PopupsBlocked", T::Byte, 0}, {"FontsInstalled", T::Text, 50}};
constexpr StepColumn kStep7[] = {
    {"Broadband", T::Byte, 0},
    {"HighSecurity", T::Byte, 0},
    {"OSName", T::Text, 25},
    {"OSVersion", T::Text, 25},
    {"OSArch", T::Text, 15},
    {"ContainerBrowser", T::Text, 25},
    {"ContainerVersion", T::Double, 0},
    {"ContainerFullVersion", T::Text, 15},
    {"XMLHttpRequest", T::Byte, 0},
    {"DisplayXDPIActual", T::Int, 0},
    {"DisplayYDPIActual", T::Int, 0},
    {"DisplayXDPILogical", T::Int, 0},
    {"DisplayYDPILogical", T::Int, 0},
};
constexpr StepColumn kStep8[] = {
    {"UserID", T::Text, 255}, {"SessionID", T::Text, 255}, {"Plugin_Flip4Mac", T::Text, 25}};
constexpr StepColumn kStep9Without[] = {{"Event", T::Text, 50}};
constexpr StepColumn kStep11[] = {{"Plugin_SilverLight", T::Int, 0}, {"Plugin_SilverLightVerEx", T::Text, 25}};
constexpr StepColumn kStep14[] = {{"Event", T::Text, 50}};
// The columns of the level-8 statistics table that level 9 no longer has.
constexpr StepColumn kStep15[] = {
    {"PassCount", T::Int, 0}, {"WarnCount", T::Int, 0},     {"FailCount", T::Int, 0},          {"InfoCount", T::Int, 0},
    {"ExtraInt1", T::Int, 0}, {"ExtraInt2", T::Int, 0},     {"ExtraInt3", T::Int, 0},          {"AccountID", T::Int, 0},
    {"Latency", T::Int, 0},   {"CountryName", T::Text, 50}, {"PersistentCookies", T::Byte, 0},
};
constexpr StepColumn kStep16[] = {
    {"ExtraInt1", T::Int, 0},
    {"ExtraInt2", T::Int, 0},
    {"ExtraInt3", T::Int, 0},
    {"PersistentCookies", T::Byte, 0},
    {"ConnectionLatency", T::Int, 0},
    {"UploadConnectionSpeed", T::Int, 0},
    {"UploadConnectionLatency", T::Int, 0},
    {"MobileDevice", T::Byte, 0},
    {"DeviceName", T::Text, 25},
};
constexpr StepColumn kStep17[] = {{"GeckoBuildDate", T::Text, 10}};
constexpr StepColumn kStep18[] = {{"BrowserDateTime", T::Text, 100}};
constexpr StepColumn kStep19[] = {
    {"DeviceType", T::Text, 25}, {"Plugin_FlashBlocked", T::Byte, 0},
    {"OSBitSize", T::Int, 0},    {"BrowserBitSize", T::Int, 0},
    {"WebKit", T::Byte, 0},      {"WebKitVersion", T::Text, 25},
};

using A = StepAction;
constexpr UpgradeStep kSteps[] = {
    {1, 1, 1, 0, A::AddColumns, kStep1, true, "Unable to add new columns - Schema update 1."},
    {2, 2, 2, 0, A::AddColumns, kStep2, true, "Unable to add WinInstallerMinVer column - Schema update 2."},
    {3, 2, 2, 0, A::AlterColumn, kStep3, true, "Unable to alter ServicePack column - Schema update 3."},
    {4, 2, 2, 0, A::AlterColumn, kStep4, true, "Unable to alter Plugin_Custom column - Schema update 4."},
    {5, 1, 2, 0, A::AlterColumn, kStep5, true, "Unable to alter TimeZoneDiff column - Schema update 5."},
    {6, 1, 3, 0, A::AddColumns, kStep6, true,
     "Unable to add PopupsBlocked and FontsInstalled columns - Schema update 6."},
    {7, 1, 4, 0, A::AddColumns, kStep7, true, "Unable to add several new properties - Schema update 7."},
    {8, 1, 5, 0, A::AddColumns, kStep8, true,
     "Unable to add UserID, SessionID and or Plugin_Flip4Mac properties - Schema update 8."},
    {9, 1, 5, 1, A::CreateTable, kStep9Without, true, "Unable to create PLT table - Schema update 9."},
    {10, 1, 5, 1, A::AddPrimaryKey, {}, true, "Unable to add primary key for PLT table - Schema update 10."},
    {11, 1, 6, 0, A::AddColumns, kStep11, true,
     "Unable to add Plugin_SilverLight and Plugin_SilverLightVerEx to schema"},
    {12, 1, 6, 2, A::CreateTable, {}, true, "Unable to create BrowserErrors table."},
    {13, 1, 6, 2, A::AddPrimaryKey, {}, true, "Unable to add primary key for BrowserErrors table."},
    {14, 1, 7, 1, A::AddColumns, kStep14, false, "Unable to schema 8 columns for plt table."},
    {15, 8, 8, 0, A::DropColumns, kStep15, true, "Unable to drop columns from schema 8."},
    {16, 1, 8, 0, A::AddColumns, kStep16, true, "Unable to add schema 8 columns for vnstats table."},
    {17, 1, 8, 0, A::AlterColumn, kStep17, true, "Unable to alert schema column for GeckoBuildDate."},
    {18, 1, 8, 0, A::AlterColumn, kStep18, true, "Unable to alert schema column for BrowserDateTime."},
    {19, 1, 9, 0, A::AddColumns, kStep19, true, "Unable to add schema 9 columns for vnstats table."},
};

constexpr std::string_view kLevel10[] = {"brow", "vnfb"};
constexpr std::string_view kLevel9[] = {"brow", "vnus"};
constexpr std::string_view kLevel8[] = {"brow", "retp"};
constexpr std::string_view kLevel7[] = {"brow", "vnsi"};
constexpr std::string_view kLevel6[] = {"brow", "vnfm", "u", "s"};
constexpr std::string_view kLevel5[] = {"brow", "vnxh", "vnon"};
constexpr std::string_view kLevel4[] = {"brow", "vnpb", "vnfi"};
constexpr std::string_view kLevel3[] = {"brow", "vniv"};
constexpr std::string_view kLevel2[] = {"brow", "vnim"};
constexpr LevelMarker kMarkers[] = {{10, kLevel10}, {9, kLevel9}, {8, kLevel8}, {7, kLevel7}, {6, kLevel6},
                                    {5, kLevel5},   {4, kLevel4}, {3, kLevel3}, {2, kLevel2}};

enum class Engine { SqlServer, Postgres, Sqlite };

Engine engineOf(const Dialect& d) {
  if (d.name() == kSqlServerDialectName) return Engine::SqlServer;
  if (d.name() == kPostgresDialectName) return Engine::Postgres;
  return Engine::Sqlite;
}

std::string typeText(Engine e, const StepColumn& c) {
  std::string w = std::to_string(c.width);
  switch (c.type) {
    case T::Text:
      return e == Engine::Postgres ? "varchar(" + w + ")" : "VARCHAR(" + w + ")";
    case T::Char:
      return e == Engine::Postgres ? "char(" + w + ")" : "CHAR(" + w + ")";
    case T::Byte:
      return e == Engine::Postgres ? "smallint" : "TINYINT";
    case T::Int:
      return e == Engine::Postgres ? "integer" : e == Engine::SqlServer ? "INT" : "INTEGER";
    case T::Double:
      return e == Engine::Postgres ? "double precision" : e == Engine::SqlServer ? "FLOAT" : "DOUBLE";
  }
  return "";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = qm::text::asciiLower(c);
  return out;
}

std::string dropViewIfExists(Engine e, const Dialect& d, const TableDef& t) {
  std::string q = d.qualify(t.view);
  if (e == Engine::SqlServer) {
    return "if exists (select * from dbo.sysobjects where id = object_id(N" + sqlLiteral(q) +
           ") and OBJECTPROPERTY(id, N'IsView') = 1)drop view " + q;
  }
  return "DROP VIEW IF EXISTS " + q;
}

std::vector<std::string> stepStatements(Engine e, const Dialect& d, const UpgradeStep& step) {
  const TableDef& table = kTables[step.table];
  std::string target = d.qualify(table.table);
  std::vector<std::string> out;
  switch (step.action) {
    case A::AddColumns:
      if (e == Engine::Sqlite) {
        for (const StepColumn& c : step.columns) {
          out.push_back("ALTER TABLE " + target + " ADD COLUMN " + std::string(c.name) + " " + typeText(e, c));
        }
      } else {
        std::string sql = "ALTER TABLE " + target + " ADD ";
        bool first = true;
        for (const StepColumn& c : step.columns) {
          if (!first) sql += e == Engine::Postgres ? ", ADD " : ", ";
          first = false;
          if (e == Engine::Postgres) sql += "COLUMN ";
          sql += std::string(c.name) + " " + typeText(e, c);
          if (e == Engine::SqlServer && step.nullClause) sql += " NULL";
        }
        out.push_back(std::move(sql));
      }
      break;
    case A::AlterColumn:
      // SQLite keeps no declared width or type to change: its columns take what they are given.
      for (const StepColumn& c : step.columns) {
        std::string type = typeText(e, c);
        if (e == Engine::SqlServer) {
          out.push_back("ALTER TABLE " + target + " ALTER COLUMN " + std::string(c.name) + " " + type + " NULL");
        } else if (e == Engine::Postgres) {
          out.push_back("ALTER TABLE " + target + " ALTER COLUMN " + std::string(c.name) + " TYPE " + type + " USING " +
                        std::string(c.name) + "::" + type);
        }
      }
      break;
    case A::DropColumns:
      if (e == Engine::Sqlite) {
        for (const StepColumn& c : step.columns) {
          out.push_back("ALTER TABLE " + target + " DROP COLUMN " + std::string(c.name));
        }
      } else {
        std::string sql = "ALTER TABLE " + target + " DROP COLUMN ";
        bool first = true;
        for (const StepColumn& c : step.columns) {
          if (!first) sql += e == Engine::Postgres ? ", DROP COLUMN " : ", ";
          first = false;
          sql += c.name;
        }
        out.push_back(std::move(sql));
      }
      break;
    case A::CreateTable: {
      auto leftOut = [&](const ColumnDef& c) {
        return std::any_of(step.columns.begin(), step.columns.end(),
                           [&](const StepColumn& s) { return lower(s.name) == lower(c.name); });
      };
      std::string sql = "CREATE TABLE " + target + (e == Engine::SqlServer ? "(" : " (");
      bool first = true;
      for (const ColumnDef& c : table.columns) {
        if (leftOut(c)) continue;
        if (!first) sql += e == Engine::SqlServer ? " ," : ", ";
        first = false;
        if (e == Engine::SqlServer) {
          sql += '[';
          sql += c.name;
          sql += "] ";
          sql += c.sqlServerType;
        } else {
          sql += std::string(c.name) + " " + d.columnType(c);
          if (e == Engine::Sqlite && c.kind == ColumnKind::Identity) {
            sql += " CONSTRAINT " + std::string(table.sqlServerKeyName) + " PRIMARY KEY AUTOINCREMENT";
          }
        }
      }
      sql += e == Engine::SqlServer ? ") ON [PRIMARY]" : ")";
      out.push_back(std::move(sql));
      break;
    }
    case A::AddPrimaryKey: {
      // SQLite cannot add a key to a table; its create statement above declared it.
      std::string key(table.sqlServerKeyName), column(table.columns[0].name);
      if (e == Engine::SqlServer) {
        out.push_back("ALTER TABLE " + target + " ADD CONSTRAINT " + key + " PRIMARY KEY CLUSTERED ([" + column +
                      "]) ON [PRIMARY]");
      } else if (e == Engine::Postgres) {
        out.push_back("ALTER TABLE " + target + " ADD CONSTRAINT " + key + " PRIMARY KEY (" + column + ")");
      }
      break;
    }
  }
  return out;
}

// Column names of a query's result, which has no row; false when the query fails. The names are
// read after the query ran, since some drivers describe a result only then.
bool resultColumns(db::Connection& connection, const std::string& from, std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<db::Statement> st = connection.prepare("SELECT * FROM " + from + " WHERE 1 = 0");
  if (!st) return false;
  while (st->next()) {
  }
  if (!connection.errors().empty()) return false;
  for (int c = 0; c < st->columnCount(); ++c) names.push_back(st->columnName(c));
  return !names.empty();
}

}  // namespace

std::span<const UpgradeStep> upgradeSteps() {
  return kSteps;
}
std::span<const LevelMarker> levelMarkers() {
  return kMarkers;
}

std::vector<PlannedStatement> upgradePlan(const Dialect& dialect, int level) {
  Engine e = engineOf(dialect);
  bool dropViewsFirst = e != Engine::SqlServer;
  std::vector<PlannedStatement> plan;
  if (dropViewsFirst) {
    for (int t = 0; t < kTableCount; ++t) {
      plan.push_back({dropViewIfExists(e, dialect, kTables[t]), kViewMessages[t].drop, 0});
    }
  }
  for (const UpgradeStep& step : kSteps) {
    if (!step.runsAt(level)) continue;
    for (std::string& sql : stepStatements(e, dialect, step))
      plan.push_back({std::move(sql), step.failure, step.number});
  }
  for (int t = 0; t < kTableCount; ++t) {
    if (!dropViewsFirst) plan.push_back({dropViewIfExists(e, dialect, kTables[t]), kViewMessages[t].drop, 0});
    plan.push_back({"CREATE VIEW " + dialect.qualify(kTables[t].view) + " AS " + dialect.viewSelect(kTables[t]),
                    kViewMessages[t].create, 0});
  }
  return plan;
}

int detectSchemaLevel(db::Connection& connection, const Dialect& dialect) {
  std::vector<std::string> names;
  std::set<std::string> keys;
  if (resultColumns(connection, dialect.qualify(kTables[0].view), names)) {
    for (const std::string& n : names) keys.insert(lower(n));
  } else if (resultColumns(connection, dialect.qualify(kTables[0].table), names)) {
    // No view (a failed upgrade of an older release dropped it): name the table's columns by
    // the keys the view would give them. PassCount exists only in level-8 tables.
    for (const std::string& n : names) {
      std::string column = lower(n);
      if (column == "passcount") keys.insert("retp");
      for (const ColumnDef& c : kTables[0].columns) {
        if (lower(c.name) == column && c.viewPosition > 0) keys.insert(lower(c.viewColumn));
      }
    }
  } else {
    return 0;
  }
  for (const LevelMarker& m : kMarkers) {
    if (std::all_of(m.keys.begin(), m.keys.end(), [&](std::string_view k) { return keys.count(std::string(k)) > 0; }))
      return m.level;
  }
  return 1;
}

UpgradeOutcome upgradeSchema(db::Connection& connection, const Dialect& dialect, const FailureText& failureText) {
  UpgradeOutcome out;
  out.level = detectSchemaLevel(connection, dialect);
  if (out.level == 0 || out.level >= kCurrentSchemaLevel) {
    out.succeeded = true;
    return out;
  }
  out.ran = true;
  std::string head(kNeedsUpdating);
  head.replace(head.find("%d"), 2, std::to_string(out.level));
  out.lines.push_back(std::move(head));

  int savedTimeout = connection.commandTimeout();
  connection.setCommandTimeout(kUpgradeCommandTimeoutSeconds);
  std::vector<PlannedStatement> plan = upgradePlan(dialect, out.level);
  bool ok = connection.begin();
  if (!ok) out.lines.push_back(std::string(kUnableToAlter) + failureText("BEGIN", connection.errors()));
  for (std::size_t i = 0; ok && i < plan.size(); ++i) {
    if (connection.execute(plan[i].sql)) continue;
    db::ErrorList errors = connection.errors();
    connection.rollback();
    std::string text = failureText(plan[i].failure, errors);
    out.lines.push_back(plan[i].step > 0 ? std::string(kUnableToAlter) + text : text);
    ok = false;
  }
  if (ok && !connection.commit()) {
    out.lines.push_back(std::string(kUnableToAlter) + failureText("COMMIT", connection.errors()));
    ok = false;
  }
  if (ok) out.lines.push_back(std::string(kUpdatedSuccessfully));
  out.succeeded = ok;
  connection.setCommandTimeout(savedTimeout);
  return out;
}

}  // namespace qm::reports::schema
