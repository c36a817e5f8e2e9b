# The record set engine moving through a 10,000-row query beside the database layer's ODBC
# statement stepping the same query (SQLite's ODBC driver; PostgreSQL when QM_PG_ODBC is set).
if(TARGET ovcdb)
  qm_benchmark(recordset_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recordset_bench.cpp DEPS ovcdb qm_db)
endif()

# One 10 MB text field read through the record set engine (SQLite's ODBC driver) beside the same
# bytes read with SQLite's own API.
if(TARGET ovcdb)
  find_package(SQLite3 REQUIRED)
  qm_benchmark(recordset_long_text_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recordset_long_text_bench.cpp
               DEPS ovcdb qm_db SQLite::SQLite3)
endif()
