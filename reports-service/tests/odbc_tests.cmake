# Tests of the schema levels and upgrades (embedded database and golden SQL Server texts) and of
# the service against the private PostgreSQL server (fixture "pg", platform/db/tests/odbc_tests.cmake).
qm_test(reports_schema_upgrade_tests
  SOURCES tests/schema_upgrade_test.cpp
  DEPS qm_reports_schema qm_db)

qm_test(reports_odbc_settings_tests
  SOURCES tests/odbc_settings_test.cpp
  DEPS QuelmarVRWS qm_db qm_registry qm_eventlog)

qm_pg_test(reports_odbc_service_pg_tests CONCURRENT
  SOURCES tests/odbc_service_pg_test.cpp tests/ecb_fixture.cpp
  DEPS QuelmarVRWS qm_db qm_reports_schema qm_registry qm_eventlog
  SUITES OdbcServicePgTest)
