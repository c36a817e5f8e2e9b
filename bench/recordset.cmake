# The record set engine moving through a 10,000-row query beside the database layer's ODBC
# statement stepping the same query (SQLite's ODBC driver; PostgreSQL when QM_PG_ODBC is set).
if(TARGET ovcdb)
  qm_benchmark(recordset_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recordset_bench.cpp DEPS ovcdb qm_db)
endif()
