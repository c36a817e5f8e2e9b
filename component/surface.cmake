# The browser object's automation surface: read-only properties, options, service methods, access by
# name; its tests and the stand-in country component they register.
if(TARGET quelmarsvr)
  target_sources(quelmarsvr PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_dispatch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_getters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_rules.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_service.cpp)
endif()

# A late-bound client of the registered library (the editor's hit tester's way), against golden files.
qm_test(component_surface_client_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_client_test.cpp
        DEPS qm_com qm_registry qm_component_bddtext)
if(TARGET component_surface_client_tests AND TARGET quelmarsvr)
  add_dependencies(component_surface_client_tests quelmarsvr)
  target_compile_definitions(component_surface_client_tests PRIVATE QM_COMPONENT_PATH="$<TARGET_FILE:quelmarsvr>")
  target_link_libraries(component_surface_client_tests PRIVATE ${CMAKE_DL_LIBS})
endif()

# The surface through IDispatch on objects of a private runtime, and the stand-in country component
# that the Country tests register.
qm_library(qm_country_stub MODULE SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_country_stub.cpp DEPS qm_com)
qm_test(component_surface_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_options_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_getters_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_dispatch_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_service_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
        DEPS quelmarsvr qm_component_bddtext qm_pages qm_registry)
if(TARGET component_surface_tests)
  add_dependencies(component_surface_tests qm_country_stub)
  target_compile_definitions(component_surface_tests PRIVATE QM_COUNTRY_STUB_PATH="$<TARGET_FILE:qm_country_stub>")
  target_link_libraries(component_surface_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
qm_test(component_surface_concurrent_tests CONCURRENT
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/surface_concurrent_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
        DEPS quelmarsvr qm_component_bddtext qm_pages qm_registry)
