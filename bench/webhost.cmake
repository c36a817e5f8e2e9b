# Web host load test (wrk, 256 keep-alive connections): `cmake --build <dir> --target webhost_load`.
if(QM_BENCH AND NOT QM_SANITIZE AND NOT QM_FUZZ AND TARGET qmweb)
  add_custom_target(webhost_load
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/webhost_load.sh ${PROJECT_BINARY_DIR}
    DEPENDS qmweb qm_web_test_extension
    USES_TERMINAL)
endif()

# The page engine in VBScript and in JScript, side by side (wrk): `cmake --build <dir> --target pages_load`.
if(QM_BENCH AND NOT QM_SANITIZE AND NOT QM_FUZZ AND TARGET qmweb AND TARGET qm_page_engine)
  add_custom_target(pages_load
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pages_load.sh ${PROJECT_BINARY_DIR}
    DEPENDS qmweb qm_page_engine
    USES_TERMINAL)
endif()
