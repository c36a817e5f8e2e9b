// Test databases at older schema levels, derived from the upgrade steps: the statistics table
// without the columns the steps add, with the level-8 columns step 15 drops, with older types for
// the columns the steps alter, and the tables and views that existed at that level.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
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

inline std::string stepColumnType(const Dialect& d, const StepColumn& c) {
    bool pg = d.name() == kPostgresDialectName;
    switch (c.type) {
    case StepType::Text: return (pg ? "varchar(" : "VARCHAR(") + std::to_string(c.width) + ")";
    case StepType::Char: return (pg ? "char(" : "CHAR(") + std::to_string(c.width) + ")";
    case StepType::Byte: return "smallint";
    case StepType::Int: return "integer";
    case StepType::Double: return pg ? "double precision" : "DOUBLE";
    }
    return "";
}

// Statements that build the reports layout as it stood at level (1..9).
inline std::vector<std::string> layoutAtLevel(const Dialect& d, int level) {
    auto addedLater = [&](int table, std::string_view column) {
        for (const UpgradeStep& s : upgradeSteps()) {
            if (s.table != table || !s.runsAt(level) || s.action != StepAction::AddColumns) continue;
            for (const StepColumn& c : s.columns) {
                if (lowerText(c.name) == lowerText(column)) return true;
            }
        }
        return false;
    };
    auto alteredLater = [&](std::string_view column) {
        for (const UpgradeStep& s : upgradeSteps()) {
            if (s.table != 0 || !s.runsAt(level) || s.action != StepAction::AlterColumn) continue;
            for (const StepColumn& c : s.columns) {
                if (c.name == column) return true;
            }
        }
        return false;
    };
    auto createdLater = [&](int table) {
        for (const UpgradeStep& s : upgradeSteps()) {
            if (s.table == table && s.runsAt(level) && s.action == StepAction::CreateTable) return true;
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
            std::string type = t == 0 && alteredLater(c.name) ? olderType(d, c.name) : d.columnType(c);
            sql += std::string(c.name) + " " + type;
            if (c.kind == ColumnKind::Identity) {
                sql += " CONSTRAINT " + std::string(table.sqlServerKeyName) + " PRIMARY KEY";
                if (d.name() == "SQLite") sql += " AUTOINCREMENT";
            }
            if (c.viewPosition > 0) inView.push_back(&c);
        }
        if (t == 0 && level == 8) {
            for (const UpgradeStep& s : upgradeSteps()) {
                if (s.action != StepAction::DropColumns) continue;
                for (const StepColumn& c : s.columns) sql += ", " + std::string(c.name) + " " + stepColumnType(d, c);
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
