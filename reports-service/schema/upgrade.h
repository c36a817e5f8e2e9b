// Schema levels of the reports database and the upgrade from any older level to the current one
// (level 10), for every dialect. The steps are one table of data; each dialect writes them in its
// own SQL. Detection reads the statistics view's columns from the catalogue, so it writes no row
// and deletes none. The texts an upgrade reports are the caller's (the reports service's log).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "reports-service/schema/dialect.h"

namespace qm::reports::schema {

inline constexpr int kCurrentSchemaLevel = 10;
inline constexpr int kUpgradeCommandTimeoutSeconds = 3600;

// Column types an upgrade step writes: Jet / SQL Server pairs of the steps' table.
enum class StepType { Text, Char, Byte, Int, Double };

struct StepColumn {
  std::string_view name;
  StepType type;
  int width;  // Text and Char
};

enum class StepAction { AddColumns, AlterColumn, DropColumns, CreateTable, AddPrimaryKey };

struct UpgradeStep {
  int number;
  int fromLevel, toLevel;  // runs when fromLevel <= L <= toLevel
  int table;               // 0 statistics, 1 page-load time, 2 browser errors
  StepAction action;
  std::span<const StepColumn> columns;  // added, altered or dropped; for CreateTable the columns left out
  bool nullClause;                      // SQL Server: "NULL" after each added column
  std::string_view failure;
  bool runsAt(int level) const { return level >= fromLevel && level <= toLevel; }
};

std::span<const UpgradeStep> upgradeSteps();

// Keys whose presence in the statistics view marks each level, newest first.
struct LevelMarker {
  int level;
  std::span<const std::string_view> keys;
};
std::span<const LevelMarker> levelMarkers();

// Texts of the view stage, in order: drop statistics view, create it, drop page-load-time view, ...
struct ViewMessages {
  std::string_view drop;
  std::string_view create;
};
inline constexpr ViewMessages kViewMessages[3] = {
    {"Error trying to drop VNSTATS view while updating Vantora Reports db schema.",
     "Unable to create VNSTATS view while trying to upgrade db schema"},
    {"Error trying to drop PLT view while updating Vantora Reports db schema.",
     "Unable to create PLTview while trying to upgrade db schema"},
    {"Error trying to drop BROWERR view while updating Vantora Reports db schema.",
     "Unable to create BROWERR view while trying to upgrade db schema."},
};
inline constexpr std::string_view kNeedsUpdating = "Vantora Reports db schema needs updating from schema %d";
inline constexpr std::string_view kUpdatedSuccessfully = "Vantora Reports db schema updated successfully.";
inline constexpr std::string_view kUnableToAlter =
    "Unable to alter table while trying to upgrade db schema for the following reason(s): ";

// One statement of an upgrade and the message its failure reports.
struct PlannedStatement {
  std::string sql;
  std::string_view failure;
  int step;  // 1..19 for the steps, 0 for the view stage
};

// The statements that take a database at level (1..9) to the current level, in the order they
// run. Engines that refuse to change columns a view reads (PostgreSQL, SQLite) drop the views
// before the steps; SQL Server drops and re-creates each view after them. Every view drop touches
// only a view that exists.
std::vector<PlannedStatement> upgradePlan(const Dialect& dialect, int level);

// The level (1..10) of the database, or 0 when it has no statistics view or table at all. Reads
// the statistics view's column names; when the view is missing, the statistics table's.
int detectSchemaLevel(db::Connection& connection, const Dialect& dialect);

// What an upgrade did. lines are the texts to log and report as information, in order.
struct UpgradeOutcome {
  int level = 0;     // detected before the upgrade
  bool ran = false;  // the level was below the current one
  bool succeeded = false;
  std::vector<std::string> lines;
};

// Builds a failure text from a message and the provider's errors of the statement that failed.
using FailureText = std::function<std::string(std::string_view message, const db::ErrorList& errors)>;

// Detects the level and, below the current one, runs the plan in one transaction with the long
// command time-out (the previous time-out is put back). A failed statement rolls everything back,
// so the database stays at the level it had and the next start tries again from there.
UpgradeOutcome upgradeSchema(db::Connection& connection, const Dialect& dialect, const FailureText& failureText);

}  // namespace qm::reports::schema
