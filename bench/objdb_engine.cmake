# The object database engine: finding names in a property folder and a type palette beside a
# std::map under the same case rules, and adding properties to a base type with many derived types.
if(TARGET ovcdb)
  qm_benchmark(objdb_engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_engine_bench.cpp DEPS ovcdb ovobj qm_com)
endif()
