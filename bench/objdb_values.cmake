# The object database's property values: reads and writes by member name, own and inherited through
# five base types, beside a std::map look-up and VariantCopy.
if(TARGET ovcdb)
  qm_benchmark(objdb_values_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_values_bench.cpp DEPS ovcdb ovobj qm_com)
endif()
