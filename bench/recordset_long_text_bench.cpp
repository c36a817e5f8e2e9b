// One record whose text field holds 10 MB, read through the record set engine over SQLite's ODBC
// driver (open, which reads the record, and the field's text), beside the same bytes read with
// SQLite's own API (prepare, step, the column's text copied out). Goal: within twice the API's time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "objdb/engine/internal/data/recordset_engine.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"

namespace {

// 10u << 20 is 10,485,760 bytes, small enough for the int length that sqlite3_bind_text takes.
constexpr std::size_t kBytes = 10u << 20;

// The database file, written once for the run with sqlite3 itself.
const std::string& File() {
  // The lambda runs on the first call only, so both benchmarks read the same file. The process id
  // in the name keeps simultaneous runs apart.
  static const std::string file = [] {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qm_rs_long_" + std::to_string(::getpid()) + ".db")).string();
    // A file left under the same name would already hold table t, and CREATE TABLE would fail.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (id integer PRIMARY KEY, body text)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (1, ?)", -1, &insert, nullptr);
    std::string text;
    text.reserve(kBytes);
    while (text.size() < kBytes) text += "The quick brown fox jumps over the lazy dog. ";
    // The sentence is 45 bytes, so the loop stops at 233,017 copies, or 10,485,765 bytes; this
    // cuts the last 5 to give exactly kBytes.
    text.resize(kBytes);
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    // The statement has to be finalized first: sqlite3_close refuses with SQLITE_BUSY while one is
    // open.
    sqlite3_close(db);
    return path;
  }();
  return file;
}

void SqliteApi(benchmark::State& state) {
  sqlite3* db = nullptr;
  // File() is called ahead of the timed loop, so writing the database is not measured.
  if (sqlite3_open_v2(File().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("no database");
    return;
  }
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, body FROM t", -1, &select, nullptr);
    sqlite3_step(select);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    // Column indexes count from 0, unlike the bind index above. The copy is made before
    // sqlite3_finalize, which invalidates the column's pointer.
    std::string copy(text, static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
    benchmark::DoNotOptimize(copy.data());
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(SqliteApi)->Unit(benchmark::kMillisecond);

void RecordSetOverOdbc(benchmark::State& state) {
  if (qm::db::testing::sqliteOdbcDriver().empty()) {
    state.SkipWithError("libsqliteodbc is not installed");
    return;
  }
  qm::db::ErrorList errors;
  auto db = qm::db::openOdbcDatabase(qm::db::testing::sqliteOdbc(File()), false, errors);
  if (!db) {
    state.SkipWithError("no connection");
    return;
  }
  // Declared after db, so it is destroyed before the connection it is bound to. Connecting and
  // binding stay outside the timing.
  qm::objdb::engine::CCDBRecordSet rs;
  rs.Bind(db.get());
  for (auto _ : state) {
    if (!rs.Open(qm::objdb::engine::CCDBRecordSet::kSnapshot, "SELECT id, body FROM t", 0, {})) {
      state.SkipWithError(rs.LastError().c_str());
      return;
    }
    const qm::objdb::engine::FieldEntry* body = rs.Field("body");
    // A truncated text would make the engine look faster than it is, so a length other than kBytes
    // ends the run with an error.
    if (!body || body->text.size() != kBytes) {
      state.SkipWithError("the text did not arrive whole");
      return;
    }
    benchmark::DoNotOptimize(body->text.data());
    // Closing is part of the timed work, as sqlite3_finalize is in SqliteApi; body is not used
    // after it.
    rs.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(RecordSetOverOdbc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
