# The property records and the definitions data-file reader: tests, the test-only data-file writer
# (library and the bddtext tool), and the reader's fuzz target.

qm_library(qm_component_bddtext STATIC SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/model_bdd_text.cpp
           DEPS qm_component_core)

add_executable(bddtext ${CMAKE_CURRENT_SOURCE_DIR}/tests/model_bddtext_tool.cpp)
target_link_libraries(bddtext PRIVATE qm_component_bddtext)
qm_warnings(bddtext)

qm_test(model_properties_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/model_properties_test.cpp
        DEPS qm_component_core)
qm_test(model_data_file_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/model_data_file_test.cpp
        DEPS qm_component_core qm_component_bddtext)
if(TARGET model_data_file_test)
  target_compile_definitions(model_data_file_test PRIVATE QM_MODEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
qm_test(model_dynamic_props_test CONCURRENT
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/model_dynamic_props_test.cpp
        DEPS qm_component_core)

qm_fuzz(model_data_file_fuzz
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/model_data_file_fuzz.cpp
        DEPS qm_component_core
        CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)

# libFuzzer learns from coverage: in fuzzing trees the core library it drives is instrumented too.
if(QM_FUZZ)
  target_compile_options(qm_component_core PRIVATE -fsanitize=fuzzer-no-link)
endif()
