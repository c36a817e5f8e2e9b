// The server SQL dialects of the reports database: SQL Server (the editor's server layout, column
// types as the layout reference gives them) and PostgreSQL (the same widths, in PostgreSQL's types).
// Both qualify names with the table owner; the SQLite dialect lives in dialect.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reports-service/schema/dialect.h"

namespace qm::reports::schema {

inline constexpr std::string_view kSqlServerDialectName = "SQL Server";
inline constexpr std::string_view kPostgresDialectName = "PostgreSQL";

// owner: the table owner (SQL Server) or schema (PostgreSQL); empty for the bare names. Any text is
// safe: it is written as a quoted identifier ([o]] o] for SQL Server, "o"" o" for PostgreSQL).
std::unique_ptr<Dialect> makeSqlServerDialect(std::string owner);
std::unique_ptr<Dialect> makePostgresDialect(std::string owner);

// The dialect for the product a connection reports (Connection::dbmsName): "SQLite",
// "Microsoft SQL Server", "PostgreSQL". nullptr for a product the reports database does not support.
std::unique_ptr<Dialect> makeDialectForServer(std::string_view dbmsName, std::string owner);

// The editor's statements that (re)create the SQL Server layout from scratch: drop what exists,
// create the tables, their keys and the views. Destroys the rows the tables held.
std::vector<std::string> sqlServerCreateTables(std::string_view owner);

// A text as a SQL string literal ('...' with quotes doubled).
std::string sqlLiteral(std::string_view text);

// Characters of a SQL Server text type ("[varchar] (50) NULL" -> 50); 0 when the type is no text.
int sqlServerTextWidth(std::string_view sqlServerType);

}  // namespace qm::reports::schema
