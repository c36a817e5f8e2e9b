# Tests of the schema levels and upgrades (embedded database and golden SQL Server texts) and of
# the service against the private PostgreSQL server (fixture "pg", platform/db/tests/odbc_tests.cmake).
qm_test(reports_schema_upgrade_tests
  SOURCES tests/schema_upgrade_test.cpp
  DEPS qm_reports_schema qm_db)
