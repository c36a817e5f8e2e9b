# The value kinds' text conversions: 1,000,000 Double values and dates to text and back through the
# kinds, beside std::to_chars/std::from_chars in the same run.
if(TARGET ovcdb)
  qm_benchmark(objdb_kinds_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_kinds_bench.cpp DEPS ovcdb ovobj qm_com)
endif()
