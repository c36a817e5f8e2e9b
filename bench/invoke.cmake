# Detection through the automation surface (Invoke), this build beside a previous one in one process:
# QM_BENCH_PREVIOUS names the previous build's bin folder. Loads the component by path, so it links
# only the registry (to write the options both builds read) and the test helpers (its stores' folders).
qm_benchmark(invoke_detection_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/invoke_detection_bench.cpp
             DEPS qm_registry qm_test_support)
if(TARGET invoke_detection_bench)
  target_link_libraries(invoke_detection_bench PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(invoke_detection_bench PRIVATE
    QM_BENCH_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    QM_BENCH_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
  add_dependencies(invoke_detection_bench quelmarsvr maindefs)
endif()
