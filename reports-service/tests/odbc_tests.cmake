# Tests of the schema levels and upgrades (embedded database and golden SQL Server texts) and of
# the service against the private PostgreSQL server (fixture "pg", platform/db/tests/odbc_tests.cmake).
qm_test(reports_schema_upgrade_tests
  SOURCES schema_upgrade_test.cpp
  DEPS qm_reports_schema qm_db qm_test_support)

qm_test(reports_odbc_settings_tests
  SOURCES odbc_settings_test.cpp
  DEPS QuelmarVRWS qm_db qm_registry qm_eventlog qm_test_support)

qm_pg_test(reports_odbc_service_pg_tests CONCURRENT
  SOURCES odbc_service_pg_test.cpp ecb_fixture.cpp
  DEPS QuelmarVRWS qm_db qm_reports_schema qm_registry qm_eventlog qm_test_support
  SUITES OdbcServicePgTest)

# Through the real web host against the private server (skipped when qmweb is not part of the build).
qm_pg_test(reports_http_pg_tests CONCURRENT
  SOURCES http_pg_test.cpp
  DEPS qm_db qm_registry qm_web_test_client qm_test_support
  SUITES HttpPgTest)
if(TARGET reports_http_pg_tests AND TARGET qmweb)
  add_dependencies(reports_http_pg_tests qmweb QuelmarVRWS)
endif()
