// The record set engine opening a 10,000-row query and moving to its end, beside the database
// layer's own ODBC statement stepping the same query, in one run: through SQLite's ODBC driver
// (by path, no DSN), and through PostgreSQL when QM_PG_ODBC holds an ODBC connect string for it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "objdb/engine/internal/data/recordset_engine.h"
#include "platform/db/db.h"
#include "platform/db/odbc_backend.h"
#include "platform/db/tests/odbc_sqlite_driver.h"

namespace {

constexpr int kRows = 10000;
const char* const kQuery = "SELECT id, name, amount FROM bench_rows ORDER BY id";

// One connection per backend for the whole run, with its table filled once.
qm::db::Connection* Connection(bool postgres) {
  static std::unique_ptr<qm::db::Connection> connections[2];
  std::unique_ptr<qm::db::Connection>& slot = connections[postgres ? 1 : 0];
  if (slot) return slot.get();
  std::string connect;
  if (postgres) {
    const char* pg = std::getenv("QM_PG_ODBC");
    if (!pg || !*pg) return nullptr;
    connect = pg;
  } else {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("qm_rs_bench_" + std::to_string(::getpid()) + ".db")).string();
    std::filesystem::remove(file);
    connect = qm::db::testing::sqliteOdbc(file);
  }
  qm::db::ErrorList errors;
  slot = qm::db::openOdbcDatabase(connect, false, errors);
  if (!slot) return nullptr;
  slot->execute("DROP TABLE IF EXISTS bench_rows");
  slot->execute("CREATE TABLE bench_rows (id integer PRIMARY KEY, name varchar(40), amount double precision)");
  slot->begin();
  auto insert = slot->prepare("INSERT INTO bench_rows VALUES (?, ?, ?)");
  for (int i = 0; i < kRows; ++i) {
    insert->bindInt64(1, i);
    insert->bindText(2, "name " + std::to_string(i));
    insert->bindDouble(3, i * 1.5);
    insert->execute();
  }
  slot->commit();
  return slot.get();
}

void RecordSetToEnd(benchmark::State& state, bool postgres) {
  qm::db::Connection* connection = Connection(postgres);
  if (!connection) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    qm::objdb::engine::CCDBRecordSet rs;
    rs.Bind(connection);
    if (!rs.Open(qm::objdb::engine::CCDBRecordSet::kSnapshot, kQuery, 0, {})) {
      state.SkipWithError(rs.LastError().c_str());
      return;
    }
    while (!rs.IsEOF()) rs.MoveNext();
    benchmark::DoNotOptimize(rs.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void StatementToEnd(benchmark::State& state, bool postgres) {
  qm::db::Connection* connection = Connection(postgres);
  if (!connection) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    auto st = connection->prepare(kQuery);
    int rows = 0;
    while (st->next()) {
      benchmark::DoNotOptimize(st->column(1));
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK_CAPTURE(StatementToEnd, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordSetToEnd, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatementToEnd, postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordSetToEnd, postgres, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
