# Tests of the matcher, version parsing, text helpers, scrambler and template matching walk.
file(GLOB qm_match_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/match_*.cpp)
list(FILTER qm_match_test_sources EXCLUDE REGEX "match_concurrent_[^/]*\\.cpp$")
qm_test(component_match_tests SOURCES ${qm_match_test_sources} DEPS qm_component_core)
qm_test(component_match_concurrent_tests CONCURRENT
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/match_concurrent_walk_test.cpp DEPS qm_component_core)
