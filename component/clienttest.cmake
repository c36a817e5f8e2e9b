# The client test: the test page with its chain of tests, the collecting function and helpers, the
# result table and GetExtPropertiesEx over the page objects, as the pure library
# qm_component_clienttest; wired into the browser object by clienttest/browser_obj_clienttest.cpp.
# Tests: tests/clienttest_*.cpp.
file(GLOB qm_clienttest_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/clienttest/*.cpp)
list(FILTER qm_clienttest_sources EXCLUDE REGEX "browser_obj_clienttest\\.cpp$")
qm_library(qm_component_clienttest STATIC SOURCES ${qm_clienttest_sources}
  DEPS qm_component_stats qm_component_core qm_com)

# The option record's defaults come from the options table, compiled in here so the pure tests need no
# browser object.
file(GLOB qm_clienttest_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/clienttest_*_test.cpp)
list(FILTER qm_clienttest_test_sources EXCLUDE REGEX "clienttest_object_[^/]*\\.cpp$")
qm_test(component_clienttest_tests
  SOURCES ${qm_clienttest_test_sources} ${CMAKE_CURRENT_SOURCE_DIR}/tests/clienttest_support.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_options.cpp
  DEPS qm_component_clienttest qm_pages)
find_program(QM_NODE_FOR_CLIENTTEST node)
if(TARGET component_clienttest_tests AND QM_NODE_FOR_CLIENTTEST)
  target_compile_definitions(component_clienttest_tests PRIVATE QM_NODE_PATH="${QM_NODE_FOR_CLIENTTEST}")
endif()

# This file sorts before object.cmake, so the browser object's target is wired once the folder is read.
function(qm_clienttest_wire)
  # The syntax check also covers the connection speed tests' scripts when that library is built.
  if(TARGET component_clienttest_tests AND TARGET qm_component_speed)
    target_sources(component_clienttest_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/speed/browser_obj_speed.cpp)
    target_link_libraries(component_clienttest_tests PRIVATE qm_component_speed)
    target_compile_definitions(component_clienttest_tests PRIVATE QM_CLIENTTEST_WITH_SPEED=1)
  endif()
  if(NOT TARGET quelmarsvr)
    return()
  endif()
  target_sources(quelmarsvr PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/clienttest/browser_obj_clienttest.cpp)
  target_link_libraries(quelmarsvr PRIVATE qm_component_clienttest)

  # GetExtPropertiesEx through the object, called by name over a fake page.
  qm_test(component_clienttest_object_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/clienttest_object_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
    DEPS quelmarsvr qm_component_bddtext qm_pages qm_registry)
endfunction()
cmake_language(DEFER CALL qm_clienttest_wire)
