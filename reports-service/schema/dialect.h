// SQL dialects of the reports database: how each database names its types, qualifies names, stamps
// the time of insert and creates the layout of reports_schema.h. The reports service and the editor
// both build their statements through a Dialect; the embedded database (SQLite) is the one here,
// server dialects add a class of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reports-service/schema/reports_schema.h"

namespace qm::reports::schema {

// The service's own table beside the layout: one row per hit journal (JournalID, StoredSeq).
inline constexpr std::string_view kJournalMarkTable = "VNJOURNAL";
// The row of kJournalMarkTable that holds the database's own id (in StoredSeq) rather than a journal's
// mark: journals are named by 32 hex digits.
inline constexpr std::string_view kDatabaseIdRow = "database";

class Dialect {
 public:
  virtual ~Dialect() = default;
  virtual std::string_view name() const = 0;
  // The name of a table or view as statements write it (with the table owner where there is one).
  virtual std::string qualify(std::string_view name) const = 0;
  virtual std::string columnType(const ColumnDef& column) const = 0;
  // Characters a text column holds; -1 for no limit; 0 for a column that is not text.
  virtual int textCapacity(const ColumnDef& column) const = 0;
  // The view column's name in this dialect (the hit key).
  virtual std::string_view viewColumn(const ColumnDef& column) const { return column.viewColumn; }
  // An expression for the database's local date and time, used for LastUpdate.
  virtual std::string localTimeExpression() const = 0;
  // The marker of the index'th bound parameter (from 1).
  virtual std::string parameter(int index) const { return "?"; }
  // Statements that create whatever of the layout is missing, in order; running them on a
  // database that has the layout changes nothing.
  virtual std::vector<std::string> createStatements() const = 0;
  // Statements that drop the layout (views first, then tables) and create it again: the rows the
  // tables held are lost, other tables stay. mayFail marks a statement whose failure does no harm.
  struct LayoutStatement {
    std::string sql;
    bool mayFail = false;
  };
  virtual std::vector<LayoutStatement> recreateStatements() const;
  // The statement that creates the service's table of journal marks (kJournalMarkTable: which record
  // of each hit journal the tables hold up to) when it is missing.
  virtual std::string createJournalMarkTable() const;

  // "SELECT LastUpdate AS lu, Browser AS brow, ... FROM <table>" in view order.
  std::string viewSelect(const TableDef& table) const;
  // "CREATE TABLE IF NOT EXISTS <table> (<column> <columnType>, ...)", the identity column followed by
  // "CONSTRAINT <keyName> <keyWords>".
  std::string createTableIfMissing(const TableDef& table, std::string_view keyName, std::string_view keyWords) const;
};

std::unique_ptr<Dialect> makeSqliteDialect();

// The dialect of a database product as the database layer names it (Connection::dbmsName():
// "SQLite", ...), with the table owner for products that qualify names; nullptr when there is none.
std::unique_ptr<Dialect> makeDialect(std::string_view dbmsName, std::string_view tableOwner = {});

// The column of the table whose view column is key (compared without regard to case), or nullptr.
// The statistics keys vnbta and vnlng name the columns Beta and Lang. The identity column has no key.
const ColumnDef* findViewColumn(const TableDef& table, std::string_view key);

// A table owner the editor accepts: a plain identifier (an ASCII letter or "_", then letters, digits
// and "_", at most 63 characters), so that it means the same to every server and needs no quoting.
bool isPlainIdentifier(std::string_view owner);

// Index of a column in table.columns.
inline std::size_t columnIndex(const TableDef& table, const ColumnDef& column) {
  return static_cast<std::size_t>(&column - table.columns.data());
}

}  // namespace qm::reports::schema
