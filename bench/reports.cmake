# Reports service: splitting hits into column values and inserting them in batches into the
# embedded database (reports_insert_bench); the whole service under load through qmweb beside
# nginx is bench/reports_load.sh, and through database outages bench/reports_outage.sh.
qm_benchmark(reports_insert_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_insert_bench.cpp
  DEPS QuelmarVRWS qm_db qm_registry)

# A page limit for every SQLite connection of a program, preloaded by bench/reports_outage.sh.
if(QM_BENCH AND NOT QM_SANITIZE AND NOT QM_FUZZ)
  find_package(SQLite3 REQUIRED)
  qm_library(qm_sqlite_page_limit MODULE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_page_limit.cpp
    PRIVATE_DEPS SQLite::SQLite3)
endif()
