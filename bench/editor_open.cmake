# The editor opening the shipped maindefs.bdf until its window models are filled, against the engine's
# bare bind of the same file and its types enumeration, in one run.
qm_benchmark(editor_open_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/editor_open_bench.cpp
             DEPS vantora_core ovtools ovcdb qm_ui)
if(TARGET editor_open_bench)
  add_dependencies(editor_open_bench maindefs)
  target_compile_definitions(editor_open_bench PRIVATE QM_DATA_BINARY_DIR="${PROJECT_BINARY_DIR}/data")
endif()
