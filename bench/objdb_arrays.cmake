# Arrays of the object database: 10,000 unique texts added through automation to a unique array,
# beside a std::unordered_set doing the same checks; and the value array of 1,000 filter rows beside
# building the same nested SAFEARRAYs from a vector, in the same run.
if(TARGET ovcdb)
  qm_benchmark(objdb_arrays_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_arrays_bench.cpp DEPS ovcdb ovobj qm_com)
endif()
