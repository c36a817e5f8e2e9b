# Web host load test (wrk, 256 keep-alive connections): `cmake --build <dir> --target webhost_load`.
if(QM_BENCH AND NOT QM_SANITIZE AND NOT QM_FUZZ AND TARGET qmweb)
  add_custom_target(webhost_load
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/webhost_load.sh ${PROJECT_BINARY_DIR}
    DEPENDS qmweb qm_web_test_extension
    USES_TERMINAL)
endif()
