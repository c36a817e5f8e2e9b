# The browser object's Initialize per second over real user agents: cache hits against misses, on one
# thread and on every core, in one run. Uses the shipped maindefs.bdd when it has been built, else the
# component's small fixture.
qm_benchmark(object_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/object_initialize_bench.cpp
             DEPS quelmarsvr qm_registry qm_component_core qm_test_support)
if(TARGET object_bench)
  target_compile_definitions(object_bench PRIVATE
    QM_BENCH_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QM_SHIPPED_DEFINITIONS="${PROJECT_BINARY_DIR}/bin/maindefs.bdd"
    QM_FIXTURE_DEFINITIONS="${PROJECT_SOURCE_DIR}/component/tests/testdata/model_small_defs.bdd")
endif()
