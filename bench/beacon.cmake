# The statistics hit and the page-load-time script as a page builds them: the query of a typical list of
# properties with its values URL-encoded through the page's server object, and the whole timing script.
qm_benchmark(beacon_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/beacon_hit_bench.cpp
             DEPS qm_component_beacon qm_pages)
