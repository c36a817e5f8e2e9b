# The COM layer's hot paths: late-bound calls through the table dispatcher and text conversions.
qm_benchmark(com_dispatch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_dispatch_bench.cpp DEPS qm_com)
