# A 10 MB generated page in VBScript and its JScript twin: compile and run time, the compiled
# form's size and the peak memory, each per byte of source.
qm_benchmark(script_big_page_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_big_page_bench.cpp DEPS qm_script qm_com)
