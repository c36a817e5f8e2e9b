# The detection component's matching walk: loading a definitions data file of about 1,000 templates and
# matching real user agents against it, plain walk against fast walk. A shipped maindefs.bdd beside the
# binaries is measured too when it has been built.
qm_benchmark(detection_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/detection_match_bench.cpp DEPS qm_component_core)
if(TARGET detection_bench)
  target_compile_definitions(detection_bench PRIVATE
    QM_BENCH_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QM_SHIPPED_DEFINITIONS="${PROJECT_BINARY_DIR}/bin/maindefs.bdd")
endif()
