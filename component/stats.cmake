# Extended-property selection, post-back values and the cookie test, browser classes, the statistics hit
# and the page-load-time script: pure modules in qm_component_stats, wired into the browser object by
# stats/browser_obj_beacon.cpp. Tests: tests/beacon_*.cpp.
qm_library(qm_component_stats STATIC
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/stats/ext_properties.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/stats/postback.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/stats/browser_classes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/stats/stats_hit.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/stats/plt_script.cpp
  DEPS qm_component_core qm_com)

qm_test(component_beacon_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/beacon_selection_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/beacon_postback_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/beacon_stats_hit_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/beacon_plt_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/beacon_plt_script_test.cpp
  DEPS qm_component_stats qm_pages qm_reports_schema)

# The members of the browser object over these modules, and the rows of its member table.
if(TARGET quelmarsvr)
  target_sources(quelmarsvr PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/stats/browser_obj_beacon.cpp)
  target_link_libraries(quelmarsvr PRIVATE qm_component_stats)

  # The members through the object, called by name over a fake page.
  qm_test(component_beacon_object_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/beacon_object_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
    DEPS quelmarsvr qm_component_stats qm_component_bddtext qm_pages qm_registry)
endif()
