# The object database's persistence: a palette of 1,000 types with 50 properties each and 100,000
# instance values saved and loaded in binary (a memory compound file) and as palette text, beside
# SQLite holding the same values in one table; CanContain calls of the text writer's ordering.
if(TARGET ovcdb)
  find_package(SQLite3 REQUIRED)
  qm_benchmark(objdb_persist_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_persist_bench.cpp
    DEPS ovcdb ovobj qm_com qm_storage SQLite::SQLite3)
endif()
