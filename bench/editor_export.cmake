# The editor's data-file export of a document of 1,000 templates with every property, and the detection
# component loading the exported file, in one run.
qm_benchmark(editor_export_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/editor_export_bench.cpp
             DEPS vantora_core ovtools ovcdb qm_component_core)
