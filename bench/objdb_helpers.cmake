# The object access helpers: reading .dtx lines from a memory stream beside std::getline over the
# same bytes, and push, copy and clear of a path-item stack.
if(TARGET ovobj)
  qm_benchmark(objdb_helpers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_helpers_bench.cpp DEPS ovobj qm_com)
endif()
