// The fixture of the record set tests that read the database with its own client (sqlite3, psql)
// before and after each change: built against SQLite's ODBC driver, or (QM_TABLE_PG) against the
// private PostgreSQL server.
#pragma once

#include "objdb/engine/internal/data/recordset_engine.h"
#include "platform/com/core/bstr.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_pg_env.h"
#include "platform/db/tests/odbc_sqlite_driver.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {

#ifdef QM_TABLE_PG
inline constexpr bool kPg = true;
#else
inline constexpr bool kPg = false;
#endif

// Runs a shell command and gives its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "<popen failed>";
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = ::pclose(pipe);
  if (status != 0) out += "<exit " + std::to_string(status) + ">";
  return out;
}

inline std::string Utf8(const com::Variant& v) {
  std::string out;
  (void)v.ToUtf8(&out);
  return out;
}

// The text in single quotes for a shell.
inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One column type with values to store in it (SQL literals, as the client takes them).
struct TypeCase {
  const char* type;
  std::vector<const char*> literals;
};

// The tables of the select texts below that are not rs_t and rs_other.
inline constexpr const char* kPgDropRows =
    "DROP TABLE IF EXISTS rs_pt; DROP TABLE IF EXISTS rs_chi; DROP TABLE IF EXISTS rs_par; DROP TABLE IF EXISTS rs_r;"
    "DROP TABLE IF EXISTS rs_n; DROP TABLE IF EXISTS rs_d; DROP SCHEMA IF EXISTS rs_s1 CASCADE;";

class RecordSetTable : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::db::ErrorList errors;
    if (kPg) {
      pg_ = qm::db::testing::readPgEnv();
      ASSERT_TRUE(pg_.ok) << pg_.missing();
      db_ = qm::db::openOdbcDatabase("ODBC;" + pg_.odbc(), false, errors);
    } else {
      ASSERT_FALSE(qm::db::testing::sqliteOdbcDriver().empty()) << "libsqliteodbc is not installed";
      file_ = temp_.file("test.db");
      db_ = qm::db::openOdbcDatabase("ODBC;" + qm::db::testing::sqliteOdbc(file_), false, errors);
    }
    ASSERT_TRUE(db_) << errors.text();
    Client("DROP TABLE IF EXISTS rs_t");
  }
  void TearDown() override {
    rs_.Close();
    Client("DROP VIEW IF EXISTS rs_v; DROP TABLE IF EXISTS rs_t; DROP TABLE IF EXISTS rs_other");
    if (kPg) Client(kPgDropRows);
    db_.reset();
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  // Runs SQL through the database's own client; rows one a line, columns joined by "|". Each
  // statement's rows are shown, in order.
  std::string Client(const std::string& sql) { return Client(std::vector<std::string>{sql}); }
  std::string Client(const std::vector<std::string>& statements) {
    if (kPg) {
      std::string command = "PGPASSWORD=" + ShellQuoted(pg_.password) +
                            " PGOPTIONS='-c client_min_messages=warning' psql -X -q -A -t -v ON_ERROR_STOP=1 -h " +
                            pg_.host + " -p " + pg_.port + " -U " + pg_.user + " -d " + pg_.database;
      for (const std::string& sql : statements) command += " -c " + ShellQuoted(sql);
      return RunCommand(command + " 2>&1");
    }
    std::string joined;
    for (const std::string& sql : statements) joined += sql + ";";
    return RunCommand("sqlite3 -batch -bail " + ShellQuoted(file_) + " " + ShellQuoted(joined) + " 2>&1");
  }
  // Runs statements given one a line through the client.
  std::string Dump(const std::string& statements) {
    std::vector<std::string> list;
    std::size_t at = 0;
    while (at <= statements.size()) {
      const std::size_t end = std::min(statements.find('\n', at), statements.size());
      list.push_back(statements.substr(at, end - at));
      at = end + 1;
    }
    return Client(list);
  }
  // The table's rows as the client shows them, in a fixed order.
  std::string Rows(const char* order = "1, 2") { return Client("SELECT * FROM rs_t ORDER BY " + std::string(order)); }

  void Open(const std::string& keyField = {}) { OpenSql("SELECT * FROM rs_t ORDER BY 1, 2", keyField); }
  // Opens a statement on a fresh connection (SQLite's driver learns of a table the client made only
  // on a new connection).
  void OpenSql(const std::string& sql, const std::string& keyField) {
    if (!kPg) {
      rs_.Bind(nullptr);
      qm::db::ErrorList errors;
      db_ = qm::db::openOdbcDatabase("ODBC;" + qm::db::testing::sqliteOdbc(file_), false, errors);
      ASSERT_TRUE(db_) << errors.text();
    }
    ASSERT_TRUE(onConnect_.empty() || db_->execute(onConnect_)) << db_->errors().text();
    rs_.Bind(db_.get());
    rs_.SetKeyField(keyField);
    ASSERT_TRUE(rs_.Open(CCDBRecordSet::kDynaset, sql, 0, {})) << rs_.LastError();
  }
  void SetText(const char* field, const std::string& text) {
    FieldEntry* entry = rs_.Field(field);
    ASSERT_TRUE(entry);
    com::Variant value(::qm::com::Utf8ToUtf16(text));
    ASSERT_EQ(VariantToEntry(*value.Get(), entry), S_OK);
  }

  qm::db::testing::PgEnv pg_;
  std::string onConnect_;  // run on the record set's connection before it opens
  qm::testing::TempFolder temp_{"qm_rs_table"};
  std::string file_;
  std::unique_ptr<qm::db::Connection> db_;
  CCDBRecordSet rs_;
};

}  // namespace qm::objdb::engine::testing
