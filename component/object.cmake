# The detection component's COM server library quelmarsvr: the browser object, its module and
# registration, the definitions lock, result cache, loading, filters and debug log. The automation
# surface adds its sources to the same target from surface.cmake. Tests of these parts: object_*.cpp.
qm_library(quelmarsvr SHARED OUTPUT_NAME quelmarsvr
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/debug_log.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/definitions_loader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/request_filters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/result_cache.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ua_detection.cpp
  DEPS qm_component_core qm_com qm_registry qm_eventlog)

# Tests call the library's C++ directly and also load it by ProgID through COM activation.
file(GLOB qm_object_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_*_test.cpp)
list(FILTER qm_object_test_sources EXCLUDE REGEX "object_concurrent_[^/]*\\.cpp$")
qm_test(component_object_tests
        SOURCES ${qm_object_test_sources} ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
        DEPS quelmarsvr qm_component_bddtext qm_pages qm_registry)
if(TARGET component_object_tests)
  add_dependencies(component_object_tests qmregsvr)
  # The fast-path test runs the shipped definitions over the project's agent corpora.
  add_dependencies(component_object_tests maindefs)
  target_compile_definitions(component_object_tests PRIVATE QM_REGSVR_PATH="$<TARGET_FILE:qmregsvr>"
                                                           QM_COMPONENT_PATH="$<TARGET_FILE:quelmarsvr>"
                                                           QM_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                           QM_SHIPPED_DEFINITIONS="${PROJECT_BINARY_DIR}/bin/maindefs.bdd")
endif()
qm_test(component_object_concurrent_tests CONCURRENT
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_concurrent_reload_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
        DEPS quelmarsvr qm_component_bddtext qm_pages qm_registry)
