# Structured storage: committing and reading a large compound file against plain files.
qm_benchmark(storage_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp DEPS qm_storage qm_test_support)
