# The connection speed tests and Translate: the pure library qm_component_speed (templates and their
# filling, the speed-test data files, the rules of Translate), the tool that writes the demo's speed-test
# files, and the browser object's members over them. Tests: tests/speed_*.cpp and tests/translate_*.cpp.
qm_library(qm_component_speed STATIC
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/translate.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/speed/speed_scripts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/speed/speed_data_files.cpp
  DEPS qm_component_core)

add_executable(qmspeedfiles ${CMAKE_CURRENT_SOURCE_DIR}/speed/tools/qmspeedfiles.cpp)
target_link_libraries(qmspeedfiles PRIVATE qm_component_speed)
qm_warnings(qmspeedfiles)

# The component looks for vanto_sp.dat and vanto_bb.dat beside itself: the demo's own go to bin/.
set(qm_speed_data ${CMAKE_BINARY_DIR}/bin/vanto_sp.dat ${CMAKE_BINARY_DIR}/bin/vanto_bb.dat)
add_custom_command(
  OUTPUT ${qm_speed_data}
  COMMAND qmspeedfiles --data ${CMAKE_BINARY_DIR}/bin
  DEPENDS qmspeedfiles
  COMMENT "Writing the speed-test data files vanto_sp.dat and vanto_bb.dat"
  VERBATIM)
add_custom_target(speeddata ALL DEPENDS ${qm_speed_data})

# The browser object's adapter compiles with the option record (browser_obj_options.cpp) so the pure
# tests need no browser object.
find_program(QM_NODE_FOR_SPEED node)
file(GLOB qm_speed_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/speed_*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/translate_*_test.cpp)
list(FILTER qm_speed_test_sources EXCLUDE REGEX "translate_object_[^/]*\\.cpp$")
qm_test(component_speed_tests
  SOURCES ${qm_speed_test_sources}
    ${CMAKE_CURRENT_SOURCE_DIR}/speed/browser_obj_speed.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_options.cpp
  DEPS qm_component_speed qm_component_clienttest qm_pages)
if(TARGET component_speed_tests AND QM_NODE_FOR_SPEED)
  target_compile_definitions(component_speed_tests PRIVATE QM_NODE_PATH="${QM_NODE_FOR_SPEED}")
endif()

if(TARGET quelmarsvr)
  target_sources(quelmarsvr PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/translate_member.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/speed/browser_obj_speed.cpp)
  target_link_libraries(quelmarsvr PRIVATE qm_component_speed)
  add_dependencies(quelmarsvr speeddata)

  # Translate through the object, by name over a fake page.
  file(GLOB qm_translate_object_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/translate_object*_test.cpp)
  if(qm_translate_object_tests)
    qm_test(component_translate_object_tests
      SOURCES ${qm_translate_object_tests} ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_test_support.cpp
      DEPS quelmarsvr qm_component_bddtext qm_pages qm_registry)
  endif()
endif()
