// What a select text says about its records: grouped, compound, or one table read twice. Words
// inside literals, quoted names and comments, and subqueries that only give a value, do not count.
#include "objdb/engine/internal/data/recordset_statement.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine {
namespace {

TEST(RecordSetStatement, ShapesOfSelectTexts) {
  struct Case {
    const char* sql;
    bool grouped;
    bool compound;
    const char* twice;
  } cases[] = {
      {"SELECT id, n FROM t", false, false, ""},
      {"SELECT DISTINCT grp FROM t", true, false, ""},
      {"select grp, count(*) from t group by grp", true, false, ""},
      {"SELECT max(n), grp FROM t", true, false, ""},
      {"SELECT id, rank() OVER (ORDER BY n) FROM t", true, false, ""},
      {"SELECT grp FROM t GROUP BY grp HAVING grp > 'a'", true, false, ""},
      {"SELECT * FROM (SELECT DISTINCT grp FROM t) s", true, false, ""},
      {"WITH c AS (SELECT grp FROM t GROUP BY grp) SELECT * FROM c", true, false, ""},
      // A value-giving subquery, a literal, a quoted name, a comment, IS DISTINCT FROM.
      {"SELECT id, (SELECT count(*) FROM o) AS c FROM t", false, false, ""},
      {"SELECT id FROM t WHERE id IN (SELECT DISTINCT id FROM t)", false, false, ""},
      {"SELECT id, 'distinct union from t' AS l FROM t", false, false, ""},
      {"SELECT id, \"group\", \"max\"(1) FROM t", false, false, ""},
      {"SELECT id -- distinct, from t\nFROM t /* union t */", false, false, ""},
      {"SELECT id FROM t WHERE n IS DISTINCT FROM 3", false, false, ""},
      {"SELECT id FROM t WHERE n IS NOT DISTINCT FROM 3", false, false, ""},
      {"SELECT $$distinct$$, E'\\' union', id FROM t", false, false, ""},
      // Compound statements.
      {"SELECT id FROM t UNION SELECT id FROM o", false, true, ""},
      {"(SELECT id FROM t) EXCEPT (SELECT id FROM o)", false, true, ""},
      {"SELECT id FROM t INTERSECT SELECT id FROM o", false, true, ""},
      // A WITH body joining statements (a recursive one) counts where its records are read, not
      // where they only filter.
      {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 3) "
       "SELECT * FROM t WHERE id IN (SELECT x FROM r)",
       false, false, ""},
      {"WITH RECURSIVE r (x) AS MATERIALIZED (SELECT 1 UNION SELECT x + 1 FROM r WHERE x < 3) "
       "SELECT * FROM t WHERE EXISTS (SELECT 1 FROM r WHERE r.x = t.id)",
       false, false, ""},
      {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 3) SELECT * FROM r", false, true, "r"},
      {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 3) "
       "SELECT t.* FROM t JOIN r ON r.x = t.id",
       false, true, "r"},
      {"WITH r AS (SELECT id FROM t UNION SELECT id FROM o), s AS (SELECT id FROM r) "
       "SELECT * FROM t WHERE id IN (SELECT id FROM s)",
       false, true, "t"},
      {"WITH r AS (SELECT id FROM o UNION SELECT id FROM o), s AS (SELECT * FROM r) SELECT * FROM s", false, true, "o"},
      // One table read twice.
      {"SELECT x.id, y.grp FROM r1 x JOIN r1 y ON y.id = x.id + 5", false, false, "r1"},
      {"SELECT x.id FROM r1 x, public.R1 y", false, false, "r1"},
      {"SELECT x.id, y.grp FROM r1 x, LATERAL (SELECT grp FROM r1 WHERE id = x.id) y", false, false, "r1"},
      {"SELECT * FROM (SELECT x.id FROM r1 x JOIN \"r1\" y ON true) s", false, false, "r1"},
      {"SELECT x.id FROM r1 x LEFT JOIN (r2 a JOIN r1 b ON true) ON true", false, false, "r1"},
      {"SELECT x.id FROM r1 x JOIN (r1 a JOIN r2 b ON true) ON true", false, false, "r1"},
      {"SELECT s.id FROM (SELECT id FROM r1) s JOIN r2 ON true", false, false, ""},
      {"SELECT id FROM r1 WHERE id IN (SELECT id FROM r1)", false, false, ""},
      {"SELECT a.id FROM r1 a JOIN r2 b USING (id)", false, false, ""},
      {"SELECT id FROM s1.r1", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementShape shape = ReadStatementShape(c.sql);
    EXPECT_EQ(shape.grouped, c.grouped);
    EXPECT_EQ(shape.compound, c.compound);
    EXPECT_EQ(shape.twice, c.twice);
  }
}

// Where columns can be added after a plain SELECT's own: at its outer FROM, past literals,
// comments and subqueries that hold the word; nowhere for any other statement.
TEST(RecordSetStatement, TheOuterSelectListEndsAtItsFrom) {
  struct Case {
    const char* sql;
    const char* rest;  // the text from the end found; null: none
  } cases[] = {
      {"SELECT id, n FROM t", "FROM t"},
      {"select * from t where id = 4", "from t where id = 4"},
      {"SELECT (SELECT max(n) FROM o) AS m, 'from' AS f /* from */ FROM t", "FROM t"},
      {"SELECT id -- from\nFROM t", "FROM t"},
      {"SELECT id FROM t UNION SELECT id FROM o", "FROM t UNION SELECT id FROM o"},
      {"SELECT DISTINCT grp FROM t", nullptr},
      {"SELECT 1", nullptr},
      {"WITH c AS (SELECT * FROM t) SELECT * FROM c", nullptr},
      {"TABLE t", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string sql = c.sql;
    const std::size_t at = SelectListEnd(sql);
    if (c.rest) {
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(sql.substr(at), c.rest);
    } else {
      EXPECT_EQ(at, std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qm::objdb::engine
