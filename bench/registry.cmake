# Registry store: reading options on the hot path, and writing.
qm_benchmark(registry_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp
  DEPS qm_registry qm_test_support)
