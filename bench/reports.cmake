# Reports service: splitting hits into column values and inserting them in batches into the
# embedded database (reports_insert_bench); the whole service under load through qmweb beside
# nginx is bench/reports_load.sh.
qm_benchmark(reports_insert_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_insert_bench.cpp
  DEPS QuelmarVRWS qm_db qm_registry)
