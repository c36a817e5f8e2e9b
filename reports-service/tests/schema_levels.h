// Test databases at older schema levels, from the upgrade steps as documented: the statistics table
// without the columns the steps add, with the level-8 columns step 15 drops, with older types for
// the columns the steps alter, and the tables and views that existed at that level.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports-service/schema/dialect.h"
#include "reports-service/schema/server_dialects.h"
#include "reports-service/schema/upgrade.h"

namespace qm::reports::schema::testing {

inline std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The type an older release gave a column that a step later alters.
inline std::string olderType(const Dialect& d, std::string_view column) {
  bool pg = d.name() == kPostgresDialectName;
  if (column == "ServicePack") return pg ? "varchar(50)" : "VARCHAR(50)";
  if (column == "Plugin_Custom") return "smallint";
  if (column == "TimeZoneDiff") return pg ? "integer" : "INTEGER";
  if (column == "GeckoBuildDate") return pg ? "varchar(8)" : "VARCHAR(8)";
  if (column == "BrowserDateTime") return pg ? "varchar(50)" : "VARCHAR(50)";
  return "";
}

// The form older releases gave the columns that new databases make wider or nullable: IPAddr
// held 20 characters and Hittype took no NULL (SQL Server without ANSI defaults makes such a column
// NOT NULL; the strictest form is the one kept here). Empty for every other column.
inline std::string olderForm(const Dialect& d, std::string_view column) {
  bool pg = d.name() == kPostgresDialectName;
  if (column == "IPAddr") return pg ? "varchar(20)" : "VARCHAR(20)";
  if (column == "Hittype") return pg ? "varchar(25) NOT NULL" : "VARCHAR(25) NOT NULL";
  return "";
}

// The schema steps as the upgrade's documentation lists them, written out here on their own so
// that the older layouts do not come from the step table the upgrade itself runs: when a step runs
// (fromLevel <= L <= toLevel), its table (0 statistics, 1 page-load time, 2 browser errors), what
// it does and the columns it names, with the SQL Server type it gives them.
struct DocumentedStep {
  int number, fromLevel, toLevel, table;
  enum Action { Add, Alter, Create, Key, Drop } action;
  std::vector<std::pair<std::string_view, std::string_view>> columns;  // name, type
};

inline const std::vector<DocumentedStep>& documentedSteps() {
  using D = DocumentedStep;
  static const std::vector<DocumentedStep> steps = {
      {1,
       1,
       1,
       0,
       D::Add,
       {{"UserData4", "VARCHAR(50)"},
        {"UserData5", "VARCHAR(50)"},
        {"ServicePack", "VARCHAR(75)"},
        {"Firewall", "TINYINT"},
        {"OpenPorts", "VARCHAR(25)"},
        {"ImagesEnabled", "TINYINT"},
        {"SSLEnabled", "TINYINT"},
        {"Plugin_Custom", "INT"},
        {"IFrames", "TINYINT"},
        {"NETCLRInstalled", "TINYINT"},
        {"NETCLRVersion", "VARCHAR(25)"},
        {"ProxyString", "VARCHAR(125)"},
        {"Gecko", "TINYINT"},
        {"GeckoBuildDate", "VARCHAR(8)"},
        {"Country", "CHAR(2)"},
        {"WinInstallerMinVer", "FLOAT"}}},
      {2, 2, 2, 0, D::Add, {{"WinInstallerMinVer", "FLOAT"}}},
      {3, 2, 2, 0, D::Alter, {{"ServicePack", "VARCHAR(75)"}}},
      {4, 2, 2, 0, D::Alter, {{"Plugin_Custom", "INT"}}},
      {5, 1, 2, 0, D::Alter, {{"TimeZoneDiff", "FLOAT"}}},
      {6, 1, 3, 0, D::Add, {{"PopupsBlocked", "TINYINT"}, {"FontsInstalled", "VARCHAR(50)"}}},
      {7,
       1,
       4,
       0,
       D::Add,
       {{"Broadband", "TINYINT"},
        {"HighSecurity", "TINYINT"},
        {"OSName", "VARCHAR(25)"},
        {"OSVersion", "VARCHAR(25)"},
        {"OSArch", "VARCHAR(15)"},
        {"ContainerBrowser", "VARCHAR(25)"},
        {"ContainerVersion", "FLOAT"},
        {"ContainerFullVersion", "VARCHAR(15)"},
        {"XMLHttpRequest", "TINYINT"},
        {"DisplayXDPIActual", "INT"},
        {"DisplayYDPIActual", "INT"},
        {"DisplayXDPILogical", "INT"},
        {"DisplayYDPILogical", "INT"}}},
      {8,
       1,
       5,
       0,
       D::Add,
       {{"UserID", "VARCHAR(255)"}, {"SessionID", "VARCHAR(255)"}, {"Plugin_Flip4Mac", "VARCHAR(25)"}}},
      {9, 1, 5, 1, D::Create, {}},
      {10, 1, 5, 1, D::Key, {}},
      {11, 1, 6, 0, D::Add, {{"Plugin_SilverLight", "INT"}, {"Plugin_SilverLightVerEx", "VARCHAR(25)"}}},
      {12, 1, 6, 2, D::Create, {}},
      {13, 1, 6, 2, D::Key, {}},
      {14, 1, 7, 1, D::Add, {{"Event", "VARCHAR(50)"}}},
      // The documentation names the columns step 15 drops but not their types: these are the
      // types a level-8 table is given here.
      {15,
       8,
       8,
       0,
       D::Drop,
       {{"PassCount", "INT"},
        {"WarnCount", "INT"},
        {"FailCount", "INT"},
        {"InfoCount", "INT"},
        {"ExtraInt1", "INT"},
        {"ExtraInt2", "INT"},
        {"ExtraInt3", "INT"},
        {"AccountID", "INT"},
        {"Latency", "INT"},
        {"CountryName", "VARCHAR(50)"},
        {"PersistentCookies", "TINYINT"}}},
      {16,
       1,
       8,
       0,
       D::Add,
       {{"ExtraInt1", "INT"},
        {"ExtraInt2", "INT"},
        {"ExtraInt3", "INT"},
        {"PersistentCookies", "TINYINT"},
        {"ConnectionLatency", "INT"},
        {"UploadConnectionSpeed", "INT"},
        {"UploadConnectionLatency", "INT"},
        {"MobileDevice", "TINYINT"},
        {"DeviceName", "VARCHAR(25)"}}},
      {17, 1, 8, 0, D::Alter, {{"GeckoBuildDate", "VARCHAR(10)"}}},
      {18, 1, 8, 0, D::Alter, {{"BrowserDateTime", "VARCHAR(100)"}}},
      {19,
       1,
       9,
       0,
       D::Add,
       {{"DeviceType", "VARCHAR(25)"},
        {"Plugin_FlashBlocked", "TINYINT"},
        {"OSBitSize", "INT"},
        {"BrowserBitSize", "INT"},
        {"WebKit", "TINYINT"},
        {"WebKitVersion", "VARCHAR(25)"}}},
  };
  return steps;
}

// A documented SQL Server type in the dialect's spelling.
inline std::string documentedType(const Dialect& d, std::string_view type) {
  bool pg = d.name() == kPostgresDialectName;
  if (type == "TINYINT") return "smallint";
  if (type == "INT") return "integer";
  if (type == "FLOAT") return pg ? "double precision" : "DOUBLE";
  std::string out(type);
  if (pg) out = lowerText(out);
  return out;
}

// Statements that build the reports layout as older releases made it at level (1..9, and 10 for a
// current-level database made before IPAddr and Hittype took their new form).
inline std::vector<std::string> layoutAtLevel(const Dialect& d, int level) {
  auto runs = [&](const DocumentedStep& s) { return level >= s.fromLevel && level <= s.toLevel; };
  auto addedLater = [&](int table, std::string_view column) {
    for (const DocumentedStep& s : documentedSteps()) {
      if (s.table != table || !runs(s) || s.action != DocumentedStep::Add) continue;
      for (const auto& c : s.columns) {
        if (lowerText(c.first) == lowerText(column)) return true;
      }
    }
    return false;
  };
  auto alteredLater = [&](std::string_view column) {
    for (const DocumentedStep& s : documentedSteps()) {
      if (s.table != 0 || !runs(s) || s.action != DocumentedStep::Alter) continue;
      for (const auto& c : s.columns) {
        if (c.first == column) return true;
      }
    }
    return false;
  };
  auto createdLater = [&](int table) {
    for (const DocumentedStep& s : documentedSteps()) {
      if (s.table == table && runs(s) && s.action == DocumentedStep::Create) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (int t = 0; t < kTableCount; ++t) {
    if (createdLater(t)) continue;
    const TableDef& table = kTables[t];
    std::string sql = "CREATE TABLE " + d.qualify(table.table) + " (";
    std::string view = "CREATE VIEW " + d.qualify(table.view) + " AS SELECT ";
    bool first = true, firstView = true;
    std::vector<const ColumnDef*> inView;
    for (const ColumnDef& c : table.columns) {
      if (addedLater(t, c.name)) continue;
      if (!first) sql += ", ";
      first = false;
      std::string type = t == 0 && alteredLater(c.name) ? olderType(d, c.name) : olderForm(d, c.name);
      if (type.empty()) type = d.columnType(c);
      sql += std::string(c.name) + " " + type;
      if (c.kind == ColumnKind::Identity) {
        sql += " CONSTRAINT " + std::string(table.sqlServerKeyName) + " PRIMARY KEY";
        if (d.name() == "SQLite") sql += " AUTOINCREMENT";
      }
      if (c.viewPosition > 0) inView.push_back(&c);
    }
    if (t == 0 && level == 8) {
      for (const DocumentedStep& s : documentedSteps()) {
        if (s.action != DocumentedStep::Drop) continue;
        for (const auto& c : s.columns) sql += ", " + std::string(c.first) + " " + documentedType(d, c.second);
      }
    }
    sql += ")";
    std::sort(inView.begin(), inView.end(), [](auto* a, auto* b) { return a->viewPosition < b->viewPosition; });
    for (const ColumnDef* c : inView) {
      if (!firstView) view += ", ";
      firstView = false;
      view += std::string(c->name) + " AS " + std::string(d.viewColumn(*c));
    }
    if (t == 0 && level == 8) view += ", Latency AS retp";
    view += " FROM " + d.qualify(table.table);
    out.push_back(std::move(sql));
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace qm::reports::schema::testing
