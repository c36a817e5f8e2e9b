// The SQLite side of the object database benchmarks: one table "model" of (owner, name, value)
// rows, read whole.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace qm::bench {

// Reads every row of "model", touching each column; throws unless there were `expected` rows.
inline void ReadModelRows(sqlite3* db, std::size_t expected) {
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT owner, name, value FROM model", -1, &select, nullptr) != SQLITE_OK)
    throw std::runtime_error("prepare");
  std::int64_t sum = 0;
  std::size_t rows = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    sum += sqlite3_column_bytes(select, 0) + sqlite3_column_bytes(select, 1) + sqlite3_column_int64(select, 2);
    benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
    ++rows;
  }
  sqlite3_finalize(select);
  if (rows != expected) throw std::runtime_error("rows");
  benchmark::DoNotOptimize(sum);
}

}  // namespace qm::bench
