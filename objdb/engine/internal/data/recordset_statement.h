// What a select statement's text says about whether its records are records of one table: a
// lexer that steps over literals, quoted names and comments, and looks at the query blocks whose
// records become the statement's (the outer one, those of a FROM clause, a LATERAL and a WITH);
// blocks that only give a value (a subquery in the select list, IN, EXISTS) are passed over. It
// serves only to refuse changes: the table written is still the one the driver names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qm::objdb::engine {

struct StatementShape {
  // DISTINCT, GROUP BY, HAVING, an aggregate or a window function: a record may stand for several.
  bool grouped = false;
  // UNION, INTERSECT or EXCEPT: records of several statements.
  bool compound = false;
  // A table (or view, or WITH name) read by two FROM items: its name as written, lower case.
  std::string twice;
};

StatementShape ReadStatementShape(const std::string& sql);

// Where the outer select list of a plain "SELECT ... FROM" statement ends (the position of its FROM),
// so that columns can be added after the user's own without moving them; npos for any other
// statement (DISTINCT, no FROM at the outer level, a statement that does not begin with SELECT).
std::size_t SelectListEnd(const std::string& sql);

// Every word and quoted name of the statement, lower case (literals and comments left out).
std::vector<std::string> StatementNames(const std::string& sql);

}  // namespace qm::objdb::engine
