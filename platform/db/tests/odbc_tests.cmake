# Tests of the ODBC backend, and the private PostgreSQL server that database tests run against.
# ctest starts the server once (fixture "pg") before the first test that needs it and stops it after
# the last; each build tree has its own data folder and port so two trees can run side by side.
# The port comes from the build folder's path, so trees of every kind (release, asan, a second
# checkout) each have their own server; QM_PG_PORT overrides it. The ports lie below the system's
# range for outgoing connections (32768 and up), so a test's many connections never hold the port.
if(NOT DEFINED QM_PG_PORT)
  string(MD5 tree_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree_hash}" 0 3 tree_hash)
  math(EXPR QM_PG_PORT "25432 + (0x${tree_hash} % 1000)" OUTPUT_FORMAT DECIMAL)
endif()
set(QM_PG_DIR ${CMAKE_BINARY_DIR}/pg)
# Tests in other folders learn the port from here, to say how to start the server.
set_property(GLOBAL PROPERTY QM_PG_PORT ${QM_PG_PORT})

if(NOT TEST pg.start)
  add_test(NAME pg.start COMMAND ${PROJECT_SOURCE_DIR}/scripts/pg.sh start ${QM_PG_DIR} ${QM_PG_PORT})
  add_test(NAME pg.stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/pg.sh stop ${QM_PG_DIR})
  set_tests_properties(pg.start PROPERTIES FIXTURES_SETUP pg LABELS pg TIMEOUT 120)
  set_tests_properties(pg.stop PROPERTIES FIXTURES_CLEANUP pg LABELS pg TIMEOUT 120)
endif()

# qm_pg_test(name SOURCES ... DEPS ... SUITES suite...): a GoogleTest program whose suites each
# become one ctest test "<name>.<suite>" that needs the private server (read from ${QM_PG_DIR}/env).
function(qm_pg_test name)
  cmake_parse_arguments(A "CONCURRENT" "" "SOURCES;DEPS;SUITES" ${ARGN})
  if(QM_FUZZ OR (QM_SANITIZE MATCHES "thread" AND NOT A_CONCURRENT))
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  qm_warnings(${name})
  get_property(port GLOBAL PROPERTY QM_PG_PORT)
  target_compile_definitions(${name} PRIVATE QM_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QM_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}" QM_TEST_PG_PORT=${port})
  set(label pg)
  if(A_CONCURRENT)
    set(label concurrent)
    set_property(GLOBAL APPEND PROPERTY QM_CONCURRENT_TESTS ${name})
  endif()
  foreach(suite ${A_SUITES})
    add_test(NAME ${name}.${suite} COMMAND ${name} --gtest_filter=${suite}.*)
    # One test at a time on the server: some stop and start it.
    set_tests_properties(${name}.${suite} PROPERTIES FIXTURES_REQUIRED pg RESOURCE_LOCK pg_server LABELS ${label}
                         TIMEOUT 300 ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()

# Connection-string texts need no server.
qm_test(qm_db_odbc_text_tests SOURCES odbc_text_test.cpp DEPS qm_db)

qm_pg_test(qm_db_odbc_pg_tests SOURCES odbc_pg_test.cpp DEPS qm_db PkgConfig::ODBC
  SUITES OdbcPgTest)

# SQLite's ODBC driver by path: no server, no DSN.
qm_test(qm_db_odbc_sqlite_tests SOURCES odbc_sqlite_test.cpp DEPS qm_db PkgConfig::ODBC qm_test_support)
