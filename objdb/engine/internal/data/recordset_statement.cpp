// What a select statement's text says about its records (see recordset_statement.h).
#include "objdb/engine/internal/data/recordset_statement.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cstddef>

namespace qm::objdb::engine {

namespace {

struct Token {
  enum Kind { Word, Name, Punct, Other } kind;
  std::string text;    // a word in lower case; a quoted name as written inside its quotes
  std::size_t at = 0;  // where it starts in the text
};

bool IsWordStart(char c) {
  return qm::text::isAsciiAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsWordChar(char c) {
  return IsWordStart(c) || qm::text::isAsciiDigit(c) || c == '$';
}

// The text's tokens; literals, numbers and parameters become Other, comments vanish.
std::vector<Token> Tokens(const std::string& sql) {
  std::vector<Token> out;
  const std::size_t n = sql.size();
  std::size_t i = 0;
  // The end of a quoted text from its opening quote at `at`, a doubled quote standing for one.
  auto quoted = [&](std::size_t at, char close, bool backslash) {
    std::size_t j = at + 1;
    while (j < n) {
      if (backslash && sql[j] == '\\') {
        j += 2;
        continue;
      }
      if (sql[j] == close) {
        if (j + 1 < n && sql[j + 1] == close && close != ']') {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  };
  while (i < n) {
    const char c = sql[i];
    const std::size_t start = i;
    const std::size_t count = out.size();
    // Every token pushed below starts where this step began.
    struct Mark {
      std::vector<Token>& out;
      std::size_t count, start;
      ~Mark() {
        if (out.size() > count) out.back().at = start;
      }
    } mark{out, count, start};
    if (qm::text::isAsciiSpace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'') {
      // E'...' takes backslash escapes.
      const bool escapes = !out.empty() && out.back().kind == Token::Word && out.back().text == "e" && i > 0 &&
                           (sql[i - 1] == 'e' || sql[i - 1] == 'E');
      if (escapes) out.pop_back();
      i = quoted(i, '\'', escapes);
      out.push_back({Token::Other, {}});
    } else if (c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = quoted(i, close, false);
      std::string name;
      for (std::size_t j = i + 1; j + 1 < end; ++j) {
        name += sql[j];
        if (sql[j] == close && close != ']') ++j;
      }
      out.push_back({Token::Name, name});
      i = end;
    } else if (c == '$' && i + 1 < n && (sql[i + 1] == '$' || IsWordStart(sql[i + 1]))) {
      // A dollar-quoted text, $tag$ ... $tag$; otherwise a parameter.
      std::size_t j = i + 1;
      while (j < n && sql[j] != '$' && IsWordChar(sql[j])) ++j;
      if (j < n && sql[j] == '$') {
        const std::string tag = sql.substr(i, j - i + 1);
        const std::size_t end = sql.find(tag, j + 1);
        i = end == std::string::npos ? n : end + tag.size();
      } else {
        i = j;
      }
      out.push_back({Token::Other, {}});
    } else if (IsWordStart(c)) {
      std::size_t j = i;
      while (j < n && IsWordChar(sql[j])) ++j;
      out.push_back({Token::Word, qm::text::asciiLowered(sql.substr(i, j - i))});
      i = j;
    } else if (qm::text::isAsciiDigit(c)) {
      while (i < n && (qm::text::isAsciiAlnum(sql[i]) || sql[i] == '.')) ++i;
      out.push_back({Token::Other, {}});
    } else {
      out.push_back({Token::Punct, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

bool IsAggregate(const std::string& word) {
  static const char* const kNames[] = {"count",
                                       "sum",
                                       "avg",
                                       "min",
                                       "max",
                                       "total",
                                       "group_concat",
                                       "string_agg",
                                       "array_agg",
                                       "json_agg",
                                       "jsonb_agg",
                                       "json_object_agg",
                                       "jsonb_object_agg",
                                       "json_group_array",
                                       "json_group_object",
                                       "bool_and",
                                       "bool_or",
                                       "every",
                                       "bit_and",
                                       "bit_or",
                                       "bit_xor",
                                       "stddev",
                                       "stddev_pop",
                                       "stddev_samp",
                                       "variance",
                                       "var_pop",
                                       "var_samp",
                                       "xmlagg",
                                       "corr",
                                       "covar_pop",
                                       "covar_samp",
                                       "mode",
                                       "percentile_cont",
                                       "percentile_disc",
                                       "median"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* name) { return word == name; });
}

// Words that end the table names of a FROM clause.
bool EndsFrom(const std::string& word) {
  static const char* const kWords[] = {"where",  "group",     "having", "order", "limit", "window", "union",
                                       "except", "intersect", "offset", "fetch", "for",   "select", "returning"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; });
}

// Words after which a FROM item's name is not yet come.
bool BeforeTable(const std::string& word) {
  return word == "lateral" || word == "only";
}

}  // namespace

std::size_t SelectListEnd(const std::string& sql) {
  const std::vector<Token> tokens = Tokens(sql);
  if (tokens.empty() || tokens[0].kind != Token::Word || tokens[0].text != "select") return std::string::npos;
  if (tokens.size() > 1 && tokens[1].kind == Token::Word && (tokens[1].text == "distinct" || tokens[1].text == "all"))
    return std::string::npos;
  int depth = 0;
  for (const Token& t : tokens) {
    if (t.kind == Token::Punct && t.text == "(") ++depth;
    if (t.kind == Token::Punct && t.text == ")") --depth;
    if (depth == 0 && t.kind == Token::Word && (t.text == "from" || t.text == "into")) return t.at;
    if (depth == 0 && t.kind == Token::Word && EndsFrom(t.text) && t.text != "select") return std::string::npos;
  }
  return std::string::npos;
}

std::vector<std::string> StatementNames(const std::string& sql) {
  std::vector<std::string> names;
  for (const Token& t : Tokens(sql))
    if (t.kind == Token::Word || t.kind == Token::Name) names.push_back(qm::text::asciiLowered(t.text));
  return names;
}

StatementShape ReadStatementShape(const std::string& sql) {
  StatementShape shape;
  const std::vector<Token> tokens = Tokens(sql);
  std::vector<std::string> tables;
  struct Level {
    bool read;  // its records become the statement's
    bool inFrom = false;
    bool expectTable = false;
    std::string body;  // the WITH name whose body this is, or that of the body it is inside
  };
  std::vector<Level> levels{{true, false, false, {}}};
  // Each table read, with the WITH body it is read in; WITH names whose bodies join statements.
  std::vector<std::string> readIn;
  std::vector<std::string> compoundBodies;
  // The name a WITH body at `open` (its parenthesis) is given: name [(columns)] AS [NOT] [MATERIALIZED] (.
  auto bodyName = [&](std::size_t open) -> std::string {
    std::size_t i = open;
    while (i > 0 && tokens[i - 1].kind == Token::Word &&
           (tokens[i - 1].text == "materialized" || tokens[i - 1].text == "not"))
      --i;
    if (i == 0 || tokens[i - 1].kind != Token::Word || tokens[i - 1].text != "as") return {};
    --i;
    if (i > 0 && tokens[i - 1].kind == Token::Punct && tokens[i - 1].text == ")") {
      int depth = 0;
      while (i > 0) {
        --i;
        if (tokens[i].kind == Token::Punct && tokens[i].text == ")") ++depth;
        if (tokens[i].kind == Token::Punct && tokens[i].text == "(" && --depth == 0) break;
      }
    }
    if (i == 0 || (tokens[i - 1].kind != Token::Word && tokens[i - 1].kind != Token::Name)) return {};
    return qm::text::asciiLowered(tokens[i - 1].text);
  };
  auto word = [&](std::size_t i, const char* text) {
    return i < tokens.size() && tokens[i].kind == Token::Word && tokens[i].text == text;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    Level& level = levels.back();
    if (t.kind == Token::Punct && t.text == "(") {
      // A FROM item, a WITH body, a parenthesised branch: read; anything else gives a value.
      const bool read =
          level.read && (level.expectTable || i == 0 || word(i - 1, "as") || word(i - 1, "materialized") ||
                         word(i - 1, "union") || word(i - 1, "all") || word(i - 1, "except") ||
                         word(i - 1, "intersect") || (tokens[i - 1].kind == Token::Punct && tokens[i - 1].text == "("));
      // A FROM item in parentheses may be a join of tables: its first name is a table's.
      const bool item = read && level.expectTable;
      std::string body = level.body;
      if (read && !item && (word(i - 1, "as") || word(i - 1, "materialized")))
        if (std::string name = bodyName(i); !name.empty()) body = std::move(name);
      levels.push_back({read, item, item, std::move(body)});
      continue;
    }
    if (t.kind == Token::Punct && t.text == ")") {
      if (levels.size() > 1) levels.pop_back();
      // A FROM item in parentheses is followed by its alias.
      levels.back().expectTable = false;
      continue;
    }
    if (!level.read) continue;
    if (t.kind == Token::Punct) {
      if (t.text == "," && level.inFrom) level.expectTable = true;
      if (t.text != ".") level.expectTable = level.expectTable && t.text == ",";
      continue;
    }
    if (t.kind == Token::Word) {
      const std::string& w = t.text;
      // "IS [NOT] DISTINCT FROM" compares two values.
      if (w == "distinct" && (word(i - 1, "is") || (word(i - 1, "not") && word(i - 2, "is")))) {
        if (word(i + 1, "from")) ++i;
        continue;
      }
      const bool call = i + 1 < tokens.size() && tokens[i + 1].kind == Token::Punct && tokens[i + 1].text == "(";
      if (w == "distinct" || w == "having" || w == "over" || w == "window" || (w == "group" && word(i + 1, "by")) ||
          (IsAggregate(w) && call))
        shape.grouped = true;
      // A WITH body that joins statements (a recursive one does) matters only where its records
      // are read as the statement's own; as a filter (IN, EXISTS) they only decide which are.
      if (w == "union" || w == "intersect" || w == "except") {
        if (level.body.empty())
          shape.compound = true;
        else if (std::find(compoundBodies.begin(), compoundBodies.end(), level.body) == compoundBodies.end())
          compoundBodies.push_back(level.body);
      }
      if (w == "from") {
        level.inFrom = level.expectTable = true;
        continue;
      }
      if (w == "join") {
        level.expectTable = true;
        continue;
      }
      if (EndsFrom(w)) {
        level.inFrom = level.expectTable = false;
        continue;
      }
      if (w == "on" || w == "using") {
        level.expectTable = false;
        continue;
      }
      if (level.expectTable && BeforeTable(w)) continue;
    }
    if (level.expectTable && t.kind != Token::Other) {
      // schema.table: the last part names the table.
      std::string name = t.text;
      while (i + 2 < tokens.size() && tokens[i + 1].kind == Token::Punct && tokens[i + 1].text == "." &&
             (tokens[i + 2].kind == Token::Word || tokens[i + 2].kind == Token::Name)) {
        i += 2;
        name = tokens[i].text;
      }
      name = qm::text::asciiLowered(name);
      if (shape.twice.empty() && std::find(tables.begin(), tables.end(), name) != tables.end()) shape.twice = name;
      tables.push_back(std::move(name));
      readIn.push_back(level.body);
      level.expectTable = false;
    }
  }
  for (const std::string& body : compoundBodies)
    for (std::size_t t = 0; t < tables.size(); ++t)
      if (tables[t] == body && readIn[t] != body) shape.compound = true;
  return shape;
}

}  // namespace qm::objdb::engine
