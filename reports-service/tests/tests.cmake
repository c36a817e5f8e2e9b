# Tests of the reports service: pure parts (buffers, classification, hit splitting, the queue) and
# the whole extension through its entry points with a control block of the tests' own, over real
# SQLite files, a private registry root and a captured event log.
qm_test(reports_unit_tests
  SOURCES unit_test.cpp
  DEPS QuelmarVRWS qm_db qm_registry qm_eventlog qm_test_support)

find_package(SQLite3 REQUIRED)
qm_test(reports_service_tests CONCURRENT
  SOURCES service_test.cpp ecb_fixture.cpp
  DEPS QuelmarVRWS qm_db qm_registry qm_eventlog SQLite::SQLite3 qm_test_support)

qm_test(reports_batch_insert_tests CONCURRENT
  SOURCES batch_insert_test.cpp
  DEPS QuelmarVRWS qm_db qm_registry qm_test_support)

# Through the real web host over loopback HTTP (skipped when qmweb is not part of the build).
qm_test(reports_http_tests CONCURRENT
  SOURCES http_test.cpp
  DEPS QuelmarVRWS qm_db qm_registry qm_web_test_client qm_test_support)
if(TARGET qmweb)
  add_dependencies(reports_http_tests qmweb)
endif()

qm_fuzz(reports_hit_fields_fuzz
  SOURCES hit_fields_fuzz.cpp
  DEPS QuelmarVRWS
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/hit_corpus)
